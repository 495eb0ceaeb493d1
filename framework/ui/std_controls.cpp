/*
 * Holds the state of the standard controls and paints them on the form's canvas when the overlay
 * does not draw them. While ControlsDrawnByOverlay() is true, the Paint methods other than the
 * panel's return early and the mouse handlers change no values. The overlay then calls the same
 * setters, Click and Type, so both ways of input share the range checks and events. Where a setter
 * raises OnChange, it does so last, after the new state is stored.
 */
#include "framework/ui/std_controls.h"

#include <algorithm>
#include <cmath>

#include "framework/ui/canvas.h"

namespace fmx {

namespace {
constexpr TAlphaColor FaceColor = 0xFFE1E1E1;
constexpr TAlphaColor EdgeColor = 0xFFADADAD;
constexpr TAlphaColor AccentColor = 0xFF0078D7;

// Fills r and draws its edge half a pixel inside, so for a box 80 wide the vertical lines run at
// 0.5 and 79.5, the centres of the outer pixels. The canvas keeps the solid fill kind and the face
// colour afterwards: callers that go on to draw text must set Fill.Color again, but not Fill.Kind.
void Frame(TCanvas& canvas, const TRectF& r, TAlphaColor face, float opacity)
{
    canvas.Fill.Kind = TBrushKind::Solid;
    canvas.Fill.Color = face;
    canvas.FillRect(r, 0, 0, AllCorners, opacity);
    canvas.DrawRect(TRectF(r.Left + 0.5f, r.Top + 0.5f, r.Right - 0.5f, r.Bottom - 0.5f), 0, 0, AllCorners, opacity,
        TStrokeBrush(TBrushKind::Solid, EdgeColor));
}
} // namespace

// ---------------------------------------------------------------- text controls

void TTextControl::SetText(const std::string& AValue)
{
    // Setting the same text again costs no repaint. No event is raised here; TEdit::Type adds one
    // for typed text.
    if (AValue == FText) return;
    FText = AValue;
    Repaint();
}

void TTextControl::PaintText(TTextAlign AAlign)
{
    TCanvas* canvas = PaintCanvas();
    if (!canvas || FText.empty()) return;
    canvas->Fill.Kind = TBrushKind::Solid;
    canvas->Fill.Color = FontColor;
    TRectF r = LocalRect();
    // Keeps the text 4 units off the left and right edges: on a button 80 wide it has 72.
    r.Inflate(-4, 0);
    canvas->FillText(r, FText, false, AbsoluteOpacity(), AAlign, TTextAlign::Center);
}

TButton::TButton(TComponent* AOwner) : TTextControl(AOwner) { SetSize(80, 22); }

void TButton::Click()
{
    TTextControl::Click();
    // Read after the base click, so a result assigned during that call is the one the form gets.
    // With mrNone the form is left alone.
    if (ModalResult != mrNone)
        if (TCommonCustomForm* form = Form()) form->SetModalResult(ModalResult);
}

void TButton::MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    if (ControlsDrawnByOverlay()) return; // the overlay's button clicks
    TTextControl::MouseClick(AButton, AShift, AX, AY);
}

void TButton::Paint()
{
    if (ControlsDrawnByOverlay() || !PaintCanvas()) return;
    Frame(*PaintCanvas(), LocalRect(), Pressed() ? 0xFFCCE4F7 : FaceColor, AbsoluteOpacity());
    PaintText();
}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner)
{
    HitTest = false;
    SetSize(120, 17);
}

void TLabel::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas || GetText().empty()) return;
    canvas->Fill.Kind = TBrushKind::Solid;
    canvas->Fill.Color = FontColor;
    // Does not go through PaintText, since a label needs its own wrapping and alignment and uses
    // its full width without the inset.
    canvas->FillText(LocalRect(), GetText(), WordWrap, AbsoluteOpacity(), TextAlign, TTextAlign::Center);
}

TPanel::TPanel(TComponent* AOwner) : TControl(AOwner) { SetSize(120, 100); }

