// Skinning of one 100k-vertex mesh bound to a chain of 64 joints (four weights per vertex),
// per frame: the CPU path (joint offsets, then every vertex moved) beside the baked-frame path
// (the frame for the time looked up; the armature leaves the vertices alone). The bake itself
// runs once before the baked figures and is measured in animation_bake.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/assets/model_component.h"
#include "bench/memory_buffer.h"
#include "lib/context/backend.h"
#include "lib/context/buffers.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/scene/animation.h"
#include "lib/scene/armature.h"
#include "lib/scene/scene_classes.h"

using namespace vantrel;

namespace {

// Times two ways of posing one skinned grid. TScene assembles a definition (mesh, joint chain,
// skin weights, one animation), then loads a model that borrows it and starts the animation. The
// CPU benchmark steps the skeleton and lets AnimateSkin move the vertices. The baked one installs
// in-memory buffers, caches the animation through the definition and then only selects a frame by
// index before the same AnimateSkin call.
constexpr int Joints = 64;
constexpr int Side = 317; // 317 x 317 = 100 489 vertices

using bench_support::TMemoryBuffer;

// A grid in the plane z = 0 over x = 0..64; joint j sits at x = j along a chain and each
// vertex takes joints j..j+3 of its column by falling weights. Every joint bends a little
// over one second.
struct TScene {
    // Owns the definition that Model borrows, so it has to outlive Model.
    std::unique_ptr<TModelDef> Def = std::make_unique<TModelDef>(nullptr, nullptr);
    std::unique_ptr<TVantrelModel> Model;
    // Not owned: it points into Def and is valid only while Def lives.
    TAnimationDef* Animation = nullptr;

    TScene()
    {
        RegisterSceneClasses();
        Def->SetId("bench");
        auto mesh = std::make_unique<TMeshDef>(Def.get());
        mesh->SetId("skin_mesh");
        std::vector<TVertexData> vertices(static_cast<size_t>(Side * Side));
        // Vertices lie row by row at y * Side + x. The last column lands at 316 * 64 / 317, about
        // 63.8, so the truncated x stays within joints 0 to 63.
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                vertices[static_cast<size_t>(y * Side + x)].Position =
                    TPoint3D(static_cast<float>(x) * Joints / Side, static_cast<float>(y) / Side, 0);
        std::vector<TTriangleIndex> triangles;
        // Both loops stop one short because a cell reaches into the next row and column. The first
        // cell gives triangles 0, 317, 1 and 1, 317, 318; in all there are 316 * 316 * 2 =
        // 199,712.
        for (Cardinal y = 0; y + 1 < Side; ++y)
            for (Cardinal x = 0; x + 1 < Side; ++x) {
                const Cardinal a = y * Side + x;
                triangles.push_back({a, a + Side, a + 1});
                triangles.push_back({a + 1, a + Side, a + Side + 1});
            }
        mesh->AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
        mesh->AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
        // Taken before the move below empties the unique_ptr; the controller needs it later.
        TMeshDef* meshDef = mesh.get();
        Def->AddMesh(std::move(mesh));

        TArmatureDef* armature = Def->AddArmature(std::make_unique<TArmatureDef>(Def.get()));
        armature->SetId("rig");
        std::vector<TJointDef*> joints;
        auto root = std::make_unique<TJointDef>(armature);
        root->SetId("j0");
        joints.push_back(root.get());
        armature->SetRoot(std::move(root));
        for (int j = 1; j < Joints; ++j) {
            auto joint = std::make_unique<TJointDef>(armature);
            joint->SetId("j" + std::to_string(j));
            joint->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
            // Each joint hangs under the previous one, so the unit offsets add up along the chain.
            // The vector keeps plain pointers while the joint tree holds the objects.
            joints.push_back(joints.back()->AddJoint(std::move(joint)));
        }
        TControllerDef* ctrl = Def->AddController(std::make_unique<TControllerDef>(meshDef));
        ctrl->SetId("skin");
        ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
        std::vector<TJointRefDef*> refs;
        // Linked in chain order, so refs[j] belongs to joints[j]; the weight loop relies on that.
        for (TJointDef* j : joints) refs.push_back(ctrl->Skin()->LinkJoint(j));
        // The weights sum to 1, so a vertex is a plain average of its four joints' results.
        const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
        for (int i = 0; i < Side * Side; ++i) {
            // The cap of 60 keeps j0 + 3 within the 64 joints: x = 10.7 takes joints 10 to 13,
            // while x = 63.8 takes 60 to 63.
            const int j0 = std::min(Joints - 4, static_cast<int>(vertices[static_cast<size_t>(i)].Position.X));
            for (int k = 0; k < 4; ++k) {
                // Influences are stored by joint, not by vertex. Indices and Weights run in
                // parallel, so each index needs its weight pushed at the same time.
                refs[static_cast<size_t>(j0 + k)]->Indices.push_back(i);
                refs[static_cast<size_t>(j0 + k)]->Weights.push_back(weights[k]);
            }
        }
        ctrl->Skin()->AddSkeleton(std::make_unique<TJointRefDef>(joints[0], ctrl, true));
        armature->AddController(ctrl);

        Animation = Def->AddEmptyAnimation("bend");
        // The root has no stage and stays still; the other 63 joints get one each.
        for (int j = 1; j < Joints; ++j) {
            auto stage = std::make_unique<TAnimationStageDef>(Animation);
            stage->SetId("s" + std::to_string(j));
            stage->SetReference(joints[static_cast<size_t>(j)]);
            auto inter = std::make_unique<TTransformationInterpolatorDef>(stage.get());
            inter->Duration = 1;
            // Equal to the joint's own transform, so the key at time 0 is the unbent pose. At time
            // 1 the turns add up along the chain to 63 * 0.05 = 3.15 radians, about half a circle.
            const TMatrix3D rest = TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0));
            inter->AddKey(0, rest, TInterpolationType::Linear);
            inter->AddKey(1, TMatrix3D::CreateRotationZ(0.05f) * rest, TInterpolationType::Linear);
            stage->AddInterpolator(std::move(inter));
            Animation->AddStage(std::move(stage));
        }
        Model = std::make_unique<TVantrelModel>(nullptr);
        // Loaded last, once the mesh, skin and animation are all in the definition.
        Model->LoadFromBorrowedDefinition(Def.get());
        Model->AnimationManager()->PlayAnimation("bend");
    }
    ~TScene()
    {
        // The model goes first because it still refers to the borrowed definition; the written
        // order holds even if the members are rearranged.
        Model.reset();
        Def.reset();
    }
};

