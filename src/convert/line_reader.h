// LineReader: a text file read in large blocks and handed out line by line.
// Both converters stream their input twice; reading a block at a time keeps
// that to one system call per block, and a line is always whole, however long:
// a line that crosses a block boundary is gathered in a carry buffer that grows
// to the longest line seen. Before each block it asks whether the caller wants
// the conversion stopped (throwIfInterrupted), which costs nothing per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vornet {

class LineReader {
public:
    // Opens `path` for reading; throws std::runtime_error(open_error) when it
    // cannot be opened or is not a regular file (a folder, a fifo, a device),
    // without waiting for a fifo's writer.
    LineReader(const std::string& path, const std::string& open_error);
    ~LineReader();

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed; `had_newline` tells whether one
    // ended it (only the last line of a file can lack it). False at the end of
    // the input. The view is valid until the next call.
    bool next(std::string_view& line, bool& had_newline) {
        // Inline for the common case, a whole line inside the current block.
        if (begin_ != end_) {
            const char* start = block_.data() + begin_;
            const void* nl = std::memchr(start, '\n', end_ - begin_);
            if (nl != nullptr) {
                const size_t length = static_cast<size_t>(static_cast<const char*>(nl) - start);
                begin_ += length + 1;
                had_newline = true;
                line = std::string_view(start, length);
                return true;
            }
        }
        return nextAcrossBlocks(line, had_newline);
    }
    bool next(std::string_view& line) {
        bool had_newline;
        return next(line, had_newline);
    }

    // Starts again from the first byte.
    void rewind();

    // Bytes handed out since the last rewind (or the open).
    uint64_t bytesRead() const noexcept { return bytes_read_; }

    // Reads up to `n` bytes at `offset` without moving the line position, for
    // readers that split the file between threads; safe to call from several
    // threads at once. Returns the bytes read, fewer only at the file's end.
    // Throws std::runtime_error ("Failed to read PATH").
    size_t readAt(uint64_t offset, char* dst, size_t n) const;

    // The file's size when it was opened.
    uint64_t sizeAtOpen() const noexcept { return static_cast<uint64_t>(opened_size_); }

    // True when the file's size differs from its size at the open: the file
    // was cut or grew under the passes. (Both passes read this one descriptor,
    // so a file replaced under the same name is never seen.)
    bool sizeChangedSinceOpen() const;

private:
    bool fill();
    bool nextAcrossBlocks(std::string_view& line, bool& had_newline);

    std::string path_;
    int fd_ = -1;
    std::vector<char> block_;
    size_t begin_ = 0;  // first unread byte of block_
    size_t end_ = 0;    // end of the valid bytes of block_
    bool eof_ = false;
    std::string carry_;
    uint64_t bytes_read_ = 0;
    int64_t opened_size_ = 0;
};

}  // namespace vornet
