#pragma once
// The geometry of the engine's box mesh: a box centred on its origin spanning -0.5 to 0.5 on
// every axis, each face divided into a grid of quads. The control's Width, Height and Depth
// scale it, so only a change of a subdivision count builds it again.

#include <cstdint>

namespace fmx {
class TMeshData;
}

namespace vantrel {

// Fills the mesh data's buffers (their previous contents replaced) with the quads of the box,
// in the order -Y and +Y (rows along z), +Z and -Z (rows along y), +X and -X (rows along y):
// positions, normals, the face colours, texture coordinates, and per quad tangents and
// binormals, for the attributes the vertex format holds. Counts below 1 count as 1.
// Subdivisions width, height and depth divide the X, Y and Z axes.
void BuildCubeGeometry(
    fmx::TMeshData& AData, int32_t ASubdivisionsWidth, int32_t ASubdivisionsHeight, int32_t ASubdivisionsDepth);

} // namespace vantrel

#include "lib/scene/mesh.h"

namespace vantrel {

namespace viewport_units {
inline constexpr char Cube[] = "Vantrel.Cube";
inline constexpr char SkyBox[] = "Vantrel.SkyBox";
} // namespace viewport_units

// The engine's box mesh (the sky box's base). The geometry lives in the control's own mesh
// definition (static, drawn from its GPU buffer); the mesh data stays empty between rebuilds.
class TVantrelCube : public TVantrelMesh
{
    FMX_CLASS_INFO(TVantrelCube, TVantrelMesh, viewport_units::Cube)
public:
    explicit TVantrelCube(TComponent* AOwner = nullptr);

    int32_t SubdivisionsWidth() const { return FSubdivisionsWidth; }
    int32_t SubdivisionsHeight() const { return FSubdivisionsHeight; }
    int32_t SubdivisionsDepth() const { return FSubdivisionsDepth; }
    // A value below 1 stores 1; any value other than the stored one rebuilds the mesh.
    void SetSubdivisionsWidth(int32_t AValue);
    void SetSubdivisionsHeight(int32_t AValue);
    void SetSubdivisionsDepth(int32_t AValue);

    // Builds the mesh data from the subdivision counts; with AIsStatic the data then moves
    // into the definition and the mesh data is left empty.
    virtual void RebuildMesh(bool AIsStatic);

    void Render(fmx::TContext3D& AContext) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

protected:
    // A size change only scales: the absolute transforms go stale, the mesh stays.
    void Resize3D() override;

    int32_t FSubdivisionsWidth = 1;
    int32_t FSubdivisionsHeight = 1;
    int32_t FSubdivisionsDepth = 1;

private:
    void SetSubdivisions(int32_t& AField, int32_t AValue);
};

} // namespace vantrel
