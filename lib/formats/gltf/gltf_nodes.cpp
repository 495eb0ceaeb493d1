// The scene's node tree, the meshes made from it and the reader's vertex cache.
#include "lib/formats/gltf/gltf_model_util.h"

#include <array>
#include <bit>
#include <memory>

namespace vantrel {

using namespace gltf_detail;

namespace {

// Nesting of the node hierarchy is bounded so that hostile files cannot recurse without end.
constexpr int MaxNodeDepth = 256;

// Equal in every bit (a NaN corner included), as a computation from them would be.
bool SameBits(const TBoundingBox& A, const TBoundingBox& B)
{
    const auto bits = [](const TBoundingBox& C) {
        return std::array{std::bit_cast<uint32_t>(C.Min.X), std::bit_cast<uint32_t>(C.Min.Y),
            std::bit_cast<uint32_t>(C.Min.Z), std::bit_cast<uint32_t>(C.Max.X), std::bit_cast<uint32_t>(C.Max.Y),
            std::bit_cast<uint32_t>(C.Max.Z)};
    };
    return bits(A) == bits(B);
}

TGLTFModel* ModelOf(TMeshDef* AParent)
{
    if (auto* m = dynamic_cast<TGLTFModel*>(AParent)) return m;
    return AParent ? dynamic_cast<TGLTFModel*>(AParent->GetModel()) : nullptr;
}

} // namespace

// ------------------------------------------------------------------------------ cache

namespace {

// AValues after the source's entries; into an empty source they move whole.
template <class TList> void AppendSource(TList& ASource, TList AValues)
{
    if (ASource.empty())
        ASource = std::move(AValues);
    else
        ASource.insert(ASource.end(), AValues.begin(), AValues.end());
}

// The storage of a list of a megabyte or more given back; smaller ones keep theirs for the next
// primitive.
template <class TList> void ReleaseLarge(TList& AList)
{
    if (AList.capacity() * sizeof(typename TList::value_type) >= (size_t{1} << 20)) TList().swap(AList);
}

// The attribute lists of a primitive whose vertices are made.
void ReleaseLargeSources(TGLTFCache& ACache)
{
    ReleaseLarge(ACache.PositionSource());
    ReleaseLarge(ACache.NormalSource());
    ReleaseLarge(ACache.TangentSource());
    ReleaseLarge(ACache.BinormalSource());
    for (Integer n = 0; n < Integer(MaxVertexTextureChannels); ++n) ReleaseLarge(*ACache.GetTextureSourceArray(n));
    for (Integer n = 0; n < Integer(MaxVertexColorChannels); ++n) ReleaseLarge(*ACache.GetColorSourceArray(n));
}

// An accessor's indices where they lie in the buffer, when they lie there as a packed, aligned
// array within the view and the buffer; otherwise nothing, and the caller reads a copy (which
// raises what a bad accessor raises). A big mesh's indices are then not copied once more.
template <class T> std::optional<std::span<const T>> PackedIndices(const TGLTFAccessor& A)
{
    const TGLTFBufferView* view = A.BufferView;
    if (A.GetDataSize() != sizeof(T) || !view || !view->Buffer || A.Count <= 0 || A.ByteOffset < 0 ||
        view->ByteOffset < 0 || view->ByteLength < 0 || view->ByteStride < 0 ||
        (view->ByteStride > 0 && size_t(view->ByteStride) != sizeof(T)))
        return std::nullopt;
    const TGLTFBytes& data = view->Buffer->Data;
    const uint64_t viewStart = uint64_t(view->ByteOffset);
    const uint64_t viewEnd = view->HasByteLength ? viewStart + uint64_t(view->ByteLength) : data.size();
    const uint64_t start = viewStart + uint64_t(A.ByteOffset);
    const uint64_t extent = start + uint64_t(A.Count) * sizeof(T);
    if (extent > viewEnd || viewEnd > data.size()) return std::nullopt;
    const uint8_t* const first = data.data() + start;
    if (reinterpret_cast<uintptr_t>(first) % alignof(T) != 0) return std::nullopt;
    return std::span<const T>(reinterpret_cast<const T*>(first), size_t(A.Count));
}

template <class T>
void AddIndexedTriangles(TGLTFCache& ACache, const TGLTFAccessor& A, const std::function<void()>& ADone)
{
    if (const auto packed = PackedIndices<T>(A)) {
        ACache.AddTriangles(*packed, ADone);
        return;
    }
    std::vector<T> copy = A.template Read<T>();
    ACache.AddTriangles(std::span<const T>(copy), [&] {
        ADone();
        std::vector<T>().swap(copy);
    });
}

// The mode a primitive is drawn in; only triangles (4) are read.
int64_t PrimitiveMode(const TJSONObject& APrimitive)
{
    int64_t mode = 4;
    IntMember(APrimitive, "mode", mode);
    return mode;
}

// The buffers that a primitive's attributes and indices read, each once. Every attribute is
// taken, read or not: the count and its decrement ask the same. An index that names no
// accessor adds nothing (the decode raises for it).
void PrimitiveBuffers(const TGLTFModel& AModel, const TJSONObject& APrimitive, std::vector<TGLTFBuffer*>& AOut)
{
    AOut.clear();
    const auto add = [&](const TJSONValue* AValue) {
        const auto* n = As<TJSONNumber>(AValue);
        if (!n) return;
        const auto index = ToInt64(n->AsDouble());
        const auto& accessors = AModel.Accessors();
        if (index < 0 || uint64_t(index) >= accessors.size()) return;
        const TGLTFBufferView* view = accessors[size_t(index)]->BufferView;
        if (!view || !view->Buffer) return;
        if (std::find(AOut.begin(), AOut.end(), view->Buffer) == AOut.end()) AOut.push_back(view->Buffer);
    };
    if (const TJSONObject* attributes = ObjectMember(APrimitive, "attributes"))
        for (const auto& pair : *attributes) add(pair->JsonValue());
    add(APrimitive.GetValue("indices"));
}

} // namespace

template <class T> void TGLTFCache::AddTriangles(std::span<const T> AIndices, const std::function<void()>& ADone)
{
    // What AddTriangle does for each triangle (corners in its counter-clockwise order), with one
    // shortcut: every attribute is taken at the corner's own index, so an index met before makes
    // the same vertex again, and the de-duplication's answer for it is reused. An index past the
    // positions takes the full path, which raises AddTriangle's error.
    const size_t positions = PositionSource().size();
    // A tangent list shorter than the positions leaves the rest to be computed, as short normal,
    // texture and colour lists do.
    const size_t tangents = TangentSource().size();
    constexpr Cardinal NotMade = 0xFFFFFFFFu;
    // One slot per position: every valid index is remembered, however few indices there are.
    std::vector<Cardinal> made(positions, NotMade);
    TVertexDataArray& vertices = Vertices();
    TTriangleIndexArray& indices = Indices();
    // The room left in the vertex list sizes the cache's de-duplication table; the room a
    // bigger primitive before this one left behind would make a small one fill a big table.
    const size_t expected = std::min(positions, AIndices.size());
    if (vertices.empty() && vertices.capacity() > 2 * expected + 64) TVertexDataArray().swap(vertices);
    ReserveLarge(vertices, expected);
    ReserveLarge(indices, indices.size() + AIndices.size() / 3);
    // An index met again makes the vertex met before, which its key lists already: the map
    // takes each key once, when its vertex is made. Into an empty map the key is new then.
    TVertexIndexMap& map = IndexMap();
    const bool freshMap = map.IsEmpty();
    TVertexID id;
    id.Textures.Count = 1;
    id.Binormal = -1;
    id.SmoothGroup = 0;
    Cardinal* const madeAt = made.data();
    // The vertex of an index not met before: made, de-duplicated and recorded.
    const auto make = [&](size_t v) __attribute__((noinline))->Cardinal
    {
        id.Position = id.Normal = Integer(v);
        id.Tangent = v < tangents ? Integer(v) : -1;
        id.Textures.Indices[0] = Integer(v);
        FillVertex(id, FCorner);
        const Cardinal vertex = AddUniqueVertex(FCorner, vertices);
        if (v < positions) madeAt[v] = vertex; // FillVertex raised for any other
        if (RecordIndexMap) {
            if (freshMap)
                map.Add(Cardinal(v), {vertex});
            else
                map.AddIndex(Cardinal(v), vertex);
        }
        return vertex;
    };
    const auto corner = [&](size_t v) -> Cardinal {
        if (v < positions) [[likely]] {
            const Cardinal m = madeAt[v];
            if (m != NotMade) return m;
        }
        return make(v);
    };
    const T* const at = AIndices.data();
    // A trailing incomplete triangle is dropped.
    const size_t count = AIndices.size() - AIndices.size() % 3;
    // The indices in the order they are first met, up to the first triangle with an index that
    // raises: their vertices are made in that order in one batch (whose table look-ups overlap),
    // then the triangles before that one take them. From it on, corner by corner as before, so
    // that the error comes with what one corner at a time leaves.
    constexpr Cardinal Pending = NotMade - 1; // no list holds 2^32 - 2 vertices
    // Room for every distinct index, so that a first use is a plain store.
    const std::unique_ptr<Cardinal[]> firstUse(new Cardinal[std::min(positions, count)]);
    size_t met = 0;
    // The triangles go into the index list as the file gives them, and are turned into vertex
    // indices in place: the file's bytes are not read again, and can go before the vertices
    // are made.
    static_assert(sizeof(T) <= sizeof(Cardinal));
    const size_t first = indices.size();
    indices.resize(first + count / 3);
    TTriangleIndex* const triangles = indices.data() + first;
    const auto meet = [&](size_t v) {
        if (madeAt[v] == NotMade) {
            madeAt[v] = Pending;
            firstUse[met++] = Cardinal(v);
        }
    };
    const T* next = at;
    const T* const end = at + count;
    TTriangleIndex* out = triangles;
    for (; next != end; next += 3, ++out) {
        const size_t a = size_t(next[0]), b = size_t(next[1]), c = size_t(next[2]);
        if (a >= positions || b >= positions || c >= positions) break;
        *out = TTriangleIndex{Cardinal(a), Cardinal(b), Cardinal(c)};
        meet(a);
        meet(c);
        meet(b);
    }
    const size_t checked = size_t(next - at);
    for (; next != end; next += 3, ++out)
        *out = TTriangleIndex{Cardinal(next[0]), Cardinal(next[1]), Cardinal(next[2])};
    if (ADone) ADone();
    // The index map takes the vertices in the order they were made, also those made before a
    // corner that raised.
    const auto record = [&](size_t AMade) {
        if (!RecordIndexMap) return;
        if (freshMap) {
            map.AddNewKeys(std::span<const Cardinal>(firstUse.get(), AMade), madeAt);
            return;
        }
        for (size_t k = 0; k < AMade; ++k) {
            const Cardinal v = firstUse[k];
            map.AddIndex(v, madeAt[v]);
        }
    };
    size_t done = 0;
    try {
        AddSharedIndexVertices(std::span<const Cardinal>(firstUse.get(), met), tangents, id, madeAt, done, vertices);
    } catch (...) {
        record(done);
        throw;
    }
    record(met);
    for (size_t t = 0; t < checked / 3; ++t) {
        TTriangleIndex& triple = triangles[t];
        triple = TTriangleIndex{madeAt[triple[0]], madeAt[triple[2]], madeAt[triple[1]]};
    }
    for (size_t t = checked / 3; t < count / 3; ++t) {
        const TTriangleIndex file = triangles[t];
        if constexpr (sizeof(T) >= 4)
            for (int k = 0; k < 3; ++k) {
                const uint64_t v = file[size_t(k)];
                if (v > uint64_t(INT32_MAX)) Fail("invalid index for vertex position coordinate: " + std::to_string(v));
            }
        // Corners in the order (a, c, b), made one after the other.
        TTriangleIndex& triple = triangles[t];
        triple[0] = corner(size_t(file[0]));
        triple[1] = corner(size_t(file[2]));
        triple[2] = corner(size_t(file[1]));
    }
}

template void TGLTFCache::AddTriangles<uint8_t>(std::span<const uint8_t>, const std::function<void()>&);
template void TGLTFCache::AddTriangles<uint16_t>(std::span<const uint16_t>, const std::function<void()>&);
template void TGLTFCache::AddTriangles<uint32_t>(std::span<const uint32_t>, const std::function<void()>&);

// ------------------------------------------------------------------------------ nodes

TGLTFNode::~TGLTFNode() = default;

TGLTFNode* TGLTFNode::AddNode(std::unique_ptr<TGLTFNode> ANode)
{
    FNodes.push_back(std::move(ANode));
    return FNodes.back().get();
}

void TGLTFNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    for (const auto& n : FNodes) n->ToMesh(ACache, AParent);
}

