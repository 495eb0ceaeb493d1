// Property key animations on plain scene objects: the key search, the five blends, the load
// from interpolator definitions, the caching step, the skeleton clock and the point animation.

#include <cmath>

#include "framework/core/log.h"
#include "lib/scene/mesh.h"
#include "lib/scene/transform.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/test_support.h"

namespace vantrel::animtest {
namespace {

using KeyAnimation = AnimTest;

// Keys at the given times with values (10·i, 0, 0), the target as element and parent.
TPoint3DKeyAnimation* PointKeys(TVantrelTransform& ATarget, std::initializer_list<float> ATimes)
{
    auto* ani = new TPoint3DKeyAnimation(&ATarget);
    ani->SetParent(&ATarget);
    ani->AddElement(&ATarget, true);
    ani->Duration = 1;
    float v = 0;
    for (float t : ATimes) {
        ani->AddKey(t)->SetValue(&ATarget, TPoint3D(v, 0, 0));
        v += 10;
    }
    return ani;
}

TEST_F(KeyAnimation, PointKeysFollowTheTimerAndTheFirstEnclosingPair)
{
    struct TCase {
        std::initializer_list<float> Times;
        double At;
        float ExpectedX; // NAN: the position stays untouched
    };
    const TCase cases[] = {
        {{0, 1}, 0.25, 2.5f},
        {{0, 1}, 1.0, 10.0f},
        // Keys 0, 0.5, 0.5, 1 at 0.5: the pair (0, 0.5) is taken.
        {{0, 0.5f, 0.5f, 1}, 0.5, 10.0f},
        // Two keys at the same time change nothing; neither does a single key.
        {{0.5f, 0.5f}, 0.5, NAN},
        {{0}, 0.5, NAN},
    };
    for (const TCase& c : cases) {
        TVantrelSegment target;
        target.Position().SetPoint(TPoint3D(-7, 0, 0));
        TPoint3DKeyAnimation* ani = PointKeys(target, c.Times);
        ani->Start();
        if (c.At > 0) clock.Advance(c.At);
        const float x = target.Position().GetX();
        if (std::isnan(c.ExpectedX))
            EXPECT_FLOAT_EQ(x, -7) << c.At;
        else
            EXPECT_NEAR(x, c.ExpectedX, 1e-4) << c.At;
        ani->Stop();
    }
}

TEST_F(KeyAnimation, EachKindBlendsItsOwnWay)
{
    TVantrelSegment joint;
    // Transformation keys without a value for the element nor a default: the identity, blended
    // with a translation.
    auto* matrix = new TTransformationKeyAnimation(&joint);
    matrix->SetParent(&joint);
    matrix->AddElement(&joint, true);
    matrix->AddKey(0);
    matrix->AddKey(1)->SetDefaultValue(TMatrix3D::CreateTranslation(TPoint3D(4, 0, 0)));
    matrix->Duration = 2;
    matrix->ProcessCachingTick(0, 0.5f);
    EXPECT_NEAR(joint.GetTransformMatrix().m41, 1, 1e-4);
    EXPECT_NEAR(joint.GetTransformMatrix().m11, 1, 1e-4);
    EXPECT_FLOAT_EQ(matrix->TransitionTime(), 0.25f);

    // Quaternions halfway between the identity and 90 degrees about Z: 45 degrees.
    auto* quat = new TQuaternion3DKeyAnimation(&joint);
    quat->SetParent(&joint);
    quat->AddElement(&joint, true);
    quat->AddKey(0)->SetDefaultValue(fmx::TQuaternion3D::Identity());
    quat->AddKey(1)->SetDefaultValue(fmx::TQuaternion3D::Create(TPoint3D(0, 0, 1), 1.5707964f));
    quat->Duration = 1;
    quat->ProcessCachingTick(0, 0.5f);
    const TPoint3D turned = TPoint3D(1, 0, 0) * joint.Quaternion().ToMatrix3D();
    EXPECT_NEAR(std::abs(turned.X), std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(std::abs(turned.Y), std::sqrt(0.5f), 1e-4);

    // Coordinates: the result has the first key's length; a vertex the second lacks stays.
    // A standalone definition: the mesh that refers to it frees it.
    auto* def = new TMeshDef(nullptr);
    std::vector<TVertexData> corners(3);
    for (auto& c : corners) c.Position = TPoint3D(9, 9, 9);
    def->AddVertices(corners, 0, 3);
    const Cardinal triangle[] = {0, 1, 2};
    def->AddIndices(triangle, 0, 3, 0);
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    auto* coords = new TCoordinateKeyAnimation(&mesh);
    coords->SetParent(&mesh);
    coords->AddElement(&mesh, true);
    coords->AddKey(0)->SetValue(&mesh, {TPoint3D(0, 0, 0), TPoint3D(2, 0, 0), TPoint3D(5, 5, 5)});
    coords->AddKey(1)->SetValue(&mesh, {TPoint3D(2, 0, 0), TPoint3D(4, 0, 0)});
    coords->Duration = 1;
    coords->ProcessCachingTick(0, 0.5f);
    const std::vector<TPoint3D> got = mesh.GetCoordinates();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(Near(got[0], TPoint3D(1, 0, 0)));
    EXPECT_TRUE(Near(got[1], TPoint3D(3, 0, 0)));
    EXPECT_TRUE(Near(got[2], TPoint3D(5, 5, 5)));

    // Only matrix keys can be transformed.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { quat->Transform(TMatrix3D::Identity()); }),
        "TQuaternion3DKeyAnimation.Transform not supported yet");
    matrix->Transform(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
    EXPECT_FLOAT_EQ(matrix->Keys()[1]->GetDefaultValue().m41, 8);
    EXPECT_FLOAT_EQ(matrix->Keys()[0]->GetDefaultValue().m11, 1); // fallback, not stored
}

TEST_F(KeyAnimation, LoadingFromAnInterpolatorDefinition)
{
    TVantrelSegment target;
    TPoint3DInterpolatorDef def(nullptr);
    def.SetId("walk");
    def.Duration = -2;
    def.Loop = false;
    def.AddKey(0, TPoint3D(1, 0, 0), TInterpolationType::Linear);
    def.AddKey(1, TPoint3D(3, 0, 0), TInterpolationType::Linear);

    auto* ani = new TPoint3DKeyAnimation(&target);
    ani->AddElement(&target, true);
    ani->LoadFromInterpolatorDef(&def);
    EXPECT_EQ(ani->QualifiedName(), "walk");
    EXPECT_EQ(ani->Def(), &def);
    EXPECT_FLOAT_EQ(ani->Duration, -2);
    EXPECT_TRUE(ani->Inverse); // a negative duration plays backwards
    EXPECT_FALSE(ani->Enabled());
    ASSERT_EQ(ani->Keys().size(), 2u);
    EXPECT_EQ(ani->Keys()[1]->GetValue(&target), TPoint3D(3, 0, 0));
    EXPECT_EQ(ani->Keys()[1]->GetDefaultValue(), TPoint3D(0, 0, 0)); // only elements get values

    // A second load replaces the keys with a warning; a set qualified name stays.
    ani->SetQualifiedName("kept");
    fmx::TLogCapture log;
    ani->LoadFromInterpolatorDef(&def);
    EXPECT_TRUE(log.Contains("<WARNING> Keys already filled in kept - clearing now"));
    EXPECT_EQ(ani->QualifiedName(), "kept");
    EXPECT_EQ(ani->Keys().size(), 2u);

    TVector3DInterpolatorDef wrong(nullptr);
    EXPECT_EQ(test_support::MessageOf<fmx::EInvalidCast>([&] { ani->LoadFromInterpolatorDef(&wrong); }),
        "Invalid class typecast");
}

TEST_F(KeyAnimation, CachingStepIgnoresRunningAndKeepsTheEnd)
{
    TVantrelSegment target;
    TPoint3DKeyAnimation* ani = PointKeys(target, {0, 1});
    ani->Loop = false;
    ani->Start();
    ani->ProcessCachingTick(123, 0.75f);
    EXPECT_NEAR(target.Position().GetX(), 7.5f, 1e-4);
    ani->ProcessCachingTick(0, 0.75f);
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 1);
    EXPECT_FLOAT_EQ(target.Position().GetX(), 10);
    EXPECT_TRUE(ani->Running());
    // A looping one wraps to the start.
    ani->Loop = true;
    ani->ProcessCachingTick(0, 0.5f);
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 0);
    ani->Stop();
}

// Driven by the timer a looping clip carries the time past its end into the next cycle (so it
// plays at its own speed however few frames are drawn); a bake restarts each cycle at 0.
TEST_F(KeyAnimation, ALoopOnTheTimerCarriesOnWhileTheCachingStepRestarts)
{
    TVantrelSegment target;
    TSkeletonKeyAnimation skeleton;
    skeleton.Duration = 1;
    ASSERT_TRUE(skeleton.Loop);
    TPoint3DKeyAnimation* a = PointKeys(target, {0, 1});
    a->Loop = true;
    skeleton.AddInterpolator(a);
    skeleton.Start();
    clock.Advance(0.75);
    clock.Advance(0.5);
    EXPECT_NEAR(skeleton.CurrentTime(), 0.25f, 1e-5);
    EXPECT_NEAR(target.Position().GetX(), 2.5f, 1e-4);
    skeleton.Stop();

    a->ResetCaching();
    skeleton.ProcessAnimationRemote(0, 0.75f);
    skeleton.ProcessAnimationRemote(0, 0.5f);
    EXPECT_FLOAT_EQ(a->CurrentTime(), 0);
    EXPECT_NEAR(target.Position().GetX(), 0, 1e-4);
    delete a;
}

TEST_F(KeyAnimation, AFreedElementLeavesTheAnimation)
{
    TVantrelSegment parent;
    auto* ani = new TPoint3DKeyAnimation(&parent);
    ani->SetParent(&parent);
    {
        TVantrelSegment other;
        ani->AddElement(&other, true);
        ani->AddElement(&parent, true);
        ani->AddKey(0)->SetDefaultValue(TPoint3D(0, 0, 0));
        ani->AddKey(1)->SetDefaultValue(TPoint3D(2, 0, 0));
        ani->Duration = 1;
        ani->ProcessCachingTick(0, 0.5f);
        EXPECT_EQ(ani->Elements().Count(), 2);
    }
    EXPECT_EQ(ani->Elements().Count(), 1);
    ani->ProcessCachingTick(0, 0.25f);
    EXPECT_NEAR(parent.Position().GetX(), 1.5f, 1e-4);
}

TEST_F(KeyAnimation, SkeletonDrivesItsInterpolatorsWithOneClock)
{
    TVantrelSegment target;
    TSkeletonKeyAnimation skeleton;
    EXPECT_TRUE(skeleton.Loop);
    EXPECT_FLOAT_EQ(skeleton.Duration, 2);
    skeleton.Duration = 1;
    // Without interpolators only the transition time moves.
    skeleton.Start();
    clock.Advance(0.5);
    EXPECT_FLOAT_EQ(skeleton.TransitionTime(), 0.5f);
    skeleton.Stop();

    TPoint3DKeyAnimation* a = PointKeys(target, {0, 1});
    a->Duration = 2; // its own duration shapes its normalized time
    skeleton.AddInterpolator(a);
    skeleton.Start();
    clock.Advance(0.5);
    EXPECT_NEAR(target.Position().GetX(), 2.5f, 1e-4);
    skeleton.Stop();

    skeleton.SetSpeed(2);
    EXPECT_FLOAT_EQ(a->Duration, 4);
    skeleton.SetSpeed(0.5f);
    EXPECT_FLOAT_EQ(a->Duration, 2);

    // The baking step advances by the delta whatever the time says.
    a->ResetCaching();
    EXPECT_FLOAT_EQ(a->CurrentTime(), 0);
    skeleton.ProcessAnimationRemote(50, 0.1f);
    skeleton.ProcessAnimationRemote(-3, 0.1f);
    EXPECT_NEAR(a->CurrentTime(), 0.2f, 1e-6);
    EXPECT_NEAR(target.Position().GetX(), 1.0f, 1e-4);

    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { skeleton.Transform(TMatrix3D::Identity()); }),
        "TPoint3DKeyAnimation.Transform not supported yet");
    delete a;
    EXPECT_TRUE(skeleton.Interpolators().empty());
}

