#pragma once
#include <cstddef>
#include <functional>

namespace UtilsNS {

// The number of threads a conversion uses: YEARFOLD_THREADS when it holds a positive integer,
// otherwise one per core. Read once per process.
int workerThreadCount();

// Runs task(i) for every i below count on up to threads threads, the caller's among them,
// and returns when all are done. Tasks are handed out in index order.
void parallelFor(int threads, std::size_t count, const std::function<void(std::size_t)> &task);

} // namespace UtilsNS
