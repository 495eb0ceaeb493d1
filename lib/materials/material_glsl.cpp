/*
 * Builds the vertex and fragment shaders of the default material as trees of nodes and turns those
 * trees into GLSL text. Each stage's constructor first collects defines, then BuildNodes fills the
 * tree in the order the program is to be read: version line, types, uniforms, varyings, functions,
 * main. Nothing is written while building; each node's ToString later asks its children whether
 * they pass their gates and writes those that do. Declarations of every sort go through
 * DeclarationText, which relies on TypeKeyword for types and ConstantText for values. A locals
 * struct belongs to the type section, while the node in main that initialises it holds a plain
 * pointer to it.
 */
#include "lib/materials/material_glsl.h"

#include <type_traits>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "lib/context/context.h"
#include "lib/materials/material_glsl_nodes.h"

namespace vantrel {

using VT = TVantrelShaderNodeVariableType;

// ---------------------------------------------------------------- serialisation

namespace {

// Returns null for a type without a keyword, either entry 0 or a value past the table;
// DeclarationText turns that null into an exception.
const char* TypeKeyword(VT type)
{
    // Indexed by the enumerator's numeric value, so the entries must stay in the order of the
    // enum: a type inserted there needs its keyword at the same position here.
    static const char* const names[] = {nullptr, "int", "float", "bool", "bvec2", "bvec3", "bvec4", "ivec2", "ivec3",
        "ivec4", "uvec2", "uvec3", "uvec4", "vec2", "vec3", "vec4", "mat3", "mat4", "sampler2D", "samplerCube",
        "sampler3D", "struct"};
    const auto i = static_cast<size_t>(type);
    return i < std::size(names) ? names[i] : nullptr;
}

// Shortest form at 15 significant digits, always with a decimal point so GLSL reads a float.
std::string FloatText(double v)
{
    // The invariant settings keep the decimal separator a point whatever the user's locale, which
    // both GLSL and the search below rely on.
    std::string s = fmx::FloatToStr(v, fmx::TFormatSettings::Invariant());
    // Without a point GLSL would read 1 as an int. The ".0" goes ahead of an exponent: 1 becomes
    // "1.0" and 1E20 becomes "1.0E20".
    if (s.find('.') == std::string::npos) {
        const size_t e = s.find('E');
        s.insert(e == std::string::npos ? s.size() : e, ".0");
    }
    return s;
}

// Two decimals, no grouping: the component form of the vector constructors.
std::string N(double v) { return fmx::FloatToStrF(v, fmx::TFloatFormat::ffFixed, 15, 2); }

// Each component is rounded to two decimals, so 0.5 becomes "0.50" and 0.004 becomes "0.00"; only
// a scalar double keeps its full digits through FloatText.
std::string List(std::initializer_list<double> values)
{
    std::string s;
    for (double v : values) {
        if (!s.empty()) s += ", ";
        s += N(v);
    }
    return s;
}

} // namespace

// The alternative held by the variant alone decides the literal; the declared type of the variable
// is not consulted. An int 1 therefore gives "1" and a double 1.0 gives "1.0", so callers must
// store the value in the form the declaration needs.
std::string ConstantText(const TVantrelShaderValue& value)
{
    try {
        return std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                // An empty value has no literal. Callers test IsEmpty first, and one that slips
                // through raises an exception instead of leaving a hole in the program text. The
                // final else takes every alternative not named above it as a 4x4 matrix, so a new
                // alternative needs its own branch before it.
                if constexpr (std::is_same_v<T, std::monostate>)
                    throw fmx::Exception("invalid constant value type \"\" [0]");
                else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
                    return fmx::IntToStr(v);
                else if constexpr (std::is_same_v<T, bool>)
                    return v ? "true" : "false";
                else if constexpr (std::is_same_v<T, double>)
                    return FloatText(v);
                else if constexpr (std::is_same_v<T, fmx::TPoint>)
                    return fmx::Format("ivec2(%d, %d)", {v.X, v.Y});
                else if constexpr (std::is_same_v<T, fmx::TPointF>)
                    return "vec2(" + List({v.X, v.Y}) + ")";
                else if constexpr (std::is_same_v<T, fmx::TPoint3D>)
                    return "vec3(" + List({v.X, v.Y, v.Z}) + ")";
                else if constexpr (std::is_same_v<T, fmx::TVector3D>)
                    return "vec4(" + List({v.X, v.Y, v.Z, v.W}) + ")";
                else if constexpr (std::is_same_v<T, fmx::TAlphaColorF>)
                    return "vec4(" + List({v.R, v.G, v.B, v.A}) + ")";
                else if constexpr (std::is_same_v<T, fmx::TMatrix>)
                    return "mat3(" + List({v.m11, v.m12, v.m13, v.m21, v.m22, v.m23, v.m31, v.m32, v.m33}) + ")";
                else
                    return "mat4(" +
                        List({v.m11, v.m12, v.m13, v.m14, v.m21, v.m22, v.m23, v.m24, v.m31, v.m32, v.m33, v.m34, v.m41,
                            v.m42, v.m43, v.m44}) +
                        ")";
            },
            value);
    } catch (const fmx::Exception& e) {
        // Adds the context to any framework exception raised in the visitor, including the one for
        // an empty value; other exception types pass through unchanged.
        throw fmx::Exception("failed to serialize constant value: " + e.Message());
    }
}

