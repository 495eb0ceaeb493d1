/*
 * Checks keyframe interpolators, the stages and animations that hold them, and whole models with
 * skin, armature and animation written to JSON and read back. An interpolator finds the pair of
 * keys around a time and blends their values; stages group interpolators for one target, and an
 * animation takes its duration and frame count from its stages. The later tests build or read
 * complete models, where references between controllers, joints and armatures must be linked again
 * from ids. Error cases compare the full message, including the key path that leads to the bad
 * value.
 */
#include "tests/support/test_support.h"
#include "tests/defs_anim/model_lists.h"

#include "lib/utils/quaternions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vantrel;
using defs_anim::ParseObject;

using test_support::MessageOf;

namespace {

template <class T> T* AddInterpolator(TAnimationStageDef& stage, const std::string& path)
{
    // The stage takes ownership, so the returned pointer is valid only while the stage lives.
    // Callers use it to set a duration or add keys after the hand-over.
    auto p = std::make_unique<T>(&stage);
    p->Path = path;
    return static_cast<T*>(stage.AddInterpolator(std::move(p)));
}

// Blended matrices are rebuilt from float sines and products, so elements are compared within a
// tolerance. Row and column are printed to show which of the sixteen differs.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tol = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << "row " << r << " col " << c;
}

// Collects the times in key order, so that a test can compare the whole sequence exactly.
std::vector<Single> KeyTimes(const TPoint3DInterpolatorDef& p)
{
    std::vector<Single> t;
    for (auto& k : p.Keys()) t.push_back(k->Key);
    return t;
}

constexpr float Pi = std::numbers::pi_v<float>;

} // namespace

TEST(Interpolators, NormalizeKeyTimeValues)
{
    TPoint3DInterpolatorDef p(nullptr);
    p.NormalizeKeyTimeValues(); // no keys: nothing
    EXPECT_EQ(p.KeysCount(), 0);
    EXPECT_FLOAT_EQ(p.Duration, 1);

    // A single value serves all three keys, as these tests are about times only.
    p.AddKeys({0, 0.5f, 2.0f}, {TPoint3D()}, {});
    p.NormalizeKeyTimeValues();
    // The times are divided by the last one, 2: 0.5 becomes 0.25 and 2 becomes 1. The old last
    // time is kept as the duration, so no timing is lost.
    EXPECT_EQ(KeyTimes(p), (std::vector<Single>{0, 0.25f, 1.0f}));
    EXPECT_FLOAT_EQ(p.Duration, 2.0f);

    TPoint3DInterpolatorDef q(nullptr);
    // A last time this close to 1 counts as normalized already: the keys are left exactly as they
    // are, while the duration still takes the last time.
    q.AddKeys({0, 1.0000005f}, {TPoint3D()}, {});
    q.NormalizeKeyTimeValues();
    EXPECT_EQ(KeyTimes(q), (std::vector<Single>{0, 1.0000005f}));
    EXPECT_FLOAT_EQ(q.Duration, 1.0000005f);

    TPoint3DInterpolatorDef one(nullptr);
    // Starting from 0 makes sure that the duration of 1 checked below was set by the call.
    one.Duration = 0;
    one.AddKey(0.3f, {1, 2, 3}, TInterpolationType::Cubic);
    one.NormalizeKeyTimeValues();
    // One key alone spans no time, so a second one with the same value and interpolation is added
    // at 1. The existing key stays at 0.3 and is not scaled.
    EXPECT_EQ(KeyTimes(one), (std::vector<Single>{0.3f, 1.0f}));
    EXPECT_EQ(one.Keys()[1]->Value, TPoint3D(1, 2, 3));
    EXPECT_EQ(one.Keys()[1]->Interpolation, TInterpolationType::Cubic);
    EXPECT_FLOAT_EQ(one.Duration, 1.0f);
}

