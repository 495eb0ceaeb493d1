/*
 * Makes, parses, prints, compares and hashes GUIDs. A new id takes 16 bytes from a per-thread
 * pool, which RandomBytes refills from the kernel or, failing that, from a seeded engine; NewGuid
 * then sets the version and variant bits. Parsing checks the fixed layout first and reads the
 * digits afterwards. D1 to D3 are held as numbers and D4 as bytes in text order, which printing
 * and ordering both rely on.
 */
#include "framework/core/guid.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <random>
#include <unistd.h>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"

namespace fmx {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the digits from the highest down: "1F" gives 1, then 1 << 4 | 15 = 31. The caller makes
// sure that pos + digits lies inside the text and that digits is at most 16, or the top bits are
// shifted out.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t& out)
{
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

void RandomBytes(uint8_t* buf, size_t count)
{
    size_t got = 0;
    // One system call where the kernel offers it: every texture asset of a model takes an id.
    while (got < count) {
        // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random source is
        // not ready; the bytes still missing then come from the steps below, which carry on at
        // got.
        const ssize_t n = ::getrandom(buf + got, count - got, GRND_NONBLOCK);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    int fd = got < count ? ::open("/dev/urandom", O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        while (got < count) {
            ssize_t n = ::read(fd, buf + got, count - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    if (got < count) {
        // No urandom (a chroot, say): a seeded engine still gives distinct ids.
        static std::mutex lock;
        static std::mt19937_64 engine{std::random_device{}()};
        std::lock_guard guard(lock);
        for (; got < count; ++got) buf[got] = static_cast<uint8_t>(engine());
    }
}

// Random bytes for new ids, fetched a batch at a time: a model's load makes an id for every
// material and texture asset, and one system call each showed in the load's cost. A forked
// child drops what its parent had fetched, so the two never hand out the same ids.
std::atomic<uint32_t> ForkGeneration{0};

// Count must not exceed the 512 bytes of the pool. One fill serves 32 ids of 16 bytes; a remainder
// smaller than count is overwritten by the refill.
void TakeIdBytes(uint8_t* buf, size_t count)
{
    struct TPool {
        uint8_t Bytes[512];
        size_t Left = 0;
        uint32_t Generation = 0;
    };
    thread_local TPool pool;
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { ForkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    const uint32_t generation = ForkGeneration.load(std::memory_order_relaxed);
    if (pool.Generation != generation) pool.Left = 0, pool.Generation = generation;
    if (pool.Left < count) {
        RandomBytes(pool.Bytes, sizeof pool.Bytes);
        pool.Left = sizeof pool.Bytes;
    }
    // The unused bytes are the last Left ones: with 496 left, the next id starts at offset 16.
    uint8_t* from = pool.Bytes + sizeof pool.Bytes - pool.Left;
    std::memcpy(buf, from, count);
    std::memset(from, 0, count); // what was handed out is not kept
    pool.Left -= count;
}

} // namespace

bool TryStringToGUID(std::string_view t, TGUID& guid)
{
    // The length is tested first, so the fixed positions read here and below exist.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
        return false;
    TGUID g;
    uint64_t v = 0;
    if (!ReadHex(t, 1, 8, v)) return false;
    g.D1 = static_cast<uint32_t>(v);
    if (!ReadHex(t, 10, 4, v)) return false;
    g.D2 = static_cast<uint16_t>(v);
    if (!ReadHex(t, 15, 4, v)) return false;
    g.D3 = static_cast<uint16_t>(v);
    // Start of each D4 byte in the text; the step from 22 to 25 skips the dash at 24.
    static const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, pos[i], 2, v)) return false;
        g.D4[i] = static_cast<uint8_t>(v);
    }
    // Assigned only once every digit has been read, so a failed parse leaves the caller's guid as
    // it was.
    guid = g;
    return true;
}

TGUID StringToGUID(std::string_view text)
{
    TGUID g;
    if (!TryStringToGUID(text, g)) throw EConvertError(Format("'%s' is not a valid GUID value", {std::string(text)}));
    return g;
}

TGUID TGUID::Create(std::string_view text) { return StringToGUID(text); }

std::string GUIDToString(const TGUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
        g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

std::string TGUID::ToString() const { return GUIDToString(*this); }

TGUID TGUID::NewGuid()
{
    uint8_t b[16];
    TakeIdBytes(b, sizeof b);
    TGUID g;
    g.D1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    g.D2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    // The top four bits give way to the version: bytes AB CD become 4BCD.
    g.D3 = static_cast<uint16_t>((((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000); // version 4
    std::memcpy(g.D4, b + 8, 8);
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return g;
}

bool TGUID::IsEmpty() const { return *this == TGUID{}; }

bool operator==(const TGUID& a, const TGUID& b)
{
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
}

bool operator<(const TGUID& a, const TGUID& b)
{
    // Fields compare as unsigned numbers and D4 byte by byte, so the order is that of the
    // upper-case text form.
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    return std::memcmp(a.D4, b.D4, 8) < 0;
}

} // namespace fmx

size_t std::hash<fmx::TGUID>::operator()(const fmx::TGUID& g) const noexcept
{
    uint64_t lo = 0;
    std::memcpy(&lo, g.D4, 8);
    uint64_t hi = (uint64_t{g.D1} << 32) | (uint64_t{g.D2} << 16) | g.D3;
    return static_cast<size_t>(hi * 0x9E3779B97F4A7C15ull ^ (lo + 0x632BE59BD9B4E019ull + (hi << 6) + (hi >> 2)));
}
