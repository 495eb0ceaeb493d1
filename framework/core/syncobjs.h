#pragma once
// Locks: the per-object re-entrant monitor (TMonitor), critical sections, events and
// interlocked arithmetic.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/core/classes.h"

namespace fmx {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Every TObject can be locked, re-entrantly, by the thread that holds it. The mutex is
// made on first use and freed with the object; an object must not be freed while locked.
class TMonitor
{
public:
    static void Enter(const TObject* obj);
    static bool TryEnter(const TObject* obj);
    static void Exit(const TObject* obj);

private:
    static std::recursive_mutex& MutexOf(const TObject* obj);
};

// Holds an object's monitor for a scope.
class TObjectLock
{
public:
    explicit TObjectLock(const TObject* obj) : FObj(obj) { TMonitor::Enter(obj); }
    ~TObjectLock() { TMonitor::Exit(FObj); }
    TObjectLock(const TObjectLock&) = delete;
    TObjectLock& operator=(const TObjectLock&) = delete;

private:
    const TObject* FObj;
};

// Re-entrant, as the platform's critical section.
class TCriticalSection : public TObject
{
public:
    void Enter() { FMutex.lock(); }
    void Acquire() { FMutex.lock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Leave() { FMutex.unlock(); }
    void Release() { FMutex.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { FMutex.lock(); }
    void unlock() { FMutex.unlock(); }
    bool try_lock() { return FMutex.try_lock(); }

private:
    std::recursive_mutex FMutex;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

class TEvent : public TObject
{
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignaled(initialState)
    { }
    void SetEvent();
    void ResetEvent();
    // An auto-reset event is reset by the wait it ends.
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FManualReset;
    bool FSignaled;
};

// The platform's locked list: a list guarded by its own lock. LockList returns the list
// with the lock held until UnlockList; TThreadList::TLocked does both for a scope.
template <class T> class TThreadList : public TObject
{
public:
    // Duplicates are ignored on Add, as the platform's default.
    void Add(const T& item)
    {
        std::lock_guard guard(FLock);
        for (const auto& i : FList)
            if (i == item) return;
        FList.push_back(item);
    }
    void Remove(const T& item)
    {
        std::lock_guard guard(FLock);
        for (auto it = FList.begin(); it != FList.end(); ++it)
            if (*it == item) {
                FList.erase(it);
                return;
            }
    }
    void Clear()
    {
        std::lock_guard guard(FLock);
        FList.clear();
    }
    std::vector<T>& LockList()
    {
        FLock.lock();
        return FList;
    }
    void UnlockList() { FLock.unlock(); }

    class TLocked
    {
    public:
        explicit TLocked(TThreadList& list) : FOwner(list), FList(list.LockList()) { }
        ~TLocked() { FOwner.UnlockList(); }
        TLocked(const TLocked&) = delete;
        TLocked& operator=(const TLocked&) = delete;
        std::vector<T>& operator*() { return FList; }
        std::vector<T>* operator->() { return &FList; }

    private:
        TThreadList& FOwner;
        std::vector<T>& FList;
    };

private:
    std::recursive_mutex FLock;
    std::vector<T> FList;
};

// Atomic arithmetic on plain integers; each returns the new value (Exchange and
// CompareExchange the old one), as the platform's TInterlocked.
struct TInterlocked {
    template <class T> static T Increment(T& target) { return std::atomic_ref<T>(target).fetch_add(1) + 1; }
    template <class T> static T Decrement(T& target) { return std::atomic_ref<T>(target).fetch_sub(1) - 1; }
    template <class T> static T Add(T& target, T increment)
    {
        return std::atomic_ref<T>(target).fetch_add(increment) + increment;
    }
    template <class T> static T Exchange(T& target, T value) { return std::atomic_ref<T>(target).exchange(value); }
    template <class T> static T CompareExchange(T& target, T value, T comparand)
    {
        std::atomic_ref<T>(target).compare_exchange_strong(comparand, value);
        return comparand;
    }
};

} // namespace fmx
