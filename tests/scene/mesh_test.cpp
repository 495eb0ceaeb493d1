// Meshes without drawing: instances and their cache, the recursive setters, ownership of the
// definition, building from definitions and storing back, the wrap-mode matrix and the ray test.

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framework/core/threads.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/mesh.h"
#include "lib/scene/transform.h"
#include "tests/scene/mesh_fixtures.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/test_support.h"

namespace vantrel::scenetest {
namespace {

using test_support::MessageOf;
using ::testing::ElementsAre;

// Adds no state to SceneTest, so each test builds its own meshes, models and definitions, and the
// order of its locals decides which of them is destroyed first.
class MeshTest : public SceneTest
{ };

// Compares entry by entry with an absolute tolerance, so computed products pass despite float
// rounding. A failure names the entry by its flat index, with 0 standing for m11.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tol = 1e-4f)
{
    // The walk from m11 relies on the sixteen floats of TMatrix3D lying next to each other without
    // padding. A changed layout would make it compare the wrong memory.
    const float* pa = &a.m11;
    const float* pb = &b.m11;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "entry " << i;
}

// ---------------------------------------------------------------- instances

TEST_F(MeshTest, NewMeshHasItsOwnIdentityEntry)
{
    // Entry 0 of the cache stands for the mesh itself, so even a mesh without instances has a
    // count of 1, and added instances start at index 1.
    TVantrelMesh mesh;
    EXPECT_EQ(mesh.Instances().CachedInstancesCount(), 1);
    EXPECT_EQ(mesh.GetInstance(0), TMatrix3D::Identity());
    EXPECT_EQ(mesh.GetVertices(), nullptr);
    // With one cached entry only index 0 is valid. The getter is tried just past the end and the
    // setter just below the start, and both raise instead of extending the cache.
    EXPECT_EQ(
        MessageOf([&] { mesh.GetInstance(1); }), "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(MessageOf([&] { mesh.SetInstance(-1, TMatrix3D::Identity()); }),
        "failed to set instance transformation - invalid instance index");
}

TEST_F(MeshTest, RawInstancesAddAndDeleteByTheCacheRules)
{
    TVantrelMesh mesh;
    mesh.Instances().ClearInstances();
    const TMatrix3D a = TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0));
    const TMatrix3D b = TMatrix3D::CreateTranslation(TPoint3D(2, 0, 0));
    const TMatrix3D c = TMatrix3D::CreateTranslation(TPoint3D(3, 0, 0));
    {
        // The result of AddInstance is the index of the new entry, not the count. The first add
        // returns 1 because entry 0 is the identity one, which makes the count 2.
        TVantrelMeshInstances empty(nullptr);
        EXPECT_EQ(empty.AddInstance(a, false, {}), 1);
        EXPECT_EQ(empty.CachedInstancesCount(), 2);
    }
    EXPECT_EQ(mesh.AddInstance(a), 1);
    EXPECT_EQ(mesh.AddInstance(b), 2);
    EXPECT_EQ(mesh.AddInstance(c), 3);
    // The cache now holds identity, a, b and c, so 4 is one past the last index. Deleting reports
    // a bad index with false, where GetInstance and SetInstance raise.
    EXPECT_FALSE(mesh.DeleteInstance(4));
    EXPECT_TRUE(mesh.DeleteInstance(2)); // a middle entry goes, later ones move down
    EXPECT_THAT(mesh.Instances().ToArray(), ElementsAre(TMatrix3D::Identity(), a, c));
    // Entry 0 is set to b first because the reset would not show if it already held the identity.
    mesh.SetInstance(0, b);
    EXPECT_TRUE(mesh.DeleteInstance(0)); // entry 0 of a longer cache is reset, not removed
    EXPECT_THAT(mesh.Instances().ToArray(), ElementsAre(TMatrix3D::Identity(), a, c));
    // Deleting from the back takes the count from 3 to 2 to 1. The last call still returns true
    // although the count stays at 1.
    EXPECT_TRUE(mesh.DeleteInstance(2)); // the last entry shrinks the cache
    EXPECT_TRUE(mesh.DeleteInstance(1));
    EXPECT_TRUE(mesh.DeleteInstance(0)); // a cache of one keeps its entry
    EXPECT_EQ(mesh.Instances().CachedInstancesCount(), 1);
}

