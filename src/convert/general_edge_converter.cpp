#include "convert/general_edge_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "convert/edge_list_format.h"
#include "convert/graph_writer.h"
#include "convert/line_reader.h"
#include "convert/node_labels.h"
#include "convert/number_parsing.h"
#include "io/interrupt.h"
#include "io/output_file.h"

namespace vornet {

namespace {

// No array of 64-bit counters can have 2^61 - 1 entries or more.
constexpr uint64_t kMaxNodeId = (uint64_t{1} << 61) - 1;
// Integer ids are kept while at most about half of 0 .. largest are unused,
// with this much slack for small graphs.
constexpr uint64_t kSparseSlack = 64;
// While reading, integer ids may run this far ahead of what the lines so far
// can hold before they are taken as sparse: it bounds the counters of a file
// of a few huge ids without relabelling a dense graph whose largest id
// comes early.
constexpr uint64_t kAheadSlack = uint64_t{1} << 20;
// Lines between two questions whether to stop (Ctrl-C): a few milliseconds.
constexpr uint64_t kLinesPerInterruptCheck = (uint64_t{1} << 16) - 1;
constexpr size_t kShownLineLength = 200;

const MessageSink kNoMessages = [](std::string_view) {};

std::string shown(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kShownLineLength) return std::string(line);
    return std::string(line.substr(0, kShownLineLength)) + "...";
}

std::string lineText(uint64_t number, std::string_view line) {
    return "line " + std::to_string(number) + ": " + shown(line);
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string clock(double seconds) {
    const uint64_t s = static_cast<uint64_t>(std::max(0.0, seconds) + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(
            text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
            static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    return text;
}

// One pass's progress line: the share of the input read and the time left,
// rewritten in place at most twice a second.
class PassProgress {
public:
    PassProgress(Console& out, const char* name, uint64_t total_bytes)
        : out_(out), name_(name), total_(total_bytes), start_(Clock::now()), last_(start_) {}

    void update(uint64_t bytes) {
        if (++calls_ % 4096 != 0) return;
        const Clock::time_point now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(500) || total_ == 0) return;
        last_ = now;
        const double done = std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total_));
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        out_ << "\r[" << name_ << "] " << static_cast<uint64_t>(done * 100) << "% read, "
             << (done > 0 ? clock(elapsed * (1 - done) / done) : std::string("?:??")) << " left ";
        out_.flush();
    }

    void finish() {
        out_ << "\r[" << name_ << "] 100% read in "
             << clock(std::chrono::duration<double>(Clock::now() - start_).count()) << "      \n";
        out_.flush();
    }

private:
    using Clock = std::chrono::steady_clock;
    Console& out_;
    const char* name_;
    uint64_t total_;
    Clock::time_point start_;
    Clock::time_point last_;
    uint64_t calls_ = 0;
};

// What the first lines tell about the whole file.
struct Format {
    char separator = kWhitespaceSeparator;
    uint64_t header_line = 0;  // 0: none
    std::string header;
    bool weighted = false;
};

std::string_view withoutBom(std::string_view line, uint64_t number) {
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return line;
}

Format detectFormat(LineReader& in, const EdgeListOptions& options) {
    Format format;
    std::string first, second;
    uint64_t first_number = 0, second_number = 0;
    std::string_view line;
    for (uint64_t number = 1; in.next(line); ++number) {
        line = withoutBom(line, number);
        if (isSkippedLine(line)) continue;
        if (first_number == 0) {
            first.assign(line);
            first_number = number;
        } else {
            second.assign(line);
            second_number = number;
            break;
        }
    }
    if (first_number == 0) return format;
    format.separator = options.separator != 0 ? options.separator : detectSeparator(first);
    const EdgeFields a = splitEdgeLine(first, format.separator);
    const EdgeFields b = splitEdgeLine(second, format.separator);
    const bool header = options.header >= 0 ? options.header == 1
                                            : looksLikeHeader(a, second_number != 0 ? &b : nullptr);
    if (header) {
        format.header_line = first_number;
        format.header = shown(first);
    }
    const EdgeFields& data = header ? b : a;
    float weight;
    format.weighted = data.count == 3 && parseWeightField(data.rest, weight);
    return format;
}

// Runs `on_line(number, line)` for every data line from the start of the file:
// comments, blank lines and the header are left out.
template <typename OnLine>
void forEachDataLine(LineReader& in, const Format& format, PassProgress* progress,
                     OnLine&& on_line) {
    in.rewind();
    std::string_view line;
    bool had_newline = false;
    uint64_t bytes = 0;
    for (uint64_t number = 1; in.next(line, had_newline); ++number) {
        // Writing edges to random places of a new file is page faults rather
        // than parsing: ask between lines too, not only between read blocks.
        if ((number & kLinesPerInterruptCheck) == 0) throwIfInterrupted();
        bytes += line.size() + (had_newline ? 1 : 0);
        if (progress != nullptr) progress->update(bytes);
        line = withoutBom(line, number);
        // A line that starts with a digit is data: no need to look for a comment.
        const bool data = !line.empty() && isDigit(line.front());
        if (number == format.header_line || (!data && isSkippedLine(line))) continue;
        on_line(number, line);
    }
}

// Both ids present: "0," or ",1" holds no edge.
bool holdsEdge(const EdgeFields& fields) {
    return fields.count >= 2 && !fields.source.empty() && !fields.target.empty();
}

struct Edge {
    uint64_t source = 0;
    uint64_t target = 0;
    float weight = 1.0f;
    bool good_weight = true;
};

// Reads the weight of a weighted line; a bad one is stored as 1.
void readWeight(const EdgeFields& fields, Edge& edge) {
    float weight = 0.0f;
    edge.good_weight = fields.count == 3 && parseWeightField(fields.rest, weight) &&
                       std::isfinite(weight) && weight >= 0.0f;
    edge.weight = edge.good_weight ? weight : 1.0f;
}

// The counts of pass 1, whichever way ids are read.
struct Scan {
    std::vector<uint64_t> degrees;
    uint64_t lines = 0;
    uint64_t skipped = 0;
    uint64_t first_skipped = 0;
    std::string first_skipped_text;
    uint64_t bad_weights = 0;
    uint64_t first_bad_weight = 0;

