#pragma once
// Small mesh definitions (quads with known extents), a watch on a definition's free, and a
// material factory whose sources draw one flat colour (the colour of the material's diffuse)
// with the instance matrices as clip-space transforms.

#include <array>
#include <memory>
#include <span>
#include <string>

#include "framework/scene3d/materials.h"
#include "framework/scene3d/mesh_data.h"
#include "framework/scene3d/shaders.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/mesh.h"
#include "tests/support/def_free_watch.h"

namespace vantrel::scenetest {

// A quad in the plane z = AZ from (ALo, ALo) to (AHi, AHi), front face towards +z (clockwise
// as the context culls); no vertices when ALo == AHi.
inline void FillQuad(TMeshDef& ADef, float ALo, float AHi, float AZ = 0)
{
    if (ALo == AHi) return;
    std::array<TVertexData, 4> v;
    const float xs[4] = {ALo, AHi, AHi, ALo}, ys[4] = {ALo, ALo, AHi, AHi};
    for (int i = 0; i < 4; ++i) {
        v[static_cast<size_t>(i)].Position = TPoint3D(xs[i], ys[i], AZ);
        v[static_cast<size_t>(i)].Normal = TPoint3D(0, 0, 1);
    }
    ADef.AddVertices(std::span<const TVertexData>(v), 0, 4);
    const Cardinal indices[6] = {0, 3, 2, 0, 2, 1};
    ADef.AddIndices(std::span<const Cardinal>(indices), 0, 6, 0);
}

inline std::unique_ptr<TMeshDef> MakeQuadDef(const std::string& AId, float ALo, float AHi, float AZ = 0)
{
    auto def = std::make_unique<TMeshDef>(nullptr);
    def->SetId(AId);
    FillQuad(*def, ALo, AHi, AZ);
    return def;
}

inline TMeshDef* AddQuadDef(TTransformDef& AParent, const std::string& AId, float ALo, float AHi, float AZ = 0)
{
    auto def = std::make_unique<TMeshDef>(&AParent);
    def->SetId(AId);
    FillQuad(*def, ALo, AHi, AZ);
    TMeshDef* raw = def.get();
    AParent.AddChild(std::move(def));
    return raw;
}

// Mesh data with the eight corners of a box and its two z faces.
inline void SetQuadData(fmx::TMeshData& AData, const TPoint3D& AMin, const TPoint3D& AMax)
{
    fmx::TVertexBuffer& vb = AData.GetVertexBuffer();
    vb.SetLength(8);
    for (int i = 0; i < 8; ++i)
        vb.SetVertex(i, TPoint3D(i & 1 ? AMax.X : AMin.X, i & 2 ? AMax.Y : AMin.Y, i & 4 ? AMax.Z : AMin.Z));
    auto ib = std::make_unique<fmx::TIndexBuffer>(12);
    const uint32_t idx[12] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    for (int i = 0; i < 12; ++i) ib->SetIndex(i, idx[i]);
    AData.AssignFromBuffers(nullptr, std::move(ib));
}

inline TMaterialDef* AddMaterial(TModelDef& AModel, const std::string& AId, fmx::TAlphaColor AColor)
{
    auto material = std::make_unique<TMaterialDef>(&AModel, AId);
    material->Diffuse = fmx::TAlphaColorF::Create(AColor);
    return AModel.AddMaterial(AId, std::move(material));
}

using test_support::FreeWatch;

inline std::vector<uint8_t> ShaderBytes(const std::string& AText)
{
    std::vector<uint8_t> v(AText.begin(), AText.end());
    v.push_back(0);
    return v;
}

// One flat colour; the model matrix comes from the instance attribute (entry 0 is the mesh's
// own matrix). The camera and projection are left out (positions are clip coordinates) unless
// AThroughCamera: then the context's camera and projection follow, handed over as the four
// rows of their product.
class TFlatMaterial : public fmx::TCustomMaterial
{
public:
    explicit TFlatMaterial(fmx::TAlphaColor AColor, bool AThroughCamera = false)
        : FColor(AColor), FThroughCamera(AThroughCamera)
    { }
    ~TFlatMaterial() override = default;

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderKind;
        const std::string vs = FThroughCamera
            ? "#version 430 compatibility\nin vec3 a_Position;\nin mat4 a_ModelMatrix;\nuniform vec4 _Rows[4];\n"
              "void main() { vec4 w = a_ModelMatrix * vec4(a_Position, 1.0);\n"
              "  gl_Position = w.x * _Rows[0] + w.y * _Rows[1] + w.z * _Rows[2] + w.w * _Rows[3]; }\n"
            : "#version 430 compatibility\nin vec3 a_Position;\nin mat4 a_ModelMatrix;\n"
              "void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }\n";
        const std::string ps = "#version 430 compatibility\nuniform vec4 _Color;\nout vec4 o_Color;\n"
                               "void main() { o_Color = _Color; }\n";
        fmx::TContextShaderVariables vars;
        if (FThroughCamera) vars.push_back({"Rows", fmx::TContextShaderVariableKind::Vector, 0, 4});
        std::vector<fmx::TContextShaderSource> vsrc, psrc;
        vsrc.emplace_back(fmx::TContextShaderArch::GLSL, ShaderBytes(vs), std::move(vars));
        psrc.emplace_back(fmx::TContextShaderArch::GLSL, ShaderBytes(ps),
            fmx::TContextShaderVariables{{"Color", fmx::TContextShaderVariableKind::Vector, 0, 1}});
        const std::string name = FThroughCamera ? "flat-camera" : "flat";
        FVS = std::make_unique<fmx::TContextShader>(name + ".fvs", K::VertexShader, vs, std::move(vsrc));
        FPS = std::make_unique<fmx::TContextShader>(name + ".fps", K::PixelShader, ps, std::move(psrc));
        FVertexShader = FVS.get();
        FPixelShader = FPS.get();
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        if (FThroughCamera) {
            const fmx::TMatrix3D m = AContext.GetCurrentCameraMatrix() * AContext.GetCurrentProjectionMatrix();
            const fmx::TVector3D rows[4] = {{m.m11, m.m12, m.m13, m.m14}, {m.m21, m.m22, m.m23, m.m24},
                {m.m31, m.m32, m.m33, m.m34}, {m.m41, m.m42, m.m43, m.m44}};
            AContext.SetShaderVariable("Rows", rows, 4);
        }
        const fmx::TAlphaColorF c = fmx::TAlphaColorF::Create(FColor);
        const fmx::TVector3D v(c.R, c.G, c.B, c.A);
        AContext.SetShaderVariable("Color", &v, 1);
    }

private:
    fmx::TAlphaColor FColor;
    bool FThroughCamera;
    std::unique_ptr<fmx::TContextShader> FVS, FPS;
};