TEST_F(MeshTest, InstanceItemsBuildTheirTransformAndReachSubMeshes)
{
    TVantrelMesh mesh;
    auto* sub = new TVantrelMesh(&mesh);
    sub->SetParent(&mesh);
    mesh.AddSubMesh(sub);

    // The item is live: its scale, angle and position are changed after it was added, and each
    // change has to arrive in the item's transform, in the mesh's cache and in the cache of the
    // sub-mesh. No call here asks for an update.
    TVantrelMeshInstance* item = mesh.AddInstanceItem("first");
    item->Scale().SetPoint(TPoint3D(2, 2, 2));
    item->RotationAngle().SetPoint(TPoint3D(0, 0, 90));
    item->Position().SetPoint(TPoint3D(5, 0, 0));
    // Points are multiplied from the left, so the leftmost factor acts first: scale, turn, move.
    // The point (0, 0, 1) becomes (0, 0, 2), is left alone by the turn about Z and ends at (5, 0,
    // 2). With the move placed first, the offset of 5 would be scaled and turned as well.
    const TMatrix3D expected = TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) *
        TMatrix3D::CreateRotationZ(fmx::DegToRad(90)) * TMatrix3D::CreateTranslation(TPoint3D(5, 0, 0));
    ExpectMatrixNear(item->Transform(), expected);
    // Item 0 sits in cache entry 1, since entry 0 belongs to the mesh itself. Item indices are
    // therefore one lower than cache indices.
    ASSERT_EQ(mesh.Instances().CachedInstancesCount(), 2);
    ExpectMatrixNear(mesh.GetInstance(1), expected);
    // Every change goes down to the sub-meshes, which draw once per instance of the parent.
    ASSERT_EQ(sub->Instances().CachedInstancesCount(), 2);
    ExpectMatrixNear(sub->GetInstance(1), expected);

    // A rotation about a centre: scaled first, then turned about the centre, then moved.
    item->RotationCenter().SetPoint(TPoint3D(1, 0, 0));
    // The centre is a point of the already scaled space. The point (0.5, 0, 0) is scaled to (1, 0,
    // 0), which is the centre, so the turn leaves it there and the move takes it to (6, 0, 0).
    ExpectMatrixNear(item->Transform(),
        TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) * TMatrix3D::CreateTranslation(TPoint3D(-1, 0, 0)) *
            TMatrix3D::CreateRotationZ(fmx::DegToRad(90)) * TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)) *
            TMatrix3D::CreateTranslation(TPoint3D(5, 0, 0)));
    // Angles are written back normalised to [0, 360).
    item->RotationAngle().SetPoint(TPoint3D(0, 0, -90));
    EXPECT_FLOAT_EQ(item->RotationAngle().GetPoint().Z, 270);

    // The overload taking a matrix returns the index among the items, here 1, although the cache
    // entry is 2. The matrix is split into the item's properties, so its translation can be read
    // back as Position.
    EXPECT_EQ(mesh.AddInstanceItem("second", TMatrix3D::CreateTranslation(TPoint3D(0, 3, 0))), 1);
    EXPECT_EQ(mesh.Instances().Items(1)->Position().GetPoint(), TPoint3D(0, 3, 0));
    // Once there are items, DeleteInstance counts items and not cache entries. Index 0 removes
    // "first" and shrinks the cache from 3 to 2, where the rule for raw instances would only reset
    // entry 0. Index 1 is then refused, although a cache entry 1 still exists.
    EXPECT_TRUE(mesh.DeleteInstance(0));
    EXPECT_EQ(mesh.Instances().CachedInstancesCount(), 2);
    EXPECT_EQ(sub->Instances().CachedInstancesCount(), 2);
    EXPECT_FALSE(mesh.DeleteInstance(1));
    mesh.ClearInstances();
    EXPECT_EQ(mesh.Instances().CachedInstancesCount(), 1);
}

// ---------------------------------------------------------------- recursive setters

