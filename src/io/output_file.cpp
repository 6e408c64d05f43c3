// POSIX implementation of OutputFile: the target resolved through symlinks, a
// per-target lock, an O_TMPFILE file (or an exclusive named one), fallocate,
// mmap, and at close fsync, link or rename into place, fsync of the folder.
#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/fnv1a.h"
#include "base/interrupt.h"
#include "base/legacy_messages.h"

namespace vornet {

namespace {

std::atomic<uint64_t> temp_counter{0};

// Keeps the temporary name within NAME_MAX however long the target's name is.
constexpr size_t kMaxStemLength = 180;
// Unique names tried before giving up.
constexpr int kMaxTempAttempts = 100;
// As many links as the kernel follows in one path lookup.
constexpr int kMaxSymlinks = 40;

[[noreturn]] void fail(const char* what, const std::string& path, const char* reason) {
    throw std::runtime_error(std::string(what) + ": " + path + ": " + reason);
}

[[noreturn]] void failErrno(const char* what, const std::string& path, int error) {
    fail(what, path, std::strerror(error));
}

// Moves a descriptor off 0, 1 and 2: with the standard streams closed, the
// next open takes one of them, and text meant for standard output would land
// in the file.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// ".<name>.<pid>-<n>-<clock>.tmp": hidden, in the target's folder, so on the
// same file system and renamed over the target in one step.
std::string tempName(const std::string& name) {
    std::string temp = ".";
    temp.append(name, 0, kMaxStemLength).append(".");
    temp.append(std::to_string(::getpid())).append("-");
    temp.append(std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed))).append("-");
    temp.append(
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffff));
    temp.append(".tmp");
    return temp;
}

// The path a write to `path` really lands on: symlinks at the final component
// followed, a chain included; a dangling link gives the path it points at.
std::string followLinks(std::string path) {
    for (int hops = 0; hops <= kMaxSymlinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return path;
        target.resize(static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (target.empty() || target[0] == '/' || slash == std::string::npos)
            path = target;
        else
            path = path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return {};
}

// The abstract socket name that stands for one target: its folder's device and
// inode and its name's hash. `vornet walk` binds the same name, so a
// conversion and a walk onto one path exclude each other too.
std::string lockName(const struct stat& folder, const std::string& name) {
    char text[96];
    std::snprintf(text, sizeof text, "vornet-write-lock/%llx/%llx/%016llx",
                  static_cast<unsigned long long>(folder.st_dev),
                  static_cast<unsigned long long>(folder.st_ino),
                  static_cast<unsigned long long>(fnv1a(name.data(), name.size())));
    return text;
}

// True when `entry` is a temporary name that tempName(name) could have given:
// ".<name>.<digits>-<digits, hex digits and dashes>.tmp". A name longer than
// the stem is cut in its temporary names, which another target's could share.
bool isTempNameOf(const std::string& name, const char* entry) {
    if (name.size() > kMaxStemLength) return false;
    const size_t length = std::strlen(entry);
    const size_t prefix = name.size() + 2;
    if (length < prefix + 7 || entry[0] != '.' ||
        name.compare(0, name.size(), entry + 1, name.size()) != 0 || entry[prefix - 1] != '.' ||
        std::strcmp(entry + length - 4, ".tmp") != 0)
        return false;
    size_t i = prefix;
    const size_t end = length - 4;
    if (!std::isdigit(static_cast<unsigned char>(entry[i]))) return false;
    while (i < end && std::isdigit(static_cast<unsigned char>(entry[i]))) ++i;
    if (i == end || entry[i] != '-') return false;
    for (++i; i < end; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])) && entry[i] != '-') return false;
    return true;
}

// Removes what a writer of `name` that was killed between naming its file and
// renaming it left behind. Called with the target's lock held, so no live
// writer owns such a name.
void removeStaleTemps(int folder_fd, const std::string& name) {
    if (name.size() > kMaxStemLength) return;
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(folder))
        if (isTempNameOf(name, entry->d_name)) (void)::unlinkat(folder_fd, entry->d_name, 0);
    ::closedir(folder);
}

