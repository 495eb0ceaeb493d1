// The geometry operations of TMeshDef: polygons, spherical texture coordinates, face and smooth
// normals, tangent frames, transformation bake, pivot, ray casts and copies to and from mesh
// data. Every operation that follows indices checks them against the vertex count first.

#include "lib/defs/mesh_def.h"

#include "lib/defs/buffer_views.h"
#include "lib/utils/bvh.h"
#include "lib/utils/geometry.h"
#include "lib/utils/math.h"

#include "framework/core/sysutils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include "framework/core/cpu_features.h"

#include <immintrin.h>
#endif

namespace vantrel {

using fmx::TIndexBuffer;
using fmx::TVertexBuffer;
using PF = fmx::TVertexFormat;

namespace {

bool Has(const TVertexBuffer& ABuffer, PF AFormat) { return ABuffer.GetOffset(AFormat) >= 0; }

// The largest of ALength unsigned 16- or 32-bit values at AData (0 for none). SSE2 has no
// unsigned maximum of either width: the values are compared as signed with their top bit
// flipped, in two registers at a time so that the maxima of consecutive blocks do not wait on
// each other; the last few values (fewer than two registers) are taken one by one.
template <class TIndex> size_t LargestOf(const uint8_t* AData, size_t ALength)
{
    static_assert(std::is_same_v<TIndex, uint16_t> || std::is_same_v<TIndex, uint32_t>);
    TIndex top = 0;
    size_t k = 0;
#if defined(__SSE2__)
    constexpr size_t Lanes = 16 / sizeof(TIndex);
    if (ALength >= 2 * Lanes) {
        constexpr bool Narrow = sizeof(TIndex) == 2;
        const __m128i flip = Narrow ? _mm_set1_epi16(INT16_MIN) : _mm_set1_epi32(INT32_MIN);
        const auto larger = [](__m128i a, __m128i b) {
            if constexpr (Narrow) {
                return _mm_max_epi16(a, b);
            } else {
                const __m128i greater = _mm_cmpgt_epi32(a, b);
                return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
            }
        };
        const auto load = [&](size_t AAt) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + AAt * sizeof(TIndex))), flip);
        };
        __m128i a = flip, b = flip; // zero, flipped
        for (; k + 2 * Lanes <= ALength; k += 2 * Lanes) {
            a = larger(a, load(k));
            b = larger(b, load(k + Lanes));
        }
        alignas(16) TIndex lanes[Lanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(larger(a, b), flip));
        for (const TIndex v : lanes) top = std::max(top, v);
    }
#endif
    for (; k < ALength; ++k) {
        TIndex v;
        std::memcpy(&v, AData + k * sizeof(TIndex), sizeof(TIndex));
        top = std::max(top, v);
    }
    return top;
}

// The largest index of AIndices (0 for none).
size_t LargestIndex(const TIndexBuffer& AIndices)
{
    const uint8_t* const data = AIndices.GetBuffer();
    const size_t length = static_cast<size_t>(std::max(AIndices.GetLength(), 0));
    return AIndices.GetFormat() == fmx::TIndexFormat::UInt32 ? LargestOf<uint32_t>(data, length)
                                                             : LargestOf<uint16_t>(data, length);
}

// Raises when an index of AIndices is not below AVertices' length. The largest index is found
// first in a plain pass; only a bad buffer is walked again for the first offender.
void CheckBufferIndices(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, const char* AWhat)
{
    const Integer count = AVertices.GetLength();
    const size_t largest = LargestIndex(AIndices);
    if (AIndices.GetLength() <= 0 || static_cast<int64_t>(largest) < count) return;
    for (Integer k = 0; k < AIndices.GetLength(); ++k) {
        const Cardinal v = AIndices.GetIndex(k);
        if (static_cast<int64_t>(v) >= count)
            throw fmx::ERangeError(fmx::Format("%s: index %d at position %d is out of range (%d vertices)",
                {AWhat, static_cast<Int64>(v), static_cast<Int64>(k), static_cast<Int64>(count)}));
    }
}

// Whether every index lies below the vertex count: one plain pass for the largest.
bool IndicesInRange(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices)
{
    const size_t largest = LargestIndex(AIndices);
    return AIndices.GetLength() <= 0 || static_cast<int64_t>(largest) < AVertices.GetLength();
}

// arcsin in double precision within AsinErrorBound of std::asin, at about half its cost:
// x + x^3 g(x^2) below 1/2, and pi/2 - 2 arcsin(sqrt((1 - |x|) / 2)) above, g a polynomial of
// degree 8 (the Chebyshev series of (arcsin(sqrt t) - sqrt t) / t^1.5 on [0, 1/4], cut after
// its ninth term; the terms left out sum to about 1e-12 there). Its largest difference from
// std::asin over a hundred million arguments, dense towards 1/2 and +-1, is 2.2e-13; the bound
// leaves nine times that.
constexpr double AsinErrorBound = 2e-12;
constexpr double Pi = 3.141592653589793;
// g's coefficients, of t^0 to t^8.
constexpr double AsinG[9] = {0.1666666666674342, 0.07499999950943888, 0.04464290858581197, 0.030379877044841762,
    0.022413496825672594, 0.0168934183448024, 0.01690812269892349, 0.0009586250436690294, 0.028456058103870783};

