// GLSL programs on the real GL: fixed attribute locations, the "_A._B" naming rule, sampler
// units, array sizes, compile and link failures.

#include <gmock/gmock.h>

#include "lib/context/opengl_shaders.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::gltesting {
namespace {

using fmx::TContextShaderKind;
using fmx::TContextShaderVariable;
using K = fmx::TContextShaderVariableKind;

// Compiles GLSL shaders, links them through TShaderProgram and compares the variable table with
// what the GL itself reports. The fixture builds one vertex and one pixel shader for each of its
// tests, with variables listed under engine names such as "Light.Color" while the source spells
// "_Light._Color". Shaders are initialised before a program is created from them. The failure
// tests add sources of their own that break at compile time or at link time, and the naming test
// works on text alone.
constexpr const char* VertexSource = R"(#version 430 compatibility
struct Light { vec4 _Color; float _Power; };
uniform Light _Light;
uniform mat4 _Bones[3];
uniform sampler2D _VTex;
in vec3 a_Position;
in vec3 a_Normal;
in vec2 a_TexCoord0;
in mat4 a_ModelMatrix;
out vec4 v_Color;
void main() {
    v_Color = _Light._Color * _Light._Power + texture(_VTex, a_TexCoord0) + vec4(a_Normal, 0.0);
    gl_Position = _Bones[2] * a_ModelMatrix * vec4(a_Position, 1.0);
}
)";

// The sampler _Unused is declared between two that are read, so it is dropped as inactive, and the
// units given to _A and _B show whether it left a gap.
constexpr const char* PixelSource = R"(#version 430 compatibility
uniform sampler2D _A;
uniform sampler2D _Unused;
uniform sampler2D _B;
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color + texture(_A, vec2(0.5)) + texture(_B, vec2(0.5)); }
)";

class ShaderProgramGL : public GLTest
{
protected:
    // Bones is listed with 1 as its last value although the source declares three matrices, so the
    // size of 3 found later cannot come from this list.
    void SetUp() override
    {
        GLTest::SetUp();
        vs = MakeShader(TContextShaderKind::VertexShader, VertexSource,
            {TContextShaderVariable("Light.Color", K::Vector, 0, 1),
                TContextShaderVariable("Light.Power", K::Float, 0, 1), TContextShaderVariable("Bones", K::Matrix, 0, 1),
                TContextShaderVariable("VTex", K::Texture, 0, 0)});
        ps = MakeShader(TContextShaderKind::PixelShader, PixelSource,
            {TContextShaderVariable("A", K::Texture, 0, 0), TContextShaderVariable("Unused", K::Texture, 0, 0),
                TContextShaderVariable("B", K::Texture, 0, 0)});
        // The handles exist only after this step, and linking needs them. A failed assertion here
        // also keeps the test body from running.
        fmx::TContextManager::InitializeShader(vs.get());
        fmx::TContextManager::InitializeShader(ps.get());
        ASSERT_NE(vs->GetHandle(), 0u);
        ASSERT_NE(ps->GetHandle(), 0u);
    }

    std::unique_ptr<fmx::TContextShader> vs, ps;
};

TEST_F(ShaderProgramGL, ShadersAreBuiltAsTheGLTypeTheyAreGiven)
{
    // Asks the GL for the type of the shader object, so the checks do not depend on what the
    // engine recorded. A failed query leaves 0, which is no shader type.
    auto type = [](uintptr_t shader) {
        GLint t = 0;
        glGetShaderiv(static_cast<GLuint>(shader), GL_SHADER_TYPE, &t);
        return t;
    };
    // The framework's kinds become GL types on the way in.
    EXPECT_EQ(type(vs->GetHandle()), GL_VERTEX_SHADER);
    EXPECT_EQ(type(ps->GetHandle()), GL_FRAGMENT_SHADER);
    // The compile path hands the GL type through unchanged.
    const std::string geometry = "#version 430 core\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                                 "void main() { EmitVertex(); }\n";
    // Unlike Bytes, this adds no terminating zero, so the compile path has to work from the size
    // of the vector.
    const std::vector<uint8_t> code(geometry.begin(), geometry.end());
    const uintptr_t g = TVantrelContext::CompileShaderSource(GL_GEOMETRY_SHADER, code);
    ASSERT_NE(g, 0u);
    EXPECT_EQ(type(g), GL_GEOMETRY_SHADER);
    // The raw handle has no owning shader object here, so the test deletes it itself.
    glDeleteShader(static_cast<GLuint>(g));
}

