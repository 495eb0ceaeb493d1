// Transforms, segments and groups: matrix decomposition, the stored control properties,
// building a hierarchy from a model definition and storing it back.

#include <gmock/gmock.h>

#include <functional>

#include "lib/defs/model_def.h"
#include "lib/defs/transform_def.h"
#include "lib/scene/transform.h"
#include "lib/utils/math.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/test_support.h"

namespace vantrel::scenetest {
namespace {

using test_support::AddNew;

class TransformTest : public SceneTest
{ };

// Compares two matrices entry by entry within tol. The checks are non-fatal, so one call reports
// each entry that differs, and a failure points here rather than at the caller; inside a loop a
// SCOPED_TRACE is needed to tell the cases apart.
void ExpectTransformNear(const TMatrix3D& a, const TMatrix3D& b, float tol = 1e-4f)
{
    // Steps through the matrix as a flat array from its first entry, which needs the sixteen
    // entries to be floats lying next to each other in memory.
    const float* pa = &a.m11;
    const float* pb = &b.m11;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "entry " << i;
}

TEST_F(TransformTest, LocalMatrixIsKeptAndDecomposed)
{
    TVantrelGroup t;
    // With row vectors the leftmost factor acts first: scale, then turn, then move. The
    // translation is therefore neither scaled nor turned, and Position can be expected to be
    // exactly (5, 6, 7).
    const TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D(2, 3, 4)) * TMatrix3D::CreateRotationY(fmx::DegToRad(90)) *
        TMatrix3D::CreateTranslation(TPoint3D(5, 6, 7));
    t.SetTransformMatrix(m);
    EXPECT_EQ(t.GetTransformMatrix(), m);
    const TPoint3D s = t.Scale().GetPoint();
    EXPECT_NEAR(s.X, 2, 1e-4);
    EXPECT_NEAR(s.Y, 3, 1e-4);
    EXPECT_NEAR(s.Z, 4, 1e-4);
    // At 90 degrees about Y the X and Z turns work about the same line, so the matrix fixes only
    // their combination. The expected answer puts zero in both.
    const TPoint3D a = t.GetAngles();
    EXPECT_NEAR(a.X, 0, 1e-3);
    EXPECT_NEAR(a.Y, 90, 1e-3);
    EXPECT_NEAR(a.Z, 0, 1e-3);
    EXPECT_EQ(t.Position().GetPoint(), TPoint3D(5, 6, 7));

    // The rotation property writes angles and quaternion and rebuilds the matrix from the parts.
    t.SetRotation(fmx::TVector3D(0, 0, 0, 1));
    EXPECT_EQ(t.GetAngles(), TPoint3D(0, 0, 0));
    ExpectTransformNear(t.GetTransformMatrix(),
        TMatrix3D::CreateScaling(TPoint3D(2, 3, 4)) * TMatrix3D::CreateTranslation(TPoint3D(5, 6, 7)));
}

// Turns about one axis and about all three: the matrix gives the angles that, set on a new
// object, compose the same matrix again (X first, then Y, then Z).
TEST_F(TransformTest, AnglesFromAMatrixComposeItAgain)
{
    // Single turns of either sign, then a mix. Y stays within -90 to 90, because beyond that
    // another set of angles gives the same turn and the values read back need not be the ones put
    // in.
    const TPoint3D cases[] = {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {-60, 0, 0}, {0, -45, 0}, {0, 0, 150}, {30, -50, 70}};
    for (const TPoint3D& angles : cases) {
        SCOPED_TRACE(testing::Message() << angles.X << " " << angles.Y << " " << angles.Z);
        const TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D(2, 3, 4)) *
            TMatrix3D::CreateRotationX(fmx::DegToRad(angles.X)) * TMatrix3D::CreateRotationY(fmx::DegToRad(angles.Y)) *
            TMatrix3D::CreateRotationZ(fmx::DegToRad(angles.Z)) * TMatrix3D::CreateTranslation(TPoint3D(1, -2, 3));
        TVantrelGroup t;
        t.SetTransformMatrix(m);
        const TPoint3D a = t.GetAngles();
        EXPECT_NEAR(a.X, angles.X, 1e-3);
        EXPECT_NEAR(a.Y, angles.Y, 1e-3);
        EXPECT_NEAR(a.Z, angles.Z, 1e-3);

        // The second group never sees the matrix. It gets position, scale and angles alone, so a
        // match with m shows that splitting and composing use the same order.
        TVantrelGroup rebuilt;
        rebuilt.Position().SetPoint(t.Position().GetPoint());
        rebuilt.Scale().SetPoint(t.Scale().GetPoint());
        rebuilt.SetAngles(a);
        ExpectTransformNear(rebuilt.GetTransformMatrix(), m);
        // The rotation property reads the same turn.
        const fmx::TVector3D q = rebuilt.GetRotation();
        // X, Y and Z are the vector part of the quaternion and W its scalar part. The expected
        // matrix has no scale or translation, since the property holds the turn alone.
        ExpectTransformNear(fmx::TQuaternion3D(TPoint3D(q.X, q.Y, q.Z), q.W).ToMatrix3D(),
            TMatrix3D::CreateRotationX(fmx::DegToRad(angles.X)) * TMatrix3D::CreateRotationY(fmx::DegToRad(angles.Y)) *
                TMatrix3D::CreateRotationZ(fmx::DegToRad(angles.Z)));
    }
}

