// Spherical texture coordinates of the glTF meshes, which a file without TEXCOORD_0 has
// computed for every vertex: the engine's formula, with both coordinates of a vertex taken at
// once in one SSE2 register of doubles, and without a branch on which arcsin formula a lane
// needs (the branch mispredicted on about one lane in three).
#include "lib/formats/gltf/gltf_model_util.h"

#include <bit>
#include <emmintrin.h>

namespace vantrel {

namespace {

using fmx::TVertexBuffer;
using PF = fmx::TVertexFormat;

constexpr double Pi = 3.141592653589793;

// The engine's arcsin approximation, lane for lane: x + x^3 g(x^2) where |x| <= 1/2, else
// pi/2 - 2 arcsin(sqrt((1 - |x|) / 2)) with x's sign; g a polynomial of degree 8. Its largest
// difference from std::asin over a hundred million arguments is 2.2e-13; the bound leaves nine
// times that.
constexpr double AsinErrorBound = 2e-12;

__m128d AsinApprox2(__m128d x)
{
    const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
    const __m128d ax = _mm_andnot_pd(sign, x);
    const __m128d small = _mm_cmple_pd(ax, half); // false for NaN, as the scalar test is
    const __m128d t = _mm_or_pd(
        _mm_and_pd(small, _mm_mul_pd(x, x)), _mm_andnot_pd(small, _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), ax), half)));
    // g by Estrin's scheme: a quarter of Horner's chain of dependent steps, which bound the
    // loop. Its coefficients and t are positive, so either order's rounding stays within a few
    // units of 1e-17 of g's value, below the bound by far.
    const auto line = [t](double AHigh, double ALow) {
        return _mm_add_pd(_mm_mul_pd(_mm_set1_pd(AHigh), t), _mm_set1_pd(ALow));
    };
    const __m128d t2 = _mm_mul_pd(t, t);
    const __m128d t4 = _mm_mul_pd(t2, t2);
    const __m128d low = _mm_add_pd(
        _mm_mul_pd(line(0.030379877044841762, 0.04464290858581197), t2), line(0.07499999950943888, 0.1666666666674342));
    const __m128d high = _mm_add_pd(_mm_mul_pd(line(0.0009586250436690294, 0.01690812269892349), t2),
        line(0.0168934183448024, 0.022413496825672594));
    const __m128d g = _mm_add_pd(
        _mm_mul_pd(_mm_set1_pd(0.028456058103870783), _mm_mul_pd(t4, t4)), _mm_add_pd(_mm_mul_pd(high, t4), low));
    const __m128d nearZero = _mm_add_pd(x, _mm_mul_pd(_mm_mul_pd(x, t), g));
    const __m128d s = _mm_sqrt_pd(t);
    const __m128d rest = _mm_sub_pd(
        _mm_set1_pd(1.5707963267948966), _mm_mul_pd(_mm_set1_pd(2.0), _mm_add_pd(s, _mm_mul_pd(_mm_mul_pd(s, t), g))));
    const __m128d nearOne = _mm_or_pd(_mm_andnot_pd(sign, rest), _mm_and_pd(sign, x));
    return _mm_or_pd(_mm_and_pd(small, nearZero), _mm_andnot_pd(small, nearOne));
}

// float(arcsin(x) / pi + 0.5) for both lanes, with the arcsin of std::asin, bit for bit. The
// approximation's value lies within Slack of the exact one (its error divided by pi, and the
// roundings of both sides' scaling and sum, under 5e-16 together; a product by 1/pi spares the
// divider, which the square roots keep busy). Where both ends of that interval round to one
// float, so does the exact value, rounding being monotonic. In the other lanes (about one in
// ten thousand) std::asin decides. A NaN lane gives the same NaN at both ends, and keeps it.
__m128i HalfTurnsFromAsin(__m128d x)
{
    constexpr double Slack = 2 * (AsinErrorBound / Pi + 2.5e-16);
    const __m128d v = _mm_add_pd(_mm_mul_pd(AsinApprox2(x), _mm_set1_pd(1 / Pi)), _mm_set1_pd(0.5));
    const __m128i lo = _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(v, _mm_set1_pd(Slack))));
    const __m128i hi = _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(v, _mm_set1_pd(Slack))));
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi32(lo, hi)) & 0xFF;
    if (same == 0xFF) [[likely]]
        return lo;
    alignas(16) double lanes[2];
    alignas(16) Single out[4];
    _mm_store_pd(lanes, x);
    _mm_store_si128(reinterpret_cast<__m128i*>(out), lo);
    for (int k = 0; k < 2; ++k)
        if (((same >> (4 * k)) & 0xF) != 0xF) out[k] = static_cast<Single>(std::asin(lanes[k]) / Pi + 0.5);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

