#include "convert/edge_list_format.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "convert/number_parsing.h"

namespace vornet {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Cuts the next field off `s` at `separator`; `s` keeps what follows it, and
// `more` tells whether a separator followed the field.
std::string_view cutField(std::string_view& s, char separator, bool& more) {
    if (separator == kWhitespaceSeparator) {
        size_t start = 0;
        while (start < s.size() && isBlank(s[start])) ++start;
        size_t stop = start;
        while (stop < s.size() && !isBlank(s[stop])) ++stop;
        const std::string_view field = s.substr(start, stop - start);
        s.remove_prefix(stop);
        more = !trim(s).empty();
        return field;
    }
    const size_t at = s.find(separator);
    const std::string_view field = s.substr(0, at);
    more = at != std::string_view::npos;
    s = more ? s.substr(at + 1) : std::string_view();
    return trim(field);
}

// A number in the leading token of `text`: std::from_chars in the "C" locale,
// with strtof's optional '+' and its infinity or zero for a value out of range.
bool parseLeadingNumber(std::string_view text, float& value, const char** stop) {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p == '+' || *p == '-') return false;
    if (const char* stop_fast = parseDecimalFast(p, end, value)) {
        if (negative) value = -value;
        *stop = stop_fast;
        return true;
    }
    const std::from_chars_result r = std::from_chars(p, end, value);
    if (r.ec == std::errc::result_out_of_range)
        value = detail::overflows(p, end, false) ? std::numeric_limits<float>::infinity() : 0.0f;
    else if (r.ec != std::errc())
        return false;
    if (negative) value = -value;
    *stop = r.ptr;
    return true;
}

bool isWholeNumber(std::string_view field) {
    float value;
    const char* stop;
    return !field.empty() && parseLeadingNumber(field, value, &stop) &&
           stop == field.data() + field.size();
}

// An integer id in its own decimal form: "007" is a text, as it is when ids
// are relabelled, so that "007" and "7" are two nodes in both modes.
const char* parseCanonicalId(const char* p, const char* end, uint64_t& id) {
    const char* stop = parseId(p, end, id);
    return stop != nullptr && *p == '0' && stop - p > 1 ? nullptr : stop;
}

bool isColumnName(std::string_view field) {
    static constexpr std::array<std::string_view, 16> kNames = {
        "source", "target", "src",    "dst",  "from", "to", "weight", "node1",
        "node2",  "node_1", "node_2", "head", "tail", "u",  "v",      "id"};
    std::array<char, 16> lower{};
    if (field.size() > lower.size()) return false;
    for (size_t i = 0; i < field.size(); ++i)
        lower[i] = static_cast<char>(field[i] >= 'A' && field[i] <= 'Z' ? field[i] + 32 : field[i]);
    const std::string_view name(lower.data(), field.size());
    for (const std::string_view known : kNames)
        if (name == known) return true;
    return false;
}

}  // namespace

EdgeFields splitEdgeFields(std::string_view line, char separator) {
    EdgeFields fields;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) return fields;
    bool more = false;
    fields.source = cutField(line, separator, more);
    fields.count = 1;
    if (!more) return fields;
    fields.target = cutField(line, separator, more);
    fields.count = 2;
    fields.rest = trim(line);
    if (!fields.rest.empty()) fields.count = 3;
    return fields;
}

bool splitIntegerEdge(std::string_view line, char separator, uint64_t& source, uint64_t& target,
                      EdgeFields& fields) {
    const char* p = line.data();
    const char* end = p + line.size();
    const bool blanks = separator == kWhitespaceSeparator;
    auto isSeparator = [&](char c) { return blanks ? isBlank(c) : c == separator; };
    const char* source_end = parseCanonicalId(p, end, source);
    if (source_end == nullptr || source_end == end || !isSeparator(*source_end)) return false;
    const char* q = source_end + 1;
    if (blanks)
        while (q != end && isBlank(*q)) ++q;
    const char* r = parseCanonicalId(q, end, target);
    if (r == nullptr || (r != end && !isSeparator(*r) && !(*r == '\r' && r + 1 == end)))
        return false;
    fields.source = std::string_view(p, static_cast<size_t>(source_end - p));
    fields.target = std::string_view(q, static_cast<size_t>(r - q));
    fields.rest = r == end || *r == '\r'
                      ? std::string_view()
                      : trim(std::string_view(r + 1, static_cast<size_t>(end - r - 1)));
    fields.count = fields.rest.empty() ? 2 : 3;
    return true;
}

bool isSkippedLine(std::string_view line) {
    line = trim(line);
    return line.empty() || line.front() == '#' || line.front() == '%';
}

char detectSeparator(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return '\t';
    if (line.find(',') != std::string_view::npos) return ',';
    return kWhitespaceSeparator;
}

bool parseIntegerId(std::string_view field, uint64_t& id) {
    const char* end = field.data() + field.size();
    return parseCanonicalId(field.data(), end, id) == end;
}

bool parseWeightField(std::string_view rest, float& weight, char separator) {
    if (isDataColumn(rest)) {
        // networkx writes the data dict with repr(): {'weight': 2.0, ...}.
        size_t at = rest.find("'weight'");
        if (at == std::string_view::npos) at = rest.find("\"weight\"");
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + 8);
        rest = trim(rest);
        if (rest.empty() || rest.front() != ':') return false;
        rest = trim(rest.substr(1));
        const char* stop;
        return parseLeadingNumber(rest, weight, &stop);
    }
    const char* stop;
    if (!parseLeadingNumber(rest, weight, &stop)) return false;
    // The number must be the whole field: "2abc" is no weight, and neither is
    // "1,5" in a line whose fields are separated by spaces.
    const char* end = rest.data() + rest.size();
    return stop == end || isBlank(*stop) || *stop == separator;
}

bool isNumber(std::string_view field) { return isWholeNumber(field); }

bool isIdText(std::string_view field) { return !field.empty() && !isWholeNumber(field); }

bool namesColumns(const EdgeFields& first) {
    return first.count >= 2 && isColumnName(first.source) && isColumnName(first.target);
}

int fieldCount(std::string_view line, char separator) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (separator != kWhitespaceSeparator) {
        int count = 1;
        for (const char c : line) count += c == separator;
        return count;
    }
    int count = 0;
    for (size_t i = 0; i < line.size(); ++i)
        count += !isBlank(line[i]) && (i == 0 || isBlank(line[i - 1]));
    return count;
}

}  // namespace vornet
