#pragma once
// The glTF 2.0 model definition: the document's binary layer (buffers, views, typed accessor
// reads), the intermediate node tree of the scene, the meshes made from it, materials and
// textures, skins with their joints and the skeleton animations. GLB files reach it through
// the load options' side file "BIN" (gltf_loader.h).

#include "lib/defs/load_options.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/texture_def.h"
#include "lib/defs/vertex_cache.h"
#include "lib/utils/matrices.h"

#include "framework/core/large_block.h"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fmx {
class TJSONArray;
class TJSONObject;
class TMemoryStream;
class TStream;
} // namespace fmx

namespace vantrel {

enum class TGLTFDataType : uint8_t { dtUndefined, dtScalar, dtVec2, dtVec3, dtVec4, dtMat2, dtMat3, dtMat4 };
enum class TGLTFComponentType : uint8_t { ctUnknown, ctByte, ctUByte, ctShort, ctUShort, ctUInt, ctFloat };

TGLTFDataType GLTFDataTypeFromText(std::string_view AText);
TGLTFComponentType GLTFComponentTypeFromNumber(int64_t AValue);
uint32_t GLTFComponentCount(TGLTFDataType AType);
uint32_t GLTFComponentSize(TGLTFComponentType AType);

struct TVector4UB {
    uint8_t X = 0, Y = 0, Z = 0, W = 0;
};
struct TVector4US {
    uint16_t X = 0, Y = 0, Z = 0, W = 0;
    void SetVector4UB(const TVector4UB& A)
    {
        X = A.X;
        Y = A.Y;
        Z = A.Z;
        W = A.W;
    }
    uint16_t operator[](int i) const { return i == 0 ? X : i == 1 ? Y : i == 2 ? Z : W; }
};
struct TVector4I {
    int32_t X = 0, Y = 0, Z = 0, W = 0;
};
struct TVector2I {
    int32_t X = 0, Y = 0;
};

// A buffer's bytes are held in memory: external files are read once, so no file stays open
// while the definition lives.
// Byte storage that a resize leaves uninitialised, for bytes read into it at once; a big block
// sits on huge pages.
template <class T> struct TUninitialisedAllocator : fmx::TLargeBlockAllocator<T> {
    using value_type = T;
    TUninitialisedAllocator() noexcept = default;
    template <class U> TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept { }
    template <class U> struct rebind {
        using other = TUninitialisedAllocator<U>;
    };
    template <class U> void construct(U* AAt) noexcept { ::new (static_cast<void*>(AAt)) U; }
    template <class U, class... A> void construct(U* AAt, A&&... AArgs)
    {
        ::new (static_cast<void*>(AAt)) U(std::forward<A>(AArgs)...);
    }
};
using TGLTFBytes = std::vector<uint8_t, TUninitialisedAllocator<uint8_t>>;

struct TGLTFBuffer {
    std::string URI; // the file path, "EMBEDDED" for the GLB chunk, empty for a "data:" URI
    Integer BufferLength = 0;
    // The bytes, held while the load still reads them: a big model's buffer file is given back
    // once the last primitive that reads it has its data, before its vertices are made.
    TGLTFBytes Data;
    // The primitive decodes still to come that read the buffer; Held when something the count
    // does not follow (an animation, an accessor no primitive names) may read it.
    uint32_t PendingReads = 0;
    bool Held = false;

    // The bytes of base64 text; characters outside the alphabet (an escaped "\/") are skipped.
    void LoadStreamFromBase64(std::string_view AData);
    // The same bytes taken as UTF-8 text: the buffer then holds that text.
    void LoadStreamFromBase64String(std::string_view AData);
};

struct TGLTFBufferView {
    TGLTFBuffer* Buffer = nullptr; // not owned
    Integer ByteOffset = 0, ByteLength = 0, ByteStride = 0, Target = 0;
    bool HasByteLength = false;
};

struct TGLTFAccessor {
    TGLTFBufferView* BufferView = nullptr; // not owned
    Integer ByteOffset = 0;
    TGLTFDataType _Type = TGLTFDataType::dtUndefined;
    TGLTFComponentType Component = TGLTFComponentType::ctUnknown;
    Integer Count = 0;

