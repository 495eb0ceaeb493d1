// Text-child accessors of the binding: a child whose content is more than one text node is
// neither read nor written, and a refused write leaves the document as it was.

#include "tests/formats_dae/dae_test_util.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

TEST(DAEBinding, TextChildSettersRefuseMixedContentAndKeepIt)
{
    auto root = dae_test::Load(dae_test::Doc("<library_materials><material id='m'><instance_effect url='#e'>"
                                             "<setparam ref='a'><float><x/></float><enum>a<!--c-->b</enum></setparam>"
                                             "<setparam ref='b'><float>1</float><enum/></setparam>"
                                             "</instance_effect></material></library_materials>"));
    auto effect = root->Get_library_materials()->Get_Item(0)->Get_material()->Items(0)->Get_Instance_effect();
    auto mixed = effect->Get_Setparam()->Items(0);
    const std::string before = root->OwnerDocument()->SaveToXML();

    EXPECT_EQ(test_support::MessageOf<fmx::EXMLDocError>([&] { mixed->Get_Float(); }),
        "Element \"float\" does not contain a single text node");
    EXPECT_EQ(test_support::MessageOf<fmx::EXMLDocError>([&] { mixed->Set_Float(2.5); }),
        "Element \"float\" does not contain a single text node");
    EXPECT_EQ(test_support::MessageOf<fmx::EXMLDocError>([&] { mixed->Set_Enum("z"); }),
        "Element \"enum\" does not contain a single text node");
    EXPECT_EQ(root->OwnerDocument()->SaveToXML(), before);

    // One text node, or none: written in place, in the float text form.
    auto plain = effect->Get_Setparam()->Items(1);
    plain->Set_Float(1e20);
    plain->Set_Enum("z");
    EXPECT_EQ(plain->Get_Enum(), "z");
    const std::string after = root->OwnerDocument()->SaveToXML();
    EXPECT_NE(after.find("<float>1E20</float><enum>z</enum>"), std::string::npos) << after;
    EXPECT_DOUBLE_EQ(plain->Get_Float(), 1e20);
}

} // namespace
