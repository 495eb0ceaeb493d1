/*
 * Steps an animation by hand and compares the times its frames show with a table of expected ones.
 * A subclass records the current time in every processed frame, and a single loop runs each table
 * row through the same start, tick and stop sequence, so a new case needs only a new row.
 */
#include "framework/scene3d/ani_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fmx::Single;

// Records the time each processed frame showed.
class TRecordingAnimation : public fmx::TAnimation
{
public:
    std::vector<Single> Shown;
    bool Finished = false;
    TRecordingAnimation()
    {
        OnFinish = [this](fmx::TObject*) { Finished = true; };
    }

protected:
    void ProcessAnimation() override { Shown.push_back(CurrentTime()); }
};

// Deltas and Expected pair up one to one, as each tick shows one frame. In the auto-reverse row, 1
// reaches the end, 0 stays there, and two halves lead back to 0, where it finishes.
struct TStepCase {
    const char* Name;
    bool Loop, AutoReverse, Inverse;
    std::vector<Single> Deltas;
    std::vector<Single> Expected; // times shown after Start's first frame
    bool Finished;
};

TEST(AnimationSteps, EachEndCountsOnlyWhenTheAnimationRunsTowardsIt)
{
    const TStepCase cases[] = {
        {"a zero step at the start of a loop stays there", true, false, false, {0, 0.25f}, {0, 0.25f}, false},
        {"a zero step at the start of a one-shot does not finish it", false, false, false, {0, 0.5f}, {0, 0.5f}, false},
        {"a zero step at the end of an inverse loop stays there", true, false, true, {0, 0.25f}, {1, 0.75f}, false},
        {"a forward loop wraps at its end", true, false, false, {0.5f, 0.5f}, {0.5f, 0}, false},
        {"an inverse loop wraps at its start", true, false, true, {0.5f, 0.5f}, {0.5f, 1}, false},
        {"a forward loop keeps the time past its end", true, false, false, {0.75f, 0.5f}, {0.75f, 0.25f}, false},
        {"an inverse loop keeps the time past its start", true, false, true, {0.75f, 0.5f}, {0.25f, 0.75f}, false},
        {"an auto-reversing loop turns back by the time past its end", true, true, false, {0.75f, 0.5f}, {0.75f, 0.75f},
            false},
        {"a step longer than a cycle keeps only the part past whole cycles", true, false, false, {2.25f}, {0.25f},
            false},
        {"a one-shot finishes at its end", false, false, false, {0.75f, 0.5f}, {0.75f, 1}, true},
        {"auto-reverse turns at the end and finishes at the start", false, true, false, {1, 0, 0.5f, 0.5f},
            {1, 1, 0.5f, 0}, true},
    };
    for (const TStepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingAnimation a;
        // With a duration of 1, the deltas read as fractions of a cycle.
        a.Duration = 1;
        a.Loop = c.Loop;
        a.AutoReverse = c.AutoReverse;
        a.Inverse = c.Inverse;
        a.Start();
        // Start already shows a frame, which would shift every expected time by one place.
        a.Shown.clear();
        for (Single d : c.Deltas) a.ProcessTick(0, d);
        EXPECT_EQ(a.Shown, c.Expected);
        EXPECT_EQ(a.Finished, c.Finished);
        // Looping cases never finish by themselves, so they are stopped before the object goes
        // away.
        a.Stop();
    }
}

} // namespace