double AsinApprox(double x)
{
    const auto g = [](double t) {
        const auto& c = AsinG;
        return (
            (((((((c[8] * t + c[7]) * t + c[6]) * t + c[5]) * t + c[4]) * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]);
    };
    const double ax = std::fabs(x);
    if (ax <= 0.5) {
        const double t = x * x;
        return x + x * t * g(t);
    }
    const double t = (1 - ax) * 0.5;
    const double s = std::sqrt(t);
    return std::copysign(1.5707963267948966 - 2 * (s + s * t * g(t)), x);
}

// float(arcsin(x) / pi + 0.5) with the arcsin of std::asin, bit for bit. With the approximation
// the double value lies within Slack of the exact one (its error divided by pi, and two
// roundings of at most 1.2e-16 each); when both ends of that interval round to one float, so
// does the exact value, rounding being monotonic. Otherwise (about one argument in ten
// thousand, and NaN) std::asin decides.
Single HalfTurnFromAsin(double x)
{
    constexpr double Slack = 2 * (AsinErrorBound / Pi + 2.5e-16);
    const double v = AsinApprox(x) / Pi + 0.5;
    const auto lo = static_cast<Single>(v - Slack), hi = static_cast<Single>(v + Slack);
    if (std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(hi)) return lo;
    return static_cast<Single>(std::asin(x) / Pi + 0.5);
}

#if defined(__x86_64__)
// The same coordinates for both components of two vertices at once, in one AVX register of
// doubles, and without a branch on which arcsin formula a lane needs (the branch mispredicted
// on about one lane in three): the polynomial by Estrin's scheme, a quarter of Horner's chain
// of dependent steps. Its coefficients and t are positive, so either order's rounding stays
// within a few units of 1e-17 of g's value, below the bound by far. No FMA: the target is AVX
// alone, so every product is rounded on its own.
[[gnu::target("avx"), gnu::always_inline]] inline __m256d Line(double AHigh, double ALow, __m256d t)
{
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(AHigh), t), _mm256_set1_pd(ALow));
}

[[gnu::target("avx"), gnu::always_inline]] inline __m256d AsinApprox4(__m256d x)
{
    const __m256d sign = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5);
    const __m256d ax = _mm256_andnot_pd(sign, x);
    const __m256d small = _mm256_cmp_pd(ax, half, _CMP_LE_OQ); // false for NaN, as the scalar test is
    const __m256d t =
        _mm256_blendv_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), ax), half), _mm256_mul_pd(x, x), small);
    // g by Estrin's scheme: a quarter of Horner's chain of dependent steps, which bound the
    // loop. Its coefficients and t are positive, so either order's rounding stays within a few
    // units of 1e-17 of g's value, below the bound by far.
    const __m256d t2 = _mm256_mul_pd(t, t);
    const __m256d t4 = _mm256_mul_pd(t2, t2);
    const __m256d low = _mm256_add_pd(_mm256_mul_pd(Line(AsinG[3], AsinG[2], t), t2), Line(AsinG[1], AsinG[0], t));
    const __m256d high = _mm256_add_pd(_mm256_mul_pd(Line(AsinG[7], AsinG[6], t), t2), Line(AsinG[5], AsinG[4], t));
    const __m256d g = _mm256_add_pd(
        _mm256_mul_pd(_mm256_set1_pd(AsinG[8]), _mm256_mul_pd(t4, t4)), _mm256_add_pd(_mm256_mul_pd(high, t4), low));
    const __m256d nearZero = _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(x, t), g));
    const __m256d s = _mm256_sqrt_pd(t);
    const __m256d rest = _mm256_sub_pd(_mm256_set1_pd(1.5707963267948966),
        _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(s, t), g))));
    const __m256d nearOne = _mm256_or_pd(_mm256_andnot_pd(sign, rest), _mm256_and_pd(sign, x));
    return _mm256_blendv_pd(nearOne, nearZero, small);
}

// The lanes whose rounding the approximation cannot decide, from std::asin.
[[gnu::noinline, gnu::cold]] __m128i HalfTurnsFromStdAsin(const double (&ALanes)[4], __m128i ARounded, int ASame)
{
    alignas(16) Single out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), ARounded);
    for (int k = 0; k < 4; ++k)
        if (((ASame >> (4 * k)) & 0xF) != 0xF) out[k] = static_cast<Single>(std::asin(ALanes[k]) / Pi + 0.5);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

// float(arcsin(x) / pi + 0.5) for the four lanes, with the arcsin of std::asin, bit for bit.
// The approximation's value lies within Slack of the exact one (its error divided by pi, and
// the roundings of both sides' scaling and sum, under 5e-16 together; a product by 1/pi spares
// the divider, which the square roots keep busy). Where both ends of that interval round to
// one float, so does the exact value, rounding being monotonic. In the other lanes (about one
// in ten thousand) std::asin decides. A NaN lane gives the same NaN at both ends, and keeps it.
[[gnu::target("avx"), gnu::always_inline]] inline __m128i HalfTurnsFromAsin4(__m256d x)
{
    constexpr double Slack = 2 * (AsinErrorBound / Pi + 2.5e-16);
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(AsinApprox4(x), _mm256_set1_pd(1 / Pi)), _mm256_set1_pd(0.5));
    const __m128i lo = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_sub_pd(v, _mm256_set1_pd(Slack))));
    const __m128i hi = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_add_pd(v, _mm256_set1_pd(Slack))));
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi32(lo, hi));
    if (same == 0xFFFF) [[likely]]
        return lo;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, x);
    return HalfTurnsFromStdAsin(lanes, lo, same);
}

// std::clamp(d, -1, 1): a NaN stays, as the second operand of max and min is what they give
// when one is NaN.
[[gnu::target("avx"), gnu::always_inline]] inline __m256d Clamp(__m256d d)
{
    return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_set1_pd(-1.0), d));
}

// The offset divided by its length where that is above zero (not at the centre, not NaN).
[[gnu::target("avx"), gnu::always_inline]] inline __m256d Direction(__m256d AOffset, __m256d ALength)
{
    const __m256d positive = _mm256_cmp_pd(ALength, _mm256_setzero_pd(), _CMP_GT_OQ);
    return _mm256_blendv_pd(AOffset, _mm256_div_pd(AOffset, ALength), positive);
}