TEST_F(TransformTest, StoredPropertiesRoundTrip)
{
    TVantrelGroup a;
    a.Position().SetPoint(TPoint3D(1, 2, 3));
    a.Scale().SetPoint(TPoint3D(2, 2, 2));
    a.SetAngles(TPoint3D(0, 45, 0));
    a.SetOpacity(0.25f);
    a.SetVisible(false);
    a.SetSize(3, 4, 5);
    a.Cursor = -3;
    a.SetProjection(fmx::TProjection::Screen);
    a.Author = "me";
    a.SetTimestamp("2024-02-29 13:45:30");
    TGroupDef def(nullptr);
    a.StoreToDefinition(&def);
    EXPECT_EQ(def.Properties()->Items("ExtendedClassName").AsString(), "Vantrel.Group.TVantrelGroup");
    EXPECT_EQ(def.Author, "me");

    TVantrelGroup b;
    b.LoadFromDefinition(&def);
    // The group remembers the address of the definition it was loaded from, not a copy. Here def
    // is declared before b and so outlives it.
    EXPECT_EQ(b.Def(), &def);
    EXPECT_EQ(b.Position().GetPoint(), TPoint3D(1, 2, 3));
    EXPECT_EQ(b.Scale().GetPoint(), TPoint3D(2, 2, 2));
    EXPECT_NEAR(b.GetAngles().Y, 45, 1e-4);
    EXPECT_FLOAT_EQ(b.GetOpacity(), 0.25f);
    EXPECT_FALSE(b.GetVisible());
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetDepth(), 5);
    EXPECT_EQ(b.Cursor, -3);
    EXPECT_EQ(b.GetProjection(), fmx::TProjection::Screen);
    EXPECT_EQ(b.Author, "me");
    EXPECT_EQ(b.GetTimestamp(), "2024-02-29 13:45:30");
    ExpectTransformNear(b.GetTransformMatrix(), a.GetTransformMatrix());
}

TEST_F(TransformTest, PropertiesApplyOnlyWhatIsPresentAndCheckTypes)
{
    TVantrelGroup g;
    g.SetOpacity(0.5f);
    TGroupDef def(nullptr);
    def.Properties()->Add("Visible", fmx::TValue(false));
    g.LoadFromDefinition(&def);
    EXPECT_FALSE(g.GetVisible());
    EXPECT_FLOAT_EQ(g.GetOpacity(), 0.5f); // no key, untouched

    def.Properties()->AddOrSetValue("Visible", fmx::TValue("yes"));
    EXPECT_THROW(g.LoadFromDefinition(&def), fmx::EInvalidCast);
    // Visible gets a valid value again first, so the second exception can only come from
    // Projection.
    def.Properties()->AddOrSetValue("Visible", fmx::TValue(true));
    def.Properties()->AddOrSetValue("Projection", fmx::TValue(7));
    EXPECT_THROW(g.LoadFromDefinition(&def), fmx::EInvalidCast);
}

