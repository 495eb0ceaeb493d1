/*
 * Bakes a model's animation into per-mesh lists of vertex buffers, one per frame, and hands those
 * frames out for playback. Cache on the animation definition runs TAnimationCaching::Execute,
 * which steps the model through evenly spaced times; after each step EndFrame gives the vertices
 * back to the definition through StartCaching and CacheFrame. The definition's buffering state
 * orders the work: it goes from Started through Caching and Cached to Ready, StartCaching gives
 * out buffers only before Ready, and GetNextCacheFrame gives out frames only at Ready.
 */
#include "lib/defs/animation_caching.h"

#include <vector>

#include "framework/core/log.h"
#include "framework/core/syncobjs.h"
#include "framework/core/sysutils.h"
#include "framework/scene3d/ani_timer.h"
#include "lib/context/buffers.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

namespace vantrel {

// ---------------------------------------------------------------- bake

namespace {

// Runs AFinally after ABody, also when ABody raises (the exception then passes on).
template <class B, class F> void TryFinally(B&& ABody, F&& AFinally)
{
    // The second call stands outside the try block, so a cleanup that raises after a good run is
    // not run twice. A cleanup that raises during an error replaces the original exception.
    try {
        ABody();
    } catch (...) {
        AFinally();
        throw;
    }
    AFinally();
}

bool Has(TAnimationCachingFlags AFlags, TAnimationCachingFlag AFlag)
{
    // A flag's enumeration value is its bit position, not its mask: value 2 tests mask 4.
    return (AFlags & (1u << static_cast<unsigned>(AFlag))) != 0;
}

[[noreturn]] void RaiseNotAModel()
{
    throw fmx::Exception("failed to cache model animations - model not a valid TVantrelModel");
}

} // namespace

// ---------------------------------------------------------------- TAnimationBuffer

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim) : FMesh(AMesh), FAnimation(AAnim)
{
    if (FMesh) FMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() { FFrames.clear(); }

void TAnimationBuffer::SetFrameCount(int32_t AFrameCount)
{
    std::lock_guard guard(FLock);
    // An unchanged count leaves the frames and the fill count as they are. A different count
    // discards all frames, and pointers handed out by GetNextCacheFrame die with them.
    if (AFrameCount == static_cast<int32_t>(FFrames.size())) return;
    IsBuffered = false;
    FBufferedFrames = 0;
    FFrames.clear();
    TMeshBufferObject* shared = FMesh ? FMesh->BufferObject() : nullptr;
    for (int32_t i = 0; i < AFrameCount; ++i) FFrames.push_back(std::make_unique<TMeshBufferObject>(shared));
}

// ---------------------------------------------------------------- TAnimationDef: frames

void TAnimationDef::Cache(fmx::TObject* ACache)
{
    // Held for the whole bake. The caching calls made from Execute take the same lock again on
    // this thread, so it must be re-entrant, and GetNextCacheFrame on another thread waits until
    // the bake ends.
    fmx::TObjectLock lock(this);
    auto* caching = dynamic_cast<TAnimationCaching*>(ACache);
    if (!caching) throw fmx::EInvalidCast("Invalid class typecast");
    CachingFlags = caching->Flags();
    caching->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh)
{
    if (!AMesh) return;
    {
        fmx::TObjectLock lock(this);
        if (!FBuffers) FBuffers = std::make_unique<TAnimationBuffers>();
        // A model definition gets no buffer of its own, only the meshes found beneath it; the
        // recursion applies the same test to each of them.
        if (!dynamic_cast<TModelDef*>(AMesh)) {
            auto buffer = std::make_unique<TAnimationBuffer>(AMesh, this);
            TAnimationBuffer* added = buffer.get();
            FBuffers->Add(AMesh, std::move(buffer));
            added->FBufferedFrames = 0;
            added->SetFrameCount(FFrameCount);
        }
        AMesh->Traverse(false, [this](TTransformDef*, Integer, TTransformDef* AChild) {
            if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) InitializeCaching(mesh);
            return true;
        });
    }
    SetBufferingState(TAnimationBufferingState::Started);
}

TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh)
{
    fmx::TObjectLock lock(this);
    if (BufferingState() == TAnimationBufferingState::Ready || !FBuffers) return nullptr;
    const std::unique_ptr<TAnimationBuffer>* found = FBuffers->Find(AMesh);
    return found ? found->get() : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, fmx::TVertexBuffer* AVertices, fmx::TIndexBuffer* AIndices,
    TAnimationCachingFlags AFlags)
{
    fmx::TObjectLock lock(this);
    if (!ABuffer || !AVertices || !AIndices) return;
    if (ABuffer->FBufferedFrames >= FFrameCount ||
        static_cast<size_t>(ABuffer->FBufferedFrames) >= ABuffer->FFrames.size()) {
        SetBufferingState(TAnimationBufferingState::Cached);
        return;
    }
    // The state belongs to the animation, not to one mesh, so each mesh sets it back to Caching
    // before storing. With FFrameCount 3 and two meshes, the third call for the first mesh sets
    // Cached, the second mesh turns it to Caching again and its own third call back to Cached.
    SetBufferingState(TAnimationBufferingState::Caching);
    TMeshBufferObject& frame = *ABuffer->FFrames[static_cast<size_t>(ABuffer->FBufferedFrames)];
    const bool compressed = Has(AFlags, TAnimationCachingFlag::Compressed);
    if (Has(AFlags, TAnimationCachingFlag::VertexPosition)) {
        if (compressed)
            frame.SetCompressed(TMeshBufferComponent::Vertex,
                TAnimationFrameCompression::Compress(fmx::TVertexFormat::Vertex, *AVertices));
        else
            frame.PushData(TMeshBufferComponent::Vertex, AVertices);
    } else if (compressed) {
        frame.SetCompressed(TMeshBufferComponent::All,
            TAnimationFrameCompression::Compress(AVertices->GetBuffer(), AVertices->GetSize()));
    } else {
        frame.PushData(TMeshBufferComponent::All, AVertices->GetBuffer(), AVertices->GetSize());
    }
    ++ABuffer->FBufferedFrames;
    if (ABuffer->FBufferedFrames >= FFrameCount) SetBufferingState(TAnimationBufferingState::Cached);
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer)
{
    fmx::TObjectLock lock(this);
    if (ABuffer) ABuffer->IsBuffered = true;
}

void TAnimationDef::FinalizeCaching() { SetBufferingState(TAnimationBufferingState::Ready); }

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, Integer AFrame)
{
    fmx::TObjectLock lock(this);
    try {
        if (BufferingState() != TAnimationBufferingState::Ready || !FBuffers) return nullptr;
        const std::unique_ptr<TAnimationBuffer>* found = FBuffers->Find(AMesh);
        if (!found) return nullptr;
        const TAnimationBuffer::TFrameList& frames = (*found)->Frames();
        // A frame number outside the list falls back to the first frame: with 10 frames, both 10
        // and -1 give frame 0. Null is left for an empty list.
        if (AFrame >= 0 && static_cast<size_t>(AFrame) < frames.size())
            return frames[static_cast<size_t>(AFrame)].get();
        return frames.empty() ? nullptr : frames.front().get();
    } catch (const std::exception& e) {
        fmx::Log.d(std::string("GetNextCacheFrame failed - ") + e.what());
        throw;
    }
}

// ---------------------------------------------------------------- TAnimationCaching

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, fmx::TComponent* AModel)
    : fmx::TComponent(nullptr), FModelDef(ADef), FFlags(AFlags)
{
    if (AModel) {
        FBakeModel = dynamic_cast<IAnimationBakeModel*>(AModel);
        if (!FBakeModel) RaiseNotAModel();
        FModel = AModel;
        return;
    }
    if (!ModelFactory) throw fmx::Exception("failed to cache model animations - no model component class available");
    // The definition is lent to the temporary model: a hold of the lender's keeps the model's
    // release from freeing it.
    if (ADef) ADef->Hold();
    try {
        FOwnedModel = ModelFactory(ADef);
        FBakeModel = dynamic_cast<IAnimationBakeModel*>(FOwnedModel.get());
        if (!FBakeModel) RaiseNotAModel();
    } catch (...) {
        // The destructor does not run when a constructor raises, so the model and the hold are
        // undone here, in the same order as there.
        FOwnedModel.reset();
        if (ADef) ADef->Unhold();
        throw;
    }
    FModel = FOwnedModel.get();
    FIsModelTemp = true;
}

