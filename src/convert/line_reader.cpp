// POSIX implementation of LineReader: read(2) into one fixed block.
#include "convert/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/interrupt.h"

namespace vornet {

namespace {

// Large enough that a read costs little next to parsing its lines, small
// enough not to weigh in the converters' peak memory, where the whole block is
// resident.
constexpr size_t kBlockSize = size_t{1} << 18;

}  // namespace

LineReader::LineReader(const std::string& path, const std::string& open_error) : path_(path) {
    // O_NONBLOCK: opening a fifo must not wait for a writer. Only a regular
    // file can be read twice from its start; a fifo, a device (/dev/zero never
    // ends) or a folder is refused like a missing file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(open_error);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd_);
        throw std::runtime_error(open_error);
    }
    opened_size_ = st.st_size;
    block_.resize(kBlockSize);
}

LineReader::~LineReader() { ::close(fd_); }

bool LineReader::fill() {
    if (eof_) return false;
    throwIfInterrupted();  // a block is a few milliseconds of parsing
    for (;;) {
        const ssize_t got = ::read(fd_, block_.data(), block_.size());
        if (got > 0) {
            begin_ = 0;
            end_ = static_cast<size_t>(got);
            bytes_read_ += static_cast<uint64_t>(got);
            return true;
        }
        if (got == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) throw std::runtime_error("Failed to read " + path_);
    }
}

bool LineReader::nextAcrossBlocks(std::string_view& line, bool& had_newline) {
    carry_.clear();
    for (;;) {
        if (begin_ == end_ && !fill()) {
            // The last line of a file without a final line feed.
            had_newline = false;
            line = carry_;
            return !carry_.empty();
        }
        const char* start = block_.data() + begin_;
        const size_t available = end_ - begin_;
        const void* nl = std::memchr(start, '\n', available);
        if (nl != nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(nl) - start);
            begin_ += length + 1;
            had_newline = true;
            if (carry_.empty()) {
                line = std::string_view(start, length);
            } else {
                carry_.append(start, length);
                line = carry_;
            }
            return true;
        }
        carry_.append(start, available);
        begin_ = end_;
    }
}

void LineReader::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("Failed to read " + path_);
    begin_ = end_ = 0;
    eof_ = false;
    bytes_read_ = 0;
}

size_t LineReader::readAt(uint64_t offset, char* dst, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::runtime_error("Failed to read " + path_);
        }
    }
    return done;
}

bool LineReader::sizeChangedSinceOpen() const {
    struct stat now {};
    return ::fstat(fd_, &now) != 0 || now.st_size != opened_size_;
}

}  // namespace vornet