TEST_F(TransformTest, StoredPartsEchoingTheMatrixKeepItAsStored)
{
    // A turn about all three axes, stored as text with seven decimals, with the parts a
    // previous store wrote beside it: loading gives the stored matrix, not one rebuilt.
    TVantrelGroup first;
    first.SetTransformMatrix(TMatrix3D::CreateRotationX(0.3f) * TMatrix3D::CreateRotationY(-1.1f) *
        TMatrix3D::CreateRotationZ(2.0f) * TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3)));
    TGroupDef def(nullptr);
    first.StoreToDefinition(&def);
    TGroupDef reread(nullptr);
    reread.FromJSON(nullptr, test_support::ParseObject(def.ToJSON()->ToJSON()).get());
    TVantrelGroup second;
    second.LoadFromDefinition(&reread);
    // The yardstick is the matrix as reread from the text, not the one in first, and equality is
    // exact: rebuilding from the parts could bring in small differences.
    EXPECT_EQ(second.GetTransformMatrix(), reread.Transform());

    // Parts that say something else are applied.
    reread.Properties()->AddOrSetValue("Position", fmx::TValue::From(TPoint3D(-5, 0, 0)));
    second.LoadFromDefinition(&reread);
    // The definition's matrix still says (1, 2, 3), so the changed property wins over it. The
    // group has no parent, which makes its absolute position the same as its local one.
    EXPECT_EQ(second.GetAbsolutePosition(), TPoint3D(-5, 0, 0));
}

TEST_F(TransformTest, DefinitionKindsAndFailures)
{
    TVantrelGroup g;
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { g.LoadFromDefinition(nullptr); }),
        "unexpected definition - no transformdef submitted");
    TImageDef image;
    EXPECT_THROW(g.LoadFromDefinition(&image), fmx::Exception);
    g.StoreToDefinition(&image); // ignored

    // A segment takes only segment definitions and builds meshes and segments.
    TVantrelSegment seg;
    TGroupDef groupDef(nullptr);
    EXPECT_THROW(seg.LoadFromDefinition(&groupDef), fmx::EInvalidCast);
    TSegmentDef segDef(nullptr);
    segDef.SetId("s");
    // A group below a segment can be put into the definition; it is the load that refuses it when
    // it comes to build that child.
    AddNew<TGroupDef>(segDef, "g");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
        TVantrelSegment other;
        other.LoadFromDefinition(&segDef);
    }),
        "todo: TGroupDef type not supported yet in hierarchy");
}

TEST_F(TransformTest, TimestampText)
{
    TVantrelGroup g;
    g.SetTimestamp("2024-01-02 03:04:05");
    EXPECT_EQ(g.GetTimestamp(), "2024-01-02 03:04:05");
    // Text that is no date raises nothing and does not keep the earlier value. It sets 0, which is
    // day zero of the date type, 30 December 1899 at midnight.
    g.SetTimestamp("not a date");
    EXPECT_EQ(g.TimestampValue, 0);
    EXPECT_EQ(g.GetTimestamp(), "1899-12-30 00:00:00");
}

// ---- a hierarchy from a model definition

void StoreTree(TVantrelControl* AControl)
{
    // Each control writes into the definition it was loaded from, parent before children, so the
    // model is updated in place. Children of other classes are passed over together with what lies
    // below them.
    AControl->StoreToDefinition(AControl->Def());
    for (fmx::TFmxObject* child : AControl->Children())
        if (auto* c = dynamic_cast<TVantrelControl*>(child)) StoreTree(c);
}

