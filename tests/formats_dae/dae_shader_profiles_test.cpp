// The Cg and GLSL profiles: parameter declarations of every value family, arrays, user types and
// parameter settings, programs, shaders and uniform bindings; and a round trip through the
// setters.

#include "tests/formats_dae/dae_test_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace vantrel;
using dae_test::Doc;
using dae_test::Find;
using dae_test::FirstEffect;
using dae_test::Load;

namespace {

// The value families differ between the profiles; missing forms have no operation at all.
template <class T>
concept HasHalf = requires(T& t)
{
    // A requires expression only asks whether the call compiles for T and never runs it. Because
    // the call depends on T, a missing member makes the concept false instead of stopping the
    // build.
    t.Get_half();
};
template <class T>
concept HasUsertype = requires(T& t)
{
    t.Get_usertype();
};
template <class T>
concept HasFloat2x3 = requires(T& t)
{
    t.Get_float2x3();
};
template <class T>
concept HasBool2x2 = requires(T& t)
{
    t.Get_bool2x2();
};
template <class T>
concept HasEntry = requires(T& t)
{
    t.Get_entry();
};
template <class T>
concept HasResizable = requires(T& t)
{
    t.Get_resizable();
};
template <class T>
concept HasOneRowMatrix = requires(T& t)
{
    // One row with two columns, a shape that the Cg matrices leave out although they do have
    // one-column shapes such as int2x1.
    t.Get_float1x2();
};
template <class T>
concept WritesSampler = requires(T& t)
{
    // Passing nullptr fits a setter that takes a pointer or shared pointer, so the concept asks
    // whether a sampler child can be replaced as a whole.
    t.Set_sampler2D(nullptr);
};

// These checks run at compile time: a binding that gains or loses one of these accessors breaks
// the build of this test before anything is executed. The half family has to be present in all
// four Cg classes that hold values.
static_assert(HasHalf<TXMLCg_newparam_type> && HasHalf<TXMLCg_array_type> && HasHalf<TXMLCg_setparam_type> &&
    HasHalf<TXMLCg_pass_type_program_shader_bind_uniform>);
// GLSL has neither half nor usertype, and its matrices leave out the non-square float2x3 and the
// bool2x2 that Cg accepts.
static_assert(!HasHalf<TXMLGlsl_newparam_type> && !HasUsertype<TXMLGlsl_array_type> &&
    !HasFloat2x3<TXMLGlsl_program_type_bind_uniform> && !HasBool2x2<TXMLGlsl_newparam_type>);
static_assert(HasFloat2x3<TXMLCg_setparam_type> && !HasOneRowMatrix<TXMLCg_newparam_type>);
// The entry accessor belongs to the Cg class for sources alone; the shared Fx class, which GLSL
// uses directly, doesn't have it.
static_assert(HasEntry<TXMLCg_pass_type_program_shader_sources> && !HasEntry<TXMLFx_sources_type>);
static_assert(HasResizable<TXMLCg_array_type> && !HasResizable<TXMLGlsl_array_type>);
static_assert(!WritesSampler<TXMLCg_newparam_type>);

// The three Cg tests each parse this text afresh, so edits made in one can't reach another. They
// address the parameters by position: b is 0, f 1, i 2, h 3, x 4, s 5, a 6 and bad 7, so a new
// newparam belongs at the end, and the count of 8 must follow. Adjacent literals join without a
// separator, which is why some pieces end in a blank.
const char* kCgProfile =
    "<library_effects><effect><profile_CG platform=\"PC\">"
    "<code sid=\"c\">float4 main() {}</code><include sid=\"i\" url=\"lib.cg\"/>"
    "<newparam sid=\"b\"><annotate name=\"ui\"/><semantic>S</semantic><modifier>UNIFORM</modifier><bool>TRUE</bool>"
    "<bool3x4>1 0 1 0  1 0 1 0  1 0 1 0</bool3x4></newparam>"
    "<newparam sid=\"f\"><float4x4> 1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1 "
    "</float4x4><float>2</float><string>both</string></newparam>"
    "<newparam sid=\"i\"><int>8589934592</int><int2x1>1 2</int2x1></newparam>"
    "<newparam sid=\"h\"><half>0.5</half><half3x2>1 2 3 4 5 6</half3x2></newparam>"
    "<newparam sid=\"x\"><fixed>-1.25</fixed><fixed4>1 2 3 4</fixed4></newparam>"
    "<newparam sid=\"s\"><samplerRECT><wrap_s>CLAMP</wrap_s></samplerRECT><samplerCUBE/><enum>ZERO</enum></newparam>"
    "<newparam sid=\"a\"><array length=\"4\" resizable=\"true\"><float>1</float><float>2</float>"
    "<array length=\"2\"><int>3</int><array length=\"-1\"/></array>"
    "<usertype typename=\"Light\" source=\"lib\"><setparam ref=\"color\"><float3>1 1 1</float3></setparam>"
    "<other/>"
    "<setparam ref=\"inner\"><usertype typename=\"Inner\"><setparam ref=\"n\"><bool2x2>true false false "
    "true</bool2x2></setparam></usertype></setparam>"
    "<setparam ref=\"arr\"><array length=\"1\"><usertype typename=\"Deep\"/></array><half>0.75</half></setparam>"
    "</usertype></array></newparam>"
    "<newparam sid=\"bad\"><float>wide</float><usertype/></newparam>"
    "<technique sid=\"t\"><annotate name=\"ta\"/><pass sid=\"p\"><program>"
    "<shader stage=\"VERTEX\"><sources entry=\"main\"><inline>float4 v;</inline><import ref=\"lib\"/></sources>"
    "<compiler platform=\"PC\" target=\"arbvp1\" options=\"-O3\"/>"
    "<bind_uniform symbol=\"mvp\"><param ref=\"f\"/><float>1.5</float></bind_uniform>"
    "<bind_uniform symbol=\"tex\"><samplerCUBE/><array length=\"2\"/><usertype typename=\"U\"/><float3> 1 2 3 "
    "</float3></bind_uniform>"
    "</shader><bind_uniform/><shader stage=\"FRAGMENT\"/></program>"
    "<evaluate><color_target index=\"0\"/><color_target index=\"1\"/><stencil_clear "
    "index=\"3\">0</stencil_clear><draw>SCENE_GEOMETRY</draw></evaluate>"
    "</pass></technique></profile_CG></effect></library_effects>";

} // namespace

