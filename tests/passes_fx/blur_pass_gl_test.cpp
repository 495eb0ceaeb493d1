// The blur pass and its variants on the headless GL context: the fast and Gaussian kernels on
// impulse lines against their weights, ping-pong iterations giving the kernel in both
// directions, the radial kernel's divisor and tone mapping on a uniform input, and the
// properties' rules.

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "lib/context/texturing.h"
#include "lib/passes/blur_pass.h"
#include "lib/passes/depth_passes.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/passes_fx/passes_fx_support.h"
#include "tests/support/test_support.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passfx {
namespace {

using test_support::TViewportStandIn;

constexpr int S = 32;

constexpr double Fast[19] = {0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202, 0.058062654,
    0.0606265292, 0.0625268966, 0.0636955872, 0.03887254, 0.0636955872, 0.0625268966, 0.0606265292, 0.058062654,
    0.0549249202, 0.051319249, 0.0473619401, 0.0431734808, 0.03887254};

// A texture whose texel (x, y), y counted from the bottom row, has the 32-bit ARGB colour AColor(x, y).
std::unique_ptr<TVantrelTexture> MakeTexture(const std::function<uint32_t(int, int)>& AColor)
{
    auto t = TVantrelTexture::Create();
    t->SetSize(S, S);
    t->Initialize();
    std::vector<uint32_t> texels(S * S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) texels[size_t(y * S + x)] = AColor(x, y);
    t->UpdateTexture(texels.data(), S * 4);
    return t;
}

class BlurPassGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(S, S);
    }
    void TearDown() override
    {
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }
    TVantrelRenderPassEmissiveBlur* MakeBlur(fmx::TTexture* AInput)
    {
        auto* pass = new TVantrelRenderPassEmissiveBlur(Viewport.get());
        pass->Initialize();
        pass->SetViewport(Viewport.get());
        pass->SetId("blur");
        pass->SetEmissiveTexture(AInput);
        return pass;
    }
    // An embedded pass is not registered with the viewport: its renderer runs it, as here.
    void Run(TVantrelRenderPassController& APass)
    {
        std::unique_ptr<TRenderPass> instance = APass.CreateRenderPassInstance(Viewport->GetContext());
        ASSERT_NE(instance, nullptr);
        TRenderContext rc = TRenderContext::Create(Viewport->GetContext(), Viewport.get(), nullptr, nullptr);
        Viewport->Context()->ExecuteRenderPass(instance.get(), &rc);
    }
    // The red channel of the pass output, y from the bottom row.
    std::vector<int> Red(TVantrelRenderPassBlur& APass)
    {
        const std::vector<uint8_t> rgba = ReadBytes(APass.GetFinalOutputTexture());
        std::vector<int> red(S * S);
        for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[4 * i];
        return red;
    }
    std::unique_ptr<TViewportStandIn> Viewport;
};

int Level(double AWeight) { return static_cast<int>(std::lround(255.0 * AWeight)); }

TEST_F(BlurPassGL, FastAndGaussianKernelsSpreadAnImpulseByTheirWeights)
{
    constexpr int x0 = 16;
    auto input = MakeTexture([](int x, int) { return x == x0 ? 0xFFFFFFFFu : 0xFF000000u; });
    auto* pass = MakeBlur(input.get());
    pass->SetBlurType(TPassBlurType::FastBlur);
    pass->SetPingPongMode(false);
    pass->SetIterations(1);
    pass->SetBlurAmount(1); // one texel per tap
    Run(*pass);
    std::vector<int> red = Red(*pass);
    const int row = S / 2;
    for (int x = 0; x < S; ++x) {
        const int k = x0 - x; // the tap that reaches the impulse
        const int want = k >= -8 && k <= 10 ? Level(Fast[k + 8]) : 0;
        EXPECT_NEAR(red[size_t(row * S + x)], want, 1) << "x " << x;
    }

    // Gaussian, sigma 7: weight gauss(k) + gauss(k + 1), normalised over k = -17 .. 17.
    pass->SetBlurType(TPassBlurType::GaussianBlur);
    pass->SetIterations(1);
    Run(*pass);
    red = Red(*pass);
    auto gauss = [](double x) { return std::exp(-x * x / 98.0) / (2 * M_PI * 49.0); };
    double sum = 0;
    for (int k = -17; k <= 17; ++k) sum += gauss(k) + gauss(k + 1);
    for (int x = 0; x < S; ++x) {
        const int k = x0 - x;
        const int want = k >= -17 && k <= 17 ? Level((gauss(k) + gauss(k + 1)) / sum) : 0;
        EXPECT_NEAR(red[size_t(row * S + x)], want, 1) << "x " << x;
    }
}

