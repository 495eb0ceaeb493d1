// GL buffer objects and frame buffer objects: binding rules, data, uniform blocks, attachments,
// completeness, draw buffers, clears and the nesting of bound frame buffers.

#include <gmock/gmock.h>

#include "lib/context/opengl_buffers.h"
#include "lib/context/opengl_shaders.h"
#include "lib/context/opengl_textures.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::gltesting {
namespace {

// Gives the tests a GL context that renders into a 16 by 16 texture, plus helpers to make colour
// textures and to ask the GL itself for its state.
class BuffersGL : public GLTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to be ready before a texture or context is made.
        GLTest::SetUp();
        target = TVantrelTexture::Create();
        target->SetSize(16, 16);
        auto made = fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, true);
        // The manager returns a general context. The tests need the GL class, and the assertion
        // ends the set-up if the cast finds another one.
        context.reset(dynamic_cast<TVantrelContextOpenGLES*>(made.release()));
        ASSERT_TRUE(context);
    }
    void TearDown() override
    {
        // The order is the reverse of SetUp: the context goes before the texture it renders to,
        // and the base fixture last.
        context.reset();
        target.reset();
        GLTest::TearDown();
    }
    std::unique_ptr<TVantrelTexture> ColorTexture(int w, int h)
    {
        auto t = TVantrelTexture::Create();
        // Size and formats are set before Initialize, which makes the GL texture from them. With
        // RGBA as format, byte 0 of data read back is red and byte 2 is blue, as the pixel checks
        // expect.
        t->SetSize(w, h);
        t->Components = TPixelFormatEx::RGBA8;
        t->Format = TPixelFormatEx::RGBA;
        t->Initialize();
        return t;
    }
    static GLint Binding(GLenum name)
    {
        // A rejected query leaves the variable untouched, so -1 keeps a failed call apart from 0,
        // which means that nothing is bound.
        GLint v = -1;
        glGetIntegerv(name, &v);
        return v;
    }

    std::unique_ptr<TVantrelTexture> target;
    std::unique_ptr<TVantrelContextOpenGLES> context;
};

TEST_F(BuffersGL, BindingTwiceOrUnbindingTwiceFailsBeforeTheGL)
{
    auto buffer = CreateBufferObject(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, context.get());
    ASSERT_NE(buffer->GetHandle(), 0u);
    EXPECT_EQ(buffer->Bind(), 0);
    EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer->GetHandle()));
    // The GL would accept a repeated bind in silence. The exception therefore comes from the
    // wrapper's own record of being bound, and so does the one for the second Unbind.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { buffer->Bind(); }),
        "failed to bind - buffer object already bound");
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    buffer->Push(data.data(), 8);
    EXPECT_EQ(buffer->GetSize(), 8);
    std::vector<uint8_t> back(8, 0);
    // Reading back through the GL, not the wrapper, shows that the bytes reached the data store.
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 8, back.data());
    EXPECT_EQ(back, data);
    const auto* mapped = static_cast<const uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::ReadOnly));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[7], 8);
    // The mapped pointer is dead after this call, so the byte is compared before it.
    buffer->SynchronizedUnmap();
    buffer->Unbind();
    EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { buffer->Unbind(); }),
        "failed to unbind - buffer object not bound");
    // Clear gives the data store up and leaves the buffer unbound.
    buffer->Clear();
    EXPECT_EQ(buffer->GetSize(), 0);
    EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), 0);
    // The GL reports the size of whatever is bound to the target, so the cleared buffer has to be
    // bound again before the query.
    EXPECT_EQ(buffer->Bind(), 0);
    GLint size = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 0);
    buffer->Unbind();
}

