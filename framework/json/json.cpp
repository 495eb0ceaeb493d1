#include "framework/json/json.h"

#include "framework/core/large_block.h"
#include "framework/core/node_pool.h"
#include "framework/core/utf8.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace fmx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A copy of text in a pool node of its own (the heap's past the pool's size); null when empty.
char* CopyText(std::string_view text)
{
    if (text.empty()) return nullptr;
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw EJSONException(
            "A JSON string cannot hold more than " + std::to_string(std::numeric_limits<uint32_t>::max()) + " bytes");
    auto* copy = static_cast<char*>(NodePoolAllocate(text.size()));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumber(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    if (s[i] == '0')
        ++i;
    else if (s[i] >= '1' && s[i] <= '9')
        while (i < n && IsDigit(s[i])) ++i;
    else
        return false;
    if (i < n && s[i] == '.') {
        const size_t start = ++i;
        while (i < n && IsDigit(s[i])) ++i;
        if (i == start) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t start = i;
        while (i < n && IsDigit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == n;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

template <class T> T ParseInteger(std::string_view text)
{
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) RaiseInvalidInteger(text);
    return value;
}

// Length of the well-formed UTF-8 sequence at s (1 to 4), or 0 when the bytes there are not
// one (overlong forms, surrogates and code points beyond U+10FFFF included).
size_t UTF8SequenceLength(const unsigned char* s, size_t n)
{
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && s[i] >= lo && s[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Offset of the first byte that does not start a well-formed sequence, or n.
size_t FirstInvalidUTF8(const char* text, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t len = UTF8SequenceLength(s + i, n - i);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

// Our strings are UTF-8 by convention but may carry stray bytes (an 8-bit file name, say).
// Written as they are, they would make a document that no reader accepts; each bad byte
// becomes U+FFFD instead, as decoding such bytes into platform text would do.
std::string RepairUTF8(const char* text, size_t n, size_t firstBad)
{
    std::string out(text, firstBad);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = firstBad;
    while (i < n) {
        const size_t len = UTF8SequenceLength(s + i, n - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

// Output stream for RapidJSON's writers, appending to a std::string through a local block (no
// zero-filled growth of the target, one copy per block). Every "/" goes out as "\/" (it only
// occurs inside strings), as the platform's writer does; with Pretty, the writer's line feeds
// (strings never hold a raw one) become the requested line break.
template <bool Pretty> class TTextSink
{
public:
    typedef char Ch;

    TTextSink(std::string& out, std::string_view lineBreak) : FOut(out), FLineBreak(lineBreak) { }
    TTextSink(const TTextSink&) = delete;
    TTextSink& operator=(const TTextSink&) = delete;

    [[gnu::always_inline]] void Put(char c)
    {
        if (c == '/') {
            Raw('\\');
            Raw('/');
            return;
        }
        if constexpr (Pretty) {
            if (c == '\n') {
                for (char l : FLineBreak) Raw(l);
                return;
            }
        }
        Raw(c);
    }
    void Flush() { }
    // Moves what is left in the block to the target; called once the writer is done.
    void Finish()
    {
        FOut.append(FBlock, FUsed);
        FUsed = 0;
    }

private:
    [[gnu::always_inline]] void Raw(char c)
    {
        if (FUsed == sizeof FBlock) [[unlikely]]
            Finish();
        FBlock[FUsed++] = c;
    }

    std::string& FOut;
    std::string_view FLineBreak;
    size_t FUsed = 0;
    char FBlock[16384];
};

rapidjson::SizeType CheckedSize(size_t n)
{
    if (n > std::numeric_limits<rapidjson::SizeType>::max()) throw EJSONException("JSON string too long to write");
    return static_cast<rapidjson::SizeType>(n);
}

template <class W> void WriteText(W& w, std::string_view s, bool key)
{
    const size_t bad = FirstInvalidUTF8(s.data(), s.size());
    if (bad == s.size()) {
        key ? w.Key(s.data(), CheckedSize(s.size())) : w.String(s.data(), CheckedSize(s.size()));
        return;
    }
    const std::string fixed = RepairUTF8(s.data(), s.size(), bad);
    key ? w.Key(fixed.data(), CheckedSize(fixed.size())) : w.String(fixed.data(), CheckedSize(fixed.size()));
}

// The first and last sizeof(W) bytes of n (sizeof(W) <= n <= 2 sizeof(W)), which together cover them.
template <class W> [[gnu::always_inline]] inline void CopyEnds(char* d, const char* s, size_t n) noexcept
{
    W a, b;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + n - sizeof b, sizeof b);
    std::memcpy(d, &a, sizeof a);
    std::memcpy(d + n - sizeof b, &b, sizeof b);
}

// A short text copied without a call, as most numbers, names and strings of a document are: at
// most two overlapping loads and stores of one width, never past n bytes.
[[gnu::always_inline]] inline void CopyShortText(char* d, const char* s, size_t n) noexcept
{
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        CopyEnds<__m128i>(d, s, n);
    } else if (n >= 8) {
        CopyEnds<uint64_t>(d, s, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(d, s, n);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

// The compact text without a general-purpose writer: numbers are copied as they are, strings
// escaped as RapidJSON's writer does ("\"", "\\", \b \t \n \f \r, other control characters
// as \u00XX with upper-case digits, nothing else), plus "/" as "\/".
class TCompactWriter
{
public:
    explicit TCompactWriter(std::string& out) : FOut(out) { }
    TCompactWriter(const TCompactWriter&) = delete;
    TCompactWriter& operator=(const TCompactWriter&) = delete;
    ~TCompactWriter() { GiveBack(); }

    void Value(const TJSONValue* v)
    {
        if (!v) {
            Literal("null", 4);
            return;
        }
        switch (v->Kind()) {
        case TJSONKind::Null: Literal("null", 4); break;
        case TJSONKind::False: Literal("false", 5); break;
        case TJSONKind::True: Literal("true", 4); break;
        case TJSONKind::Number: {
            const std::string_view t = static_cast<const TJSONNumber*>(v)->Text();
            Append(t.data(), t.size());
            break;
        }
        case TJSONKind::String: Text(static_cast<const TJSONString*>(v)->Text()); break;
        case TJSONKind::Array: {
            const auto& array = *static_cast<const TJSONArray*>(v);
            Put('[');
            bool first = true;
            for (const auto& e : array) {
                if (!first) Put(',');
                first = false;
                Value(e.get());
            }
            Put(']');
            break;
        }
        case TJSONKind::Object: {
            Put('{');
            bool first = true;
            for (const auto& p : *static_cast<const TJSONObject*>(v)) {
                if (!first) Put(',');
                first = false;
                Text(p->Name());
                Put(':');
                Value(p->JsonValue());
            }
            Put('}');
            break;
        }
        }
    }

    // The text goes to the target in one piece, reserved at its final size: no growing copy
    // of a big text, and no pass over the tree beforehand to size it. A big target is fresh
    // memory, whose page faults cost more than the copy: it asks for huge pages.
    void Finish()
    {
        Seal();
        size_t total = 0;
        for (const TChunk& c : FChunks) total += c.Used;
        FOut.reserve(FOut.size() + total);
        if (total >= LargeBlockThreshold) AdviseHugePages(FOut.data() + FOut.size(), total);
        for (const TChunk& c : FChunks) FOut.append(c.Data, c.Used);
        GiveBack();
    }

private:
    // Strings are mostly plain ASCII: the first byte that needs a look is found eight at a
    // time, and a plain string goes out in one copy with its quotes.
    void Text(std::string_view str)
    {
        const char* s = str.data();
        const size_t n = str.size();
        CheckedSize(n);
        const size_t plain = PlainPrefix(s, n);
        if (plain == n && Room() >= n + 2) {
            *FNext = '"';
            if (n) std::memcpy(FNext + 1, s, n); // an empty view may have no address
            FNext[n + 1] = '"';
            FNext += n + 2;
            return;
        }
        Put('"');
        Escaped(s, n, plain);
        Put('"');
    }

    // One pass: runs that need nothing are copied together; escapes and U+FFFD for bytes that
    // are not well-formed UTF-8 go in between.
    void Escaped(const char* s, size_t n, size_t i)
    {
        const auto* u = reinterpret_cast<const unsigned char*>(s);
        size_t run = 0;
        while (i < n) {
            const unsigned char c = u[i];
            if (kPlain[c]) {
                ++i;
                continue;
            }
            if (c >= 0x80) {
                const size_t len = UTF8SequenceLength(u + i, n - i);
                if (len != 0) {
                    i += len;
                    continue;
                }
                Append(s + run, i - run);
                Append("\xEF\xBF\xBD", 3);
                run = ++i;
                continue;
            }
            Append(s + run, i - run);
            run = ++i;
            char esc[6] = {'\\', 0, 0, 0, 0, 0};
            size_t len = 2;
            switch (c) {
            case '"': esc[1] = '"'; break;
            case '\\': esc[1] = '\\'; break;
            case '/': esc[1] = '/'; break;
            case '\b': esc[1] = 'b'; break;
            case '\t': esc[1] = 't'; break;
            case '\n': esc[1] = 'n'; break;
            case '\f': esc[1] = 'f'; break;
            case '\r': esc[1] = 'r'; break;
            default:
                esc[1] = 'u';
                esc[2] = '0';
                esc[3] = '0';
                esc[4] = "0123456789ABCDEF"[c >> 4];
                esc[5] = "0123456789ABCDEF"[c & 15];
                len = 6;
            }
            Append(esc, len);
        }
        Append(s + run, n - run);
    }

    // Length of the leading run of bytes that go out as they are.
    static size_t PlainPrefix(const char* s, size_t n)
    {
        constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
        auto hasZero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, s + i, 8);
            // A control character, a byte from 0x80 up, '"', '\\' or '/' stops the run.
            const uint64_t stop = ((x - kOnes * 0x20) | x | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\')) |
                                      hasZero(x ^ (kOnes * '/'))) &
                kHigh;
            if (stop) break;
        }
        const auto* u = reinterpret_cast<const unsigned char*>(s);
        while (i < n && kPlain[u[i]]) ++i;
        return i;
    }

    // ASCII that goes out as it is.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\' && c != '/';
        return t;
    }();

    size_t Room() const { return static_cast<size_t>(FEnd - FNext); }

    void Put(char c)
    {
        if (FNext == FEnd) [[unlikely]]
            NewChunk();
        *FNext++ = c;
    }
    template <size_t N> void Literal(const char (&text)[N], size_t n)
    {
        if (Room() < N) [[unlikely]] {
            Append(text, n);
            return;
        }
        std::memcpy(FNext, text, N); // the terminating zero is overwritten by what follows
        FNext += n;
    }
    // Before the first chunk there is no buffer, and memcpy even of nothing into null is
    // undefined: empty runs and an empty room copy nothing. Short runs (names, numbers) are
    // copied inline, without a call.
    void Append(const char* s, size_t n)
    {
        if (n <= 16 && Room() >= 16) [[likely]] {
            CopyShortText(FNext, s, n);
            FNext += n;
            return;
        }
        if (n == 0) return;
        while (Room() < n) [[unlikely]]
            {
                if (const size_t room = Room()) {
                    std::memcpy(FNext, s, room);
                    FNext += room;
                    s += room;
                    n -= room;
                }
                NewChunk();
            }
        std::memcpy(FNext, s, n);
        FNext += n;
    }
    // The text is gathered in the writer's own first chunk, then in whole pool blocks: for a
    // big text those are the blocks a freed tree left mapped, not fresh pages to fault in.
    struct TChunk {
        char* Data;
        size_t Used;
    };
    static constexpr size_t kSmallRoom = 4096;
    void Seal()
    {
        if (!FChunks.empty()) FChunks.back().Used = static_cast<size_t>(FNext - FChunks.back().Data);
    }
    void NewChunk()
    {
        Seal();
        char* data;
        size_t size;
        if (FChunks.empty()) {
            data = FLocal;
            size = sizeof FLocal;
        } else {
            FChunks.reserve(FChunks.size() + 1);
            data = static_cast<char*>(NodePoolTakeBlock());
            size = NodePoolBlockSize;
        }
        FChunks.push_back({data, 0});
        FNext = data;
        FEnd = data + size;
    }
    void GiveBack() noexcept
    {
        for (const TChunk& c : FChunks)
            if (c.Data != FLocal) NodePoolGiveBlock(c.Data);
        FChunks.clear();
        FNext = FEnd = nullptr;
    }

    std::string& FOut;
    std::vector<TChunk> FChunks;
    char* FNext = nullptr;
    char* FEnd = nullptr;
    char FLocal[kSmallRoom];
};

template <class W> void WriteValue(W& w, const TJSONValue* v)
{
    if (!v) {
        w.Null();
        return;
    }
    switch (v->Kind()) {
    case TJSONKind::Null: w.Null(); break;
    case TJSONKind::False: w.Bool(false); break;
    case TJSONKind::True: w.Bool(true); break;
    case TJSONKind::Number: {
        const std::string_view t = static_cast<const TJSONNumber*>(v)->Text();
        w.RawValue(t.data(), t.size(), rapidjson::kNumberType);
        break;
    }
    case TJSONKind::String: WriteText(w, static_cast<const TJSONString*>(v)->Text(), false); break;
    case TJSONKind::Array:
        w.StartArray();
        for (const auto& e : *static_cast<const TJSONArray*>(v)) WriteValue(w, e.get());
        w.EndArray();
        break;
    case TJSONKind::Object:
        w.StartObject();
        for (const auto& p : *static_cast<const TJSONObject*>(v)) {
            WriteText(w, p->Name(), true);
            WriteValue(w, p->JsonValue());
        }
        w.EndObject();
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// The general path: %.15G from the standard library, exponent rewritten.
size_t FloatToJSONTextGeneral(double value, char* buf)
{
    // %.15G gives the platform's general format (fixed for 1E-4 <= |v| < 1E15 after rounding,
    // trailing zeros dropped); only its exponent is written differently: "1E-7", "1E20".
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::general, 15);
    const size_t n = static_cast<size_t>(r.ptr - tmp);
    const char* e = static_cast<const char*>(std::memchr(tmp, 'e', n));
    if (!e) {
        std::memcpy(buf, tmp, n);
        return n;
    }
    size_t len = static_cast<size_t>(e - tmp);
    std::memcpy(buf, tmp, len);
    buf[len++] = 'E';
    const char* p = e + 1;
    const char* end = tmp + n;
    if (*p == '-') buf[len++] = '-';
    if (*p == '-' || *p == '+') ++p;
    while (p + 1 < end && *p == '0') ++p;
    while (p < end) buf[len++] = *p++;
    return len;
}

constexpr uint64_t kPow10[19] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull};

constexpr char kDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";

// The 15 decimal digits of q (10^14 <= q < 10^15) into out, in 32-bit halves.
void Write15Digits(uint64_t q, char* out)
{
    uint32_t hi = static_cast<uint32_t>(q / 100000000u); // 7 digits
    uint32_t lo = static_cast<uint32_t>(q % 100000000u); // 8 digits
    for (int i = 13; i >= 7; i -= 2) {
        std::memcpy(out + i, kDigitPairs + 2 * (lo % 100), 2);
        lo /= 100;
    }
    for (int i = 5; i >= 1; i -= 2) {
        std::memcpy(out + i, kDigitPairs + 2 * (hi % 100), 2);
        hi /= 100;
    }
    out[0] = static_cast<char>('0' + hi);
}

// Fixed-form values (1E-4 <= |v| < 1E15 after rounding) straight from the binary value:
// v = m * 2^-sh exactly, so v * 10^s = m * 10^s / 2^sh is split into quotient and remainder
// in 128-bit integers and rounded to 15 digits, halves to even as the standard library does.
// Returns 0 when the value lies outside that range (the general path takes it).
size_t FloatToJSONTextFixed(double value, char* buf)
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // 2^-14 < 1E-4 and 2^50 > 1E15: anything outside cannot be fixed form.
    if (biased < 1023 - 14 || biased > 1023 + 49) return 0;
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int sh = 1075 - biased; // value = m / 2^sh, 3 <= sh <= 66
    const int e2 = biased - 1023; // floor(log2 |v|)
    // floor(e2 * log10(2)) is X or X - 1 for X = floor(log10 |v|).
    int x = (e2 * 78913) >> 18;
    using u128 = unsigned __int128;
    u128 q = 0, rem = 0;
    for (;;) {
        const int s = 14 - x;
        if (s < 0 || s > 18) return 0;
        const u128 p = static_cast<u128>(m) * kPow10[s];
        q = p >> sh;
        rem = p & ((u128{1} << sh) - 1);
        if (q < kPow10[15]) break;
        ++x;
    }
    const u128 half = u128{1} << (sh - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
    if (q == kPow10[15]) {
        q = kPow10[14];
        ++x;
    }
    if (x < -4 || x > 14) return 0;
    char digits[15];
    Write15Digits(static_cast<uint64_t>(q), digits);
    int n = 15;
    while (digits[n - 1] == '0') --n;
    size_t len = 0;
    if (bits >> 63) buf[len++] = '-';
    if (x >= 0) {
        const int whole = x + 1;
        if (n <= whole) {
            std::memcpy(buf + len, digits, static_cast<size_t>(n));
            std::memset(buf + len + n, '0', static_cast<size_t>(whole - n));
            return len + static_cast<size_t>(whole);
        }
        std::memcpy(buf + len, digits, static_cast<size_t>(whole));
        len += static_cast<size_t>(whole);
        buf[len++] = '.';
        std::memcpy(buf + len, digits + whole, static_cast<size_t>(n - whole));
        return len + static_cast<size_t>(n - whole);
    }
    buf[len++] = '0';
    buf[len++] = '.';
    std::memset(buf + len, '0', static_cast<size_t>(-x - 1));
    len += static_cast<size_t>(-x - 1);
    std::memcpy(buf + len, digits, static_cast<size_t>(n));
    return len + static_cast<size_t>(n);
}

} // namespace

size_t FloatToJSONText(double value, char* buf)
{
    if (!std::isfinite(value))
        throw EJSONException(
            std::isnan(value) ? "NaN has no JSON number form" : "An infinite value has no JSON number form");
    if (value == 0) {
        if (std::signbit(value)) {
            std::memcpy(buf, "-0", 2); // NOLINT(bugprone-not-null-terminated-result): a length goes with it
            return 2;
        }
        buf[0] = '0';
        return 1;
    }
    if (const size_t n = FloatToJSONTextFixed(value, buf)) return n;
    return FloatToJSONTextGeneral(value, buf);
}

TJSONNumber::TJSONNumber(std::string_view text) : TJSONValue(TJSONKind::Number)
{
    if (!IsJSONNumber(text)) throw EJSONException("'" + std::string(text) + "' is not a valid JSON number");
    Assign(text);
}

TJSONNumber::TJSONNumber(Tag, std::string_view text) : TJSONValue(TJSONKind::Number) { Assign(text); }

TJSONNumber::TJSONNumber(Tag, int64_t value) : TJSONValue(TJSONKind::Number)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    Assign(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

TJSONNumber::TJSONNumber(Tag, uint64_t value) : TJSONValue(TJSONKind::Number)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    Assign(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

TJSONNumber::TJSONNumber(Tag, double value) : TJSONValue(TJSONKind::Number)
{
    char buf[40];
    Assign(std::string_view(buf, FloatToJSONText(value, buf)));
}

TJSONNumber::~TJSONNumber()
{
    if (FSmall == kOnHeap && !TextAttached()) {
        THeapText h;
        std::memcpy(&h, FInline, sizeof h);
        delete[] h.Data;
    }
}

void TJSONNumber::Assign(std::string_view text)
{
    if (text.size() <= kInline) {
        FSmall = static_cast<uint8_t>(text.size());
        std::memcpy(FInline, text.data(), text.size());
        return;
    }
    THeapText h{new char[text.size()], text.size()};
    std::memcpy(h.Data, text.data(), text.size());
    std::memcpy(FInline, &h, sizeof h);
    FSmall = kOnHeap;
}

static_assert(sizeof(TJSONNumber) == 32, "a number is meant to take 32 bytes of its pool block");

// ---------------------------------------------------------------------------------------------
// Nodes live in the shared node pool (framework/core/node_pool.h). A big parsed tree gets blocks
// of its own, so that dropping it whole gives them back without a visit to each node.

namespace detail {

// Counts a pair off its name; true when it was the last one. Pairs of one name may by then live
// in different trees, freed on different threads.
bool DropNameRef(const TJSONName* name) noexcept
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(name->Refs)).fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// A parsed tree's own storage (framework/core/node_pool.h). Dropping it whole holds only while
// the tree is as the parser made it: the first change to it (a node added, removed or
// replaced), or its root going into another tree, turns its blocks into ordinary pool blocks,
// and the tree then goes node by node like any other.
class TJSONTreeBlocks : public TNodePoolTree
{
public:
    // Set once the parser hands the tree out.
    const TJSONValue* Root = nullptr;
};

// What the nodes' storage needs of their insides: the parser's node making, the check that a
// tree is still as it was parsed, and the frees.
class TJSONTreeStorage
{
public:
    static TJSONTreeBlocks* BlocksOf(const void* node, uint8_t bits) noexcept
    {
        if (!(bits & TJSONValue::kInTreeBlocks)) return nullptr;
        return static_cast<TJSONTreeBlocks*>(TNodePoolTree::Of(node));
    }
    static TJSONTreeBlocks* BlocksOf(const TJSONValue* v) noexcept { return BlocksOf(v, v->FBits); }
    // Before a change to v's tree, or before v goes into another tree.
    static void Touch(const void* node, uint8_t bits) noexcept
    {
        if (TJSONTreeBlocks* blocks = BlocksOf(node, bits))
            if (blocks->Root) delete blocks; // closes the pool arena: the blocks become ordinary
    }
    static void Touch(const TJSONValue* v) noexcept { Touch(v, v->FBits); }

    // The whole tree goes at once when a dying container is the root of an unchanged parsed tree.
    template <class C> static bool DropParsed(C& root) noexcept
    {
        TJSONTreeBlocks* blocks = BlocksOf(&root);
        if (!blocks || blocks->Root != &root) return false;
        List(root).Forget();
        blocks->DropAll(&root); // the root itself is freed after its destructor
        delete blocks;
        return true;
    }

    class TBuilder;
    class TFree;

private:
    static TJSONList<std::unique_ptr<TJSONValue>>& List(TJSONArray& a) noexcept { return a.FElements; }
    static TJSONList<TJSONPair>& List(TJSONObject& o) noexcept { return o.FPairs; }
};

// Frees a dying container's nodes in one walk down the tree with one batch, counting each
// block down once per run of its nodes. Leaves (strings, numbers, literals) are destroyed in
// place without a virtual call each: their classes are final or have nothing to destroy; so
// are the containers below, after their lists went the same way.
class TJSONTreeStorage::TFree
{
public:
    TFree() = default;
    TFree(const TFree&) = delete;
    TFree& operator=(const TFree&) = delete;

    void Elements(TJSONArray& a) noexcept { List(a.FElements); }
    void Pairs(TJSONObject& o) noexcept { List(o.FPairs); }

private:
    // The items are read, not released: their storage goes with them, and a write to each
    // would only make the walk dirty memory it is about to drop.
    template <class TItem> void List(TJSONList<TItem>& list) noexcept
    {
        TItem* items = list.data();
        for (size_t i = 0, n = list.size(); i < n; ++i) Item(items[i]);
        list.DropStorage(FFree);
    }
    void Item(const std::unique_ptr<TJSONValue>& e) noexcept
    {
        if (TJSONValue* v = e.get()) Node(v);
    }
    // The value goes first; no destructor of the pair, whose storage goes with its list.
    void Item(TJSONPair& p) noexcept
    {
        if (TJSONValue* v = p.FJsonValue.get()) Node(v);
        const TJSONName* name = p.NameRecord();
        if (!name || !DropNameRef(name)) return;
        if (p.FName & TJSONName::kInBlocks)
            FFree.Free(const_cast<TJSONName*>(name));
        else
            FFree.Free(const_cast<TJSONName*>(name), sizeof(TJSONName) + name->Length);
    }
    void Node(TJSONValue* v) noexcept
    {
        switch (v->Kind()) {
        case TJSONKind::Null: static_cast<TJSONNull*>(v)->~TJSONNull(); break;
        case TJSONKind::False:
        case TJSONKind::True:
            v->~TJSONValue(); // TJSONBool is not final
            break;
        case TJSONKind::Number: static_cast<TJSONNumber*>(v)->~TJSONNumber(); break;
        case TJSONKind::String: static_cast<TJSONString*>(v)->~TJSONString(); break;
        case TJSONKind::Array: {
            auto* a = static_cast<TJSONArray*>(v);
            Elements(*a);
            a->~TJSONArray();
            break;
        }
        case TJSONKind::Object: {
            auto* o = static_cast<TJSONObject*>(v);
            Pairs(*o);
            o->~TJSONObject();
            break;
        }
        }
        FFree.Free(v);
    }
    // Every node is the pool's own size (no heap pass-through to tell apart).
    static_assert(sizeof(TJSONString) <= NodePoolMaxSize && sizeof(TJSONArray) <= NodePoolMaxSize &&
        sizeof(TJSONObject) <= NodePoolMaxSize && sizeof(TJSONPair) <= NodePoolMaxSize);

    TNodePoolBatch FFree;
};

// The parser's table of shared names: open addressing over the names' records (tagged as the
// pairs hold them), grown to at most kMaxSlots; once that is half full, further names are
// made one per pair. The table holds no count of its own: a name lives while its pairs do.
class TNameTable
{
public:
    static constexpr size_t kMaxLength = 64;

    // The slot of that name, empty when it is not there yet; null when the table is full.
    uintptr_t* Find(const char* s, size_t n)
    {
        if (FUsed * 2 >= FMask + 1 && !Grow()) {
            uintptr_t* slot = Probe(s, n);
            return *slot ? slot : nullptr;
        }
        return Probe(s, n);
    }
    void Put(uintptr_t* slot, uintptr_t name) noexcept
    {
        FUsed += *slot == 0;
        *slot = name;
    }

private:
    // Room for 64 names before the table grows: a glTF document has 25 to 60 of them, and the
    // growth (a heap table, every name placed again) cost more than clearing the bigger table.
    static constexpr size_t kFirstSlots = 128;
    static constexpr size_t kMaxSlots = 4096;

    // Eight bytes a step (names are at most kMaxLength long), mixed by multiplication.
    static size_t Hash(const char* s, size_t n) noexcept
    {
        uint64_t h = 14695981039346656037ull ^ n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 32;
        }
        if (i < n) {
            // The last one to seven bytes, without a call (and without reading past them).
            const char* t = s + i;
            const size_t r = n - i;
            const uint64_t w = r >= 4 ? Word4(t) | uint64_t{Word4(t + r - 4)} << 32
                                      : static_cast<unsigned char>(t[0]) | static_cast<unsigned char>(t[r / 2]) << 8 |
                    static_cast<unsigned char>(t[r - 1]) << 16;
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 32;
        }
        return static_cast<size_t>(h ^ (h >> 29));
    }
    static const TJSONName* Record(uintptr_t slot) noexcept
    {
        return reinterpret_cast<const TJSONName*>(slot & ~TJSONName::kTagBits);
    }
    // In line in Find: every name of a document comes here, and the call cost a tenth of it.
    [[gnu::always_inline]] uintptr_t* Probe(const char* s, size_t n) noexcept
    {
        for (size_t i = Hash(s, n) & FMask;; i = (i + 1) & FMask) {
            uintptr_t& slot = FSlots[i];
            if (!slot) return &slot;
            const TJSONName* name = Record(slot);
            if (name->Length == n && Same(name->Text(), s, n)) return &slot;
        }
    }

public:
    // Names are short: compared a word at a time without a call.
    static bool Same(const char* a, const char* b, size_t n) noexcept
    {
        if (n >= 8) {
            size_t i = 0;
            for (; i + 8 < n; i += 8)
                if (Word8(a + i) != Word8(b + i)) return false;
            return Word8(a + n - 8) == Word8(b + n - 8);
        }
        if (n >= 4) return Word4(a) == Word4(b) && Word4(a + n - 4) == Word4(b + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    static uint64_t Word8(const char* p) noexcept
    {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    static uint32_t Word4(const char* p) noexcept
    {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }

private:
    bool Grow()
    {
        const size_t size = (FMask + 1) * 2;
        if (size > kMaxSlots) return false;
        std::vector<uintptr_t> old(size, 0);
        old.swap(FMore);
        if (old.empty()) old.assign(FFirst.begin(), FFirst.end());
        FSlots = FMore.data();
        FMask = size - 1;
        for (uintptr_t slot : old)
            if (slot) {
                const TJSONName* name = Record(slot);
                *Probe(name->Text(), name->Length) = slot;
            }
        return true;
    }

    // The first table lies in the parser itself; a document with more names moves to the heap.
    std::array<uintptr_t, kFirstSlots> FFirst{};
    std::vector<uintptr_t> FMore;
    uintptr_t* FSlots = FFirst.data();
    size_t FMask = kFirstSlots - 1;
    size_t FUsed = 0;
};

// Builds our value tree from RapidJSON's SAX events. Numbers arrive as their raw text.
// Elements and pairs wait on shared stacks until their container ends, so that every array
// and object is allocated once at its final size. With blocks of the tree's own, every node
// and list is made there and marked, and heap memory is listed for the drop.
class TJSONTreeStorage::TBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TBuilder>
{
    struct Level {
        bool object;
        size_t start; // of this level's entries on Pairs or Values
    };
    // A pair waiting for its container: its name (as TJSONPair holds it) and its value, owned.
    struct TRawPair {
        uintptr_t Name;
        TJSONValue* Value;
    };
    // Elements and pairs wait here until their container ends. A thread keeps its stacks from
    // parse to parse (small documents come by the hundred), up to kKeptEntries entries each.
    struct TStacks {
        std::vector<Level> Levels;
        std::vector<TJSONValue*> Values;
        std::vector<TRawPair> Pairs;
        bool InUse = false;
    };
    static constexpr size_t kKeptEntries = size_t{1} << 16;
    static TStacks& KeptStacks() noexcept
    {
        static thread_local TStacks stacks;
        return stacks;
    }

public:
    explicit TBuilder(TJSONTreeBlocks* blocks) : FBlocks(blocks)
    {
        TStacks& kept = KeptStacks();
        if (!kept.InUse) {
            FStacks = &kept;
        } else {
            FOwnStacks = std::make_unique<TStacks>();
            FStacks = FOwnStacks.get();
        }
        FStacks->InUse = true;
    }
    TBuilder(const TBuilder&) = delete;
    TBuilder& operator=(const TBuilder&) = delete;
    // What a failed parse left on the stacks is freed; the stacks stay for the thread's next
    // parse unless they grew big.
    ~TBuilder()
    {
        TStacks& st = *FStacks;
        for (TJSONValue* v : st.Values) delete v;
        for (const TRawPair& p : st.Pairs) {
            TJSONPair pair(TJSONPair::TMade{}, p.Name);
            pair.FJsonValue.reset(p.Value);
        }
        st.Values.clear();
        st.Pairs.clear();
        st.Levels.clear();
        if (st.Values.capacity() > kKeptEntries || st.Pairs.capacity() > kKeptEntries) {
            std::vector<TJSONValue*>().swap(st.Values);
            std::vector<TRawPair>().swap(st.Pairs);
        }
        st.InUse = false;
    }

    std::unique_ptr<TJSONValue> FRoot;
    bool FTooDeep = false;
    bool FTooLong = false;

    bool Null() { return Complete(Make<TJSONNull>()); }
    bool Bool(bool b) { return b ? Complete(Make<TJSONTrue>()) : Complete(Make<TJSONFalse>()); }
    // A number takes the bytes its text needs, not the whole class: most are short. Its text,
    // when long, follows it in the same allocation.
    [[gnu::always_inline]] bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        using N = TJSONNumber;
        constexpr size_t head = N::kHead;
        const bool small = n <= N::kInline;
        const size_t bytes = small ? std::max(head + n, size_t{16}) : sizeof(N) + n;
        void* p = Attachable(bytes) ? Take(bytes) : nullptr;
        if (!p) {
            auto number = Make<N>(N::Tag{}, std::string_view(s, n));
            if (FBlocks && number->FSmall == N::kOnHeap) {
                N::THeapText h;
                std::memcpy(&h, number->FInline, sizeof h);
                FBlocks->Keep(h.Data, TNodePoolTree::kCharArray);
            }
            return Complete(std::move(number));
        }
        N* number = ::new (p) N(N::TRaw{});
        if (small) {
            number->FSmall = static_cast<uint8_t>(n);
            CopyShortText(number->FInline, s, n);
        } else {
            char* text = static_cast<char*>(p) + sizeof(N);
            std::memcpy(text, s, n);
            const N::THeapText h{text, n};
            std::memcpy(number->FInline, &h, sizeof h);
            number->FSmall = N::kOnHeap;
            number->FBits |= TJSONValue::kTextAttached;
        }
        return Complete(Mark(number));
    }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        const size_t bytes = sizeof(TJSONString) + n;
        if (void* p = Attachable(bytes) ? Take(bytes) : nullptr) {
            char* text = static_cast<char*>(p) + sizeof(TJSONString);
            CopyShortText(text, s, n);
            return Complete(Mark(::new (p) TJSONString(TJSONString::TAttached{}, text, n)));
        }
        auto string = Make<TJSONString>(std::string_view(s, n));
        if (FBlocks && string->FOwned && n > NodePoolMaxSize)
            FBlocks->Keep(const_cast<char*>(string->FData), TNodePoolTree::kOperatorNew);
        return Complete(std::move(string));
    }
    // The pair is made with its name and waits on the stack for its value.
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        FStacks->Pairs.push_back({Name(s, n), nullptr});
        return true;
    }
    bool StartObject() { return Open(true); }
    bool StartArray() { return Open(false); }
    bool EndObject(rapidjson::SizeType)
    {
        auto object = Make<TJSONObject>();
        return Fill(object->FPairs, FStacks->Pairs) && Complete(std::move(object));
    }
    bool EndArray(rapidjson::SizeType)
    {
        auto array = Make<TJSONArray>();
        return Fill(array->FElements, FStacks->Values) && Complete(std::move(array));
    }

private:
    // Whether a node and its text can share one allocation of that size: in the tree's
    // blocks, or as a pool node (freed as one whatever its size). Under AddressSanitizer every
    // node is the class's own size.
    // A name of a tree's pairs: names repeat from object to object (records of a list, nodes of a
    // scene), so the short ones are shared through a table of bounded size, each counting its
    // pairs. Made in the tree's blocks, or else by NodePoolAllocate (listed for the drop when
    // that is the heap's).
    uintptr_t Name(const char* s, size_t n)
    {
        if (n == 0) return 0;
        if (n > TNameTable::kMaxLength) return NewName(s, n);
        uintptr_t* slot = FNames.Find(s, n);
        if (slot && *slot) {
            auto* name = reinterpret_cast<TJSONName*>(*slot & ~TJSONName::kTagBits);
            if (name->Refs < std::numeric_limits<uint32_t>::max()) {
                ++name->Refs; // the tree is the parser's alone until it is handed out
                return *slot;
            }
        }
        const uintptr_t made = NewName(s, n);
        if (slot) FNames.Put(slot, made);
        return made;
    }
    uintptr_t NewName(const char* s, size_t n)
    {
        const size_t bytes = sizeof(TJSONName) + n;
        void* p;
        uintptr_t bits = 0;
        if (FBlocks) {
            bool inBlocks = false;
            p = Storage(bytes, inBlocks);
            if (inBlocks) bits = TJSONName::kInBlocks;
        } else {
            p = NodePoolAllocate(bytes);
        }
        auto* name = static_cast<TJSONName*>(p);
        name->Refs = 1;
        name->Length = static_cast<uint32_t>(n);
        CopyShortText(reinterpret_cast<char*>(name + 1), s, n);
        return reinterpret_cast<uintptr_t>(name) | bits;
    }

    // A tree's list or name that fits its blocks, bumped out of them in line: every name and
    // container of a small document comes here, and the call was a third of a name's cost.
    [[gnu::always_inline]] void* Storage(size_t bytes, bool& inBlocks)
    {
        if (NodePoolPooled && bytes <= TNodePoolArena::MaxSize) {
            inBlocks = true;
            return FBlocks->Allocate(bytes);
        }
        return FBlocks->AllocateStorage(bytes, inBlocks);
    }

    bool Attachable(size_t bytes) const noexcept
    {
        if constexpr (!NodePoolPooled) return false;
        return FBlocks ? bytes <= TNodePoolArena::MaxSize : bytes <= NodePoolMaxSize;
    }
    void* Take(size_t bytes) { return FBlocks ? FBlocks->Allocate(bytes) : NodePoolAllocate(bytes); }
    template <class T> std::unique_ptr<T> Mark(T* node) noexcept
    {
        if (FBlocks) node->FBits |= TJSONValue::kInTreeBlocks;
        return std::unique_ptr<T>(node);
    }

    template <class T, class... A> std::unique_ptr<T> Make(A&&... args)
    {
        if (!FBlocks) return std::make_unique<T>(std::forward<A>(args)...);
        void* p = FBlocks->Allocate(sizeof(T));
        T* node;
        try {
            node = ::new (p) T(std::forward<A>(args)...);
        } catch (...) {
            NodePoolFreeNode(p);
            throw;
        }
        node->FBits |= TJSONValue::kInTreeBlocks;
        return std::unique_ptr<T>(node);
    }

    // Moves the open level's entries from the stack into the container's list.
    template <class TItem, class TEntry> bool Fill(TJSONList<TItem>& list, std::vector<TEntry>& stack)
    {
        const size_t start = FStacks->Levels.back().start;
        FStacks->Levels.pop_back();
        const size_t n = stack.size() - start;
        if (n == 0) return true;
        if (n > TJSONList<TItem>::MaxCount) {
            FTooLong = true;
            return false;
        }
        const size_t bytes = n * sizeof(TItem);
        void* storage;
        bool pooled;
        if (!FBlocks) {
            storage = NodePoolAllocate(bytes);
            pooled = NodePoolPooled && bytes <= NodePoolMaxSize;
        } else {
            storage = Storage(bytes, pooled);
        }
        auto* items = static_cast<TItem*>(storage);
        const TEntry* entries = stack.data() + start;
        for (size_t i = 0; i < n; ++i) Place(items + i, entries[i]);
        list.Adopt(items, n, pooled);
        stack.resize(start);
        return true;
    }
    static void Place(std::unique_ptr<TJSONValue>* item, TJSONValue* v) noexcept
    {
        ::new (item) std::unique_ptr<TJSONValue>(v);
    }
    static void Place(TJSONPair* item, const TRawPair& p) noexcept
    {
        ::new (item) TJSONPair(TJSONPair::TMade{}, p.Name);
        item->FJsonValue.reset(p.Value);
    }
    // Once per value: in line, without the call and the hand-over of the owning pointer.
    [[gnu::always_inline]] bool Complete(std::unique_ptr<TJSONValue> v)
    {
        TStacks& st = *FStacks;
        if (st.Levels.empty()) {
            FRoot = std::move(v);
        } else if (st.Levels.back().object) {
            st.Pairs.back().Value = v.release();
        } else {
            st.Values.push_back(v.get());
            (void)v.release();
        }
        return true;
    }
    [[gnu::always_inline]] bool Open(bool object)
    {
        TStacks& st = *FStacks;
        if (st.Levels.size() >= static_cast<size_t>(TJSONObject::MaxDepth)) {
            FTooDeep = true;
            return false;
        }
        st.Levels.push_back({object, object ? st.Pairs.size() : st.Values.size()});
        return true;
    }

    TJSONTreeBlocks* FBlocks;
    TStacks* FStacks;
    std::unique_ptr<TStacks> FOwnStacks;
    TNameTable FNames;
};

} // namespace detail

// The reader's scans of a byte buffer, sixteen bytes at a time. Its own versions step one byte
// per call and test for the buffer's end at every step; these never read past the end. They are
// specializations of the reader's templates for MemoryStream: this file is the program's only
// reader of one (any other would have to see them too).
} // namespace fmx

namespace rapidjson {

// The blanks from p on (p is behind a blank), sixteen bytes a step. Runs of two or more are
// mostly indentation: spaces alone are looked for first, and the other blanks only where the
// run goes on with one.
[[gnu::noinline]] inline const char* SkipBlanks(const char* p, const char* const end)
{
    const __m128i sp = _mm_set1_epi8(' ');
    for (; end - p >= 16; p += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(s, sp))) & 0xFFFFu) {
            p += __builtin_ctz(other);
            if (static_cast<unsigned char>(*p) > ' ') return p;
            break;
        }
    }
    const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
    for (; end - p >= 16; p += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, sp), _mm_cmpeq_epi8(s, nl)),
            _mm_or_si128(_mm_cmpeq_epi8(s, cr), _mm_cmpeq_epi8(s, tab)));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(b)) & 0xFFFFu;
        if (other) return p + __builtin_ctz(other);
    }
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

