/*
 * Keeps one interrupt check per thread: a scope saves the current check, installs its own and puts
 * the saved one back.
 */
#include "base/interrupt.h"

namespace vornet {

namespace {

thread_local InterruptCheck current_check;

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check) noexcept : previous_(current_check) {
    current_check = check;
}

InterruptScope::~InterruptScope() { current_check = previous_; }

InterruptCheck currentInterruptCheck() noexcept { return current_check; }

}  // namespace vornet
