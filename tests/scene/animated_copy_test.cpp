// Copies of animated models: the copy's manager, animations, key animations and skin are its
// own and play on its own objects, like the source's do on the source's.

#include <cmath>
#include <filesystem>

#include "lib/viewport/engine_startup.h"
#include "tests/scene_anim/anim_fixtures.h"

namespace vantrel::animtest {
namespace {

// Duplicates a model with TVantrelModel::Duplicate and checks the result twice over: first by
// object identity, so that nothing the copy plays on belongs to the source, then by skinned vertex
// positions while the test clock advances. The strip tests compare those positions with a computed
// reference, and the file tests compare the copy with its source at the same moments. Skinned is
// the common probe: it must run after each clock step, because it re-skins the mesh from the
// joints before reading the vertices. AsModel gives null for a copy of the wrong class, so tests
// assert on it before using it.
class AnimatedCopy : public AnimTest
{
protected:
    void SetUp() override
    {
        InitializeEngine();
        AnimTest::SetUp();
    }
};

TVantrelModel* AsModel(const std::unique_ptr<fmx::TComponent>& ACopy)
{
    return dynamic_cast<TVantrelModel*>(ACopy.get());
}

int CountOfClass(fmx::TComponent* ARoot, fmx::TClass AClass)
{
    // The search includes ARoot itself, so a root of the wanted class adds one to the count.
    std::vector<fmx::TComponent*> found;
    FindAllComponentsByClass(ARoot, AClass, found);
    return static_cast<int>(found.size());
}

std::vector<TPoint3D> Skinned(TVantrelArmature* AArmature, TVantrelMesh* AMesh)
{
    // Skinning comes first so that the vertex buffer reflects the joints' present pose. The points
    // are then copied out, which lets a caller keep one pose and compare it with a later one.
    AArmature->AnimateSkin(nullptr);
    const fmx::TVertexBuffer& vb = AMesh->GetMeshData().GetVertexBuffer();
    std::vector<TPoint3D> points;
    for (int i = 0; i < vb.GetLength(); ++i) points.push_back(vb.GetVertex(i));
    return points;
}

// The copy of the two-bone strip has one manager of its own with its own "bend", whose key
// animation drives the copy's bone; played, it bends the copy's strip as the reference says,
// the source staying in its bind pose, also once the source is gone.
TEST_F(AnimatedCopy, ACopyOfASkinnedModelPlaysOnItsOwnJoints)
{
    // Declared before the model and the copy, so it is destroyed after them: both refer to its
    // definition, which the model only borrows.
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    // The copy is made without an owner, so the unique_ptr is what frees it.
    std::unique_ptr<fmx::TComponent> copy(model->Duplicate(nullptr, false));
    TVantrelModel* clone = AsModel(copy);
    ASSERT_NE(clone, nullptr);

    TVantrelAnimationManager* manager = clone->AnimationManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager, model->AnimationManager());
    // Exactly one: a copy that kept a manager of its own and also received a clone of the source's
    // would show two here, and the lookup by name could then land in either.
    EXPECT_EQ(CountOfClass(clone, TVantrelAnimationManager::ClassInfo()), 1);
    TVantrelAnimation* bend = manager->GetAnimation("bend");
    TVantrelAnimation* sourceBend = model->AnimationManager()->GetAnimation("bend");
    ASSERT_NE(bend, nullptr);
    EXPECT_NE(bend, sourceBend);
    EXPECT_EQ(bend->Manager(), manager);
    EXPECT_EQ(bend->Owner(), manager);
    // The definition is the one thing shared with the source; the animation objects built from it
    // are separate.
    EXPECT_EQ(bend->Def(), strip.Animation);
    EXPECT_EQ(bend->FrameCount(), 60);
    EXPECT_EQ(manager->Animations().Count(), 1);
    ASSERT_NE(bend->Skeleton(), nullptr);
    EXPECT_NE(bend->Skeleton(), sourceBend->Skeleton());
    EXPECT_EQ(bend->Skeleton()->GetParent(), clone);
    EXPECT_EQ(CountOfClass(bend, TSkeletonKeyAnimation::ClassInfo()), 1);
    EXPECT_FLOAT_EQ(bend->Skeleton()->Duration, sourceBend->Skeleton()->Duration);