// Counts the frames the scene asks for.
class TCountingViewport : public fmx::TFmxObject, public fmx::IViewport3D
{
public:
    fmx::TContext3D* GetContext() override { return nullptr; }
    fmx::TCamera* GetCurrentCamera() override { return nullptr; }
    void NeedRender() override { ++Renders; }
    int Renders = 0;
};

class TFailingKeys : public TPoint3DKeyAnimation
{
public:
    using TPoint3DKeyAnimation::TPoint3DKeyAnimation;

protected:
    void ProcessAnimation() override { throw fmx::Exception("step failed"); }
};

TEST_F(KeyAnimation, SkeletonStepRepaintsItsMeshOnceAfterAllWrites)
{
    TCountingViewport viewport;
    auto* mesh = new TVantrelMesh(&viewport);
    mesh->SetParent(&viewport);
    auto* left = new TVantrelSegment(mesh);
    left->SetParent(mesh);
    auto* right = new TVantrelSegment(mesh);
    right->SetParent(mesh);
    auto* skeleton = new TSkeletonKeyAnimation(mesh);
    skeleton->SetParent(mesh);
    skeleton->Duration = 1;
    skeleton->AddInterpolator(PointKeys(*left, {0, 1}));
    skeleton->AddInterpolator(PointKeys(*right, {0, 1}));
    left->Position().SetX(-1);
    ASSERT_EQ(viewport.Renders, 1) << "a change outside a bracket repaints at once";

    // Two writes and the automatic repaint make one frame, at the bracket's end (starting
    // runs the first step).
    skeleton->Start();
    EXPECT_EQ(viewport.Renders, 2);
    clock.Advance(0.25);
    EXPECT_NEAR(left->Position().GetX(), 2.5f, 1e-4);
    EXPECT_NEAR(right->Position().GetX(), 2.5f, 1e-4);
    EXPECT_EQ(viewport.Renders, 3);
    EXPECT_FALSE(mesh->IsUpdating());
    // Without the automatic repaint the writes still make their one frame.
    skeleton->AutoRepaint = false;
    clock.Advance(0.25);
    EXPECT_EQ(viewport.Renders, 4);
    // An outer bracket holds the frame until its own end.
    mesh->BeginUpdate();
    mesh->BeginUpdate();
    clock.Advance(0.25);
    mesh->EndUpdate();
    EXPECT_EQ(viewport.Renders, 4);
    mesh->EndUpdate();
    EXPECT_EQ(viewport.Renders, 5);
    mesh->EndUpdate(); // unbalanced: ignored
    EXPECT_FALSE(mesh->IsUpdating());
    // A bracket in which nothing changed sends no frame.
    mesh->BeginUpdate();
    mesh->EndUpdate();
    EXPECT_EQ(viewport.Renders, 5);
    skeleton->Stop();

    // A failing interpolator leaves the bracket closed; what was written before still shows.
    auto* failing = new TFailingKeys(mesh);
    failing->SetParent(mesh);
    skeleton->AddInterpolator(failing);
    EXPECT_EQ(
        test_support::MessageOf<fmx::Exception>([&] { skeleton->ProcessAnimationRemote(0, 0.1f); }), "step failed");
    EXPECT_FALSE(mesh->IsUpdating());
    EXPECT_EQ(viewport.Renders, 6);
}

