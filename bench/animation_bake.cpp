// The animation bake of one skinned mesh, 2 s at 60 frames per second, by frame content: the
// time of a whole bake and the bytes kept per frame. Buffers keep their data in memory, so the
// figures are the bake's own work and compression, without a GPU upload.

#include <benchmark/benchmark.h>

#include "bench/memory_buffer.h"
#include "lib/context/backend.h"
#include "lib/context/buffers.h"
#include "lib/defs/animation_caching.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace vantrel;

namespace {

using bench_support::TMemoryBuffer;

// One mesh whose vertices sway with the accumulated time.
class TSwayModel : public fmx::TComponent, public IAnimationBakeModel
{
public:
    TSwayModel(TModelDef* ADef, TMeshDef* AMesh) : fmx::TComponent(nullptr), FDef(ADef), FMesh(AMesh)
    {
        // Gives the model its own vertex data to animate, which AnimateSkins falls back on when
        // the bake hands it no buffer for the mesh.
        AMesh->ApplyToMeshData(&FData);
        // Owned by this component and therefore freed with it. FindAnimation returns this one
        // object whatever definition it is asked for.
        FAnimation = new fmx::TComponent(this);
    }
    TMeshDef* GetBakeDef() override { return FDef; }
    fmx::TComponent* FindAnimation(TAnimationDef*) override { return FAnimation; }
    void StartAnimation(fmx::TComponent*) override { }
    void StopAnimation(fmx::TComponent*) override { }
    // Rewinds the sway, so that frames made after a reset start again from the same pose.
    void ResetKeyAnimations(fmx::TComponent*) override { FTime = 0; }
    // Only the step counts: time is the sum of the deltas, and the other float is ignored.
    void ProcessAnimationRemote(fmx::TComponent*, float, float ADeltaTime) override { FTime += ADeltaTime; }
    void AnimateSkins(TAnimationMeshBuffers* AMeshBuffers) override
    {
        // The mesh's own buffer is the default target; a buffer supplied for this mesh in
        // AMeshBuffers takes its place.
        fmx::TVertexBuffer* target = &FData.GetVertexBuffer();
        if (AMeshBuffers)
            if (auto* own = AMeshBuffers->Find(FMesh)) target = own->get();
        const float s = std::sin(FTime * 3.0f);
        // Vertices form rows of 100, and the sine scales the row number: vertex 250 goes to (50,
        // 2s, 0). Row 0 therefore never moves, and higher rows swing further.
        for (int32_t i = 0; i < target->GetLength(); ++i)
            target->SetVertex(i, TPoint3D(static_cast<float>(i % 100), s * static_cast<float>(i / 100), 0));
    }
    void VisitMeshes(const TMeshVisitor& AVisit) override
    {
        // The model definition has no vertices of its own here, so it is visited with empty mesh
        // data, ahead of the real mesh.
        fmx::TMeshData none;
        AVisit(FDef, none);
        AVisit(FMesh, FData);
    }

private:
    TModelDef* FDef;
    TMeshDef* FMesh;
    fmx::TMeshData FData;
    fmx::TComponent* FAnimation;
    float FTime = 0;
};

void Bake(benchmark::State& state, TAnimationCachingFlags flags)
{
    // Starts from a copy of the current backend, so that everything except the buffer class stays
    // as it was.
    TContextBackend backend = ContextBackend();
    backend.BufferObjectClass = [](TBufferUsage u, TBufferBindingTarget t, void* c) -> std::unique_ptr<TBufferObject> {
        return std::make_unique<TMemoryBuffer>(u, t, c);
    };
    const TContextBackendScope memoryBuffers(backend);
    const int vertices = static_cast<int>(state.range(0));
    int64_t bytesPerFrame = 0;
    for (auto _ : state) {
        // The definitions are rebuilt for each iteration because the bake leaves its frames in the
        // animation definition. Building them is kept out of the measured time.
        state.PauseTiming();
        TModelDef model(nullptr, nullptr);
        auto mesh = std::make_unique<TMeshDef>(&model);
        std::vector<TVertexData> data(static_cast<size_t>(vertices));
        for (int i = 0; i < vertices; ++i)
            data[static_cast<size_t>(i)].Position = TPoint3D(float(i % 100), float(i / 100), 0);
        std::vector<Cardinal> indices;
        // Triangles share no vertices, and a remainder that cannot fill one is dropped: 10000
        // vertices give 3333 triangles, with vertex 9999 unused.
        for (int i = 0; i + 2 < vertices; i += 3)
            indices.insert(indices.end(), {Cardinal(i), Cardinal(i + 1), Cardinal(i + 2)});
        mesh->AddVertices(data, 0, vertices);
        mesh->AddIndices(indices, 0, static_cast<Int64>(indices.size()), 0);
        // Taken before the move, as the unique_ptr is empty afterwards while the model keeps the
        // mesh alive.
        TMeshDef* m = mesh.get();
        model.AddMesh(std::move(mesh));
        TAnimationDef* anim = model.AddEmptyAnimation("sway");
        auto stage = std::make_unique<TAnimationStageDef>(anim);
        auto inter = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        // The duration is all that is set on the interpolator. It makes the bake 2 s long; the
        // movement comes from TSwayModel.
        inter->Duration = 2.0f;
        stage->AddInterpolator(std::move(inter));
        anim->AddStage(std::move(stage));
        TSwayModel driver(&model, m);
        TAnimationCaching caching(&model, flags, &driver);
        state.ResumeTiming();

        anim->Cache(&caching);

        state.PauseTiming();
        // Frame 60 lies in the middle of the 120 frames and stands for all of them in the size
        // figure.
        TMeshBufferObject& frame = *anim->Buffers()->Items(m)->Frames()[60];
        // Reset on every pass, so the counter reports the last bake and not a sum over iterations.
        bytesPerFrame = 0;
        // Both components are asked because the flags decide where the data ends up, and each may
        // be held compressed, plain or not at all.
        for (auto c : {TMeshBufferComponent::Vertex, TMeshBufferComponent::All}) {
            if (frame.GetIsCompressed(c)) bytesPerFrame += frame.GetCompressed(c)->Size();
            if (frame.ComponentAvailable(c)) bytesPerFrame += frame.GetComponent(c)->GetSize();
        }
        state.ResumeTiming();
    }
    // A fixed figure, 2 s times 60 frames per second; it has to be changed together with the
    // duration.
    state.counters["frames"] = 120;
    state.counters["bytes/frame"] = static_cast<double>(bytesPerFrame);
}

// The flags are separate bits, so they combine with "|": 4 for positions, 2 for compression, 6 for
// both.
constexpr TAnimationCachingFlags Positions = 1u << 2;
constexpr TAnimationCachingFlags Compressed = 1u << 1;

} // namespace

// The argument reaches Bake as state.range(0), the number of vertices.
BENCHMARK_CAPTURE(Bake, positions, Positions)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bake, positions_compressed, Positions | Compressed)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bake, whole_buffer, TAnimationCachingFlags(0))->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bake, whole_buffer_compressed, Compressed)->Arg(10000)->Unit(benchmark::kMillisecond);
