// An input that changes between the two passes of a converter must never be
// written outside the output's arrays: the conversion fails, the file being
// built is removed and an older output stays as it was. The message sink is
// the seam: it rewrites the input while the converter sits between passes.
#include <stdexcept>
#include <string>
#include <string_view>

#include "convert/csv_to_vne_converter.h"
#include "convert/edge_list_file_converter.h"
#include "convert/feature_table_converter.h"
#include "convert/graph_writer.h"
#include "temp_folder.h"

namespace {

// A sink that rewrites `input` when a message starts with `trigger`.
vornet::MessageSink rewriteOn(std::string_view trigger, std::string input, std::string content) {
    return [=](std::string_view message) {
        if (message.starts_with(trigger)) write(input, content);
    };
}

}  // namespace

using ConvertPassesTest = TempFolder;

// Columns: input read by pass 1, input read by pass 2, directed.
struct ChangedEdges {
    const char* before;
    const char* after;
    bool directed;
};

TEST_F(ConvertPassesTest, EdgeListThatChangedFailsWithoutOutput) {
    // clang-format off
    const ChangedEdges cases[] = {
        // before              after                    directed
        {"0,1\n1,2\n",         "0,1\n1,9\n",            true},   // id beyond num_nodes
        {"0,1\n1,2\n",         "0,1\n0,2\n",            true},   // node 0's run overflows
        {"0,1\n1,2\n",         "0,1\n1,2\n2,0\n",       false},  // more lines
        {"0,1\n1,2\n",         "0,1\n",                 false},  // fewer lines
        {"0,1,5\n1,2,5\n",     "0,1\n1,2\n",            true},   // weights vanished
    };
    // clang-format on
    const std::string csv = path("edges.csv");
    const std::string out = path("graph.vne");
    for (const ChangedEdges& c : cases) {
        write(csv, c.before);
        write(out, "previous graph");
        try {
            vornet::convertCsvToVne(csv, out, c.directed, rewriteOn("[Pass 2]", csv, c.after));
            ADD_FAILURE() << "converted " << c.after;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "The edge list changed while it was being converted; no graph file was "
                         "written")
                << c.after;
        }
        EXPECT_EQ(read(out), "previous graph") << c.after;
        EXPECT_EQ(names(), (std::set<std::string>{"edges.csv", "graph.vne"})) << c.after;
    }
}

// The edge-list converter writes through GraphWriter, which makes each write a
// few edges after it is asked for: a run that overflows, into the next run or
// past the end of the arrays, must still be refused.
TEST_F(ConvertPassesTest, GeneralEdgeListThatChangedFailsWithoutOutput) {
    // clang-format off
    const ChangedEdges cases[] = {
        // before              after                    directed
        {"0,1\n1,2\n",         "0,1\n0,2\n",            true},   // into node 1's run
        {"0,1\n1,2\n",         "0,1\n1,2\n1,0\n",       true},   // past the arrays' end
        {"0,1\n1,2\n",         "0,1\n",                 true},   // a run left short
        {"0,1\n1,2\n",         "0,1\n2,1\n2,0\n",       false},  // more lines
    };
    // clang-format on
    const std::string csv = path("edges.csv");
    const std::string out = path("graph.vne");
    vornet::EdgeListOptions options;
    options.relabel = vornet::Relabel::Never;
    for (const ChangedEdges& c : cases) {
        write(csv, c.before);
        write(out, "previous graph");
        options.directed = c.directed;
        try {
            vornet::convertEdgeList(csv, out, options, rewriteOn("\r[Pass 1] 100%", csv, c.after));
            ADD_FAILURE() << "converted " << c.after;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), vornet::kEdgesChanged) << c.after;
        }
        EXPECT_EQ(read(out), "previous graph") << c.after;
    }
}

TEST_F(ConvertPassesTest, FeatureTableThatChangedFailsWithoutOutput) {
    const std::string csv = path("features.csv");
    const std::string out = path("features.vnd");
    write(csv, "0,1,2\n1,3,4\n");
    write(out, "previous features");
    try {
        vornet::convertCsvToVnd(csv, out, vornet::DataType::INT64,
                                rewriteOn("Creating binary file", csv, "0,1,2\n1000000,3,4\n"));
        ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "The feature table changed while it was being converted (node id 1000000 is "
                     "not below num_nodes 2); no feature file was written");
    }
    EXPECT_EQ(read(out), "previous features");
    EXPECT_EQ(names(), (std::set<std::string>{"features.csv", "features.vnd"}));
}

// Columns: table read by the analysis pass, table read by the fill pass. Every
// id stays below num_nodes: only the length of the table shows the change.
struct ChangedTable {
    const char* before;
    const char* after;
};

TEST_F(ConvertPassesTest, FeatureTableCutOrGrownFailsWithoutOutput) {
    const ChangedTable cases[] = {
        // before                    after
        {"0,1,2\n1,3,4\n", "0,1,2\n"},                // cut
        {"0,1,2\n1,3,4\n", "0,1,2\n1,3,4\n1,5,6\n"},  // grown
        {"0,1,2\n1,3,4\n", ""},                       // emptied
    };
    const std::string csv = path("features.csv");
    const std::string out = path("features.vnd");
    for (const ChangedTable& c : cases) {
        write(csv, c.before);
        write(out, "previous features");
        try {
            vornet::convertCsvToVnd(csv, out, vornet::DataType::INT32,
                                    rewriteOn("Creating binary file", csv, c.after));
            ADD_FAILURE() << "converted " << c.after;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "The feature table changed while it was being converted; no feature file "
                         "was written")
                << c.after;
        }
        EXPECT_EQ(read(out), "previous features") << c.after;
        EXPECT_EQ(names(), (std::set<std::string>{"features.csv", "features.vnd"})) << c.after;
    }
}

// The control: an unchanged input through the same sink converts.
TEST_F(ConvertPassesTest, UnchangedInputConverts) {
    const std::string csv = path("edges.csv");
    write(csv, "0,1\n1,2\n");
    vornet::convertCsvToVne(csv, path("graph.vne"), true, rewriteOn("[Pass 2]", csv, "0,1\n1,2\n"));
    EXPECT_EQ(read(path("graph.vne")).size(), 144u);
}
