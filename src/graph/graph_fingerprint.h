// The fingerprint that ties an ids file to the graph file it was written with.
// It hashes the file's size and a fixed set of blocks: the whole file when it
// is small, otherwise kFingerprintBlocks blocks spread evenly from the first
// (which holds the header and the first offsets) to the last. A reader checks
// a pair with that many reads, whatever the size of the graph; the writer
// hashes the same blocks from the bytes it has just written.
#pragma once

#include <cstdint>
#include <string>

namespace vornet {

inline constexpr uint64_t kFingerprintBlockSize = 4096;
inline constexpr uint64_t kFingerprintBlocks = 64;

// Returns the fingerprint of the `size` bytes at `bytes`.
uint64_t graphFingerprint(const unsigned char* bytes, uint64_t size);

// Returns the fingerprint of the file at `path`, and its header's node count in
// `num_nodes` (-1 when the file is too short or not a graph file). Throws
// std::runtime_error "Could not open graph file <path>: <reason>" when it
// cannot be read.
uint64_t graphFileFingerprint(const std::string& path, int64_t& num_nodes);

}  // namespace vornet
