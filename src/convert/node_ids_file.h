// The original ids written beside a relabelled graph file: plain text, one id
// per line, line i holding the id of node i. Read back by Python and by the
// command line to map walks to the ids the edge list used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornet {

struct NodeIds {
    // True when every id is a decimal integer that fits in int64: `numbers`
    // then holds them, otherwise `texts` does.
    bool integers = true;
    std::vector<int64_t> numbers;
    std::vector<std::string> texts;
};

// Reads the ids file at `path`. Throws std::runtime_error("Could not open ids
// file " + path) when it cannot be read.
NodeIds readNodeIds(const std::string& path);

}  // namespace vornet
