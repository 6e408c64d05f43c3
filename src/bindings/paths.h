// File names as Python code holds them: a str or any os.PathLike whose
// __fspath__ gives a str (pathlib.Path). The engine takes the text; a store
// keeps it as its filename, so a pickle's state stays (str,).
#pragma once

#include <nanobind/nanobind.h>

#include <string>

// How stubs name such an argument.
#define VORNET_PATH_TYPE "str | os.PathLike[str]"

namespace vornet::bindings {

struct FilePath {
    std::string text;
};

}  // namespace vornet::bindings

namespace nanobind::detail {

template <>
struct type_caster<vornet::bindings::FilePath> {
    NB_TYPE_CASTER(vornet::bindings::FilePath, const_name(VORNET_PATH_TYPE))

    // Refuses bytes paths as a str argument always did: the engine's messages
    // and the pickled state hold text.
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        PyObject* path = PyOS_FSPath(src.ptr());
        if (path == nullptr) {
            PyErr_Clear();
            return false;
        }
        object owned = steal(path);
        if (!PyUnicode_Check(path)) return false;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(path, &size);
        if (text == nullptr) {
            PyErr_Clear();
            return false;
        }
        try {
            value.text.assign(text, static_cast<size_t>(size));
        } catch (...) {
            return false;
        }
        return true;
    }
};

}  // namespace nanobind::detail
