#include <gtest/gtest.h>

#include "graph/graph_format.h"

TEST(GraphFormat, Align64) {
    EXPECT_EQ(vornet::align64(0), 0u);
    EXPECT_EQ(vornet::align64(88), 128u);
    EXPECT_EQ(vornet::align64(128), 128u);
}
