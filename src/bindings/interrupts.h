// Ctrl-C for the long engine calls. The engine asks an InterruptCheck now and
// then on the calling thread; here that check takes the interpreter lock (a
// no-op for the batches, which hold it) and runs the pending signal handlers.
// When a handler raises (KeyboardInterrupt, say), the check keeps that error
// and tells the engine to stop; the engine unwinds with Interrupted, leaving
// its outputs as they were, and the kept error is raised in Python.
#pragma once

#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>

#include "base/interrupt.h"
#include "bindings/bindings.h"

namespace vornet::bindings {

class SignalCheck {
public:
    // Python runs signal handlers on the main thread only (the process's first
    // thread); a call on any other thread has nothing to ask.
    SignalCheck() : main_thread_(onMainThread()) {}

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
    // At most one real check per period: taking the interpreter lock from a
    // converter waits for a busy Python thread to hand it over (up to its
    // switch interval), which must not happen every few milliseconds.
    static constexpr std::chrono::milliseconds kPeriod{100};

    static bool onMainThread() {
        thread_local const bool main = ::gettid() == ::getpid();  // two system calls, once
        return main;
    }

    static bool poll(void* context) {
        auto* self = static_cast<SignalCheck*>(context);
        if (!self->main_thread_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now < self->next_) return false;
        self->next_ = now + kPeriod;
        nb::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() == 0) return false;
        self->error_.emplace();  // takes the pending error
        return true;
    }

    bool main_thread_;
    std::chrono::steady_clock::time_point next_{};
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
