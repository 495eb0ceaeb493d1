// The effect element and its profiles: the common profile on the road to a model's materials,
// the displacement technique of its extras, the bridge, GLES2 and GLES profiles and the render
// states of the passes.

#include "tests/formats_dae/dae_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/reader_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vantrel;
using dae_test::Doc;
using dae_test::Find;
using dae_test::FirstEffect;
using dae_test::Load;
using test_support::MessageOf;
namespace fs = std::filesystem;

namespace {

// Operations that a shading element has or lacks, checked at compile time.
template <class T>
concept HasSpecular = requires(T& t)
{
    // The expression is never evaluated; it only has to compile. T satisfies the concept exactly
    // when it offers a callable member of this name, so removing or renaming the getter turns the
    // concept false rather than breaking this definition.
    t.Get_specular();
};
template <class T>
concept HasShininess = requires(T& t)
{
    t.Get_shininess();
};
template <class T>
concept HasAmbient = requires(T& t)
{
    t.Get_ambient();
};
template <class T>
concept HasProgram = requires(T& t)
{
    t.Get_program();
};

// These checks run when the file is compiled, so a getter that disappears from one of the two
// classes stops the build of the tests before any of them can run.
static_assert(
    HasSpecular<TXMLProfile_common_type_technique_phong> && HasSpecular<TXMLProfile_common_type_technique_blinn>);
// An absent getter can't be tested at run time because the call would not compile, hence the
// concepts. ShadingElementsBindTheirOwnChildrenOnly shows the other half: specular and shininess
// below a lambert stay plain nodes.
static_assert(!HasSpecular<TXMLProfile_common_type_technique_lambert> &&
    !HasShininess<TXMLProfile_common_type_technique_lambert>);
// The matching run-time check is the ambient placed inside a constant element further down, which
// has to come back as an untyped node.
static_assert(!HasAmbient<TXMLProfile_common_type_technique_constant>);
static_assert(HasProgram<TXMLProfile_glsl_type_technique_pass> && HasProgram<TXMLCg_pass_type>);
// Goes with the program element in the GLES pass of BridgeGles2AndGlesProfiles, which must stay a
// plain node because the pass class has no getter for it.
static_assert(!HasProgram<TXMLProfile_gles_type_technique_pass>);

// A textured phong: the diffuse texture names a newparam whose sampler2D names the image.
const char* kPhongEffect =
    "<library_images><image id=\"other\"/><image "
    "id=\"wood\"><init_from><ref>maps/wood.png</ref></init_from></image></library_images>"
    "<library_effects><effect id=\"fx\" name=\"Wood\">"
    "<profile_COMMON id=\"pc\"><newparam sid=\"wood-sampler\"><sampler2D><instance_image url=\"#wood\"/>"
    "<wrap_s>WRAP</wrap_s><minfilter>LINEAR</minfilter></sampler2D></newparam>"
    "<technique sid=\"common\"><phong>"
    "<emission><color sid=\"e\">0 0 0 1</color></emission><ambient><color>0.1 0.1 0.1 1</color></ambient>"
    "<diffuse><texture texture=\"wood-sampler\" texcoord=\"UV0\"><extra><technique "
    "profile=\"MAYA\"><wrapU>1</wrapU></technique></extra></texture></diffuse>"
    "<specular><param ref=\"shiny\"/></specular><shininess><float sid=\"s\">20</float></shininess>"
    "<transparent opaque=\"A_ONE\"><color>1 1 1 1</color></transparent><index_of_refraction><param "
    "ref=\"ior\"/></index_of_refraction>"
    "</phong>"
    "<extra><technique profile=\"OpenCOLLADA\"><displacement><texture texture=\"bump-sampler\" "
    "texcoord=\"UV1\"/></displacement></technique>"
    "<technique profile=\"FCOLLADA\"><displacement><color>0.5 0.5 0.5 1</color></displacement></technique></extra>"
    "<extra type=\"second\"><technique/></extra>"
    "</technique>"
    "<extra><technique profile=\"COMMON-PROFILE-EXTRA\"/></extra></profile_COMMON>"
    "<extra><technique profile=\"EFFECT-EXTRA\"><displacement/></technique></extra>"
    "</effect></library_effects>";

} // namespace