// The coordinates of vertices AStartIdx..AStopIdx, which exist and have both attributes.
[[gnu::target("avx")]] void SphericalCoordinatesAvx(
    TVertexBuffer& AVertexBuffer, const TBoundingBox& ABoundingBox, Integer AStartIdx, Integer AStopIdx)
{
    // The centre, the offset from it and its length in the engine's order of operations, for
    // two vertices at a time: their x, y and z each in one register, x and y then side by side.
    const double cx = (static_cast<double>(ABoundingBox.Min.X) + ABoundingBox.Max.X) / 2;
    const double cy = (static_cast<double>(ABoundingBox.Min.Y) + ABoundingBox.Max.Y) / 2;
    const double cz = (static_cast<double>(ABoundingBox.Min.Z) + ABoundingBox.Max.Z) / 2;
    const __m128d centre = _mm_set_pd(cy, cx), centreZ = _mm_set1_pd(cz);
    const size_t stride = static_cast<size_t>(AVertexBuffer.GetVertexSize());
    uint8_t* const base = AVertexBuffer.GetBuffer();
    const uint8_t* position = base + AVertexBuffer.GetOffset(PF::Vertex) + size_t(AStartIdx) * stride;
    uint8_t* texCoord = base + AVertexBuffer.GetOffset(PF::TexCoord0) + size_t(AStartIdx) * stride;
    const auto offset = [&](const uint8_t* APosition) {
        const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(APosition)));
        return _mm_sub_pd(_mm_cvtps_pd(xy), centre);
    };
    const auto z = [](const uint8_t* APosition) {
        Single value;
        std::memcpy(&value, APosition + 2 * sizeof(Single), sizeof value);
        return double(value);
    };
    Integer i = AStartIdx;
    for (; i < AStopIdx; i += 2, position += 2 * stride, texCoord += 2 * stride) {
        const __m128d first = offset(position), second = offset(position + stride);
        const __m128d x = _mm_unpacklo_pd(first, second), y = _mm_unpackhi_pd(first, second);
        const __m128d dz = _mm_sub_pd(_mm_set_pd(z(position + stride), z(position)), centreZ);
        const __m128d len = _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(dz, dz)));
        const __m256d xy = _mm256_set_m128d(y, x), lengths = _mm256_set_m128d(len, len);
        // x0 x1 y0 y1 -> x0 y0 x1 y1
        const __m128i turns = HalfTurnsFromAsin4(Clamp(Direction(xy, lengths)));
        const __m128i coordinates = _mm_shuffle_epi32(turns, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(texCoord), coordinates);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(texCoord + stride), _mm_unpackhi_epi64(coordinates, coordinates));
    }
    if (i == AStopIdx) {
        // The last of an odd count: its x and y in two lanes, z on its own.
        const __m128d d = offset(position);
        const double dz = z(position) - cz;
        const __m128d squares = _mm_mul_pd(d, d);
        const double len = std::sqrt(_mm_cvtsd_f64(_mm_add_sd(squares, _mm_unpackhi_pd(squares, squares))) + dz * dz);
        const __m256d xy = _mm256_set_m128d(d, d);
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(texCoord), HalfTurnsFromAsin4(Clamp(Direction(xy, _mm256_set1_pd(len)))));
    }
}

#endif

TPoint3D AsDirection(const TPoint3D& AVector, const TMatrix3D& AMatrix)
{
    const TVector3D v = TVector3D(AVector, 0) * AMatrix;
    return TPoint3D(v.X, v.Y, v.Z);
}

} // namespace

TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C)
{
    return (B - A).CrossProduct(C - A).Normalize();
}

// ---------------------------------------------------------------- polygons

void TMeshDef::AddPolygon(const TPolygon& APoly)
{
    if (APoly.size() < 3) throw fmx::Exception("invalid polygon length - at least 3 vertices needed");
    T3DPolygon points;
    points.reserve(APoly.size());
    for (const TPointF& p : APoly) points.emplace_back(p.X, p.Y, 0.0f);
    AddPolygon(points, TPolygon(), T3DPolygon());
}

void TMeshDef::AddPolygon(const T3DPolygon& APoly)
{
    if (APoly.size() < 3) throw fmx::Exception("invalid polygon length - at least 3 vertices needed");
    AddPolygon(APoly, TPolygon(), T3DPolygon());
}

void TMeshDef::AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals)
{
    T3DPolygon points;
    points.reserve(APoly.size());
    for (const TPointF& p : APoly) points.emplace_back(p.X, p.Y, 0.0f);
    AddPolygon(points, ATexCoords, ANormals);
}

