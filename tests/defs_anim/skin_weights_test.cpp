/*
 * These tests build a small skinned mesh in memory and check how joint weights reach its vertices,
 * how they are scaled to sum to 1, and how a bad skin is reported. Each test writes index and
 * weight arrays straight into the joint references, then calls the skin, which reads those arrays
 * together with the mesh's vertices and its vertex index map if it has one. Building the vertex
 * joint list and filling it are two calls, in that order. Normalizing changes the references'
 * weights in place, while the check answers with a code and a log line.
 */
#include "lib/defs/mesh_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/core/log.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A mesh of AVertices vertices at (i, 0, 0) with one triangle, skinned to two joints.
struct TSkinFixture {
    // The controller is given the mesh's address, so the mesh is declared before it. The raw
    // pointers below refer to objects handed to the armature, the controller or the skin, and are
    // valid only as long as the fixture.
    TArmatureDef Armature{nullptr};
    TMeshDef Mesh{nullptr};
    TControllerDef Controller{&Mesh};
    TJointDef* Hip;
    TJointDef* Leg;
    TSkinDef* Skin;
    TJointRefDef* RHip;
    TJointRefDef* RLeg;

    // The triangle names vertices 0 to 2, so a count other than 0 has to be at least 3.
    explicit TSkinFixture(int AVertices = 4)
    {
        std::vector<TVertexData> v(static_cast<size_t>(AVertices));
        for (int i = 0; i < AVertices; ++i) v[i].Position = {Single(i), 0, 0};
        if (AVertices > 0) {
            Mesh.AddVertices(v, 0, AVertices);
            const Cardinal idx[] = {0, 1, 2};
            Mesh.AddIndices(idx, 0, 3, 0);
        }
        auto hip = std::make_unique<TJointDef>(&Armature);
        hip->SetId("hip");
        // The pointer is taken before the move, which leaves hip null.
        Hip = hip.get();
        Armature.SetRoot(std::move(hip));
        auto leg = std::make_unique<TJointDef>(&Armature);
        leg->SetId("leg");
        Leg = Hip->AddJoint(std::move(leg));
        Controller.SetSkin(std::make_unique<TSkinDef>(&Controller));
        Skin = Controller.Skin();
        RHip = Skin->LinkJoint(Hip);
        RLeg = Skin->LinkJoint(Leg);
        Skin->AddSkeleton(std::make_unique<TJointRefDef>(Hip, &Controller, true));
    }
};

// Collects log lines for as long as it lives and then puts the previous sink back. The sink
// captures this, so the object must stay where it was constructed.
struct TLogLines {
    std::vector<std::string> Lines;
    fmx::TLog::TSink Old;
    TLogLines()
    {
        Old = fmx::TLog::SetSink([this](const std::string& l) { Lines.push_back(l); });
    }
    ~TLogLines() { fmx::TLog::SetSink(Old); }
};

} // namespace