// Walks the references by hand, as an importer would, because the binding returns only the names:
// the texture gives a sid, the parameter found by it gives a URL, and the URL gives an image. The
// image "other" comes first in the library, so taking the first image instead of matching the id
// would fail.
TEST(DAEEffects, PhongDiffuseTextureReachesItsImageThroughTheSampler)
{
    auto root = Load(Doc(kPhongEffect));
    auto effects = root->Get_library_effects()->Get_Item(0)->Get_effect();
    // ASSERT rather than EXPECT, because the next line takes item 0 and has no meaning on an empty
    // list.
    ASSERT_EQ(effects->Count(), 1);
    auto effect = effects->Get_Item(0);
    EXPECT_EQ(effect->Get_id(), "fx");
    EXPECT_EQ(effect->Get_name(), "Wood");
    auto common = effect->Get_profile_COMMON();
    // The class record is compared by address, so the node must be of exactly this class; being
    // convertible to the interface would not be enough.
    EXPECT_EQ(common->NodeClass(), &TXMLProfile_common_type::ClassInfo);
    EXPECT_EQ(common->Get_id(), "pc");
    auto technique = common->Get_technique();
    EXPECT_EQ(technique->Get_sid(), "common");
    auto phong = technique->Get_phong();

    // texture -> newparam by sid -> sampler2D -> instance_image -> image by id
    auto texture = phong->Get_diffuse()->Get_Texture();
    EXPECT_EQ(texture->Get_Texcoord(), "UV0");
    // Stays null unless a parameter's sid equals the texture's name, here "wood-sampler". The loop
    // has no break, so with duplicate sids the last one would win.
    std::shared_ptr<IXMLFx_common_newparam_type> param;
    for (int i = 0; i < common->Get_newparam()->Count(); ++i)
        if (common->Get_newparam()->Items(i)->Get_Sid() == texture->Get_Texture())
            param = common->Get_newparam()->Items(i);
    // Stops the test on a failed lookup, since the lines below dereference the pointer.
    ASSERT_TRUE(param);
    auto sampler = param->Get_Sampler2D();
    EXPECT_EQ(sampler->Get_Wrap_s(), "WRAP");
    EXPECT_EQ(sampler->Get_Minfilter(), "LINEAR");
    std::string url = sampler->Get_Instance_image()->Get_Url();
    // The URL keeps its leading "#". The image lookup below depends on that, as it puts "#" before
    // each id instead of cutting the sign off the URL.
    ASSERT_EQ(url, "#wood");
    auto images = root->Get_library_images()->Get_Item(0)->Get_image();
    std::shared_ptr<IXMLImage_type> image;
    // Image 0 gives "#other" and is passed over; image 1 gives "#wood" and matches.
    for (int i = 0; i < images->Count(); ++i)
        if ("#" + images->Get_Item(i)->Get_id() == url) image = images->Get_Item(i);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Get_init_from()->Get_ref(), "maps/wood.png");

    EXPECT_EQ(phong->Get_emission()->Get_Color()->Get_Sid(), "e");
    // Text returns the characters between the tags, so this compares a string and not four parsed
    // numbers; a change in spacing would fail it.
    EXPECT_EQ(phong->Get_ambient()->Get_Color()->Text(), "0.1 0.1 0.1 1");
    EXPECT_EQ(phong->Get_specular()->Get_Param()->Get_Ref(), "shiny");
    EXPECT_EQ(phong->Get_shininess()->Get_Float()->Text(), "20");
    // Shininess holds a float or a param, so its class differs from the colour-or-texture class
    // that BoundEffects expects of ambient, diffuse and specular.
    EXPECT_EQ(phong->Get_shininess()->NodeClass(), &TXMLFx_common_float_or_param_type::ClassInfo);
    EXPECT_EQ(phong->Get_transparent()->Get_Opaque(), "A_ONE");
    EXPECT_EQ(phong->Get_transparent()->Get_Color()->Text(), "1 1 1 1");
    EXPECT_EQ(phong->Get_index_of_refraction()->Get_Param()->Get_Ref(), "ior");
    // A reader tests presence by the emptiness of what an absent getter creates.
    EXPECT_FALSE(technique->Get_lambert()->HasChildNodes());
    EXPECT_FALSE(phong->Get_reflective()->HasChildNodes());
}

