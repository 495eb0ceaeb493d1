#pragma once
// The bake tests' pieces: a buffer object that keeps what was pushed; the real model component
// with its meshes skinned to one sliding joint, so that every stored frame can be checked value
// by value; and a step driver that records the bake's calls and can fail on demand, for what
// the real model cannot show.

#include "lib/assets/model_component.h"
#include "lib/context/backend.h"
#include "lib/context/buffers.h"
#include "lib/defs/animation_caching.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/scene/scene_classes.h"

#include "framework/core/threads.h"
#include "framework/scene3d/ani_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bake {

using namespace vantrel;

// Keeps the bytes of the last push.
class TKeepingBuffer : public TBufferObject
{
public:
    using TBufferObject::TBufferObject;
    intptr_t Bind() override
    {
        FBinded = true;
        return 0;
    }
    void Unbind() override { FBinded = false; }
    void Push(const void* data, int64_t size) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        Data.assign(p, p + size);
        FSize = size;
    }
    void* SynchronizedMap(TBufferAccessMode) override { return Data.data(); }
    void SynchronizedUnmap() override { }
    void Clear() override { Data.clear(); }
    void LinkWithBindingPoint(Cardinal, bool) override { }
    void LinkWithShaderProgram(TShaderProgram*, const std::string&, const void*, int64_t, bool) override { }

    std::vector<uint8_t> Data;
};

inline std::vector<float> Floats(const std::vector<uint8_t>& AData)
{
    std::vector<float> f(AData.size() / 4);
    std::memcpy(f.data(), AData.data(), f.size() * 4);
    return f;
}

// The bytes a frame holds in a pushed component; empty when it has none.
inline std::vector<uint8_t> Pushed(TMeshBufferObject& AFrame, TMeshBufferComponent AComponent)
{
    if (!AFrame.ComponentAvailable(AComponent)) return {};
    return static_cast<TKeepingBuffer*>(AFrame.GetComponent(AComponent))->Data;
}

// The step driver, for what the real model cannot give: it records every call of the bake
// (start, reset, stop, the times and deltas of each step), fails at a chosen skinning and counts
// its instances. One animation component per animation id it was told about, one mesh data per
// mesh definition of the model (the model itself first, then depth first).
class TStepModel : public fmx::TComponent, public IAnimationBakeModel
{
public:
    static inline int Alive = 0;

    explicit TStepModel(TModelDef* ADef) : fmx::TComponent(nullptr), FDef(ADef)
    {
        ++Alive;
        AddMesh(ADef);
    }
    ~TStepModel() override { --Alive; }

    // The position of vertex AVertex of the mesh at AMeshIndex (visit order) at time ATime.
    static TPoint3D Pose(const TPoint3D& ABase, int AMeshIndex, float ATime)
    {
        return ABase + TPoint3D(ATime * static_cast<float>(AMeshIndex + 1), ATime, 0);
    }

    void Knows(const std::string& AAnimationId) { FAnimations[AAnimationId] = new fmx::TComponent(this); }

    TMeshDef* GetBakeDef() override { return FDef; }
    fmx::TComponent* FindAnimation(TAnimationDef* ADef) override
    {
        auto found = FAnimations.find(ADef->Id());
        return found == FAnimations.end() ? nullptr : found->second;
    }
    void StartAnimation(fmx::TComponent*) override { Journal.push_back("start"); }
    void StopAnimation(fmx::TComponent*) override { Journal.push_back("stop"); }
    void ResetKeyAnimations(fmx::TComponent*) override
    {
        Journal.push_back("reset");
        FTime = 0;
    }
    void ProcessAnimationRemote(fmx::TComponent*, float ATime, float ADeltaTime) override
    {
        Times.push_back(ATime);
        Deltas.push_back(ADeltaTime);
        FTime += ADeltaTime;
    }
    void AnimateSkins(TAnimationMeshBuffers* AMeshBuffers) override
    {
        if (++FSkins == ThrowAtSkin) throw fmx::Exception("skinning failed");
        for (size_t m = 0; m < Meshes.size(); ++m) {
            TMesh& mesh = Meshes[m];
            fmx::TVertexBuffer* target = &mesh.Data.GetVertexBuffer();
            if (AMeshBuffers)
                if (auto* own = AMeshBuffers->Find(mesh.Def)) target = own->get();
            for (int32_t i = 0; i < target->GetLength(); ++i)
                target->SetVertex(i, Pose(mesh.Base[static_cast<size_t>(i)], static_cast<int>(m), FTime));
        }
    }
    void VisitMeshes(const TMeshVisitor& AVisit) override
    {
        for (TMesh& mesh : Meshes) AVisit(mesh.Def, mesh.Data);
    }

