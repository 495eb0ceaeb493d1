/*
 * Converts small value types, number arrays and flag sets to text and back, makes names fit for
 * components, and copies buffers into mesh data. Parsing runs in layers: a splitter hands out
 * trimmed views of the caller's text, a lenient number reader turns each into a value, and the
 * typed functions place or group those values. Every floating-point writer ends in FormatFixed, so
 * the locale plays no part in the output. The functions keep no state between calls; only the
 * component name test consults something global, the hook and the global component look-up.
 */
#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/scene3d/mesh_data.h"
#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"

#include <charconv>
#include <cstring>
#include <cmath>

namespace vantrel {

namespace {

// The result is a view into the caller's text, so it must not outlive it. The casts to unsigned
// char matter: where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be
// trimmed away.
std::string_view TrimControl(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// Non-empty trimmed parts of text split at one separator character.
template <class F> void ForEachPart(std::string_view text, char separator, F&& f)
{
    size_t start = 0;
    // The "<=" lets the last part through, and start = end + 1 then passes the size and ends the
    // loop. For "1  2" the ends found are 1, 2 and 4, giving "1", an empty part that is dropped,
    // and "2".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = TrimControl(text.substr(start, end - start));
        if (!part.empty()) f(part);
        start = end + 1;
    }
}

// The fixed-size tokeniser: "," wins over " ".
template <class F> void ForEachFixedPart(std::string_view text, F&& f)
{
    // The choice is made once for the whole text, so in "1, 2 3" the comma wins and "2 3" stays a
    // single part.
    ForEachPart(text, text.find(',') != std::string_view::npos ? ',' : ' ', f);
}

// A part that is not an en-US number reads as 0.
double PartToFloat(std::string_view part)
{
    double v = 0;
    return fmx::TryStrToFloat(part, v) ? v : 0.0;
}

Integer PartToInt(std::string_view part)
{
    Integer v = 0;
    return fmx::TryStrToInt(part, v) ? v : 0;
}

// Up to N leading values of the fixed tokeniser.
template <size_t N> int ReadFixed(std::string_view text, std::array<Single, N>& out)
{
    // Counts every part found, even past N, but stores only the first N. Slots without a part keep
    // what the caller put there, which is how the callers supply defaults. Empty parts take no
    // slot: "1,,3" fills out[0] with 1 and out[1] with 3.
    int n = 0;
    ForEachFixedPart(text, [&](std::string_view part) {
        if (n < static_cast<int>(N)) out[n] = static_cast<Single>(PartToFloat(part));
        ++n;
    });
    return n;
}

TSingleArray ReadFloats(std::string_view text)
{
    TSingleArray r;
    ForEachPart(text, ' ', [&](std::string_view part) { r.push_back(static_cast<Single>(PartToFloat(part))); });
    return r;
}

// The caller starts with first = true and passes the same flag for each item, so the separator
// lands between items and never at either end.
void AppendJoined(std::string& out, char separator, bool& first)
{
    if (!first) out += separator;
    first = false;
}

bool SameAscii(std::string_view a, std::string_view b) { return fmx::SameText(a, b); }

// A member's ordinal is its index in names, so the table must follow the enum's order. Names come
// out in that order however the set was filled, and an empty set gives an empty text.
template <class E, size_t N> std::string SetToStr(fmx::TSet<E> value, const std::array<std::string_view, N>& names)
{
    std::string r;
    bool first = true;
    for (size_t i = 0; i < N; ++i)
        if (value.Contains(static_cast<E>(i))) {
            AppendJoined(r, ',', first);
            r += names[i];
        }
    return r;
}

template <class E, size_t N> fmx::TSet<E> StrToSet(std::string_view text, const std::array<std::string_view, N>& names)
{
    fmx::TSet<E> r;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        // The part is left untrimmed, so "Vertical, Horizontal" yields only Vertical: the second
        // part begins with a blank and equals no name. A repeated name changes nothing.
        std::string_view part = text.substr(start, end - start);
        for (size_t i = 0; i < N; ++i)
            if (SameAscii(part, names[i])) {
                r.Include(static_cast<E>(i));
                break;
            }
        start = end + 1;
    }
    return r;
}

constexpr std::array<std::string_view, 2> TextureFlippingNames = {"Vertical", "Horizontal"};
// Position i names the TVertexFormat member of value i. Reordering either list alone would
// silently give the flags other names in both reading and writing.
constexpr std::array<std::string_view, 16> VertexFormatNames = {"Vertex", "Normal", "Color0", "Color1", "Color2",
    "Color3", "ColorF0", "ColorF1", "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3",
    "BiNormal", "Tangent"};

} // namespace

