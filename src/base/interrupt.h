// How a long engine operation learns that its caller wants it to stop (Ctrl-C
// in Python). The engine knows nothing of signals or of Python: the caller
// installs a poll function for the length of one call with InterruptScope, the
// operation asks interruptRequested() every so often on the calling thread, and
// gives up by throwing Interrupted, leaving its outputs as they were.
#pragma once

#include <exception>

namespace vornet {

// Thrown by an operation that stopped because its caller asked it to.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// A poll function and its context; true means stop. Empty by default: nothing
// ever interrupts an operation run outside an InterruptScope.
struct InterruptCheck {
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;

    explicit operator bool() const { return poll != nullptr; }
    bool operator()() const { return poll != nullptr && poll(context); }
};

// Installs `check` for the calling thread until the scope ends; scopes nest.
class InterruptScope {
public:
    explicit InterruptScope(InterruptCheck check) noexcept;
    ~InterruptScope();

    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    InterruptCheck previous_;
};

// The calling thread's check: what a parallel loop hands to its team's first
// thread, which is the calling thread.
InterruptCheck currentInterruptCheck() noexcept;

// Asks the calling thread's check; call it where stopping costs nothing (between
// blocks of input, between chunks of rows), so that it never weighs on speed.
inline bool interruptRequested() { return currentInterruptCheck()(); }

// Throws Interrupted when the calling thread's check says stop.
inline void throwIfInterrupted() {
    if (interruptRequested()) throw Interrupted();
}

}  // namespace vornet
