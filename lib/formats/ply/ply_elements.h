#pragma once
// The walk over the instances of the element data, shared by the reader that fills the vertex
// cache and the one that writes the mesh's buffers directly: the same values, checks and errors
// in the same order for both.

#include "lib/formats/ply/ply_source.h"

#include "framework/core/log.h"
#include "lib/assets/loader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantrel::ply {

// Elements without properties or instances hold no data.
inline bool IsActive(const TPLYElement& e) { return !e.Properties.empty() && e.Count > 0; }

inline Single ColorValue(const TValue& v) { return Single(v.Float ? v.Number : v.Number / 255.0); }

// A list count or face index as a message shows it. Text data may hold any number there,
// "nan" and "1e30" too.
inline std::string CountText(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::fabs(v) < 9.2e18) return std::to_string(int64_t(v));
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Counts beyond the 64-bit range are held at its ends: too large (or negative) either way.
inline int64_t ListCount(const TValue& v)
{
    const double n = v.Float ? std::round(v.Number) : std::trunc(v.Number);
    if (n >= 9.2233720368547758e18) return INT64_MAX;
    if (n <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(n);
}

inline TAlphaColorF DefaultColor(const TPLYElement& e)
{
    return e.ContainsColorProperty() ? TAlphaColorF(0, 0, 0, 1) : TAlphaColorF(0.75f, 0.75f, 0.75f, 1);
}

// What the properties tell beside their values, under the names the vertex cache gives them.
struct TDataFlags {
    bool NormalsAvailable = false;
    bool TexCoordsAvailable = false;
    bool TexCoordsST = false;
};

// The values of one instance. UV keeps its value from one instance to the next.
struct TInstanceValues {
    TPoint3D Pos;
    TPoint3D Normal;
    TAlphaColorF Color;
    TPointF UV{0, 0};
    std::vector<Cardinal> Indices;
    std::vector<Single> TexCoords;
    std::vector<Single> Colors;
};

inline std::string ElementName(const TPLYElement& e) { return e.Name.empty() ? std::string("element") : e.Name; }

// Before the instances of an active element: data must be left, the instances must fit in what
// is left before anything is sized by their count, and unsupported elements are logged.
template <class Source> void BeginElement(Source& src, const TPLYElement& e)
{
    // A body that ends before the instances its header announced is cut short.
    if (src.AtEnd())
        src.Fail("unexpected end of data: 0 of " + std::to_string(e.Count) + " instances of \"" + e.Name + "\"");
    uint64_t minSize = 0;
    for (const auto& p : e.Properties)
        minSize += Source::Binary ? uint64_t(Width(p.ListType == TPLYListType::plyList ? p.IndexType : p.DataType)) : 1;
    src.CheckInstances(uint64_t(e.Count), minSize, ElementName(e));
    if (e._Type == TPLYElementType::plyEdge)
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::SkippedPrimitive,
            fmx::Format("element \"edge\" not supported in Vantrel3D (%d instances)", {int64_t(e.Count)}), e.Name);
    else if (e._Type == TPLYElementType::plyMaterial)
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
            fmx::Format("element \"material\" not supported in Vantrel3D (%d instances)", {int64_t(e.Count)}), e.Name);
    else if (e._Type == TPLYElementType::plyCustom)
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
            fmx::Format(
                "custom elements are not supported in Vantrel3D (\"%s\", %d instances)", {e.Name, int64_t(e.Count)}),
            e.Name);
}

template <class Source> void BeginInstance(Source& src, const TPLYElement& e, Integer AInstance)
{
    if (src.AtEnd())
        src.Fail("unexpected end of data: " + std::to_string(AInstance) + " of " + std::to_string(e.Count) +
            " instances of \"" + e.Name + "\"");
}

// The count of a list, checked before its items are read.
template <class Source> int64_t ReadListCount(Source& src, const TPLYElementProperty& p, bool AFaceIndices)
{
    if (IsFloat(p.IndexType)) src.Fail("float values are not supported for list indices");
    const TValue v = src.Read(p.IndexType);
    if (std::isnan(v.Number)) src.Fail("Invalid element list length nan");
    const int64_t count = ListCount(v);
    if (count < 0 || (AFaceIndices && count == 0)) src.Fail("Invalid element list length " + std::to_string(count));
    src.CheckItems(uint64_t(count), p.DataType, "list items");
    if (AFaceIndices && IsFloat(p.DataType) && Source::Binary)
        src.Fail("float values are not supported for face index list");
    return count;
}

