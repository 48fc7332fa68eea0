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

// One job at a time on a thread of its own that lives as long as the process, so the caller
// can go on meanwhile: start hands the job over, wait returns when it is done.
class BackgroundJob
{
public:
    BackgroundJob();
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob &) = delete;
    BackgroundJob &operator=(const BackgroundJob &) = delete;
    void start(std::function<void()> job); // waits for the previous job first
    void wait();

private:
    struct State;
    State *_state; // owned
};

} // namespace UtilsNS
