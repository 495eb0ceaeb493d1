#include "lib/formats/ply/ply_source.h"

#include "framework/core/cpu_features.h"
#include "framework/core/short_decimal.h"
#include "framework/core/streams.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>

namespace vantrel::ply {

namespace {

#ifdef FMX_SHORT_DECIMAL_VECTOR
const bool kPLYHasAvx2 = fmx::CpuHasAvx2();

// ParseShortFloat with the usual form read from a window of bytes at once: out of line, as only a
// function compiled for AVX2 may hold the window scan.
[[gnu::target("avx2"), gnu::noinline]] const char* ParseShortFloatWide(const char* p, const char* e, float& AValue)
{
    return fmx::ParseShortFloatVector(p, e, AValue);
}
#endif

inline const char* ParseShort(const char* p, const char* e, float& AValue)
{
#ifdef FMX_SHORT_DECIMAL_VECTOR
    if (kPLYHasAvx2) return ParseShortFloatWide(p, e, AValue);
#endif
    return fmx::ParseShortFloat(p, e, AValue);
}

} // namespace

TPLYInput::TPLYInput(std::string_view AData, std::string_view AName)
    : FBegin(AData.data()), FCur(AData.data()), FEnd(AData.data() + AData.size()), FSize(AData.size()), FName(AName)
{ }

TPLYInput::TPLYInput(fmx::TStream& AStream, std::string_view AName) : FStream(&AStream), FName(AName)
{
    const int64_t size = AStream.Size();
    const int64_t pos = AStream.Position();
    if (size < 0 || pos < 0 || pos > size) ThrowReaderError("stream size unknown");
    FSize = uint64_t(size - pos);
}

bool TPLYInput::Refill(size_t n)
{
    if (!FStream) return false;
    const size_t kept = Available();
    const uint64_t start = Position();
    // The window is at least a block and always holds what was asked for, up to the end.
    const size_t want = size_t(std::min<uint64_t>(std::max(n, BlockSize), FSize - start));
    if (kept >= want) return kept >= n;
    if (FBuffer.size() < want) {
        // The kept bytes may lie in the old buffer: copied over before it goes.
        std::string grown(std::max(want, FBuffer.size() + FBuffer.size() / 2), '\0');
        if (kept > 0) // before the first block there is no window at all
            std::memcpy(grown.data(), FCur, kept);
        FBuffer.swap(grown);
    } else if (kept > 0) {
        std::memmove(FBuffer.data(), FCur, kept);
    }
    size_t have = kept;
    while (have < want) {
        // Streams may hand over less than asked; only no bytes before the end is an error.
        const int64_t got = FStream->Read(FBuffer.data() + have, int64_t(want - have));
        if (got <= 0) ThrowReaderError("stream read error");
        have += size_t(got);
    }
    FBase = start;
    FBegin = FBuffer.data();
    FCur = FBegin;
    FEnd = FBegin + have;
    return have >= n;
}

void TPLYInput::Skip(uint64_t n)
{
    while (n > 0) {
        if (Available() == 0 && !Ensure(1))
            Fail("unexpected end of data: " + std::to_string(n) + " bytes needed, 0 left", "byte", Position());
        const size_t k = size_t(std::min<uint64_t>(n, Available()));
        Advance(k);
        n -= k;
    }
}

void TPLYInput::Fail(std::string_view AMessage, std::string_view AUnit, uint64_t AAt) const
{
    ThrowReaderError(fmx::ReaderErrorText(AMessage, FName, AUnit, AAt));
}

uint64_t TBinarySource::NeedCount(uint64_t ACount, uint64_t ASize, std::string_view AWhat) const
{
    uint64_t total = 0;
    if (!fmx::CheckedMul(ACount, ASize, total) || total > FIn.Remaining()) {
        std::string m = "count " + std::to_string(ACount);
        if (!AWhat.empty()) {
            m += " of ";
            m += AWhat;
        }
        m += " exceeds the data left (" + std::to_string(FIn.Remaining()) + " bytes)";
        Fail(m);
    }
    return total;
}

void TBinarySource::FailShort(size_t n, std::string_view AWhat) const
{
    std::string m = "unexpected end of data";
    if (!AWhat.empty()) {
        m += " reading ";
        m += AWhat;
    }
    m += ": " + std::to_string(n) + " bytes needed, " + std::to_string(FIn.Remaining()) + " left";
    Fail(m);
}

void TASCIISource::Pass(size_t n)
{
    if (FLineStart) {
        ++FLine;
        FLineStart = false;
    }
    FIn.Advance(n);
}

bool TASCIISource::SkipBlankRun()
{
    for (;;) {
        if (!FIn.Ensure(1)) return false;
        // Blanks within a line in one step: only the first character of a line starts it.
        const char* p = FIn.Cursor();
        const size_t avail = FIn.Available();
        size_t i = 0;
        while (i < avail && (p[i] == ' ' || p[i] == '\t')) ++i;
        if (i > 0) {
            Pass(i);
            if (i == avail) continue;
        }
        const char c = p[i];
        if (!fmx::IsBlank(c)) {
            if (FLineStart) {
                ++FLine;
                FLineStart = false;
            }
            return true;
        }
        Pass();
        if (c == '\n' || c == '\r') {
            // CR LF ends one line.
            if (c == '\r' && FIn.Ensure(1) && *FIn.Cursor() == '\n') FIn.Advance(1);
            FLineStart = true;
        }
    }
}

Single TASCIISource::ReadSingle(T t)
{
    if (!SkipBlanks()) Fail("unexpected end of data, number expected");
    const char* const b = FIn.Cursor();
    const char* const e = b + FIn.Available();
    // One digit, as small files and colour channels often hold: that float, without a scan.
    if (e - b >= 2 && static_cast<unsigned>(b[0] - '0') < 10 && fmx::IsBlank(b[1])) {
        FIn.Advance(1);
        return Single(b[0] - '0');
    }
    float f = 0;
    // A number that ends the window, or any other form, goes the general way.
    if (const char* p = ParseShort(b, e, f); p && p < e && fmx::IsBlank(*p)) {
        FIn.Advance(size_t(p - b));
        return f;
    }
    return Single(Read(t).Number);
}

TValue TASCIISource::Read(T t)
{
    if (!SkipBlanks()) Fail("unexpected end of data, number expected");
    {
        // A count or an index: up to nine digits before a blank, exactly that double.
        const char* p = FIn.Cursor();
        const size_t avail = FIn.Available();
        uint32_t v = 0;
        size_t k = 0;
        for (; k < avail && k < 9 && static_cast<unsigned>(p[k] - '0') < 10; ++k) v = v * 10 + uint32_t(p[k] - '0');
        if (k > 0 && k < avail && fmx::IsBlank(p[k])) {
            FIn.Advance(k);
            return TValue{double(v), IsFloat(t)};
        }
    }
    size_t n = 0;
    for (;;) {
        const char* p = FIn.Cursor();
        const size_t avail = FIn.Available();
        while (n < avail && !fmx::IsBlank(p[n])) ++n;
        if (n < avail) break;
        // A word longer than the window: it grows by halves so a long word costs no more than
        // twice its length in copying.
        FIn.Ensure(std::max(n + 1, n + n / 2));
        if (FIn.Available() <= n) break;
    }
    const std::string_view w(FIn.Cursor(), n);
    double d = 0;
    if (!fmx::ParseDoubleWord(w, d)) {
        std::string s(w);
        for (char& c : s)
            if (c == ',') c = '.';
        if (!fmx::ParseDoubleWord(s, d)) Fail("invalid number string found: \"" + std::string(w) + "\"");
    }
    FIn.Advance(n);
    return TValue{d, IsFloat(t)};
}

void TASCIISource::CheckInstances(uint64_t ACount, uint64_t AMinValues, std::string_view AWhat)
{
    // Bounded by the whole body: enough to keep a count from sizing more than the file holds.
    uint64_t need = 0;
    if (AMinValues > 0 && (!fmx::CheckedMul(ACount, AMinValues, need) || need > FBodySize + 1))
        Fail("count " + std::to_string(ACount) + " of " + std::string(AWhat) + " exceeds the data left");
}

} // namespace vantrel::ply
