#include "utils/WorkerThreads.h"
#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace UtilsNS {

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
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            task(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers - 1);
    for (std::size_t t = 1; t < helpers; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &thread : pool)
        thread.join();
}

} // namespace UtilsNS