TEST(DAECgProfile, ParametersOfEveryFamilyReadThroughTheirTypes)
{
    auto root = Load(Doc(kCgProfile));
    auto cg = FirstEffect(root)->Get_profile_CG();
    EXPECT_EQ(cg->Get_code()->Items(0)->Get_Sid(), "c");
    EXPECT_EQ(cg->Get_include()->Items(0)->Get_Url(), "lib.cg");
    auto params = cg->Get_newparam();
    // Fatal, because the reads below go up to index 7.
    ASSERT_EQ(params->Count(), 8);
    auto b = params->Get_Item(0);
    // Comparing the address of ClassInfo shows which class the node was created as, which the
    // static type of the returned pointer wouldn't prove.
    EXPECT_EQ(b->NodeClass(), &TXMLCg_newparam_type::ClassInfo);
    EXPECT_EQ(b->Get_sid(), "b");
    EXPECT_EQ(b->Get_annotate()->Items(0)->Get_Name(), "ui");
    EXPECT_EQ(b->Get_semantic(), "S");
    EXPECT_EQ(b->Get_modifier(), "UNIFORM");
    EXPECT_TRUE(b->Get_bool());
    // The double blanks between the rows survive, so matrix text is returned without normalising
    // whitespace.
    EXPECT_EQ(b->Get_bool3x4(), "1 0 1 0  1 0 1 0  1 0 1 0");
    auto f = params->Get_Item(1);
    EXPECT_EQ(f->Get_float4x4(), " 1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1 "); // the text as it stands
    EXPECT_EQ(f->Get_float(), 2.0);
    EXPECT_EQ(f->Get_string(), "both"); // each read looks at its own tag only
    auto i = params->Get_Item(2);
    // The value is 2 to the 33rd power, so a read cut to 32 bits would give 0 instead.
    EXPECT_EQ(i->Get_int(), int64_t(8589934592));
    EXPECT_EQ(i->Get_int2x1(), "1 2");
    EXPECT_EQ(params->Get_Item(3)->Get_half(), 0.5);
    EXPECT_EQ(params->Get_Item(3)->Get_half3x2(), "1 2 3 4 5 6");
    // Like 0.5 and 2, -1.25 is exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ(params->Get_Item(4)->Get_fixed(), -1.25);
    EXPECT_EQ(params->Get_Item(4)->Get_fixed4(), "1 2 3 4");
    auto s = params->Get_Item(5);
    EXPECT_EQ(s->Get_samplerRECT()->Get_Wrap_s(), "CLAMP");
    EXPECT_EQ(s->Get_samplerCUBE()->NodeClass(), &TXMLFx_samplerCUBE_type::ClassInfo);
    EXPECT_EQ(s->Get_enum(), "ZERO");
    auto bad = params->Get_Item(7);
    // The document loads in spite of the text "wide"; the conversion fails only when the value is
    // read, so other children of the same parameter remain usable.
    EXPECT_THROW(bad->Get_float(), fmx::EVariantTypeCastError);
    EXPECT_THROW(bad->Get_half(), fmx::EVariantTypeCastError); // absent: created empty, no default
    EXPECT_EQ(bad->Get_usertype()->Count(), 0);
    // A missing text attribute reads as an empty string, unlike the missing half above, which
    // throws because empty text is no number.
    EXPECT_EQ(bad->Get_usertype()->Get_typename(), "");
}

