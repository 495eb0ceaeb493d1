// The pose the viewer shows at a time, against an evaluation of the same FBX file written from
// the format's rules (fbx_reference.h: its own parse, curves, node transforms and linear-blend
// skinning with the file's inverse bind matrices). Every animated binary FBX of
// assimp-testmodels and fixtures of our own (a two-bone skin with translated and turned joints,
// a mesh node moved by cubic and constant curves) are checked at the start, a quarter, half
// and the last key, as point sets within 1% of the diagonal.

#include "tests/formats_fbx/fbx_reference.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/corpus.h"
#include "tests/support/pose_sampler.h"

#include "framework/core/log.h"
#include "lib/viewport/engine_startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fbx_pose {

namespace fs = std::filesystem;
using namespace fbx_test;
using Point = std::array<double, 3>;

double Diagonal(const std::vector<Point>& APoints)
{
    if (APoints.empty()) return 0;
    Point lo = APoints[0], hi = APoints[0];
    for (const Point& p : APoints)
        for (size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    return std::sqrt(
        (hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

double Farthest(const std::vector<Point>& A, const std::vector<Point>& B)
{
    if (A.empty()) return 0;
    if (B.empty()) return 1e300;
    double worst = 0;
    for (const Point& p : A) {
        double best = 1e300;
        for (const Point& q : B) {
            const double d =
                (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
            best = std::min(best, d);
        }
        worst = std::max(worst, std::sqrt(best));
    }
    return worst;
}

// The symmetric point-set distance of the engine's vertices from the reference's, as a
// fraction of the reference's diagonal.
double Error(const std::vector<vantrel::TPoint3D>& AEngine, const std::vector<Point>& AReference)
{
    std::vector<Point> engine;
    for (const auto& p : AEngine) engine.push_back({p.X, p.Y, p.Z});
    const double d = std::max(Diagonal(AReference), 1e-9);
    return std::max(Farthest(engine, AReference), Farthest(AReference, engine)) / d;
}

constexpr double Tolerance = 0.01;

// Files whose clip length differs by a rule outside the FBX reader, with the rule.
const std::map<std::string, std::string>& KnownDurations()
{
    static const std::map<std::string, std::string> known = {};
    return known;
}

// Checks AFile at its four times; adds a row per time to ATable.
void CheckPoses(const std::string& AName, const fs::path& AFile, std::ostringstream& ATable)
{
    SCOPED_TRACE(AName);
    fbx_reference::Scene reference(AFile.string());
    fmx::TLogCapture quiet;
    pose_sampler::TPoseSampler sampler(AFile.string());
    ASSERT_TRUE(sampler.Loaded()) << sampler.Error();
    const double duration = reference.Duration();
    ASSERT_GT(duration, 0);
    if (std::fabs(sampler.Duration() - duration) > 1e-3 * duration) {
        const auto known = KnownDurations().find(AName);
        if (known == KnownDurations().end())
            ADD_FAILURE() << "clip of " << sampler.Duration() << " s where the take lasts " << duration << " s";
        else
            ATable << AName << ": clip of " << sampler.Duration() << " s, differs by rule (" << known->second << ")\n";
    }
    for (const double f : {0.0, 0.25, 0.5, 0.999}) {
        const double t = f * duration;
        const double error = Error(sampler.PoseAt(t), reference.Pose(t));
        char line[200];
        std::snprintf(line, sizeof line, "%-36s %8.4f s  %.2e\n", AName.c_str(), t, error);
        ATable << line;
        EXPECT_LE(error, Tolerance) << "at " << t << " s";
    }
}

// ---- fixtures

const int64_t Tick = 46186158000;

// FBX's column-by-column layout of a rigid matrix given as a turn about Z (degrees) and a move.
std::vector<double> RigidZ(double ADegrees, double x, double y, double z)
{
    const double a = ADegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
// Its inverse: the transposed turn, and the move turned back and negated.
std::vector<double> RigidZInverse(double ADegrees, double x, double y, double z)
{
    const double a = ADegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, -(c * x + s * y), -(-s * x + c * y), -z, 1};
}

void AddCurves(Scene& AScene, int64_t AId, int64_t AModel, const std::string& AProperty, const std::string& AName,
    const std::vector<double>& ATimes, const std::vector<std::array<float, 3>>& AValues, int32_t AFlags,
    std::vector<float> AData = {})
{
    AScene.Object("AnimationCurveNode", AId, AName, "AnimCurveNode", "");
    AScene.OO(AId, 501);
    AScene.OP(AId, AModel, AProperty);
    std::vector<int64_t> ticks;
    for (double t : ATimes) ticks.push_back(int64_t(t * double(Tick)));
    const char* axes[] = {"d|X", "d|Y", "d|Z"};
    for (int c = 0; c < 3; ++c) {
        std::vector<float> v;
        for (const auto& a : AValues) v.push_back(a[size_t(c)]);
        std::vector<Node> keys = {N("KeyVer", {I(4008)}), N("KeyTime", {ArrL(ticks)}), N("KeyValueFloat", {ArrF(v)}),
            N("KeyAttrFlags", {ArrI({AFlags})}), N("KeyAttrRefCount", {ArrI({int32_t(ticks.size())})})};
        if (!AData.empty()) keys.push_back(N("KeyAttrDataFloat", {ArrF(AData)}));
        AScene.Object("AnimationCurve", AId + 1 + c, "", "AnimCurve", "", keys);
        AScene.OP(AId + 1 + c, AId, axes[c]);
    }
}

void AddTake(Scene& AScene)
{
    AScene.Object("AnimationStack", 500, "Take", "AnimStack", "");
    AScene.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
    AScene.OO(501, 500);
}

// A strip of ten control points up y (0..4) on two bones: "Hip" at (1, 0, 0) turned about Z
// by 30, "Knee" 2 up the hip, turned by -20; the knee bends to 70 and the hip moves to x = 2
// over a second, keyed every tenth of a second.
Scene TwoBoneSkin()
{
    Scene s;
    s.Model(100, "Leg", "Mesh");
    std::vector<double> vertices;
    for (int row = 0; row < 5; ++row) vertices.insert(vertices.end(), {-0.2, double(row), 0, 0.2, double(row), 0});
    std::vector<int32_t> polygons;
    for (int row = 0; row < 4; ++row) {
        const int a = row * 2;
        polygons.insert(polygons.end(), {a, a + 1, a + 3, ~(a + 2)});
    }
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Leg", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD(vertices)}), N("PolygonVertexIndex", {ArrI(polygons)})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Model(300, "Hip", "LimbNode",
        {P3("Lcl Translation", "Lcl Translation", 1, 0, 0), P3("Lcl Rotation", "Lcl Rotation", 0, 0, 30)});
    s.Model(301, "Knee", "LimbNode",
        {P3("Lcl Translation", "Lcl Translation", 0, 2, 0), P3("Lcl Rotation", "Lcl Rotation", 0, 0, -20)});
    s.OO(300, 0);
    s.OO(301, 300);
    s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
    s.OO(400, 200);
    // Bind globals: hip = T(1,0,0) Rz(30); knee = hip T(0,2,0) Rz(-20) = T(1 - 2 sin30, 2 cos30, 0) Rz(10).
    const double kx = 1 - 2 * std::sin(M_PI / 6), ky = 2 * std::cos(M_PI / 6);
    s.Object("Deformer", 401, "HipCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI({0, 1, 2, 3, 4, 5})}), N("Weights", {ArrD({1, 1, 1, 1, 0.5, 0.5})}),
            N("Transform", {ArrD(RigidZInverse(30, 1, 0, 0))}), N("TransformLink", {ArrD(RigidZ(30, 1, 0, 0))})});
    s.Object("Deformer", 402, "KneeCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI({4, 5, 6, 7, 8, 9})}), N("Weights", {ArrD({0.5, 0.5, 1, 1, 1, 1})}),
            N("Transform", {ArrD(RigidZInverse(10, kx, ky, 0))}), N("TransformLink", {ArrD(RigidZ(10, kx, ky, 0))})});
    s.OO(401, 400);
    s.OO(402, 400);
    s.OO(300, 401);
    s.OO(301, 402);
    AddTake(s);
    std::vector<double> times;
    std::vector<std::array<float, 3>> knee, hip;
    for (int k = 0; k <= 10; ++k) {
        times.push_back(k / 10.0);
        knee.push_back({0, 0, float(-20 + 9 * k)});
        hip.push_back({float(1 + k / 10.0), 0, 0});
    }
    AddCurves(s, 600, 301, "Lcl Rotation", "R", times, knee, 0x4);
    AddCurves(s, 610, 300, "Lcl Translation", "T", times, hip, 0x4);
    return s;
}

// A mesh node turned by a cubic curve (slopes of 30 degrees a second at both ends) over two
// seconds and moved by a constant one.
Scene CurvedNode()
{
    Scene s;
    s.Model(100, "Box", "Mesh", {P("RotationActive", "bool", {I(1)}), P3("PreRotation", "Vector3D", 0, 0, 10)});
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Box", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, 2, -4})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    AddTake(s);
    AddCurves(s, 600, 100, "Lcl Rotation", "R", {0, 1, 2}, {{0, 0, 0}, {0, 20, 0}, {0, 60, 0}}, 0x8, {30, 30, 0, 0});
    AddCurves(s, 610, 100, "Lcl Translation", "T", {0, 0.5, 2}, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 0x2);
    return s;
}

class FBXPose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vantrel::InitializeEngine();
        vantrel::RegisterSceneClasses();
    }
};

