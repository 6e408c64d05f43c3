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
// A size that no result can have: a negative K or walk length, a result matrix
// too large to allocate, and, in convert_csv_to_vne, an id of 2^61 - 1 or more.
inline constexpr char kVectorTooLong[] = "vector too long";
// GraphFile: the first eight bytes are not the graph file's magic.
inline constexpr char kGraphMagicMismatch[] =
    "Magic number of files DOESN'T match with actual magic number";

}  // namespace vornet::legacy
