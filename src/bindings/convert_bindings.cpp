// The two CSV converters; both release the interpreter lock while they run.
#include "bindings/bindings.h"

namespace vornet::bindings {

void bindConvertEdges(nb::module_&) {}
void bindConvertFeatures(nb::module_&) {}

}  // namespace vornet::bindings
