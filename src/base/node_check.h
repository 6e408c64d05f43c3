// Node ids and the two refusals every id-taking operation shares. Negative ids
// never index an array. The message for ids at or above num_nodes is the
// interface's own text, kept word for word although it says "greater".
#pragma once

#include <cstdint>
#include <stdexcept>

namespace vornet {

// A node's number, signed so that a negative id from Python reaches the check.
using NodeId = int64_t;

inline constexpr const char* kNodeTooLarge = "NodeId is greater than number of nodes.";
inline constexpr const char* kNodeNegative = "NodeId is negative.";

[[noreturn]] inline void throwBadNode(NodeId node) {
    throw std::runtime_error(node < 0 ? kNodeNegative : kNodeTooLarge);
}

// Refuses node < 0 and node >= num_nodes with one unsigned comparison.
inline void checkNode(NodeId node, int64_t num_nodes) {
    if (static_cast<uint64_t>(node) >= static_cast<uint64_t>(num_nodes)) [[unlikely]]
        throwBadNode(node);
}

}  // namespace vornet
