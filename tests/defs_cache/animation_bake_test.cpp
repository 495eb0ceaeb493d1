// The bake of an animation on a model component: frames per mesh, their content by flags, the
// buffering states on the way, frame look-ups, resizing, and what survives a failing bake.

#include "bake_fixture.h"

#include "lib/defs/animation_caching.h"

#include "framework/core/log.h"
#include "framework/scene3d/ani_timer.h"
#include "tests/support/test_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace bake {
namespace {

using State = TAnimationBufferingState;

// The enumerator's value is the index into the table, so the names must stay in the enum's order
// and a new state needs an entry here; nothing checks the range.
const char* Name(State s)
{
    static const char* const names[] = {"None", "Started", "Caching", "Cached", "Ready"};
    return names[static_cast<int>(s)];
}

// The time the driver has reached when frame k is stored: one delta more than LastTime.
float TimeOfFrame(int k, float delta)
{
    // Adds delta by delta instead of multiplying, so that the float rounding follows the driver's
    // own running sum. With delta 2/119, frame 0 gives about 0.0168 s and frame 119 about 2.0168
    // s, one step past the duration.
    float t = 0;
    for (int i = 0; i <= k; ++i) t += delta;
    return t;
}

// Stride and offset count floats, not bytes: packed positions are 3 and 0. The size check comes
// first because the loop indexes f without a test of its own. ASSERT_EQ leaves only this helper,
// so a caller goes on after a failure and must guard its own indexing.
void ExpectPositions(const std::vector<float>& f, size_t stride, size_t offset, const std::vector<TPoint3D>& base,
    int meshIndex, float time, const std::string& where)
{
    ASSERT_EQ(f.size(), base.size() * stride) << where;
    for (size_t i = 0; i < base.size(); ++i) {
        const TPoint3D p = TStepModel::Pose(base[i], meshIndex, time);
        EXPECT_NEAR(f[i * stride + offset + 0], p.X, 1e-5) << where << " vertex " << i;
        EXPECT_NEAR(f[i * stride + offset + 1], p.Y, 1e-5) << where << " vertex " << i;
        EXPECT_NEAR(f[i * stride + offset + 2], p.Z, 1e-5) << where << " vertex " << i;
    }
}

// Same layout rules as ExpectPositions, but the expected pose is the joint's slide, which stops at
// duration. The tolerance is wider, 1e-4 instead of 1e-5, for values that come out of the real
// model's skinning.
void ExpectSlid(const std::vector<float>& f, size_t stride, size_t offset, const std::vector<TPoint3D>& base,
    float time, float duration, const std::string& where)
{
    ASSERT_EQ(f.size(), base.size() * stride) << where;
    for (size_t i = 0; i < base.size(); ++i) {
        const TPoint3D p = SlidPose(base[i], time, duration);
        EXPECT_NEAR(f[i * stride + offset + 0], p.X, 1e-4) << where << " vertex " << i;
        EXPECT_NEAR(f[i * stride + offset + 1], p.Y, 1e-4) << where << " vertex " << i;
        EXPECT_NEAR(f[i * stride + offset + 2], p.Z, 1e-4) << where << " vertex " << i;
    }
}

// The driver records the bake's calls to the model, which the real model cannot show.
TEST_F(BakeTest, TwoMeshesGetEveryFrameOfPositionsWithTheStatesOnTheWay)
{
    TAnimationDef* anim = AddAnimation(*model, "walk", 2.0f);
    TStepModel driver(model.get());
    // FindAnimation answers from the ids registered here; for an unregistered one it returns null.
    driver.Knows("walk");
    auto& timer = fmx::TAniThread::Instance();
    // Switched on beforehand, so that finding it off inside the bake and on again afterwards shows
    // that the bake did both.
    timer.SetEnabled(true);

    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), &driver);
    std::vector<std::string> states;
    bool timerOffInside = true;
    double frameTime = -1;
    caching.OnBeginAnimation = [&](TAnimationDef* d, fmx::TObject* inst, TAnimationCachingState s) {
        EXPECT_EQ(d, anim);
        EXPECT_EQ(inst, caching.Animation());
        EXPECT_EQ(s, TAnimationCachingState::Started);
        states.push_back(std::string("begin ") + Name(d->BufferingState()));
    };
    caching.OnBeginFrame = [&](TAnimationDef* d, fmx::TObject*, int32_t cur, int32_t total) {
        EXPECT_EQ(total, 120);
        if (cur == 0) states.push_back(std::string("frame0 ") + Name(d->BufferingState()));
        timerOffInside = timerOffInside && !timer.Enabled();
        frameTime = caching.FrameTime();
    };
    // Only the first and last frames record their state, which keeps the expected list at seven
    // entries. A frame in between adds an entry only when its state is not Caching, and that entry
    // breaks the comparison below.
    caching.OnCached = [&](TAnimationDef* d, fmx::TObject*, int32_t frame, TAnimationBuffer* buffer) {
        if (frame == 0 || frame == 119)
            states.push_back(buffer->Mesh()->Id() + std::to_string(frame) + " " + Name(d->BufferingState()));
        else if (d->BufferingState() != State::Caching)
            states.push_back("unexpected state at frame " + std::to_string(frame));
    };
    caching.OnEndFrame = [&](TAnimationDef* d, fmx::TObject*, int32_t cur, int32_t) {
        if (cur == 0) {
            // Asked on the baking thread itself, where the look-up has to return at once. From
            // another thread the same call waits, as AFrameAskedForDuringTheBakeWaitsForItsEnd
            // shows.
            EXPECT_EQ(d->GetNextCacheFrame(meshA, 0), nullptr) << "no frames before the bake is final";
        }
    };
    caching.OnEndAnimation = [&](TAnimationDef* d, fmx::TObject*, TAnimationCachingState s) {
        EXPECT_EQ(s, TAnimationCachingState::Finished);
        states.push_back(std::string("end ") + Name(d->BufferingState()));
    };

    anim->Cache(&caching);

    EXPECT_EQ(anim->CachingFlags, Flags({TAnimationCachingFlag::VertexPosition}));
    EXPECT_EQ(anim->FrameCount(), 120);
    // 120 frames have 119 gaps, so dividing by 119 puts the first frame's LastTime at 0 and the
    // last one's at the full 2 seconds.
    EXPECT_DOUBLE_EQ(frameTime, 2.0 / 119.0);
    // The order matters: the state is already Cached when mesh A reports its last frame, before B
    // has reported, and it is Ready by the time the end event fires.
    EXPECT_THAT(states,
        ::testing::ElementsAre(
            "begin None", "frame0 Started", "A0 Caching", "B0 Caching", "A119 Cached", "B119 Cached", "end Ready"));
    EXPECT_TRUE(anim->IsCached());
    EXPECT_TRUE(timerOffInside);
    EXPECT_TRUE(timer.Enabled());

    // Start, reset, one step per frame, reset, stop; LastTime runs 0 .. Duration.
    ASSERT_EQ(driver.Times.size(), 120u);
    EXPECT_EQ(driver.Journal, (std::vector<std::string>{"start", "reset", "reset", "stop"}));
    EXPECT_FLOAT_EQ(driver.Times.front(), 0.0f);
    // The driver notes the time before it adds the step, so the last entry is 119 steps of 2/119.
    // It is compared with a tolerance because those steps are summed as floats.
    EXPECT_NEAR(driver.Times.back(), 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(driver.Deltas.front(), static_cast<float>(2.0 / 119.0));
    EXPECT_EQ(caching.MeshBuffers(), nullptr) << "position copies are freed with the bake";

    // One buffer per mesh below the model, none for the model itself.
    ASSERT_NE(anim->Buffers(), nullptr);
    EXPECT_EQ(anim->Buffers()->Count(), 2);
    EXPECT_EQ(anim->Buffers()->Find(model.get()), nullptr);
    // Taken from what the driver received, so the expected times use the same float as the bake
    // and not the double behind it.
    const float delta = driver.Deltas.front();
    for (int m : {0, 1}) {
        TMeshDef* mesh = m == 0 ? meshA : meshB;
        SCOPED_TRACE(mesh->Id());
        TAnimationBuffer* buffer = anim->Buffers()->Items(mesh).get();
        EXPECT_TRUE(buffer->IsBuffered);
        EXPECT_EQ(buffer->BufferedFrames(), 120);
        ASSERT_EQ(buffer->Frames().size(), 120u);
        EXPECT_TRUE(mesh->IsStatic());
        ASSERT_NE(mesh->BufferObject(), nullptr);
        // Entry 0 of the driver's list is the model itself, hence m + 1. Pose takes the same index
        // and scales X by index + 1: at time t, A moves by 2t along X and B by 3t, so frames
        // swapped between the meshes would not match.
        const std::vector<TPoint3D>& base = driver.Meshes[static_cast<size_t>(m + 1)].Base;
        for (int k = 0; k < 120; ++k) {
            TMeshBufferObject& frame = *buffer->Frames()[static_cast<size_t>(k)];
            // A frame carries only what the animation changes; all 120 frames of a mesh point to
            // its one static buffer for the rest.
            EXPECT_EQ(frame.GetStaticBuffer(), mesh->BufferObject());
            EXPECT_FALSE(frame.ComponentAvailable(TMeshBufferComponent::All));
            ExpectPositions(Floats(Pushed(frame, TMeshBufferComponent::Vertex)), 3, 0, base, m + 1,
                TimeOfFrame(k, delta), "frame " + std::to_string(k));
        }
        // The meshes' own data was not skinned: only the copies were.
        EXPECT_EQ(driver.Meshes[static_cast<size_t>(m + 1)].Data.GetVertexBuffer().GetVertex(1), base[1]);
    }
}

