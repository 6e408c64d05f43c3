// The graph fingerprint: the writer hashes the bytes it holds, the reader the
// same blocks from the file, and both must agree at every size around the
// point where the whole file stops being hashed; a byte changed in a sampled
// block changes it.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "graph/graph_fingerprint.h"
#include "graph/graph_format.h"
#include "temp_folder.h"

using GraphFingerprintTest = TempFolder;

namespace {

std::string bytesOfSize(uint64_t size) {
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
    return bytes;
}

uint64_t ofBytes(const std::string& bytes) {
    return vornet::graphFingerprint(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
}

}  // namespace

TEST_F(GraphFingerprintTest, FileAndBytesAgreeAtEverySize) {
    constexpr uint64_t kWhole = vornet::kFingerprintBlockSize * vornet::kFingerprintBlocks;
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{64}, kWhole - 1, kWhole,
                                kWhole + 1, 3 * kWhole + 17}) {
        const std::string bytes = bytesOfSize(size);
        write(path("g.vne"), bytes);
        int64_t num_nodes = 0;
        EXPECT_EQ(vornet::graphFileFingerprint(path("g.vne"), num_nodes), ofBytes(bytes))
            << "size " << size;
        EXPECT_EQ(num_nodes, -1) << "size " << size;  // no magic: no node count
    }
}

TEST_F(GraphFingerprintTest, SampledBytesAndSizeChangeIt) {
    constexpr uint64_t kSize = 5 * vornet::kFingerprintBlockSize * vornet::kFingerprintBlocks;
    const std::string bytes = bytesOfSize(kSize);
    const uint64_t original = ofBytes(bytes);
    // Columns: the byte changed (the first, the last, one in a middle block).
    const uint64_t step =
        (kSize - vornet::kFingerprintBlockSize) / (vornet::kFingerprintBlocks - 1);
    for (const uint64_t at : {uint64_t{0}, kSize - 1, 10 * step + 5}) {
        std::string changed = bytes;
        changed[at] ^= 1;
        EXPECT_NE(ofBytes(changed), original) << "byte " << at;
    }
    EXPECT_NE(ofBytes(bytes + '\0'), original);
}

TEST_F(GraphFingerprintTest, ReadsTheNodeCountOfAGraphHeader) {
    vornet::GraphHeader header{};
    std::memcpy(header.magic, vornet::kGraphMagic, sizeof header.magic);
    header.num_nodes = 42;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    write(path("g.vne"), bytes);
    int64_t num_nodes = 0;
    EXPECT_EQ(vornet::graphFileFingerprint(path("g.vne"), num_nodes), ofBytes(bytes));
    EXPECT_EQ(num_nodes, 42);
}

TEST_F(GraphFingerprintTest, MissingFileIsNamed) {
    int64_t num_nodes = 0;
    try {
        vornet::graphFileFingerprint(path("none.vne"), num_nodes);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(),
                  "Could not open graph file " + path("none.vne") + ": No such file or directory");
    }
}