TEST(DAECgProfile, ArraysAndUserTypesNestWithTheSameClasses)
{
    auto root = Load(Doc(kCgProfile));
    // Index 6 is the parameter with sid "a", the only one in the document that holds an array
    // directly.
    auto array = FirstEffect(root)->Get_profile_CG()->Get_newparam()->Get_Item(6)->Get_array();
    EXPECT_EQ(array->NodeClass(), &TXMLCg_array_type::ClassInfo);
    EXPECT_EQ(array->Get_length(), 4u); // not compared with the children
    EXPECT_TRUE(array->Get_resizable());
    EXPECT_EQ(array->Get_float(), 1.0); // the first of several
    auto nested = array->Get_array();
    EXPECT_EQ(nested->NodeClass(), &TXMLCg_array_type::ClassInfo);
    EXPECT_EQ(nested->Get_int(), 3);
    EXPECT_EQ(nested->Get_array()->Get_length(), 4294967295u); // "-1" by its low 32 bits
    // The inner array has no resizable attribute, and a missing boolean throws instead of counting
    // as false.
    EXPECT_THROW(nested->Get_resizable(), fmx::EVariantTypeCastError);

    auto user = array->Get_usertype();
    EXPECT_EQ(user->Get_typename(), "Light");
    EXPECT_EQ(user->Get_source(), "lib");
    ASSERT_EQ(user->Count(), 3); // "other" is no item
    EXPECT_EQ(user->Get_Item(0)->Get_ref(), "color");
    EXPECT_EQ(user->Get_Item(0)->Get_float3(), "1 1 1");
    // Item indexes count only setparam children: "inner" is the third child element of the user
    // type but item 1, since "other" is skipped.
    auto inner = user->Get_Item(1)->Get_usertype();
    EXPECT_EQ(inner->NodeClass(), &TXMLCg_user_type::ClassInfo);
    // The nested levels repeat the same pair of classes, user type and setparam, so nesting depth
    // needs no classes of its own.
    EXPECT_EQ(inner->Get_Item(0)->NodeClass(), &TXMLCg_setparam_type::ClassInfo);
    EXPECT_EQ(inner->Get_Item(0)->Get_bool2x2(), "true false false true");
    auto arr = user->Get_Item(2);
    EXPECT_EQ(arr->Get_array()->Get_usertype()->Get_typename(), "Deep");
    EXPECT_EQ(arr->Get_half(), 0.75);
    // With three items the last valid index is 2; an index equal to the count is already an error.
    EXPECT_THROW(user->Get_Item(3), fmx::EListError);

    // Add appends the new setparam as the last child in the tree and as the last item, so it is
    // found at index 3. The comparison with LastChild checks that the returned object is the node
    // in the tree and no copy.
    auto added = user->Add();
    EXPECT_EQ(user->Count(), 4);
    EXPECT_EQ(added->NodeClass(), &TXMLCg_setparam_type::ClassInfo);
    EXPECT_EQ(dae_test::LastChild(*user).get(), added.get());
    added->Set_ref("added");
    EXPECT_EQ(user->Get_Item(3)->Get_ref(), "added");
    EXPECT_EQ(user->Insert(0)->NodeClass(), &TXMLCg_setparam_type::ClassInfo);
    EXPECT_EQ(user->Count(), 5);
    // Inserting at 0 moves the existing items up by one, so "color" goes from index 0 to index 1.
    EXPECT_EQ(user->Get_Item(1)->Get_ref(), "color");
}

