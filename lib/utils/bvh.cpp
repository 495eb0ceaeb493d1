/*
 * Copies the triangles of an indexed mesh into a flat array, transformed by the given matrix, and
 * answers ray and box queries on them through an octree that is built in a separate step.
 * BuildBVHAccelerator boxes all triangles, gives the root every index and lets SubdivideBVHNode
 * push the indices down into octants. Nodes hold indices and reach the array through a back
 * pointer to the geometry, so Triangles must not change while a tree exists, and a moved geometry
 * must repoint its nodes. Ray casts need the tree, while the geometry's box queries can also test
 * the triangles one by one.
 */
#include "lib/utils/bvh.h"

#include "framework/core/sysutils.h"
#include "framework/scene3d/mesh_data.h"

#include <deque>
#include <limits>

namespace vantrel {

namespace {

void Repoint(TBVHNode& node, TBVHGeometry* geometry)
{
    node.Geometry = geometry;
    for (TBVHNode& child : node.Children) Repoint(child, geometry);
}

template <class Index>
TBVHGeometry CreateGeometry(std::span<const TPoint3D> vertices, std::span<const Index> indices, const TMatrix3D& local)
{
    TBVHGeometry g;
    if (vertices.empty() || indices.size() <= 2) return g;
    // Integer division drops a trailing partial triangle: 7 indices give 2 triangles, and the
    // seventh index is neither checked nor read.
    const size_t count = indices.size() / 3;
    if (count > static_cast<size_t>(std::numeric_limits<Integer>::max()))
        fmx::RaiseFmt<fmx::EArgumentOutOfRangeException>(
            "BVH geometry: too many triangles (%u indices)", {static_cast<unsigned long long>(indices.size())});
    // Mesh buffers come from files: check every index before reading a vertex.
    for (size_t k = 0; k < count * 3; ++k) {
        if (indices[k] >= vertices.size())
            fmx::RaiseFmt<fmx::EArgumentOutOfRangeException>(
                "BVH geometry: index %u at position %u is out of range (%u vertices)",
                {static_cast<unsigned long long>(indices[k]), static_cast<unsigned long long>(k),
                    static_cast<unsigned long long>(vertices.size())});
    }
    g.NumTriangles = static_cast<Integer>(count);
    g.Triangles.resize(count);
    for (size_t i = 0; i < count; ++i) {
        g.Triangles[i] = TTriangle(vertices[indices[3 * i + 2]] * local, vertices[indices[3 * i + 1]] * local,
            vertices[indices[3 * i]] * local);
    }
    return g;
}

// Octant corners as signs of (x, y, z) relative to the centre.
constexpr int kOctantSigns[8][3] = {
    {-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

} // namespace

// ---------------------------------------------------------------- TBVHGeometry

TBVHGeometry::TBVHGeometry(TBVHGeometry&& other) noexcept
    : Accelerator(std::move(other.Accelerator)), NumTriangles(other.NumTriangles), Triangles(std::move(other.Triangles))
{
    other.NumTriangles = 0;
    // The nodes stay where they are on the heap, but their Geometry pointers still name the
    // moved-from object.
    if (Accelerator) Repoint(*Accelerator, this);
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& other) noexcept
{
    // Without this test a self-move would set NumTriangles to 0.
    if (this != &other) {
        Accelerator = std::move(other.Accelerator);
        NumTriangles = other.NumTriangles;
        Triangles = std::move(other.Triangles);
        other.NumTriangles = 0;
        if (Accelerator) Repoint(*Accelerator, this);
    }
    return *this;
}

TBVHGeometry TBVHGeometry::Create(
    std::span<const TPoint3D> vertices, std::span<const uint32_t> indices, const TMatrix3D& local)
{
    return CreateGeometry(vertices, indices, local);
}

TBVHGeometry TBVHGeometry::Create(
    std::span<const TPoint3D> vertices, std::span<const uint16_t> indices, const TMatrix3D& local)
{
    return CreateGeometry(vertices, indices, local);
}

std::unique_ptr<fmx::TMeshData> TBVHGeometry::ToMeshData() const
{
    const int32_t count = 3 * NumTriangles;
    auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, count);
    auto indices = std::make_unique<fmx::TIndexBuffer>(count);
    for (int32_t k = 0; k < count; ++k) {
        // Corners are not shared between triangles: two triangles give six vertices and the
        // indices 0 to 5.
        vertices->SetVertex(k, Point(k));
        indices->SetIndex(k, static_cast<uint32_t>(k));
    }
    auto mesh = std::make_unique<fmx::TMeshData>();
    mesh->AssignFromBuffers(std::move(vertices), std::move(indices));
    return mesh;
}

bool TBVHGeometry::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
    if (Accelerator) return Accelerator->Raycast(ray, res);
    res = {};
    return false;
}

bool TBVHGeometry::IntersectsWith(const TAABB& a) const
{
    const TBVHNode* node = nullptr;
    return IntersectsWith(a, node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& a, const TBVHNode*& node) const
{
    node = nullptr;
    if (Accelerator) {
        // The root enters the queue without a box test. Splitting empties a node's own list, so
        // the triangle loop has work only at leaves.
        std::deque<const TBVHNode*> queue{Accelerator.get()};
        while (!queue.empty()) {
            const TBVHNode* n = queue.front();
            queue.pop_front();
            for (Integer idx : n->Triangles) {
                if (Triangles[idx].IntersectsWith(a)) {
                    node = n;
                    return true;
                }
            }
            // Siblings are queued from octant 7 down to 0, which decides the node reported when
            // several leaves hold an intersecting triangle.
            for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
                if (AABBOverlaps(it->Bounds, a)) queue.push_back(&*it);
        }
        return false;
    }
    for (const TTriangle& t : Triangles)
        if (t.IntersectsWith(a)) return true;
    return false;
}

// ---------------------------------------------------------------- TBVHNode

bool TBVHNode::IntersectsWith(const TAABB& a) const { return AABBOverlaps(Bounds, a); }

// Compares boxes only, unlike the geometry's query: true means that the bounds overlap, not that a
// triangle does. The first overlapping child is followed without backtracking, so the node
// returned may be a leaf without triangles.
bool TBVHNode::IntersectsWith(const TAABB& a, const TBVHNode*& node) const
{
    node = nullptr;
    if (!AABBOverlaps(Bounds, a)) return false;
    node = this;
    for (const TBVHNode& child : Children) {
        const TBVHNode* found = nullptr;
        if (child.IntersectsWith(a, found)) {
            node = found;
            break;
        }
    }
    return true;
}

bool TBVHNode::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
    if (!Bounds.Raycast(ray, res)) return false;
    res.Hit = false;
    Single best = std::numeric_limits<Single>::infinity();
    bool result = false;
    if (Children.empty()) {
        for (Integer idx : Triangles) {
            TRaycastResult tmp;
            if (Geometry->Triangles[idx].Raycast(ray, &tmp)) {
                const Single d = tmp.Point.Distance(ray.Start);
                if (d < best) {
                    res = tmp;
                    best = d;
                    result = tmp.Hit;
                }
            }
        }
    } else {
        // Stopping at the first child with a hit would be wrong. Octants are not visited in ray
        // order, and a triangle listed in several octants can be hit at a point outside the box of
        // the child that reports it. Hits at distances 5 and 3 leave the one at 3, whichever comes
        // first.
        for (const TBVHNode& child : Children) {
            TRaycastResult tmp;
            if (child.Raycast(ray, tmp)) {
                const Single d = tmp.Point.Distance(ray.Start);
                if (d < best) {
                    res = tmp;
                    best = d;
                    result = true;
                }
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------- building

void BuildBVHAccelerator(TBVHGeometry* geometry)
{
    // An existing tree is kept as it is, so a rebuild needs DisposeBVHAccelerator first.
    if (!geometry || geometry->Accelerator || geometry->Triangles.empty()) return;
    // Starting from a real corner keeps the origin out of the bounds of a mesh that lies away from
    // it.
    TAABB box = TAABB::FromMinMax(geometry->Triangles[0].A, geometry->Triangles[0].A);
    for (const TTriangle& t : geometry->Triangles) {
        for (int k = 0; k < 3; ++k) {
            const TPoint3D& p = t.Points(k);
            box.Min = {std::min(box.Min.X, p.X), std::min(box.Min.Y, p.Y), std::min(box.Min.Z, p.Z)};
            box.Max = {std::max(box.Max.X, p.X), std::max(box.Max.Y, p.Y), std::max(box.Max.Z, p.Z)};
        }
    }
    auto root = std::make_unique<TBVHNode>(geometry);
    root->Bounds = box;
    const Integer n = static_cast<Integer>(geometry->Triangles.size());
    root->NumTriangles = n;
    root->Triangles.resize(n);
    for (Integer i = 0; i < n; ++i) root->Triangles[i] = i;
    // Depth is lowered before it is tested: calls with 4, 3 and 2 can split and a call with 1
    // returns, which puts the deepest leaves three levels below the root.
    SubdivideBVHNode(*root, *geometry, 4);
    geometry->Accelerator = std::move(root);
}

void SubdivideBVHNode(TBVHNode& node, TBVHGeometry& geometry, Integer depth)
{
    --depth;
    if (depth <= 0) return;
    // A node without triangles is not split, so the tree stays shallow where the mesh is absent.
    if (node.Children.empty() && !node.Triangles.empty()) {
        const TPoint3D c = node.Bounds.GetPosition();
        const TPoint3D h = node.Bounds.GetSize() / 2;
        node.Children.resize(8);
        for (int i = 0; i < 8; ++i) {
            // Each octant spans from the centre to one corner of the parent box. With centre 0 and
            // half size 2, the signs -1, 1, -1 give the corner (-2, 2, -2) and the box from (-2,
            // 0, -2) to (0, 2, 0).
            const TPoint3D corner =
                c + TPoint3D(kOctantSigns[i][0] * h.X, kOctantSigns[i][1] * h.Y, kOctantSigns[i][2] * h.Z);
            node.Children[i].Bounds =
                TAABB::FromMinMax({std::min(corner.X, c.X), std::min(corner.Y, c.Y), std::min(corner.Z, c.Z)},
                    {std::max(corner.X, c.X), std::max(corner.Y, c.Y), std::max(corner.Z, c.Z)});
        }
    }
    if (node.Children.empty() || node.Triangles.empty()) return;
    for (TBVHNode& child : node.Children) {
        // The resize above leaves Geometry null in the children, and Raycast dereferences it in
        // leaves.
        child.Geometry = node.Geometry;
        // A triangle that crosses a border goes into each octant it touches, so the children's
        // counts can add up to more than the parent's.
        for (Integer idx : node.Triangles)
            if (geometry.Triangles[idx].IntersectsWith(child.Bounds)) child.Triangles.push_back(idx);
        child.NumTriangles = static_cast<Integer>(child.Triangles.size());
    }
    // Indices kept here would make the geometry's box query test them at this node and report it
    // instead of a leaf.
    node.Triangles.clear();
    node.Triangles.shrink_to_fit();
    node.NumTriangles = 0;
    for (TBVHNode& child : node.Children) SubdivideBVHNode(child, geometry, depth);
}

// Bounds and Geometry stay set, so the node itself remains as an empty leaf that still answers box
// tests.
void ReleaseBVHNode(TBVHNode& node)
{
    for (TBVHNode& child : node.Children) ReleaseBVHNode(child);
    node.Children.clear();
    node.Triangles.clear();
    node.NumTriangles = 0;
}

void DisposeBVHAccelerator(std::unique_ptr<TBVHNode>& root)
{
    if (!root) return;
    ReleaseBVHNode(*root);
    root.reset();
}

} // namespace vantrel
