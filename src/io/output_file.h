// OutputFile: the writable counterpart of MappedFile. A converter asks for a file
// of a known size, fills it through a plain pointer and closes it. The content
// is built in a fresh file beside the target and renamed over it only by
// close(), so a reader that has the old file mapped keeps its pages, and a
// conversion that fails half way leaves the old file exactly as it was.
#pragma once

#include <cstdint>
#include <string>

namespace vornet {

class OutputFile {
public:
    // Creates a uniquely named file in the folder of `path`, reserves `size`
    // bytes on disk and maps them writable, every byte reading 0. Throws
    // std::runtime_error with "Failed to create file", "Failed to set file
    // pointer", "Failed to resize file", "Failed to create mapping" or
    // "MapViewOfFile failed"; nothing is left behind on failure.
    OutputFile(const std::string& path, int64_t size);
    // An OutputFile that was never closed unmaps, closes and removes its file.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    unsigned char* data() const noexcept { return base_; }
    int64_t size() const noexcept { return size_; }

    // Unmaps and closes the file, then renames it over `path`. A failed rename
    // removes the new file, leaves `path` as it was and throws "Failed to create
    // file".
    void close();

private:
    void release() noexcept;

    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    unsigned char* base_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace vornet
