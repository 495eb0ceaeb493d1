#include "lib/defs/animation_def.h"
#include "lib/defs/transform_def.h"
#include "lib/utils/math.h"
#include "lib/utils/quaternions.h"

#include "framework/core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

using namespace vantrel;

namespace {

constexpr float UnifyPi = std::numbers::pi_v<float>;

template <class T> T* Add(TAnimationStageDef& stage, const std::string& path, const std::string& id = "")
{
    auto p = std::make_unique<T>(&stage);
    p->Path = path;
    p->SetId(id);
    return static_cast<T*>(stage.AddInterpolator(std::move(p)));
}

struct TStageFixture {
    TAnimationDef Anim{nullptr};
    TTransformDef Target{nullptr};
    TAnimationStageDef* Stage;

    TStageFixture()
    {
        auto s = std::make_unique<TAnimationStageDef>(&Anim);
        s->SetId("Bone01");
        Target.SetTransform(TMatrix3D::CreateTranslation({0, 0, 10}));
        s->SetReference(&Target);
        Stage = Anim.AddStage(std::move(s));
    }

    TTransformationInterpolatorDef* Merged() const
    {
        for (auto& i : Stage->Interpolators())
            if (auto* m = dynamic_cast<TTransformationInterpolatorDef*>(i.get())) return m;
        return nullptr;
    }
};

void ExpectUnifiedMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tol = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << "row " << r << " col " << c;
}

} // namespace

TEST(UnifyInterpolators, ScaleRotationTranslationEqualTheDirectProduct)
{
    TStageFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Scale.Point")->AddKeys({0, 1}, {TPoint3D(1, 1, 1), TPoint3D(2, 3, 4)}, {});
    Add<TPoint3DInterpolatorDef>(*f.Stage, "RotationAngle.Point")
        ->AddKeys(
            {0, 1}, {TPoint3D(0, 0, 0), TPoint3D(30, 45, 60)}, {TInterpolationType::Linear, TInterpolationType::Back});
    auto* pos = Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point");
    pos->AddKeys({0, 1}, {TPoint3D(1, 2, 3), TPoint3D(-4, 5, 6)}, {});
    pos->Duration = 3;
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Other.Point"); // not a source: stays

    f.Anim.UnifyInterpolators({TUnifyInterpolatorOption::EulerZYX, TUnifyInterpolatorOption::EulerYZX}, nullptr);
    ASSERT_EQ(f.Stage->Interpolators().size(), 2u);
    EXPECT_EQ(f.Stage->Interpolators()[0]->Id(), "");
    TTransformationInterpolatorDef* m = f.Merged();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Id(), "Bone01_transform_merged_4");
    EXPECT_FLOAT_EQ(m->Duration, 3);
    // Keys at every source's key times in seconds (0, 1 and 3 s), the first span split in four
    // as its Euler angles turn by 60 degrees.
    ASSERT_EQ(m->KeysCount(), 6);
    const float expectedTimes[] = {0, 1 / 12.f, 2 / 12.f, 3 / 12.f, 1 / 3.f, 1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(m->Keys()[i]->Key, expectedTimes[i], 1e-6) << i;
    const auto direct = [](TPoint3D s, TPoint3D r, TPoint3D t) {
        return TMatrix3D::CreateScaling(s) * MatrixToMatrix3D(EulerToMatrix(r, EulerOrderZYX)) *
            TMatrix3D::CreateTranslation(t);
    };
    ExpectUnifiedMatrixNear(m->Keys()[0]->Value, TMatrix3D::CreateTranslation({1, 2, 3}));
    // At 1 s the scale and the turn are at their last keys, the position a third of its way.
    ExpectUnifiedMatrixNear(m->Keys()[4]->Value, direct({2, 3, 4}, {30, 45, 60}, {-2 / 3.f, 3, 4}), 1e-5f);
    ExpectUnifiedMatrixNear(m->Keys()[5]->Value, direct({2, 3, 4}, {30, 45, 60}, {-4, 5, 6}));
    // The interpolation of the last present component in the order rotation, translation, scale.
    EXPECT_EQ(m->Keys()[5]->Interpolation, TInterpolationType::Linear);
}