    void noEdge(uint64_t number, std::string_view line, bool strict) {
        if (strict)
            throw std::invalid_argument("The edge list has no edge on " + lineText(number, line));
        if (skipped++ == 0) {
            first_skipped = number;
            first_skipped_text = shown(line);
        }
    }
    void weight(const Edge& edge, uint64_t number, std::string_view line, bool strict) {
        if (edge.good_weight) return;
        if (strict)
            throw std::invalid_argument("The weight is missing, negative or not finite on " +
                                        lineText(number, line));
        if (bad_weights++ == 0) first_bad_weight = number;
    }
};

// Pass 1 with integer ids used as they are. Returns the reason to relabel
// instead, or nothing when the ids are kept.
std::optional<std::string> scanIntegerIds(LineReader& in, const Format& format,
                                          const EdgeListOptions& options, PassProgress* progress,
                                          Scan& scan) {
    const bool keep = options.relabel == Relabel::Never;
    std::vector<uint64_t>& counts = scan.degrees;
    std::vector<bool> seen;  // directed only: a target has no count of its own
    uint64_t largest = 0;
    std::optional<std::string> relabel;
    struct Stop {};
    try {
        forEachDataLine(in, format, progress, [&](uint64_t number, std::string_view line) {
            Edge e;
            EdgeFields fields;
            if (!splitIntegerEdge(line, format.separator, e.source, e.target, fields)) {
                fields = splitEdgeLine(line, format.separator);
                if (!holdsEdge(fields)) return scan.noEdge(number, line, options.strict);
                if (!parseIntegerId(fields.source, e.source) ||
                    !parseIntegerId(fields.target, e.target)) {
                    if (keep) return scan.noEdge(number, line, options.strict);
                    relabel = "ids that are not all integers";
                    throw Stop{};
                }
            }
            if (format.weighted) readWeight(fields, e);
            const uint64_t m = std::max(e.source, e.target);
            if (m >= counts.size()) {
                if (!keep && m >= 4 * scan.lines + kAheadSlack) {
                    relabel = "sparse integer ids";
                    throw Stop{};
                }
                if (m >= kMaxNodeId) throw std::length_error("vector too long");
                counts.resize(std::min(std::max<uint64_t>(m + 1, 2 * counts.size()), kMaxNodeId));
                if (options.directed && !keep) seen.resize(counts.size());
            }
            scan.weight(e, number, line, options.strict);
            largest = std::max(largest, m);
            ++counts[e.source];
            if (options.directed) {
                if (!keep) seen[e.source] = seen[e.target] = true;
            } else {
                ++counts[e.target];
            }
            ++scan.lines;
        });
    } catch (const Stop&) {
        return relabel;
    }
    const uint64_t num_nodes = scan.lines == 0 ? 0 : largest + 1;
    counts.resize(num_nodes);
    counts.shrink_to_fit();
    if (!keep) {
        uint64_t distinct = 0;
        for (uint64_t v = 0; v < num_nodes; ++v)
            distinct += options.directed ? seen[v] : counts[v] > 0;
        if (num_nodes > 2 * distinct + kSparseSlack) return "sparse integer ids";
    }
    return std::nullopt;
}

// Pass 1 with every distinct id text given the next node number.
void scanLabels(LineReader& in, const Format& format, const EdgeListOptions& options,
                PassProgress* progress, NodeLabels& labels, Scan& scan) {
    std::vector<uint64_t>& counts = scan.degrees;
    forEachDataLine(in, format, progress, [&](uint64_t number, std::string_view line) {
        const EdgeFields fields = splitEdgeLine(line, format.separator);
        if (!holdsEdge(fields)) return scan.noEdge(number, line, options.strict);
        Edge e;
        if (format.weighted) readWeight(fields, e);
        scan.weight(e, number, line, options.strict);
        e.source = labels.intern(fields.source);
        e.target = labels.intern(fields.target);
        if (counts.size() < labels.size()) counts.resize(labels.size());
        ++counts[e.source];
        if (!options.directed) ++counts[e.target];
        ++scan.lines;
    });
}

[[noreturn]] void noEdgeAtAll(const std::string& path, const Scan& scan, bool had_data_line) {
    if (scan.skipped > 0)
        throw std::invalid_argument("No edge found in " + path +
                                    "; the first line that holds none is " +
                                    lineText(scan.first_skipped, scan.first_skipped_text));
    throw std::invalid_argument("No edge found in " + path +
                                (had_data_line
                                     ? ": it holds only a header"
                                     : ": it holds no line but comments and blank lines"));
}

}  // namespace

