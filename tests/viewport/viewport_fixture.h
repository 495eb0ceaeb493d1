#pragma once
// A viewport on a headless 64x64 form, drawn for real on llvmpipe: a camera at (0, 0, 10)
// looking at the origin and quads of one flat colour placed in world coordinates.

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

// One flat colour; positions go through the mesh's model matrix (the instance attribute) and
// the context's camera and projection, handed over as the four rows of their product.
class TViewProjMaterial : public fmx::TCustomMaterial {
public:
    explicit TViewProjMaterial(fmx::TAlphaColor AColor) : FColor(AColor) {}

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderKind;
        const std::string vs = "#version 430 compatibility\nin vec3 a_Position;\nin mat4 a_ModelMatrix;\n"
                               "uniform vec4 _Rows[4];\n"
                               "void main() { vec4 w = a_ModelMatrix * vec4(a_Position, 1.0);\n"
                               "  gl_Position = w.x * _Rows[0] + w.y * _Rows[1] + w.z * _Rows[2] + w.w * _Rows[3]; }\n";
        const std::string ps = "#version 430 compatibility\nuniform vec4 _Color;\nout vec4 o_Color;\n"
                               "void main() { o_Color = _Color; }\n";
        std::vector<fmx::TContextShaderSource> vsrc, psrc;
        vsrc.emplace_back(fmx::TContextShaderArch::GLSL, scenetest::ShaderBytes(vs),
                          fmx::TContextShaderVariables{{"Rows", fmx::TContextShaderVariableKind::Vector, 0, 4}});
        psrc.emplace_back(fmx::TContextShaderArch::GLSL, scenetest::ShaderBytes(ps),
                          fmx::TContextShaderVariables{{"Color", fmx::TContextShaderVariableKind::Vector, 0, 1}});
        FVS = std::make_unique<fmx::TContextShader>("viewproj.fvs", K::VertexShader, vs, std::move(vsrc));
        FPS = std::make_unique<fmx::TContextShader>("viewproj.fps", K::PixelShader, ps, std::move(psrc));
        FVertexShader = FVS.get();
        FPixelShader = FPS.get();
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        const fmx::TMatrix3D m = AContext.GetCurrentCameraMatrix() * AContext.GetCurrentProjectionMatrix();
        const fmx::TVector3D rows[4] = {{m.m11, m.m12, m.m13, m.m14}, {m.m21, m.m22, m.m23, m.m24},
                                        {m.m31, m.m32, m.m33, m.m34}, {m.m41, m.m42, m.m43, m.m44}};
        AContext.SetShaderVariable("Rows", rows, 4);
        const fmx::TAlphaColorF c = fmx::TAlphaColorF::Create(FColor);
        const fmx::TVector3D v(c.R, c.G, c.B, c.A);
        AContext.SetShaderVariable("Color", &v, 1);
    }

private:
    fmx::TAlphaColor FColor;
    std::unique_ptr<fmx::TContextShader> FVS, FPS;
};

class TViewProjMaterialSource : public fmx::TMaterialSource {
public:
    TViewProjMaterialSource(fmx::TComponent* AOwner, fmx::TAlphaColor AColor) : fmx::TMaterialSource(AOwner), FColor(AColor) {}

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TViewProjMaterial>(FColor); }

private:
    fmx::TAlphaColor FColor;
};

class ViewportGL : public gltesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterSceneClasses();
        RegisterViewportClasses();
        SetMeshMaterialFactory([](fmx::TComponent* AOwner, TModelDef*, TMaterialRefDef* ARef) -> fmx::TMaterialSource* {
            const fmx::TAlphaColor color = ARef && ARef->Reference ? ARef->Reference->Diffuse.ToAlphaColor() : 0xFFFFFFFF;
            return new TViewProjMaterialSource(AOwner, color);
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
