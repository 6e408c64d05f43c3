/*
 * Formats, reads and verifies the list of original ids that goes with a graph file. Reading pulls
 * lines from a LineReader, takes a stamp off the top if there is one, and keeps ids as int64 until
 * a line is not a canonical integer; from then on they are text. The check sets the ids against
 * their own stamp, then against the graph. idsStampLine and parseStamp must agree on the stamp's
 * layout, or written files become unreadable.
 */
#include "convert/node_ids_file.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "convert/line_reader.h"
#include "graph/graph_fingerprint.h"

namespace vornet {

namespace {

// Only the integer's own decimal form: "007" or "-0" stays text, so that
// ids that differ as text never meet as numbers.
bool parseInt64(std::string_view text, int64_t& value) {
    const std::string_view digits = text.substr(!text.empty() && text.front() == '-');
    // The zero test measures the whole text, so "0" passes while "-0" and "007" do not.
    if (digits.empty() || digits.front() == '+' || (digits.front() == '0' && text.size() > 1))
        return false;
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, value);
    // Stopping short ("12a") or overflowing int64 also leaves the id as text.
    return r.ec == std::errc() && r.ptr == end;
}

constexpr std::string_view kStampStart = "#vornet-ids ";

// Reads "nodes=<n> fingerprint=<16 hex digits>" after kStampStart.
bool parseStamp(std::string_view line, IdsFile& ids) {
    const std::string text(line.substr(kStampStart.size()));
    unsigned long long nodes = 0, fingerprint = 0;
    int used = 0;
    // %n is not counted in the result, so 2 means both numbers were read; comparing `used` with
    // the length then rejects anything after the fingerprint.
    if (std::sscanf(text.c_str(), "nodes=%llu fingerprint=%16llx%n", &nodes, &fingerprint, &used) !=
            2 ||
        static_cast<size_t>(used) != text.size())
        return false;
    ids.stamped = true;
    ids.stamped_nodes = nodes;
    ids.fingerprint = fingerprint;
    return true;
}

}  // namespace

std::string idsStampLine(uint64_t num_nodes, uint64_t fingerprint) {
    // The longest line takes 68 characters: 12 + 6 + 20 + 13 + 16 and the line feed.
    char text[96];
    std::snprintf(text, sizeof text, "%snodes=%" PRIu64 " fingerprint=%016" PRIx64 "\n",
                  std::string(kStampStart).c_str(), num_nodes, fingerprint);
    return text;
}

void checkIdsBelongTo(const IdsFile& ids, const std::string& ids_path,
                      const std::string& graph_path) {
    const std::string again = "; convert the edge list again";
    if (ids.stamped && ids.stamped_nodes != ids.size())
        throw std::invalid_argument(ids_path + " holds " + std::to_string(ids.size()) +
                                    " ids but was written with " +
                                    std::to_string(ids.stamped_nodes) + again);
    // If this is still negative after the call, the node count comparison below is skipped.
    int64_t num_nodes = -1;
    const uint64_t fingerprint = graphFileFingerprint(graph_path, num_nodes);
    if (ids.stamped && fingerprint != ids.fingerprint)
        throw std::invalid_argument(ids_path + " does not belong to " + graph_path +
                                    ": it was written with another graph file" + again);
    if (num_nodes >= 0 && static_cast<uint64_t>(num_nodes) != ids.size())
        throw std::invalid_argument(ids_path + " holds " + std::to_string(ids.size()) +
                                    " ids but " + graph_path + " has " + std::to_string(num_nodes) +
                                    " nodes" + again);
}

IdsFile readIdsFile(const std::string& path) {
    LineReader in(path, "Could not open ids file " + path);
    IdsFile ids;
    std::string_view line;
    bool first = true;
    while (in.next(line)) {
        if (first && line.substr(0, kStampStart.size()) == kStampStart) {
            if (!parseStamp(line, ids))
                throw std::invalid_argument(
                    path + " starts with an unreadable line: " + std::string(line));
            first = false;
            continue;
        }
        first = false;
        int64_t number;
        if (ids.integers && parseInt64(line, number)) {
            ids.numbers.push_back(number);
            continue;
        }
        if (ids.integers) {
            // The first id that is no integer: every id becomes text.
            ids.integers = false;
            ids.texts.reserve(ids.numbers.size() + 1);
            for (const int64_t n : ids.numbers) ids.texts.push_back(std::to_string(n));
            ids.numbers.clear();
            ids.numbers.shrink_to_fit();
        }
        // Copied, because the view expires at the next in.next().
        ids.texts.emplace_back(line);
    }
    return ids;
}

}  // namespace vornet
