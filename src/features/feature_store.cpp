// Opening a feature file: the magic, then header-only size checks so that a
// truncated or lying file is refused at open in constant time instead of being
// read past its end later.
#include "features/feature_store.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/node_check.h"
#include "base/refuse.h"

namespace vornet {

FeatureStore::FeatureStore(std::string name)
    : mapping(std::make_unique<MappedFile>(name)), filename(absoluteFileName(std::move(name))) {
    const uint64_t size = static_cast<uint64_t>(mapping->size());
    const unsigned char* base = mapping->data();

    if (size >= sizeof(kFeatureMagic) &&
        std::memcmp(base, kFeatureMagic, sizeof(kFeatureMagic)) != 0)
        refuse("Corrupted or invalid .vnd file! Magic bytes mismatch.");
    if (size < kFeatureHeaderSize)
        refuse("Feature file is truncated: shorter than its 32-byte header");
    std::memcpy(&header, base, sizeof header);

    // The counts become the signed num_nodes and feature_dim, whatever the
    // element type.
    constexpr uint64_t kMaxCount = std::numeric_limits<int64_t>::max();
    if (header.num_nodes > kMaxCount || header.feature_dim > kMaxCount)
        refuse("Feature file header is corrupt: num_nodes x feature_dim is too large");

    // An unknown element type still opens; it is refused when a row is asked for.
    const uint64_t s = elementSize(header.dtype);
    if (s != 0) {
        uint64_t bytes = 0;
        if (!featureMatrixBytes(header.num_nodes, header.feature_dim, s, bytes))
            refuse("Feature file header is corrupt: num_nodes x feature_dim is too large");
        if (bytes > size - kFeatureMatrixStart)
            refuse("Feature file is truncated: the matrix reaches past the end of the file");
    }

    data = base + kFeatureMatrixStart;
    num_nodes = static_cast<int64_t>(header.num_nodes);
    feature_dim = static_cast<int64_t>(header.feature_dim);
}

DataType FeatureStore::checkedType() const {
    if (elementSize(header.dtype) == 0) throw std::runtime_error(kUnsupportedDataType);
    return static_cast<DataType>(header.dtype);
}

FeatureRows FeatureStore::getData(NodeId node) const {
    const DataType dtype = checkedType();
    checkNode(node, num_nodes);
    const uint64_t offset = featureRowOffset(static_cast<uint64_t>(node), header.feature_dim,
                                             elementSize(header.dtype));
    return {data + offset, dtype, 1, header.feature_dim};
}

FeatureRows FeatureStore::getTensor() const {
    return {data, checkedType(), header.num_nodes, header.feature_dim};
}

}  // namespace vornet
