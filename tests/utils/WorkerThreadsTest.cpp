#include "utils/WorkerThreads.h"
#include <QtTest>
#include <atomic>
#include <new>
#include <stdexcept>

// Work handed to the worker threads fails the way a conversion's does when memory runs out:
// with an exception on whichever thread ran out. It must reach the caller, never end the
// process.
class WorkerThreadsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void taskFailureReachesTheCaller_data();
    void taskFailureReachesTheCaller();
    void backgroundJobFailureReachesTheWaiter();
    void threadCountIsBounded();
};

void WorkerThreadsTest::taskFailureReachesTheCaller_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("caller alone") << 1;
    QTest::newRow("eight threads") << 8;
}

void WorkerThreadsTest::taskFailureReachesTheCaller()
{
    QFETCH(int, threads);
    std::atomic<int> running { 0 };
    std::atomic<int> ran { 0 };
    bool caught = false;
    try {
        UtilsNS::parallelFor(threads, 1000, [&](std::size_t i) {
            ++running;
            ++ran;
            if (i == 17)
                throw std::bad_alloc();
            --running;
        });
    } catch (const std::bad_alloc &) {
        caught = true;
    }
    QVERIFY(caught);
    QCOMPARE(running.load(), 1); // only the failed task did not finish, and none runs on
    if (threads == 1)
        QCOMPARE(ran.load(), 18); // nothing after a failure is handed out

    // The pool is whole afterwards.
    std::atomic<int> sum { 0 };
    UtilsNS::parallelFor(threads, 100, [&](std::size_t i) { sum += int(i); });
    QCOMPARE(sum.load(), 4950);
}

void WorkerThreadsTest::backgroundJobFailureReachesTheWaiter()
{
    UtilsNS::BackgroundJob job;
    job.start([] { throw std::runtime_error("no more threads"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, job.wait());
    job.wait(); // thrown once
    bool done = false;
    job.start([&done] { done = true; });
    job.wait();
    QVERIFY(done);
    job.start([] { throw std::bad_alloc(); });
    job.waitIgnoringFailure();
    job.wait();
}

void WorkerThreadsTest::threadCountIsBounded()
{
    // YEARFOLD_THREADS asks for far more threads than any machine could start.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    QCOMPARE(UtilsNS::workerThreadCount(), UtilsNS::maxThreadsPerCore * cores);
}

int main(int argc, char **argv)
{
    qputenv("YEARFOLD_THREADS", "1073741824");
    WorkerThreadsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WorkerThreadsTest.moc"
