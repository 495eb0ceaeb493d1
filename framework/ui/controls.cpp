/*
 * Keeps a tree of controls laid out, repainted and reachable by the mouse. Setters store a value
 * and then trigger what depends on it: a new size realigns the children, while alignment, margins
 * and visibility realign the parent. AlignChildren places children through SetBounds, and a child
 * whose size changes realigns its own, which carries a layout down the tree. PaintTree descends
 * with a running origin and clip, a parent before its children; ObjectAtPoint asks the children
 * first, the last one foremost.
 */
#include "framework/ui/controls.h"

#include <algorithm>

#include "framework/ui/canvas.h"
#include "framework/ui/forms.h"

namespace fmx {

// Adds the enumerator's number to igiZoom, so the gesture identifiers must follow one another in
// the order of TInteractiveGesture.
int GestureIDOf(TInteractiveGesture AGesture) { return igiZoom + static_cast<int>(AGesture); }

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner) { }

TControl::~TControl()
{
    // The form may still point at this control for the mouse.
    if (TCommonCustomForm* form = Form()) {
        // Form walks up the parents, so this works only while the control is still linked to its
        // parent. Pointers to other controls are left alone.
        if (form->FCaptured == this) form->FCaptured = nullptr;
        if (form->FPressed == this) form->FPressed = nullptr;
        if (form->FMouseOver == this) form->FMouseOver = nullptr;
    }
}

void TControl::SetPosition(const TPointF& AValue)
{
    if (AValue == FPosition) return;
    // Asked for once before and once after the move, so that the place left behind is redrawn as
    // well as the new one.
    Repaint();
    FPosition = AValue;
    Repaint();
}

void TControl::SetSize(float AWidth, float AHeight)
{
    AWidth = std::max(AWidth, 0.0f);
    AHeight = std::max(AHeight, 0.0f);
    if (AWidth == FWidth && AHeight == FHeight) return;
    Repaint();
    FWidth = AWidth;
    FHeight = AHeight;
    // Handlers run with the new size already stored and before the children are aligned, so a
    // padding or margin they change is taken into account.
    Resize();
    Realign();
    Repaint();
}

void TControl::SetBounds(float ALeft, float ATop, float AWidth, float AHeight)
{
    // Both calls return early when nothing changes, so repeating a layout with the same result
    // costs no repaint and goes no deeper.
    SetPosition({ALeft, ATop});
    SetSize(AWidth, AHeight);
}

void TControl::Resize()
{
    OnResize(this);
    OnResized(this);
}

TControl* TControl::ParentControl() const { return dynamic_cast<TControl*>(GetParent()); }

TCommonCustomForm* TControl::Form() const
{
    // Starts at the parent and stops at the nearest form; a control that is not in a form's tree
    // gets null, which callers have to check.
    for (TFmxObject* p = GetParent(); p; p = p->GetParent())
        if (auto* form = dynamic_cast<TCommonCustomForm*>(p)) return form;
    return nullptr;
}

TCanvas* TControl::Canvas() const
{
    TCommonCustomForm* form = Form();
    return form ? &form->Canvas() : nullptr;
}

