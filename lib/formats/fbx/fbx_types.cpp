/*
 * Reads the node records of a binary FBX file into a tree held by a TFBXCache and answers
 * questions about that tree. ReadFBXNodeRecord reads one outermost record; TFBXNode::ReadData then
 * takes its property list, recurses into the nested records and files the children by name through
 * AddNodes. Names and uncompressed payloads stay views into the reader's bytes, and the nodes,
 * properties and child rows lie in the cache's stores, so both must outlive the tree. Transform
 * queries look at a node's own entries first, then mostly at its TFBXDefinition template, then at
 * a fixed default. The rest holds connections between objects, joints and skeletons, animation
 * keys, and the cache's mesh hooks.
 */
#include "lib/formats/fbx/fbx_types.h"

#include "framework/core/checked_reader.h"
#include "framework/core/debug_log.h"
#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "framework/json/json.h"
#include "framework/zip/zlib_streams.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <zlib.h>

namespace vantrel {

namespace {

// Deflate cannot expand data beyond about 1032:1; a compressed array that claims more is
// corrupt, and the claim must not size an allocation.
constexpr uint64_t MaxDeflateRatio = 1032;

// ASCII letters fold, as the C library's tolower does in the "C" locale (and for these names in
// any other); inline, since the transform look-ups compare many names.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// FoldCase of eight bytes at once: the bytes 'A' .. 'Z' get their 0x20 bit; no sum carries
// into the next byte, and bytes from 0x80 up stay as they are.
uint64_t FoldCase8(uint64_t x)
{
    // The two sums set a byte's top bit where the letter is at least 'A' and where it is past 'Z'.
    // For 'G' (0x47), 0x47 + 0x3F = 0x86 sets it and 0x47 + 0x25 = 0x6C does not, so the byte
    // counts as upper case.
    constexpr uint64_t Ones = 0x0101010101010101ull, High = 0x8080808080808080ull;
    // With the top bits cleared, the largest sum in a byte is 0x7F + 0x3F = 0xBE, which is why
    // nothing carries over.
    const uint64_t low = x & ~High;
    const uint64_t fromA = low + Ones * (0x80 - 'A'), pastZ = low + Ones * (0x80 - 'Z' - 1);
    // The ~x term drops bytes that had their top bit set before it was masked off in low; without
    // it, 0xC7 would fold as if it were 'G'.
    const uint64_t upper = fromA & ~pastZ & ~x & High;
    // The marker 0x80 shifted right by two is 0x20, the bit that turns 'G' (0x47) into 'g' (0x67).
    return x | (upper >> 2);
}

// Names are compared eight letters at a time: the template and entry look-ups compare many.
bool SameText(std::string_view a, std::string_view b)
{
    // Equal sizes are what allow the loops below to index b by the length of a.
    if (a.size() != b.size()) return false;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        // Identical blocks skip the folding; the folded comparison is needed just for blocks that
        // differ as stored.
        if (x != y && FoldCase8(x) != FoldCase8(y)) return false;
    }
    // The last zero to seven letters, which do not fill a block, are folded one by one.
    for (; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// Node names are short ("P", "C", "Model"): compared in place, without a call per pair.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Declared noreturn so that the typed accessors can end in a call to it without a return value
// behind it.
[[noreturn]] void InvalidCast(std::string_view what)
{
    ThrowReaderError("invalid typecast of an FBX value (" + std::string(what) + ")");
}

// Base-two logarithm of an array element's width: a count shifted left by it gives bytes, so ten
// elements of 'd' take 10 << 3 = 80. The default branch also answers for codes that are no arrays;
// callers check the code where that matters.
unsigned ElementShift(char code)
{
    switch (code) {
    case 'b': return 0;
    case 'i':
    case 'f': return 2;
    default: return 3; // 'l', 'd'
    }
}

// The lower case codes are arrays with a header of their own; scalars, text and raw bytes use
// upper case codes.
bool IsArrayCode(char c) { return c == 'b' || c == 'i' || c == 'f' || c == 'l' || c == 'd'; }

// Copies instead of casting the pointer, because a value in the file may start at any address. The
// bytes are taken in the machine's own order, with no swapping.
template <class T> T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A payload too short for T reads as zero instead of past its end; this covers a property whose
// data is empty.
template <class T> T Scalar(const TFBXBytes& data)
{
    if (data.size() < sizeof(T)) return T{};
    return Load<T>(data.data());
}

// Expands a compressed payload into AOut, which ends up with exactly APlain bytes or the reader
// raises an error. AReader serves for the errors alone, so the caller places it beforehand; the
// input comes from ASource.
void Inflate(
    fmx::TCheckedReader& AReader, const uint8_t* ASource, uint32_t ACompressed, uint64_t APlain, TFBXBytes& AOut)
{
    // Checked before the buffer is made. A payload of 100 bytes may claim up to 100 * 1032 + 64 =
    // 103264 bytes; the 64 leaves room for very small streams, and the 64-bit product cannot
    // overflow.
    if (APlain > uint64_t(ACompressed) * MaxDeflateRatio + 64)
        AReader.Fail("compressed array claims more bytes than its data can hold");
    uint8_t* out = AOut.Own(size_t(APlain));
    // A whole, sound stream of exactly the stated length inflates at about twice zlib's speed in
    // one call; anything else (a damaged, short or longer stream) takes zlib's path below, which
    // decides and words the outcome as it always did.
    if (APlain > 0) {
        if (fmx::InflateWhole(ASource, ACompressed, out, size_t(APlain))) return;
    }
    // Straight from the file's bytes into the array: a decompression stream per array set up
    // and cleared a 64 KiB buffer each time, the largest cost of files with many small arrays.
    z_stream z{};
    // Window bits of 15 ask for the zlib wrapping with its header and the largest window, not for
    // bare deflate data.
    if (inflateInit2(&z, 15) != Z_OK)
        AReader.Fail("corrupt compressed array: zlib: cannot initialise the decompressor");
    // Releases zlib's state on each way out of this scope, including an error raised from inside
    // the loop.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{z};
    // zlib declares its input pointer without const but does not write through it.
    z.next_in = const_cast<Bytef*>(ASource);
    z.avail_in = ACompressed;
    uint64_t got = 0;
    bool ended = false;
    // Stops once the stated length is filled, so data behind that point in a longer stream are
    // left unread and are no error.
    while (got < APlain && !ended) {
        // Tested before the call: with no input left inflate could make no progress, and the loop
        // would turn forever on Z_BUF_ERROR.
        if (z.avail_in == 0)
            AReader.Fail(fmx::Format(
                "corrupt compressed array: zlib: compressed data end unexpectedly at byte %d", {int64_t(z.total_in)}));
        // zlib counts output in a 32-bit uInt while an array of 8-byte elements can need more than
        // 4 GiB, so the output is offered in pieces of at most 1 GiB.
        const uInt chunk = uInt(std::min<uint64_t>(APlain - got, uint64_t(1) << 30));
        z.next_out = out + got;
        z.avail_out = chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        // avail_out counts down as zlib writes, so the difference is what this call produced.
        got += chunk - z.avail_out;
        if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // Z_BUF_ERROR is let through because it means no progress, not damage; the next turn
            // either goes on or reports the missing input. zlib may leave msg null, hence the
            // fallback text.
            AReader.Fail(fmx::Format("corrupt compressed array: zlib: invalid compressed data at byte %d (%s)",
                {int64_t(z.total_in), std::string(z.msg ? z.msg : "error")}));
        }
    }
    // Reached with a shortfall when the stream ended properly but held less than the array header
    // states.
    if (got != APlain) AReader.Fail("compressed array inflates to fewer bytes than its length");
}

} // namespace

// ---- records

TFBXNodeFixedRecord TFBXNodeFixedRecord::Read(fmx::TCheckedReader& AReader, uint32_t AVersion)
{
    // Both layouts hold end offset, property count, property list length and name length in this
    // order. The small one uses three 4-byte fields and one byte, 13 in all; the large one three
    // 8-byte fields and one byte, 25 in all.
    TFBXNodeFixedRecord r;
    // Whole records in one step; a cut one field by field, for the reader's own error.
    if (AReader.Remaining() >= Size(AVersion)) {
        const uint8_t* p = AReader.Need(Size(AVersion));
        if (FBXUsesSmallRecords(AVersion)) {
            r.FEndOffset = Load<uint32_t>(p);
            r.FNumProperties = Load<uint32_t>(p + 4);
            r.FPropertyListLength = Load<uint32_t>(p + 8);
            r.FNameLength = p[12];
        } else {
            r.FEndOffset = Load<uint64_t>(p);
            r.FNumProperties = Load<uint64_t>(p + 8);
            r.FPropertyListLength = Load<uint64_t>(p + 16);
            r.FNameLength = p[24];
        }
        return r;
    }
    if (FBXUsesSmallRecords(AVersion)) {
        r.FEndOffset = AReader.Read<uint32_t>("node record");
        r.FNumProperties = AReader.Read<uint32_t>("node record");
        r.FPropertyListLength = AReader.Read<uint32_t>("node record");
    } else {
        r.FEndOffset = AReader.Read<uint64_t>("node record");
        r.FNumProperties = AReader.Read<uint64_t>("node record");
        r.FPropertyListLength = AReader.Read<uint64_t>("node record");
    }
    r.FNameLength = AReader.Read<uint8_t>("node record");
    return r;
}

// ---- values

TFBXValue TFBXValue::OfInt(TKind AKind, int64_t AValue)
{
    // AKind should be one of the ordinal kinds: the number is stored in Int whatever the kind, and
    // AsInt64 and AsDouble look there for ordinals.
    TFBXValue v;
    v.Kind = AKind;
    v.Int = AValue;
    return v;
}

// Single and Double share the Float field; widening a float to double loses nothing, and the kind
// still tells what the file held.
TFBXValue TFBXValue::OfFloat(TKind AKind, double AValue)
{
    TFBXValue v;
    v.Kind = AKind;
    v.Float = AValue;
    return v;
}

TFBXValue TFBXValue::OfText(std::string AValue)
{
    TFBXValue v;
    v.Kind = TKind::String;
    v.Text = std::move(AValue);
    return v;
}

TFBXValue TFBXValue::OfPoint(const TPoint3D& AValue)
{
    TFBXValue v;
    v.Kind = TKind::Point3D;
    v.Point = AValue;
    return v;
}

TFBXValue TFBXValue::OfVector(const TVector3D& AValue)
{
    TFBXValue v;
    v.Kind = TKind::Vector3D;
    v.Vector = AValue;
    return v;
}

TFBXValue TFBXValue::OfColor(const TAlphaColorF& AValue)
{
    TFBXValue v;
    v.Kind = TKind::Color;
    v.Color = AValue;
    return v;
}

// Real kinds are refused, not rounded, so a caller that accepts them has to go through AsDouble.
int64_t TFBXValue::AsInt64() const
{
    if (IsOrdinal()) return Int;
    InvalidCast("integer expected");
}

// Takes whole and real kinds alike. Whole numbers beyond 2^53 may lose their lowest digits in the
// conversion.
double TFBXValue::AsDouble() const
{
    if (IsOrdinal()) return double(Int);
    if (Kind == TKind::Single || Kind == TKind::Double) return Float;
    InvalidCast("number expected");
}

// An empty value is accepted as text, so a missing entry does not raise here. Raw bytes are
// refused although they are also kept in Text.
std::string TFBXValue::AsString() const
{
    if (Kind == TKind::String || Kind == TKind::Empty) return Text;
    InvalidCast("text expected");
}

// No conversion from points or vectors: an entry must have been read as a colour to pass.
TAlphaColorF TFBXValue::AsColor() const
{
    if (Kind == TKind::Color) return Color;
    InvalidCast("colour expected");
}

// ---- properties

uint32_t TFBXProperty::ArrayLength() const { return IsArrayCode(FData.TypeCode) ? FData.ArrayType.ArrayLength : 0; }

std::string TFBXProperty::Text() const { return std::string(TextView()); }

// The view points into the record's own data and holds until that data is replaced, for instance
// by SetValue. For codes other than text and raw bytes it is empty, which a caller cannot tell
// from an empty text.
std::string_view TFBXProperty::TextView() const
{
    if (FData.TypeCode != 'S' && FData.TypeCode != 'R') return {};
    return std::string_view(reinterpret_cast<const char*>(FData.Data.data()), FData.Data.size());
}

namespace {

// Elements stored in a numeric array property; a stored payload shorter than its length (an
// unknown encoding) gives the elements it holds.
size_t StoredElements(const TFBXPropertyRecord& d)
{
    // An array of 'd' that claims 10 elements but stores 36 bytes gives min(10, 36 / 8) = 4; the
    // incomplete fifth element is dropped.
    const size_t width = size_t(1) << ElementShift(d.TypeCode);
    return std::min<size_t>(d.ArrayType.ArrayLength, d.Data.size() / width);
}

// The stored elements of type In read as Out, one by one: a list made from these is written
// once, not cleared first and then filled (a second pass over memory not yet cached).
template <class In, class Out> class TElements
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Out;
    using difference_type = std::ptrdiff_t;
    using pointer = const Out*;
    using reference = Out;

