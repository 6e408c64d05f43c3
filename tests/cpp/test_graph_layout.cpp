// The graph file layout: the header a writer makes for given counts, where the
// reader then finds each array, and the counts whose file would not fit in 64
// bits (which no test can write, but the converter must refuse).
#include <gtest/gtest.h>

#include <cstdint>

#include "graph/graph_format.h"

namespace {

using vornet::GraphHeader;
using vornet::GraphLayout;

struct PlanCase {
    uint64_t nodes, edges;
    bool weighted;
    bool fits;
    uint64_t neighbours_start, weights_start, file_size;
};

constexpr uint64_t kTwo61 = uint64_t{1} << 61;

TEST(GraphLayout, WriterPlacesEachArrayAndTheReaderFindsItThere) {
    // clang-format off
    // nodes          edges           weighted fits   neighbours  weights  file size
    const PlanCase cases[] = {
        {1,           0,              false,   true,  128,        0,       128},
        {2,           2,              true,    true,  128,        192,     200},
        {7,           3,              false,   true,  128,        0,       152},
        {7,           3,              true,    true,  128,        192,     204},
        {8,           1,              true,    true,  192,        256,     260},
        // The end of the neighbour array is 2^64 - 128: only the weights overflow.
        {1,           kTwo61 - 32,    false,   true,  128,        0,       UINT64_MAX - 127},
        {1,           kTwo61 - 32,    true,    false, 0,          0,       0},
        {kTwo61 - 1,  0,              false,   false, 0,          0,       0},  // offsets
        {1,           kTwo61,         false,   false, 0,          0,       0},  // neighbours
        {1,           kTwo61 - 16,    false,   false, 0,          0,       0},  // their end
        {UINT64_MAX,  0,              false,   false, 0,          0,       0},  // num_nodes + 1
    };
    // clang-format on
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "nodes " << c.nodes << ", edges " << c.edges
                                        << (c.weighted ? ", weighted" : ""));
        GraphHeader h;
        uint64_t file_size = 0;
        ASSERT_EQ(vornet::planGraphFile(c.nodes, c.edges, c.weighted, h, file_size), c.fits);
        if (!c.fits) continue;
        EXPECT_EQ(file_size, c.file_size);
        EXPECT_EQ(h.offsets_start, vornet::kGraphHeaderSize);
        EXPECT_EQ(h.offsets_bytes, (c.nodes + 1) * 8);
        EXPECT_EQ(h.neighbours_bytes, c.edges * 8);
        EXPECT_EQ(h.neighbours_start, c.neighbours_start);
        EXPECT_EQ(h.flags, c.weighted ? vornet::kGraphFlagWeights : 0);

        const GraphLayout at = vornet::graphLayout(h);
        EXPECT_EQ(at.offsets.start, vornet::kGraphHeaderSize);
        EXPECT_EQ(at.offsets.count, c.nodes + 1);
        EXPECT_EQ(at.neighbours.start, c.neighbours_start);
        EXPECT_EQ(at.neighbours.count, c.edges);
        EXPECT_EQ(at.has_weights, c.weighted);
        EXPECT_TRUE(at.offsets.fitsIn(file_size) && at.neighbours.fitsIn(file_size));
        if (c.weighted) {
            EXPECT_TRUE(at.weights_addressable);
            EXPECT_EQ(at.weights.start, c.weights_start);
            EXPECT_EQ(at.weights.end(), file_size);
        } else {
            EXPECT_EQ(at.neighbours.end(), file_size);
        }
    }
}

TEST(GraphLayout, ReaderRoundsStartsDownAndFlagsAnUnaddressableWeightArray) {
    GraphHeader h{};
    h.num_nodes = 3;
    h.num_edges = 2;
    h.offsets_start = 64 + 7;
    h.neighbours_start = 160 + 5;
    h.neighbours_bytes = 16;
    h.flags = 3;  // only bit 0 counts
    GraphLayout at = vornet::graphLayout(h);
    EXPECT_EQ(at.offsets.start, 64u);
    EXPECT_EQ(at.neighbours.start, 160u);
    // The weights follow the fields as written, not as rounded: 165 + 16 -> 192.
    EXPECT_TRUE(at.has_weights && at.weights_addressable);
    EXPECT_EQ(at.weights.start, 192u);

    // A control at the last addressable boundary, then one past it.
    h.neighbours_start = UINT64_MAX - 63 - 16;
    EXPECT_TRUE(vornet::graphLayout(h).weights_addressable);
    EXPECT_EQ(vornet::graphLayout(h).weights.start, UINT64_MAX - 63);
    h.neighbours_start = UINT64_MAX - 63 - 15;
    EXPECT_FALSE(vornet::graphLayout(h).weights_addressable);
}

}  // namespace
