// The model definition's CacheAnimations: which animations it bakes, its log line, and the
// caching object's life.

#include "bake_fixture.h"

#include "framework/core/log.h"
#include "framework/core/rtti.h"

#include <gmock/gmock.h>

namespace bake {
namespace {

using State = TAnimationBufferingState;
using fmx::TValue;

// Gives each test a built model with three equally long animations, added in the order walk, run,
// idle. Tests act through Cache() and compare States().
class CacheAnimations : public SlideTest
{
protected:
    void SetUp() override
    {
        SlideTest::SetUp();
        walk = AddSlide("walk", 0.5f);
        run = AddSlide("run", 0.5f);
        idle = AddSlide("idle", 0.5f);
        Build();
    }
    void Cache(const std::vector<TValue>& selected)
    {
        model->CacheAnimations(selected, Flags({TAnimationCachingFlag::VertexPosition}), component.get());
    }
    // The order is fixed as walk, run, idle, so every expected list below reads by position.
    std::vector<State> States() const
    {
        return {walk->BufferingState(), run->BufferingState(), idle->BufferingState()};
    }

    TAnimationDef* walk = nullptr;
    TAnimationDef* run = nullptr;
    TAnimationDef* idle = nullptr;
};

// Matches the whole line with an exact count. The elapsed time varies between runs, so only its
// shape is checked: digits or commas, a point and two decimals, as in 1,234.56.
MATCHER_P(IsCachingLine, count, "")
{
    return ::testing::Value(arg,
        ::testing::MatchesRegex(
            "Caching " + std::to_string(count) + " animations: elapsed time [0-9,]+\\.[0-9][0-9] ms"));
}

TEST_F(CacheAnimations, EmptySelectionBakesEveryAnimationNotCachedYetOnce)
{
    run->SetBufferingState(State::Started); // already under way elsewhere: left alone
    {
        fmx::TLogCapture log;
        Cache({});
        // Three animations less the started run leave two to bake.
        EXPECT_THAT(log.Lines(), ::testing::ElementsAre(IsCachingLine(2)));
    }
    EXPECT_EQ(States(), (std::vector<State>{State::Ready, State::Started, State::Ready}));
    EXPECT_EQ(run->Buffers(), nullptr);
    EXPECT_EQ(idle->Buffers()->Items(meshB)->BufferedFrames(), 30);

    // Kept to compare identity: the second call must leave this same frame object in place, not
    // build an equal one.
    TMeshBufferObject* first = idle->Buffers()->Items(meshB)->Frames()[0].get();
    fmx::TLogCapture again;
    Cache({});
    EXPECT_THAT(again.Lines(), ::testing::ElementsAre(IsCachingLine(0)));
    EXPECT_EQ(idle->Buffers()->Items(meshB)->Frames()[0].get(), first) << "a second call bakes nothing";
}

TEST_F(CacheAnimations, SelectionByExactIdWithOtherValuesIgnored)
{
    struct Case {
        const char* name;
        std::vector<TValue> selected;
        std::vector<State> states;
        int count;
    };
    // In the first case "RUN" differs from run in case and 7 is no string, so only idle is baked.
    // The second list holds no id, yet it is not empty, so it must select nothing, whereas {}
    // selects all.
    const Case cases[] = {
        {"ids", {TValue("idle"), TValue(int32_t(7)), TValue("RUN")}, {State::None, State::None, State::Ready}, 1},
        {"numbers only", {TValue(int32_t(0)), TValue(1.0)}, {State::None, State::None, State::None}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the model for each case, otherwise idle would still be Ready from the first
        // case when the second expects None. The test framework's own SetUp and TearDown pair with
        // the first and last calls here.
        TearDown();
        SetUp();
        fmx::TLogCapture log;
        Cache(c.selected);
        EXPECT_EQ(States(), c.states);
        EXPECT_THAT(log.Lines(), ::testing::ElementsAre(IsCachingLine(c.count)));
    }
}

TEST_F(CacheAnimations, WithoutAnimationsNothingIsLoggedOrMade)
{
    TModelDef empty(nullptr, nullptr);
    // The factory is shared static state, so it is put back at the end for later tests.
    const auto installed = TAnimationCaching::ModelFactory;
    TAnimationCaching::ModelFactory = nullptr; // a model would have to be made: it must not be
    fmx::TLogCapture log;
    empty.CacheAnimations({}, Flags({TAnimationCachingFlag::VertexPosition}), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    TAnimationCaching::ModelFactory = installed;
}

// The driver fails on demand and counts itself; the real model does neither.
TEST_F(BakeTest, TheCachingObjectAndItsModelGoAlsoOnFailure)
{
    TAnimationDef* walk = AddAnimation(*model, "walk", 0.5f);
    TAnimationDef* run = AddAnimation(*model, "run", 0.5f);
    TAnimationDef* idle = AddAnimation(*model, "idle", 0.5f);
    const auto States = [&] {
        return std::vector<State>{walk->BufferingState(), run->BufferingState(), idle->BufferingState()};
    };
    const auto installed = TAnimationCaching::ModelFactory;
    TAnimationCaching::ModelFactory = [](TModelDef* d) -> std::unique_ptr<fmx::TComponent> {
        auto m = std::make_unique<TStepModel>(d);
        for (const char* id : {"walk", "run", "idle"}) m->Knows(id);
        // The first test expects 30 frames for this length, so 40 lies past walk's 30 and within
        // run's 31 to 60.
        m->ThrowAtSkin = 40; // during the second animation
        return m;
    };
    // A baseline, so the later check needs no assumption that the count starts at zero.
    const int alive = TStepModel::Alive;
    fmx::TLogCapture log;
    EXPECT_THROW(model->CacheAnimations({}, Flags({TAnimationCachingFlag::VertexPosition}), nullptr), fmx::Exception);
    TAnimationCaching::ModelFactory = installed;

    EXPECT_EQ(TStepModel::Alive, alive) << "the made model was freed with the caching object";
    // The throw comes during run, which is still expected to be Ready; idle was not reached and
    // stays None.
    EXPECT_EQ(States(), (std::vector<State>{State::Ready, State::Ready, State::None}));
    // A call that throws leaves no timing line, unlike one that bakes zero animations.
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
} // namespace bake
