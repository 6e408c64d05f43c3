// Building and reading a hub's masses; the graph's shared set of them.
#include "sampling/hub_masses.h"

#include <algorithm>
#include <bit>

#include "graph/vornet.h"
#include "sampling/shared_node_objects.h"

namespace vornet {

uint64_t HubMasses::capacityFor(int64_t degree) {
    return std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(degree, 1)) * 2);
}

uint64_t HubMasses::bytesFor(int64_t degree) {
    return capacityFor(degree) * sizeof(Cell) + sizeof(HubMasses);
}

std::unique_ptr<HubMasses> HubMasses::build(const NodeId* list, const float* weights,
                                            int64_t degree) {
    auto masses = std::make_unique<HubMasses>();
    const uint64_t capacity = capacityFor(degree);
    masses->cells_.assign(capacity, Cell{0, Mass{}});
    masses->shift_ = 64 - std::countr_zero(capacity);
    masses->degree_ = degree;
    const uint64_t mask = capacity - 1;
    double total = 0.0;
    for (int64_t j = 0; j < degree; ++j) {
        const double w = weights ? static_cast<double>(weights[j]) : 1.0;
        total += w;
        uint64_t i = masses->place(list[j]);
        while (masses->cells_[i].mass.count != 0 && masses->cells_[i].id != list[j])
            i = (i + 1) & mask;
        Cell& cell = masses->cells_[i];
        cell.id = list[j];
        cell.mass.weight += w;
        ++cell.mass.count;
    }
    masses->total_ = total;
    return masses;
}

HubMasses::Mass HubMasses::of(NodeId target) const {
    const uint64_t mask = cells_.size() - 1;
    for (uint64_t i = place(target);; i = (i + 1) & mask) {
        const Cell& cell = cells_[i];
        if (cell.mass.count == 0) return {};
        if (cell.id == target) return cell.mass;
    }
}

SharedNodeObjects<HubMasses>& Vornet::hubMasses() const {
    std::call_once(hub_masses_once_, [this] {
        hub_masses_ = std::make_shared<SharedNodeObjects<HubMasses>>(
            file.num_nodes, sharedNodeObjectsBudget(file.num_edges));
    });
    return *hub_masses_;
}

}  // namespace vornet
