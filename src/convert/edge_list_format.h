// How edge lists look in the wild: comma, tab or space separated, `#` and `%`
// comment lines, blank lines, a header line or none, ids that are integers or
// any text, and an optional third column holding a weight (a plain number or
// networkx's "{'weight': 2.0}" data column). This file reads one line into its
// fields; the general converter decides what the fields mean.
#pragma once

#include <cstdint>
#include <string_view>

namespace vornet {

// ' ' stands for runs of spaces and tabs; any other character separates
// exactly one field from the next.
inline constexpr char kWhitespaceSeparator = ' ';

struct EdgeFields {
    std::string_view source;
    std::string_view target;
    std::string_view rest;  // the third column onwards, trimmed; empty when absent
    int count = 0;          // fields present: 0 (blank), 1, 2 or 3
};

// Splits `line` (without its line feed; a final carriage return is ignored).
// Fields are trimmed of surrounding spaces and tabs, except that a tab never
// ends a field of a tab-separated line early.
EdgeFields splitEdgeLine(std::string_view line, char separator);

// The common line read fast: two decimal ids and what follows, split as
// splitEdgeLine would split them. False when the line is not of that simple
// shape (leading white space, text ids, spaces around a separator); the caller
// then takes splitEdgeLine.
bool splitIntegerEdge(std::string_view line, char separator, uint64_t& source, uint64_t& target,
                      EdgeFields& fields);

// True for a line that holds nothing to read: blank, or a comment starting
// with '#' or '%' after optional white space.
bool isSkippedLine(std::string_view line);

// The separator of a data line: a tab when it holds one, else a comma when it
// holds one, else runs of white space.
char detectSeparator(std::string_view line);

// True when `field` is a run of decimal digits that fits in 64 bits; sets `id`.
bool parseIntegerId(std::string_view field, uint64_t& id);

// Reads the weight in the third column: the leading number of `rest` (a
// decimal float, inf or nan, with an optional sign) or the
// value of the 'weight' key of a networkx data column. False when there is
// none.
bool parseWeightField(std::string_view rest, float& weight);

// True when `rest` is a networkx data column ("{...}"), with or without a weight.
inline bool isDataColumn(std::string_view rest) { return !rest.empty() && rest.front() == '{'; }

// True when the first line of an edge list is a header rather than an edge:
// it names its columns ("source", "target", "src", "dst", "from", "to",
// "weight", ...), or a column that is numeric on the next data line is not
// numeric on it. `next` is empty when the file has no further data line.
bool looksLikeHeader(const EdgeFields& first, const EdgeFields* next);

}  // namespace vornet
