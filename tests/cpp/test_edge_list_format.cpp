// Edge lists as users write them: splitting a line into its fields under each
// separator, reading the weight column, telling a header from an edge, and the
// relabelling table that numbers ids in order of first appearance.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/edge_list_format.h"
#include "convert/node_labels.h"

namespace {

// Runs the edge-list parsers over literal lines paired with the answers they must give, and
// streams the quoted input into failures. A raw line first goes through splitEdgeFields, whose
// fields feed the header check, while the text left in rest is of the kind parseWeightField reads.
// splitIntegerEdge is a shortcut held to the general split's answers. The label tests keep one
// NodeLabels for their whole length, so the numbers they expect depend on the order of the intern
// calls.
struct SplitCase {
    const char* line;
    char separator;
    // Stops at 3 here, because whatever follows the second separator stays together in rest:
    // "a,b,c,d" counts 3 and leaves "c,d".
    int count;
    const char* source;
    const char* target;
    const char* rest;
};

}  // namespace

// The count tells an empty field from an absent one: "0," gives 2 with an empty target, "x" gives
// 1. Under a space separator a run of spaces and tabs separates once, while under a tab "new york"
// keeps its inner space.
TEST(SplitEdgeLine, FieldsUnderEachSeparator) {
    // line                        sep   count source   target  rest
    const SplitCase cases[] = {
        {"0,1", ',', 2, "0", "1", ""},
        {"0,1\r", ',', 2, "0", "1", ""},
        {" 0 , 1 ,2.5\r", ',', 3, "0", "1", "2.5"},
        {"a,b,c,d", ',', 3, "a", "b", "c,d"},
        {"0,", ',', 2, "0", "", ""},
        {"x", ',', 1, "x", "", ""},
        {"", ',', 0, "", "", ""},
        {" \t\r", ',', 0, "", "", ""},
        {"0\t1\t1.0", '\t', 3, "0", "1", "1.0"},
        {"new york\tparis", '\t', 2, "new york", "paris", ""},
        {"0 1", ' ', 2, "0", "1", ""},
        {"  0 \t  1   {}  ", ' ', 3, "0", "1", "{}"},
        {"a b {'weight': 2.0}", ' ', 3, "a", "b", "{'weight': 2.0}"},
        {"solo  ", ' ', 1, "solo", "", ""},
        {"0;1;7", ';', 3, "0", "1", "7"},
    };
    for (const SplitCase& c : cases) {
        const vornet::EdgeFields f = vornet::splitEdgeFields(c.line, c.separator);
        EXPECT_EQ(f.count, c.count) << '"' << c.line << '"';
        EXPECT_EQ(f.source, c.source) << '"' << c.line << '"';
        EXPECT_EQ(f.target, c.target) << '"' << c.line << '"';
        EXPECT_EQ(f.rest, c.rest) << '"' << c.line << '"';
    }
}

TEST(SplitEdgeLine, SeparatorAndSkippedLines) {
    // A tab wins over a comma, and a comma over a space, wherever they stand in the line.
    EXPECT_EQ(vornet::detectSeparator("0\t1,5"), '\t');
    EXPECT_EQ(vornet::detectSeparator("0,1 5"), ',');
    EXPECT_EQ(vornet::detectSeparator("0 1"), ' ');
    // Blanks before the comment mark do not hide it.
    for (const char* line : {"", "   ", "\r", "# comment", "  % konect", "\t#x"})
        EXPECT_TRUE(vornet::isSkippedLine(line)) << '"' << line << '"';
    // A mark inside a field is part of the id, so "a#b c" remains an edge.
    for (const char* line : {"0 1", "a#b c", " x"})
        EXPECT_FALSE(vornet::isSkippedLine(line)) << '"' << line << '"';
}