    explicit TElements(const uint8_t* AAt) : FAt(AAt) { }
    // Returns by value, since the element is converted on the spot and there is no Out object in
    // memory to refer to. Bytes become 0 or 1 whatever non-zero value is stored.
    Out operator*() const
    {
        if constexpr (std::is_same_v<In, int64_t> && std::is_same_v<Out, int32_t>)
            return int32_t(uint32_t(uint64_t(Load<int64_t>(FAt)))); // upper half dropped
        else if constexpr (std::is_same_v<In, uint8_t>)
            return Out(*FAt != 0);
        else
            return Out(Load<In>(FAt));
    }
    Out operator[](difference_type AIndex) const { return *(*this + AIndex); }
    TElements& operator++()
    {
        FAt += sizeof(In);
        return *this;
    }
    TElements operator++(int)
    {
        TElements was = *this;
        ++*this;
        return was;
    }
    TElements& operator--()
    {
        FAt -= sizeof(In);
        return *this;
    }
    TElements operator--(int)
    {
        TElements was = *this;
        --*this;
        return was;
    }
    TElements& operator+=(difference_type AN)
    {
        // The width is made signed first; otherwise a negative step would be converted to an
        // unsigned product.
        FAt += AN * difference_type(sizeof(In));
        return *this;
    }
    TElements& operator-=(difference_type AN) { return *this += -AN; }
    friend TElements operator+(TElements AIt, difference_type AN) { return AIt += AN; }
    friend TElements operator+(difference_type AN, TElements AIt) { return AIt += AN; }
    friend TElements operator-(TElements AIt, difference_type AN) { return AIt -= AN; }
    friend difference_type operator-(const TElements& A, const TElements& B)
    {
        // Byte distance divided by the width is the element count; the vector constructor uses it
        // to allocate once for the whole range.
        return (A.FAt - B.FAt) / difference_type(sizeof(In));
    }
    friend bool operator==(const TElements& A, const TElements& B) { return A.FAt == B.FAt; }
    friend auto operator<=>(const TElements& A, const TElements& B) { return A.FAt <=> B.FAt; }

private:
    const uint8_t* FAt;
};

// ACount must already be limited to what the payload holds, as StoredElements does, because the
// end pointer is computed from it without a check.
template <class In, class Out> std::vector<Out> ElementsOf(const uint8_t* AData, size_t ACount)
{
    return std::vector<Out>(TElements<In, Out>(AData), TElements<In, Out>(AData + ACount * sizeof(In)));
}

// Picks the stored type once per array, not once per element. Callers filter the type code so that
// the conversion to Out makes sense; real numbers, for example, are not sent to the integer lists.
// An unknown code gives an empty list.
template <class Out> std::vector<Out> ConvertArray(const TFBXPropertyRecord& d)
{
    const size_t n = StoredElements(d);
    const uint8_t* p = d.Data.data();
    switch (d.TypeCode) {
    case 'b': return ElementsOf<uint8_t, Out>(p, n);
    case 'i': return ElementsOf<int32_t, Out>(p, n);
    case 'f': return ElementsOf<float, Out>(p, n);
    case 'd': return ElementsOf<double, Out>(p, n);
    case 'l': return ElementsOf<int64_t, Out>(p, n);
    default: return {};
    }
}

} // namespace

// Accepts both real element types and narrows doubles to float. Any other code gives an empty
// list, not an error.
std::vector<float> TFBXProperty::SingleArray() const
{
    if (FData.TypeCode != 'd' && FData.TypeCode != 'f') return {};
    return ConvertArray<float>(FData);
}

// Accepts both integer widths. Of a 64-bit element just the lower 32 bits survive, so 4294967297
// comes out as 1.
std::vector<int32_t> TFBXProperty::IntegerArray() const
{
    if (FData.TypeCode != 'i' && FData.TypeCode != 'l') return {};
    return ConvertArray<int32_t>(FData);
}

// The number of elements really present, which can be below ArrayLength(); this is the bound to
// use with Int64At and SingleAt.
size_t TFBXProperty::Elements() const { return IsArrayCode(FData.TypeCode) ? StoredElements(FData) : 0; }

// Reads one element without making a list. Nothing is checked: AIndex must be below Elements() and
// the code must be 'i' or 'l', since anything but 'i' is read as 8 bytes. Index 3 of an 'i' array
// reads bytes 12 to 15.
int64_t TFBXProperty::Int64At(size_t AIndex) const
{
    const uint8_t* p = FData.Data.data();
    return FData.TypeCode == 'i' ? int64_t(Load<int32_t>(p + 4 * AIndex)) : Load<int64_t>(p + 8 * AIndex);
}

// The counterpart of Int64At for 'f' and 'd', with the same preconditions; a double is narrowed to
// float.
float TFBXProperty::SingleAt(size_t AIndex) const
{
    const uint8_t* p = FData.Data.data();
    return FData.TypeCode == 'f' ? Load<float>(p + 4 * AIndex) : float(Load<double>(p + 8 * AIndex));
}

// Gives 32-bit indices without a copy where the file already stores them so. For 'l' the elements
// are converted into AStore and the view points there, so AStore must live and stay unchanged as
// long as the view is used. Other codes give an empty view and leave AStore alone.
TFBXIntView TFBXProperty::IntegerView(std::vector<int32_t>& AStore) const
{
    if (FData.TypeCode == 'i') return TFBXIntView(FData.Data.data(), StoredElements(FData));
    if (FData.TypeCode != 'l') return {};
    AStore = ConvertArray<int32_t>(FData);
    return TFBXIntView(reinterpret_cast<const uint8_t*>(AStore.data()), AStore.size());
}

// Widens 'i' elements with their sign and takes 'l' elements as stored.
std::vector<int64_t> TFBXProperty::Int64Array() const
{
    if (FData.TypeCode != 'i' && FData.TypeCode != 'l') return {};
    return ConvertArray<int64_t>(FData);
}

// Turns the record into a typed value, copying its data. Scalars go through Scalar, so a truncated
// one is zero, and a 'C' byte becomes 0 or 1. Integer and boolean arrays land in Ints, real ones
// in Floats as double. An unknown code gives a default value.
TFBXValue TFBXProperty::Value() const
{
    using K = TFBXValue::TKind;
    const auto& d = FData.Data;
    switch (FData.TypeCode) {
    case 'Y': return TFBXValue::OfInt(K::SmallInt, Scalar<int16_t>(d));
    case 'C': return TFBXValue::OfInt(K::Boolean, Scalar<uint8_t>(d) != 0);
    case 'I': return TFBXValue::OfInt(K::Integer, Scalar<int32_t>(d));
    case 'L': return TFBXValue::OfInt(K::Int64, Scalar<int64_t>(d));
    case 'F': return TFBXValue::OfFloat(K::Single, Scalar<float>(d));
    case 'D': return TFBXValue::OfFloat(K::Double, Scalar<double>(d));
    case 'S': return TFBXValue::OfText(Text());
    case 'R': {
        // Raw bytes use the Text field as a byte container; the Bytes kind keeps AsString from
        // handing them out as text.
        TFBXValue v;
        v.Kind = K::Bytes;
        v.Text = Text();
        return v;
    }
    case 'b':
    case 'i':
    case 'l': {
        TFBXValue v;
        v.Kind = FData.TypeCode == 'b' ? K::BoolArray : FData.TypeCode == 'i' ? K::IntArray : K::Int64Array;
        // Only the elements stored: an unknown encoding's length is no more than a claim.
        v.Ints = ConvertArray<int64_t>(FData);
        return v;
    }
    case 'f':
    case 'd': {
        TFBXValue v;
        v.Kind = FData.TypeCode == 'f' ? K::SingleArray : K::DoubleArray;
        v.Floats = ConvertArray<double>(FData);
        return v;
    }
    default: return {};
    }
}

