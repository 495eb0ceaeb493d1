// The pose the viewer shows at a time, checked against an independent evaluation of the file at
// that time (pose_reference.py): every animated glTF and COLLADA file of the public sample
// corpus at the start, a quarter, half and the last key, and small fixtures that each isolate
// one way motion went wrong. Tolerance: 1% of the model's diagonal.

#include "tests/scene_pose/gltf_fixture.h"
#include "tests/scene_pose/pose_check.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <map>

namespace pose_check {
namespace {

// A ratio, not a length: TResult's Errors are compared with it directly, while a raw SetDistance
// has to be divided by the reference pose's Diagonal first.
constexpr double Tolerance = 0.01;

// Kept void because ASSERT_TRUE returns from the function it stands in. A failed assertion
// therefore leaves this helper alone, and the calling test goes on with its next statement.
void ExpectAgrees(const TResult& AResult, const std::string& AWhat)
{
    // Tested before the loop, so a run that ended in an error reports its reason and no errors are
    // compared. The loop relies on Errors holding one entry per entry of Times, in the same order.
    ASSERT_TRUE(AResult.Error.empty()) << AWhat << ": " << AResult.Error;
    for (size_t i = 0; i < AResult.Times.size(); ++i)
        EXPECT_LE(AResult.Errors[i], Tolerance) << AWhat << " at " << AResult.Times[i] << " s";
}

TEST_F(PoseCheck, AnimatedCorpusFilesAgreeWithTheirOwnEvaluation)
{
    READER_SKIP_WITHOUT_CORPUS();
    const fs::path corpus = reader_test::CorpusDir();
    // Standard error is merged into the output so that the assertion below can show why the script
    // failed.
    const test_support::TCommandRun list =
        test_support::RunCommand("python3 '" + Script().string() + "' --list '" + corpus.string() + "' 2>&1");
    ASSERT_TRUE(list.Ok()) << list.Output;
    std::ostringstream table;
    table << "file | times checked (s) | max error / diagonal\n";
    int checked = 0;
    // A line holds four tab-separated fields: path, kind, first key time and last key time. Where
    // fields are missing, getline leaves the strings empty, and an empty kind falls into the
    // "cannot evaluate" branch.
    for (const std::string& line : test_support::Lines(list.Output)) {
        std::istringstream in(line);
        std::string path, kind, lo, hi;
        std::getline(in, path, '\t');
        std::getline(in, kind, '\t');
        std::getline(in, lo, '\t');
        std::getline(in, hi, '\t');
        const std::string name = fs::relative(path, corpus).string();
        if (kind == "morph-only") {
            table << name << " | skipped: its animation drives morph weights only, which no reader turns into motion\n";
            continue;
        }
        // Any other kind is taken as the reason the reference gives up. ADD_FAILURE does not end
        // the test, so the remaining files are still checked.
        if (kind != "nodes") {
            ADD_FAILURE() << name << ": the reference cannot evaluate it: " << kind;
            continue;
        }
        // The times are converted after the kind is known to be "nodes", because std::stod throws
        // on text that is not a number.
        const std::vector<double> times = KeyTimes(std::stod(lo), std::stod(hi));
        const TResult r = Check(path, times);
        // rfind with position 0 can match at the very start alone, so this is a starts-with test.
        // A file the engine does not load gets a table row but neither fails the test nor counts
        // as checked; other errors do both.
        if (r.Error.rfind("engine: ", 0) == 0) {
            table << name << " | not loaded by the engine: " << r.Error << "\n";
            continue;
        }
        // Counted before the error test, so a file whose comparison failed still counts. The final
        // expectation thus fails when nothing got as far as a comparison, for instance when the
        // engine loaded none of the files.
        ++checked;
        if (!r.Error.empty()) {
            ADD_FAILURE() << name << ": " << r.Error;
            continue;
        }
        char err[32];
        std::snprintf(err, sizeof err, "%.5f", r.MaxError());
        table << name << " | " << TimesText(times) << " | " << err << "\n";
        // Tested time by time rather than through MaxError, so a failure names the moments at
        // which the pose is off.
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_LE(r.Errors[i], Tolerance) << name << " at " << times[i] << " s";
    }
    // Printed after the loop, so the table comes out in one piece even when some files failed.
    // Passing it through "%s" keeps a percent sign in a file name from being read as a format.
    std::printf("%s", table.str().c_str());
    EXPECT_GT(checked, 0) << "no animated file of the corpus was checked";
}

TEST_F(PoseCheck, StartupSampleAgreesWithItsOwnEvaluation)
{
    const fs::path sample =
        fs::path(SHAPELOOM_TEST_SOURCE_DIR) / ".." / ".." / "app" / "samples" / "elf-rigged-anim-walk.dae";
    ASSERT_TRUE(fs::exists(sample)) << sample;
    const test_support::TCommandRun info =
        test_support::RunCommand("python3 '" + Script().string() + "' --info '" + sample.string() + "' 2>&1");
    double lo = 0, hi = 0;
    // Reading both numbers doubles as the check that the script worked: any other output, such as
    // an error message, converts fewer than two values and is shown as the failure text.
    ASSERT_EQ(std::sscanf(info.Output.c_str(), "keys %lf %lf", &lo, &hi), 2) << info.Output;
    const std::vector<double> times = KeyTimes(lo, hi);
    const TResult r = Check(sample, times);
    std::printf("app/samples/elf-rigged-anim-walk.dae | %s | %.5f\n", TimesText(times).c_str(), r.MaxError());
    ExpectAgrees(r, "start-up sample");
}

// A skinned glTF whose joints stand away from their bind pose at rest (the rig moved, the hip
// moved and turned), with inverse bind matrices of that other bind pose, and whose skinned node
// carries a transform of its own (which skinning ignores). The knee turns, the hip moves.
TEST_F(PoseCheck, GltfSkinWithRestTransformsAndInverseBindMatrices)
{
    test_support::TempDir dir("pose_skin");
    TGLTFWriter w;
    std::vector<float> positions, weights;
    std::vector<uint8_t> joints;
    std::vector<uint16_t> indices;
    // Five rows of two vertices, from y = 0 to y = 2 in steps of 0.5; the vertex of a row and
    // column has index 2 * row + col.
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 2; ++col) {
            const float y = 0.5f * float(row);
            positions.insert(positions.end(), {col ? 0.25f : -0.25f, y, 0});
            // Rows 0 and 1 follow the hip, rows 3 and 4 the knee, and row 2, at the knee's height
            // y = 1, half of each, so the weights of a vertex sum to 1. The joint numbers 0 and 1
            // below are places in the skin's joints list [1,2], not node numbers.
            const float knee = row < 2 ? 0.f : row == 2 ? 0.5f : 1.f;
            joints.insert(joints.end(), {0, 1, 0, 0});
            weights.insert(weights.end(), {1 - knee, knee, 0, 0});
        }
    // Two triangles fill the gap between neighbouring rows: r = 1 gives a, b, c, d = 2, 3, 4, 5
    // and so the triangles (2, 3, 4) and (3, 5, 4).
    for (uint16_t r = 0; r < 4; ++r) {
        const uint16_t a = uint16_t(2 * r), b = uint16_t(a + 1), c = uint16_t(a + 2), d = uint16_t(a + 3);
        indices.insert(indices.end(), {a, b, c, b, d, c});
    }
    // The returned numbers go into the JSON as accessor indices, so the file must be written by
    // this same writer. glTF demands min and max on positions and key times, the accessors written
    // here with the extra true.
    const int pos = w.Floats(positions, "VEC3", true), jnt = w.Joints(joints), wgt = w.Floats(weights, "VEC4");
    const int idx = w.Indices(indices);
    // One matrix per joint, in the order of the skin's joints list: hip, then knee. In this bind
    // pose the hip stands at the origin and the knee at (0, 1, 0), without the rig's move or the
    // hip's turn.
    std::vector<float> ibm;
    TColumnMatrix::TR(0, 0, 0, 0).RigidInverse().AppendTo(ibm);
    TColumnMatrix::TR(0, 1, 0, 0).RigidInverse().AppendTo(ibm);
    const int ibms = w.Floats(ibm, "MAT4");
    const int kneeTimes = w.Floats({0, 1, 2}, "SCALAR", true);
    std::vector<float> kneeTurns;
    for (double a : {0.0, 90.0, 45.0})
        for (float v : TurnZ(a)) kneeTurns.push_back(v);
    const int kneeValues = w.Floats(kneeTurns, "VEC4");
    const int hipTimes = w.Floats({0, 2}, "SCALAR", true);
    // The first key repeats the hip's rest translation (1, 0.5, 0), and halfway, at 1 s, the hip
    // is at (1, 1, 0). No channel drives its rotation, so the 20 degree turn has to last through
    // the whole clip.
    const int hipValues = w.Floats({1, 0.5f, 0, 1, 1.5f, 0}, "VEC3");
    const std::vector<float> hipTurn = TurnZ(20);
    const std::string file = dir / "skin.gltf";
    // Children, joints and channel targets refer to nodes by their place in this array: 0 rig, 1
    // hip, 2 knee, 3 body. Reordering the nodes means renumbering all of these.
    w.Write(file,
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":["
        "{\"name\":\"rig\",\"translation\":[0,0,1],\"children\":[1,3]},"
        "{\"name\":\"hip\",\"translation\":[1,0.5,0],\"rotation\":[0,0," +
            TGLTFWriter::Num(hipTurn[2]) + "," + TGLTFWriter::Num(hipTurn[3]) +
            "],\"children\":[2]},"
            "{\"name\":\"knee\",\"translation\":[0,1,0]},"
            "{\"name\":\"body\",\"mesh\":0,\"skin\":0,\"translation\":[4,0,0]}],"
            "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
            std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
            "},\"indices\":" + std::to_string(idx) +
            "}]}],"
            "\"skins\":[{\"joints\":[1,2],\"skeleton\":1,\"inverseBindMatrices\":" +
            std::to_string(ibms) +
            "}],"
            "\"animations\":[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"rotation\"}},"
            "{\"sampler\":1,\"target\":{\"node\":1,\"path\":\"translation\"}}],\"samplers\":["
            "{\"input\":" +
            std::to_string(kneeTimes) + ",\"output\":" + std::to_string(kneeValues) +
            "},{\"input\":" + std::to_string(hipTimes) + ",\"output\":" + std::to_string(hipValues) + "}]}]");

