// Graph: the batch walks, the fan-out and single-node neighbour sampling.
#include "bindings/bindings.h"

namespace vornet::bindings {

void bindGraphSampling(GraphClass&) {}

}  // namespace vornet::bindings
