#pragma once
// The swipe transition: the input page folded from one of its corners towards the mouse
// point, the back of the page (Back) on the folded flap and the target image (Target) where the
// page has been lifted away.

#include <string>

#include "framework/math/math3d.h"
#include "framework/scene3d/filters.h"

namespace vantrel {

class TVantrelSwipeFilter : public fmx::TFilter
{
public:
    TVantrelSwipeFilter();
    static std::string ClassName() { return "TVantrelSwipeFilter"; }
    static fmx::TFilterRec FilterAttr();

    // The fold as the last output-size computation left it, in texture coordinates (y down):
    // the dragged tip A, the folded corner A1, the fold line's crossings B (with the vertical
    // through A1) and C (with the horizontal through A1), the fold line and its parallel at the
    // fold depth as (slope, intercept), width / height, and the depth / width. A fold that
    // cannot be drawn (the fold line degenerate, or no depth) leaves everything 0 but K, and
    // the filter then outputs its input.
    fmx::TPointF APoint() const { return FAPoint; }
    fmx::TPointF A1Point() const { return FA1Point; }
    fmx::TPointF BPoint() const { return FBPoint; }
    fmx::TPointF CPoint() const { return FCPoint; }
    fmx::TPointF LineAB() const { return FLineAB; }
    fmx::TPointF LineAB1() const { return FLineAB1; }
    fmx::Single K() const { return FK; }
    fmx::Single Length() const { return FLength; }

protected:
    void ComputeOutputSize(int32_t& AWidth, int32_t& AHeight) override;
    void SetupPass(int32_t APass) override;

private:
    fmx::TPointF FAPoint;
    fmx::TPointF FA1Point;
    fmx::TPointF FBPoint;
    fmx::TPointF FCPoint;
    fmx::TPointF FLineAB;
    fmx::TPointF FLineAB1;
    fmx::Single FK = 0;
    fmx::Single FLength = 0;
};

} // namespace vantrel