// The class of a technique node depends on where its extra stands, not on its profile or content.
// The document therefore has extras in four places: below the common technique, the profile, the
// effect and a texture. Only the first place may give the displacement class.
TEST(DAEEffects, DisplacementTechniquesLiveOnlyInExtrasOfTheCommonTechnique)
{
    auto root = Load(Doc(kPhongEffect));
    auto effect = FirstEffect(root);
    auto technique = effect->Get_profile_COMMON()->Get_technique();
    auto extras = technique->Get_extra();
    // Two, although the effect holds more extras: the list takes in the direct children of the
    // technique and not the extra that follows it in profile_COMMON.
    ASSERT_EQ(extras->Count(), 2);
    EXPECT_EQ(extras->NodeClass(), &TXMLExtra_typeList::ClassInfo);
    std::shared_ptr<IXMLExtra_type> extra = extras->Get_Item(0); // still an ordinary extra
    EXPECT_EQ(extra->NodeClass(), &TXMLProfile_common_type_technique_extra::ClassInfo);
    EXPECT_EQ(extras->Get_Item(1)->Get_type(), "second");

    // Every technique of such an extra carries the displacement, whatever its profile.
    ASSERT_EQ(extra->Get_technique()->Count(), 2);
    // The list hands out its items through the general technique interface, so a cast is needed to
    // reach Get_displacement. It throws if the node has another class, as the loop at the end of
    // this test shows.
    auto first =
        fmx::TXMLNode::CastNode<IXMLProfile_common_type_technique_extra_technique>(extra->Get_technique()->Get_Item(0));
    EXPECT_EQ(first->Get_profile(), "OpenCOLLADA");
    auto map = first->Get_displacement()->Get_Texture();
    EXPECT_EQ(map->Get_Texture(), "bump-sampler");
    EXPECT_EQ(map->Get_Texcoord(), "UV1");
    // Index 1 is the second technique here because this extra has nothing but technique children;
    // any other child placed before it would shift the index.
    auto second = fmx::TXMLNode::CastNode<IXMLProfile_common_type_technique_extra_technique>(extra->ChildNodes()[1]);
    EXPECT_EQ(second->Get_displacement()->Get_Color()->Text(), "0.5 0.5 0.5 1");
    EXPECT_EQ(second.get(), extra->Get_technique()->Get_Item(1).get()); // list and child list agree
    // This technique has neither a profile nor a displacement and still gets the special class, so
    // code that reads it has to check for the displacement itself.
    EXPECT_EQ(extras->Get_Item(1)->Get_technique()->Get_Item(0)->NodeClass(),
        &TXMLProfile_common_type_technique_extra_technique::ClassInfo);

    // Techniques of any other extra are plain: of the effect, of the profile, of a texture.
    const std::vector<std::shared_ptr<fmx::TXMLNode>> plain = {
        effect->Get_extra()->Get_Item(0)->Get_technique()->Get_Item(0),
        effect->Get_profile_COMMON()->Get_extra()->Get_Item(0)->Get_technique()->Get_Item(0),
        technique->Get_phong()->Get_diffuse()->Get_Texture()->Get_Extra(0)->Get_technique()->Get_Item(0),
    };
    // Each of these nodes must fail the cast with an exception. The expected message names the
    // node's actual class first and the requested one second, so renaming either class means
    // changing this text as well.
    for (const auto& t : plain) {
        EXPECT_EQ(t->NodeClass(), &TXMLTechnique_type::ClassInfo);
        EXPECT_EQ(MessageOf<fmx::EIntfCastError>(
                      [&] { fmx::TXMLNode::CastNode<IXMLProfile_common_type_technique_extra_technique>(t); }),
            "Interface not supported: TXMLTechnique_type is not TXMLProfile_common_type_technique_extra_technique");
    }
    // The effect's displacement is no typed child: it stays a plain node.
    EXPECT_EQ(Find(*plain[0], "displacement")->NodeClass(), &fmx::TXMLNode::ClassInfo);
}

