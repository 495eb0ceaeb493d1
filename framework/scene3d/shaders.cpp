/*
 * Keeps registered shaders in one map by name, which owns them, and counts shared ones in a second
 * map keyed by the content of their sources. Acquiring a shared shader builds that key and looks
 * it up; on a miss a free name is derived from the key's digest and the shader is registered like
 * a plain one. The second map holds bare pointers into the first, so an entry goes before its
 * shader does. Neither map is locked here, so callers must not use them from several threads at
 * once.
 */
#include "framework/scene3d/shaders.h"

#include <cstdio>
#include <map>

#include "framework/scene3d/context3d.h"

namespace fmx {

TContextShader::TContextShader(
    std::string name, TContextShaderKind kind, std::string originalSource, std::vector<TContextShaderSource> sources)
    : FName(std::move(name)), FKind(kind), FOriginalSource(std::move(originalSource)), FSources(std::move(sources))
{ }

TContextShader::~TContextShader()
{
    // Handle 0 means there is no platform object to give back. An exception leaving a destructor
    // would end the program, hence the catch.
    if (FHandle != 0) {
        try {
            TContextManager::FinalizeShader(this);
        } catch (...) { }
    }
}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch arch) const
{
    // Static because the function returns a reference, which must outlive the call. A reference to
    // a found source lasts only until SetSources replaces the list.
    static const TContextShaderSource undefined;
    for (const auto& s : FSources)
        if (s.Arch == arch) return s;
    return undefined;
}

namespace {
std::map<std::string, std::unique_ptr<TContextShader>>& Shaders()
{
    // Built on the first call, so a registration made during static initialisation already finds
    // the map.
    static std::map<std::string, std::unique_ptr<TContextShader>> shaders;
    return shaders;
}
} // namespace

namespace {

// Sources as one text: equal texts are equal sources.
std::string SourcesKey(const std::string& prefix, const std::string& suffix, TContextShaderKind kind,
    const std::vector<TContextShaderSource>& sources)
{
    std::string key(1, char(kind));
    key += prefix + '\0' + suffix + '\0';
    auto number = [&](int64_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (const TContextShaderSource& s : sources) {
        number(int64_t(s.Arch));
        // Lengths go before the bytes, so neighbouring fields cannot run together: names "ab" and
        // "c" give 2, ab, 1, c, while "a" and "bc" give 1, a, 2, bc. The order of sources and
        // variables counts too.
        number(int64_t(s.Code.size()));
        key.append(s.Code.begin(), s.Code.end());
        number(int64_t(s.Variables.size()));
        for (const TContextShaderVariable& v : s.Variables) {
            number(int64_t(v.Name.size()));
            key += v.Name;
            for (int64_t n :
                {int64_t(v.Kind), int64_t(v.Index), int64_t(v.Size), int64_t(v.ShaderKind), int64_t(v.TextureUnit)})
                number(n);
        }
    }
    return key;
}

uint64_t Fnv1a(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    // The unsigned char keeps bytes from 0x80 up from being sign-extended into the upper bits; the
    // product wraps modulo 2^64.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

struct TSharedShader {
    TContextShader* Shader = nullptr;
    int32_t Uses = 0;
};
// By sources key; the shaders themselves live in the named map.
std::map<std::string, TSharedShader>& SharedShaders()
{
    static std::map<std::string, TSharedShader> shared;
    return shared;
}

// A name another shader holds already (a digest collision, or a plain registration) is not
// reused: the next digest value is tried.
std::string FreeName(const std::string& prefix, const std::string& suffix, const std::string& key)
{
    for (uint64_t digest = Fnv1a(key);; ++digest) {
        // Sixteen digits and the terminating zero; a digest of 255 gives 00000000000000FF.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(digest));
        std::string name = prefix + hex + suffix;
        if (!TShaderManager::GetShader(name)) return name;
    }
}

} // namespace

std::string TShaderManager::SharedShaderName(const std::string& prefix, const std::string& suffix,
    TContextShaderKind kind, const std::vector<TContextShaderSource>& sources)
{
    const std::string key = SourcesKey(prefix, suffix, kind, sources);
    const auto& shared = SharedShaders();
    // A shader in use reports its real name, which may come from a later digest value than the
    // first. Asking for the name adds no use and registers nothing.
    if (auto it = shared.find(key); it != shared.end()) return it->second.Shader->GetName();
    return FreeName(prefix, suffix, key);
}

TContextShader* TShaderManager::AcquireSharedShader(const std::string& prefix, const std::string& suffix,
    TContextShaderKind kind, std::vector<TContextShaderSource> sources)
{
    // The key must be taken before the sources are moved into the registration below.
    std::string key = SourcesKey(prefix, suffix, kind, sources);
    auto& shared = SharedShaders();
    if (auto it = shared.find(key); it != shared.end()) {
        ++it->second.Uses;
        return it->second.Shader;
    }
    const std::string name = FreeName(prefix, suffix, key);
    TContextShader* shader = RegisterShaderFromData(name, kind, "", std::move(sources));
    shared.emplace(std::move(key), TSharedShader{shader, 1});
    return shader;
}

void TShaderManager::ReleaseSharedShader(TContextShader* shader)
{
    if (!shader) return;
    auto& shared = SharedShaders();
    for (auto it = shared.begin(); it != shared.end(); ++it) {
        if (it->second.Shader != shader) continue;
        // Three acquisitions of equal sources make 3 uses: two releases leave 1 and return here,
        // the third reaches 0 and unregisters. A shader that is not in the shared list is left
        // alone.
        if (--it->second.Uses > 0) return;
        // A copy, since unregistering destroys the shader that holds the original string.
        const std::string name = shader->GetName();
        shared.erase(it);
        UnregisterShader(name);
        return;
    }
}

int32_t TShaderManager::SharedShaderUses(const TContextShader* shader)
{
    for (const auto& [key, entry] : SharedShaders())
        if (entry.Shader == shader) return entry.Uses;
    return 0;
}

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
    const std::string& originalSource, std::vector<TContextShaderSource> sources)
{
    auto& map = Shaders();
    auto it = map.find(name);
    // The object is kept only when name and kind both match; its old platform object is released
    // before the sources change.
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

void TShaderManager::UnregisterShader(const std::string& name)
{
    auto& map = Shaders();
    auto it = map.find(name);
    if (it == map.end()) return;
    // A shared shader goes out of the shared list with its name.
    auto& shared = SharedShaders();
    // Searched by pointer, because the list is keyed by sources. This must come before the erase
    // below, while the shader still exists.
    for (auto s = shared.begin(); s != shared.end(); ++s)
        if (s->second.Shader == it->second.get()) {
            shared.erase(s);
            break;
        }
    map.erase(it);
}

void TShaderManager::UnregisterShaders()
{
    // The counted entries point at shaders the named map owns, so they are cleared first.
    SharedShaders().clear();
    Shaders().clear();
}

} // namespace fmx