inline std::string IndexMessage(double AIndex, size_t AVertexCount)
{
    return "face index " + CountText(AIndex) + " outside the " + std::to_string(AVertexCount) + " vertices";
}

// A face index: integral and below the vertices read so far.
template <class Source> Cardinal CheckedIndex(Source& src, const TValue& v, size_t AVertexCount)
{
    const double idx = v.Float ? std::round(v.Number) : v.Number;
    // Written so that a value that is no number fails too.
    if (!(idx >= 0 && idx < double(AVertexCount))) src.Fail(IndexMessage(idx, AVertexCount));
    return Cardinal(idx);
}

// One instance's properties in declaration order. Face indices are checked against
// AVertexCount; AFlags is the vertex cache or a TDataFlags.
template <class Source, class Flags> void ReadInstance(Source& src, const TPLYElement& e, size_t AVertexCount,
    const TAlphaColorF& ADefaultColor, TInstanceValues& AValues, Flags& AFlags)
{
    const bool isFace = e._Type == TPLYElementType::plyFace;
    AValues.Pos = TPoint3D(0, 0, 0);
    AValues.Normal = TPoint3D(0, 0, 0);
    AValues.Color = ADefaultColor;
    AValues.Indices.clear();
    AValues.TexCoords.clear();
    AValues.Colors.clear();
    for (const auto& p : e.Properties) {
        if (p.ListType == TPLYListType::plyList) {
            const bool faceIndices = isFace && p.Kind == K::plyVertexIndex;
            const int64_t count = ReadListCount(src, p, faceIndices);
            if (faceIndices) {
                for (int64_t i = 0; i < count; ++i)
                    AValues.Indices.push_back(CheckedIndex(src, src.Read(p.DataType), AVertexCount));
            } else if (p.Kind == K::plyTexCoord || p.Kind == K::plyRGB) {
                auto& list = p.Kind == K::plyTexCoord ? AValues.TexCoords : AValues.Colors;
                for (int64_t i = 0; i < count; ++i)
                    list.push_back(
                        IsFloat(p.DataType) ? src.ReadSingle(p.DataType) : Single(src.Read(p.DataType).Number));
            } else {
                // A list of no use here: read past its items so the data stays in step.
                src.SkipItems(uint64_t(count), p.DataType);
            }
            continue;
        }
        // A float-typed value is only ever used as a float.
        TValue v;
        Single f;
        if (IsFloat(p.DataType)) {
            f = src.ReadSingle(p.DataType);
            v = TValue{double(f), true};
        } else {
            v = src.Read(p.DataType);
            f = Single(v.Number);
        }
        switch (p.Kind) {
        case K::plyPosX: AValues.Pos.X = f; break;
        case K::plyPosY: AValues.Pos.Y = f; break;
        case K::plyPosZ: AValues.Pos.Z = f; break;
        case K::plyNormalX:
            AValues.Normal.X = f;
            AFlags.NormalsAvailable = true;
            break;
        case K::plyNormalY: AValues.Normal.Y = f; break;
        case K::plyNormalZ: AValues.Normal.Z = f; break;
        case K::plyTexCoordU:
            AValues.UV.X = f;
            AFlags.TexCoordsAvailable = true;
            AFlags.TexCoordsST = false;
            break;
        case K::plyTexCoordV:
            AValues.UV.Y = f;
            AFlags.TexCoordsAvailable = true;
            AFlags.TexCoordsST = false;
            break;
        case K::plyTexCoordS:
            AValues.UV.X = f;
            AFlags.TexCoordsAvailable = true;
            AFlags.TexCoordsST = true;
            break;
        case K::plyTexCoordT:
            AValues.UV.Y = f;
            AFlags.TexCoordsAvailable = true;
            AFlags.TexCoordsST = true;
            break;
        case K::plyCRed: AValues.Color.R = ColorValue(v); break;
        case K::plyCGreen: AValues.Color.G = ColorValue(v); break;
        case K::plyCBlue: AValues.Color.B = ColorValue(v); break;
        case K::plyAlpha: AValues.Color.A = ColorValue(v); break;
        default: break; // confidence, edge ends and properties of no use
        }
    }
}

} // namespace vantrel::ply
