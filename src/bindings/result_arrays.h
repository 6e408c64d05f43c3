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

using Int64Array = nb::ndarray<nb::numpy, int64_t, nb::c_contig>;

// Passes ownership of `buffer` (a vector of int64 cells) to a new array of the
// given shape. The capsule's release function destroys the vector once the
// last array using it is gone; until the capsule exists, the unique_ptr frees
// it on any failure.
template <typename Buffer>
Int64Array handOver(std::unique_ptr<Buffer> buffer, std::initializer_list<size_t> shape) {
    int64_t* data = buffer->empty() ? nullptr : buffer->data();
    nb::capsule owner(buffer.get(), [](void* p) noexcept { delete static_cast<Buffer*>(p); });
    buffer.release();
    return Int64Array(data, shape.size(), shape.begin(), owner);
}

// The same for a 1-D vector of weights.
inline View1D<float> handOverWeights(std::vector<float> weights) {
    auto buffer = std::make_unique<std::vector<float>>(std::move(weights));
    float* data = buffer->empty() ? nullptr : buffer->data();
    const size_t length = buffer->size();
    nb::capsule owner(buffer.get(),
                      [](void* p) noexcept { delete static_cast<std::vector<float>*>(p); });
    buffer.release();
    return View1D<float>(data, {length}, owner);
}

}  // namespace vornet::bindings
