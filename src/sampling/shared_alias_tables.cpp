// The graph's shared alias tables: a weighted walk over many nodes meets far
// more of them than a thread's cache holds, and each table evicted was built
// again on the next visit. Shared tables are built once per graph.
#include "sampling/shared_alias_tables.h"

#include <algorithm>

#include "graph/vornet.h"

namespace vornet {

uint64_t aliasTableBytes(int64_t degree) {
    return static_cast<uint64_t>(std::max<int64_t>(degree, 0)) * 8 + sizeof(AliasTable);
}

SharedNodeObjects<AliasTable>& Vornet::aliasTables() const {
    std::call_once(alias_tables_once_, [this] {
        alias_tables_ = std::make_shared<SharedNodeObjects<AliasTable>>(
            file.num_nodes, sharedNodeObjectsBudget(file.num_edges));
    });
    return *alias_tables_;
}

}  // namespace vornet