float TControl::SceneScale() const
{
    TCommonCustomForm* form = Form();
    return form ? form->GetSceneScale() : 1.0f;
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const
{
    // Adds up the positions of the control and its parent controls. A control at (5, 5) in a panel
    // at (10, 20) maps its local (1, 1) to (16, 26), in the coordinates of the form.
    TPointF p = APoint + FPosition;
    for (TControl* c = ParentControl(); c; c = c->ParentControl()) p = p + c->FPosition;
    return p;
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const { return APoint - LocalToAbsolute({0, 0}); }

TRectF TControl::AbsoluteRect() const
{
    const TPointF tl = LocalToAbsolute({0, 0});
    return {tl.X, tl.Y, tl.X + FWidth, tl.Y + FHeight};
}

void TControl::SetAlign(TAlignLayout AValue)
{
    if (AValue == FAlign) return;
    FAlign = AValue;
    ParentRealign();
}

void TControl::SetMargins(const TBounds& AValue)
{
    FMargins = AValue;
    ParentRealign();
}

void TControl::SetPadding(const TBounds& AValue)
{
    // Padding shrinks the room for the control's own children, so it realigns itself, whereas
    // margins concern the parent's layout.
    FPadding = AValue;
    Realign();
}

void TControl::ParentRealign()
{
    if (TControl* parent = ParentControl())
        parent->Realign();
    else if (TCommonCustomForm* form = dynamic_cast<TCommonCustomForm*>(GetParent()))
        form->Realign();
}

namespace {

// Places the aligned controls of a container in the rectangle `area`, the platform's order:
// the "Most" alignments take the outer strips, then top, bottom, left and right, then client.
void AlignChildren(const std::vector<TFmxObject*>& AChildren, TRectF area)
{
    auto place = [&](TControl* c, TAlignLayout align) {
        const TBounds m = c->GetMargins();
        switch (align) {
        case TAlignLayout::Top:
        case TAlignLayout::MostTop:
            // Each placed strip shrinks area for the controls after it. In an area 200 wide
            // starting at 0, a Top control 20 high with margins of 5 lands at (5, 5) with width
            // 190, and area.Top moves to 5 + 20 + 5 = 30.
            c->SetBounds(area.Left + m.Left, area.Top + m.Top, area.Width() - m.Left - m.Right, c->GetHeight());
            area.Top += c->GetHeight() + m.Top + m.Bottom;
            break;
        case TAlignLayout::Bottom:
        case TAlignLayout::MostBottom:
            c->SetBounds(area.Left + m.Left, area.Bottom - m.Bottom - c->GetHeight(), area.Width() - m.Left - m.Right,
                c->GetHeight());
            area.Bottom -= c->GetHeight() + m.Top + m.Bottom;
            break;
        case TAlignLayout::Left:
        case TAlignLayout::MostLeft:
            c->SetBounds(area.Left + m.Left, area.Top + m.Top, c->GetWidth(), area.Height() - m.Top - m.Bottom);
            area.Left += c->GetWidth() + m.Left + m.Right;
            break;
        case TAlignLayout::Right:
        case TAlignLayout::MostRight:
            c->SetBounds(area.Right - m.Right - c->GetWidth(), area.Top + m.Top, c->GetWidth(),
                area.Height() - m.Top - m.Bottom);
            area.Right -= c->GetWidth() + m.Left + m.Right;
            break;
        case TAlignLayout::Client:
        case TAlignLayout::Contents:
            // The area is not reduced here, so several client controls get the same rectangle and
            // lie over one another.
            c->SetBounds(area.Left + m.Left, area.Top + m.Top, area.Width() - m.Left - m.Right,
                area.Height() - m.Top - m.Bottom);
            break;
        case TAlignLayout::Center:
            // Moves the control to the middle of what the strips left over; its size stays and its
            // margins are not used.
            c->SetPosition(area.CenterPoint() - TPointF(c->GetWidth() / 2, c->GetHeight() / 2));
            break;
        default: break;
        }
    };
    static constexpr TAlignLayout order[][2] = {
        {TAlignLayout::MostTop, TAlignLayout::MostBottom},
        {TAlignLayout::MostLeft, TAlignLayout::MostRight},
        {TAlignLayout::Top, TAlignLayout::Bottom},
        {TAlignLayout::Left, TAlignLayout::Right},
        {TAlignLayout::Client, TAlignLayout::Contents},
        {TAlignLayout::Center, TAlignLayout::Center},
    };
    // The pass outranks the order of the children: a Left control added before a Top one still
    // starts below it. Within a pass the children's order decides, so the first Top control is the
    // uppermost.
    for (const auto& pass : order)
        for (TFmxObject* child : AChildren) {
            auto* c = dynamic_cast<TControl*>(child);
            // A hidden control takes up no room, which is why SetVisible realigns the parent.
            if (!c || !c->GetVisible()) continue;
            const TAlignLayout align = c->GetAlign();
            if (align == pass[0] || align == pass[1]) place(c, align);
        }
}

} // namespace

void TControl::Realign()
{
    // Handlers called while children are placed can come back here through ParentRealign; the flag
    // ends that recursion. Inside BeginUpdate the work is put off until EndUpdate.
    if (FRealigning || FUpdating > 0) return;
    FRealigning = true;
    try {
        AlignChildren(
            Children(), TRectF(FPadding.Left, FPadding.Top, FWidth - FPadding.Right, FHeight - FPadding.Bottom));
    } catch (...) {
        // If the flag stayed set after an exception, this control would never align its children
        // again.
        FRealigning = false;
        throw;
    }
    FRealigning = false;
}

void TCommonCustomForm::Realign() { AlignChildren(Children(), ClientRect()); }

void TControl::BeginUpdate()
{
    // Counts nested calls and passes them down, so the subtree holds back its layout until the
    // matching EndUpdate.
    ++FUpdating;
    for (TFmxObject* child : Children())
        if (auto* c = dynamic_cast<TControl*>(child)) c->BeginUpdate();
}

void TControl::EndUpdate()
{
    if (FUpdating == 0) return;
    // The children finish first: by the time this control realigns, their own counters have
    // dropped, and a child that gets a new size can lay out its children at once.
    for (TFmxObject* child : Children())
        if (auto* c = dynamic_cast<TControl*>(child)) c->EndUpdate();
    if (--FUpdating == 0) {
        Realign();
        Repaint();
    }
}

void TControl::SetVisible(bool AValue)
{
    if (AValue == FVisible) return;
    // The repaint is requested before hiding and after showing, so in both cases the control is
    // visible when it asks.
    if (!AValue) Repaint();
    FVisible = AValue;
    if (AValue) Repaint();
    ParentRealign();
}

bool TControl::ParentedVisible() const
{
    for (const TControl* c = this; c; c = c->ParentControl())
        if (!c->FVisible) return false;
    TCommonCustomForm* form = Form();
    // A control without a form counts as visible if it and its parent controls are.
    return !form || form->GetVisible();
}

void TControl::SetEnabled(bool AValue)
{
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Repaint();
}

void TControl::SetOpacity(float AValue)
{
    AValue = std::clamp(AValue, 0.0f, 1.0f);
    if (AValue == FOpacity) return;
    FOpacity = AValue;
    Repaint();
}

float TControl::AbsoluteOpacity() const
{
    // Opacities multiply up the tree: 0.5 inside a parent of 0.5 gives 0.25.
    float o = FOpacity;
    for (TControl* c = ParentControl(); c; c = c->ParentControl()) o *= c->FOpacity;
    return o;
}

void TControl::Repaint() { InvalidateRect(LocalRect()); }

void TControl::InvalidateRect(const TRectF& ARect)
{
    if (TCommonCustomForm* form = Form()) form->InvalidateRect(ARect);
}

TRectF TControl::DoGetUpdateRect()
{
    TRectF r = AbsoluteRect();
    // Clipping parents cut the rectangle down.
    for (TControl* c = ParentControl(); c; c = c->ParentControl())
        if (c->ClipChildren) {
            const TRectF p = c->AbsoluteRect();
            // For a control wholly outside a clipping parent, Right can end up less than Left;
            // such a rectangle covers nothing.
            r = TRectF(std::max(r.Left, p.Left), std::max(r.Top, p.Top), std::min(r.Right, p.Right),
                std::min(r.Bottom, p.Bottom));
        }
    return r;
}

bool TControl::ControlsDrawnByOverlay() const
{
    TCommonCustomForm* form = Form();
    return form && form->HasOverlay();
}

void TControl::PaintTree(TCanvas& ACanvas, const TPointF& AOrigin, const TRectF& AClip)
{
    // Leaving here skips the children too, so a control without width or height hides them even
    // when ClipChildren is off.
    if (!FVisible || FWidth <= 0 || FHeight <= 0) return;
    const TRectF local(AOrigin.X, AOrigin.Y, AOrigin.X + FWidth, AOrigin.Y + FHeight);
    ACanvas.SetOffset(AOrigin);
    ACanvas.SetClipRect(AClip);
    // Set only while the painting methods and their handlers run, and cleared on an exception as
    // well, so no pointer to the canvas is left behind.
    FPaintCanvas = &ACanvas;
    try {
        Painting();
        OnPainting(this, ACanvas, LocalRect());
        Paint();
        OnPaint(this, ACanvas, LocalRect());
    } catch (...) {
        FPaintCanvas = nullptr;
        throw;
    }
    FPaintCanvas = nullptr;
    // ClipChildren narrows the clip for the children only; the control's own painting was given
    // AClip.
    TRectF childClip = AClip;
    if (ClipChildren)
        childClip = TRectF(std::max(AClip.Left, local.Left), std::max(AClip.Top, local.Top),
            std::min(AClip.Right, local.Right), std::min(AClip.Bottom, local.Bottom));
    for (TFmxObject* child : Children())
        if (auto* c = dynamic_cast<TControl*>(child)) c->PaintTree(ACanvas, AOrigin + c->FPosition, childClip);
    // The children left their own offset and clip on the canvas, so both are set again before
    // AfterPaint draws over them.
    ACanvas.SetOffset(AOrigin);
    ACanvas.SetClipRect(AClip);
    AfterPaint();
}

void TControl::PaintTo(TCanvas& ACanvas, const TRectF& ARect)
{
    const TPointF savedOffset = ACanvas.Offset();
    // Paints at ARect's top left corner in the control's own size; ARect's width and height
    // neither scale nor clip it. Afterwards the offset is restored, while the clip is reset to no
    // limit.
    PaintTree(ACanvas, ARect.TopLeft(), TRectF(ARect.Left, ARect.Top, ARect.Left + FWidth, ARect.Top + FHeight));
    ACanvas.SetOffset(savedOffset);
    ACanvas.ResetClipRect();
}

void TControl::DoAddObject(TFmxObject* AObject)
{
    // The base class runs first, so the list of children is up to date when Realign reads it; the
    // same holds for removal.
    TFmxObject::DoAddObject(AObject);
    if (dynamic_cast<TControl*>(AObject)) {
        Realign();
        Repaint();
    }
}

void TControl::DoRemoveObject(TFmxObject* AObject)
{
    TFmxObject::DoRemoveObject(AObject);
    if (dynamic_cast<TControl*>(AObject)) {
        Realign();
        Repaint();
    }
}

void TControl::ParentChanged()
{
    TFmxObject::ParentChanged();
    Repaint();
}

// ---------------------------------------------------------------- input

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    FPressed = AButton == TMouseButton::mbLeft;
    OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) { OnMouseMove(this, AShift, AX, AY); }

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    OnMouseUp(this, AButton, AShift, AX, AY);
    // Cleared after the event, so a handler for the release still finds the control pressed.
    if (AButton == TMouseButton::mbLeft) FPressed = false;
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl::MouseClick(TMouseButton AButton, TShiftState, float, float)
{
    if (AButton == TMouseButton::mbLeft) Click();
}

void TControl::Click() { OnClick(this); }

void TControl::DoMouseEnter() { OnMouseEnter(this); }

void TControl::DoMouseLeave() { OnMouseLeave(this); }

void TControl::SetMouseOver(bool AValue)
{
    // Enter and leave are reported only on a change, with the flag already stored when the handler
    // runs.
    if (AValue == FIsMouseOver) return;
    FIsMouseOver = AValue;
    AValue ? DoMouseEnter() : DoMouseLeave();
}

void TControl::CMGesture(const TGestureEventInfo& AEventInfo, bool& AHandled)
{
    if (OnGesture) OnGesture(this, AEventInfo, AHandled);
}

bool TControl::PointInObjectLocal(float AX, float AY) const
{
    // The right and bottom edges are excluded, so of two controls side by side only one takes a
    // point on the shared edge.
    return AX >= 0 && AY >= 0 && AX < FWidth && AY < FHeight;
}

TFmxObject* TControl::ObjectAtPoint(const TPointF& AScreenPoint)
{
    if (!FVisible) return nullptr;
    const TPointF local = ScreenToLocal(AScreenPoint);
    const bool inside = PointInObjectLocal(local.X, local.Y);
    // Without ClipChildren the search goes on, because a child may reach beyond this control's
    // bounds and be hit there.
    if (ClipChildren && !inside) return nullptr;
    const auto& children = Children();
    // Children are painted first to last, so walking backwards finds the topmost one first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* c = dynamic_cast<TControl*>(*it))
            if (TFmxObject* hit = c->ObjectAtPoint(AScreenPoint)) return hit;
    // Tested after the children, so a disabled control is passed over while an enabled child
    // inside it can still be hit.
    if (inside && FEnabled && CheckHitTest(HitTest)) return this;
    return nullptr;
}

} // namespace fmx
