// The bake of the real model on the real OpenGL buffer classes (Mesa, headless): every frame is
// a GL buffer whose contents, read back from the GPU, are the skinned positions of that step.

#include "bake_fixture.h"

#include "tests/context_gl/gl_context_fixture.h"

namespace bake {
namespace {

// Runs the sliding-joint bake on the backend that was installed before the fixture put in its
// byte-keeping buffers. Setup first makes OpenGL available, then builds the model and puts that
// backend back; the test bakes, maps each frame's vertex buffer and compares its floats with a
// pose computed on the CPU.
class BakeGL : public SlideTest
{
protected:
    void SetUp() override
    {
        vantrel::gltesting::EnsureOpenGL();
        SlideTest::SetUp();
        InstallContextBackend(FOld); // the OpenGL buffers
    }
    void TearDown() override
    {
        SlideTest::TearDown();
        // Checked after the base teardown, so GL errors raised while the model and its buffers are
        // released count as well.
        EXPECT_NO_GL_ERROR();
    }

    static std::vector<float> ReadBack(TBufferObject& ABuffer)
    {
        ABuffer.Bind();
        const auto* p = static_cast<const uint8_t*>(ABuffer.SynchronizedMap(TBufferAccessMode::ReadOnly));
        std::vector<uint8_t> bytes;
        // The copy is made while the buffer is mapped, as the pointer ends with the unmap. A null
        // mapping gives an empty vector, which the caller's size check reports.
        if (p) bytes.assign(p, p + ABuffer.GetSize());
        ABuffer.SynchronizedUnmap();
        ABuffer.Unbind();
        return Floats(bytes);
    }
};

TEST_F(BakeGL, FramesReadBackFromTheGPUHoldTheStepPositions)
{
    TAnimationDef* anim = AddSlide("walk", 0.25f); // 15 frames
    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), Build());
    anim->Cache(&caching);

    const float delta = static_cast<float>(caching.FrameTime());
    TAnimationBuffer* buffer = anim->Buffers()->Items(meshB).get();
    ASSERT_EQ(buffer->Frames().size(), 15u);
    ASSERT_NE(meshB->BufferObject(), nullptr);
    EXPECT_NE(meshB->BufferObject()->GetComponent(TMeshBufferComponent::Indices)->GetHandle(), 0u)
        << "the shared static buffer holds the mesh's indices";
    for (int k = 0; k < 15; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        TMeshBufferObject* frame = anim->GetNextCacheFrame(meshB, k);
        ASSERT_NE(frame, nullptr);
        TBufferObject* vertices = frame->GetComponent(TMeshBufferComponent::Vertex);
        EXPECT_NE(vertices->GetHandle(), 0u);
        const std::vector<float> f = ReadBack(*vertices);
        const std::vector<TPoint3D> base = Base(meshB);
        ASSERT_EQ(f.size(), base.size() * 3);
        // Frame k is stored after k + 1 steps. Frame 14 comes to 15 × 0.25/14, about 0.268 s,
        // which SlidPose holds at 0.25.
        float t = 0;
        for (int i = 0; i <= k; ++i) t += delta;
        for (size_t v = 0; v < base.size(); ++v) {
            const TPoint3D p = SlidPose(base[v], t, 0.25f);
            EXPECT_NEAR(f[v * 3 + 0], p.X, 1e-4);
            EXPECT_NEAR(f[v * 3 + 1], p.Y, 1e-4);
            EXPECT_NEAR(f[v * 3 + 2], p.Z, 1e-4);
        }
    }
}

} // namespace
} // namespace bake
