#include "framework/core/mapped_file.h"

#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fmx {

namespace {

// One live mapping: Begin 0 when free, 1 while being set up or taken down. The bus error
// handler reads these, so they are plain atomics and nothing here allocates.
struct TGuardSlot {
    std::atomic<uintptr_t> Begin{0};
    std::atomic<uintptr_t> End{0}; // of the file's pages
};

constexpr std::size_t SlotCount = 64;
TGuardSlot gSlots[SlotCount];
struct sigaction gPrevious { };
uintptr_t gPageSize = 4096;
// Written by the handler: initial-exec, so no access can allocate.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tPagesCut = 0;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (TGuardSlot& slot : gSlots) {
        const uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        if (begin <= 1 || address < begin || address >= slot.End.load(std::memory_order_acquire)) continue;
        // A page the file no longer has: zeros in its place, and the access runs again.
        void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
        if (::mmap(page, gPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            ++tPagesCut;
            return;
        }
        break;
    }
    // Not ours: what was there before. A default or ignored disposition ends the process as it
    // would have, once the access runs again.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        gPrevious.sa_sigaction(signal, info, context);
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
    } else {
        std::signal(signal, SIG_DFL);
    }
}

bool GuardInstalled()
{
    static const bool installed = [] {
        gPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action { };
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &gPrevious) == 0;
    }();
    return installed;
}

TGuardSlot* ClaimSlot()
{
    for (TGuardSlot& slot : gSlots) {
        uintptr_t expected = 0;
        if (slot.Begin.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return &slot;
    }
    return nullptr;
}

TGuardSlot* SlotOf(const char* p)
{
    for (TGuardSlot& slot : gSlots)
        if (slot.Begin.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(p)) return &slot;
    return nullptr;
}

} // namespace

void TByteBufferRelease::operator()(char* p) const noexcept
{
    if (!MappedBytes) {
        delete[] p;
        return;
    }
    if (TGuardSlot* slot = SlotOf(p)) {
        slot->Begin.store(1, std::memory_order_release);
        slot->End.store(0, std::memory_order_release);
        slot->Begin.store(0, std::memory_order_release);
    }
    ::munmap(p, MappedBytes);
}

TByteBuffer MapFileBytes(int fd, uint64_t offset, std::size_t n)
{
    if (n == 0 || n > (std::size_t(1) << 46) || !GuardInstalled() || offset % gPageSize) return {};
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::size_t fileSpan = (n + gPageSize - 1) & ~std::size_t(gPageSize - 1);
    const std::size_t total = fileSpan + gPageSize;
    TGuardSlot* slot = ClaimSlot();
    if (!slot) return {};
    // The whole span reserved as zeros first, the file then laid over its start.
    void* area = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area != MAP_FAILED &&
        ::mmap(area, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, off_t(offset)) == MAP_FAILED) {
        ::munmap(area, total);
        area = MAP_FAILED;
    }
    if (area == MAP_FAILED) {
        slot->Begin.store(0, std::memory_order_release);
        return {};
    }
    slot->End.store(reinterpret_cast<uintptr_t>(area) + fileSpan, std::memory_order_release);
    slot->Begin.store(reinterpret_cast<uintptr_t>(area), std::memory_order_release);
    return TByteBuffer(static_cast<char*>(area), TByteBufferRelease{total});
}

uint64_t MappedPagesCut() noexcept { return tPagesCut; }

} // namespace fmx
