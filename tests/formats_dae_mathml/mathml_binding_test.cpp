// The MathML binding on MathML documents of its own: the child group and its two orders, typed
// reads and writes, getters that never write, and the wrapping of every registered tag.

#include "mathml_test_util.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <sstream>

using namespace vantrel;
using mathml_test::LoadMath;
using mathml_test::MathDoc;
using test_support::MessageOf;

namespace {

// The child group in its content-first order, written out independently of the tables.
const char* const kContentTags =
    "cn ci csymbol abs conjugate factorial arg real imaginary floor ceiling quotient divide rem minus plus times "
    "power root max min gcd lcm sum product compose domain codomain image domainofapplication ident and or xor "
    "not exists forall implies naturalnumbers primes integers rationals reals complexes emptyset exponentiale "
    "imaginaryi pi eulergamma true false infinity notanumber set list union intersect in notin subset prsubset "
    "notsubset notprsubset setdiff card cartesianproduct eq neq leq lt geq gt equivalent approx factorof exp ln "
    "log logbase sin cos tan sec csc cot arcsin arccos arctan arcsec arccsc arccot sinh cosh tanh sech csch "
    "coth arccosh arccoth arccsch arcsech arcsinh arctanh int diff partialdiff limit lowlimit uplimit tendsto "
    "vector matrix determinant transpose selector vectorproduct scalarproduct outerproduct divergence grad curl "
    "laplacian mean sdev variance median mode moment momentabout apply interval inverse condition declare "
    "lambda piecewise bvar degree semantics";
// These 27 tags and the 139 content tags make up the 166 that the tests below slice and count by.
// Their order matters, because the group test joins the two lists both ways and compares whole
// vectors with the registration tables. Tags such as "mglyph", "mtr" and "none" are left out,
// since they bind under particular parents rather than through the group.
const char* const kPresentationTags =
    "mi mo mn mtext ms mrow mfrac msqrt mroot mpadded mphantom mfenced menclose msub msup msubsup munder mover "
    "munderover mmultiscripts mtable maligngroup malignmark mspace maction merror mstyle";

// Splits at whitespace, so the adjacent literals of the tag lists need the space at the end of
// each piece; without it the last tag of one piece would fuse with the first of the next.
std::vector<std::string> Words(const char* text)
{
    std::istringstream is(text);
    std::vector<std::string> out;
    for (std::string w; is >> w;) out.push_back(w);
    return out;
}

// Keeps the table's order and any repeated tag, so comparing the result with an expected vector
// checks order and count as well as membership.
std::vector<std::string> RegisteredTags(const fmx::TXMLNodeClassInfo& info)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < info.ChildCount; ++i) out.push_back(info.Children[i].Tag);
    return out;
}

// Every class reachable from "math" through registrations.
std::vector<const fmx::TXMLNodeClassInfo*> AllClasses()
{
    // Serves as result and work queue at once: classes are appended while the loop below is still
    // walking it. The loop goes by index because an append may reallocate the vector, which would
    // invalidate iterators.
    std::vector<const fmx::TXMLNodeClassInfo*> out{&TXMLMathtype::ClassInfo};
    // Ends the walk. The registrations form cycles, for instance "mrow" is a group tag whose class
    // registers the group again, so without this set the queue would grow forever.
    std::set<const fmx::TXMLNodeClassInfo*> seen{&TXMLMathtype::ClassInfo};
    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t i = 0; i < out[k]->ChildCount; ++i)
            if (seen.insert(out[k]->Children[i].Class).second) out.push_back(out[k]->Children[i].Class);
    return out;
}

enum Outcome { Value, Cast, Overflow };

// How a read ends: a value, the conversion error or the overflow error (derived from it).
template <class F> Outcome OutcomeOf(F&& f)
{
    // The handlers are tried in order, so the derived overflow error has to come before its base;
    // swapped, an overflow would be reported as Cast. An exception of another type passes through
    // and fails the calling test.
    try {
        f();
    } catch (const fmx::EVariantOverflowError&) {
        return Overflow;
    } catch (const fmx::EVariantTypeCastError&) {
        return Cast;
    }
    return Value;
}