void TMeshDef::AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals)
{
    const size_t n = APoly.size();
    if (n < 3) throw fmx::Exception("invalid polygon length - at least 3 vertices needed");
    if (!ATexCoords.empty() && ATexCoords.size() != n)
        throw fmx::Exception("invalid polygon texture coordinates length - number of texture coordinates not equal to "
                             "number of vertices");
    if (!ANormals.empty() && ANormals.size() != n)
        throw fmx::Exception("invalid polygon normals length - number of normals not equal to number of vertices");
    if (!FVertexSource) CreateVertexSource(FVertexFormat);
    if (!FIndexSource) CreateIndexSource(FIndexFormat);
    MakeBuffersOwn();
    const Int64 added = 3 * static_cast<Int64>(n - 2);
    Int64 v = FVertexSource->GetLength();
    Int64 i = FIndexSource->GetLength();
    if (v + added > std::numeric_limits<int32_t>::max() || i + added > std::numeric_limits<int32_t>::max())
        throw fmx::EArgumentOutOfRangeException("AddPolygon: the mesh would exceed the buffer limit");
    const Int64 first = v;
    if (FIndexSource->GetFormat() == fmx::TIndexFormat::UInt16 && v + added - 1 > 0xFFFF) {
        auto wide = std::make_unique<TIndexBuffer>(FIndexSource->GetLength(), fmx::TIndexFormat::UInt32);
        for (Integer k = 0; k < FIndexSource->GetLength(); ++k) wide->SetIndex(k, FIndexSource->GetIndex(k));
        FIndexFormat = fmx::TIndexFormat::UInt32;
        ReplaceIndexSource(std::move(wide));
    }
    TVertexBuffer& vb = *FVertexSource;
    TIndexBuffer& ib = *FIndexSource;
    vb.SetLength(static_cast<int32_t>(v + added));
    ib.SetLength(static_cast<int32_t>(i + added));
    const bool hasNormal = Has(vb, PF::Normal), hasTex = Has(vb, PF::TexCoord0), hasPos = Has(vb, PF::Vertex);
    for (size_t k = 1; k + 1 < n; ++k) {
        const size_t corner[3] = {0, k, k + 1};
        for (int c = 0; c < 3; ++c) {
            const auto vi = static_cast<Integer>(v + c);
            if (hasPos) vb.SetVertex(vi, APoly[corner[c]]);
            if (hasTex && !ATexCoords.empty()) vb.SetTexCoord(0, vi, ATexCoords[corner[c]]);
            if (hasNormal && !ANormals.empty()) vb.SetNormal(vi, ANormals[corner[c]]);
            ib.SetIndex(static_cast<Integer>(i + c), static_cast<Cardinal>(v + c));
        }
        if (hasNormal && ANormals.empty()) {
            const TPoint3D normal = GetNormalVectorFromPoints(APoly[0], APoly[k], APoly[k + 1]);
            for (int c = 0; c < 3; ++c) vb.SetNormal(static_cast<Integer>(v + c), normal);
        }
        v += 3;
        i += 3;
    }
    if (ATexCoords.empty()) CalcTextureCoordinates(static_cast<Integer>(first), vb.GetLength() - 1);
}

// ---------------------------------------------------------------- texture coordinates

void TMeshDef::CalcTextureCoordinates()
{
    if (!FVertexSource) return;
    CalcTextureCoordinates(FVertexSource, GetBoundingBox(), 0, FVertexSource->GetLength() - 1);
}

void TMeshDef::CalcTextureCoordinates(Integer AStartIdx, Integer AStopIdx)
{
    CalcTextureCoordinates(FVertexSource, GetBoundingBox(), AStartIdx, AStopIdx);
}

void TMeshDef::CalcTextureCoordinates(
    TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox, Integer AStartIdx, Integer AStopIdx)
{
    if (!AVertexBuffer || AStopIdx < AStartIdx) return;
    if (AStartIdx < 0 || AStopIdx >= AVertexBuffer->GetLength())
        throw fmx::EArgumentOutOfRangeException(fmx::Format("CalcTextureCoordinates: range %d..%d outside %d vertices",
            {AStartIdx, AStopIdx, AVertexBuffer->GetLength()}));
    if (!Has(*AVertexBuffer, PF::TexCoord0)) return;
#if defined(__x86_64__)
    if (fmx::CpuHasAvx() && Has(*AVertexBuffer, PF::Vertex)) {
        SphericalCoordinatesAvx(*AVertexBuffer, ABoundingBox, AStartIdx, AStopIdx);
        return;
    }
#endif
    const double cx = (static_cast<double>(ABoundingBox.Min.X) + ABoundingBox.Max.X) / 2;
    const double cy = (static_cast<double>(ABoundingBox.Min.Y) + ABoundingBox.Max.Y) / 2;
    const double cz = (static_cast<double>(ABoundingBox.Min.Z) + ABoundingBox.Max.Z) / 2;
    // The range is checked above: the attributes are read and written without a test each.
    const bool hasPos = Has(*AVertexBuffer, PF::Vertex);
    const TAttributeView<TPoint3D> positions(*AVertexBuffer, PF::Vertex);
    TAttributeView<TPointF> texCoords(*AVertexBuffer, PF::TexCoord0);
    for (Integer i = AStartIdx; i <= AStopIdx; ++i) {
        const TPoint3D p = hasPos ? positions[static_cast<size_t>(i)] : TPoint3D();
        double dx = p.X - cx, dy = p.Y - cy, dz = p.Z - cz;
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (len > 0) {
            dx /= len;
            dy /= len;
        }
        dx = std::clamp(dx, -1.0, 1.0);
        dy = std::clamp(dy, -1.0, 1.0);
        texCoords.Set(static_cast<size_t>(i), TPointF(HalfTurnFromAsin(dx), HalfTurnFromAsin(dy)));
    }
}

// ---------------------------------------------------------------- normals

void TMeshDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes)
{
    if (ASubMeshes && FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get()))
                mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true);
    if (!FVertexSource || !FIndexSource) return;
    // Walked for the message only when an index is out of range.
    if (!IndicesInRange(*FVertexSource, *FIndexSource)) CheckIndices();
    TVertexBuffer& vb = *FVertexSource;
    const TIndexView ib(*FIndexSource);
    const size_t faces = ib.Length() / 3;
    FFaceNormals.assign(faces, TPoint3D());
    const TAttributeView<TPoint3D> positions(vb, PF::Vertex);
    const bool propagate = PropagateFaceNormalsToVertices && Has(vb, PF::Normal);
    // Without positions every vertex is at the origin, and every face normal stays zero.
    const size_t computed = Has(vb, PF::Vertex) ? faces : 0;
    for (size_t j = 0; j < computed; ++j) {
        const size_t i0 = ib[3 * j], i1 = ib[3 * j + 1], i2 = ib[3 * j + 2];
        const TPoint3D p0 = positions[i0], p1 = positions[i1], p2 = positions[i2];
        FFaceNormals[j] = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    }
    if (!propagate) return;
    TAttributeView<TPoint3D> normals(vb, PF::Normal);
    for (size_t j = 0; j < faces; ++j)
        for (const size_t k : {3 * j, 3 * j + 2, 3 * j + 1}) normals.Set(ib[k], FFaceNormals[j]);
}

