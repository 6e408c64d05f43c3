#include "convert/node_ids_file.h"

#include <charconv>

#include "convert/line_reader.h"

namespace vornet {

namespace {

// Only the integer's own decimal form: "007" or "-0" stays text, so that
// ids that differ as text never meet as numbers.
bool parseInt64(std::string_view text, int64_t& value) {
    const std::string_view digits = text.substr(!text.empty() && text.front() == '-');
    if (digits.empty() || digits.front() == '+' || (digits.front() == '0' && text.size() > 1))
        return false;
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

NodeIds readNodeIds(const std::string& path) {
    LineReader in(path, "Could not open ids file " + path);
    NodeIds ids;
    std::string_view line;
    while (in.next(line)) {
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
        ids.texts.emplace_back(line);
    }
    return ids;
}

}  // namespace vornet
