// Edge-line splitting and weight reading. Weights must match strtof in the "C"
// locale bit for bit, so the C library itself is the reference.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "convert/edge_list_converter.h"
#include "convert/number_parsing.h"
#include "temp_folder.h"

namespace {

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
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
        vornet::Edge edge;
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
