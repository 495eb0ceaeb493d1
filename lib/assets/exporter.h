#pragma once
// The base of model writers and the process-wide exporter registry keyed by file extension.
// Unlike the loader registry, this one owns its exporters: every removal frees one.

#include "framework/core/classes.h"
#include "framework/core/streams.h"

#include <memory>
#include <string>

namespace vantrel {

class TModelDef;
class TVantrelExporter;

using TVantrelExporterClass = std::unique_ptr<TVantrelExporter> (*)();

class TVantrelExporter : public fmx::TObject
{
    FMX_CLASS_INFO(TVantrelExporter, fmx::TObject, "Vantrel.Exporter")
public:
    TVantrelExporter() = default;
    ~TVantrelExporter() override = default;

    // The exporter under exactly AExt (no case folding); null when none.
    static TVantrelExporter* GetExporter(const std::string& AExt);
    // Keeps AExporter under AExt; one registered there before is freed. The object already
    // registered under AExt changes nothing (it must not be freed while it stays registered).
    static void RegisterExporter(const std::string& AExt, std::unique_ptr<TVantrelExporter> AExporter);
    // A fresh exporter of the class on every call.
    static void RegisterExporter(const std::string& AExt, TVantrelExporterClass AClass);
    // Frees the exporter of AExt.
    static void UnregisterExporter(const std::string& AExt);

    virtual void SaveToFile(const TModelDef* AModel, const std::string& AFileName) = 0;
    virtual void SaveToStream(const TModelDef* AModel, fmx::TStream& AStream) = 0;
};

// Frees the registry and every exporter in it (shut-down).
void FinalizeExporterRegistry();

} // namespace vantrel
