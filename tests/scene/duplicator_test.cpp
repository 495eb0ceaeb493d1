// Duplication of scene trees: clones of every owned component, references and handlers
// re-linked into the copy, shared material sources, parents, and copies that outlive their
// sources.

#include <gmock/gmock.h>

#include "framework/core/log.h"
#include "framework/core/timers.h"
#include "framework/scene3d/materials.h"
#include "lib/scene/camera.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/transform.h"
#include "tests/scene/scene_fixtures.h"

namespace vantrel::scenetest {
namespace {

// A node with a reference to another node, a material source and a handler.
class TTestNode : public TVantrelTransform
{
    FMX_CLASS_INFO(TTestNode, TVantrelTransform, "Tests.Scene")
public:
    using TVantrelTransform::TVantrelTransform;
    ~TTestNode() override
    {
        SetSibling(nullptr);
        SetMaterial(nullptr);
    }
    void BuildHierarchyFromDefinition(TTransformDef*) override { }

    TTestNode* Sibling = nullptr;
    fmx::TMaterialSource* Material = nullptr;
    fmx::TNotifyEvent OnPing;
    int Pings = 0;
    void Ping(fmx::TObject*) { ++Pings; }

    void SetSibling(TTestNode* AValue)
    {
        if (Sibling) Sibling->RemoveFreeNotification(this);
        Sibling = AValue;
        if (Sibling) Sibling->FreeNotification(this);
    }
    void SetMaterial(fmx::TMaterialSource* AValue)
    {
        if (Material) Material->RemoveFreeNotification(this);
        Material = AValue;
        if (Material) Material->FreeNotification(this);
    }
    void CopyFieldsFrom(fmx::TComponent* ASource, TVantrelDuplicator* ADuplicator) override
    {
        TVantrelTransform::CopyFieldsFrom(ASource, ADuplicator);
        auto* source = static_cast<TTestNode*>(ASource);
        ADuplicator->CopyReference<TTestNode>(this, source->Sibling, [this](TTestNode* n) { SetSibling(n); });
        ADuplicator->CopyReference<fmx::TMaterialSource>(
            this, source->Material, [this](fmx::TMaterialSource* m) { SetMaterial(m); });
        ADuplicator->CopyHandler(this, OnPing, source->OnPing);
    }

protected:
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override
    {
        TVantrelTransform::Notification(AComponent, AOperation);
        if (AOperation != fmx::opRemove) return;
        if (AComponent == Sibling) Sibling = nullptr;
        if (AComponent == Material) Material = nullptr;
    }
};

// Stands for a form: handlers bound to it are shared by source and copy.
class TForm : public fmx::TComponent
{
public:
    int Pings = 0;
    void Ping(fmx::TObject*) { ++Pings; }
};

class DuplicatorTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        fmx::RegisterClass(TTestNode::ClassInfo());
    }
};

struct TSourceTree {
    TVantrelGroup* Root;
    TTestNode* A;
    TTestNode* B;
    fmx::TMaterialSource* Material;
};

// Root owns A, B and a material source; B sits under A; A refers to B (cloned after A) and
// B to A; A's handler runs on A itself.
TSourceTree MakeTree(TGroupDef& ADef)
{
    auto* root = new TVantrelGroup();
    root->SetName("Root");
    root->SetDef(&ADef);
    auto* a = new TTestNode(root);
    a->SetName("A");
    auto* b = new TTestNode(root);
    b->SetName("B");
    auto* material = new fmx::TMaterialSource(root);
    a->SetParent(root);
    b->SetParent(a);
    a->SetQualifiedName("a");
    b->SetQualifiedName("b");
    a->Position().SetPoint(TPoint3D(1, 2, 3));
    a->SetSibling(b);
    b->SetSibling(a);
    a->SetMaterial(material);
    a->OnPing = fmx::TNotifyEvent::Of<&TTestNode::Ping>(a);
    return {root, a, b, material};
}

