// Creation of each thread's generator: one 32-bit seed from the random device,
// taken the first time the thread draws.
#include "sampling/thread_random.h"

namespace vornet {

namespace {
std::mt19937 seededEngine() {
    std::random_device device;
    return std::mt19937(static_cast<std::mt19937::result_type>(device()));
}
}  // namespace

ThreadRandom& threadRandom() {
    thread_local ThreadRandom random(seededEngine());
    return random;
}

}  // namespace vornet