namespace {

struct TSmoothKeyHash {
    size_t operator()(const TMeshDefVertexSmoothNormalInfo& k) const noexcept
    {
        uint64_t h = static_cast<uint32_t>(k.VertexId);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.ScaledRoundedX);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.ScaledRoundedY);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.ScaledRoundedZ);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

#if defined(__SSE2__)
// The twelve bytes of x, y and z alone, in the two stores LoadPoint3 reads back (a store the
// width of each load is forwarded to it).
inline void StorePoint3(uint8_t* AAt, __m128 AValue)
{
    const __m128i v = _mm_castps_si128(AValue);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(AAt), v);
    const auto z = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(AAt + 8, &z, 4);
}

// TPoint3D::Normalize on x, y and z in one register: the same squares, summed x + y first, the
// same root and reciprocal, and a zero length leaves the point as it is.
inline __m128 NormalizePoint3(__m128 AValue)
{
    const __m128 sq = _mm_mul_ps(AValue, AValue);
    const __m128 sum = _mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_movehl_ps(sq, sq));
    const __m128 len = _mm_sqrt_ss(sum);
    if (_mm_cvtss_f32(len) == 0) return AValue;
    const __m128 inv = _mm_div_ss(_mm_set_ss(1.0f), len);
    return _mm_mul_ps(AValue, _mm_shuffle_ps(inv, inv, 0));
}

// TPoint3D::CrossProduct lane by lane: each lane takes the scalar formula's two products and
// difference.
inline __m128 CrossPoint3(__m128 A, __m128 B)
{
    const __m128 aYZX = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 aZXY = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 bYZX = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bZXY = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 1, 0, 2));
    return _mm_sub_ps(_mm_mul_ps(aYZX, bZXY), _mm_mul_ps(aZXY, bYZX));
}
#endif

// Smooth normals by the vertices' indices, with each triangle's normal into AFaceNormals, for
// indices checked against the vertex count.
void FastestNormals(TVertexBuffer& vb, const TIndexBuffer& AIndices, TLargePoint3DArray& AFaceNormals)
{
    // The face normals as CalcFaceNormals makes them, each added to its corners' normals as it
    // is made: one pass over the triangles, in the order of a pass over finished face normals.
    // The sums build up in the normals themselves, with no second per-vertex array.
    const auto count = static_cast<size_t>(vb.GetLength());
    if (!Has(vb, PF::Vertex)) {
        // Without positions every vertex is at the origin: every face normal and every sum is
        // zero, which normalising leaves. There is nothing to read the corners from.
        AFaceNormals.assign(TIndexView(AIndices).Length() / 3, TPoint3D());
        TAttributeView<TPoint3D> normals(vb, PF::Normal);
        for (size_t v = 0; v < count; ++v) normals.Set(v, TPoint3D());
        return;
    }
#if defined(__SSE2__)
    // A point's three axes at once, each with the scalar operations in their order; points are
    // read and written as their twelve bytes alone (the last may end the buffer).
    const size_t stride = static_cast<size_t>(vb.GetVertexSize());
    const uint8_t* const positionBase = vb.GetBuffer() + vb.GetOffset(PF::Vertex);
    uint8_t* const normalBase = vb.GetBuffer() + vb.GetOffset(PF::Normal);
    for (size_t v = 0; v < count; ++v) StorePoint3(normalBase + v * stride, _mm_setzero_ps());
    WithIndexView(AIndices, [&](const auto& ib) {
        const size_t faces = ib.Length() / 3;
        AFaceNormals.resize(faces);
        auto* const faceOut = reinterpret_cast<uint8_t*>(AFaceNormals.data());
        const auto addTo = [&](size_t AVertex, __m128 AValue) {
            uint8_t* const at = normalBase + AVertex * stride;
            StorePoint3(at, _mm_add_ps(LoadPoint3(at), AValue));
        };
        for (size_t j = 0; j < faces; ++j) {
            const size_t i0 = ib[3 * j], i1 = ib[3 * j + 1], i2 = ib[3 * j + 2];
            const __m128 p0 = LoadPoint3(positionBase + i0 * stride), p1 = LoadPoint3(positionBase + i1 * stride),
                         p2 = LoadPoint3(positionBase + i2 * stride);
            const __m128 n = NormalizePoint3(CrossPoint3(_mm_sub_ps(p1, p0), _mm_sub_ps(p1, p2)));
            StorePoint3(faceOut + j * sizeof(TPoint3D), n);
            // One corner after the other: a triangle may name a vertex twice.
            addTo(i0, n);
            addTo(i1, n);
            addTo(i2, n);
        }
    });
    // Four sums at a time, an axis in each register: each lane takes NormalizePoint3's steps,
    // and a zero length keeps the lane's sum. The rest one by one.
    size_t v = 0;
    for (; v + 4 <= count; v += 4) {
        uint8_t* const at = normalBase + v * stride;
        __m128 x = LoadPoint3(at), y = LoadPoint3(at + stride), z = LoadPoint3(at + 2 * stride),
               w = LoadPoint3(at + 3 * stride);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
        const __m128 len = _mm_sqrt_ps(sum);
        const __m128 keep = _mm_cmpeq_ps(len, _mm_setzero_ps());
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
        const auto pick = [keep](__m128 AOld, __m128 ANew) {
            return _mm_or_ps(_mm_and_ps(keep, AOld), _mm_andnot_ps(keep, ANew));
        };
        x = pick(x, _mm_mul_ps(x, inv));
        y = pick(y, _mm_mul_ps(y, inv));
        z = pick(z, _mm_mul_ps(z, inv));
        w = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(x, y, z, w);
        StorePoint3(at, x);
        StorePoint3(at + stride, y);
        StorePoint3(at + 2 * stride, z);
        StorePoint3(at + 3 * stride, w);
    }
    for (; v < count; ++v) {
        uint8_t* const at = normalBase + v * stride;
        StorePoint3(at, NormalizePoint3(LoadPoint3(at)));
    }
#else
    const TIndexView ib(AIndices);
    const size_t faces = ib.Length() / 3;
    AFaceNormals.resize(faces);
    const TAttributeView<TPoint3D> positions(vb, PF::Vertex);
    TAttributeView<TPoint3D> normals(vb, PF::Normal);
    for (size_t v = 0; v < count; ++v) normals.Set(v, TPoint3D());
    for (size_t j = 0; j < faces; ++j) {
        const size_t i0 = ib[3 * j], i1 = ib[3 * j + 1], i2 = ib[3 * j + 2];
        const TPoint3D p0 = positions[i0], p1 = positions[i1], p2 = positions[i2];
        const TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
        AFaceNormals[j] = n;
        normals.Set(i0, normals[i0] + n);
        normals.Set(i1, normals[i1] + n);
        normals.Set(i2, normals[i2] + n);
    }
    for (size_t v = 0; v < count; ++v) normals.Set(v, normals[v].Normalize());
#endif
}