TEST(UnifyInterpolators, PositionOnlyAppliesTheBaseTransform)
{
    TStageFixture f;
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")
        ->AddKeys({0, 0.5f, 2}, {TPoint3D(1, 0, 0), TPoint3D(2, 0, 0), TPoint3D(3, 0, 0)},
            {TInterpolationType::Linear, TInterpolationType::Cubic});
    f.Anim.UnifyInterpolators({}, nullptr);
    ASSERT_EQ(f.Stage->Interpolators().size(), 1u);
    TTransformationInterpolatorDef* m = f.Merged();
    ASSERT_EQ(m->KeysCount(), 3);
    for (int i = 0; i < 3; ++i)
        ExpectUnifiedMatrixNear(
            m->Keys()[i]->Value, TMatrix3D::CreateTranslation({Single(i + 1), 0, 0}) * f.Target.Transform());
    EXPECT_FLOAT_EQ(m->Keys()[1]->Key, 0.5f);
    EXPECT_FLOAT_EQ(m->Keys()[2]->Key, 2);
    EXPECT_EQ(m->Keys()[1]->Interpolation, TInterpolationType::Cubic);
}

TEST(UnifyInterpolators, MergesEverySourcesKeyTimes)
{
    TStageFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    auto* q = Add<TQuaternion3DInterpolatorDef>(*f.Stage, "Quaternion");
    for (int i = 0; i < 4; ++i)
        q->AddKey(0.1f * i, TQuaternion3D::Create({0, 1, 0}, 0.2f * i), TInterpolationType::Linear);
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")
        ->AddKeys({0, 1}, {TPoint3D(0, 0, 0), TPoint3D(3, 0, 0)}, {});
    f.Anim.UnifyInterpolators({}, nullptr);
    TTransformationInterpolatorDef* m = f.Merged();
    // The rotation's four key times and the position's last: no source is read at a time
    // between its keys that it has no key for, and the rotation holds after its last key.
    ASSERT_EQ(m->KeysCount(), 5);
    const float times[] = {0, 0.1f, 0.2f, 0.3f, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(m->Keys()[i]->Key, times[i]) << i;
        ExpectUnifiedMatrixNear(m->Keys()[i]->Value,
            TQuaternion3D::Create({0, 1, 0}, 0.2f * std::min(i, 3)).ToMatrix3D() *
                TMatrix3D::CreateTranslation({3 * times[i], 0, 0}));
    }
}

// Between its keys a source is read from the first pair of keys, in their order, that holds the
// time: with ascending times the pair around it, with times out of order possibly another.
TEST(UnifyInterpolators, BetweenKeysTheFirstPairAroundTheTimeBlends)
{
    struct Case {
        const char* name;
        std::vector<Single> times;
        std::vector<TPoint3D> values;
        float x; // at 0.4
    };
    const Case cases[] = {
        // (0.2, 20) .. (0.6, 6) half way.
        {"ascending", {0, 0.2f, 0.6f, 0.8f, 1}, {{0, 0, 0}, {20, 0, 0}, {6, 0, 0}, {8, 0, 0}, {10, 0, 0}}, 13},
        // (0, 0) .. (0.6, 6) comes first and holds 0.4, two thirds of the way.
        {"out of order", {0, 0.6f, 0.2f, 0.8f, 1}, {{0, 0, 0}, {6, 0, 0}, {20, 0, 0}, {8, 0, 0}, {10, 0, 0}}, 4},
    };
    for (const Case& c : cases) {
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
        Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")->AddKeys(c.times, c.values, {});
        // A scale key at 0.4 makes the merged clip read the position there.
        Add<TPoint3DInterpolatorDef>(*f.Stage, "Scale.Point")
            ->AddKeys({0, 0.4f, 1}, {TPoint3D(1, 1, 1), TPoint3D(1, 1, 1), TPoint3D(1, 1, 1)}, {});
        f.Anim.UnifyInterpolators({}, nullptr);
        TTransformationInterpolatorDef* m = f.Merged();
        ASSERT_TRUE(m) << c.name;
        ASSERT_EQ(m->KeysCount(), 6) << c.name; // 0, 0.2, 0.4, 0.6, 0.8, 1
        EXPECT_FLOAT_EQ(m->Keys()[2]->Key, 0.4f) << c.name;
        ExpectUnifiedMatrixNear(m->Keys()[2]->Value, TMatrix3D::CreateTranslation({c.x, 0, 0}), 1e-4f);
    }
}

