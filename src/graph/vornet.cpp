#include "graph/vornet.h"

#include <atomic>
#include <utility>

namespace vornet {

namespace {
std::atomic<uint64_t> next_identity{1};
}

Vornet::Vornet(std::string name)
    : file(name),
      filename(absoluteFileName(std::move(name))),
      identity(next_identity.fetch_add(1, std::memory_order_relaxed)) {}

int64_t Vornet::getDegree(NodeId node) const {
    // Like any id at or above num_nodes, a negative one has no out-edges.
    if (node < 0 || node >= file.num_nodes) return 0;
    const GraphFile::Range r = file.range(node);
    return r.end - r.begin;
}

std::span<const NodeId> Vornet::getNeighbours(NodeId node) const {
    checkNode(node, file.num_nodes);
    const GraphFile::Range r = file.range(node);
    return {file.neighbours + r.begin, static_cast<size_t>(r.end - r.begin)};
}

bool Vornet::hasEdge(NodeId from, NodeId to) const {
    for (const NodeId v : getNeighbours(from))
        if (v == to) return true;
    return false;
}

void Vornet::setSeed(std::optional<uint64_t> seed) {
    const std::lock_guard<std::mutex> lock(seed_mutex_);
    seed_ = seed;
    seeded_calls_ = 0;
}

std::optional<Vornet::SeededCall> Vornet::nextSeededCall() const {
    const std::lock_guard<std::mutex> lock(seed_mutex_);
    if (!seed_) return std::nullopt;
    return SeededCall{*seed_, seeded_calls_++};
}

}  // namespace vornet
