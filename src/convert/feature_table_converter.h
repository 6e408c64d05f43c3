// convert_csv_to_vnd: a CSV feature table ("id,value,value,..." per line) to a
// feature file of one element type. An analysis pass finds num_nodes (largest
// id + 1) and feature_dim (the fields of the first data line); a fill pass
// parses every line again and stores its values straight into their row of the
// mapped matrix. Memory beyond the mapping is one line.
#pragma once

#include <string>

#include "convert/console.h"
#include "features/feature_format.h"

namespace vornet {

// Converts `csv_path` into a feature file at `out_path`, replacing any file
// there only once the new one is complete. A field that is not a number of the
// element type stores 0, an integer out of range 0, a float out of range +-inf
// or +-0; rows that no line names stay zero. Two lines of progress go to
// `sink`, and a third that counts the values out of range when there are any.
// Throws std::runtime_error ("Could not open file: <path>", "Unsupported data
// type", the OutputFile errors, a table too large to describe in 64 bits, or an
// input that changed between the passes), and Interrupted when the caller's
// interrupt check says stop.
void convertCsvToVnd(const std::string& csv_path, const std::string& out_path, DataType dtype,
                     const MessageSink& sink = writeToStdout);

}  // namespace vornet
