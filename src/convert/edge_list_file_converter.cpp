#include "convert/edge_list_file_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/interrupt.h"
#include "base/prefetch.h"
#include "convert/edge_list_format.h"
#include "convert/graph_writer.h"
#include "convert/line_blocks.h"
#include "convert/line_reader.h"
#include "convert/node_labels.h"
#include "convert/number_parsing.h"
#include "convert/parallel_passes.h"
#include "convert/relabel_policy.h"
#include "io/output_file.h"

namespace vornet {

namespace {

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
        if (++calls_ % 4096 == 0) show(bytes);
    }

    // Rewrites the line for `bytes` read, unless it was written less than half
    // a second ago.
    void show(uint64_t bytes) {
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

// How a header was decided.
enum class HeaderBasis { None, Given, ColumnNames, TextAboveNumbers };

// What the first lines tell about the whole file.
struct Format {
    char separator = kWhitespaceSeparator;
    bool separator_given = false;
    // No separator splits every sampled line into the same number of fields
    // with ids free of the other separators: the one taken is a guess.
    bool separator_guessed = false;
    uint64_t header_line = 0;  // 0: none
    std::string header;
    HeaderBasis header_basis = HeaderBasis::None;
    std::string header_source, header_target;  // the candidate header's id fields
    // Why the first line is read as data though it might be a header; empty
    // when nothing suggested a header.
    std::string header_doubt;
    bool weighted = false;
};

std::string_view withoutBom(std::string_view line, uint64_t number) {
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return line;
}

// Data lines looked at to choose the separator and the header.
constexpr size_t kSampledLines = 64;

// True when `id` holds a separator that is not `separator`: an id of a
// comma-separated line with a space in it suggests the commas are decimal
// commas, one of a space-separated line with a comma the converse. Tab
// separated ids may hold both: names with spaces are why files use tabs.
bool holdsOtherSeparator(std::string_view id, char separator) {
    if (separator == '\t') return false;
    if (separator == ',') return id.find_first_of(" \t") != std::string_view::npos;
    return id.find(',') != std::string_view::npos;
}

// Chooses the separator from the sampled lines (the first line left out when
// there are others, as it may be a header; lines of one field left out as
// they hold no edge): the first of tab, comma and runs of spaces that splits
// every line into the same number of fields, two or more, with no id holding
// another separator. When none does, the first that splits them alike, else
// the first line's own suggestion, is a guess.
constexpr char kSeparatorCandidates[] = {'\t', ',', kWhitespaceSeparator};

// Whether `line` is one field whatever the separator: it holds no edge, and
// says nothing about the separator.
bool oneFieldAnyway(std::string_view line) {
    for (const char c : kSeparatorCandidates)
        if (fieldCount(line, c) > 1) return false;
    return true;
}

// Whether `separator` splits `line` into `count` fields (two or more) with no
// id holding another separator.
bool splitsCleanly(std::string_view line, char separator, int count) {
    if (fieldCount(line, separator) != count) return false;
    const EdgeFields f = splitEdgeFields(line, separator);
    return !holdsOtherSeparator(f.source, separator) && !holdsOtherSeparator(f.target, separator);
}

void chooseSeparator(const std::vector<std::string>& lines, Format& format) {
    std::vector<std::string_view> sample;
    for (size_t i = 1; i < lines.size(); ++i)
        if (!oneFieldAnyway(lines[i])) sample.push_back(lines[i]);
    if (sample.empty()) sample.push_back(lines[0]);
    auto splitsAlike = [&](char separator, bool clean) {
        const int count = fieldCount(sample[0], separator);
        if (count < 2) return false;
        for (const std::string_view line : sample)
            if (clean ? !splitsCleanly(line, separator, count)
                      : fieldCount(line, separator) != count)
                return false;
        return true;
    };
    for (const char c : kSeparatorCandidates)
        if (splitsAlike(c, true)) {
            format.separator = c;
            return;
        }
    format.separator_guessed = true;
    for (const char c : kSeparatorCandidates)
        if (splitsAlike(c, false)) {
            format.separator = c;
            return;
        }
    format.separator = detectSeparator(sample[0]);
}

// Decides whether the first line is a header. Without `options.header`, it is
// one only on unambiguous evidence: both id fields are column names, or both
// are texts above numbers on the next line. Pass 1 then checks that no id of
// the data is one of those names (see confirmHeader). Partial evidence (one
// column of text above a number, a text weight above a number) leaves the
// first line as data, with the doubt recorded.
void chooseHeader(const std::vector<std::string>& lines, uint64_t first_number,
                  const EdgeListOptions& options, Format& format) {
    const EdgeFields a = splitEdgeFields(lines[0], format.separator);
    const EdgeFields* b = nullptr;
    EdgeFields next;
    if (lines.size() > 1) {
        next = splitEdgeFields(lines[1], format.separator);
        b = &next;
    }
    if (options.header >= 0) {
        if (options.header == 1) format.header_basis = HeaderBasis::Given;
    } else if (namesColumns(a)) {
        format.header_basis = HeaderBasis::ColumnNames;
    } else if (b != nullptr && a.count >= 2 && isIdText(a.source) && isIdText(a.target) &&
               isNumber(b->source) && isNumber(b->target)) {
        format.header_basis = HeaderBasis::TextAboveNumbers;
    } else if (b != nullptr) {
        const bool text_above_number = (isIdText(a.source) && isNumber(b->source)) ||
                                       (isIdText(a.target) && isNumber(b->target));
        float weight;
        const bool text_weight = a.count == 3 && b->count == 3 && !isDataColumn(a.rest) &&
                                 parseWeightField(b->rest, weight, format.separator) &&
                                 !parseWeightField(a.rest, weight, format.separator);
        if (text_above_number)
            format.header_doubt = "one column holds a text above a number";
        else if (text_weight)
            format.header_doubt = "its weight is a text above a number";
    }
    if (format.header_basis != HeaderBasis::None) {
        format.header_line = first_number;
        format.header = shown(lines[0]);
        format.header_source.assign(a.source);
        format.header_target.assign(a.target);
    }
}

Format detectFormat(LineReader& in, const EdgeListOptions& options) {
    Format format;
    std::vector<std::string> lines;
    uint64_t first_number = 0;
    std::string_view line;
    for (uint64_t number = 1; lines.size() < kSampledLines && in.next(line); ++number) {
        line = withoutBom(line, number);
        if (isSkippedLine(line)) continue;
        if (first_number == 0) first_number = number;
        lines.emplace_back(line);
    }
    if (lines.empty()) return format;
    if (options.separator != 0) {
        format.separator = options.separator;
        format.separator_given = true;
    } else {
        chooseSeparator(lines, format);
    }
    chooseHeader(lines, first_number, options, format);
    // The first line was left out of the choice in case it is a header; as
    // data it must split like the others.
    if (!format.separator_given && !format.separator_guessed && format.header_line == 0 &&
        lines.size() > 1 && !oneFieldAnyway(lines[0]) && !oneFieldAnyway(lines[1]) &&
        !splitsCleanly(lines[0], format.separator, fieldCount(lines[1], format.separator)))
        format.separator_guessed = true;
    // Weighted when one of the first two data lines has a third column that
    // is a weight or meant as one: "1 2 heavy" is a bad weight, reported, not
    // a column to ignore. A networkx data column without a weight is none.
    int looked_at = 0;
    for (size_t i = format.header_line != 0 ? 1 : 0; i < lines.size() && looked_at < 2; ++i) {
        const EdgeFields f = splitEdgeFields(lines[i], format.separator);
        if (f.count < 2 || f.source.empty() || f.target.empty()) continue;  // no edge
        ++looked_at;
        float weight;
        if (f.count == 3 &&
            (!isDataColumn(f.rest) || parseWeightField(f.rest, weight, format.separator)))
            format.weighted = true;
    }
    return format;
}

// Refuses, when `strict`, a separator or header that was guessed.
void refuseGuesses(const Format& format, const EdgeListOptions& options) {
    if (!options.strict) return;
    if (format.separator_guessed)
        throw std::invalid_argument(
            "Cannot tell the separator: no tab, comma or run of spaces splits the first lines "
            "alike; give it (sep=, or --sep)");
    if (!format.header_doubt.empty())
        throw std::invalid_argument("Cannot tell whether the first line is a header (" +
                                    format.header_doubt +
                                    "); say so (header=True or header=False, or --header or "
                                    "--no-header)");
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

// Takes the lines known by their number off the front of the first block's
// pieces, on the calling thread: the first line (which may start with a byte
// order mark) and the header, which only a reading from the file's start can
// tell. Calls `on_line(number, line)` for each but the header, in file order.
// Returns how many lines were taken.
template <typename OnLine>
uint64_t takeNumberedLines(std::vector<std::string_view>& texts, const Format& format,
                           OnLine&& on_line) {
    const uint64_t numbered_lines = std::max<uint64_t>(format.header_line, 1);
    uint64_t number = 0;
    for (std::string_view& text : texts)
        while (number < numbered_lines && !text.empty()) {
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
            line = withoutBom(line, ++number);
            if (number != format.header_line) on_line(number, line);
        }
    return number;
}

// One line's edge once its fields are read: ids as node numbers, and whether
// its weight could be used (a bad one is stored as 1).
struct LineEdge {
    uint64_t source = 0;
    uint64_t target = 0;
    float weight = 1.0f;
    bool good_weight = true;
};

// Reads the weight of a weighted line; a bad one is stored as 1.
void readWeight(const EdgeFields& fields, char separator, LineEdge& edge) {
    float weight = 0.0f;
    edge.good_weight = fields.count == 3 && parseWeightField(fields.rest, weight, separator) &&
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
    bool first_skipped_one_field = false;  // judged on the whole line, not its shown part
    uint64_t bad_weights = 0;
    uint64_t first_bad_weight = 0;
    bool zero_seen = false;  // kept integer ids: whether id 0 is on a line

    void noEdge(uint64_t number, std::string_view line, bool strict) {
        if (strict)
            throw std::invalid_argument("The edge list has no edge on " + lineText(number, line));
        if (skipped++ == 0) {
            first_skipped = number;
            first_skipped_text = shown(line);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            first_skipped_one_field = oneFieldAnyway(line);
        }
    }
    void weight(const LineEdge& edge, uint64_t number, std::string_view line, bool strict) {
        if (!edge.good_weight) badWeight(number, line, strict);
    }
    void badWeight(uint64_t number, std::string_view line, bool strict) {
        if (strict)
            throw std::invalid_argument("The weight is missing, negative or not finite on " +
                                        lineText(number, line));
        if (bad_weights++ == 0) first_bad_weight = number;
    }
};

// Degree counts made kLookahead edges after their line was read, the counters
// fetched into cache in between: they lie all over an array far larger than
// cache, and increments that each waited for their own miss were most of the
// time of pass 1. An edge's counters must exist when it is added; the array
// may grow before they are counted.
class DeferredCounts {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    explicit DeferredCounts(std::vector<uint64_t>& counts) : counts_(counts) {}

    // Counts `first`, and `second` unless it is kNone.
    void add(uint64_t first, uint64_t second) {
        Pending& slot = ring_[added_ % kLookahead];
        if (added_ >= kLookahead) apply(slot);
        slot = {first, second};
        prefetchLine(counts_.data() + first);
        if (second != kNone) prefetchLine(counts_.data() + second);
        ++added_;
    }

    // Makes the counts still pending.
    void flush() {
        for (uint64_t i = added_ > kLookahead ? added_ - kLookahead : 0; i < added_; ++i)
            apply(ring_[i % kLookahead]);
        added_ = 0;
    }

private:
    static constexpr uint64_t kLookahead = 16;

    struct Pending {
        uint64_t first;
        uint64_t second;
    };

    void apply(const Pending& p) {
        ++counts_[p.first];
        if (p.second != kNone) ++counts_[p.second];
    }

    std::vector<uint64_t>& counts_;
    Pending ring_[kLookahead];
    uint64_t added_ = 0;
};

// One thread's share of a block in pass 1 with integer ids: the ids whose
// counters it adds to, sorted to the threads that own those counters, and
// what a reading line by line would meet in it. Line numbers count from the
// piece's start (its first line is 1); texts point into the block.
struct alignas(64) IdScanPiece : ThreadLists<uint64_t> {
    // A line whose largest id passes every one before it in the piece: the
    // only lines at which the counters may have to grow, where the decisions
    // that depend on the lines before (sparse ids, ids too large) are made.
    struct Peak {
        uint64_t id;
        uint64_t line;
        uint64_t edges_before;  // in the piece
        std::string_view text;
    };
    // Why the piece ends before its last line: nothing after it counts.
    enum class End { None, Peak, NoEdge, BadWeight, NotIntegers };

    uint64_t lines = 0;  // every line, data or not
    uint64_t edges = 0;
    std::vector<Peak> peaks;
    uint64_t skipped = 0;
    uint64_t first_skipped = 0;
    std::string_view first_skipped_text;
    uint64_t bad_weights = 0;
    uint64_t first_bad_weight = 0;
    std::string_view first_bad_weight_text;
    bool zero_seen = false;
    End end = End::None;

    void reset() {
        clear();
        peaks.clear();
        lines = edges = skipped = first_skipped = bad_weights = first_bad_weight = 0;
        zero_seen = false;
        end = End::None;
    }
};

// An id pushed only to mark its node as seen: a target of a directed edge has
// no count of its own. Ids are below kMaxNodeId, so the top bit is free.
constexpr uint64_t kSeenOnly = uint64_t{1} << 63;

// Pass 1 with integer ids used as they are. Returns the reason to relabel
// instead, or nothing when the ids are kept. Blocks are parsed on several
// threads, each counter counted by the thread that owns its cache lines; the
// decisions that depend on the lines before one (the first line without an
// edge, sparse ids, the first line strict refuses) are made on the calling
// thread, piece by piece in file order, so that every message and decision
// is the one a reading line by line makes.
std::optional<std::string> scanIntegerIds(LineReader& in, const Format& format,
                                          const EdgeListOptions& options, uint64_t total_bytes,
                                          PassProgress* progress, Scan& scan) {
    const bool keep = options.relabel == Relabel::Never;
    const bool strict = options.strict;
    const bool track_seen = options.directed && !keep;
    const int threads = converterThreads();
    // 64 nodes a share: a word of `seen` and whole cache lines of counters.
    const auto owner = [threads](uint64_t v) { return static_cast<size_t>((v >> 6) % threads); };
    std::vector<uint64_t>& counts = scan.degrees;
    std::vector<bool> seen;  // relabelling a directed graph: the nodes on a line
    uint64_t size = 0;       // the counters' length as a reading line by line grows it
    uint64_t largest = 0;
    uint64_t line_base = 0;  // lines before the piece at hand
    std::optional<std::string> relabel;
    LineBlocks blocks(in, threads);
    std::vector<IdScanPiece> pieces(threads);

    // A line of a piece; false ends the piece.
    auto scanLine = [&](IdScanPiece& piece, std::string_view line) {
        const uint64_t number = ++piece.lines;
        // A line that starts with a digit is data: no need to look for a comment.
        if ((line.empty() || !isDigit(line.front())) && isSkippedLine(line)) return true;
        auto noEdge = [&] {
            if (piece.skipped++ == 0) {
                piece.first_skipped = number;
                piece.first_skipped_text = line;
            }
            if (!strict) return true;
            piece.end = IdScanPiece::End::NoEdge;
            return false;
        };
        LineEdge e;
        EdgeFields fields;
        if (!splitIntegerEdge(line, format.separator, e.source, e.target, fields)) {
            fields = splitEdgeFields(line, format.separator);
            if (!holdsEdge(fields)) return noEdge();
            if (!parseIntegerId(fields.source, e.source) ||
                !parseIntegerId(fields.target, e.target)) {
                if (keep) return noEdge();
                piece.end = IdScanPiece::End::NotIntegers;
                return false;
            }
        }
        if (format.weighted) readWeight(fields, format.separator, e);
        const uint64_t m = std::max(e.source, e.target);
        if (piece.peaks.empty() || m > piece.peaks.back().id) {
            piece.peaks.push_back({m, number, piece.edges, line});
            // No counter can be made for it: the reading ends at this line,
            // whether it relabels or refuses.
            if (m >= kMaxNodeId) {
                piece.end = IdScanPiece::End::Peak;
                return false;
            }
        }
        if (!e.good_weight) {
            if (piece.bad_weights++ == 0) {
                piece.first_bad_weight = number;
                piece.first_bad_weight_text = line;
            }
            if (strict) {
                piece.end = IdScanPiece::End::BadWeight;
                return false;
            }
        }
        piece.zero_seen |= e.source == 0 || e.target == 0;
        if (options.in_edges) std::swap(e.source, e.target);
        piece.for_thread[owner(e.source)].push_back(e.source);
        if (!options.directed)
            piece.for_thread[owner(e.target)].push_back(e.target);
        else if (track_seen)
            piece.for_thread[owner(e.target)].push_back(e.target | kSeenOnly);
        ++piece.edges;
        return true;
    };

    // A piece's decisions in file order, after those of the pieces before it:
    // false when the ids are to be relabelled.
    auto decide = [&](const IdScanPiece& piece) {
        for (const IdScanPiece::Peak& peak : piece.peaks) {
            if (peak.id < size) continue;
            if (!keep && runsAhead(peak.id, scan.lines + peak.edges_before)) {
                relabel = "sparse integer ids";
                return false;
            }
            // A line of two ids takes four bytes or more ("0 1\n"): ids kept
            // that run ahead of that many edges number nodes that no line can
            // reach, and their counters may not fit.
            if (keep && total_bytes > 0 && runsAhead(peak.id, total_bytes / 2))
                throw std::invalid_argument(
                    "The ids are too sparse to keep as node numbers: the largest is " +
                    std::to_string(peak.id) + " (" + lineText(line_base + peak.line, peak.text) +
                    ") in an edge list of " + std::to_string(total_bytes) +
                    " bytes; relabel them (relabel=None or True, or --relabel)");
            if (peak.id >= kMaxNodeId) throwIdTooLargeToKeep(peak.id);
            size = std::min(std::max<uint64_t>(peak.id + 1, 2 * size), kMaxNodeId);
        }
        if (piece.skipped > 0) {
            scan.noEdge(line_base + piece.first_skipped, piece.first_skipped_text, strict);
            scan.skipped += piece.skipped - 1;
        }
        if (piece.bad_weights > 0) {
            scan.badWeight(line_base + piece.first_bad_weight, piece.first_bad_weight_text, strict);
            scan.bad_weights += piece.bad_weights - 1;
        }
        if (piece.end == IdScanPiece::End::NotIntegers) {
            relabel = "ids that are not all integers";
            return false;
        }
        if (!piece.peaks.empty()) largest = std::max(largest, piece.peaks.back().id);
        scan.lines += piece.edges;
        scan.zero_seen |= piece.zero_seen;
        line_base += piece.lines;
        return true;
    };

    forEachBlock(
        blocks,
        [&](std::vector<std::string_view>& texts) {
            // The first lines of the first piece; nothing after a line that
            // ends it counts.
            IdScanPiece& first = pieces[0];
            first.lines =
                takeNumberedLines(texts, format, [&](uint64_t number, std::string_view line) {
                    first.lines = number - 1;
                    if (first.end == IdScanPiece::End::None) scanLine(first, line);
                });
        },
        [&](int t, std::string_view text) {
            IdScanPiece& piece = pieces[t];
            if (piece.end != IdScanPiece::End::None) return;
            forEachLine(text, [&](std::string_view line, bool) { return scanLine(piece, line); });
        },
        [&] {
            // A piece that ended early has thrown or chosen to relabel here.
            for (const IdScanPiece& piece : pieces)
                if (!decide(piece)) return false;
            if (size > counts.size()) {
                counts.resize(size);
                if (track_seen) seen.resize(size);
            }
            onThreads(threads, [&](int t) {
                for (const IdScanPiece& piece : pieces)
                    for (const uint64_t v : piece.for_thread[t]) {
                        if (track_seen) seen[v & ~kSeenOnly] = true;
                        if ((v & kSeenOnly) == 0) ++counts[v];
                    }
            });
            for (IdScanPiece& piece : pieces) piece.reset();
            if (progress != nullptr) progress->show(blocks.bytesRead());
            return true;
        });
    if (relabel) return relabel;
    const uint64_t num_nodes = scan.lines == 0 ? 0 : largest + 1;
    counts.resize(num_nodes);
    counts.shrink_to_fit();
    if (!keep) {
        uint64_t distinct = 0;
        for (uint64_t v = 0; v < num_nodes; ++v)
            distinct += options.directed ? seen[v] : counts[v] > 0;
        if (sparseIds(num_nodes, distinct)) return "sparse integer ids";
    }
    return std::nullopt;
}

// Pass 1 with every distinct id text given the next node number.
void scanLabels(LineReader& in, const Format& format, const EdgeListOptions& options,
                PassProgress* progress, NodeLabels& labels, Scan& scan) {
    std::vector<uint64_t>& counts = scan.degrees;
    DeferredCounts pending(counts);
    forEachDataLine(in, format, progress, [&](uint64_t number, std::string_view line) {
        const EdgeFields fields = splitEdgeFields(line, format.separator);
        if (!holdsEdge(fields)) return scan.noEdge(number, line, options.strict);
        LineEdge e;
        if (format.weighted) readWeight(fields, format.separator, e);
        scan.weight(e, number, line, options.strict);
        e.source = labels.intern(fields.source);
        e.target = labels.intern(fields.target);
        // After both are numbered: the numbers follow the lines either way.
        if (options.in_edges) std::swap(e.source, e.target);
        if (counts.size() < labels.size()) counts.resize(labels.size());
        pending.add(e.source, options.directed ? DeferredCounts::kNone : e.target);
        ++scan.lines;
    });
    pending.flush();
}

std::string separatorName(char separator) {
    switch (separator) {
        case ',': return "comma";
        case '\t': return "tab";
        case kWhitespaceSeparator: return "spaces";
        default: return std::string(1, separator);
    }
}

[[noreturn]] void noEdgeAtAll(const std::string& path, const Scan& scan, bool had_data_line,
                              bool separator_detected) {
    if (scan.skipped > 0) {
        std::string message = "No edge found in " + path + "; the first line that holds none is " +
                              lineText(scan.first_skipped, scan.first_skipped_text);
        // A line that is one field for every separator tried ("a;b;1") is
        // most likely separated by one that was not.
        if (separator_detected && scan.first_skipped_one_field)
            message +=
                "\nIf its fields are separated by something other than a tab, a comma or "
                "spaces, give the separator (sep=, or --sep)";
        throw std::invalid_argument(message);
    }
    throw std::invalid_argument("No edge found in " + path +
                                (had_data_line
                                     ? ": it holds only a header"
                                     : ": it holds no line but comments and blank lines"));
}

}  // namespace

// One piece's placements and whether one of its lines names a node that pass
// 1 did not find: the input changed.
struct alignas(64) PiecePlacements : ThreadLists<Placement> {
    bool changed = false;
};

// Pass 2: every edge to its final place. Blocks of whole lines are parsed on
// several threads, each thread sorting its piece's placements to the lanes of
// the nodes they go to; then every lane places its share in file order.
void placeEdges(LineReader& in, const Format& format, const EdgeListOptions& options,
                const EdgeListSummary& summary, const NodeLabels& labels, GraphWriter& graph,
                PassProgress* progress) {
    const int threads = converterThreads();
    PlacementLanes lanes(graph, threads);
    LineBlocks blocks(in, threads);
    std::vector<PiecePlacements> pieces(threads);
    const uint64_t num_nodes = summary.num_nodes;
    // A data line into placements; lines without an edge are left out, as
    // pass 1 counted them.
    auto parse = [&](std::string_view line, PiecePlacements& piece) {
        // A line that starts with a digit is data: no need to look for a comment.
        if ((line.empty() || !isDigit(line.front())) && isSkippedLine(line)) return;
        LineEdge e;
        EdgeFields fields;
        if (summary.relabelled) {
            fields = splitEdgeFields(line, format.separator);
            if (!holdsEdge(fields)) return;
            if (!labels.find(fields.source, e.source) || !labels.find(fields.target, e.target)) {
                piece.changed = true;
                return;
            }
        } else {
            if (!splitIntegerEdge(line, format.separator, e.source, e.target, fields)) {
                fields = splitEdgeFields(line, format.separator);
                if (!holdsEdge(fields) || !parseIntegerId(fields.source, e.source) ||
                    !parseIntegerId(fields.target, e.target))
                    return;
            }
            if (e.source >= num_nodes || e.target >= num_nodes) {
                piece.changed = true;
                return;
            }
        }
        if (format.weighted) readWeight(fields, format.separator, e);
        if (options.in_edges) std::swap(e.source, e.target);
        piece.for_thread[lanes.laneOf(e.source)].push_back({e.source, e.target, e.weight});
        if (!options.directed)
            piece.for_thread[lanes.laneOf(e.target)].push_back({e.target, e.source, e.weight});
    };
    forEachBlock(
        blocks,
        [&](std::vector<std::string_view>& texts) {
            takeNumberedLines(texts, format,
                              [&](uint64_t, std::string_view line) { parse(line, pieces[0]); });
        },
        [&](int t, std::string_view text) {
            forEachLine(text, [&](std::string_view line, bool) {
                parse(line, pieces[t]);
                return true;
            });
        },
        [&] {
            for (const PiecePlacements& piece : pieces)
                if (piece.changed) throw std::runtime_error(kEdgesChanged);
            lanes.place(pieces);
            for (PiecePlacements& piece : pieces) piece.clear();
            if (progress != nullptr) progress->show(blocks.bytesRead());
            return true;
        });
    lanes.drain();
}

EdgeListSummary convertEdgeList(const std::string& path, const std::string& out_path,
                                const EdgeListOptions& options, const MessageSink& sink) {
    if (options.in_edges && !options.directed) throw std::invalid_argument(kInEdgesNeedDirected);
    Console out(options.quiet ? kNoMessages : sink);
    out << "Converting " << path << "\n";
    out.flush();

    LineReader in(path, "Could not open edge list " + path);
    refuseOutputIsInput(path, out_path);
    // Locked before the input is read: a second writer of the same graph is
    // refused at once, not after a pass.
    OutputFile file(out_path);
    const uint64_t total_bytes = fileSize(path);
    Format format = detectFormat(in, options);

    EdgeListSummary summary;
    Scan scan;
    NodeLabels labels;
    std::optional<PassProgress> progress;
    if (!options.quiet) progress.emplace(out, "Pass 1", total_bytes);
    std::optional<std::string> relabel_reason;
    if (options.relabel == Relabel::Always) {
        relabel_reason = "asked";
    } else {
        relabel_reason =
            scanIntegerIds(in, format, options, total_bytes, progress ? &*progress : nullptr, scan);
    }
    if (relabel_reason) {
        scan = Scan{};
        if (!options.quiet) progress.emplace(out, "Pass 1", total_bytes);
        scanLabels(in, format, options, progress ? &*progress : nullptr, labels, scan);
        // Integer ids never equal a header's texts; relabelled ones might. A
        // header whose names are ids of the data is a line of data.
        uint64_t node;
        if (format.header_basis == HeaderBasis::ColumnNames ||
            format.header_basis == HeaderBasis::TextAboveNumbers) {
            if (labels.find(format.header_source, node) ||
                labels.find(format.header_target, node)) {
                format.header_basis = HeaderBasis::None;
                format.header_line = 0;
                format.header_doubt = "its words are also ids in the data";
                refuseGuesses(format, options);
                scan = Scan{};
                labels = NodeLabels();
                if (!options.quiet) progress.emplace(out, "Pass 1", total_bytes);
                scanLabels(in, format, options, progress ? &*progress : nullptr, labels, scan);
            }
        }
    }
    if (progress) progress->finish();
    // After pass 1, so that a line strict refuses is named first.
    refuseGuesses(format, options);

    summary.separator = format.separator;
    summary.separator_guessed = format.separator_guessed;
    summary.header = format.header_line != 0 ? format.header : std::string();
    summary.header_doubt = format.header_doubt;
    summary.weighted = format.weighted;
    out << "Separator: " << separatorName(format.separator)
        << (format.separator_given     ? " (given)"
            : format.separator_guessed ? " (a guess: no separator splits the first lines alike)"
                                       : "")
        << "; header: ";
    switch (format.header_basis) {
        case HeaderBasis::None:
            out << "none";
            if (!format.header_doubt.empty())
                out << " (the first line is read as an edge though " << format.header_doubt
                    << "; --header or header=True skips it)";
            break;
        case HeaderBasis::Given: out << "\"" << format.header << "\" skipped (given)"; break;
        case HeaderBasis::ColumnNames:
            out << "\"" << format.header << "\" skipped (column names)";
            break;
        case HeaderBasis::TextAboveNumbers:
            out << "\"" << format.header << "\" skipped (texts above numbers)";
            break;
    }
    out << "; weights: " << (format.weighted ? "yes" : "no") << "\n";
    out.flush();
    if (scan.lines == 0) noEdgeAtAll(path, scan, format.header_line != 0, !format.separator_given);

    summary.relabelled = relabel_reason.has_value();
    summary.num_nodes = scan.degrees.size();
    summary.edge_lines = scan.lines;
    summary.skipped_lines = scan.skipped;
    summary.bad_weights = scan.bad_weights;
    summary.one_based = !summary.relabelled && !scan.zero_seen;

    out << "Found " << summary.num_nodes << " nodes, " << scan.lines << " edges"
        << (options.in_edges   ? " (directed, stored as in-edges)"
            : options.directed ? " (directed)"
                               : " (undirected)")
        << "; ids "
        << (summary.relabelled ? "relabelled 0.." + std::to_string(summary.num_nodes - 1) +
                                     " in order of first appearance (" + *relabel_reason + ")"
                               : std::string("kept as they are"))
        << "\n";
    if (summary.one_based)
        out << "Id 0 never appears: node 0 is a node without edges (ids counted from 1?); "
               "relabel=True (--relabel) numbers the nodes from 0\n";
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
    placeEdges(in, format, options, summary, labels, graph, progress ? &*progress : nullptr);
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
