#include "utils/WorkerThreads.h"
#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <condition_variable>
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
        void run(
            std::size_t helpers, std::size_t count, const std::function<void(std::size_t)> &task)
        {
            std::lock_guard<std::mutex> oneAtATime(_runMutex);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                while (_threads.size() < helpers)
                    _threads.emplace_back([this] { serve(); });
                _task = &task;
                _count = count;
                _next = 0;
                _wanted = helpers;
                _busy = 0;
                ++_generation;
            }
            _wake.notify_all();
            work();
            std::unique_lock<std::mutex> lock(_mutex);
            _done.wait(lock, [this] { return _busy == 0 && _wanted == 0; });
            _task = nullptr;
        }

    private:
        void work()
        {
            for (std::size_t i = _next++; i < _count; i = _next++)
                (*_task)(i);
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
        std::vector<std::thread> _threads;
        const std::function<void(std::size_t)> *_task = nullptr;
        std::atomic<std::size_t> _next { 0 };
        std::size_t _count = 0;
        std::size_t _wanted = 0; // helpers still to join the current run
        std::size_t _busy = 0; // helpers working on it
        std::size_t _generation = 0;
    };

} // namespace

struct BackgroundJob::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};

BackgroundJob::BackgroundJob()
    : _state(new State)
{
    _state->thread = std::thread([state = _state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [state] { return state->stopping || state->job; });
            if (!state->job)
                return;
            std::function<void()> job = std::move(state->job);
            state->job = nullptr;
            lock.unlock();
            job();
            lock.lock();
            state->running = false;
            state->changed.notify_all();
        }
    });
}

BackgroundJob::~BackgroundJob()
{
    wait();
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->stopping = true;
    }
    _state->changed.notify_all();
    _state->thread.join();
    delete _state;
}

void BackgroundJob::start(std::function<void()> job)
{
    wait();
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->job = std::move(job);
    _state->running = true;
    _state->changed.notify_all();
}

void BackgroundJob::wait()
{
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait(lock, [this] { return !_state->running; });
}

int workerThreadCount()
{
    static const int count = [] {
        bool ok = false;
        const int fromEnvironment = qEnvironmentVariableIntValue("YEARFOLD_THREADS", &ok);
        if (ok && fromEnvironment > 0)
            return fromEnvironment;
        return int(std::max(1u, std::thread::hardware_concurrency()));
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
