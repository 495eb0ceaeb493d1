// The generated GLSL as text: literal frames (version line, shared structs, the uniform block,
// attributes, varyings, outputs), constants and declarations, and what the defines switch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"
#include "lib/materials/material_glsl.h"
#include "lib/materials/glsl_text.h"
#include "lib/materials/material_glsl_nodes.h"

namespace vantrel {
namespace {

using VT = TVantrelShaderNodeVariableType;
using ::testing::HasSubstr;
using ::testing::Not;

// Goldens are written with "\n"; the programs end their lines with CR LF.
std::string Crlf(const std::string& text)
{
    // Each '\n' gets a '\r' in front of it, so "a\nb" comes out as "a\r\nb". Pass bare '\n' text:
    // a "\r\n" already in the input would end up as "\r\r\n".
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Counts matches that don't overlap, since the next search starts after the whole of the last
// match. `what` must not be empty: the search moves on by its length and would never advance.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Renders a whole program from a fresh builder, so no state passes from one call to the next.
// Defines are added before any are removed, so a name in both lists ends up off. `removed` is also
// how a test turns off a define that the builder sets for itself at start-up, such as "INOUTVARS".
template <class B>
std::string Program(const std::vector<std::string>& defines, const std::vector<std::string>& removed = {})
{
    B builder(nullptr);
    for (const auto& d : defines) builder.AddDefine(d);
    for (const auto& d : removed) builder.RemoveDefine(d);
    return builder.ToString();
}
std::string Vertex(const std::vector<std::string>& d = {}, const std::vector<std::string>& r = {})
{
    return Program<TVantrelGLSLVertexShader>(d, r);
}
std::string Fragment(const std::vector<std::string>& d = {}, const std::vector<std::string>& r = {})
{
    return Program<TVantrelGLSLFragmentShader>(d, r);
}

// The text between the first `from` and the end of the first `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    // The end mark is part of the result: cutting "xabcy" from "a" to "c" gives a = 1, b = 3 and a
    // length of 3, so "abc". A missing mark gives an empty string, which makes the caller's
    // comparison fail with a readable message where substr would throw.
    const size_t a = text.find(from);
    const size_t b = text.find(to, a);
    if (a == std::string::npos || b == std::string::npos) return {};
    return text.substr(a, b + to.size() - a);
}

// ---------------------------------------------------------------- constants and declarations

TEST(GLSLText, ConstantTexts)
{
    // One off-diagonal element per matrix pins the order of the elements. m12 must come out second
    // in the mat3 text, so rows are written one after another. GLSL's matrix constructors fill
    // column by column, so a stored row arrives in the shader as a column.
    fmx::TMatrix m3 = fmx::TMatrix::Identity();
    m3.m12 = 2;
    TMatrix3D m4 = TMatrix3D::Identity();
    m4.m41 = 5; // row 4 of the storage order comes last
    // The C++ type of each entry picks the format. Integers have no dot, and 1 << 40 checks that
    // 64-bit values aren't cut to 32. A lone float keeps its short form with at least one decimal
    // ("2.0", "0.25"), while vector and matrix elements are fixed at two decimals, so 0.5 reads
    // "0.50" and 1234.5 reads "1234.50".
    const std::vector<std::pair<TVantrelShaderValue, std::string>> cases = {
        {int32_t(-7), "-7"},
        {int64_t(1) << 40, "1099511627776"},
        {true, "true"},
        {false, "false"},
        {2.0, "2.0"},
        {0.25, "0.25"},
        {1.0, "1.0"},
        {-3.5, "-3.5"},
        {0.1, "0.1"},
        {fmx::TPoint(3, -4), "ivec2(3, -4)"},
        {fmx::TPointF(0.5f, 1), "vec2(0.50, 1.00)"},
        {fmx::TPoint3D(0.5f, 1, 2), "vec3(0.50, 1.00, 2.00)"},
        {fmx::TVector3D(1, 2, 3, 1234.5f), "vec4(1.00, 2.00, 3.00, 1234.50)"},
        {fmx::TAlphaColorF(0.25f, 0.5f, 0.75f, 1), "vec4(0.25, 0.50, 0.75, 1.00)"},
        {m3, "mat3(1.00, 2.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
        {m4, "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 5.00, 0.00, 0.00, 1.00)"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(ConstantText(value), text);
    // Far from 1 a float still reads as a float literal.
    const std::string tiny = ConstantText(1e-7);
    // Just the dot is required and the digits are left open. In GLSL a number with neither dot nor
    // exponent is an int literal.
    EXPECT_NE(tiny.find('.'), std::string::npos) << tiny;
    // A default-constructed value holds none of the kinds above, so it must throw. The prefix
    // match lets the message go on with more detail.
    EXPECT_THAT(test_support::MessageOf<fmx::Exception>([] { ConstantText(TVantrelShaderValue()); }),
        ::testing::StartsWith("failed to serialize constant value: invalid constant value type"));
}

TEST(GLSLText, DeclarationTexts)
{
    // In order, the fields are the name, the type, the type name used with stCustom, the initial
    // value, whether it is an array, and the array size. The `_Lights` variable below fills in the
    // ones left blank here.
    TVantrelShaderNodeVariable v{"x", VT::stVec3, "", fmx::TPoint3D(1, 0, 0), false, 0};
    // The second argument replaces the variable's own value when it holds one. The first flag
    // writes the type and the second the value, so (true, false) gives a bare declaration and
    // (false, true) an assignment to a variable declared earlier.
    EXPECT_EQ(DeclarationText(v, {}, true, true), "vec3 x = vec3(1.00, 0.00, 0.00)");
    EXPECT_EQ(DeclarationText(v, {}, true, false), "vec3 x");
    EXPECT_EQ(DeclarationText(v, {}, false, true), "x = vec3(1.00, 0.00, 0.00)");
    EXPECT_EQ(DeclarationText(v, fmx::TPoint3D(1, 1, 1), false, true), "x = vec3(1.00, 1.00, 1.00)");
    // With no value set, the value flag adds nothing: there is no " = " after the array size.
    const TVantrelShaderNodeVariable lights{"_Lights", VT::stCustom, "Light", {}, true, 32};
    EXPECT_EQ(DeclarationText(lights, {}, true, true), "Light _Lights[32]");
    const TVantrelShaderNodeVariable s{"S", VT::stStruct, "", {}, false, 0};
    EXPECT_EQ(DeclarationText(s, {}, true, true), "struct S{}");
    const std::pair<VT, const char*> keywords[] = {{VT::stInt, "int"}, {VT::stFloat, "float"}, {VT::stBool, "bool"},
        {VT::stBVec2, "bvec2"}, {VT::stBVec4, "bvec4"}, {VT::stIVec3, "ivec3"}, {VT::stUVec2, "uvec2"},
        {VT::stUVec4, "uvec4"}, {VT::stVec2, "vec2"}, {VT::stVec4, "vec4"}, {VT::stMat33, "mat3"},
        {VT::stMat44, "mat4"}, {VT::stSampler2D, "sampler2D"}, {VT::stSamplerCube, "samplerCube"},
        {VT::stSampler3D, "sampler3D"}};
    for (const auto& [type, keyword] : keywords)
        EXPECT_EQ(DeclarationText({"v", type, "", {}, false, 0}, {}, true, false), std::string(keyword) + " v");
    // The cast makes an enum value outside the known types. It has to throw, because a declaration
    // without a keyword would surface much later, as a GLSL compile error.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([] {
        DeclarationText({"v", static_cast<VT>(99), "", {}, false, 0}, {}, true, false);
    }),
        "failed to serialize variable type - invalid variable type");
}

TEST(GLSLText, FrameNodeTexts)
{
    // The builder serves here as the owner that the nodes need. Each node is rendered by itself,
    // not as a part of the builder's program.
    TVantrelGLSLFragmentShader b(nullptr);
    EXPECT_EQ(TVantrelGLSLPragma(&b).ToString(), "#version 430\r\n\r\n\r\n");

    // Rendering before `Variable` is set must throw. From here on the same node is changed step by
    // step, so each expectation rests on the assignments above it.
    TVantrelGLSLLayoutLocation layout(&b);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { layout.ToString(); }),
        "layout location, missing variable declaration");
    layout.Variable = TVantrelGLSLVariable::Build(&b, "o_Color", VT::stVec4);
    layout.Index = 3;
    layout.Kind = TVantrelGLSLLayoutKind::LayoutOutput;
    EXPECT_EQ(layout.ToString(), "layout (location = 3) out vec4 o_Color;\r\n\r\n");
    // Turning IsLayout off drops the location prefix but leaves Index alone: when it is turned on
    // again below, the 3 is back.
    layout.IsLayout = false;
    EXPECT_EQ(layout.ToString(), "out vec4 o_Color;\r\n\r\n");
    layout.Kind = TVantrelGLSLLayoutKind::LayoutInput;
    EXPECT_EQ(layout.ToString(), "in vec4 o_Color;\r\n\r\n");
    layout.IsLayout = true;
    EXPECT_EQ(layout.ToString(), "layout (location = 3) in vec4 o_Color;\r\n\r\n");
    // The variable is still set at this point, so the exception can come from the kind alone.
    layout.Kind = static_cast<TVantrelGLSLLayoutKind>(7);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { layout.ToString(); }), "invalid kind of layout location");

    using K = TVantrelTextureKind;
    struct TCase {
        K Kind;
        bool Unsigned;
        const char* Id;
        const char* Text;
    };
    // The node puts "_" before the id and "u" before the sampler or image type when unsigned. An
    // array suffix in the id, as in "PoolTexture[4]", passes through unchanged. The image kinds
    // end without a line break while the samplers end with CR LF, so the goldens differ there on
    // purpose.
    const TCase uniforms[] = {
        {K::Texture2D, false, "Texture0", "uniform sampler2D _Texture0;\r\n"},
        {K::Texture3D, false, "Volume", "uniform sampler3D _Volume;\r\n"},
        {K::Texture3D, true, "Volume", "uniform usampler3D _Volume;\r\n"},
        {K::CubeMap, false, "EnvironmentTexture", "uniform samplerCube _EnvironmentTexture;\r\n"},
        {K::ImageTexture3D, false, "Voxels", "layout(rgba8) uniform image3D _Voxels;"},
        {K::ImageTexture3D, true, "Voxels", "layout(rgba8) uniform uimage3D _Voxels;"},
        {K::Array2D, false, "Layers", "uniform sampler2DArray _Layers;\r\n"},
        {K::Texture2D, false, "PoolTexture[4]", "uniform sampler2D _PoolTexture[4];\r\n"},
    };
    for (const auto& u : uniforms) {
        TVantrelGLSLTextureUniformNode node(&b);
        // Each row makes a new node, so this checks the id it has before SetId, and no kind or
        // sign flag is left from the row before.
        EXPECT_EQ(node.Id(), "Texture0");
        node.SetId(u.Id);
        node.TextureKind = u.Kind;
        node.IsUnsigned = u.Unsigned;
        EXPECT_EQ(node.ToString(), u.Text);
    }

    // A loop with none of its three header parts set still gives valid GLSL, "for(; ; )". The
    // child made by AddNew is written between the braces, at the same indent as the loop itself.
    TVantrelGLSLForLoopNode loop(&b);
    loop.AddNew<TVantrelGLSLSurfaceShaderExec>();
    EXPECT_EQ(loop.ToString(), "  for(; ; ){\r\n  SurfaceShader(LOCALS);\r\n  }\r\n");
}

