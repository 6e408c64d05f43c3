// Where the converters' progress and summary lines go: a sink the caller
// passes, called once per message. The module passes one that writes to
// Python's sys.stdout (bindings/python_stdout.h); the default writes straight
// to file descriptor 1, so that each message is out the moment it is flushed,
// whatever buffering C stdio does on top. Either way a closed or broken output
// never fails a conversion. Tests pass their own sink to watch the passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vornet {

using MessageSink = std::function<void(std::string_view)>;

void writeToStdout(std::string_view text);

// Gathers a message and hands it to the sink at flush().
class Console {
public:
    explicit Console(const MessageSink& sink) : sink_(sink) {}

    Console& operator<<(std::string_view text) {
        pending_.append(text);
        return *this;
    }
    Console& operator<<(uint64_t number) {
        pending_.append(std::to_string(number));
        return *this;
    }
    void flush() {
        sink_(pending_);
        pending_.clear();
    }

private:
    const MessageSink& sink_;
    std::string pending_;
};

}  // namespace vornet