TEST_F(DuplicatorTest, CopyPointsIntoItselfAndOutlivesTheSource)
{
    TGroupDef def(nullptr);
    TSourceTree src = MakeTree(def);
    TForm form;
    src.B->OnPing = fmx::TNotifyEvent::Of<&TForm::Ping>(&form);

    fmx::TLogCapture log;
    auto* clone = dynamic_cast<TVantrelGroup*>(src.Root->Duplicate(nullptr, false));
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, src.Root);
    EXPECT_TRUE(log.Contains("<WARNING> [RawDuplicate] Class ignored for duplication TMaterialSource"));
    EXPECT_EQ(clone->Def(), &def); // the definition is shared

    auto* a = dynamic_cast<TTestNode*>(clone->Controls().Items("a"));
    ASSERT_NE(a, nullptr);
    auto* b = dynamic_cast<TTestNode*>(a->Controls().Items("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, src.A);
    EXPECT_NE(b, src.B);
    EXPECT_EQ(a->Owner(), clone);
    EXPECT_EQ(a->GetParent(), clone);
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(a->Name(), "A");
    EXPECT_EQ(a->Position().GetPoint(), TPoint3D(1, 2, 3));
    EXPECT_EQ(a->GetAbsoluteMatrix(), src.A->GetAbsoluteMatrix());

    // References into the tree point at the copies, late ones included; the material is shared.
    EXPECT_EQ(a->Sibling, b);
    EXPECT_EQ(b->Sibling, a);
    EXPECT_EQ(a->Material, src.Material);
    // A handler bound to a source object runs on its copy; one bound to a form stays shared.
    EXPECT_EQ(a->OnPing.Data(), a);
    a->OnPing(a);
    EXPECT_EQ(a->Pings, 1);
    EXPECT_EQ(src.A->Pings, 0);
    b->OnPing(b);
    EXPECT_EQ(form.Pings, 1);

    // The source goes; the copy keeps working and hears that the shared material went.
    delete src.Root;
    EXPECT_EQ(a->Material, nullptr);
    a->OnPing(a);
    EXPECT_EQ(a->Pings, 2);
    EXPECT_EQ(a->Sibling, b);
    a->Position().SetPoint(TPoint3D(0, 0, 0));
    EXPECT_EQ(b->GetAbsolutePosition(), TPoint3D(0, 0, 0));
    delete clone;
}

TEST_F(DuplicatorTest, PartialCopyKeepsNoParentAndLeavesOutsideReferencesPending)
{
    TGroupDef def(nullptr);
    TSourceTree src = MakeTree(def);
    fmx::TComponent owner;
    fmx::TLogCapture log;
    TVantrelDuplicator duplicator;
    auto* a = dynamic_cast<TTestNode*>(duplicator.Duplicate(src.A, &owner, {}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Owner(), &owner);
    // A's parent was not copied.
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_TRUE(
        log.Contains("<WARNING> failed to resolve parent object - duplicated object not found for TTestNode.A"));
    // B is not A's component, so it is not copied: the reference stays pending and empty.
    EXPECT_EQ(a->Sibling, nullptr);
    EXPECT_GT(duplicator.PendingLateResolves(), 0u);
    // Without the flag material sources are not ignored; A's does not belong to A, so it is
    // not copied either and stays pending too.
    EXPECT_FALSE(duplicator.ClassIgnored(fmx::TMaterialSource::ClassInfo()));
    EXPECT_EQ(a->Material, nullptr);
    // The registry warns about B, which has no copy.
    EXPECT_TRUE(log.Contains("<WARNING> TVantrelControl.DoDuplicate - cannot find duplicated control b"));
    EXPECT_THROW(duplicator.AddObjectMap(src.A, a), fmx::EListError);
    delete src.Root;
}

TEST_F(DuplicatorTest, ControllerCopyHasItsOwnTimerAndCamera)
{
    TManualClock clock;
    TVantrelSmoothCameraController source;
    auto* camera = new TVantrelCamera(&source);
    source.SetCamera(camera);
    source.ImpulseLimit = TPoint3D(10, 20, 30);
    source.SetInterval(50);

    TVantrelDuplicator duplicator;
    std::unique_ptr<fmx::TComponent> made(
        duplicator.Duplicate(&source, nullptr, {TDuplicationFlag::dfIgnoreMaterials}));
    auto* clone = dynamic_cast<TVantrelSmoothCameraController*>(made.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ImpulseLimit, TPoint3D(10, 20, 30));
    EXPECT_EQ(clone->GetInterval(), 50u);
    ASSERT_NE(clone->Timer(), source.Timer());
    EXPECT_EQ(clone->Timer()->OnTimer.Data(), clone);
    EXPECT_EQ(clone->ComponentCount(), source.ComponentCount()); // no second timer
    auto* cameraClone = dynamic_cast<TVantrelCamera*>(clone->GetCamera());
    ASSERT_NE(cameraClone, nullptr);
    EXPECT_NE(cameraClone, camera);
    EXPECT_EQ(cameraClone->GetParent(), clone);
    EXPECT_EQ(cameraClone->GetTarget(), clone);
    EXPECT_EQ(cameraClone->Position().GetPoint(), TPoint3D(0, -10, -25));
}

// A clone that a hook refuses (a mesh's clone under a parent that is no mesh) takes what the
// duplication made with it: the owner gets nothing, the maps forget it, and the same
// duplicator copies the tree whole once the cause is gone.
TEST_F(DuplicatorTest, ARefusedCloneIsFreedAndForgotten)
{
    TVantrelSegment segment;
    auto* mesh = new TVantrelMesh(&segment);
    mesh->SetParent(&segment);
    auto* node = new TTestNode(&segment);
    node->SetParent(&segment);
    node->SetQualifiedName("node");
    fmx::TComponent owner;
    TVantrelDuplicator duplicator;
    EXPECT_THROW(duplicator.Duplicate(&segment, &owner, {}), fmx::EInvalidCast);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(duplicator.FindClone(&segment), nullptr);
    EXPECT_EQ(duplicator.FindClone(mesh), nullptr);
    EXPECT_TRUE(duplicator.ResolveParent().IsEmpty());
    EXPECT_EQ(duplicator.PendingLateResolves(), 0u);
    EXPECT_EQ(segment.Controls().Items("node"), node);

    mesh->SetParent(nullptr);
    auto* copy = dynamic_cast<TVantrelSegment*>(duplicator.Duplicate(&segment, &owner, {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &segment);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(copy->ComponentCount(), 2);
    auto* nodeCopy = dynamic_cast<TTestNode*>(copy->Controls().Items("node"));
    ASSERT_NE(nodeCopy, nullptr);
    EXPECT_NE(nodeCopy, node);
    EXPECT_EQ(nodeCopy->GetParent(), copy);
}

TEST(DuplicatorBasics, FindComponentByExactClass)
{
    RegisterSceneForTests();
    TVantrelGroup root;
    auto* mesh = new TVantrelMesh(&root);
    EXPECT_EQ(FindComponentByExactClass(&root, TVantrelMesh::ClassInfo()), mesh);
    EXPECT_EQ(FindComponentByExactClass(&root, TVantrelTransform::ClassInfo()), nullptr);
    EXPECT_EQ(FindComponentByExactClass(&root, TVantrelGroup::ClassInfo()), &root);
}

} // namespace
} // namespace vantrel::scenetest