TEST(UnifyInterpolators, OneKeySourceHoldsItsValue)
{
    TStageFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    Add<TQuaternion3DInterpolatorDef>(*f.Stage, "Quaternion")
        ->AddKey(0.5f, TQuaternion3D::Create({0, 0, 1}, 0.5f), TInterpolationType::Linear);
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")
        ->AddKeys({0, 1}, {TPoint3D(1, 0, 0), TPoint3D(3, 0, 0)}, {});
    f.Anim.UnifyInterpolators({}, nullptr);
    TTransformationInterpolatorDef* m = f.Merged();
    ASSERT_EQ(m->KeysCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(m->Keys()[i]->Key, 0.5f * i);
        ExpectUnifiedMatrixNear(m->Keys()[i]->Value,
            TQuaternion3D::Create({0, 0, 1}, 0.5f).ToMatrix3D() * TMatrix3D::CreateTranslation({1.f + i, 0, 0}));
    }
}

TEST(UnifyInterpolators, ClipLastsUntilItsLastKey)
{
    // A 0.5 s take is not stretched over a second; a stage whose keys all stand at 0 holds
    // its pose over the whole clip.
    TStageFixture f;
    auto* pos = Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point");
    pos->AddKeys({0, 1}, {TPoint3D(0, 0, 0), TPoint3D(1, 0, 0)}, {});
    pos->Duration = 0.5f;
    auto s2 = std::make_unique<TAnimationStageDef>(&f.Anim);
    TAnimationStageDef* still = f.Anim.AddStage(std::move(s2));
    auto* held = Add<TPoint3DInterpolatorDef>(*still, "Position.Point");
    held->AddKey(0, {4, 0, 0}, TInterpolationType::Linear);
    held->Duration = 0;
    f.Anim.UnifyInterpolators({}, nullptr);
    EXPECT_FLOAT_EQ(f.Merged()->Duration, 0.5f);
    EXPECT_DOUBLE_EQ(f.Anim.GetDurationInSeconds(), 0.5);
    auto* m = dynamic_cast<TTransformationInterpolatorDef*>(still->Interpolators()[0].get());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->KeysCount(), 2);
    EXPECT_FLOAT_EQ(m->Keys()[1]->Key, 1);
    ExpectUnifiedMatrixNear(m->Keys()[1]->Value, TMatrix3D::CreateTranslation({4, 0, 0}));
}

TEST(UnifyInterpolators, EulerTurnsOverHalfACircleKeepKeysBetween)
{
    // 1080 to 1440 degrees about z between two keys: the span gets keys no further apart than
    // the blend carries, at the angles the source passes through.
    TStageFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    Add<TPoint3DInterpolatorDef>(*f.Stage, "RotationAngle.Point")
        ->AddKeys({0, 1}, {TPoint3D(0, 0, 1080), TPoint3D(0, 0, 1440)}, {});
    f.Anim.UnifyInterpolators({}, nullptr);
    TTransformationInterpolatorDef* m = f.Merged();
    ASSERT_EQ(m->KeysCount(), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_NEAR(m->Keys()[i]->Key, i / 24.0, 1e-6);
        ExpectUnifiedMatrixNear(
            m->Keys()[i]->Value, MatrixToMatrix3D(EulerToMatrix({0, 0, 1080 + 15.f * i}, 0)), 1e-4f);
    }
}

TEST(UnifyInterpolators, StageWithoutSourcesIsUnchanged)
{
    TStageFixture f;
    Add<TVector3DInterpolatorDef>(*f.Stage, "Rotation");
    f.Anim.UnifyInterpolators({}, nullptr);
    ASSERT_EQ(f.Stage->Interpolators().size(), 1u);
    EXPECT_EQ(f.Merged(), nullptr);
}

