// Gives each fuzz input a path: the engine opens files by name, so the bytes go
// into one anonymous in-memory file, rewritten for every input. The converter
// harnesses also need a real folder for their output (it is built beside the
// target and renamed into place) and a cap on the size of what they write.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vornet::fuzz {

class InputFile {
public:
    explicit InputFile(const char* name) : fd_(memfd_create(name, 0)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { close(fd_); }

    const std::string& write(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) std::abort();
        if (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

// A fresh folder under TMPDIR, removed with its content at exit.
class OutputFolder {
public:
    OutputFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vornet-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
    }
    ~OutputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Caps every file the process writes at `bytes`, as a full disk would: an input
// whose output would be larger makes the converter fail while reserving space
// ("Failed to resize file") instead of filling the disk. SIGXFSZ is ignored so
// that the limit shows as an error, not a signal.
inline void limitFileSize(uint64_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

}  // namespace vornet::fuzz