// Frames are compared by address, so a copy would not pass. An index outside 0 to 119 falls back
// to frame 0, while a mesh without a buffer gives null: the model, a mesh from outside it, or a
// null pointer.
TEST_F(SlideTest, FrameLookUpsAfterTheBake)
{
    TAnimationDef* anim = AddSlide("walk", 2.0f);
    TVantrelModel* driver = Build();
    EXPECT_EQ(anim->GetNextCacheFrame(meshA, 0), nullptr) << "nothing baked";
    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), driver);
    anim->Cache(&caching);

    const auto& frames = anim->Buffers()->Items(meshB)->Frames();
    EXPECT_EQ(anim->GetNextCacheFrame(meshB, 5), frames[5].get());
    EXPECT_EQ(anim->GetNextCacheFrame(meshB, 119), frames[119].get());
    EXPECT_EQ(anim->GetNextCacheFrame(meshB, -1), frames[0].get());
    EXPECT_EQ(anim->GetNextCacheFrame(meshB, 120), frames[0].get());
    EXPECT_EQ(anim->GetNextCacheFrame(model.get(), 0), nullptr) << "the model has no buffer";
    TMeshDef stranger(nullptr);
    EXPECT_EQ(anim->GetNextCacheFrame(&stranger, 0), nullptr);
    EXPECT_EQ(anim->GetNextCacheFrame(nullptr, 0), nullptr);
}

