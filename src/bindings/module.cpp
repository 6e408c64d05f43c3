// The module definition: the registration order is part of the interface.
// The extension is the private vornet._vornet; the package vornet
// (python/vornet/__init__.py) shows its names in this order.
#include "bindings/bindings.h"

NB_MODULE(_vornet, m) {
    using namespace vornet::bindings;
    m.doc() = "vornet: High-performance graph engine for random walks and neighbour sampling";
    GraphClass graph = bindGraph(m);
    bindGraphSampling(graph);
    bindPickling(graph);
    bindGraphDegrees(graph);
    bindMiniBatch(graph);
    bindWalkLengths(graph);
    bindGraphSeed(graph);
    bindConvertEdges(m);
    FeatureStoreClass store = bindFeatures(m);
    bindConvertFeatures(m);
    bindEdgeLists(m);
    m.attr("__version__") = VORNET_VERSION;
    bindFeatureArrays(m, store);
    bindOutputFiles(m);
    bindThreads(m);
}
