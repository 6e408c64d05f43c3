// Ctrl-C for the long engine calls. The engine asks an InterruptCheck now and
// then on the calling thread; here that check takes the interpreter lock (a
// no-op for the batches, which hold it) and runs the pending signal handlers.
// When a handler raises (KeyboardInterrupt, say), the check keeps that error
// and tells the engine to stop; the engine unwinds with Interrupted, leaving
// its outputs as they were, and the kept error is raised in Python.
#pragma once

#include <optional>
#include <utility>

#include "bindings/bindings.h"
#include "io/interrupt.h"

namespace vornet::bindings {

class SignalCheck {
public:
    InterruptCheck check() { return {&SignalCheck::poll, this}; }

    // Raises the error a signal handler raised; the interpreter lock must be held.
    [[noreturn]] void raise() {
        if (!error_) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            error_.emplace();
        }
        throw std::move(*error_);
    }

private:
    static bool poll(void* self) {
        nb::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() == 0) return false;
        static_cast<SignalCheck*>(self)->error_.emplace();  // takes the pending error
        return true;
    }

    std::optional<nb::python_error> error_;
};

// Runs `call` (an engine call, with or without the interpreter lock inside)
// so that Ctrl-C stops it; called with the interpreter lock held.
template <typename Call>
decltype(auto) interruptible(Call&& call) {
    SignalCheck signals;
    try {
        InterruptScope scope(signals.check());
        return call();
    } catch (const Interrupted&) {
        signals.raise();
    }
}

}  // namespace vornet::bindings
