// Model animations built from definitions on the model component, their frame counts and
// baked-frame playback, and the animation manager's bookkeeping and play order.

#include "framework/core/log.h"
#include "lib/context/buffers.h"
#include "tests/defs_cache/bake_fixture.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/test_support.h"

#include <functional>

namespace vantrel::animtest {
namespace {

using Animation = AnimTest;

// The model borrows the definition and the strip goes on owning it, so a strip has to outlive the
// model built from it. In each test the strip is declared before the model.
std::unique_ptr<TVantrelModel> Build(TStrip& AStrip)
{
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(AStrip.Model.get());
    return model;
}

TEST_F(Animation, FrameCountsAtSixtyFramesASecond)
{
    // Duration times 60: 1.5 s gives 90 frames; 1.51 s gives 90.6, counted as 91, so a part frame
    // is not cut off. A zero duration gives no frames, not one.
    const std::pair<float, int> cases[] = {{1.5f, 90}, {1.51f, 91}, {0.0f, 0}};
    for (const auto& [duration, frames] : cases) {
        TStrip strip(duration);
        auto model = Build(strip);
        TVantrelAnimation* anim = model->AnimationManager()->GetAnimation("bend");
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim->FrameRate(), 60);
        EXPECT_EQ(anim->FrameCount(), frames) << duration;
        EXPECT_EQ(anim->Skeleton()->Interpolators().size(), 1u);
        EXPECT_EQ(anim->Skeleton()->GetParent(), model.get());
    }
}

// An interpolator that cannot be bound (no reference, no such control, a property the control
// lacks) is logged and skipped; the model loads and the animation's other interpolator, the
// strip's bend, still moves the bone.
TEST_F(Animation, UnboundInterpolatorsAreLoggedAndSkipped)
{
    // A definition that belongs to no model, so the search for its control finds nothing. The
    // lambda below holds it by reference, and it lives until the end of the test.
    TTransformDef elsewhere(nullptr);
    elsewhere.SetId("nowhere");
    struct TCase {
        const char* Name;
        std::function<void(TStrip&)> Break;
        const char* Logged;
    };
    const TCase cases[] = {
        {"no reference",
            [](TStrip& AStrip) {
                // A stage of its own without reference, holding a position interpolator.
                auto stage = std::make_unique<TAnimationStageDef>(AStrip.Animation);
                stage->SetId("loose");
                stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get()));
                AStrip.Animation->AddStage(std::move(stage));
            },
            "point3d interpolator definition loose reference not set"},
        {"no target",
            [&](TStrip& AStrip) {
                auto stage = std::make_unique<TAnimationStageDef>(AStrip.Animation);
                stage->SetId("far");
                stage->SetReference(&elsewhere);
                stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get()));
                stage->AddInterpolator(std::make_unique<TTransformationInterpolatorDef>(stage.get()));
                AStrip.Animation->AddStage(std::move(stage));
            },
            "position interpolator - target nowhere not found"},
        {"no property",
            [](TStrip& AStrip) {
                // This one joins the stage that bends bone 1, so the target is found and only the
                // path fails.
                TAnimationStageDef* stage = AStrip.Animation->Stages()[0].get();
                auto odd = std::make_unique<TTransformationInterpolatorDef>(stage);
                odd->Path = "Nonsense.Matrix";
                stage->AddInterpolator(std::move(odd));
            },
            "property Nonsense.Matrix not found on bone1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStrip strip;
        c.Break(strip);
        // Capturing starts before Build because the binding, and with it the logging, happens
        // while the model loads.
        fmx::TLogCapture log;
        auto model = Build(strip);
        EXPECT_TRUE(log.Contains(c.Logged));
        TVantrelAnimation* anim = model->AnimationManager()->GetAnimation("bend");
        ASSERT_NE(anim, nullptr);
        ASSERT_EQ(anim->Skeleton()->Interpolators().size(), 1u);
        EXPECT_GT(anim->Duration(), 0.0);
        auto* bone = dynamic_cast<TVantrelJoint*>(model->FindControlByDeepSearch("bone1"));
        ASSERT_NE(bone, nullptr);
        const TMatrix3D before = bone->GetTransformMatrix();
        model->AnimationManager()->PlayAnimation("bend");
        clock.Advance(0.5);
        const TMatrix3D after = bone->GetTransformMatrix();
        // At half a second bone 1 has turned 45 degrees. m11 falls from 1 to about 0.71 and m12
        // goes from 0 to about 0.71 in size, so the sum is near 1, far above the limit.
        EXPECT_GT(std::fabs(after.m11 - before.m11) + std::fabs(after.m12 - before.m12), 0.1f);
        anim->Stop();
    }
}

// Baking needs the fixture of the cache tests, so the class registration and the animation clock
// that AnimTest would supply are added here.
class CachedFrames : public bake::BakeTest
{
protected:
    void SetUp() override
    {
        bake::BakeTest::SetUp();
        RegisterSceneClasses();
    }
    TAnimClock clock;
};

