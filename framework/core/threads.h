#pragma once
// Threads and the main-thread queue. Work for the main (user-interface) thread is posted
// with TThread::Queue (asynchronous) or TThread::Synchronize (waits); the application
// loop, and tests, run it with CheckSynchronize.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/classes.h"
#include "framework/core/sysutils.h"

namespace fmx {

class EThread : public Exception
{
public:
    using Exception::Exception;
};

// A thread whose work is Execute. The constructor does not start it (a thread "created
// running" on the platform is constructed, then started): call Start once the object is
// complete, so that Execute never sees a half-built object. A derived destructor stops and waits for its thread
// (Terminate, WaitFor) before its own members go; the base destructor does so too, as a
// last resort.
class TThread : public TObject
{
public:
    using TProc = std::function<void()>;

    TThread();
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Asks Execute to stop; it polls Terminated.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // Waits for Execute to end and returns ReturnValue. On the main thread it keeps
    // running the main-thread queue meanwhile, so a worker in Synchronize cannot deadlock.
    int WaitFor();
    int ReturnValue() const { return FReturnValue; }
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }
    std::thread::id ThreadID() const { return FThreadID; }

    // Runs on the main thread after Execute (queued there).
    std::function<void(TThread*)> OnTerminate;

    // Posts proc to the main thread; on the main thread it runs at once. thread is the
    // token RemoveQueuedEvents matches (may be null).
    static void Queue(const void* thread, TProc proc);
    // Posts even when called on the main thread.
    static void ForceQueue(const void* thread, TProc proc);
    // Runs proc on the main thread and waits; inline on the main thread. An exception of
    // proc is raised again in the caller.
    static void Synchronize(const void* thread, TProc proc);
    // Drops the queued (not the waiting) entries of that token.
    static void RemoveQueuedEvents(const void* thread);
    static bool CurrentThreadIsMain();
    static std::thread::id MainThreadID();
    // Called after something is posted, from the posting thread: lets a loop that sleeps
    // in its event wait wake up.
    static void SetWakeMainThread(std::function<void()> wake);
    static void Sleep(uint32_t ms);
    static uint64_t GetTickCount64();
    // Milliseconds, wrapping at 2^32 as the platform's 32-bit tick count.
    static uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

protected:
    virtual void Execute() = 0;
    // Called by Terminate (on the calling thread).
    virtual void TerminatedSet() { }
    void Queue(TProc proc) { Queue(this, std::move(proc)); }
    void Synchronize(TProc proc) { Synchronize(this, std::move(proc)); }
    void SetReturnValue(int value) { FReturnValue = value; }

private:
    void Run();

    std::thread FThread;
    std::thread::id FThreadID;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    int FReturnValue = 0;
    std::exception_ptr FFatalException;
};

// Runs what is on the main-thread queue: waits up to timeoutMs for a first entry, then
// runs every entry present (entries posted meanwhile wait for the next call). Returns
// whether anything ran. Only the main thread may call it (EThread otherwise).
bool CheckSynchronize(uint32_t timeoutMs = 0);

} // namespace fmx