// Called before and after every token: compact text has no blank there, or a single one.
template <> [[gnu::always_inline]] inline void SkipWhitespace(MemoryStream& is)
{
    const char* p = is.src_;
    if (p == is.end_ || !(*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) return;
    ++p;
    if (p == is.end_ || !(*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
        is.src_ = p;
        return;
    }
    is.src_ = SkipBlanks(p + 1, is.end_);
}

// The run of a string up to its closing quote, an escape or a control character, copied whole.
// Taken only when the reader does not validate the encoding (see Parse below).
template <> template <> inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    MemoryStream& is, GenericReader<UTF8<>, UTF8<>, CrtAllocator>::StackStream<char>& os)
{
    const char* p = is.src_;
    const char* const end = is.end_;
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), low = _mm_set1_epi8(0x1F);
    for (; end - p >= 16; p += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // s <= 0x1F (unsigned) exactly when max(s, 0x1F) is 0x1F.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, slash)),
            _mm_cmpeq_epi8(_mm_max_epu8(s, low), low));
        const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (hit) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(hit));
            if (n) std::memcpy(os.Push(n), p, n);
            is.src_ = p + n;
            return;
        }
        std::memcpy(os.Push(16), p, 16);
    }
    const char* q = p;
    while (q != end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
    if (q != p) std::memcpy(os.Push(static_cast<SizeType>(q - p)), p, static_cast<size_t>(q - p));
    is.src_ = q;
}

