// Edge-line splitting and weight reading. Weights must match strtof in the "C"
// locale bit for bit, so the C library itself is the reference.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/csv_to_vne_converter.h"
#include "convert/number_parsing.h"
#include "temp_folder.h"

namespace {

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

uint64_t bitsOf(double f) {
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Spellings where a fast reader could part from the full one: signs and blanks
// in front, hex, the words, every kind of result out of range or subnormal,
// long mantissas, halfway cases, exponents with signs and leading zeros, and
// text after the number.
// clang-format off
const char* const kTrickySpellings[] = {
    "0", "-0", "0.0", "-0.000", "00", "0e0", "0e-999", "0e999", "-0e999", "0.000e999",
    "000000000000000000000000000000.0000000000000000000000001", "1", "-1", "+1", " 1", "\t1",
    "1.", ".5", "-.5", "5.e3", "1e", "1e+", "1e-", "1ex", "1e+3x", "1.5,2", "1.5\r", "1.5 ",
    "1.5abc", "1..5", "1.5.5", "--1", "-+1", "+-1", "-", "+", ".", "-.", "e5", "x", "",
    "0x1p3", "0X1P3", "-0x1p-3", "0x", "0x.", "0xg", "1x5", "0x1.fffffep127", "0x1p-149",
    "inf", "-inf", "INF", "Infinity", "-infinity", "infinit", "nan", "-nan", "NaN",
    "nan(123)", "nan(", "nan(x y)",
    "3.4028234663852886e38", "3.4028235e38", "3.4028235677973366e38", "3.4028236e38",
    "1e38", "1e39", "-1e39", "1e308", "1.7976931348623157e308", "1.7976931348623159e308",
    "1e309", "-1e309", "1e400", "1e-37", "1.1754943e-38", "1.17549435e-38", "1.1754942e-38",
    "1e-38", "1e-39", "1e-40", "1.401298464324817e-45", "1e-45", "7e-46", "7.1e-46", "1e-46",
    "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324", "5e-324",
    "2.4703282292062328e-324", "2e-324", "1e-400", "-1e-400",
    "123456789e-60", "0.000001e50", "16777216", "16777217", "16777218", "9007199254740993",
    "9007199254740992.5", "0.1", "0.2", "0.30000000000000004", "1.00000005960464477539062500001",
    "1.000000059604644775390625", "1.0000000596046447753906249999",
    "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899",
    "1e0000000000000000000000000000000000001", "1e-0000000000000000000000000000000000001",
    "1e99999999999999999999", "1e-99999999999999999999", "0.00000000000000000000000000000001e31",
};
// clang-format on

// Both readers of each kind give the same bits and the same answer for `text`.
void expectReadersAgree(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const float weight = vornet::parseWeight(begin, end);
    const float weight_full = vornet::detail::parseWeightFull(begin, end);
    ASSERT_EQ(bitsOf(weight), bitsOf(weight_full)) << "parseWeight('" << text << "')";

    float f = 7.0f, f_full = 7.0f;
    const bool f_read = vornet::parseFeatureValue(begin, end, f);
    const bool f_read_full = vornet::detail::parseFeatureValueFull(begin, end, f_full);
    ASSERT_EQ(f_read, f_read_full) << "float '" << text << "'";
    ASSERT_EQ(bitsOf(f), bitsOf(f_full)) << "float '" << text << "'";

    double d = 7.0, d_full = 7.0;
    const bool d_read = vornet::parseFeatureValue(begin, end, d);
    const bool d_read_full = vornet::detail::parseFeatureValueFull(begin, end, d_full);
    ASSERT_EQ(d_read, d_read_full) << "double '" << text << "'";
    ASSERT_EQ(bitsOf(d), bitsOf(d_full)) << "double '" << text << "'";

    // Where the fast reader answers, it stops where std::from_chars stops.
    float fast = 0.0f, reference = 0.0f;
    if (const char* stop = vornet::parseDecimalFast(begin, end, fast)) {
        const std::from_chars_result r = std::from_chars(begin, end, reference);
        ASSERT_EQ(r.ec, std::errc()) << text;
        ASSERT_EQ(stop, r.ptr) << text;
        ASSERT_EQ(bitsOf(fast), bitsOf(reference)) << text;
    }
}

}  // namespace

TEST(ParseWeight, MatchesStrtofInTheCLocale) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // clang-format off
    const char* texts[] = {
        "0.5", "2", "-3.25", "+3", " \t1.5", "1.5,9", "1.5\r", "1e3", "1E-3", ".5", "-.5", "5.",
        "1e", "1e+", "1.5e+x", "", "abc", ",", "+", "-", "+-1", "--1", "- 1", "+.", ".",
        "inf", "-INF", "Infinity", "infinit", "nan", "-nan", "NaN(123)", "nan(",
        "0x1p1", "0X1.8p1", "-0x10", "0x.8", "0x", "0xg", "0x-1", "0x1p", "0x1.fffffep127",
        "3.4028235e38", "3.4028236e38", "1e39", "-1e39", "1e-38", "1e-40", "1e-45", "1e-46",
        "1e400", "-1e-400", "123456789e-60", "0.000001e50", "0.000e999", "0e999", "0x1p200",
        "0x1p-200", "0.1", "16777217", "1.00000005960464477539062500001",
    };
    // clang-format on
    for (const char* text : texts) {
        const float expected = std::strtof(text, nullptr);
        const float got = vornet::parseWeight(text, text + std::strlen(text));
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got) && std::signbit(got) == std::signbit(expected)) << text;
        else
            EXPECT_EQ(bitsOf(got), bitsOf(expected)) << "'" << text << "' gave " << got;
    }
}