TEST_F(MeshTest, OpacityValueDecidesOpaqueness)
{
    struct Case {
        float Value;
        bool Opaque;
        float Opacity;
    };
    // Only a value above 1 makes the mesh opaque, and the stored opacity is then held at 1: 1.5
    // gives Opaque with opacity 1. Exactly 1 is still not opaque, and 0.25 is kept as it is. The
    // sub-mesh has to end up with the same pair of values as its parent.
    for (const Case& c : {Case{1.0f, false, 1.0f}, Case{1.5f, true, 1.0f}, Case{0.25f, false, 0.25f}}) {
        TVantrelMesh mesh;
        auto* sub = new TVantrelMesh(&mesh);
        sub->SetParent(&mesh);
        mesh.AddSubMesh(sub);
        mesh.SetOpacityValue(c.Value);
        for (TVantrelMesh* m : {&mesh, sub}) {
            EXPECT_EQ(m->Opaque, c.Opaque) << c.Value;
            EXPECT_FLOAT_EQ(m->GetOpacity(), c.Opacity) << c.Value;
        }
    }
}

TEST_F(MeshTest, StaticSwitchWithoutDefinitionChangesNothing)
{
    TVantrelMesh mesh;
    // Static drawing takes its geometry from the definition, so without one the request is dropped
    // silently and the flag stays false.
    mesh.SetIsStatic(true);
    EXPECT_FALSE(mesh.GetIsStatic());
    // Vertices are set by index into the mesh data; an index outside raises.
    TMeshVertices vertices;
    TVertexData v;
    v.Position = TPoint3D(1, 2, 3);
    // The mesh data of a new mesh has no vertices, so even index 0 is out of range. SetVertices
    // replaces existing vertices and does not grow the buffer.
    vertices.Add(0, v);
    EXPECT_EQ(MessageOf([&] { mesh.SetVertices(vertices); }), "failed to set vertices in mesh - invalid index");
}

TEST_F(MeshTest, SubMeshListForgetsMeshesThatLeaveOrGo)
{
    TVantrelMesh mesh;
    auto* a = new TVantrelMesh(&mesh);
    auto* b = new TVantrelMesh(&mesh);
    // Here each mesh enters the list from its own side through RegisterInParentMesh, which needs
    // the parent to be set first.
    for (TVantrelMesh* m : {a, b}) {
        m->SetParent(&mesh);
        m->RegisterInParentMesh();
    }
    ASSERT_EQ(mesh.Meshes().size(), 2u);
    delete a;
    EXPECT_THAT(mesh.Meshes(), ElementsAre(b));
    // Changing the parent is enough to leave the list, with no separate call to unregister. The
    // mesh itself lives on and is deleted below.
    b->SetParent(nullptr);
    EXPECT_TRUE(mesh.Meshes().empty());
    delete b;
}

// ---------------------------------------------------------------- definition ownership

TEST_F(MeshTest, ModelDefinitionOutlivesTheMeshStandaloneOneDoesNot)
{
    TModelDef model(nullptr, nullptr);
    // The model owns this definition, so the mesh may only refer to it. The inner scope ends the
    // mesh while the model is still alive, which shows that the mesh does not free it.
    TMeshDef* inModel = test_support::AddNew<TMeshDef>(model, "inModel");
    FreeWatch watchModel(inModel);
    {
        TVantrelMesh mesh;
        mesh.LoadFromDefinition(inModel);
    }
    EXPECT_FALSE(watchModel.Freed);

    // After release() no smart pointer holds the definition, and no model does either. Loading it
    // passes the ownership to the mesh, whose destructor then frees it.
    auto* standalone = MakeQuadDef("alone", -0.5f, 0.5f).release();
    FreeWatch watch(standalone);
    {
        TVantrelMesh mesh;
        mesh.LoadFromDefinition(standalone);
        EXPECT_EQ(mesh.Def(), standalone);
    }
    EXPECT_TRUE(watch.Freed);
}

