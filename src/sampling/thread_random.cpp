// Creation of each thread's generator: seeded from the random device the first
// time the thread draws, and again after a fork.
#include "sampling/thread_random.h"

#include <pthread.h>

#include <atomic>
#include <random>

namespace vornet {

namespace {

// Eight words of entropy: with one 32-bit word, k unrelated workers would
// share a stream with chance about k^2 / 2^33; with 256 bits, never.
Mt19937 seededEngine() {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(),
                      device(), device(), device(), device()};
    return Mt19937(seq);
}

// Bumped in every forked child. The child holds a copy of the forking
// thread's generator (its other threads are new, with fresh generators), so
// that generator compares generations and reseeds when they differ.
std::atomic<uint64_t> fork_generation{0};

void afterForkInChild() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, afterForkInChild);

}  // namespace

ThreadRandom& threadRandom() {
    thread_local ThreadRandom random(seededEngine());
    thread_local uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (const uint64_t now = fork_generation.load(std::memory_order_relaxed); now != generation)
        [[unlikely]] {
        random = ThreadRandom(seededEngine());
        generation = now;
    }
    return random;
}

}  // namespace vornet
