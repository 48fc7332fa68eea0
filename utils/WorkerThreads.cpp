#include "utils/WorkerThreads.h"
#include "utils/Platform.h"
#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace UtilsNS {

namespace {

    // Threads that live as long as the process and take part in one parallelFor at a time, so a
    // conversion with many windows and runs does not create and end threads for each of them.
    // The pool is never destroyed: the end of the process ends its threads.
    class WorkerPool
    {
    public:
        WorkerPool() { limitAllocatorArenas(); }

        void run(
            std::size_t helpers, std::size_t count, const std::function<void(std::size_t)> &task)
        {
            std::lock_guard<std::mutex> oneAtATime(_runMutex);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                while (_started < helpers && startThread([this] { serve(); }))
                    ++_started;
                helpers = std::min(helpers, _started);
                _task = &task;
                _count = count;
                _next = 0;
                _wanted = helpers;
                _busy = 0;
                _failure = nullptr;
                ++_generation;
            }
            _wake.notify_all();
            work();
            std::unique_lock<std::mutex> lock(_mutex);
            _done.wait(lock, [this] { return _busy == 0 && _wanted == 0; });
            _task = nullptr;
            if (_failure) {
                std::exception_ptr failure = std::move(_failure);
                _failure = nullptr;
                std::rethrow_exception(failure);
            }
        }

    private:
        void work()
        {
            for (std::size_t i = _next++; i < _count; i = _next++) {
                try {
                    (*_task)(i);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(_mutex);
                    if (!_failure)
                        _failure = std::current_exception();
                    _next = _count; // nothing after a failure is needed
                }
            }
        }

        void serve()
        {
            std::size_t seen = 0;
            std::unique_lock<std::mutex> lock(_mutex);
            for (;;) {
                _wake.wait(lock, [&] { return _generation != seen && _wanted > 0; });
                seen = _generation;
                --_wanted;
                ++_busy;
                lock.unlock();
                work();
                lock.lock();
                --_busy;
                if (_busy == 0 && _wanted == 0)
                    _done.notify_all();
            }
        }

        std::mutex _runMutex;
        std::mutex _mutex;
        std::condition_variable _wake;
        std::condition_variable _done;
        std::size_t _started = 0; // threads serving
        const std::function<void(std::size_t)> *_task = nullptr;
        std::atomic<std::size_t> _next { 0 };
        std::size_t _count = 0;
        std::size_t _wanted = 0; // helpers still to join the current run
        std::size_t _busy = 0; // helpers working on it
        std::size_t _generation = 0;
        std::exception_ptr _failure; // the first exception of the current run
    };

    void runCatching(const std::function<void()> &job, std::exception_ptr &failure)
    {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    }

} // namespace

struct BackgroundJob::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool running = false;
    bool stopping = false;
    bool threaded = false; // false: start does the job itself
    std::exception_ptr failure;
};

BackgroundJob::BackgroundJob()
    : _state(std::make_shared<State>())
{
    // The thread keeps the state alive until it has let go of its lock.
    _state->threaded = startThread([state = _state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [state] { return state->stopping || state->job; });
            if (!state->job)
                break;
            std::function<void()> job = std::move(state->job);
            state->job = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            runCatching(job, failure);
            job = nullptr;
            lock.lock();
            state->failure = failure;
            state->running = false;
            state->changed.notify_all();
        }
    });
}

BackgroundJob::~BackgroundJob()
{
    waitIgnoringFailure();
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->stopping = true;
    _state->changed.notify_all();
}

void BackgroundJob::start(std::function<void()> job)
{
    wait();
    if (!_state->threaded) {
        runCatching(job, _state->failure);
        return;
    }
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->job = std::move(job);
    _state->running = true;
    _state->changed.notify_all();
}

void BackgroundJob::wait()
{
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait(lock, [this] { return !_state->running; });
    if (_state->failure) {
        std::exception_ptr failure = std::move(_state->failure);
        _state->failure = nullptr;
        std::rethrow_exception(failure);
    }
}

bool BackgroundJob::isThreaded() const
{
    return _state->threaded;
}

void BackgroundJob::waitIgnoringFailure() noexcept
{
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait(lock, [this] { return !_state->running; });
    _state->failure = nullptr;
}

int workerThreadCount()
{
    static const int count = [] {
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        bool ok = false;
        const int fromEnvironment = qEnvironmentVariableIntValue("YEARFOLD_THREADS", &ok);
        const int wanted = ok && fromEnvironment > 0 ? fromEnvironment : cores;
        return std::min(wanted, maxThreadsPerCore * cores);
    }();
    return count;
}

void parallelFor(int threads, std::size_t count, const std::function<void(std::size_t)> &task)
{
    const std::size_t helpers = std::min<std::size_t>(std::size_t(std::max(threads, 1)), count);
    if (helpers <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    // Never destroyed: its threads wait for work until the process ends, which ends them
    // without each having to be woken, joined and unmapped on the way out.
    static WorkerPool &pool = *new WorkerPool;
    pool.run(helpers - 1, count, task);
}

} // namespace UtilsNS