TEST(SkinWeights, VertexJointsFromReferencesDirectAndMapped)
{
    TSkinFixture f;
    // Indices and weights are parallel arrays. Vertex 1 is in both references and gets two joints
    // in link order; vertex 2 is in neither and ends with none.
    f.RHip->Indices = {0, 1, 3};
    f.RHip->Weights = {1, 0.5f, 1};
    f.RLeg->Indices = {1};
    f.RLeg->Weights = {0.5f};
    // Were the scale applied to positions, vertex 3 would be at x = 15 instead of 3.
    auto list = f.Skin->GenerateVertexJoints(TMatrix3D::CreateScaling({5, 5, 5}), nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->GetItem(3).Position, TPoint3D(3, 0, 0)); // the bind shape does not move positions
    f.Skin->ApplyVertexJointsRelation(list.get());
    const TVertexJoints v1 = list->GetItem(1);
    ASSERT_EQ(v1.JointsCount, 2);
    EXPECT_EQ(v1.JointsArray[0], f.Hip);
    EXPECT_EQ(v1.JointsArray[1], f.Leg);
    EXPECT_FLOAT_EQ(v1.WeightsArray[1], 0.5f);
    EXPECT_EQ(list->GetItem(2).JointsCount, 0);

    // With a vertex index map the indices are source positions: source 7 became vertices 0 and 2.
    TSkinFixture m;
    TVertexIndexMap map;
    map.AddIndex(7, 0);
    map.AddIndex(7, 2);
    map.AddIndex(8, 99); // beyond the vertices: skipped
    m.Mesh.AddVertexIndexMap(map, 0);
    // Source 7 gives its 0.25 to both vertices 0 and 2. Source 5 has no entry in the map and is
    // passed over without an exception.
    m.RHip->Indices = {7, 8, 5};
    m.RHip->Weights = {0.25f, 1, 1};
    auto mapped = m.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
    m.Skin->ApplyVertexJointsRelation(mapped.get());
    EXPECT_EQ(mapped->GetItem(0).JointsCount, 1);
    EXPECT_EQ(mapped->GetItem(2).JointsCount, 1);
    EXPECT_FLOAT_EQ(mapped->GetItem(2).WeightsArray[0], 0.25f);
    EXPECT_EQ(mapped->GetItem(1).JointsCount, 0);

    // An index beyond the list raises instead of writing past it; unequal arrays raise too.
    TSkinFixture bad;
    // Four vertices make 3 the last valid index.
    bad.RHip->Indices = {4};
    bad.RHip->Weights = {1};
    auto badList = bad.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
    EXPECT_THROW(bad.Skin->ApplyVertexJointsRelation(badList.get()), fmx::Exception);
    bad.RHip->Indices = {0, 1};
    EXPECT_THROW(bad.Skin->ApplyVertexJointsRelation(badList.get()), fmx::Exception);

    TControllerDef loose(nullptr);
    TSkinDef noTarget(&loose);
    // A missing target raises, whereas a target that is not a mesh gives a null list.
    EXPECT_THROW(noTarget.GenerateVertexJoints(TMatrix3D::Identity(), nullptr), fmx::Exception);
    TTransformDef notMesh(nullptr);
    TControllerDef other(&notMesh);
    TSkinDef otherSkin(&other);
    EXPECT_EQ(otherSkin.GenerateVertexJoints(TMatrix3D::Identity(), nullptr), nullptr);
}

TEST(SkinWeights, NormalizeJointVertexWeights)
{
    TSkinFixture f;
    f.RHip->Indices = {0, 1, 2, 3};
    // Vertex 2 sums to 0.2 + 0.2 = 0.4, so each share becomes 0.2 / 0.4 = 0.5.
    f.RHip->Weights = {1, 0.5f, 0.2f, 1};
    f.RLeg->Indices = {1, 2};
    f.RLeg->Weights = {0.5f, 0.2f};
    f.Skin->NormalizeJointVertexWeights(1e-4f);
    EXPECT_FLOAT_EQ(f.RHip->Weights[2], 0.5f);
    EXPECT_FLOAT_EQ(f.RLeg->Weights[1], 0.5f);
    EXPECT_FLOAT_EQ(f.RHip->Weights[1], 0.5f); // already 1: unchanged
    EXPECT_FLOAT_EQ(f.RLeg->Weights[0], 0.5f);

    TSkinFixture missing;
    // Vertex 3 has no weight to scale, which raises unless the second argument is true.
    missing.RHip->Indices = {0, 1, 2};
    missing.RHip->Weights = {1, 1, 1};
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { missing.Skin->NormalizeJointVertexWeights(1e-4f); }),
        "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 3");
    // Told to, it leaves the vertex without weights alone and counts it.
    missing.RHip->Weights = {2, 1, 1};
    EXPECT_EQ(missing.Skin->NormalizeJointVertexWeights(1e-4f, true), 1);
    EXPECT_FLOAT_EQ(missing.RHip->Weights[0], 1.0f);
}

