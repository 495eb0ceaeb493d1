// The base scene control: names, the registry of named children, deep searches, lifetime of
// children and references, the translucent render rule and the record text forms.

#include <gmock/gmock.h>

#include <regex>

#include "lib/context/context_types.h"
#include "lib/scene/control.h"
#include "lib/scene/transform.h"
#include "lib/utils/math.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/test_support.h"

namespace vantrel::scenetest {
namespace {

using ::testing::HasSubstr;

// Checks scene controls at three levels: the object tree, the text forms of records, and the
// render states left on a real GL context. Much of the tree part turns on two separate relations,
// the owner given to the constructor and the parent set with SetParent; tests make them differ on
// purpose to show which one a routine follows. Named children sit in the parent's registry under
// their qualified names, and moving, freeing or re-parenting a control has to keep that registry
// in step. The render tests use their own fixture, whose context draws into a small texture.
class ControlTest : public SceneTest
{ };

TEST_F(ControlTest, TakenNameGetsClassNameAndGuid)
{
    fmx::TComponent owner;
    auto* first = new TVantrelGroup(&owner);
    first->SetName("Node");
    auto* second = new TVantrelGroup(&owner);
    second->SetName("Node");
    EXPECT_EQ(first->Name(), "Node");
    // The fallback name is the class name without its leading T, an underscore and 32 lowercase
    // hex digits without dashes. The clash is settled silently, not by an exception.
    EXPECT_TRUE(std::regex_match(second->Name(), std::regex("VantrelGroup_[0-9a-f]{32}"))) << second->Name();
    // A free name is kept as asked.
    second->SetName("Other");
    EXPECT_EQ(second->Name(), "Other");
}

TEST_F(ControlTest, RegistryKeysAreUniqueAndFollowTheControls)
{
    TVantrelGroup parent;
    parent.SetQualifiedName("root");
    auto* a = new TVantrelGroup(&parent);
    auto* b = new TVantrelGroup(&parent);
    a->SetParent(&parent);
    b->SetParent(&parent);
    a->SetQualifiedName("a");
    // Unlike a taken component name, a taken registry key raises an error, which names the parent
    // by its qualified name. The count below shows that the failed call registered nothing.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b->SetQualifiedName("a"); }),
        "control \"a\" already exists in root");
    EXPECT_EQ(parent.Controls().Count(), 1);

    // Two keys for one control both go with RemoveControl(control).
    parent.AddControl("alias", a);
    EXPECT_EQ(parent.GetControlName(a), "a");
    parent.RemoveControl(a);
    EXPECT_EQ(parent.Controls().Count(), 0);
    // A control that is not registered gives an empty name, not an error.
    EXPECT_EQ(parent.GetControlName(a), "");