TEST_F(BuffersGL, UniformBufferLinksToItsBlockOnceAndUploads)
{
    // The shaders pass Tint through to the output because a linker may drop an unused block, and
    // its index could not be found then. Under std140 a lone vec4 fills 16 bytes without padding,
    // just like the float[4] uploaded below.
    auto vs = MakeShader(fmx::TContextShaderKind::VertexShader, R"(#version 430 compatibility
layout(std140) uniform Block { vec4 Tint; };
in vec3 a_Position;
out vec4 v;
void main() { v = Tint; gl_Position = vec4(a_Position, 1.0); }
)");
    auto ps = MakeShader(fmx::TContextShaderKind::PixelShader,
        "#version 430 compatibility\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n");
    fmx::TContextManager::InitializeShader(vs.get());
    fmx::TContextManager::InitializeShader(ps.get());
    auto program = TShaderProgram::Create(&ContextOpenGLWindowsClass(), vs.get(), ps.get());
    const GLuint prog = static_cast<GLuint>(program->GetProg());

    auto buffer = CreateBufferObject(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
    // Linking to point 3 also leaves the buffer on the general uniform target, but the wrapper
    // does not count this as a Bind: the explicit Bind below succeeds where a second one would
    // throw.
    buffer->LinkWithBindingPoint(3, true);
    EXPECT_EQ(Binding(GL_UNIFORM_BUFFER_BINDING), static_cast<GLint>(buffer->GetHandle()));
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    buffer->Bind();
    buffer->LinkWithShaderProgram(program.get(), "Block", tint, sizeof tint, true);
    EXPECT_TRUE(buffer->IsLinked());
    // A block without a binding in its layout starts at point 0, so reading 3 here proves that the
    // link was made.
    GLint binding = -1;
    glGetActiveUniformBlockiv(prog, glGetUniformBlockIndex(prog, "Block"), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);
    float back[4] = {};
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof back, back);
    EXPECT_EQ(back[2], 0.75f);
    buffer->Unbind();

    // A fresh buffer is used because the first one is linked already. The GL's invalid index has
    // all bits set, which the message prints as the signed number -1.
    auto stray = CreateBufferObject(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                  [&] { stray->LinkWithShaderProgram(program.get(), "NoSuchBlock", tint, sizeof tint, true); }),
        fmx::Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                    "(program=%d, index=-1, name=NoSuchBlock)",
            {static_cast<int64_t>(prog)}));
    EXPECT_FALSE(stray->IsLinked());
}

