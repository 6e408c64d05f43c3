// convert_csv_to_vne: a CSV edge list ("source,target[,weight]" per line) to a
// graph file. Two passes over the text: the first counts every node's degree,
// which sizes the file and fixes each node's run of the neighbour array; the
// second writes every edge straight to its final place through GraphWriter,
// as the other edge converters do. Memory beyond the mapping is one 64-bit
// counter per node, whatever the number of edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/console.h"

namespace vornet {

// One line's edge as this converter reads it: integer ids, and a weight.
struct CsvEdge {
    uint64_t source = 0;
    uint64_t target = 0;
    float weight = 0.0f;  // read in weighted mode only
};

// Splits one line. False when it holds no edge: no comma, an id that does not
// start with a digit or does not fit in 64 bits, or, when `weighted`, no second
// comma. Characters after an id's digits are ignored, and so is a third column
// when not `weighted`.
bool parseEdgeLine(std::string_view line, bool weighted, CsvEdge& edge);

// Converts `csv_path` into a graph file at `out_path`, replacing any file there
// only once the new one is complete. Undirected edges are stored in both
// endpoints' lists. Progress goes to `sink`. Throws
// std::runtime_error ("Could not open CSV", the OutputFile errors, or an input
// that changed between the passes), std::invalid_argument when lines were
// skipped and none held an edge (an empty file or a header alone is an empty
// graph), std::length_error ("vector too long") for
// an id of 2^61 - 1 or more, std::bad_alloc when the counters do not fit, and
// Interrupted when the caller's interrupt check says stop.
void convertCsvToVne(const std::string& csv_path, const std::string& out_path, bool directed,
                     const MessageSink& sink = writeToStdout);

}  // namespace vornet
