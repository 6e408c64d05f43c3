// How a reader refuses a file whose contents are not what its format says: the
// graph file and the feature file alike, with a message the caller shows as is.
#pragma once

#include <stdexcept>

namespace vornet {

// Throws std::runtime_error with `why`.
[[noreturn]] inline void refuse(const char* why) { throw std::runtime_error(why); }

}  // namespace vornet
