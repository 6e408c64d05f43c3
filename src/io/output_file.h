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
    // target. Temporary files that a writer of this target killed half way
    // left in its folder are removed. Creates nothing yet: create() or
    // createUnmapped() does, so that a second writer is refused before either
    // reads its input. Throws std::runtime_error "Failed to create file: <path>:
    // <reason>".
    explicit OutputFile(const std::string& path);
    // Prepares as above, then creates the file mapped (create(size)).
    OutputFile(const std::string& path, int64_t size);
    // An OutputFile that was never closed unmaps and drops its file.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates an unnamed file in the target's folder (a hidden, uniquely named
    // one where the file system cannot do that), gives it the old file's mode
    // and, where permitted, its owner, reserves `size` bytes on disk and maps
    // them writable, every byte reading 0. Throws std::runtime_error whose
    // message starts with "Failed to create file", "Failed to set file
    // pointer", "Failed to resize file", "Failed to create mapping" or
    // "MapViewOfFile failed" and goes on with the path and the reason; nothing
    // is left behind on failure.
    void create(int64_t size);
    // Creates the file as create() does, empty and unmapped, for reserve() and
    // writeAt().
    void createUnmapped();
    // Reserves the blocks of [offset, offset + length) so that a full disk fails
    // here ("Failed to resize file: <path>: <reason> (<n> bytes needed)").
    void reserve(int64_t offset, int64_t length);
    // Writes `length` bytes at `offset` ("Failed to write file: <path>: <reason>").
    void writeAt(int64_t offset, const void* bytes, int64_t length);
    // Gives this file the mode and owner of `other`'s new file, as a companion
    // file that must be no more readable than the file it belongs to.
    void takeModeOf(const OutputFile& other);

    unsigned char* data() const noexcept { return base_; }
    int64_t size() const noexcept { return size_; }
    // The path that is replaced: `path` with the links of its final component
    // followed.
    const std::string& target() const noexcept { return target_; }

    // Unmaps the file, makes its content durable, then puts it in place of the
    // target in one step and makes that durable too. Throws Interrupted when
    // the caller asked to stop before the file was put in place, and "Failed to
    // create file: ..." when it cannot be put in place; either way the target
    // is left as it was and the new file is dropped.
    void close();
    // Closes this file together with the file named `companion_name` in the
    // target's folder (the ids file beside a graph file): `companion` (an
    // OutputFile for that name) is put in place first and this file second,
    // and when this file cannot be put in place the old companion is put back.
    // Without `companion` the old companion file is removed once this file is
    // in place. Throws as close(); on failure both files are left as they were
    // (unless putting the old companion back fails too).
    void closeWith(OutputFile* companion, const std::string& companion_name);

private:
    void release() noexcept;
    void createFile();
    void makeDurable();
    void putInPlace();

    std::string path_;       // as the caller gave it, for messages
    std::string target_;     // the resolved target
    std::string name_;       // final component of the resolved target
    std::string temp_name_;  // named temporary in the folder, if any
    int folder_fd_ = -1;
    int lock_fd_ = -1;
    int fd_ = -1;
    bool exists_ = false;  // a target was there when this writer started
    bool unnamed_ = false;
    unsigned char* base_ = nullptr;
    int64_t size_ = 0;
};

// Returns the name of the lock that a writer of `path` holds (an abstract Unix
// socket name, without its leading NUL): the resolved target's folder's device
// and inode and a hash of its name. Throws as the OutputFile constructor when
// the folder cannot be read.
std::string writeLockName(const std::string& path);

// Throws std::invalid_argument "<output> is the input file <input>; choose
// another output" when both paths, their links followed, name one file.
void refuseOutputIsInput(const std::string& input, const std::string& output);

}  // namespace vornet
