// The conversion of node-id arguments (start nodes, seeds, lookups): any
// sequence of ints, converted as one. Only the way differs: a one-dimensional
// buffer of native signed integers in a NumPy array, memoryview or array.array
// is copied directly, where the sequence protocol would make and convert one
// Python integer per element, which costs more than sampling the rows. The
// values are the same either way: other objects with a buffer (a masked array,
// whose buffer holds the masked values too; a PickleBuffer, which is no
// sequence) take the sequence path.
#include "bindings/node_ids.h"

#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vornet::bindings {

namespace {

using nanobind::handle;
using nanobind::object;
using nanobind::python_error;
using nanobind::steal;

// Fills `value` from one argument, in the ways tried in turn by convertNodeIds.
class NodeIdsReader {
public:
    explicit NodeIdsReader(NodeIds& value) : value(value) {}

    bool read(handle src, uint8_t flags, nanobind::detail::cleanup_list* cleanup) noexcept {
        if (copySignedIntBuffer(src)) return true;
        // A tensor or any other array-like object converts as the NumPy array
        // that shares its memory would.
        const object array = asNumPyArray(src);
        const handle ids = array.is_valid() ? handle(array) : src;
        if (array.is_valid() && copySignedIntBuffer(ids)) return true;
        if (holdsNoIntegers(ids)) return false;
        nanobind::detail::make_caster<std::vector<int64_t>> sequence;
        if (!sequence.from_python(ids, flags, cleanup)) return false;
        value.ids = std::move(sequence.value);
        return true;
    }

private:
    NodeIds& value;

    // Ids copied between two looks for Ctrl-C: tens of milliseconds at most,
    // page faults included, where a copy of hundreds of millions of ids in one
    // go would hold the interpreter lock for seconds.
    static constexpr size_t kIdsPerSignalCheck = size_t{1} << 22;

    // Copies `count` elements of type T, `stride` bytes apart, in chunks; stops
    // early, keeping the error, when a signal handler raises between two.
    template <typename T>
    void widen(const void* data, size_t count, Py_ssize_t stride) {
        const auto* bytes = static_cast<const char*>(data);
        value.ids.reserve(count);
        for (size_t first = 0; first < count; first += kIdsPerSignalCheck) {
            if (first > 0 && PyErr_CheckSignals() != 0) {
                value.interrupted = std::make_shared<const python_error>();  // takes the error
                value.ids = {};
                return;
            }
            const size_t last = std::min(count, first + kIdsPerSignalCheck);
            if (stride == static_cast<Py_ssize_t>(sizeof(T))) {
                const auto* items = reinterpret_cast<const T*>(bytes);
                value.ids.insert(value.ids.end(), items + first, items + last);
            } else {
                for (size_t i = first; i < last; ++i) {
                    T item;
                    std::memcpy(&item, bytes + static_cast<Py_ssize_t>(i) * stride, sizeof(T));
                    value.ids.push_back(item);
                }
            }
        }
    }

    // Whether the object's elements, as the sequence protocol gives them, are
    // its buffer's: exact NumPy arrays, memoryviews and array.array objects.
    static bool itemsAreItsBuffer(PyObject* src) {
        if (PyMemoryView_Check(src)) return true;
        const char* type = Py_TYPE(src)->tp_name;
        return std::strcmp(type, "numpy.ndarray") == 0 || std::strcmp(type, "array.array") == 0;
    }

    // The NumPy array that an object with __dlpack__ (a PyTorch, JAX or CuPy
    // tensor...) or __array__ (a pandas Series...) stands for, made by NumPy
    // without a copy where the memory allows it, and without importing the
    // object's own library. Null for everything else, and for NumPy arrays and
    // their subclasses: a masked array's or matrix's buffer is not what its
    // items are. Also null when the conversion fails (a tensor on a GPU, say):
    // the object then takes the sequence path, which refuses it.
    static object asNumPyArray(handle src) noexcept {
        PyObject* numpy = PyImport_ImportModule("numpy");
        if (!numpy) {
            PyErr_Clear();
            return object();
        }
        object module = steal(numpy);
        PyObject* converted = nullptr;
        PyObject* ndarray = PyObject_GetAttrString(numpy, "ndarray");
        const int is_array = ndarray ? PyObject_IsInstance(src.ptr(), ndarray) : -1;
        Py_XDECREF(ndarray);
        if (is_array == 0) {
            const bool dlpack = PyObject_HasAttrString(src.ptr(), "__dlpack__");
            const bool array = PyObject_HasAttrString(src.ptr(), "__array__");
            if (dlpack) converted = PyObject_CallMethod(numpy, "from_dlpack", "O", src.ptr());
            if (!converted && array) {
                PyErr_Clear();
                converted = PyObject_CallMethod(numpy, "asarray", "O", src.ptr());
            }
        }
        PyErr_Clear();
        return steal(converted);
    }

    // Whether `src` is a non-empty array of booleans or floats (real or
    // complex): its items would convert one by one (True as 1, a float32
    // truncated), so it is refused whole, as a float64 array is.
    static bool holdsNoIntegers(handle src) noexcept {
        if (!PyObject_HasAttrString(src.ptr(), "__array_interface__") ||
            !PyObject_HasAttrString(src.ptr(), "dtype"))
            return false;
        bool refused = false;
        PyObject* dtype = PyObject_GetAttrString(src.ptr(), "dtype");
        PyObject* kind = dtype ? PyObject_GetAttrString(dtype, "kind") : nullptr;
        PyObject* size = PyObject_GetAttrString(src.ptr(), "size");
        if (kind && size && PyUnicode_Check(kind)) {
            const char* k = PyUnicode_AsUTF8(kind);
            refused = k && k[0] != '\0' && std::strchr("bfc", k[0]) != nullptr &&
                      PyLong_AsLongLong(size) > 0;
        }
        Py_XDECREF(size);
        Py_XDECREF(kind);
        Py_XDECREF(dtype);
        PyErr_Clear();
        return refused;
    }

    // Copies a one-dimensional buffer of native signed integers, contiguous or
    // strided, into `value`; false for any other buffer or object, with no
    // Python error left pending.
    bool copySignedIntBuffer(handle src) noexcept {
        if (!itemsAreItsBuffer(src.ptr()) || !PyObject_CheckBuffer(src.ptr())) return false;
        Py_buffer view;
        if (PyObject_GetBuffer(src.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        std::string_view format(view.format ? view.format : "B");
        if (!format.empty() && format[0] == '@') format.remove_prefix(1);  // native order and size
        bool copied = false;
        if (view.ndim == 1 && format.size() == 1) {
            const size_t count = static_cast<size_t>(view.shape[0]);
            const Py_ssize_t stride = view.strides[0];
            try {
                copied = true;
                switch (format[0]) {
                    case 'b': widen<signed char>(view.buf, count, stride); break;
                    case 'h': widen<short>(view.buf, count, stride); break;
                    case 'i': widen<int>(view.buf, count, stride); break;
                    case 'l': widen<long>(view.buf, count, stride); break;
                    case 'q': widen<long long>(view.buf, count, stride); break;
                    default: copied = false;  // unsigned (bytes, bytearray), floats, ...
                }
            } catch (...) {
                value.ids = {};
                value.out_of_memory = true;  // reported when the ids are asked for
            }
        }
        PyBuffer_Release(&view);
        return copied;
    }
};

}  // namespace

bool convertNodeIds(handle src, uint8_t flags, nanobind::detail::cleanup_list* cleanup,
                    NodeIds& out) noexcept {
    return NodeIdsReader(out).read(src, flags, cleanup);
}

}  // namespace vornet::bindings
