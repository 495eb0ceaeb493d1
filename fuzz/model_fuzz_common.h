#pragma once
// Shared body of the model-reader fuzz targets: a load either gives a definition or raises the
// readers' EVantrelLoaderException; anything else (another exception, an internal error among
// them, a crash, a sanitizer report, a hang) is a finding. The engine is started first, as the
// viewer starts it, so that a file with textures reaches the asset classes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/streams.h"
#include "fuzz/fuzz_finding.h"
#include "framework/core/sysutils.h"
#include "lib/assets/loader.h"
#include "lib/defs/model_def.h"
#include "lib/viewport/engine_startup.h"

template <class TLoader> int FuzzModelLoad(const uint8_t* data, size_t size, const char* path)
{
    static const bool started = (vantrel::InitializeEngine(), true);
    (void)started;
    static TLoader loader;
    fmx::TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        // Side files resolve against the file's folder; the fuzzer's path has none to find.
        auto model =
            loader.LoadModelDefFromStream(&stream, vantrel::TVantrelLoadOptions::Create(path, nullptr, nullptr));
    } catch (const vantrel::EVantrelLoaderException&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    return 0;
}
