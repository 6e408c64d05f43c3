#include "convert/line_blocks.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace vornet {

namespace {

// A thread's slice of a read is at least this long: below it one read is
// cheaper than waking the team.
constexpr size_t kMinSlice = size_t{1} << 16;

}  // namespace

LineBlocks::LineBlocks(const LineReader& in, int threads, size_t block_size)
    : in_(in), threads_(std::max(threads, 1)), block_size_(block_size) {}

void LineBlocks::rewind() {
    offset_ = 0;
    eof_ = false;
    tail_begin_ = tail_end_ = 0;
}

size_t LineBlocks::readSlices(uint64_t offset, char* dst, size_t n) {
    const int slices = static_cast<int>(std::clamp<size_t>(n / kMinSlice, 1, threads_));
    const size_t step = (n + slices - 1) / slices;
    std::vector<size_t> got(slices);
    std::exception_ptr error;
#pragma omp parallel for num_threads(slices) schedule(static, 1)
    for (int s = 0; s < slices; ++s) {
        const size_t begin = std::min(n, step * s);
        try {
            got[s] = in_.readAt(offset + begin, dst + begin, std::min(n, begin + step) - begin);
        } catch (...) {
#pragma omp critical(vornet_line_blocks_error)
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    // The bytes up to the first slice that met the end of the file.
    size_t total = 0;
    for (int s = 0; s < slices; ++s) {
        total += got[s];
        if (got[s] < std::min(n, step * (s + 1)) - std::min(n, step * s)) break;
    }
    return total;
}

bool LineBlocks::next(std::vector<std::string_view>& pieces) {
    // The unfinished line of the last block starts this one.
    size_t total = tail_end_ - tail_begin_;
    if (total > 0 && tail_begin_ > 0)
        std::memmove(buffer_.data(), buffer_.data() + tail_begin_, total);
    tail_begin_ = tail_end_ = 0;

    size_t length = 0;  // of the block of whole lines
    for (;;) {
        if (eof_) {
            length = total;  // the last line needs no line feed
            break;
        }
        // What the file held at the open, then on in small reads: a file that
        // grew is read to its end all the same, and a small one wakes no team.
        const uint64_t expected = in_.sizeAtOpen() > offset_ ? in_.sizeAtOpen() - offset_ : 0;
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(block_size_, expected > 0 ? expected : kMinSlice));
        if (buffer_.size() < total + want) buffer_.resize(total + want);
        const size_t got = readSlices(offset_, buffer_.data() + total, want);
        offset_ += got;
        eof_ = got < want;
        // Only the new bytes can hold a line feed: the carry is one line's start.
        const void* nl = got > 0 ? ::memrchr(buffer_.data() + total, '\n', got) : nullptr;
        total += got;
        if (!eof_ && nl != nullptr) {
            length = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
            tail_begin_ = length;
            tail_end_ = total;
            break;
        }
        // No line feed: a line longer than a block, read on.
    }
    if (length == 0) return false;

    // One piece per thread, each cut after a line feed.
    pieces.assign(threads_, std::string_view());
    const char* data = buffer_.data();
    size_t begin = 0;
    for (int t = 0; t < threads_; ++t) {
        size_t end = length;
        if (t + 1 < threads_) {
            end = std::max(begin, length / threads_ * (t + 1));
            if (end < length) {
                const void* nl = std::memchr(data + end, '\n', length - end);
                end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1
                                    : length;
            }
        }
        pieces[t] = std::string_view(data + begin, end - begin);
        begin = end;
    }
    return true;
}

}  // namespace vornet