TEST(UnifyInterpolators, FlagsAndCallback)
{
    const TMatrix3D local = TMatrix3D::CreateScaling({2, 2, 2}) * TQuaternion3D::Create({0, 0, 1}, 0.5f).ToMatrix3D() *
        TMatrix3D::CreateTranslation({1, 2, 3});
    auto fill = [](TAnimationStageDef& s) {
        Add<TPoint3DInterpolatorDef>(s, "Scale.Point")->AddKey(0, {2, 2, 2}, TInterpolationType::Linear);
        Add<TVector3DInterpolatorDef>(s, "RotationAngle.Vector")
            ->AddKey(0, QuaternionFromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, 0.5f)), TInterpolationType::Linear);
        Add<TPoint3DInterpolatorDef>(s, "Position.Point")->AddKey(0, {1, 2, 3}, TInterpolationType::Linear);
    };
    {
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform, TKeyUnifyFlag::InverseTransform};
        fill(*f.Stage);
        std::vector<TMatrix3D> seen;
        f.Anim.UnifyInterpolators(
            {}, [&](TAnimationStageDef* s, Single& /*k*/, TMatrix3D& x, TInterpolationType& /*i*/) {
                EXPECT_EQ(s, f.Stage);
                seen.push_back(x);
            });
        // One key holds still over the clip: the merge has it twice.
        ASSERT_EQ(seen.size(), 2u);
        ExpectUnifiedMatrixNear(seen[0], local); // before the inverse
        ExpectUnifiedMatrixNear(f.Merged()->Keys()[0]->Value, local.Inverse());
        EXPECT_EQ(f.Merged()->Id(), "Bone01_transform_merged_3");
    }
    {
        TStageFixture f;
        f.Target.SetTransform(local);
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::EqualBaseTransformCheck};
        fill(*f.Stage);
        f.Anim.UnifyInterpolators({}, nullptr);
        ExpectUnifiedMatrixNear(f.Merged()->Keys()[0]->Value, local); // the base was dropped
    }
    {
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::InverseBaseTransform};
        fill(*f.Stage);
        f.Anim.UnifyInterpolators({}, nullptr);
        ExpectUnifiedMatrixNear(f.Merged()->Keys()[0]->Value, f.Target.Transform() * local, 1e-4f);
    }
    {
        // The callback changes the key: its time, matrix and interpolation are what is stored.
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
        fill(*f.Stage);
        f.Anim.UnifyInterpolators({}, [](TAnimationStageDef*, Single& k, TMatrix3D& x, TInterpolationType& i) {
            k = 7;
            x = TMatrix3D::Identity();
            i = TInterpolationType::Bounce;
        });
        EXPECT_FLOAT_EQ(f.Merged()->Keys()[0]->Key, 7);
        EXPECT_EQ(f.Merged()->Keys()[0]->Value, TMatrix3D::Identity());
        EXPECT_EQ(f.Merged()->Keys()[0]->Interpolation, TInterpolationType::Bounce);
    }
}

TEST(UnifyInterpolators, FiveSourcesAndAFailingStage)
{
    TStageFixture f;
    Add<TVector3DInterpolatorDef>(*f.Stage, "RotationAngle.Vector")
        ->AddKey(0, {0, 0, 0, 1}, TInterpolationType::Linear);
    Add<TQuaternion3DInterpolatorDef>(*f.Stage, "Quaternion");
    Add<TPoint3DInterpolatorDef>(*f.Stage, "RotationAngle.Point");
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point");
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Scale.Point");
    auto s2 = std::make_unique<TAnimationStageDef>(&f.Anim);
    s2->SetId("Bone02");
    TAnimationStageDef* second = f.Anim.AddStage(std::move(s2));
    Add<TPoint3DInterpolatorDef>(*second, "Position.Point")->AddKey(0, {}, TInterpolationType::Linear);
    auto s3 = std::make_unique<TAnimationStageDef>(&f.Anim);
    s3->SetId("Bone03");
    TAnimationStageDef* third = f.Anim.AddStage(std::move(s3));
    Add<TPoint3DInterpolatorDef>(*third, "Position.Point")->AddKey(0, {5, 0, 0}, TInterpolationType::Linear);

    std::vector<std::string> log;
    auto old = fmx::TLog::SetSink([&](const std::string& line) { log.push_back(line); });
    f.Anim.UnifyInterpolators({}, [&](TAnimationStageDef* s, Single&, TMatrix3D&, TInterpolationType&) {
        if (s == second) throw fmx::Exception("boom");
    });
    fmx::TLog::SetSink(old);

    ASSERT_EQ(f.Stage->Interpolators().size(), 1u);
    EXPECT_EQ(f.Stage->Interpolators()[0]->Id(), "Bone01_transform_merged_5");
    // The failing stage keeps its source and the partial merge; the stage after it is merged.
    EXPECT_EQ(second->Interpolators().size(), 2u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("failed to unify stage interpolators: Bone02\r\nboom"), std::string::npos) << log[0];
    ASSERT_EQ(third->Interpolators().size(), 1u);
    EXPECT_EQ(third->Interpolators()[0]->Id(), "Bone03_transform_merged_1");
}

