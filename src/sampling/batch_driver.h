// The batch driver shared by the walks and the fan-out: one zero-filled matrix,
// one row per start node, filled by an OpenMP team in which the calling thread
// takes part. Rows are disjoint, so threads share nothing writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vornet {

// A result matrix that has not reached its caller yet: the cells, row-major.
struct RowMatrix {
    std::unique_ptr<std::vector<int64_t>> cells;
    size_t rows;
    size_t width;
};

// The buffer of rows × width zero cells. Negative or unrepresentable sizes
// are length errors, also when there are no rows.
inline RowMatrix allocateRows(int64_t rows, int64_t width) {
    int64_t size;
    if (rows < 0 || width < 0 || __builtin_mul_overflow(rows, width, &size) ||
        static_cast<uint64_t>(size) > std::vector<int64_t>().max_size())
        throw std::length_error("vector too long");
    return {std::make_unique<std::vector<int64_t>>(static_cast<size_t>(size)),
            static_cast<size_t>(rows), static_cast<size_t>(width)};
}

// Runs fill(i, first cell of row i) for every row, statically scheduled. An
// exception never leaves the parallel region: each thread stops at its first
// failing row, the failure of the lowest row is kept and thrown after the join,
// and the buffer is freed with it.
template <typename Fill>
RowMatrix fillRows(int64_t rows, int64_t width, const Fill& fill) {
    RowMatrix matrix = allocateRows(rows, width);
    int64_t* const cells = matrix.cells->data();
    std::exception_ptr error;
    int64_t error_row = rows;
#pragma omp parallel
    {
        bool failed = false;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < rows; ++i) {
            if (failed) continue;
            try {
                fill(i, cells + i * width);
            } catch (...) {
                failed = true;
#pragma omp critical(vornet_batch_error)
                if (i < error_row) {
                    error_row = i;
                    error = std::current_exception();
                }
            }
        }
    }
    if (error) std::rethrow_exception(error);
    return matrix;
}

}  // namespace vornet
