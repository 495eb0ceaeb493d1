/*
 * Loading and storing both hand the reader or writer to the instance's own DefineProperties;
 * loading also brackets that with state flags.
 */
#include "framework/core/filer.h"

#include "framework/core/classes.h"

namespace fmx {

void TReader::ReadComponent(TComponent& AInstance, const std::function<void()>& APublished)
{
    // Ends the reading state by destructor, so Loaded also runs when APublished or
    // DefineProperties throws.
    struct TLoading {
        TComponent& Instance;
        explicit TLoading(TComponent& AComponent) : Instance(AComponent)
        {
            Instance.SetComponentStateFlag(csLoading, true);
            Instance.SetComponentStateFlag(csReading, true);
        }
        ~TLoading()
        {
            Instance.SetComponentStateFlag(csReading, false);
            // Entered with csReading already cleared but csLoading not yet cleared here.
            Instance.Loaded();
        }
    } loading(AInstance);
    if (APublished) APublished();
    AInstance.DefineProperties(*this);
}

void TWriter::WriteProperties(TPersistent& AInstance) { AInstance.DefineProperties(*this); }

} // namespace fmx
