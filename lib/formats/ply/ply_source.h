#pragma once
// The bytes of a PLY file and the values of its element data: held in memory, or a window over
// a stream refilled in blocks so that a large file is never held whole; values as binary
// numbers in either byte order, or as text words.

#include "lib/formats/ply/ply_loader.h"

#include "framework/core/checked_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fmx {
class TStream;
}

namespace vantrel::ply {

using K = TPLYElementPropertyKind;
using T = TPLYDataType;

inline int Width(T t)
{
    switch (t) {
    case T::plyChar:
    case T::plyUChar:
    case T::plyInt8:
    case T::plyUInt8: return 1;
    case T::plyShort:
    case T::plyUShort:
    case T::plyInt16:
    case T::plyUInt16: return 2;
    case T::plyDouble:
    case T::plyFloat64: return 8;
    default: return 4;
    }
}

inline bool IsFloat(T t) { return t == T::plyFloat || t == T::plyDouble || t == T::plyFloat32 || t == T::plyFloat64; }

// One value of the data: its number, and whether its declared type is a floating-point one.
struct TValue {
    double Number = 0;
    bool Float = false;
};

template <class V> V LoadAs(const uint8_t* p, bool ABig)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(V) > 1) {
        if (ABig) {
            if constexpr (sizeof(V) == 2)
                v = std::bit_cast<V>(__builtin_bswap16(std::bit_cast<uint16_t>(v)));
            else if constexpr (sizeof(V) == 4)
                v = std::bit_cast<V>(__builtin_bswap32(std::bit_cast<uint32_t>(v)));
            else
                v = std::bit_cast<V>(__builtin_bswap64(std::bit_cast<uint64_t>(v)));
        }
    }
    return v;
}

// The number stored at p with the width of t.
inline double DecodeNumber(T t, const uint8_t* p, bool ABig)
{
    switch (t) {
    case T::plyChar:
    case T::plyInt8: return LoadAs<int8_t>(p, ABig);
    case T::plyUChar:
    case T::plyUInt8: return LoadAs<uint8_t>(p, ABig);
    case T::plyShort:
    case T::plyInt16: return LoadAs<int16_t>(p, ABig);
    case T::plyUShort:
    case T::plyUInt16: return LoadAs<uint16_t>(p, ABig);
    case T::plyInt:
    case T::plyInt32: return LoadAs<int32_t>(p, ABig);
    case T::plyUInt:
    case T::plyUInt32: return LoadAs<uint32_t>(p, ABig);
    case T::plyFloat:
    case T::plyFloat32: {
        // Widened as the hardware widens it, a signalling NaN gaining the quiet bit; written out,
        // since the compiler may fold a float's way through a double back to the float.
        uint32_t u = LoadAs<uint32_t>(p, ABig);
        if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu)) u |= 0x00400000u;
        return std::bit_cast<float>(u);
    }
    case T::plyDouble:
    case T::plyFloat64: return LoadAs<double>(p, ABig);
    }
    return 0;
}

// The bytes from a start on. Positions count from that start.
class TPLYInput
{
public:
    static constexpr size_t BlockSize = size_t(1) << 20;

    // Bytes in memory, not copied.
    TPLYInput(std::string_view AData, std::string_view AName);
    // The stream from its position to its end, read in blocks as they are needed.
    TPLYInput(fmx::TStream& AStream, std::string_view AName);
    TPLYInput(const TPLYInput&) = delete;
    TPLYInput& operator=(const TPLYInput&) = delete;

    const std::string& Name() const { return FName; }
    uint64_t Size() const { return FSize; }
    uint64_t Position() const { return FBase + uint64_t(FCur - FBegin); }
    uint64_t Remaining() const { return FSize - Position(); }
    const char* Cursor() const { return FCur; }
    size_t Available() const { return size_t(FEnd - FCur); }
    // At least n bytes at the cursor unless the data ends first; true when they are there.
    bool Ensure(size_t n) { return Available() >= n || Refill(n); }
    void Advance(size_t n) { FCur += n; }
    // Moves past n bytes, which need not fit in one window.
    void Skip(uint64_t n);

    // "<message> (<name> at <unit> <n>)", as the checked cursors word it.
    [[noreturn]] void Fail(std::string_view AMessage, std::string_view AUnit, uint64_t AAt) const;

private:
    bool Refill(size_t n);

    fmx::TStream* FStream = nullptr;
    std::string FBuffer;
    const char* FBegin = nullptr;
    const char* FCur = nullptr;
    const char* FEnd = nullptr;
    uint64_t FBase = 0; // position of FBegin
    uint64_t FSize = 0;
    std::string FName;
};

