#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace UtilsNS {

// The number of threads a conversion uses: YEARFOLD_THREADS when it holds a positive integer,
// otherwise one per core; never more than maxThreadsPerCore per core. Read once per process.
int workerThreadCount();
constexpr int maxThreadsPerCore = 4;

// Runs task(i) for every i below count on up to threads threads, the caller's among them,
// and returns when all are done. Tasks are handed out in index order. A task that throws
// (memory ran out) stops the handing out; the first exception is thrown again here, on the
// caller's thread, once every task that started has ended. Threads the system cannot start
// mean fewer threads, down to the caller's alone.
void parallelFor(int threads, std::size_t count, const std::function<void(std::size_t)> &task);

// One job at a time on a thread of its own that lives as long as the process, so the caller
// can go on meanwhile: start hands the job over, wait returns when it is done. When no
// thread can be started, start does the job itself.
class BackgroundJob
{
public:
    BackgroundJob();
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob &) = delete;
    BackgroundJob &operator=(const BackgroundJob &) = delete;
    void start(std::function<void()> job); // waits for the previous job first
    // Waits for the job; an exception it threw is thrown again here, once.
    void wait();
    // Waits for the job and forgets whatever it threw: for the way out of a failure that is
    // being reported already.
    void waitIgnoringFailure() noexcept;
    // False when no thread could be started: start does the job itself.
    bool isThreaded() const;

private:
    struct State;
    std::shared_ptr<State> _state; // shared with the thread, which may outlive the object
};

} // namespace UtilsNS