TEST_F(BuffersGL, FrameBufferWithColourAndDepthStencilIsComplete)
{
    auto color = ColorTexture(32, 24);
    TOpenGLFrameBufferObject fbo(context.get(), false, fmx::TMultisample::None);
    ASSERT_NE(fbo.GetHandle(), 0u);
    fbo.AttachTexture(context.get(), color.get(), TRenderTarget::Color_0);
    // Attaching the same texture to the same target again replaces the entry, so the count stays
    // at 1.
    fbo.AttachTexture(context.get(), color.get(), TRenderTarget::Color_0);
    EXPECT_EQ(fbo.GetTextures()->Count(), 1);
    EXPECT_EQ(fbo.GetSize(), fmx::TPoint(32, 24));
    fbo.CreateDepthBuffer(32, 24);
    // The status and attachment queries that follow ask about the bound frame buffer, so it has to
    // be bound first.
    fbo.Bind(context.get());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_TRUE(fbo.CheckFrameBufferStatus());
    GLint type = 0, name = 0;
    glGetFramebufferAttachmentParameteriv(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_TEXTURE);
    glGetFramebufferAttachmentParameteriv(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(static_cast<uintptr_t>(name), color->GetHandle());
    // Depth and stencil share one render buffer: both attachment points must name the same handle.
    for (GLenum point : {GLenum(GL_DEPTH_ATTACHMENT), GLenum(GL_STENCIL_ATTACHMENT)}) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        EXPECT_EQ(type, GL_RENDERBUFFER);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        EXPECT_EQ(static_cast<Cardinal>(name), fbo.GetDepthBuf());
    }

    // Draw buffers: colour targets only, in enumeration order.
    fbo.Prepare({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Color_2});
    // Depth takes no slot, so Color_2 moves into the second one: draw buffer 1 points at
    // attachment 2.
    EXPECT_EQ(Binding(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(Binding(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
    // Back to the one colour attachment that has a texture, before clearing and reading.
    fbo.Prepare({TRenderTarget::Color_0});

    // Clear colour, depth and stencil through the frame buffer.
    fbo.Clear({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Stencil},
        TAlphaColorF{1.0f, 0.0f, 0.0f, 1.0f}, 0.5f, 3, false);
    uint8_t pixel[4] = {};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    float depth = 0;
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // A fixed-point depth buffer cannot hold 0.5 exactly. With 24 bits the error stays below 1e-7,
    // well within the tolerance.
    EXPECT_NEAR(depth, 0.5f, 1e-6f);
    GLint stencil = 0;
    glReadPixels(5, 5, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    EXPECT_EQ(stencil, 3);
    fbo.Unbind(context.get());

    // Reset removes the attachments.
    fbo.Reset();
    EXPECT_EQ(fbo.GetTextures()->Count(), 0);
}

TEST_F(BuffersGL, ClearOfASecondColourTargetWithForcedDrawBuffer)
{
    auto a = ColorTexture(8, 8);
    auto b = ColorTexture(8, 8);
    TOpenGLFrameBufferObject fbo(context.get(), false, fmx::TMultisample::None);
    fbo.AttachTexture(context.get(), a.get(), TRenderTarget::Color_0);
    fbo.AttachTexture(context.get(), b.get(), TRenderTarget::Color_1);
    fbo.Bind(context.get());
    // A new frame buffer object draws to attachment 0 only. Without the forced draw buffer, the
    // true at the end, the green would not reach b.
    fbo.Clear({TRenderTarget::Color_1}, TAlphaColorF{0.0f, 1.0f, 0.0f, 1.0f}, 1.0f, 0, true);
    fbo.Unbind(context.get());
    auto* gl = dynamic_cast<TOpenGLVantrelTexture*>(b.get());
    ASSERT_NE(gl, nullptr);
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    gl->RequestTextureData(bytes, size, 0);
    // 8 by 8 pixels of 4 bytes are 256 bytes. The first pixel is then checked for no red, full
    // green and full alpha.
    ASSERT_EQ(size, 8 * 8 * 4);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[3], 255);
}

// A clear reaches the attachments of its targets whatever draw buffers the last Prepare chose,
// and leaves those draw buffers as they were.
TEST_F(BuffersGL, ClearReachesTargetsOutsideThePreparedDrawBuffers)
{
    // Declared before the frame buffer, the textures are destroyed after it and stay valid while
    // attached.
    std::vector<std::unique_ptr<TVantrelTexture>> textures;
    TOpenGLFrameBufferObject fbo(context.get(), false, fmx::TMultisample::None);
    const TRenderTarget targets[] = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
        TRenderTarget::Color_3, TRenderTarget::Color_4};
    for (TRenderTarget t : targets) {
        textures.push_back(ColorTexture(4, 4));
        fbo.AttachTexture(context.get(), textures.back().get(), t);
    }
    fbo.Bind(context.get());
    // Only Color_0 is left as a draw buffer, so the other four targets can be cleared only if
    // Clear selects them itself.
    fbo.Prepare({TRenderTarget::Color_0});
    fbo.Clear({TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3,
                  TRenderTarget::Color_4},
        TAlphaColorF{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f, 0, false);
    // The overload for a single target turns Color_3 red after the five were made blue. A clear
    // that spilled over would show in the neighbours.
    fbo.Clear(TRenderTarget::Color_3, TAlphaColorF{1.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0, false);
    // Both clears had to switch draw buffers, yet the choice made by Prepare is back: attachment 0
    // first, nothing second.
    EXPECT_EQ(Binding(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(Binding(GL_DRAW_BUFFER1), GL_NONE);
    fbo.Unbind(context.get());
    for (size_t i = 0; i < textures.size(); ++i) {
        std::vector<uint8_t> bytes;
        int64_t size = 0;
        dynamic_cast<TOpenGLVantrelTexture&>(*textures[i]).RequestTextureData(bytes, size, 0);
        ASSERT_EQ(size, 4 * 4 * 4);
        // Index 3 matches Color_3, the one texture expected in red. The streamed index names the
        // target if a check fails.
        const bool red = i == 3;
        EXPECT_EQ(bytes[0], red ? 255 : 0) << "Color_" << i;
        EXPECT_EQ(bytes[2], red ? 0 : 255) << "Color_" << i;
    }
}

TEST_F(BuffersGL, InstalledFrameBufferClassIsTheGLOne)
{
    auto fbo = CreateFrameBufferObject(context.get(), false, fmx::TMultisample::TwoSamples);
    // The factory returns the general type, so the cast is what shows which class the context
    // installed. TwoSamples has to come out as the number 2.
    ASSERT_NE(dynamic_cast<TOpenGLFrameBufferObject*>(fbo.get()), nullptr);
    EXPECT_NE(fbo->GetHandle(), 0u);
    EXPECT_EQ(fbo->GetMSValue(), 2);
    EXPECT_NE(dynamic_cast<TOpenGLFBOTextureMap*>(fbo->GetTextures()), nullptr);
    // The context's own frame buffers come from the same class.
    EXPECT_NE(dynamic_cast<TOpenGLFrameBufferObject*>(context->GetDefaultFrameBuf()), nullptr);
}

TEST_F(BuffersGL, EmptyFrameBufferIsIncompleteWithoutRaising)
{
    TOpenGLFrameBufferObject fbo(context.get(), false, fmx::TMultisample::None);
    fbo.Bind(context.get());
    // The GL calls a frame buffer without attachments incomplete. The check reports this as false
    // and does not throw, so callers have to look at the result.
    EXPECT_FALSE(fbo.CheckFrameBufferStatus());
    fbo.Unbind(context.get());
}

TEST_F(BuffersGL, AttachmentsBeyondTheGLsCountAreRefused)
{
    GLint available = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
    ASSERT_GE(available, 2);
    ASSERT_LE(available, 16);
    // With 8 attachments available, the first call asks for Color_1 + 6, that is Color_7, which
    // needs exactly 8 and passes.
    TOpenGLFrameBufferObject fbo(context.get(), false, fmx::TMultisample::None);
    // Color_k needs k + 1 attachments.
    fbo.CheckMaxAttachments(static_cast<TRenderTarget>(static_cast<int>(TRenderTarget::Color_1) + available - 2));
    // Depth is no colour target, so the count of colour attachments does not apply to it.
    fbo.CheckMaxAttachments(TRenderTarget::Depth);
    if (available < 16) {
        // One target further, Color_8 in the example with 8, needs a ninth attachment and is
        // refused. With the full 16 this step is left out.
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
            fbo.CheckMaxAttachments(
                static_cast<TRenderTarget>(static_cast<int>(TRenderTarget::Color_1) + available - 1));
        }),
            "failed to attach texture to FBO - not enough attachments available");
    }
}

TEST_F(BuffersGL, UnbindReturnsToTheEnclosingFrameBuffer)
{
    TOpenGLFrameBufferObject outer(context.get(), false, fmx::TMultisample::None);
    TOpenGLFrameBufferObject inner(context.get(), false, fmx::TMultisample::None);
    // Frame buffers may already be on the context's stack, so the end is compared with this count
    // and not with 0.
    const int32_t depth = context->FBOStackCount();
    outer.Bind(context.get());
    inner.Bind(context.get());
    EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(inner.GetHandle()));
    // Unbinding goes in reverse order of binding. Each step has to restore the frame buffer below
    // it, both in the GL and in the context's own record.
    inner.Unbind(context.get());
    EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(outer.GetHandle()));
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), &outer);
    outer.Unbind(context.get());
    // With the outer one gone no object of this test is left, and the GL is back at its default
    // frame buffer, 0.
    EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(context->FBOStackCount(), depth);
}

TEST_F(BuffersGL, ResizeKeepsTheFrameBufferComplete)
{
    TFrameBufferObject* fbo = context->GetDefaultFrameBuf();
    ASSERT_NE(fbo, nullptr);
    TOpenGLFrameBufferObject own(context.get(), false, fmx::TMultisample::None);
    // Colour and depth start at the same size and are resized by one call, so neither may keep the
    // old 10 by 10 storage.
    own.CreateRenderBuffer(10, 10);
    own.CreateDepthBuffer(10, 10);
    own.Resize(20, 12);
    EXPECT_EQ(own.GetSize(), fmx::TPoint(20, 12));
    own.Bind(context.get());
    GLint w = 0;
    // The width query works on the bound render buffer. It is bound just for this and released
    // again, which leaves the frame buffer binding alone.
    glBindRenderbuffer(GL_RENDERBUFFER, own.GetRenderBuf());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(w, 20);
    // Complete here means that both buffers are still attached and valid after the resize, not
    // merely that the stored size has changed.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    own.Unbind(context.get());
}

} // namespace
} // namespace vantrel::gltesting