TEST(Interpolators, AddKeysAndFindKeys)
{
    TPoint3DInterpolatorDef p(nullptr);
    // The two short lists are treated differently: the single value is used for every key, but the
    // single interpolation only for the first, and the rest become Linear.
    p.AddKeys({0, 1, 2}, {TPoint3D(1, 1, 1)}, {TInterpolationType::Cubic});
    ASSERT_EQ(p.KeysCount(), 3);
    EXPECT_EQ(p.Keys()[2]->Value, TPoint3D(1, 1, 1));
    EXPECT_EQ(p.Keys()[0]->Interpolation, TInterpolationType::Cubic);
    EXPECT_EQ(p.Keys()[1]->Interpolation, TInterpolationType::Linear);
    // Two times without any value cannot be paired up, so the call raises.
    EXPECT_EQ(MessageOf([&] {
        p.AddKeys({0, 1}, {}, {});
    }),
        "failed to add multiple interpolator keys - array length differs");
    // Three empty lists are valid and add nothing. The count of 3 also shows that the failed call
    // before left no keys behind.
    p.AddKeys({}, {}, {});
    EXPECT_EQ(p.KeysCount(), 3);

    TPoint3DInterpolatorDef f(nullptr);
    f.AddKeys({0, 0.5f, 1}, {TPoint3D()}, {});
    TInterpolatorKeyDef<TPoint3D>*a = nullptr, *b = nullptr;
    // A time exactly on the middle key gives the pair that ends there, keys 0 and 1, not the one
    // that starts there.
    ASSERT_TRUE(f.FindKeys(0.5f, a, b));
    EXPECT_EQ(a, f.Keys()[0].get());
    EXPECT_EQ(b, f.Keys()[1].get());
    // On a miss the key pointers are set to null, so results of the earlier search do not remain.
    EXPECT_FALSE(f.FindKeys(-0.1f, a, b));
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(f.FindKeys(1.1f, a, b));
    TPoint3DInterpolatorDef single(nullptr);
    single.AddKey(0, {}, TInterpolationType::Linear);
    // A pair needs two keys, so even the exact time of a lone key finds nothing.
    EXPECT_FALSE(single.FindKeys(0, a, b));
}

// The binary search for ascending keys picks the pair the walk from the first key picks: a
// time on an inner key takes the pair ending there, runs of equal times their first pair.
TEST(Interpolators, FindPairWalkAndBinarySearchAgree)
{
    const float nan = std::nanf("");
    struct TCase {
        std::vector<Single> Times;
        Single Delta;
        int Pair; // -1: none
    };
    // With times 0, 0.5, 0.5, 0.5, 1, the time 0.5 gives pair 0, which first reaches it, and 0.6
    // gives pair 3, from the last 0.5 to 1. A time that is not a number lies in no pair.
    const TCase cases[] = {
        {{0, 0.5f, 1}, 0.25f, 0},
        {{0, 0.5f, 1}, 0.5f, 0},
        {{0, 0.5f, 1}, 0.75f, 1},
        {{0, 0.5f, 1}, 0, 0},
        {{0, 0.5f, 1}, 1, 1},
        {{0, 0.5f, 1}, -0.1f, -1},
        {{0, 0.5f, 1}, 1.1f, -1},
        {{0, 0.5f, 1}, nan, -1},
        {{0.2f, 0.2f, 0.2f, 1}, 0.2f, 0},
        {{0, 0.5f, 0.5f, 0.5f, 1}, 0.5f, 0},
        {{0, 0.5f, 0.5f, 0.5f, 1}, 0.6f, 3},
        {{0, 0, 1}, 0, 0},
        {{0.4f}, 0.4f, -1},
        {{}, 0, -1},
    };
    for (const TCase& c : cases) {
        TPoint3DInterpolatorDef p(nullptr);
        p.AddKeys(c.Times, {TPoint3D()}, {});
        // The binary search needs ascending times, so this must hold before a case is run with the
        // flag set. Equal neighbours still count as ascending.
        ASSERT_TRUE(p.KeysAscend());
        for (const bool ascending : {false, true}) {
            // 99 is no valid index here, so a search that reports success without setting the pair
            // shows up in the comparison.
            size_t pair = 99;
            const bool found = p.FindPair(c.Delta, ascending, pair);
            EXPECT_EQ(found ? int(pair) : -1, c.Pair) << "delta " << c.Delta << (ascending ? " (binary)" : " (walk)");
        }
    }
    // Times that go back, or are no number, are not ascending; the walk still finds the first pair.
    TPoint3DInterpolatorDef back(nullptr);
    back.AddKeys({0, 1, 0.5f, 1}, {TPoint3D()}, {});
    EXPECT_FALSE(back.KeysAscend());
    size_t pair = 99;
    // The time 0.75 lies both in pair 0, from 0 to 1, and in pair 2, from 0.5 to 1. The walk
    // starts at the first key and so returns pair 0.
    ASSERT_TRUE(back.FindPair(0.75f, false, pair));
    EXPECT_EQ(pair, 0u);
    ASSERT_TRUE(back.FindPair(1, false, pair));
    EXPECT_EQ(pair, 0u);
    TPoint3DInterpolatorDef undefined(nullptr);
    undefined.AddKeys({0, nan, 1}, {TPoint3D()}, {});
    EXPECT_FALSE(undefined.KeysAscend());
}