// Splits a resolved target into its folder and final component.
void splitTarget(const std::string& target, std::string& folder, std::string& name) {
    const size_t slash = target.rfind('/');
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    constexpr const char* kCreate = "Failed to create file";
    try {
        if (path.empty()) fail(kCreate, path, std::strerror(ENOENT));
        target_ = followLinks(path);
        if (target_.empty()) failErrno(kCreate, path, errno);
        std::string folder;
        splitTarget(target_, folder, name_);
        if (name_.empty() || name_ == "." || name_ == "..") failErrno(kCreate, path, EISDIR);

        folder_fd_ =
            aboveStandardStreams(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder_fd_ < 0) failErrno(kCreate, path, errno);
        struct stat folder_st {};
        if (::fstat(folder_fd_, &folder_st) != 0) failErrno(kCreate, path, errno);

        // One writer per target, from before the new file exists until after it
        // is in place. The kernel drops the name when the socket is closed or
        // the process dies: nothing to clean up.
        lock_fd_ = aboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (lock_fd_ < 0) failErrno(kCreate, path, errno);
        const std::string lock = lockName(folder_st, name_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, lock.data(), lock.size());
        const auto address_length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lock.size());
        if (::bind(lock_fd_, reinterpret_cast<const sockaddr*>(&address), address_length) != 0)
            fail(kCreate, path,
                 errno == EADDRINUSE ? "another writer is writing it" : std::strerror(errno));

        // An existing target must be a regular file that the caller may write:
        // a device, fifo, socket or folder is never replaced, and a folder that
        // is writable does not make a read-only file writable.
        struct stat old {};
        exists_ = ::fstatat(folder_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists_ && errno != ENOENT) failErrno(kCreate, path, errno);
        if (exists_ && !S_ISREG(old.st_mode)) fail(kCreate, path, "not a regular file");
        if (exists_ && ::faccessat(folder_fd_, name_.c_str(), W_OK, AT_EACCESS) != 0)
            failErrno(kCreate, path, errno);
        removeStaleTemps(folder_fd_, name_);
    } catch (...) {
        release();
        throw;
    }
}

OutputFile::OutputFile(const std::string& path, int64_t size) : OutputFile(path) { create(size); }

