#include "graph/graph_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/fnv1a.h"
#include "graph/graph_format.h"

namespace vornet {

namespace {

// Calls `block(start, length)` for every block the fingerprint covers, in order.
template <class Block>
void forEachBlock(uint64_t size, Block&& block) {
    if (size <= kFingerprintBlockSize * kFingerprintBlocks) {
        block(0, size);
        return;
    }
    const uint64_t last = size - kFingerprintBlockSize;
    const uint64_t step = last / (kFingerprintBlocks - 1);
    for (uint64_t i = 0; i + 1 < kFingerprintBlocks; ++i) block(i * step, kFingerprintBlockSize);
    block(last, kFingerprintBlockSize);
}

uint64_t sizeHash(uint64_t size) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    return fnv1a(bytes, sizeof bytes);
}

}  // namespace

uint64_t graphFingerprint(const unsigned char* bytes, uint64_t size) {
    uint64_t h = sizeHash(size);
    forEachBlock(size, [&](uint64_t start, uint64_t length) {
        h = fnv1a(bytes + start, static_cast<size_t>(length), h);
    });
    return h;
}

uint64_t graphFileFingerprint(const std::string& path, int64_t& num_nodes) {
    auto fail = [&](int error) {
        throw std::runtime_error("Could not open graph file " + path + ": " + std::strerror(error));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) fail(EINVAL);
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    std::vector<unsigned char> buffer;
    uint64_t h = sizeHash(size);
    num_nodes = -1;
    forEachBlock(size, [&](uint64_t start, uint64_t length) {
        buffer.resize(static_cast<size_t>(length));
        for (uint64_t done = 0; done < length;) {
            const ssize_t got =
                ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(start + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            // A file cut short since the fstat: hash what is there, which
            // cannot match what the writer hashed.
            if (got == 0) {
                buffer.resize(static_cast<size_t>(done));
                break;
            }
            done += static_cast<uint64_t>(got);
        }
        if (start == 0 && buffer.size() >= sizeof(GraphHeader)) {
            GraphHeader header;
            std::memcpy(&header, buffer.data(), sizeof header);
            if (std::memcmp(header.magic, kGraphMagic, sizeof kGraphMagic) == 0)
                num_nodes = header.num_nodes;
        }
        h = fnv1a(buffer.data(), buffer.size(), h);
    });
    return h;
}

}  // namespace vornet