void TGLTFNode::ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform)
{
    const TMatrix3D t = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->ToJoint(ACache, AParent, t);
}

void TGLTFNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    for (const auto& n : FNodes) n->DoPostLinking(ACache, AParent);
}

void TGLTFNode::Traverse(const TMatrix3D& ATransform)
{
    for (const auto& n : FNodes) n->Traverse(ATransform);
}

std::string TGLTFNode::ToString() const
{
    std::string s = std::to_string(FIndex) + ":" + FName + "\r\n";
    for (const auto& n : FNodes) s += n->ToString();
    return s;
}

TMatrix3D TGLTFTransformNode::GetTransformationMatrix() const
{
    if (!FIsSeparated) return FMatrix;
    return TMatrix3D::Identity() * TMatrix3D::CreateScaling(FScale) * FRotation.Normalize().ToMatrix3D() *
        TMatrix3D::CreateTranslation(FTranslation);
}

void TGLTFTransformNode::Traverse(const TMatrix3D& ATransform)
{
    FGlobalTransform = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->Traverse(FGlobalTransform);
}

std::string TGLTFTransformNode::ToString() const
{
    TPoint3D pos = FTranslation, scale = FScale;
    TQuaternion3D rot = FRotation;
    if (!FIsSeparated) {
        pos = TPoint3D(FMatrix.m41, FMatrix.m42, FMatrix.m43);
        scale = TPoint3D(TPoint3D(FMatrix.m11, FMatrix.m12, FMatrix.m13).Length(),
            TPoint3D(FMatrix.m21, FMatrix.m22, FMatrix.m23).Length(),
            TPoint3D(FMatrix.m31, FMatrix.m32, FMatrix.m33).Length());
        rot = TQuaternion3D::Create(FMatrix);
    }
    auto n = [](float v) { return fmx::Format("%n", {double(v)}); };
    std::string s = std::to_string(FIndex) + ":" + FName + " [pos=(" + n(pos.X) + "; " + n(pos.Y) + "; " + n(pos.Z) +
        "), scale=(" + n(scale.X) + "; " + n(scale.Y) + "; " + n(scale.Z) + "), rot=(" + n(rot.ImagPart.X) + "; " +
        n(rot.ImagPart.Y) + "; " + n(rot.ImagPart.Z) + ", " + n(rot.RealPart) + ")]\r\n";
    for (const auto& c : FNodes) s += c->ToString();
    return s;
}

void TGLTFMeshNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    if (!AParent) return;
    TGLTFModel* model = ACache.FModel;
    std::string id = FName;
    auto& used = ACache.FUsedMeshIds[AParent];
    if (used.empty() && AParent->Meshes())
        for (const auto& c : *AParent->Meshes()) used.insert(c->Id());
    while (!id.empty() && used.count(id)) id += "_0";
    const bool named = !id.empty();
    if (!named) used.insert(std::string_view());
    auto owned = std::make_unique<TGLTFMesh>(AParent);
    TGLTFMesh* mesh = owned.get();
    if (!named) {
        const size_t n = AParent->Meshes() ? AParent->Meshes()->size() + 1 : 1;
        id = AParent->Id() + "_Mesh_" + std::to_string(n);
    }
    mesh->SetId(std::move(id));
    // The set holds views of the ids, which the definitions keep unchanged while the load runs.
    if (named) used.insert(mesh->Id());
    // The mesh's transform is relative to the definition it hangs under: the nearest mesh
    // above it (plain nodes between add no level), or the model.
    if (ACache.FParentMeshGlobal)
        mesh->SetTransform(GetGlobalTransformation() * ACache.FParentMeshGlobal->Inverse());
    else
        mesh->SetTransform(GetGlobalTransformation());
    AParent->AddMesh(std::move(owned));
    FMeshDef = mesh;

    const TJSONObject* docMesh = model->GetDocumentMesh(FMeshIndex);
    model->NoteMeshUse(FMeshIndex, mesh);
    const TJSONValue* prims = docMesh->GetValue("primitives");
    if (!prims || prims->Kind() != TJSONKind::Array) Fail("primitives not found or not valid array");
    const auto& list = static_cast<const TJSONArray&>(*prims);
    const bool subMeshes = list.Count() > 1;
    // A document mesh is decoded by the first node that uses it; the others copy what that gave
    // their own definitions, which stand at their own places. A mesh split into parts has
    // children the copy does not make, so then every use decodes.
    const bool share = !TVantrelLoader::MeshSplitting;
    if (ACache.FDecodedMeshes.size() < model->OrderedMeshes().size())
        ACache.FDecodedMeshes.resize(model->OrderedMeshes().size());
    TGLTFCache::TDecodedMesh& decoded = ACache.FDecodedMeshes[size_t(FMeshIndex)];
    if (share && decoded.Done) {
        uint32_t next = decoded.First;
        for (int i = 0; i < list.Count(); ++i) {
            const TJSONObject& primitive = ObjectAt(list, i);
            TGLTFMesh* target = PrimitiveTarget(mesh, primitive, subMeshes);
            if (!target) continue;
            // The same primitives skip the same way, so the decoded targets come in this order.
            if (next >= decoded.First + decoded.Count) throw fmx::EInternalError("glTF mesh copy out of step");
            const TGLTFCache::TDecodedTarget& source = ACache.FDecodedTargets[next++];
            target->CopyPrimitiveFrom(*source.Mesh);
            // The same positions around the same box give the coordinates copied (a part's box,
            // which has no place of its own, is the first use's).
            if (source.TexCoordsComputed && target->VertexSource() && target->VertexSource()->GetLength() > 0 &&
                !SameBits(target->GetBoundingBox(), source.Box))
                target->CalcTextureCoordinates();
            if (TMaterialDef* material = PrimitiveMaterial(*model, primitive))
                target->SetMaterial(MakeMaterialRef(material));
        }
    } else {
        const size_t first = ACache.FDecodedTargets.size();
        for (int i = 0; i < list.Count(); ++i)
            if (TGLTFMesh* target = BuildPrimitive(ACache, mesh, &ObjectAt(list, i), subMeshes); target && share)
                ACache.FDecodedTargets.push_back({target, ACache.FTexCoordsComputed,
                    ACache.FTexCoordsComputed ? target->GetBoundingBox() : TBoundingBox()});
        if (share) decoded = {uint32_t(first), uint32_t(ACache.FDecodedTargets.size() - first), true};
    }
    TRestore<const TMatrix3D> parentGlobal(ACache.FParentMeshGlobal, &FGlobalTransform);
    for (const auto& n : FNodes) n->ToMesh(ACache, mesh);
}

