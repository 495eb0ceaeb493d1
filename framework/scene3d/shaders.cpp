#include "framework/scene3d/shaders.h"

#include <map>

#include "framework/scene3d/context3d.h"

namespace fmx {

TContextShader::TContextShader(
    std::string name, TContextShaderKind kind, std::string originalSource, std::vector<TContextShaderSource> sources)
    : FName(std::move(name)), FKind(kind), FOriginalSource(std::move(originalSource)), FSources(std::move(sources))
{ }

TContextShader::~TContextShader()
{
    if (FHandle != 0) {
        try {
            TContextManager::FinalizeShader(this);
        } catch (...) { }
    }
}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch arch) const
{
    static const TContextShaderSource undefined;
    for (const auto& s : FSources)
        if (s.Arch == arch) return s;
    return undefined;
}

namespace {
std::map<std::string, std::unique_ptr<TContextShader>>& Shaders()
{
    static std::map<std::string, std::unique_ptr<TContextShader>> shaders;
    return shaders;
}
} // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
    const std::string& originalSource, std::vector<TContextShaderSource> sources)
{
    auto& map = Shaders();
    auto it = map.find(name);
    if (it != map.end() && it->second->GetKind() == kind) {
        // New code for a known name: the platform object is rebuilt on next use.
        if (it->second->GetHandle() != 0) TContextManager::FinalizeShader(it->second.get());
        it->second->SetSources(std::move(sources));
        return it->second.get();
    }
    auto shader = std::make_unique<TContextShader>(name, kind, originalSource, std::move(sources));
    TContextShader* result = shader.get();
    map[name] = std::move(shader);
    return result;
}

TContextShader* TShaderManager::GetShader(const std::string& name)
{
    auto& map = Shaders();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

void TShaderManager::UnregisterShader(const std::string& name) { Shaders().erase(name); }

void TShaderManager::UnregisterShaders() { Shaders().clear(); }

} // namespace fmx
