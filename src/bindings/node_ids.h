// Arguments that hold node ids (start nodes, seeds, lookups): one type and one
// caster for all of them, so that every such argument converts alike and the
// stubs name it alike. The conversion itself is in node_ids.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "graph/graph_format.h"

namespace vornet::bindings {

// How stubs name such an argument: a sequence of ints, an integer array, or a
// tensor (any object with __dlpack__, a protocol the stubs define).
#define VORNET_NODE_IDS_TYPE                                                             \
    "collections.abc.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]] | " \
    "_DLPackArray"

struct NodeIds {
    std::vector<NodeId> ids;
    bool out_of_memory = false;  // the ids could not be copied
    // What a signal handler raised (KeyboardInterrupt, say) while the ids were
    // being copied, which stopped the copy.
    std::shared_ptr<const nanobind::python_error> interrupted;

    // The ids; the signal handler's error when the copy was interrupted,
    // std::bad_alloc (MemoryError) when the ids could not be copied. A caster
    // cannot raise, and failing the conversion would say TypeError. Called
    // with the interpreter lock held.
    std::span<const NodeId> get() const {
        if (interrupted) throw nanobind::python_error(*interrupted);
        if (out_of_memory) throw std::bad_alloc();
        return ids;
    }
};

// Converts `src` into `out`; false (and no pending Python error) when it is
// not a node-id argument.
bool convertNodeIds(nanobind::handle src, uint8_t flags, nanobind::detail::cleanup_list* cleanup,
                    NodeIds& out) noexcept;

}  // namespace vornet::bindings

namespace nanobind::detail {

template <>
struct type_caster<vornet::bindings::NodeIds> {
    NB_TYPE_CASTER(vornet::bindings::NodeIds, const_name(VORNET_NODE_IDS_TYPE))

    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        return vornet::bindings::convertNodeIds(src, flags, cleanup, value);
    }
};

}  // namespace nanobind::detail