TEST_F(CachedFrames, FrameForTheTransitionTimeOrTheFixedFrame)
{
    // 89 frames: at half time the product 44.5 rounds to the even 44.
    struct TCase {
        float Duration;
        int Frames, Expected;
    };
    // Duration times 60 gives the frame count, 1.48 s being 88.8 and so 89. Half of 90 is frame 45
    // exactly; the other case shows the rounding.
    const TCase cases[] = {{1.5f, 90, 45}, {1.48f, 89, 44}};
    for (const auto& [duration, frames, expected] : cases) {
        TStrip strip(duration);
        auto model = Build(strip);
        strip.Model->CacheAnimations({}, bake::Flags({TAnimationCachingFlag::VertexPosition}), model.get());
        ASSERT_EQ(strip.Animation->BufferingState(), TAnimationBufferingState::Ready);
        TVantrelAnimation* anim = model->AnimationManager()->GetAnimation("bend");
        ASSERT_EQ(anim->FrameCount(), frames);
        const auto& buffer = *strip.Animation->Buffers()->Find(strip.Mesh);
        EXPECT_EQ(anim->GetCurrentCachedFrame(strip.Mesh), nullptr); // a stopped animation shows none
        model->AnimationManager()->PlayAnimation("bend");
        clock.Advance(anim->Skeleton()->Duration / 2);
        ASSERT_FLOAT_EQ(anim->Skeleton()->TransitionTime(), 0.5f);
        EXPECT_EQ(anim->GetCurrentCachedFrame(strip.Mesh), buffer->Frames()[static_cast<size_t>(expected)].get());
        anim->SetFixedCacheFrame(5);
        EXPECT_EQ(anim->GetCurrentCachedFrame(strip.Mesh), buffer->Frames()[5].get());
        // Valid indices run from 0 to frames - 1. One past the end falls back to frame 0, not to
        // the last one.
        anim->SetFixedCacheFrame(frames);
        EXPECT_EQ(anim->FixedCacheFrame(), 0);
        // The clock has not moved in the meantime, so dropping the fixed frame brings back the
        // frame for half time.
        anim->UnsetFixedCacheFrame();
        EXPECT_EQ(anim->GetCurrentCachedFrame(strip.Mesh), buffer->Frames()[static_cast<size_t>(expected)].get());
        anim->Stop();
    }
}

// Three animations "a", "b", "c" registered in that order on a manager without mesh.
struct TThree {
    TVantrelAnimationManager manager;
    TModelDef def{nullptr, nullptr};
    TVantrelAnimation* a;
    TVantrelAnimation* b;
    TVantrelAnimation* c;
    TThree()
    {
        a = Add("a");
        b = Add("b");
        c = Add("c");
    }
    TVantrelAnimation* Add(const std::string& AId)
    {
        // Passing the manager here does not yet register the animation: AddAnimation below still
        // finds the id free and returns null.
        TVantrelAnimation* anim = TVantrelAnimation::CreateEx(&manager);
        anim->LoadFromAnimationDef(def.AddEmptyAnimation(AId));
        EXPECT_EQ(manager.AddAnimation(AId, anim), nullptr);
        return anim;
    }
};

TEST_F(Animation, ManagerKeepsAnimationsByIdAndPlaysInOrder)
{
    TThree t;
    TVantrelAnimationManager& m = t.manager;
    // A taken id returns the registered animation and changes nothing.
    TVantrelAnimation* extra = TVantrelAnimation::CreateEx(&m);
    // The refused animation is not taken over by the manager, so the caller frees it.
    EXPECT_EQ(m.AddAnimation("b", extra), t.b);
    delete extra;
    EXPECT_EQ(m.Animations().Count(), 3);

    // Nothing is current at first. Asking for the current animation is what selects one, so this
    // name check has to come before the next line.
    EXPECT_EQ(m.CurrentAnimationName(), "");
    EXPECT_EQ(m.Current(), t.a); // lazily the first
    EXPECT_EQ(m.PlayAnimation("b"), t.b);
    EXPECT_TRUE(t.b->IsRunning());
    EXPECT_EQ(m.PlayAnimation("b"), t.b); // already running: left alone
    EXPECT_TRUE(t.b->IsRunning());
    EXPECT_EQ(m.PlayAnimation("zzz"), nullptr);
    EXPECT_EQ(m.Current(), t.b);
    EXPECT_TRUE(t.b->IsRunning());

    EXPECT_EQ(m.PlayNextAnimation(), t.c);
    EXPECT_FALSE(t.b->IsRunning());        // the previous one stops
    EXPECT_EQ(m.PlayNextAnimation(), t.a); // wraps
    EXPECT_EQ(m.PlayPreviousAnimation(), t.c);
    EXPECT_EQ(m.PlayPreviousAnimation(), t.b);
    m.SetCurrentAnimationName("a");
    EXPECT_EQ(m.CurrentAnimationName(), "a");

    // An animation freed elsewhere leaves the manager; Clear frees the rest.
    delete t.c;
    EXPECT_EQ(m.GetAnimation("c"), nullptr);
    // Afterwards t.a and t.b point at freed objects, so only the manager is asked. With no
    // animation left, Current finds no first one to fall back on.
    m.Clear();
    EXPECT_TRUE(m.Animations().IsEmpty());
    EXPECT_EQ(m.Current(), nullptr);
}

