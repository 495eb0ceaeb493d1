/*
 * Builds and links GLSL programs and prepares the variable records through which uniforms are set
 * later. BuildShader compiles a single stage, and its handle reaches LinkProgram inside a
 * TContextShader. LinkProgram attaches the stages, fixes the attribute locations, links, and then
 * fills FVariables with the location, stage, size and texture unit of each declared variable. Use
 * needs a completed link, because it does nothing until Available finds the program and both the
 * vertex and pixel handles. The backend reaches all this through one shared
 * TOpenGLShaderProgramClass object. GL failures are turned into exceptions that carry the driver's
 * log where there is one.
 */
#include "lib/context/opengl_shaders.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

#include "framework/core/classes.h"
#include "framework/core/log.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"

namespace vantrel {

namespace {
// Holds no state of its own, so one constant object serves the whole backend. It has static
// lifetime and must not be deleted through the pointer that the backend receives.
const TOpenGLShaderProgramClass GOpenGLShaderProgramClass;

std::string ProgramInfoLog(GLuint program)
{
    // The length GL reports counts the terminating zero, while the written count does not. A log
    // of 11 characters gives length 12 and written 11, and the resize below then drops the extra
    // zero.
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, log.data());
    log.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
    return log;
}

const fmx::TContextShaderSource& SourceOf(const fmx::TContextShader& shader)
{
    // Prefers the source for the architecture in use and falls back to the GLSL one when that has
    // no code. LinkProgram must read its variables from here, so that the names belong to the
    // chosen source.
    const fmx::TContextShaderSource& source = shader.GetSourceByArch(TVantrelContext::GetShaderArch());
    if (!source.Code.empty()) return source;
    return shader.GetSourceByArch(fmx::TContextShaderArch::GLSL);
}

} // namespace

uint32_t ShaderKindToGL(int32_t kind)
{
    switch (kind) {
    case 0: return GL_VERTEX_SHADER;
    case 2: return GL_GEOMETRY_SHADER;
    case 3: return GL_TESS_EVALUATION_SHADER;
    case 4: return GL_TESS_CONTROL_SHADER;
    // Kind 1, the pixel stage, lands here together with any unknown number, so a wrong kind shows
    // up as a fragment shader and not as an error.
    default: return GL_FRAGMENT_SHADER;
    }
}

std::string TOpenGLShaderProgram::UniformName(const std::string& name)
{
    std::string result = "_";
    // Leaves room for the leading underscore and three dots; a name with more dots still works, as
    // the string grows. "Light.Pos.X" becomes "_Light._Pos._X".
    result.reserve(name.size() + 4);
    for (char c : name) {
        result += c;
        if (c == '.') result += '_';
    }
    return result;
}

TOpenGLShaderProgram::~TOpenGLShaderProgram()
{
    // The base's release must not make this program current again on its way out.
    const uintptr_t prog = FProg;
    FProg = 0;
    Done();
    // Uses the saved copy because FProg is already 0. GL itself puts off the deletion while the
    // program is still current.
    if (prog != 0) glDeleteProgram(static_cast<GLuint>(prog));
}

void TOpenGLShaderProgram::LinkProgram(fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse,
    fmx::TContextShader* tsc, fmx::TContextShader* ps)
{
    const GLuint prog = glCreateProgram();
    FProg = prog;
    // Stages that are null are left out. Attaching does not compile, so each shader given must
    // already hold a compiled GL object.
    for (fmx::TContextShader* s : {vs, ps, gs, tse, tsc})
        if (s) glAttachShader(prog, static_cast<GLuint>(s->GetHandle()));
    // Must come before glLinkProgram, since bindings take effect only at the next link. The last
    // name, a_ModelMatrix, gets location 12, and a 4x4 matrix also takes the three after it, 13 to
    // 15.
    for (GLuint i = 0; i < 13; ++i) glBindAttribLocation(prog, i, OpenGLAttributeNames[i]);
    glLinkProgram(prog);
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        const std::string log = ProgramInfoLog(prog);
        fmx::Log.d(log);
        // The log is read before the program goes away, and FProg is cleared so that neither the
        // destructor nor Available sees a dead handle once the exception is raised.
        glDeleteProgram(prog);
        FProg = 0;
        RaiseContextException(this, ContextResources::SCannotCreateShaderProgram, {"TOpenGLShaderProgram", log});
    }

    // Samplers count from 1 in each stage; the pixel stage continues the previous stage's count.
    int32_t samplerUnit = 1;
    struct TStage {
        fmx::TContextShader* Shader;
        int32_t Kind;
    };
    // The pixel stage is last on purpose, as its samplers carry on from the stage before. With two
    // active samplers in the vertex stage and no others between, those take units 1 and 2 and the
    // pixel stage starts at 3.
    const TStage stages[] = {{vs, 0}, {gs, 2}, {tse, 3}, {tsc, 4}, {ps, 1}};
    for (const TStage& stage : stages) {
        if (!stage.Shader) continue;
        if (stage.Kind != 1) samplerUnit = 1;
        const fmx::TContextShaderSource& source = SourceOf(*stage.Shader);
        if (!source.IsDefined()) continue;
        for (const fmx::TContextShaderVariable& v : source.Variables) {
            fmx::TContextShaderVariable record = v;
            record.ShaderKind = stage.Kind;
            record.Index = glGetUniformLocation(prog, UniformName(v.Name).c_str());
            // The location is -1 when the linker dropped an unused uniform. Such a variable is
            // still recorded but uses up no unit, so the numbering has no gaps.
            if (record.Index >= 0 && record.Kind == fmx::TContextShaderVariableKind::Texture)
                record.TextureUnit = samplerUnit++;
            if (record.Kind == fmx::TContextShaderVariableKind::Matrix) {
                // Drivers may list an array under its plain name or with "[0]" added, so both are
                // tried. When neither matches, the declared size stays.
                int32_t size = ActiveUniformSize(UniformName(v.Name));
                if (size == 0) size = ActiveUniformSize(UniformName(v.Name) + "[0]");
                if (size > 0) record.Size = size;
            }
            // One table serves all stages, so a name that is already in it, even from another
            // stage, ends the link with an exception.
            if (!FVariables.emplace(v.Name, record).second)
                throw fmx::Exception(fmx::Format("Duplicates not allowed: %s", {v.Name}));
        }
    }
    auto handle = [](fmx::TContextShader* s) { return s ? s->GetHandle() : uintptr_t(0); };
    // Saved for Available, which wants both a vertex and a pixel handle. A program linked without
    // one of them exists in GL, but Use returns without activating it.
    FVS = handle(vs);
    FGS = handle(gs);
    FTSE = handle(tse);
    FTSC = handle(tsc);
    FPS = handle(ps);
    if (HasGLError())
        RaiseContextException(this, ContextResources::SCannotActivateShaderProgram, {"TOpenGLShaderProgram"});
}

