// How arrays reach Python. Lookups describe memory inside a mapped file and are
// returned without an owner, so nanobind copies them; computed results own a
// heap vector that passes to the array through a capsule, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include <nanobind/ndarray.h>

namespace vornet::bindings {

namespace nb = nanobind;

template <typename T>
using View1D = nb::ndarray<nb::numpy, T, nb::ndim<1>, nb::c_contig>;

// A view of mapped elements with no owner: converted under the automatic
// policies, it becomes an independent, writable copy.
template <typename T>
View1D<T> viewOf(std::span<const T> span) {
    return View1D<T>(const_cast<T*>(span.data()), {span.size()}, nb::handle());
}

template <typename T>
using OwnedArray = nb::ndarray<nb::numpy, T, nb::c_contig>;
using Int64Array = OwnedArray<int64_t>;

// Passes ownership of `buffer` (a vector: int64 cells, float weights) to a new
// array of its element type and the given shape. The capsule's release
// function destroys the vector once the last array using it is gone; until
// the capsule exists, the unique_ptr frees it on any failure.
template <typename Buffer, typename T = typename Buffer::value_type>
OwnedArray<T> handOver(std::unique_ptr<Buffer> buffer, std::initializer_list<size_t> shape) {
    T* data = buffer->empty() ? nullptr : buffer->data();
    nb::capsule owner(buffer.get(), [](void* p) noexcept { delete static_cast<Buffer*>(p); });
    buffer.release();
    return OwnedArray<T>(data, shape.size(), shape.begin(), owner);
}

}  // namespace vornet::bindings