EdgeListSummary convertEdgeList(const std::string& path, const std::string& out_path,
                                const EdgeListOptions& options, const MessageSink& sink) {
    Console out(options.quiet ? kNoMessages : sink);
    out << "Converting " << path << "\n";
    out.flush();

    LineReader in(path, "Could not open edge list " + path);
    refuseOutputIsInput(path, out_path);
    // Locked before the input is read: a second writer of the same graph is
    // refused at once, not after a pass.
    OutputFile file(out_path);
    const uint64_t total_bytes = fileSize(path);
    const Format format = detectFormat(in, options);
    const char* separator_name = format.separator == ','    ? "comma"
                                 : format.separator == '\t' ? "tab"
                                 : format.separator == ' '  ? "spaces"
                                                            : nullptr;
    out << "Separator: " << (separator_name ? separator_name : std::string(1, format.separator))
        << "; header: " << (format.header_line ? "\"" + format.header + "\" skipped" : "none")
        << "; weights: " << (format.weighted ? "yes" : "no") << "\n";
    out.flush();

    EdgeListSummary summary;
    summary.weighted = format.weighted;
    Scan scan;
    NodeLabels labels;
    std::optional<PassProgress> progress;
    if (!options.quiet) progress.emplace(out, "Pass 1", total_bytes);
    std::optional<std::string> relabel_reason;
    if (options.relabel == Relabel::Always) {
        relabel_reason = "asked";
    } else {
        relabel_reason = scanIntegerIds(in, format, options, progress ? &*progress : nullptr, scan);
    }
    if (relabel_reason) {
        scan = Scan{};
        if (!options.quiet) progress.emplace(out, "Pass 1", total_bytes);
        scanLabels(in, format, options, progress ? &*progress : nullptr, labels, scan);
    }
    if (progress) progress->finish();
    if (scan.lines == 0) noEdgeAtAll(path, scan, format.header_line != 0);

    summary.relabelled = relabel_reason.has_value();
    summary.num_nodes = scan.degrees.size();
    summary.edge_lines = scan.lines;
    summary.skipped_lines = scan.skipped;
    summary.bad_weights = scan.bad_weights;

    out << "Found " << summary.num_nodes << " nodes, " << scan.lines << " edges"
        << (options.directed ? " (directed)" : " (undirected)") << "; ids "
        << (summary.relabelled ? "relabelled 0.." + std::to_string(summary.num_nodes - 1) +
                                     " in order of first appearance (" + *relabel_reason + ")"
                               : std::string("kept as they are"))
        << "\n";
    if (scan.skipped > 0)
        out << "Skipped " << scan.skipped << " lines that hold no edge; the first is "
            << lineText(scan.first_skipped, scan.first_skipped_text) << "\n";
    if (scan.bad_weights > 0)
        out << "Weights missing, negative or not finite: " << scan.bad_weights
            << " (stored as 1); the first is on line " << scan.first_bad_weight << "\n";

    const uint64_t num_edges =
        options.directed ? scan.lines : scan.lines * 2;  // lines < 2^63: each takes a byte or more
    const GraphFilePlan plan(summary.num_nodes, num_edges, format.weighted);
    out << "Writing " << (plan.file_size >> 20) << " MB to " << out_path << "\n";
    out.flush();

    GraphWriter graph(file, plan, std::move(scan.degrees));
    if (!options.quiet) progress.emplace(out, "Pass 2", total_bytes);
    PassProgress* pass2 = progress ? &*progress : nullptr;
    auto place = [&](const Edge& e) {
        graph.place(e.source, e.target, e.weight);
        if (!options.directed) graph.place(e.target, e.source, e.weight);
    };
    const uint64_t num_nodes = summary.num_nodes;
    if (summary.relabelled) {
        forEachDataLine(in, format, pass2, [&](uint64_t, std::string_view line) {
            const EdgeFields fields = splitEdgeLine(line, format.separator);
            if (!holdsEdge(fields)) return;
            Edge e;
            if (!labels.find(fields.source, e.source) || !labels.find(fields.target, e.target))
                throw std::runtime_error(kEdgesChanged);
            if (format.weighted) readWeight(fields, e);
            place(e);
        });
    } else {
        forEachDataLine(in, format, pass2, [&](uint64_t, std::string_view line) {
            Edge e;
            EdgeFields fields;
            if (!splitIntegerEdge(line, format.separator, e.source, e.target, fields)) {
                fields = splitEdgeLine(line, format.separator);
                if (!holdsEdge(fields) || !parseIntegerId(fields.source, e.source) ||
                    !parseIntegerId(fields.target, e.target))
                    return;
            }
            if (e.source >= num_nodes || e.target >= num_nodes)
                throw std::runtime_error(kEdgesChanged);
            if (format.weighted) readWeight(fields, e);
            place(e);
        });
    }
    if (progress) progress->finish();

    if (summary.relabelled) {
        const std::string ids_path =
            graph.commitWithIds(labels.textBytes() + labels.size(), [&](char* p) {
                for (uint64_t v = 0; v < labels.size(); ++v) {
                    const std::string_view label = labels.label(v);
                    std::memcpy(p, label.data(), label.size());
                    p += label.size();
                    *p++ = '\n';
                }
            });
        out << "Done: " << out_path << ", original ids in " << ids_path << "\n";
    } else {
        graph.commit();
        out << "Done: " << out_path << "\n";
    }
    out.flush();
    return summary;
}

}  // namespace vornet