    pose_sampler::TPoseSampler sampler(file);
    ASSERT_TRUE(sampler.Loaded()) << sampler.Error();
    // Time 0 can stand for the rest pose because the first keys of both channels equal the nodes'
    // own transforms. Vertex (0.25, 0, 0), for example, is turned by 20 degrees to about (0.235,
    // 0.086, 0), then moved by hip and rig to (1.235, 0.586, 1); body's move by 4 must not show.
    const TReference rest = ReferenceAt(file, {0});
    ASSERT_TRUE(rest.Error.empty()) << rest.Error;
    EXPECT_LE(SetDistance(sampler.BindPose(), rest.Poses[0]) / Diagonal(rest.Poses[0]), Tolerance)
        << "before the first frame the skin shows the joints' rest pose";
    std::vector<double> times = KeyTimes(0, 2);
    times.push_back(0.02); // the first step after the start
    times.push_back(1.0);
    ExpectAgrees(Check(file, times), "skin");
}

// A box moved by a mesh node's own channels: a 0.5 s translation (the clip lasts 0.5 s, not a
// second), a STEP scale and a CUBICSPLINE turn.
TEST_F(PoseCheck, GltfMeshNodeChannelsPlayAtTheirOwnLength)
{
    test_support::TempDir dir("pose_node");
    struct TCase {
        const char* Name;
        std::string Channels; // "channels" and "samplers" of the animation, given the writer
        double Last;
    };
    // Adds the box to the given writer and returns the "meshes" JSON, which holds that writer's
    // accessor numbers and is therefore valid in its file alone.
    const auto box = [](TGLTFWriter& w) {
        std::vector<float> p;
        // The bits of i pick the signs of x, y and z: i = 5 gives (1, -1, 0.5).
        for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 0.5f : -0.5f});
        const int pos = w.Floats(p, "VEC3", true);
        // Eight triangles cover the z and y sides and leave the x sides open; all eight corners
        // are still used.
        const int idx = w.Indices({0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6});
        return "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
            "},\"indices\":" + std::to_string(idx) + "}]}]";
    };
    for (int c = 0; c < 2; ++c) {
        TGLTFWriter w;
        const std::string meshes = box(w);
        std::string animation;
        double last = 0;
        if (c == 0) {
            // The channel replaces the node's own translation of 0.5 instead of adding to it: x is
            // 0 at the start, 0.6 at 0.15 s and 2 at the last key.
            const int t = w.Floats({0, 0.5f}, "SCALAR", true), v = w.Floats({0, 0, 0, 2, 0, 0}, "VEC3");
            animation = "{\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}],"
                        "\"samplers\":[{\"input\":" +
                std::to_string(t) + ",\"output\":" + std::to_string(v) + "}]}";
            last = 0.5;
        } else {
            const int st = w.Floats({0, 1, 2}, "SCALAR", true);
            // STEP holds a key's value until the next key: at 0.6 s the scale is still (1, 1, 1),
            // where a blend would give 1.6 in x, and at 1.4 s it is (2, 1, 1).
            const int sv = w.Floats({1, 1, 1, 2, 1, 1, 1, 3, 1}, "VEC3");
            const int rt = w.Floats({0, 2}, "SCALAR", true);
            // (in-tangent, value, out-tangent) per key: the turn overshoots between its keys.
            std::vector<float> rv = {0, 0, 0, 0};
            for (float v : TurnZ(0)) rv.push_back(v);
            // The first key's out-tangent, then the second key's in-tangent. glTF scales tangents
            // by the 2 s between the keys, so at 1 s z = 0.25 + 0.6 = 0.85 and w = 0.933, which
            // normalized is a turn of about 85 degrees, beyond the final 60.
            rv.insert(rv.end(), {0, 0, 1.2f, 0, 0, 0, -1.2f, 0});
            for (float v : TurnZ(60)) rv.push_back(v);
            rv.insert(rv.end(), {0, 0, 0, 0});
            const int rvi = w.Floats(rv, "VEC4");
            animation = "{\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"scale\"}},"
                        "{\"sampler\":1,\"target\":{\"node\":0,\"path\":\"rotation\"}}],\"samplers\":["
                        "{\"input\":" +
                std::to_string(st) + ",\"output\":" + std::to_string(sv) +
                ",\"interpolation\":\"STEP\"},{\"input\":" + std::to_string(rt) + ",\"output\":" + std::to_string(rvi) +
                ",\"interpolation\":\"CUBICSPLINE\"}]}";
            last = 2;
        }
        const std::string file = dir / (c == 0 ? "half_second.gltf" : "step_cubic.gltf");
        w.Write(file,
            "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":\"box\",\"mesh\":0,"
            "\"translation\":[0.5,0,0]}]," +
                meshes + ",\"animations\":[" + animation + "]");
        std::vector<double> times = KeyTimes(0, last);
        // These fall away from the quarter points; in the second case they are 0.6 s and 1.4 s, on
        // either side of the step at 1 s.
        times.push_back(last * 0.3);
        times.push_back(last * 0.7);
        const TResult r = Check(file, times);
        ExpectAgrees(r, file);
        // An absolute difference in seconds, unlike the pose errors.
        EXPECT_NEAR(r.Duration, last, 1e-4) << file << ": a clip lasts until its last key";
    }
}

