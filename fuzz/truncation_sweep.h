#pragma once
// The truncation sweep's core: a valid file cut at every length must fail to load with the
// area's exception (or the reader's "not loaded" answer); a cut that loads, or one that raises
// another class (a program fault among them), fails the sweep.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/streams.h"
#include "lib/assets/loader.h"

namespace truncation {

using Bytes = std::vector<uint8_t>;
// True when the cut input failed as it must (an exception of the area's class, or the
// reader's own "not loaded" answer).
using Loader = std::function<bool(const Bytes&)>;

inline const char* GSeedFolder = nullptr;

inline void WriteSeed(const char* name, const Bytes& whole)
{
    if (!GSeedFolder) return;
    const std::string path = std::string(GSeedFolder) + "/" + name + "/seed";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(whole.data(), 1, whole.size(), f);
        std::fclose(f);
    }
}

inline int Sweep(const char* name, const Bytes& whole, size_t detectableBelow, const Loader& failsOn)
{
    WriteSeed(name, whole);
    if (failsOn(whole)) {
        std::printf("%-5s the whole seed does not load\n", name);
        return 1;
    }
    std::vector<size_t> silent;
    int escaped = 0;
    for (size_t n = 0; n < detectableBelow; ++n) {
        try {
            if (!failsOn(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)))) silent.push_back(n);
        } catch (const std::exception& e) {
            // Not the area's class: a contract breach, or an error not put in the area's terms.
            if (escaped++ < 8) std::printf("%-5s the cut at %zu raised another class: %s\n", name, n, e.what());
        }
    }
    std::printf("%-5s %zu bytes, %zu cuts checked, %zu loaded without a failure", name, whole.size(), detectableBelow,
        silent.size());
    for (size_t i = 0; i < silent.size() && i < 8; ++i) std::printf("%s%zu", i ? ", " : " (at ", silent[i]);
    std::printf("%s\n", silent.empty() ? "" : silent.size() > 8 ? ", ...)" : ")");
    return silent.empty() && escaped == 0 ? 0 : 1;
}

// A model reader: the load raises, or gives no definition. The path's folder holds no side files.
template <class TLoader> Loader ModelLoader(const char* path)
{
    return [path](const Bytes& b) {
        static TLoader loader;
        try {
            fmx::TBytesStream stream(b);
            return loader.LoadModelDefFromStream(
                       &stream, vantrel::TVantrelLoadOptions::Create(path, nullptr, nullptr)) == nullptr;
        } catch (const vantrel::EVantrelLoaderException&) {
            return true;
        }
    };
}

} // namespace truncation