// ---------------------------------------------------------------- numbers

std::string FormatFixed(double value, int decimals)
{
    // Infinities and NaN have no decimal digits, so they leave here as fixed words before the
    // digit conversion.
    if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    // The largest double has 309 digits before the point; with a sign, the point and 7 decimals
    // that makes 318 characters, which fits.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
    std::string r(buf, res.ptr);
    // "-0.0000000" would differ from the zero it stands for.
    if (!r.empty() && r[0] == '-' && r.find_first_not_of("-0.") == std::string::npos) r.erase(0, 1);
    return r;
}

// Seven decimals, not seven significant digits: 0.00000001 is written as "0.0000000", so very
// small values do not survive a round trip.
std::string FloatToStrFixed7(double value) { return FormatFixed(value, 7); }

// ---------------------------------------------------------------- fixed-size values

TPoint3D StrToPoint3D(std::string_view text)
{
    // Starts at zero, so a short text such as "1,2" gives (1, 2, 0).
    std::array<Single, 3> v{};
    ReadFixed(text, v);
    return {v[0], v[1], v[2]};
}

std::string Point3DToStr(const TPoint3D& value, char separator)
{
    std::string r = FloatToStrFixed7(value.X);
    r += separator;
    r += FloatToStrFixed7(value.Y);
    r += separator;
    r += FloatToStrFixed7(value.Z);
    return r;
}

TPointF StrToPointF(std::string_view text)
{
    std::array<Single, 2> v{};
    ReadFixed(text, v);
    return {v[0], v[1]};
}

std::string PointFToStr(const TPointF& value, char separator)
{
    return FloatToStrFixed7(value.X) + separator + FloatToStrFixed7(value.Y);
}

TPoint StrToPoint(std::string_view text)
{
    TPoint r;
    // Integers are parsed directly instead of through ReadFixed, whose Singles hold every integer
    // exactly only up to 16777216. Parts after the second are counted but ignored.
    int n = 0;
    ForEachFixedPart(text, [&](std::string_view part) {
        if (n == 0)
            r.X = PartToInt(part);
        else if (n == 1)
            r.Y = PartToInt(part);
        ++n;
    });
    return r;
}

TVector3D StrToVector3D(std::string_view text)
{
    // A missing fourth value is 0 here, not 1, and StrToQuaternion3D inherits this for its real
    // part.
    std::array<Single, 4> v{};
    ReadFixed(text, v);
    return {v[0], v[1], v[2], v[3]};
}

std::string Vector3DToStr(const TVector3D& value, char separator)
{
    std::string r = FloatToStrFixed7(value.X);
    for (Single c : {value.Y, value.Z, value.W}) {
        r += separator;
        r += FloatToStrFixed7(c);
    }
    return r;
}

TQuaternion3D StrToQuaternion3D(std::string_view text)
{
    TVector3D v = StrToVector3D(text);
    return TQuaternion3D({v.X, v.Y, v.Z}, v.W);
}

std::string Quaternion3DToStr(const TQuaternion3D& value, char separator)
{
    return Vector3DToStr({value.ImagPart.X, value.ImagPart.Y, value.ImagPart.Z, value.RealPart}, separator);
}

TFloat4 StrToFloat4(std::string_view text)
{
    TFloat4 v{};
    ReadFixed(text, v);
    return v;
}

std::string Float4ToStr(Single a, Single b, Single c, Single d, bool includeFourth, char separator)
{
    std::string r = FormatFixed(a, 4);
    r += separator;
    r += FormatFixed(b, 4);
    r += separator;
    r += FormatFixed(c, 4);
    // Without the fourth value d is ignored and no separator trails: (1, 0.5, 0) with "," gives
    // "1.0000,0.5000,0.0000".
    if (includeFourth) {
        r += separator;
        r += FormatFixed(d, 4);
    }
    return r;
}

TAlphaColorF StrToColor(std::string_view text)
{
    std::array<Single, 4> v{0, 0, 0, 1};
    ReadFixed(text, v);
    // For "0.1,0.2,0.3" the constructor receives (0.3, 0.2, 0.1, 1); the alpha comes from the
    // initial values above.
    return TAlphaColorF(v[2], v[1], v[0], v[3]);
}