std::string DeclarationText(
    const TVantrelShaderNodeVariable& d, const TVantrelShaderValue& override, bool withType, bool withInitialiser)
{
    std::string s;
    if (withType) {
        // A custom type is named by the definition's TypeName, so it is settled before the keyword
        // table is asked.
        if (d._Type == VT::stCustom)
            s = d.TypeName;
        else if (const char* k = TypeKeyword(d._Type))
            s = k;
        else
            throw fmx::Exception("failed to serialize variable type - invalid variable type");
        s += ' ';
    }
    s += d.Name;
    if (d.IsArray)
        s += "[" + fmx::IntToStr(d.ArrayCount) + "]";
    else if (d._Type == VT::stStruct)
        s += "{}";
    // With the switch on, a declaration without any value still ends after the name; an
    // initialiser appears only when the override or the definition supplies one.
    if (withInitialiser) {
        if (!IsEmpty(override))
            s += " = " + ConstantText(override);
        else if (!IsEmpty(d.Value))
            s += " = " + ConstantText(d.Value);
    }
    return s;
}

namespace {

// The declaration nodes keep their children as general entities but can only write variables. A
// child of another class ends serialisation with an exception rather than being skipped.
const TVantrelVariableNode& AsVariable(const TVantrelNodeEntity& node)
{
    const auto* v = dynamic_cast<const TVantrelVariableNode*>(&node);
    if (!v) throw fmx::Exception("Invalid class typecast");
    return *v;
}

} // namespace

// ---------------------------------------------------------------- frame nodes

std::string TVantrelGLSLVariable::ToString() const
{
    // The conditional value goes in as the override, so it wins over the definition's own value,
    // and an empty one falls back to it.
    return DeclarationText(FDefinition, GetConditionalValue(), true, true);
}

// Name serves both as the node's id and as the declared identifier. No value is set, so the result
// writes as a bare declaration such as "vec4 o_Albedo".
std::unique_ptr<TVantrelGLSLVariable> TVantrelGLSLVariable::Build(
    TVantrelNodeBuilder* builder, const std::string& name, VT type)
{
    auto v = std::make_unique<TVantrelGLSLVariable>(builder);
    v->SetId(name);
    TVantrelShaderNodeVariable d;
    d.Name = name;
    d._Type = type;
    v->SetDefinition(d);
    return v;
}

// The name becomes only the node's id; the text of the node is the literal of its value.
std::unique_ptr<TVantrelGLSLConstantValue> TVantrelGLSLConstantValue::Build(
    TVantrelNodeBuilder* builder, const std::string& name, const TVantrelShaderValue& value)
{
    auto c = std::make_unique<TVantrelGLSLConstantValue>(builder);
    c->SetId(name);
    c->Value = value;
    return c;
}

// Index 0 with a vec4 o_Albedo gives "layout (location = 0) out vec4 o_Albedo;". With IsLayout off
// the location is dropped and Index is ignored. A missing variable throws, since a layout line
// without a declaration would not compile.
std::string TVantrelGLSLLayoutLocation::ToString() const
{
    if (!Variable) throw fmx::Exception("layout location, missing variable declaration");
    const std::string v = Variable->ToString();
    switch (Kind) {
    case TVantrelGLSLLayoutKind::LayoutOutput:
        return IsLayout ? fmx::Format("layout (location = %d) out %s;\r\n\r\n", {Index, v}) : "out " + v + ";\r\n\r\n";
    case TVantrelGLSLLayoutKind::LayoutInput:
        return IsLayout ? fmx::Format("layout (location = %d) in %s;\r\n\r\n", {Index, v}) : "in " + v + ";\r\n\r\n";
    }
    throw fmx::Exception("invalid kind of layout location");
}

// Members are written without initialisers, which GLSL does not allow inside a struct; values held
// by the members are left for the locals node to assign in main.
std::string TVantrelGLSLStructType::ToString() const
{
    std::string s = "struct " + FId + "{\r\n";
    for (const auto& n : FNodes)
        if (n->Passes()) s += "  " + DeclarationText(AsVariable(*n).Definition(), {}, true, false) + ";\r\n";
    return s + "};\r\n\r\n";
}

// Works in two ways. With Struct set it writes assignments to the members of LOCALS, reading the
// same nodes that declared the struct, so a member gated out of the type is not assigned either.
// Without Struct it declares its own children as separate variables, with type and initialiser.
std::string TVantrelGLSLLocalsNode::ToString() const
{
    std::string s;
    if (Struct) {
        for (const auto& n : Struct->Nodes()) {
            if (!n->Passes()) continue;
            const auto& v = AsVariable(*n);
            const TVantrelShaderValue conditional = v.GetConditionalValue();
            // Without a value the text would be just "LOCALS.Normal;", a statement that assigns
            // nothing. Such members stay undefined in the shader until a later statement writes
            // them.
            if (IsEmpty(conditional) && IsEmpty(v.Definition().Value)) continue;
            s += "  LOCALS." + DeclarationText(v.Definition(), conditional, false, true) + ";\r\n";
        }
        return s;
    }
    for (const auto& n : FNodes)
        if (n->Passes()) {
            const auto& v = AsVariable(*n);
            s += "  " + DeclarationText(v.Definition(), v.GetConditionalValue(), true, true) + ";\r\n";
        }
    return s;
}

namespace {

// One row of a member table. Defines only refers to an array created at the call, so a row must
// not be kept after Declare returns.
struct TMember {
    const char* Name;
    VT Type;
    std::initializer_list<const char*> Defines = {};
};

// Appends the rows in order, which becomes the order of the written members, and attaches each
// listed define to the new variable as a gate. A row without defines adds no gate.
void Declare(TVantrelDeclarationNode& node, std::initializer_list<TMember> members)
{
    for (const auto& m : members) {
        auto* v = node.AddDeclaration(m.Name, m.Type);
        for (const char* d : m.Defines) v->AddDefine(d);
    }
}

} // namespace

