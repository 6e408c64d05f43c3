// The converters' progress and summaries, called from Python, go to whatever
// sys.stdout is at the time (a Jupyter cell, contextlib.redirect_stdout, a
// pytest capture) instead of file descriptor 1. The converters run without the
// interpreter lock, so the sink takes it for each message.
#pragma once

#include <string_view>

#include "bindings/bindings.h"
#include "convert/console.h"

namespace vornet::bindings {

// Writes `text` to sys.stdout and flushes it, so that a progress line ending in
// a carriage return shows at once. A missing, closed or failing sys.stdout
// never fails a conversion; a Ctrl-C that arrives while Python code writes is
// passed on to the converter's next interrupt check instead of being lost.
inline void writeToPythonStdout(std::string_view text) noexcept {
    nb::gil_scoped_acquire lock;
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out == nullptr || out == Py_None) return;
    Py_INCREF(out);  // the write may replace sys.stdout
    PyObject* message =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    PyObject* result = nullptr;
    if (message != nullptr) {
        result = PyObject_CallMethod(out, "write", "O", message);
        Py_DECREF(message);
    }
    if (result != nullptr) {
        Py_DECREF(result);
        result = PyObject_CallMethod(out, "flush", nullptr);
    }
    Py_XDECREF(result);
    Py_DECREF(out);
    if (PyErr_Occurred() != nullptr) {
        const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
        PyErr_Clear();
        if (interrupted) PyErr_SetInterrupt();
    }
}

inline void discardMessage(std::string_view) noexcept {}

// The sink a converter called with `quiet` writes to.
inline MessageSink pythonMessages(bool quiet) {
    return quiet ? MessageSink(discardMessage) : MessageSink(writeToPythonStdout);
}

}  // namespace vornet::bindings
