/*
 * Exercises a tree of skill groups, skills and sub-skills: its defaults, how skills level up and
 * activate their sub-skills, and how the system is saved and read back. Starting a level-up queues
 * a process that a worker thread times, but the result is applied on the main thread. The tests
 * therefore have to serve the main-thread queue themselves before they can see a new level. Saving
 * and loading run through string streams, so that the text can be inspected or written by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/core/threads.h"
#include "lib/gamedata/skills.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using test_support::MessageOf;
using Curve = TVantrelSkillLevelInterpolation;
using Clock = std::chrono::steady_clock;

namespace {

// Serves the main-thread queue until pred holds; false after 10 s.
template <class P> bool PumpUntil(P pred)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        // The worker's results reach the skills only while this thread serves its queue; with a
        // plain sleep here, a wait for a new level would run into the deadline.
        fmx::CheckSynchronize(10);
    }
    return true;
}

std::string SaveText(TVantrelSkillSystem& s)
{
    fmx::TStringStream out;
    s.SaveToStream(out);
    return out.DataString();
}

void LoadText(TVantrelSkillSystem& s, const std::string& text)
{
    fmx::TStringStream in(text);
    s.LoadFromStream(in);
}

} // namespace

TEST(SkillModel, Defaults)
{
    TVantrelSkillSystem system;
    EXPECT_EQ(system.Name().rfind("SkillSystem_", 0), 0u);
    TVantrelSkill* skill = system.AddGroup()->AddSkill();
    EXPECT_FLOAT_EQ(skill->Value(), 1.f);
    EXPECT_FLOAT_EQ(skill->Factor(), 1.f);
    EXPECT_EQ(skill->Level(), 0);
    EXPECT_EQ(skill->MaxLevel(), 0);
    EXPECT_EQ(skill->LevelingTime(), 1000);
    EXPECT_EQ(skill->Interpolation(), Curve::LinearInterpolation);
    EXPECT_EQ(skill->Icon(), -1);
    EXPECT_TRUE(skill->Enabled());
    EXPECT_FALSE(skill->Activated());
    EXPECT_FALSE(skill->GUID().IsEmpty());
    EXPECT_EQ(skill->NameMap().Count(), 1);
    EXPECT_EQ(skill->GetName().rfind("Skill-", 0), 0u);
    EXPECT_EQ(skill->DisplayName(), "TVantrelSkill");
    // An empty text removes the language's entry instead of storing it, which takes the count from
    // 1 to 0.
    skill->SetNames("en-us", "");
    EXPECT_EQ(skill->NameMap().Count(), 0);
}

TEST(SkillLeveling, Curves)
{
    TVantrelSkillSystem system;
    TVantrelSkill* s = system.AddGroup()->AddSkill();
    // Linear: the value grows by level times factor.
    float v = 1;
    std::vector<float> linear;
    // Each result is fed back as the next start value: 1+0=1, 1+1=2, 2+2=4, 4+3=7.
    for (int level = 0; level < 4; ++level) linear.push_back(v = s->ComputeNextValue(level, v, 1));
    EXPECT_EQ(linear, (std::vector<float>{1, 2, 4, 7}));

    // The start value 9 shows whether a curve uses it. The exponential results do not contain it,
    // so those curves replace the value instead of adding to it. The logarithm has base 2, as
    // level 4 gives 2, and a negative factor leaves the 9 in place. The last case is 1 + 2 * 3 =
    // 7.
    struct Case {
        Curve curve;
        int32_t level;
        float value, factor, expected;
    } cases[] = {
        {Curve::ExponentialInterpolation, 0, 9, 1, 1}, {Curve::ExponentialInterpolation, 1, 9, 1, 2.7182817f},
        {Curve::ExponentialInterpolation, 2, 9, 1, 7.389056f}, {Curve::ExponentialMinus1Interpolation, 0, 9, 1, 0},
        {Curve::LogarithmicInterpolation, 4, 9, 1, 2},
        {Curve::LogarithmicInterpolation, 0, 9, 1, 9}, // no finite logarithm: the value stays
        {Curve::LogarithmicInterpolation, 3, 9, -1, 9}, {Curve(200), 2, 1, 3, 7}, // an unknown curve is linear
    };
    for (const Case& c : cases) {
        s->SetInterpolation(c.curve);
        EXPECT_FLOAT_EQ(s->ComputeNextValue(c.level, c.value, c.factor), c.expected) << int(c.curve) << " " << c.level;
    }
}

TEST(SkillLeveling, HandOverRules)
{
    TVantrelSkillSystem system;
    TVantrelSkillGroup* g = system.AddGroup();
    TVantrelSkill* s = g->AddSkill();
    TVantrelSkill* sub = s->AddSkill();
    s->SetActivated(true);

    // At level 3 of 3 no process is created, hence the null result: activation moves straight to
    // the sub-skill and the level stays.
    s->SetMaxLevel(3);
    s->SetLevel(3);
    EXPECT_EQ(s->StartLevelingUp(), nullptr); // hands over at once
    EXPECT_FALSE(s->Activated());
    EXPECT_TRUE(sub->Activated());
    EXPECT_EQ(s->Level(), 3);

    // With no sub-skill able to take over, a level-up starts even though the maximum is already
    // reached.
    sub->SetEnabled(false);
    EXPECT_NE(s->StartLevelingUp(), nullptr); // a disabled sub-skill never takes over
    EXPECT_EQ(s->StartLevelingUp(), nullptr); // refused while one is pending
    // Drops the queued level-up so that it cannot mix with the direct ApplyLevel call below.
    system.Leveling()->ClearProcesses();
    EXPECT_EQ(system.Leveling()->PendingCount(), 0);

    // The level-up that reaches the last level hands over.
    sub->SetEnabled(true);
    sub->SetActivated(false);
    s->SetActivated(true);
    // From 2 of 3, applying level 3 reaches the maximum, so the same call also activates the
    // destination, without the worker taking part.
    s->SetLevel(2);
    EXPECT_TRUE(s->ApplyLevel(3, 5, sub));
    EXPECT_TRUE(sub->Activated());
    // A maximum of -1 rules out a hand-over, while 0 permits it. A null destination is refused in
    // either case.
    s->SetMaxLevel(-1);
    EXPECT_FALSE(s->CanHandOver(sub));
    s->SetMaxLevel(0);
    EXPECT_TRUE(s->CanHandOver(sub));
    EXPECT_FALSE(s->CanHandOver(nullptr));
}

TEST(SkillLeveling, WorkerAppliesOnTheMainThread)
{
    for (int32_t time : {0, 50}) {
        TVantrelSkillSystem system;
        // MaxLevel is 0 by default, but without a sub-skill there is nobody to hand over to, so
        // the skill keeps levelling.
        TVantrelSkill* s = system.AddGroup()->AddSkill();
        s->SetLevelingTime(time);
        TVantrelSkillProcess* p = s->StartLevelingUp();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(s->Level(), 0); // nothing changes before the process is applied
        const auto start = Clock::now();
        ASSERT_TRUE(PumpUntil([&] { return s->Level() == 1; })) << time;
        // Only a lower bound is checked, because the worker looks at its processes in passes and
        // may be late.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(time));
        EXPECT_FLOAT_EQ(s->Value(), 1.f);
        // The new level can show before the process has left the list, and a start is refused
        // while one is pending, so the list has to drain first.
        EXPECT_TRUE(PumpUntil([&] { return system.Leveling()->PendingCount() == 0; }));
        ASSERT_NE(s->StartLevelingUp(), nullptr);
        ASSERT_TRUE(PumpUntil([&] { return s->Level() == 2; }));
        // The step uses the level before the increase: the first adds 0 to 1, the second adds 1 *
        // 1 and gives 2.
        EXPECT_FLOAT_EQ(s->Value(), 2.f);
    }
}

TEST(SkillLeveling, PendingProcessSurvivesSaveAndLoad)
{
    std::string text;
    std::string guid;
    {
        TVantrelSkillSystem a;
        TVantrelSkill* s = a.AddGroup()->AddSkill();
        s->SetLevelingTime(900);
        // Kept as text because the first system, and the skill with it, is gone by the time the
        // loaded copy is looked up.
        guid = s->GUID().ToString();
        s->StartLevelingUp();
        // Wait until the worker has started it, then let time pass.
        ASSERT_TRUE(PumpUntil([&] {
            bool started = false;
            a.Leveling()->WithProcesses([&](const auto& list) { started = !list.empty() && list[0]->IsStarted(); });
            return started;
        }));
        // 300 of the 900 ms pass here, so the save catches the process started but unfinished,
        // with progress to store.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        text = SaveText(a);
        EXPECT_EQ(s->Level(), 0);
    } // destroying the system discards the pending level-up

    TVantrelSkillSystem b;
    LoadText(b, text);
    TVantrelSkill* s = b.FindSkillByGUID(fmx::StringToGUID(guid));
    ASSERT_NE(s, nullptr);
    // ASSERT_EQ in the callback leaves only the lambda. If it fails, progress stays -1 and the
    // check after it fails too.
    int64_t progress = -1;
    b.Leveling()->WithProcesses([&](const auto& list) {
        ASSERT_EQ(list.size(), 1u);
        progress = list[0]->Progress();
    });
    EXPECT_GE(progress, 300);
    ASSERT_TRUE(PumpUntil([&] { return s->Level() == 1; }));
    EXPECT_FLOAT_EQ(s->Value(), 1.f);
}

TEST(SkillLeveling, DestructionDuringAHandOverFinishes)
{
    std::atomic<bool> done{false};
    // A deadlock would hang the test run, so a second thread ends the process after 20 seconds.
    // _Exit skips destructors and exit handlers, which could get stuck as well.
    std::thread watchdog([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            std::fprintf(stderr, "skill system destruction deadlocked\n");
            std::_Exit(1);
        }
    });
    {
        auto system = std::make_unique<TVantrelSkillSystem>();
        TVantrelSkill* s = system->AddGroup()->AddSkill();
        s->SetLevelingTime(0);
        s->StartLevelingUp();
        // Without pumping, the worker's next pass blocks in the hand-over.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // The worker is waiting for this thread, and this thread is now inside the destructor.
        // Destruction therefore has to release the waiting worker before it can wait for it to
        // end.
        system.reset();
    }
    // Has to be set before the join; otherwise the watchdog would run to its deadline and end the
    // process.
    done = true;
    watchdog.join();
    // What the worker had posted is gone with it.
    fmx::CheckSynchronize(0);
}

TEST(SkillFile, RoundTrip)
{
    TVantrelSkillSystem a;
    a.SetLanguage(2);
    a.SetPosition({1.5f, 2});
    TVantrelSkillGroup* g = a.AddGroup();
    // Looks like a number but has to stay text: read as one, it would lose its leading zeros.
    g->SetDisplayName("007");
    g->SetNames("de-de", "Kampf <&>");
    TVantrelSkill* s = g->AddSkill();
    s->SetDisplayName("sword");
    // 0.1f is not exactly 0.1, and the file should show the short form "0.1" instead of the digits
    // of the stored float.
    s->SetValue(0.1f);
    s->SetFactor(2.5f);
    s->SetInterpolation(Curve::ExponentialMinus1Interpolation);
    s->SetLevel(4);
    s->SetMaxLevel(9);
    s->SetLevelingTime(60000);
    s->SetActivated(true);
    // A whole-number double, so the file has to record enough to bring it back as tkFloat and not
    // as an integer.
    s->SetData(fmx::TValue(2.0));
    s->SetIcon(3);
    TVantrelSkill* sub = s->AddSkill();
    sub->SetDisplayName("sub");
    std::string text = SaveText(a);
    EXPECT_NE(text.find("<data />"), std::string::npos) << text; // the sub-skill's empty data
    EXPECT_NE(text.find("<value>0.1</value>"), std::string::npos);

    TVantrelSkillSystem b;
    // Because of this group the loaded one is at index 1, and the count is 2.
    b.AddGroup(); // reading appends
    LoadText(b, text);
    EXPECT_EQ(b.Name(), a.Name());
    EXPECT_EQ(b.Language(), 2);
    EXPECT_FLOAT_EQ(b.Position().X, 1.5f);
    ASSERT_EQ(b.Groups()->Count(), 2);
    TVantrelSkillGroup* g2 = b.Groups()->Items(1);
    EXPECT_EQ(g2->DisplayName(), "007");
    EXPECT_EQ(g2->GUID(), g->GUID());
    EXPECT_EQ(g2->GetNames("de-de"), "Kampf <&>");
    TVantrelSkill* s2 = g2->FindSkillByName("sword");
    ASSERT_NE(s2, nullptr);
    EXPECT_FLOAT_EQ(s2->Value(), 0.1f);
    EXPECT_FLOAT_EQ(s2->Factor(), 2.5f);
    EXPECT_EQ(s2->Interpolation(), Curve::ExponentialMinus1Interpolation);
    EXPECT_EQ(s2->Level(), 4);
    EXPECT_EQ(s2->MaxLevel(), 9);
    EXPECT_EQ(s2->LevelingTime(), 60000);
    EXPECT_TRUE(s2->Activated());
    EXPECT_EQ(s2->Data().Kind(), fmx::tkFloat);
    EXPECT_EQ(s2->Icon(), 3);
    ASSERT_EQ(s2->Skills()->Count(), 1);
    EXPECT_TRUE(s2->Skills()->Items(0)->Data().IsEmpty());
    // Starts out null; the call creates the map and keys it by display name.
    std::unique_ptr<std::map<std::string, TVantrelSkill*>> active;
    g2->GetActivatedSkills(active);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->count("sword"), 1u);
}

TEST(SkillFile, ReaderRules)
{
    const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    const std::string sub = "{11111111-2222-3333-4444-555555555555}";
    auto skillsystem = [&](const std::string& body, const std::string& attrs = "") {
        return "<skillsystem id=\"S\"" + attrs + ">" + body + "</skillsystem>";
    };
    // Sub-skill nested inside the skill, odd letter case in the field names, and a level of 5
    // above the maximum of 2, which the reader accepts without clamping.
    const std::string groups = "<groups><group guid=\"{99999999-2222-3333-4444-555555555555}\"><skills><skill guid=\"" +
        guid + "\"><LEVEL>5</LEVEL><Max-Level>2</Max-Level><skills><skill guid=\"" + sub +
        "\"/></skills></skill></skills></group></groups>";
    // Elements are read in document order, so processes placed before the groups cannot find their
    // skill. In the last case the skill is found, but the destination lookup does not reach a
    // skill nested in another one.
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"<other/>", "root node \"skillsystem\" not found!"},
        {skillsystem(""), "skill groups not found!"},
        {skillsystem("<processes><process skill=\"" + guid + "\"/></processes>" + groups),
            "failed to load leveling process - skill not found"},
        {skillsystem(groups + "<processes><process skill=\"" + guid + "\" dest=\"" + sub + "\"/></processes>"),
            "failed to load leveling process - destination not found"},
    };
    for (const Case& c : cases) {
        // Reading appends, so each case gets a fresh system and sees no groups from the one
        // before.
        TVantrelSkillSystem s;
        EXPECT_EQ(MessageOf<fmx::Exception>([&] { LoadText(s, c.text); }), c.message) << c.text;
    }

    TVantrelSkillSystem s;
    LoadText(s,
        skillsystem(groups + "<processes><process/><process skill=\"" + guid +
                "\" to-level=\"6\" progress=\"0\"/>"
                "</processes>",
            " position=\"x;4\""));
    // In "x;4" the unreadable part becomes 0 and the other is kept.
    EXPECT_FLOAT_EQ(s.Position().X, 0.f);
    EXPECT_FLOAT_EQ(s.Position().Y, 4.f);
    TVantrelSkill* skill = s.FindSkillByGUID(fmx::StringToGUID(guid));
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->Level(), 5); // field names in any case
    EXPECT_EQ(skill->MaxLevel(), 2);
    // The process without a skill is dropped; the unstarted one waits for the worker.
    EXPECT_EQ(s.Leveling()->PendingCount(), 1);

    // A position needs exactly two parts; with three or one, both coordinates stay 0, even where
    // the numbers themselves are readable.
    for (const char* pos : {"1.5;2;3", "7"}) {
        TVantrelSkillSystem t;
        LoadText(t, skillsystem(groups, std::string(" position=\"") + pos + "\""));
        EXPECT_FLOAT_EQ(t.Position().X, 0.f) << pos;
        EXPECT_FLOAT_EQ(t.Position().Y, 0.f) << pos;
    }

    test_support::TempDir dir("skills_missing");
    // Checks only that loading a missing file throws, whatever the message says.
    EXPECT_NE(MessageOf<fmx::Exception>([&] { s.LoadFromFile(dir / "none.ssf"); }), test_support::kNoException);
}