// Other kinds are refused before the record is touched. The new text replaces the payload as it
// is, without a terminator or length in front.
void TFBXProperty::SetValue(const TFBXValue& AValue)
{
    if (AValue.Kind != TFBXValue::TKind::String)
        ThrowReaderError("failed to modify FBX property value - unsupported type");
    FData.Data.assign(AValue.Text.begin(), AValue.Text.end());
}

// Describes the property for a dump. For arrays the header fields are given as the file states
// them, while Data lists the elements really stored, so ArrayLength can be larger than the list.
std::unique_ptr<fmx::TJSONObject> TFBXProperty::ToJSON() const
{
    auto o = std::make_unique<fmx::TJSONObject>();
    o->AddPair("TypeCode", std::string(1, FData.TypeCode));
    if (FData.TypeCode == 'R' || FData.TypeCode == 'S') o->AddPair("Size", int64_t(FData.Size()));
    if (IsArrayCode(FData.TypeCode)) {
        auto a = std::make_unique<fmx::TJSONObject>();
        a->AddPair("ArrayLength", int64_t(FData.ArrayType.ArrayLength));
        a->AddPair("Encoding", int64_t(FData.ArrayType.Encoding));
        a->AddPair("CompressedLength", int64_t(FData.ArrayType.CompressedLength));
        o->AddPair("ArrayType", std::move(a));
    }
    const TFBXValue v = Value();
    // Value() gives one field per family of codes, so the switch picks the field as well as the
    // JSON type. A code not listed here gets no Data pair.
    switch (FData.TypeCode) {
    case 'C': o->AddPair("Data", v.Int != 0); break;
    case 'D':
    case 'F': o->AddPair("Data", v.Float); break;
    case 'I':
    case 'L':
    case 'Y': o->AddPair("Data", v.Int); break;
    case 'S': o->AddPair("Data", v.Text); break;
    case 'R': {
        auto a = std::make_unique<fmx::TJSONArray>();
        // Raw bytes are written as numbers from 0 to 255, since they need not form valid text.
        for (uint8_t b : FData.Data) a->Add(int64_t(b));
        o->AddPair("Data", std::move(a));
        break;
    }
    case 'b': {
        auto a = std::make_unique<fmx::TJSONArray>();
        for (int64_t b : v.Ints) a->Add(b != 0);
        o->AddPair("Data", std::move(a));
        break;
    }
    case 'i':
    case 'l': {
        auto a = std::make_unique<fmx::TJSONArray>();
        for (int64_t x : v.Ints) a->Add(x);
        o->AddPair("Data", std::move(a));
        break;
    }
    case 'f':
    case 'd': {
        auto a = std::make_unique<fmx::TJSONArray>();
        for (double x : v.Floats) a->Add(x);
        o->AddPair("Data", std::move(a));
        break;
    }
    default: break;
    }
    return o;
}

// ---- nodes: reading

void TFBXNode::AddNodes(TFBXNode* const* ANodes, size_t ACount, TFBXCache& ACache)
{
    // Without children the node keeps its empty group row, and the scratch lists are left alone.
    // For the steps below, take children named P, P, C, P.
    if (ACount == 0) return;
    // Each child's name slot, in the order the names first appear. Runs of one name (the "P"
    // entries, the "C" connections) look the name up once; past LinearNameSearch names the
    // index takes over, and stays for the look-ups that follow.
    std::vector<uint32_t>& slots = ACache.ChildSlots;
    std::vector<std::string_view>& names = ACache.ChildNames;
    // Old contents are left in place because the loop below writes a slot for each child; the list
    // is reused to save allocations between nodes.
    slots.resize(ACount);
    names.clear();
    uint32_t slot = 0;
    for (size_t i = 0; i < ACount; ++i) {
        const std::string_view name = ANodes[i]->Name();
        // slot still holds the answer for the previous child here, so a repeated name costs one
        // comparison. In the example the second P takes this path.
        if (i > 0 && SameName(name, ANodes[i - 1]->Name())) {
            slots[i] = slot;
            continue;
        }
        // Assumes a new name at first: names.size() is the next free slot and doubles as the mark
        // for not found. The searches below lower it when the name is known.
        slot = uint32_t(names.size());
        if (!FNodeIndex) {
            for (size_t k = 0; k < names.size(); ++k)
                if (SameName(names[k], name)) {
                    slot = uint32_t(k);
                    break;
                }
        } else if (auto it = FNodeIndex->find(name); it != FNodeIndex->end()) {
            slot = uint32_t(it->second);
        }
        // The slots of the example become 0, 0, 1, 0 with the names P and C.
        if (slot == names.size()) {
            names.push_back(name);
            if (FNodeIndex) {
                FNodeIndex->emplace(name, slot);
            } else if (names.size() > LinearNameSearch) {
                // The index takes in all names collected so far, since the linear search stops
                // being used from here on. Its keys are views, so the name bytes must outlive the
                // node.
                FNodeIndex = std::make_unique<std::unordered_map<std::string_view, size_t>>();
                for (size_t k = 0; k < names.size(); ++k) FNodeIndex->emplace(names[k], k);
            }
        }
        slots[i] = slot;
    }
    // One row of groups and one of children, the children of a name side by side: lists grown
    // one child at a time were most of the allocations of reading the tree.
    TFBXNodeGroup* groups = ACache.GroupStore.Row(names.size());
    // The node just points at these rows; they belong to the cache.
    TFBXNodeRef* children = ACache.ChildStore.Row(ACount);
    // With one name there is nothing to sort, so the counting is skipped.
    if (names.size() == 1) {
        for (size_t i = 0; i < ACount; ++i) children[i] = ANodes[i];
        groups[0] = TFBXNodeGroup(names[0], TFBXNodeList(children, ACount));
    } else {
        // Counts, turned into each name's first place, then the children in order: each
        // place ends as the end of its name's row.
        slots.resize(ACount + names.size());
        // The counters share the scratch list, behind the slots. The pointer is taken after the
        // resize because that may move the list.
        uint32_t* places = slots.data() + ACount;
        for (size_t k = 0; k < names.size(); ++k) places[k] = 0;
        for (size_t i = 0; i < ACount; ++i) ++places[slots[i]];
        uint32_t at = 0;
        // The counts 3 and 1 of the example become the first places 0 and 3.
        for (size_t k = 0; k < names.size(); ++k) {
            const uint32_t n = places[k];
            places[k] = at;
            at += n;
        }
        // Placing the children in file order keeps that order within a name. The example row
        // becomes first P, second P, last P, C, and the places end at 3 and 4.
        for (size_t i = 0; i < ACount; ++i) children[places[slots[i]]++] = ANodes[i];
        uint32_t start = 0;
        // After the filling, places[k] is one past the last child of name k, which is also where
        // the next name starts: 0 to 3 for P and 3 to 4 for C.
        for (size_t k = 0; k < names.size(); ++k) {
            groups[k] = TFBXNodeGroup(names[k], TFBXNodeList(children + start, places[k] - start));
            start = places[k];
        }
    }
    FNodes = groups;
    FGroupCount = uint32_t(names.size());
}

namespace {

// Name bytes and the rest of one record behind its fixed part.
// The name is a view into the reader's bytes, which the cache keeps.
TFBXNode* ReadRecordBody(fmx::TCheckedReader& AReader, TFBXCache& ACache, TFBXNode* AParent,
    const TFBXNodeFixedRecord& AFixed, uint64_t ARecordStart, uint64_t ALimit)
{
    // The two checks keep a record inside ALimit and its end behind its start, so child records
    // nest properly and reading moves forward. The offsets count from the start of the data, not
    // from the parent.
    if (AFixed.EndOffset() <= ARecordStart) AReader.FailAt(size_t(ARecordStart), "node record ends before it starts");
    if (AFixed.EndOffset() > ALimit) AReader.FailAt(size_t(ARecordStart), "node record ends beyond its parent");
    const uint8_t* name = AReader.Need(AFixed.NameLength(), "node name");
    // Made in the cache's store and not yet filled: the caller still has to run ReadData with the
    // same fixed part.
    TFBXNode* node = ACache.NodeStore.Make(AParent);
    node->SetName(std::string_view(reinterpret_cast<const char*>(name), AFixed.NameLength()));
    return node;
}

} // namespace

// Reads one outermost record with everything nested in it; its limit is the size of the data. With
// AStopAtNull a null record returns nullptr, which lets the caller end its loop. Otherwise the
// reader stands at the record's end offset afterwards.
TFBXNodeRef ReadFBXNodeRecord(fmx::TCheckedReader& AReader, TFBXCache& ACache, bool AStopAtNull)
{
    const uint64_t start = AReader.Position();
    const TFBXNodeFixedRecord fixed = TFBXNodeFixedRecord::Read(AReader, ACache.Header.Version);
    if (AStopAtNull && fixed.IsNull()) return nullptr;
    TFBXNode* node = ReadRecordBody(AReader, ACache, nullptr, fixed, start, AReader.Size());
    node->ReadData(AReader, ACache, fixed);
    return node;
}