TEST_F(SlideTest, AFrameAskedForDuringTheBakeWaitsForItsEnd)
{
    TAnimationDef* anim = AddSlide("walk", 0.5f);
    TVantrelModel* driver = Build();
    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), driver);
    std::thread renderer;
    // Atomic because the baking thread spins on it while the renderer sets it. The plain pointer
    // below needs no such care: it is read only after the join.
    std::atomic<bool> asked{false};
    TMeshBufferObject* seen = nullptr;
    caching.OnEndFrame = [&](TAnimationDef* d, fmx::TObject*, int32_t cur, int32_t) {
        // The thread is started once, at frame 0. Assigning a new thread to one that is still
        // joinable would end the program.
        if (cur != 0) return;
        // The definition pointer is captured by value, since it is a parameter of a callback that
        // returns while the thread may still be running. The locals captured by reference outlive
        // the join.
        renderer = std::thread([&, d] {
            asked = true;
            seen = d->GetNextCacheFrame(meshA, 3);
        });
        while (!asked) std::this_thread::yield();
        // Give the renderer time to reach the lock while frames are still being made.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    anim->Cache(&caching);
    // Joining first makes the renderer's write to the result visible here and lets the thread
    // object be destroyed.
    renderer.join();
    ASSERT_NE(seen, nullptr) << "the renderer ran before the bake was final";
    EXPECT_EQ(seen, anim->Buffers()->Items(meshA)->Frames()[3].get());
}

TEST_F(SlideTest, OneFrameAnimationStoresTheStartWithFrameTimeZero)
{
    TAnimationDef* anim = AddSlide("pose", 0.5f);
    anim->SetFrameRate(1); // Ceil(0.5 × 1) = 1 frame
    TVantrelModel* driver = Build();
    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), driver);
    anim->Cache(&caching);

    EXPECT_EQ(anim->FrameCount(), 1);
    // A single frame has no gap to divide the duration by, so the frame time is 0 and the one step
    // leaves the joint at its start; the stored positions are the bind positions.
    EXPECT_EQ(caching.FrameTime(), 0.0);
    TAnimationBuffer* buffer = anim->Buffers()->Items(meshA).get();
    ASSERT_EQ(buffer->Frames().size(), 1u);
    EXPECT_TRUE(buffer->IsBuffered);
    ExpectSlid(Floats(Pushed(*buffer->Frames()[0], TMeshBufferComponent::Vertex)), 3, 0, Base(meshA), 0.0f, 0.5f,
        "the only frame");
    EXPECT_EQ(anim->BufferingState(), State::Ready);
}