TEST_F(BlurPassGL, PingPongBlursHorizontallyThenVerticallyFromTheFirstResult)
{
    // A horizontal line: the horizontal pass keeps it, the vertical one spreads it.
    constexpr int y0 = 14;
    auto input = MakeTexture([](int, int y) { return y == y0 ? 0xFFFFFFFFu : 0xFF000000u; });
    auto* pass = MakeBlur(input.get());
    pass->SetBlurAmount(1);
    pass->SetBlurType(TPassBlurType::FastBlur);
    EXPECT_EQ(pass->GetIterations(), 2);
    ASSERT_TRUE(pass->GetPingPongMode());
    Run(*pass);
    const std::vector<int> red = Red(*pass);
    for (int y = 0; y < S; ++y) {
        const int k = y0 - y;
        const int want = k >= -8 && k <= 10 ? Level(Fast[k + 8]) : 0;
        EXPECT_NEAR(red[size_t(y * S + S / 2)], want, 1) << "y " << y;
    }
    // The next frame starts again from the base texture, not from the last result.
    Run(*pass);
    EXPECT_EQ(Red(*pass), red);
}

TEST_F(BlurPassGL, RadialBlurDividesBy241AndToneMaps)
{
    constexpr int grey = 64;
    auto input = MakeTexture([](int, int) { return 0xFF000000u | grey << 16 | grey << 8 | grey; });
    auto* pass = MakeBlur(input.get());
    ASSERT_EQ(pass->GetBlurType(), TPassBlurType::RadialBlur);
    pass->SetExposure(1.5f);
    Run(*pass);
    // 257 samples of the same colour over 241, then ACES (Narkowicz) and the 1/2.2 gamma.
    const double c = grey / 255.0 * 257.0 / 241.0 * 1.5;
    const double aces = std::clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
    const int want = Level(std::pow(aces, 1 / 2.2));
    const std::vector<int> red = Red(*pass);
    EXPECT_NEAR(red[size_t(5 * S + 7)], want, 2);
    EXPECT_NEAR(red[size_t(S * S / 2 + S / 2)], want, 2);
}

TEST_F(BlurPassGL, IterationsAmountAndMissingInput)
{
    auto* pass = MakeBlur(nullptr);
    EXPECT_EQ(pass->GetIterations(), 1);
    pass->SetBlurType(TPassBlurType::FastBlur);
    EXPECT_EQ(pass->GetIterations(), 2);
    pass->SetIterations(5);
    EXPECT_EQ(pass->GetIterations(), 5);
    pass->SetBlurType(TPassBlurType::RadialBlur);
    EXPECT_EQ(pass->GetIterations(), 1);
    pass->SetIterations(3);
    EXPECT_EQ(pass->GetIterations(), 1);
    for (auto [asked, kept] : {std::pair{-2.0f, 0.0f}, {7.5f, 7.5f}, {40.0f, 15.0f}}) {
        pass->SetBlurAmount(asked);
        EXPECT_EQ(pass->GetBlurAmount(), kept);
    }
    EXPECT_TRUE(pass->IsInternalRenderPass());
    // The emissive blur has no fallback to the context's texture.
    EXPECT_THAT(test_support::MessageOf<fmx::Exception>([&] { Run(*pass); }),
        ::testing::HasSubstr("blur pass - input texture empty"));
}

// A pass whose output is a texture the test holds.
class TStubPass : public TVantrelRenderPassController
{
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
    fmx::TTexture* Output = nullptr;
    fmx::TTexture* GetOutputTexture() override { return Output; }
};

TEST_F(BlurPassGL, VariantsTakeTheirInputFromTheirPass)
{
    auto input = MakeTexture([](int, int) { return 0xFF808080u; });
    auto* vsm = new TVantrelRenderPassVSMBlur(Viewport.get());
    vsm->Initialize();
    EXPECT_EQ(vsm->Get_Type(), TRenderPassType::Pre);
    EXPECT_EQ(vsm->GetIterations(), 2);
    EXPECT_EQ(vsm->GetBlurType(), TPassBlurType::RadialBlur);
    EXPECT_EQ(vsm->GetBlurAmount(), 5.0f);
    EXPECT_EQ(vsm->GetViewportSize(), fmx::TPoint(1024, 1024));
    auto* depth = new TStubPass(Viewport.get());
    depth->Output = input.get();
    vsm->SetVSMStoreDepth(depth);
    EXPECT_EQ(vsm->GetVSMStoreDepth(), depth);
    // The base lookup: the input pass's output.
    EXPECT_EQ(vsm->BlurSource()->Blur()->GetInputTexture(nullptr), input.get());
    delete depth;
    EXPECT_EQ(vsm->GetVSMStoreDepth(), nullptr);

    auto* gi = new TVantrelRenderPassGlobalIllumBlur(Viewport.get());
    gi->Initialize();
    EXPECT_EQ(gi->GetBlurAmount(), 1.0f);
    auto* illum = new TStubPass(Viewport.get());
    illum->Output = input.get();
    gi->SetGlobalIllumPass(illum);
    EXPECT_EQ(gi->BlurSource()->Blur()->GetInputTextureField(), input.get());
    delete illum;
    EXPECT_EQ(gi->GetGlobalIllumPass(), nullptr);
}

} // namespace
} // namespace vantrel::passfx
