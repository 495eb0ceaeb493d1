// Channels that drive one transform element (a rotate's angle, a translate's member) become
// matrix keys of the placed meshes below them: a mesh's keys are its own path's, whatever other
// meshes the document places and in whatever order they come.

#include "lib/formats/dae/dae_loader.h"

#include "lib/defs/interpolators.h"
#include "lib/formats/dae/dae_model.h"
#include "tests/support/reader_test_support.h"

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

using namespace vantrel;

namespace {

std::unique_ptr<TDAEModel> ChannelsRead(const std::string& ABytes)
{
    static TVantrelLoaderDAE loader;
    auto model = reader_test::Load(loader, ABytes, "mem.dae");
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

std::string ChannelGeometry(const std::string& AId)
{
    return "<geometry id=\"" + AId + "\" name=\"" + AId + "\"><mesh><source id=\"" + AId + "-p\"><float_array id=\"" +
        AId + "-pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#" + AId +
        "-pa\" count=\"3\" stride=\"3\"/></technique_common></source><vertices id=\"" + AId +
        "-v\"><input semantic=\"POSITION\" source=\"#" + AId + "-p\"/></vertices><triangles count=\"1\">" +
        "<input semantic=\"VERTEX\" source=\"#" + AId + "-v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>";
}

std::string ElementChannel(const std::string& AId, const std::string& ATarget, const std::string& ATimes,
    const std::string& AValues, int AStride)
{
    return "<animation id=\"" + AId + "\"><source id=\"" + AId + "-t\"><float_array id=\"" + AId + "-ta\">" + ATimes +
        "</float_array></source><source id=\"" + AId + "-o\"><float_array id=\"" + AId + "-oa\">" + AValues +
        "</float_array><technique_common><accessor source=\"#" + AId + "-oa\" stride=\"" + std::to_string(AStride) +
        "\"/></technique_common></source><sampler id=\"" + AId + "-s\"><input semantic=\"INPUT\" source=\"#" + AId +
        "-t\"/><input semantic=\"OUTPUT\" source=\"#" + AId + "-o\"/></sampler><channel source=\"#" + AId +
        "-s\" target=\"" + ATarget + "\"/></animation>";
}

// R turns a quarter over two seconds and carries A, D and B. A turns by 400 degrees within its
// first second and places G1 (below a still node), A2, G4 (below another) and C; A2 slides at
// times R and A do not have and places G3; C turns further than A at A's times and places G5.
// D slides at a time of its own and places G6 (with as many keys as G2, at other times); B
// slides from a key time of -0 and places G2. The branches left out leave their meshes and
// channels out.
std::string ChannelRig(const std::set<std::string>& ABranches)
{
    const auto has = [&](const char* AName) { return ABranches.count(AName) > 0; };
    const bool a = has("P1") || has("A2") || has("P4") || has("C");
    std::string geometries, animations, scene;
    for (const auto& [id, branch] :
        {std::pair{"G1", "P1"}, {"G2", "B"}, {"G3", "A2"}, {"G4", "P4"}, {"G5", "C"}, {"G6", "D"}})
        if (has(branch)) geometries += ChannelGeometry(id);
    animations += ElementChannel("r", "R/spin.ANGLE", "0 2", "0 90", 1);
    if (a) animations += ElementChannel("a", "A/spin.ANGLE", "0 1", "0 400", 1);
    if (has("A2")) animations += ElementChannel("a2", "A2/move", "0 0.25 2", "0 1 0  2 1 0  2 3 1", 3);
    if (has("C")) animations += ElementChannel("c", "C/spin", "0 1", "0 0 1 0  0 0 1 1000", 4);
    if (has("D")) animations += ElementChannel("d", "D/slide.X", "0 0.5 2", "0 1 2", 1);
    if (has("B")) animations += ElementChannel("b", "B/slide.Y", "-0 1", "0 3", 1);
    scene += "<node id=\"R\"><rotate sid=\"spin\">0 0 1 0</rotate>";
    if (a) {
        scene += "<node id=\"A\"><translate>1 0 0</translate><rotate sid=\"spin\">0 0 1 10</rotate>";
        if (has("P1")) scene += "<node id=\"P1\"><translate>0 0 1</translate><instance_geometry url=\"#G1\"/></node>";
        if (has("A2"))
            scene += "<node id=\"A2\"><translate sid=\"move\">0 1 0</translate><instance_geometry url=\"#G3\"/></node>";
        if (has("P4")) scene += "<node id=\"P4\"><scale>2 2 2</scale><instance_geometry url=\"#G4\"/></node>";
        if (has("C"))
            scene += "<node id=\"C\"><rotate sid=\"spin\">0 0 1 0</rotate><instance_geometry url=\"#G5\"/></node>";
        scene += "</node>";
    }
    if (has("D"))
        scene += "<node id=\"D\"><translate sid=\"slide\">0 0 0</translate><instance_geometry url=\"#G6\"/></node>";
    if (has("B"))
        scene += "<node id=\"B\"><translate sid=\"slide\">0 0 0</translate><instance_geometry url=\"#G2\"/></node>";
    scene += "</node>";
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
           "<library_geometries>" +
        geometries + "</library_geometries><library_animations>" + animations +
        "</library_animations><library_visual_scenes><visual_scene id=\"S\">" + scene +
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>";
}

struct TMeshKeys {
    Single Duration = 0;
    std::vector<Single> Times;
    std::vector<TMatrix3D> Values;
};

// The keys of every stage that drives a mesh, by the mesh's id.
std::map<std::string, TMeshKeys> MeshKeysOf(const TDAEModel& AModel)
{
    std::map<std::string, TMeshKeys> out;
    if (!AModel.Animations()) return out;
    for (const auto& animation : *AModel.Animations())
        for (const auto& stage : animation->Stages()) {
            auto* mesh = dynamic_cast<TDAEMesh*>(stage->Reference());
            if (!mesh) continue;
            EXPECT_EQ(stage->Interpolators().size(), 1u) << mesh->Id();
            auto* keys = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
            if (!keys) continue;
            TMeshKeys& k = out[mesh->Id()];
            k.Duration = keys->Duration;
            for (const auto& key : keys->Keys()) {
                k.Times.push_back(key->Key);
                k.Values.push_back(key->Value);
            }
        }
    return out;
}

void ExpectSameKeyBits(const TMeshKeys& A, const TMeshKeys& B, const std::string& AWhat)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(A.Duration), std::bit_cast<uint32_t>(B.Duration)) << AWhat;
    ASSERT_EQ(A.Times.size(), B.Times.size()) << AWhat;
    EXPECT_EQ(std::memcmp(A.Times.data(), B.Times.data(), A.Times.size() * sizeof(Single)), 0) << AWhat;
    for (size_t i = 0; i < A.Values.size(); ++i)
        EXPECT_EQ(std::memcmp(&A.Values[i], &B.Values[i], sizeof(TMatrix3D)), 0) << AWhat << " key " << i;
}