class TFlatMaterialSource : public fmx::TMaterialSource
{
public:
    TFlatMaterialSource(fmx::TComponent* AOwner, fmx::TAlphaColor AColor, bool AThroughCamera = false)
        : fmx::TMaterialSource(AOwner), FColor(AColor), FThroughCamera(AThroughCamera)
    { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override
    {
        return std::make_unique<TFlatMaterial>(FColor, FThroughCamera);
    }

private:
    fmx::TAlphaColor FColor;
    bool FThroughCamera;
};

// Installs a factory of flat sources in the material's diffuse colour while it lives.
class TestMaterialFactory
{
public:
    TestMaterialFactory()
    {
        SetMeshMaterialFactory([](fmx::TComponent* AOwner, TModelDef*, TMaterialRefDef* ARef) -> fmx::TMaterialSource* {
            const fmx::TAlphaColor color =
                ARef && ARef->Reference ? ARef->Reference->Diffuse.ToAlphaColor() : 0xFFFFFFFF;
            return new TFlatMaterialSource(AOwner, color);
        });
    }
    ~TestMaterialFactory() { SetMeshMaterialFactory(nullptr); }
    TestMaterialFactory(const TestMaterialFactory&) = delete;
    TestMaterialFactory& operator=(const TestMaterialFactory&) = delete;
};

} // namespace vantrel::scenetest