TEST(DAECgProfile, ProgramsShadersAndUniformBindings)
{
    auto root = Load(Doc(kCgProfile));
    auto technique = FirstEffect(root)->Get_profile_CG()->Get_technique()->Get_Item(0);
    EXPECT_EQ(technique->Get_annotate()->Items(0)->Get_Name(), "ta");
    auto pass = technique->Get_pass()->Get_Item(0);
    EXPECT_EQ(pass->NodeClass(), &TXMLCg_pass_type::ClassInfo);
    auto program = pass->Get_program();
    // The document order is shader, bind_uniform, shader. Since the binding isn't counted, the
    // FRAGMENT shader is item 1 and not item 2.
    ASSERT_EQ(program->Count(), 2); // the program's bind_uniform is no shader
    EXPECT_EQ(program->Get_Item(1)->Get_stage(), "FRAGMENT");
    // A tag that the parent's class doesn't bind still becomes a node, but of the general class,
    // so its content stays reachable by name.
    EXPECT_EQ(Find(*program, "bind_uniform")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    auto shader = program->Get_Item(0);
    EXPECT_EQ(shader->Get_stage(), "VERTEX");
    auto sources = shader->Get_sources();
    EXPECT_EQ(sources->Get_entry(), "main");
    // The implicit conversion compiles only if the Cg interface derives from the Fx one. Inline
    // and import are then read through the base, while entry comes from the derived interface.
    std::shared_ptr<IXMLFx_sources_type> base = sources;
    EXPECT_EQ(base->Get_Inline()->Get_Item(0), "float4 v;");
    EXPECT_EQ(base->Get_Import()->Items(0)->Get_Ref(), "lib");
    auto compiler = shader->Get_compiler()->Items(0);
    EXPECT_EQ(compiler->Get_Target(), "arbvp1");
    EXPECT_EQ(compiler->Get_Options(), "-O3");

    auto uniforms = shader->Get_bind_uniform();
    // Only the bindings inside this shader are counted; the one directly under the program isn't
    // among them.
    ASSERT_EQ(uniforms->Count(), 2);
    auto mvp = uniforms->Get_Item(0);
    EXPECT_EQ(mvp->Get_symbol(), "mvp");
    EXPECT_EQ(mvp->Get_param()->NodeClass(), &TXMLCg_pass_type_program_shader_bind_uniform_param::ClassInfo);
    EXPECT_EQ(mvp->Get_param()->Get_ref(), "f");
    EXPECT_EQ(mvp->Get_float(), 1.5);
    mvp->Set_float(2.5); // the value changes, the parameter stays
    EXPECT_EQ(mvp->Get_param()->Get_ref(), "f");
    // Looking the child up by tag checks the text in the tree itself, independently of the typed
    // getter.
    EXPECT_EQ(Find(*mvp, "float")->Text(), "2.5");
    auto tex = uniforms->Get_Item(1);
    EXPECT_EQ(tex->Get_samplerCUBE()->NodeClass(), &TXMLFx_samplerCUBE_type::ClassInfo);
    EXPECT_EQ(tex->Get_array()->Get_length(), 2u);
    EXPECT_EQ(tex->Get_usertype()->Get_typename(), "U");
    // The blanks around the numbers are part of the text and have to come back with it.
    EXPECT_EQ(tex->Get_float3(), " 1 2 3 ");

    auto evaluate = pass->Get_evaluate();
    EXPECT_EQ(evaluate->NodeClass(), &TXMLCg_pass_type_evaluate::ClassInfo);
    // The color targets form a list, so index 1 below is a position in it. That target's own index
    // attribute also happens to be 1, whereas the stencil_clear at position 0 carries index 3,
    // which shows that the two are separate.
    ASSERT_EQ(evaluate->Get_color_target()->Count(), 2);
    EXPECT_EQ(evaluate->Get_color_target()->Items(1)->Get_Index(), 1u);
    EXPECT_EQ(evaluate->Get_stencil_clear()->Items(0)->Get_Index(), 3u);
    EXPECT_EQ(evaluate->Get_draw(), "SCENE_GEOMETRY");
    evaluate->Set_draw("FULL_SCREEN_QUAD");
    // Set_draw replaces the text of the existing draw element; the lookup by tag would still find
    // the old text if a second element had been appended.
    EXPECT_EQ(Find(*evaluate, "draw")->Text(), "FULL_SCREEN_QUAD");
}

TEST(DAEGlslProfile, ParametersArraysAndTheChildrenGlslLacks)
{
    // The second, fourth and fifth parameters mix tags that GLSL binds with ones that it doesn't,
    // so both outcomes are checked under the same parent.
    auto root = Load(
        Doc("<library_effects><effect><profile_GLSL>"
            "<newparam sid=\"b\"><bool>0</bool><bool3>true false true</bool3></newparam>"
            "<newparam sid=\"f\"><float>0.25</float><float3x3>1 0 0\t0 1 0\t0 0 1</float3x3>"
            "<float2x3>x</float2x3><half>1</half><fixed>1</fixed><string>s</string><usertype/></newparam>"
            "<newparam sid=\"i\"><int>-7</int><int4>1 2 3 4</int4></newparam>"
            "<newparam sid=\"s\"><samplerCUBE/><samplerRECT/><samplerDEPTH/><sampler1D/><enum>ONE</enum></newparam>"
            "<newparam sid=\"a\"><array length=\"3\"><int>1</int><int>2</int><array length=\"1\"><array "
            "length=\"0\"/></array>"
            "<usertype/><string/><samplerRECT/></array></newparam>"
            "</profile_GLSL></effect></library_effects>"));
    auto params = FirstEffect(root)->Get_profile_GLSL()->Get_newparam();
    ASSERT_EQ(params->Count(), 5);
    EXPECT_EQ(params->Get_Item(0)->NodeClass(), &TXMLGlsl_newparam_type::ClassInfo);
    // The digit 0 reads as false here, just as the word TRUE read as true in the Cg document: both
    // spellings are accepted.
    EXPECT_FALSE(params->Get_Item(0)->Get_bool());
    EXPECT_EQ(params->Get_Item(0)->Get_bool3(), "true false true");
    auto f = params->Get_Item(1);
    EXPECT_EQ(f->Get_float(), 0.25);
    EXPECT_EQ(f->Get_float3x3(), "1 0 0\t0 1 0\t0 0 1");
    // These tags have typed accessors in the Cg profile. Under a GLSL parameter they load without
    // an error but as general nodes, which matches the accessors ruled out at compile time above.
    for (const char* tag : {"float2x3", "half", "fixed", "string", "usertype"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Find(*f, tag)->NodeClass(), &fmx::TXMLNode::ClassInfo);
    }
    EXPECT_EQ(params->Get_Item(2)->Get_int(), -7);
    EXPECT_EQ(params->Get_Item(2)->Get_int4(), "1 2 3 4");
    auto s = params->Get_Item(3);
    EXPECT_EQ(s->Get_samplerCUBE()->NodeClass(), &TXMLFx_samplerCUBE_type::ClassInfo);
    EXPECT_EQ(s->Get_samplerRECT()->NodeClass(), &TXMLFx_samplerRECT_type::ClassInfo);
    EXPECT_EQ(s->Get_samplerDEPTH()->NodeClass(), &TXMLFx_samplerDEPTH_type::ClassInfo);
    EXPECT_EQ(s->Get_sampler1D()->NodeClass(), &TXMLFx_sampler1D_type::ClassInfo);
    EXPECT_EQ(s->Get_enum(), "ONE");

    auto array = params->Get_Item(4)->Get_array();
    EXPECT_EQ(array->NodeClass(), &TXMLGlsl_array_type::ClassInfo);
    EXPECT_EQ(array->Get_length(), 3u);
    EXPECT_EQ(array->Get_int(), 1);
    // Two steps inward the class is still the same, and the innermost length of 0 is an ordinary
    // value, not an error.
    EXPECT_EQ(array->Get_array()->Get_array()->NodeClass(), &TXMLGlsl_array_type::ClassInfo);
    EXPECT_EQ(array->Get_array()->Get_array()->Get_length(), 0u);
    EXPECT_EQ(array->Get_samplerRECT()->NodeClass(), &TXMLFx_samplerRECT_type::ClassInfo);
    EXPECT_EQ(Find(*array, "usertype")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(Find(*array, "string")->NodeClass(), &fmx::TXMLNode::ClassInfo);
}

TEST(DAEGlslProfile, ProgramsHoldShadersAndBindings)
{
    // The shader contains a compiler and a bind_uniform of its own on purpose: in Cg both are
    // typed below the shader, while in GLSL the uniform bindings belong to the program.
    auto root =
        Load(Doc("<library_effects><effect><profile_GLSL><technique sid=\"t\"><pass sid=\"p\"><program>"
                 "<shader stage=\"FRAGMENT\"><sources entry=\"main\"><inline>void main(){}</inline></sources>"
                 "<compiler/><bind_uniform/><extra/></shader>"
                 "<bind_attribute symbol=\"pos\"><semantic>POSITION</semantic></bind_attribute>"
                 "<bind_uniform symbol=\"light\"><param ref=\"l\"/><int>3</int><samplerRECT/><array "
                 "length=\"2\"/><usertype/><half/></bind_uniform>"
                 "<bind_uniform symbol=\"m\"><float4x4>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float4x4></bind_uniform>"
                 "<linker/></program><evaluate><draw>GEOMETRY</draw></evaluate></pass>"
                 "<pass><program/></pass></technique></profile_GLSL></effect></library_effects>"));
    auto passes = FirstEffect(root)->Get_profile_GLSL()->Get_technique()->Get_Item(0)->Get_pass();
    auto pass = passes->Get_Item(0);
    EXPECT_EQ(pass->NodeClass(), &TXMLProfile_glsl_type_technique_pass::ClassInfo);
    auto program = pass->Get_program();
    EXPECT_EQ(program->NodeClass(), &TXMLGlsl_program_type::ClassInfo);
    EXPECT_EQ(Find(*program, "linker")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    auto shader = program->Get_shader()->Get_Item(0);
    EXPECT_EQ(shader->Get_stage(), "FRAGMENT");
    auto sources = shader->Get_sources();
    EXPECT_EQ(sources->NodeClass(), &TXMLFx_sources_type::ClassInfo); // no entry operation here
    // Without a typed accessor the attribute can still be read by name. The fallback to an empty
    // string turns a missing attribute into a failed comparison instead of an exception.
    EXPECT_EQ(sources->GetAttribute("entry").value_or(""), "main");
    EXPECT_EQ(sources->Get_Inline()->Get_Item(0), "void main(){}");
    EXPECT_EQ(shader->Get_extra()->Count(), 1);
    EXPECT_EQ(Find(*shader, "compiler")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    // The same tag has a different class depending on its parent: plain under this shader, typed
    // under the program.
    EXPECT_EQ(Find(*shader, "bind_uniform")->NodeClass(), &fmx::TXMLNode::ClassInfo);

    auto attribute = program->Get_bind_attribute()->Get_Item(0);
    EXPECT_EQ(attribute->Get_symbol(), "pos");
    EXPECT_EQ(attribute->Get_semantic(), "POSITION");
    auto uniforms = program->Get_bind_uniform();
    // Two and not three, because the bind_uniform inside the shader isn't a child of the program.
    ASSERT_EQ(uniforms->Count(), 2);
    auto light = uniforms->Get_Item(0);
    EXPECT_EQ(light->Get_symbol(), "light");
    EXPECT_EQ(light->Get_param()->NodeClass(), &TXMLGlsl_program_type_bind_uniform_param::ClassInfo);
    EXPECT_EQ(light->Get_param()->Get_ref(), "l");
    EXPECT_EQ(light->Get_int(), 3);
    // Writing the integer must leave the sibling param as it was, so its ref is read again
    // afterwards.
    light->Set_int(-4);
    EXPECT_EQ(light->Get_param()->Get_ref(), "l");
    EXPECT_EQ(Find(*light, "int")->Text(), "-4");
    EXPECT_EQ(light->Get_samplerRECT()->NodeClass(), &TXMLFx_samplerRECT_type::ClassInfo);
    EXPECT_EQ(light->Get_array()->NodeClass(), &TXMLGlsl_array_type::ClassInfo);
    EXPECT_EQ(Find(*light, "usertype")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    EXPECT_EQ(uniforms->Get_Item(1)->Get_float4x4(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    EXPECT_EQ(pass->Get_evaluate()->Get_draw(), "GEOMETRY");

    // An empty program still has its three lists, the same objects on every read.
    auto empty = passes->Get_Item(1)->Get_program();
    EXPECT_EQ(empty->Get_shader()->Count(), 0);
    EXPECT_EQ(empty->Get_bind_attribute()->Count(), 0);
    EXPECT_EQ(empty->Get_bind_uniform()->Count(), 0);
    // Object identity matters to callers that fetch the list anew for each step: the shader added
    // through one call below is counted through another.
    EXPECT_EQ(empty->Get_shader().get(), empty->Get_shader().get());
    EXPECT_EQ(empty->Get_shader()->Add()->NodeClass(), &TXMLGlsl_shader_type::ClassInfo);
    EXPECT_EQ(empty->Get_shader()->Count(), 1);
}

TEST(DAEShaderProfiles, SettersWriteTextsThatReadBackAfterSaving)
{
    // Both profiles start out empty, so everything read back at the end was put there by the
    // setters and by Add.
    auto root = Load(Doc("<library_effects><effect><profile_CG/><profile_GLSL/></effect></library_effects>"));
    {
        // The block releases every pointer used for writing before the document is saved, and
        // frees the names effect, param, array and uniform for the reading half.
        auto effect = FirstEffect(root);
        auto param = effect->Get_profile_CG()->Get_newparam()->Add();
        param->Set_sid("p");
        param->Set_semantic("WORLDVIEW");
        param->Set_bool(true);
        // The outer blanks and the line break have to survive saving and parsing as well, not just
        // the setter.
        param->Set_float4x4(" 1 0\n0 1 ");
        // This is -1099511627776, far below the 32-bit range, so it checks that writing keeps all
        // 64 bits and the sign.
        param->Set_int(-(int64_t(1) << 40));
        param->Set_half(0.5);
        param->Set_fixed(-2);
        // The ampersand and angle brackets must be escaped in the saved file; otherwise the second
        // parse would fail or see an element.
        param->Set_string("text & <markup>");
        param->Set_enum("ONE_MINUS_SRC_ALPHA");
        // The parameter has no array yet: the getter creates the missing child, so the setters
        // after it have an element to write to. The usertype further down and the long GLSL chain
        // rely on the same behaviour.
        auto array = param->Get_array();
        array->Set_length(4294967295u);
        array->Set_resizable(false);
        // The value is above the range of a 64-bit integer, so the text has to be written and
        // parsed as floating point throughout.
        array->Set_float(1e20);
        auto setparam = array->Get_usertype()->Add();
        setparam->Set_ref("r");
        setparam->Set_fixed3x4("1 2 3 4 5 6 7 8 9 10 11 12");
        auto uniform = effect->Get_profile_GLSL()
                           ->Get_technique()
                           ->Add()
                           ->Get_pass()
                           ->Add()
                           ->Get_program()
                           ->Get_bind_uniform()
                           ->Add();
        uniform->Set_symbol("u");
        uniform->Get_param()->Set_ref("p");
        // Since 0.1 has no exact binary form, the equality check after loading holds only if the
        // text carries enough digits to give back the same double.
        uniform->Set_float(0.1);
        // This is 2 to the 31st power, the first length that a signed 32-bit number can't hold.
        uniform->Get_array()->Set_length(2147483648u);
    }
    const std::string saved = root->OwnerDocument()->SaveToXML();
    EXPECT_NE(saved.find("length=\"4294967295\""), std::string::npos); // unsigned decimal
    EXPECT_NE(saved.find("resizable=\"false\""), std::string::npos);

    // The new tree comes from the saved text alone, so the values below can't be leftovers from
    // the objects that were written.
    auto again = Load(saved);
    auto effect = FirstEffect(again);
    auto param = effect->Get_profile_CG()->Get_newparam()->Get_Item(0);
    EXPECT_EQ(param->Get_sid(), "p");
    EXPECT_EQ(param->Get_semantic(), "WORLDVIEW");
    EXPECT_TRUE(param->Get_bool());
    EXPECT_EQ(param->Get_float4x4(), " 1 0\n0 1 ");
    EXPECT_EQ(param->Get_int(), -(int64_t(1) << 40));
    EXPECT_EQ(param->Get_half(), 0.5);
    EXPECT_EQ(param->Get_fixed(), -2.0);
    EXPECT_EQ(param->Get_string(), "text & <markup>");
    EXPECT_EQ(param->Get_enum(), "ONE_MINUS_SRC_ALPHA");
    auto array = param->Get_array();
    EXPECT_EQ(array->Get_length(), 4294967295u);
    EXPECT_FALSE(array->Get_resizable());
    EXPECT_EQ(array->Get_float(), 1e20);
    EXPECT_EQ(array->Get_usertype()->Get_Item(0)->Get_ref(), "r");
    EXPECT_EQ(array->Get_usertype()->Get_Item(0)->Get_fixed3x4(), "1 2 3 4 5 6 7 8 9 10 11 12");
    // The read path mirrors the write path with Get_Item(0) in place of each Add, as every list
    // received exactly one item.
    auto uniform = effect->Get_profile_GLSL()
                       ->Get_technique()
                       ->Get_Item(0)
                       ->Get_pass()
                       ->Get_Item(0)
                       ->Get_program()
                       ->Get_bind_uniform()
                       ->Get_Item(0);
    EXPECT_EQ(uniform->Get_symbol(), "u");
    EXPECT_EQ(uniform->Get_param()->Get_ref(), "p");
    EXPECT_EQ(uniform->Get_float(), 0.1);
    EXPECT_EQ(uniform->Get_array()->Get_length(), 2147483648u);

    // Every length the setter takes reads back unchanged.
    auto glslArray = uniform->Get_array();
    // The lengths are the two smallest, the pair on either side of the signed 32-bit limit, and
    // the two largest. A signed conversion would go wrong from 2147483648 upwards.
    for (uint32_t length : {0u, 1u, 2147483647u, 2147483648u, 4294967294u, 4294967295u}) {
        SCOPED_TRACE(length);
        glslArray->Set_length(length);
        // The stored text is checked on its own because the getter would also accept "-1" for
        // 4294967295, so the round trip alone wouldn't reveal a signed spelling.
        EXPECT_EQ(glslArray->GetAttribute("length").value_or(""), std::to_string(length));
        EXPECT_EQ(glslArray->Get_length(), length);
    }
}