// No location is written for these, and a_ModelMatrix, being a mat4, takes up four consecutive
// attribute locations in OpenGL, which counts against the attribute limit.
TVantrelGLSLAttributesNode::TVantrelGLSLAttributesNode(TVantrelNodeBuilder* builder) : TVantrelDeclarationNode(builder)
{
    Declare(*this,
        {{"a_Position", VT::stVec3}, {"a_Normal", VT::stVec3}, {"a_Color", VT::stVec4}, {"a_Color1", VT::stVec4},
            {"a_Color2", VT::stVec4}, {"a_Color3", VT::stVec4}, {"a_TexCoord0", VT::stVec2},
            {"a_TexCoord1", VT::stVec2}, {"a_TexCoord2", VT::stVec2}, {"a_TexCoord3", VT::stVec2},
            {"a_Binormal", VT::stVec3}, {"a_Tangent", VT::stVec3}, {"a_ModelMatrix", VT::stMat44}});
}

// INOUTVARS selects the modern "in" qualifier; without it the older "attribute" keyword is used.
// The blank line at the end is written even when no attribute passes.
std::string TVantrelGLSLAttributesNode::ToString() const
{
    const char* keyword = Has("INOUTVARS") ? "in " : "attribute ";
    std::string s;
    for (const auto& n : FNodes)
        if (n->Passes()) s += keyword + DeclarationText(AsVariable(*n).Definition(), {}, true, true) + ";\r\n";
    return s + "\r\n";
}