// ---------------------------------------------------------------- goldens of the shared frame

const char* const LightStruct = R"(struct Light{
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Scattering;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
  float _Intensity;
  int _Enabled;
};

struct Texture{
  vec4 _Feature;
  vec2 _Tiling;
};

struct Material{
  vec4 _Emissive;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Clipping;
  vec2 _AlphaCutoff;
  float _ToneMapExp;
  vec4 _Displacement;
  vec4 _Features;
  float _Shininess;
  int _Textures;
  int _PoolTexturesOffset;
  int _PoolTextures;
  Texture _Texture[16];
};

struct PassData{
  mat4 _ShadowMapMatrix[8];
  mat4 _ReflectTextureMatrix;
  mat4 _RefractTextureMatrix;
  float _ReflectionPower;
  float _RefractionPower;
  float _TranslucentDistance;
  float _NormalIntensity;
  int _ParallaxLevels;
  float _PBRMetallic;
  float _PBRRoughness;
  float _PBRAO;
};

)";

// Under std140 the order and types of the members fix their offsets, so a change here means the
// data behind the block must change with it. Material, Light and PassData come from the structs in
// LightStruct, which have to be declared earlier. The text starts and ends with the marks that the
// stage test passes to Between, and "};" must not occur inside it.
const char* const ShaderDataBlock = R"(layout (binding=0, std140) uniform ShaderData{
  mat4 _ShapeloomProjectionMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjectionMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec3 _ViewDir;
  int _ShadingModel;
  Material _Material[1];
  Light _Lights[32];
  int _LightsCount;
  int _Options;
  float _ShadingIntensity;
  float _Brightness;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _FrustumMin;
  vec4 _FrustumMax;
  vec4 _SceneMin;
  vec4 _SceneMax;
  vec4 _BoundaryMin;
  vec4 _BoundaryMax;
  vec4 _ViewSize;
  vec4 _ClippingPlane;
  PassData _PassData[1];
};

)";