void TGLTFMesh::CopyPrimitiveFrom(const TGLTFMesh& AMesh)
{
    if (AMesh.VertexSource() || AMesh.IndexSource())
        AdoptBuffers(AMesh.VertexSource() ? CopyVertexBuffer(*AMesh.VertexSource()) : nullptr,
            AMesh.IndexSource() ? CopyIndexBuffer(*AMesh.IndexSource()) : nullptr);
    FVertexFormat = AMesh.FVertexFormat;
    FIndexFormat = AMesh.FIndexFormat;
    FFaceOrientation = AMesh.FFaceOrientation;
    FFaceNormals = AMesh.FFaceNormals;
    ShareVertexIndexMap(AMesh);
    if (AMesh.FSkinSources)
        FSkinSources = std::make_unique<TSkinSources>(*AMesh.FSkinSources);
    else
        FSkinSources.reset();
}

const TGLTFMesh::TSkinSources& TGLTFMesh::SkinSources() const
{
    static const TSkinSources none;
    return FSkinSources ? *FSkinSources : none;
}

TGLTFMesh::TSkinSources& TGLTFMesh::EditSkinSources()
{
    if (!FSkinSources) FSkinSources = std::make_unique<TSkinSources>();
    return *FSkinSources;
}

TGLTFMesh* TGLTFMeshNode::PrimitiveTarget(TGLTFMesh* AMesh, const TJSONObject& APrimitive, bool ASubMesh)
{
    const int64_t mode = PrimitiveMode(APrimitive);
    if (mode != 4) {
        // Whole lines, written as they stand: formatting a fixed text cost more than the write.
        static constexpr std::string_view Lines[8] = {
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - point primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - line primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - line_loop primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - line_strip primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - unsupported rendering mode, only triangles allowed",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - triangle_strip primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - triangle_fan primitives not supported",
            "<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - unsupported rendering mode, only triangles allowed"};
        fmx::Log.d(Lines[mode >= 0 && mode <= 6 ? mode : 7]);
        return nullptr;
    }
    if (!ASubMesh) return AMesh;
    const size_t n = AMesh->Meshes() ? AMesh->Meshes()->size() : 0;
    auto sub = std::make_unique<TGLTFMesh>(AMesh);
    sub->SetId(AMesh->Id() + "_" + std::to_string(n));
    TGLTFMesh* target = sub.get();
    AMesh->AddMesh(std::move(sub));
    return target;
}

TMaterialDef* TGLTFMeshNode::PrimitiveMaterial(const TGLTFModel& AModel, const TJSONObject& APrimitive)
{
    int64_t index = 0;
    return IntMember(APrimitive, "material", index) ? AModel.GetMaterialByIndex(index) : AModel.EmptyMaterial();
}