TMatrix3D StrToMatrix3D(std::string_view text)
{
    TMatrix3D m = TMatrix3D::Identity();
    int n = 0;
    ForEachFixedPart(text, [&](std::string_view part) {
        // n counts along the rows: the seventh number (n = 6) goes to row 1, column 2. Numbers
        // after the sixteenth are ignored.
        if (n < 16) m(n / 4, n % 4) = static_cast<Single>(PartToFloat(part));
        ++n;
    });
    return m;
}

std::string Matrix3DToStr(const TMatrix3D& value, std::string* builder, char separator)
{
    std::string local;
    std::string& out = builder ? *builder : local;
    for (int i = 0; i < 16; ++i) {
        // The test looks only at this matrix's own elements, so nothing separates earlier builder
        // content from the first number; a caller that appends several matrices adds that
        // separator itself.
        if (i > 0) out += separator;
        out += FloatToStrFixed7(value(i / 4, i % 4));
    }
    return out;
}

// ---------------------------------------------------------------- arrays

TIntegerArray StrToIntArray(std::string_view text)
{
    TIntegerArray r;
    // An unreadable number still takes its place as 0, so the values after it do not shift.
    ForEachPart(text, ' ', [&](std::string_view part) { r.push_back(PartToInt(part)); });
    return r;
}

std::string IntArrayToStr(const TIntegerArray& values, char separator)
{
    std::string r;
    bool first = true;
    for (Integer v : values) {
        AppendJoined(r, separator, first);
        r += std::to_string(v);
    }
    return r;
}

TSingleArray StrToFloatArray(std::string_view text) { return ReadFloats(text); }

std::string FloatArrayToStr(const TSingleArray& values, char separator)
{
    std::string r;
    bool first = true;
    for (Single v : values) {
        AppendJoined(r, separator, first);
        r += FloatToStrFixed7(v);
    }
    return r;
}

TPoint3DArray StrToPoint3DArray(std::string_view text)
{
    TSingleArray f = ReadFloats(text);
    TPoint3DArray r;
    r.reserve(f.size() / 3);
    // Writing the bound as i + 3 <= size avoids an unsigned wrap for lists shorter than three.
    // Seven numbers give two points and the seventh is dropped; the other grouping loops work the
    // same way.
    for (size_t i = 0; i + 3 <= f.size(); i += 3) r.emplace_back(f[i], f[i + 1], f[i + 2]);
    return r;
}

std::string Point3DArrayToStr(const TPoint3DArray& values, char separator)
{
    std::string r;
    bool first = true;
    for (const TPoint3D& p : values) {
        AppendJoined(r, separator, first);
        // The numbers inside a point are always joined by a blank; separator goes only between
        // points. StrToPoint3DArray splits at blanks alone, so text meant for it needs a blank as
        // separator too.
        r += Point3DToStr(p, ' ');
    }
    return r;
}

TVector3DArray StrToVector3DArray(std::string_view text)
{
    TSingleArray f = ReadFloats(text);
    TVector3DArray r;
    r.reserve(f.size() / 4);
    for (size_t i = 0; i + 4 <= f.size(); i += 4) r.emplace_back(f[i], f[i + 1], f[i + 2], f[i + 3]);
    return r;
}

TAlphaColorFArray FloatsToAlphaColorFArray(const TSingleArray& values, int groupSize)
{
    // Must come before the division by the group size below, which a size of 0 would break.
    if (groupSize != 3 && groupSize != 4) throw fmx::Exception("invalid color elements size (only 3 or 4 allowed");
    TAlphaColorFArray r;
    const size_t g = static_cast<size_t>(groupSize);
    r.reserve(values.size() / g);
    // Values are taken in the order R, G, B, without the exchange that StrToColor makes.
    for (size_t i = 0; i + g <= values.size(); i += g)
        r.emplace_back(values[i], values[i + 1], values[i + 2], g == 4 ? values[i + 3] : 1.0f);
    return r;
}

TAlphaColorFArray StrToAlphaColorFArray(std::string_view text) { return FloatsToAlphaColorFArray(ReadFloats(text), 3); }

TPointFArray StrToPointFArray(std::string_view text)
{
    TSingleArray f = ReadFloats(text);
    TPointFArray r;
    r.reserve(f.size() / 2);
    for (size_t i = 0; i + 2 <= f.size(); i += 2) r.emplace_back(f[i], f[i + 1]);
    return r;
}

