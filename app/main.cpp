#include "app/file_selection.h"
#include "app/main_window.h"
#include "framework/ui/forms.h"
#include "lib/viewport/dialogs.h"
#include "lib/viewport/engine_startup.h"

int main()
{
    vantrel::InitializeEngine();
    {
        fmx::TApplication& app = fmx::Application();
        app.Initialize();
        auto* form = app.CreateForm<shapeloom::TForm1>();
        shapeloom::fmSelect = app.CreateForm<shapeloom::TfmSelect>();
        app.Run();
        // The windows hold engine objects: they go before the engine's units shut down.
        delete shapeloom::fmSelect;
        shapeloom::fmSelect = nullptr;
        delete form;
        vantrel::FinalizeEngineDialogs();
    }
    vantrel::FinalizeEngine();
    return 0;
}
