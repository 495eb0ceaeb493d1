#pragma once
// The animation bake: an animation is played once step by step on a model component, outside
// the shared animation timer, and after every step the skinned vertices of each mesh are kept
// as one frame (a GPU buffer object of that mesh). Playing it later selects the stored frame
// for the current time instead of skinning on the CPU.
//
// TAnimationDef keeps the frames per mesh in TAnimationBuffer objects (animation_def.h);
// TAnimationCaching drives the bake; TAnimationFrameCompression (lib/utils/frame_compression.h)
// packs and compresses frame data.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/streams.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/defs/animation_types.h"
#include "lib/utils/frame_compression.h"

namespace vantrel {

class TAnimationDef;
class TMeshBufferObject;
class TMeshDef;
class TModelDef;

// The state argument of the begin and end notifications of a bake.
enum class TAnimationCachingState : uint8_t { Started, Finished };

// AInstance is always the model's animation component being baked.
using TOnAnimationNotify =
    std::function<void(TAnimationDef* ADef, fmx::TObject* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy =
    std::function<void(TAnimationDef* ADef, fmx::TObject* AInstance, int32_t ACurrent, int32_t ATotal)>;
class TAnimationBuffer;
using TOnAnimationCachedNotify =
    std::function<void(TAnimationDef* ADef, fmx::TObject* AInstance, int32_t AFrame, TAnimationBuffer* ABuffer)>;

// The frames of one mesh for one animation, in frame order. Every frame shares the mesh's own
// buffer object (its vertex and index data) as its static buffer and holds one component.
class TAnimationBuffer : public fmx::TObject
{
public:
    using TFrameList = std::vector<std::unique_ptr<TMeshBufferObject>>;

    // Makes AMesh static, so that it gets the buffer object the frames share.
    TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim);
    ~TAnimationBuffer() override;
    TAnimationBuffer(const TAnimationBuffer&) = delete;
    TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

    TMeshDef* Mesh() const { return FMesh; }
    TAnimationDef* Animation() const { return FAnimation; }
    // All frames stored.
    bool IsBuffered = false;
    const TFrameList& Frames() const { return FFrames; }
    int32_t BufferedFrames() const { return FBufferedFrames; }

    // The same count keeps the frames. Another count frees them and makes that many empty
    // frames on the mesh's buffer object as it is now (none when the mesh has none yet);
    // a negative count leaves none.
    void SetFrameCount(int32_t AFrameCount);

private:
    friend class TAnimationDef;
    TMeshDef* FMesh;           // not owned
    TAnimationDef* FAnimation; // not owned
    TFrameList FFrames;
    int32_t FBufferedFrames = 0;
    std::recursive_mutex FLock; // SetFrameCount
};

// An animation's buffers by mesh definition; owns them.
class TAnimationBuffers : public fmx::TDictionary<TMeshDef*, std::unique_ptr<TAnimationBuffer>>
{ };

// The position-only copies of the meshes' vertices that a bake skins into; owns them.
class TAnimationMeshBuffers : public fmx::TDictionary<TMeshDef*, std::unique_ptr<fmx::TVertexBuffer>>
{ };

// What the bake needs of a model scene component. The model component implements it; a
// component that does not is no valid model for a bake.
class IAnimationBakeModel
{
public:
    virtual ~IAnimationBakeModel() = default;

    // The definition the model was built from.
    virtual TMeshDef* GetBakeDef() = 0;
    // The model's animation component stored under ADef's Id (exact), or null.
    virtual fmx::TComponent* FindAnimation(TAnimationDef* ADef) = 0;
    // Start makes the animation current and enables its key animations; Stop disables them.
    virtual void StartAnimation(fmx::TComponent* AAnimation) = 0;
    virtual void StopAnimation(fmx::TComponent* AAnimation) = 0;
    // Moves every key animation of the animation's skeleton back to its first frame.
    virtual void ResetKeyAnimations(fmx::TComponent* AAnimation) = 0;
    // Advances every key animation of the skeleton by ADeltaTime and applies it to the joints.
    virtual void ProcessAnimationRemote(fmx::TComponent* AAnimation, float ATime, float ADeltaTime) = 0;
    // Skins with every armature the model owns, in component order: into AMeshBuffers[mesh
    // definition] when given and present (packed positions), else into the mesh's own data.
    virtual void AnimateSkins(TAnimationMeshBuffers* AMeshBuffers) = 0;
    // The model and its sub-meshes, depth first, each mesh before its children.
    using TMeshVisitor = std::function<void(TMeshDef* ADef, fmx::TMeshData& AData)>;
    virtual void VisitMeshes(const TMeshVisitor& AVisit) = 0;
};

// Drives the bake of a model's animations on one model component (made from the definition
// when none is given). Lives for one round of baking.
class TAnimationCaching : public fmx::TComponent
{
    FMX_CLASS_INFO(TAnimationCaching, fmx::TComponent, "Vantrel.DefTypes.Cache")
public:
    // Builds a model component (without owner) from a definition; installed by the scene
    // subsystem. The result must implement IAnimationBakeModel.
    using TModelFactory = std::unique_ptr<fmx::TComponent> (*)(TModelDef* ADef);
    static inline TModelFactory ModelFactory = nullptr;

    // AModel is not owned. Null: a model is made from ADef through ModelFactory and freed with
    // this object. A component that is no bake model raises.
    TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, fmx::TComponent* AModel);
    ~TAnimationCaching() override;

    TModelDef* ModelDef() const { return FModelDef; }
    TAnimationDef* AnimDef() const { return FAnimDef; }
    TAnimationCachingFlags Flags() const { return FFlags; }
    fmx::TComponent* Model() const { return FModel; }
    bool IsModelTemp() const { return FIsModelTemp; }
    fmx::TComponent* Animation() const { return FAnimation; }
    double LastTime() const { return FLastTime; }
    double FrameTime() const { return FFrameTime; }
    TAnimationMeshBuffers* MeshBuffers() const { return FMeshBuffers.get(); }

    // Bakes every frame of AAnimDef. Nothing when the model lacks the animation or it has no
    // frames. An exception passes to the caller after the frame's end, the finishing step
    // (state Ready, buffers freed), stopping the animation and restoring the timer.
    virtual void Execute(TAnimationDef* AAnimDef);
    virtual void BeginFrame(int32_t ACurrent, int32_t ATotal);
    // Stores the current frame of every mesh that has a buffer.
    virtual void EndFrame(int32_t ACurrent, int32_t ATotal);

    TOnAnimationNotify OnBeginAnimation;
    TOnAnimationNotify OnEndAnimation;
    TOnAnimationFrameNotifiy OnBeginFrame;
    TOnAnimationFrameNotifiy OnEndFrame;
    TOnAnimationCachedNotify OnCached;

private:
    void Bake(IAnimationBakeModel& AModel);
    void Prepare(IAnimationBakeModel& AModel);
    void Finish(IAnimationBakeModel& AModel);

    TModelDef* FModelDef;              // not owned
    TAnimationDef* FAnimDef = nullptr; // not owned
    TAnimationCachingFlags FFlags;
    fmx::TComponent* FModel = nullptr;         // FOwnedModel, or the caller's (not owned)
    IAnimationBakeModel* FBakeModel = nullptr; // FModel seen as a bake model
    std::unique_ptr<fmx::TComponent> FOwnedModel;
    bool FIsModelTemp = false;
    fmx::TComponent* FAnimation = nullptr; // the model's, not owned
    double FLastTime = 0;
    double FFrameTime = 0;
    std::unique_ptr<TAnimationMeshBuffers> FMeshBuffers;
};

} // namespace vantrel