void TPanel::Paint()
{
    // No check for the overlay here: panels are not among the controls it draws, so they paint
    // themselves in either case.
    if (TCanvas* canvas = PaintCanvas()) {
        canvas->Fill.Kind = TBrushKind::Solid;
        canvas->Fill.Color = Color;
        canvas->FillRect(LocalRect(), 0, 0, AllCorners, AbsoluteOpacity());
    }
}

// ---------------------------------------------------------------- track bar

TTrackBar::TTrackBar(TComponent* AOwner) : TControl(AOwner)
{
    AutoCapture = true;
    SetSize(100, 19);
}

void TTrackBar::SetMin(float AValue)
{
    FMin = AValue;
    // Max has to follow before SetValue runs, because std::clamp needs a lower bound that is not
    // above the upper one. With a range of 0 to 10 and a value of 3, a Min of 20 lifts Max to 20,
    // and the value then becomes 20 and raises OnChange.
    if (FMax < FMin) FMax = FMin;
    SetValue(FValue);
    Repaint();
}

void TTrackBar::SetMax(float AValue)
{
    FMax = AValue;
    // The mirror of SetMin: a Max below Min pulls Min down with it. Lowering Max from 10 to 5
    // turns a value of 8 into 5, with an OnChange.
    if (FMin > FMax) FMin = FMax;
    SetValue(FValue);
    Repaint();
}

void TTrackBar::SetValue(float AValue)
{
    AValue = std::clamp(AValue, FMin, FMax);
    // Compared after clamping, so pushing further against an end of the range raises no event. It
    // also stops a handler that sets the same value again from recursing.
    if (AValue == FValue) return;
    FValue = AValue;
    Repaint();
    OnChange(this);
}

void TTrackBar::SetOrientation(TOrientation AValue)
{
    FOrientation = AValue;
    Repaint();
}

void TTrackBar::ValueFromPoint(float AX, float AY)
{
    // Horizontal: Min at the left; vertical: Min at the top, as the platform's track bar.
    const float length = FOrientation == TOrientation::Horizontal ? GetWidth() : GetHeight();
    // A bar without length has no positions to map, and the division below needs a length above
    // zero.
    if (length <= 0) return;
    // On a bar 100 wide with a range of 0 to 50, a point at 25 gives 0.25 and so the value 12.5. A
    // drag that runs past the end, say to 130, is held at 1 and gives Max.
    const float t = std::clamp((FOrientation == TOrientation::Horizontal ? AX : AY) / length, 0.0f, 1.0f);
    SetValue(FMin + (FMax - FMin) * t);
}

void TTrackBar::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    // A press anywhere on the bar moves the value there at once; it need not hit the thumb.
    if (AButton == TMouseButton::mbLeft && !ControlsDrawnByOverlay()) ValueFromPoint(AX, AY);
}

void TTrackBar::MouseMove(TShiftState AShift, float AX, float AY)
{
    TControl::MouseMove(AShift, AX, AY);
    if (Pressed() && !ControlsDrawnByOverlay()) ValueFromPoint(AX, AY);
}

void TTrackBar::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    // The inverse of ValueFromPoint, so the thumb is centred under the pointer that set it. An
    // empty range would divide by zero and shows the thumb at the start instead.
    const float t = FMax > FMin ? (FValue - FMin) / (FMax - FMin) : 0.0f;
    const float opacity = AbsoluteOpacity();
    canvas->Fill.Kind = TBrushKind::Solid;
    if (FOrientation == TOrientation::Horizontal) {
        const float cy = GetHeight() / 2;
        canvas->Fill.Color = EdgeColor;
        canvas->FillRect(TRectF(0, cy - 2, GetWidth(), cy + 2), 0, 0, AllCorners, opacity);
        const float x = t * GetWidth();
        canvas->Fill.Color = AccentColor;
        canvas->FillRect(TRectF(x - 4, 0, x + 4, GetHeight()), 0, 0, AllCorners, opacity);
    } else {
        const float cx = GetWidth() / 2;
        canvas->Fill.Color = EdgeColor;
        canvas->FillRect(TRectF(cx - 2, 0, cx + 2, GetHeight()), 0, 0, AllCorners, opacity);
        const float y = t * GetHeight();
        canvas->Fill.Color = AccentColor;
        canvas->FillRect(TRectF(0, y - 4, GetWidth(), y + 4), 0, 0, AllCorners, opacity);
    }
}

