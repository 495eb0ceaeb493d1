#pragma once
// A viewport on a headless 64x64 form, drawn for real on llvmpipe: a camera at (0, 0, 10)
// looking at the origin and quads of one flat colour placed in world coordinates (the flat
// material of the scene tests, through the camera).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/gl/native_context.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/shaders.h"
#include "framework/ui/forms.h"
#include "lib/context/context.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/mesh.h"
#include "lib/scene/camera.h"
#include "lib/scene/scene_classes.h"
#include "lib/viewport/viewport.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/scene/mesh_fixtures.h"

namespace vantrel::viewporttest {

constexpr int Size = 64;
constexpr fmx::TAlphaColor Blue = 0xFF0000FF;
constexpr fmx::TAlphaColor Red = 0xFFFF0000;

class ViewportGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterSceneClasses();
        RegisterViewportClasses();
        SetMeshMaterialFactory([](fmx::TComponent* AOwner, TModelDef*, TMaterialRefDef* ARef) -> fmx::TMaterialSource* {
            const fmx::TAlphaColor color =
                ARef && ARef->Reference ? ARef->Reference->Diffuse.ToAlphaColor() : 0xFFFFFFFF;
            return new scenetest::TFlatMaterialSource(AOwner, color, true);
        });
        form = std::make_unique<fmx::TForm>(nullptr);
        form->SetClientSize(Size, Size);
        form->Show();
        viewport = new TVantrelViewport(form.get());
        viewport->SetUseFixedFrameRate(false);
        viewport->SetRendererType(TRendererType::LegacyRenderer);
        viewport->SetColor(Blue);
        target = new fmx::TDummy(viewport);
        target->SetParent(viewport);
        camera = new fmx::TCamera(viewport);
        camera->SetParent(viewport);
        camera->Position().SetPoint(fmx::TPoint3D(0, 0, 10));
        camera->SetTarget(target);
        viewport->SetCamera(camera);
        viewport->SetUsingDesignCamera(false);
    }
    void TearDown() override
    {
        form.reset();
        SetMeshMaterialFactory(nullptr);
        GLTest::TearDown();
    }

    // A square of side 2 about the origin in the plane z = 0, moved to AAt.
    TVantrelMesh* AddQuad(fmx::TAlphaColor AColor, const fmx::TPoint3D& AAt = fmx::TPoint3D(0, 0, 0))
    {
        TMeshDef* def = scenetest::AddQuadDef(model, "quad" + std::to_string(++quads), -1, 1);
        def->SetMaterialReference(scenetest::AddMaterial(model, "m" + std::to_string(quads), AColor));
        auto* mesh = new TVantrelMesh(viewport);
        mesh->LoadFromDefinition(def);
        mesh->Opaque = true;
        mesh->TwoSide = true;
        mesh->HitTest = true; // engine transforms take no hits unless asked
        mesh->Position().SetPoint(AAt);
        mesh->SetParent(viewport);
        return mesh;
    }

    // One paint of the form, which renders a frame when the viewport is not in fixed-rate mode.
    void Paint()
    {
        form->Invalidate();
        form->PaintRects();
    }
    fmx::TAlphaColor Pixel(int x, int y) const { return viewport->Bitmap()->GetPixel(x, y); }

    gltest::TScopedEnv headless{fmx::gl::HeadlessEnvVar, "1"};
    std::unique_ptr<fmx::TForm> form;
    TVantrelViewport* viewport = nullptr; // owned by the form
    fmx::TDummy* target = nullptr;
    fmx::TCamera* camera = nullptr;
    TModelDef model{nullptr, nullptr};
    int quads = 0;
};

} // namespace vantrel::viewporttest
