// MathML inside COLLADA: "math" under a formula technique, in the MathML namespace as real files
// write it and unqualified, loaded through the COLLADA document.

#include "mathml_test_util.h"

#include "lib/formats/dae/schema/dae_schema.h"

#include "framework/core/streams.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

std::shared_ptr<IXMLCOLLADA> LoadDae(const std::string& xml)
{
    fmx::TStringStream s(xml);
    return LoadColladaDocumentFromStream(s);
}

std::string Save(const std::shared_ptr<IXMLCOLLADA>& root) { return root->OwnerDocument()->SaveToXML(); }

const std::string kFormulaMath =
    "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
    "<apply><times/><cn>2</cn><apply><plus/><csymbol encoding=\"COLLADA\">joint0</csymbol><cn>0.5</cn></apply></apply>"
    "</math>";

// A formula in the formulas library and one in a kinematics model, both with namespaced "math".
const std::string kDae =
    "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">"
    "<library_formulas><formula id=\"f0\"><technique_common>" +
    kFormulaMath +
    "</technique_common></formula>"
    "</library_formulas>"
    "<library_kinematics_models><kinematics_model id=\"km\"><technique_common>"
    "<formula id=\"f1\"><technique_common><math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
    "<apply><eq/><ci>x</ci><cn base=\"10\">3</cn></apply></math></technique_common></formula>"
    "</technique_common></kinematics_model></library_kinematics_models>"
    "</COLLADA>";

std::shared_ptr<IXMLMathtype> LibraryMath(const std::shared_ptr<IXMLCOLLADA>& root)
{
    return root->Get_library_formulas()->Get_Item(0)->Get_formula()->Items(0)->Get_Technique_common()->Get_Math();
}

std::shared_ptr<IXMLMathtype> KinematicsMath(const std::shared_ptr<IXMLCOLLADA>& root)
{
    return root->Get_library_kinematics_models()
        ->Get_Item(0)
        ->Get_kinematics_model()
        ->Items(0)
        ->Get_Technique_common()
        ->Get_Formula()
        ->Items(0)
        ->Get_Technique_common()
        ->Get_Math();
}

} // namespace

TEST(MathMLInCollada, NamespacedFormulasLoadWalkChangeAndReloadEqual)
{
    auto root = LoadDae(kDae);
    const std::string original = Save(root);

    auto math = LibraryMath(root);
    ASSERT_EQ(math->NodeClass(), &TXMLMathtype::ClassInfo);
    EXPECT_EQ(math->NamespaceURI(), mathml_test::kMathNs);
    auto outer = math->Get_apply();
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->Get_times()->LocalName(), "times");
    auto inner = outer->Get_apply();
    EXPECT_EQ(inner->Get_csymbol()->Get_encoding(), "COLLADA");
    EXPECT_EQ(inner->Get_csymbol()->Text(), "joint0");
    EXPECT_EQ(inner->Get_cn()->Text(), "0.5");

    auto kin = KinematicsMath(root);
    ASSERT_EQ(kin->NodeClass(), &TXMLMathtype::ClassInfo);
    auto eq = kin->Get_apply();
    EXPECT_EQ(eq->Get_eq()->NodeClass(), &TXMLRelationstype::ClassInfo);
    EXPECT_EQ(eq->Get_cn()->Get_base(), 10u);
    // The reads above found the existing elements and wrote nothing.
    EXPECT_EQ(Save(root), original);

    inner->Get_cn()->SetText("0.25");
    eq->Get_cn()->Set_base(16);
    const std::string changed = Save(root);
    auto again = LoadDae(changed);
    EXPECT_EQ(LibraryMath(again)->Get_apply()->Get_apply()->Get_cn()->Text(), "0.25");
    EXPECT_EQ(KinematicsMath(again)->Get_apply()->Get_cn()->Get_base(), 16u);
    EXPECT_EQ(Save(again), changed);

    // A second, read-only walk of every bound element leaves the bytes unchanged.
    for (auto m : {LibraryMath(again), KinematicsMath(again)})
        for (const auto& e : mathml_test::WalkAll(m)) ADD_FAILURE() << e;
    EXPECT_EQ(Save(again), changed);
}

TEST(MathMLInCollada, UnqualifiedMathBindsAndAForeignNamespaceDoesNot)
{
    auto technique = [](const std::string& math) {
        return LoadDae(
            "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">"
            "<library_formulas><formula><technique_common>" +
            math + "</technique_common></formula></library_formulas></COLLADA>");
    };
    // Unqualified: the COLLADA namespace of its parent.
    auto plain = technique("<math><apply><minus/><ci>a</ci></apply></math>");
    auto math = LibraryMath(plain);
    ASSERT_EQ(math->NodeClass(), &TXMLMathtype::ClassInfo);
    EXPECT_EQ(math->Get_apply()->Get_ci()->Text(), "a");

    // Another namespace: a plain node; COLLADA's getter adds a "math" of its own, as it does
    // for any absent child.
    auto foreign = technique("<math xmlns=\"urn:other\"><apply/></math>");
    auto tc = foreign->Get_library_formulas()->Get_Item(0)->Get_formula()->Items(0)->Get_Technique_common();
    EXPECT_EQ(tc->ChildNodes()[0]->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(tc->ChildNodes().FindNode("math"), nullptr);
    auto made = tc->Get_Math();
    EXPECT_EQ(tc->ChildNodes().Count(), 2);
    EXPECT_EQ(made->NamespaceURI(), "http://www.collada.org/2008/03/COLLADASchema");
}