// ---------------------------------------------------------------- lists

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner) { SetSize(100, 22); }

void TComboBox::Add(const std::string& AItem)
{
    FItems.push_back(AItem);
    Repaint();
}

void TComboBox::Clear()
{
    FItems.clear();
    // Goes through the setter so that losing a selection raises OnChange. With nothing selected
    // the setter returns early, which is why the repaint below is still needed.
    SetItemIndex(-1);
    Repaint();
}

void TComboBox::SetItemIndex(int AValue)
{
    // An index outside the list means no selection, stored as -1.
    if (AValue < 0 || AValue >= Count()) AValue = -1;
    if (AValue == FItemIndex) return;
    FItemIndex = AValue;
    Repaint();
    OnChange(this);
}

void TComboBox::MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseClick(AButton, AShift, AX, AY);
    // Painted on the canvas, the box has no drop-down: each left click steps to the next item and
    // wraps round. With three items, index 2 goes to 0, and -1 also goes to 0. The test of Count()
    // keeps the remainder from dividing by zero.
    if (AButton == TMouseButton::mbLeft && Count() > 0 && !ControlsDrawnByOverlay())
        SetItemIndex((FItemIndex + 1) % Count());
}

void TComboBox::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    Frame(*canvas, LocalRect(), 0xFFFFFFFF, AbsoluteOpacity());
    if (FItemIndex >= 0) {
        canvas->Fill.Color = TAlphaColors::Black;
        TRectF r = LocalRect();
        r.Inflate(-4, 0);
        canvas->FillText(r, FItems[static_cast<size_t>(FItemIndex)], false, AbsoluteOpacity(), TTextAlign::Leading);
    }
}

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner) { SetSize(200, 200); }

void TListBox::Add(const std::string& AItem)
{
    FItems.push_back(AItem);
    Repaint();
}

void TListBox::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
    // Keeps the selection on the same item: with item 3 selected, deleting item 1 moves the index
    // to 2. Deleting the selected item leaves none selected.
    if (FItemIndex == AIndex)
        FItemIndex = -1;
    else if (FItemIndex > AIndex)
        --FItemIndex;
    Repaint();
}

void TListBox::Clear()
{
    FItems.clear();
    FItemIndex = -1;
    Repaint();
}

// Raises no event, unlike the combo box; the overlay follows it with Click to report a choice.
void TListBox::SetItemIndex(int AValue)
{
    if (AValue < 0 || AValue >= Count()) AValue = -1;
    if (AValue == FItemIndex) return;
    FItemIndex = AValue;
    Repaint();
}

int TListBox::ItemAt(float AY) const
{
    // Returns -1 for a point above the rows or below the last one. With rows 20 high and three
    // items, 45 gives row 2, while 60 would be row 3 and gives -1. Paint lays the rows out from
    // the top in the same way, so the two must change together.
    if (AY < 0 || ItemHeight <= 0) return -1;
    const int index = static_cast<int>(std::floor(AY / ItemHeight));
    return index < Count() ? index : -1;
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton == TMouseButton::mbLeft && !ControlsDrawnByOverlay()) {
        const int index = ItemAt(AY);
        // A press on the empty space below the rows keeps the current selection.
        if (index >= 0) SetItemIndex(index);
    }
}

void TListBox::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    const float opacity = AbsoluteOpacity();
    Frame(*canvas, LocalRect(), 0xFFFFFFFF, opacity);
    for (int i = 0; i < Count(); ++i) {
        const TRectF row(0, static_cast<float>(i) * ItemHeight, GetWidth(), static_cast<float>(i + 1) * ItemHeight);
        // Stops at the first row that starts at or below the bottom edge; a row that is only
        // partly inside is still painted.
        if (row.Top >= GetHeight()) break;
        if (i == FItemIndex) {
            canvas->Fill.Color = AccentColor;
            canvas->FillRect(row, 0, 0, AllCorners, opacity);
        }
        // Set anew for each row, as the highlight and the previous row's text leave their own
        // colours in the fill.
        canvas->Fill.Color = i == FItemIndex ? TAlphaColors::White : TAlphaColors::Black;
        TRectF text = row;
        text.Inflate(-4, 0);
        canvas->FillText(text, FItems[static_cast<size_t>(i)], false, opacity, TTextAlign::Leading);
    }
}

