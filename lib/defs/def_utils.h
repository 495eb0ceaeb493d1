#pragma once
// Text forms of the engine's small value types (points, vectors, colours, matrices and arrays
// of them), the set-name forms, identifier cleaning and unique component names.
//
// One fixed number format everywhere: whatever the process locale, a text written here is read
// back by the matching parser. Parsers never fail on a bad number: it reads as 0.

#include "framework/core/numbers.h"
#include "framework/core/sets.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TComponent;
class TIndexBuffer;
class TMeshData;
class TVertexBuffer;
} // namespace fmx

namespace vantrel {

using fmx::TAlphaColorF;
using fmx::TMatrix3D;
using fmx::TPoint;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TQuaternion3D;
using fmx::TVector3D;

using Single = float;
using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using Byte = uint8_t;

enum class TTextureFlipping : uint8_t { Vertical, Horizontal };
using TTextureFlippings = fmx::TSet<TTextureFlipping>;

// The members of an interleaved vertex, as the platform's fmx::TVertexFormat (bit i = member i
// in this order): the definitions keep their own set type, and lib/defs/mesh_def.cpp checks at
// compile time that both lists agree member by member.
enum class TVertexFormat : uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent
};
using TVertexFormats = fmx::TSet<TVertexFormat>;

enum class TFaceIndexKind : uint8_t { Triangle, Quad, Polygon };

// One face of an index list: up to MaxIndices vertex indices.
struct TFaceIndex {
    static constexpr int MaxIndices = 12;

    uint16_t Count = 0;
    TFaceIndexKind Kind = TFaceIndexKind::Triangle;
    std::array<Integer, MaxIndices> Indices{};
};

using TIntegerArray = std::vector<Integer>;
using TSingleArray = std::vector<Single>;
using TByteArray = std::vector<Byte>;
using TPoint3DArray = std::vector<TPoint3D>;
using TPointFArray = std::vector<TPointF>;
using TVector3DArray = std::vector<TVector3D>;
using TAlphaColorFArray = std::vector<TAlphaColorF>;
using TMatrix3DArray = std::vector<TMatrix3D>;
using TFaceIndexArray = std::vector<TFaceIndex>;

// Four singles: a colour (R, G, B, A) or a vector (X, Y, Z, W) in text.
using TFloat4 = std::array<Single, 4>;

// ---- numbers: "0.0000000" for points, vectors, matrices and arrays, "0.0000" for Float4ToStr

// The en-US number settings that every parse and format here uses.
inline const fmx::TFormatSettings& InvariantFormatSettings() { return fmx::TFormatSettings::Invariant(); }

// The value with exactly `decimals` decimals, at least one integer digit, "." as separator and
// "-" for negative values (a value that rounds to zero is written without a sign).
std::string FormatFixed(double value, int decimals);
// The number format of this unit ("0.0000000").
std::string FloatToStrFixed7(double value);

// ---- fixed-size values
// The text is split at "," when it holds one, else at " " (one blank: tabs and line breaks are
// not separators); parts are trimmed of codes up to 32 and empty parts do not count.

TPoint3D StrToPoint3D(std::string_view text);
std::string Point3DToStr(const TPoint3D& value, char separator);
TPointF StrToPointF(std::string_view text);
std::string PointFToStr(const TPointF& value, char separator);
TPoint StrToPoint(std::string_view text);
TVector3D StrToVector3D(std::string_view text);
std::string Vector3DToStr(const TVector3D& value, char separator);
// (x, y, z, w) = (ImagPart.X, ImagPart.Y, ImagPart.Z, RealPart).
TQuaternion3D StrToQuaternion3D(std::string_view text);
std::string Quaternion3DToStr(const TQuaternion3D& value, char separator);
// Zeros for missing values (no alpha default).
TFloat4 StrToFloat4(std::string_view text);
std::string Float4ToStr(Single a, Single b, Single c, Single d, bool includeFourth, char separator);
// Starts as (0, 0, 0, 1); the first and third values are exchanged after reading, so the text
// holds B G R A.
TAlphaColorF StrToColor(std::string_view text);
// Row by row; missing elements keep the identity's, so an empty text is the identity.
TMatrix3D StrToMatrix3D(std::string_view text);
// With a builder the text is appended to it and the result is the builder's whole content.
std::string Matrix3DToStr(const TMatrix3D& value, std::string* builder, char separator);

// ---- arrays: split at " " only; parts trimmed, empty parts skipped, bad numbers read as 0

TIntegerArray StrToIntArray(std::string_view text);
std::string IntArrayToStr(const TIntegerArray& values, char separator);
TSingleArray StrToFloatArray(std::string_view text);
std::string FloatArrayToStr(const TSingleArray& values, char separator);
TPoint3DArray StrToPoint3DArray(std::string_view text);
std::string Point3DArrayToStr(const TPoint3DArray& values, char separator);
TVector3DArray StrToVector3DArray(std::string_view text);
// Groups of three (R, G, B) with alpha 1.
TAlphaColorFArray StrToAlphaColorFArray(std::string_view text);
// The grouping step under StrToAlphaColorFArray: size 3 (alpha 1) or 4 (alpha given); any
// other size raises.
TAlphaColorFArray FloatsToAlphaColorFArray(const TSingleArray& values, int groupSize);
TPointFArray StrToPointFArray(std::string_view text);
TMatrix3DArray StrToMatrix3DArray(std::string_view text);
// With triangles: consecutive triples (a trailing group of one or two is dropped). Otherwise
// faces are separated by -1; a face longer than TFaceIndex::MaxIndices raises.
TFaceIndexArray StrToFaceIndexArray(std::string_view text, bool triangles);
// Each integer stored as its low 8 bits.
void StrToBytes(std::string_view text, TByteArray& bytes);
// Each byte in decimal followed by one blank ("10 255 ").
std::string BytesToStr(const Byte* data, Int64 count);
// Both raise ERangeError for an empty array; NormalizeFloatArrayByLast raises
// when the last value is 0.
Single LastFloatValue(const TSingleArray& values);
TSingleArray NormalizeFloatArrayByLast(const TSingleArray& values);

// ---- sets and names

std::string TextureFlippingsToStr(TTextureFlippings value);
// Split at ","; parts are matched untrimmed and ignoring letter case; unknown parts skipped.
TTextureFlippings StrToTextureFlippings(std::string_view text);
std::string VertexFormatsToStr(TVertexFormats value);
TVertexFormats StrToVertexFormats(std::string_view text);

// Every character outside [A-Za-z0-9_] becomes "_" (a multi-byte character becomes one "_");
// a leading digit gets "_" in front.
std::string SanitizeIdentifier(std::string_view text);
// SanitizeIdentifier(name), with "_1" appended while the name is taken.
std::string MakeUniqueComponentName(fmx::TComponent* owner, std::string_view name);
// Free unless the global unique-name hook says otherwise, a global component has the name, or
// the object or one of its owners (or, without an owner, its parent) owns a component of it.
bool IsComponentNameFree(fmx::TComponent* object, std::string_view name);
// Copies the given buffers into the platform mesh data: the vertex buffer's format, length and
// data when given; the index buffer only when it holds data (else the mesh data keeps its own).
// Any failure is raised again as the plain exception class with the routine's name in front.
void DirtyHackApplyMeshDataBuffers(
    fmx::TMeshData* meshData, const fmx::TVertexBuffer* vertices, const fmx::TIndexBuffer* indices);
// The size the text takes as UTF-16: code units x 2.
Integer StringByteSize(std::string_view text);

} // namespace vantrel