// Both reasons to do nothing must leave no trace: no events, no buffers and an unchanged state.
// The first case has no frames to make; the second has 60, but the model component offers no
// animation to play them.
TEST_F(SlideTest, NothingHappensWithoutFramesOrWithoutTheAnimationOnTheModel)
{
    struct Case {
        const char* name;
        float duration;
        bool modelKnowsIt;
    };
    for (const Case c : {Case{"no keys", 0.0f, true}, Case{"model lacks the id", 1.0f, false}}) {
        SCOPED_TRACE(c.name);
        TAnimationDef* anim = nullptr;
        if (c.modelKnowsIt) anim = AddSlide(std::string("anim_") + c.name, c.duration);
        // Loads the definition as it stands now, into a new component for each case. An animation
        // has to be added before this line for the component to have it.
        TVantrelModel* driver = Build();
        // Added after the model was built: the model has no animation for it.
        if (!c.modelKnowsIt) anim = AddSlide("anim_late", c.duration);
        TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), driver);
        int events = 0;
        caching.OnBeginAnimation = [&](auto...) { ++events; };
        caching.OnBeginFrame = [&](auto...) { ++events; };
        caching.OnEndAnimation = [&](auto...) { ++events; };
        anim->Cache(&caching);
        EXPECT_EQ(events, 0);
        EXPECT_EQ(anim->BufferingState(), State::None);
        EXPECT_EQ(anim->Buffers(), nullptr);
        // The count comes from the definition alone: 1 s at 60 frames a second gives 60, even
        // though the model cannot play it.
        EXPECT_EQ(anim->FrameCount(), c.duration > 0 ? 60 : 0) << "the frame data is prepared in any case";
    }
}