void OutputFile::createFile() {
    constexpr const char* kCreate = "Failed to create file";
    // Unnamed until complete: a process killed before close() leaves nothing.
    // Mode 0666 gives a normal new file under the umask.
    fd_ = aboveStandardStreams(::openat(folder_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        // No O_TMPFILE here: an exclusive named file, removed on every error.
        for (int attempt = 0; fd_ < 0; ++attempt) {
            temp_name_ = tempName(name_);
            fd_ = aboveStandardStreams(::openat(folder_fd_, temp_name_.c_str(),
                                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_ < 0 && (errno != EEXIST || attempt == kMaxTempAttempts)) {
                const int error = errno;
                temp_name_.clear();
                failErrno(kCreate, path_, error);
            }
        }
    }
    struct stat old {};
    if (exists_ && ::fstatat(folder_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // Owner first: a change of owner clears the set-id bits.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) (void)::fchown(fd_, -1, old.st_gid);
        (void)::fchmod(fd_, old.st_mode & 07777);
    }
}

void OutputFile::create(int64_t size) {
    size_ = size;
    try {
        createFile();
        if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<off_t>::max())
            failErrno("Failed to set file pointer", path_, EFBIG);
        // Reserve the blocks now: a full disk must fail here, not raise SIGBUS
        // while the mapping is being filled.
        if (size > 0) {
            const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
            if (error != 0) failErrno("Failed to resize file", path_, error);
        }
        // A zero-length file cannot be mapped.
        if (size == 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max())
            failErrno("Failed to create mapping", path_, EINVAL);
        void* view =
            ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (view == MAP_FAILED) failErrno(legacy::kOutputViewNotMapped, path_, errno);
        base_ = static_cast<unsigned char*>(view);
    } catch (...) {
        release();
        throw;
    }
}

void OutputFile::createUnmapped() {
    try {
        createFile();
    } catch (...) {
        release();
        throw;
    }
}

void OutputFile::reserve(int64_t offset, int64_t length) {
    if (length <= 0) return;
    const int error =
        ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
    if (error != 0)
        fail("Failed to resize file", path_,
             (std::string(std::strerror(error)) + " (" + std::to_string(offset + length) +
              " bytes needed)")
                 .c_str());
}

void OutputFile::writeAt(int64_t offset, const void* bytes, int64_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t written = ::pwrite(fd_, p, static_cast<size_t>(length), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) failErrno("Failed to write file", path_, errno);
        p += written;
        offset += written;
        length -= written;
    }
}

void OutputFile::takeModeOf(const OutputFile& other) {
    struct stat st {};
    if (::fstat(other.fd_, &st) != 0) return;
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, -1, st.st_gid);
    (void)::fchmod(fd_, st.st_mode & 07777);
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() noexcept {
    if (base_ != nullptr) ::munmap(base_, static_cast<size_t>(size_));
    base_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_name_.empty()) ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    temp_name_.clear();
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

void OutputFile::makeDurable() {
    if (base_ != nullptr) ::munmap(base_, static_cast<size_t>(size_));
    base_ = nullptr;
    // The data reach the disk before the name does: after a crash the
    // target holds either the old file or the whole new one.
    if (::fsync(fd_) != 0) failErrno("Failed to create file", path_, errno);
}

void OutputFile::close() {
    if (fd_ < 0) return;
    try {
        makeDurable();
        // The last moment at which stopping leaves the old file in place.
        throwIfInterrupted();
        putInPlace();
        // And the new name reaches the disk. The file is in place by now, so a
        // folder that cannot be synced (some file systems refuse) is no failure.
        (void)::fsync(folder_fd_);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void OutputFile::closeWith(OutputFile* companion, const std::string& companion_name) {
    if (fd_ < 0) return;
    // The old companion's second name, from which it is put back when this file
    // cannot be put in place. A kill while it exists leaves it to the next
    // writer, who holds the lock and removes it as a stale temporary.
    int backup_folder = folder_fd_;
    std::string backup;
    try {
        makeDurable();
        if (companion != nullptr) companion->makeDurable();
        throwIfInterrupted();
        if (companion == nullptr) {
            removeStaleTemps(folder_fd_, companion_name);
            putInPlace();
            // A kill before this leaves the new file beside the old companion,
            // which the readers refuse: it holds another file's fingerprint.
            (void)::unlinkat(folder_fd_, companion_name.c_str(), 0);
            (void)::fsync(folder_fd_);
            release();
            return;
        }
        backup_folder = companion->folder_fd_;
        if (companion->exists_) {
            for (int attempt = 0; backup.empty() && attempt <= kMaxTempAttempts; ++attempt) {
                backup = tempName(companion->name_);
                if (::linkat(backup_folder, companion->name_.c_str(), backup_folder, backup.c_str(),
                             0) != 0) {
                    const int error = errno;
                    backup.clear();
                    // No hard links here: the old companion cannot be put back,
                    // and a failure below leaves a pair the readers refuse.
                    if (error != EEXIST) break;
                }
            }
        }
        companion->putInPlace();
        try {
            putInPlace();
        } catch (...) {
            if (!backup.empty()) {
                if (::renameat(backup_folder, backup.c_str(), backup_folder,
                               companion->name_.c_str()) == 0)
                    backup.clear();
            } else if (!companion->exists_) {
                (void)::unlinkat(backup_folder, companion->name_.c_str(), 0);
            }
            throw;
        }
        if (!backup.empty()) (void)::unlinkat(backup_folder, backup.c_str(), 0);
        backup.clear();
        (void)::fsync(companion->folder_fd_);
        (void)::fsync(folder_fd_);
    } catch (...) {
        if (!backup.empty()) (void)::unlinkat(backup_folder, backup.c_str(), 0);
        if (companion != nullptr) companion->release();
        release();
        throw;
    }
    companion->release();
    release();
}

void OutputFile::putInPlace() {
    if (unnamed_) {
        // An unnamed file gets a name by linking its /proc entry; without /proc,
        // AT_EMPTY_PATH does the same where the process may use it.
        const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
        auto link = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, proc_path.c_str(), folder_fd_, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (errno != ENOENT) return false;
            return ::linkat(fd_, "", folder_fd_, name.c_str(), AT_EMPTY_PATH) == 0;
        };
        // No target yet: the link alone puts the file in place.
        if (link(name_)) {
            unnamed_ = false;
            return;
        }
        if (errno != EEXIST) failErrno("Failed to create file", path_, errno);
        for (int attempt = 0;; ++attempt) {
            temp_name_ = tempName(name_);
            if (link(temp_name_)) break;
            const int error = errno;
            temp_name_.clear();
            if (error != EEXIST || attempt == kMaxTempAttempts)
                failErrno("Failed to create file", path_, error);
        }
        unnamed_ = false;
    }
    if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) != 0)
        failErrno("Failed to create file", path_, errno);
    temp_name_.clear();
}

std::string writeLockName(const std::string& path) {
    const std::string target = followLinks(path);
    if (target.empty()) failErrno("Failed to create file", path, errno);
    std::string folder, name;
    splitTarget(target, folder, name);
    struct stat folder_st {};
    if (::stat(folder.c_str(), &folder_st) != 0) failErrno("Failed to create file", path, errno);
    return lockName(folder_st, name);
}

void refuseOutputIsInput(const std::string& input, const std::string& output) {
    struct stat in {
    }, out{};
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw std::invalid_argument(output + " is the input file " + input +
                                    "; choose another output");
}

}  // namespace vornet