TEST(Interpolators, AllFourKindsAtKeysAndBetween)
{
    // The start values differ from what the calls should return, so an output that was not written
    // is noticed.
    Single key = -1;
    TInterpolationType kind = TInterpolationType::Bounce;

    TPoint3DInterpolatorDef p(nullptr);
    p.AddKeys({0, 0.5f, 1}, {TPoint3D(0, 0, 0), TPoint3D(10, 0, 0), TPoint3D(20, 0, 0)}, {});
    TPoint3D pv;
    // 0.75 is halfway between the keys at 0.5 and 1, so X is halfway between 10 and 20. The
    // returned key is the requested time, not that of a stored key.
    ASSERT_TRUE(p.ComputeInterpolatedKey(0.75f, key, kind, pv));
    EXPECT_FLOAT_EQ(key, 0.75f);
    EXPECT_EQ(kind, TInterpolationType::Linear);
    EXPECT_EQ(pv, TPoint3D(15, 0, 0));
    ASSERT_TRUE(p.ComputeInterpolatedKey(0.5f, key, kind, pv));
    EXPECT_EQ(pv, TPoint3D(10, 0, 0));
    key = -1;
    EXPECT_FALSE(p.ComputeInterpolatedKey(1.5f, key, kind, pv));
    EXPECT_FLOAT_EQ(key, -1); // untouched

    TPoint3DInterpolatorDef same(nullptr);
    // Both keys lie at time 0, so there is no span to take a fraction of, and the call reports
    // failure instead of dividing by zero.
    same.AddKeys({0, 0}, {TPoint3D(1, 0, 0), TPoint3D(2, 0, 0)}, {});
    EXPECT_FALSE(same.ComputeInterpolatedKey(0, key, kind, pv));

    // Rotations about Z by 0 and 90 degrees: halfway is 45 degrees, (0, 0, sin 22.5°, cos 22.5°).
    const float s45 = std::sin(Pi / 8), c45 = std::cos(Pi / 8);
    // A quaternion holds the sine and cosine of half the angle, so the 90 degree key uses Pi / 4.
    const float s90 = std::sin(Pi / 4), c90 = std::cos(Pi / 4);
    TVector3DInterpolatorDef v(nullptr);
    v.AddKeys({0, 1}, {TVector3D(0, 0, 0, 1), TVector3D(0, 0, s90, c90)}, {});
    TVector3D vv;
    // Averaging the components alone would give about (0.354, 0.854) for Z and W, which is shorter
    // than unit length. The expected values are about (0.383, 0.924).
    ASSERT_TRUE(v.ComputeInterpolatedKey(0.5f, key, kind, vv));
    EXPECT_NEAR(vv.Z, s45, 1e-6);
    EXPECT_NEAR(vv.W, c45, 1e-6);
    ASSERT_TRUE(v.ComputeInterpolatedKey(1, key, kind, vv));
    EXPECT_NEAR(vv.Z, s90, 1e-6);

    TQuaternion3DInterpolatorDef q(nullptr);
    const TQuaternion3D qz90 = TQuaternion3D::Create({0, 0, 1}, Pi / 2);
    q.AddKeys({0, 1}, {TQuaternion3D::Identity(), qz90}, {});
    TQuaternion3D qv;
    // The quaternions are compared by what they do to the X axis, since a quaternion and its
    // negative describe the same rotation.
    for (float t : {0.0f, 0.5f, 1.0f}) {
        ASSERT_TRUE(q.ComputeInterpolatedKey(t, key, kind, qv));
        // The blended rotation turns X toward Y by t × 90 degrees, as the key rotations do.
        const TPoint3D x = TPoint3D(1, 0, 0) * qv.ToMatrix3D();
        const TPoint3D expected = TPoint3D(1, 0, 0) * TQuaternion3D::Create({0, 0, 1}, t * Pi / 2).ToMatrix3D();
        EXPECT_NEAR(x.X, expected.X, 1e-5) << t;
        EXPECT_NEAR(x.Y, expected.Y, 1e-5) << t;
    }

    // Scale 1 → 3, rotation 0 → 90° about Z, translation (0,0,0) → (4,0,0).
    TTransformationInterpolatorDef m(nullptr);
    const TMatrix3D a = TMatrix3D::Identity();
    // Points are multiplied from the left, so the scaling applies first, then the rotation, then
    // the translation. The expected matrix below must use the same order.
    const TMatrix3D b = TMatrix3D::CreateScaling({3, 3, 3}) * TMatrix3D::CreateRotationZ(Pi / 2) *
        TMatrix3D::CreateTranslation({4, 0, 0});
    m.AddKeys({0, 1}, {a, b}, {});
    TMatrix3D mv;
    ASSERT_TRUE(m.ComputeInterpolatedKey(0.5f, key, kind, mv));
    // Scale, rotation and translation are blended separately, giving 2, 45 degrees and 2.
    // Averaging the elements would shrink the first row to a length of about 1.58 instead of 2.
    ExpectMatrixNear(mv,
        TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationZ(Pi / 4) *
            TMatrix3D::CreateTranslation({2, 0, 0}));
    ASSERT_TRUE(m.ComputeInterpolatedKey(1, key, kind, mv));
    ExpectMatrixNear(mv, b);

    TMeshInterpolatorDef mesh(nullptr);
    TPoint3DArray points;
    // This kind can hold keys and be saved, but asking it for a blended value raises, even with no
    // keys present.
    EXPECT_EQ(MessageOf([&] { mesh.ComputeInterpolatedKey(0, key, kind, points); }),
        "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

TEST(Interpolators, JSONFormDefaultsAndErrors)
{
    TAnimationDef anim(nullptr);
    auto stage = std::make_unique<TAnimationStageDef>(&anim);
    stage->SetId("st");
    // The interpolator writes its stage's id as "Stage", so the stage has to stay alive until the
    // JSON is made.
    TVector3DInterpolatorDef v(stage.get());
    v.SetId("rot");
    v.Path = "RotationAngle.Vector";
    v.AddKey(0.5f, TVector3D(0.1f, 0.2f, 0.3f, 0.9f), TInterpolationType::Back);
    auto json = v.ToJSON();
    // "Type" is written twice, first with the full name and then with the short one. The
    // interpolation is stored as its number, so reordering the enumeration would change the
    // meaning of saved data.
    EXPECT_EQ(json->ToJSON(),
        R"({"Type":"Vantrel.DefTypes.TVector3DInterpolatorDef","Id":"rot","Type":"TVector3DInterpolatorDef",)"
        R"("Stage":"st","Duration":1,"Loop":true,"Path":"RotationAngle.Vector","Keys":[{"Key":0.5,)"
        R"("Interpolation":9,"Value":"0.1000000 0.2000000 0.3000000 0.9000000"}]})");

    TVector3DInterpolatorDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(R"({"Path":"P","Keys":[{"Key":1,"Interpolation":2,"Value":"1 2 3 4"}]})").get());
    // A missing "Loop" reads as false, although a newly made interpolator writes true. A missing
    // "Duration" leaves the default of 1.
    EXPECT_FALSE(read.Loop);
    EXPECT_FLOAT_EQ(read.Duration, 1);
    ASSERT_EQ(read.KeysCount(), 1);
    EXPECT_EQ(read.Keys()[0]->Value, TVector3D(1, 2, 3, 4));
    EXPECT_EQ(read.Keys()[0]->Interpolation, TInterpolationType::Cubic);

    // A path of the wrong type is reported like a missing one. Interpolation numbers are checked
    // at both ends, 11 and -1, and errors inside a key carry its index in front.
    struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"({"Keys":[]})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":5})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":"P","Keys":[{"Interpolation":0}]})",
            "Keys[0]: failed to load interpolator key - key value not found"},
        {R"({"Path":"P","Keys":[{"Key":0}]})",
            "Keys[0]: failed to load interpolator key - key interpolation method not found"},
        {R"({"Path":"P","Keys":[{"Key":0,"Interpolation":11}]})",
            "Keys[0]: failed to load interpolator key - invalid interpolation method 11"},
        {R"({"Path":"P","Keys":[{"Key":0,"Interpolation":-1}]})",
            "Keys[0]: failed to load interpolator key - invalid interpolation method -1"},
        {R"({"Path":"P","Keys":[{"Key":0,"Interpolation":0},{"Key":"0","Interpolation":0}]})",
            "Keys[1]: Invalid class typecast"},
        {R"({"Path":"P","Keys":{}})", "Keys: Invalid class typecast"},
    };
    for (auto& c : cases) {
        TPoint3DInterpolatorDef p(nullptr);
        EXPECT_EQ(MessageOf([&] { p.FromJSON(nullptr, ParseObject(c.Json).get()); }), c.Message) << c.Json;
    }
}