// A mesh whose node has no channel of its own but sits under a plain node that turns and moves
// (and a mesh under that mesh, which hangs in its space): both move with the plain node.
TEST_F(PoseCheck, GltfMeshesUnderAnAnimatedPlainNodeMove)
{
    test_support::TempDir dir("pose_plain");
    TGLTFWriter w;
    std::vector<float> p;
    for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    const int pos = w.Floats(p, "VEC3", true);
    const int idx = w.Indices({0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6});
    const int rt = w.Floats({0, 1, 2}, "SCALAR", true);
    std::vector<float> turns;
    // The key at 90 degrees splits the half turn, since between quaternions half a turn apart
    // neither way round is shorter.
    for (double a : {0.0, 90.0, 180.0})
        for (float v : TurnZ(a)) turns.push_back(v);
    const int rv = w.Floats(turns, "VEC4");
    const int tt = w.Floats({0, 2}, "SCALAR", true), tv = w.Floats({0, 0, 0, 0, 1, 0}, "VEC3");
    const std::string file = dir / "plain.gltf";
    // At 1 s the spinner has turned a quarter and moved up by 0.5, so the box's origin goes from
    // (2, 0, 0) to (0, 2.5, 0) and the lid's to (0, 2.5, 1.5).
    w.Write(file,
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":["
        "{\"name\":\"spinner\",\"children\":[1]},"
        "{\"name\":\"box\",\"mesh\":0,\"translation\":[2,0,0],\"children\":[2]},"
        "{\"name\":\"lid\",\"mesh\":0,\"translation\":[0,0,1.5],\"scale\":[0.5,0.5,0.5]}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
            std::to_string(pos) + "},\"indices\":" + std::to_string(idx) +
            "}]}],\"animations\":[{\"channels\":["
            "{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"rotation\"}},"
            "{\"sampler\":1,\"target\":{\"node\":0,\"path\":\"translation\"}}],\"samplers\":[{\"input\":" +
            std::to_string(rt) + ",\"output\":" + std::to_string(rv) + "},{\"input\":" + std::to_string(tt) +
            ",\"output\":" + std::to_string(tv) + "}]}]");
    std::vector<double> times = KeyTimes(0, 2);
    // With 1.5 s, the middle of each quarter turn: 45 and 135 degrees.
    times.push_back(0.5);
    times.push_back(1.5);
    const TResult r = Check(file, times);
    ExpectAgrees(r, "meshes under a plain node");
    EXPECT_NEAR(r.Duration, 2, 1e-4);
}

