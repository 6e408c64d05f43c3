// The module definition: the registration order is part of the interface.
#include "bindings/bindings.h"

NB_MODULE(vornet, m) {
    using namespace vornet::bindings;
    m.doc() = "vornet: High-performance graph engine for random walks and neighbour sampling";
    GraphClass graph = bindGraph(m);
    bindGraphSampling(graph);
    bindPickling(graph);
    bindGraphBatches(graph);
    bindGraphSeed(graph);
    bindConvertEdges(m);
    bindFeatures(m);
    bindConvertFeatures(m);
    bindEdgeLists(m);
    m.attr("__version__") = VORNET_VERSION;
    bindOutputFiles(m);
}