TMatrix3D TurnZ(Single ADegrees)
{
    return TMatrix3D::CreateRotation(TPoint3D(0, 0, 1), ADegrees * std::numbers::pi_v<float> / 180);
}

void ExpectKeyNear(const TMatrix3D& A, const TMatrix3D& B)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(A(r, c), B(r, c), 1e-4) << r << "," << c;
}

} // namespace

TEST(DAEElementChannels, MeshKeysFollowTheirPathAloneWhateverElseIsPlaced)
{
    const auto all = ChannelsRead(ChannelRig({"P1", "A2", "P4", "C", "D", "B"}));
    const auto keys = MeshKeysOf(*all);
    ASSERT_EQ(keys.size(), 6u);

    // G1: the times of A and R (0, 1, 2). A span gets keys no more than 15 degrees of turn
    // apart, the turns of the path's nodes added up: A's 400 degrees and R's 45 in the first
    // second take 30 steps, R's 45 in the second three.
    const TMeshKeys& g1 = keys.at("G1");
    EXPECT_FLOAT_EQ(g1.Duration, 2.f);
    ASSERT_EQ(g1.Times.size(), 34u);
    EXPECT_FLOAT_EQ(g1.Times[1], 1.f / 60);
    EXPECT_FLOAT_EQ(g1.Times[30], 0.5f);
    EXPECT_FLOAT_EQ(g1.Times[31], 2.f / 3);
    // At one second: P1's own offset, A turned all the way (and moved), R half its quarter.
    const TMatrix3D atOne = TMatrix3D::CreateTranslation(TPoint3D(0, 0, 1)) *
        (TurnZ(400) * TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0))) * TurnZ(45);
    ExpectKeyNear(g1.Values[30], atOne);
    // G3 adds A2's quarter second to its path's times (8, 23 and 3 steps); C's 1000 degrees
    // add to A's and R's (97 steps, then 3); G6 and G2 get keys at other times.
    EXPECT_EQ(keys.at("G3").Times.size(), 35u);
    EXPECT_EQ(keys.at("G5").Times.size(), 101u);
    ASSERT_EQ(keys.at("G6").Times.size(), 8u);
    ASSERT_EQ(keys.at("G2").Times.size(), 7u);
    EXPECT_FLOAT_EQ(keys.at("G6").Times[1], 0.125f);
    EXPECT_FLOAT_EQ(keys.at("G2").Times[1], 1.f / 6);

    // Each alone, and after a sibling that asked its nodes at other times.
    const std::pair<const char*, std::set<std::string>> alone[] = {
        {"G1", {"P1"}},
        {"G3", {"A2"}},
        {"G4", {"P4"}},
        {"G5", {"C"}},
        {"G2", {"B"}},
        {"G4", {"A2", "P4"}},
        {"G5", {"A2", "C"}},
        {"G2", {"D", "B"}},
        {"G2", {"P1", "B"}},
    };
    for (const auto& [mesh, branches] : alone) {
        const auto model = ChannelsRead(ChannelRig(branches));
        const auto own = MeshKeysOf(*model);
        ASSERT_TRUE(own.count(mesh)) << mesh;
        ExpectSameKeyBits(own.at(mesh), keys.at(mesh), mesh);
    }
}