    // A freed control leaves the registry; so does a re-parented one.
    b->SetQualifiedName("b");
    a->SetQualifiedName("a");
    delete b;
    EXPECT_FALSE(parent.Controls().ContainsKey("b"));
    // Destroyed before parent, and it frees a as its child, so parent has nothing of a left to
    // free as its owner.
    TVantrelGroup other;
    a->SetParent(&other);
    EXPECT_FALSE(parent.Controls().ContainsKey("a"));
}

TEST_F(ControlTest, MoveControlToCarriesKeyOwnerAndParent)
{
    TVantrelGroup from, to;
    auto* c = new TVantrelGroup(&from);
    c->SetParent(&from);
    c->SetQualifiedName("c");
    // One call moves all three links; changing only the parent would leave the owner behind, and c
    // would be freed together with from.
    from.MoveControlTo(c, &to);
    EXPECT_FALSE(from.Controls().ContainsKey("c"));
    ASSERT_TRUE(to.Controls().ContainsKey("c"));
    EXPECT_EQ(to.Controls().Items("c"), c);
    EXPECT_EQ(c->Owner(), &to);
    EXPECT_EQ(c->GetParent(), &to);
}

TEST_F(ControlTest, DeepSearches)
{
    TVantrelGroup root;
    auto* mid = new TVantrelGroup(&root);
    mid->SetParent(&root);
    mid->SetQualifiedName("mid");
    auto* leaf = new TVantrelMesh(&root);
    // The owner is root but the parent is mid, so leaf is registered one level down and root has
    // to descend to find it.
    leaf->SetParent(mid);
    leaf->SetQualifiedName("leaf");
    leaf->SetReferencedName("mid");
    TGroupDef def(nullptr);
    leaf->SetDef(&def);

    EXPECT_EQ(root.FindControlByDeepSearch(""), nullptr);
    EXPECT_EQ(root.FindControlByDeepSearch("leaf"), leaf);
    EXPECT_EQ(root.FindControlByDeepSearch("none"), nullptr);
    EXPECT_EQ(root.FindControlByDefDeepSearch(&def), leaf);
    // Null matches nothing, even though root and mid were given no definition themselves.
    EXPECT_EQ(root.FindControlByDefDeepSearch(nullptr), nullptr);

    // The value tells how a control matched: false for its registry key, true for a referenced
    // name.
    fmx::TDictionary<fmx::TComponent*, bool> found;
    // Results are added to the dictionary without clearing it, so a caller needs a fresh one for
    // each search.
    root.FindControlsByDeepSearch("mid", &found);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_FALSE(found.Items(mid)); // by key
    EXPECT_TRUE(found.Items(leaf)); // by the mesh's referenced name
    EXPECT_THROW(root.FindControlsByDeepSearch("mid", nullptr), fmx::Exception);
    // Found twice: the dictionary's duplicate error.
    EXPECT_THROW(root.FindControlsByDeepSearch("mid", &found), fmx::EListError);
}

TEST_F(ControlTest, FreeingAParentFreesChildrenAndClearsReferences)
{
    fmx::TComponent owner; // owns the child; the parent only holds it
    auto* parent = new TVantrelGroup(&owner);
    auto* child = new TVantrelGroup(&owner);
    child->SetParent(parent);
    child->SetQualifiedName("child");
    fmx::TCamera watcher; // a reference to the child, cleared by the free notification
    watcher.SetTarget(child);
    delete parent;
    // Zero means that both are gone: the child was freed through its parent although another
    // component owned it, and the owner's list was updated.
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(watcher.GetTarget(), nullptr);
}

TEST_F(ControlTest, ComponentTreeRoutines)
{
    TVantrelGroup root;
    root.SetName("Root");
    auto* a = new TVantrelGroup(&root);
    a->SetName("A");
    auto* light = new fmx::TLight(a);
    light->SetName("L");
    auto* b = new TVantrelMesh(&root);
    b->SetName("B");
    a->SetParent(&root);
    // b is now owned by root but parented to a, which separates the routines that follow owners
    // from those that follow parents.
    b->SetParent(a);

    EXPECT_EQ(FindComponentDeepSearch(&root, "L"), light);
    EXPECT_EQ(FindComponentDeepSearchByClass(&root, fmx::TLight::ClassInfo()), light);
    // A null filter finds nothing instead of matching the first component or failing.
    EXPECT_EQ(FindComponentDeepSearchByFilter(&root, nullptr), nullptr);
    EXPECT_EQ(FindComponentDeepSearchByFilter(&root, [](fmx::TComponent* c) { return c->Name() == "B"; }), b);
    std::vector<fmx::TComponent*> groups;
    FindAllComponentsByClass(&root, TVantrelGroup::ClassInfo(), groups);
    // The root comes first in the result when its own class matches.
    EXPECT_EQ(groups, (std::vector<fmx::TComponent*>{&root, a}));
    // The prefix doubles with each level of ownership: one dash for Root, two for A and four for
    // L. B is printed at A's level because root owns it, although its parent is a.
    EXPECT_EQ(LogComponentHierarchy(&root, "-"),
        "-Root (TVantrelGroup)\r\n--A (TVantrelGroup)\r\n----L (TLight)\r\n--B (TVantrelMesh)\r\n");

    EXPECT_EQ(FindTopOwner(b), &root);
    // A component without an owner has no top owner; it is not reported as its own.
    EXPECT_EQ(FindTopOwner(&root), nullptr);
    // The class is given with its unit name. Both a and root fit, and the parent a is found before
    // the owner root.
    EXPECT_EQ(FindComponentUpwards(b, "Vantrel.Group.TVantrelGroup"), a);
    EXPECT_EQ(FindComponentUpwards(b, "No.Such.TClass"), nullptr);
    EXPECT_EQ(FindViewport(b), nullptr);
    TVantrelViewport viewport;
    root.SetParent(&viewport);
    EXPECT_EQ(FindViewport(b), &viewport);
    EXPECT_EQ(FindParentViewport(b), &viewport);
    // Must come before the viewport goes out of scope: a parent frees its children, and root is a
    // local object that must not be deleted.
    root.SetParent(nullptr);
    // Without a parent the walk starts at the owner; FindParentViewport follows parents only.
    auto* loose = new TVantrelGroup(&viewport);
    EXPECT_EQ(FindViewport(loose), &viewport);
    EXPECT_EQ(FindParentViewport(loose), nullptr);
    // A plain component has no parent to follow, so only its owner can lead to the viewport.
    EXPECT_EQ(FindViewport(new fmx::TComponent(&viewport)), &viewport);
    EXPECT_EQ(FindViewport(new fmx::TComponent(&root)), nullptr);

    EnableDesigning(&root);
    // The flag reaches the light through its owner a; the light was never given a parent.
    EXPECT_TRUE(light->HasState(fmx::csDesigning));
    DisableDesigning(&root);
    EXPECT_FALSE(light->HasState(fmx::csDesigning));

    b->SetParent(&root); // a's children go with a
    root.DestroyComponentsButIgnoreClass({TVantrelMesh::ClassInfo()});
    // The light, a and the plain component added to root above are gone; only the mesh was spared
    // by its class.
    ASSERT_EQ(root.ComponentCount(), 1);
    EXPECT_EQ(root.Components(0), b);
}

TEST_F(ControlTest, AbsoluteBoundingBoxFollowsTheMatrix)
{
    TVantrelGroup g;
    g.SetSize(2, 2, 2);
    g.Position().SetPoint(TPoint3D(10, 0, 0));
    const fmx::TBoundingBox box = g.GetAbsoluteBoundingBox();
    // Size 2 reaches 1 to each side of the position, so x runs from 10 - 1 = 9 to 10 + 1 = 11,
    // while y stays around 0 and starts at -1.
    EXPECT_FLOAT_EQ(box.Min.X, 9);
    EXPECT_FLOAT_EQ(box.Max.X, 11);
    EXPECT_FLOAT_EQ(box.Min.Y, -1);
}

TEST_F(ControlTest, SetLocalMatrixDecomposedWithAndWithoutRotation)
{
    TVantrelGroup g;
    // Translation is applied last, so scaling and rotation leave it alone and the position reads
    // back as (1, 2, 3).
    const TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) * TMatrix3D::CreateRotationY(fmx::DegToRad(30)) *
        TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
    SetLocalMatrixDecomposed(&g, m, true, true, true, false);
    // The matrix is compared exactly, as it must be kept as given; the decomposed parts allow for
    // rounding.
    EXPECT_EQ(g.GetLocalMatrix(), m);
    EXPECT_NEAR(g.Position().GetX(), 1, 1e-5);
    EXPECT_NEAR(g.Scale().GetY(), 2, 1e-5);
    EXPECT_NEAR(g.RotationAngle().GetX(), 0, 1e-3);
    EXPECT_NEAR(g.RotationAngle().GetY(), 30, 1e-3);
    EXPECT_NEAR(g.RotationAngle().GetZ(), 0, 1e-3);
    SetLocalMatrixDecomposed(&g, m, false, false, false, false);
    // With the flags off, the rotation is reset to zero and the quaternion to identity; the 30
    // degrees of the first call do not linger.
    EXPECT_EQ(g.RotationAngle().GetPoint(), TPoint3D(0, 0, 0));
    EXPECT_EQ(g.Quaternion().RealPart, 1);
}

