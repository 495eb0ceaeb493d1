// The spherical texture coordinates of a mesh: two vertices at a time in AVX, with std::asin
// where the approximation cannot decide the rounding, and one at a time on a processor without
// AVX. Both give the formula's result with std::asin, bit for bit.

#include "lib/defs/mesh_def.h"

#include "framework/core/cpu_features.h"
#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace vantrel;

namespace {

constexpr double Pi = 3.141592653589793;

uint32_t Bits(float AValue) { return std::bit_cast<uint32_t>(AValue); }

// The coordinate as the formula gives it, std::asin of the clamped direction component.
float Plain(double AComponent) { return static_cast<float>(std::asin(std::clamp(AComponent, -1.0, 1.0)) / Pi + 0.5); }

// The direction's x and y from the centre, as the coordinates take them.
std::pair<double, double> Direction(const TPoint3D& APoint, const TBoundingBox& ABox)
{
    const double cx = (double(ABox.Min.X) + ABox.Max.X) / 2, cy = (double(ABox.Min.Y) + ABox.Max.Y) / 2,
                 cz = (double(ABox.Min.Z) + ABox.Max.Z) / 2;
    double dx = APoint.X - cx, dy = APoint.Y - cy, dz = APoint.Z - cz;
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len > 0) {
        dx /= len;
        dy /= len;
    }
    return {dx, dy};
}

// Fast with the processor's features, Engine as one without AVX computes them.
struct TMeshes {
    TMeshDef Fast{nullptr};
    TMeshDef Engine{nullptr};
};

// Runs AWork as a processor without AVX would.
template <class F> void WithoutAvx(F&& AWork)
{
    const fmx::TCpuFeaturesLimit limit(fmx::TCpuFeatures{.Ssse3 = true, .Avx = false, .Avx2 = false});
    AWork();
}

// The points in a glTF mesh and in a second one, whose coordinates the engine's own
// computation makes (the base class's, called by name).
void Fill(TMeshes& AMeshes, const std::vector<TPoint3D>& APoints)
{
    for (TMeshDef* mesh : {&AMeshes.Fast, &AMeshes.Engine}) {
        mesh->CreateVertexSource(mesh->VertexFormat());
        fmx::TVertexBuffer& vb = *mesh->VertexSource();
        vb.SetLength(static_cast<int32_t>(APoints.size()));
        for (size_t i = 0; i < APoints.size(); ++i) {
            vb.SetVertex(static_cast<int32_t>(i), APoints[i]);
            vb.SetTexCoord(0, static_cast<int32_t>(i), TPointF(-7, -7));
        }
    }
}

void Compute(TMeshes& AMeshes, const TBoundingBox& ABox, Integer AStart, Integer AStop)
{
    AMeshes.Fast.CalcTextureCoordinates(AMeshes.Fast.VertexSource(), ABox, AStart, AStop);
    WithoutAvx([&] { AMeshes.Engine.CalcTextureCoordinates(AMeshes.Engine.VertexSource(), ABox, AStart, AStop); });
}

// The first vertex whose coordinates differ from the engine's in a bit, or -1.
int FirstDifference(const TMeshes& AMeshes)
{
    const fmx::TVertexBuffer &a = *AMeshes.Fast.VertexSource(), &b = *AMeshes.Engine.VertexSource();
    for (int32_t i = 0; i < a.GetLength(); ++i)
        if (Bits(a.GetTexCoord(0, i).X) != Bits(b.GetTexCoord(0, i).X) ||
            Bits(a.GetTexCoord(0, i).Y) != Bits(b.GetTexCoord(0, i).Y))
            return i;
    return -1;
}

// Points of a box centred at the origin whose x or y coordinate's exact value lies within
// 1e-12 of a rounding boundary between two floats: there the approximation's interval
// straddles it, and std::asin decides.
std::vector<TPoint3D> NearRoundingBoundaries(size_t ACount)
{
    const TBoundingBox box{{-4, -4, -4}, {4, 4, 4}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-4, 4);
    std::vector<TPoint3D> found;
    const auto near = [](double AComponent) {
        const double r = std::asin(std::clamp(AComponent, -1.0, 1.0)) / Pi + 0.5;
        return static_cast<float>(r - 1e-12) != static_cast<float>(r + 1e-12);
    };
    for (int tries = 0; tries < 4000000 && found.size() < ACount; ++tries) {
        const TPoint3D p(coordinate(rng), coordinate(rng), coordinate(rng));
        const auto [dx, dy] = Direction(p, box);
        if (near(dx) || near(dy)) found.push_back(p);
    }
    return found;
}

} // namespace