// Rounded half to even, held inside the 32-bit range (a tiny weld epsilon scales far).
Integer ScaledRound(Single AValue, double AScale)
{
    const double v = std::nearbyint(static_cast<double>(AValue) * AScale);
    return static_cast<Integer>(std::clamp(v, static_cast<double>(std::numeric_limits<Integer>::min()),
        static_cast<double>(std::numeric_limits<Integer>::max())));
}

} // namespace

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon, bool ASubMeshes)
{
    if (ASubMeshes && FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->CalcSmoothNormals(Method, WeldEpsilon, true);
    if (!FVertexSource || !FIndexSource) return;
    if (Method == TMeshDefCalculateNormalMethod::cnmFastest && Has(*FVertexSource, PF::Normal)) {
        // The sub-meshes' face normals as the other methods leave them; with ASubMeshes they
        // are made above.
        if (!ASubMeshes && FChildren)
            for (const auto& c : *FChildren)
                if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->CalcFaceNormals(false, true);
        if (!IndicesInRange(*FVertexSource, *FIndexSource)) CheckIndices();
        FastestNormals(*FVertexSource, *FIndexSource, FFaceNormals);
        return;
    }
    CalcFaceNormals(false, true);
    TVertexBuffer& vb = *FVertexSource;
    if (!Has(vb, PF::Normal)) return;
    const TIndexBuffer& ib = *FIndexSource;
    const Integer vertexCount = vb.GetLength();
    const size_t faces = FFaceNormals.size();
    auto corner = [&](size_t j, int k) { return static_cast<Integer>(ib.GetIndex(static_cast<Integer>(3 * j) + k)); };

    switch (Method) {
    case TMeshDefCalculateNormalMethod::cnmDefault: {
        std::vector<TPoint3D> positions = GetVertexPositions();
        for (Integer v = 0; v < vertexCount; ++v) {
            const TPoint3D pv = positions[static_cast<size_t>(v)];
            TPoint3D s;
            for (size_t j = 0; j < faces; ++j)
                for (int k = 0; k < 3; ++k)
                    if ((positions[static_cast<size_t>(corner(j, k))] - pv).Length() <= WeldEpsilon)
                        s += FFaceNormals[j];
            vb.SetNormal(v, s.Normalize());
        }
        break;
    }
    case TMeshDefCalculateNormalMethod::cnmFastest: break; // FastestNormals, above
    case TMeshDefCalculateNormalMethod::cnmSlowest: {
        const double scale = WeldEpsilon > 0 ? 1.0 / static_cast<double>(WeldEpsilon) : 10000.0;
        // Insertion order is kept so that the sums add up the same way on every run.
        std::unordered_map<TMeshDefVertexSmoothNormalInfo, size_t, TSmoothKeyHash> index;
        std::vector<std::pair<Integer, TPoint3D>> groups;
        for (size_t j = 0; j < faces; ++j) {
            const TPoint3D& fn = FFaceNormals[j];
            for (int k = 0; k < 3; ++k) {
                const TMeshDefVertexSmoothNormalInfo key{
                    corner(j, k), ScaledRound(fn.X, scale), ScaledRound(fn.Y, scale), ScaledRound(fn.Z, scale)};
                auto [it, added] = index.try_emplace(key, groups.size());
                if (added)
                    groups.emplace_back(key.VertexId, fn);
                else
                    groups[it->second].second += fn;
            }
        }
        std::vector<TPoint3D> sums(static_cast<size_t>(vertexCount));
        for (const auto& [vertex, sum] : groups) sums[static_cast<size_t>(vertex)] += sum.Normalize();
        for (Integer v = 0; v < vertexCount; ++v) vb.SetNormal(v, sums[static_cast<size_t>(v)].Normalize());
        break;
    }
    }
}

// ---------------------------------------------------------------- tangent frames

void TMeshDef::CalcTangentBinormals(TVertexBuffer* AVertexBuffer, TIndexBuffer* AIndexBuffer)
{
    if (!AVertexBuffer || !AIndexBuffer) return;
    TVertexBuffer& vb = *AVertexBuffer;
    // Without positions there are no edges to take a frame from (and nothing to read them at).
    if (!Has(vb, PF::Vertex) || !Has(vb, PF::Normal) || !Has(vb, PF::Tangent) || !Has(vb, PF::BiNormal)) return;
    CheckBufferIndices(vb, *AIndexBuffer, "CalcTangentBinormals");
    const TAttributeView<TPointF> texCoords(vb, PF::TexCoord0);
    const bool hasTex = Has(vb, PF::TexCoord0);
    const size_t stride = static_cast<size_t>(vb.GetVertexSize());
    uint8_t* const tangentBase = vb.GetBuffer() + vb.GetOffset(PF::Tangent);
    uint8_t* const binormalBase = vb.GetBuffer() + vb.GetOffset(PF::BiNormal);
#if defined(__SSE2__)
    // A triangle's vectors are worked out on all three axes at once, each axis with the same
    // single-precision operations in the same order as one at a time. Each is read and stored
    // as its twelve bytes alone (a position may end the buffer; the next attribute is not ours).
    const uint8_t* const positionBase = vb.GetBuffer() + vb.GetOffset(PF::Vertex);
    const auto position = [positionBase, stride](
                              size_t AVertex) { return LoadPoint3(positionBase + AVertex * stride); };
    const auto put = [](uint8_t* AAt, __m128 AValue) {
        const __m128i v = _mm_castps_si128(AValue);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(AAt), v);
        const auto z = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(AAt + 8, &z, 4);
    };
    const auto times = [](__m128 AVector, Single AFactor) { return _mm_mul_ps(AVector, _mm_set1_ps(AFactor)); };
    const auto minus = [](__m128 A, __m128 B) { return _mm_sub_ps(A, B); };
#else
    const TAttributeView<TPoint3D> positions(vb, PF::Vertex);
    const auto position = [&positions](size_t AVertex) { return positions[AVertex]; };
    // Stored a component at a time from the registers that hold them: a frame gathered on the
    // stack first and copied out whole was read back before its stores could be forwarded.
    const auto put = [](uint8_t* AAt, const TPoint3D& AValue) {
        std::memcpy(AAt, &AValue.X, 4);
        std::memcpy(AAt + 4, &AValue.Y, 4);
        std::memcpy(AAt + 8, &AValue.Z, 4);
    };
    const auto times = [](const TPoint3D& AVector, Single AFactor) { return AVector * AFactor; };
    const auto minus = [](const TPoint3D& A, const TPoint3D& B) { return A - B; };
#endif
    // Each vertex keeps the frame of the last triangle that names it.
    WithIndexView(*AIndexBuffer, [&](const auto& ib) {
        const size_t triangles = ib.Length() / 3;
        // A triangle's frame into those of its corners that AWrite lets through.
        const auto frameOf = [&](size_t i0, size_t i1, size_t i2, auto&& AWrite) {
            const auto p0 = position(i0);
            const auto e1 = minus(position(i1), p0), e2 = minus(position(i2), p0);
            TPointF t0, t1, t2;
            if (hasTex) {
                t0 = texCoords[i0];
                t1 = texCoords[i1];
                t2 = texCoords[i2];
            }
            const Single du1 = t1.X - t0.X, dv1 = t1.Y - t0.Y, du2 = t2.X - t0.X, dv2 = t2.Y - t0.Y;
            const Single det = du1 * dv2 - dv1 * du2;
            const Single r = det == 0 ? 0.0f : 1.0f / det;
            const auto tangent = times(minus(times(e1, dv2), times(e2, dv1)), r);
            const auto binormal = times(minus(times(e2, du1), times(e1, du2)), r);
            // Corner by corner, not a loop over a list of them: the list went through the stack.
            const auto corner = [&](size_t i) {
                if (AWrite(i)) {
                    put(tangentBase + i * stride, tangent);
                    put(binormalBase + i * stride, binormal);
                }
            };
            corner(i0);
            corner(i1);
            corner(i2);
        };
        const size_t vertices = static_cast<size_t>(vb.GetLength());
        if (ib.Length() < 4 * vertices) {
            for (size_t j = 0; j < triangles; ++j)
                frameOf(ib[3 * j], ib[3 * j + 1], ib[3 * j + 2], [](size_t) { return true; });
            return;
        }
        // Vertices shared by many triangles (a grid's by six): the triangles are taken from the
        // last, each vertex written once, and a triangle whose vertices all have theirs passed over.
        std::vector<uint64_t> done((vertices + 63) / 64);
        const auto isDone = [&done](size_t AVertex) { return (done[AVertex >> 6] >> (AVertex & 63) & 1) != 0; };
        const auto take = [&done](size_t AVertex) {
            uint64_t& word = done[AVertex >> 6];
            const uint64_t bit = uint64_t{1} << (AVertex & 63);
            const bool fresh = !(word & bit);
            word |= bit;
            return fresh;
        };
        for (size_t j = triangles; j-- > 0;) {
            const size_t i0 = ib[3 * j], i1 = ib[3 * j + 1], i2 = ib[3 * j + 2];
            if (!isDone(i0) || !isDone(i1) || !isDone(i2)) frameOf(i0, i1, i2, take);
        }
    });
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes)
{
    if (ASubMeshes && FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->CalcTangentBinormals(true);
    CalcTangentBinormals(FVertexSource, FIndexSource);
}

void TMeshDef::CalcTangentBinormals(fmx::TMeshData* AData)
{
    if (!AData) return;
    CalcTangentBinormals(&AData->GetVertexBuffer(), &AData->GetIndexBuffer());
}

// ---------------------------------------------------------------- bounding box

bool TMeshDef::CombinedBoundingBox(TBoundingBox& ABox) const
{
    bool have = FVertexSource && FVertexSource->GetLength() > 0;
    ABox = GetBoundingBox();
    if (FChildren)
        for (const auto& c : *FChildren) {
            auto* mesh = dynamic_cast<const TMeshDef*>(c.get());
            if (!mesh) continue;
            TBoundingBox sub;
            if (!mesh->CombinedBoundingBox(sub)) continue;
            ABox = have ? ABox.Union(sub) : sub;
            have = true;
        }
    return have;
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() const
{
    TBoundingBox box;
    if (!CombinedBoundingBox(box)) return TBoundingBox();
    return box;
}

// ---------------------------------------------------------------- transformation

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices)
{
    if (Matrix3DIsZero(FTransform)) FTransform = TMatrix3D::Identity();
    const TMatrix3D m = FTransform * ATransform;
    if (!AModfiyVertices) {
        FTransform = m;
        return;
    }
    if (FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->ApplyTransformationMatrixToVertices(m, true);
    if (FVertexSource) {
        MakeBuffersOwn();
        TVertexBuffer& vb = *FVertexSource;
        const bool pos = Has(vb, PF::Vertex), nrm = Has(vb, PF::Normal), tan = Has(vb, PF::Tangent),
                   bin = Has(vb, PF::BiNormal);
        for (Integer i = 0; i < vb.GetLength(); ++i) {
            if (pos) vb.SetVertex(i, vb.GetVertex(i) * m);
            // Directions: the translation row must not move them.
            if (nrm) vb.SetNormal(i, AsDirection(vb.GetNormal(i), m).Normalize());
            if (tan) vb.SetTangent(i, AsDirection(vb.GetTangent(i), m).Normalize());
            if (bin) vb.SetBiNormal(i, AsDirection(vb.GetBiNormal(i), m).Normalize());
        }
    }
    FTransform = TMatrix3D::Identity();
}

void TMeshDef::MoveVerticesToPivot()
{
    const TPoint3D c = GetCombinedBoundingBox().CenterPoint();
    ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-c), true);
}

