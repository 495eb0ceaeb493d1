#pragma once
// A stand-in for the viewport that the scene objects find by its registered name, a
// hand-driven clock, and the class registration.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/core/dateutils.h"
#include "lib/defs/transform_def.h"
#include "lib/scene/control.h"
#include "lib/scene/mesh.h"
#include "lib/scene/scene_classes.h"
#include "lib/scene/transform.h"

namespace vantrel::scenetest {

// Registered as "Vantrel.Viewport.TVantrelViewport", with the input the controller takes over.
class TVantrelViewport : public fmx::TControl3D, public IVantrelViewportInput
{
    FMX_CLASS_INFO(TVantrelViewport, fmx::TControl3D, "Vantrel.Viewport")
public:
    using fmx::TControl3D::TControl3D;
    fmx::TMouseEvent& ViewportOnMouseDown() override { return OnMouseDown; }
    fmx::TMouseEvent& ViewportOnMouseUp() override { return OnMouseUp; }
    fmx::TMouseMoveEvent& ViewportOnMouseMove() override { return OnMouseMove; }
    fmx::TMouseWheelEvent& ViewportOnMouseWheel() override { return OnMouseWheel; }
    void BeginUpdate() override { ++Updates; }
    void EndUpdate() override { ++Updates; }
    int Updates = 0;
};

inline void RegisterSceneForTests()
{
    RegisterSceneClasses();
    fmx::RegisterClass(TVantrelViewport::ClassInfo());
}

// Stopwatches and timers read this clock while the object lives.
class TManualClock
{
public:
    TManualClock() { fmx::SetTimeStampSource(&Now); }
    ~TManualClock() { fmx::SetTimeStampSource(nullptr); }
    TManualClock(const TManualClock&) = delete;
    TManualClock& operator=(const TManualClock&) = delete;
    void AdvanceMs(int64_t AMs) { Current() += AMs * 1000000; }

private:
    static int64_t& Current()
    {
        static int64_t now = 1'000'000'000;
        return now;
    }
    static int64_t Now() { return Current(); }
};

class SceneTest : public ::testing::Test
{
protected:
    void SetUp() override { RegisterSceneForTests(); }
};

} // namespace vantrel::scenetest
