#pragma once
// The engine's OpenGL units on the headless shared context, and small helpers for shaders and
// read-back shared by the GL context tests.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/shaders.h"
#include "framework/scene3d/context3d.h"
#include "lib/context/opengl_context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/context/texturing.h"
#include "tests/framework_gl/gl_harness.h"

namespace vantrel::gltesting {

// The OpenGL units installed and the shared context made headless, once per process.
inline void EnsureOpenGL()
{
    static const bool ready = [] {
        gltest::HeadlessContext();
        InitializeOpenGLContextUnits();
        ContextOpenGLWindowsClass().CreateSharedContext();
        return true;
    }();
    (void)ready;
    fmx::gl::TNativeContext::Shared().MakeCurrent();
    gltest::DrainGLErrors();
}

class GLTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureOpenGL(); }
    void TearDown() override { EXPECT_NO_GL_ERROR(); }
};

// A test that draws into a square render-target texture (with depth) through the engine's
// context, of the class TContextType.
template <class TContextType> class TextureTargetGLTest : public GLTest
{
protected:
    explicit TextureTargetGLTest(int ASize = 64) : FSize(ASize) { }
    void SetUp() override
    {
        GLTest::SetUp();
        texture = TVantrelTexture::Create();
        texture->SetSize(FSize, FSize);
        texture->SetStyle({fmx::TTextureStyle::RenderTarget});
        auto made = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, true);
        context.reset(dynamic_cast<TContextType*>(made.get()));
        if (context) (void)made.release();
        ASSERT_TRUE(context);
    }
    void TearDown() override
    {
        context.reset();
        texture.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<TVantrelTexture> texture;
    std::unique_ptr<TContextType> context;

private:
    int FSize;
};

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0); // engine sources carry a terminating zero
    return v;
}

inline std::unique_ptr<fmx::TContextShader> MakeShader(
    fmx::TContextShaderKind kind, const std::string& source, fmx::TContextShaderVariables vars = {})
{
    std::vector<fmx::TContextShaderSource> sources;
    sources.emplace_back(fmx::TContextShaderArch::GLSL, Bytes(source), std::move(vars));
    return std::make_unique<fmx::TContextShader>(
        kind == fmx::TContextShaderKind::VertexShader ? "vs" : "ps", kind, source, std::move(sources));
}

// A 32-bit BGRA image, rows top to bottom, as the read-back delivers it.
struct TImage {
    int32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels; // 0xAARRGGBB
    uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
};

// The bounding rectangle of the pixels of one colour (inclusive); empty when none.
struct TExtent {
    int X0 = 1 << 30, Y0 = 1 << 30, X1 = -1, Y1 = -1, Count = 0;
    bool Empty() const { return Count == 0; }
};

inline TExtent ExtentOf(const TImage& AImage, uint32_t AColor)
{
    TExtent e;
    for (int y = 0; y < AImage.Height; ++y)
        for (int x = 0; x < AImage.Width; ++x)
            if (AImage.At(x, y) == AColor) {
                e.X0 = std::min(e.X0, x);
                e.Y0 = std::min(e.Y0, y);
                e.X1 = std::max(e.X1, x);
                e.Y1 = std::max(e.Y1, y);
                ++e.Count;
            }
    return e;
}

} // namespace vantrel::gltesting
