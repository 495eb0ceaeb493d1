#pragma once
// The standard controls the viewer and the engine's dialogs use. Each keeps its state and
// raises its events here; on a form with a window Dear ImGui draws and drives them (the
// overlay), elsewhere they paint a plain look on the canvas and take the form's mouse input.

#include <string>
#include <vector>

#include "framework/math/colors.h"
#include "framework/ui/controls.h"
#include "framework/ui/forms.h"

namespace fmx {

// A control with a text.
class TTextControl : public TControl
{
    FMX_CLASS_INFO(TTextControl, TControl, "FMX.Controls")
public:
    using TControl::TControl;
    const std::string& GetText() const { return FText; }
    void SetText(const std::string& AValue);
    TAlphaColor FontColor = TAlphaColors::Black;

protected:
    void PaintText(TTextAlign AAlign = TTextAlign::Center);

private:
    std::string FText;
};

class TButton : public TTextControl
{
    FMX_CLASS_INFO(TButton, TTextControl, "FMX.StdCtrls")
public:
    explicit TButton(TComponent* AOwner = nullptr);
    // Set on the form when clicked (mrNone: nothing).
    TModalResult ModalResult = mrNone;
    void Click() override;
    void MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;

protected:
    void Paint() override;
};

class TLabel : public TTextControl
{
    FMX_CLASS_INFO(TLabel, TTextControl, "FMX.StdCtrls")
public:
    explicit TLabel(TComponent* AOwner = nullptr);
    bool WordWrap = true;
    TTextAlign TextAlign = TTextAlign::Leading;

protected:
    void Paint() override;
};

class TPanel : public TControl
{
    FMX_CLASS_INFO(TPanel, TControl, "FMX.StdCtrls")
public:
    explicit TPanel(TComponent* AOwner = nullptr);
    TAlphaColor Color = 0xFFF0F0F0;

protected:
    void Paint() override;
};

enum class TOrientation : uint8_t { Horizontal, Vertical };

// A slider over Min..Max; every change of Value (clamped to the range) raises OnChange.
class TTrackBar : public TControl
{
    FMX_CLASS_INFO(TTrackBar, TControl, "FMX.StdCtrls")
public:
    explicit TTrackBar(TComponent* AOwner = nullptr);
    float GetMin() const { return FMin; }
    float GetMax() const { return FMax; }
    float GetValue() const { return FValue; }
    void SetMin(float AValue);
    void SetMax(float AValue);
    void SetValue(float AValue);
    TOrientation GetOrientation() const { return FOrientation; }
    void SetOrientation(TOrientation AValue);
    TNotifyEvent OnChange;

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;

protected:
    void Paint() override;

private:
    void ValueFromPoint(float AX, float AY);

    float FMin = 0;
    float FMax = 10;
    float FValue = 0;
    TOrientation FOrientation = TOrientation::Horizontal;
};

// A list of text items with one selected (ItemIndex; -1 when none).
class TListItems
{
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
    const std::vector<std::string>& Strings() const { return FItems; }

protected:
    std::vector<std::string> FItems;
};

class TComboBox : public TControl, public TListItems
{
    FMX_CLASS_INFO(TComboBox, TControl, "FMX.ListBox")
public:
    explicit TComboBox(TComponent* AOwner = nullptr);
    void Add(const std::string& AItem);
    void Clear();
    int GetItemIndex() const { return FItemIndex; }
    // Out of range counts as -1; a change raises OnChange.
    void SetItemIndex(int AValue);
    std::string Selected() const { return FItemIndex >= 0 ? FItems[static_cast<size_t>(FItemIndex)] : std::string(); }
    TNotifyEvent OnChange;
    // Without the overlay a click steps to the next item (a drop-down needs a window).
    void MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;

protected:
    void Paint() override;

private:
    int FItemIndex = -1;
};

class TListBox : public TControl, public TListItems
{
    FMX_CLASS_INFO(TListBox, TControl, "FMX.ListBox")
public:
    explicit TListBox(TComponent* AOwner = nullptr);
    void Add(const std::string& AItem);
    void Delete(int AIndex);
    // Empties the list; the selection goes with it.
    void Clear();
    int GetItemIndex() const { return FItemIndex; }
    void SetItemIndex(int AValue);
    std::string Selected() const { return FItemIndex >= 0 ? FItems[static_cast<size_t>(FItemIndex)] : std::string(); }
    float ItemHeight = 19;
    // A press selects the item under it; OnClick follows on the release.
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    int ItemAt(float AY) const;

protected:
    void Paint() override;

private:
    int FItemIndex = -1;
};

class TEdit : public TTextControl
{
    FMX_CLASS_INFO(TEdit, TTextControl, "FMX.Edit")
public:
    explicit TEdit(TComponent* AOwner = nullptr);
    bool ReadOnly = false;
    TNotifyEvent OnChange;
    // What typing does: the text changes and OnChange follows.
    void Type(const std::string& AText);

protected:
    void Paint() override;
};

class TCheckBox : public TTextControl
{
    FMX_CLASS_INFO(TCheckBox, TTextControl, "FMX.StdCtrls")
public:
    explicit TCheckBox(TComponent* AOwner = nullptr);
    bool GetIsChecked() const { return FChecked; }
    void SetIsChecked(bool AValue);
    TNotifyEvent OnChange;
    void MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;

protected:
    void Paint() override;

private:
    bool FChecked = false;
};

// A frame with a caption around its children.
class TGroupBox : public TTextControl
{
    FMX_CLASS_INFO(TGroupBox, TTextControl, "FMX.StdCtrls")
public:
    explicit TGroupBox(TComponent* AOwner = nullptr);

protected:
    void Paint() override;
};

// Text of several lines, word-wrapped.
class TMemo : public TTextControl
{
    FMX_CLASS_INFO(TMemo, TTextControl, "FMX.Memo")
public:
    explicit TMemo(TComponent* AOwner = nullptr);
    bool ReadOnly = false;
    float FontSize = 12;
    std::string FontFamily;

protected:
    void Paint() override;
};

} // namespace fmx
