/*
 * Runs worker threads and hands their work to the main thread through one process-wide queue. A
 * post appends an entry under the queue's lock and wakes the main thread, which takes the entries
 * out in CheckSynchronize and runs them without holding the lock. A queued entry is then finished
 * with, while a synchronous one is marked done so that its waiting caller goes on, with any
 * exception passed back. WaitFor on the main thread drains this same queue, so procedures of other
 * threads may run inside it.
 */
#include "framework/core/threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace fmx {

namespace {

// Taken during static initialisation, which runs on the thread that starts the program.
const std::thread::id gMainThreadID = std::this_thread::get_id();

// Shared by the queue and, for Synchronize, the waiting caller, so it outlives its removal from
// the queue. Done and Error are written and read under the queue's Lock.
struct TSyncEntry {
    const void* Token = nullptr;
    TThread::TProc Proc;
    // Synchronize: the caller waits on Done.
    bool Synchronous = false;
    bool Done = false;
    std::exception_ptr Error;
};

struct TSyncQueue {
    std::mutex Lock;
    std::condition_variable Arrived;  // main thread waits here in CheckSynchronize
    std::condition_variable Finished; // Synchronize callers wait here
    std::deque<std::shared_ptr<TSyncEntry>> Entries;
    std::function<void()> Wake;
};

TSyncQueue& SyncQueue()
{
    // Never destroyed: threads still running at exit may post.
    static auto* queue = new TSyncQueue;
    return *queue;
}

void Post(std::shared_ptr<TSyncEntry> entry)
{
    auto& q = SyncQueue();
    std::function<void()> wake;
    {
        std::lock_guard guard(q.Lock);
        q.Entries.push_back(std::move(entry));
        // Copied under the lock but called after it is released: the callback may itself post or
        // replace Wake, and the mutex is not recursive.
        wake = q.Wake;
    }
    q.Arrived.notify_all();
    if (wake) wake();
}

} // namespace

TThread::TThread() = default;

TThread::~TThread()
{
    if (FThread.joinable()) {
        Terminate();
        WaitFor();
    }
    // The OnTerminate entry captures this and carries it as its token, so one still queued must go
    // before the object does.
    RemoveQueuedEvents(this);
}

void TThread::Start()
{
    if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
    FStarted = true;
    FThread = std::thread([this] { Run(); });
    FThreadID = FThread.get_id();
}

void TThread::Run()
{
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    if (OnTerminate) {
        // Queued, not synchronized: the owner may be waiting for us on the main thread.
        auto handler = OnTerminate;
        ForceQueue(this, [this, handler] { handler(this); });
    }
    // Set after the OnTerminate entry is posted, so whoever sees Finished as true knows that entry
    // is already queued or taken.
    FFinished.store(true, std::memory_order_release);
    auto& q = SyncQueue();
    {
        std::lock_guard guard(q.Lock);
    }
    q.Arrived.notify_all(); // a main thread in WaitFor rechecks
}

void TThread::Terminate()
{
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

int TThread::WaitFor()
{
    // Never started or already joined: there is nothing to wait for. An exception that ended
    // Execute is not raised by WaitFor; it stays in FatalException.
    if (!FThread.joinable()) return FReturnValue;
    if (std::this_thread::get_id() == FThreadID) throw EThread("Thread cannot wait for itself");
    if (CurrentThreadIsMain()) {
        while (!Finished()) CheckSynchronize(10);
    }
    FThread.join();
    if (CurrentThreadIsMain()) {
        // The thread's last queued work (OnTerminate) belongs to this wait.
        CheckSynchronize(0);
    }
    return FReturnValue;
}

bool TThread::CurrentThreadIsMain() { return std::this_thread::get_id() == gMainThreadID; }
std::thread::id TThread::MainThreadID() { return gMainThreadID; }

void TThread::Queue(const void* thread, TProc proc)
{
    if (!proc) return;
    if (CurrentThreadIsMain()) {
        proc();
        return;
    }
    ForceQueue(thread, std::move(proc));
}

void TThread::ForceQueue(const void* thread, TProc proc)
{
    if (!proc) return;
    auto entry = std::make_shared<TSyncEntry>();
    entry->Token = thread;
    entry->Proc = std::move(proc);
    Post(std::move(entry));
}

void TThread::Synchronize(const void* thread, TProc proc)
{
    if (!proc) return;
    if (CurrentThreadIsMain()) {
        proc();
        return;
    }
    auto entry = std::make_shared<TSyncEntry>();
    entry->Token = thread;
    entry->Proc = std::move(proc);
    entry->Synchronous = true;
    Post(entry);
    auto& q = SyncQueue();
    std::unique_lock lock(q.Lock);
    q.Finished.wait(lock, [&] { return entry->Done; });
    if (entry->Error) std::rethrow_exception(entry->Error);
}

void TThread::RemoveQueuedEvents(const void* thread)
{
    auto& q = SyncQueue();
    std::lock_guard guard(q.Lock);
    // Synchronous entries stay even when the token matches, since removing one would leave its
    // caller waiting for Done forever.
    std::erase_if(
        q.Entries, [&](const std::shared_ptr<TSyncEntry>& e) { return !e->Synchronous && e->Token == thread; });
}

void TThread::SetWakeMainThread(std::function<void()> wake)
{
    auto& q = SyncQueue();
    std::lock_guard guard(q.Lock);
    q.Wake = std::move(wake);
}

void TThread::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t TThread::GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool CheckSynchronize(uint32_t timeoutMs)
{
    if (!TThread::CurrentThreadIsMain())
        throw EThread("CheckSynchronize called from a thread that is not the main thread");
    auto& q = SyncQueue();
    std::deque<std::shared_ptr<TSyncEntry>> batch;
    {
        std::unique_lock lock(q.Lock);
        if (q.Entries.empty() && timeoutMs > 0)
            q.Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.Entries.empty(); });
        // Taking the whole queue at once lets procedures post without deadlock, and keeps one that
        // reposts itself from holding this call forever.
        batch.swap(q.Entries);
    }
    if (batch.empty()) return false;
    for (size_t i = 0; i < batch.size(); ++i) {
        auto& e = batch[i];
        std::exception_ptr error;
        try {
            e->Proc();
        } catch (...) {
            error = std::current_exception();
        }
        if (e->Synchronous) {
            {
                std::lock_guard guard(q.Lock);
                e->Error = error;
                e->Done = true;
            }
            q.Finished.notify_all();
        } else if (error) {
            // A queued procedure has no caller to report to: the rest of the batch goes
            // back to the queue, and the loop that drains it sees the exception.
            std::lock_guard guard(q.Lock);
            // With A, B, C in the batch and D posted meanwhile, a throw from B (i = 1) leaves C, D
            // in the queue: order is kept and B is not run again.
            q.Entries.insert(q.Entries.begin(), batch.begin() + static_cast<long>(i) + 1, batch.end());
            std::rethrow_exception(error);
        }
    }
    return true;
}

} // namespace fmx