// The reader's number scan for our tree, which takes every number as its text: the same grammar,
// limits and errors at the same offsets, but the digits are looked at where they lie instead of
// being pushed one by one onto the reader's stack and copied out again.
inline void ScanRawNumber(MemoryStream& is, fmx::detail::TJSONTreeStorage::TBuilder& handler, ParseResult& error)
{
    const char* p = is.src_;
    const char* const end = is.end_;
    const char* const start = p;
    const auto peek = [&]() { return p != end ? *p : '\0'; };
    const auto digit = [&]() { return p != end && *p >= '0' && *p <= '9'; };
    const auto tell = [&]() { return static_cast<size_t>(p - is.begin_); };
    const size_t startOffset = tell();
    const auto fail = [&](ParseErrorCode code, size_t offset) {
        is.src_ = p;
        error.Set(code, offset);
    };

    const bool minus = peek() == '-';
    if (minus) ++p;
    unsigned i = 0;
    uint64_t i64 = 0;
    bool use64bit = false;
    int significandDigit = 0;
    double d = 0.0;
    if (peek() == '0') {
        ++p;
    } else if (peek() >= '1' && peek() <= '9') {
        i = static_cast<unsigned>(*p++ - '0');
        const unsigned limit = minus ? 214748364u : 429496729u;
        const char last = minus ? '8' : '5';
        while (digit()) {
            if (i >= limit && (i != limit || *p > last)) {
                i64 = i;
                use64bit = true;
                break;
            }
            i = i * 10 + static_cast<unsigned>(*p++ - '0');
            significandDigit++;
        }
    } else {
        return fail(kParseErrorValueInvalid, tell());
    }
    bool useDouble = false;
    if (use64bit) {
        const uint64_t limit =
            minus ? RAPIDJSON_UINT64_C2(0x0CCCCCCC, 0xCCCCCCCC) : RAPIDJSON_UINT64_C2(0x19999999, 0x99999999);
        const char last = minus ? '8' : '5';
        while (digit()) {
            if (i64 >= limit && (i64 != limit || *p > last)) {
                d = static_cast<double>(i64);
                useDouble = true;
                break;
            }
            i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
            significandDigit++;
        }
    }
    if (useDouble)
        while (digit()) {
            if (d >= 1.7976931348623157e307) return fail(kParseErrorNumberTooBig, startOffset);
            d = d * 10 + (*p++ - '0');
        }
    int expFrac = 0;
    if (peek() == '.') {
        ++p;
        if (!digit()) return fail(kParseErrorNumberMissFraction, tell());
        if (!useDouble) {
            if (!use64bit) i64 = i;
            while (digit()) {
                if (i64 > RAPIDJSON_UINT64_C2(0x1FFFFF, 0xFFFFFFFF)) break;
                i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
                --expFrac;
                if (i64 != 0) significandDigit++;
            }
            d = static_cast<double>(i64);
            useDouble = true;
        }
        while (digit()) {
            if (significandDigit < 17) {
                d = d * 10.0 + (*p - '0');
                --expFrac;
                if (d > 0.0) significandDigit++;
            }
            ++p;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++p;
        bool expMinus = false;
        if (peek() == '+') {
            ++p;
        } else if (peek() == '-') {
            ++p;
            expMinus = true;
        }
        if (!digit()) return fail(kParseErrorNumberMissExponent, tell());
        int exp = *p++ - '0';
        if (expMinus) {
            while (digit()) {
                exp = exp * 10 + (*p++ - '0');
                if (exp >= 214748364)
                    while (digit()) ++p;
            }
        } else {
            const int maxExp = 308 - expFrac;
            while (digit()) {
                exp = exp * 10 + (*p++ - '0');
                if (exp > maxExp) return fail(kParseErrorNumberTooBig, startOffset);
            }
        }
    }
    is.src_ = p;
    if (!handler.RawNumber(start, static_cast<SizeType>(p - start), true))
        error.Set(kParseErrorTermination, startOffset);
}

template <> template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ParseNumber<kParseIterativeFlag | kParseNumbersAsStringsFlag>(
    MemoryStream& is, fmx::detail::TJSONTreeStorage::TBuilder& handler)
{
    ScanRawNumber(is, handler, parseResult_);
}

template <> template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ParseNumber<kParseIterativeFlag | kParseNumbersAsStringsFlag |
    kParseValidateEncodingFlag>(MemoryStream& is, fmx::detail::TJSONTreeStorage::TBuilder& handler)
{
    ScanRawNumber(is, handler, parseResult_);
}

// A string without escapes goes to the tree straight from the text, not through the reader's
// stack; one with escapes takes the reader's own way from its start. Text of ASCII alone only:
// the validating read is left as it is.
template <> template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ParseString<kParseIterativeFlag | kParseNumbersAsStringsFlag>(
    MemoryStream& is, fmx::detail::TJSONTreeStorage::TBuilder& handler, bool isKey)
{
    is.Take(); // the opening quote
    const char* const start = is.src_;
    const char* p = start;
    const char* const end = is.end_;
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), low = _mm_set1_epi8(0x1F);
    for (;;) {
        if (end - p < 16) {
            while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
            break;
        }
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, slash)),
            _mm_cmpeq_epi8(_mm_max_epu8(s, low), low));
        if (const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(stop))) {
            p += __builtin_ctz(hit);
            break;
        }
        p += 16;
    }
    bool success;
    if (p != end && *p == '"') {
        is.src_ = p + 1;
        const SizeType length = static_cast<SizeType>(p - start);
        success = isKey ? handler.Key(start, length, true) : handler.String(start, length, true);
    } else {
        StackStream<char> stackStream(stack_);
        ParseStringToStream<kParseIterativeFlag | kParseNumbersAsStringsFlag, UTF8<>, UTF8<>>(is, stackStream);
        RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
        const SizeType length = static_cast<SizeType>(stackStream.Length()) - 1;
        const char* const str = stackStream.Pop();
        success = isKey ? handler.Key(str, length, true) : handler.String(str, length, true);
    }
    if (RAPIDJSON_UNLIKELY(!success)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
}

} // namespace rapidjson