// Each set gives the engine's coordinates bit for bit, and every coordinate that is a number
// is the formula with std::asin: random points, the axes and the directions whose component
// is +-1/2 (where the two arcsin formulas meet), points near rounding boundaries (the
// std::asin fallback, in either lane), and what is not finite (NaN of either sign and any
// payload, infinities, the centre itself, squares that overflow, subnormal offsets).
TEST(SphericalCoordinates, AvxAndPlainGiveTheFormulasBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    const auto nan = [](uint32_t ABits) { return std::bit_cast<float>(ABits); };
    std::vector<TPoint3D> random;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    for (int i = 0; i < 20000; ++i) random.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
    std::vector<TPoint3D> meeting = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1},
        {1, 1.7320508f, 0}, {-1, 1.7320508f, 0}, {1.7320508f, -1, 0}, {1, 1e-7f, 0}, {-1, -1e-7f, 1e-7f}};
    for (int k = -40; k <= 40; ++k) {
        const float e = std::ldexp(1.0f, -std::abs(k) / 2);
        meeting.push_back({1, k < 0 ? -e : e, e / 3});
        meeting.push_back({1.7320508f + e * 1e-3f, k < 0 ? -1.0f : 1.0f, 0});
        meeting.push_back({k < 0 ? -1.0f : 1.0f, 1.7320508f - e * 1e-3f, e});
    }
    const std::vector<TPoint3D> boundaries = NearRoundingBoundaries(60);
    ASSERT_GE(boundaries.size(), 60u);
    const std::vector<TPoint3D> nonFinite = {{nan(0x7FC00000), 1, 2}, {nan(0xFFC00001), 1, 2}, {1, nan(0x7FA12345), 2},
        {1, 2, nan(0xFF800001)}, {inf, 1, 2}, {-inf, 1, 2}, {1, inf, 2}, {1, 2, -inf}, {inf, -inf, 0}, {0, 0, 0},
        {3e38f, 3e38f, 0}, {-3e38f, 1, 3e38f}, {1e-44f, 0, 0}, {0, -1e-44f, 1e-45f}, {1, 2, 3}};

    struct TCase {
        const char* Name;
        const std::vector<TPoint3D>* Points;
        TBoundingBox Box;
    };
    const TCase cases[] = {
        {"random", &random, {{-3, -3, -3}, {3, 3, 3}}},
        {"random, centre off the origin", &random, {{-2.5f, 0.125f, -1}, {3, 3.5f, 1.75f}}},
        {"arcsin formulas meet", &meeting, {{-1, -1, -1}, {1, 1, 1}}},
        {"near rounding boundaries", &boundaries, {{-4, -4, -4}, {4, 4, 4}}},
        {"not finite", &nonFinite, {{0, 0, 0}, {0, 0, 0}}},
        {"not finite, NaN centre", &nonFinite, {{nan(0x7FC00000), 0, 0}, {1, 1, 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMeshes meshes;
        Fill(meshes, *c.Points);
        Compute(meshes, c.Box, 0, static_cast<Integer>(c.Points->size()) - 1);
        EXPECT_EQ(FirstDifference(meshes), -1);
        const fmx::TVertexBuffer& vb = *meshes.Fast.VertexSource();
        int numbers = 0;
        for (size_t i = 0; i < c.Points->size(); ++i) {
            const auto [dx, dy] = Direction((*c.Points)[i], c.Box);
            const TPointF t = vb.GetTexCoord(0, static_cast<int32_t>(i));
            for (const auto& [got, component] : {std::pair{t.X, dx}, std::pair{t.Y, dy}}) {
                if (std::isnan(component)) {
                    EXPECT_TRUE(std::isnan(got)) << i;
                    continue;
                }
                ++numbers;
                EXPECT_EQ(Bits(got), Bits(Plain(component))) << i << ": " << component;
            }
        }
        EXPECT_GT(numbers, 0);
    }
}

// A range computes those vertices alone, of an odd or even count (vertices go two at a time,
// the last of an odd count alone), from an odd or even start; a range outside the vertices
// raises the engine's error, and a buffer without texture coordinates or positions is treated
// as the engine treats it.
TEST(SphericalCoordinates, RangesAndBuffersWithoutTheAttributes)
{
    std::vector<TPoint3D> points;
    for (int i = 0; i < 9; ++i) points.push_back({float(i) - 4, float(i * i % 5) - 2, 0.5f * float(i % 3)});
    points[4] = {0, 0, 0.5f}; // the centre: no division
    const TBoundingBox box{{-4, -2, 0}, {4, 2, 1}};
    for (const auto& [start, stop] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{0, 2}, std::pair{3, 6},
             std::pair{4, 4}, std::pair{1, 8}, std::pair{0, 8}, std::pair{5, 7}}) {
        SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(stop));
        TMeshes meshes;
        Fill(meshes, points);
        Compute(meshes, box, start, stop);
        EXPECT_EQ(FirstDifference(meshes), -1);
        const fmx::TVertexBuffer& vb = *meshes.Fast.VertexSource();
        for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(vb.GetTexCoord(0, i) == TPointF(-7, -7), i < start || i > stop) << i;
    }
    TMeshes meshes;
    Fill(meshes, points);
    Compute(meshes, box, 5, 4); // an empty range
    EXPECT_EQ(FirstDifference(meshes), -1);
    for (const auto& [start, stop] : {std::pair{-1, 3}, std::pair{0, 9}}) {
        std::string engine, fast;
        try {
            WithoutAvx([&] { meshes.Engine.CalcTextureCoordinates(meshes.Engine.VertexSource(), box, start, stop); });
        } catch (const fmx::EArgumentOutOfRangeException& e) {
            engine = e.what();
        }
        try {
            meshes.Fast.CalcTextureCoordinates(meshes.Fast.VertexSource(), box, start, stop);
        } catch (const fmx::EArgumentOutOfRangeException& e) {
            fast = e.what();
        }
        EXPECT_FALSE(fast.empty());
        EXPECT_EQ(fast, engine);
    }
    meshes.Fast.CalcTextureCoordinates(nullptr, box, 0, 3);

    // Without positions every vertex is at the origin; without coordinates nothing is written.
    using PF = fmx::TVertexFormat;
    for (const fmx::TVertexFormats format : {fmx::TVertexFormats{PF::TexCoord0}, fmx::TVertexFormats{PF::Vertex}}) {
        fmx::TVertexBuffer a(format, 4), b(format, 4);
        meshes.Fast.CalcTextureCoordinates(&a, box, 0, 3);
        WithoutAvx([&] { meshes.Engine.CalcTextureCoordinates(&b, box, 0, 3); });
        ASSERT_EQ(a.GetSize(), b.GetSize());
        EXPECT_EQ(std::memcmp(a.GetBuffer(), b.GetBuffer(), size_t(a.GetSize())), 0);
    }
}