// Both stages are held to one golden, which also makes them equal to each other. GLSL requires a
// uniform block declared in two linked stages to match, so a difference would break the program at
// link time.
TEST(GLSLFrame, SharedStructsAndBlockAreTheSameInBothStages)
{
    const std::string vs = Vertex({"LIGHTING", "PBR", "DEFERRED"}), fs = Fragment({"LIGHTING", "PBR", "DEFERRED"});
    // Between includes its end mark, so the mark is added to the expected text as well. This also
    // pins that TLocals follows PassData directly, with nothing in between.
    EXPECT_EQ(Between(vs, "struct Light{", "struct TLocals{"), Crlf(LightStruct) + "struct TLocals{");
    EXPECT_EQ(Between(fs, "struct Light{", "struct TLocals{"), Crlf(LightStruct) + "struct TLocals{");
    EXPECT_EQ(Between(vs, "layout (binding=0", "};\r\n\r\n"), Crlf(ShaderDataBlock));
    EXPECT_EQ(Between(fs, "layout (binding=0", "};\r\n\r\n"), Crlf(ShaderDataBlock));
}

TEST(GLSLFrame, VertexProgramInOrder)
{
    const std::string vs = Vertex();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(vs.rfind("#version 430\r\n\r\n\r\nstruct Light{", 0), 0u);
    // All the attributes are declared even with no defines set, including the extra colours and
    // texture coordinates. The golden runs on into the block's first line to show that nothing
    // stands between the two.
    const std::string attributes = R"(in vec3 a_Position;
in vec3 a_Normal;
in vec4 a_Color;
in vec4 a_Color1;
in vec4 a_Color2;
in vec4 a_Color3;
in vec2 a_TexCoord0;
in vec2 a_TexCoord1;
in vec2 a_TexCoord2;
in vec2 a_TexCoord3;
in vec3 a_Binormal;
in vec3 a_Tangent;
in mat4 a_ModelMatrix;

layout (binding=0, std140) uniform ShaderData{
)";
    EXPECT_THAT(vs, HasSubstr(Crlf(attributes)));
    // The instance name `vars` is where the "vars." prefix in the statements comes from. With no
    // extra defines the struct carries just one texture coordinate; the USE_TEXCOORD defines add
    // more.
    const std::string varyings = R"(struct TVaryingStruct{
  vec4 v_VertPos;
  vec3 v_TransfVertPos;
  vec4 v_WorldViewProjVertPos;
  vec2 v_TexCoord0;
  vec4 v_Color0;
  mat3 v_TBN;
  mat3 v_TBN_UT;
  mat4 v_ModelMatrix;
};
out TVaryingStruct vars;
)";
    EXPECT_THAT(vs, HasSubstr(Crlf(varyings)));
    const std::string locals = R"(struct TLocals{
  vec4 Position;
  vec4 TransfVertexPos;
  vec4 WorldViewProjVertPos;
  vec2 TexCoord0;
  vec4 Color0;
  vec3 Normal;
  vec3 Tangent;
  vec3 Binormal;
};

)";
    EXPECT_THAT(vs, HasSubstr(Crlf(locals)));
    // Each part must start after the one before it. The first part passes against 0 because the
    // version line and its blank lines take 18 characters. find returns the first occurrence, so a
    // part added here must not be text that also appears earlier in the program.
    size_t last = 0;
    for (const char* part : {"struct Light{", "struct Texture{", "struct Material{", "struct PassData{",
             "struct TLocals{", "in vec3 a_Position;", "uniform ShaderData{", "struct TVaryingStruct{",
             "vec4 TransformModel(", "const float GAMMA = 2.2;", "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n",
             "void main(){\r\n  TLocals LOCALS;\r\n", "  LOCALS.Position = vec4(a_Position, 1.0);",
             "  VertexShader(LOCALS);", "  gl_Position = LOCALS.WorldViewProjVertPos;"}) {
        // The ASSERT ends the test on a missing part. Otherwise npos, the largest size_t, would
        // pass the order check and make every later part fail.
        const size_t at = vs.find(part);
        ASSERT_NE(at, std::string::npos) << part;
        EXPECT_GT(at, last) << part;
        last = at;
    }
    // One match for each line of the attributes golden. The leading line break keeps an "in " in
    // the middle of a line out of the count.
    EXPECT_EQ(Count(vs, "\r\nin "), 13u);
    // Start-up defines gate nodes only; none is written.
    EXPECT_THAT(vs, Not(HasSubstr("MSWINDOWS")));
    // This holds for the vertex program alone: the fragment program does write #define lines, for
    // its fog modes.
    EXPECT_THAT(vs, Not(HasSubstr("#define")));
}

