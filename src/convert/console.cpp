#include "convert/console.h"

#include <unistd.h>

#include <cerrno>

namespace vornet {

void writeToStdout(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        p += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace vornet
