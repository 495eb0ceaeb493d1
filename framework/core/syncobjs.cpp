/*
 * Provides a lock for each object, made on demand and kept in the object's FMonitor, and an event
 * made of a flag, a mutex and a condition variable. SetEvent raises the flag before it notifies
 * and WaitFor tests it under the lock, so a signal sent before the wait still counts.
 */
#include "framework/core/syncobjs.h"

#include <chrono>

namespace fmx {

std::recursive_mutex& TMonitor::MutexOf(const TObject* obj)
{
    if (!obj) throw EArgumentException("TMonitor: no object");
    void* current = obj->FMonitor.load(std::memory_order_acquire);
    if (!current) {
        auto* made = new std::recursive_mutex;
        void* expected = nullptr;
        // Racing threads must end up with one mutex: the loser's exchange fails and loads the
        // winner's pointer into expected.
        if (obj->FMonitor.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            current = made;
        } else {
            delete made; // another thread was first
            current = expected;
        }
    }
    return *static_cast<std::recursive_mutex*>(current);
}

void TMonitor::Enter(const TObject* obj) { MutexOf(obj).lock(); }
bool TMonitor::TryEnter(const TObject* obj) { return MutexOf(obj).try_lock(); }
void TMonitor::Exit(const TObject* obj) { MutexOf(obj).unlock(); }

void TEvent::SetEvent()
{
    {
        std::lock_guard guard(FLock);
        FSignaled = true;
    }
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard guard(FLock);
    FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock lock(FLock);
    auto ready = [this] { return FSignaled; };
    // As a plain timeout this value would expire after about 49.7 days.
    if (timeoutMs == INFINITE)
        FCond.wait(lock, ready);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return TWaitResult::wrTimeout;
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
}

} // namespace fmx