TEST_F(SlideTest, FrameContentFollowsTheFlags)
{
    using F = TAnimationCachingFlag;
    struct Case {
        const char* name;
        TAnimationCachingFlags flags;
        TMeshBufferComponent component;
        bool compressed;
        bool wholeVertex;
    };
    // Without VertexPosition the whole vertex is stored under All, whether the set is empty or
    // names AllAttributes. Compressed changes only how the bytes are kept, so the same position
    // check serves every row.
    const Case cases[] = {
        {"positions, compressed", Flags({F::VertexPosition, F::Compressed}), TMeshBufferComponent::Vertex, true, false},
        {"whole buffer", Flags({}), TMeshBufferComponent::All, false, true},
        {"whole buffer, flag AllAttributes", Flags({F::AllAttributes}), TMeshBufferComponent::All, false, true},
        {"whole buffer, compressed", Flags({F::Compressed}), TMeshBufferComponent::All, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each case tears down first and builds a new
        // model; the last case's state is left for the framework's own TearDown. The mesh pointers
        // change with every round and must not be kept across it.
        TearDown();
        SetUp();
        TAnimationDef* anim = AddSlide("walk", 0.25f); // 15 frames
        TVantrelModel* driver = Build();
        TAnimationCaching caching(model.get(), c.flags, driver);
        anim->Cache(&caching);

        // Baked in full whatever the flags, so the model still animates from its frames.
        EXPECT_EQ(anim->BufferingState(), State::Ready);
        const float delta = static_cast<float>(caching.FrameTime());
        // A mesh data filled from the definition supplies the vertex layout. Its sizes and offsets
        // are in bytes, and dividing by 4 turns them into float indices for the helpers.
        fmx::TMeshData layout;
        meshB->ApplyToMeshData(&layout);
        const fmx::TVertexBuffer& own = layout.GetVertexBuffer();
        // For positions alone, mesh B's 4 vertices make 12 floats per frame; for whole vertices
        // the stride is the full vertex size.
        const size_t stride = c.wholeVertex ? static_cast<size_t>(own.GetVertexSize()) / 4 : 3;
        const size_t offset = c.wholeVertex ? static_cast<size_t>(own.GetOffset(fmx::TVertexFormat::Vertex)) / 4 : 0;
        const size_t normal = static_cast<size_t>(own.GetOffset(fmx::TVertexFormat::Normal)) / 4;
        TAnimationBuffer* buffer = anim->Buffers()->Items(meshB).get();
        ASSERT_EQ(buffer->Frames().size(), 15u);
        EXPECT_TRUE(buffer->IsBuffered);
        for (int k : {0, 7, 14}) {
            TMeshBufferObject& frame = *buffer->Frames()[static_cast<size_t>(k)];
            std::vector<uint8_t> bytes;
            if (c.compressed) {
                EXPECT_FALSE(frame.ComponentAvailable(c.component));
                // A compressed component counts as not available, so Pushed would return nothing
                // for it; the bytes have to come from Decompress. The assertion stops the test
                // before that call if there is nothing compressed.
                ASSERT_TRUE(frame.GetIsCompressed(c.component));
                auto inflated = frame.Decompress(c.component);
                bytes.assign(inflated->Memory(), inflated->Memory() + inflated->Size());
            } else {
                EXPECT_FALSE(frame.GetIsCompressed(c.component));
                bytes = Pushed(frame, c.component);
            }
            const std::vector<float> f = Floats(bytes);
            ExpectSlid(f, stride, offset, Base(meshB), TimeOfFrame(k, delta), 0.25f, "frame " + std::to_string(k));
            // The empty check is needed because a failed size assertion in ExpectSlid does not
            // stop this loop. The value is the Z of the first vertex's normal, which stays 1 since
            // the joint only translates.
            if (c.wholeVertex && !f.empty()) {
                EXPECT_EQ(f[normal + 2], 1.0f) << "the other attributes come along";
            }
        }
    }
}

TEST_F(SlideTest, FrameCountChangesReplaceTheFramesOnlyWhenTheCountDiffers)
{
    TAnimationDef* anim = AddSlide("walk", 1.0f);
    TVantrelModel* driver = Build();
    TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), driver);
    anim->Cache(&caching);
    TAnimationBuffer* buffer = anim->Buffers()->Items(meshA).get();
    ASSERT_EQ(buffer->Frames().size(), 60u);
    // The address of the first frame tells whether the frames were kept or made anew.
    TMeshBufferObject* first = buffer->Frames()[0].get();

    buffer->SetFrameCount(60);
    EXPECT_EQ(buffer->Frames()[0].get(), first);
    EXPECT_EQ(buffer->BufferedFrames(), 60);
    EXPECT_TRUE(buffer->IsBuffered);
    anim->PrepareAnimationData(); // same rate: same count
    EXPECT_EQ(buffer->Frames()[0].get(), first);

    // Changing the rate resizes the existing buffers at once: 1 s at 30 gives 30 frames. They are
    // new and empty until another bake, with no frame counted as buffered, but already tied to
    // their mesh's static buffer.
    anim->SetFrameRate(30);
    for (TMeshDef* mesh : {meshA, meshB}) {
        TAnimationBuffer* b = anim->Buffers()->Items(mesh).get();
        EXPECT_EQ(b->Frames().size(), 30u);
        EXPECT_EQ(b->BufferedFrames(), 0);
        EXPECT_FALSE(b->IsBuffered);
        EXPECT_TRUE(Pushed(*b->Frames()[0], TMeshBufferComponent::Vertex).empty());
        EXPECT_EQ(b->Frames()[0]->GetStaticBuffer(), mesh->BufferObject());
    }
    // Resizing does not touch the state, so Ready alone does not say that the frames hold data;
    // IsBuffered does.
    EXPECT_EQ(anim->BufferingState(), State::Ready);

    // A negative count is taken as no frames, and the look-up then returns null instead of falling
    // back to frame 0.
    buffer->SetFrameCount(-1);
    EXPECT_TRUE(buffer->Frames().empty());
    EXPECT_EQ(anim->GetNextCacheFrame(meshA, 0), nullptr) << "a buffer without frames";
}

