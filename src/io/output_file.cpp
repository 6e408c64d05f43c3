// POSIX implementation of OutputFile: exclusive create of a temporary file,
// posix_fallocate, mmap, and rename over the target at close.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "io/legacy_messages.h"

namespace vornet {

namespace {

std::atomic<uint64_t> temp_counter{0};

// Keeps the temporary name within NAME_MAX however long the target's name is.
constexpr size_t kMaxStemLength = 180;

// ".<name>.<pid>-<n>-<clock>.tmp" in the target's folder: hidden, and on the
// same file system, so the final rename is atomic.
std::string tempName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(0, name_at);
    name.append(".").append(path, name_at, kMaxStemLength).append(".");
    name.append(std::to_string(::getpid())).append("-");
    name.append(std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed))).append("-");
    name.append(std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffff));
    name.append(".tmp");
    return name;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, int64_t size) : path_(path), size_(size) {
    // rename() would refuse a folder only at the very end; refuse it up front.
    if (path.empty() || isDirectory(path)) throw std::runtime_error("Failed to create file");

    // O_EXCL: never reuse a file someone else created under the same name.
    // Mode 0666 gives a normal new file under the umask.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_path_ = tempName(path);
        fd_ = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
            temp_path_.clear();
            throw std::runtime_error("Failed to create file");
        }
    }

    try {
        if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<off_t>::max())
            throw std::runtime_error("Failed to set file pointer");
        // Reserve the blocks now: a full disk must fail here, not raise SIGBUS
        // while the mapping is being filled.
        if (size > 0 && ::posix_fallocate(fd_, 0, static_cast<off_t>(size)) != 0)
            throw std::runtime_error("Failed to resize file");
        // A zero-length file cannot be mapped.
        if (size == 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max())
            throw std::runtime_error("Failed to create mapping");
        void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                            fd_, 0);
        if (view == MAP_FAILED) throw std::runtime_error(legacy::kOutputViewNotMapped);
        base_ = static_cast<unsigned char*>(view);
    } catch (...) {
        release();
        throw;
    }
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() noexcept {
    if (base_ != nullptr) ::munmap(base_, static_cast<size_t>(size_));
    base_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
}

void OutputFile::close() {
    if (temp_path_.empty()) return;
    // Nothing is flushed: the pages reach the disk through ordinary write-back.
    ::munmap(base_, static_cast<size_t>(size_));
    base_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        release();
        throw std::runtime_error("Failed to create file");
    }
    temp_path_.clear();
}

}  // namespace vornet