// Success means that a number was read, not that it is usable: 1e50 is beyond float and comes back
// as infinity, 1e-50 as 0, and negatives pass. In a dictionary the key must be weight itself, so
// 'weights' is refused, but other keys may come before it.
TEST(ParseWeightField, NumbersAndNetworkxDataColumns) {
    struct Case {
        const char* rest;
        bool ok;
        float weight;
    };
    // rest                          ok     weight
    const Case cases[] = {
        {"2.5", true, 2.5f},
        {"+1e2", true, 100.0f},
        {"-3", true, -3.0f},
        {"0.5,extra", true, 0.5f},
        {"0.5 extra", true, 0.5f},
        {"1e50", true, INFINITY},
        {"1e-50", true, 0.0f},
        {"2abc", false, 0.0f},
        {"abc", false, 0.0f},
        {"", false, 0.0f},
        {"{}", false, 0.0f},
        {"{'weight': 4.0}", true, 4.0f},
        {"{'color': 'red', 'weight':0.25}", true, 0.25f},
        {"{\"weight\": 7}", true, 7.0f},
        {"{'weights': 3}", false, 0.0f},
    };
    for (const Case& c : cases) {
        float weight = 0.0f;
        EXPECT_EQ(vornet::parseWeightField(c.rest, weight, ','), c.ok) << '"' << c.rest << '"';
        // What a refused field leaves in weight is not pinned down.
        if (c.ok) {
            EXPECT_EQ(weight, c.weight) << '"' << c.rest << '"';
        }
    }
    float weight = 0.0f;
    // NaN is unequal to itself, so it cannot be a row of the table above and needs isnan.
    ASSERT_TRUE(vornet::parseWeightField("nan", weight));
    EXPECT_TRUE(std::isnan(weight));
    // The number must end its field: a decimal comma is no weight where
    // fields are separated by spaces.
    EXPECT_FALSE(vornet::parseWeightField("1,5", weight, ' '));
    // The same text changes its answer with the separator: the semicolon is a stray character
    // under a comma, but ends the field under a semicolon, giving 1.
    EXPECT_FALSE(vornet::parseWeightField("1;5", weight, ','));
    EXPECT_TRUE(vornet::parseWeightField("1;5", weight, ';'));
    EXPECT_EQ(weight, 1.0f);
}

TEST(HeaderEvidence, NamesAndTexts) {
    auto split = [](const char* line) { return vornet::splitEdgeFields(line, ','); };
    // Named columns, in any case; one name is not enough.
    EXPECT_TRUE(vornet::namesColumns(split("Source,Target")));
    EXPECT_TRUE(vornet::namesColumns(split("src,dst,weight")));
    EXPECT_TRUE(vornet::namesColumns(split("u,v")));
    EXPECT_FALSE(vornet::namesColumns(split("alice,bob")));
    // A known name beside a number does not make a header.
    EXPECT_FALSE(vornet::namesColumns(split("source,7")));
    EXPECT_FALSE(vornet::namesColumns(split("source")));
    // A text is non-empty and no number.
    for (const char* text : {"a", "w", "heavy", "1,5", "007x"})
        EXPECT_TRUE(vornet::isIdText(text)) << '"' << text << '"';
    // Special values and exponents count as numbers here, so a false answer does not mean the
    // field is a valid integer id.
    for (const char* number : {"", "0", "1.5", "-2", "inf", "nan", "1e3"})
        EXPECT_FALSE(vornet::isIdText(number)) << '"' << number << '"';
}