// Compares class records by address, so a node matches T by its own registered class and not by a
// base class. A null pointer gives false, which lets callers pass a getter's result straight in.
template <class T> bool Is(const std::shared_ptr<fmx::TXMLNode>& n) { return n && n->NodeClass() == &T::ClassInfo; }

} // namespace

// Works in two passes. The first compares 14 named classes with a complete expected tag list; the
// second walks the classes reachable from "math" and checks the group's order and its tag-to-class
// mapping wherever the group appears.
TEST(MathMLGroup, CarriersRegisterTheGroupInOneOfItsTwoOrdersWithTheirFurtherTagsAfter)
{
    auto content = Words(kContentTags), presentation = Words(kPresentationTags);
    // Ties the handwritten lists to the literal 166 used below. A tag dropped from a list stops
    // the test here instead of showing up as a mismatch in each carrier.
    ASSERT_EQ(content.size() + presentation.size(), 166u);
    std::vector<std::string> contentFirst = content, presentationFirst = presentation;
    contentFirst.insert(contentFirst.end(), presentation.begin(), presentation.end());
    presentationFirst.insert(presentationFirst.end(), content.begin(), content.end());

    // The order and the further tags of each carrier.
    struct Case {
        const fmx::TXMLNodeClassInfo* Info;
        bool ContentFirst;
        // Tags expected after the 166 of the group, in this order. "mmultiscripts" therefore
        // expects 168 entries in total and "cn" expects 167.
        std::vector<std::string> Further;
    };
    const Case cases[] = {
        {&TXMLMathtype::ClassInfo, false, {}},
        {&TXMLMrowtype::ClassInfo, false, {}},
        {&TXMLMtdtype::ClassInfo, false, {}},
        {&TXMLMstyletype::ClassInfo, false, {}},
        {&TXMLMmultiscriptstype::ClassInfo, false, {"none", "mprescripts"}},
        {&TXMLCntype::ClassInfo, false, {"sep"}},
        {&TXMLCitype::ClassInfo, false, {}},
        {&TXMLCsymboltype::ClassInfo, false, {}},
        {&TXMLSettype::ClassInfo, true, {}},
        {&TXMLApplytype::ClassInfo, true, {}},
        {&TXMLListtype::ClassInfo, true, {}},
        {&TXMLPiecetype::ClassInfo, true, {}},
        {&TXMLOtherwisetype::ClassInfo, true, {}},
        {&TXMLSemanticstype::ClassInfo, true, {"annotation", "annotation-xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Info->Name);
        auto want = c.ContentFirst ? contentFirst : presentationFirst;
        // Appending the further tags makes the comparison cover the full table, so an extra or
        // missing registration at the end fails too.
        want.insert(want.end(), c.Further.begin(), c.Further.end());
        EXPECT_EQ(RegisteredTags(*c.Info), want);
    }

    // Every class that carries the group: one of the two orders, the same class per tag in all.
    int carriers = 0, contentFirstCarriers = 0;
    // Holds, for each group tag, the class seen in the first carrier visited; later carriers are
    // held to it.
    std::map<std::string, const fmx::TXMLNodeClassInfo*> classOf;
    for (auto* info : AllClasses()) {
        auto tags = RegisteredTags(*info);
        // A class with fewer than 166 tags cannot hold the whole group. The skip also keeps the
        // slice below within the vector's bounds.
        if (tags.size() < 166) continue;
        SCOPED_TRACE(info->Name);
        // Cuts off the further tags, so that carriers such as "semantics" can be compared with the
        // bare group.
        std::vector<std::string> group(tags.begin(), tags.begin() + 166);
        EXPECT_TRUE(group == contentFirst || group == presentationFirst);
        ++carriers;
        contentFirstCarriers += group == contentFirst;
        for (std::size_t i = 0; i < 166; ++i) {
            // Inserting leaves an existing entry alone, so the first carrier sets the class for a
            // tag and the next line compares each later carrier with it.
            auto [it, fresh] = classOf.emplace(info->Children[i].Tag, info->Children[i].Class);
            EXPECT_EQ(it->second, info->Children[i].Class) << info->Children[i].Tag;
        }
    }
    // With 19 content-first carriers, the other 23 are presentation-first. Registering the group
    // in one more reachable class changes these totals, so they have to be updated along with the
    // tables.
    EXPECT_EQ(carriers, 42);
    EXPECT_EQ(contentFirstCarriers, 19);
    // The mapping does not follow the mathematical grouping: "and" shares the class of "sin",
    // while "or" has the logic class. A tag missing from the map would yield a null pointer here
    // and fail the comparison.
    EXPECT_EQ(classOf["and"], &TXMLElementaryfunctionstype::ClassInfo);
    EXPECT_EQ(classOf["sin"], &TXMLElementaryfunctionstype::ClassInfo);
    EXPECT_EQ(classOf["or"], &TXMLLogictype::ClassInfo);
    EXPECT_EQ(classOf["plus"], &TXMLArithtype::ClassInfo);
    EXPECT_EQ(classOf["ident"], &TXMLFunctionstype::ClassInfo);
    EXPECT_EQ(classOf["domainofapplication"], &TXMLDomainofapplicationtype::ClassInfo);
    EXPECT_EQ(classOf["logbase"], &TXMLLogbasetype::ClassInfo);
    EXPECT_EQ(classOf["true"], &TXMLConstanttype::ClassInfo);
    EXPECT_EQ(classOf["prsubset"], &TXMLPrsubsettype::ClassInfo);
}

TEST(MathMLGroup, SharedClassesAnswerOnlyToTheirOwnInterface)
{
    auto m = LoadMath(MathDoc("<apply><and/><or/><abs/><plus/><otherwise/></apply>"));
    auto apply = m.Root->Get_apply();
    ASSERT_TRUE(apply);
    auto a = apply->Get_and();
    ASSERT_TRUE(Is<TXMLElementaryfunctionstype>(a));
    // The pointer is first converted to the base node type, so the cast tests the object's real
    // type: the wrapper for "and" must not double as the class that serves "or".
    EXPECT_FALSE(std::dynamic_pointer_cast<TXMLLogictype>(std::shared_ptr<fmx::TXMLNode>(a)));
    EXPECT_TRUE(Is<TXMLLogictype>(apply->Get_or()));
    EXPECT_EQ(apply->Get_abs()->LocalName(), "abs");
    EXPECT_EQ(apply->Get_plus()->LocalName(), "plus");
    // "otherwise" binds under "piecewise" only.
    auto plain = apply->ChildNodes()[4];
    // Index 4 is the fifth child, after "and", "or", "abs" and "plus". It is fetched by position
    // because "otherwise" is not among the tags registered under "apply".
    EXPECT_EQ(plain->LocalName(), "otherwise");
    EXPECT_EQ(plain->NodeClass(), &fmx::TXMLNode::ClassInfo);
}

TEST(MathMLGroup, EveryRegisteredTagUnderAValidParentIsBound)
{
    // One element per group tag under "math", each group carrier holding one "mi", and every
    // further tag under its parent; elements inside an annotation stay plain.
    std::string body;
    for (const auto& t : Words(kPresentationTags)) body += "<" + t + "><mi>x</mi></" + t + ">";
    for (const auto& t : Words(kContentTags)) body += "<" + t + "><cn>1</cn></" + t + ">";
    // Adds the tags outside the group, such as "mtr", "sep" and "matrixrow", each under a parent
    // that registers it. This also gives "math" a second "semantics" child, which matters for the
    // search further down.
    body += "<mi><malignmark/><mglyph index=\"1\"/></mi>"
            "<mtable><mtr><mtd><mn>1</mn></mtd></mtr><mlabeledtr><mtd><mn>2</mn></mtd></mlabeledtr></mtable>"
            "<mmultiscripts><mi>R</mi><none/><mprescripts/><none/></mmultiscripts>"
            "<cn base=\"10\">1<sep/>2</cn>"
            "<semantics><ci>x</ci><annotation>x</annotation><annotation-xml><apply><plus/></apply></annotation-xml></"
            "semantics>"
            "<piecewise><piece><cn>1</cn></piece><otherwise><cn>0</cn></otherwise></piecewise>"
            "<matrix><matrixrow><cn>1</cn></matrixrow></matrix>";
    auto m = LoadMath(MathDoc(body));
    // Taken before the walk, so the comparison afterwards shows that visiting the tree created or
    // changed nothing.
    std::string before = m.Doc->SaveToXML();
    // Each entry returned by the walk becomes a separate non-fatal failure, so one run lists every
    // unbound element it reports.
    for (const auto& e : mathml_test::WalkAll(m.Root)) ADD_FAILURE() << e;
    EXPECT_EQ(m.Doc->SaveToXML(), before);

    // The elements inside an annotation stay plain, though "apply" is a group tag.
    std::shared_ptr<TXMLSemanticstype> last;
    // "math" has two "semantics" children: one from the tag loop, holding just a "cn", and the
    // later one with annotations. Keeping the last match picks the second; the first would have no
    // "annotation-xml" to look into.
    for (int i = 0; i < m.Root->ChildNodes().Count(); ++i)
        if (auto s = std::dynamic_pointer_cast<TXMLSemanticstype>(m.Root->ChildNodes()[i])) last = s;
    ASSERT_TRUE(last);
    auto xml = last->Get_annotation_xml();
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->ChildNodes()[0]->LocalName(), "apply");
    EXPECT_EQ(xml->ChildNodes()[0]->NodeClass(), &fmx::TXMLNode::ClassInfo);
}

TEST(MathMLPresentation, FormulaReadsTypedValuesWritesOneOfEachKindAndRoundTrips)
{
    const std::string xml =
        MathDoc("<mstyle scriptlevel=\"-1\" displaystyle=\"true\"><mrow>"
                "<mo fence=\"TRUE\" stretchy=\"false\" largeop=\"1\" form=\"prefix\">(</mo>"
                "<mfrac bevelled=\"true\" linethickness=\"2px\"><mn>1</mn><mn>2</mn></mfrac>"
                "<mi><mglyph index=\"42\" alt=\"g\" fontfamily=\"f\"/></mi>"
                "<mtable equalrows=\"false\"><mtr><mtd columnspan=\"2\"><mtable><mtr><mtd "
                "rowspan=\"3\"><mn>7</mn></mtd></mtr></mtable></mtd></mtr></mtable>"
                "<mmultiscripts><mi>R</mi><mi>i</mi><none/><mprescripts/><mi>j</mi><none/></mmultiscripts>"
                "</mrow></mstyle>");
    auto m = LoadMath(xml);
    auto style = m.Root->Get_mstyle();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->Get_scriptlevel(), -1);
    EXPECT_TRUE(style->Get_displaystyle());
    auto row = style->Get_mrow();
    auto mo = row->Get_mo();
    // The three flags cover different spellings: "TRUE" shows that case is ignored, "false" is the
    // plain form, and "1" shows that a number is accepted as a Boolean.
    EXPECT_TRUE(mo->Get_fence());
    EXPECT_FALSE(mo->Get_stretchy());
    EXPECT_TRUE(mo->Get_largeop());
    EXPECT_EQ(mo->Get_form(), "prefix");
    EXPECT_EQ(mo->Text(), "(");
    auto frac = row->Get_mfrac();
    EXPECT_TRUE(frac->Get_bevelled());
    EXPECT_EQ(frac->Get_linethickness(), "2px");
    // The fraction has two "mn" children, 1 and 2; the single-child getter returns the first.
    EXPECT_EQ(frac->Get_mn()->Text(), "1");
    auto glyph = row->Get_mi()->Get_mglyph();
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->Get_index(), 42u);
    EXPECT_EQ(glyph->Get_fontfamily(), "f");
    auto table = row->Get_mtable();
    EXPECT_FALSE(table->Get_equalrows());
    // The tables are nested, with "columnspan" on the outer cell and "rowspan" on the inner one,
    // so landing on the wrong level would give a wrong value.
    auto cell = table->Get_mtr()->Get_mtd();
    EXPECT_EQ(cell->Get_columnspan(), 2u);
    auto innerCell = cell->Get_mtable()->Get_mtr()->Get_mtd();
    ASSERT_TRUE(innerCell);
    EXPECT_EQ(innerCell->Get_rowspan(), 3u);
    EXPECT_EQ(innerCell->Get_mn()->Text(), "7");
    auto multi = row->Get_mmultiscripts();
    EXPECT_TRUE(Is<TXMLNonetype>(multi->Get_none()));
    EXPECT_TRUE(Is<TXMLMprescriptstype>(multi->Get_mprescripts()));
    // Three "mi" children are present, R, i and j, and the getter returns the first in document
    // order.
    EXPECT_EQ(multi->Get_mi()->Text(), "R");

    m.Root->Set_display("inline"); // string
    mo->Set_accent(true);          // Boolean
    // This is the largest unsigned 32-bit value. The saved text must show it as 4294967295; a
    // signed conversion on the way out would write -1.
    glyph->Set_index(4294967295u); // unsigned 32-bit
    style->Set_scriptlevel(-2);    // signed 32-bit
    const std::string saved = m.Doc->SaveToXML();
    EXPECT_NE(saved.find("accent=\"true\""), std::string::npos);
    EXPECT_NE(saved.find("index=\"4294967295\""), std::string::npos);

    // Parsing the saved text into a new document makes the checks below read what was written out,
    // not values held by the live wrappers.
    auto again = LoadMath(saved);
    EXPECT_EQ(again.Root->Get_display(), "inline");
    auto row2 = again.Root->Get_mstyle()->Get_mrow();
    EXPECT_TRUE(row2->Get_mo()->Get_accent());
    EXPECT_EQ(row2->Get_mi()->Get_mglyph()->Get_index(), 4294967295u);
    EXPECT_EQ(again.Root->Get_mstyle()->Get_scriptlevel(), -2);
    // Saving the reloaded document gives the same text, so a load and save cycle is stable after
    // the edits.
    EXPECT_EQ(again.Doc->SaveToXML(), saved);
}