TGLTFMesh* TGLTFMeshNode::BuildPrimitive(
    TGLTFCache& ACache, TGLTFMesh* AMesh, const TJSONObject* APrimitive, bool ASubMesh)
{
    if (!APrimitive) return nullptr;
    if (!AMesh) Fail("failed to build primitive - parent mesh not assigned");
    TGLTFModel* model = ACache.FModel;
    TGLTFMesh* target = PrimitiveTarget(AMesh, *APrimitive, ASubMesh);
    if (!target) return nullptr;
    const TJSONObject* attributes = ObjectMember(*APrimitive, "attributes");
    if (!attributes) Fail("missing \"attributes\" property in primitive");
    ACache.ClearAll();
    int64_t index = 0;
    auto isFloat = [](const TGLTFAccessor& a) { return a.Component == TGLTFComponentType::ctFloat; };
    static constexpr const char* TexCoordNames[4] = {"TEXCOORD_0", "TEXCOORD_1", "TEXCOORD_2", "TEXCOORD_3"};
    static constexpr const char* ColorNames[4] = {"COLOR_0", "COLOR_1", "COLOR_2", "COLOR_3"};
    static constexpr const char* JointNames[4] = {"JOINTS_0", "JOINTS_1", "JOINTS_2", "JOINTS_3"};
    static constexpr const char* WeightNames[4] = {"WEIGHTS_0", "WEIGHTS_1", "WEIGHTS_2", "WEIGHTS_3"};
    if (IntMember(*attributes, "POSITION", index)) {
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("position attribute component type not supported");
        AppendSource(ACache.PositionSource(), a.AsVec3FArray());
    }
    if (IntMember(*attributes, "NORMAL", index)) {
        ACache.NormalsAvailable = true;
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("normal attribute component type not supported");
        AppendSource(ACache.NormalSource(), a.AsVec3FArray());
    }
    if (IntMember(*attributes, "TANGENT", index)) {
        ACache.TangentsAvailable = true;
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("tangent attribute component type not supported");
        ACache.AddTangentSource(a.AsVec4FArray());
    }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, TexCoordNames[n], index)) {
            ACache.TexCoordsAvailable = true;
            const TGLTFAccessor& a = model->GetAccessor(index);
            if (!isFloat(a))
                Fail("TEXCOORD_" + std::to_string(n) + " attribute component type not supported - FLOAT expected");
            AppendSource(*ACache.GetTextureSourceArray(n), a.AsVec2FArray());
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, ColorNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            if (!isFloat(a))
                Fail("COLOR_" + std::to_string(n) + " attribute component type not supported - FLOAT expected");
            AppendSource(*ACache.GetColorSourceArray(n), a.AsAlphaColorFArray());
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, JointNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            std::vector<TVector4US> joints;
            if (a.Component == TGLTFComponentType::ctUByte) {
                const auto b = a.AsVec4UBArray();
                joints.resize(b.size());
                for (size_t i = 0; i < b.size(); ++i) joints[i].SetVector4UB(b[i]);
            } else if (a.Component == TGLTFComponentType::ctUShort) {
                joints = a.AsVec4USArray();
            } else {
                Fail("unexpected component type for joints_" + std::to_string(n) + " data");
            }
            target->AddJointsSource(n, std::move(joints));
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, WeightNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            std::vector<TVector3D> weights;
            if (a.Component == TGLTFComponentType::ctUByte) {
                for (const auto& w : a.AsVec4UBArray())
                    weights.push_back(TVector3D(w.X / 255.f, w.Y / 255.f, w.Z / 255.f, w.W / 255.f));
            } else if (a.Component == TGLTFComponentType::ctUShort) {
                for (const auto& w : a.AsVec4USArray())
                    weights.push_back(TVector3D(w.X / 65535.f, w.Y / 65535.f, w.Z / 65535.f, w.W / 65535.f));
            } else if (a.Component == TGLTFComponentType::ctFloat) {
                weights = a.AsVec4FArray();
            } else {
                Fail("unexpected component type for weights_" + std::to_string(n) + " data");
            }
            target->AddWeightsSource(n, std::move(weights));
        }

    // Once the indices are in the cache, nothing of this primitive reads a buffer again.
    const std::function<void()> readsDone = [&] { model->PrimitiveReadsDone(*APrimitive); };
    const TJSONValue* indices = APrimitive->GetValue("indices");
    if (indices && indices->Kind() == TJSONKind::Number) {
        IntMember(*APrimitive, "indices", index);
        const TGLTFAccessor& a = model->GetAccessor(index);
        switch (a.Component) {
        case TGLTFComponentType::ctUByte: AddIndexedTriangles<uint8_t>(ACache, a, readsDone); break;
        case TGLTFComponentType::ctUShort: AddIndexedTriangles<uint16_t>(ACache, a, readsDone); break;
        case TGLTFComponentType::ctUInt: AddIndexedTriangles<uint32_t>(ACache, a, readsDone); break;
        default: Fail("unexpected index array component type");
        }
    } else {
        // Without indices the vertices are the triangles, in order.
        readsDone();
        std::vector<uint32_t> sequential(ACache.PositionSource().size());
        for (size_t i = 0; i < sequential.size(); ++i) sequential[i] = uint32_t(i);
        ACache.AddTriangles(std::span<const uint32_t>(sequential));
    }

    if (TMaterialDef* material = PrimitiveMaterial(*model, *APrimitive)) target->SetMaterial(MakeMaterialRef(material));

    ACache.FTexCoordsComputed = !ACache.TexCoordsAvailable;
    // The map is the definition's now, and the de-duplication table and the attribute lists are
    // done with: freed before the definition's buffers are made, a big mesh does not hold them
    // at the load's peak beside its vertex list and its buffers.
    target->TakeVertexIndexMap(std::move(ACache.IndexMap()));
    ACache.ClearMaps();
    ReleaseLargeSources(ACache);
    TVantrelLoader::LoadDefFromData(target, &ACache);
    ACache.ClearAll();
    return target;
}

void TGLTFJointNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    if (AParent) TGLTFNode::ToMesh(ACache, AParent);
}