// Unlike splitEdgeFields, the count goes on past the third field and includes empty ones: "0,,1,"
// has 4. Blanks still collapse under a space separator, and an empty line has 0.
TEST(FieldCount, EveryFieldCounted) {
    struct Case {
        const char* line;
        char separator;
        int count;
    };
    // clang-format off
    // line              separator  count
    const Case cases[] = {
        {"",                 ' ',       0},
        {"0 1 2,5",          ' ',       3},
        {"  0\t 1  \r",      ' ',       2},
        {"0 1 2,5",          ',',       2},
        {"0,,1,",            ',',       4},
        {"a b\tc",           '\t',      2},
        {"a;b;1",            ',',       1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(vornet::fieldCount(c.line, c.separator), c.count) << '"' << c.line << '"';
}

// Only the spelling that the number itself would print is accepted. Reading "007" as 7 would merge
// two different texts into one node.
TEST(ParseIntegerId, OwnDecimalFormOnly) {
    // Starts away from 0 so that the first check proves the id was written.
    uint64_t id = 99;
    EXPECT_TRUE(vornet::parseIntegerId("0", id));
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(vornet::parseIntegerId("70", id));
    EXPECT_EQ(id, 70u);
    for (const char* text : {"007", "00", "01", "+1", "-1", "1x", ""})
        EXPECT_FALSE(vornet::parseIntegerId(text, id)) << '"' << text << '"';
    uint64_t source = 0, target = 0;
    vornet::EdgeFields fields;
    // The rule holds for both ends of the edge; a zero within "10" is no leading zero.
    EXPECT_FALSE(vornet::splitIntegerEdge("007,1", ',', source, target, fields));
    EXPECT_FALSE(vornet::splitIntegerEdge("1,007", ',', source, target, fields));
    EXPECT_TRUE(vornet::splitIntegerEdge("0,10", ',', source, target, fields));
}

// A label's length shares a word with its offset: the longest one that fits is
// kept, one byte more is refused with a message that says the id is too long.
TEST(NodeLabels, RefusesALabelTooLongForItsLengthField) {
    vornet::NodeLabels labels;
    const std::string longest((size_t{1} << 24) - 1, 'x');
    EXPECT_EQ(labels.intern(longest), 0u);
    try {
        labels.intern(longest + "y");
        FAIL() << "a label of 2^24 bytes was kept";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(),
                     "An id of 16777216 bytes is too long to relabel: ids are at most 16777215 "
                     "bytes");
    }
    // The refused label took no number and left no entry.
    EXPECT_EQ(labels.size(), 1u);
}

TEST(NodeLabels, FirstAppearanceOrderThroughManyGrowths) {
    vornet::NodeLabels labels;
    std::vector<std::string> texts;
    // 7919 and 200003 share no factor, so the 200000 texts are all distinct though out of numeric
    // order. The largest product, about 1.58 billion, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) texts.push_back("node-" + std::to_string(i * 7919 % 200003));
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(labels.intern(texts[i]), i);
        // Looks up an older label after each insertion, so an entry lost or renumbered by a growth
        // shows up at once.
        ASSERT_EQ(labels.intern(texts[i / 2]), i / 2);  // known labels keep their number
    }
    ASSERT_EQ(labels.size(), texts.size());
    uint64_t bytes = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        uint64_t node = 0;
        ASSERT_TRUE(labels.find(texts[i], node));
        EXPECT_EQ(node, i);
        EXPECT_EQ(labels.label(i), texts[i]);
        bytes += texts[i].size();
    }
    // Each distinct label counts once; the repeated interns above add no bytes.
    EXPECT_EQ(labels.textBytes(), bytes);
    uint64_t node = 0;
    // A shared prefix is no match. A failed find must not insert either, or the numbers expected
    // below would shift.
    EXPECT_FALSE(labels.find("node-", node));
    EXPECT_FALSE(labels.find("", node));
    // Labels that differ only past their first eight bytes, or in length.
    EXPECT_EQ(labels.intern("abcdefgh1"), texts.size());
    EXPECT_EQ(labels.intern("abcdefgh2"), texts.size() + 1);
    EXPECT_EQ(labels.intern("abcdefgh"), texts.size() + 2);
    // The explicit length keeps the zero byte and the b after it; cut at the zero, this label
    // would be the same as the "a" that follows.
    EXPECT_EQ(labels.intern(std::string("a\0b", 3)), texts.size() + 3);
    EXPECT_EQ(labels.intern("a"), texts.size() + 4);
}

TEST(SplitIntegerEdge, AgreesWithTheGeneralSplit) {
    // Lines the fast path takes and lines it must leave to splitEdgeFields; where
    // it takes one, the fields must be the general split's.
    const char* lines[] = {"0,1",
                           "12,345\r",
                           "0,1,2.5",
                           "0,1, 2.5 ",
                           "7\t8\t1",
                           "1 2",
                           "1  2 {}",
                           "1 \t2",
                           "0,1 ,2",
                           " 0,1",
                           "0 ,1",
                           "a,1",
                           "1,b",
                           "0,",
                           ",1",
                           "0",
                           "0,1x",
                           "0,1\rx",
                           "18446744073709551616,1",
                           "3;4;5",
                           "3;4"};
    for (const char sep : {',', '\t', ' ', ';'}) {
        for (const char* line : lines) {
            uint64_t source = 0, target = 0;
            vornet::EdgeFields fast;
            // A refusal is a valid answer, so this loop would also pass if every line were
            // refused; the direct checks after it require an acceptance.
            if (!vornet::splitIntegerEdge(line, sep, source, target, fast)) continue;
            const vornet::EdgeFields slow = vornet::splitEdgeFields(line, sep);
            const std::string where = std::string("\"") + line + "\" sep '" + sep + "'";
            EXPECT_EQ(fast.count, slow.count) << where;
            EXPECT_EQ(fast.source, slow.source) << where;
            EXPECT_EQ(fast.target, slow.target) << where;
            EXPECT_EQ(fast.rest, slow.rest) << where;
            // Printing the number back catches leading zeros and overflow: 18446744073709551616 is
            // 2^64 and would wrap to 0.
            EXPECT_EQ(std::to_string(source), slow.source) << where;
            EXPECT_EQ(std::to_string(target), slow.target) << where;
        }
    }
    uint64_t source = 0, target = 0;
    vornet::EdgeFields fields;
    EXPECT_TRUE(vornet::splitIntegerEdge("12,345\r", ',', source, target, fields));
    EXPECT_EQ(source, 12u);
    EXPECT_EQ(target, 345u);
    EXPECT_FALSE(vornet::splitIntegerEdge("0,1x", ',', source, target, fields));
    // The general split trims a leading blank, but the fast path leaves such a line to it.
    EXPECT_FALSE(vornet::splitIntegerEdge(" 0 1", ' ', source, target, fields));
}
