// OutputFile: the writable counterpart of MappedFile. A converter asks for a file
// of a known size, fills it through a plain pointer and closes it. The content
// is built in a file of its own in the target's folder and put in place only by
// close(), so a reader that has the old file mapped keeps its pages, and a
// conversion that fails, is interrupted or is killed half way leaves the old
// file exactly as it was and no debris beside it.
#pragma once

#include <cstdint>
#include <string>

namespace vornet {

class OutputFile {
public:
    // Prepares to replace `path`: a symlink is followed (its target is
    // replaced, the link stays), an existing target must be a regular file the
    // caller may write, and no other writer of this module may hold the same
    // target. Then creates an unnamed file in the target's folder (a hidden,
    // uniquely named one where the file system cannot do that), gives it the
    // old file's mode and, where permitted, its owner, reserves `size` bytes on
    // disk and maps them writable, every byte reading 0. Throws
    // std::runtime_error whose message starts with "Failed to create file",
    // "Failed to set file pointer", "Failed to resize file", "Failed to create
    // mapping" or "MapViewOfFile failed" and goes on with the path and the
    // reason; nothing is left behind on failure.
    OutputFile(const std::string& path, int64_t size);
    // An OutputFile that was never closed unmaps and drops its file.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    unsigned char* data() const noexcept { return base_; }
    int64_t size() const noexcept { return size_; }

    // Unmaps the file, makes its content durable, then puts it in place of the
    // target in one step and makes that durable too. Throws Interrupted when
    // the caller asked to stop before the file was put in place, and "Failed to
    // create file: ..." when it cannot be put in place; either way the target
    // is left as it was and the new file is dropped.
    void close();

private:
    void release() noexcept;
    void putInPlace();

    std::string path_;       // as the caller gave it, for messages
    std::string name_;       // final component of the resolved target
    std::string temp_name_;  // named temporary in the folder, if any
    int folder_fd_ = -1;
    int lock_fd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;
    unsigned char* base_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace vornet
