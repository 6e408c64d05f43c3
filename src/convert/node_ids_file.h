// The original ids written beside a relabelled graph file: plain text, one id
// per line, line i holding the id of node i, after a first line that ties the
// file to its graph ("#vornet-ids nodes=<n> fingerprint=<16 hex digits>", see
// graph_fingerprint.h). No id can take that line's place: node 0's id starts
// the first edge line, and a line that starts with '#' is a comment. Files
// written before the first line existed are read too; only their count can be
// checked. Read back by Python and by the command line to map walks to the ids
// the edge list used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornet {

// What an ids file holds: the original ids, and its first line's stamp.
struct IdsFile {
    // True when every id is a decimal integer that fits in int64: `numbers`
    // then holds them, otherwise `texts` does.
    bool integers = true;
    std::vector<int64_t> numbers;
    std::vector<std::string> texts;
    // From the first line; stamped is false for a file that has none.
    bool stamped = false;
    uint64_t stamped_nodes = 0;
    uint64_t fingerprint = 0;

    uint64_t size() const { return integers ? numbers.size() : texts.size(); }
};

// Where the ids of the graph file at `graph_path` are written, and the suffix
// that names them.
inline constexpr const char* kIdsSuffix = ".ids";
inline std::string idsPathFor(const std::string& graph_path) { return graph_path + kIdsSuffix; }
// The final component of idsPathFor(graph_path): its name in the graph's folder.
inline std::string idsNameFor(const std::string& graph_path) {
    return idsPathFor(graph_path.substr(graph_path.rfind('/') + 1));
}

// The first line of an ids file for a graph of `num_nodes` nodes whose bytes
// have this fingerprint, line feed included.
std::string idsStampLine(uint64_t num_nodes, uint64_t fingerprint);

// Reads the ids file at `path`. Throws std::runtime_error("Could not open ids
// file " + path) when it cannot be read.
// Throws std::invalid_argument for a first line that starts as the stamp but
// cannot be read.
IdsFile readIdsFile(const std::string& path);

// Checks that `ids`, read from `ids_path`, belong to the graph file at
// `graph_path`: the count of ids matches the stamp and the graph's node count,
// and the stamp's fingerprint matches the graph's (a bounded number of reads,
// whatever the graph's size; an unstamped file is checked by its count only).
// Throws std::invalid_argument naming both files on a mismatch, and
// std::runtime_error when the graph cannot be read.
void checkIdsBelongTo(const IdsFile& ids, const std::string& ids_path,
                      const std::string& graph_path);

}  // namespace vornet
