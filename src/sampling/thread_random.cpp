// Creation of each thread's generator: one 32-bit seed from the random device,
// taken the first time the thread draws.
#include "sampling/thread_random.h"

#include <random>

namespace vornet {

namespace {
Mt19937 seededEngine() {
    std::random_device device;
    return Mt19937(static_cast<uint32_t>(device()));
}
}  // namespace

ThreadRandom& threadRandom() {
    thread_local ThreadRandom random(seededEngine());
    return random;
}

}  // namespace vornet
