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
void BuildCubeGeometry(fmx::TMeshData& AData, int32_t ASubdivisionsWidth, int32_t ASubdivisionsHeight,
                       int32_t ASubdivisionsDepth);

} // namespace vantrel