TEST_F(MeshTest, MeshesOfOneStandaloneDefinitionShareIt)
{
    auto* def = MakeQuadDef("shared", -0.5f, 0.5f).release();
    FreeWatch watch(def);
    auto first = std::make_unique<TVantrelMesh>();
    auto second = std::make_unique<TVantrelMesh>();
    first->LoadFromDefinition(def);
    second->LoadFromDefinition(def);
    // Each mesh that loads the standalone definition takes one share, and the last share to go
    // frees it. Code that loads such a definition must not delete it as well.
    EXPECT_EQ(def->CopyCount(), 2);
    // Both meshes come from the definition "shared", yet their names have to differ.
    EXPECT_NE(first->Name(), second->Name());
    // A duplicate holds its own share too.
    std::unique_ptr<fmx::TComponent> copy(first->Duplicate(nullptr, false));
    // Three shares exist at this point: first, second and the duplicate. They go one at a time,
    // and the definition has to survive until the duplicate, the last holder, is gone.
    first.reset();
    EXPECT_FALSE(watch.Freed);
    EXPECT_EQ(second->Def(), def);
    second.reset();
    EXPECT_FALSE(watch.Freed);
    copy.reset();
    EXPECT_TRUE(watch.Freed);
}

TEST_F(MeshTest, DefinitionFreedElsewhereIsDropped)
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* def = test_support::AddNew<TMeshDef>(*model, "m");
    TMeshDef* child = test_support::AddNew<TMeshDef>(*def, "c");
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    ASSERT_EQ(mesh.Meshes().size(), 1u);
    // Frees the definition together with its child definition while both meshes still refer to
    // them. Each mesh drops its own reference, and the sub-mesh stays in the list without a
    // definition.
    model.reset();
    EXPECT_EQ(mesh.Def(), nullptr);
    EXPECT_EQ(mesh.Meshes()[0]->Def(), nullptr);
    (void)child;
    EXPECT_FALSE(mesh.GetIsStatic());
}

// ---------------------------------------------------------------- building and storing

TEST_F(MeshTest, VertexGroupDrawsTheParentVerticesThroughItsOwnIndices)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "body", -1, 1);
    auto group = std::make_unique<TVertexGroupDef>(def);
    group->SetId("group");
    // Differs from the quad's own indices in length, 3 against 6, so the checks below can tell the
    // two index buffers apart.
    const Cardinal indices[3] = {0, 2, 1};
    group->AddIndices(std::span<const Cardinal>(indices), 0, 3, 0);
    def->AddChild(std::move(group));

    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    ASSERT_EQ(mesh.Meshes().size(), 1u);
    auto* vg = dynamic_cast<TVantrelVertexGroup*>(mesh.Meshes()[0]);
    ASSERT_NE(vg, nullptr);
    // The vertex buffer is one object used by both, so a change to the parent's vertices shows in
    // the group too. The index buffers stay separate: the group has 3 entries while the parent
    // keeps its 6.
    EXPECT_TRUE(vg->GetMeshData().SharesVertexBufferWith(mesh.GetMeshData()));
    EXPECT_EQ(vg->GetMeshData().GetIndexBuffer().GetLength(), 3);
    EXPECT_EQ(vg->GetMeshData().GetIndexBuffer().GetIndex(1), 2u);
    EXPECT_EQ(mesh.GetMeshData().GetIndexBuffer().GetLength(), 6);
    // The group is listed twice, in Meshes() and in MeshCollection(), and both must name the same
    // object.
    ASSERT_EQ(mesh.MeshCollection()->Count(), 1);
    EXPECT_EQ(mesh.MeshCollection()->Items(0)->Mesh(), vg);
}