TEST(AnimationDef, StagesDurationsAndFrameCounts)
{
    TAnimationDef anim(nullptr);
    // An animation without stages has zero length and zero frames, and raises no error.
    EXPECT_EQ(anim.GetDurationInSeconds(), 0);
    EXPECT_EQ(anim.GetDurationInMilliseconds(), 0);
    EXPECT_EQ(anim.ComputeFrameCount(), 0);
    auto s1 = std::make_unique<TAnimationStageDef>(&anim);
    s1->SetId("a");
    AddInterpolator<TPoint3DInterpolatorDef>(*s1, "Position.Point")->Duration = 1.5f;
    auto s2 = std::make_unique<TAnimationStageDef>(&anim);
    s2->SetId("b");
    AddInterpolator<TQuaternion3DInterpolatorDef>(*s2, "Quaternion")->Duration = 2.25f;
    AddInterpolator<TPoint3DInterpolatorDef>(*s2, "Scale.Point")->Duration = 0.5f;
    TAnimationStageDef* a = anim.AddStage(std::move(s1));
    anim.AddStage(std::move(s2));
    // The longest interpolator of all stages decides, not their sum: of 1.5, 2.25 and 0.5 it is
    // 2.25.
    EXPECT_DOUBLE_EQ(anim.GetDurationInSeconds(), 2.25);
    EXPECT_EQ(anim.GetDurationInMilliseconds(), 2250);
    // At the default 60 frames per second, 2.25 seconds make 135 frames.
    EXPECT_EQ(anim.ComputeFrameCount(), 135);
    EXPECT_EQ(anim.ComputeFrameCount(2.0), 120);
    EXPECT_EQ(anim.FrameCount(), 0); // only PrepareAnimationData sets it
    anim.SetFrameRate(30);
    // Setting the rate also updates the stored count. 2.25 seconds at 30 frames are 67.5, which
    // becomes 68.
    EXPECT_EQ(anim.FrameCount(), 68);
    // 30.3 frames become 31, which shows that the count is rounded up and not to the nearest. The
    // integer overload takes milliseconds and agrees.
    EXPECT_EQ(anim.ComputeFrameCount(1.01), 31);
    EXPECT_EQ(anim.ComputeFrameCount(Int64{1010}), 31);
    // A duration whose frame count does not fit the result type raises instead of wrapping around.
    EXPECT_THROW(anim.ComputeFrameCount(1e30), fmx::Exception);

    auto dup = std::make_unique<TAnimationStageDef>(&anim);
    dup->SetId("a");
    EXPECT_EQ(MessageOf([&] { anim.AddStage(std::move(dup)); }), "TAnimationDef: Stage with id a already exists");
    // The very object again: the id check raises first, and the list keeps its stage.
    EXPECT_EQ(MessageOf([&] { anim.AddStage(a); }), "TAnimationDef: Stage with id a already exists");
    EXPECT_EQ(anim.Stages().size(), 2u);
    EXPECT_EQ(anim.FindStageById("a"), a);
    // Stage ids are compared with case, unlike the ids of nodes in the model's tree.
    EXPECT_EQ(anim.FindStageById("A"), nullptr);
}