// Ids and sids that differ only in their last character name different things: "#H1" is not
// "#H10" or "#H11" (looked up both before and after the reader indexes its meshes), and a channel
// on "N/r" drives the rotate with sid "r", not the one with sid "r1" that comes first (about
// another axis).
TEST(DAEElementChannels, NearMissIdsAndSidsNameTheirOwnTarget)
{
    // Geometry Hk's triangle lies at x = 10 k and 10 k + 1.
    const auto geometry = [](int AK) {
        const std::string id = "H" + std::to_string(AK), x = std::to_string(10 * AK), x1 = std::to_string(10 * AK + 1);
        return "<geometry id=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array id=\"" + id +
            "-pa\" count=\"9\">" + x + " 0 0 " + x1 + " 0 0 " + x +
            " 1 0</float_array><technique_common><accessor "
            "source=\"#" +
            id + "-pa\" count=\"3\" stride=\"3\"/></technique_common></source><vertices id=\"" + id +
            "-v\"><input semantic=\"POSITION\" source=\"#" + id +
            "-p\"/></vertices><triangles count=\"1\"><input "
            "semantic=\"VERTEX\" source=\"#" +
            id + "-v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>";
    };
    // The near misses come first and last, in both orders.
    const int order[] = {10, 1, 11, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 1, 10};
    std::string geometries, nodes;
    int placements = 0;
    for (int k = 0; k < 12; ++k) geometries += geometry(k);
    for (int k : order) {
        const std::string id = "H" + std::to_string(k);
        nodes += "<node id=\"at" + std::to_string(placements) + "\"><translate>0 0 " + std::to_string(placements) +
            "</translate><instance_geometry url=\"#" + id + "\"/></node>";
        ++placements;
    }
    const auto model = ChannelsRead(
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<library_geometries>" +
        geometries + "</library_geometries><library_animations>" +
        ElementChannel("turn", "N/r.ANGLE", "0 1", "0 90", 1) +
        "</library_animations><library_visual_scenes><visual_scene id=\"S\">" + nodes +
        "<node id=\"N\"><translate>0 0 15</translate><rotate sid=\"r1\">1 0 0 0</rotate><rotate sid=\"r\">0 0 1 "
        "0</rotate>"
        "<instance_geometry url=\"#H1\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>");
    // Each placement (its node moves it by its number along z; N is the sixteenth) shows the
    // triangle of the geometry it names, and its mesh is named after that geometry.
    ASSERT_NE(model->Meshes(), nullptr);
    ASSERT_EQ(model->Meshes()->size(), std::size(order) + 1);
    std::set<int> placed;
    for (const auto& child : *model->Meshes()) {
        auto* mesh = dynamic_cast<TMeshDef*>(child.get());
        ASSERT_TRUE(mesh && mesh->VertexSource());
        const int n = int(std::lround((TPoint3D(0, 0, 0) * mesh->Transform()).Z));
        ASSERT_TRUE(n >= 0 && n <= int(std::size(order))) << mesh->Id();
        placed.insert(n);
        const int k = n < int(std::size(order)) ? order[n] : 1;
        EXPECT_EQ(mesh->Id().substr(0, mesh->Id().find('_')), "H" + std::to_string(k)) << "placement " << n;
        std::set<float> xs;
        for (int i = 0; i < mesh->VertexSource()->GetLength(); ++i) xs.insert(mesh->VertexSource()->GetVertex(i).X);
        EXPECT_EQ(xs, (std::set<float>{float(10 * k), float(10 * k + 1)})) << "placement " << n << ", " << mesh->Id();
    }
    EXPECT_EQ(placed.size(), std::size(order) + 1);
    // N's mesh turns about Z, at the end a quarter, then moves: (1, 0, 0) onto (0, 1, 15); turned
    // about X it would stay at (1, 0, 15).
    const auto keys = MeshKeysOf(*model);
    ASSERT_EQ(keys.size(), 1u);
    const TMeshKeys& k = keys.begin()->second;
    ASSERT_GE(k.Values.size(), 2u);
    const TPoint3D p = TPoint3D(1, 0, 0) * k.Values.back();
    EXPECT_NEAR(p.X, 0, 1e-5f);
    EXPECT_NEAR(p.Y, 1, 1e-5f);
    EXPECT_NEAR(p.Z, 15, 1e-5f);
}