// Makes one root segment for each top-level child of the model, so these children must be segment
// definitions. The controls keep pointing at them: the model has to outlive the returned list.
std::vector<std::unique_ptr<TVantrelSegment>> BuildFromModel(TModelDef& AModel)
{
    std::vector<std::unique_ptr<TVantrelSegment>> roots;
    for (const auto& child : *AModel.Children()) {
        roots.push_back(std::make_unique<TVantrelSegment>());
        roots.back()->LoadFromDefinition(child.get());
    }
    return roots;
}

TEST_F(TransformTest, TreeFromModelStoresBackTheSameDefinition)
{
    TModelDef model(nullptr, nullptr);
    auto* top = AddNew<TSegmentDef>(model, "top");
    top->SetTransform(TMatrix3D::CreateRotationY(fmx::DegToRad(30)) * TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
    // The space in this id matters: the checks below tell the id from the component name, in which
    // it becomes an underscore.
    auto* inner = AddNew<TSegmentDef>(*top, "inner node");
    inner->SetTransform(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) * TMatrix3D::CreateTranslation(TPoint3D(0, 3, 0)));
    auto* mesh = AddNew<TMeshDef>(*inner, "leaf");
    // Seen from top, the leaf's origin is at (0, 3, 8): it starts at (0, 0, 4), inner doubles that
    // to (0, 0, 8) and then adds 3 on Y.
    mesh->SetTransform(
        TMatrix3D::CreateRotationX(fmx::DegToRad(-60)) * TMatrix3D::CreateTranslation(TPoint3D(0, 0, 4)));
    mesh->Properties()->Add("Opacity", fmx::TValue(0.5));

    auto roots = BuildFromModel(model);
    ASSERT_EQ(roots.size(), 1u);
    TVantrelSegment* topControl = roots[0].get();
    EXPECT_EQ(topControl->QualifiedName(), "top");
    EXPECT_EQ(topControl->Name(), "top");
    auto* innerControl = dynamic_cast<TVantrelSegment*>(topControl->FindControlByDefDeepSearch(inner));
    ASSERT_NE(innerControl, nullptr);
    EXPECT_EQ(innerControl->Name(), "inner_node");
    EXPECT_EQ(topControl->FindControlByDeepSearch("inner node"), innerControl);
    auto* leaf = dynamic_cast<TVantrelMesh*>(innerControl->Children().at(0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->Owner(), innerControl);
    EXPECT_FLOAT_EQ(leaf->GetOpacity(), 0.5f);

    // Absolute matrices: local times the parents' absolute ones (row vectors).
    ExpectTransformNear(leaf->GetAbsoluteMatrix(), mesh->Transform() * inner->Transform() * top->Transform());
    ExpectTransformNear(innerControl->GetAbsoluteMatrix(), inner->Transform() * top->Transform());

    // Store, read the JSON into a new model, build and store again: the same JSON.
    StoreTree(topControl);
    EXPECT_EQ(mesh->Properties()->Items("ExtendedClassName").AsString(), "Vantrel.Mesh.TVantrelMesh");
    const std::string first = model.ToJSON()->ToJSON();
    TModelDef reread(nullptr, nullptr);
    reread.FromJSON(test_support::ParseObject(first).get());
    auto rebuilt = BuildFromModel(reread);
    ASSERT_EQ(rebuilt.size(), 1u);
    StoreTree(rebuilt[0].get());
    // The two texts can agree to the last digit because a load keeps the stored matrix when the
    // stored parts echo it.
    const std::string second = reread.ToJSON()->ToJSON();
    // The model's own id is numbered per instance; everything below it must match.
    auto body = [](const std::string& s, const std::string& id) {
        std::string r = s;
        // Searches from the start after each replacement, so it ends only if the id is not empty
        // and does not occur in the replacement text.
        for (size_t at = r.find(id); at != std::string::npos; at = r.find(id)) r.replace(at, id.size(), "<model>");
        return r;
    };
    EXPECT_EQ(body(second, reread.Id()), body(first, model.Id()));
}

} // namespace
} // namespace vantrel::scenetest