// Binary values in either byte order. Every count is checked against the bytes left before
// anything walks or sizes by it.
class TBinarySource
{
public:
    TBinarySource(TPLYInput& AInput, bool ABigEndian) : FIn(AInput), FBig(ABigEndian) { }

    static constexpr bool Binary = true;
    bool BigEndian() const { return FBig; }
    TPLYInput& Input() { return FIn; }

    bool AtEnd() { return !FIn.Ensure(1); }

    // n bytes at the cursor, which moves past them (n at most a block).
    const uint8_t* Take(size_t n, std::string_view AWhat = {})
    {
        if (!FIn.Ensure(n)) FailShort(n, AWhat);
        const auto* p = reinterpret_cast<const uint8_t*>(FIn.Cursor());
        FIn.Advance(n);
        return p;
    }

    TValue Read(T t) { return TValue{DecodeNumber(t, Take(size_t(Width(t))), FBig), IsFloat(t)}; }
    // A value of a floating-point type as a float.
    Single ReadSingle(T t) { return Single(Read(t).Number); }

    // ACount items of type t, checked against the bytes left before the reader walks them.
    void CheckItems(uint64_t ACount, T t, std::string_view AWhat) { NeedCount(ACount, uint64_t(Width(t)), AWhat); }
    void SkipItems(uint64_t ACount, T t) { FIn.Skip(NeedCount(ACount, uint64_t(Width(t)), {})); }
    // The instances of an element need at least AMinBytes each.
    void CheckInstances(uint64_t ACount, uint64_t AMinBytes, std::string_view AWhat)
    {
        if (AMinBytes > 0) NeedCount(ACount, AMinBytes, AWhat);
    }

    [[noreturn]] void Fail(std::string_view AMessage) const { FIn.Fail(AMessage, "byte", FIn.Position()); }
    [[noreturn]] void FailAt(uint64_t APosition, std::string_view AMessage) const
    {
        FIn.Fail(AMessage, "byte", APosition);
    }

private:
    uint64_t NeedCount(uint64_t ACount, uint64_t ASize, std::string_view AWhat) const;
    [[noreturn]] void FailShort(size_t n, std::string_view AWhat) const;

    TPLYInput& FIn;
    bool FBig;
};

// Text values: one number per word, across lines; errors name the line of the data (from 1
// for the first line after the header).
class TASCIISource
{
public:
    explicit TASCIISource(TPLYInput& AInput) : FIn(AInput), FBodySize(AInput.Remaining()) { }

    static constexpr bool Binary = false;

    // Only blanks left counts as the end.
    bool AtEnd() { return !SkipBlanks(); }

    TValue Read(T t);
    // A value of a floating-point type as a float: the double Read gives, rounded (a short
    // decimal read where it stands, to the same float).
    Single ReadSingle(T t);

    // Every value is at least one character and a blank.
    void CheckItems(uint64_t ACount, T, std::string_view AWhat) { CheckInstances(ACount, 2, AWhat); }
    void SkipItems(uint64_t ACount, T t)
    {
        for (uint64_t i = 0; i < ACount; ++i) Read(t);
    }
    void CheckInstances(uint64_t ACount, uint64_t AMinValues, std::string_view AWhat);

    [[noreturn]] void Fail(std::string_view AMessage) const { FIn.Fail(AMessage, "line", FLine); }

private:
    // Moves to the next word, counting lines as the text cursor does; false at the end. Most
    // numbers are one space or one LF apart, or a space and an LF: those steps are taken here.
    bool SkipBlanks()
    {
        const char* p = FIn.Cursor();
        if (!FLineStart && FIn.Available() >= 2 && !fmx::IsBlank(p[1])) {
            if (p[0] == ' ') {
                FIn.Advance(1);
                return true;
            }
            if (p[0] == '\n') {
                FIn.Advance(1);
                ++FLine;
                return true;
            }
        }
        // A line that ends in a space before its LF, as some exporters write every line.
        if (!FLineStart && FIn.Available() >= 3 && p[0] == ' ' && p[1] == '\n' && !fmx::IsBlank(p[2])) {
            FIn.Advance(2);
            ++FLine;
            return true;
        }
        return SkipBlankRun();
    }
    bool SkipBlankRun();
    // Passes a character, starting a line when it is the first of one.
    void Pass(size_t n = 1);

    TPLYInput& FIn;
    uint64_t FBodySize;
    size_t FLine = 0;
    bool FLineStart = true;
};

} // namespace vantrel::ply
