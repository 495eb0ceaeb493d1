// Transformation-interpolator keys are sixteen numbers row by row, the translation in the
// fourth row (points are row vectors): a key that turns and moves a point places it where the
// matrix written out by hand does, and the value between two keys blends both parts.
#include "tests/formats_x3d/x3d_test_support.h"

#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel;
using namespace x3d_test;

TEST(X3DMatrixKeys, TurnAndTranslationOfEachKeyAndBetweenThem)
{
    // Key 0: a quarter turn about Z (x goes to y), then a move by (1, 2, 3). Key 1: no turn,
    // a move by (3, 2, 1) and a scale of 2 along x.
    auto model = Load(Scene("<Transform DEF='tr'><Shape/></Transform>"
                            "<TimeSensor DEF='clock' cycleInterval='2' loop='true'/>"
                            "<TransformationInterpolator DEF='move' key='0 1' keyValue='"
                            "0 1 0 0  -1 0 0 0  0 0 1 0  1 2 3 1  "
                            "2 0 0 0  0 1 0 0  0 0 1 0  3 2 1 1'/>"
                            "<ROUTE fromNode='clock' toNode='move'/><ROUTE fromNode='move' toNode='tr'/>"));
    ASSERT_NE(model->Animations(), nullptr);
    ASSERT_EQ(model->Animations()->size(), 1u);
    TAnimationStageDef* stage = (*model->Animations())[0]->FindStageById("Stage_move");
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    auto* keys = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->Keys().size(), 2u);

    const auto expectPoint = [](const TPoint3D& AGot, const TPoint3D& AWant, const char* AWhere) {
        EXPECT_NEAR(AGot.X, AWant.X, 1e-4f) << AWhere;
        EXPECT_NEAR(AGot.Y, AWant.Y, 1e-4f) << AWhere;
        EXPECT_NEAR(AGot.Z, AWant.Z, 1e-4f) << AWhere;
    };
    const TMatrix3D& first = keys->Keys()[0]->Value;
    const TMatrix3D& second = keys->Keys()[1]->Value;
    expectPoint(TPoint3D(1, 0, 0) * first, TPoint3D(1, 3, 3), "(1, 0, 0) at key 0");
    expectPoint(TPoint3D(0, 1, 0) * first, TPoint3D(0, 2, 3), "(0, 1, 0) at key 0");
    expectPoint(TPoint3D(0, 0, 0) * first, TPoint3D(1, 2, 3), "the origin at key 0");
    expectPoint(TPoint3D(1, 1, 1) * second, TPoint3D(5, 3, 2), "(1, 1, 1) at key 1");

    // Half way: an eighth of a turn, the moves and scales averaged: (1, 0, 0) scaled by 1.5,
    // turned by 45 degrees and moved by (2, 2, 2).
    Single at = 0;
    TInterpolationType kind{};
    TMatrix3D half;
    ASSERT_TRUE(keys->ComputeInterpolatedKey(0.5f, at, kind, half));
    const float c = 1.5f * std::sqrt(0.5f);
    expectPoint(TPoint3D(1, 0, 0) * half, TPoint3D(2 + c, 2 + c, 2), "(1, 0, 0) half way");
    expectPoint(TPoint3D(0, 0, 0) * half, TPoint3D(2, 2, 2), "the origin half way");
}