TAnimationCaching::~TAnimationCaching()
{
    FMeshBuffers.reset();
    FBakeModel = nullptr;
    FModel = nullptr;
    // The temporary model goes before the hold on the definition, because it may still use that
    // definition until it is freed.
    FOwnedModel.reset();
    if (FIsModelTemp && FModelDef) FModelDef->Unhold();
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef)
{
    IAnimationBakeModel& model = *FBakeModel;
    FAnimDef = AAnimDef;
    AAnimDef->PrepareAnimationData();
    FAnimation = model.FindAnimation(AAnimDef);
    // With no matching animation or no frames, the method ends before anything is started, so no
    // callbacks fire.
    if (!FAnimation) return;
    const int32_t total = AAnimDef->FrameCount();
    if (total < 1) return;
    // Frames include both ends of the animation, so the gaps are one fewer than the frames: a
    // duration of 2 with 5 frames gives a step of 0.5 and times 0, 0.5, 1, 1.5 and 2.
    FLastTime = 0;
    // A single frame shows the start: no step between frames to divide the duration into.
    FFrameTime = total > 1 ? AAnimDef->Duration() / static_cast<double>(total - 1) : 0.0;

    model.StartAnimation(FAnimation);
    fmx::TAniThread* timer = fmx::TAniThread::Existing();
    // The earlier setting is remembered, so a timer that was already off stays off after the bake.
    // The nested TryFinally restores it even when StopAnimation raises.
    const bool timerEnabled = timer && timer->Enabled();
    if (timer) timer->SetEnabled(false);
    TryFinally([&] { Bake(model); },
        [&] {
            TryFinally([&] { model.StopAnimation(FAnimation); },
                [&] {
                    if (timer) timer->SetEnabled(timerEnabled);
                });
        });
    if (OnEndAnimation) OnEndAnimation(FAnimDef, FAnimation, TAnimationCachingState::Finished);
}

void TAnimationCaching::Bake(IAnimationBakeModel& AModel)
{
    if (OnBeginAnimation) OnBeginAnimation(FAnimDef, FAnimation, TAnimationCachingState::Started);
    // Stands outside the guarded part: when it raises, Finish is not run and Prepare drops its own
    // copies.
    Prepare(AModel);
    const int32_t total = FAnimDef->FrameCount();
    TryFinally(
        [&] {
            AModel.ResetKeyAnimations(FAnimation);
            for (int32_t current = 0; current < total; ++current) {
                BeginFrame(current, total);
                TryFinally(
                    [&] {
                        // The time is summed in double and narrowed to float only for the call, so
                        // float rounding does not build up. The advance comes after the skinning,
                        // so the first frame is taken at time 0.
                        AModel.ProcessAnimationRemote(
                            FAnimation, static_cast<float>(FLastTime), static_cast<float>(FFrameTime));
                        AModel.AnimateSkins(FMeshBuffers.get());
                        FLastTime += FFrameTime;
                    },
                    [&] { EndFrame(current, total); });
            }
        },
        [&] { Finish(AModel); });
}

void TAnimationCaching::Prepare(IAnimationBakeModel& AModel)
{
    FMeshBuffers.reset();
    try {
        // Position-only copies to skin into. Without them every frame is taken from the
        // meshes' own data, which the skinning then moves.
        if (Has(FFlags, TAnimationCachingFlag::VertexPosition)) {
            FMeshBuffers = std::make_unique<TAnimationMeshBuffers>();
            AModel.VisitMeshes([this](TMeshDef* ADef, fmx::TMeshData& AData) {
                const fmx::TVertexBuffer& source = AData.GetVertexBuffer();
                if (!ADef || source.GetLength() <= 0) return;
                auto positions = std::make_unique<fmx::TVertexBuffer>(
                    fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, source.GetLength());
                for (int32_t i = 0; i < source.GetLength(); ++i) positions->SetVertex(i, source.GetVertex(i));
                FMeshBuffers->Add(ADef, std::move(positions));
            });
        }
        FAnimDef->InitializeCaching(AModel.GetBakeDef());
    } catch (...) {
        FMeshBuffers.reset();
        throw;
    }
}

void TAnimationCaching::Finish(IAnimationBakeModel& AModel)
{
    // The state still moves to Ready if the reset raises, as that change sits in the cleanup part.
    TryFinally([&] { AModel.ResetKeyAnimations(FAnimation); },
        [&] {
            FMeshBuffers.reset();
            FAnimDef->FinalizeCaching();
        });
}

void TAnimationCaching::BeginFrame(int32_t ACurrent, int32_t ATotal)
{
    if (OnBeginFrame) OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(int32_t ACurrent, int32_t ATotal)
{
    FBakeModel->VisitMeshes([&](TMeshDef* ADef, fmx::TMeshData& AData) {
        TAnimationBuffer* buffer = FAnimDef->StartCaching(ADef);
        if (!buffer) return;
        TryFinally(
            [&] {
                fmx::TVertexBuffer* vertices = &AData.GetVertexBuffer();
                if (FMeshBuffers)
                    if (std::unique_ptr<fmx::TVertexBuffer>* own = FMeshBuffers->Find(ADef)) vertices = own->get();
                FAnimDef->CacheFrame(buffer, vertices, &AData.GetIndexBuffer(), FFlags);
                if (OnCached) OnCached(FAnimDef, FAnimation, ACurrent, buffer);
            },
            [&] {
                // Checked after each mesh because the next mesh's CacheFrame sets the shared state
                // back to Caching; a single check after the visit would mark only the last mesh as
                // buffered.
                if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(buffer);
            });
    });
    if (OnEndFrame) OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

} // namespace vantrel
