// The viewer's start-up sample loaded through the model component: the skeleton, the skin
// weights and the key frames its generator (tools/make_elf_sample.py) writes, and a skin that
// moves with the walk.

#include "lib/assets/model_component.h"
#include "lib/scene/light.h"
#include "lib/formats/dae/dae_model.h"
#include "lib/viewport/engine_startup.h"
#include "tests/scene_anim/anim_fixtures.h"

#include <filesystem>
#include <map>

using namespace vantrel;

namespace {

const std::string kSample = std::string(SHAPELOOM_TEST_SOURCE_DIR) + "/../../app/samples/elf-rigged-anim-walk.dae";

class ElfSample : public animtest::AnimTest
{
protected:
    void SetUp() override
    {
        InitializeEngine();
        animtest::AnimTest::SetUp();
    }
};

// Weight -> number of influences of that weight, per joint.
std::map<float, int> WeightCounts(const TJointRefDef& ARef)
{
    std::map<float, int> counts;
    for (Single w : ARef.Weights) ++counts[w];
    return counts;
}

} // namespace

TEST_F(ElfSample, LoadsSkeletonWeightsAndKeysAndWalks)
{
    std::unique_ptr<TVantrelModel> model(
        TVantrelModel::LoadNewModelFromFile(nullptr, TVantrelLoadOptions::Create(kSample, nullptr, nullptr)));
    ASSERT_NE(model, nullptr);
    TModelDef* def = model->ModelDef();
    ASSERT_NE(def, nullptr);

    // Seven joints in the generator's order; each box corner is one of 8 boxes x 24 vertices.
    ASSERT_NE(def->Controllers(), nullptr);
    ASSERT_EQ(def->Controllers()->size(), 1u);
    auto* controller = dynamic_cast<TDAEController*>((*def->Controllers())[0].get());
    ASSERT_NE(controller, nullptr);
    TDAESkin* skin = controller->DAESkin();
    const std::vector<std::string> joints{"Hips", "Spine", "Head", "LeftArm", "RightArm", "LeftUpLeg", "RightUpLeg"};
    EXPECT_EQ(skin->FJointIds, joints);
    ASSERT_EQ(skin->LinkedJoints().size(), joints.size());
    for (const auto& name : joints) EXPECT_NE(model->FindControlByDeepSearch(name), nullptr) << name;

    // The torso's lower corners (12 of its 24 vertices) are half hips, half spine; every other
    // vertex follows one joint fully: legs and arms one box each, the head its box and two ears.
    const std::map<std::string, std::map<float, int>> expected{
        {"Hips", {{0.5f, 12}}},
        {"Spine", {{0.5f, 12}, {1.0f, 12}}},
        {"Head", {{1.0f, 72}}},
        {"LeftArm", {{1.0f, 24}}},
        {"RightArm", {{1.0f, 24}}},
        {"LeftUpLeg", {{1.0f, 24}}},
        {"RightUpLeg", {{1.0f, 24}}},
    };
    for (const auto& [name, counts] : expected) {
        const TJointRefDef* ref = skin->GetJointRef(std::string_view(name));
        ASSERT_NE(ref, nullptr) << name;
        EXPECT_EQ(WeightCounts(*ref), counts) << name;
        EXPECT_EQ(ref->Indices.size(), ref->Weights.size()) << name;
    }

    // One animation, a stage per joint but the head, nine keys over one second.
    ASSERT_NE(def->Animations(), nullptr);
    ASSERT_EQ(def->Animations()->size(), 1u);
    TAnimationDef* animation = (*def->Animations())[0].get();
    ASSERT_EQ(animation->Stages().size(), 6u);
    for (const auto& stage : animation->Stages()) {
        SCOPED_TRACE(stage->Id());
        ASSERT_EQ(stage->Interpolators().size(), 1u);
        auto* interpolator = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
        ASSERT_NE(interpolator, nullptr);
        EXPECT_FLOAT_EQ(interpolator->Duration, 1.f);
        ASSERT_EQ(interpolator->KeysCount(), 9);
        for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(interpolator->Keys()[k]->Key, float(k) / 8) << k;
    }

    // Played, the skin at a quarter of the loop (legs swung fully) differs from the start.
    TVantrelArmature* armature = model->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    ASSERT_FALSE(armature->Meshes().empty());
    TVantrelMesh* mesh = armature->Meshes()[0];
    ASSERT_NE(model->AnimationManager()->PlayAnimation(animation->Id()), nullptr);
    const auto skinned = [&] {
        armature->AnimateSkin(nullptr);
        const fmx::TVertexBuffer& vb = mesh->GetMeshData().GetVertexBuffer();
        std::vector<TPoint3D> points;
        for (int i = 0; i < vb.GetLength(); ++i) points.push_back(vb.GetVertex(i));
        return points;
    };
    const std::vector<TPoint3D> start = skinned();
    ASSERT_EQ(start.size(), 192u);
    clock.Advance(0.25);
    const std::vector<TPoint3D> quarter = skinned();
    ASSERT_EQ(quarter.size(), start.size());
    int moved = 0;
    for (size_t i = 0; i < start.size(); ++i) moved += animtest::Near(start[i], quarter[i], 1e-3f) ? 0 : 1;
    EXPECT_GT(moved, 96); // at least the legs and arms
}

// A public file that writes each of its two lights twice under one id builds: each light gets
// a component of its own.
TEST_F(ElfSample, AFileWithTwoLightsUnderOneIdBuilds)
{
    const std::string file = "/usr/share/assimp/models/Collada/cube_tristrips.dae";
    if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << file << " is not installed (assimp-testmodels)";
    std::unique_ptr<TVantrelModel> model(
        TVantrelModel::LoadNewModelFromFile(nullptr, TVantrelLoadOptions::Create(file, nullptr, nullptr)));
    ASSERT_NE(model, nullptr);
    int lights = 0;
    for (int i = 0; i < model->ComponentCount(); ++i)
        lights += dynamic_cast<TVantrelLight*>(model->Components(i)) != nullptr;
    EXPECT_EQ(lights, 4);
}