// A chain of like nodes below a still root, each turning about a slanted axis and placing a mesh
// through a still pivot: N1, N2 and N4 are alike bit for bit (their matrices are composed once
// for all three), N3 turns by another angle and N5 stands elsewhere. Every key of every mesh is
// the product, in path order from the pivot up, of the nodes' own matrices at that time, to the
// bit.
TEST(DAEElementChannels, LikeNodesInAChainKeepEveryProductsBits)
{
    struct TLink {
        const char* Translate;
        const char* Axis;
        Single Turn; // degrees over the second
    };
    const TLink links[] = {
        {"0.37 1.93 0", "0.3 0.5 0.81", 137.3f},
        {"0.37 1.93 0", "0.3 0.5 0.81", 137.3f},
        {"0.37 1.93 0", "0.3 0.5 0.81", -211.7f},
        {"0.37 1.93 0", "0.3 0.5 0.81", 137.3f},
        {"0.41 1.93 0.2", "0.3 0.5 0.81", 137.3f},
    };
    const char* const rootTurn = "0.2 0.9 0.1 33";
    std::string geometries, animations;
    std::string scene = std::string("<node id=\"Root\"><rotate>") + rootTurn + "</rotate>", close = "</node>";
    for (size_t i = 0; i < std::size(links); ++i) {
        const std::string n = std::to_string(i + 1);
        geometries += ChannelGeometry("G" + n);
        std::ostringstream turn;
        turn.precision(9);
        turn << "0 " << links[i].Turn;
        animations += ElementChannel("n" + n, "N" + n + "/spin.ANGLE", "0 1", turn.str(), 1);
        scene += "<node id=\"N" + n + "\"><translate>" + links[i].Translate + "</translate><rotate sid=\"spin\">" +
            links[i].Axis + " 0</rotate><node id=\"P" + n + "\"><translate>0.7 -0.3 0.11</translate>" +
            "<instance_geometry url=\"#G" + n + "\"/></node>";
        close += "</node>";
    }
    const auto model = ChannelsRead(
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<library_geometries>" +
        geometries + "</library_geometries><library_animations>" + animations +
        "</library_animations><library_visual_scenes><visual_scene id=\"S\">" + scene + close +
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>");
    const auto keys = MeshKeysOf(*model);
    ASSERT_EQ(keys.size(), std::size(links));

    const auto numbers = [](const char* AText) {
        std::istringstream in(AText);
        std::vector<Single> out;
        for (Single v; in >> v;) out.push_back(v);
        return out;
    };
    const auto still = [&](TDAEElementKind AKind, const char* AValues) {
        TMatrix3D m = TMatrix3D::Identity();
        ApplyNodeElement(m, AKind, numbers(AValues).data());
        return m;
    };
    // A node's matrix at t (its channel's keys at 0 and 1 make the blend t itself).
    const auto local = [&](const TLink& ALink, Single t) {
        std::vector<Single> spin = numbers(ALink.Axis);
        spin.push_back(0 + (ALink.Turn - 0) * t);
        TMatrix3D m = still(TDAEElementKind::Translate, ALink.Translate);
        ApplyNodeElement(m, TDAEElementKind::Rotate, spin.data());
        return m;
    };
    for (size_t i = 0; i < std::size(links); ++i) {
        const std::string mesh = "G" + std::to_string(i + 1);
        const TMeshKeys& k = keys.at(mesh);
        EXPECT_EQ(k.Duration, 1.f) << mesh;
        ASSERT_GT(k.Times.size(), 2u) << mesh;
        for (size_t j = 0; j < k.Times.size(); ++j) {
            TMatrix3D expected = still(TDAEElementKind::Translate, "0.7 -0.3 0.11");
            for (size_t up = i + 1; up-- > 0;) expected = expected * local(links[up], k.Times[j]);
            expected = expected * still(TDAEElementKind::Rotate, rootTurn);
            EXPECT_EQ(std::memcmp(&k.Values[j], &expected, sizeof(TMatrix3D)), 0) << mesh << " key " << j;
        }
    }
}