    struct TMesh {
        TMeshDef* Def;
        fmx::TMeshData Data;
        std::vector<TPoint3D> Base;
    };
    std::vector<TMesh> Meshes;
    std::vector<std::string> Journal;
    std::vector<float> Times, Deltas;
    int ThrowAtSkin = 0; // the n-th skinning (from 1) raises; 0: never

private:
    void AddMesh(TMeshDef* ADef)
    {
        TMesh& mesh = Meshes.emplace_back(TMesh{ADef, {}, {}});
        ADef->ApplyToMeshData(&mesh.Data);
        for (int32_t i = 0; i < mesh.Data.GetVertexBuffer().GetLength(); ++i)
            mesh.Base.push_back(mesh.Data.GetVertexBuffer().GetVertex(i));
        if (const TTransformDefList* children = ADef->Meshes())
            for (const auto& c : *children)
                if (auto* sub = dynamic_cast<TMeshDef*>(c.get())) AddMesh(sub);
    }

    TModelDef* FDef;
    std::map<std::string, fmx::TComponent*> FAnimations; // owned as components
    float FTime = 0;
    int FSkins = 0;
};

// ACount vertices at (i, AY, 0) with normal +Z, in one fan of triangles.
inline void FillMesh(TMeshDef& AMesh, int ACount, float AY)
{
    std::vector<TVertexData> vertices;
    for (int i = 0; i < ACount; ++i) {
        TVertexData v;
        v.Position = TPoint3D(static_cast<float>(i), AY, 0);
        v.Normal = TPoint3D(0, 0, 1);
        vertices.push_back(v);
    }
    std::vector<TTriangleIndex> triangles;
    for (Cardinal i = 1; i + 1 < static_cast<Cardinal>(ACount); ++i) triangles.push_back({0, i, i + 1});
    AMesh.AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
    AMesh.AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
}

// An animation of ADuration seconds (one stage, one interpolator); ADuration 0: no keys.
inline TAnimationDef* AddAnimation(TModelDef& AModel, const std::string& AId, float ADuration)
{
    TAnimationDef* anim = AModel.AddEmptyAnimation(AId);
    auto stage = std::make_unique<TAnimationStageDef>(anim);
    stage->SetId(AId + "_stage");
    if (ADuration > 0) {
        auto inter = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        inter->Duration = ADuration;
        stage->AddInterpolator(std::move(inter));
    }
    anim->AddStage(std::move(stage));
    return anim;
}

// The real model component serves the bake: both meshes skinned to one joint, "slider", that
// each animation moves at Velocity (keys at its start and end), so that after a time T a vertex
// at B stands at B + Velocity · min(T, duration).
inline const TPoint3D Velocity(1.0f, 2.0f, 0.5f);

inline TPoint3D SlidPose(const TPoint3D& ABase, float ATime, float ADuration)
{
    return ABase + Velocity * std::min(ATime, ADuration);
}