// One technique carries all four shading elements at once, and some hold children that their class
// lacks: ambient in constant, specular and shininess in lambert. This shows that a getter reads
// its own element and that a foreign child is kept in the tree without a type.
TEST(DAEEffects, ShadingElementsBindTheirOwnChildrenOnly)
{
    // The schema allows one shading element; the binding reads each through its own getter.
    auto root =
        Load(Doc("<library_effects><effect><profile_COMMON><technique sid=\"t\">"
                 "<constant><emission><color>1 0 0 "
                 "1</color></emission><ambient/><reflectivity><float>0.5</float></reflectivity></constant>"
                 "<lambert><diffuse><color>0 1 0 1</color></diffuse><specular><color/></specular><shininess/></lambert>"
                 "<phong><specular><color>1 1 1 1</color></specular></phong>"
                 "<blinn><shininess><param ref=\"gloss\"/></shininess><reflective><texture "
                 "texture=\"env\"/></reflective></blinn>"
                 "</technique></profile_COMMON></effect></library_effects>"));
    auto technique = FirstEffect(root)->Get_profile_COMMON()->Get_technique();
    auto constant = technique->Get_constant();
    EXPECT_EQ(constant->Get_emission()->Get_Color()->Text(), "1 0 0 1");
    EXPECT_EQ(constant->Get_reflectivity()->Get_Float()->Text(), "0.5");
    auto lambert = technique->Get_lambert();
    EXPECT_EQ(lambert->Get_diffuse()->Get_Color()->Text(), "0 1 0 1");
    EXPECT_EQ(technique->Get_phong()->Get_specular()->Get_Color()->Text(), "1 1 1 1");
    auto blinn = technique->Get_blinn();
    EXPECT_EQ(blinn->Get_shininess()->Get_Param()->Get_Ref(), "gloss");
    EXPECT_EQ(blinn->Get_reflective()->Get_Texture()->Get_Texture(), "env");
    // Children a shading element does not have stay plain nodes.
    EXPECT_EQ(Find(*constant, "ambient")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(Find(*lambert, "specular")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(Find(*lambert, "shininess")->NodeClass(), &fmx::TXMLNode::ClassInfo);
}

// The profiles are written in an order unlike that of the checks, so a getter that went by
// position would return the wrong one. Two profile_COMMON elements show which of several equals
// the getter picks.
TEST(DAEEffects, EachProfileKindHasOneGetterWhateverTheDocumentOrder)
{
    auto root =
        Load(Doc("<library_effects><effect id=\"e\">"
                 "<profile_GLES platform=\"PSP\"/><profile_CG platform=\"PC\"/><profile_GLSL platform=\"Mac\"/>"
                 "<profile_GLES2 language=\"GLSL ES\"/><profile_BRIDGE url=\"fx.cgfx\"/>"
                 "<profile_COMMON id=\"first\"/><profile_COMMON id=\"second\"/>"
                 "<annotate name=\"n\"><string>s</string></annotate><newparam sid=\"p\"><float2>1 2</float2></newparam>"
                 "</effect></library_effects>"));
    auto effect = FirstEffect(root);
    // With two candidates, the getter returns the one that comes first in the document.
    EXPECT_EQ(effect->Get_profile_COMMON()->Get_id(), "first");
    EXPECT_EQ(effect->Get_profile_BRIDGE()->Get_url(), "fx.cgfx");
    EXPECT_EQ(effect->Get_profile_GLES2()->Get_language(), "GLSL ES");
    EXPECT_EQ(effect->Get_profile_GLSL()->Get_platform(), "Mac");
    EXPECT_EQ(effect->Get_profile_CG()->Get_platform(), "PC");
    EXPECT_EQ(effect->Get_profile_GLES()->Get_platform(), "PSP");
    // Counting from zero, the children are GLES, CG, GLSL, GLES2, BRIDGE, then the two COMMON
    // profiles at 5 and 6. Putting another element before them in the document means changing this
    // index.
    auto second = effect->ChildNodes()[6];
    EXPECT_EQ(second->NodeClass(), &TXMLProfile_common_type::ClassInfo);
    // Get_profile_COMMON only reaches the first profile, so later ones have to be taken from the
    // child list and cast. They are of the typed class all the same.
    EXPECT_EQ(fmx::TXMLNode::CastNode<IXMLProfile_common_type>(second)->Get_id(), "second");
    EXPECT_EQ(effect->Get_annotate()->Items(0)->Get_String(), "s");
    EXPECT_EQ(effect->Get_newparam()->Items(0)->Get_Float2(), "1 2");
    // Repeated calls must return the same list object. Both temporary pointers live until the
    // comparison is done, so equal addresses can't come from a freed list whose memory was used
    // again.
    EXPECT_EQ(effect->Get_annotate().get(), effect->Get_annotate().get());
}

// Gives each of the three profiles a small document of its own and reads it down to the innermost
// values, including an attribute written back, a list without elements and an element that the
// GLES pass has no getter for.
TEST(DAEEffects, BridgeGles2AndGlesProfiles)
{
    auto root = Load(Doc("<library_effects><effect>"
                         "<profile_BRIDGE id=\"b\" platform=\"PS3\" "
                         "url=\"#ext\"><asset><title>T</title></asset><extra/><extra/></profile_BRIDGE>"
                         "<profile_GLES2 id=\"g2\" language=\"GLSL\" platforms=\" PS3  PC \"><include sid=\"i\" "
                         "url=\"a.glsl\"/><code sid=\"c\">void f();</code>"
                         "<newparam sid=\"p\"><semantic>COLOR</semantic><vec4>1 0 0 1</vec4></newparam>"
                         "<technique sid=\"t2\"><annotate name=\"a\"/><pass sid=\"p2\"><states><cull_face "
                         "value=\"BACK\"/></states></pass></technique>"
                         "</profile_GLES2>"
                         "<profile_GLES platform=\"PSP\"><newparam sid=\"gp\"><float1x1>0.5</float1x1></newparam>"
                         "<technique id=\"gt\" sid=\"t\"><pass sid=\"p\"><annotate name=\"x\"/><program/>"
                         "<evaluate><color_target index=\"2\"/><depth_clear "
                         "index=\"1\">1.0</depth_clear><draw>GEOMETRY</draw></evaluate>"
                         "<extra/></pass></technique></profile_GLES>"
                         "</effect></library_effects>"));
    auto effect = FirstEffect(root);
    auto bridge = effect->Get_profile_BRIDGE();
    EXPECT_EQ(bridge->Get_platform(), "PS3");
    EXPECT_EQ(bridge->Get_asset()->Get_title(), "T");
    EXPECT_EQ(bridge->Get_extra()->Count(), 2);

    auto gles2 = effect->Get_profile_GLES2();
    // The attribute comes back untouched, with its leading, doubled and trailing blanks. It is not
    // split into platform names, so a caller who wants single names has to do that.
    EXPECT_EQ(gles2->Get_platforms(), " PS3  PC ");
    gles2->Set_platforms("\tA B ");
    // Reads the raw attribute to show that the setter stores the text unchanged. value_or turns a
    // missing attribute into an empty string, which fails as an ordinary mismatch.
    EXPECT_EQ(gles2->GetAttribute("platforms").value_or(""), "\tA B ");
    EXPECT_EQ(gles2->Get_include()->Items(0)->Get_Url(), "a.glsl");
    EXPECT_EQ(gles2->Get_code()->Items(0)->Text(), "void f();");
    auto param = gles2->Get_newparam()->Get_Item(0);
    EXPECT_EQ(param->NodeClass(), &TXMLProfile_gles2_type_newparam::ClassInfo);
    std::shared_ptr<IXMLGles2_newparam_type> base = param; // the GLES2 parameter under its own name
    // Read through the base interface, while the vec4 below is read through the derived one; both
    // pointers refer to the same node.
    EXPECT_EQ(base->Get_Semantic(), "COLOR");
    EXPECT_EQ(param->Get_Vec4(), "1 0 0 1");
    auto technique2 = gles2->Get_technique()->Get_Item(0);
    EXPECT_EQ(technique2->Get_sid(), "t2");
    EXPECT_EQ(technique2->Get_annotate()->Items(0)->Get_Name(), "a");
    EXPECT_EQ(technique2->Get_pass()->Items(0)->Get_States()->Get_Cull_face()->Get_Value(), "BACK");

    auto gles = effect->Get_profile_GLES();
    // This getter returns a number, unlike Get_Float2 and Get_Vec4, which return text. Exact
    // comparison works because 0.5 has an exact binary form.
    EXPECT_EQ(gles->Get_newparam()->Items(0)->Get_Float1x1(), 0.5);
    auto technique = gles->Get_technique()->Get_Item(0);
    EXPECT_EQ(technique->Get_id(), "gt");
    auto pass = technique->Get_pass()->Get_Item(0);
    EXPECT_EQ(pass->Get_sid(), "p");
    EXPECT_EQ(pass->Get_annotate()->Items(0)->Get_Name(), "x");
    EXPECT_EQ(pass->Get_extra()->Count(), 1);
    EXPECT_EQ(Find(*pass, "program")->NodeClass(), &fmx::TXMLNode::ClassInfo); // a GLES pass has none
    auto evaluate = pass->Get_evaluate();
    EXPECT_EQ(evaluate->Get_color_target()->Items(0)->Get_Index(), 2u);
    EXPECT_EQ(evaluate->Get_depth_clear()->Items(0)->Text(), "1.0");
    // The document has no stencil_clear, and the getter still gives a usable list with a count of
    // zero, so callers can loop over it without a null check.
    EXPECT_EQ(evaluate->Get_stencil_clear()->Count(), 0);
    EXPECT_EQ(evaluate->Get_draw(), "GEOMETRY");
}

namespace {

// Pass-state classes are named after their tag: "textureCUBE" gives TXMLTextureCUBE.
std::string StateClassName(const std::string& tag)
{
    // Only the first letter changes: "alpha_func" gives "TXMLAlpha_func". The cast to unsigned
    // char is needed because toupper is undefined for negative values other than EOF. The tag must
    // not be empty, as substr(1) would throw.
    return "TXML" + std::string(1, char(std::toupper(static_cast<unsigned char>(tag[0])))) + tag.substr(1);
}

// A sample of the states: each region of the Cg and GLSL set (values, lights, texture units,
// enables), the states of neighbouring bindings (logic_op, the FX matrices, polygon and line).
const char* const kGlStates[] = {"alpha_func", "blend_equation_separate", "logic_op", "polygon_mode",
    "stencil_mask_separate", "light_enable", "light_spot_exponent", "texture1D", "textureCUBE", "textureDEPTH_enable",
    "texture_env_mode", "clip_plane_enable", "depth_bounds", "line_stipple", "model_view_matrix", "projection_matrix",
    "stencil_mask", "alpha_test_enable", "depth_clamp_enable", "logic_op_enable", "polygon_stipple_enable",
    "sample_coverage_enable", "stencil_test_enable"};

} // namespace

// Puts the same generated states into a Cg and a GLSL pass and expects the same classes in both,
// then reads a GLES pass whose set overlaps with theirs but is not equal to it.
TEST(DAEPassStates, CgAndGlslPassesShareOneStateSetAndGlesHasItsOwn)
{
    std::string states;
    // Puts stencil_test_enable first and alpha_func last, so the states must be recognised by tag
    // and not by their place in the list.
    for (auto it = std::rbegin(kGlStates); it != std::rend(kGlStates); ++it)
        states += "<" + std::string(*it) + "/>"; // reversed
    // Adds a second logic_op, this time with a value, to tell first from last occurrence, and a
    // texture_pipeline, which only the GLES pass binds. Each states element then has 23 + 2 = 25
    // children.
    states += "<logic_op value=\"XOR\"/><texture_pipeline/>";
    auto root = Load(Doc("<library_effects><effect>"
                         "<profile_CG><technique><pass><states>" +
        states +
        "</states></pass></technique></profile_CG>"
        "<profile_GLSL><technique><pass><states>" +
        states +
        "</states></pass></technique></profile_GLSL>"
        "<profile_GLES><technique><pass><states><texture_pipeline><value sid=\"tp\"/></texture_pipeline>"
        "<blend_equation/><texture2D/><logic_op_enable/><light_enable index=\"1\"/><color_logic_op_enable/>"
        "<logic_op "
        "value=\"AND\"/><model_view_matrix/><polygon_offset_fill_enable/></states></pass></technique></profile_GLES>"
        "</effect></library_effects>"));
    auto effect = FirstEffect(root);
    auto cg = effect->Get_profile_CG()->Get_technique()->Get_Item(0)->Get_pass()->Get_Item(0)->Get_states();
    auto glsl = effect->Get_profile_GLSL()->Get_technique()->Get_Item(0)->Get_pass()->Get_Item(0)->Get_states();
    EXPECT_EQ(cg->NodeClass(), &TXMLCg_pass_type_states::ClassInfo);
    EXPECT_EQ(glsl->NodeClass(), &TXMLProfile_glsl_type_technique_pass_states::ClassInfo);
    for (const char* tag : kGlStates) {
        SCOPED_TRACE(tag);
        // Compares the name as text so that one loop can cover the whole table. The next line
        // compares the class records themselves, which proves that Cg and GLSL share the class and
        // not just its name.
        EXPECT_EQ(Find(*cg, tag)->NodeClass()->Name, StateClassName(tag));
        EXPECT_EQ(Find(*glsl, tag)->NodeClass(), Find(*cg, tag)->NodeClass());
    }
    // The first of two occurrences is the one read; the texture pipeline is no Cg or GLSL state.
    EXPECT_EQ(cg->Get_logic_op()->Get_value(), "");
    // Comparing addresses shows that the getter returns the node already in the tree and not a
    // fresh one.
    EXPECT_EQ(glsl->Get_logic_op().get(), Find(*glsl, "logic_op").get());
    // Of 25 children, index 23 is the second logic_op, so a repeated state is typed even though
    // the getter passes it over. Calling a getter for an absent state on cg before this line could
    // create a child and shift the index.
    EXPECT_EQ(cg->ChildNodes()[cg->ChildNodes().Count() - 2]->NodeClass(), &TXMLLogic_op::ClassInfo);
    EXPECT_EQ(Find(*cg, "texture_pipeline")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(cg->Get_textureCUBE().get(), Find(*cg, "textureCUBE").get());
    EXPECT_EQ(glsl->Get_stencil_test_enable()->NodeClass(), &TXMLStencil_test_enable::ClassInfo);

    auto gles = effect->Get_profile_GLES()->Get_technique()->Get_Item(0)->Get_pass()->Get_Item(0)->Get_states();
    EXPECT_EQ(gles->Get_texture_pipeline()->Get_Value()->Get_Sid(), "tp");
    // logic_op_enable is typed in the Cg and GLSL passes above but plain here; the GLES set has
    // color_logic_op_enable in its place, which is checked below.
    for (const char* tag : {"blend_equation", "texture2D", "logic_op_enable"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Find(*gles, tag)->NodeClass(), &fmx::TXMLNode::ClassInfo);
    }
    EXPECT_EQ(gles->Get_light_enable()->Get_Index(), 1u);
    EXPECT_EQ(gles->Get_logic_op()->Get_value(), "AND");
    EXPECT_EQ(gles->Get_color_logic_op_enable()->NodeClass(), &TXMLColor_logic_op_enable::ClassInfo);
    EXPECT_EQ(gles->Get_model_view_matrix()->NodeClass(), &TXMLModel_view_matrix::ClassInfo);
    EXPECT_EQ(gles->Get_polygon_offset_fill_enable()->NodeClass(), &TXMLPolygon_offset_fill_enable::ClassInfo);
}

namespace {

// Cuts white space at both ends and keeps it inside: for a blank, "1 0", a blank and a line feed,
// a is 1 and b is 3, which gives the three characters "1 0". For empty or blank input both
// searches return npos, and the result is empty.
std::string Trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The same facts through the binding, testing presence without creating anything, and checking
// that each element read is of its class.
std::vector<std::string> BoundEffects(const std::shared_ptr<IXMLCOLLADA>& root)
{
    // The facts are later compared as a whole vector, so their order and exact wording are part of
    // the format shared with corpus_effects.txt. Changing a string here means changing the
    // recorded file too.
    std::vector<std::string> out;
    if (!Find(*root, "library_effects")) return out;
    // Reads the effects of the first library_effects element only.
    auto effects = root->Get_library_effects()->Get_Item(0)->Get_effect();
    for (int i = 0; i < effects->Count(); ++i) {
        auto fx = effects->Get_Item(i);
        // Facts are labelled with the position of the effect and not its id, so effects with an
        // empty or repeated id stay apart.
        const std::string e = "effect " + std::to_string(i) + " ";
        out.push_back(e + "id=" + fx->Get_id());
        // The id fact is already in the list, so an effect without a common profile still adds one
        // line and is counted by the corpus test.
        if (!Find(*fx, "profile_COMMON")) continue;
        auto common = fx->Get_profile_COMMON();
        EXPECT_EQ(common->NodeClass(), &TXMLProfile_common_type::ClassInfo);
        out.push_back(e + "newparams=" + std::to_string(common->Get_newparam()->Count()));
        if (!Find(*common, "technique")) continue;
        auto t = common->Get_technique();
        out.push_back(e + "technique sid=" + t->Get_sid());
        // Adds the facts of one shading child. For the phong document above it gives "effect 0
        // phong.ambient color=0.1 0.1 0.1 1" and "effect 0 phong.diffuse texture=wood-sampler". A
        // child that holds only a param, like the specular there, adds nothing.
        auto parts = [&](const char* shader, const std::shared_ptr<IXMLFx_common_color_or_texture_type>& p,
                         const char* part) {
            EXPECT_EQ(p->NodeClass(), &TXMLFx_common_color_or_texture_type::ClassInfo);
            std::string at = e + shader + "." + part + " ";
            if (Find(*p, "color")) out.push_back(at + "color=" + Trimmed(p->Get_Color()->Text()));
            if (Find(*p, "texture")) out.push_back(at + "texture=" + p->Get_Texture()->Get_Texture());
        };
        // The elements are visited as lambert, blinn, phong whatever their order in the file,
        // which keeps the facts in a fixed sequence. Lambert has no specular line because its
        // class has no such getter.
        if (Find(*t, "lambert")) {
            auto s = t->Get_lambert();
            if (Find(*s, "ambient")) parts("lambert", s->Get_ambient(), "ambient");
            if (Find(*s, "diffuse")) parts("lambert", s->Get_diffuse(), "diffuse");
        }
        if (Find(*t, "blinn")) {
            auto s = t->Get_blinn();
            if (Find(*s, "ambient")) parts("blinn", s->Get_ambient(), "ambient");
            if (Find(*s, "diffuse")) parts("blinn", s->Get_diffuse(), "diffuse");
            if (Find(*s, "specular")) parts("blinn", s->Get_specular(), "specular");
        }
        if (Find(*t, "phong")) {
            auto s = t->Get_phong();
            if (Find(*s, "ambient")) parts("phong", s->Get_ambient(), "ambient");
            if (Find(*s, "diffuse")) parts("phong", s->Get_diffuse(), "diffuse");
            if (Find(*s, "specular")) parts("phong", s->Get_specular(), "specular");
        }
        // Needs no Find beforehand: the loop simply does not run when the list is empty.
        for (int k = 0; k < t->Get_extra()->Count(); ++k) {
            auto techniques = t->Get_extra()->Get_Item(k)->Get_technique();
            for (int j = 0; j < techniques->Count(); ++j) {
                auto xt =
                    fmx::TXMLNode::CastNode<IXMLProfile_common_type_technique_extra_technique>(techniques->Get_Item(j));
                // Must come before Get_displacement, which would create the missing element and
                // make the answer true every time.
                bool has = Find(*xt, "displacement") != nullptr;
                if (has) {
                    EXPECT_EQ(xt->Get_displacement()->NodeClass(), &TXMLFx_common_color_or_texture_type::ClassInfo);
                }
                // For the phong document the first line reads "effect 0 extra 0 technique 0
                // profile=OpenCOLLADA displacement=1". A technique without displacement is listed
                // too, with 0, so a wrongly found or lost one shows up.
                out.push_back(e + "extra " + std::to_string(k) + " technique " + std::to_string(j) +
                    " profile=" + xt->Get_profile() + " displacement=" + (has ? "1" : "0"));
            }
        }
    }
    return out;
}

} // namespace

// The facts as an independent parser reads them from each file (tools/dae/corpus_expectations.py).
TEST(DAEEffectsCorpus, CommonProfilesReadLikeAnIndependentParser)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto record = dae_test::CorpusRecord("corpus_effects.txt");
    // Stops with the name of the missing file; otherwise the first lookup below would fail and
    // point at a corpus file instead.
    ASSERT_FALSE(record.empty()) << "corpus_effects.txt missing";
    int effects = 0, files = 0;
    for (const fs::path& path : reader_test::CorpusFiles({".dae"})) {
        const std::string file = path.string();
        SCOPED_TRACE(file);
        // The record is keyed by the path relative to the corpus directory, so it holds wherever
        // the corpus is placed.
        const auto expected = record.find(fs::relative(path, reader_test::CorpusDir()).string());
        // Ends the whole test at the first file without a record, because the iterator is
        // dereferenced below.
        ASSERT_NE(expected, record.end()) << "not recorded: run tools/dae/corpus_expectations.py";
        ++files;
        auto bound = BoundEffects(LoadColladaDocument(file));
        EXPECT_EQ(bound, expected->second);
        // Adds one per effect, since each has a single id fact. The leading blank matters:
        // "technique sid=" contains "id=" but not " id=".
        for (const auto& l : bound) effects += l.find(" id=") != std::string::npos;
    }
    // Each visited file was found in the record, so a smaller count means that the record lists
    // files the walk did not meet.
    EXPECT_EQ(files, int(record.size())) << "recorded files missing from the corpus";
    // A file without effects gives an empty list that can match an empty record. The lower bound
    // keeps the test from passing on such files alone.
    EXPECT_GE(effects, 20);
}
