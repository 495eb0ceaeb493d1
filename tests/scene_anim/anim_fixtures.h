#pragma once
// The animation tests' shared pieces: a hand-driven animation clock, the class registration,
// and a two-bone skinned strip (a model definition with a mesh, an armature, a skin
// controller and an animation that bends the second bone), with the reference pose computed
// here independently of the armature's skinning.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/ani_timer.h"
#include "lib/assets/model_component.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/scene/animation.h"
#include "lib/scene/armature.h"
#include "lib/scene/joint.h"
#include "lib/scene/scene_classes.h"

namespace vantrel::animtest {

// The shared animation timer reads this clock while the object lives.
class TAnimClock
{
public:
    TAnimClock()
    {
        fmx::TAniThread::Instance().SetClock([this] { return Now; });
    }
    ~TAnimClock() { fmx::TAniThread::Instance().SetClock(nullptr); }
    TAnimClock(const TAnimClock&) = delete;
    TAnimClock& operator=(const TAnimClock&) = delete;
    // Moves the clock and runs one timer step at the new time.
    void Advance(double ASeconds)
    {
        Now += ASeconds;
        fmx::TAniThread::Instance().Step(Now);
    }
    double Now = 100.0;
};

class AnimTest : public ::testing::Test
{
protected:
    void SetUp() override { RegisterSceneClasses(); }
    TAnimClock clock;
};

inline bool Near(const TPoint3D& A, const TPoint3D& B, float ATol = 1e-4f)
{
    return std::abs(A.X - B.X) <= ATol && std::abs(A.Y - B.Y) <= ATol && std::abs(A.Z - B.Z) <= ATol;
}

// Ten vertices in five columns x = -0.8 .. 0.8 (rows y = -0.1, 0.1) in clip space. Bone 0 sits
// at (-0.8, 0, 0), bone 1 at its child place (0.8, 0, 0) from it, i.e. at the origin. Columns
// 0 and 1 follow bone 0, column 2 both by halves, columns 3 and 4 bone 1. The animation turns
// bone 1 by 90 degrees about Z over one second (the key matrices blended rigidly).
struct TStrip {
    static constexpr int Columns = 5;
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* Mesh = nullptr;
    TArmatureDef* Armature = nullptr;
    TJointDef* Bone0 = nullptr;
    TJointDef* Bone1 = nullptr;
    TControllerDef* Controller = nullptr;
    TAnimationDef* Animation = nullptr;
    TMatrix3D Key0 = TMatrix3D::CreateTranslation(TPoint3D(0.8f, 0, 0));
    TMatrix3D Key1 = TMatrix3D::CreateRotationZ(1.5707964f) * TMatrix3D::CreateTranslation(TPoint3D(0.8f, 0, 0));
    std::vector<TPoint3D> Bind;
    std::vector<float> Weight1; // bone 1's weight per vertex; bone 0 has the rest

    explicit TStrip(float ADuration = 1.0f, bool ALoop = false)
    {
        Model->SetId("strip_model");
        auto mesh = std::make_unique<TMeshDef>(Model.get());
        mesh->SetId("strip");
        std::vector<TVertexData> vertices;
        for (int c = 0; c < Columns; ++c)
            for (int r = 0; r < 2; ++r) {
                TVertexData v;
                v.Position = TPoint3D(-0.8f + 0.4f * static_cast<float>(c), r ? 0.1f : -0.1f, 0);
                v.Normal = TPoint3D(0, 0, 1);
                vertices.push_back(v);
                Bind.push_back(v.Position);
                Weight1.push_back(c < 2 ? 0.0f : (c == 2 ? 0.5f : 1.0f));
            }
        std::vector<TTriangleIndex> triangles;
        for (Cardinal c = 0; c + 1 < Columns; ++c) {
            const Cardinal a = c * 2, b = a + 1, d = a + 2, e = a + 3;
            // Clockwise seen from +z, the side the context draws.
            triangles.push_back({a, b, d});
            triangles.push_back({b, e, d});
        }
        mesh->AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
        mesh->AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
        Mesh = mesh.get();
        Model->AddMesh(std::move(mesh));

        Armature = Model->AddArmature(std::make_unique<TArmatureDef>(Model.get()));
        Armature->SetId("rig");
        auto bone0 = std::make_unique<TJointDef>(Armature);
        bone0->SetId("bone0");
        bone0->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(-0.8f, 0, 0)));
        Bone0 = bone0.get();
        Armature->SetRoot(std::move(bone0));
        auto bone1 = std::make_unique<TJointDef>(Armature);
        bone1->SetId("bone1");
        bone1->SetTransform(Key0);
        Bone1 = Bone0->AddJoint(std::move(bone1));

        Controller = Model->AddController(std::make_unique<TControllerDef>(Mesh));
        Controller->SetId("skin");
        Controller->SetSkin(std::make_unique<TSkinDef>(Controller));
        TSkinDef* skin = Controller->Skin();
        TJointRefDef* r0 = skin->LinkJoint(Bone0);
        TJointRefDef* r1 = skin->LinkJoint(Bone1);
        for (int i = 0; i < static_cast<int>(Bind.size()); ++i) {
            if (Weight1[static_cast<size_t>(i)] < 1) {
                r0->Indices.push_back(i);
                r0->Weights.push_back(1 - Weight1[static_cast<size_t>(i)]);
            }
            if (Weight1[static_cast<size_t>(i)] > 0) {
                r1->Indices.push_back(i);
                r1->Weights.push_back(Weight1[static_cast<size_t>(i)]);
            }
        }
        skin->AddSkeleton(std::make_unique<TJointRefDef>(Bone0, Controller, true));
        Armature->AddController(Controller);

        Animation = Model->AddEmptyAnimation("bend");
        auto stage = std::make_unique<TAnimationStageDef>(Animation);
        stage->SetId("bend_bone1");
        stage->SetReference(Bone1);
        auto inter = std::make_unique<TTransformationInterpolatorDef>(stage.get());
        inter->SetId("bend_matrix");
        inter->Duration = ADuration;
        inter->Loop = ALoop;
        inter->AddKey(0, Key0, TInterpolationType::Linear);
        inter->AddKey(1, Key1, TInterpolationType::Linear);
        stage->AddInterpolator(std::move(inter));
        Animation->AddStage(std::move(stage));
    }

    // Bone 1's key matrix at fraction AF.
    TMatrix3D KeyAt(float AF) const
    {
        // Blended rigidly: both keys place the bone at (0.8, 0, 0); the turn grows with AF.
        return TMatrix3D::CreateRotationZ(1.5707964f * AF) * TMatrix3D::CreateTranslation(TPoint3D(0.8f, 0, 0));
    }

    // The skinned place of vertex AIndex with bone 1's local matrix at fraction AF: bone 0
    // does not move (its offset is its inverse bind times its own place); bone 1 moves a bind
    // vertex by its inverse bind (the identity: it sits at the origin) times its animated
    // place relative to the armature.
    TPoint3D Expected(int AIndex, float AF) const
    {
        const TPoint3D p = Bind[static_cast<size_t>(AIndex)];
        const float w1 = Weight1[static_cast<size_t>(AIndex)];
        const TMatrix3D bone1 = KeyAt(AF) * TMatrix3D::CreateTranslation(TPoint3D(-0.8f, 0, 0));
        const TPoint3D moved = p * bone1;
        return p * (1 - w1) + moved * w1;
    }
};

} // namespace vantrel::animtest
