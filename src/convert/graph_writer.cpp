#include "convert/graph_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/interrupt.h"
#include "convert/node_ids_file.h"
#include "graph/graph_fingerprint.h"

namespace vornet {

namespace {

// The offsets loop and the final check ask for interrupts once per 2^24 nodes.
constexpr uint64_t kNodesPerInterruptCheck = (uint64_t{1} << 24) - 1;

}  // namespace

static_assert(std::endian::native == std::endian::little,
              "graph files are little-endian and written through memory");

GraphFilePlan::GraphFilePlan(uint64_t nodes, uint64_t edges, bool weighted)
    : num_nodes(nodes), num_edges(edges) {
    if (!planGraphFile(num_nodes, num_edges, weighted, header, file_size) ||
        file_size > static_cast<uint64_t>(INT64_MAX))
        throw std::length_error("The graph file would be larger than 2^63 - 1 bytes (num_nodes " +
                                std::to_string(num_nodes) + ", num_edges " +
                                std::to_string(num_edges) + ")");
    at = graphLayout(header);
}

GraphWriter::GraphWriter(OutputFile& file, const GraphFilePlan& plan, std::vector<uint64_t> degrees)
    : plan_(plan), file_(file), cursors_(std::move(degrees)) {
    file_.create(static_cast<int64_t>(plan.file_size));
    unsigned char* base = file_.data();
    std::memcpy(base, &plan.header, sizeof plan.header);

    // The offsets, and the degrees turned into write cursors in place.
    int64_t* offsets = reinterpret_cast<int64_t*>(base + plan.at.offsets.start);
    uint64_t sum = 0;
    offsets[0] = 0;
    for (uint64_t v = 0; v < plan.num_nodes; ++v) {
        if ((v & kNodesPerInterruptCheck) == kNodesPerInterruptCheck) throwIfInterrupted();
        const uint64_t degree = cursors_[v];
        cursors_[v] = sum;
        sum += degree;
        offsets[v + 1] = static_cast<int64_t>(sum);
    }
    if (sum != plan.num_edges) overfull();
    offsets_ = offsets;
    neighbours_ = reinterpret_cast<NodeId*>(base + plan.at.neighbours.start);
    weights_ =
        plan.at.has_weights ? reinterpret_cast<float*>(base + plan.at.weights.start) : nullptr;
    all_ = Lane(*this, plan.num_nodes);
}

GraphWriter::Lane::Lane(GraphWriter& writer, uint64_t last)
    : end_(static_cast<uint64_t>(writer.offsets_[last])),
      cursors_(writer.cursors_.data()),
      neighbours_(writer.neighbours_),
      weights_(writer.weights_) {}

void GraphWriter::Lane::drain() {
    for (uint64_t i = placed_ > kLookahead ? placed_ - kLookahead : 0; i < placed_; ++i)
        write(pending_[i % kLookahead]);
    placed_ = 0;
}

std::vector<uint64_t> GraphWriter::laneBounds(int lanes) const {
    std::vector<uint64_t> bounds(static_cast<size_t>(lanes) + 1, plan_.num_nodes);
    bounds[0] = 0;
    const int64_t* first = offsets_;
    const int64_t* last = offsets_ + plan_.num_nodes;  // offsets_[num_nodes] = num_edges
    for (int i = 1; i < lanes; ++i) {
        // The first node whose run starts at or after the i-th share of entries.
        const auto share = static_cast<int64_t>(plan_.num_edges / lanes * i);
        bounds[i] = std::max<uint64_t>(
            bounds[i - 1], static_cast<uint64_t>(std::lower_bound(first, last, share) - first));
    }
    return bounds;
}

void GraphWriter::overfull() { throw std::runtime_error(kEdgesChanged); }

void GraphWriter::finish() {
    if (finished_) return;
    all_.drain();
    // Every write stayed inside the arrays; a run that is not exactly full
    // means that another one overran into it.
    for (uint64_t v = 0; v < plan_.num_nodes; ++v) {
        if ((v & kNodesPerInterruptCheck) == kNodesPerInterruptCheck) throwIfInterrupted();
        if (cursors_[v] != static_cast<uint64_t>(offsets_[v + 1])) overfull();
    }
    finished_ = true;
}

void GraphWriter::commit() {
    finish();
    file_.closeWith(nullptr, idsNameFor(file_.target()));
}

std::string GraphWriter::commitWithIds(uint64_t bytes, const std::function<void(char*)>& fill) {
    finish();
    const uint64_t fingerprint = graphFingerprint(file_.data(), plan_.file_size);
    const std::string stamp = idsStampLine(plan_.num_nodes, fingerprint);
    const std::string path = idsPathFor(file_.target());
    OutputFile ids(path, static_cast<int64_t>(stamp.size() + bytes));
    ids.takeModeOf(file_);
    char* p = reinterpret_cast<char*>(ids.data());
    std::memcpy(p, stamp.data(), stamp.size());
    fill(p + stamp.size());
    file_.closeWith(&ids, idsNameFor(file_.target()));
    return path;
}

}  // namespace vornet