// ---------------------------------------------------------------- ray cast

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
    const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal)
{
    const TMatrix3D inv = AMeshMatrix.Inverse();
    const TPoint3D o = ARayPos * inv;
    const TPoint3D d = AsDirection(ARayDir, inv).Normalize();
    AIntersection = TPoint3D();
    ANormal = TPoint3D();
    if (!FVertexSource || !FIndexSource || FVertexSource->GetLength() == 0 || FIndexSource->GetLength() == 0)
        return false;
    const TMatrix3D toWorld = AMeshMatrix * AAbsoluteMatrix;
    auto answer = [&](const TPoint3D& point, const TPoint3D& normal) {
        AIntersection = point * toWorld;
        // The normal is a direction: the translation must not bend it.
        ANormal = AsDirection(normal, toWorld).Normalize();
    };
    const TRaycastData ray(o, d, 1000);
    if (FBVH) {
        TRaycastResult r;
        const bool hit = FBVH->Raycast(ray, r);
        if (hit) answer(r.Point, r.Normal);
        return hit;
    }
    // The ray is in vertex space, so the box test uses the untransformed positions.
    const std::vector<TPoint3D> positions = GetVertexPositions();
    const TBoundingBox local = TBoundingBox::Create(std::span<const TPoint3D>(positions));
    if (TAABB::FromBoundingBox(local).Raycast(ray) < 0) return false;
    const auto count = static_cast<Cardinal>(positions.size());
    const TIndexBuffer& ib = *FIndexSource;
    Single best = 100000;
    bool result = false;
    for (Integer j = 0; 3 * j + 2 < ib.GetLength(); ++j) {
        const Cardinal i0 = ib.GetIndex(3 * j), i1 = ib.GetIndex(3 * j + 1), i2 = ib.GetIndex(3 * j + 2);
        if (i0 >= count || i1 >= count || i2 >= count) continue;
        const TTriangle triangle(positions[i2], positions[i1], positions[i0]);
        TRaycastResult r;
        const Single t = triangle.Raycast(ray, &r) ? r.T : -1.0f;
        if (t >= 0 && t < best) {
            answer(r.Point, r.Normal);
            best = t;
            result = true;
        }
    }
    return result;
}

