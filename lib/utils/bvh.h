#pragma once
// The triangles of one mesh and a fixed-depth octree over them for ray casts and box queries.
// The root box encloses every triangle, each split divides a box into its eight octants, and a
// triangle is listed in every leaf it touches. The root and the next two levels split, so a
// tree has at most 1 + 8 + 64 + 512 nodes.
//
// Building and releasing change the tree and must not overlap with queries on the same
// geometry; queries only read and may run concurrently.

#include "lib/utils/geometry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantrel {

using Integer = int32_t;

struct TBVHGeometry;

struct TBVHNode {
    TBVHGeometry* Geometry = nullptr; // the owning geometry, not owned
    TAABB Bounds;
    std::vector<TBVHNode> Children; // empty or exactly eight, octant order
    Integer NumTriangles = 0;
    std::vector<Integer> Triangles; // indices into Geometry->Triangles; only leaves hold any

    TBVHNode() = default;
    explicit TBVHNode(TBVHGeometry* geometry) : Geometry(geometry) { }
    static TBVHNode Create(TBVHGeometry* geometry) { return TBVHNode(geometry); }

    bool IntersectsWith(const TAABB& a) const;
    // The deepest overlapping node along the first overlapping chain of children.
    bool IntersectsWith(const TAABB& a, const TBVHNode*& node) const;
    // The hit nearest to the ray's start; between equally near hits the first found stays.
    // On a miss of every triangle the result keeps the box test's values with Hit false.
    bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;
};

struct TBVHGeometry {
    std::unique_ptr<TBVHNode> Accelerator; // the root; none until built
    Integer NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry() = default;
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;
    // The tree's back references follow the geometry to its new place.
    TBVHGeometry(TBVHGeometry&& other) noexcept;
    TBVHGeometry& operator=(TBVHGeometry&& other) noexcept;

    // The empty geometry (the argument only picks the overload).
    static TBVHGeometry Create(int /*dummy*/) { return {}; }
    // Triangle i is (vertex[index[3i + 2]], vertex[index[3i + 1]], vertex[index[3i]]), each
    // position transformed by local: the reversed corners fix the winding, and with it the side
    // from which rays hit. Two indices or fewer give the empty geometry; a remainder of one or
    // two indices is ignored. An index beyond the vertices raises fmx::EArgumentOutOfRangeException.
    static TBVHGeometry Create(
        std::span<const TPoint3D> vertices, std::span<const uint32_t> indices, const TMatrix3D& local);
    static TBVHGeometry Create(
        std::span<const TPoint3D> vertices, std::span<const uint16_t> indices, const TMatrix3D& local);

    // The triangles as a flat list of 3 * NumTriangles points.
    const TPoint3D& Point(Integer k) const { return Triangles[k / 3].Points(k % 3); }

    // 3 * NumTriangles vertices (A, B, C of each triangle) in a new mesh, indexed in order.
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;

    // Without a tree: false with a cleared result.
    bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;
    bool IntersectsWith(const TAABB& a) const;
    // With a tree, node is the first node (breadth first) holding an intersecting triangle;
    // without one every triangle is tested and node stays null.
    bool IntersectsWith(const TAABB& a, const TBVHNode*& node) const;
};

// Builds the tree when the geometry has triangles and no tree yet.
void BuildBVHAccelerator(TBVHGeometry* geometry);
// Releases the whole tree and clears the reference.
void DisposeBVHAccelerator(std::unique_ptr<TBVHNode>& root);
// Releases the node's children and empties its index list.
void ReleaseBVHNode(TBVHNode& node);
// Splits the node into octants while depth - 1 stays above 0.
void SubdivideBVHNode(TBVHNode& node, TBVHGeometry& geometry, Integer depth);

} // namespace vantrel
