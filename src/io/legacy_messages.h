// Error texts kept word for word from the first releases, spelling, blanks and
// all: callers match on them, so they must not be "fixed" or reworded.
#pragma once

namespace vornet::legacy {

// MappedFile: the size of the opened file cannot be read (ends with a blank).
inline constexpr char kNoFileSize[] = "can not get file size ";
// MappedFile: the read-only view cannot be mapped.
inline constexpr char kViewNotMapped[] = "mappedptr is NULL, could not map";
// OutputFile: the writable view cannot be mapped, on every platform.
inline constexpr char kOutputViewNotMapped[] = "MapViewOfFile failed";
// GraphFile: the first eight bytes are not the graph file's magic.
inline constexpr char kGraphMagicMismatch[] =
    "Magic number of files DOESN'T match with actual magic number";

}  // namespace vornet::legacy
