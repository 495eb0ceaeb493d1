// FBX curves as FBX evaluates them (constant, linear and cubic spans, each key's attribute
// shared by KeyAttrRefCount keys) and takes that play their own span of the timeline. The
// expected values are worked out by hand from the span rules.

#include "lib/formats/fbx/fbx_loader.h"

#include "lib/assets/model_component.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/formats/fbx/fbx_model.h"
#include "lib/scene/animation.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/reader_test_support.h"

#include <cmath>
#include <string>
#include <vector>

using namespace vantrel;
using namespace fbx_test;

namespace {

const int64_t Tick = FBXTicksPerSecond;

Node StackSpan(double AStart, double AStop)
{
    return N("Properties70", {},
        {P("LocalStart", "KTime", {L(int64_t(AStart * double(Tick)))}),
            P("LocalStop", "KTime", {L(int64_t(AStop * double(Tick)))})});
}

// A mesh "Box" (model 100) with a triangle.
Scene MovingBox()
{
    Scene s;
    s.Model(100, "Box", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Box", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, -3})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    return s;
}

// A take AId with one layer and a "T" curve node whose X curve has the given keys.
void AddTake(Scene& AScene, int64_t AId, const std::string& AName, std::vector<Node> ACurve, std::vector<Node> AStack)
{
    AScene.Object("AnimationStack", AId, AName, "AnimStack", "", std::move(AStack));
    AScene.Object("AnimationLayer", AId + 1, "Base", "AnimLayer", "");
    AScene.Object("AnimationCurveNode", AId + 2, "T", "AnimCurveNode", "");
    AScene.OO(AId + 1, AId);
    AScene.OO(AId + 2, AId + 1);
    AScene.OP(AId + 2, 100, "Lcl Translation");
    AScene.Object("AnimationCurve", AId + 3, "", "AnimCurve", "", std::move(ACurve));
    AScene.OP(AId + 3, AId + 2, "d|X");
}

class FBXMotionTest : public ::testing::Test
{
protected:
    TVantrelLoaderFBX loader;
    TModelDefPtr Read(const Scene& s) { return reader_test::Load(loader, s.Bytes(), "scene.fbx"); }
    // The node's translation x at ASeconds of the animation's merged keys.
    static float XAt(TAnimationDef* AAnimation, double ASeconds)
    {
        auto* merged =
            dynamic_cast<TTransformationInterpolatorDef*>(AAnimation->FindStageById("Box")->Interpolators()[0].get());
        TMatrix3D m;
        Single at = 0;
        TInterpolationType kind;
        const Single key = Single(ASeconds / merged->Duration);
        if (!merged->ComputeInterpolatedKey(key, at, kind, m))
            return key <= merged->Keys().front()->Key ? merged->Keys().front()->Value.m41
                                                      : merged->Keys().back()->Value.m41;
        return m.m41;
    }
};

} // namespace

// Keys at 0, 1, 2 and 3 s with the values 0, 10, 20, 40; attributes: constant (key 0), linear
// (key 1), cubic with right slope 40/s and next-left slope 0 (keys 2 and 3, one attribute of
// two keys). Constant holds 0 up to 1 s; linear gives 15 at 1.5 s; the cubic span is the
// Hermite curve 20 h00 + 40 h10 + 40 h01 (h at x = 0.25: 0.84375, 0.140625, 0.15625) = 28.75
// at 2.25 s. A "constant next" span takes the next key's value at once.
TEST_F(FBXMotionTest, CurveSpansFollowTheirKeysInterpolation)
{
    struct Case {
        const char* Name;
        std::vector<int32_t> Flags, RefCount;
        std::vector<float> Data;
        std::vector<std::pair<double, float>> Expected;
    };
    const std::vector<Case> cases = {
        {"constant, linear, cubic", {0x2, 0x4, 0x8}, {1, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0},
            {{0.5, 0}, {0.99, 0}, {1.5, 15}, {2.25, 28.75f}, {2.5, 35}, {3, 40}}},
        {"constant next, then linear", {0x102, 0x4}, {1, 3}, {0, 0, 0, 0, 0, 0, 0, 0}, {{0.5, 10}, {1.5, 15}}},
        // A cubic span with zero slopes eases in and out: 20 + 20 (3x^2 - 2x^3), 23.125 at x = 0.25.
        {"cubic with flat tangents", {0x4, 0x4, 0x8}, {1, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {{2.25, 23.125f}, {2.5, 30}}},
        // One attribute shared by every key, and a flag list without entries (linear).
        {"one constant attribute for every key", {0x2}, {4}, {0, 0, 0, 0}, {{0.5, 0}, {1.5, 10}, {2.5, 20}}},
        {"an empty flag list", {}, {4}, {}, {{0.5, 5}, {2.5, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scene s = MovingBox();
        AddTake(s, 500, "Move",
            {N("KeyVer", {I(4008)}), N("KeyTime", {ArrL({0, Tick, 2 * Tick, 3 * Tick})}),
                N("KeyValueFloat", {ArrF({0, 10, 20, 40})}), N("KeyAttrFlags", {ArrI(c.Flags)}),
                N("KeyAttrDataFloat", {ArrF(c.Data)}), N("KeyAttrRefCount", {ArrI(c.RefCount)})},
            {});
        auto model = Read(s);
        TAnimationDef* move = (*model->Animations())[0].get();
        for (const auto& [seconds, value] : c.Expected) EXPECT_NEAR(XAt(move, seconds), value, 0.05f) << seconds;
    }
}

// The same curve in every storage: keys read in place ("l" times, "f" values, plain or
// compressed), converted ("d" values, "l" flags, "d" data), and given out of time order (each
// key with its own attribute, which moves with it). Every one follows the first case above.
TEST_F(FBXMotionTest, CurvesOfEveryStorageAndKeyOrderFollowTheSameSpans)
{
    const std::vector<int64_t> times = {0, Tick, 2 * Tick, 3 * Tick};
    const std::vector<double> values = {0, 10, 20, 40};
    const std::vector<int64_t> flags = {0x2, 0x4, 0x8, 0x8};
    const std::vector<double> data = {0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0};
    const auto floats = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
    const auto ints = [](const std::vector<int64_t>& v) { return std::vector<int32_t>(v.begin(), v.end()); };
    // Keys 2, 0, 3, 1 in that order, attributes alike.
    const size_t order[] = {2, 0, 3, 1};
    std::vector<int64_t> shuffledTimes, shuffledFlags;
    std::vector<double> shuffledValues, shuffledData;
    for (const size_t k : order) {
        shuffledTimes.push_back(times[k]);
        shuffledValues.push_back(values[k]);
        shuffledFlags.push_back(flags[k]);
        shuffledData.insert(shuffledData.end(), data.begin() + long(4 * k), data.begin() + long(4 * k + 4));
    }
    const std::vector<int32_t> each = {1, 1, 1, 1};
    struct Case {
        const char* Name;
        std::vector<Prop> Arrays; // times, values, flags, data
    };
    const std::vector<Case> cases = {
        {"in place", {ArrL(times), ArrF(floats(values)), ArrI(ints(flags)), ArrF(floats(data))}},
        {"in place, compressed",
            {ArrL(times, true), ArrF(floats(values), true), ArrI(ints(flags), true), ArrF(floats(data), true)}},
        {"converted", {ArrL(times), ArrD(values, true), ArrL(flags), ArrD(data)}},
        {"out of order",
            {ArrL(shuffledTimes), ArrF(floats(shuffledValues)), ArrI(ints(shuffledFlags)), ArrF(floats(shuffledData))}},
        {"out of order, converted",
            {ArrL(shuffledTimes, true), ArrD(shuffledValues), ArrI(ints(shuffledFlags)), ArrD(shuffledData)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scene s = MovingBox();
        AddTake(s, 500, "Move",
            {N("KeyVer", {I(4008)}), N("KeyTime", {c.Arrays[0]}), N("KeyValueFloat", {c.Arrays[1]}),
                N("KeyAttrFlags", {c.Arrays[2]}), N("KeyAttrDataFloat", {c.Arrays[3]}),
                N("KeyAttrRefCount", {ArrI(each)})},
            {});
        auto model = Read(s);
        TAnimationDef* move = (*model->Animations())[0].get();
        for (const auto& [seconds, value] :
            std::vector<std::pair<double, float>>{{0.5, 0}, {0.99, 0}, {1.5, 15}, {2.25, 28.75f}, {2.5, 35}, {3, 40}})
            EXPECT_NEAR(XAt(move, seconds), value, 0.05f) << seconds;
    }
}

// Three takes on one timeline, each with its own span of 1.5 s (LocalStart, LocalStop); the
// first take's curve runs on past its span. Each animation lasts its take's span and starts at
// the take's start; the first take is the one the model plays.
TEST_F(FBXMotionTest, EachTakePlaysItsOwnSpan)
{
    Scene s = MovingBox();
    const double third = 1.5;
    // Take 1: 0 -> 30 over 0..4.5 s, cut at 1.5 s (10 there).
    AddTake(s, 500, "Take1",
        {N("KeyTime", {ArrL({0, int64_t(4.5 * double(Tick))})}), N("KeyValueFloat", {ArrF({0, 30})}),
            N("KeyAttrFlags", {ArrI({0x4})})},
        {StackSpan(0, third)});
    // Takes 2 and 3: their keys within their spans.
    AddTake(s, 600, "Take2",
        {N("KeyTime", {ArrL({int64_t(third * double(Tick)), int64_t(2 * third * double(Tick))})}),
            N("KeyValueFloat", {ArrF({100, 200})})},
        {StackSpan(third, 2 * third)});
    AddTake(s, 700, "Take3",
        {N("KeyTime", {ArrL({int64_t(2 * third * double(Tick)), int64_t(3 * third * double(Tick))})}),
            N("KeyValueFloat", {ArrF({-5, 5})})},
        {StackSpan(2 * third, 3 * third)});
    auto model = Read(s);
    ASSERT_EQ(model->Animations()->size(), 3u);
    const float expected[3][2] = {{0, 10}, {100, 200}, {-5, 5}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        TAnimationDef* take = (*model->Animations())[k].get();
        EXPECT_NEAR(XAt(take, 0), expected[k][0], 1e-3f);
        EXPECT_NEAR(XAt(take, third), expected[k][1], 1e-2f);
    }
    EXPECT_NEAR(XAt((*model->Animations())[0].get(), third / 2), 5, 1e-2f);

    // Built as the viewer builds it: three clips of 1.5 s, the first one current and moving.
    InitializeEngine();
    RegisterSceneClasses();
    animtest::TAnimClock clock;
    auto built = std::make_unique<TVantrelModel>(nullptr);
    built->LoadFromBorrowedDefinition(model.get());
    TVantrelAnimationManager* manager = built->AnimationManager();
    ASSERT_EQ(manager->Animations().Count(), 3);
    for (const char* name : {"Take1", "Take2", "Take3"}) {
        TVantrelAnimation* a = manager->GetAnimation(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_NEAR(a->Duration(), third, 1e-4) << name;
    }
    ASSERT_EQ(manager->Current(), manager->GetAnimation("Take1"));
    auto* box = dynamic_cast<TVantrelMesh*>(built->FindControlByDeepSearch("Box"));
    ASSERT_NE(box, nullptr);
    manager->Current()->Start();
    clock.Advance(third / 2);
    EXPECT_NEAR(box->GetTransformMatrix().m41, 5, 0.05f);
    manager->Current()->Stop();
}
