#pragma once
// Both stage builders of the default material with a define set, their texture uniforms, and
// a compile-and-link of the pair on the headless GL context through the engine's program class.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/context/opengl_shaders.h"
#include "lib/materials/material_glsl.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::materialtesting {

struct TTexture {
    const char* Name;
    TVantrelTextureKind Kind = TVantrelTextureKind::Texture2D;
};

struct TStagePair {
    std::unique_ptr<TVantrelGLSLVertexShader> Vertex = std::make_unique<TVantrelGLSLVertexShader>(nullptr);
    std::unique_ptr<TVantrelGLSLFragmentShader> Fragment = std::make_unique<TVantrelGLSLFragmentShader>(nullptr);

    void Define(const std::vector<std::string>& defines)
    {
        for (const auto& d : defines) {
            Vertex->AddDefine(d);
            Fragment->AddDefine(d);
        }
    }
    void Textures(const std::vector<TTexture>& textures)
    {
        for (auto* b : {static_cast<TVantrelGLSLNodeBuilder*>(Vertex.get()),
                 static_cast<TVantrelGLSLNodeBuilder*>(Fragment.get())}) {
            b->ClearTextureUniforms();
            for (const auto& t : textures) b->AddTextureUniform(t.Name, t.Kind);
        }
    }
};

// The linked program, or null with the compiler's or linker's log in `log`.
struct TLinked {
    std::unique_ptr<fmx::TContextShader> Vs, Ps;
    std::unique_ptr<TShaderProgram> Program;
};

inline std::string ShaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log;
}

// Compiles one stage directly so that a failure shows the compiler's own log.
inline std::string CompileLog(GLenum type, const std::string& source)
{
    const GLuint s = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    std::string log = ok ? std::string() : ShaderLog(s);
    glDeleteShader(s);
    return log;
}

inline TLinked Link(const TStagePair& pair, std::string& log)
{
    TLinked linked;
    const std::string vs = pair.Vertex->ToString(), ps = pair.Fragment->ToString();
    log = CompileLog(GL_VERTEX_SHADER, vs);
    if (log.empty()) log = CompileLog(GL_FRAGMENT_SHADER, ps);
    if (!log.empty()) return linked;
    linked.Vs = gltesting::MakeShader(fmx::TContextShaderKind::VertexShader, vs);
    linked.Ps = gltesting::MakeShader(fmx::TContextShaderKind::PixelShader, ps);
    try {
        fmx::TContextManager::InitializeShader(linked.Vs.get());
        fmx::TContextManager::InitializeShader(linked.Ps.get());
        linked.Program = TShaderProgram::Create(&ContextOpenGLWindowsClass(), linked.Vs.get(), linked.Ps.get());
    } catch (const fmx::Exception& e) {
        log = e.Message();
        linked.Program.reset();
    }
    return linked;
}

} // namespace vantrel::materialtesting