    auto* bone1 = dynamic_cast<TVantrelJoint*>(clone->FindControlByDeepSearch("bone1"));
    auto* sourceBone1 = dynamic_cast<TVantrelJoint*>(model->FindControlByDeepSearch("bone1"));
    ASSERT_NE(bone1, nullptr);
    EXPECT_NE(bone1, sourceBone1);
    // The size is asserted before the first element is taken below.
    ASSERT_EQ(bend->Skeleton()->Interpolators().size(), 1u);
    TPropertyKeyAnimation* key = bend->Skeleton()->Interpolators()[0];
    EXPECT_EQ(key->Owner(), bend);
    EXPECT_EQ(key->GetParent(), bone1);
    // Checking the parent is not enough: the key animation also keeps a table of the objects it
    // drives, and a source joint left there would make the copy's playback move the source.
    EXPECT_TRUE(key->Elements().ContainsKey(bone1));
    EXPECT_FALSE(key->Elements().ContainsKey(sourceBone1));

    TVantrelArmature* armature = clone->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    ASSERT_EQ(armature->Meshes().size(), 1u);
    TVantrelMesh* mesh = armature->Meshes()[0];
    EXPECT_EQ(mesh->Owner() == clone || mesh->GetParent() == clone, true);
    EXPECT_NE(mesh, model->GetFirstArmature()->Meshes()[0]);
    // The lookup goes from the strip's bone to a joint. Had it led to the source's joint, the
    // copy's mesh would follow bones that its own animation never moves.
    EXPECT_EQ(armature->FindJoint(strip.Bone1), bone1);

    ASSERT_EQ(manager->PlayAnimation("bend"), bend);
    EXPECT_FALSE(sourceBend->IsRunning());
    // A failed size check leaves only this lambda, not the test, but it does keep the loop from
    // indexing past the expected points.
    const auto expectBent = [&](float AAt) {
        const std::vector<TPoint3D> points = Skinned(armature, mesh);
        ASSERT_EQ(points.size(), strip.Bind.size());
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(Near(points[i], strip.Expected(static_cast<int>(i), AAt), 1e-4f))
                << "vertex " << i << " at " << AAt;
    };
    // The steps add up: the pose is checked at 0, 0.3 and 0.75 seconds. Step 0 checks the pose
    // straight after PlayAnimation, without moving the clock.
    for (float step : {0.0f, 0.3f, 0.45f}) {
        if (step > 0) clock.Advance(step);
        expectBent(std::min(1.0f, bend->Skeleton()->CurrentTime()));
    }
    // The source is skinned too before it is compared, so a joint moved by the copy's animation
    // would show up as a vertex away from its bind position.
    const std::vector<TPoint3D> sourcePoints =
        Skinned(model->GetFirstArmature(), model->GetFirstArmature()->Meshes()[0]);
    for (size_t i = 0; i < sourcePoints.size(); ++i)
        EXPECT_TRUE(Near(sourcePoints[i], strip.Bind[i], 1e-4f)) << "source vertex " << i;

    // From here sourceBend and sourceBone1 dangle and must not be used; bend, armature and mesh
    // belong to the copy and stay valid.
    model.reset();
    // Brings playback to 0.9 seconds, still below the cap of 1.0, so the strip has to keep bending
    // without its source.
    clock.Advance(0.15f);
    expectBent(std::min(1.0f, bend->Skeleton()->CurrentTime()));
}

// A copy made while the source plays has the same current animation, and it runs: from its
// own start, bending the copy's strip as the reference says.
TEST_F(AnimatedCopy, ACopyOfAPlayingModelPlays)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    ASSERT_NE(model->AnimationManager()->PlayAnimation("bend"), nullptr);
    // Puts the source at 0.4 seconds before copying, so that a position carried over can be told
    // from a fresh start.
    clock.Advance(0.4);
    std::unique_ptr<fmx::TComponent> copy(model->Duplicate(nullptr, false));
    TVantrelModel* clone = AsModel(copy);
    ASSERT_NE(clone, nullptr);
    TVantrelAnimationManager* manager = clone->AnimationManager();
    EXPECT_EQ(manager->CurrentAnimationName(), "bend");
    TVantrelAnimation* bend = manager->GetAnimation("bend");
    ASSERT_NE(bend, nullptr);
    EXPECT_TRUE(bend->IsRunning());
    // Copying must not stop or take over the source's playback.
    EXPECT_TRUE(model->AnimationManager()->Current()->IsRunning());
    clock.Advance(0.25);
    const float at = bend->Skeleton()->CurrentTime();
    // A copy that had inherited the source's position would be at 0.65 here instead of 0.25.
    EXPECT_NEAR(at, 0.25f, 1e-4f);
    TVantrelArmature* armature = clone->GetFirstArmature();
    const std::vector<TPoint3D> points = Skinned(armature, armature->Meshes()[0]);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_TRUE(Near(points[i], strip.Expected(static_cast<int>(i), at), 1e-4f)) << "vertex " << i;
}