// std::clamp(d, -1, 1): a NaN stays, as the second operand of max and min is what they give
// when one is NaN.
__m128d Clamp(__m128d d) { return _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_set1_pd(-1.0), d)); }

} // namespace

void TGLTFMesh::CalcTextureCoordinates(
    TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox, Integer AStartIdx, Integer AStopIdx)
{
    // What has nothing to compute, or raises, or has no positions, goes the engine's way.
    if (!AVertexBuffer || AStopIdx < AStartIdx || AStartIdx < 0 || AStopIdx >= AVertexBuffer->GetLength() ||
        AVertexBuffer->GetOffset(PF::TexCoord0) < 0 || AVertexBuffer->GetOffset(PF::Vertex) < 0) {
        TMeshDef::CalcTextureCoordinates(AVertexBuffer, ABoundingBox, AStartIdx, AStopIdx);
        return;
    }
    // The centre, the offset from it and its length in the engine's order of operations, for
    // two vertices at a time: their x, y and z each in one register.
    const double cx = (static_cast<double>(ABoundingBox.Min.X) + ABoundingBox.Max.X) / 2;
    const double cy = (static_cast<double>(ABoundingBox.Min.Y) + ABoundingBox.Max.Y) / 2;
    const double cz = (static_cast<double>(ABoundingBox.Min.Z) + ABoundingBox.Max.Z) / 2;
    const __m128d centre = _mm_set_pd(cy, cx), centreZ = _mm_set1_pd(cz);
    const size_t stride = static_cast<size_t>(AVertexBuffer->GetVertexSize());
    uint8_t* const base = AVertexBuffer->GetBuffer();
    const uint8_t* position = base + AVertexBuffer->GetOffset(PF::Vertex) + size_t(AStartIdx) * stride;
    uint8_t* texCoord = base + AVertexBuffer->GetOffset(PF::TexCoord0) + size_t(AStartIdx) * stride;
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
        __m128d x = _mm_unpacklo_pd(first, second), y = _mm_unpackhi_pd(first, second);
        const __m128d dz = _mm_sub_pd(_mm_set_pd(z(position + stride), z(position)), centreZ);
        const __m128d len = _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(dz, dz)));
        // Divided where the length is above zero (not at the centre, not NaN).
        const __m128d positive = _mm_cmpgt_pd(len, _mm_setzero_pd());
        x = _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(x, len)), _mm_andnot_pd(positive, x));
        y = _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(y, len)), _mm_andnot_pd(positive, y));
        const __m128i coordinates = _mm_unpacklo_epi32(HalfTurnsFromAsin(Clamp(x)), HalfTurnsFromAsin(Clamp(y)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(texCoord), coordinates);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(texCoord + stride), _mm_unpackhi_epi64(coordinates, coordinates));
    }
    if (i == AStopIdx) {
        // The last of an odd count: its x and y in the two lanes, z on its own.
        __m128d d = offset(position);
        const double dz = z(position) - cz;
        const __m128d squares = _mm_mul_pd(d, d);
        const double len = std::sqrt(_mm_cvtsd_f64(_mm_add_sd(squares, _mm_unpackhi_pd(squares, squares))) + dz * dz);
        if (len > 0) d = _mm_div_pd(d, _mm_set1_pd(len));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(texCoord), HalfTurnsFromAsin(Clamp(d)));
    }
}

} // namespace vantrel