TEST_F(MeshTest, MaterialDefinitionSetsOpacityAndFaces)
{
    TestMaterialFactory factory;
    struct Case {
        bool UseOpacity;
        bool DoubleSided;
    };
    // The opacity of 0.5 is set in both cases but counts only when UseOpacity is on. In the second
    // case it is ignored and the mesh becomes opaque.
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        TModelDef model(nullptr, nullptr);
        TMaterialDef* material = AddMaterial(model, "mat", 0xFFFF0000);
        material->UseOpacity = c.UseOpacity;
        material->Opacity = 0.5f;
        material->DoubleSided = c.DoubleSided;
        TMeshDef* def = AddQuadDef(model, "body", -1, 1);
        TMeshDef* child = AddQuadDef(*def, "child", -1, 1);
        // Only the parent definition gets the material, so the child mesh can become two-sided
        // only through its parent.
        def->SetMaterialReference(material);

        TVantrelMesh mesh;
        // These values differ from both expected results, so loading has to write them: 0.3 must
        // become 0.5 in the first case, and Opaque must turn true in the second.
        mesh.SetOpacity(0.3f);
        mesh.Opaque = false;
        mesh.LoadFromDefinition(def);
        ASSERT_NE(mesh.MaterialSource(), nullptr);
        // The mesh owns the source made for it, and the material list refers to that same object
        // instead of a second one.
        EXPECT_EQ(mesh.MaterialSource()->Owner(), &mesh);
        ASSERT_EQ(mesh.Materials()->Count(), 1);
        EXPECT_EQ(mesh.Materials()->Items(0)->Material(), mesh.MaterialSource());
        if (c.UseOpacity) {
            EXPECT_FALSE(mesh.Opaque);
            EXPECT_FLOAT_EQ(mesh.GetOpacity(), 0.5f);
            EXPECT_EQ(def->FaceOrientation(), TFaceOrientation::FrontFace);
        } else {
            EXPECT_TRUE(mesh.Opaque);
            // Double-sidedness is also written back to the definition, so loading a mesh can
            // change the definition it reads.
            EXPECT_EQ(def->FaceOrientation(), TFaceOrientation::TwoFace);
            EXPECT_TRUE(mesh.TwoSide);
            EXPECT_TRUE(mesh.Meshes().at(0)->TwoSide);
        }
        (void)child;
        // A freed material source leaves no dangling reference in the mesh or its list.
        delete mesh.MaterialSource();
        // Both references have to be cleared by the deletion itself, as nothing else is called on
        // the mesh in between.
        EXPECT_EQ(mesh.MaterialSource(), nullptr);
        EXPECT_EQ(mesh.Materials()->Count(), 0);
    }
}

TEST_F(MeshTest, LoaderThreadBuildsTheMeshAndTheMainThreadItsMaterial)
{
    std::thread::id madeOn;
    // The factory notes the thread it runs on, which is compared with the test's own thread once
    // loading is done.
    SetMeshMaterialFactory([&madeOn](fmx::TComponent* AOwner, TModelDef*, TMaterialRefDef*) -> fmx::TMaterialSource* {
        madeOn = std::this_thread::get_id();
        return new TFlatMaterialSource(AOwner, 0xFFFFFFFF);
    });
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "body", -1, 1);
    def->SetMaterialReference(AddMaterial(model, "mat", 0xFFFF0000));
    TVantrelMesh mesh;
    std::atomic<bool> done{false};
    // The loader hands the making of the material to the main thread, which therefore has to keep
    // calling CheckSynchronize until done is set. Joining at once would leave that work with no
    // thread to run it. The flag is atomic because one thread writes it while the other polls it.
    std::thread loader([&] {
        mesh.LoadFromDefinition(def);
        done = true;
    });
    while (!done) fmx::CheckSynchronize(10);
    loader.join();
    // The factory holds a reference to the local madeOn, so it has to be removed before this test
    // returns. A later load would otherwise write through a dangling reference.
    SetMeshMaterialFactory(nullptr);
    EXPECT_EQ(madeOn, std::this_thread::get_id());
    EXPECT_NE(mesh.MaterialSource(), nullptr);
    EXPECT_EQ(mesh.GetMeshData().GetIndexBuffer().GetLength(), 6);
}