// Expects the reader right behind the node's name and leaves it exactly at the record's end
// offset, or raises. Properties come first, then the nested records, then the object id, which
// needs the properties.
void TFBXNode::ReadData(fmx::TCheckedReader& AReader, TFBXCache& ACache, const TFBXNodeFixedRecord& AFixed)
{
    // The method calls itself for nested records, so the file's nesting sets the depth of the
    // stack; the guard covers this level until the call returns.
    fmx::TDepthGuard<fmx::TCheckedReader> guard(AReader);
    const uint64_t end = AFixed.EndOffset();
    const uint64_t listStart = AReader.Position();
    // The first test keeps end - listStart from wrapping, and comparing the length with that
    // difference avoids a sum that could overflow.
    if (end < listStart || AFixed.PropertyListLength() > end - listStart)
        AReader.Fail("property list runs past the end of its node record");
    const uint64_t listEnd = listStart + AFixed.PropertyListLength();
    // Made in place, in a row of the store: the children are read after the list is complete,
    // so one open row serves the whole tree.
    TFBXStore<TFBXProperty>& store = ACache.PropertyStore;
    store.Begin();
    size_t count = 0;
    // The list is read with a cursor of its own over the reader's bytes: a call into the reader
    // per field was a large part of reading the tree. Bytes past the end of the data go through
    // the reader, which raises its own error there; every other error names the same place.
    const uint8_t* const base = AReader.Data();
    const size_t size = AReader.Size();
    size_t pos = AReader.Position();
    // The cursor stays within the data, so size - pos cannot wrap. On a shortage the reader is
    // moved to the cursor first, so that its error names the right place.
    auto take = [&](size_t n, const char* what) -> const uint8_t* {
        if (n > size - pos) {
            AReader.Seek(pos);
            AReader.Need(n, what);
        }
        const uint8_t* at = base + pos;
        pos += n;
        return at;
    };
    auto u32 = [&](const char* what) { return Load<uint32_t>(take(4, what)); };
    while (pos < listEnd) {
        TFBXPropertyRecord& rec = store.Add()->Data();
        ++count;
        rec.TypeCode = char(*take(1, "property type"));
        // payload is the number of bytes in the file, plain the number after expansion. An array
        // of 100 doubles has plain = 800; compressed to 120 bytes, its payload is 120.
        uint64_t payload = 0;
        uint64_t plain = 0;
        switch (rec.TypeCode) {
        case 'C': payload = 1; break;
        case 'Y': payload = 2; break;
        case 'I':
        case 'F': payload = 4; break;
        case 'D':
        case 'L': payload = 8; break;
        case 'S':
        case 'R': payload = u32("property length"); break;
        case 'b':
        case 'i':
        case 'f':
        case 'l':
        case 'd':
            rec.ArrayType.ArrayLength = u32("array header");
            rec.ArrayType.Encoding = u32("array header");
            rec.ArrayType.CompressedLength = u32("array header");
            // Widened before the shift, as a 32-bit length times 8 can exceed 32 bits.
            plain = uint64_t(rec.ArrayType.ArrayLength) << ElementShift(rec.TypeCode);
            // Encoding 0 stores the elements directly, and the compressed length is then not used.
            // For all other encodings it tells how far to read.
            payload = rec.ArrayType.Encoding == 0 ? plain : rec.ArrayType.CompressedLength;
            break;
        default:
            // Cast to unsigned so that a code from 128 up is not reported as a negative number.
            AReader.FailAt(pos, fmx::Format("invalid typecode found: %d", {int(static_cast<uint8_t>(rec.TypeCode))}));
        }
        // Reading a header may already have carried pos past the end of the list, and min keeps
        // the difference from wrapping. With listEnd 100 and pos 103 the room left is 0, so any
        // payload is refused.
        if (payload > listEnd - std::min<uint64_t>(pos, listEnd))
            AReader.FailAt(pos, "property runs past the end of its property list");
        // Empty texts and empty arrays end here with no data; the accessors then give empty
        // results.
        if (payload == 0) continue;
        const uint8_t* bytes = take(size_t(payload), "property data");
        if (IsArrayCode(rec.TypeCode) && rec.ArrayType.Encoding == 1) {
            // Places the reader right behind the payload, since Inflate reports its errors at the
            // reader's position.
            AReader.Seek(pos);
            Inflate(AReader, bytes, rec.ArrayType.CompressedLength, plain, rec.Data);
        } else {
            // No copy is made here. An encoding other than 0 or 1 also lands here with its bytes
            // as stored, which is why StoredElements measures the payload and not the header.
            rec.Data.View(bytes, size_t(payload));
        }
    }
    // Brings the reader up to the cursor. The next check catches a last property whose header
    // crossed the end of the list without a payload.
    AReader.Seek(pos);
    if (AReader.Position() != listEnd) AReader.Fail("property list runs past its stated length");
    // The count is kept in 32 bits.
    if (count > UINT32_MAX) AReader.Fail("too many properties in one node record");
    FProperties = store.End();
    FPropertyCount = uint32_t(count);

    // Children wait on the cache's stack (a child's own children above them, gone again when
    // it is read) and are filed by name once all are known.
    std::vector<TFBXNode*>& children = ACache.PendingChildren;
    // An index, not a pointer: the recursion below pushes onto the same list and may move it.
    // Entries below first belong to the nodes further up that are still being read.
    const size_t first = children.size();
    while (AReader.Position() < end) {
        const uint64_t start = AReader.Position();
        const TFBXNodeFixedRecord fixed = TFBXNodeFixedRecord::Read(AReader, ACache.Header.Version);
        // A null record is skipped and not taken as the end; the end offset decides that. Reading
        // it has moved the reader, so the loop still advances.
        if (fixed.IsNull()) continue;
        TFBXNode* child = ReadRecordBody(AReader, ACache, this, fixed, start, end);
        children.push_back(child);
        // The recursion leaves the reader at the child's end offset, where the next sibling
        // starts.
        child->ReadData(AReader, ACache, fixed);
    }
    // A null record or a short remainder can carry the reader past the end, which would put the
    // parent out of step.
    if (AReader.Position() != end) AReader.Fail("nested records run past the end of their node record");
    if (children.size() - first > UINT32_MAX) AReader.Fail("too many nested records in one node record");
    if (children.size() > first) AddNodes(children.data() + first, children.size() - first, ACache);
    // Removes this node's children from the shared stack again, so the parent finds its own
    // entries undisturbed.
    children.resize(first);

    // A number followed by two texts marks an object with an id. Objects are entered into
    // NodeByHash after their nested records, and a later object with the same id replaces the
    // earlier one.
    if (Properties().size() >= 3 && Properties()[0]->TypeCode() == 'L' && Properties()[1]->TypeCode() == 'S' &&
        Properties()[2]->TypeCode() == 'S') {
        FId = Scalar<int64_t>(Properties()[0]->Data().Data);
        ACache.NodeByHash[FId] = this;
    }
}

// ---- nodes: queries

const TFBXNodeList* TFBXNode::FindNodes(std::string_view AName) const
{
    // Names are matched in exact letter case. Without an index there are few names, so they are
    // searched in turn. The list returned lies in the cache's rows, not in a copy.
    if (!FNodeIndex) {
        for (const auto& [name, list] : Nodes())
            if (SameName(name, AName)) return &list;
        return nullptr;
    }
    auto it = FNodeIndex->find(AName);
    return it == FNodeIndex->end() ? nullptr : &FNodes[it->second].second;
}

// The first in file order, as AddNodes keeps that order within a name.
TFBXNode* TFBXNode::FindFirstNode(std::string_view AName) const
{
    const TFBXNodeList* list = FindNodes(AName);
    return list && !list->empty() ? list->front().get() : nullptr;
}

// Looks at the first child of that name alone, even if a later one has more properties. A missing
// child, a negative index and one past the end all give null.
TFBXProperty* TFBXNode::FindNodeProperty(std::string_view AName, int AIndex) const
{
    TFBXNode* node = FindFirstNode(AName);
    if (!node || AIndex < 0 || size_t(AIndex) >= node->Properties().size()) return nullptr;
    return node->Properties()[size_t(AIndex)].get();
}

std::string TFBXNode::PropertyText(size_t AIndex) const { return std::string(PropertyView(AIndex)); }