TEST(GLSLFrame, FragmentOutputsLocalsAndDeferredValues)
{
    const std::string outputs5 = R"(layout (location = 0) out vec4 o_Albedo;

layout (location = 1) out float o_Alpha;

layout (location = 2) out vec4 o_Position;

layout (location = 3) out vec3 o_Normals;

layout (location = 4) out vec3 o_Emissive;

)";
    // Ending the golden on "void main(){" proves that forward lighting has no sixth output.
    // DEFERRED adds locations 5 to 7 after the same five.
    const std::string forward = Fragment({"LIGHTING"});
    EXPECT_THAT(forward, HasSubstr(Crlf(outputs5) + "void main(){"));
    EXPECT_THAT(forward,
        HasSubstr("  LOCALS.Attenuation = 1.0;\r\n  LOCALS.SceneAttenuation = 0.0;\r\n"
                  "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n"));
    const std::string deferred = Fragment({"LIGHTING", "DEFERRED"});
    EXPECT_THAT(deferred, HasSubstr(Crlf(outputs5 + R"(layout (location = 5) out vec4 o_Components;

layout (location = 6) out vec3 o_Ambient;

layout (location = 7) out vec3 o_Specular;

)")));
    // The starting values depend on the pass: Ambient begins at 0 in the forward program and at 1
    // here.
    EXPECT_THAT(deferred,
        HasSubstr("  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Diffuse = vec3(1.00, 1.00, "
                  "1.00);\r\n  LOCALS.Specular = vec3(1.00, 1.00, 1.00);\r\n"
                  "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"));
    // The lights loop is the composite pass's job with deferred outputs.
    EXPECT_THAT(forward, HasSubstr("  for(int i = 0; i < _LightsCount; i++){\r\n"));
    EXPECT_THAT(deferred, Not(HasSubstr("for(int i")));
    EXPECT_THAT(Fragment({"DEPRECATED"}), Not(HasSubstr("layout (location")));

    // The golden assigns Emissive, BaseColor and Alpha twice, first constants and then the
    // material's values. The order matters: FragViewDir reads TransfVertPos, Alpha reads the new
    // BaseColor, and SurfaceShader runs after them so that user code sees finished inputs.
    const std::string unlit = Fragment();
    EXPECT_THAT(unlit, HasSubstr(Crlf(R"(void main(){
  TLocals LOCALS;
  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);
  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);
  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);
  LOCALS.Alpha = 1.0;
  LOCALS.BumpSum = vec2(1.00, 1.00);
  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;
  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;
  LOCALS.FragDepth = gl_FragCoord.z;
  LOCALS.Normal = vars.v_TBN[2];
  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);
  LOCALS.BaseColor = _Material[0]._Diffuse;
  LOCALS.Alpha = LOCALS.BaseColor.a;
  SurfaceShader(LOCALS);
)")));
    EXPECT_THAT(unlit, HasSubstr("in TVaryingStruct vars;\r\n"));
    // The factor is one minus the fog result: computeFog returning 1.0 leaves o_Albedo as it is,
    // and 0.0 replaces it with _FogColor.
    EXPECT_THAT(unlit,
        HasSubstr("  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, "
                  "_FogDensity, LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n"));
    // The values are separate bits (1, 2, 4, 8), so a sum such as 1 + 2 = 3 can still be told
    // apart into its parts.
    EXPECT_THAT(unlit,
        HasSubstr("#define GLI_FOG_ENABLED        1\r\n#define GLI_FOG_MODE_LINEAR    2\r\n"
                  "#define GLI_FOG_MODE_EXP       4\r\n#define GLI_FOG_MODE_EXP2      8\r\n"));
}