TEST(FastNumberReading, AgreesWithTheFullReadersOnTrickySpellings) {
    for (const char* spelling : kTrickySpellings) {
        const std::string text(spelling);
        expectReadersAgree(text);
        // A number cut short by the end of its field reads as its prefix alone.
        for (size_t cut = 0; cut < text.size(); ++cut) expectReadersAgree(text.substr(0, cut));
    }
}

// Random values in the spellings that writers produce: shortest round trip,
// fixed and scientific notation at every precision, with and without a sign,
// over the whole exponent range of both types, beside random digit strings.
TEST(FastNumberReading, AgreesWithTheFullReadersOnRandomValues) {
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> precision(0, 20);
    std::uniform_int_distribution<int> digit_count(1, 40);
    std::uniform_int_distribution<int> exponent(-340, 340);
    std::uniform_int_distribution<int> digit(0, 9);
    char text[512];
    const char* formats[] = {"%.*g", "%.*e", "%.*f"};
    for (int i = 0; i < 300000; ++i) {
        double value;
        const uint64_t bits = random();
        if (i % 3 == 0) {
            const uint32_t narrow = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &narrow, sizeof f);
            value = f;
        } else if (i % 3 == 1) {
            std::memcpy(&value, &bits, sizeof value);
        } else {
            value = std::ldexp(static_cast<double>(bits >> 11) / 9007199254740992.0,
                               exponent(random) / 4);
            if (bits & 1) value = -value;
        }
        if (std::isnan(value) || std::isinf(value)) continue;
        const char* format = formats[i % 3];
        // %f of a huge value is long but fits: 310 digits at most.
        std::snprintf(text, sizeof text, format, precision(random), value);
        expectReadersAgree(text);
        if (::testing::Test::HasFatalFailure()) return;

        std::string digits;
        const int n = digit_count(random);
        const int point = static_cast<int>(random() % (n + 1));
        for (int k = 0; k < n; ++k) {
            if (k == point) digits += '.';
            digits += static_cast<char>('0' + digit(random));
        }
        // Without an exponent, as tables are mostly written (short ones take
        // a path of their own), then with one.
        std::string plain = bits & 2 ? "-" : "";
        plain.append(digits, 0, 1 + i % 17);
        expectReadersAgree(plain);
        digits += 'e' + std::to_string(exponent(random));
        expectReadersAgree(digits);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ParseWeight, NeverReadsPastTheField) {
    const std::string text = "1.5e10";
    EXPECT_EQ(vornet::parseWeight(text.data(), text.data() + 3), 1.5f);  // "1.5"
    EXPECT_EQ(vornet::parseWeight(text.data(), text.data() + 0), 0.0f);
}