// Stricter than TFBXProperty::TextView: raw bytes count as no text here. An index past the end
// gives an empty view, so callers need not check the property count.
std::string_view TFBXNode::PropertyView(size_t AIndex) const
{
    if (AIndex >= Properties().size() || Properties()[AIndex]->TypeCode() != 'S') return {};
    const TFBXBytes& d = Properties()[AIndex]->Data().Data;
    return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

// Decided by the third property in exact letter case. Records with fewer than three properties,
// and types not listed, are ntUnknown.
TFBXNodeType TFBXNode::NodeType() const
{
    if (Properties().size() < 3) return TFBXNodeType::ntUnknown;
    const std::string_view t = Properties()[2]->TextView();
    if (t == "Mesh") return TFBXNodeType::ntMesh;
    if (t == "Null") return TFBXNodeType::ntNull;
    // Older MotionBuilder files call their skeleton nodes "Limb".
    if (t == "LimbNode" || t == "Limb") return TFBXNodeType::ntLimbNode;
    if (t == "Skin") return TFBXNodeType::ntSkin;
    if (t == "Cluster") return TFBXNodeType::ntCluster;
    if (t == "Line") return TFBXNodeType::ntLine;
    if (t == "NurbsCurve") return TFBXNodeType::ntNurbsCurve;
    return TFBXNodeType::ntUnknown;
}

// The stored type text, except that Mesh is reported as FbxMesh. Too few properties give an empty
// text.
std::string TFBXNode::NodeTypeStr() const
{
    if (Properties().size() < 3) return {};
    const std::string t = Properties()[2]->Text();
    return t == "Mesh" ? "FbxMesh" : t;
}

// Empty for a record that starts with a numeric id, because Text() is empty for anything but text
// and raw bytes.
std::string TFBXNode::NodeTypeCode() const { return Properties().empty() ? std::string() : Properties()[0]->Text(); }

// The second property as stored, with any separator bytes; FBXObjectName cuts those off.
std::string TFBXNode::NodeName() const { return Properties().size() < 2 ? std::string() : Properties()[1]->Text(); }

// Keeps the part before the first \0 or \1. A text of "Hips", \0, \1, "Model" gives "Hips"; a text
// without a separator is returned whole.
std::string FBXObjectName(std::string_view AText)
{
    // The length 2 is given because a plain string literal would end at its leading \0 and leave
    // nothing to search for.
    const size_t cut = AText.find_first_of(std::string_view("\0\1", 2));
    return std::string(cut == std::string_view::npos ? AText : AText.substr(0, cut));
}

namespace {

// Tells GetPropertyValue how to read an entry: a single value in its stored kind, three numbers as
// a colour, point or vector, or one number as a Single.
enum class TEntryType : uint8_t { Scalar, Color, Point, Vector, Visibility, Unknown };

// The kind of value an entry's type name (any letter case) stands for; every entry of every
// object and template asks, so the names are told apart by their length first.
TEntryType EntryTypeOf(std::string_view AType)
{
    switch (AType.size()) {
    case 3:
        if (SameText(AType, "int")) return TEntryType::Scalar;
        break;
    case 4:
        if (SameText(AType, "bool") || SameText(AType, "enum")) return TEntryType::Scalar;
        break;
    case 5:
        if (SameText(AType, "ktime") || SameText(AType, "short")) return TEntryType::Scalar;
        if (SameText(AType, "color")) return TEntryType::Color;
        break;
    case 6:
        if (SameText(AType, "double") || SameText(AType, "number") || SameText(AType, "weight"))
            return TEntryType::Scalar;
        // A plain "vector" is read as a point, while "vector3d" below becomes a vector with W = 1;
        // the transform getters accept both.
        if (SameText(AType, "vector")) return TEntryType::Point;
        break;
    case 7:
        if (SameText(AType, "kstring")) return TEntryType::Scalar;
        break;
    case 8:
        if (SameText(AType, "colorrgb")) return TEntryType::Color;
        if (SameText(AType, "vector3d")) return TEntryType::Vector;
        break;
    case 9:
        if (SameText(AType, "ulonglong")) return TEntryType::Scalar;
        break;
    case 10:
        if (SameText(AType, "visibility")) return TEntryType::Visibility;
        break;
    case 11:
        if (SameText(AType, "lcl scaling")) return TEntryType::Point;
        break;
    case 12:
        if (SameText(AType, "lcl rotation")) return TEntryType::Point;
        break;
    case 15:
        if (SameText(AType, "lcl translation")) return TEntryType::Point;
        break;
    default: break;
    }
    return TEntryType::Unknown;
}

} // namespace

// Reads a "P" entry: name at 0, type name at 1, values from 4 on. An entry of type "Lcl
// Translation" with 1, 2, 3 there gives the point (1, 2, 3). Fewer than five properties mean no
// value, and the result is empty.
TFBXValue TFBXNode::GetPropertyValue() const
{
    if (Properties().size() < 5) return {};
    const std::string_view type = Properties()[1]->TextView();
    // A missing component raises, unlike a wholly missing value: a colour with properties 4 and 5
    // but no 6 is an error.
    auto number = [&](size_t i) -> double {
        if (i >= Properties().size())
            ThrowReaderError("property entry \"" + Properties()[0]->Text() + "\" has too few values");
        // The scalar codes read in place, as their typed value converts; the rest through the
        // value, which raises for what is no number.
        const TFBXPropertyRecord& d = Properties()[i]->Data();
        switch (d.TypeCode) {
        case 'D': return Scalar<double>(d.Data);
        case 'F': return double(Scalar<float>(d.Data));
        case 'I': return double(Scalar<int32_t>(d.Data));
        case 'L': return double(Scalar<int64_t>(d.Data));
        case 'Y': return double(Scalar<int16_t>(d.Data));
        case 'C': return Scalar<uint8_t>(d.Data) != 0 ? 1.0 : 0.0;
        default: return Properties()[i]->Value().AsDouble();
        }
    };
    switch (EntryTypeOf(type)) {
    // Returned in the kind the file stores, so a text stays a text; callers that need a number
    // have to check for one.
    case TEntryType::Scalar: return Properties()[4]->Value();
    case TEntryType::Color:
        return TFBXValue::OfColor(TAlphaColorF(float(number(4)), float(number(5)), float(number(6)), 1.0f));
    case TEntryType::Point: return TFBXValue::OfPoint(TPoint3D(float(number(4)), float(number(5)), float(number(6))));
    case TEntryType::Vector:
        // W is 1 so that dividing by it, as GetTransformPoint does, leaves the three numbers as
        // they are.
        return TFBXValue::OfVector(TVector3D(float(number(4)), float(number(5)), float(number(6)), 1.0f));
    case TEntryType::Visibility: return TFBXValue::OfFloat(TFBXValue::TKind::Single, float(number(4)));
    case TEntryType::Unknown: break;
    }
    // An unfamiliar type is logged and gives an empty value, so one such entry does not stop the
    // reading.
    fmx::DebugLog("TFBXNode.GetPropertyValue() : unknown property type \"%s\"", {fmx::LowerCase(std::string(type))});
    return {};
}

// Calls AVisit with the name text and the node of the "P" entries under all "Properties70"
// children, in file order, until it returns true. Entries without a text in first place are
// skipped. The text may still carry separator bytes, so the visitor has to deal with them.
template <class F> void TFBXNode::ForEachNamedEntry(F&& AVisit) const
{
    const TFBXNodeList* groups = FindNodes("Properties70");
    if (!groups) return;
    for (const auto& group : *groups) {
        const TFBXNodeList* entries = group->FindNodes("P");
        if (!entries) continue;
        for (const auto& p : *entries) {
            if (p->Properties().empty()) continue;
            const TFBXPropertyRecord& first = p->Properties()[0]->Data();
            if (first.TypeCode != 'S') continue;
            if (AVisit(std::string_view(reinterpret_cast<const char*>(first.Data.data()), first.Data.size()), p.get()))
                return;
        }
    }
}

// Returns the first matching entry in file order, or null. Letter case matters unless
// ACaseInsensitive is set.
const TFBXNode* TFBXNode::FindEntry(std::string_view AName, bool ACaseInsensitive) const
{
    const size_t n = AName.size();
    const TFBXNode* found = nullptr;
    // Looked up for every transform channel of every model: the names are compared in place,
    // the object name being the bytes before a \0 or \1 separator.
    ForEachNamedEntry([&](std::string_view AText, const TFBXNode* AEntry) {
        // The length check protects AText[n]. For "InheritType" n is 11, so "InheritTypes" fails
        // on its 's', while a \0 or \1 at that place passes.
        if (AText.size() < n || (AText.size() > n && AText[n] != '\0' && AText[n] != '\1')) return false;
        if (!(ACaseInsensitive ? SameText(AText.substr(0, n), AName) : AText.substr(0, n) == AName)) return false;
        found = AEntry;
        return true;
    });
    return found;
}

namespace {

// The transform entries' names; the points' match in any letter case.
constexpr std::string_view PointNames[] = {
    "lcl translation", "lcl rotation", "lcl scaling", "GeometricScaling", "GeometricRotation", "GeometricTranslation"};
// The order matters: GetTransformVector takes an index into this list, and the template slots
// follow it too.
constexpr std::string_view VectorNames[] = {"PreRotation", "PostRotation", "ScalingOffset", "ScalingPivot",
    "RotationOffset", "RotationPivot", "ScalingPivotInverse", "RotationPivotInverse"};
// These names also own template slots; IntegerEntry recognises them by their place here.
constexpr std::string_view IntegerNames[] = {
    "RotationOrder", "RotationActive", "RotationSpaceForLimitOnly", "InheritType"};
// The template slots of these names (see TFBXDefinition::FindKnown): the points, the vectors,
// the three limit switches, their eighteen limits, then the whole numbers.
constexpr size_t VectorSlot = TFBXNode::TTransformEntries::Points, SwitchSlot = VectorSlot + std::size(VectorNames),
                 LimitSlot = SwitchSlot + 3, IntegerSlot = LimitSlot + 18;
// With 6 points and 8 vectors the switches start at slot 14, the limits at 17 and the whole
// numbers at 35, so 39 slots are used in all. A longer name list must still fit.
static_assert(IntegerSlot + std::size(IntegerNames) <= TFBXDefinition::KnownSlots);

} // namespace

// Finds all transform entries in one pass where FindEntry would need a pass per name. The results
// go to the overloads that take an AEntry.
TFBXNode::TTransformEntries TFBXNode::TransformEntries() const
{
    using E = TTransformEntries;
    static_assert(std::size(PointNames) == E::Points && std::size(VectorNames) == E::Vectors &&
        E::Points + E::Vectors + std::size(IntegerNames) == E::Count);
    E r;
    // Counts the 18 names still open, so the pass can stop as soon as all are found.
    size_t left = E::Count;
    ForEachNamedEntry([&](std::string_view AText, const TFBXNode* AEntry) {
        // FindEntry matches a name without separators where the object name (the bytes before
        // a \0 or \1) is that name: the object name is cut once for all of them.
        size_t n = 0;
        while (n < AText.size() && AText[n] != '\0' && AText[n] != '\1') ++n;
        const std::string_view name = AText.substr(0, n);
        for (size_t k = 0; k < E::Count; ++k) {
            // A name already found is not replaced, so the first entry wins, as in FindEntry.
            if (r.Found[k]) continue;
            const bool point = k < E::Points;
            const std::string_view want = point ? PointNames[k]
                : k < E::Points + E::Vectors    ? VectorNames[k - E::Points]
                                                : IntegerNames[k - E::Points - E::Vectors];
            // Comparing lengths first rules out most names cheaply. Points ignore letter case and
            // the others do not, matching the look-ups in GetTransformPoint and
            // GetTransformVector.
            if (want.size() != name.size() || !(point ? SameText(name, want) : name == want)) continue;
            r.Found[k] = AEntry;
            if (--left == 0) return true;
        }
        return false;
    });
    return r;
}

// AIndex runs from 0 to 5 in the order of PointNames and is not checked. Use the other overload
// when the entry is already known from TransformEntries.
TPoint3D TFBXNode::GetTransformPoint(int AIndex) const
{
    return GetTransformPoint(AIndex, FindEntry(PointNames[AIndex], true));
}

// The node's entry decides if there is one, then the template, then the default. AEntry must be
// the entry for this very AIndex; null means the node has none, and nothing is searched again.
TPoint3D TFBXNode::GetTransformPoint(int AIndex, const TFBXNode* AEntry) const
{
    const std::string_view name = PointNames[AIndex];
    // Indexes 2 and 3 are the two scalings, whose neutral value is 1 and not 0.
    TPoint3D result = (AIndex == 2 || AIndex == 3) ? TPoint3D(1, 1, 1) : TPoint3D(0, 0, 0);
    auto toPoint = [](const TFBXValue& v, TPoint3D& out) {
        if (v.Kind == TFBXValue::TKind::Point3D) {
            out = v.Point;
            return true;
        }
        if (v.Kind == TFBXValue::TKind::Vector3D) {
            const TVector3D& q = v.Vector;
            // Takes the vector as homogeneous: (2, 4, 6) with W = 2 gives (1, 2, 3). A W close to
            // zero would blow the numbers up, so the components are then used as they are.
            out = std::fabs(q.W) <= 1e-4f ? TPoint3D(q.X, q.Y, q.Z) : TPoint3D(q.X / q.W, q.Y / q.W, q.Z / q.W);
            return true;
        }
        return false;
    };
    if (const TFBXNode* entry = AEntry) {
        const TFBXValue v = entry->GetPropertyValue();
        // An entry that is present but has no value counts as (0, 0, 0); neither the template nor
        // the default is asked.
        if (v.IsEmpty())
            result = TPoint3D(0, 0, 0);
        else if (!toPoint(v, result))
            InvalidCast("point expected for " + std::string(name));
    } else if (FDefinition) {
        // A template value that is neither point nor vector, an empty one included, raises.
        // Without a template value the default stays.
        if (const TFBXValue* v = FDefinition->FindKnown(size_t(AIndex), name, true))
            if (!toPoint(*v, result)) ThrowReaderError("invalid datatype for predefined value " + std::string(name));
    }
    // The limits come from the template alone and exist for translation, rotation and scaling, not
    // for the geometric points.
    if (AIndex <= 2 && FDefinition) {
        static const std::string_view Switch[] = {"TranslationActive", "RotationActive", "ScalingActive"};
        static const std::string_view Bounds[3][2][3] = {{{"TranslationMinX", "TranslationMinY", "TranslationMinZ"},
                                                             {"TranslationMaxX", "TranslationMaxY", "TranslationMaxZ"}},
            {{"RotationMinX", "RotationMinY", "RotationMinZ"}, {"RotationMaxX", "RotationMaxY", "RotationMaxZ"}},
            {{"ScalingMinX", "ScalingMinY", "ScalingMinZ"}, {"ScalingMaxX", "ScalingMaxY", "ScalingMaxZ"}}};
        // A missing, non-numeric or zero switch leaves the point unlimited.
        const TFBXValue* active = FDefinition->FindKnown(SwitchSlot + size_t(AIndex), Switch[AIndex], false);
        if (active && active->IsNumber() && active->AsDouble() > 0) {
            float* c[3] = {&result.X, &result.Y, &result.Z};
            for (int k = 0; k < 3; ++k) {
                // Six slots per point, three minima and then three maxima. The Z minimum of the
                // rotation is 17 + 1 * 6 + 2 = 25, and its maximum is three further on at 28.
                const size_t slot = LimitSlot + size_t(AIndex) * 6 + size_t(k);
                // A missing bound leaves that side open. With a minimum of -45 and a maximum of
                // 45, a value of 90 passes the first step and is cut to 45 by the second.
                if (const TFBXValue* bound = FDefinition->FindKnown(slot, Bounds[AIndex][0][k], false))
                    *c[k] = std::max(*c[k], float(bound->AsDouble()));
                if (const TFBXValue* bound = FDefinition->FindKnown(slot + 3, Bounds[AIndex][1][k], false))
                    *c[k] = std::min(*c[k], float(bound->AsDouble()));
            }
        }
    }
    return result;
}

// AIndex runs from 0 to 7 in the order of VectorNames, unchecked. The names are matched in exact
// letter case.
TVector3D TFBXNode::GetTransformVector(int AIndex) const
{
    return GetTransformVector(AIndex, FindEntry(VectorNames[AIndex], false));
}

// Entry first, then template, then a zero vector. The zero result has W = 0, while a vector made
// from a point has W = 1.
TVector3D TFBXNode::GetTransformVector(int AIndex, const TFBXNode* AEntry) const
{
    const std::string_view name = VectorNames[AIndex];
    if (const TFBXNode* entry = AEntry) {
        const TFBXValue v = entry->GetPropertyValue();
        if (v.Kind == TFBXValue::TKind::Vector3D) return v.Vector;
        if (v.Kind == TFBXValue::TKind::Point3D) return TVector3D(v.Point.X, v.Point.Y, v.Point.Z, 1);
        // An entry must hold a point or a vector; an empty value raises here, whereas an empty
        // template value below gives the zero vector.
        ThrowReaderError("unexpected content - TVector3D/TPoint3D/TPointF expected");
    }
    if (const TFBXValue* found =
            FDefinition ? FDefinition->FindKnown(VectorSlot + size_t(AIndex), name, false) : nullptr) {
        const TFBXValue& v = *found;
        if (v.IsEmpty()) return TVector3D(0, 0, 0, 0);
        if (v.Kind == TFBXValue::TKind::Vector3D) return v.Vector;
        // Templates store these as "Vector3D"; a point there is read the same way.
        if (v.Kind == TFBXValue::TKind::Point3D) return TVector3D(v.Point.X, v.Point.Y, v.Point.Z, 1);
        InvalidCast("vector expected for " + std::string(name));
    }
    return TVector3D(0, 0, 0, 0);
}

int64_t TFBXNode::IntegerEntry(std::string_view AName, int64_t ADefault) const
{
    return IntegerEntry(AName, ADefault, FindEntry(AName, false));
}

// Takes the entry if given, else the template, else ADefault. ADefault also replaces a value that
// is present but is no usable number; the search does not go on to the template then.
int64_t TFBXNode::IntegerEntry(std::string_view AName, int64_t ADefault, const TFBXNode* AEntry) const
{
    // Whole numbers only: a real value outside the range of int64_t (or not a number) is none.
    auto whole = [ADefault](const TFBXValue& v) {
        if (!v.IsNumber()) return ADefault;
        if (v.IsOrdinal()) return v.Int;
        const double d = v.AsDouble();
        // The bound 9e18 lies below the largest int64_t, about 9.22e18, so the cast is defined.
        // Fractions are cut off: 2.9 gives 2.
        return std::isfinite(d) && std::fabs(d) < 9e18 ? int64_t(d) : ADefault;
    };
    if (const TFBXNode* entry = AEntry) return whole(entry->GetPropertyValue());
    if (!FDefinition) return ADefault;
    // The transform's own names keep their template answers.
    const TFBXValue* v = nullptr;
    // Just the names in IntegerNames have a slot for FindKnown; all others are looked up in the
    // template directly.
    size_t k = 0;
    while (k < std::size(IntegerNames) && IntegerNames[k] != AName) ++k;
    if (k < std::size(IntegerNames))
        v = FDefinition->FindKnown(IntegerSlot + k, AName, false);
    else
        v = FDefinition->Find(AName);
    return v ? whole(*v) : ADefault;
}

TFBXInheritType TFBXNode::InheritType() const { return InheritType(FindEntry("InheritType", false)); }

// The template is not asked: no entry means eInheritUndef. An entry without a value counts as 0,
// one that holds no integer raises in AsInt64, and so does a number outside 0 to 2.
TFBXInheritType TFBXNode::InheritType(const TFBXNode* AEntry) const
{
    const TFBXNode* entry = AEntry;
    if (!entry) return TFBXInheritType::eInheritUndef;
    const TFBXValue v = entry->GetPropertyValue();
    const int64_t n = v.IsEmpty() ? 0 : v.AsInt64();
    switch (n) {
    case 0: return TFBXInheritType::eInheritRrSs;
    case 1: return TFBXInheritType::eInheritRSrs;
    case 2: return TFBXInheritType::eInheritRrs;
    default: ThrowReaderError("unknown inherit type set in node property");
    }
}

// The parent limb of a limb node. Only an object-to-object connection with this node as Node1 and
// a "Model" limb as Node2 counts, and the first such one wins. Null for other node types and for a
// limb with no limb above it.
TFBXNode* TFBXNode::GetParent(TFBXCache& ACache) const
{
    if (NodeType() != TFBXNodeType::ntLimbNode) return nullptr;
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(this))
        if (c->Kind == TFBXConnectionKind::fbxOO && c->Node1 == this && c->Node2->Name() == "Model" &&
            c->Node2->NodeType() == TFBXNodeType::ntLimbNode)
            return c->Node2;
    return nullptr;
}