// The driver fails on demand; the real model has no failing step to offer.
TEST_F(BakeTest, AFailingStepPassesOnAfterEveryProtectionRan)
{
    for (bool timerWasOn : {true, false}) {
        SCOPED_TRACE(timerWasOn ? "timer on" : "timer off");
        TearDown();
        SetUp();
        // Both starting values are tried because the bake must restore what it found, not simply
        // switch the timer on.
        fmx::TAniThread::Instance().SetEnabled(timerWasOn);
        TAnimationDef* anim = AddAnimation(*model, "walk", 1.0f);
        TStepModel driver(model.get());
        driver.Knows("walk");
        // The driver counts skinnings from 1 and frames count from 0, with one skinning per frame,
        // so the fourth call falls in frame 3.
        driver.ThrowAtSkin = 4; // frame 3
        TAnimationCaching caching(model.get(), Flags({TAnimationCachingFlag::VertexPosition}), &driver);
        std::vector<int> endedFrames;
        bool ended = false;
        caching.OnEndFrame = [&](TAnimationDef*, fmx::TObject*, int32_t cur, int32_t) { endedFrames.push_back(cur); };
        caching.OnEndAnimation = [&](auto...) { ended = true; };

        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { anim->Cache(&caching); }), "skinning failed");
        EXPECT_EQ(endedFrames, (std::vector<int>{0, 1, 2, 3})) << "the failing frame still ends";
        EXPECT_FALSE(ended);
        // The same calls as in a successful bake: the second reset and the stop run while the
        // exception passes through.
        EXPECT_EQ(driver.Journal, (std::vector<std::string>{"start", "reset", "reset", "stop"}));
        EXPECT_EQ(fmx::TAniThread::Instance().Enabled(), timerWasOn);
        // The state must not stay at Caching after a failure; it ends as Ready, although the end
        // event was not raised.
        EXPECT_EQ(anim->BufferingState(), State::Ready);
        EXPECT_EQ(caching.MeshBuffers(), nullptr);
        // The count is 4 and not 3: the frame whose skinning failed is included.
        EXPECT_EQ(anim->Buffers()->Items(meshA)->BufferedFrames(), 4);
    }
    // The timer is one shared instance and the last round leaves it off, which would carry over
    // into later tests.
    fmx::TAniThread::Instance().SetEnabled(true);
}

// The drivers made by the factory count themselves, so that the made model's end is seen.
TEST_F(BakeTest, ModelComponentsAndMisuse)
{
    TAnimationDef* anim = AddAnimation(*model, "walk", 1.0f);
    auto message = [](auto f) { return test_support::MessageOf<fmx::Exception>(f); };
    const TAnimationCachingFlags flags = Flags({TAnimationCachingFlag::VertexPosition});

    // An ordinary component does not implement the bake's model interface, so the constructor
    // refuses it before any baking starts.
    fmx::TComponent plain(nullptr);
    EXPECT_EQ(message([&] { TAnimationCaching c(model.get(), flags, &plain); }),
        "failed to cache model animations - model not a valid TVantrelModel");

    // The factory is a static member, so a replacement outlasts this test; the installed one is
    // kept here and put back further down.
    const auto installed = TAnimationCaching::ModelFactory;
    TAnimationCaching::ModelFactory = nullptr;
    EXPECT_EQ(message([&] { TAnimationCaching c(model.get(), flags, nullptr); }),
        "failed to cache model animations - no model component class available");
    // What a factory returns goes through the same check as a model passed in, and fails with the
    // same message.
    TAnimationCaching::ModelFactory = [](TModelDef*) { return std::make_unique<fmx::TComponent>(nullptr); };
    EXPECT_EQ(message([&] { TAnimationCaching c(model.get(), flags, nullptr); }),
        "failed to cache model animations - model not a valid TVantrelModel");

    // A model made from the definition serves the bake and goes with the caching object.
    TAnimationCaching::ModelFactory = [](TModelDef* d) -> std::unique_ptr<fmx::TComponent> {
        auto m = std::make_unique<TStepModel>(d);
        // The driver must know the animation before it is handed over, as the caching object
        // creates it and the test has no other chance to register the id.
        m->Knows("walk");
        return m;
    };
    // Compared relative to this value, so drivers alive for other reasons do not disturb the
    // count.
    const int alive = TStepModel::Alive;
    {
        // The inner block ends the caching object's life before the count is read again, which
        // shows that the temporary model went with it.
        TAnimationCaching c(model.get(), flags, nullptr);
        EXPECT_TRUE(c.IsModelTemp());
        EXPECT_EQ(TStepModel::Alive, alive + 1);
        anim->Cache(&c);
        EXPECT_EQ(anim->Buffers()->Items(meshA)->BufferedFrames(), 60);
    }
    EXPECT_EQ(TStepModel::Alive, alive);
    TAnimationCaching::ModelFactory = installed;

    // These calls rely on the finished bake above: the argument must be a caching object, mesh A
    // already has its buffer, and the state is Ready.
    EXPECT_THROW(anim->Cache(&plain), fmx::EInvalidCast);
    EXPECT_THROW(anim->InitializeCaching(meshA), fmx::EListError) << "a mesh initialised twice";
    EXPECT_EQ(anim->StartCaching(meshA), nullptr) << "nothing to fill once Ready";
}

} // namespace
} // namespace bake