TEST_F(KeyAnimation, SkeletonDoesNotStartUnderAnInvisibleParent)
{
    TVantrelSegment parent;
    parent.SetVisible(false);
    auto* skeleton = new TSkeletonKeyAnimation(&parent);
    skeleton->SetParent(&parent);
    fmx::TLogCapture log;
    skeleton->Start();
    EXPECT_FALSE(skeleton->Running());
    EXPECT_TRUE(log.Contains("animation not started, because parent control not visible"));
}

TEST_F(KeyAnimation, PointAnimationMovesAPoint3DPropertyOnly)
{
    TVantrelSegment target;
    auto* ani = new TPoint3DAnimation(&target);
    ani->SetParent(&target);
    ani->SetPropertyName("Position.Point");
    ani->StopValue().SetPoint(TPoint3D(10, 0, 0));
    ani->Duration = 1;
    ani->Start();
    clock.Advance(0.5);
    EXPECT_NEAR(target.Position().GetX(), 5, 1e-4);
    clock.Advance(0.6);
    EXPECT_FALSE(ani->Running()); // ran to its end
    EXPECT_FLOAT_EQ(target.Position().GetX(), 10);

    // Aimed at a property of another type: nothing changes.
    auto* wrong = new TPoint3DAnimation(&target);
    wrong->SetParent(&target);
    wrong->SetPropertyName("Quaternion");
    wrong->StopValue().SetPoint(TPoint3D(1, 1, 1));
    const fmx::TQuaternion3D before = target.Quaternion();
    wrong->Start();
    clock.Advance(0.1);
    EXPECT_EQ(target.Quaternion(), before);

    TPoint3DAnimation copy;
    ani->AssignTo(&copy);
    EXPECT_EQ(copy.StopValue().GetPoint(), TPoint3D(10, 0, 0));
}