// Dumps the subtree recursively. Children are grouped under their name, so the file's order among
// different names does not show. Missing properties or children are written as JSON null, not as
// empty lists.
std::unique_ptr<fmx::TJSONObject> TFBXNode::ToJSON() const
{
    auto o = std::make_unique<fmx::TJSONObject>();
    o->AddPair("Name", Name());
    if (Properties().empty()) {
        o->AddPair("Properties", std::make_unique<fmx::TJSONNull>());
    } else {
        auto a = std::make_unique<fmx::TJSONArray>();
        for (const TFBXProperty& p : Properties()) a->Add(p.ToJSON());
        o->AddPair("Properties", std::move(a));
    }
    if (Nodes().empty()) {
        o->AddPair("Nodes", std::make_unique<fmx::TJSONNull>());
    } else {
        auto n = std::make_unique<fmx::TJSONObject>();
        for (const auto& [name, list] : Nodes()) {
            auto a = std::make_unique<fmx::TJSONArray>();
            for (const auto& c : list) a->Add(c->ToJSON());
            n->AddPair(std::string(name), std::move(a));
        }
        o->AddPair("Nodes", std::move(n));
    }
    return o;
}

// ---- templates

bool TFBXDefinition::GetPropertyValue(std::string_view AProp, TFBXValue& AValue) const
{
    auto it = Properties.find(AProp);
    if (it == Properties.end()) {
        // Clears the caller's value on a miss, so no earlier content can be mistaken for an
        // answer.
        AValue = {};
        return false;
    }
    AValue = it->second;
    return true;
}

// Exact letter case. The pointer leads to the stored value itself and spares the copy that
// GetPropertyValue makes.
const TFBXValue* TFBXDefinition::Find(std::string_view AName) const
{
    auto it = Properties.find(AName);
    return it == Properties.end() ? nullptr : &it->second;
}

