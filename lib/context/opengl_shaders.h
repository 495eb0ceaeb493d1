#pragma once
// GLSL shader programs: stages compiled from source bytes, linked with the fixed attribute
// locations, their uniforms collected by the "_A._B" naming rule with sampler units counted
// per stage.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/shader.h"

namespace vantrel {

struct TContextBackend;

// The fixed attribute locations every generated shader uses (12 to 15 hold the instance matrix).
inline constexpr const char* OpenGLAttributeNames[13] = {"a_Position", "a_Normal", "a_Color", "a_Color1", "a_Color2",
    "a_Color3", "a_TexCoord0", "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};

class TOpenGLShaderProgram : public TShaderProgram
{
public:
    explicit TOpenGLShaderProgram(const fmx::TContext3DClass* contextClass) : TShaderProgram(contextClass) { }
    ~TOpenGLShaderProgram() override;

    void LinkProgram(fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse,
        fmx::TContextShader* tsc, fmx::TContextShader* ps) override;
    using TShaderProgram::LinkProgram;
    bool Available() const override;
    void Use() override;

    // A new GL shader object compiled from the bytes; `glType` is the GL shader type.
    static uintptr_t BuildShader(uint32_t glType, const std::vector<uint8_t>& code, bool isInDesignTime);
    static void ActivateDefault();
    // The GL uniform that a variable name stands for: "A.B" is "_A._B".
    static std::string UniformName(const std::string& name);
    // Array size of the active uniform of that name (case-insensitive), 0 when none matches.
    int32_t ActiveUniformSize(const std::string& name) const;

protected:
    void ReleaseUniformBuffer(TUniformBufferStruct& entry) override;
};

class TOpenGLShaderProgramClass : public TShaderProgramClass
{
public:
    std::unique_ptr<TShaderProgram> CreateProgram(const fmx::TContext3DClass* contextClass) const override;
    // `type` is the GL shader type.
    uintptr_t BuildShader(int32_t type, const std::vector<uint8_t>& code, bool isInDesignTime) const override;
    void ActivateDefault() const override { TOpenGLShaderProgram::ActivateDefault(); }
};

// GL shader type of an engine shader kind (0 vertex, 1 pixel, 2 geometry, 3 tessellation
// evaluation, 4 tessellation control).
uint32_t ShaderKindToGL(int32_t kind);

// Puts this unit's classes into ABackend (OpenGLContextBackend).
void AddOpenGLShaderProgramClass(TContextBackend& ABackend);

} // namespace vantrel
