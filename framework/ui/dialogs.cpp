#include "framework/ui/dialogs.h"

#include "framework/core/log.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"

namespace fmx {

namespace {
TOpenDialog::TImplementation& OpenImplementation()
{
    static TOpenDialog::TImplementation implementation;
    return implementation;
}
} // namespace

void ShowMessage(const std::string& AMessage)
{
    if (!TApplication::HasDisplay()) {
        Log.d(AMessage);
        return;
    }
    TForm box;
    box.SetCaption(Application().MainForm() ? Application().MainForm()->GetCaption() : std::string());
    box.SetClientSize(360, 120);
    box.Position = TFormPosition::ScreenCenter;
    auto* text = new TLabel(&box);
    text->SetParent(&box);
    text->SetText(AMessage);
    text->SetMargins(TBounds(16));
    text->SetAlign(TAlignLayout::Client);
    auto* ok = new TButton(&box);
    ok->SetParent(&box);
    ok->SetText("OK");
    ok->SetHeight(32);
    ok->SetMargins(TBounds(120, 8, 120, 8));
    ok->SetAlign(TAlignLayout::MostBottom);
    ok->ModalResult = mrOk;
    box.ShowModal();
}

bool TOpenDialog::Execute()
{
    Files.clear();
    const TImplementation implementation = OpenImplementation();
    return implementation && implementation(*this);
}

TOpenDialog::TImplementation TOpenDialog::SetImplementation(TImplementation AImplementation)
{
    TImplementation previous = std::move(OpenImplementation());
    OpenImplementation() = std::move(AImplementation);
    return previous;
}

} // namespace fmx
