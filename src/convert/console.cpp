#include "convert/console.h"

#include <unistd.h>

#include <cerrno>

namespace vornet {

void Console::flush() {
    const char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        p += written;
        left -= static_cast<size_t>(written);
    }
    pending_.clear();
}

}  // namespace vornet
