#pragma once
// The platform's stock dialogs: a message box and the file-open dialog.

#include <functional>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/sets.h"

namespace fmx {

// A modal box with the text and an "OK" button on a display; without one nobody could close
// it, so the text goes to the log instead.
void ShowMessage(const std::string& AMessage);

enum class TOpenOption : uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
using TOpenOptions = TSet<TOpenOption>;

// Asks the user for files. There is no system file dialog here: the application installs the
// window that asks (SetImplementation); without one Execute answers false, as a cancel does.
class TOpenDialog : public TComponent {
    FMX_CLASS_INFO(TOpenDialog, TComponent, "FMX.Dialogs")
public:
    using TImplementation = std::function<bool(TOpenDialog&)>;

    using TComponent::TComponent;
    std::string Title;
    std::string DefaultExt;
    std::string Filter;
    std::string InitialDir;
    TOpenOptions Options;
    // The chosen files after Execute answered true.
    std::vector<std::string> Files;
    std::string FileName() const { return Files.empty() ? std::string() : Files.front(); }

    bool Execute();
    // Returns the implementation it replaces.
    static TImplementation SetImplementation(TImplementation AImplementation);
};

} // namespace fmx