TEST(SkinWeights, NormalizeSparseKeysAndJointCap)
{
    // Source keys far apart (a negative index reads as the top key) go through the map; an index no
    // vertex takes is left alone.
    TSkinFixture f;
    TVertexIndexMap map;
    // 0xFFFFFFFF is what the index -1 becomes as an unsigned 32-bit key.
    map.AddIndex(0xFFFFFFFFu, 0);
    map.AddIndex(5, 1);
    f.Mesh.AddVertexIndexMap(map, 0);
    f.RHip->Indices = {-1, 5, 9};
    // Vertex 0 becomes 2 / 2 = 1. Vertex 1 sums to 0.5 + 1.5 = 2, giving 0.25 and 0.75. Index 9 is
    // not in the map, so its 3 stays and does not count as a failure.
    f.RHip->Weights = {2, 0.5f, 3};
    f.RLeg->Indices = {5};
    f.RLeg->Weights = {1.5f};
    EXPECT_EQ(f.Skin->NormalizeJointVertexWeights(1e-4f), 0);
    EXPECT_EQ(f.RHip->Weights, (std::vector<Single>{1, 0.25f, 3}));
    EXPECT_EQ(f.RLeg->Weights, (std::vector<Single>{0.75f}));

    // A vertex counts its first MaxJoints references in link order; a later one is not touched.
    TSkinFixture cap;
    std::vector<TJointRefDef*> refs = {cap.RHip, cap.RLeg};
    // Links one joint more than the cap, so that exactly the last reference falls outside it.
    while (refs.size() < size_t(TVertexJoints::MaxJoints) + 1) {
        auto j = std::make_unique<TJointDef>(&cap.Armature);
        j->SetId("extra" + std::to_string(refs.size()));
        refs.push_back(cap.Skin->LinkJoint(cap.Hip->AddJoint(std::move(j))));
    }
    for (TJointRefDef* r : refs) {
        r->Indices = {0, 1};
        r->Weights = {1, 0.5f};
    }
    // The 2 are vertices 2 and 3, which no reference names. With 16 counted joints vertex 0 sums
    // to 16 and vertex 1 to 8, so 1 / 16 and 0.5 / 8 both give 1/16; the expected values below
    // rely on a cap of 16.
    EXPECT_EQ(cap.Skin->NormalizeJointVertexWeights(1e-4f, true), 2);
    for (size_t i = 0; i < refs.size(); ++i) {
        const bool counted = i < size_t(TVertexJoints::MaxJoints);
        EXPECT_EQ(refs[i]->Weights[0], counted ? 1.0f / 16 : 1.0f) << i;
        EXPECT_EQ(refs[i]->Weights[1], counted ? 1.0f / 16 : 0.5f) << i;
    }
}

TEST(SkinWeights, CheckReportsTheFirstFault)
{
    {
        TSkinFixture f;
        f.RHip->Indices = {0, 1, 2, 3};
        f.RHip->Weights = {0.5f, 1, 1, 1}; // only an early vertex is wrong
        TLogLines log;
        EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 2);
        // The line count is checked before the later calls, as the sink stays installed until the
        // end of the block.
        ASSERT_EQ(log.Lines.size(), 1u);
        EXPECT_NE(log.Lines[0].find("vertex #0 - invalid weight = 0.50 (error = 2)"), std::string::npos)
            << log.Lines[0];
        f.RHip->Weights = {1, 1, 1, 1};
        EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 0);
        // Two weights for four indices give -1 here, where filling a vertex joint list raises.
        f.RHip->Weights = {1, 1};
        EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), -1);
    }
    TSkinFixture empty(0);
    EXPECT_EQ(empty.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 4);
    TArmatureDef a(nullptr);
    TMeshDef mesh(nullptr);
    std::vector<TVertexData> v(1);
    mesh.AddVertices(v, 0, 1);
    TControllerDef c(&mesh);
    c.SetSkin(std::make_unique<TSkinDef>(&c));
    // One vertex but no skeleton gives 5; once a skeleton is added, with still no joint linked,
    // the answer is 6.
    EXPECT_EQ(c.Skin()->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 5);
    auto j = std::make_unique<TJointDef>(&a);
    c.Skin()->AddSkeleton(std::make_unique<TJointRefDef>(j.get(), &c, true));
    EXPECT_EQ(c.Skin()->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 6);
    TControllerDef noTarget(nullptr);
    TSkinDef s(&noTarget);
    // Without a target the check answers 0, the same as for a correct skin, so 0 alone does not
    // prove that a mesh was examined.
    EXPECT_EQ(s.CheckMeshVerticesToBeAttachedCorrectly(1e-4f), 0);
}
