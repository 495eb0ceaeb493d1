// The spherical texture coordinates a glTF mesh without TEXCOORD_0 gets: the reader's two-lane
// computation beside the engine's own, over random points (a third of the lanes take the arcsin
// formula near +-1).
#include "lib/formats/gltf/gltf_model.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace vantrel;

namespace {

constexpr int32_t Points = 100000;

TGLTFMesh& Mesh()
{
    static TGLTFMesh mesh(nullptr);
    if (!mesh.VertexSource()) {
        mesh.CreateVertexSource(mesh.VertexFormat());
        fmx::TVertexBuffer& vb = *mesh.VertexSource();
        vb.SetLength(Points);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> coordinate(-2, 2);
        for (int32_t i = 0; i < Points; ++i) vb.SetVertex(i, {coordinate(rng), coordinate(rng), coordinate(rng)});
    }
    return mesh;
}

const TBoundingBox Box{{-2, -2, -2}, {2, 2, 2}};

void BM_GLTFTexCoords(benchmark::State& AState)
{
    TGLTFMesh& mesh = Mesh();
    for (auto _ : AState) mesh.CalcTextureCoordinates(mesh.VertexSource(), Box, 0, Points - 1);
    AState.SetItemsProcessed(AState.iterations() * Points);
}
BENCHMARK(BM_GLTFTexCoords);

void BM_EngineTexCoords(benchmark::State& AState)
{
    TGLTFMesh& mesh = Mesh();
    for (auto _ : AState) mesh.TMeshDef::CalcTextureCoordinates(mesh.VertexSource(), Box, 0, Points - 1);
    AState.SetItemsProcessed(AState.iterations() * Points);
}
BENCHMARK(BM_EngineTexCoords);

} // namespace
