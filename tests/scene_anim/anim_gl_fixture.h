#pragma once
// Drawing a model component for real: a 64x64 target texture with its context on the
// headless GL, the test material factory (flat colours), and the model drawn as the render
// list does (the model, its armature, which skins, then its meshes).

#include <memory>
#include <vector>

#include "lib/context/opengl_context.h"
#include "lib/context/opengl_textures.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/scene/mesh_fixtures.h"
#include "tests/scene_anim/anim_fixtures.h"

namespace vantrel::animtest {

class ModelDrawGL : public gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>
{
protected:
    void SetUp() override
    {
        gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>::SetUp();
        RegisterSceneClasses();
    }

    gltesting::TImage Draw(TVantrelModel& AModel)
    {
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        AModel.Render(*context);
        if (TVantrelArmature* armature = AModel.GetFirstArmature()) armature->Render(*context);
        for (TVantrelMesh* mesh : AModel.Meshes()) mesh->Render(*context);
        return EndAndRead();
    }

    // A scene cleared to black in which places after the model matrix are clip coordinates (no
    // camera, no projection), as the flat test material draws them.
    void BeginClipScene()
    {
        EXPECT_TRUE(context->BeginScene());
        context->SetCameraMatrix(TMatrix3D::Identity());
        context->SetProjectionMatrix(TMatrix3D::Identity());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
    }

    gltesting::TImage EndAndRead()
    {
        context->EndScene();
        gltesting::TImage image;
        image.Width = image.Height = 64;
        image.Pixels.assign(64 * 64, 0);
        context->CopyToBits(image.Pixels.data(), 64 * 4, fmx::TRectF(0, 0, 64, 64));
        return image;
    }

    // Pixels of AColor in the columns AX0..AX1 and rows AY0..AY1 (inclusive).
    static int Count(const gltesting::TImage& AImage, int AX0, int AX1, int AY0, int AY1, uint32_t AColor)
    {
        int n = 0;
        for (int y = AY0; y <= AY1; ++y)
            for (int x = AX0; x <= AX1; ++x) n += AImage.At(x, y) == AColor;
        return n;
    }

    scenetest::TestMaterialFactory factory;
    TAnimClock clock;
};

} // namespace vantrel::animtest