TEST(AnimationDef, StageReadErrorsAndNullReference)
{
    TModelDef model(nullptr, nullptr);
    TAnimationDef anim(&model);
    struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"({"Id":"s","Reference":"nowhere"})",
            "failed to load animation stage s - transform with id \"nowhere\" not found"},
        {R"({"Id":"s","Reference":null,"Interpolators":[{"Type":"Vantrel.DefTypes.TFooInterpolatorDef"}]})",
            "failed to load animation stage s - Interpolators[0]: invalid interpolator type found: "
            "Vantrel.DefTypes.TFooInterpolatorDef"},
        {R"({"Id":"s","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]})",
            "failed to load animation stage s - Interpolators[0]: failed to load interpolator path - property path "
            "value not found"},
    };
    // The stage puts its own id before the inner message, so the text names the stage first, then
    // the key path, then the cause. Each case reads into a new stage.
    for (auto& c : cases) {
        TAnimationStageDef stage(&anim);
        EXPECT_EQ(MessageOf([&] { stage.FromJSON(&model, ParseObject(c.Json).get()); }), c.Message) << c.Json;
    }
    TAnimationStageDef stage(&anim);
    stage.FromJSON(&model,
        ParseObject(R"({"Id":"s","Reference":null,"Interpolators":[
        {"Type":"TPoint3DInterpolatorDef","Path":"Position.Point"}]})")
            .get());
    // A null reference is valid and differs from an unknown id, which raises. It is written back
    // as null, and the short type name is enough to pick the interpolator class.
    EXPECT_EQ(stage.Reference(), nullptr);
    ASSERT_EQ(stage.Interpolators().size(), 1u);
    EXPECT_EQ(stage.Interpolators()[0]->ClassType(), TPoint3DInterpolatorDef::ClassInfo());
    EXPECT_EQ(stage.ToJSON()->ToJSON().find("\"Reference\":null") != std::string::npos, true);

    // An animation whose second stage fails keeps the first.
    TAnimationDef partial(&model);
    // Stages are added as they are read, so "ok" is already in the list when the unknown reference
    // of "bad" raises.
    EXPECT_THROW(
        partial.FromJSON(&model, ParseObject(R"({"Stages":[{"Id":"ok"},{"Id":"bad","Reference":"x"}]})").get()),
        fmx::Exception);
    EXPECT_EQ(partial.Stages().size(), 1u);
}