namespace fmx {

namespace {

// True when no byte has its high bit set: such text is well-formed UTF-8 throughout.
bool AllAscii(const char* data, size_t size) noexcept
{
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint64_t w[4];
        std::memcpy(w, data + i, sizeof w);
        seen |= w[0] | w[1] | w[2] | w[3];
        if (seen & 0x8080808080808080ull) return false;
    }
    for (; i < size; ++i) seen |= static_cast<unsigned char>(data[i]);
    return !(seen & 0x8080808080808080ull);
}

// A direct reader for text of ASCII alone, the common case, that hands the builder the same
// events as the general reader without its state machine and stack. It takes only text that
// the general reader takes and builds from it the same tree; at anything else (an error, a
// rare form such as an escaped surrogate or a number near the limits) it gives up, and the
// general reader reads the text again and tells the error with its reason and offset.
class TDirectReader
{
public:
    TDirectReader(const char* data, size_t size, detail::TJSONTreeStorage::TBuilder& builder) noexcept
        : FNext(data), FEnd(data + size), FBuilder(builder)
    { }

    bool Read()
    {
        Blanks();
        if (!Value()) return false;
        Blanks();
        return FNext == FEnd;
    }

private:
    static bool Blank(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool Digit(char c) noexcept { return c >= '0' && c <= '9'; }

    // Compact text has no blank between tokens, indented text a line break and a run of them.
    // Called at every token's edges: in line, so that the common test costs no call.
    [[gnu::always_inline]] void Blanks() noexcept
    {
        if (FNext == FEnd || !Blank(*FNext)) return;
        ++FNext;
        if (FNext != FEnd && Blank(*FNext)) FNext = rapidjson::SkipBlanks(FNext + 1, FEnd);
    }

    bool Value()
    {
        if (FNext == FEnd) return false;
        switch (*FNext) {
        case '{': return Object();
        case '[': return Array();
        case '"': {
            const char* s;
            size_t n;
            return Text(s, n) && FBuilder.String(s, static_cast<rapidjson::SizeType>(n), true);
        }
        case 't': return Literal("true", 4) && FBuilder.Bool(true);
        case 'f': return Literal("false", 5) && FBuilder.Bool(false);
        case 'n': return Literal("null", 4) && FBuilder.Null();
        default: return Number();
        }
    }

    bool Literal(const char* word, size_t n) noexcept
    {
        if (static_cast<size_t>(FEnd - FNext) < n || std::memcmp(FNext, word, n) != 0) return false;
        FNext += n;
        return true;
    }

    bool Object()
    {
        ++FNext;
        if (!FBuilder.StartObject()) return false;
        Blanks();
        if (FNext != FEnd && *FNext == '}') {
            ++FNext;
            return FBuilder.EndObject(0);
        }
        for (;;) {
            if (FNext == FEnd || *FNext != '"') return false;
            const char* s;
            size_t n;
            if (!Text(s, n) || !FBuilder.Key(s, static_cast<rapidjson::SizeType>(n), true)) return false;
            Blanks();
            if (FNext == FEnd || *FNext != ':') return false;
            ++FNext;
            Blanks();
            if (!Value()) return false;
            Blanks();
            if (FNext == FEnd) return false;
            const char c = *FNext++;
            if (c == '}') return FBuilder.EndObject(0);
            if (c != ',') return false;
            Blanks();
        }
    }

    bool Array()
    {
        ++FNext;
        if (!FBuilder.StartArray()) return false;
        Blanks();
        if (FNext != FEnd && *FNext == ']') {
            ++FNext;
            return FBuilder.EndArray(0);
        }
        for (;;) {
            if (!Value()) return false;
            Blanks();
            if (FNext == FEnd) return false;
            const char c = *FNext++;
            if (c == ']') return FBuilder.EndArray(0);
            if (c != ',') return false;
            Blanks();
        }
    }

    // A number as the general reader scans it. Up to 300 digits before the point and two of a
    // positive exponent it cannot be out of range there; longer ones are left to it.
    bool Number()
    {
        const char* const start = FNext;
        const char* p = FNext;
        if (*p == '-') ++p;
        if (p == FEnd) return false;
        if (*p == '0') {
            ++p;
        } else if (Digit(*p)) {
            const char* const digits = p;
            while (p != FEnd && Digit(*p)) ++p;
            if (p - digits > 300) return false;
        } else {
            return false;
        }
        if (p != FEnd && *p == '.') {
            ++p;
            if (p == FEnd || !Digit(*p)) return false;
            p = Digits(p + 1);
        }
        if (p != FEnd && (*p == 'e' || *p == 'E')) {
            ++p;
            bool minus = false;
            if (p != FEnd && (*p == '+' || *p == '-')) minus = *p++ == '-';
            const char* const digits = p;
            while (p != FEnd && Digit(*p)) ++p;
            if (p == digits || (!minus && p - digits > 2)) return false;
        }
        FNext = p;
        return FBuilder.RawNumber(start, static_cast<rapidjson::SizeType>(p - start), true);
    }

    // The first byte from p on that is not a digit, or the end. Fractions of mesh data run to
    // 15 digits and more: sixteen bytes a step while they last. Short ones ("1.0") end at
    // the first test.
    const char* Digits(const char* p) const noexcept
    {
        if (p == FEnd || !Digit(*p)) return p;
        ++p;
        const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
        for (; FEnd - p >= 16; p += 16) {
            const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
            // A digit's d is 0 to 9; any other byte wraps above 9.
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
            if (const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(digit)) & 0xFFFFu)
                return p + __builtin_ctz(other);
        }
        while (p != FEnd && Digit(*p)) ++p;
        return p;
    }