// A stage whose callback sets every key matrix itself: the callback starts from the identity,
// and the keys keep their times and the interpolation of the source that decides it.
TEST(UnifyInterpolators, ACallbackThatReplacesTheMatrixGetsTheIdentity)
{
    for (const bool replaces : {false, true}) {
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
        Add<TPoint3DInterpolatorDef>(*f.Stage, "RotationAngle.Point")
            ->AddKeys({0, 1}, {TPoint3D(0, 0, 0), TPoint3D(0, 10, 0)},
                {TInterpolationType::Back, TInterpolationType::Bounce});
        Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")
            ->AddKeys({0, 0.5f, 1}, {TPoint3D(1, 0, 0), TPoint3D(2, 0, 0), TPoint3D(3, 0, 0)},
                {TInterpolationType::Cubic, TInterpolationType::Elastic, TInterpolationType::Quartic});
        std::vector<TMatrix3D> given;
        int calls = 0;
        f.Anim.UnifyInterpolators(
            {},
            [&](TAnimationStageDef*, Single& AKey, TMatrix3D& AMatrix, TInterpolationType&) {
                given.push_back(AMatrix);
                AMatrix = TMatrix3D::CreateTranslation({AKey, Single(calls++), 0});
            },
            [&](const TAnimationStageDef* AStage) { return replaces && AStage == f.Stage; });
        TTransformationInterpolatorDef* m = f.Merged();
        ASSERT_EQ(m->KeysCount(), 3);
        const TInterpolationType kinds[] = {
            TInterpolationType::Cubic, TInterpolationType::Elastic, TInterpolationType::Quartic};
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(m->Keys()[i]->Key, 0.5f * i);
            EXPECT_EQ(m->Keys()[i]->Interpolation, kinds[i]) << i;
            ExpectUnifiedMatrixNear(m->Keys()[i]->Value, TMatrix3D::CreateTranslation({0.5f * i, Single(i), 0}));
        }
        // Without the promise the callback sees the sources' own product: at 0.5 s the turn
        // of 5 degrees about y and the position (2, 0, 0).
        const TMatrix3D atHalf = replaces
            ? TMatrix3D::Identity()
            : MatrixToMatrix3D(EulerToMatrix({0, 5, 0}, EulerOrderXYZ)) * TMatrix3D::CreateTranslation({2, 0, 0});
        ExpectUnifiedMatrixNear(given[1], atHalf);
    }
}