TMatrix3DArray StrToMatrix3DArray(std::string_view text)
{
    TSingleArray f = ReadFloats(text);
    TMatrix3DArray r;
    r.reserve(f.size() / 16);
    // An incomplete last matrix is dropped, whereas StrToMatrix3D fills the gaps from the
    // identity. The span only points into f, which lives until the loop is done.
    for (size_t i = 0; i + 16 <= f.size(); i += 16)
        r.push_back(TMatrix3D::Create(std::span<const Single>(f.data() + i, 16)));
    return r;
}

TFaceIndexArray StrToFaceIndexArray(std::string_view text, bool triangles)
{
    TIntegerArray ints = StrToIntArray(text);
    TFaceIndexArray r;
    // In this mode -1 has no special meaning and is stored like any other index.
    if (triangles) {
        r.reserve(ints.size() / 3);
        for (size_t i = 0; i + 3 <= ints.size(); i += 3) {
            TFaceIndex f;
            f.Count = 3;
            f.Kind = TFaceIndexKind::Triangle;
            f.Indices[0] = ints[i];
            f.Indices[1] = ints[i + 1];
            f.Indices[2] = ints[i + 2];
            r.push_back(f);
        }
        return r;
    }
    TFaceIndex face;
    // Appends the collected face and starts an empty one. The kind follows from the count alone,
    // so a face of 0, 1 or 2 indices is also a Polygon; two -1 in a row therefore add a face with
    // Count 0.
    auto close = [&] {
        face.Kind = face.Count == 3 ? TFaceIndexKind::Triangle
            : face.Count == 4       ? TFaceIndexKind::Quad
                                    : TFaceIndexKind::Polygon;
        r.push_back(face);
        face = TFaceIndex{};
    };
    // True while indices wait for their -1. "0 1 2 -1 3 4 5 6" gives a triangle, then a quad
    // closed after the loop; had the text ended in -1, the flag would prevent an extra empty face.
    bool open = false;
    for (size_t i = 0; i < ints.size(); ++i) {
        if (ints[i] == -1) {
            close();
            open = false;
            continue;
        }
        // Checked before the write so that Indices is never overrun: the twelfth index still fits,
        // the thirteenth raises. The face number in the message counts from 0.
        if (face.Count >= TFaceIndex::MaxIndices)
            fmx::RaiseFmt("face %d holds more than %d vertex indices (at index %d of the list)",
                {static_cast<int>(r.size()), TFaceIndex::MaxIndices, static_cast<int>(i)});
        face.Indices[face.Count++] = ints[i];
        open = true;
    }
    if (open) close();
    return r;
}

void StrToBytes(std::string_view text, TByteArray& bytes)
{
    bytes.clear();
    ForEachPart(text, ' ', [&](std::string_view part) {
        // Going through uint32_t makes the wrap well defined for negatives: -1 is stored as 255,
        // 300 as 44.
        bytes.push_back(static_cast<Byte>(static_cast<uint32_t>(PartToInt(part)) & 0xFF));
    });
}

std::string BytesToStr(const Byte* data, Int64 count)
{
    std::string r;
    if (!data || count <= 0) return r;
    // Four characters per byte is the most needed: three digits and the blank. StrToBytes skips
    // the empty part after the final blank.
    r.reserve(static_cast<size_t>(count) * 4);
    for (Int64 i = 0; i < count; ++i) {
        r += std::to_string(data[i]);
        r += ' ';
    }
    return r;
}

Single LastFloatValue(const TSingleArray& values)
{
    if (values.empty()) throw fmx::ERangeError("LastFloatValue: empty array");
    return values.back();
}

TSingleArray NormalizeFloatArrayByLast(const TSingleArray& values)
{
    // An empty array raises here, before the test for 0 and the division.
    const Single last = LastFloatValue(values);
    if (last == 0) throw fmx::Exception("NormalizeFloatArrayByLast: last value is 0");
    // One reciprocal scales all values: {1, 2, 4} gives f = 0.25 and {0.25, 0.5, 1}. For other
    // divisors rounding can leave the last value slightly off 1.
    const Single f = 1.0f / last;
    TSingleArray r(values);
    for (Single& v : r) v *= f;
    return r;
}

// ---------------------------------------------------------------- sets and names

std::string TextureFlippingsToStr(TTextureFlippings value) { return SetToStr(value, TextureFlippingNames); }