const TFBXValue* TFBXDefinition::FindCaseless(std::string_view AName) const
{
    // An empty name has no first letter to search by, so it is looked up exactly.
    if (AName.empty()) {
        auto it = Properties.find(AName);
        return it == Properties.end() ? nullptr : &it->second;
    }
    // A match starts with either case of the first letter: those keys lie in one or two runs
    // of the ordered map, the upper case run first.
    const char c = AName[0];
    // For a name starting with 'l' the two starts are 'L' and 'l'. A digit or other sign has one
    // form, so a single run is searched.
    char firsts[2] = {c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c, FoldCase(c)};
    const int runs = firsts[0] == firsts[1] ? 1 : 2;
    if (firsts[0] > firsts[1]) std::swap(firsts[0], firsts[1]);
    for (int r = 0; r < runs; ++r) {
        const std::string_view from(&firsts[r], 1);
        // A one-letter text sorts before all longer ones with the same start, so lower_bound lands
        // on the first key of the run; the loop ends where the first letter changes.
        for (auto it = Properties.lower_bound(from);
             it != Properties.end() && !it->first.empty() && it->first[0] == firsts[r]; ++it)
            if (SameText(it->first, AName)) return &it->second;
    }
    return nullptr;
}

// Remembers the answer per slot, so repeated transform queries avoid the map. A slot must be asked
// with the same name and letter case rule each time, since the name is looked at on the first call
// alone. Although const, the method writes to the cached slots, so threads sharing a definition
// need a lock.
const TFBXValue* TFBXDefinition::FindKnown(size_t ASlot, std::string_view AName, bool ACaseless) const
{
    // A changed number of entries discards all remembered answers, including misses that an added
    // entry might now turn into hits.
    if (Properties.size() != FKnownEntries) {
        FKnownSlots = 0;
        FKnownEntries = Properties.size();
    }
    // One bit per slot records that it was asked. That keeps a remembered null apart from a slot
    // not yet looked up.
    const uint64_t bit = uint64_t(1) << ASlot;
    if (!(FKnownSlots & bit)) {
        FKnown[ASlot] = ACaseless ? FindCaseless(AName) : Find(AName);
        FKnownSlots |= bit;
    }
    return FKnown[ASlot];
}

// try_emplace leaves the first value in place, and the error names the object type that has the
// entry twice.
void TFBXDefinition::AddProperty(std::string_view AName, TFBXValue AValue)
{
    if (!Properties.try_emplace(AName, std::move(AValue)).second)
        ThrowReaderError("duplicate template entry \"" + std::string(AName) + "\" in object type \"" + Id + "\"");
}

// ---- connections

namespace {

// The text that identifies a connection within its pair: its data, or its running index if it has
// none.
std::string ConnectionKey(const TFBXConnection* ARecord)
{
    return ARecord->Data.empty() ? std::to_string(ARecord->Index) : ARecord->Data;
}

// Answers the same as comparing ConnectionKey with AKey but builds no text for most mismatches.
bool KeyIs(const TFBXConnection* ARecord, std::string_view AKey)
{
    if (!ARecord->Data.empty()) return ARecord->Data == AKey;
    // The index as text: only digits can match it.
    if (AKey.empty() || AKey[0] < '0' || AKey[0] > '9') return false;
    return std::to_string(ARecord->Index) == AKey;
}

// Two records without data are equal only by index, and NewRecord gives out each index once, so
// plain connections of one pair do not collide. A record with data "12" does match a plain one
// with index 12.
bool SameKey(const TFBXConnection* a, const TFBXConnection* b)
{
    if (a->Data.empty() && b->Data.empty()) return a->Index == b->Index;
    return a->Data.empty() ? KeyIs(a, b->Data) : KeyIs(b, a->Data);
}

} // namespace

TFBXConnection* TFBXConnections::NewRecord(
    TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData)
{
    TFBXConnection* rec = FBuffer.Make();
    // The index is used up even if the record turns out to be a duplicate, so the indexes in use
    // may have gaps.
    rec->Index = int64_t(FCount++);
    rec->Data = AData;
    rec->Kind = AKind;
    rec->Node1 = ANode1;
    rec->Node2 = ANode2;
    return rec;
}

// Returns the address of the slot and not the record, so that AddOrReplaceConnection can put
// another record in the same place.
TFBXConnection** TFBXConnections::FindKey(TPairRecords& AList, const TFBXConnection* ARecord)
{
    if (AList.First && SameKey(AList.First, ARecord)) return &AList.First;
    for (TFBXConnection*& c : AList.More)
        if (SameKey(c, ARecord)) return &c;
    return nullptr;
}

// Files the record under both ends, once only if it connects an object to itself.
void TFBXConnections::Enter(TFBXConnection* ARecord)
{
    const int64_t a = ARecord->Node1->Id(), b = ARecord->Node2->Id();
    FByNode[a].push_back(ARecord);
    if (b != a) FByNode[b].push_back(ARecord);
}

// The inverse of Enter; the remaining records keep their order. For a self-connection the second
// turn finds nothing left to remove.
void TFBXConnections::Leave(TFBXConnection* ARecord)
{
    for (const int64_t id : {ARecord->Node1->Id(), ARecord->Node2->Id()}) {
        auto& list = FByNode[id];
        list.erase(std::remove(list.begin(), list.end(), ARecord), list.end());
    }
}

void TFBXConnections::AddConnection(
    TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData)
{
    TFBXConnection* rec = NewRecord(AKind, ANode1, ANode2, AData);
    const int64_t a = ANode1->Id(), b = ANode2->Id();
    // The smaller id comes first in the key, so 7 to 3 and 3 to 7 share the entry {3, 7}.
    TPairRecords& list = FPairs[TPair{std::min(a, b), std::max(a, b)}];
    // Both ends are known from here on, with or without this record.
    TFBXConnectionList& ofA = FByNode[a];
    TFBXConnectionList& ofB = FByNode[b];
    // Each direction is told apart by its own message; a self-connection meets its own entry
    // on the way back.
    if (TFBXConnection** existing = FindKey(list, rec)) {
        // An existing record wins and the new one is dropped; the flag just picks the message,
        // telling whether both run in the same direction between the same nodes.
        const bool same = (*existing)->Node1 == ANode1 && (*existing)->Node2 == ANode2;
        for (int side = 0; side < 2; ++side)
            fmx::DebugLog(same ? "connection \"%s\" already exists in sub-sub-map"
                               : "connection \"%s\" already exists in sub-sub-map - but modified",
                {ConnectionKey(rec)});
        return;
    }
    list.Add(rec);
    // An object has a few connections (its parent, its children, its properties' curves): room
    // for four at once spares the list's regrowth at the second and the third.
    if (ofA.empty()) ofA.reserve(4);
    ofA.push_back(rec);
    // A self-connection appears once in its object's list, as in Enter.
    if (b != a) {
        if (ofB.empty()) ofB.reserve(4);
        ofB.push_back(rec);
    }
    if (a == b) fmx::DebugLog("connection \"%s\" already exists in sub-sub-map", {ConnectionKey(rec)});
}

// Like AddConnection, except that with an equal key the new record wins. It goes to the end of
// both objects' lists, not to the place of the old one.
void TFBXConnections::AddOrReplaceConnection(
    TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData)
{
    TFBXConnection* rec = NewRecord(AKind, ANode1, ANode2, AData);
    const int64_t a = ANode1->Id(), b = ANode2->Id();
    TPairRecords& list = FPairs[TPair{std::min(a, b), std::max(a, b)}];
    if (TFBXConnection** existing = FindKey(list, rec)) {
        // Must come before the slot is overwritten, as afterwards the old record could no longer
        // be reached to take it out of the lists by node.
        Leave(*existing);
        *existing = rec;
    } else {
        list.Add(rec);
    }
    Enter(rec);
}

// Finds a connection in either direction. AData is compared with the data, or with the index as
// text if the record has no data, so "12" can find plain connection 12. An empty AData finds
// nothing.
TFBXConnection* TFBXConnections::GetConnection(
    const TFBXNode* ANode1, const TFBXNode* ANode2, const std::string& AData) const
{
    const int64_t a = ANode1->Id(), b = ANode2->Id();
    auto it = FPairs.find(TPair{std::min(a, b), std::max(a, b)});
    if (it == FPairs.end()) return nullptr;
    if (it->second.First && KeyIs(it->second.First, AData)) return it->second.First;
    for (TFBXConnection* c : it->second.More)
        if (KeyIs(c, AData)) return c;
    return nullptr;
}

// Returns a copy, which stays valid while connections are added or replaced. No value means that
// the object's id is not known here at all, which differs from an empty list.
std::optional<std::vector<TFBXConnection*>> TFBXConnections::GetConnections(const TFBXNode* ANode) const
{
    auto it = FByNode.find(ANode->Id());
    if (it == FByNode.end()) return std::nullopt;
    return std::vector<TFBXConnection*>(it->second.begin(), it->second.end());
}

// ACount is the number of further connections expected, on top of those already entered.
void TFBXConnections::Reserve(size_t ACount)
{
    FPairs.reserve(FPairs.size() + ACount);
    FByNode.reserve(FByNode.size() + ACount);
}

// The copy-free form of GetConnections. The reference leads to the live list, so do not add or
// replace connections while walking it. An unknown object gives a shared empty list.
const TFBXConnectionList& TFBXConnections::ConnectionsOf(const TFBXNode* ANode) const
{
    static const TFBXConnectionList None;
    auto it = FByNode.find(ANode->Id());
    return it == FByNode.end() ? None : it->second;
}

// ---- joints and skeletons

std::unique_ptr<TFBXJoint> TFBXJoint::Create(TFBXNode* ALimbNode, TFBXNode* ADeformerNode)
{
    // Without a limb node the joint stands for the whole armature and takes that as its name. A
    // null deformer is not added, so the list holds no null entries.
    auto j = std::make_unique<TFBXJoint>();
    j->Node = ALimbNode;
    if (ADeformerNode) j->Deformers.push_back(ADeformerNode);
    j->Name = ALimbNode ? ALimbNode->NodeName() : "Armature";
    return j;
}

void TFBXJoint::Print(const std::string& ATab) const
{
    fmx::DebugLog("%s    %s", {ATab, Name});
    for (const auto& j : Joints) j->Print(ATab + "    ");
}

// Takes over the joint and returns a plain pointer to it, which stays valid as the list grows
// because the joint itself does not move.
TFBXJoint* TFBXJoint::AddJoint(std::unique_ptr<TFBXJoint> AJoint)
{
    // The joint already belongs to this list, so the second owner has to let go without deleting
    // it.
    if (JointExists(AJoint.get())) return AJoint.release();
    Joints.push_back(std::move(AJoint));
    return Joints.back().get();
}

// Compares addresses among the direct children and does not look deeper.
bool TFBXJoint::JointExists(const TFBXJoint* AJoint) const
{
    return std::any_of(Joints.begin(), Joints.end(), [&](const auto& j) { return j.get() == AJoint; });
}