    // A string from its opening quote: a view of the text when it has no escape, else the
    // unescaped copy in a buffer of the reader's (valid until the next string).
    // In line: every name and string comes here, and few have an escape.
    [[gnu::always_inline]] bool Text(const char*& s, size_t& n)
    {
        const char* const start = ++FNext;
        const char* p = Plain(start);
        if (p == FEnd) return false;
        if (*p == '"') {
            s = start;
            n = static_cast<size_t>(p - start);
            FNext = p + 1;
            return true;
        }
        return Escaped(start, p, s, n);
    }

    // The rest of a string from its first escape (or control character) at p on.
    [[gnu::noinline]] bool Escaped(const char* start, const char* p, const char*& s, size_t& n)
    {
        FText.assign(start, p);
        for (;;) {
            if (p == FEnd || *p != '\\') return false; // a control character or the end
            if (FEnd - p < 2) return false;
            const char e = p[1];
            p += 2;
            switch (e) {
            case '"': FText += '"'; break;
            case '\\': FText += '\\'; break;
            case '/': FText += '/'; break;
            case 'b': FText += '\b'; break;
            case 'f': FText += '\f'; break;
            case 'n': FText += '\n'; break;
            case 'r': FText += '\r'; break;
            case 't': FText += '\t'; break;
            case 'u': {
                unsigned code;
                if (!Hex4(p, code)) return false;
                p += 4;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low;
                    if (FEnd - p < 6 || p[0] != '\\' || p[1] != 'u' || !Hex4(p + 2, low) || low < 0xDC00 ||
                        low > 0xDFFF)
                        return false;
                    p += 6;
                    code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
                } else if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) {
                    return false;
                }
                AppendUtf8(FText, code);
                break;
            }
            default: return false;
            }
            const char* const run = p;
            p = Plain(p);
            if (p == FEnd) return false;
            FText.append(run, p);
            if (*p == '"') {
                s = FText.data();
                n = FText.size();
                FNext = p + 1;
                return true;
            }
        }
    }

    // The first quote, backslash or control character from p on, or the end.
    const char* Plain(const char* p) const noexcept
    {
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), low = _mm_set1_epi8(0x1F);
        for (; FEnd - p >= 16; p += 16) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, slash)),
                _mm_cmpeq_epi8(_mm_max_epu8(s, low), low));
            if (const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(stop))) return p + __builtin_ctz(hit);
        }
        while (p != FEnd && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
        return p;
    }

    bool Hex4(const char* p, unsigned& code) const noexcept
    {
        if (FEnd - p < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            code = code << 4 | d;
        }
        return true;
    }

    const char* FNext;
    const char* const FEnd;
    detail::TJSONTreeStorage::TBuilder& FBuilder;
    std::string FText;
};

