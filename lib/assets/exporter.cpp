/*
 * Keeps one map from extension to owned exporter, built on first use and destroyed by
 * FinalizeExporterRegistry; lookups hand out borrowed pointers that dangle once their entry is
 * replaced or removed.
 */
#include "lib/assets/exporter.h"

#include <map>

namespace vantrel {

namespace {

using TRegistry = std::map<std::string, std::unique_ptr<TVantrelExporter>>;

std::unique_ptr<TRegistry>& RegistryHolder()
{
    static std::unique_ptr<TRegistry> registry;
    return registry;
}

TRegistry& Registry()
{
    auto& holder = RegistryHolder();
    // An access after FinalizeExporterRegistry lands here too and starts a new, empty map, so a
    // late lookup or unregister finds nothing instead of following a null holder.
    if (!holder) holder = std::make_unique<TRegistry>();
    return *holder;
}

} // namespace

TVantrelExporter* TVantrelExporter::GetExporter(const std::string& AExt)
{
    auto& registry = Registry();
    auto it = registry.find(AExt);
    return it == registry.end() ? nullptr : it->second.get();
}

void TVantrelExporter::RegisterExporter(const std::string& AExt, std::unique_ptr<TVantrelExporter> AExporter)
{
    if (!AExporter) return;
    auto& slot = Registry()[AExt];
    if (slot.get() == AExporter.get()) {
        (void)AExporter.release(); // the registry holds it already
        return;
    }
    slot = std::move(AExporter);
}

void TVantrelExporter::RegisterExporter(const std::string& AExt, TVantrelExporterClass AClass)
{
    // A null maker, like one that returns null, leaves the entry as it was.
    if (AClass) RegisterExporter(AExt, AClass());
}

void TVantrelExporter::UnregisterExporter(const std::string& AExt) { Registry().erase(AExt); }

void FinalizeExporterRegistry() { RegistryHolder().reset(); }

} // namespace vantrel
