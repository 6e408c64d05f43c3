// MappedFile: one whole existing file mapped read-only. Both stores (graph and
// feature files) rest on it; opening costs a few system calls whatever the size,
// and no descriptor stays open once the view exists.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vornet {

class MappedFile {
public:
    // Throws std::runtime_error with "File open failed", "can not get file size ",
    // "File mapping failed" or "mappedptr is NULL, could not map"; leaves nothing
    // open on failure.
    explicit MappedFile(const std::string& path);
    ~MappedFile();

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    int64_t size() const noexcept { return size_; }
    const unsigned char* data() const noexcept { return mappedptr_; }

private:
    int64_t size_ = 0;
    const unsigned char* mappedptr_ = nullptr;
};

// `name` made absolute against the current working directory (without
// resolving links), so that it names the same file after a change of
// directory; `name` itself when that fails.
std::string absoluteFileName(std::string name);

}  // namespace vornet