    uint32_t GetDataSize() const { return GLTFComponentCount(_Type) * GLTFComponentSize(Component); }
    uint32_t GetDataSizeWithStride() const;

    // Count elements, each receiving GetDataSize() bytes in storage order at its stride. The
    // extent is checked against the view and the buffer first, and an element larger than T
    // raises instead of being cut.
    template <class T> std::vector<T> Read() const;

    std::vector<uint8_t> AsByteArray() const { return Read<uint8_t>(); }
    std::vector<uint8_t> AsUByteArray() const { return Read<uint8_t>(); }
    std::vector<int16_t> AsShortArray() const { return Read<int16_t>(); }
    std::vector<uint16_t> AsUShortArray() const { return Read<uint16_t>(); }
    std::vector<TVector2I> AsVec2IArray() const { return Read<TVector2I>(); }
    std::vector<TVector4I> AsVec4IArray() const { return Read<TVector4I>(); }
    // Nine floats each, in file order into ex, ey, ez.
    std::vector<TMat3> AsMatrixArray() const { return Read<TMat3>(); }
    std::vector<uint32_t> AsUIntArray() const { return Read<uint32_t>(); }
    std::vector<float> AsFloatArray() const { return Read<float>(); }
    std::vector<TPointF> AsVec2FArray() const { return Read<TPointF>(); }
    std::vector<TPoint3D> AsVec3FArray() const { return Read<TPoint3D>(); }
    std::vector<TVector3D> AsVec4FArray() const { return Read<TVector3D>(); }
    std::vector<TVector4UB> AsVec4UBArray() const { return Read<TVector4UB>(); }
    std::vector<TVector4US> AsVec4USArray() const { return Read<TVector4US>(); }
    std::vector<TQuaternion3D> AsQ3DFArray() const { return Read<TQuaternion3D>(); }
    std::vector<TAlphaColorF> AsAlphaColorFArray() const { return Read<TAlphaColorF>(); }
    std::vector<TMatrix3D> AsMatrix3DArray() const { return Read<TMatrix3D>(); }
};

class TGLTFModel;
class TGLTFCache;
class TGLTFJoint;
class TGLTFMesh;

// ---------------------------------------------------------------------------- node tree

class TGLTFNode
{
public:
    explicit TGLTFNode(TGLTFNode* AParent) : FParent(AParent) { }
    virtual ~TGLTFNode();
    TGLTFNode(const TGLTFNode&) = delete;
    TGLTFNode& operator=(const TGLTFNode&) = delete;

    Integer Index() const { return FIndex; }
    const std::string& Name() const { return FName; }
    TGLTFNode* Parent() const { return FParent; }
    const std::vector<std::unique_ptr<TGLTFNode>>& Nodes() const { return FNodes; }
    TGLTFNode* AddNode(std::unique_ptr<TGLTFNode> ANode);

    virtual void ToMesh(TGLTFCache& ACache, TMeshDef* AParent);
    virtual void ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform);
    virtual void DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent);
    virtual void Traverse(const TMatrix3D& ATransform);
    virtual TMatrix3D GetGlobalTransformation() const { return TMatrix3D::Identity(); }
    virtual TMatrix3D GetTransformationMatrix() const { return TMatrix3D::Identity(); }
    virtual std::string ToString() const;

protected:
    friend class TGLTFModel;
    Integer FIndex = -1;
    std::string FName;
    TGLTFNode* FParent; // not owned
    std::vector<std::unique_ptr<TGLTFNode>> FNodes;
};

class TGLTFSceneNode : public TGLTFNode
{
public:
    using TGLTFNode::TGLTFNode;
};

class TGLTFTransformNode : public TGLTFNode
{
public:
    using TGLTFNode::TGLTFNode;
    void Traverse(const TMatrix3D& ATransform) override;
    TMatrix3D GetGlobalTransformation() const override { return FGlobalTransform; }
    TMatrix3D GetTransformationMatrix() const override;
    std::string ToString() const override;

    TMatrix3D FGlobalTransform = TMatrix3D::Identity();
    TMatrix3D FMatrix = TMatrix3D::Identity();
    TPoint3D FTranslation{0, 0, 0};
    TQuaternion3D FRotation;
    TPoint3D FScale{1, 1, 1};
    bool FIsSeparated = false;
};