TTextureFlippings StrToTextureFlippings(std::string_view text)
{
    return StrToSet<TTextureFlipping>(text, TextureFlippingNames);
}

std::string VertexFormatsToStr(TVertexFormats value) { return SetToStr(value, VertexFormatNames); }

TVertexFormats StrToVertexFormats(std::string_view text) { return StrToSet<TVertexFormat>(text, VertexFormatNames); }

std::string SanitizeIdentifier(std::string_view text)
{
    std::string r;
    r.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            r += static_cast<char>(c);
            ++i;
            continue;
        }
        // One "_" per UTF-16 code unit of the character it replaces.
        size_t len = 1;
        // The lead byte tells how many bytes the character spans; a stray continuation byte counts
        // as a character of its own. The loop below shortens the span when the text ends inside a
        // character.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        while (len > 1 && (i + len > text.size())) --len;
        r += len == 4 ? "__" : "_";
        i += len;
    }
    // Tested after the replacement, so "3D box" becomes "_3D_box". An empty text stays empty.
    if (!r.empty() && r[0] >= '0' && r[0] <= '9') r.insert(r.begin(), '_');
    return r;
}

bool IsComponentNameFree(fmx::TComponent* object, std::string_view name)
{
    // An installed hook decides alone: neither the global look-up nor the owner walk runs. The
    // pointer is loaded once, so the one tested is the one called.
    if (const fmx::TIsUniqueGlobalComponentName hook = fmx::IsUniqueGlobalComponentNameProc.load()) return hook(name);
    if (fmx::FindGlobalComponent(name)) return false;
    // The walk starts at the object itself and climbs; a parent is followed only where there is no
    // owner. With a null object only the global look-up counts.
    for (fmx::TComponent* o = object; o;) {
        if (o->FindComponent(name)) return false;
        fmx::TComponent* next = o->Owner();
        if (!next)
            if (auto* f = dynamic_cast<fmx::TFmxObject*>(o)) next = f->GetParent();
        o = next;
    }
    return true;
}

void DirtyHackApplyMeshDataBuffers(
    fmx::TMeshData* meshData, const fmx::TVertexBuffer* vertices, const fmx::TIndexBuffer* indices)
{
    if (!meshData) return;
    try {
        if (vertices) {
            // The mesh data takes ownership of what it is given, so it gets a copy and the caller
            // keeps its buffer. Note that the two buffer constructors take format and length in
            // opposite order.
            auto copy = std::make_unique<fmx::TVertexBuffer>(vertices->GetFormat(), 0);
            copy->SetLengthForOverwrite(vertices->GetLength());
            // An empty vertex buffer skips the copying but is still assigned, unlike an empty
            // index buffer.
            if (vertices->GetSize() > 0)
                std::memcpy(copy->GetBuffer(), vertices->GetBuffer(), static_cast<size_t>(vertices->GetSize()));
            meshData->AssignFromBuffers(std::move(copy), nullptr);
        }
        if (indices && indices->GetSize() > 0) {
            auto copy = std::make_unique<fmx::TIndexBuffer>(0, indices->GetFormat());
            copy->SetLengthForOverwrite(indices->GetLength());
            std::memcpy(copy->GetBuffer(), indices->GetBuffer(), static_cast<size_t>(indices->GetSize()));
            // The vertices are already assigned at this point, so a failure in the index half does
            // not bring the former ones back.
            meshData->AssignFromBuffers(nullptr, std::move(copy));
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        // The original exception class is lost here; only its message survives, behind the prefix.
        throw fmx::Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + e.what());
    }
}

std::string MakeUniqueComponentName(fmx::TComponent* owner, std::string_view name)
{
    // Suffixes pile up: if "Box" and "Box_1" are taken, the result is "Box_1_1". The name is not
    // reserved, so it stays free only until some component takes it.
    std::string candidate = SanitizeIdentifier(name);
    while (!IsComponentNameFree(owner, candidate)) candidate += "_1";
    return candidate;
}

Integer StringByteSize(std::string_view text)
{
    // Counts lead bytes only: a one-byte, a two-byte and a four-byte character make 1 + 1 + 2 = 4
    // units, so 8 bytes. No terminator is included.
    Integer units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        units += c >= 0xF0 ? 2 : 1;       // four-byte sequences are surrogate pairs
    }
    return units * 2;
}

} // namespace vantrel