// A loaded file with a skinned, animated mesh: source and copy, played together, skin their
// meshes alike at every step, and the walk moves them.
void ExpectCopyPlaysAlike(TAnimClock& AClock, const std::string& APath)
{
    // The skip returns from this helper only, so callers should have nothing after the call that
    // depends on the model.
    if (!std::filesystem::exists(APath)) GTEST_SKIP() << APath << " not installed";
    std::unique_ptr<TVantrelModel> model(
        TVantrelModel::LoadNewModelFromFile(nullptr, TVantrelLoadOptions::Create(APath, nullptr, nullptr)));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->AnimationManager()->GetFirstAnimation(), nullptr);
    std::unique_ptr<fmx::TComponent> copy(model->Duplicate(nullptr, false));
    TVantrelModel* clone = AsModel(copy);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->AnimationManager()->Animations().Count(), model->AnimationManager()->Animations().Count());

    TVantrelArmature* armature = model->GetFirstArmature();
    TVantrelArmature* cloneArmature = clone->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    ASSERT_NE(cloneArmature, nullptr);
    ASSERT_EQ(cloneArmature->Meshes().size(), armature->Meshes().size());
    ASSERT_FALSE(armature->Meshes().empty());
    TVantrelMesh* mesh = armature->Meshes()[0];
    TVantrelMesh* cloneMesh = cloneArmature->Meshes()[0];
    EXPECT_NE(cloneMesh, mesh);

    // The id is read from the source and used on both managers, so the copy must have kept it.
    const std::string id = model->AnimationManager()->GetFirstAnimation()->Id();
    ASSERT_NE(model->AnimationManager()->PlayAnimation(id), nullptr);
    ASSERT_NE(clone->AnimationManager()->PlayAnimation(id), nullptr);
    EXPECT_NE(clone->AnimationManager()->Current(), model->AnimationManager()->Current());
    // The copy's pose before the clock moves, the baseline for counting moved vertices.
    const std::vector<TPoint3D> start = Skinned(cloneArmature, cloneMesh);
    int moved = 0;
    // Cumulative times are 0, 0.125, 0.375 and 0.675 seconds; one Advance moves both models, which
    // keeps them in step.
    for (double step : {0.0, 0.125, 0.25, 0.3}) {
        SCOPED_TRACE(step);
        if (step > 0) AClock.Advance(step);
        const std::vector<TPoint3D> expected = Skinned(armature, mesh);
        const std::vector<TPoint3D> points = Skinned(cloneArmature, cloneMesh);
        ASSERT_EQ(points.size(), expected.size());
        int differ = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            differ += Near(points[i], expected[i], 1e-4f) ? 0 : 1;
            // Counts over all steps, with a tolerance ten times wider than the comparison above,
            // so rounding noise does not pass for movement.
            moved += Near(points[i], start[i], 1e-3f) ? 0 : 1;
        }
        EXPECT_EQ(differ, 0);
    }
    // Without this, two models that both stand still would agree at every step and pass.
    EXPECT_GT(moved, 0);
}

TEST_F(AnimatedCopy, ACopyOfTheViewersSamplePlaysItsWalkLikeTheSource)
{
    ExpectCopyPlaysAlike(clock, std::string(SHAPELOOM_TEST_SOURCE_DIR) + "/../../app/samples/elf-rigged-anim-walk.dae");
}

TEST_F(AnimatedCopy, ACopyOfASkinnedGltfPlaysLikeTheSource)
{
    ExpectCopyPlaysAlike(clock, "/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf");
}

} // namespace
} // namespace vantrel::animtest