TEST_F(ControlTest, AbstractConversionsAndProxy)
{
    TVantrelGroup g;
    // With true as the second argument a plain group refuses and throws instead of returning null.
    EXPECT_THROW(g.Duplicate(nullptr, true), fmx::EInvalidOperation);
}

// ---- record text forms

TEST(RecordTextForms, WriteThenRead)
{
    EXPECT_EQ(WritePointField(fmx::TPoint(3, -4)), "(3,-4)");
    EXPECT_EQ(WritePoint3DField(TPoint3D(1.5f, -2, 0.25f)), "(1.5,-2,0.25)");
    // The imaginary part is written first and the real part last; reading below expects the same
    // order.
    EXPECT_EQ(WriteQuaternionField(fmx::TQuaternion3D(TPoint3D(1, 2, 3), 4)), "(1,2,3,4)");
    EXPECT_EQ(WriteAlphaColorFField(fmx::TAlphaColorF{0.5f, 0, 1, 1}), "(0.5,0,1,1)");
    EXPECT_EQ(WriteSize3DField(TSize3D(1, 2, 3)), "(1,2,3)");
    EXPECT_EQ(WritePlaneFField(TPlaneF::Create(0, 1, 0, -2)), "(0,1,0,-2)");

    fmx::TVector3D v;
    ReadVector3DField(WriteVector3DField(fmx::TVector3D(1, 2.5f, -3, 1)), v);
    EXPECT_EQ(v, fmx::TVector3D(1, 2.5f, -3, 1));
    fmx::TQuaternion3D q;
    ReadQuaternionField("(0.5,0,0,0.5)", q);
    EXPECT_EQ(q.ImagPart.X, 0.5f);
    EXPECT_EQ(q.RealPart, 0.5f);
    TSize3D s;
    ReadSize3DField("(1.6,2.4,3)", s);
    // Size components are rounded to whole numbers on reading: 1.6 becomes 2 and 2.4 becomes 2.
    EXPECT_EQ(s, TSize3D(2, 2, 3));
    fmx::TPointF pf;
    ReadPointFField("(0.125,8)", pf);
    EXPECT_EQ(pf, fmx::TPointF(0.125f, 8));
}