// A model with a skinned mesh, an armature, a controller, an animation of all interpolator kinds,
// a light and a camera, written and read back.
TEST(AnimationDef, SkinnedAnimatedModelRoundTripsExactly)
{
    // The text is declared outside the block and the first model ends with it. The read below
    // therefore cannot lean on any object of the model that wrote it.
    std::string written;
    {
        TModelDef model(nullptr, nullptr);
        model.SetId("model");
        auto body = std::make_unique<TMeshDef>(&model);
        body->SetId("body");
        // The raw pointer is taken before the move, because the controller, the camera and a stage
        // still need the mesh once the model owns it.
        TMeshDef* bodyRaw = body.get();
        model.AddChild(std::move(body));

        auto armature = std::make_unique<TArmatureDef>(&model);
        armature->SetId("skeleton");
        auto root = std::make_unique<TJointDef>(armature.get());
        root->SetId("hip");
        TJointDef* hip = root.get();
        armature->SetRoot(std::move(root));
        auto arm = std::make_unique<TJointDef>(armature.get());
        arm->SetId("arm");
        // The parent is set before the joint is handed to it, and the pointer returned by AddJoint
        // is used from then on.
        arm->SetParent(hip);
        arm->SetTransform(TMatrix3D::CreateTranslation({0, 1.5f, 0}));
        TJointDef* armRaw = hip->AddJoint(std::move(arm));
        TArmatureDef* armatureRaw = armature.get();
        model.AddArmature(std::move(armature));

        TControllerDef* ctrl = model.AddController(std::make_unique<TControllerDef>(bodyRaw));
        ctrl->SetId("ctrl1");
        ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
        TSkinDef* skin = ctrl->Skin();
        skin->SetId("skin1");
        TJointRefDef* r0 = skin->LinkJoint(hip);
        TJointRefDef* r1 = skin->LinkJoint(armRaw);
        // Index 1 is shared by both joints with weights 0.25 and 0.75, which add up to 1, while
        // index 0 depends on the hip alone.
        r0->Weights = {1, 0.25f};
        r0->Indices = {0, 1};
        r1->Weights = {0.75f};
        r1->Indices = {1};
        r1->LowerLimit = {-10};
        skin->AddSkeleton(std::make_unique<TJointRefDef>(hip, ctrl, true));
        // The array needs its length before entries can be assigned, one for each linked joint in
        // linking order.
        skin->SetBindPosesArrayLength(2);
        skin->BindPoses()[0] = TMatrix3D::Identity();
        // This pose undoes the arm's translation of 1.5 along Y. ApplyBindPoses must follow once
        // the poses are filled in, as it hands them on to the linked joints.
        skin->BindPoses()[1] = TMatrix3D::CreateTranslation({0, -1.5f, 0});
        skin->ApplyBindPoses();
        // The armature is told of the controller here as well as through the skin's skeleton, so
        // the read below can check that both routes yield one entry.
        armatureRaw->AddController(ctrl);

        auto anim = std::make_unique<TAnimationDef>(&model);
        anim->SetId("wave");
        auto stage = std::make_unique<TAnimationStageDef>(anim.get());
        stage->SetId("arm_stage");
        // One stage targets a joint and the other a mesh in the tree, so reading has to resolve
        // references of both kinds.
        stage->SetReference(armRaw);
        AddInterpolator<TPoint3DInterpolatorDef>(*stage, "Position.Point")
            ->AddKeys({0, 1}, {TPoint3D(0, 0, 0), TPoint3D(1, 2, 3)}, {TInterpolationType::Sinusoidal});
        AddInterpolator<TVector3DInterpolatorDef>(*stage, "RotationAngle.Vector")
            ->AddKey(0, TVector3D(0, 0, 0, 1), TInterpolationType::Linear);
        AddInterpolator<TQuaternion3DInterpolatorDef>(*stage, "Quaternion")
            ->AddKey(0.5f, TQuaternion3D({0, 0.5f, 0}, 0.75f), TInterpolationType::Elastic);
        AddInterpolator<TTransformationInterpolatorDef>(*stage, "Transform")
            ->AddKey(1, TMatrix3D::CreateRotationX(0.5f), TInterpolationType::Linear);
        AddInterpolator<TMeshInterpolatorDef>(*stage, "Mesh")
            ->AddKey(1, TPoint3DArray{{1, 2, 3}, {4, 5, 6}}, TInterpolationType::Linear);
        auto tree = std::make_unique<TAnimationStageDef>(anim.get());
        tree->SetId("body_stage");
        tree->SetReference(bodyRaw);
        anim->AddStage(std::move(stage));
        anim->AddStage(std::move(tree));
        model.AddAnimation(std::move(anim));

        // The returned pointer is used only to set the id, as Create has already put the light in
        // the model's list. The camera is owned by the mesh but ends up in the model's list too.
        TLightDef::Create(&model)->SetId("sun");
        TCameraDef::Create(bodyRaw)->SetId("cam");

        auto json = model.ToJSON();
        written = json->ToJSON();
    }

    TModelDef model(nullptr, nullptr);
    auto parsed = ParseObject(written);
    model.FromJSON(parsed.get());
    auto again = model.ToJSON();
    // Comparing the whole text covers every pair that is written. The checks after it cover the
    // links between objects, which the text shows only as ids.
    EXPECT_EQ(again->ToJSON(), written);

    ASSERT_EQ(model.Armatures()->size(), 1u);
    ASSERT_EQ(model.Controllers()->size(), 1u);
    TControllerDef* ctrl = (*model.Controllers())[0].get();
    EXPECT_EQ(ctrl->Target(), model.FindChildById("body", false));
    // Learnt from the skin's skeleton while reading and from the armature's list late: once.
    EXPECT_EQ((*model.Armatures())[0]->Controllers(), std::vector<TControllerDef*>{ctrl});
    TJointDef* arm = (*model.Armatures())[0]->FindJointById("arm");
    ASSERT_NE(arm, nullptr);
    // Joints are numbered from 1 in tree order, so the hip is 1 and the arm 2.
    EXPECT_EQ(arm->ArmatureIndex(), 2);
    EXPECT_EQ(arm->Parent(), (*model.Armatures())[0]->Root());
    EXPECT_EQ(ctrl->GetJointRef("arm")->Joint(), arm);
    // The inverse bind matrix came from the bind poses, so this shows that it survived the round
    // trip.
    EXPECT_TRUE(ctrl->GetJointRef("arm")->IsInvBindMatrixAvailable());
    EXPECT_TRUE(ctrl->Skin()->LinkedJoints()[0]->IsSkeletonRoot(ctrl->Skin()));
    ASSERT_EQ(model.Animations()->size(), 1u);
    EXPECT_EQ((*model.Animations())[0]->Stages()[0]->Reference(), arm);
    // The second stage must point to the very mesh object in the new tree, not just carry its id.
    EXPECT_EQ((*model.Animations())[0]->Stages()[1]->Reference(), model.FindChildById("body", false));
    EXPECT_EQ((*model.Animations())[0]->FrameRate(), 60);
    ASSERT_EQ(model.Cameras()->size(), 1u);
    EXPECT_EQ((*model.Cameras())[0]->GetOwnerRef(), model.FindChildById("body", false));
    EXPECT_EQ(model.Lights()->size(), 1u);
}