// COLLADA: a rotate element's angle driven from 0 to 90 and on to 450 degrees (a whole turn
// and a quarter between two keys), and a node's whole matrix driven from a move to a move and
// a quarter turn (matrix keys, blended as rigid poses).
TEST_F(PoseCheck, ColladaTurnsAndMatrixKeysStayRigid)
{
    test_support::TempDir dir("pose_dae");
    // The cube's centre is at x = 1, off the turning axis. Centred on the axis, it would land on
    // its own corners after a quarter turn, and a missed turn could go unseen.
    const std::string source = [] {
        std::string box;
        for (int i = 0; i < 8; ++i)
            box += std::string(i & 1 ? "1.5 " : "0.5 ") + (i & 2 ? "0.5 " : "-0.5 ") + (i & 4 ? "0.5 " : "-0.5 ");
        return box;
    }();
    // ACount is the number of floats, and the accessor's count is derived from it: 32 floats with
    // stride 16 are 2 matrices.
    const auto floatSource = [](const std::string& AId, int ACount, int AStride, const std::string& AParam,
                                 const std::string& AValues) {
        return "<source id=\"" + AId + "\"><float_array id=\"" + AId + "-a\" count=\"" + std::to_string(ACount) +
            "\">" + AValues + "</float_array><technique_common><accessor source=\"#" + AId + "-a\" count=\"" +
            std::to_string(ACount / AStride) + "\" stride=\"" + std::to_string(AStride) + "\"><param name=\"" + AParam +
            "\" type=\"float\"/></accessor></technique_common></source>";
    };
    const auto interp = [](const std::string& AId, int ACount) {
        std::string names;
        for (int i = 0; i < ACount; ++i) names += "LINEAR ";
        return "<source id=\"" + AId + "\"><Name_array id=\"" + AId + "-a\" count=\"" + std::to_string(ACount) + "\">" +
            names + "</Name_array><technique_common><accessor source=\"#" + AId + "-a\" count=\"" +
            std::to_string(ACount) +
            "\" stride=\"1\"><param name=\"INTERPOLATION\" type=\"name\"/></accessor>"
            "</technique_common></source>";
    };
    // The sampler finds its sources by name, so the ids of the passed sources must be AId followed
    // by "-in", "-out" and "-ip".
    const auto animation = [&](const std::string& AId, const std::string& AIn, const std::string& AOut,
                               const std::string& AInterp, const std::string& ATarget) {
        return "<animation id=\"" + AId + "\">" + AIn + AOut + AInterp + "<sampler id=\"" + AId +
            "-s\"><input semantic=\"INPUT\" source=\"#" + AId + "-in\"/><input semantic=\"OUTPUT\" source=\"#" + AId +
            "-out\"/><input semantic=\"INTERPOLATION\" source=\"#" + AId + "-ip\"/></sampler><channel source=\"#" +
            AId + "-s\" target=\"" + ATarget + "\"/></animation>";
    };
    // COLLADA writes matrices row by row, so the move by 3 in x is the fourth number. Halfway
    // between these two, a rigid blend turns by 45 degrees at full size; averaging the numbers
    // would shrink the plank to about 0.71 in x and y.
    const std::string quarter = "0 -1 0 3 1 0 0 0 0 0 1 0 0 0 0 1", moved = "1 0 0 3 0 1 0 0 0 0 1 0 0 0 0 1";
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
        "version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset><library_geometries><geometry id=\"box\"><mesh>" +
        floatSource("box-pos", 24, 3, "X", source) +
        "<vertices id=\"box-v\"><input semantic=\"POSITION\" source=\"#box-pos\"/></vertices>"
        "<triangles count=\"12\"><input semantic=\"VERTEX\" source=\"#box-v\" offset=\"0\"/><p>0 2 1 1 2 3 4 5 6 5 "
        "7 6 0 1 4 1 5 4 2 6 3 3 6 7 0 4 2 2 4 6 1 3 5 3 7 5</p></triangles></mesh></geometry>"
        "<geometry id=\"plank\"><mesh>" +
        floatSource("plank-pos", 24, 3, "X", source) +
        "<vertices id=\"plank-v\"><input semantic=\"POSITION\" source=\"#plank-pos\"/></vertices>"
        "<triangles count=\"12\"><input semantic=\"VERTEX\" source=\"#plank-v\" offset=\"0\"/><p>0 2 1 1 2 3 4 5 "
        "6 5 7 6 0 1 4 1 5 4 2 6 3 3 6 7 0 4 2 2 4 6 1 3 5 3 7 5</p></triangles></mesh></geometry>"
        "</library_geometries><library_animations>" +
        animation("turn", floatSource("turn-in", 3, 1, "TIME", "0 1 2"),
            floatSource("turn-out", 3, 1, "ANGLE", "0 90 450"), interp("turn-ip", 3), "spinner/rz.ANGLE") +
        animation("mat", floatSource("mat-in", 2, 1, "TIME", "0 2"),
            floatSource("mat-out", 32, 16, "TRANSFORM", moved + " " + quarter), interp("mat-ip", 2), "plate/m") +
        "</library_animations><library_visual_scenes><visual_scene id=\"scene\">"
        "<node id=\"spinner\" name=\"spinner\"><translate sid=\"t\">0 1 0</translate><rotate sid=\"rz\">0 0 1 0"
        "</rotate><instance_geometry url=\"#box\"/></node>"
        "<node id=\"plate\" name=\"plate\"><matrix sid=\"m\">" +
        moved +
        "</matrix><instance_geometry url=\"#plank\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene></COLLADA>";
    const std::string file = dir / "turns.dae";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Check reads it.
    std::ofstream(file) << doc;
    std::vector<double> times = KeyTimes(0, 2);
    // Between 1 s and 2 s the angle runs through 180, 270 and 360 degrees at the last three times.
    // A reader that kept just the orientations at the keys would see 90 and 450 as equal and show
    // no turn there.
    for (double t : {0.5, 1.25, 1.5, 1.75}) times.push_back(t);
    ExpectAgrees(Check(file, times), "COLLADA turns");
}

} // namespace
} // namespace pose_check
