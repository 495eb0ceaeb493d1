#pragma once
// The abstract shader program: platform handles of its stages and of the linked program, its
// variables, and a registry of uniform buffers (named blocks of caller memory uploaded into
// buffer objects and bound to the program's uniform blocks).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/scene3d/types3d.h"
#include "lib/context/buffers.h"

namespace fmx {
class TContext3DClass;
class TContextShader;
} // namespace fmx

namespace vantrel {

struct TUniformBufferStruct {
    std::string Name;
    int32_t Binding = -1;       // list position at registration
    const void* Data = nullptr; // the caller's memory, not owned
    int64_t Size = 0;
    std::unique_ptr<TBufferObject> Buffer;
};

class TShaderProgram
{
public:
    virtual ~TShaderProgram();
    TShaderProgram(const TShaderProgram&) = delete;
    TShaderProgram& operator=(const TShaderProgram&) = delete;

    // Through the installed program class; the program is linked on return.
    static std::unique_ptr<TShaderProgram> Create(
        const fmx::TContext3DClass* contextClass, fmx::TContextShader* vs, fmx::TContextShader* ps);
    static std::unique_ptr<TShaderProgram> Create(const fmx::TContext3DClass* contextClass, fmx::TContextShader* vs,
        fmx::TContextShader* gs, fmx::TContextShader* tse, fmx::TContextShader* tsc, fmx::TContextShader* ps);

    const fmx::TContext3DClass* GetContextClass() const { return FContextClass; }
    uintptr_t GetVS() const { return FVS; }
    uintptr_t GetGS() const { return FGS; }
    uintptr_t GetTSE() const { return FTSE; }
    uintptr_t GetTSC() const { return FTSC; }
    uintptr_t GetPS() const { return FPS; }
    uintptr_t GetProg() const { return FProg; }
    const std::map<std::string, fmx::TContextShaderVariable>& GetVariables() const { return FVariables; }

    void LinkProgram(fmx::TContextShader* vs, fmx::TContextShader* ps)
    {
        LinkProgram(vs, nullptr, nullptr, nullptr, ps);
    }
    virtual void LinkProgram(fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse,
        fmx::TContextShader* tsc, fmx::TContextShader* ps) = 0;
    virtual bool Available() const = 0;
    virtual void Use() = 0;

    // The entry registered under the name (data and size of a second call are ignored), or null
    // when the platform reports one or no uniform block for a stage. Entries keep their address
    // until they are unregistered.
    TUniformBufferStruct* RegisterUniformBuffer(const std::string& name, const void* data, int64_t size);
    void UnregisterUniformBufferByName(const std::string& name);
    void UnregisterUniformBufferByIdx(int32_t index);
    void ClearUniformBuffers();
    int32_t IndexOfUniformBuffer(const std::string& name) const;
    TUniformBufferStruct* GetUniformBufferByName(const std::string& name) const;
    int32_t UniformBufferCount() const { return static_cast<int32_t>(FUniformBuffers ? FUniformBuffers->size() : 0); }
    TUniformBufferStruct* GetUniformBuffer(int32_t index) const;
    // Uploads every block from its caller memory and binds it at its current list position.
    void PushUniformBuffers();
    bool UniformBuffersModified() const { return FUniformBuffersModified; }

    static void AddShaderVariables(
        fmx::TContextShaderSource& source, const std::vector<fmx::TContextShaderVariable>& variables);

protected:
    explicit TShaderProgram(const fmx::TContext3DClass* contextClass) : FContextClass(contextClass) { }
    // Releases the entry's binding and frees its buffer object.
    virtual void ReleaseUniformBuffer(TUniformBufferStruct& entry) = 0;
    // Subclass destructors call this first: it still reaches their platform operations.
    void Done();

    const fmx::TContext3DClass* FContextClass;
    uintptr_t FVS = 0, FGS = 0, FTSE = 0, FTSC = 0, FPS = 0;
    uintptr_t FProg = 0;
    std::map<std::string, fmx::TContextShaderVariable> FVariables;
    std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
    bool FUniformBuffersModified = false;
    mutable std::recursive_mutex FUniformBuffersLock;

private:
    bool FDone = false;
};

// The class-level part of the installed program class.
class TShaderProgramClass
{
public:
    virtual ~TShaderProgramClass() = default;
    virtual std::unique_ptr<TShaderProgram> CreateProgram(const fmx::TContext3DClass* contextClass) const = 0;
    // Compiles one stage of the platform's shader type `type`; the platform shader handle.
    virtual uintptr_t BuildShader(int32_t type, const std::vector<uint8_t>& code, bool isInDesignTime) const = 0;
    // No program current.
    virtual void ActivateDefault() const = 0;
};
// Installed as TContextBackend::ShaderProgramClass (lib/context/backend.h).

} // namespace vantrel
