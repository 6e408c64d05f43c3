// LineBlocks: a text file handed out in blocks of whole lines, each block read
// by several threads at once and cut into one piece of whole lines per thread,
// so that a converter can parse the pieces in parallel and still see every line
// in file order (piece by piece). Memory is the block, plus the longest line
// when one is longer than a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "convert/line_reader.h"

namespace vornet {

class LineBlocks {
public:
    // Over the bytes of `in` up to the end of the file, as a LineReader reads
    // them, for `threads` threads (at least 1).
    LineBlocks(const LineReader& in, int threads, size_t block_size = size_t{1} << 21);

    // The next block as one piece per thread, in file order; a piece holds
    // whole lines, each ended by its line feed except perhaps the file's last
    // line, and may be empty. False at the end of the input. The views stay
    // valid until the next call. Throws std::runtime_error on a read error.
    bool next(std::vector<std::string_view>& pieces);

    // Starts again from the first byte.
    void rewind();

    int threads() const noexcept { return threads_; }

    // Bytes read since the last rewind (or the start).
    uint64_t bytesRead() const noexcept { return offset_; }

private:
    // Reads up to n bytes at `offset`, in slices on several threads; returns
    // how many, fewer only at the end of the file.
    size_t readSlices(uint64_t offset, char* dst, size_t n);

    const LineReader& in_;
    int threads_;
    size_t block_size_;
    uint64_t offset_ = 0;  // next byte of the file to read
    bool eof_ = false;
    std::vector<char> buffer_;
    size_t tail_begin_ = 0;  // the start of a line the last block did not end
    size_t tail_end_ = 0;
};

// Calls `on_line(line, ended)` for each line of `piece` in order: the line
// without its line feed, and whether it had one (only the file's last line may
// not). Stops early when `on_line` answers false.
template <typename OnLine>
void forEachLine(std::string_view piece, OnLine&& on_line) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p != end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* line_end = nl != nullptr ? nl : end;
        if (!on_line(std::string_view(p, static_cast<size_t>(line_end - p)), nl != nullptr)) return;
        p = nl != nullptr ? nl + 1 : end;
    }
}

}  // namespace vornet