void TGLTFJointNode::ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform)
{
    TArmatureDef* armature = ACache.FCurrentArmature;
    if (!armature) {
        TGLTFNode::ToJoint(ACache, AParent, ATransform);
        return;
    }
    TGLTFModel* model = ACache.FModel;
    TGLTFJoint* parentJoint = ACache.FCurrentJoint;
    TControllerDef* controller = armature->Controllers().empty() ? nullptr : armature->Controllers().front();
    auto* skin = controller ? dynamic_cast<TGLTFSkin*>(controller->Skin()) : nullptr;
    if (!skin) {
        TGLTFNode::ToJoint(ACache, AParent, ATransform);
        return;
    }
    auto make = [&]() {
        auto joint = std::make_unique<TGLTFJoint>(armature);
        joint->SetId(model->UniqueJointId(FName));
        joint->NodeIndex = FIndex;
        joint->LocalTransform = GetTransformationMatrix();
        joint->GlobalTransform = GetGlobalTransformation();
        // The joint stands where its node does in the rest pose: a child joint by the node's
        // own matrix, a root by its whole path (the armature sits at the model's origin).
        joint->SetTransform(
            parentJoint && FIndex != skin->FSkeletonId ? joint->LocalTransform : joint->GlobalTransform);
        return joint;
    };
    auto root = [&](std::unique_ptr<TGLTFJoint> AJoint) {
        TGLTFJoint* raw = AJoint.get();
        skin->SetTransform(ATransform);
        // The armature keeps its first root; further top joints of the skin stay with the model.
        if (!armature->Root())
            armature->SetRoot(std::move(AJoint));
        else
            model->ExtraRootJoints().push_back(std::move(AJoint));
        skin->AddSkeleton(MakeJointRef(raw, controller, true));
        skin->LinkJoint(raw, &MakeJointRef);
        return raw;
    };
    TGLTFJoint* made = nullptr;
    if (FIndex == skin->FSkeletonId) {
        made = root(make());
    } else if (std::find(skin->FJointIds.begin(), skin->FJointIds.end(), FIndex) == skin->FJointIds.end()) {
        fmx::Log.d("node %s in hierarchy, but not attached to skin", {FName});
    } else if (parentJoint) {
        auto joint = make();
        joint->SetParent(parentJoint);
        made = joint.get();
        skin->LinkJoint(made, &MakeJointRef);
        parentJoint->AddJoint(std::move(joint));
    } else {
        made = root(make());
    }
    if (made) {
        FJointDef = made;
        skin->FNodeJoints[FIndex] = made;
    }
    TRestore<TGLTFJoint> current(ACache.FCurrentJoint, made);
    const TMatrix3D t = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->ToJoint(ACache, made, t);
}

void TGLTFJointNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    TRestore<TGLTFJoint> current(ACache.FCurrentJoint, FJointDef);
    TGLTFNode::DoPostLinking(ACache, AParent);
}

void TGLTFSkinMeshNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    TGLTFModel* model = ModelOf(AParent);
    if (!model) Fail("model reference not set in parent node");
    const auto* armatures = model->Armatures();
    if (!armatures || FSkinIndex < 0 || size_t(FSkinIndex) >= armatures->size())
        Fail("armature reference not found at index " + std::to_string(FSkinIndex));
    TArmatureDef* armature = (*armatures)[size_t(FSkinIndex)].get();
    TControllerDef* controller = armature->Controllers().empty() ? nullptr : armature->Controllers().front();
    auto* skin = controller ? dynamic_cast<TGLTFSkin*>(controller->Skin()) : nullptr;
    if (!skin) Fail("armature reference not found at index " + std::to_string(FSkinIndex));
    if (FMeshIndex < 0 || size_t(FMeshIndex) >= model->OrderedMeshes().size())
        Fail("failed to post-link mesh-skin-node - invalid mesh index");
    if (!FMeshDef) Fail("mesh not found - possibly invalid mesh index");

    // Each primitive mesh carries its own joint and weight sets, so each is linked on its own:
    // the skin's controller takes the first, further ones get a controller with a copy of it.
    std::vector<TGLTFMesh*> targets;
    if (!FMeshDef->Joints().empty() || !FMeshDef->Meshes())
        targets.push_back(FMeshDef);
    else
        for (const auto& child : *FMeshDef->Meshes())
            if (auto* m = dynamic_cast<TGLTFMesh*>(child.get()); m && !m->Joints().empty()) targets.push_back(m);
    if (targets.empty()) targets.push_back(FMeshDef);
    for (TGLTFMesh* target : targets) {
        if (controller->Target() == model || controller->Target() == nullptr) {
            controller->SetTarget(target);
            continue;
        }
        auto ctrl = std::make_unique<TControllerDef>(target);
        ctrl->SetId(controller->Id() + "_" + std::to_string(armature->Controllers().size()));
        TControllerDef* added = model->AddController(std::move(ctrl));
        armature->AddController(added);
        auto copy = std::make_unique<TGLTFSkin>(added, model);
        copy->SetId(skin->Id());
        copy->FSkeletonId = skin->FSkeletonId;
        copy->FJointIds = skin->FJointIds;
        copy->FNodeJoints = skin->FNodeJoints;
        copy->BindPoses() = skin->BindPoses();
        copy->SetTransform(skin->Transform());
        for (const TJointRefDef* s : skin->Skeletons()) copy->AddSkeleton(MakeJointRef(s->Joint(), added, true));
        for (const auto& r : skin->LinkedJoints()) copy->LinkJoint(r->Joint(), &MakeJointRef);
        added->SetSkin(std::move(copy));
    }

    TRestore<TArmatureDef> currentArmature(ACache.FCurrentArmature, armature);
    TRestore<TSkinDef> currentSkin(ACache.FCurrentSkin, skin);
    TGLTFNode::DoPostLinking(ACache, FMeshDef);
}

TGLTFNode* TGLTFModel::NodeAt(int64_t AIndex) const
{
    return AIndex >= 0 && size_t(AIndex) < FNodes.size() ? FNodes[size_t(AIndex)] : nullptr;
}

