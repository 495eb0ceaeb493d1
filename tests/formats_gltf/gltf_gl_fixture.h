// A headless GL target for glTF models built by the engine: the whole engine started once, and
// a model drawn face on along +z, lit from the eye, on black.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/assets/model_component.h"
#include "lib/context/context.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::gltesting {

constexpr int ModelImageSize = 64;

class GLTFModelGLTest : public TextureTargetGLTest<TVantrelContext>
{
protected:
    GLTFModelGLTest() : TextureTargetGLTest<TVantrelContext>(ModelImageSize) { }
    void SetUp() override
    {
        TextureTargetGLTest<TVantrelContext>::SetUp();
        // The whole start-up: the material programs need their classes, pieces and passes.
        static const bool engine = (InitializeEngine(), true);
        (void)engine;
    }

    std::vector<uint32_t> Draw(TVantrelModel& AModel)
    {
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        context->SetContextState(fmx::TContextState::csZTestOn);
        context->SetContextState(fmx::TContextState::csZWriteOn);
        context->SetContextState(fmx::TContextState::csAllFace);
        fmx::TLightDescription light;
        light.LightType = fmx::TLightType::Directional;
        light.Color = 0xFFFFFFFF;
        light.Direction = fmx::TPoint3D(0, 0, -1);
        context->ClearLights();
        context->AddLight(TVantrelShaderLight::Create(light));
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 2}));
        TMatrix3D projection = TMatrix3D::Identity();
        projection.m33 = 0.25f;
        context->SetProjectionMatrix(projection);
        for (TVantrelMesh* mesh : AModel.Meshes()) mesh->Render(*context);
        context->EndScene();
        std::vector<uint32_t> image(ModelImageSize * ModelImageSize, 0);
        context->CopyToBits(image.data(), ModelImageSize * 4, fmx::TRectF(0, 0, ModelImageSize, ModelImageSize));
        return image;
    }
};

} // namespace vantrel::gltesting