TEST_F(MeshTest, InstancesAndPropertiesRoundTripThroughTheDefinition)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "body", -1, 1);
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    // The two items cover different properties between them: position and angle in a, scale and
    // rotation centre in b. A property lost on the way shows up in the transform of its item.
    TVantrelMeshInstance* a = mesh.AddInstanceItem("a");
    a->Position().SetPoint(TPoint3D(1, 2, 3));
    a->RotationAngle().SetPoint(TPoint3D(0, 30, 0));
    TVantrelMeshInstance* b = mesh.AddInstanceItem("b");
    b->Scale().SetPoint(TPoint3D(2, 2, 2));
    b->RotationCenter().SetPoint(TPoint3D(0, 1, 0));
    mesh.SetWrapMode(TMeshWrapMode::Stretch);
    mesh.SetShowNormals(true);
    mesh.SetNormalsColor(0xFF00FF00);
    mesh.StoreToDefinition(def);
    // Only the two items are stored. Cache entry 0, the mesh itself, gets no instance definition,
    // or every load and store would add another copy.
    ASSERT_EQ(def->Instances().size(), 2u);
    EXPECT_EQ(def->Instances()[0]->MeshRef(), def);

    TVantrelMesh again;
    again.LoadFromDefinition(def);
    ASSERT_EQ(again.Instances().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(again.Instances().Items(i)->DisplayName(), mesh.Instances().Items(i)->DisplayName());
        ExpectMatrixNear(again.Instances().Items(i)->Transform(), mesh.Instances().Items(i)->Transform());
    }
    EXPECT_EQ(again.WrapMode(), TMeshWrapMode::Stretch);
    EXPECT_TRUE(again.ShowNormals());
    EXPECT_EQ(again.NormalsColor(), 0xFF00FF00u);
}

// Items made from a matrix keep their turn through the definition: one axis at a time and all
// three at once.
TEST_F(MeshTest, InstanceItemsMadeFromAMatrixComeBackFromTheDefinition)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "body", -1, 1);
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    // Builds the turn in the order X, then Y, then Z. The items have to use the same order, which
    // only the last transform, with all three angles set, can show.
    const auto turn = [](float AX, float AY, float AZ) {
        return TMatrix3D::CreateRotationX(fmx::DegToRad(AX)) * TMatrix3D::CreateRotationY(fmx::DegToRad(AY)) *
            TMatrix3D::CreateRotationZ(fmx::DegToRad(AZ));
    };
    // Each matrix is composed as scale, turn, move, the order in which an item builds its own
    // transform, so it can be split into item properties without loss. The uneven scale (1, 2, 1)
    // would not fit if it came after the turn.
    const TMatrix3D transforms[] = {turn(0, 90, 0) * TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)), turn(90, 0, 0),
        turn(0, 0, 90), TMatrix3D::CreateScaling(TPoint3D(1, 2, 1)) * turn(-40, 0, 0),
        turn(30, -50, 70) * TMatrix3D::CreateTranslation(TPoint3D(0, 2, -3))};
    for (size_t i = 0; i < std::size(transforms); ++i) mesh.AddInstanceItem("i" + std::to_string(i), transforms[i]);
    mesh.StoreToDefinition(def);

    TVantrelMesh again;
    again.LoadFromDefinition(def);
    ASSERT_EQ(again.Instances().Count(), static_cast<int>(std::size(transforms)));
    for (size_t i = 0; i < std::size(transforms); ++i) {
        SCOPED_TRACE(i);
        // Matrices are compared instead of angles because one turn can be written in several ways:
        // -40 degrees reads back as 320 after normalising.
        ExpectMatrixNear(again.Instances().Items(static_cast<int>(i))->Transform(), transforms[i]);
    }
}

TEST_F(MeshTest, ACloneUnderAParentThatIsNoMeshIsRefused)
{
    TVantrelSegment segment;
    auto* mesh = new TVantrelMesh(&segment);
    mesh->SetParent(&segment);
    TVantrelDuplicator duplicator;
    // The clone of the child mesh is to be listed in its parent as a sub-mesh, and the cast of
    // that parent to a mesh fails for a segment.
    EXPECT_THROW(duplicator.Duplicate(&segment, nullptr, {}), fmx::EInvalidCast);
    // Under a mesh the clone is listed as its sub-mesh.
    TVantrelMesh parent;
    auto* child = new TVantrelMesh(&parent);
    child->SetParent(&parent);
    parent.AddSubMesh(child);
    std::unique_ptr<fmx::TComponent> copy(TVantrelDuplicator().Duplicate(&parent, nullptr, {}));
    auto* clone = dynamic_cast<TVantrelMesh*>(copy.get());
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->Meshes().size(), 1u);
    // The list must hold the cloned child. Copying the list of the source would leave the clone
    // pointing at a mesh that belongs to another tree.
    EXPECT_NE(clone->Meshes()[0], child);
    EXPECT_EQ(clone->Meshes()[0]->GetParent(), clone);
}