const TJSONObject* TGLTFModel::GetDocumentMesh(int64_t AIndex)
{
    if (!FJSONMeshes) {
        FJSONMeshes = ArrayMember(*FJSON, "meshes");
        if (!FJSONMeshes) Fail("meshes node not found");
    }
    if (FOrderedMeshes.empty()) FOrderedMeshes.resize(size_t(FJSONMeshes->Count()), nullptr);
    if (AIndex < 0 || AIndex >= FJSONMeshes->Count()) Fail("mesh not found at index #" + std::to_string(AIndex));
    return &ObjectAt(*FJSONMeshes, int(AIndex));
}

std::string TGLTFModel::UniqueJointId(const std::string& AName)
{
    std::string id = AName;
    for (int& n = FNextSuffix["joint:" + AName]; FJointIds.count(id);) id = AName + "_" + std::to_string(++n);
    FJointIds.insert(id);
    return id;
}

void TGLTFModel::NoteMeshUse(int64_t AIndex, TGLTFMesh* AMesh)
{
    if (AIndex >= 0 && size_t(AIndex) < FOrderedMeshes.size() && !FOrderedMeshes[size_t(AIndex)])
        FOrderedMeshes[size_t(AIndex)] = AMesh;
}

TGLTFNode* TGLTFModel::CreateNode(Integer AIndex, TGLTFNode* AParent, int ADepth)
{
    if (ADepth > MaxNodeDepth) Fail("node hierarchy nested deeper than " + std::to_string(MaxNodeDepth) + " levels");
    if (AIndex < 0 || AIndex >= FJSONNodes->Count())
        Fail("node index " + std::to_string(AIndex) + " out of range (" + std::to_string(FJSONNodes->Count()) +
            " nodes)");
    // A node is part of the tree once: a second parent or a cycle is refused.
    if (FNodes[size_t(AIndex)]) Fail("node " + std::to_string(AIndex) + " is reached twice in the node hierarchy");
    const TJSONObject& json = ObjectAt(*FJSONNodes, AIndex);
    std::string name;
    if (!StringMember(json, "name", name)) name = Id() + "_Node" + std::to_string(AIndex);
    int64_t mesh = -1, skin = -1, camera = -1;
    if (!IntMember(json, "mesh", mesh)) mesh = -1;
    if (!IntMember(json, "skin", skin)) skin = -1;
    if (!IntMember(json, "camera", camera)) camera = -1;
    std::unique_ptr<TGLTFTransformNode> node;
    if (mesh >= 0 || json.GetValue("mesh")) {
        if (skin >= 0) {
            auto n = std::make_unique<TGLTFSkinMeshNode>(AParent);
            n->FMeshIndex = ToInteger(mesh);
            n->FSkinIndex = ToInteger(skin);
            node = std::move(n);
        } else {
            auto n = std::make_unique<TGLTFMeshNode>(AParent);
            n->FMeshIndex = ToInteger(mesh);
            node = std::move(n);
        }
    } else if (camera >= 0) {
        auto n = std::make_unique<TGLTFCameraNode>(AParent);
        n->FCameraIndex = ToInteger(camera);
        node = std::move(n);
    } else {
        node = std::make_unique<TGLTFJointNode>(AParent);
    }
    node->FIndex = AIndex;
    node->FName = name;
    if (const TJSONArray* matrix = ArrayMember(json, "matrix")) {
        float m[16] = {};
        ReadNumbers(*matrix, m, 16);
        node->FMatrix = TMatrix3D::Create(std::span<const Single>(m, 16));
    } else {
        if (const TJSONArray* t = ArrayMember(json, "translation")) {
            float v[3] = {0, 0, 0};
            ReadNumbers(*t, v, 3);
            node->FTranslation = TPoint3D(v[0], v[1], v[2]);
            node->FIsSeparated = true;
        }
        if (const TJSONArray* r = ArrayMember(json, "rotation")) {
            float v[4] = {0, 0, 0, 0};
            ReadNumbers(*r, v, 4);
            node->FRotation = TQuaternion3D(TPoint3D(v[0], v[1], v[2]), v[3]);
            node->FIsSeparated = true;
        }
        if (const TJSONArray* s = ArrayMember(json, "scale")) {
            float v[3] = {0, 0, 0};
            ReadNumbers(*s, v, 3);
            node->FScale = TPoint3D(v[0], v[1], v[2]);
            node->FIsSeparated = true;
        }
    }
    TGLTFNode* raw = AParent->AddNode(std::move(node));
    FNodes[size_t(AIndex)] = raw;
    if (const TJSONArray* children = ArrayMember(json, "children"))
        for (int i = 0; i < children->Count(); ++i)
            if (const auto* c = As<TJSONNumber>(children->Items(i)))
                CreateNode(ToInteger(ToInt64(c->AsDouble())), raw, ADepth + 1);
    return raw;
}

void TGLTFModel::ReadScene()
{
    int64_t sceneIndex = 0;
    if (!IntMember(*FJSON, "scene", sceneIndex)) sceneIndex = 0;
    const TJSONValue* scenesValue = FJSON->GetValue("scenes");
    if (!scenesValue || scenesValue->Kind() != TJSONKind::Array) Fail("scenes node not found");
    const auto& scenes = static_cast<const TJSONArray&>(*scenesValue);
    if (sceneIndex < 0 || sceneIndex >= scenes.Count())
        Fail("scene " + std::to_string(sceneIndex) + " not found (" + std::to_string(scenes.Count()) + " scenes)");
    const TJSONObject& scene = ObjectAt(scenes, int(sceneIndex));
    FScene.reset();
    FNodes.clear();
    FScene = std::make_unique<TGLTFSceneNode>(nullptr);
    FScene->FName = "Scene";
    const TJSONValue* nodesValue = FJSON->GetValue("nodes");
    if (!nodesValue || nodesValue->Kind() != TJSONKind::Array) Fail("nodes node not found");
    FJSONNodes = static_cast<const TJSONArray*>(nodesValue);
    FNodes.assign(size_t(FJSONNodes->Count()), nullptr);
    const TJSONValue* sceneNodes = scene.GetValue("nodes");
    if (!sceneNodes || sceneNodes->Kind() != TJSONKind::Array) Fail("scene nodes not found");
    for (const auto& entry : static_cast<const TJSONArray&>(*sceneNodes))
        if (const auto* n = As<TJSONNumber>(entry.get()))
            CreateNode(ToInteger(ToInt64(n->AsDouble())), FScene.get(), 1);
    FScene->Traverse(TMatrix3D::Identity());
}

