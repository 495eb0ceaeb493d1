#pragma once
// The element data written straight into the mesh's vertex and index buffers: the definition
// that filling the vertex cache and moving it into the mesh gives, without a vertex record per
// vertex on the way and with only the values the file declares kept between vertices and faces.

#include "lib/formats/ply/ply_source.h"

namespace vantrel {
class TMeshDef;
}

namespace vantrel::ply {

// Files whose data this path reads to the same result: one vertex element, faces only after it
// and without texture coordinate or colour lists, and no element but the vertices with the
// properties that set the normal and texture flags.
bool CanFillDirectly(const TPLYHeader& AHeader);

// Reads the element data of AHeader from the source into AMesh: triangles with their merged
// vertices in the order of first use, or, without faces and edges, every vertex as a point;
// then the default material and the vertex data the file did not supply, as the cache's hooks
// and flags give them.
template <class Source> void FillMeshDirectly(Source& src, const TPLYHeader& AHeader, TMeshDef* AMesh);

} // namespace vantrel::ply