TEST(Easing, EveryKindKeepsItsEndsAndShapesTheMiddle)
{
    using fmx::TAnimationType;
    using fmx::TInterpolationType;
    for (int k = 0; k < 11; ++k)
        for (TAnimationType type : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
            const auto kind = static_cast<TInterpolationType>(k);
            EXPECT_NEAR(fmx::InterpolateValue(kind, type, 0), 0, 1e-3) << k;
            EXPECT_NEAR(fmx::InterpolateValue(kind, type, 1), 1, 1e-3) << k;
        }
    EXPECT_FLOAT_EQ(fmx::InterpolateValue(TInterpolationType::Quadratic, TAnimationType::In, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(fmx::InterpolateValue(TInterpolationType::Quadratic, TAnimationType::Out, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(fmx::InterpolateValue(TInterpolationType::Cubic, TAnimationType::InOut, 0.25f), 0.0625f);
    EXPECT_FLOAT_EQ(fmx::InterpolateValue(TInterpolationType::Linear, TAnimationType::InOut, 0.3f), 0.3f);
}

TEST_F(KeyAnimation, TimerStepsCaretAnimationsOnEveryTwelfthStep)
{
    TVantrelSegment target;
    TPoint3DKeyAnimation* ani = PointKeys(target, {0, 1});
    ani->Duration = 100;
    ani->StyleName = "Caret";
    ani->Start();
    for (int i = 0; i < 11; ++i) clock.Advance(1);
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 0);
    clock.Advance(1);
    EXPECT_FLOAT_EQ(ani->CurrentTime(), 1); // the delta of the twelfth step only
    ani->Stop();
}

} // namespace
} // namespace vantrel::animtest
