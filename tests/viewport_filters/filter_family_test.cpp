// The filter family: the registry after start-up, parameters by name, shader registration, the
// 3x3 matrix operations, and what Apply does with no input, a new size or a huge output.

#include <gmock/gmock.h>

#include "framework/scene3d/shaders.h"
#include "lib/viewport/engine_startup.h"
#include "lib/viewport/image_filters.h"
#include "lib/viewport/image_filters_effects.h"
#include "tests/support/test_support.h"
#include "tests/viewport_filters/filter_test_support.h"

namespace vantrel::filtertest {
namespace {

using fmx::TFilterManager;
using ::testing::ElementsAre;

// Keeps the order FiltersInCategory gives, so the ElementsAre checks below pin the order within a
// category as well as its members.
std::vector<std::string> ClassNames(const std::string& category)
{
    std::vector<std::string> names;
    for (const fmx::TFilterClass* c : TFilterManager::FiltersInCategory(category)) names.push_back(c->ClassName);
    return names;
}

TEST(FilterRegistry, StartUpReplacesTheRegistryWithTheEightEngineFilters)
{
    // Carries the same filter name as the engine's blur but another class, so a lookup that still
    // found it would be told apart by the dynamic_cast below.
    struct TForeign : fmx::TFilter {
        TForeign() : TFilter({"GaussianBlur", "", {}}) { }
        static std::string ClassName() { return "TForeign"; }
        static fmx::TFilterRec FilterAttr() { return {"GaussianBlur", "", {}}; }
    };
    // Must come before InitializeEngine: the foreign entry has to be in the registry for its
    // disappearance from "Blur" to prove that start-up replaces entries rather than adding to
    // them.
    TFilterManager::RegisterFilter("Blur", &fmx::FilterClassOf<TForeign>());
    InitializeEngine();
    EXPECT_THAT(TFilterManager::Categories(), ElementsAre("Geometry", "Blur", "Style", "Transition"));
    EXPECT_THAT(
        ClassNames("Geometry"), ElementsAre("TVantrelAffineFilter", "TVantrelPerspectiveFilter", "TVantrelCropFilter"));
    EXPECT_THAT(ClassNames("Blur"), ElementsAre("TVantrelGaussianBlurFilter"));
    EXPECT_THAT(
        ClassNames("Style"), ElementsAre("TVantrelGlowFilter", "TVantrelInnerGlowFilter", "TVantrelReflectionFilter"));
    EXPECT_THAT(ClassNames("Transition"), ElementsAre("TVantrelSwipeFilter"));

    // Asked by name, an effect gets the engine's filter.
    const std::unique_ptr<fmx::TFilter> blur = TFilterManager::FilterByName("GaussianBlur");
    // An assertion, not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(dynamic_cast<TVantrelGaussianBlurFilter*>(blur.get()), nullptr);
    EXPECT_EQ(blur->PassCount(), 2);
    for (const char* name : {"AffineTransform", "PerspectiveTransform", "Crop", "GlowFilter", "InnerGlowFilter",
             "ReflectionFilter", "SwipeTransition"})
        EXPECT_NE(TFilterManager::FilterByName(name), nullptr) << name;
    // An unknown filter name gives null, whereas an unknown value name on a filter throws, as the
    // next test shows.
    EXPECT_EQ(TFilterManager::FilterByName("Sepia"), nullptr);
}

TEST(FilterValues, AreFoundByNameAndType)
{
    TVantrelGlowFilter glow;
    EXPECT_FLOAT_EQ(glow.ValuesAsFloat("BlurAmount"), 0.7f);
    EXPECT_EQ(glow.ValuesAsColor("Color"), 0xFFFFD700u);
    glow.SetValuesAsFloat("BlurAmount", 3);
    EXPECT_FLOAT_EQ(glow.ValuesAsFloat("BlurAmount"), 3);
    // The message carries the name the filter is registered under, GlowFilter, and not its C++
    // class name.
    EXPECT_EQ(test_support::MessageOf<fmx::EFilterException>([&] { glow.ValuesAsFloat("Amount"); }),
        "filter GlowFilter has no value \"Amount\"");
    // Here the name exists and only the type is wrong, which must give its own message instead of
    // "has no value".
    EXPECT_EQ(test_support::MessageOf<fmx::EFilterException>([&] {
        glow.SetValuesAsPoint("Color", {1, 2});
    }),
        "filter value \"Color\" of GlowFilter is a Color value, not a Point value");
}

TEST(FilterShaders, AreRegisteredByNameAndKeptForTheNextFilter)
{
    TVantrelInnerGlowFilter first;
    fmx::TContextShader* vertical = fmx::TShaderManager::GetShader("innerglowv.fps");
    ASSERT_NE(vertical, nullptr);
    // Comparing pointers shows that the filter runs the manager's own shader object, not a private
    // copy. Pass 0 is the horizontal blur and pass 1 the vertical one.
    EXPECT_EQ(first.PassShader(1), vertical);
    EXPECT_EQ(first.PassShader(0), fmx::TShaderManager::GetShader("innerglowh.fps"));
    // The Mac source samples the original image upside down, and differs in nothing else.
    const auto& glsl = vertical->GetSourceByArch(fmx::TContextShaderArch::GLSL);
    const auto& mac = vertical->GetSourceByArch(fmx::TContextShaderArch::Mac);
    const std::string g(glsl.Code.begin(), glsl.Code.end()), m(mac.Code.begin(), mac.Code.end());
    EXPECT_NE(g.find("Sample(_Original, TEX0)"), std::string::npos);
    EXPECT_NE(m.find("Sample(_Original, vec2(TEX0.x, 1.0 - TEX0.y))"), std::string::npos);
    // The replacement is 26 characters long and "TEX0" is 4, so a single flipped sample makes the
    // Mac source exactly 22 characters longer; a second one would make it 44.
    EXPECT_EQ(m.size() - g.size(), std::string("vec2(TEX0.x, 1.0 - TEX0.y)").size() - std::string("TEX0").size());
    // A second filter registers the same code: the compiled shader stays.
    const uintptr_t compiled = vertical->GetHandle();
    // 77 is only a marker: if registering the same code again replaced or reset the shader, the
    // marker would be gone after the second filter is built.
    vertical->SetHandle(77);
    TVantrelInnerGlowFilter second;
    EXPECT_EQ(vertical->GetHandle(), 77u);
    // The shader object is shared through the manager, so the real handle goes back before another
    // filter draws with it.
    vertical->SetHandle(compiled);
}

TEST(AffineMatrix, Operations)
{
    // The initialiser follows the field order, which puts m31 third and m13 seventh: here m31 is 3
    // and m13 is 7.
    const TAffineMatrix a{1, 2, 3, 4, 5, 6, 7, 8, 10}; // m11 m12 m31 m21 m22 m32 m13 m23 m33
    const TAffineMatrix b{0, 1, 0, 1, 0, 0, 0, 0, 1};  // swaps x and y
    // Rows (m11 m12 m13) = (1 2 7), (m21 m22 m23) = (4 5 8), (m31 m32 m33) = (3 6 10).
    const TAffineMatrix ab = MultiplyAffineMatrices(a, b);
    // With b on the right the first two columns change places, so row (1 2 7) becomes (2 1 7).
    // With b on the left the first two rows change places instead, which tells the two argument
    // orders apart.
    EXPECT_EQ((std::vector<float>{ab.m11, ab.m12, ab.m13, ab.m21, ab.m22, ab.m23, ab.m31, ab.m32, ab.m33}),
        (std::vector<float>{2, 1, 7, 5, 4, 8, 6, 3, 10}));
    const TAffineMatrix ba = MultiplyAffineMatrices(b, a);
    EXPECT_EQ(
        (std::vector<float>{ba.m11, ba.m12, ba.m13, ba.m21, ba.m22, ba.m23}), (std::vector<float>{4, 5, 8, 1, 2, 7}));

    // Expanded along the first row: 2 - 32 + 63 = 33. It is not zero, so the inverse taken below
    // exists.
    EXPECT_FLOAT_EQ(AffineDeterminant(a), 1 * (50 - 48) - 2 * (40 - 24) + 7 * (24 - 15));
    TAffineMatrix inv = a;
    InvertAffineMatrix(inv);
    const TAffineMatrix one = MultiplyAffineMatrices(a, inv);
    for (float v : {one.m11, one.m22, one.m33}) EXPECT_NEAR(v, 1, 1e-5);
    for (float v : {one.m12, one.m13, one.m21, one.m23, one.m31, one.m32}) EXPECT_NEAR(v, 0, 1e-5);

    // The second row is twice the first and the third column is zero, so the determinant is 0.
    // Inverting such a matrix must give the identity rather than divide by zero.
    TAffineMatrix singular{1, 2, 3, 2, 4, 6, 0, 0, 0};
    InvertAffineMatrix(singular);
    const TAffineMatrix id = TAffineMatrix::Identity();
    // A bytewise comparison leaves no tolerance: even a negative zero in a field would fail.
    EXPECT_EQ(0, std::memcmp(&singular, &id, sizeof id));

    TAffineMatrix scaled = a;
    ScaleAffineMatrix(scaled, 2);
    // Scaling reaches the whole matrix, m33 included (10 becomes 20), not just the upper 2x2 part.
    EXPECT_EQ(scaled.m33, 20);
    EXPECT_EQ(scaled.m31, 6);
}

TEST(AffineMatrix, PointTransform)
{
    // A quarter turn takes (1, 0) to (0, 1).
    const fmx::TPointF p = TransformAffinePoint({1, 0}, AffineRotation(fmx::Pi / 2));
    EXPECT_NEAR(p.X, 0, 1e-6);
    EXPECT_NEAR(p.Y, 1, 1e-6);
    // The fields not set here keep the identity's values. For (1, 1) this gives x' = 4, y' = 6 and
    // w = 2, hence (2, 3).
    TAffineMatrix m; // x' = x + 3, y' = y + 5, w = x + 1
    m.m31 = 3;
    m.m32 = 5;
    m.m13 = 1;
    EXPECT_EQ(TransformAffinePoint({1, 1}, m), fmx::TPointF(2, 3));  // w = 2: divided
    EXPECT_EQ(TransformAffinePoint({0, 1}, m), fmx::TPointF(3, 6));  // w = 1
    EXPECT_EQ(TransformAffinePoint({-1, 1}, m), fmx::TPointF(2, 6)); // w = 0: not divided
    // If m33 counted, w would be 1 + 9 = 10 and the result (0.4, 0.6); the constant part of w
    // stays 1.
    m.m33 = 9;                                                       // takes no part
    EXPECT_EQ(TransformAffinePoint({1, 1}, m), fmx::TPointF(2, 3));
}

TEST_F(FilterGL, ApplyWithoutInputOrOnANewSize)
{
    // One filter object serves the whole test, so anything kept from an earlier size would show in
    // a later output.
    TVantrelGaussianBlurFilter blur;
    blur.Apply();
    EXPECT_TRUE(blur.Output().IsEmpty());
    // The render targets follow the input's size from one Apply to the next.
    for (auto [w, h] : {std::pair{8, 8}, std::pair{16, 4}, std::pair{8, 8}}) {
        // Two pixels in three are white and the third is transparent, so a blurred alpha lies
        // around 170. Without a blur it would be exactly 0 or 255, and the bounds below reject
        // both.
        fmx::TBitmap input = MakeBitmap(
            w, h, [](int x, int y) { return (x + y) % 3 ? fmx::TAlphaColors::White : fmx::TAlphaColors::Null; });
        const fmx::TBitmap out = ApplyTo(blur, input);
        ExpectSize(out, w, h);
        const fmx::TAlphaColorRec centre(out.GetPixel(w / 2, h / 2));
        EXPECT_GT(centre.A, 100);
        EXPECT_LT(centre.A, 255);
    }
}

TEST_F(FilterGL, AnOutputBeyondTheTextureLimitIsRefused)
{
    TVantrelCropFilter crop;
    // LeftTop keeps its default of (0, 0), so the point is also the output size, 65535 by 10.
    crop.SetValuesAsPoint("RightBottom", {65535, 10});
    fmx::TBitmap input = Ramp(8, 8);
    crop.SetInput(&input);
    const int32_t max = fmx::TContextManager::DefaultContextClass()->MaxTextureSize();
    ASSERT_GT(max, 0);
    // The refusal can only be tested when the context's limit lies below the requested width, so
    // the test stops here otherwise.
    ASSERT_LT(max, 65535);
    EXPECT_EQ(test_support::MessageOf<fmx::EFilterException>([&] { crop.Apply(); }),
        fmx::Format("filter Crop output size 65535x10 exceeds the maximum texture size %d", {max}));
    EXPECT_TRUE(crop.Output().IsEmpty());
}

} // namespace
} // namespace vantrel::filtertest
