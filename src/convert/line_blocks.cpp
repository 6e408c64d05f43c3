#include "convert/line_blocks.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace vornet {

namespace {

// A thread's slice of a read is at least this long: below it one read is
// cheaper than waking the team.
constexpr size_t kMinSlice = size_t{1} << 16;

}  // namespace

LineBlocks::LineBlocks(const LineReader& in, int threads, std::string changed, size_t block_size)
    : in_(in),
      threads_(std::max(threads, 1)),
      changed_(std::move(changed)),
      block_size_(block_size),
      size_(in.sizeAtOpen()) {}

void LineBlocks::rewind() {
    offset_ = 0;
    tail_begin_ = tail_end_ = 0;
}

void LineBlocks::readSlices(uint64_t offset, char* dst, size_t n) {
    const int slices = static_cast<int>(std::clamp<size_t>(n / kMinSlice, 1, threads_));
    const size_t step = (n + slices - 1) / slices;
    std::exception_ptr error;
    bool short_read = false;
#pragma omp parallel for num_threads(slices) schedule(static, 1)
    for (int s = 0; s < slices; ++s) {
        const size_t begin = std::min(n, step * s);
        const size_t length = std::min(n, begin + step) - begin;
        try {
            if (in_.readAt(offset + begin, dst + begin, length) != length) {
#pragma omp atomic write
                short_read = true;
            }
        } catch (...) {
#pragma omp critical(vornet_line_blocks_error)
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    if (short_read) throw std::runtime_error(changed_);
}

bool LineBlocks::next(std::vector<std::string_view>& pieces) {
    // The unfinished line of the last block starts this one.
    size_t carry = tail_end_ - tail_begin_;
    if (carry > 0 && tail_begin_ > 0)
        std::memmove(buffer_.data(), buffer_.data() + tail_begin_, carry);
    tail_begin_ = tail_end_ = 0;
    if (offset_ == size_ && carry == 0) return false;

    size_t length = 0;  // of the block of whole lines
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block_size_, size_ - offset_));
        if (buffer_.size() < carry + want) buffer_.resize(carry + want);
        readSlices(offset_, buffer_.data() + carry, want);
        offset_ += want;
        const size_t total = carry + want;
        if (offset_ == size_) {
            length = total;  // the last line needs no line feed
            break;
        }
        // Only the new bytes can hold a line feed: the carry is one line's start.
        const void* nl = ::memrchr(buffer_.data() + carry, '\n', want);
        if (nl != nullptr) {
            length = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
            tail_begin_ = length;
            tail_end_ = total;
            break;
        }
        carry = total;  // a line longer than a block: read on
    }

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