// The merged key times are every source's times in seconds sorted, each once (a time within
// 1e-7 of the last kept one dropped), as fractions of the longest source: sources in order are
// merged, equal lists taken once, and a source out of order, a NaN or a negative zero is sorted.
TEST(UnifyInterpolators, KeyTimesAreTheSortedTimesOfEverySource)
{
    struct Source {
        const char* path;
        std::vector<Single> times;
        Single duration = 1;
    };
    struct Case {
        const char* name;
        std::vector<Source> sources;
    };
    std::vector<Single> longA, longB;
    for (int i = 0; i < 41; ++i) longA.push_back(i / 40.f);
    for (int i = 0; i < 37; ++i) longB.push_back(i / 36.f);
    const Single nan = std::numeric_limits<Single>::quiet_NaN();
    const Case cases[] = {
        {"equal lists",
            {{"Scale.Point", {0, 0.25f, 0.5f, 1}}, {"Position.Point", {0, 0.25f, 0.5f, 1}},
                {"Quaternion", {0, 0.25f, 0.5f, 1}}}},
        {"one list with a near repeat", {{"Position.Point", {0, 0.5f, 0.5f + 1e-8f, 1}}}},
        {"interleaved", {{"Scale.Point", {0, 0.3f, 1}, 2}, {"Position.Point", {0, 0.2f, 0.6f, 0.9f, 1}, 1.5f}}},
        {"across lists a near repeat", {{"Scale.Point", {0, 0.5f, 1}}, {"Position.Point", {0, 0.5f + 1e-8f, 1}}}},
        {"long lists, other clocks", {{"Position.Point", longA, 3}, {"Quaternion", longB, 2}}},
        {"a list out of order", {{"Scale.Point", {0, 0.7f, 0.2f, 1}}, {"Position.Point", {0, 0.5f, 1}}}},
        {"negative zero", {{"Scale.Point", {-0.f, 0.5f, 1}}, {"Position.Point", {0, 0.25f, 1}}}},
        {"NaN", {{"Scale.Point", {0, nan, 1}}, {"Position.Point", {0, 0.25f, 1}}}},
        {"one empty", {{"Scale.Point", {}}, {"Position.Point", {0, 0.25f, 1}}}},
    };
    for (const Case& c : cases) {
        TStageFixture f;
        f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
        // The plain formula: the sources' times in the merge's source order, sorted, repeats dropped.
        std::vector<double> seconds;
        Single duration = 0;
        for (const char* path : {"Scale.Point", "Position.Point", "Quaternion"})
            for (const Source& s : c.sources) {
                if (std::string_view(s.path) != path) continue;
                for (Single t : s.times) seconds.push_back(double(t) * s.duration);
            }
        for (const Source& s : c.sources) {
            duration = std::max(duration, s.duration);
            if (std::string_view(s.path) == "Quaternion") {
                auto* q = Add<TQuaternion3DInterpolatorDef>(*f.Stage, s.path);
                for (Single t : s.times) q->AddKey(t, TQuaternion3D::Identity(), TInterpolationType::Linear);
                q->Duration = s.duration;
            } else {
                auto* p = Add<TPoint3DInterpolatorDef>(*f.Stage, s.path);
                for (Single t : s.times) p->AddKey(t, {1, 1, 1}, TInterpolationType::Linear);
                p->Duration = s.duration;
            }
        }
        std::sort(seconds.begin(), seconds.end());
        seconds.erase(std::unique(seconds.begin(), seconds.end(),
                          [](double a, double b) { return std::fabs(a - b) <= 1e-7 * std::max(1.0, std::fabs(b)); }),
            seconds.end());
        f.Anim.UnifyInterpolators({}, nullptr);
        TTransformationInterpolatorDef* m = f.Merged();
        ASSERT_TRUE(m) << c.name;
        ASSERT_EQ(m->KeysCount(), static_cast<Integer>(seconds.size())) << c.name;
        for (size_t i = 0; i < seconds.size(); ++i) {
            const Single want = static_cast<Single>(seconds[i] / duration);
            const Single got = m->Keys()[i]->Key;
            // Bit for bit: a negative zero or a NaN stays what it was.
            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << c.name << " key " << i;
        }
    }
}

// Sources read at every merged time in turn: on a key its value, between keys the blend of the
// pair around the time, past the last key the last value (values on a curve, so that a wrong
// pair blends to a wrong value).
TEST(UnifyInterpolators, ReadsInTurnFindThePairAroundEachTime)
{
    TStageFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    std::vector<Single> times;
    std::vector<TPoint3D> values;
    for (int i = 0; i < 23; ++i) {
        const Single t = i / 22.f * 0.8f; // ends before the clip does
        times.push_back(t);
        values.push_back({t * t * 10, 0, 0});
    }
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Position.Point")->AddKeys(times, values, {});
    std::vector<Single> scaleTimes;
    for (int i = 0; i < 17; ++i) scaleTimes.push_back(i / 16.f);
    Add<TPoint3DInterpolatorDef>(*f.Stage, "Scale.Point")
        ->AddKeys(scaleTimes, std::vector<TPoint3D>(scaleTimes.size(), {1, 1, 1}), {});
    f.Anim.UnifyInterpolators({}, nullptr);
    TTransformationInterpolatorDef* m = f.Merged();
    ASSERT_TRUE(m);
    ASSERT_GT(m->KeysCount(), 30);
    for (const auto& k : m->Keys()) {
        const Single t = k->Key;
        float x = values.back().X;
        for (size_t j = 0; j + 1 < times.size(); ++j)
            if (times[j] <= t && t <= times[j + 1]) {
                x = t == times[j]
                    ? values[j].X
                    : values[j].X + (values[j + 1].X - values[j].X) * ((t - times[j]) / (times[j + 1] - times[j]));
                break;
            }
        EXPECT_NEAR(GetMatrixTranslation(k->Value).X, x, 1e-5f) << "at " << t;
    }
}
