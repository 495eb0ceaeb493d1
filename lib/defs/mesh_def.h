#pragma once
// Mesh definitions: transform nodes that carry one mesh's geometry. For now they are the
// transform nodes that meshes and the model root derive from; the geometry (vertex and index
// buffers, material reference, instances, vertex index map, bounding box, BVH) and its JSON
// pairs come with the mesh data, in the places marked below.

#include "lib/defs/transform_def.h"

namespace vantrel {

class TCustomMeshDef : public TTransformDef {
    VANTREL_DEF_CLASS(TCustomMeshDef, TTransformDef)
public:
    explicit TCustomMeshDef(TCustomDef* AOwner) : TTransformDef(AOwner) {}

    // Mesh data members and buffer operations go here; ToJSON and FromJSON then append and
    // read the mesh pairs after the transform pairs.
};

class TMeshDef : public TCustomMeshDef {
    VANTREL_DEF_CLASS(TMeshDef, TCustomMeshDef)
public:
    explicit TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) {}

    // The sub-meshes are the node's children.
    const TTransformDefList* Meshes() const { return Children(); }

    // Sub-mesh bookkeeping (RenderByVertexGroups), the BVH and the geometry operations go here.
};

} // namespace vantrel