// From this text size on a tree gets blocks of its own: its nodes then fill most of a block.
constexpr size_t kOwnBlocksFrom = size_t{256} << 10;

// The tree as the general reader would make it, or null when the direct reader gave up (its
// nodes are freed by then).
std::unique_ptr<TJSONValue> ParseDirect(const char* data, size_t size, bool withBlocks)
{
    std::unique_ptr<detail::TJSONTreeBlocks> blocks;
    if (withBlocks) blocks = std::make_unique<detail::TJSONTreeBlocks>();
    detail::TJSONTreeStorage::TBuilder builder(blocks.get());
    if (!TDirectReader(data, size, builder).Read()) return nullptr;
    std::unique_ptr<TJSONValue> root = std::move(builder.FRoot);
    if (blocks && (root->Kind() == TJSONKind::Array || root->Kind() == TJSONKind::Object)) {
        blocks->Root = root.get();
        (void)blocks.release(); // the root's destructor drops them
    }
    return root;
}

std::unique_ptr<TJSONValue> Parse(
    const char* data, size_t size, size_t baseOffset, bool raiseExc, bool ownBlocks = false)
{
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    constexpr unsigned kValidatingFlags = kFlags | rapidjson::kParseValidateEncodingFlag;
    // Text of ASCII alone has nothing to validate, and the reader copies its strings in runs;
    // any other text is read with the encoding checked, for the same result and errors.
    const bool ascii = AllAscii(data, size);
    const bool withBlocks = NodePoolPooled && (ownBlocks || size >= kOwnBlocksFrom);
    if (ascii)
        if (std::unique_ptr<TJSONValue> root = ParseDirect(data, size, withBlocks)) return root;
    std::unique_ptr<detail::TJSONTreeBlocks> blocks;
    if (withBlocks) blocks = std::make_unique<detail::TJSONTreeBlocks>();
    rapidjson::MemoryStream input(data, size);
    rapidjson::Reader reader;
    std::string message;
    size_t offset = 0;
    {
        // A failed parse frees its nodes here, one by one, while the blocks are still open.
        detail::TJSONTreeStorage::TBuilder builder(blocks.get());
        const rapidjson::ParseResult result =
            ascii ? reader.Parse<kFlags>(input, builder) : reader.Parse<kValidatingFlags>(input, builder);
        if (builder.FTooDeep) {
            offset = reader.GetErrorOffset();
            message = "JSON nesting deeper than " + std::to_string(TJSONObject::MaxDepth) + " levels";
        } else if (builder.FTooLong) {
            offset = reader.GetErrorOffset();
            message =
                "JSON array or object with more than " + std::to_string(std::numeric_limits<int>::max()) + " entries";
        } else if (result.IsError()) {
            offset = result.Offset();
            message = rapidjson::GetParseError_En(result.Code());
        } else if (input.Tell() != size) {
            // The reader sees a zero byte as the end of the text.
            offset = input.Tell();
            message = "The document root must not be followed by other values.";
        } else {
            std::unique_ptr<TJSONValue> root = std::move(builder.FRoot);
            // Only a container frees a tree; a lone scalar goes as any node.
            if (blocks && (root->Kind() == TJSONKind::Array || root->Kind() == TJSONKind::Object)) {
                blocks->Root = root.get();
                (void)blocks.release(); // the root's destructor drops them
            }
            return root;
        }
    }
    if (!raiseExc) return nullptr;
    offset += baseOffset;
    throw EJSONParseException("JSON parse error at offset " + std::to_string(offset) + ": " + message, offset);
}

} // namespace