class TGLTFMeshNode : public TGLTFTransformNode
{
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    void ToMesh(TGLTFCache& ACache, TMeshDef* AParent) override;
    // One primitive into AMesh, or into a new child of it when ASubMesh; returns the definition
    // filled, null for a primitive of a mode that is skipped.
    static TGLTFMesh* BuildPrimitive(
        TGLTFCache& ACache, TGLTFMesh* AMesh, const fmx::TJSONObject* APrimitive, bool ASubMesh);
    // The definition a primitive fills (AMesh, or a new sub-mesh of it when ASubMesh); null,
    // and the log told, for a primitive of a mode that is skipped.
    static TGLTFMesh* PrimitiveTarget(TGLTFMesh* AMesh, const fmx::TJSONObject& APrimitive, bool ASubMesh);
    // The primitive's "material", else the model's default material.
    static TMaterialDef* PrimitiveMaterial(const TGLTFModel& AModel, const fmx::TJSONObject& APrimitive);

    Integer FMeshIndex = -1;
    TGLTFMesh* FMeshDef = nullptr; // the definition this node's use of the mesh made; not owned
};

class TGLTFSkinMeshNode : public TGLTFMeshNode
{
public:
    using TGLTFMeshNode::TGLTFMeshNode;
    void DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent) override;

    Integer FSkinIndex = -1;
};

class TGLTFJointNode : public TGLTFTransformNode
{
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    void ToMesh(TGLTFCache& ACache, TMeshDef* AParent) override;
    void ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform) override;
    void DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent) override;

    TGLTFJoint* FJointDef = nullptr; // owned by its armature
};

class TGLTFCameraNode : public TGLTFTransformNode
{
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    Integer FCameraIndex = -1;
};

// --------------------------------------------------------------------- definitions

class TGLTFMesh : public TMeshDef
{
    VANTREL_DEF_CLASS(TGLTFMesh, TMeshDef)
public:
    explicit TGLTFMesh(TCustomDef* AOwner) : TMeshDef(AOwner) { }

    const std::vector<std::vector<TVector4US>>& Joints() const { return SkinSources().Joints; }
    const std::vector<std::vector<TVector3D>>& Weights() const { return SkinSources().Weights; }
    // Sets 0 to 15; other indices are ignored.
    void AddJointsSource(Integer AIndex, std::vector<TVector4US> AData);
    void AddWeightsSource(Integer AIndex, std::vector<TVector3D> AData);
    // What a primitive's decode gave AMesh (buffers, formats, face normals, index map, joint
    // and weight sets), copied: a document mesh that several nodes use is decoded once.
    void CopyPrimitiveFrom(const TGLTFMesh& AMesh);

private:
    struct TSkinSources {
        std::vector<std::vector<TVector4US>> Joints;
        std::vector<std::vector<TVector3D>> Weights;
    };
    const TSkinSources& SkinSources() const;
    TSkinSources& EditSkinSources();

    // Made by the first joint or weight set: most meshes have no skin.
    std::unique_ptr<TSkinSources> FSkinSources;
};

class TGLTFJoint : public TJointDef
{
    VANTREL_DEF_CLASS(TGLTFJoint, TJointDef)
public:
    explicit TGLTFJoint(TArmatureDef* AArmature) : TJointDef(AArmature) { }

    Integer NodeIndex = -1;
    TMatrix3D LocalTransform = TMatrix3D::Identity();
    TMatrix3D GlobalTransform = TMatrix3D::Identity();
};

class TGLTFSkin;

class TGLTFJointRef : public TJointRefDef
{
    VANTREL_DEF_CLASS(TGLTFJointRef, TJointRefDef)
public:
    using TJointRefDef::TJointRefDef;
    void ApplyBindPose(const TSkinDef* ASkin) override;
    void LinkSubJoints(TControllerDef* ACtrl);
};

class TGLTFSkin : public TSkinDef
{
    VANTREL_DEF_CLASS(TGLTFSkin, TSkinDef)
public:
    explicit TGLTFSkin(TControllerDef* AController, TGLTFModel* AModel) : TSkinDef(AController), FModel(AModel) { }