TEST(ArmatureDef, ControllersResolvedFromTheArmatureSideAlone)
{
    TModelDef model(nullptr, nullptr);
    auto body = std::make_unique<TMeshDef>(&model);
    body->SetId("body");
    model.AddChild(std::move(body));
    // The skin names no skeleton: only the armature's late list links the controller.
    auto json = ParseObject(R"({
        "Armatures":[{"Id":"a","Root":{"Id":"hip","Joints":[{"Id":"leg"}]},"Controllers":["#CTRL"]}],
        "Controllers":[{"Id":"ctrl","Target":"body","Skin":{"Id":"s","LinkedJoints":[{"Joint":"leg"}]}}]})");
    // The armature names "#CTRL" before any controller has been read, so the link can be made only
    // after the whole model is in. The "#" and the case of the id are ignored in that lookup.
    model.FromJSON(json.get());
    ASSERT_EQ(model.Controllers()->size(), 1u);
    EXPECT_EQ((*model.Armatures())[0]->Controllers(), std::vector<TControllerDef*>{(*model.Controllers())[0].get()});
    // The skin finds "leg" by its id even though it names no skeleton. The index is 2 because the
    // hip above it is numbered first.
    EXPECT_EQ((*model.Controllers())[0]->Skin()->LinkedJoints()[0]->Joint()->ArmatureIndex(), 2);
}