// Buffer objects that keep their data; the model with two meshes: A (3 vertices) under the
// model, B (4 vertices) under A.
class BakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FOld = ContextBackend();
        TContextBackend backend = FOld;
        backend.BufferObjectClass = [](TBufferUsage u, TBufferBindingTarget t,
                                        void* c) -> std::unique_ptr<TBufferObject> {
            return std::make_unique<TKeepingBuffer>(u, t, c);
        };
        InstallContextBackend(backend);
        model = std::make_unique<TModelDef>(nullptr, nullptr);
        auto a = std::make_unique<TMeshDef>(model.get());
        a->SetId("A");
        FillMesh(*a, 3, 1);
        auto b = std::make_unique<TMeshDef>(a.get());
        b->SetId("B");
        FillMesh(*b, 4, 2);
        meshA = a.get();
        meshB = b.get();
        a->AddMesh(std::move(b));
        model->AddMesh(std::move(a));
    }
    void TearDown() override
    {
        while (fmx::CheckSynchronize(0)) { }
        model.reset();
        InstallContextBackend(FOld);
    }

    std::unique_ptr<TModelDef> model;
    TMeshDef* meshA = nullptr;
    TMeshDef* meshB = nullptr;
    TContextBackend FOld; // the backend installed before the test
};

// The meshes of BakeTest skinned to the slider; animations come from AddSlide, the model
// component from Build once they are all there.
class SlideTest : public BakeTest
{
protected:
    void SetUp() override
    {
        BakeTest::SetUp();
        RegisterSceneClasses();
        InitializeModelUnit();
        // The animation timer stands still: only the bake moves the animations.
        fmx::TAniThread::Instance().SetClock([] { return 100.0; });
        TArmatureDef* armature = model->AddArmature(std::make_unique<TArmatureDef>(model.get()));
        armature->SetId("rig");
        auto slider = std::make_unique<TJointDef>(armature);
        slider->SetId("slider");
        joint = slider.get();
        armature->SetRoot(std::move(slider));
        for (TMeshDef* mesh : {meshA, meshB}) {
            TControllerDef* ctrl = model->AddController(std::make_unique<TControllerDef>(mesh));
            ctrl->SetId(mesh->Id() + "_skin");
            ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
            TJointRefDef* ref = ctrl->Skin()->LinkJoint(joint);
            for (int i = 0; i < mesh->VertexSource()->GetLength(); ++i) {
                ref->Indices.push_back(i);
                ref->Weights.push_back(1);
            }
            ctrl->Skin()->AddSkeleton(std::make_unique<TJointRefDef>(joint, ctrl, true));
            armature->AddController(ctrl);
        }
    }
    void TearDown() override
    {
        component.reset();
        fmx::TAniThread::Instance().SetClock(nullptr);
        FinalizeModelUnit();
        BakeTest::TearDown();
    }

    // ADuration 0: an animation without keys.
    TAnimationDef* AddSlide(const std::string& AId, float ADuration)
    {
        TAnimationDef* anim = model->AddEmptyAnimation(AId);
        auto stage = std::make_unique<TAnimationStageDef>(anim);
        stage->SetId(AId + "_stage");
        stage->SetReference(joint);
        if (ADuration > 0) {
            auto inter = std::make_unique<TTransformationInterpolatorDef>(stage.get());
            inter->SetId(AId + "_slide");
            inter->Duration = ADuration;
            inter->Loop = false; // the end holds
            inter->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
            inter->AddKey(1, TMatrix3D::CreateTranslation(Velocity * ADuration), TInterpolationType::Linear);
            stage->AddInterpolator(std::move(inter));
        }
        anim->AddStage(std::move(stage));
        return anim;
    }
    TVantrelModel* Build()
    {
        component = std::make_unique<TVantrelModel>(nullptr);
        component->LoadFromBorrowedDefinition(model.get());
        return component.get();
    }
    // The bind positions of a mesh.
    static std::vector<TPoint3D> Base(TMeshDef* AMesh)
    {
        std::vector<TPoint3D> base;
        for (int i = 0; i < AMesh->VertexSource()->GetLength(); ++i)
            base.push_back(AMesh->VertexSource()->GetVertex(i));
        return base;
    }

    TJointDef* joint = nullptr;
    std::unique_ptr<TVantrelModel> component;
};

inline TAnimationCachingFlags Flags(std::initializer_list<TAnimationCachingFlag> AFlags)
{
    TAnimationCachingFlags f = 0;
    for (auto x : AFlags) f |= static_cast<TAnimationCachingFlags>(1u << static_cast<unsigned>(x));
    return f;
}

} // namespace bake