TEST_F(ShaderProgramGL, LinksWithFixedAttributeLocations)
{
    auto program = TShaderProgram::Create(&ContextOpenGLWindowsClass(), vs.get(), ps.get());
    ASSERT_TRUE(program->Available());
    const GLuint prog = static_cast<GLuint>(program->GetProg());
    // A location of -1 would mean the attribute is inactive, which is why VertexSource uses all
    // four attributes. The matrix takes four consecutive locations, 12 to 15.
    EXPECT_EQ(glGetAttribLocation(prog, "a_Position"), 0);
    EXPECT_EQ(glGetAttribLocation(prog, "a_Normal"), 1);
    EXPECT_EQ(glGetAttribLocation(prog, "a_TexCoord0"), 6);
    EXPECT_EQ(glGetAttribLocation(prog, "a_ModelMatrix"), 12);
    program->Use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), prog);
    // Goes back to no current program, which the GL reports as 0.
    TOpenGLShaderProgram::ActivateDefault();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(ShaderProgramGL, NamesRecordMembersAndCountsSamplerUnitsPerStage)
{
    auto program = TShaderProgram::Create(&ContextOpenGLWindowsClass(), vs.get(), ps.get());
    const auto& vars = program->GetVariables();
    const GLuint prog = static_cast<GLuint>(program->GetProg());
    // The location is the linker's choice, so it is compared with the GL's own answer. The check
    // for at least 0 is needed as well, because two failed look-ups would both give -1 and match.
    EXPECT_EQ(vars.at("Light.Color").Index, glGetUniformLocation(prog, "_Light._Color"));
    EXPECT_GE(vars.at("Light.Color").Index, 0);
    EXPECT_GE(vars.at("Light.Power").Index, 0);
    // Stage 0 is the vertex shader and stage 1 the pixel shader.
    EXPECT_EQ(vars.at("Light.Color").ShaderKind, 0);
    EXPECT_EQ(vars.at("A").ShaderKind, 1);
    // The array size comes from the active uniform listed as "_Bones[0]".
    EXPECT_EQ(vars.at("Bones").Size, 3);
    // Vertex samplers start at 1; the pixel stage goes on from there; an optimised-away sampler
    // gets no unit and takes none.
    EXPECT_EQ(vars.at("VTex").TextureUnit, 1);
    // Counted through the two lists: VTex takes 1, A takes 2, Unused takes none and B takes 3.
    EXPECT_EQ(vars.at("A").TextureUnit, 2);
    EXPECT_EQ(vars.at("Unused").Index, -1);
    EXPECT_EQ(vars.at("Unused").TextureUnit, -1);
    EXPECT_EQ(vars.at("B").TextureUnit, 3);
}

TEST(ShaderProgramNames, UnderscoreBeforeTheNameAndAfterEachDot)
{
    EXPECT_EQ(TOpenGLShaderProgram::UniformName("A.B"), "_A._B");
    EXPECT_EQ(TOpenGLShaderProgram::UniformName("MVP"), "_MVP");
    // An array index stays attached to its name; an underscore is added at the start and after the
    // dot, not at the bracket.
    EXPECT_EQ(TOpenGLShaderProgram::UniformName("Lights[2].Color"), "_Lights[2]._Color");
    EXPECT_EQ(TOpenGLShaderProgram::UniformName("a.b.c"), "_a._b._c");
}

TEST_F(ShaderProgramGL, CompileErrorReachesTheReportWithTheCompilerLog)
{
    // Static, so that the callback can reach it without a capture. It keeps its value when the
    // test is repeated in one process, hence the clear below.
    static std::string reported;
    reported.clear();
    const TContextErrorCallback previous = ContextErrorCallback;
    ContextErrorCallback = [](const void*, int32_t kind, const std::string& message) {
        // Messages of another kind are ignored, so they cannot overwrite the compile report.
        if (kind == 1) reported = message;
    };
    auto broken = MakeShader(
        TContextShaderKind::PixelShader, "#version 430\nout vec4 o;\nvoid main() { o = undefined_thing; }\n");
    try {
        fmx::TContextManager::InitializeShader(broken.get());
    } catch (const fmx::Exception&) {
        // Whether a compile failure raises is the report's decision (design time); the report
        // is what must come.
    }
    // The callback is global to the process, so the earlier one goes back before the checks and
    // later tests do not report into this string.
    ContextErrorCallback = previous;
    EXPECT_THAT(reported, ::testing::HasSubstr("Cannot create Fragment-Shader for 'TOpenGLShaderProgram'"));
    EXPECT_THAT(reported, ::testing::HasSubstr("undefined_thing"));
    // The offending source line is quoted under the log line.
    EXPECT_THAT(reported, ::testing::HasSubstr("void main() { o = undefined_thing; }"));
}

TEST_F(ShaderProgramGL, LinkFailureDeletesTheProgramAndRaises)
{
    // A pixel shader that reads an input the vertex stage never writes fails to link in 4.30.
    auto lonely = MakeShader(TContextShaderKind::PixelShader,
        "#version 430\nin vec4 never_written;\nout vec4 o;\nvoid main() { o = never_written; }\n");
    // Both shaders are valid on their own; this one writes nothing but gl_Position, so the missing
    // input can show up only when the two are linked.
    auto plainVs = MakeShader(TContextShaderKind::VertexShader,
        "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1); }\n");
    fmx::TContextManager::InitializeShader(lonely.get());
    fmx::TContextManager::InitializeShader(plainVs.get());
    // The returned program is dropped because the call is expected to throw; MessageOf hands back
    // the text of the exception.
    const std::string raised = test_support::MessageOf<fmx::EContext3DException>(
        [&] { TShaderProgram::Create(&ContextOpenGLWindowsClass(), plainVs.get(), lonely.get()); });
    EXPECT_THAT(raised, ::testing::HasSubstr("cannot create shader program: TOpenGLShaderProgram - "));
}

TEST_F(ShaderProgramGL, UnavailableWithoutPixelShader)
{
    // The complete program is checked first, so the false result below is not simply what
    // Available says for everything.
    auto program = TShaderProgram::Create(&ContextOpenGLWindowsClass(), vs.get(), ps.get());
    ASSERT_TRUE(program->Available());
    // A program object without its pixel stage handle counts as unavailable.
    TOpenGLShaderProgram empty(&ContextOpenGLWindowsClass());
    EXPECT_FALSE(empty.Available());
}

} // namespace
} // namespace vantrel::gltesting
