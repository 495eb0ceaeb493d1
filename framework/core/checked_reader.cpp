#include "framework/core/checked_reader.h"

#include <bit>
#include <charconv>
#include <type_traits>

#include "framework/core/large_block.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

namespace fmx {

namespace {

[[noreturn]] void Raise(TReaderThrower thrower, const std::string& message)
{
    if (thrower) thrower(message);
    throw Exception(message);
}

} // namespace

std::string ReaderErrorText(std::string_view message, std::string_view context, std::string_view unit, uint64_t n)
{
    std::string s(message);
    s += " (";
    if (!context.empty()) {
        s += context;
        s += ' ';
    }
    s += "at ";
    s += unit;
    s += ' ';
    s += std::to_string(n);
    s += ')';
    return s;
}

uint64_t StreamBytesLeft(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const int64_t size = stream.Size();
    const int64_t pos = stream.Position();
    if (size < 0 || pos < 0 || pos > size) Raise(thrower, "stream size unknown");
    const uint64_t n = static_cast<uint64_t>(size - pos);
    if (n > maxBytes) Raise(thrower, "file too large: " + std::to_string(n) + " bytes");
    return n;
}

TStreamBuffer ReadStreamToBuffer(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const uint64_t n = StreamBytesLeft(stream, thrower, maxBytes);
    TStreamBuffer buffer;
    buffer.Data = AllocateByteBuffer(static_cast<size_t>(n));
    if (n > 0 && stream.Read(buffer.Data.get(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
        // A file whose size was just taken came up short: another process cut it meanwhile.
        Raise(thrower,
            dynamic_cast<TFileStream*>(&stream) ? "stream read error: the file was cut short while it was read"
                                                : "stream read error");
    buffer.Size = static_cast<size_t>(n);
    return buffer;
}

std::string ReadStreamToString(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const uint64_t n = StreamBytesLeft(stream, thrower, maxBytes);
    // A whole model file: on huge pages, as zeroing it would fault each small page in.
    std::string data;
    data.reserve(static_cast<size_t>(n));
    if (n >= LargeBlockThreshold) AdviseHugePages(data.data(), static_cast<size_t>(n));
    data.resize(static_cast<size_t>(n));
    if (n > 0 && stream.Read(data.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
        Raise(thrower, "stream read error");
    return data;
}

TCheckedReader::TCheckedReader(const void* data, size_t size, TReaderThrower thrower, std::string_view context)
    : FData(static_cast<const uint8_t*>(data)), FSize(data ? size : 0), FThrower(thrower), FContext(context)
{ }

void TCheckedReader::FailShort(uint64_t n, std::string_view what) const
{
    std::string m = "unexpected end of data";
    if (!what.empty()) {
        m += " reading ";
        m += what;
    }
    m += ": " + std::to_string(n) + " bytes needed, " + std::to_string(Remaining()) + " left";
    Fail(m);
}

void TCheckedReader::Seek(uint64_t position)
{
    if (position > FSize) Fail("seek past the end of data to " + std::to_string(position));
    FPos = static_cast<size_t>(position);
}

uint64_t TCheckedReader::NeedCount(uint64_t count, uint64_t size, std::string_view what) const
{
    uint64_t total = 0;
    if (!CheckedMul(count, size, total) || total > Remaining()) {
        std::string m = "count ";
        m += std::to_string(count);
        if (!what.empty()) {
            m += " of ";
            m += what;
        }
        m += " exceeds the data left (" + std::to_string(Remaining()) + " bytes)";
        Fail(m);
    }
    return total;
}

void TCheckedReader::Enter()
{
    if (FDepth >= FDepthLimit) Fail("nesting deeper than " + std::to_string(FDepthLimit));
    ++FDepth;
}

void TCheckedReader::Fail(std::string_view message) const { FailAt(FPos, message); }

void TCheckedReader::FailAt(size_t position, std::string_view message) const
{
    Raise(FThrower, ReaderErrorText(message, FContext, "byte", position));
}

TTextCursor::TTextCursor(std::string_view text, TReaderThrower thrower, std::string_view context)
    : FText(text), FThrower(thrower), FContext(context)
{ }

bool TTextCursor::NextWord(std::string_view& word)
{
    for (;;) {
        if (fmx::NextWord(FRest, word)) return true;
        std::string_view line;
        if (!NextLine(line)) return false;
        FRest = line;
    }
}

bool TTextCursor::NextLine(std::string_view& line)
{
    FRest = {};
    if (FPos >= FText.size()) return false;
    const char* begin = FText.data() + FPos;
    const size_t left = FText.size() - FPos;
    size_t i = 0;
    while (i < left && begin[i] != '\n' && begin[i] != '\r') ++i;
    line = std::string_view(begin, i);
    FPos += i;
    if (i < left) {
        // CR LF counts as one line end.
        if (begin[i] == '\r' && i + 1 < left && begin[i + 1] == '\n') ++FPos;
        ++FPos;
    }
    ++FLine;
    return true;
}

void TTextCursor::Enter()
{
    if (FDepth >= FDepthLimit) Fail("nesting deeper than " + std::to_string(FDepthLimit));
    ++FDepth;
}

void TTextCursor::Fail(std::string_view message) const
{
    Raise(FThrower, ReaderErrorText(message, FContext, "line", FLine));
}

std::string_view TrimBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool NextWord(std::string_view& text, std::string_view& word)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) {
        text = {};
        return false;
    }
    size_t j = i;
    while (j < n && !IsBlank(text[j])) ++j;
    word = text.substr(i, j - i);
    text = text.substr(j);
    return true;
}

namespace {

static constexpr double Pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A short decimal number at the start of [p, e), as text formats write them: its sign, its digits
// as an integer (at most 19 of them) and the power of ten they are scaled by; the end of the
// number (the first character that is not part of it). Null for every form this does not take
// (more digits, far exponents, "inf", "nan", hexadecimal): the general parser decides.
const char* ScanShortDecimalPrefix(const char* p, const char* e, bool& ANegative, uint64_t& AMantissa, int& AScale)
{
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
    const bool negative = p != e && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    bool any = false;
    for (; p != e && *p == '0'; ++p) any = true;
    for (; p != e && digit(*p); ++p, ++digits, any = true) {
        if (digits == 19) return nullptr;
        m = m * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p != e && *p == '.') {
        ++p;
        if (m == 0)
            for (; p != e && *p == '0'; ++p, --scale) any = true;
        for (; p != e && digit(*p); ++p, ++digits, --scale, any = true) {
            if (digits == 19) return nullptr;
            m = m * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    if (!any) return nullptr;
    if (p != e && (*p | 32) == 'e') {
        ++p;
        const bool down = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        int x = 0, n = 0;
        for (; p != e && digit(*p); ++p) {
            if (++n > 4) return nullptr;
            x = x * 10 + (*p - '0');
        }
        if (n == 0) return nullptr;
        scale += down ? -x : x;
    }
    ANegative = negative;
    AMantissa = m;
    AScale = scale;
    return p;
}

// The same for the whole of [p, e).
bool ScanShortDecimal(const char* p, const char* e, bool& ANegative, uint64_t& AMantissa, int& AScale)
{
    return ScanShortDecimalPrefix(p, e, ANegative, AMantissa, AScale) == e;
}

// A mantissa of at most 2^53 times a power of ten up to 1e22 is one correctly rounded double
// operation on exact operands. Dividing by a power of ten is slow, so negative powers multiply by
// the nearest double of 1e-k instead: that result is within two units of its last place of the
// exact value. Rounded to float, either gives the float nearest the text unless it lies that
// close to halfway between two floats, which is left to the general parser.
[[gnu::always_inline]] inline bool ShortDecimalValue(bool negative, uint64_t m, int scale, float& value)
{
    static constexpr double NegPow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11,
        1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
    if (m == 0) {
        value = negative ? -0.0f : 0.0f;
        return true;
    }
    if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double d = static_cast<double>(m) * (scale < 0 ? NegPow10[-scale] : Pow10[scale]);
    // The 29 bits a float drops: half of their range is the halfway point, and a margin around it
    // covers the error of the negative powers.
    constexpr uint64_t Dropped = (uint64_t{1} << 29) - 1, Halfway = uint64_t{1} << 28, Margin = 8;
    if ((std::bit_cast<uint64_t>(d) & Dropped) - (Halfway - Margin) <= 2 * Margin) return false;
    value = static_cast<float>(negative ? -d : d);
    return true;
}

bool ParseShortDecimal(const char* p, const char* e, float& value)
{
    bool negative = false;
    uint64_t m = 0;
    int scale = 0;
    return ScanShortDecimal(p, e, negative, m, scale) && ShortDecimalValue(negative, m, scale, value);
}

// The same for a double: here the negative powers divide by the exact 10^k, so that the one
// rounding of the operation is the correct rounding of the text's value.
bool ParseShortDecimal(const char* p, const char* e, double& value)
{
    bool negative = false;
    uint64_t m = 0;
    int scale = 0;
    if (!ScanShortDecimal(p, e, negative, m, scale)) return false;
    if (m == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double d = scale < 0 ? static_cast<double>(m) / Pow10[-scale] : static_cast<double>(m) * Pow10[scale];
    value = negative ? -d : d;
    return true;
}

template <class T> bool ParseWhole(std::string_view word, T& value)
{
    const char* b = word.data();
    const char* e = b + word.size();
    // from_chars takes no leading "+", which writers of text formats do emit.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
    if (b == e) return false;
    if constexpr (std::is_floating_point_v<T>)
        if (ParseShortDecimal(b, e, value)) return true;
    T v{};
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    value = v;
    return true;
}

} // namespace

bool ParseFloatWord(std::string_view word, float& value) { return ParseWhole(word, value); }

const char* ParseShortFloat(const char* p, const char* e, float& value)
{
    bool negative = false;
    uint64_t m = 0;
    int scale = 0;
    const char* end = ScanShortDecimalPrefix(p, e, negative, m, scale);
    return end && ShortDecimalValue(negative, m, scale, value) ? end : nullptr;
}
bool ParseDoubleWord(std::string_view word, double& value) { return ParseWhole(word, value); }
bool ParseIntWord(std::string_view word, int64_t& value) { return ParseWhole(word, value); }

} // namespace fmx