TEST_F(MeshTest, UnsupportedChildIsReportedWrapped)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "body", -1, 1);
    test_support::AddNew<TTransformDef>(*def, "plain");
    TVantrelMesh mesh;
    EXPECT_EQ(MessageOf([&] { mesh.LoadFromDefinition(def); }),
        "TVantrelMesh.LoadFromDefinition(): todo: TTransformDef type not supported yet in hierarchy");
    // Nested failures arrive wrapped once per level.
    TMeshDef* outer = AddQuadDef(model, "outer", -1, 1);
    // Moves "body", still holding "plain", under "outer". The failure now lies two levels down,
    // and each level of LoadFromDefinition puts its prefix in front, hence the doubled text.
    std::unique_ptr<TTransformDef> moved = model.ExtractChild(def);
    outer->AddChild(std::move(moved));
    TVantrelMesh nested;
    EXPECT_EQ(MessageOf([&] { nested.LoadFromDefinition(outer); }),
        "TVantrelMesh.LoadFromDefinition(): TVantrelMesh.LoadFromDefinition(): todo: TTransformDef type not "
        "supported yet in hierarchy");
    TVantrelMesh other;
    // Here the definition passed in is itself no mesh definition, so the cast fails at the top
    // level and the prefix appears once.
    EXPECT_EQ(MessageOf([&] { other.LoadFromDefinition(model.FindChildById("plain", true)); }),
        "TVantrelMesh.LoadFromDefinition(): Invalid class typecast");
}

// ---------------------------------------------------------------- wrap modes, boxes, rays

