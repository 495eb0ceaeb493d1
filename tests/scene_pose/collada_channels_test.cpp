// COLLADA channels on a node's translate, rotate and scale elements, sampled between keys of a
// big turn: each element's value is interpolated on its own (the rotate's angle in degrees,
// not the matrices of the keys) and the node's matrix is composed from them in document order.

#include "tests/scene_pose/pose_check.h"
#include "tests/support/test_support.h"

#include <fstream>

namespace pose_check {
namespace {

std::string FloatSource(const std::string& AId, int ACount, int AStride, const std::string& AValues)
{
    return "<source id=\"" + AId + "\"><float_array id=\"" + AId + "-a\" count=\"" + std::to_string(ACount) + "\">" +
        AValues + "</float_array><technique_common><accessor source=\"#" + AId + "-a\" count=\"" +
        std::to_string(ACount / AStride) + "\" stride=\"" + std::to_string(AStride) +
        "\"/></technique_common></source>";
}

std::string Channel(const std::string& AId, const std::string& AValues, int AStride, const std::string& ATarget)
{
    return "<animation id=\"" + AId + "\">" + FloatSource(AId + "-in", 2, 1, "0 1.5") +
        FloatSource(AId + "-out", 2 * AStride, AStride, AValues) + "<sampler id=\"" + AId +
        "-s\"><input semantic=\"INPUT\" source=\"#" + AId + "-in\"/><input semantic=\"OUTPUT\" source=\"#" + AId +
        "-out\"/></sampler><channel source=\"#" + AId + "-s\" target=\"" + ATarget + "\"/></animation>";
}

// Over 1.5 s the node moves from (0, 0, 0) to (3, 0, 0), turns about X from 0 to 270 degrees
// (three quarters between its two keys, whose matrices are a quarter apart the other way) and
// stretches y from 1 to 4. Column vectors, p' = T Rx S p:
//   0.5 s: T (1, 0, 0), 90 degrees (x, y, z) -> (x, -z, y), S (1, 2, 1);
//   1.0 s: T (2, 0, 0), 180 degrees (x, y, z) -> (x, -y, -z), S (1, 3, 1);
//   0.25 s: T (0.5, 0, 0), 45 degrees, S (1, 1.5, 1).
TEST_F(PoseCheck, ColladaElementChannelsBetweenTheKeysOfABigTurn)
{
    test_support::TempDir dir("dae_channels");
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
        "version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset><library_geometries><geometry id=\"G\"><mesh>" +
        FloatSource("G-pos", 9, 3, "0 1 0  0 0 1  1 1 1") +
        "<vertices id=\"G-v\"><input semantic=\"POSITION\" source=\"#G-pos\"/></vertices>"
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#G-v\" offset=\"0\"/><p>0 1 2</p></triangles>"
        "</mesh></geometry></library_geometries><library_animations>" +
        Channel("move", "0 0 0  3 0 0", 3, "N/t") + Channel("turn", "0 270", 1, "N/r.ANGLE") +
        Channel("stretch", "1 4", 1, "N/s.Y") +
        "</library_animations><library_visual_scenes><visual_scene id=\"S\"><node id=\"N\" name=\"N\">"
        "<translate sid=\"t\">0 0 0</translate><rotate sid=\"r\">1 0 0 0</rotate><scale sid=\"s\">1 1 1</scale>"
        "<instance_geometry url=\"#G\"/></node></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>";
    const std::string file = dir / "channels.dae";
    std::ofstream(file) << doc;

    const float h = 0.70710678f; // cos 45 = sin 45
    const std::vector<std::pair<double, TPose>> expected = {
        {0.5, {{1, 0, 2}, {1, -1, 0}, {2, -1, 2}}},
        {1.0, {{2, -3, 0}, {2, 0, -1}, {3, -3, -1}}},
        // (0, 1.5, 0) turned 45 degrees; (0, 0, 1) turned; (1, 1.5, 1) turned: (1, 1.5h - h, 1.5h + h).
        {0.25, {{0.5f, 1.5f * h, 1.5f * h}, {0.5f, -h, h}, {1.5f, 0.5f * h, 2.5f * h}}},
    };
    pose_sampler::TPoseSampler sampler(file);
    ASSERT_TRUE(sampler.Loaded()) << sampler.Error();
    std::vector<double> times;
    for (const auto& [t, pose] : expected) {
        const TPose got = sampler.PoseAt(t);
        ASSERT_EQ(got.size(), 3u);
        std::string text;
        for (const TPoint3D& p : got)
            text += " (" + std::to_string(p.X) + ", " + std::to_string(p.Y) + ", " + std::to_string(p.Z) + ")";
        EXPECT_LE(SetDistance(got, pose), 1e-3) << "at " << t << " s:" << text;
        times.push_back(t);
    }
    // The independent evaluation agrees with the places worked out above.
    const TReference reference = ReferenceAt(file, times);
    ASSERT_TRUE(reference.Error.empty()) << reference.Error;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_LE(SetDistance(reference.Poses[i], expected[i].second), 1e-5) << "reference at " << times[i];
}

} // namespace
} // namespace pose_check