TEST(MathMLContent, FormulaReadsTypedValuesWritesOneOfEachKindAndRoundTrips)
{
    const std::string xml =
        MathDoc("<apply><plus/><ci type=\"real\">x</ci><cn base=\"16\" type=\"e-notation\">1A<sep/>3</cn></apply>"
                "<declare nargs=\"2\" type=\"fn\"><ci>f</ci></declare>"
                "<semantics definitionURL=\"urn:s\"><apply><sin/><ci>y</ci></apply>"
                "<annotation-xml encoding=\"MathML-Presentation\"><mi>y</mi></annotation-xml>"
                "<annotation encoding=\"TeX\">\\sin y</annotation></semantics>"
                "<piecewise><piece><cn>1</cn><apply><lt/><ci>x</ci><cn>0</cn></apply></piece>"
                "<piece><cn>2</cn><true/></piece><otherwise><cn>0</cn></otherwise></piecewise>");
    auto m = LoadMath(xml);
    auto apply = m.Root->Get_apply();
    EXPECT_TRUE(Is<TXMLArithtype>(apply->Get_plus()));
    auto ci = apply->Get_ci();
    EXPECT_EQ(ci->Get_type(), "real");
    EXPECT_EQ(ci->Text(), "x");
    // This "cn" holds the text 1A, a "sep" element and the text 3. The checks go to its attributes
    // and to "sep", not to its text as a whole.
    auto cn = apply->Get_cn();
    EXPECT_EQ(cn->Get_base(), 16u);
    EXPECT_EQ(cn->Get_type(), "e-notation");
    EXPECT_TRUE(Is<TXMLSeptype>(cn->Get_sep()));
    auto declare = m.Root->Get_declare();
    EXPECT_EQ(declare->Get_nargs(), 2u);
    EXPECT_EQ(declare->Get_ci()->Text(), "f");
    auto sem = m.Root->Get_semantics();
    EXPECT_EQ(sem->Get_definitionURL(), "urn:s");
    EXPECT_TRUE(Is<TXMLElementaryfunctionstype>(sem->Get_apply()->Get_sin()));
    EXPECT_EQ(sem->Get_annotation_xml()->Get_encoding(), "MathML-Presentation");
    // "mi" is a group tag, yet under "annotation-xml" it gets the plain node class, because
    // binding depends on the parent's registrations.
    EXPECT_EQ(sem->Get_annotation_xml()->ChildNodes()[0]->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(sem->Get_annotation()->Text(), "\\sin y");
    auto pw = m.Root->Get_piecewise();
    // "piece" may repeat, so its getter returns a list indexed from zero in document order, unlike
    // the single-child getters used above.
    auto pieces = pw->Get_piece();
    ASSERT_EQ(pieces->Count(), 2);
    EXPECT_TRUE(Is<TXMLRelationstype>(pieces->Get_Item(0)->Get_apply()->Get_lt()));
    EXPECT_TRUE(Is<TXMLConstanttype>(pieces->Get_Item(1)->Get_true()));
    EXPECT_EQ(pw->Get_otherwise()->Get_cn()->Text(), "0");

    ci->Set_type("integer");         // string
    cn->Set_base(2);                 // unsigned 32-bit
    // 4000000000 lies above 2147483647, so passing it through a signed integer would turn it
    // negative.
    declare->Set_nargs(4000000000u); // unsigned 32-bit above the signed range
    const std::string saved = m.Doc->SaveToXML();
    auto again = LoadMath(saved);
    auto apply2 = again.Root->Get_apply();
    EXPECT_EQ(apply2->Get_ci()->Get_type(), "integer");
    EXPECT_EQ(apply2->Get_cn()->Get_base(), 2u);
    EXPECT_EQ(again.Root->Get_declare()->Get_nargs(), 4000000000u);
    EXPECT_EQ(again.Doc->SaveToXML(), saved);
    // The walk runs on the reloaded document, and the save after it repeats the check that reading
    // leaves no trace.
    for (const auto& e : mathml_test::WalkAll(again.Root)) ADD_FAILURE() << e;
    EXPECT_EQ(again.Doc->SaveToXML(), saved);
}

TEST(MathMLReads, AbsentChildrenAndAttributesAreReadWithoutWriting)
{
    auto m = LoadMath(MathDoc("<mrow><mo/><mglyph/></mrow>"));
    const std::string before = m.Doc->SaveToXML();
    auto row = m.Root->Get_mrow();
    EXPECT_EQ(row->Get_mi(), nullptr);
    EXPECT_EQ(row->Get_semantics(), nullptr);
    auto mo = row->Get_mo();
    // A missing string attribute reads as empty text, while the missing Boolean further down
    // raises a conversion error that mentions Null.
    EXPECT_EQ(mo->Get_form(), "");
    EXPECT_EQ(mo->Get_class(), "");
    EXPECT_NE(MessageOf<fmx::EVariantTypeCastError>([&] { mo->Get_accent(); }).find("Null"), std::string::npos);
    EXPECT_EQ(mo->Get_mglyph(), nullptr);
    EXPECT_EQ(m.Root->Get_alttext(), "");
    // "mglyph" is not in the group: a plain node with no getter on the row.
    EXPECT_EQ(row->ChildNodes()[1]->NodeClass(), &fmx::TXMLNode::ClassInfo);
    // Checks that neither the failed Boolean read nor the empty string read created the attribute
    // it looked for.
    EXPECT_FALSE(mo->HasAttribute("accent"));
    EXPECT_FALSE(mo->HasAttribute("form"));
    EXPECT_EQ(m.Doc->SaveToXML(), before);

    // Empty text is stored and read as such; the Boolean of it fails.
    mo->Set_lspace("");
    // Once set to empty text the attribute exists, although its getter returns the same "" as for
    // an absent one; the two states differ in this presence check.
    EXPECT_TRUE(mo->HasAttribute("lspace"));
    EXPECT_EQ(mo->Get_lspace(), "");
    mo->Set_separator(false);
    EXPECT_EQ(*mo->GetAttribute("separator"), "false");
}

TEST(MathMLReads, AttributesAreFoundByQualifiedNameThenByLocalName)
{
    auto m = LoadMath(MathDoc("<mi xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#a\">x</mi>"));
    auto mi = m.Root->Get_mi();
    // No unprefixed "href" exists yet, so the getter falls back to the local name and finds
    // "xlink:href".
    EXPECT_EQ(mi->Get_href(), "#a");
    // The write does not follow that fallback. It adds a separate "href" and leaves "xlink:href"
    // at "#a"; from then on the exact name is found first.
    mi->Set_href("#b");
    EXPECT_EQ(mi->Get_href(), "#b");
    EXPECT_EQ(*mi->GetAttribute("xlink:href"), "#a");
    EXPECT_EQ(*mi->GetAttribute("href"), "#b");
}

TEST(MathMLReads, BooleanTexts)
{
    struct Case {
        const char* Text;
        // 1 stands for true and 0 for false. In the table, nonzero numbers such as -1 and 2 read
        // as true, while words like "yes" and the empty text are refused.
        int Want;
    }; // -1: conversion error
    const Case cases[] = {{"true", 1}, {"FALSE", 0}, {"True", 1}, {"1", 1}, {"-1", 1}, {"2", 1}, {"0", 0}, {"yes", -1},
        {"on", -1}, {"t", -1}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The text is pasted into the markup unescaped, so a new case must not contain a double
        // quote, "<" or "&".
        auto m = LoadMath(MathDoc(std::string("<mo stretchy=\"") + c.Text + "\"/>"));
        auto mo = m.Root->Get_mo();
        if (c.Want < 0)
            EXPECT_NE(MessageOf<fmx::EVariantTypeCastError>([&] { mo->Get_stretchy(); }), test_support::kNoException);
        else
            EXPECT_EQ(mo->Get_stretchy(), c.Want == 1);
    }
}

TEST(MathMLReads, IntegerTextsKeepTheirRangeAndRoundFractions)
{
    struct Case {
        const char* Text;
        Outcome Out;
        // Compared when the outcome is Value; the zero in the other rows is a filler.
        uint32_t Want;
    };
    // "nargs" of "declare", unsigned 32-bit: negative texts read as the same 32 bits.
    const Case unsignedCases[] = {
        {"3", Value, 3},
        {" 7 ", Value, 7},
        {"+5", Value, 5},
        {"4294967295", Value, 4294967295u},
        {"-1", Value, 4294967295u},
        {"-2147483648", Value, 2147483648u},
        {"4294967296", Overflow, 0},
        {"-2147483649", Overflow, 0},
        {"99999999999999999999", Overflow, 0},
        {"1.5", Value, 2},
        {"2.0", Value, 2},
        {"1e3", Value, 1000},
        {"abc", Cast, 0},
        {"", Cast, 0},
        {"true", Value, 1},
    };
    // The accepted texts run from -2147483648 to 4294967295, and one step beyond either end
    // overflows. Negative values wrap by 2^32, so -1 becomes 4294967295. A text that is not a
    // number, such as "abc" or "", is a conversion error instead.
    for (const auto& c : unsignedCases) {
        SCOPED_TRACE(c.Text);
        auto m = LoadMath(MathDoc(std::string("<declare nargs=\"") + c.Text + "\"/>"));
        auto d = m.Root->Get_declare();
        // This call just classifies how the read ends; the value is read again below, so a
        // throwing case never reaches the comparison.
        EXPECT_EQ(OutcomeOf([&] { d->Get_nargs(); }), c.Out);
        if (c.Out == Value) {
            EXPECT_EQ(d->Get_nargs(), c.Want);
        }
    }
    // "scriptlevel" of "mstyle", signed 32-bit.
    struct SignedCase {
        const char* Text;
        Outcome Out;
        int32_t Want;
    };
    // The signed range stops at 2147483647, so 2147483648 overflows here though "nargs" accepts
    // it. Halves round to the even neighbour: 0.5 gives 0 and 2.5 gives 2, just as 1.5 gives 2 in
    // the unsigned table.
    const SignedCase signedCases[] = {{"-2147483648", Value, std::numeric_limits<int32_t>::min()},
        {"2147483647", Value, 2147483647}, {"2147483648", Overflow, 0}, {"-3", Value, -3}, {"0.5", Value, 0},
        {"2.5", Value, 2}};
    for (const auto& c : signedCases) {
        SCOPED_TRACE(c.Text);
        auto m = LoadMath(MathDoc(std::string("<mstyle scriptlevel=\"") + c.Text + "\"/>"));
        auto s = m.Root->Get_mstyle();
        EXPECT_EQ(OutcomeOf([&] { s->Get_scriptlevel(); }), c.Out);
        if (c.Out == Value) {
            EXPECT_EQ(s->Get_scriptlevel(), c.Want);
        }
    }
    // Written as unsigned decimal, read back to the value set.
    auto m = LoadMath(MathDoc("<mtable><mtr><mtd/></mtr></mtable>"));
    auto cell = m.Root->Get_mtable()->Get_mtr()->Get_mtd();
    // The last two values do not fit a signed 32-bit integer; their stored text must still be
    // plain decimal without a minus sign.
    for (uint32_t v : {0u, 7u, 2147483648u, 4294967295u}) {
        cell->Set_rowspan(v);
        EXPECT_EQ(*cell->GetAttribute("rowspan"), std::to_string(v));
        EXPECT_EQ(cell->Get_rowspan(), v);
    }
}

TEST(MathMLReads, FailedReadsAndSettersOnNonElementsChangeNothing)
{
    auto m = LoadMath(MathDoc("<mi>x</mi><declare nargs=\"x\"/>"));
    const std::string before = m.Doc->SaveToXML();
    EXPECT_NE(
        MessageOf<fmx::EVariantTypeCastError>([&] { m.Root->Get_declare()->Get_nargs(); }), test_support::kNoException);
    // A text node takes no attribute: the setter raises before the document changes.
    auto text = m.Root->Get_mi()->ChildNodes()[0];
    // Makes sure that the first child really is the text node, since an element would accept the
    // attribute and the next check would test nothing.
    ASSERT_EQ(text->NodeType(), fmx::TNodeType::ntText);
    EXPECT_NE(MessageOf<fmx::EXMLDocError>([&] { text->SetAttribute("class", "c"); }), test_support::kNoException);
    // One comparison covers both failures above: the refused number read and the refused attribute
    // write.
    EXPECT_EQ(m.Doc->SaveToXML(), before);
}

TEST(MathMLLifetime, WrappersKeepTheDocumentAndARefusedTextWriteKeepsTheContent)
{
    std::shared_ptr<TXMLCntype> cn;
    std::shared_ptr<TXMLMrowtype> row;
    {
        // The loaded fixture is destroyed at the end of this block, leaving the two wrappers
        // declared outside as the test's only hold on the document.
        auto m = LoadMath(MathDoc("<mrow><cn base=\"8\">17</cn></mrow>"));
        row = m.Root->Get_mrow();
        cn = row->Get_cn();
    }
    // The document lives on through the wrappers alone.
    EXPECT_EQ(cn->Get_base(), 8u);
    // Compares addresses, so the parent has to be the very wrapper held in "row", not a second
    // object for the same element.
    EXPECT_EQ(cn->ParentNode().get(), row.get());
    // The row holds an element, not a single text: writing its text is refused and the "cn"
    // stays where it was.
    EXPECT_THROW(row->SetNodeValue("gone"), fmx::EXMLDocError);
    // The getter returns the same wrapper as before, which shows that the refused write neither
    // removed nor rebuilt the child.
    EXPECT_EQ(row->Get_cn(), cn);
    EXPECT_EQ(cn->Get_base(), 8u);
    // After the refusal the element still takes writes, and changing the attribute leaves its text
    // 17 alone.
    cn->Set_base(2);
    EXPECT_EQ(cn->Get_base(), 2u);
    EXPECT_EQ(cn->Text(), "17");
}
