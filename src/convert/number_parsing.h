// Locale-independent number reading for the converters. Node ids are a run of
// decimal digits scanned by hand (the hot path of both converters); edge
// weights follow strtof's rules in the "C" locale, feature values those of
// std::from_chars, so that neither the process locale nor a missing terminator
// can change a value. The short plain decimals that make up nearly every real
// file (no exponent, at most 7 digits for a float, 15 for a double) take
// Clinger's path, one exact division; longer decimals and exponents go through
// fast_float, inlined; everything else (signs and blanks in front, hex, inf and
// nan, results out of range or subnormal) through the full readers in
// `detail`, which define the values. All are correctly rounded, so they agree
// wherever a fast one answers, provided the floating-point rounding mode is
// round-to-nearest (the default, which nothing here changes): the division and
// fast_float both assume it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <fast_float/fast_float.h>

#include "base/checked_arithmetic.h"

namespace vornet {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Reads the run of decimal digits at the start of [p, end) as an unsigned
// 64-bit id. Returns the end of the run, or nullptr when the run is empty or
// its value exceeds 2^64 - 1.
inline const char* parseId(const char* p, const char* end, uint64_t& id) {
    if (p == end || !isDigit(*p)) return nullptr;
    uint64_t value = 0;
    // 19 digits never overflow 64 bits: only a longer run needs the checks.
    const char* unchecked_end = end - p > 19 ? p + 19 : end;
    for (; p != unchecked_end && isDigit(*p); ++p)
        value = value * 10 + static_cast<uint64_t>(*p - '0');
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

// True when the mantissa of the decimal number [p, stop) has a nonzero digit.
inline bool hasNonzeroDigit(const char* p, const char* stop) {
    for (; p != stop && (*p | 0x20) != 'e'; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// The full reader of parseWeight below.
inline float parseWeightFull(const char* p, const char* end) {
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

// The full reader of parseFeatureValue below.
template <typename T>
bool parseFeatureValueFull(const char* p, const char* end, T& value) {
    const std::from_chars_result r = std::from_chars(p, end, value);
    if (r.ec != std::errc::result_out_of_range) return true;
    if constexpr (std::is_floating_point_v<T>) {
        const bool negative = *p == '-';
        const T magnitude = overflows(p + (negative ? 1 : 0), end, false)
                                ? std::numeric_limits<T>::infinity()
                                : T{0};
        value = negative ? -magnitude : magnitude;
    }
    return false;
}

// Clinger's fast path, for the spelling nearly every table uses: an optional
// '-', then at most 7 (float) or 15 (double) digits with an optional point and
// no exponent. The digits as an integer and the power of ten are both exact in
// T, so one division, correctly rounded, gives the correctly rounded value,
// which is fast_float's answer too, without its general machinery. Returns the
// end of the number, or nullptr for any other spelling.
template <typename T>
inline const char* parseShortDecimal(const char* p, const char* end, T& value) {
    static_assert(std::is_floating_point_v<T>);
    constexpr int kMaxDigits = sizeof(T) == 4 ? 7 : 15;
    static constexpr T kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;  // wraps on a long run, which is refused below
    const char* const first = p;
    for (; p != end && isDigit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    int count = static_cast<int>(p - first);
    int fraction = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        for (; p != end && isDigit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        fraction = static_cast<int>(p - point);
        count += fraction;
    }
    if (count == 0 || count > kMaxDigits || (p != end && (*p | 0x20) == 'e')) return nullptr;
    const T magnitude = static_cast<T>(digits) / kPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    return p;
}

}  // namespace detail

// Reads a plain decimal float (an optional '-', digits with an optional point,
// an optional exponent) at the start of [p, end) with fast_float. Returns the
// end of the number, or nullptr whenever the full readers must decide: no such
// number, or a result that is not a normal number or an exact zero (overflow,
// underflow, subnormals, inf and nan), where the two differ in what they report.
template <typename T>
inline const char* parseDecimalFast(const char* p, const char* end, T& value) {
    if (const char* stop = detail::parseShortDecimal(p, end, value)) return stop;
    T read;
    const fast_float::from_chars_result r = fast_float::from_chars(p, end, read);
    if (r.ec != std::errc()) return nullptr;
    if (!std::isnormal(read) && (read != 0 || detail::hasNonzeroDigit(p, r.ptr))) return nullptr;
    value = read;
    return r.ptr;
}

// Reads a 32-bit float from the start of [p, end) as strtof does in the "C"
// locale: leading white space skipped, an optional sign, then the longest
// prefix that is a decimal or hexadecimal number, inf, infinity or nan; what
// follows is ignored. Text that holds no number gives 0.
inline float parseWeight(const char* p, const char* end) {
    // The fast reader takes an optional '-' and a digit; hex ("0x...") is left
    // to the full one, as fast_float would stop after the 0.
    const char* digits = p != end && *p == '-' ? p + 1 : p;
    if (digits != end && isDigit(*digits) &&
        !(*digits == '0' && end - digits > 1 && (digits[1] | 0x20) == 'x')) {
        float value;
        if (parseDecimalFast(p, end, value) != nullptr) return value;
    }
    return detail::parseWeightFull(p, end);
}

// Reads a feature value of type T from the start of [p, end) as
// std::from_chars does; a float beyond T's range becomes +-inf and one below it
// +-0, as strtof would give. False when the field holds a number that T cannot
// hold (an integer then stays 0); a field that holds no number leaves `value`
// as it was and counts as read.
template <typename T>
bool parseFeatureValue(const char* p, const char* end, T& value) {
    if constexpr (std::is_floating_point_v<T>)
        if (parseDecimalFast(p, end, value) != nullptr) return true;
    return detail::parseFeatureValueFull(p, end, value);
}

}  // namespace vornet