TEST_F(Animation, ManagerPropertyMovesBetweenManagers)
{
    TThree t;
    TVantrelAnimationManager other;
    // Setting the manager is a move: the animation leaves the old one and is registered with the
    // new under the same id.
    t.b->SetManager(&other);
    EXPECT_EQ(t.manager.GetAnimation("b"), nullptr);
    EXPECT_EQ(other.GetAnimation("b"), t.b);
    EXPECT_EQ(t.b->Manager(), &other);

    // The source animation has a manager, but the duplicate does not take it over; the object
    // being filled must have its own before the call.
    TVantrelAnimation lone;
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { lone.DoDuplicate(t.a, nullptr); }),
        "failed to duplicate animation - missing animation manager reference");
}

TEST_F(Animation, SourceLoadsOnlyForAModelAndLogsWhy)
{
    fmx::TLogCapture log;
    TVantrelAnimation lone;
    // Without a model as owner the source is not loaded. It ends in a warning, not an exception.
    lone.SetSource("walk.v3d");
    EXPECT_TRUE(log.Contains("<WARNING> Owner of TVantrelAnimation \"walk.v3d\" not a TVantrelModel"));

    TStrip strip;
    auto model = Build(strip);
    TVantrelAnimation* bend = model->AnimationManager()->GetAnimation("bend");
    bend->SetSource("walk.v3d");
    EXPECT_TRUE(log.Contains("<WARNING> Existing TVantrelAnimation \"bend\" cannot be replaced with \"walk.v3d\""));

    // Under the model the file is read relative to the model's file; a missing one is logged
    // and the animation stays registered under the name.
    strip.Model->SetFilename("/nowhere/strip.v3d");
    TVantrelAnimation* added = TVantrelAnimation::CreateEx(model->AnimationManager());
    added->SetParent(model.get());
    added->SetSource("walk.zzz");
    EXPECT_TRUE(log.Contains("<ERROR> failed to auto-load TVantrelAnimation \"walk.zzz\" from \"/nowhere/walk.zzz\""));
    EXPECT_EQ(model->AnimationManager()->GetAnimation("walk.zzz"), added);
}

TEST_F(Animation, FirstStepAfterAStartCountsFromTheStart)
{
    // The timer last stepped 0.3 s before the start (a load in between); the first step 0.02 s
    // after the start shows the pose at 0.02 s, and the steps after it go on from there.
    TVantrelSegment target;
    auto* ani = new TPoint3DKeyAnimation(&target);
    ani->SetParent(&target);
    ani->AddElement(&target, true);
    // Keys sit at fractions of the duration, not at seconds.
    ani->AddKey(0)->SetDefaultValue(TPoint3D(0, 0, 0));
    ani->AddKey(1)->SetDefaultValue(TPoint3D(10, 0, 0));
    ani->Duration = 1;
    clock.Advance(0.1);
    // Moves the clock without a timer step. The start is at 100.4 with the last step at 100.1;
    // counting from that step, the next one at 100.42 would show 0.32 s and place X at 3.2, not
    // 0.2.
    clock.Now += 0.3;
    ani->Start();
    clock.Advance(0.02);
    EXPECT_NEAR(ani->CurrentTime(), 0.02f, 1e-5);
    EXPECT_TRUE(Near(target.Position().GetPoint(), TPoint3D(0.2f, 0, 0), 1e-4f));
    clock.Advance(0.05);
    EXPECT_NEAR(ani->CurrentTime(), 0.07f, 1e-5);
    ani->Stop();
}

TEST_F(Animation, ForceStepHonoursTheMinimumDelta)
{
    TVantrelSegment target;
    auto* ani = new TPoint3DKeyAnimation(&target);
    ani->SetParent(&target);
    ani->AddElement(&target, true);
    ani->AddKey(0)->SetDefaultValue(TPoint3D(0, 0, 0));
    ani->AddKey(1)->SetDefaultValue(TPoint3D(10, 0, 0));
    ani->Duration = 10;
    ani->Start();
    // The clock is moved by hand, without Advance, so that ForceStep alone decides whether a step
    // is made.
    clock.Now += 1;
    EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.5));
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 1);
    clock.Now += 0.25;
    // 0.25 s is less than the minimum of 0.5, so nothing moves. The time is not lost: at the next
    // call 0.75 s have passed since the last step, which takes the animation from 1 to 1.75.
    EXPECT_FALSE(TVantrelAnimationManager::ForceStep(0.5));
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 1);
    clock.Now += 0.5;
    EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.5));
    EXPECT_NEAR(ani->CurrentTime(), 1.75f, 1e-5);
    ani->Stop();
}

} // namespace
} // namespace vantrel::animtest