TEST(GLSLFrame, TextureCoordinateDefinesReachBothStages)
{
    // Follows one coordinate through the vertex stage: attribute to LOCALS, then LOCALS to the
    // varying. Each step needs its own declaration, so all four lines have to appear together.
    const std::string vs = Vertex({"USE_TEXCOORD2"});
    EXPECT_THAT(vs, HasSubstr("  vec2 v_TexCoord2;\r\n"));
    EXPECT_THAT(vs, HasSubstr("  vec2 TexCoord2;\r\n"));
    EXPECT_THAT(vs, HasSubstr("  LOCALS.TexCoord2 = a_TexCoord2;\r\n"));
    EXPECT_THAT(vs, HasSubstr("  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n"));
    // USE_TEXCOORD2 must not bring in coordinate 1. The checks name the varying and the local
    // because the attribute a_TexCoord1 is declared in any case.
    EXPECT_THAT(vs, Not(HasSubstr("v_TexCoord1")));
    EXPECT_THAT(vs, Not(HasSubstr("LOCALS.TexCoord1")));
    const std::string fsPlain = Fragment({"USE_TEXCOORD2"});
    EXPECT_THAT(fsPlain, HasSubstr("  vec2 v_TexCoord2;\r\n"));
    // The fragment stage keeps the varying so that its struct matches the vertex stage, but the
    // local copy appears only once USE_TEXTURE is set as well.
    EXPECT_THAT(fsPlain, Not(HasSubstr("  vec2 TexCoord2;\r\n")));
    EXPECT_THAT(Fragment({"USE_TEXCOORD2", "USE_TEXTURE"}), HasSubstr("  vec2 TexCoord2;\r\n"));

    // Tiling wraps with mod, from element 0 of the texture settings; without USE_TEXTURE0 the
    // base colour stays the material's.
    const std::string tiled = Fragment({"USE_TEXTURE"});
    // As an example, a coordinate of 0.75 with a tiling of 2.0 gives mod(1.5, 1.0) = 0.5.
    EXPECT_THAT(tiled, HasSubstr(Crlf(R"(  LOCALS.TexCoord0 = vars.v_TexCoord0;
  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;
  LOCALS.TexCoord0 = vec2(mod(LOCALS.TexCoord0.x * l_Tiling0.x, 1.0), mod(LOCALS.TexCoord0.y * l_Tiling0.y, 1.0));
)")));
    EXPECT_THAT(tiled, HasSubstr("  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n"));
}

TEST(GLSLFrame, OlderVaryingForms)
{
    // Without "INOUTVARS": attribute and varying keywords.
    const std::string vs = Vertex({}, {"INOUTVARS"});
    // INOUTVARS is on from the start, so the older keywords show up only after it is removed. The
    // struct form stays, now declared with `varying`.
    EXPECT_THAT(vs, HasSubstr("attribute vec3 a_Position;\r\n"));
    EXPECT_THAT(vs, HasSubstr("varying TVaryingStruct vars;\r\n"));
    // Without "VARYING_STRUCTS" each varying stands alone and is read by its bare name.
    const std::string bare = Fragment({"LIGHTING"}, {"VARYING_STRUCTS"});
    EXPECT_THAT(bare, HasSubstr("in vec4 v_VertPos;\r\n"));
    EXPECT_THAT(bare, HasSubstr("in vec3 v_ViewDir;\r\n"));
    EXPECT_THAT(bare, Not(HasSubstr("vars.")));
    EXPECT_THAT(bare, Not(HasSubstr("v_ModelMatrix")));
    EXPECT_THAT(bare, HasSubstr("  LOCALS.Normal = v_TBN[2];\r\n"));
    // The light functions then take an index into _Lights.
    EXPECT_THAT(bare, HasSubstr("float GetLightDir(int ALight, vec3 APosition"));
    EXPECT_THAT(bare, HasSubstr("if(_Lights[ALight]._LightType == 0)"));
    // The loop counter goes in as the light argument, and the position varying is passed without
    // its "vars." prefix.
    EXPECT_THAT(bare, HasSubstr("GetLightDir(i, v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);"));
}

TEST(GLSLFrame, TextIsAPureFunctionOfTheDefines)
{
    // The two builders get the same five defines in opposite orders. Equal text means that the
    // order of AddDefine calls has no effect, so callers needn't sort their defines.
    TVantrelGLSLFragmentShader a(nullptr), b(nullptr);
    for (const char* d : {"LIGHTING", "PBR", "SHADOW", "SHADOWMAPPING", "TONEMAP_FILMIC"}) a.AddDefine(d);
    for (const char* d : {"TONEMAP_FILMIC", "SHADOWMAPPING", "SHADOW", "PBR", "LIGHTING"}) b.AddDefine(d);
    EXPECT_EQ(a.ToString(), b.ToString());
    // Rendering twice checks that ToString leaves nothing behind in the builder that would change
    // the next result.
    EXPECT_EQ(a.ToString(), a.ToString());
    // A define that is added and then removed must leave no trace in the text.
    b.AddDefine("PHONG");
    b.RemoveDefine("PHONG");
    EXPECT_EQ(a.ToString(), b.ToString());
}

TEST(GLSLFrame, UserFunctionsAreFoundAndReplaced)
{
    TVantrelGLSLFragmentShader b(nullptr);
    // The node is looked up by its type and still belongs to the builder, so a change to
    // SourceCode shows in the builder's next ToString. The ASSERT guards the dereference below.
    auto* f = b.Globals()->Functions()->FindNode<TVantrelSurfaceShaderFuncNode>();
    ASSERT_NE(f, nullptr);
    // The lines are given without line ends; rendering adds CR LF after each, the last one
    // included. The signature has to stay as it is, since main calls SurfaceShader(LOCALS).
    f->SourceCode = {"void SurfaceShader(inout TLocals DATA){", "  DATA.SumColor *= 0.5;", "}"};
    EXPECT_THAT(b.ToString(), HasSubstr("void SurfaceShader(inout TLocals DATA){\r\n  DATA.SumColor *= 0.5;\r\n}\r\n"));
    TVantrelGLSLVertexShader v(nullptr);
    EXPECT_NE(v.Globals()->Functions()->FindNode<TVantrelVertexShaderFuncNode>(), nullptr);
    // Texture uniforms come in before the block, in the order they are added.
    b.AddTextureUniform("Texture0");
    b.AddTextureUniform("EnvironmentTexture", TVantrelTextureKind::CubeMap);
    EXPECT_THAT(b.ToString(),
        HasSubstr("uniform sampler2D _Texture0;\r\nuniform samplerCube _EnvironmentTexture;\r\n"
                  "layout (binding=0, std140) uniform ShaderData{"));
    b.ClearTextureUniforms();
    // The semicolon ties the search to the declaration of the sampler.
    EXPECT_THAT(b.ToString(), Not(HasSubstr("_Texture0;")));
}

// ---------------------------------------------------------------- what the defines switch

TEST(GLSLSwitches, BumpReplacesThePlainNormal)
{
    // The bumped normal needs the map's sampler: without it (a material with no slot for the
    // map) the plain normal stays.
    auto withMap = [](const std::vector<std::string>& ADefines) {
        // Program can't be used here, because the sampler has to be added to the builder before
        // the text is made.
        TVantrelGLSLFragmentShader b(nullptr);
        for (const auto& d : ADefines) b.AddDefine(d);
        b.AddTextureUniform("NormalMapTexture");
        return b.ToString();
    };
    // The argument list makes this match the call in main, where the function's own definition
    // would have a parameter type after the bracket.
    EXPECT_THAT(Fragment({"LIGHTING", "NORMALMAP", "BUMP"}), Not(HasSubstr("CalcBumpedNormal(vars.v_TBN")));
    const std::string bump = withMap({"LIGHTING", "NORMALMAP", "BUMP"});
    EXPECT_THAT(bump, Not(HasSubstr("  LOCALS.Normal = vars.v_TBN[2];\r\n")));
    EXPECT_THAT(bump,
        HasSubstr("  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                  "_NormalMapTexture, vars.v_TexCoord0);\r\n"));
    // With USE_TEXTURE the map is read at the tiled local coordinate, so it stays aligned with the
    // other textures. Without it the raw varying is used, as in the case above.
    EXPECT_THAT(withMap({"LIGHTING", "NORMALMAP", "BUMP", "USE_TEXTURE"}),
        HasSubstr("_NormalMapTexture, LOCALS.TexCoord0);\r\n"));
    EXPECT_THAT(bump, HasSubstr("vec3 ConvertDirectXNormalToOpenGL("));
    EXPECT_THAT(Fragment({"LIGHTING", "NORMALMAP", "BUMP", "POM"}), Not(HasSubstr("ConvertDirectXNormalToOpenGL")));
}

TEST(GLSLSwitches, SpecularModels)
{
    // PHONG wins when both models are defined, and just one of the two functions is written.
    const std::string phong = Fragment({"LIGHTING", "PHONG", "BLINNPHONG"});
    EXPECT_THAT(phong, HasSubstr("float lightComputeSpecularPhong("));
    // The open bracket matters: without it the search would also match lightComputeSpecularPhong.
    // The lambert check further down leaves it out on purpose, to rule out both functions.
    EXPECT_THAT(phong, Not(HasSubstr("float lightComputeSpecular(")));
    EXPECT_THAT(
        Fragment({"LIGHTING", "BLINNPHONG"}), HasSubstr("LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal"));
    const std::string lambert = Fragment({"LIGHTING"});
    EXPECT_THAT(lambert, Not(HasSubstr("lightComputeSpecular")));
    EXPECT_THAT(lambert, HasSubstr("  LOCALS.SpecularColor = vec3(0.0);\r\n"));
    EXPECT_THAT(
        Fragment({"LIGHTING", "USE_SPECULAR"}), HasSubstr("  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"));
}

TEST(GLSLSwitches, ShadowFactorIsTakenOnce)
{
    // With both shadow defines set, the SHADOWMAPPING form is used. Its function takes the light
    // direction as a fourth parameter, which the variance form does without.
    const std::string depth = Fragment({"LIGHTING", "SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"});
    EXPECT_EQ(Count(depth, "float ShadowCalculation("), 1u);
    EXPECT_THAT(depth,
        HasSubstr("ShadowCalculation(sampler2D AShadowMap, mat4 AShadowMatrix, mat4 AModelMatrix, vec4 ALightDir)"));
    // The factor is computed inside the lights loop but only on the first pass, and with a plain
    // assignment. Adding it up for each light would push the sum past 1, where the later clamp
    // hides any partial shadow.
    EXPECT_THAT(depth,
        HasSubstr("    if(i == 0)\r\n      LOCALS.ShadowSum = ShadowCalculation(_ShadowMapTexture0, "
                  "_PassData[0]._ShadowMapMatrix[0], vars.v_ModelMatrix, LOCALS.LightDir);\r\n"));
    EXPECT_THAT(depth, Not(HasSubstr("ShadowSum +=")));
    // The clamped factor scales the finished colour: 1.0 leaves it unchanged, 0.25 keeps a quarter
    // of it.
    EXPECT_THAT(depth,
        HasSubstr(
            "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);\r\n  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n"));
    EXPECT_THAT(depth, HasSubstr("  LOCALS.ShadowSum = 0.0;\r\n"));
    const std::string variance = Fragment({"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"});
    EXPECT_THAT(variance, HasSubstr("_PassData[0]._ShadowMapMatrix[0], vars.v_ModelMatrix);\r\n"));
    // SHADOW alone names no method, so neither the function nor a call to it is written.
    EXPECT_THAT(Fragment({"LIGHTING", "SHADOW"}), Not(HasSubstr("ShadowCalculation")));
}

TEST(GLSLSwitches, PhysicallyBasedSteps)
{
    const std::string pbr = Fragment({"LIGHTING", "PBR"});
    // No tone mapper: the merged colour goes to sRGB; the classic model converts nothing.
    EXPECT_THAT(pbr, HasSubstr("  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n"));
    EXPECT_THAT(Fragment({"LIGHTING"}), Not(HasSubstr("linearTosRGB(LOCALS.SumColor)")));
    // The three weights add up to 1, so a grey albedo of 0.4 gives 0.4 * 2.25 = 0.9, and white
    // gives 2.25.
    EXPECT_THAT(pbr,
        HasSubstr(
            "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\r\n"));
    EXPECT_THAT(
        pbr, HasSubstr("  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);\r\n"));
    EXPECT_THAT(pbr, HasSubstr("    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));\r\n"));
    EXPECT_THAT(pbr, Not(HasSubstr("LOCALS.Ambient += _Lights[i]._Ambient.rgb;"))); // classic sum empty

    // PBR_TEX without the define for a given map falls back on the greyscale estimate, scaled by
    // the pass setting. Once all three maps are defined, nothing reads the estimate and it is left
    // out.
    const std::string partial = Fragment({"LIGHTING", "PBR", "PBR_TEX", "USE_TEXTURE"});
    EXPECT_THAT(partial, HasSubstr("  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\r\n"));
    const std::string all =
        Fragment({"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "USE_TEXTURE"});
    EXPECT_THAT(all, Not(HasSubstr("l_GrayScaleFlt")));
    // The metallic value is the map's blue channel. A sample of 0 skips the scaling and is then
    // raised to PBR_Epsilon; a larger one is scaled first and still can't fall below that floor.
    EXPECT_THAT(all,
        HasSubstr("  float l_Metallic = tex2D(_MetalnessTexture, LOCALS.TexCoord0).b;\r\n"
                  "  if(l_Metallic > PBR_Epsilon)\r\n    l_Metallic *= _PassData[0]._PBRMetallic;\r\n"
                  "  l_Metallic = max(l_Metallic, PBR_Epsilon);\r\n"));

    // With an environment map the l_Radiance estimate goes away. Roughness picks the mip level, so
    // 0.5 reads level 4. The golden has no line break before the `if` because the program writes
    // both on one line.
    const std::string env = Fragment({"LIGHTING", "PBR", "ENVIRONMENT"});
    EXPECT_THAT(
        env, HasSubstr("  float l_MipMapLevel = l_Roughness * 8.0;  if(_PassData[0]._RefractionPower > 0.0){\r\n"));
    EXPECT_THAT(env, Not(HasSubstr("l_Radiance")));
    EXPECT_THAT(Fragment({"PBR", "ENVIRONMENT"}), Not(HasSubstr("l_EnvTex")));
    EXPECT_THAT(Fragment({"ENVIRONMENT"}), HasSubstr("texCube(_EnvironmentTexture, l_ReflDir)"));

    // One builder is rendered before and after the sampler is added, so the sampler alone accounts
    // for the difference.
    TVantrelGLSLFragmentShader sgBuilder(nullptr);
    for (const char* d : {"LIGHTING", "PBR", "SpecularMapTexture", "USE_TEXTURE"}) sgBuilder.AddDefine(d);
    // Without its sampler (a material with no slot for the map) the metallic-roughness form stays.
    EXPECT_THAT(sgBuilder.ToString(), Not(HasSubstr("_SpecularMapTexture")));
    sgBuilder.AddTextureUniform("SpecularMapTexture");
    const std::string sg = sgBuilder.ToString();
    EXPECT_THAT(sg, HasSubstr("  l_Roughness = l_Shininess;\r\n"));
    // With the specular map, l_AO is the one factor left in this step. The plain PBR program,
    // checked next, multiplies by the material's specular colour and the shininess here too.
    EXPECT_THAT(sg, HasSubstr("  LOCALS.Specular *= l_AO;\r\n"));
    EXPECT_THAT(pbr, HasSubstr("  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\r\n"));
    // With bump, lighting and PBR the base colour comes from the prepare step alone.
    EXPECT_THAT(Fragment({"LIGHTING", "PBR", "BUMP", "NORMALMAP"}),
        Not(HasSubstr("LOCALS.BaseColor = _Material[0]._Diffuse;")));
}

TEST(GLSLSwitches, ToneMapping)
{
    // The first define in the fixed order wins.
    const std::string both = Fragment({"TONEMAP_FILMIC", "TONEMAP_EXPOSURE"});
    EXPECT_THAT(both,
        HasSubstr(
            "vec3 toneMap(vec3 AColor, float AExposure){\r\n  AColor *= AExposure;\r\n  return AColor;\r\n}\r\n"));
    EXPECT_THAT(both, Not(HasSubstr("6.2")));
    EXPECT_THAT(both, HasSubstr("  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"));
    // With PBR and lighting the tone mapper itself returns sRGB; in the case above, without them,
    // it returns the scaled colour as it is.
    EXPECT_THAT(Fragment({"PBR", "LIGHTING", "TONEMAP_EXPOSURE"}),
        HasSubstr("  AColor *= AExposure;\r\n  return linearTosRGB(AColor);\r\n"));
    EXPECT_THAT(Fragment({"TONEMAP_ACES_HILL"}),
        HasSubstr("const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, "
                  "0.04823, 0.01566, 0.83777);\r\n"));
    // The boost divides the exposed colour by 0.6 before the curve, so 0.3 goes in as 0.5.
    EXPECT_THAT(
        Fragment({"TONEMAP_ACES_HILL_EXPOSURE_BOOST"}), HasSubstr("toneMapACES_Hill((AColor * AExposure) / 0.6)"));
    EXPECT_THAT(Fragment(), Not(HasSubstr("toneMap")));
    // Under PBR the merge calls the tone mapper once; the classic statement is left out.
    EXPECT_EQ(Count(Fragment({"PBR", "LIGHTING", "TONEMAP_REINHARD"}), "LOCALS.SumColor = toneMap("), 1u);
}

TEST(GLSLSwitches, LightsLoopNeedsTheLightCount)
{
    TVantrelGLSLFragmentShader b(nullptr);
    // Without globals the count cannot be referred to.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([] { TVantrelGLSLLightsLoopNode loop(nullptr); }),
        "failed to create reference to different node - owner node not assigned");
    // The loop is made before LIGHTING is added and still renders in full, so a node may be built
    // before its defines are set. With no children it has just the header and the closing brace.
    TVantrelGLSLLightsLoopNode loop(&b);
    b.AddDefine("LIGHTING");
    EXPECT_EQ(loop.ToString(), "  for(int i = 0; i < _LightsCount; i++){\r\n  }\r\n");
}

// A node's text as the sources write it, set against the rule stated a character at a time: line
// ends become CR LF and, without the varying block, "vars." is dropped; texts that end inside or
// just after a "v", a "vars" without its dot, runs of "v" and neighbouring prefixes.
TEST(GLSLText, EmitGivesTheCharacterRulesText)
{
    // The slow reference that Emit is compared with. It reads the input once and doesn't look at
    // its own output again, so "vvars.x" becomes "vx" and "vars.vars.a\n" becomes "a\r\n".
    const auto byCharacter = [](std::string_view text, bool structs) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // Near the end of the text compare sees fewer than five characters and reports a
            // difference, so a trailing "vars" is kept. On a match i moves by 4 and the loop's own
            // step adds the fifth.
            if (!structs && text.compare(i, 5, "vars.") == 0) {
                i += 4;
                continue;
            }
            if (text[i] == '\n') out += '\r';
            out += text[i];
        }
        return out;
    };
    const std::string texts[] = {"", "v", "\n", "vars", "vars.", "vvars.x", "vars.vars.a\n", "a = vars.v_TBN[2];\n",
        "  vars.v_TexCoord0 = LOCALS.TexCoord0;\nvec4 v;\n\n", "varsvars.\nv", "ends in v", "x\n\nv\n"};
    // Both settings are made explicitly, so the test doesn't depend on which defines the builder
    // starts with.
    for (const bool structs : {false, true}) {
        TVantrelGLSLVertexShader builder(nullptr);
        if (structs)
            builder.AddDefine("VARYING_STRUCTS");
        else
            builder.RemoveDefine("VARYING_STRUCTS");
        // A plain node with no text of its own: it gives Emit a way to the builder, whose
        // VARYING_STRUCTS define decides whether "vars." stays.
        const TVantrelNodeEntity node(&builder);
        for (const std::string& text : texts) {
            SCOPED_TRACE(testing::Message() << "structs " << structs << ", \"" << text << "\"");
            EXPECT_EQ(detail::Emit(node, text), byCharacter(text, structs));
        }
    }
}

} // namespace
} // namespace vantrel