// A locale whose decimal point is a comma, built on the spot so that the test
// does not depend on the locales a machine happens to have installed.
using ParseWeightLocale = TempFolder;

TEST_F(ParseWeightLocale, IgnoresTheProcessLocale) {
    write(path("comma.def"),
          "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    const std::string command = "localedef -c -i '" + path("comma.def") + "' -f ANSI_X3.4-1968 '" +
                                path("comma") + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // -c: the other categories are missing on purpose
    ::setenv("LOCPATH", dir_.c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    ::unsetenv("LOCPATH");
    if (!switched) GTEST_SKIP() << "localedef could not build a test locale";

    const std::string text = "2.75";
    const float c_library = std::strtof(text.c_str(), nullptr);
    const float got = vornet::parseWeight(text.data(), text.data() + text.size());
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(c_library, 2.0f) << "the locale did not take effect";
    EXPECT_EQ(got, 2.75f);
}

// Columns: line, weighted, parsed?, source, target, weight.
struct EdgeCase {
    const char* line;
    bool weighted;
    bool parsed;
    uint64_t source;
    uint64_t target;
    float weight;
};

TEST(ParseEdgeLine, SplitsOrRefusesEachLine) {
    // clang-format off
    const EdgeCase cases[] = {
        // line                          weighted parsed source target weight
        {"0,1",                           false, true,  0,     1,     0},
        {"12,34\r",                       false, true,  12,    34,    0},
        {"007abc,8x",                     false, true,  7,     8,     0},
        {"3,4,5",                         false, true,  3,     4,     0},
        {"18446744073709551615,0",        false, true,  UINT64_MAX, 0, 0},
        {"18446744073709551616,0",        false, false, 0,     0,     0},
        {"0,18446744073709551616",        false, false, 0,     0,     0},
        {"5",                             false, false, 0,     0,     0},
        {"",                              false, false, 0,     0,     0},
        {",1",                            false, false, 0,     0,     0},
        {"1,",                            false, false, 0,     0,     0},
        {" 1,2",                          false, false, 0,     0,     0},
        {"1, 2",                          false, false, 0,     0,     0},
        {"-1,2",                          false, false, 0,     0,     0},
        {"1,2,0.5",                       true,  true,  1,     2,     0.5f},
        {"1,2x,0.5,7",                    true,  true,  1,     2,     0.5f},
        {"1,2,",                          true,  true,  1,     2,     0},
        {"1,2,abc",                       true,  true,  1,     2,     0},
        {"1,2, 2.5e1\r",                  true,  true,  1,     2,     25},
        {"1,2",                           true,  false, 0,     0,     0},
        {"1,,3",                          true,  false, 0,     0,     0},
    };
    // clang-format on
    for (const EdgeCase& c : cases) {
        vornet::CsvEdge edge;
        const bool parsed = vornet::parseEdgeLine(c.line, c.weighted, edge);
        ASSERT_EQ(parsed, c.parsed) << "'" << c.line << "' weighted " << c.weighted;
        if (!parsed) continue;
        EXPECT_EQ(edge.source, c.source) << c.line;
        EXPECT_EQ(edge.target, c.target) << c.line;
        if (c.weighted) {
            EXPECT_EQ(edge.weight, c.weight) << c.line;
        }
    }
}
