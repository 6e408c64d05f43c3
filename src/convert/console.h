// The converters' progress and summary lines. They go straight to file
// descriptor 1, the process's own standard output, so that each message is out
// the moment it is written, whatever buffering the host (Python's sys.stdout,
// C stdio) does on top. A closed or broken standard output never fails a
// conversion: the messages are informative only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vornet {

class Console {
public:
    Console& operator<<(std::string_view text) {
        pending_.append(text);
        return *this;
    }
    Console& operator<<(uint64_t number) {
        pending_.append(std::to_string(number));
        return *this;
    }
    // Writes what was gathered.
    void flush();

private:
    std::string pending_;
};

}  // namespace vornet