// ---------------------------------------------------------------- edit and check box

TEdit::TEdit(TComponent* AOwner) : TTextControl(AOwner) { SetSize(100, 22); }

void TEdit::Type(const std::string& AText)
{
    // ReadOnly blocks typed text only; SetText from the program still works.
    if (ReadOnly) return;
    const std::string before = GetText();
    SetText(AText);
    // SetText does not tell whether it changed anything, so the texts are compared here. OnChange
    // thus comes for typing, not for a text set by the program.
    if (GetText() != before) OnChange(this);
}

void TEdit::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    Frame(*canvas, LocalRect(), 0xFFFFFFFF, AbsoluteOpacity());
    PaintText(TTextAlign::Leading);
}

TCheckBox::TCheckBox(TComponent* AOwner) : TTextControl(AOwner) { SetSize(120, 19); }

void TCheckBox::SetIsChecked(bool AValue)
{
    if (AValue == FChecked) return;
    FChecked = AValue;
    Repaint();
    OnChange(this);
}

void TCheckBox::MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TTextControl::MouseClick(AButton, AShift, AX, AY);
    // The overlay passes the state it wants to SetIsChecked itself; toggling here as well would
    // turn that change back.
    if (AButton == TMouseButton::mbLeft && !ControlsDrawnByOverlay()) SetIsChecked(!FChecked);
}

void TCheckBox::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    // The box is at most 13 high and is centred: in a control 19 high it starts at 3, and in one
    // 10 high it shrinks to 10 and starts at 0.
    const float box = std::min(GetHeight(), 13.0f);
    const float top = (GetHeight() - box) / 2;
    Frame(*canvas, TRectF(0, top, box, top + box), FChecked ? AccentColor : 0xFFFFFFFF, AbsoluteOpacity());
    canvas->Fill.Color = FontColor;
    canvas->FillText(
        TRectF(box + 4, 0, GetWidth(), GetHeight()), GetText(), false, AbsoluteOpacity(), TTextAlign::Leading);
}

// ---------------------------------------------------------------- group box and memo

TGroupBox::TGroupBox(TComponent* AOwner) : TTextControl(AOwner) { SetSize(120, 100); }

void TGroupBox::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    const float opacity = AbsoluteOpacity();
    // The top line runs at 8.5, the middle of the caption's strip, which is 17 high.
    canvas->DrawRect(TRectF(0.5f, 8.5f, GetWidth() - 0.5f, GetHeight() - 0.5f), 0, 0, AllCorners, opacity,
        TStrokeBrush(TBrushKind::Solid, EdgeColor));
    canvas->Fill.Kind = TBrushKind::Solid;
    canvas->Fill.Color = FontColor;
    canvas->FillText(TRectF(8, 0, GetWidth() - 8, 17), GetText(), false, opacity, TTextAlign::Leading);
}

TMemo::TMemo(TComponent* AOwner) : TTextControl(AOwner) { SetSize(200, 100); }

void TMemo::Paint()
{
    TCanvas* canvas = PaintCanvas();
    if (ControlsDrawnByOverlay() || !canvas) return;
    Frame(*canvas, LocalRect(), 0xFFFFFFFF, AbsoluteOpacity());
    canvas->Fill.Color = FontColor;
    TRectF r = LocalRect();
    // Inset on all four sides, as wrapped text starts at the top: a memo of 200 by 100 leaves 192
    // by 92 for it.
    r.Inflate(-4, -4);
    canvas->FillText(r, GetText(), true, AbsoluteOpacity(), TTextAlign::Leading, TTextAlign::Leading);
}

} // namespace fmx