// ---------------------------------------------------------------- copies

void TMeshDef::ApplyToMeshData(fmx::TMeshData* AData)
{
    if (!AData || !FVertexSource) return;
    if (FIndexSource) CheckIndices();
    // Without an index buffer of its own the mesh leaves the mesh data's indices as they are.
    DirtyHackApplyMeshDataBuffers(AData, FVertexSource, FIndexSource);
    TVertexBuffer& vb = AData->GetVertexBuffer();
    if (!FIndexSource || vb.GetSize() == 0) return;
    AData->AssignFromBuffers(nullptr, CopyIndexBuffer(*FIndexSource));
    if (vb.GetLength() == 0) return;
    TIndexBuffer& ib = AData->GetIndexBuffer();
    if (Has(vb, PF::Normal) && Point3DIsZero(vb.GetNormal(0), 1e-7f)) {
        // The face normals, summed per vertex and normalised.
        std::vector<TPoint3D> sums(static_cast<size_t>(vb.GetLength()));
        for (Integer j = 0; 3 * j + 2 < ib.GetLength(); ++j) {
            const Cardinal i0 = ib.GetIndex(3 * j), i1 = ib.GetIndex(3 * j + 1), i2 = ib.GetIndex(3 * j + 2);
            const TPoint3D n = GetNormalVectorFromPoints(vb.GetVertex(static_cast<Integer>(i0)),
                vb.GetVertex(static_cast<Integer>(i1)), vb.GetVertex(static_cast<Integer>(i2)));
            sums[i0] += n;
            sums[i1] += n;
            sums[i2] += n;
        }
        for (Integer v = 0; v < vb.GetLength(); ++v) vb.SetNormal(v, sums[static_cast<size_t>(v)].Normalize());
    }
    if (Has(vb, PF::Tangent) && Point3DIsZero(vb.GetTangent(0), 1e-7f)) CalcTangentBinormals(AData);
}

void TMeshDef::ApplyFromMeshData(fmx::TMeshData* AData)
{
    if (!AData) return;
    SetVertices(&AData->GetVertexBuffer());
    SetIndices(&AData->GetIndexBuffer());
    BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions)
{
    if (!ADef || ADef == this) return;
    ADef->ReleaseBVH();
    ADef->EditVertexIndexMap()->Clear();
    ADef->SetVertices(FVertexSource);
    ADef->SetIndices(FIndexSource);
    TVertexBuffer& vb = *ADef->FVertexSource;
    if (Has(vb, PF::Vertex) && !AOptions.IsEmpty())
        for (Integer i = 0; i < vb.GetLength(); ++i) {
            TPoint3D p = vb.GetVertex(i);
            if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
            if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
            if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
            vb.SetVertex(i, p);
        }
    ADef->UpdateMeshBuffer();
}

} // namespace vantrel