// Both stages build their varyings from this one constructor, so names, types and order agree.
// OpenGL links a struct varying only when both sides declare the same members, so a define that
// gates a member, such as USE_TEXCOORD1, has to be set on both builders or on neither.
TVantrelGLSLInOutNode::TVantrelGLSLInOutNode(TVantrelNodeBuilder* builder, TVantrelGLSLInOutMode mode)
    : TVantrelGLSLStructType(builder), Mode(mode)
{
    Declare(*this,
        {{"v_VertPos", VT::stVec4}, {"v_TransfVertPos", VT::stVec3}, {"v_WorldViewProjVertPos", VT::stVec4},
            {"v_TexCoord0", VT::stVec2}, {"v_TexCoord1", VT::stVec2, {"USE_TEXCOORD1"}},
            {"v_TexCoord2", VT::stVec2, {"USE_TEXCOORD2"}}, {"v_TexCoord3", VT::stVec2, {"USE_TEXCOORD3"}},
            {"v_Color0", VT::stVec4}, {"v_TBN", VT::stMat33}, {"v_TBN_UT", VT::stMat33},
            {"v_ModelMatrix", VT::stMat44, {"VARYING_STRUCTS"}},
            {"v_ReflProjTextureCoords", VT::stVec4, {"REFLECTION"}}, {"v_ClipDistance", VT::stFloat, {"CLIPPINGPLANE"}},
            {"v_Displace", VT::stVec4, {"DISPLACEMENT", "DISPLACE_VAR", "VARYING_STRUCTS"}}});
    // Only the bare-name form has a view direction varying.
    AddDeclaration("v_ViewDir", VT::stVec3)->AddNotDefine("VARYING_STRUCTS");
    // Declared after v_ViewDir to keep the member order fixed, and gated so that they appear only
    // in the struct form.
    Declare(*this,
        {{"v_ParticleSettings", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"}},
            {"v_ParticleTimeInfo", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"}}});
}

// With VARYING_STRUCTS the members form one struct and a single variable follows, as in "out
// TVaryingStruct vars;". Without it each member is its own varying, as in "out vec2 v_TexCoord0;".
// Mode matters only under INOUTVARS, because the older "varying" keyword is the same in both
// stages.
std::string TVantrelGLSLInOutNode::ToString() const
{
    std::string q;
    if (Has("INOUTVARS")) {
        switch (Mode) {
        case TVantrelGLSLInOutMode::VaryingOut: q = "out "; break;
        case TVantrelGLSLInOutMode::VaryingIn: q = "in "; break;
        default: throw fmx::Exception("invalid output/input indicator");
        }
    } else
        q = "varying ";
    const bool structs = Has("VARYING_STRUCTS");
    std::string s = structs ? "struct TVaryingStruct{\r\n" : "";
    for (const auto& n : FNodes) {
        if (!n->Passes()) continue;
        const std::string decl = DeclarationText(AsVariable(*n).Definition(), {}, true, true);
        s += (structs ? "  " : q) + decl + ";\r\n";
    }
    // The qualifier goes on the vars variable, not on the members. Shader text therefore reaches a
    // varying as vars.v_Color0 in this form and as v_Color0 in the other.
    if (structs) s += "};\r\n" + q + "TVaryingStruct vars;\r\n";
    return s;
}

// LOCALS is declared ahead of the child statements because they assign and read its members; its
// type TLocals must already stand in the type section.
std::string TVantrelGLSLMainNode::ToString() const
{
    return "void main(){\r\n  TLocals LOCALS;\r\n" + TVantrelEntryPointNode::ToString() + "}\r\n";
}

// The written name is the id with an underscore in front: id "Texture0" gives "uniform sampler2D
// _Texture0;". Code that looks the uniform up by name needs the underscore. IsUnsigned affects the
// two 3D kinds only.
std::string TVantrelGLSLTextureUniformNode::ToString() const
{
    switch (TextureKind) {
    case TVantrelTextureKind::Texture2D: return "uniform sampler2D _" + FId + ";\r\n";
    case TVantrelTextureKind::Texture3D:
        return (IsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _") + FId + ";\r\n";
    case TVantrelTextureKind::CubeMap: return "uniform samplerCube _" + FId + ";\r\n";
    case TVantrelTextureKind::ImageTexture3D:
        return (IsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _") + FId + ";";
    case TVantrelTextureKind::Array2D: return "uniform sampler2DArray _" + FId + ";\r\n";
    }
    return {};
}

// The three header parts are optional. A missing one leaves its slot empty, and with all three
// missing the text is "for(; ; )", which GLSL runs until the body breaks out.
std::string TVantrelGLSLForLoopNode::ToString() const
{
    auto part = [](const std::unique_ptr<TVantrelOperationNode>& p) { return p ? p->ToString() : std::string(); };
    // The body's statements as they are: a statement's own form would end the loop with ";".
    return "  for(" + part(LoopVariable) + "; " + part(Condition) + "; " + part(LoopOp) + "){\r\n" +
        TVantrelCompositeNode::ToString() + "  }\r\n"; // NOLINT(bugprone-parent-virtual-call)
}

// ---------------------------------------------------------------- uniform block and structs

TVantrelGLSLUBO::TVantrelGLSLUBO(TVantrelNodeBuilder* builder) : TVantrelDeclarationNode(builder)
{
    // The number is drawn at construction, so the order in which blocks are created fixes their
    // bindings. Without a builder the block gets binding 0.
    Binding = builder ? builder->IncNumberOfUBOs() : 0;
}

// Keeps the given id and still draws a binding of its own from the same counter.
TVantrelGLSLUBO::TVantrelGLSLUBO(TVantrelNodeBuilder* builder, uintptr_t referenceId) : TVantrelDeclarationNode(builder)
{
    FReferenceID = referenceId;
    Binding = builder ? builder->IncNumberOfUBOs() : 0;
}

// GLSL does not allow initialisers on block members, so members added here must carry no value.
// Under std140 a member that is gated out also shifts the offsets of those after it, which the
// code filling the buffer would have to follow.
std::string TVantrelGLSLUBO::ToString() const
{
    std::string s = fmx::Format("layout (binding=%d, std140) uniform ", {Binding}) + FId + "{\r\n";
    for (const auto& n : FNodes)
        if (n->Passes()) {
            const auto& v = AsVariable(*n);
            s += "  " + DeclarationText(v.Definition(), v.GetConditionalValue(), true, true) + ";\r\n";
        }
    return s + "};\r\n\r\n";
}

// The order of these declarations is the memory layout of the buffer. Under std140 the three
// matrices take bytes 0 to 191, _TimeInfo starts at 192, _EyePos at 208 and _ViewDir at 224;
// _ShadingModel fits into the four bytes left behind the vec3, at 236. Adding, removing or
// reordering a member moves what follows and needs the same change on the side that fills the
// buffer.
TVantrelGLSLUBOShaderData::TVantrelGLSLUBOShaderData(TVantrelNodeBuilder* builder) : TVantrelGLSLUBO(builder)
{
    FId = "ShaderData";
    Declare(*this,
        {{"_ShapeloomProjectionMatrix", VT::stMat44}, {"_ViewMatrix", VT::stMat44}, {"_ProjectionMatrix", VT::stMat44},
            {"_TimeInfo", VT::stVec4}, {"_EyePos", VT::stVec4}, {"_ViewDir", VT::stVec3},
            {"_ShadingModel", VT::stInt}});
    // An array of one element, so shader text has to index it as _Material[0]. It starts at byte
    // 240 and takes 656 bytes.
    AddDeclaration("_Material", VT::stCustom, "Material", true, 1, {});
    // Starts at byte 896, and 32 lights of 144 bytes make 4608, so _LightsCount follows at 5504.
    // The 32 is also the upper bound for the light count a loop in the shader may use.
    AddDeclaration("_Lights", VT::stCustom, "Light", true, 32, {});
    Declare(*this,
        {{"_LightsCount", VT::stInt}, {"_Options", VT::stInt}, {"_ShadingIntensity", VT::stFloat},
            {"_Brightness", VT::stFloat}, {"_FogMode", VT::stInt}, {"_FogDensity", VT::stFloat},
            {"_FogStart", VT::stFloat}, {"_FogEnd", VT::stFloat}, {"_FogColor", VT::stVec4},
            {"_FrustumMin", VT::stVec4}, {"_FrustumMax", VT::stVec4}, {"_SceneMin", VT::stVec4},
            {"_SceneMax", VT::stVec4}, {"_BoundaryMin", VT::stVec4}, {"_BoundaryMax", VT::stVec4},
            {"_ViewSize", VT::stVec4}, {"_ClippingPlane", VT::stVec4}});
    // Starts at byte 5680 and takes 672 bytes, which brings the block to its 6352.
    AddDeclaration("_PassData", VT::stCustom, "PassData", true, 1, {});
}

// The vec4 after the leading int must start on a 16-byte boundary, so bytes 4 to 15 are padding.
// Six vec4 members end at 112, and eight scalars bring the struct to 144 bytes.
TVantrelGLSLLightType::TVantrelGLSLLightType(TVantrelNodeBuilder* builder) : TVantrelGLSLStructType(builder)
{
    FId = "Light";
    Declare(*this,
        {{"_LightType", VT::stInt}, {"_Position", VT::stVec4}, {"_Direction", VT::stVec4}, {"_Ambient", VT::stVec4},
            {"_Diffuse", VT::stVec4}, {"_Specular", VT::stVec4}, {"_Scattering", VT::stVec4},
            {"_SpotCutOff", VT::stFloat}, {"_SpotCosCutoff", VT::stFloat}, {"_SpotExponent", VT::stFloat},
            {"_ConstantAttenuation", VT::stFloat}, {"_LinearAttenuation", VT::stFloat},
            {"_QuadraticAttenuation", VT::stFloat}, {"_Intensity", VT::stFloat}, {"_Enabled", VT::stInt}});
}

// The members need 24 bytes, but std140 rounds a struct up to a multiple of 16, so each element of
// the _Texture array takes 32.
TVantrelGLSLTextureType::TVantrelGLSLTextureType(TVantrelNodeBuilder* builder) : TVantrelGLSLStructType(builder)
{
    FId = "Texture";
    Declare(*this, {{"_Feature", VT::stVec4}, {"_Tiling", VT::stVec2}});
}

// _AlphaCutoff and _ToneMapExp occupy bytes 80 to 91, and _Displacement moves up to 96. The
// scalars from _Shininess on fill bytes 128 to 143, and the texture array begins right behind them
// at 144.
TVantrelGLSLMaterialType::TVantrelGLSLMaterialType(TVantrelNodeBuilder* builder) : TVantrelGLSLStructType(builder)
{
    FId = "Material";
    Declare(*this,
        {{"_Emissive", VT::stVec4}, {"_Ambient", VT::stVec4}, {"_Diffuse", VT::stVec4}, {"_Specular", VT::stVec4},
            {"_Clipping", VT::stVec4}, {"_AlphaCutoff", VT::stVec2}, {"_ToneMapExp", VT::stFloat},
            {"_Displacement", VT::stVec4}, {"_Features", VT::stVec4}, {"_Shininess", VT::stFloat},
            {"_Textures", VT::stInt}, {"_PoolTexturesOffset", VT::stInt}, {"_PoolTextures", VT::stInt}});
    // 16 elements of 32 bytes make 512, which gives the struct its 656 bytes. The Texture type has
    // to be declared before this one.
    AddDeclaration("_Texture", VT::stCustom, "Texture", true, 16, {});
}

// The eight shadow matrices take 512 bytes and the two texture matrices 128; the eight scalars
// behind them fill exactly two 16-byte rows, ending at 672.
TVantrelGLSLPassDataType::TVantrelGLSLPassDataType(TVantrelNodeBuilder* builder) : TVantrelGLSLStructType(builder)
{
    FId = "PassData";
    AddDeclaration("_ShadowMapMatrix", VT::stMat44, {}, true, 8, {});
    Declare(*this,
        {{"_ReflectTextureMatrix", VT::stMat44}, {"_RefractTextureMatrix", VT::stMat44},
            {"_ReflectionPower", VT::stFloat}, {"_RefractionPower", VT::stFloat}, {"_TranslucentDistance", VT::stFloat},
            {"_NormalIntensity", VT::stFloat}, {"_ParallaxLevels", VT::stInt}, {"_PBRMetallic", VT::stFloat},
            {"_PBRRoughness", VT::stFloat}, {"_PBRAO", VT::stFloat}});
}

// ---------------------------------------------------------------- locals structs

TVantrelGLSLVertexShaderLocalsStructNode::TVantrelGLSLVertexShaderLocalsStructNode(TVantrelNodeBuilder* builder)
    : TVantrelGLSLLocalsStructNode(builder)
{
    // None of these members has a value, so the locals node in the vertex main writes no
    // assignment for them and the later statements must set each member before it is read.
    Declare(*this,
        {{"Position", VT::stVec4, {"VERTEXSHADER"}}, {"TransfVertexPos", VT::stVec4, {"VERTEXSHADER"}},
            {"WorldViewProjVertPos", VT::stVec4, {"VERTEXSHADER"}}, {"TexCoord0", VT::stVec2, {"VERTEXSHADER"}},
            {"TexCoord1", VT::stVec2, {"VERTEXSHADER", "USE_TEXCOORD1"}},
            {"TexCoord2", VT::stVec2, {"VERTEXSHADER", "USE_TEXCOORD2"}},
            {"TexCoord3", VT::stVec2, {"VERTEXSHADER", "USE_TEXCOORD3"}}, {"Color0", VT::stVec4, {"VERTEXSHADER"}},
            {"Normal", VT::stVec3, {"VERTEXSHADER"}}, {"Tangent", VT::stVec3, {"VERTEXSHADER"}},
            {"Binormal", VT::stVec3, {"VERTEXSHADER"}}, {"Displace", VT::stVec4, {"VERTEXSHADER", "DISPLACEMENT"}},
            {"ClippingPlane", VT::stVec4, {"VERTEXSHADER", "CLIPPINGPLANE"}}});
}

// Differs from the vertex version in that members may carry a starting value, and a second one for
// deferred rendering. The struct type shows only names and types; the values surface in main,
// where the locals node assigns them.
TVantrelGLSLFragmentShaderLocalsStructNode::TVantrelGLSLFragmentShaderLocalsStructNode(TVantrelNodeBuilder* builder)
    : TVantrelGLSLLocalsStructNode(builder)
{
    // Value is the ordinary starting value and Deferred the one that replaces it under the
    // DEFERRED define; either may be empty.
    struct TLocal {
        const char* Name;
        VT Type;
        std::initializer_list<const char*> Defines;
        TVantrelShaderValue Value;
        TVantrelShaderValue Deferred;
    };
    const fmx::TPoint3D zero(0, 0, 0), one(1, 1, 1);
    // Ambient, Diffuse and Specular start at zero, giving "LOCALS.Ambient = vec3(0.00, 0.00,
    // 0.00);", but at one under DEFERRED. Scalars are written as 1.0 and 0.0 so that the variant
    // holds a double and the literal comes out as a float.
    const TLocal locals[] = {
        {"LightDir", VT::stVec4, {"LIGHTING"}, {}, {}},
        {"LightVec", VT::stVec3, {"LIGHTING"}, {}, {}},
        {"LightType", VT::stInt, {"LIGHTING"}, {}, {}},
        {"LightDist", VT::stFloat, {"LIGHTING"}, {}, {}},
        {"Attenuation", VT::stFloat, {"LIGHTING"}, 1.0, {}},
        {"SceneAttenuation", VT::stFloat, {"LIGHTING"}, 0.0, {}},
        {"Ambient", VT::stVec3, {"LIGHTING"}, zero, one},
        {"Diffuse", VT::stVec3, {"LIGHTING"}, zero, one},
        {"Specular", VT::stVec3, {"LIGHTING"}, zero, one},
        {"Emissive", VT::stVec3, {}, zero, zero},
        {"TexCoord0", VT::stVec2, {"USE_TEXTURE"}, {}, {}},
        {"TexCoord1", VT::stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"}, {}, {}},
        {"TexCoord2", VT::stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"}, {}, {}},
        {"TexCoord3", VT::stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"}, {}, {}},
        {"TransfVertPos", VT::stVec3, {}, {}, {}},
        {"FragDepth", VT::stFloat, {}, {}, {}},
        {"Normal", VT::stVec3, {}, {}, {}},
        {"FragViewDir", VT::stVec3, {}, {}, {}},
        {"SpecularColor", VT::stVec3, {"LIGHTING"}, zero, {}},
        {"BaseColor", VT::stVec4, {}, fmx::TAlphaColorF(1, 1, 1, 1), {}},
        {"SumColor", VT::stVec3, {}, one, {}},
        {"Alpha", VT::stFloat, {}, 1.0, {}},
        {"Shading", VT::stVec2, {"LIGHTING"}, {}, {}},
        {"ShadowSum", VT::stFloat, {"LIGHTING", "SHADOW"}, 0.0, {}},
        {"BumpSum", VT::stVec2, {}, fmx::TPointF(1, 1), {}},
    };
    for (const auto& l : locals) {
        auto* v = AddDeclaration(l.Name, l.Type, {}, false, 0, l.Value);
        for (const char* d : l.Defines) v->AddDefine(d);
        // An empty deferred value is not registered, so such a member keeps its ordinary value in
        // both modes.
        if (!IsEmpty(l.Deferred)) v->SetConditionalValue("DEFERRED", l.Deferred);
    }
}

// ---------------------------------------------------------------- builders

namespace {

// Changes ASCII letters only, so the resulting define names do not depend on the locale.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

// Vendor and renderer become one define each from the whole string, spaces included, so a gate on
// them must repeat the full text in upper case. The version contributes only its first word. Since
// the text depends on the defines, the same material can give different programs on different
// drivers.
void TVantrelGLSLNodeBuilder::SetupDefines()
{
    AddDefine("MSWINDOWS");
    FVendor = TVantrelContext::GetVendorName();
    FRenderer = TVantrelContext::GetRendererName();
    FVersion = TVantrelContext::GetVersion();
    FExtensions.clear();
    const std::string extensions = TVantrelContext::GetExtensionString();
    // Splitting an empty string would yield one empty entry, so the list is left empty instead.
    if (!extensions.empty()) {
        size_t at = 0;
        while (true) {
            const size_t sp = extensions.find(' ', at);
            // Splits at single spaces and keeps empty pieces: "A B " gives "A", "B" and "".
            // Extensions() returns those empty entries too; they are dropped only when the defines
            // are added.
            FExtensions.push_back(extensions.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            if (sp == std::string::npos) break;
            at = sp + 1;
        }
    }
    if (!FVendor.empty()) AddDefine(Upper(FVendor));
    if (!FRenderer.empty()) AddDefine(Upper(FRenderer));
    // Takes the text up to the first space, so "4.6.0 Core" gives "4.6.0"; without a space, find
    // returns npos and the whole string is used.
    const std::string word = FVersion.substr(0, FVersion.find(' '));
    if (!word.empty()) AddDefine(Upper(word));
    for (const auto& e : FExtensions)
        if (!e.empty()) AddDefine(Upper(e));
}

// FGlobals must be set before this call. GLSL needs a type declared before its use, so Texture
// comes ahead of Material, which holds an array of it, and the structs precede the uniform block
// that contains them.
void TVantrelGLSLNodeBuilder::BuildCommonGlobals(std::unique_ptr<TVantrelGLSLLocalsStructNode> locals)
{
    auto* types = FGlobals->Types();
    types->AddNew<TVantrelGLSLLightType>();
    types->AddNew<TVantrelGLSLTextureType>();
    types->AddNew<TVantrelGLSLMaterialType>();
    types->AddNew<TVantrelGLSLPassDataType>();
    types->Add(std::move(locals));
    FGlobals->Uniforms()->AddNew<TVantrelGLSLUBOShaderData>();
}

void TVantrelGLSLNodeBuilder::ClearTextureUniforms() { FGlobals->Uniforms()->ClearTextures(); }

// The tree owns the returned node, so the pointer must not be used after ClearTextureUniforms.
// Passing the same name twice adds two nodes, and GLSL rejects the repeated declaration.
TVantrelGLSLTextureUniformNode* TVantrelGLSLNodeBuilder::AddTextureUniform(
    const std::string& name, TVantrelTextureKind kind, bool isUnsigned)
{
    auto* node = FGlobals->Uniforms()->Textures()->AddNew<TVantrelGLSLTextureUniformNode>();
    node->SetId(name);
    node->TextureKind = kind;
    node->IsUnsigned = isUnsigned;
    return node;
}

// The setup runs here and not in a base constructor, where a virtual call would not reach the
// overrides of this class. For the same reason a class derived from this one would not have its
// own overrides called from here.
TVantrelGLSLVertexShader::TVantrelGLSLVertexShader(fmx::TMaterial* material) : TVantrelGLSLNodeBuilder(material)
{
    SetupDefines();
    BuildNodes();
}

// VARYING_STRUCTS and INOUTVARS decide how the varyings are written, so the fragment stage must
// define the same pair for the two programs to link.
void TVantrelGLSLVertexShader::SetupDefines()
{
    TVantrelGLSLNodeBuilder::SetupDefines();
    AddDefine("VERTEXSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

// The version line is added first because GLSL accepts only comments and white space before it.
void TVantrelGLSLVertexShader::BuildNodes()
{
    auto* root = FSourceCode.get();
    root->AddNew<TVantrelGLSLPragma>();
    FGlobals = root->AddNew<TVantrelGlobalsNode>();
    auto locals = std::make_unique<TVantrelGLSLVertexShaderLocalsStructNode>(this);
    // The pointer is taken before ownership moves into the type section; afterwards the unique_ptr
    // is null. The struct node stays in the tree, and the locals node in main refers to it there.
    auto* localsStruct = locals.get();
    BuildCommonGlobals(std::move(locals));
    FGlobals->Attributes()->AddNew<TVantrelGLSLAttributesNode>();
    FGlobals->Varying()->AddNew<TVantrelGLSLInOutNode>(TVantrelGLSLInOutMode::VaryingOut);
    auto* functions = FGlobals->Functions();
    functions->AddNew<TVantrelGLSLTransformFuncsNode>();
    functions->AddNew<TVantrelGLSLGetTextureFuncsNode>();
    functions->AddNew<TVantrelVertexShaderFuncNode>();

    // The statements are added in the order they have to run: the locals and the matrices first,
    // then the position, then the displacement, read before it is applied, and the outputs after
    // that.
    FEntryPoint = root->AddNew<TVantrelGLSLMainNode>();
    FEntryPoint->AddNew<TVantrelGLSLVertexShaderLocalsNode>()->Struct = localsStruct;
    FEntryPoint->AddNew<TVantrelGLSLMatricesOutNode>();
    FEntryPoint->AddNew<TVantrelGLSLGetVertexPositionNode>();
    FEntryPoint->AddNew<TVantrelGLSLDisplacementMappingGetNode>();
    FEntryPoint->AddNew<TVantrelGLSLDisplacementMappingApplyNode>();
    FEntryPoint->AddNew<TVantrelGLSLClippingPlaneGetNode>();
    FEntryPoint->AddNew<TVantrelGLSLVertexShaderOutputNode>();
    FEntryPoint->AddNew<TVantrelGLSLAdjustPointSizeNode>();
    // Assembled on its own and handed over whole, which passes ownership to the builder.
    auto surface = std::make_unique<TVantrelSurfaceShaderNode>(this);
    surface->AddNew<TVantrelGLSLVertexShaderExec>();
    surface->AddNew<TVantrelGLSLVertexPositionOutputNode>();
    SetSurfaceShader(std::move(surface));
}

TVantrelGLSLFragmentShader::TVantrelGLSLFragmentShader(fmx::TMaterial* material) : TVantrelGLSLNodeBuilder(material)
{
    SetupDefines();
    BuildNodes();
}

// The two varying defines repeat those of the vertex stage; USE_EMISSIVE is set for this stage
// only.
void TVantrelGLSLFragmentShader::SetupDefines()
{
    TVantrelGLSLNodeBuilder::SetupDefines();
    AddDefine("FRAGMENTSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
    AddDefine("USE_EMISSIVE");
}

void TVantrelGLSLFragmentShader::BuildNodes()
{
    auto* root = FSourceCode.get();
    root->AddNew<TVantrelGLSLPragma>();
    FGlobals = root->AddNew<TVantrelGlobalsNode>();
    auto locals = std::make_unique<TVantrelGLSLFragmentShaderLocalsStructNode>(this);
    auto* localsStruct = locals.get();
    BuildCommonGlobals(std::move(locals));
    // The receiving side of the vertex stage's varyings, built from the same member list with only
    // the direction changed.
    FGlobals->Varying()->AddNew<TVantrelGLSLInOutNode>(TVantrelGLSLInOutMode::VaryingIn);
    // GLSL lets a function be called only after it has been declared, so a group that calls
    // helpers must stay behind the groups that define them.
    auto* f = FGlobals->Functions();
    f->AddNew<TVantrelGLSLPackingFuncsNode>();
    f->AddNew<TVantrelGLSLGetDirLightDirectionFuncNode>();
    f->AddNew<TVantrelGLSLGetPointLightDirectionFuncNode>();
    f->AddNew<TVantrelGLSLGetSpotLightDirectionFuncNode>();
    f->AddNew<TVantrelGLSLGetLightDirectionFuncNode>();
    f->AddNew<TVantrelGLSLGetSpotFalloffFuncNode>();
    f->AddNew<TVantrelGLSLGetLightAttenuationFuncNode>();
    f->AddNew<TVantrelGLSLGetShadingFuncsNode>();
    f->AddNew<TVantrelGLSLGetTextureFuncsNode>();
    f->AddNew<TVantrelGLSLGetTextureAtlasFuncNode>();
    f->AddNew<TVantrelGLSLBasicShadowFuncsNode>();
    f->AddNew<TVantrelGLSLBumpFuncsNode>();
    f->AddNew<TVantrelGLSLPOMFuncsNode>();
    f->AddNew<TVantrelGLSLPBRFuncsNode>();
    f->AddNew<TVantrelGLSLToneMappingFuncsNode>();
    f->AddNew<TVantrelGLSLFogFuncNode>();
    f->AddNew<TVantrelSurfaceShaderFuncNode>();

    // A null Define means the output has no requirement of its own.
    struct TOutput {
        int32_t Location;
        VT Type;
        const char* Name;
        const char* Define;
    };
    // The location selects the draw buffer that receives the value, so these numbers must match
    // the attachment order of the framebuffer. Locations 0 to 4 are declared in both modes and 5
    // to 7 only under DEFERRED; together they use the eight draw buffers OpenGL guarantees.
    const TOutput outputs[] = {{0, VT::stVec4, "o_Albedo", nullptr}, {1, VT::stFloat, "o_Alpha", nullptr},
        {2, VT::stVec4, "o_Position", nullptr}, {3, VT::stVec3, "o_Normals", nullptr},
        {4, VT::stVec3, "o_Emissive", nullptr}, {5, VT::stVec4, "o_Components", "DEFERRED"},
        {6, VT::stVec3, "o_Ambient", "DEFERRED"}, {7, VT::stVec3, "o_Specular", "DEFERRED"}};
    for (const auto& o : outputs) {
        auto* layout = FGlobals->AddNew<TVantrelGLSLLayoutLocation>();
        layout->Kind = TVantrelGLSLLayoutKind::LayoutOutput;
        layout->Index = o.Location;
        layout->Variable = TVantrelGLSLVariable::Build(this, o.Name, o.Type);
        // Setting DEPRECATED hides the explicit outputs, for the older style in which the shader
        // writes to built-in variables.
        layout->AddNotDefine("DEPRECATED");
        if (o.Define) layout->AddDefine(o.Define);
    }

    FEntryPoint = root->AddNew<TVantrelGLSLMainNode>();
    auto* m = FEntryPoint;
    m->AddNew<TVantrelGLSLClippingPlaneNode>();
    m->AddNew<TVantrelGLSLMatricesOutNode>();
    // Points at the struct node owned by the type section. The assignments must come before the
    // statements below, which would otherwise have their results overwritten by the starting
    // values.
    m->AddNew<TVantrelGLSLLightingLocalsNode>()->Struct = localsStruct;
    m->AddNew<TVantrelGLSLSpecularColorNode>();
    m->AddNew<TVantrelGLSLEmissiveColorNode>();
    m->AddNew<TVantrelGLSLGetTransfVertPosNode>();
    m->AddNew<TVantrelGLSLGetNormalNode>();
    m->AddNew<TVantrelGLSLGetFragViewDirNode>();
    m->AddNew<TVantrelGLSLTextureCoordsNode>();
    m->AddNew<TVantrelGLSLPOMApplyNode>();
    m->AddNew<TVantrelGLSLGetBumpNormalNode>();
    m->AddNew<TVantrelGLSLPBRPrepareNode>();
    // The next three nodes are added to the loop and not to main, so they belong to its body; a
    // node added to m here would stand after the loop.
    auto* loop = m->AddNew<TVantrelGLSLLightsLoopNode>();
    loop->AddNew<TVantrelGLSLGetLightShadingNode>();
    loop->AddNew<TVantrelGLSLLightingSumNode>();
    loop->AddNew<TVantrelGLSLAddShadowNode>();
    // The order of these steps is the order of their text, so moving one changes which of the
    // others work on its result. A new surface step belongs at the point where the values it reads
    // have been written.
    auto surface = std::make_unique<TVantrelSurfaceShaderNode>(this);
    surface->AddNew<TVantrelGLSLGetBaseColorNode>();
    surface->AddNew<TVantrelGLSLAlphaCutoffNode>();
    surface->AddNew<TVantrelGLSLSpecularMapNode>();
    surface->AddNew<TVantrelGLSLAddEnvironmentNode>();
    surface->AddNew<TVantrelGLSLAddReflectionNode>();
    surface->AddNew<TVantrelGLSLAddRefractionNode>();
    surface->AddNew<TVantrelGLSLSurfaceShaderExec>();
    surface->AddNew<TVantrelGLSLMergedColorOutputNode>();
    surface->AddNew<TVantrelGLSLTonemappingNode>();
    surface->AddNew<TVantrelGLSLBrightnessColorNode>();
    surface->AddNew<TVantrelGLSLFragColorOutputNode>();
    surface->AddNew<TVantrelGLSLColorClipNode>();
    surface->AddNew<TVantrelGLSLFogApplyNode>();
    surface->AddNew<TVantrelGLSLWeightedBlendedOITNode>();
    SetSurfaceShader(std::move(surface));
}

} // namespace vantrel