void* TJSONValue::operator new(size_t size) { return NodePoolAllocate(size); }
void TJSONValue::operator delete(void* p, size_t size) noexcept { NodePoolFree(p, size); }
void* TJSONPair::operator new(size_t size) { return NodePoolAllocate(size); }
void TJSONPair::operator delete(void* p, size_t size) noexcept { NodePoolFree(p, size); }

int32_t TJSONNumber::AsInt() const { return ParseInteger<int32_t>(Text()); }
int64_t TJSONNumber::AsInt64() const { return ParseInteger<int64_t>(Text()); }
uint64_t TJSONNumber::AsUInt64() const { return ParseInteger<uint64_t>(Text()); }

namespace {

// Plain decimals of at most 15 digits after a point, up to 2^53 in all: digits / 10^k is then
// exact over exact, one correctly rounded division, the same double the full parser gives.
// False for anything else (exponents, long mantissas), which the full parser takes.
bool ParseShortDecimal(std::string_view t, double& value)
{
    static constexpr double kPow10d[23] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
        1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = t.data();
    const char* end = p + t.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    bool point = false;
    if (p == end) return false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digits > 19) return false;
            m = m * 10 + static_cast<uint64_t>(c - '0');
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || m > (uint64_t{1} << 53) || fraction > 22) return false;
    const double v = static_cast<double>(m) / kPow10d[fraction];
    value = negative ? -v : v;
    return true;
}

} // namespace

double TJSONNumber::AsDouble() const
{
    const std::string_view t = Text();
    double value = 0;
    if (ParseShortDecimal(t, value)) return value;
    const char* end = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(t.data(), end, value);
    if (ec == std::errc() && ptr == end) return value;
    if (ec == std::errc::result_out_of_range) {
        // Underflow: the exponent is negative. Such a value is zero to a double.
        const size_t e = t.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') return t.front() == '-' ? -0.0 : 0.0;
    }
    throw EConvertError("'" + std::string(t) + "' is not a valid floating point value");
}

// ---------------------------------------------------------------------------------------------
// Strings: the text in a pool node of its own (the heap's past the pool's size)

TJSONString::TJSONString(std::string_view value) : TJSONValue(TJSONKind::String)
{
    FData = CopyText(value);
    FLength = static_cast<uint32_t>(value.size());
    FOwned = FData != nullptr;
}

TJSONString::~TJSONString()
{
    if (FOwned) NodePoolFree(const_cast<char*>(FData), FLength);
}

static_assert(sizeof(TJSONString) == 24 && sizeof(TJSONPair) == 16, "strings take 24 bytes and pairs 16");

// ---------------------------------------------------------------------------------------------
// Values

std::unique_ptr<TJSONValue> TJSONBool::Clone() const { return std::make_unique<TJSONBool>(AsBoolean()); }

std::string TJSONValue::ToJSON() const
{
    std::string out;
    WriteTo(out);
    return out;
}

void TJSONValue::WriteTo(std::string& out) const
{
    TCompactWriter writer(out);
    writer.Value(this);
    writer.Finish();
}

std::string TJSONValue::Format(int indentation, std::string_view lineBreak) const
{
    std::string out;
    TTextSink<true> sink(out, lineBreak);
    rapidjson::PrettyWriter<TTextSink<true>> writer(sink);
    writer.SetIndent(' ', static_cast<unsigned>(std::max(indentation, 0)));
    WriteValue(writer, this);
    sink.Finish();
    return out;
}