void BM_SkinningCpu(benchmark::State& AState)
{
    TScene scene;
    TVantrelAnimation* anim = scene.Model->AnimationManager()->Current();
    TVantrelArmature* armature = scene.Model->GetFirstArmature();
    for (auto _ : AState) {
        anim->Skeleton()->ProcessAnimationRemote(0, 1.0f / 60);
        armature->AnimateSkin(nullptr);
        // Uses the vertex buffer pointer so that the compiler cannot treat the result as unused.
        benchmark::DoNotOptimize(armature->Meshes()[0]->GetMeshData().GetVertexBuffer().GetBuffer());
    }
    AState.counters["vertices"] = Side * Side;
    AState.counters["joints"] = Joints;
}
BENCHMARK(BM_SkinningCpu)->Unit(benchmark::kMillisecond);

void BM_SkinningBakedFrame(benchmark::State& AState)
{
    TContextBackend backend = ContextBackend();
    // Only the buffer factory is replaced in this copy of the backend; the other entries stay as
    // they were.
    backend.BufferObjectClass = [](TBufferUsage u, TBufferBindingTarget t, void* c) -> std::unique_ptr<TBufferObject> {
        return std::make_unique<TMemoryBuffer>(u, t, c);
    };
    // Declared outside the inner block, so the scene and its buffers are destroyed before this
    // scope ends.
    const TContextBackendScope memoryBuffers(backend);
    {
        TScene scene;
        // The enum value is a bit position, not a mask: a value of 3 would give 8.
        const TAnimationCachingFlags positions = 1u << static_cast<unsigned>(TAnimationCachingFlag::VertexPosition);
        scene.Def->CacheAnimations({}, positions, scene.Model.get());
        TVantrelAnimation* anim = scene.Model->AnimationManager()->Current();
        anim->Start();
        TVantrelArmature* armature = scene.Model->GetFirstArmature();
        TMeshDef* mesh = armature->Meshes()[0]->MeshDef();
        int frame = 0;
        for (auto _ : AState) {
            // Wraps round at the end: with 30 frames, iteration 30 selects frame 0 again.
            // FrameCount must not be zero here, so the bake has to come before the loop.
            anim->SetFixedCacheFrame(frame++ % anim->FrameCount());
            armature->AnimateSkin(nullptr); // Ready: returns at once
            benchmark::DoNotOptimize(anim->GetCurrentCachedFrame(mesh));
        }
        anim->Stop();
    }
}
BENCHMARK(BM_SkinningBakedFrame)->Unit(benchmark::kMillisecond);

} // namespace
