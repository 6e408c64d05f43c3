// How edge lists look in the wild: comma, tab or space separated, `#` and `%`
// comment lines, blank lines, a header line or none, ids that are integers or
// any text, and an optional third column holding a weight (a plain number or
// networkx's "{'weight': 2.0}" data column). This file reads one line into its
// fields; the edge-list converter (edge_list_file_converter.h) decides what the
// fields mean.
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
EdgeFields splitEdgeFields(std::string_view line, char separator);

// The common line read fast: two decimal ids and what follows, split as
// splitEdgeFields would split them. False when the line is not of that simple
// shape (leading white space, text ids, spaces around a separator); the caller
// then takes splitEdgeFields.
bool splitIntegerEdge(std::string_view line, char separator, uint64_t& source, uint64_t& target,
                      EdgeFields& fields);

// True for a line that holds nothing to read: blank, or a comment starting
// with '#' or '%' after optional white space.
bool isSkippedLine(std::string_view line);

// The separator a single line suggests: a tab when it holds one, else a comma
// when it holds one, else runs of white space.
char detectSeparator(std::string_view line);

// The number of fields `line` splits into at `separator` (every field, not
// only the first three); 0 for a blank line.
int fieldCount(std::string_view line, char separator);

// True when `field` is an integer in its own decimal form (no sign, no
// leading zero) that fits in 64 bits; sets `id`. "007" is no integer id: an id
// is its text, and "007" and "7" are two ids whether or not ids are relabelled.
bool parseIntegerId(std::string_view field, uint64_t& id);

// Reads the weight in the third column: the leading number of `rest` (a
// decimal float, inf or nan, with an optional sign), which must end the field
// (at the end, a blank or `separator`), or the value of the 'weight' key of a
// networkx data column. False when there is none.
bool parseWeightField(std::string_view rest, float& weight, char separator = kWhitespaceSeparator);

// True when `rest` is a networkx data column ("{...}"), with or without a weight.
inline bool isDataColumn(std::string_view rest) { return !rest.empty() && rest.front() == '{'; }

// True when `field` is a number as a weight is written (an integer, a decimal
// float, inf or nan) and nothing else.
bool isNumber(std::string_view field);

// True when `field` is a non-empty text that is no number: what a column name is.
bool isIdText(std::string_view field);

// True when both id fields of `first` are usual column names ("source",
// "target", "src", "dst", "from", "to", "u", "v", ...; any case).
bool namesColumns(const EdgeFields& first);

}  // namespace vornet