    Integer FMeshIndex = 0;
    Integer FSkeletonId = -1; // -1: the skin names no skeleton root
    std::vector<Integer> FJointIds;
    std::map<Integer, TGLTFJoint*> FNodeJoints; // node index -> the joint this skin's armature made for it

    Integer GetJointIndexById(std::string_view AId) const { return AId.empty() ? -1 : GetJointIndex(AId); }
    void GetAffectedJointVerticesAndWeights(
        const TJointRefDef* AJoint, TIntegerArray& AVertices, TSingleArray& AWeights) const;
    void LinkJoints(TGLTFModel* AModel);

private:
    TGLTFModel* FModel; // not owned
};

class TGLTFCache : public TVertexCache
{
public:
    explicit TGLTFCache(Cardinal ADefaultCapacity) : TVertexCache(ADefaultCapacity) { UseBuffersAsArray = false; }
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }

    // The triangles of AIndices, three a triangle (a last incomplete one dropped). ADone is
    // called once AIndices has been read: the index list holds them from then on, so that the
    // bytes they lie in can go before the vertices are made.
    template <class T> void AddTriangles(std::span<const T> AIndices, const std::function<void()>& ADone = {});
    TVertexData FCorner; // the corner being made, its lists' storage reused

    TArmatureDef* FCurrentArmature = nullptr; // not owned
    TSkinDef* FCurrentSkin = nullptr;         // not owned
    TGLTFJoint* FCurrentJoint = nullptr;      // not owned
    // The global matrix of the nearest mesh node above the node being made (null: none, the
    // mesh hangs under the model); the node's own.
    const TMatrix3D* FParentMeshGlobal = nullptr;
    TGLTFModel* FModel = nullptr; // the model being read; not owned
    // Ids given to meshes under each definition, so that repeated names cost no tree search;
    // views of the definitions' own ids.
    std::map<const TMeshDef*, std::unordered_set<std::string_view>> FUsedMeshIds;
    // Per document mesh, where the definitions its first use filled (one per primitive read)
    // stand in FDecodedTargets: a later use copies them instead of decoding the mesh again.
    struct TDecodedMesh {
        uint32_t First = 0, Count = 0;
        bool Done = false;
    };
    std::vector<TDecodedMesh> FDecodedMeshes;
    struct TDecodedTarget {
        const TGLTFMesh* Mesh;
        // The primitive had no texture coordinates: the computed ones depend on the box of the
        // definition as placed, so a copy computes its own unless its box is this one.
        bool TexCoordsComputed;
        TBoundingBox Box; // the one they were computed around
    };
    std::vector<TDecodedTarget> FDecodedTargets;
    bool FTexCoordsComputed = false; // of the primitive BuildPrimitive read last
};

// An image held in a buffer view or a "data:" URI, with its bytes.
class TGLTFImageDef : public TImageDef
{
    VANTREL_DEF_CLASS(TGLTFImageDef, TImageDef)
public:
    TGLTFImageDef();
    ~TGLTFImageDef() override;
    std::unique_ptr<fmx::TMemoryStream> Binary;
};

class TGLTFModel : public TModelDef
{
    VANTREL_DEF_CLASS(TGLTFModel, TModelDef)
public:
    TGLTFModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TGLTFModel() override;

    virtual void LoadFromFile(const std::string& AFileName);
    // APath is the model file's path: external buffers and images are found beside it.
    virtual void LoadFromStream(fmx::TStream* AStream, const std::string& APath, const TVantrelLoadOptions& AOpts);
    void LoadFromText(std::string_view AText, const std::string& APath, const TVantrelLoadOptions& AOpts);

    const std::vector<std::unique_ptr<TGLTFBuffer>>& Buffers() const { return FBuffers; }
    const std::vector<std::unique_ptr<TGLTFBufferView>>& Views() const { return FViews; }
    const std::vector<std::unique_ptr<TGLTFAccessor>>& Accessors() const { return FAccessors; }
    const std::vector<std::unique_ptr<TImageDef>>& Images() const { return FImages; }
    const std::vector<std::unique_ptr<TSamplerDef>>& Samplers() const { return FSamplers; }
    const std::vector<std::unique_ptr<TTextureDef>>& Textures() const { return FTextures; }
    const std::vector<TMaterialDef*>& OrderedMaterials() const { return FOrderedMaterials; }
    TMaterialDef* EmptyMaterial() const { return FEmptyMaterial; }
    TGLTFSceneNode* Scene() const { return FScene.get(); }
    const std::vector<TGLTFNode*>& NodeTable() const { return FNodes; }
    const std::vector<TGLTFMesh*>& OrderedMeshes() const { return FOrderedMeshes; }