int32_t TOpenGLShaderProgram::ActiveUniformSize(const std::string& name) const
{
    GLint count = 0;
    glGetProgramiv(static_cast<GLuint>(FProg), GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buffer[100];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(
            static_cast<GLuint>(FProg), static_cast<GLuint>(i), sizeof buffer, &length, &size, &type, buffer);
        if (fmx::SameText(std::string_view(buffer, static_cast<size_t>(std::max<GLsizei>(length, 0))), name))
            return size;
    }
    return 0;
}

bool TOpenGLShaderProgram::Available() const
{
    return FProg != 0 && FVS != 0 && FPS != 0 && glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

void TOpenGLShaderProgram::Use()
{
    if (!Available()) return;
    glUseProgram(static_cast<GLuint>(FProg));
    if (HasGLError()) RaiseContextException(this, ContextResources::SCannotUseShaderProgram, {});
}

void TOpenGLShaderProgram::ActivateDefault()
{
    glUseProgram(0);
    const uint32_t code = GetGLError();
    if (code != 0)
        throw fmx::Exception(fmx::Format("failed to switch to default shader program (%s) - not activated (error #%d)",
            {"TOpenGLShaderProgram", static_cast<int64_t>(code)}));
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& entry)
{
    // Unbinds the indexed binding point first, so that it no longer refers to the buffer when the
    // next line lets go of it.
    if (entry.Binding >= 0) glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(entry.Binding), 0);
    entry.Buffer.reset();
    entry.Name.clear();
    entry.Binding = 0;
    entry.Data = nullptr;
    entry.Size = 0;
}

uintptr_t TOpenGLShaderProgram::BuildShader(uint32_t glType, const std::vector<uint8_t>& code, bool isInDesignTime)
{
    // The engine's sources carry a terminating zero; the GL takes the length we give it.
    size_t length = code.size();
    while (length > 0 && code[length - 1] == 0) --length;
    // The trailing zeros are cut because GL would treat them as part of the source when given an
    // explicit length: five bytes "abc" plus two zeros are passed as length 3.
    const std::string text(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(length));

    const GLuint shader = glCreateShader(glType);
    const GLchar* sources[1] = {text.data()};
    const GLint lengths[1] = {static_cast<GLint>(text.size())};
    glShaderSource(shader, 1, sources, lengths);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        // Reported whatever the log holds: an empty log must not hide a failed compile.
        std::string log;
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength > 0) {
            log.assign(static_cast<size_t>(logLength), '\0');
            GLsizei written = 0;
            glGetShaderInfoLog(shader, logLength, &written, log.data());
            log.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
        }
        // Both the log and the stripped source text go into the report, and the stage decides
        // which message is used; a type not listed is reported as a fragment shader.
        fmx::Log.d(log);
        const char* resource;
        switch (glType) {
        case GL_VERTEX_SHADER: resource = ContextResources::SCannotCreateVertexShader; break;
        case GL_GEOMETRY_SHADER: resource = ContextResources::SCannotCreateGeometryShader; break;
        case GL_TESS_EVALUATION_SHADER: resource = ContextResources::SCannotCreateTessEvalShader; break;
        case GL_TESS_CONTROL_SHADER: resource = ContextResources::SCannotCreateTessCtrlShader; break;
        default: resource = ContextResources::SCannotCreateFragmentShader; break;
        }
        RaiseShaderCompileException(nullptr, isInDesignTime, resource, "TOpenGLShaderProgram", log, text);
    }
    return shader;
}

std::unique_ptr<TShaderProgram> TOpenGLShaderProgramClass::CreateProgram(const fmx::TContext3DClass* contextClass) const
{
    return std::make_unique<TOpenGLShaderProgram>(contextClass);
}

uintptr_t TOpenGLShaderProgramClass::BuildShader(
    int32_t type, const std::vector<uint8_t>& code, bool isInDesignTime) const
{
    return TOpenGLShaderProgram::BuildShader(static_cast<uint32_t>(type), code, isInDesignTime);
}

void AddOpenGLShaderProgramClass(TContextBackend& ABackend)
{
    ABackend.ShaderProgramClass = &GOpenGLShaderProgramClass;
}

} // namespace vantrel
