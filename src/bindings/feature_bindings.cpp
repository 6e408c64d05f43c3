// DataType and FeatureStore.
#include "bindings/bindings.h"

namespace vornet::bindings {

void bindFeatures(nb::module_&) {}

}  // namespace vornet::bindings
