// Locale-independent number reading for the converters. Node ids are a run of
// decimal digits scanned by hand (the hot path of both converters); edge
// weights follow strtof's rules in the "C" locale, built on std::from_chars so
// that neither the process locale nor a missing terminator can change a value.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>

#include "graph/checked_arithmetic.h"

namespace vornet {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Reads the run of decimal digits at the start of [p, end) as an unsigned
// 64-bit id. Returns the end of the run, or nullptr when the run is empty or
// its value exceeds 2^64 - 1.
inline const char* parseId(const char* p, const char* end, uint64_t& id) {
    if (p == end || !isDigit(*p)) return nullptr;
    uint64_t value = 0;
    for (; p != end && isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (!checkedMul<uint64_t>(value, 10, value) || !checkedAdd(value, digit, value))
            return nullptr;
    }
    id = value;
    return p;
}

namespace detail {

// isspace() of the "C" locale.
inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// from_chars reports a finite number that rounds to infinity or to zero as out
// of range and gives no value; strtof gives infinity or zero. Which one it is
// follows from where the first nonzero digit stands plus the exponent: the
// magnitude is beyond 2^±126 either way, so a rough estimate cannot be wrong.
inline bool overflows(const char* p, const char* end, bool hex) {
    const char exponent_mark = hex ? 'p' : 'e';
    int64_t scale = 0;  // position of the first nonzero digit, in digits
    int64_t integer_digits = 0;
    while (p != end && *p == '0') ++p;
    for (; p != end && (hex ? isHexDigit(*p) : isDigit(*p)); ++p) ++integer_digits;
    if (integer_digits > 0) {
        scale = integer_digits - 1;
        if (p != end && *p == '.')
            for (++p; p != end && (hex ? isHexDigit(*p) : isDigit(*p)); ++p) {}
    } else if (p != end && *p == '.') {
        for (++p; p != end && *p == '0'; ++p) ++scale;
        scale = -scale - 1;
        for (; p != end && (hex ? isHexDigit(*p) : isDigit(*p)); ++p) {}
    }
    int64_t exponent = 0;
    if (p != end && (*p | 0x20) == exponent_mark) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && isDigit(*p); ++p)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return (hex ? 4 * scale : scale) + exponent > 0;
}

}  // namespace detail

// Reads a 32-bit float from the start of [p, end) as strtof does in the "C"
// locale: leading white space skipped, an optional sign, then the longest
// prefix that is a decimal or hexadecimal number, inf, infinity or nan; what
// follows is ignored. Text that holds no number gives 0.
inline float parseWeight(const char* p, const char* end) {
    while (p != end && detail::isCSpace(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars would take a second sign; strtof does not.
    if (p == end || *p == '+' || *p == '-') return 0.0f;

    const char* digits = p;
    std::chars_format format = std::chars_format::general;
    if (end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' &&
        (detail::isHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && detail::isHexDigit(p[3])))) {
        digits = p + 2;
        format = std::chars_format::hex;
    }
    float value = 0.0f;
    const std::from_chars_result r = std::from_chars(digits, end, value, format);
    if (r.ec == std::errc::result_out_of_range)
        value = detail::overflows(digits, end, format == std::chars_format::hex)
                    ? std::numeric_limits<float>::infinity()
                    : 0.0f;
    else if (r.ec != std::errc())
        return 0.0f;  // no number at all: not even a signed zero
    return negative ? -value : value;
}

}  // namespace vornet