TEST_F(FBXPose, FixturesMoveAsTheFileDefines)
{
    const fs::path dir = fs::temp_directory_path() / ("fbx_pose_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ostringstream table;
    const std::pair<const char*, Scene> fixtures[] = {
        {"two_bone_skin.fbx", TwoBoneSkin()}, {"curved_node.fbx", CurvedNode()}};
    for (const auto& [name, scene] : fixtures) {
        const fs::path file = dir / name;
        {
            std::ofstream out(file, std::ios::binary);
            const std::string bytes = scene.Bytes();
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        CheckPoses(name, file, table);
    }
    std::printf("%s", table.str().c_str());
    fs::remove_all(dir);
}

TEST_F(FBXPose, AnimatedCorpusFilesMoveAsTheFileDefines)
{
    const fs::path corpus = test_support::CorpusDir() / "FBX";
    if (test_support::CorpusDir().empty() || !fs::is_directory(corpus))
        GTEST_SKIP() << "assimp-testmodels not installed";
    std::ostringstream table;
    table << "file                                    time       error/diagonal\n";
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        std::string head(27, '\0');
        std::ifstream(e.path(), std::ios::binary).read(head.data(), 27);
        if (head.compare(0, 18, "Kaydara FBX Binary") != 0) continue;
        // Animated: a take with curves.
        try {
            fbx_reference::Scene probe(e.path().string());
            if (!probe.Animated() || probe.Duration() <= 0) continue;
        } catch (const std::exception& error) {
            table << fs::relative(e.path(), corpus).string() << ": not checked (" << error.what() << ")\n";
            continue;
        }
        CheckPoses(fs::relative(e.path(), corpus).string(), e.path(), table);
    }
    std::printf("%s", table.str().c_str());
}

} // namespace fbx_pose
