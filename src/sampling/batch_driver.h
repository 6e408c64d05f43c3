// The batch driver shared by the walks and the fan-out: one matrix, one row per
// start node, filled by an OpenMP team in which the calling thread
// takes part. Rows are disjoint, so threads share nothing writable but the
// flag that stops the team when the caller asks.
#pragma once

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/checked_arithmetic.h"
#include "base/huge_pages.h"
#include "base/interrupt.h"
#include "base/legacy_messages.h"
#include "sampling/first_failure.h"

namespace vornet {

// Allocates like std::allocator but leaves new cells uninitialised. Every
// batch writes each cell of a result it returns (a walk fills its whole row,
// the fan-out pads its rows with zeros itself), so zero-filling the buffer
// first would be a second pass over it, with all its page faults taken by the
// calling thread alone before the team starts.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using CellBuffer = std::vector<int64_t, UninitialisedAllocator<int64_t>>;

// A result matrix that has not reached its caller yet: the cells, row-major.
struct RowMatrix {
    std::unique_ptr<CellBuffer> cells;
    size_t rows;
    size_t width;
};

// The buffer of rows × width cells, for the batch to write in full. Negative
// or unrepresentable sizes are length errors, also when there are no rows.
inline RowMatrix allocateRows(int64_t rows, int64_t width) {
    int64_t size;
    if (rows < 0 || width < 0 || !checkedMul(rows, width, size) ||
        static_cast<uint64_t>(size) > CellBuffer().max_size())
        throw std::length_error(legacy::kVectorTooLong);
    auto cells = std::make_unique<CellBuffer>(static_cast<size_t>(size));
    // Written once, by the team, right after it is allocated.
    adviseHugePages(cells->data(), cells->size() * sizeof(int64_t));
    return {std::move(cells), static_cast<size_t>(rows), static_cast<size_t>(width)};
}

// Sets how many threads the calling thread's later batch calls use (n >= 1).
// A process that is one of several workers already running a batch each
// (PyTorch's DataLoader workers, one per core) wants one: a team per worker
// would put several threads on each core, and a team's idle threads spin
// between calls (libomp's block time), a third of a loader worker's time.
inline void useThreads(int n) { omp_set_num_threads(std::max(n, 1)); }

// libomp's worker stack size (OMP_STACKSIZE); other runtimes lack it.
extern "C" size_t kmp_get_stacksize_s() __attribute__((weak));

// Starting a team maps one stack per worker, and a runtime that cannot map
// them (RLIMIT_AS nearly used up) aborts the whole process. Before a team
// larger than any started so far, map that much address space once, with a
// margin per worker, and throw std::bad_alloc (MemoryError) if it does not fit.
inline void checkTeamFits() {
    static std::atomic<int> largest_team{1};
    const int threads = omp_get_max_threads();
    if (threads <= largest_team.load(std::memory_order_relaxed)) return;
    const size_t stack = kmp_get_stacksize_s != nullptr ? kmp_get_stacksize_s() : size_t{8} << 20;
    const size_t bytes = (stack + (size_t{1} << 20)) * static_cast<size_t>(threads - 1);
    void* probe =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) throw std::bad_alloc();
    ::munmap(probe, bytes);
    largest_team.store(threads, std::memory_order_relaxed);
}

// Rows per call of fillBlock: a quarter of a million cells, about a tenth of a
// second of the slowest walks, so that an interrupt is seen soon; never fewer
// rows than a block interleaves, so that chunking costs no speed.
inline int64_t rowsPerChunk(int64_t width) {
    constexpr int64_t kCellsPerChunk = int64_t{1} << 18;
    constexpr int64_t kMinRows = 64;
    return std::max(kMinRows, kCellsPerChunk / std::max<int64_t>(width, 1));
}

// The calling thread, done with its own block, keeps asking `check` until the
// rest of the team is done or the check says stop: yielding at first, since
// most batches end within microseconds of each other, then sleeping. The 1000
// yields take up to about a millisecond, past which a wait is long enough to
// sleep through; while yielding the check is asked every 64th round only, so
// that its clock read stays a small part of a round.
inline void listenUntilTeamDone(const std::atomic<int64_t>& blocks_left, std::atomic<bool>& stop,
                                const InterruptCheck& check) {
    for (int round = 0; blocks_left.load(std::memory_order_acquire) > 0; ++round) {
        if (round < 1000) {
            std::this_thread::yield();
            if (round % 64 != 63) continue;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (check()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

// Runs fillBlock(first, last, cells, failure) over each thread's contiguous
// block [first, last) of the rows (the static schedule: the OpenMP loop below
// hands block t to thread t), in chunks of rowsPerChunk rows. A chunk may work
// on many of its rows at once; it records each failing row in `failure`, and
// its thread takes no new chunk after one. No exception leaves the parallel
// region: the failure of the lowest row is thrown after the join, and the
// buffer is freed with it. Between chunks the calling thread asks the
// caller's interrupt check (currentInterruptCheck) and the others read the
// answer; a batch told to stop throws Interrupted after the join.
template <typename FillBlock>
RowMatrix fillRowBlocks(int64_t rows, int64_t width, const FillBlock& fillBlock) {
    RowMatrix matrix = allocateRows(rows, width);
    int64_t* const cells = matrix.cells->data();
    if (rows > 0) checkTeamFits();
    FirstFailure first;
    const InterruptCheck check = currentInterruptCheck();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks_left{-1};
    const int64_t chunk = rowsPerChunk(width);
    if (rows > 0) {
#pragma omp parallel
        {
            const int64_t blocks = omp_get_num_threads();
            const int64_t base = rows / blocks;
            const int64_t extra = rows % blocks;
            // Only the calling thread (thread 0) may ask the check.
            const bool listens = check && omp_get_thread_num() == 0;
            int64_t expected = -1;
            blocks_left.compare_exchange_strong(expected, blocks, std::memory_order_relaxed);
#pragma omp for schedule(static) nowait
            for (int64_t t = 0; t < blocks; ++t) {
                const int64_t begin = t * base + std::min(t, extra);
                const int64_t end = begin + base + (t < extra ? 1 : 0);
                FirstFailure mine;
                for (int64_t from = begin; from < end && !mine; from += chunk) {
                    if (stop.load(std::memory_order_relaxed)) break;
                    // What the chunk throws leaves nothing of it known to be
                    // right (its scratch space could not be made, say): its
                    // first row is blamed.
                    mine.run(from,
                             [&] { fillBlock(from, std::min(end, from + chunk), cells, mine); });
                    if (listens && check()) stop.store(true, std::memory_order_relaxed);
                }
                mine.handTo(first);
                blocks_left.fetch_sub(1, std::memory_order_acq_rel);
            }
            if (listens) listenUntilTeamDone(blocks_left, stop, check);
        }
    }
    if (stop.load(std::memory_order_relaxed)) throw Interrupted();
    first.rethrow();
    return matrix;
}

}  // namespace vornet