namespace {
const TJSONValue* Member(const TJSONValue* self, std::string_view name)
{
    if (self->Kind() != TJSONKind::Object) return nullptr;
    return static_cast<const TJSONObject*>(self)->GetValue(name);
}
} // namespace

bool TJSONValue::TryGetValue(std::string_view name, std::string& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::String) return false;
    value = static_cast<const TJSONString*>(v)->Text();
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, int32_t& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::Number) return false;
    value = static_cast<const TJSONNumber*>(v)->AsInt();
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, int64_t& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::Number) return false;
    value = static_cast<const TJSONNumber*>(v)->AsInt64();
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, double& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::Number) return false;
    value = static_cast<const TJSONNumber*>(v)->AsDouble();
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, bool& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || (v->Kind() != TJSONKind::True && v->Kind() != TJSONKind::False)) return false;
    value = v->Kind() == TJSONKind::True;
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, TJSONObject*& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::Object) return false;
    value = const_cast<TJSONObject*>(static_cast<const TJSONObject*>(v));
    return true;
}

bool TJSONValue::TryGetValue(std::string_view name, TJSONArray*& value) const
{
    const TJSONValue* v = Member(this, name);
    if (!v || v->Kind() != TJSONKind::Array) return false;
    value = const_cast<TJSONArray*>(static_cast<const TJSONArray*>(v));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Arrays

namespace {
[[noreturn]] void RaiseOutOfRange() { throw EArgumentOutOfRangeException("Argument out of range"); }
[[noreturn]] void RaiseNilValue() { throw EArgumentException("JSON value must not be nil"); }
} // namespace

using detail::TJSONTreeStorage;

TJSONArray::~TJSONArray()
{
    if (TJSONTreeStorage::DropParsed(*this)) return;
    if (FElements.size() != 0) {
        TJSONTreeStorage::TFree tree;
        tree.Elements(*this);
    }
}

TJSONValue* TJSONArray::Items(int index) const
{
    if (index < 0 || index >= Count()) RaiseOutOfRange();
    return FElements[static_cast<size_t>(index)].get();
}

TJSONArray& TJSONArray::AddElement(std::unique_ptr<TJSONValue> element)
{
    if (!element) RaiseNilValue();
    TJSONTreeStorage::Touch(this);
    TJSONTreeStorage::Touch(element.get());
    FElements.push_back(std::move(element));
    return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int index)
{
    if (index < 0 || index >= Count()) RaiseOutOfRange();
    TJSONTreeStorage::Touch(this);
    return FElements.erase(static_cast<size_t>(index));
}

void TJSONArray::Reserve(size_t count)
{
    if (count > FElements.capacity()) {
        TJSONTreeStorage::Touch(this);
        FElements.reserve(count);
    }
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const
{
    auto copy = std::make_unique<TJSONArray>();
    copy->FElements.reserve(FElements.size());
    for (const auto& e : FElements) copy->FElements.push_back(e->Clone());
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Pairs and objects

namespace {
// The record of a name made through the API: NodePoolAllocate's, counted once.
uintptr_t MakeName(std::string_view text)
{
    if (text.empty()) return 0;
    if (text.size() > std::numeric_limits<uint32_t>::max() - sizeof(detail::TJSONName))
        throw EJSONException(
            "A JSON string cannot hold more than " + std::to_string(std::numeric_limits<uint32_t>::max()) + " bytes");
    auto* name = static_cast<detail::TJSONName*>(NodePoolAllocate(sizeof(detail::TJSONName) + text.size()));
    name->Refs = 1;
    name->Length = static_cast<uint32_t>(text.size());
    std::memcpy(name + 1, text.data(), text.size());
    return reinterpret_cast<uintptr_t>(name);
}
} // namespace

TJSONPair::TJSONPair(std::string_view name, std::unique_ptr<TJSONValue> value) : FJsonValue(std::move(value))
{
    if (!FJsonValue) RaiseNilValue();
    FName = MakeName(name);
    TJSONTreeStorage::Touch(FJsonValue.get());
}

TJSONPair::~TJSONPair() { FreeName(); }

TJSONPair& TJSONPair::operator=(TJSONPair&& other) noexcept
{
    if (this != &other) {
        FreeName();
        FName = other.FName;
        other.FName = 0;
        FJsonValue = std::move(other.FJsonValue);
    }
    return *this;
}

void TJSONPair::FreeName() noexcept
{
    const detail::TJSONName* name = NameRecord();
    if (!name || !detail::DropNameRef(name)) return;
    void* p = const_cast<detail::TJSONName*>(name);
    if (FName & detail::TJSONName::kInBlocks)
        NodePoolFreeNode(p);
    else
        NodePoolFree(p, sizeof(detail::TJSONName) + name->Length);
}

// The value belongs to the pair's tree: touching it marks that tree as changed.
void TJSONPair::SetJsonValue(std::unique_ptr<TJSONValue> value)
{
    if (!value) RaiseNilValue();
    if (FJsonValue) TJSONTreeStorage::Touch(FJsonValue.get());
    TJSONTreeStorage::Touch(value.get());
    FJsonValue = std::move(value);
}

std::unique_ptr<TJSONValue> TJSONPair::ReleaseJsonValue() noexcept
{
    if (FJsonValue) TJSONTreeStorage::Touch(FJsonValue.get());
    return std::move(FJsonValue);
}

std::unique_ptr<TJSONPair> TJSONPair::Clone() const
{
    return std::make_unique<TJSONPair>(Name(), FJsonValue ? FJsonValue->Clone() : std::make_unique<TJSONNull>());
}

TJSONObject::~TJSONObject()
{
    if (TJSONTreeStorage::DropParsed(*this)) return;
    if (FPairs.size() != 0) {
        TJSONTreeStorage::TFree tree;
        tree.Pairs(*this);
    }
}

TJSONPair* TJSONObject::Pairs(int index) const
{
    if (index < 0 || index >= Count()) RaiseOutOfRange();
    return FPairs.data() + index;
}

TJSONObject& TJSONObject::AddPair(std::unique_ptr<TJSONPair> pair)
{
    if (!pair) RaiseNilValue();
    TJSONTreeStorage::Touch(this);
    if (const TJSONValue* v = pair->JsonValue()) TJSONTreeStorage::Touch(v);
    FPairs.push_back(std::move(*pair));
    return *this;
}

TJSONObject& TJSONObject::AddPair(std::string_view name, std::unique_ptr<TJSONValue> value)
{
    TJSONPair pair(name, std::move(value));
    TJSONTreeStorage::Touch(this);
    FPairs.push_back(std::move(pair));
    return *this;
}

TJSONPair* TJSONObject::Get(std::string_view name) const
{
    // Looked up by the readers once per member they read: the length and the first byte rule
    // out most pairs before a comparison of the whole name.
    TJSONPair* pairs = FPairs.data();
    const size_t length = name.size();
    if (length == 0) {
        for (size_t i = 0, n = FPairs.size(); i < n; ++i)
            if (pairs[i].Name().empty()) return pairs + i;
        return nullptr;
    }
    const char first = name[0];
    for (size_t i = 0, n = FPairs.size(); i < n; ++i) {
        const TJSONText t = pairs[i].Name();
        if (t.size() == length && t[0] == first && detail::TNameTable::Same(t.data(), name.data(), length))
            return pairs + i;
    }
    return nullptr;
}

TJSONValue* TJSONObject::GetValue(std::string_view name) const
{
    const TJSONPair* p = Get(name);
    return p ? p->JsonValue() : nullptr;
}

std::unique_ptr<TJSONPair> TJSONObject::RemovePair(std::string_view name)
{
    for (size_t i = 0; i < FPairs.size(); ++i)
        if (FPairs[i].Name() == name) {
            TJSONTreeStorage::Touch(this);
            // Into a node of its own first: a failed allocation leaves the object as it was.
            auto pair = std::make_unique<TJSONPair>(std::move(FPairs[i]));
            FPairs.erase(i);
            return pair;
        }
    return nullptr;
}

void TJSONObject::Reserve(size_t count)
{
    if (count > FPairs.capacity()) {
        TJSONTreeStorage::Touch(this);
        FPairs.reserve(count);
    }
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const
{
    auto copy = std::make_unique<TJSONObject>();
    copy->FPairs.reserve(FPairs.size());
    for (const TJSONPair& p : FPairs)
        copy->FPairs.push_back(
            TJSONPair(p.Name(), p.JsonValue() ? p.JsonValue()->Clone() : std::make_unique<TJSONNull>()));
    return copy;
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(std::string_view text, bool, bool raiseExc)
{
    return Parse(text.data(), text.size(), 0, raiseExc);
}

std::unique_ptr<TJSONValue> TJSONObject::ParseTransientJSONValue(std::string_view text, bool raiseExc)
{
    return Parse(text.data(), text.size(), 0, raiseExc, true);
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(const uint8_t* data, size_t size, bool, bool raiseExc)
{
    return Parse(reinterpret_cast<const char*>(data), data ? size : 0, 0, raiseExc);
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(
    const std::vector<uint8_t>& data, size_t offset, bool, bool raiseExc)
{
    offset = std::min(offset, data.size());
    return Parse(reinterpret_cast<const char*>(data.data()) + offset, data.size() - offset, offset, raiseExc);
}

} // namespace fmx