    // Raises "failed to request material at index #%d" outside the list.
    TMaterialDef* GetMaterialByIndex(int64_t AIndex) const;
    const TGLTFAccessor& GetAccessor(int64_t AIndex) const;
    // The document mesh object of that index ("meshes node not found", "mesh not found at
    // index #%d").
    const fmx::TJSONObject* GetDocumentMesh(int64_t AIndex);
    TGLTFNode* NodeAt(int64_t AIndex) const;

    // Extra top-level joints of a skin that has several roots (the armature keeps one root).
    std::vector<std::unique_ptr<TGLTFJoint>>& ExtraRootJoints() { return FExtraRootJoints; }
    // A joint id unique within the model's joints (node names may repeat).
    std::string UniqueJointId(const std::string& AName);
    // The first definition made for a document mesh.
    void NoteMeshUse(int64_t AIndex, TGLTFMesh* AMesh);
    // A triangle primitive's reads are done: the buffers no later read needs are given back.
    void PrimitiveReadsDone(const fmx::TJSONObject& APrimitive);

private:
    void ReadDocument();
    void RefuseVersion1(const fmx::TJSONObject& ARoot) const;
    void ReadBuffers();
    void ReadBufferViews();
    void ReadAccessors();
    void ReadImages();
    void ReadSamplers();
    void ReadTextures();
    void ReadMaterials();
    void ReadMaterial(const fmx::TJSONObject& AValue);
    void ReadScene();
    void ReadSkins();
    void CountBufferReads();
    void BuildMeshes();
    void BuildJoints();
    void LinkSkins();
    void ReadAnimations();
    void ReadAnimation(const fmx::TJSONObject& AValue);
    TGLTFNode* CreateNode(Integer AIndex, TGLTFNode* AParent, int ADepth);
    void AttachTexture(TMaterialDef* AMaterial, Integer AIndex, TColorChannelDef AChannel);
    // At most AMaxBytes (< 0: all) of the file are read.
    TGLTFBytes ReadSideFile(const std::string& APath, const char* AWhat, bool AFound, int64_t AMaxBytes = -1) const;
    std::string FindImageFile(const std::string& AName) const;

    TVantrelLoadOptions FOptions;
    const fmx::TJSONObject* FJSON = nullptr; // alive only during a load
    const fmx::TJSONArray* FJSONNodes = nullptr;
    const fmx::TJSONArray* FJSONMeshes = nullptr;
    std::string FFolder;
    TMaterialDef* FEmptyMaterial = nullptr;
    std::vector<std::unique_ptr<TGLTFBuffer>> FBuffers;
    std::vector<std::unique_ptr<TGLTFBufferView>> FViews;
    std::vector<std::unique_ptr<TGLTFAccessor>> FAccessors;
    std::vector<std::unique_ptr<TImageDef>> FImages;
    std::vector<std::unique_ptr<TSamplerDef>> FSamplers;
    std::vector<std::unique_ptr<TTextureDef>> FTextures;
    std::vector<TVantrelTextureAsset*> FTextureAssets; // per document texture; not owned
    std::vector<TMaterialDef*> FOrderedMaterials;      // the model's materials; not owned
    std::unique_ptr<TGLTFSceneNode> FScene;
    std::vector<TGLTFNode*> FNodes;         // owned by the tree
    std::vector<TGLTFMesh*> FOrderedMeshes; // owned by the definition tree
    std::vector<std::unique_ptr<TGLTFJoint>> FExtraRootJoints;
    std::unordered_set<std::string> FJointIds;
    std::unordered_map<std::string, int> FNextSuffix; // joint and material names given out so far
    TGLTFCache* FCache = nullptr;                     // alive only during a load
};

// "<ERROR><GLTF> ..." lines and warnings go to the platform log.

} // namespace vantrel