void TGLTFModel::CountBufferReads()
{
    for (const auto& buffer : FBuffers) {
        buffer->PendingReads = 0;
        buffer->Held = false;
    }
    // What the count follows: the accessors that primitives name, and those of the skins, read
    // before the meshes. Any other accessor, and any an animation names, holds its buffer to
    // the end. Nothing here raises: a broken reference is the decode's to report.
    enum : uint8_t { Followed = 1, Other = 2 };
    std::vector<uint8_t> use(FAccessors.size(), 0);
    const auto mark = [&](const TJSONValue* AValue, uint8_t AHow) {
        const auto* n = As<TJSONNumber>(AValue);
        const auto index = n ? ToInt64(n->AsDouble()) : int64_t(-1);
        if (index >= 0 && uint64_t(index) < use.size()) use[size_t(index)] |= AHow;
    };
    const auto objects = [&](const TJSONValue* AArray, const auto& AEach) {
        if (const auto* list = As<TJSONArray>(AArray))
            for (const auto& item : *list)
                if (const auto* object = As<TJSONObject>(item.get())) AEach(*object);
    };
    const auto primitives = [&](const TJSONObject& AMesh, const auto& AEach) {
        objects(AMesh.GetValue("primitives"), AEach);
    };
    objects(FJSON->GetValue("meshes"), [&](const TJSONObject& AMesh) {
        primitives(AMesh, [&](const TJSONObject& APrimitive) {
            if (const TJSONObject* attributes = ObjectMember(APrimitive, "attributes"))
                for (const auto& pair : *attributes) mark(pair->JsonValue(), Followed);
            mark(APrimitive.GetValue("indices"), Followed);
        });
    });
    objects(FJSON->GetValue("skins"),
        [&](const TJSONObject& ASkin) { mark(ASkin.GetValue("inverseBindMatrices"), Followed); });
    objects(FJSON->GetValue("animations"), [&](const TJSONObject& AAnimation) {
        objects(AAnimation.GetValue("samplers"), [&](const TJSONObject& ASampler) {
            mark(ASampler.GetValue("input"), Other);
            mark(ASampler.GetValue("output"), Other);
        });
    });
    for (size_t i = 0; i < FAccessors.size(); ++i)
        if (use[i] != Followed && FAccessors[i]->BufferView && FAccessors[i]->BufferView->Buffer)
            FAccessors[i]->BufferView->Buffer->Held = true;

    // The decodes to come, met as ToMesh meets them: every mesh node of the tree in order, a
    // document mesh decoded by its first node unless every use decodes its own.
    const auto* meshes = As<TJSONArray>(FJSON->GetValue("meshes"));
    if (!meshes || !FScene) return;
    const bool share = !TVantrelLoader::MeshSplitting;
    std::vector<bool> decoded(size_t(meshes->Count()), false);
    std::vector<TGLTFBuffer*> read;
    const auto walk = [&](const TGLTFNode& ANode, const auto& ASelf) -> void {
        if (const auto* node = dynamic_cast<const TGLTFMeshNode*>(&ANode); node && node->FMeshIndex >= 0 &&
            node->FMeshIndex < meshes->Count() && !(share && decoded[size_t(node->FMeshIndex)])) {
            decoded[size_t(node->FMeshIndex)] = true;
            if (const auto* mesh = As<TJSONObject>(meshes->Items(int(node->FMeshIndex))))
                primitives(*mesh, [&](const TJSONObject& APrimitive) {
                    if (PrimitiveMode(APrimitive) != 4) return;
                    PrimitiveBuffers(*this, APrimitive, read);
                    for (TGLTFBuffer* buffer : read) ++buffer->PendingReads;
                });
        }
        for (const auto& child : ANode.Nodes()) ASelf(*child, ASelf);
    };
    walk(*FScene, walk);
}

void TGLTFModel::PrimitiveReadsDone(const TJSONObject& APrimitive)
{
    std::vector<TGLTFBuffer*> read;
    PrimitiveBuffers(*this, APrimitive, read);
    for (TGLTFBuffer* buffer : read)
        // A buffer the count never reached (none pending) is left as it is.
        if (buffer->PendingReads > 0 && --buffer->PendingReads == 0 && !buffer->Held) TGLTFBytes().swap(buffer->Data);
}

void TGLTFModel::BuildMeshes()
{
    if (FScene) FScene->ToMesh(*FCache, this);
}

void TGLTFModel::BuildJoints()
{
    if (!Armatures() || !FScene) return;
    for (const auto& armature : *Armatures()) {
        // Joint ids are unique within one armature.
        FJointIds.clear();
        for (auto it = FNextSuffix.begin(); it != FNextSuffix.end();)
            it = it->first.rfind("joint:", 0) == 0 ? FNextSuffix.erase(it) : std::next(it);
        TRestore<TArmatureDef> current(FCache->FCurrentArmature, armature.get());
        FScene->ToJoint(*FCache, nullptr, TMatrix3D::Identity());
    }
}

} // namespace vantrel
