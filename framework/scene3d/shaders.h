#pragma once
// Shader stages and the shader manager that keeps them by name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/types3d.h"

namespace fmx {

class TContextShader
{
public:
    TContextShader(std::string name, TContextShaderKind kind, std::string originalSource,
        std::vector<TContextShaderSource> sources);
    ~TContextShader();
    TContextShader(const TContextShader&) = delete;
    TContextShader& operator=(const TContextShader&) = delete;

    const std::string& GetName() const { return FName; }
    TContextShaderKind GetKind() const { return FKind; }
    const std::string& GetOriginalSource() const { return FOriginalSource; }
    // Platform handle; 0 until the default context class has initialised the shader.
    uintptr_t GetHandle() const { return FHandle; }
    void SetHandle(uintptr_t h) { FHandle = h; }

    // The source for an architecture; an undefined source when there is none.
    const TContextShaderSource& GetSourceByArch(TContextShaderArch arch) const;
    const std::vector<TContextShaderSource>& GetSources() const { return FSources; }
    void SetSources(std::vector<TContextShaderSource> sources) { FSources = std::move(sources); }

private:
    std::string FName;
    TContextShaderKind FKind;
    std::string FOriginalSource;
    std::vector<TContextShaderSource> FSources;
    uintptr_t FHandle = 0;
};

// Keeps every registered shader by name for the life of the process (or until unregistered);
// registering a name again replaces the sources and keeps the object, so references stay valid.
class TShaderManager
{
public:
    static TContextShader* RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
        const std::string& originalSource, std::vector<TContextShaderSource> sources);
    static TContextShader* GetShader(const std::string& name);
    static void UnregisterShader(const std::string& name);
    static void UnregisterShaders();

    // One shader for every user of equal sources (architecture, code and variables): registered
    // under `prefix` + 16 upper-case hexadecimal digits of a digest of the sources + `suffix`,
    // and counted. Each call is one use; ReleaseSharedShader drops one and unregisters the
    // shader with the last.
    static TContextShader* AcquireSharedShader(const std::string& prefix, const std::string& suffix,
        TContextShaderKind kind, std::vector<TContextShaderSource> sources);
    static void ReleaseSharedShader(TContextShader* shader);
    // The name AcquireSharedShader gives (or gave) these sources.
    static std::string SharedShaderName(const std::string& prefix, const std::string& suffix, TContextShaderKind kind,
        const std::vector<TContextShaderSource>& sources);
    // The uses of a shared shader; 0 for any other.
    static int32_t SharedShaderUses(const TContextShader* shader);
};

} // namespace fmx
