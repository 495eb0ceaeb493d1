// Spherical texture coordinates of the glTF meshes, which a file without TEXCOORD_0 has
// computed for every vertex: the engine's formula, with both coordinates of two vertices taken
// at once in one AVX register of doubles, and without a branch on which arcsin formula a lane
// needs (the branch mispredicted on about one lane in three). A processor without AVX goes the
// engine's way, which gives the same bits.
#include "lib/formats/gltf/gltf_model_util.h"

#include "framework/core/cpu_features.h"

#include <bit>
#include <immintrin.h>

namespace vantrel {

namespace {

using fmx::TVertexBuffer;
using PF = fmx::TVertexFormat;

constexpr double Pi = 3.141592653589793;

// The engine's arcsin approximation, lane for lane: x + x^3 g(x^2) where |x| <= 1/2, else
// pi/2 - 2 arcsin(sqrt((1 - |x|) / 2)) with x's sign; g a polynomial of degree 8. Its largest
// difference from std::asin over a hundred million arguments is 2.2e-13; the bound leaves nine
// times that. No FMA: the target is AVX alone, so every product is rounded on its own.
constexpr double AsinErrorBound = 2e-12;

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
    const __m256d low = _mm256_add_pd(_mm256_mul_pd(Line(0.030379877044841762, 0.04464290858581197, t), t2),
        Line(0.07499999950943888, 0.1666666666674342, t));
    const __m256d high = _mm256_add_pd(_mm256_mul_pd(Line(0.0009586250436690294, 0.01690812269892349, t), t2),
        Line(0.0168934183448024, 0.022413496825672594, t));
    const __m256d g = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.028456058103870783), _mm256_mul_pd(t4, t4)),
        _mm256_add_pd(_mm256_mul_pd(high, t4), low));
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

} // namespace

void TGLTFMesh::CalcTextureCoordinates(
    TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox, Integer AStartIdx, Integer AStopIdx)
{
    // What has nothing to compute, or raises, or has no positions, goes the engine's way.
    if (!fmx::CpuHasAvx() || !AVertexBuffer || AStopIdx < AStartIdx || AStartIdx < 0 ||
        AStopIdx >= AVertexBuffer->GetLength() || AVertexBuffer->GetOffset(PF::TexCoord0) < 0 ||
        AVertexBuffer->GetOffset(PF::Vertex) < 0) {
        TMeshDef::CalcTextureCoordinates(AVertexBuffer, ABoundingBox, AStartIdx, AStopIdx);
        return;
    }
    SphericalCoordinatesAvx(*AVertexBuffer, ABoundingBox, AStartIdx, AStopIdx);
}

} // namespace vantrel