TEST_F(MeshTest, WrapModeMatrices)
{
    TVantrelMesh mesh;
    SetQuadData(mesh.GetMeshData(), TPoint3D(0, 0, 0), TPoint3D(1, 4, 1));
    mesh.SetSize(2, 2, 2);
    // Stretch scales each axis by itself and centres the result. The data box has its centre at
    // (0.5, 2, 0.5) and the factors for size 2 are 2, 0.5 and 2, so the corner y = 4 becomes (4 -
    // 2) * 0.5 = 1.
    mesh.SetWrapMode(TMeshWrapMode::Stretch);
    const TMatrix3D m = mesh.GetMeshMatrix();
    const TPoint3D lo = TPoint3D(0, 0, 0) * m, hi = TPoint3D(1, 4, 1) * m;
    EXPECT_NEAR(lo.X, -1, 1e-5);
    EXPECT_NEAR(lo.Y, -1, 1e-5);
    EXPECT_NEAR(lo.Z, -1, 1e-5);
    EXPECT_NEAR(hi.X, 1, 1e-5);
    EXPECT_NEAR(hi.Y, 1, 1e-5);
    EXPECT_NEAR(hi.Z, 1, 1e-5);
    // The bounding box is that of the wrapped mesh, not of the raw data, whose y runs from 0 to 4.
    const TBoundingBox box = mesh.GetBoundingBox();
    EXPECT_NEAR(box.Min.Y, -1, 1e-5);
    EXPECT_NEAR(box.Max.Y, 1, 1e-5);

    // Fit keeps the proportions: the tall side fills the box.
    mesh.SetWrapMode(TMeshWrapMode::Fit);
    const TMatrix3D f = mesh.GetMeshMatrix();
    EXPECT_NEAR((TPoint3D(0, 0, 0) * f).Y, -1, 1e-5);
    EXPECT_NEAR((TPoint3D(1, 4, 1) * f).Y, 1, 1e-5);
    // Fit uses the smallest of the three factors, 2/4 = 0.5, on all axes. The height becomes 4 *
    // 0.5 = 2 and the width 1 * 0.5 = 0.5.
    EXPECT_NEAR((TPoint3D(1, 4, 1) * f).X - (TPoint3D(0, 0, 0) * f).X, 0.5, 1e-5);

    mesh.SetWrapMode(TMeshWrapMode::Resize);
    EXPECT_EQ(mesh.GetMeshMatrix(), TMatrix3D::Identity());
    mesh.SetWrapMode(TMeshWrapMode::Original);
    // Original multiplies by the size and does not centre: the corner (1, 4, 1) lands at (2, 8,
    // 2), outside a box of size 2.
    ExpectMatrixNear(mesh.GetMeshMatrix(), TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
}

TEST_F(MeshTest, RayHitsTheNearerSubMesh)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* root = AddQuadDef(model, "root", 0, 0); // no geometry of its own
    TMeshDef* nearDef = AddQuadDef(*root, "near", -1, 1, 0.5f);
    TMeshDef* farDef = AddQuadDef(*root, "far", -1, 1, -2.0f);
    (void)nearDef;
    (void)farDef;
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(root);
    ASSERT_EQ(mesh.Meshes().size(), 2u);
    for (TVantrelMesh* sub : mesh.Meshes()) sub->HitTest = true;
    // The near quad lies at z = 0.5, the far one at z = -2.
    TPoint3D hit, normal;
    // The ray starts at z = 5 and runs down, meeting the near quad after 4.5 units and the far one
    // after 7. The smaller distance has to win.
    EXPECT_TRUE(mesh.RayCastIntersect(TPoint3D(0, 0, 5), TPoint3D(0, 0, -1), hit, normal));
    EXPECT_NEAR(hit.Z, 0.5, 1e-4);
    EXPECT_NEAR(std::fabs(normal.Z), 1, 1e-4);
    // A sub-mesh without HitTest is not asked.
    mesh.Meshes()[0]->HitTest = false;
    EXPECT_TRUE(mesh.RayCastIntersect(TPoint3D(0, 0, 5), TPoint3D(0, 0, -1), hit, normal));
    EXPECT_NEAR(hit.Z, -2, 1e-4);

    // The ray passes at x = 5, beyond quads that span -1 to 1. The variables still hold the
    // previous hit, so the checks below prove that a miss overwrites them with fixed defaults.
    EXPECT_FALSE(mesh.RayCastIntersect(TPoint3D(5, 5, 5), TPoint3D(0, 0, -1), hit, normal));
    EXPECT_EQ(hit, TPoint3D(0, 0, 0));
    EXPECT_EQ(normal, TPoint3D(0, -1, 0));
}

TEST_F(MeshTest, RayTestStaysInTheMeshsLocalSpace)
{
    // A sub-mesh moved by its local matrix, under a mesh that sits elsewhere in the scene: the
    // ray and the hit are points of the mesh's local space, the scene placement plays no part.
    TModelDef model(nullptr, nullptr);
    TMeshDef* root = AddQuadDef(model, "root", 0, 0);
    TMeshDef* moved = AddQuadDef(*root, "moved", -1, 1);
    moved->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(10, 0, 0)));
    TVantrelGroup place;
    // Would show at once if it entered the result: the hit would lie at z = -50 instead of 0.
    place.Position().SetPoint(TPoint3D(0, 0, -50));
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(root);
    mesh.SetParent(&place);
    ASSERT_EQ(mesh.Meshes().size(), 1u);
    mesh.Meshes()[0]->HitTest = true;
    TPoint3D hit, normal;
    // The sub-mesh's own matrix does count. It moves the quad to x = 9 to 11, so the ray at x = 0
    // misses and the one at 10.5 hits, and the hit is given in the space of the outer mesh, not as
    // the sub-mesh's own x = 0.5.
    EXPECT_FALSE(mesh.RayCastIntersect(TPoint3D(0, 0, 5), TPoint3D(0, 0, -1), hit, normal));
    ASSERT_TRUE(mesh.RayCastIntersect(TPoint3D(10.5f, 0, 5), TPoint3D(0, 0, -1), hit, normal));
    EXPECT_NEAR(hit.X, 10.5, 1e-4);
    EXPECT_NEAR(hit.Z, 0, 1e-4);
    mesh.SetParent(nullptr);
}

} // namespace
} // namespace vantrel::scenetest
