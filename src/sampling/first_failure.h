// FirstFailure: how a parallel loop reports errors. No exception may leave an
// OpenMP region, so each thread catches what its work throws and keeps the
// failure of its lowest row; after its loop it hands that to the team's record
// once, under a lock; after the join the lowest row's error is thrown. The
// error is then the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

namespace vornet {

// The failure of the lowest row seen so far. A block of rows that interleaves
// its rows keeps every failure here; only the lowest row's error is raised.
struct FirstFailure {
    int64_t row = INT64_MAX;
    std::exception_ptr error;

    void keep(int64_t failed_row, std::exception_ptr failed) {
        if (failed_row < row) {
            row = failed_row;
            error = std::move(failed);
        }
    }
    explicit operator bool() const { return error != nullptr; }

    // Runs `work`, keeping what it throws as the failure of `failed_row`.
    template <typename Work>
    void run(int64_t failed_row, Work&& work) noexcept {
        try {
            work();
        } catch (...) {
            keep(failed_row, std::current_exception());
        }
    }

    // Hands a thread's failure, if any, to the team's record `team`; called by
    // each thread of the team once, after its loop.
    void handTo(FirstFailure& team) {
        if (!error) return;
#pragma omp critical(vornet_first_failure)
        team.keep(row, std::move(error));
    }

    // Throws the kept error, if any; called after the join.
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace vornet