// Orders the direct children by node id and leaves their own children as they are. A joint without
// a node counts as id 0, and equal ids keep their order.
void TFBXJoint::Sort()
{
    std::stable_sort(Joints.begin(), Joints.end(), [](const auto& a, const auto& b) {
        const int64_t ia = a->Node ? a->Node->Id() : 0, ib = b->Node ? b->Node->Id() : 0;
        return ia < ib;
    });
}

// Searches this joint first, then each branch to its end. A null ANode finds the first joint
// without a node.
TFBXJoint* TFBXJoint::FindJoint(const TFBXNode* ANode)
{
    if (Node == ANode) return this;
    for (const auto& j : Joints)
        if (TFBXJoint* found = j->FindJoint(ANode)) return found;
    return nullptr;
}

void TFBXJoint::AddDeformer(TFBXNode* ADeformer)
{
    if (ADeformer) Deformers.push_back(ADeformer);
}

bool TFBXJoint::DeformerExists(const TFBXNode* ADeformer) const
{
    // The cast is there to share the search, which changes nothing.
    return ADeformer && const_cast<TFBXJoint*>(this)->DeepFindDeformer(ADeformer) != nullptr;
}

// Returns the joint that holds the deformer, not merely whether it exists; this joint is checked
// before its branches.
TFBXJoint* TFBXJoint::DeepFindDeformer(const TFBXNode* ADeformer)
{
    if (!ADeformer) return nullptr;
    if (std::find(Deformers.begin(), Deformers.end(), ADeformer) != Deformers.end()) return this;
    for (const auto& j : Joints)
        if (TFBXJoint* found = j->DeepFindDeformer(ADeformer)) return found;
    return nullptr;
}

void TFBXSkeleton::Print() const
{
    if (Root) Root->Print("");
}

TFBXJoint* TFBXSkeleton::FindJoint(const TFBXNode* ANode) const { return Root ? Root->FindJoint(ANode) : nullptr; }

// Looks in the Cached list alone, not in the joint tree, so a joint of the tree may be missing
// here; FindJoint searches the tree.
TFBXJoint* TFBXSkeleton::IsCached(const TFBXNode* ANode) const
{
    for (TFBXJoint* j : Cached)
        if (j->Node == ANode) return j;
    return nullptr;
}

void TFBXSkeleton::Sort()
{
    if (Root) Root->Sort();
}

std::string TFBXSkeleton::GetName() const { return "Armature_" + std::to_string(Index); }

// ---- curve keys

void TCurveKeys::Sort()
{
    // Keys can be reordered only as pairs, so lists of different length are left as they are.
    if (Times.size() != Values.size() || Times.size() < 2) return;
    // Files store keys in time order; a stable sort of sorted keys leaves them as they are.
    if (std::is_sorted(Times.begin(), Times.end())) return;
    // Sorts positions instead of keys so that both lists move alike: times 30, 10, 20 give the
    // order 1, 2, 0, which is then applied to times and values.
    std::vector<size_t> order(Times.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Times[a] < Times[b]; });
    std::vector<int64_t> t(Times.size());
    std::vector<float> v(Values.size());
    for (size_t i = 0; i < order.size(); ++i) {
        t[i] = Times[order[i]];
        v[i] = Values[order[i]];
    }
    Times = std::move(t);
    Values = std::move(v);
}

// Moves the keys so that the first time is 0 if it was negative: -5, 0, 10 becomes 0, 5, 15.
// Curves that start at 0 or later are not moved. The order matters, since the shift is taken from
// the front.
void TCurveKeys::Normalize()
{
    Sort();
    if (!Times.empty() && Times.front() < 0) {
        const int64_t shift = -Times.front();
        for (int64_t& t : Times)
            if (__builtin_add_overflow(t, shift, &t)) ThrowReaderError("animation key time out of range");
    }
}

// Linear interpolation between the two keys around ATime; before the first and after the last key
// the end value holds. Times must be in order. No keys give 0.
float TCurveKeys::ValueAt(int64_t ATime) const
{
    // The shorter list sets the number of usable keys, so neither is read past its end.
    const size_t n = std::min(Times.size(), Values.size());
    if (n == 0) return 0;
    if (ATime <= Times[0]) return Values[0];
    if (ATime >= Times[n - 1]) return Values[n - 1];
    for (size_t i = 0; i + 1 < n; ++i) {
        if (Times[i] <= ATime && ATime <= Times[i + 1]) {
            // Keys at the same time would lead to a division by zero.
            if (Times[i + 1] == Times[i]) return Values[i];
            // The difference is taken in integers before going to double, which keeps it exact for
            // large times. Between time 0 with value 2 and time 100 with value 4, time 25 gives f
            // = 0.25 and the value 2.5.
            const double f = double(ATime - Times[i]) / double(Times[i + 1] - Times[i]);
            return float(Values[i] + (Values[i + 1] - Values[i]) * f);
        }
    }
    return Values[n - 1];
}

void T3DPointInterpolatorKeys::Sort()
{
    // The position decides the axis: Unify uses the three curves as X, Y and Z, so they should be
    // sorted by Index before.
    std::stable_sort(
        std::begin(Point), std::end(Point), [](const TCurveKeys& a, const TCurveKeys& b) { return a.Index < b.Index; });
}

bool T3DPointInterpolatorKeys::Unify(
    std::vector<float>& AKeys, std::vector<TPoint3D>& AValues, TAnimationKeyInterpolationDynArray& ATypes) const
{
    // Merges the three curves into one list of points. The curve with the most keys gives the
    // times and the others are read at those times: with 5, 2 and 3 keys the result has 5 points.
    // If no curve has keys, the lists stay empty.
    AKeys.clear();
    AValues.clear();
    ATypes.clear();
    int lead = 0;
    for (int c = 1; c < 3; ++c)
        if (Point[c].Times.size() > Point[lead].Times.size()) lead = c;
    const size_t count = Point[lead].Times.size();
    // Equal means equal in number of keys; the times of the first curve then stand for all three,
    // and values are paired by position.
    const bool equal = Point[0].Times.size() == Point[1].Times.size() && Point[1].Times.size() == Point[2].Times.size();
    // Times and values of a curve may differ in length; a missing value is read as the
    // curve's value at that time.
    auto valueOf = [](const TCurveKeys& c, size_t k, int64_t t) {
        return k < c.Values.size() && k < c.Times.size() && c.Times[k] == t ? c.Values[k] : c.ValueAt(t);
    };
    AKeys.resize(count);
    AValues.resize(count);
    ATypes.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const int64_t t = Point[equal ? 0 : lead].Times[k];
        // Run Normalize on the curves before, which shifts negative starts to 0.
        if (t < 0) ThrowReaderError("negative time values not supported");
        // The ticks are divided in double and narrowed to float afterwards, so the result is a
        // time in seconds.
        AKeys[k] = float(double(t) / double(FBXTicksPerSecond));
        ATypes[k] = Point[equal ? 0 : lead]._Type;
        float v[3];
        for (int c = 0; c < 3; ++c) {
            // A curve with fewer values than times is filled up through ValueAt, which goes by the
            // keys that have both.
            if (equal)
                v[c] = k < Point[c].Values.size() ? Point[c].Values[k] : Point[c].ValueAt(t);
            else
                v[c] = c == lead ? valueOf(Point[c], k, t) : Point[c].ValueAt(t);
        }
        AValues[k] = TPoint3D(v[0], v[1], v[2]);
    }
    return true;
}

// ---- material map

void TFBXMaterialMap::Sort()
{
    // Orders the materials by Index; those with the same index keep the order in which they were
    // added.
    std::stable_sort(Materials.begin(), Materials.end(),
        [](const TFBXMaterialNode& a, const TFBXMaterialNode& b) { return a.Index < b.Index; });
}

// ---- cache

TFBXCache::TFBXCache(Cardinal ADefaultCapacity) : TVertexCache(ADefaultCapacity)
{
    // The mesh takes the built vertices as they are: a private copy of them first gave the same
    // mesh at twice the memory and an allocation per vertex.
    UseBuffersAsArray = false;
    MaterialMap.Clear();
}

TFBXCache::~TFBXCache()
{
    // Pointers and look-ups into skeletons and nodes are dropped here, before the stores that hold
    // the nodes are destroyed as members.
    DefaultSkeleton = nullptr;
    Skeletons.clear();
    NodeByHash.clear();
    Root = nullptr;
}

// Empties the vertex and index buffers for the next mesh; the node tree, connections, skeletons
// and materials stay.
void TFBXCache::Clear()
{
    Vertices().clear();
    Indices().clear();
}

// Searches the whole joint tree of each skeleton and returns the first that holds the deformer, or
// null.
TFBXSkeleton* TFBXCache::GetSkeletonByDeformer(const TFBXNode* ADeformer) const
{
    for (const auto& s : Skeletons)
        if (s->Root && s->Root->DeepFindDeformer(ADeformer)) return s.get();
    return nullptr;
}

// Looks at the deformers of the root joints alone. A deformer further down does not count here,
// although GetSkeletonByDeformer finds it.
bool TFBXCache::SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const
{
    for (const auto& s : Skeletons)
        if (s->Root &&
            std::find(s->Root->Deformers.begin(), s->Root->Deformers.end(), ARootDeformer) != s->Root->Deformers.end())
            return true;
    return false;
}

// True if a skeleton starts at this node; a joint deeper in the tree does not count.
bool TFBXCache::SkeletonExistsByLimbNode(const TFBXNode* ANode) const
{
    for (const auto& s : Skeletons)
        if (s->Root && s->Root->Node == ANode) return true;
    return false;
}

// Creates nothing: the mesh gets the material that is current in the cache, so CurrentMaterial has
// to be set before the mesh is built.
TMaterialDef* TFBXCache::DoOnCreateDefaultMaterial(TMeshDef*) { return CurrentMaterial; }

// Gives the mesh a reference to AMaterial and returns what the mesh then holds. A null mesh or
// material gives null and changes nothing.
TMaterialRefDef* TFBXCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
    if (!AMesh || !AMaterial) return nullptr;
    AMesh->SetMaterial(MakeMaterialRef(AMaterial));
    return AMesh->Material();
}

} // namespace vantrel
