// Private members for the command line: the output-file protocol (lock, unnamed
// file, reserve, write, commit) and the formats' magic bytes, so that the
// command line and the tests use the engine's one definition instead of copies.
// Not part of the user-facing API; registered after every member.
#include <nanobind/stl/string.h>

#include <memory>
#include <string>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "features/feature_format.h"
#include "graph/graph_format.h"
#include "io/output_file.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

// An output written piece by piece: `vornet walk`'s .npy and text files.
struct StreamedOutput {
    std::unique_ptr<OutputFile> file;

    OutputFile& open() {
        if (!file) throw std::runtime_error("the output file was closed");
        return *file;
    }
};

// The bytes of a contiguous buffer (bytes, bytearray, memoryview, array).
class Bytes {
public:
    explicit Bytes(nb::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0)
            throw nb::python_error();
    }
    ~Bytes() { PyBuffer_Release(&view_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    const void* data() const { return view_.buf; }
    int64_t size() const { return static_cast<int64_t>(view_.len); }

private:
    Py_buffer view_{};
};

}  // namespace

void bindOutputFiles(nb::module_& m) {
    nb::class_<StreamedOutput>(m, "_OutputFile",
                               "The engine's output file for the command line: locked when "
                               "made, created by create(), in place only after commit().")
        .def(
            "__init__",
            [](StreamedOutput* self, const std::string& path) {
                new (self) StreamedOutput{std::make_unique<OutputFile>(path)};
            },
            "path"_a)
        .def("create", [](StreamedOutput& self) { self.open().createUnmapped(); })
        .def(
            "reserve",
            [](StreamedOutput& self, int64_t offset, int64_t length) {
                OutputFile& file = self.open();
                nb::gil_scoped_release unlocked;
                file.reserve(offset, length);
            },
            "offset"_a, "length"_a)
        .def(
            "write_at",
            [](StreamedOutput& self, int64_t offset, nb::handle data) {
                OutputFile& file = self.open();
                const Bytes bytes(data);
                nb::gil_scoped_release unlocked;
                file.writeAt(offset, bytes.data(), bytes.size());
            },
            "offset"_a, "data"_a)
        .def("commit",
             [](StreamedOutput& self) {
                 OutputFile& file = self.open();
                 interruptible([&] {
                     nb::gil_scoped_release unlocked;
                     file.close();
                 });
                 self.file.reset();
             })
        .def("abandon", [](StreamedOutput& self) { self.file.reset(); })
        .def_prop_ro("target", [](StreamedOutput& self) { return self.open().target(); });

    m.def("_write_lock_name", &writeLockName, "path"_a,
          "The name of the lock (an abstract Unix socket) that a writer of path holds.");
    m.attr("_GRAPH_MAGIC") = nb::bytes(kGraphMagic, sizeof kGraphMagic);
    m.attr("_FEATURE_MAGIC") = nb::bytes(kFeatureMagic, sizeof kFeatureMagic);
}

}  // namespace vornet::bindings