TEST(RecordTextForms, MalformedTextKeepsWhatParsed)
{
    // Preset to values that the text does not contain, so each component shows whether it was
    // written.
    TPoint3D p(7, 7, 7);
    ReadPoint3DField("(1,2,x)", p);
    EXPECT_EQ(p, TPoint3D(1, 2, 7));
    fmx::TPoint ip(9, 9);
    ReadPointField("(5,1.5)", ip); // integers only
    // 1.5 is rejected as an integer, not cut to 1, so Y keeps its 9 while X has already taken the
    // 5.
    EXPECT_EQ(ip, fmx::TPoint(5, 9));
    TPoint3D untouched(1, 1, 1);
    ReadPoint3DField("", untouched);
    ReadPoint3DField("garbage", untouched);
    EXPECT_EQ(untouched, TPoint3D(1, 1, 1));
}

// ---- render rule, on the GL context

class ControlRenderGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterSceneForTests();
        target = TVantrelTexture::Create();
        target->SetSize(8, 8);
        auto made = fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, true);
        context.reset(dynamic_cast<TVantrelContext*>(made.release()));
        // A context of another class leaves the pointer null; a fatal failure in SetUp keeps the
        // test body from running on it.
        ASSERT_TRUE(context);
    }
    void TearDown() override
    {
        // The context draws into the texture, so it is released first, and both go before the base
        // fixture is torn down.
        context.reset();
        target.reset();
        GLTest::TearDown();
    }
    // Depth writes on and back faces culled, as an opaque draw leaves them.
    void OpaqueStates()
    {
        context->SetContextStates(fmx::TContextStates{fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    }
    static bool DepthWrites()
    {
        // Asks GL itself, so the test sees the state really in force and not what the context
        // believes it has set.
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        return mask == GL_TRUE;
    }
    std::unique_ptr<TVantrelTexture> target;
    std::unique_ptr<TVantrelContext> context;
};

TEST_F(ControlRenderGL, TranslucentControlTestsDepthButDoesNotWriteIt)
{
    ASSERT_TRUE(context->BeginScene());
    TVantrelGroup g;
    g.Opaque = false;
    g.ZWrite = true;
    OpaqueStates();
    // Confirms the starting state, so that depth writes found off afterwards can only come from
    // Render.
    ASSERT_TRUE(DepthWrites());
    g.Render(*context);
    EXPECT_FALSE(DepthWrites());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // Culling is off as well, so the back faces of a translucent control are drawn too.
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));

    // Without ZWrite (or opaque) the states stay as they were.
    g.ZWrite = false;
    // Set again because the translucent draw above left depth writes and culling off.
    OpaqueStates();
    g.Render(*context);
    EXPECT_TRUE(DepthWrites());
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    g.Opaque = true;
    g.ZWrite = true;
    g.Render(*context);
    EXPECT_TRUE(DepthWrites());
    context->EndScene();
}

} // namespace
} // namespace vantrel::scenetest
