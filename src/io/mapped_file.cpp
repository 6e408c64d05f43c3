// POSIX implementation of the read-only mapping: open, fstat, mmap, close.
#include "io/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/legacy_messages.h"

namespace vornet {

namespace {

// Closes a descriptor on every path out of the constructor.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

MappedFile::MappedFile(const std::string& path) {
    // O_NONBLOCK: opening a fifo must not wait for a writer.
    FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) throw std::runtime_error("File open failed");

    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw std::runtime_error(legacy::kNoFileSize);
    // A directory opens read-only on POSIX; it is no file to map.
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("File open failed");
    size_ = static_cast<int64_t>(st.st_size);

    // A zero-length file cannot be mapped; neither can anything that is not a
    // regular file (a fifo or a device would give a meaningless view).
    if (size_ <= 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("File mapping failed");

    void* view = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, file.fd, 0);
    if (view == MAP_FAILED) throw std::runtime_error(legacy::kViewNotMapped);
    mappedptr_ = static_cast<const unsigned char*>(view);
}

MappedFile::~MappedFile() {
    if (mappedptr_ != nullptr) {
        ::munmap(const_cast<unsigned char*>(mappedptr_), static_cast<size_t>(size_));
        mappedptr_ = nullptr;
    }
}

std::string absoluteFileName(std::string name) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    return error ? name : path.string();
}

}  // namespace vornet
