/*
 * Runs the thread, queue and lock classes under real threads, with the test's own thread acting as
 * the main one. Closures that workers post with Queue or Synchronize wait until the test thread
 * pumps them, through DrainUntil, CheckSynchronize or WaitFor. They capture locals of the test by
 * reference, so a test must drain or join before those locals go out of scope. The queue belongs
 * to the whole process, so a closure left in it would run during a later test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/core/syncobjs.h"
#include "framework/core/threads.h"

using namespace fmx;

namespace {

// Drains the main-thread queue until cond holds or a few seconds pass.
template <class F> bool DrainUntil(F cond)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // Callable on the main thread only, since CheckSynchronize throws EThread elsewhere. cond
        // is evaluated on that same thread between pumps, so it may read what the closures write
        // without a lock.
        CheckSynchronize(5);
    }
    return true;
}

class TWorker : public TThread
{
public:
    // Set it before Start: Execute reads it on the worker thread without a lock. An empty Body
    // ends the thread at once.
    std::function<void(TWorker*)> Body;
    ~TWorker() override
    {
        // The join has to happen here and not in the base destructor, because Body is destroyed
        // before the base part and the worker may still be running it.
        Terminate();
        WaitFor();
    }
    using TThread::Queue;
    using TThread::Synchronize;

protected:
    void Execute() override
    {
        if (Body) Body(this);
    }
};

} // namespace

TEST(Threads, QueueFromWorkersRunsOnMainInOrder)
{
    EXPECT_TRUE(TThread::CurrentThreadIsMain());
    std::vector<int> seen;
    std::atomic<int> posted{0};
    TWorker w;
    w.Body = [&](TWorker* self) {
        EXPECT_FALSE(TThread::CurrentThreadIsMain());
        for (int i = 0; i < 100; ++i) {
            // i is captured by value because the loop has usually moved on by the time the closure
            // runs; seen is touched on the main thread alone and needs no lock.
            self->Queue([&seen, i] {
                EXPECT_TRUE(TThread::CurrentThreadIsMain());
                seen.push_back(i);
            });
            ++posted;
        }
    };
    w.Start();
    ASSERT_TRUE(DrainUntil([&] { return seen.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    // All 100 closures have run, so a further pump finds nothing and returns false.
    EXPECT_FALSE(CheckSynchronize(0));
}

TEST(Threads, QueueOnMainRunsAtOnceUnlessForced)
{
    int n = 0;
    TThread::Queue(nullptr, [&] { ++n; });
    EXPECT_EQ(n, 1);
    // ForceQueue defers even on the main thread: n stays 1 here and becomes 2 in the
    // CheckSynchronize below, which returns true because it ran something.
    TThread::ForceQueue(nullptr, [&] { ++n; });
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(n, 2);
}

TEST(Threads, SynchronizeWaitsForTheMainThreadAndCarriesExceptions)
{
    std::atomic<int> stage{0};
    bool caught = false;
    TWorker w;
    w.Body = [&](TWorker* self) {
        int value = 0;
        // Capturing a worker local by reference works only because Synchronize blocks until the
        // closure has run.
        self->Synchronize([&] { value = 42; });
        // Synchronize returned: the main thread ran it.
        EXPECT_EQ(value, 42);
        stage = 1;
        try {
            // The closure throws on the main thread, yet the exception surfaces here in the worker
            // and does not escape from DrainUntil.
            self->Synchronize([] { throw EAbort(); });
        } catch (const EAbort&) {
            caught = true;
        }
        stage = 2;
    };
    w.Start();
    ASSERT_TRUE(DrainUntil([&] { return stage.load() == 2; }));
    w.WaitFor();
    EXPECT_TRUE(caught);
}

TEST(Threads, WaitForOnMainDrainsSoAWorkerInSynchronizeFinishes)
{
    TWorker w;
    bool ran = false;
    w.Body = [&](TWorker* self) { self->Synchronize([&] { ran = true; }); };
    int terminated = 0;
    // The handler must have run, exactly once, by the time WaitFor returns.
    w.OnTerminate = [&](TThread*) { ++terminated; };
    w.Start();
    w.WaitFor(); // would deadlock if it did not run the queue
    EXPECT_TRUE(ran);
    EXPECT_EQ(terminated, 1);
}

TEST(Threads, RemoveQueuedEventsDropsOnlyThatToken)
{
    int a = 0, b = 0;
    // Only the addresses serve as tokens; the values are not read.
    int tokenA = 0, tokenB = 0;
    // Posting needs a second thread, as Queue on the main thread would run the closures at once
    // and leave nothing to remove.
    std::thread t([&] {
        TThread::Queue(&tokenA, [&] { ++a; });
        TThread::Queue(&tokenB, [&] { ++b; });
    });
    t.join();
    TThread::RemoveQueuedEvents(&tokenA);
    CheckSynchronize(0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(Threads, TerminateAndFatalException)
{
    TWorker w;
    w.Body = [](TWorker* self) {
        while (!self->Terminated()) TThread::Sleep(1);
        // An exception that leaves Body ends the thread and is kept in FatalException; WaitFor
        // does not throw it.
        throw EAbort("stopped");
    };
    w.Start();
    EXPECT_THROW(w.Start(), EThread);
    w.Terminate();
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
    // Must be an ASSERT: rethrow_exception on a null pointer is undefined.
    ASSERT_TRUE(w.FatalException());
    EXPECT_THROW(std::rethrow_exception(w.FatalException()), EAbort);
}

TEST(Threads, CheckSynchronizeOnlyOnMain)
{
    std::atomic<bool> threw{false};
    // The exception is caught inside the thread, since one that leaves a std::thread function
    // terminates the process.
    std::thread t([&] {
        try {
            CheckSynchronize(0);
        } catch (const EThread&) {
            threw = true;
        }
    });
    t.join();
    EXPECT_TRUE(threw);
}

TEST(Monitor, ObjectLockIsReentrantAndExclusive)
{
    TObject guarded;
    // A plain int on purpose: without exclusion, increments would get lost and the total fall
    // short of 4 * 10000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TObjectLock outer(&guarded);
                TMonitor::Enter(&guarded); // re-entry by the holder
                ++counter;
                TMonitor::Exit(&guarded);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);

    TMonitor::Enter(&guarded);
    std::atomic<bool> other{true};
    // Tried from another thread, because the holder itself would be let in again. other starts as
    // true, so false must come from TryEnter.
    std::thread t([&] { other = TMonitor::TryEnter(&guarded); });
    t.join();
    EXPECT_FALSE(other);
    TMonitor::Exit(&guarded);
}

TEST(Monitor, EventsAndInterlocked)
{
    TEvent autoReset(false, false);
    EXPECT_EQ(autoReset.WaitFor(1), TWaitResult::wrTimeout);
    std::thread t([&] { autoReset.SetEvent(); });
    // SetEvent may come before or after this wait begins; the event stays signalled until a wait
    // consumes it, so both orders pass.
    EXPECT_EQ(autoReset.WaitFor(), TWaitResult::wrSignaled);
    t.join();
    EXPECT_EQ(autoReset.WaitFor(1), TWaitResult::wrTimeout); // the wait reset it

    TEvent manual(true, true);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);

    int64_t n = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) TInterlocked::Increment(n);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(n, 40000);
    EXPECT_EQ(TInterlocked::Add(n, int64_t{5}), 40005);
    // The new value comes before the expected one. n is 40005, so the exchange happens, the old
    // value is returned and n becomes 1.
    EXPECT_EQ(TInterlocked::CompareExchange(n, int64_t{1}, int64_t{40005}), 40005);
    EXPECT_EQ(n, 1);
}

TEST(Monitor, ThreadListGuardsItsList)
{
    TThreadList<int> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            // The ranges are disjoint (0-499, 1000-1499 and so on), which gives 2000 distinct
            // values; dropping 1005 leaves 1999.
            for (int i = 0; i < 500; ++i) list.Add(t * 1000 + i);
        });
    for (auto& th : threads) th.join();
    list.Add(5); // already there: ignored
    list.Remove(1005);
    {
        TThreadList<int>::TLocked locked(list);
        EXPECT_EQ(locked->size(), 1999u);
    }
    list.Clear();
    EXPECT_TRUE(list.LockList().empty());
    list.UnlockList();
}
