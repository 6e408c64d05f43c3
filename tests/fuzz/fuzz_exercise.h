// What every harness does with a store it managed to open: ask every question
// the engine answers, with ids, K and walk lengths at the edges of their
// ranges. A clean answer or a std::exception is fine; anything else is a bug.
// Beyond what the sanitizers see (the views point into mmap'ed memory, which
// ASan does not track), every span handed out is checked to lie inside the
// mapping, and every byte of it is read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "features/feature_store.h"
#include "graph/vornet.h"
#include "sampling/fanout.h"
#include "sampling/walks.h"

namespace vornet::fuzz {

template <typename F>
void survive(F&& f) {
    try {
        f();
    } catch (const std::exception&) {}
}

// Aborts (a crash the fuzzer reports) unless [p, p + bytes) lies in the mapping.
inline void requireInside(const MappedFile& m, const void* p, uint64_t bytes) {
    if (bytes == 0) return;
    const auto* at = static_cast<const unsigned char*>(p);
    const uint64_t size = static_cast<uint64_t>(m.size());
    if (at < m.data() || static_cast<uint64_t>(at - m.data()) > size ||
        bytes > size - static_cast<uint64_t>(at - m.data()))
        std::abort();
}

// Reads every byte, so that a view past the mapping faults here.
inline void touch(const void* p, uint64_t bytes) {
    const auto* at = static_cast<const unsigned char*>(p);
    volatile unsigned char sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum = sum + at[i];
}

// Every cell of a batch row must be a node id the walk could have written.
inline void requireWalkCells(const RowMatrix& m, std::span<const NodeId> starts) {
    if (m.cells->size() != m.rows * m.width || m.rows != starts.size()) std::abort();
    for (size_t i = 0; i < m.rows; ++i)
        if (m.width > 0 && (*m.cells)[i * m.width] != starts[i]) std::abort();
}

// Whether the weighted walk stays at `node`: its out-weights are all 0, and a
// weight-0 edge is never taken.
inline bool allWeightsZero(const Vornet& g, NodeId node) {
    if (!g.file.has_weights) return false;
    const std::span<const float> w = g.getWeights(node);
    return std::all_of(w.begin(), w.end(), [](float x) { return x == 0.0f; });
}

// A row the one-walk methods could have written from its start: every cell
// after the first is a neighbour of the one before, or repeats a node without
// out-edges (or, in the second-order walk, one beyond the graph or one whose
// out-weights are all 0).
inline void requireReferenceSteps(const Vornet& g, const int64_t* row, int64_t width,
                                  bool second_order) {
    for (int64_t k = 1; k < width; ++k) {
        const NodeId c = row[k - 1];
        if (c < 0) std::abort();  // a negative id is refused, never walked from
        if (c >= g.file.num_nodes) {
            if (!second_order || row[k] != c) std::abort();
            continue;
        }
        const std::span<const NodeId> next = g.getNeighbours(c);
        if (second_order && row[k] == c && allWeightsZero(g, c)) continue;
        if (next.empty() ? row[k] != c : std::find(next.begin(), next.end(), row[k]) == next.end())
            std::abort();
    }
}

// One row of each batch walk against the one-walk method: the same error or
// none, the same row where the walk is determined (no step, or a start without
// out-edges or beyond the graph), and a row of valid steps otherwise.
inline void requireLikeReference(const Vornet& g, NodeId start, int64_t length, float p, float q,
                                 bool second_order) {
    const std::vector<NodeId> starts{start};
    std::vector<int64_t> reference(static_cast<size_t>(length) + 1);
    std::string reference_error;
    try {
        if (second_order)
            g.randomWalk(start, length, p, q, reference.data());
        else
            g.uniformWalk(start, length, reference.data());
    } catch (const std::exception& e) {
        reference_error = e.what();
    }
    std::string batch_error;
    std::vector<int64_t> row;
    try {
        const RowMatrix m = second_order ? batchRandomWalk(g, starts, length, p, q)
                                         : batchUniformWalk(g, starts, length);
        row.assign(m.cells->begin(), m.cells->end());
    } catch (const std::exception& e) {
        batch_error = e.what();
    }
    const bool determined = length == 0 || start < 0 || g.getDegree(start) == 0;
    if (determined && (batch_error != reference_error || (batch_error.empty() && row != reference)))
        std::abort();
    if (batch_error.empty()) requireReferenceSteps(g, row.data(), length + 1, second_order);
    if (reference_error.empty())
        requireReferenceSteps(g, reference.data(), length + 1, second_order);
}

inline void exerciseGraph(const Vornet& g) {
    const int64_t n = g.file.num_nodes;
    const std::vector<NodeId> ids = {-1, 0, 1, n / 2, n - 1, n, n + 1, INT64_MIN, INT64_MAX};
    const MappedFile& m = *g.file.mapping;
    for (const NodeId v : ids) {
        survive([&] {
            const int64_t d = g.getDegree(v);
            if (d < 0) std::abort();
        });
        survive([&] {
            const std::span<const NodeId> s = g.getNeighbours(v);
            requireInside(m, s.data(), s.size_bytes());
            touch(s.data(), s.size_bytes());
            if (static_cast<int64_t>(s.size()) != g.getDegree(v)) std::abort();
        });
        survive([&] {
            const std::span<const float> s = g.getWeights(v);
            requireInside(m, s.data(), s.size_bytes());
            touch(s.data(), s.size_bytes());
        });
        survive([&] { g.hasEdge(v, 0); });
        survive([&] { g.hasEdge(v, v); });
    }

    // Batches over every edge-case id at once, and over the in-range ones only
    // (so that an error on one row does not hide the others).
    std::vector<NodeId> in_range;
    for (const NodeId v : ids)
        if (v >= 0 && v < n) in_range.push_back(v);
    const int64_t lengths[] = {-2, -1, 0, 1, 2, 7, INT64_MAX};
    const float pq[][2] = {{1.0f, 1.0f},
                           {0.5f, 2.0f},
                           {4.0f, 0.25f},
                           {0.0f, 1.0f},
                           {1.0f, std::numeric_limits<float>::quiet_NaN()},
                           {std::numeric_limits<float>::infinity(), 1.0f}};
    const std::vector<NodeId>* const batches[] = {&ids, &in_range};
    for (const std::vector<NodeId>* starts : batches) {
        for (const int64_t length : lengths) {
            for (const float* p_q : pq)
                survive([&] {
                    requireWalkCells(batchRandomWalk(g, *starts, length, p_q[0], p_q[1]), *starts);
                });
            survive([&] { requireWalkCells(batchUniformWalk(g, *starts, length), *starts); });
        }
        const int64_t ks[] = {-1, 0, 1, 2, 5, INT64_MAX, INT64_MAX / 2 + 1};
        for (const int64_t K : ks) {
            survive([&] {
                const RowMatrix m2 = batchRandomFanout(g, *starts, K);
                if (m2.cells->size() != m2.rows * m2.width) std::abort();
            });
        }
    }
    const float valid_pq[][2] = {{1.0f, 1.0f}, {0.5f, 2.0f}, {1.0f, 1e30f}};
    for (const NodeId v : ids)
        for (const int64_t length : {0, 1, 2, 7}) {
            requireLikeReference(g, v, length, 1.0f, 1.0f, false);
            for (const float* p_q : valid_pq)
                requireLikeReference(g, v, length, p_q[0], p_q[1], true);
        }

    const int64_t ks[] = {-1, 0, 1, 3, INT64_MAX, INT64_MIN};
    for (const NodeId v : ids)
        for (const int64_t K : ks)
            survive([&] {
                const auto sample = sampleNeighbourIds(g, v, K);
                if (static_cast<int64_t>(sample->size()) > K) std::abort();
            });
}

inline void exerciseFeatures(const FeatureStore& fs) {
    const int64_t n = fs.num_nodes;  // may be INT64_MAX when the matrix is 0 columns wide
    if (n < 0 || fs.feature_dim < 0) std::abort();
    const NodeId past = n == INT64_MAX ? n : n + 1;
    const NodeId ids[] = {-1, 0, 1, n / 2, n - 1, n, past, INT64_MIN, INT64_MAX};
    const MappedFile& m = *fs.mapping;
    auto check = [&](const FeatureRows& rows) {
        const uint64_t width = elementSize(static_cast<int32_t>(rows.dtype));
        if (width == 0) std::abort();
        // Any size the store hands out must be representable; then it must fit.
        unsigned __int128 bytes =
            static_cast<unsigned __int128>(rows.num_rows) * rows.row_length * width;
        if (bytes > std::numeric_limits<uint64_t>::max()) std::abort();
        requireInside(m, rows.data, static_cast<uint64_t>(bytes));
        touch(rows.data, static_cast<uint64_t>(bytes));
    };
    for (const NodeId v : ids) survive([&] { check(fs.getData(v)); });
    survive([&] { check(fs.getTensor()); });
}

}  // namespace vornet::fuzz
