#pragma once
// The COLLADA model definition and its reader: TDAEModel reads a document through the schema
// binding into meshes, materials, lights, cameras, armatures, skins and key-frame animations.
// The node tree, effects and images stay with the model as working data of the read; the
// definition the rest of the engine sees holds the meshes (with absolute transforms) as the
// model's children.
//
// Every failure is an EVantrelLoaderException (EDAEError for an identifier the document uses
// but does not define) whose message names the element and the file.

#include "framework/core/byte_buffer.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_types.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fmx {
class TXMLNode;
class TXMLChildElement;
class TXMLDocument;
} // namespace fmx

namespace vantrel {

class TXMLCOLLADA;
class TXMLAsset_type;
class TXMLLibrary_lights_type;
class TXMLLibrary_cameras_type;
class TXMLLibrary_images_type;
class TXMLLibrary_effects_type;
class TXMLLibrary_materials_type;
class TXMLLibrary_geometries_type;
class TXMLLibrary_nodes_type;
class TXMLLibrary_visual_scenes_type;
class TXMLLibrary_animations_type;
class TXMLLibrary_controllers_type;
class TXMLGeometry_type;
class TXMLNode_type;
class TXMLController_type;
class TXMLSkin_type;
class TXMLAnimation_type;
class TVantrelTextureAsset;

class EDAEError : public EVantrelLoaderException
{
public:
    using EVantrelLoaderException::EVantrelLoaderException;
};

// CR, LF and TAB become blanks, so number lists split at single blanks.
std::string NormalizeWhitespace(std::string AText);

enum class TDAEExporter : uint8_t { ThreeDStudioMax, Maya, Unknown };
enum class TDAEUpAxisType : uint8_t { X, Y, Z };
enum class TVXPhongMapMode : uint8_t {
    Emission,
    Ambient,
    Diffuse,
    Specular,
    Shininess,
    Reflective,
    Reflectivity,
    Transparent,
    Transparency,
    Displacement
};
inline constexpr int PhongMapModeCount = 10;

class TDAEModel;
class TDAEVisualNode;
class TDAEController;

// The mesh of one geometry, or one of its sub-meshes.
class TDAEMesh : public TMeshDef
{
    VANTREL_DEF_CLASS(TDAEMesh, TMeshDef)
public:
    explicit TDAEMesh(TCustomDef* AOwner) : TMeshDef(AOwner) { }
    std::string FName;
};

// The part of a mesh read from one of several "polylist" elements; its vertices are the mesh's.
class TDAEVertexGroup : public TVertexGroupDef
{
    VANTREL_DEF_CLASS(TDAEVertexGroup, TVertexGroupDef)
public:
    explicit TDAEVertexGroup(TCustomDef* AOwner) : TVertexGroupDef(AOwner) { }
    std::string FName;
};

class TDAEJoint : public TJointDef
{
    VANTREL_DEF_CLASS(TDAEJoint, TJointDef)
public:
    explicit TDAEJoint(TArmatureDef* AArmature) : TJointDef(AArmature) { }
};

// One node of a document's node tree (owned by the model's FAllNodes).
class TDAEVisualNode
{
public:
    explicit TDAEVisualNode(TDAEVisualNode* AParent) : FParent(AParent) { }
    virtual ~TDAEVisualNode() = default;
    TDAEVisualNode(const TDAEVisualNode&) = delete;
    TDAEVisualNode& operator=(const TDAEVisualNode&) = delete;

    TMatrix3D FTransformation = TMatrix3D::Identity();
    // The product of the ancestors' transformations (the parent's first): where this node's
    // own transformation is placed in the scene.
    TMatrix3D PathAbove() const
    {
        TMatrix3D above = TMatrix3D::Identity();
        for (const TDAEVisualNode* up = FParent; up; up = up->FParent) above = above * up->FTransformation;
        return above;
    }
    // The transform elements in document order, for animations that drive one of them.
    // An element's numbers: up to 16 (every well-formed element) held in place, as nodes
    // have several elements each and a heap block apiece cost a model more than its numbers.
    using TElementValues = TSmallArray<Single, 16>;
    struct TElement {
        std::string Tag, Sid;
        TElementValues Values;
    };
    std::vector<TElement> FElements;
    std::vector<TDAEMesh*> FMesh;              // not owned; an entry may be null
    std::vector<TDAEController*> FControllers; // instanced here; not owned
    std::vector<TLightDef*> FLights;           // not owned; null when not imported
    std::vector<TCameraDef*> FCameras;         // not owned
    std::vector<TDAEVisualNode*> FChildren;    // not owned
    std::string FId, FName, FSid;
    std::vector<std::string> FNodeUrls;
    TDAEModel* FOwner = nullptr;
    TDAEVisualNode* FParent = nullptr;
    TJointDef* FJoint = nullptr; // the joint made for a joint node

    const std::string& GetSID() const { return !FSid.empty() ? FSid : !FName.empty() ? FName : FId; }
    // This node when its id, name or sid equals AIdent, else the first descendant (pre-order).
    TDAEVisualNode* FindChildNode(std::string_view AIdent);
    virtual bool IsJoint() const { return false; }
    // Own transformation times the parent's (own on the left).
    virtual TMatrix3D GetTransformation() const;
};

class TDAEJointNode : public TDAEVisualNode
{
public:
    using TDAEVisualNode::TDAEVisualNode;
    bool IsJoint() const override { return true; }
};

struct TDAEVisualScene {
    std::vector<TDAEVisualNode*> FNodes; // not owned
};

// One "image": the texture asset of its file (null when the file is missing or no image).
class TDAETexture
{
public:
    std::string FId, FName;
    TVantrelTextureAsset* FAsset = nullptr; // the package's, or one of the model's standalone assets
};

// One "effect": material kind and, per map mode, a colour and a texture.
class TVXEffect
{
public:
    struct TMap {
        TDAETexture* Texture = nullptr; // not owned
        TAlphaColorF Color{0, 0, 0, 0};
    };
    TVXEffect();
    std::string FId; // "#" + the effect's id
    TMaterialDefKind FKind = TMaterialDefKind::mkPhong;
    std::array<TMap, PhongMapModeCount> FMaps;
    TMap& Map(TVXPhongMapMode AMode) { return FMaps[size_t(AMode)]; }
};

struct TDAEVertexWeight {
    Integer vertex_index = 0;
    Integer weight_index = 0;
    Single weight = 0;
};

class TDAEJointRef : public TJointRefDef
{
    VANTREL_DEF_CLASS(TDAEJointRef, TJointRefDef)
public:
    using TJointRefDef::TJointRefDef;
    // The bind pose and the vertices and weights of this joint from the controller's skin.
    void LinkSubJoints(TDAEController* ACtrl);
};

class TDAESkin : public TSkinDef
{
    VANTREL_DEF_CLASS(TDAESkin, TSkinDef)
public:
    explicit TDAESkin(TControllerDef* AController) : TSkinDef(AController) { }
    std::string FSource;
    // Entry k of FJointIds, FWeights and BindPoses() describe the same joint.
    std::vector<std::vector<TDAEVertexWeight>> FWeights;
    std::vector<std::string> FJointIds;
    // Links every joint id that names a joint of the model; an id that names none is logged
    // and dropped together with its weight list and bind pose, a second such id raises.
    void LinkJoints(TDAEModel* AModel);
    // Empties the weight lists and the joint ids.
    void Cleanup();
};

class TDAEController : public TControllerDef
{
    VANTREL_DEF_CLASS(TDAEController, TControllerDef)
public:
    explicit TDAEController(TTransformDef* ATarget) : TControllerDef(ATarget) { }
    std::string FArmature;
    TDAEVisualNode* FArmatureNode = nullptr; // not owned; set by LoadJoints
    std::vector<TDAEJointNode*> FJointNodes; // not owned; one per joint id of the skin
    TDAESkin* DAESkin() const { return static_cast<TDAESkin*>(Skin()); }
    // The joint node of every joint id of the skin (the armature node for an id equal to the
    // skin's own), each joint linked to the skin: by the id when the target's model has that
    // joint, else by the node's own id.
    void LoadJoints(TDAEModel* AModel, TDAEVisualNode* AArmatureNode);
    Integer GetJointIndexById(std::string_view AId) const;
    void GetAffectedJointVerticesAndWeights(
        const TJointRefDef* AJoint, TIntegerArray& AVertices, TSingleArray& AWeights) const;
};

class TDAEAnimationStage : public TAnimationStageDef
{
    VANTREL_DEF_CLASS(TDAEAnimationStage, TAnimationStageDef)
public:
    explicit TDAEAnimationStage(TAnimationDef* AAnimation) : TAnimationStageDef(AAnimation) { }
    std::string FChannel;
    TDAEVisualNode* FTarget = nullptr; // not owned
};

// A node's local matrix from its transform elements.
TMatrix3D ComposeNodeElements(const std::vector<TDAEVisualNode::TElement>& AElements);
enum class TDAEElementKind : uint8_t { Rotate, Translate, Scale, Matrix, Other };
TDAEElementKind ElementKindOf(std::string_view ATag);
// AMatrix with one transform element composed onto it (the element's matrix on the left);
// AValues holds the element's 4, 3, 3 or 16 numbers.
void ApplyNodeElement(TMatrix3D& AMatrix, TDAEElementKind AKind, const Single* AValues);

// What one top-level load shares with the models of the documents it refers to.
struct TDAELoadContext {
    std::map<std::string, TDAEModel*> Models; // by canonical path; owned by the model that read them
    // The documents being read, innermost last: each path as given, made canonical only when
    // a document refers to another (a load that refers to none never asks the file system).
    struct TReading {
        std::string Path;
        bool Resolved = false;
        std::string Key; // the canonical path once resolved; empty for no file
    };
    std::vector<TReading> Reading;
    int Depth = 0;
    // Whether the document of that canonical path is being read.
    bool IsReading(const std::string& AKey);
};

// A zipped document's archive: images named relative to the document come from its entries.
struct TDAEArchive {
    std::string Bytes;  // the whole zip
    std::string Folder; // the document entry's folder inside it ("" or ending in '/')
};

class TDAEModel : public TModelDef
{
    VANTREL_DEF_CLASS(TDAEModel, TModelDef)
public:
    TDAEModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TDAEModel() override;

    // Reads the document's bytes (the XML parser decides the encoding) into this model.
    void LoadFromBytes(const std::string& ABytes, const std::string& APath, const TVantrelLoadOptions& AOptions);
    // The same, freeing the bytes once the document tree holds what it needs of them.
    void LoadFromBytes(std::string&& ABytes, const std::string& APath, const TVantrelLoadOptions& AOptions);
    // The same from a buffer of ASize + 1 bytes, which the document keeps.
    void LoadFromBuffer(
        fmx::TByteBuffer&& ABuffer, size_t ASize, const std::string& APath, const TVantrelLoadOptions& AOptions);
    void LoadFromFile(const std::string& AFilename, const TVantrelLoadOptions& AOptions);
    // The animations of another document, resolved against this model's nodes.
    TAnimationDef* AddAnimationFromBytes(const std::string& ABytes, const std::string& AFilename);

    TDAEVisualNode* FindNodeByUrl(const std::string& AUrl, bool ARaise);
    TDAEVisualNode* FindVisualNode(std::string_view AIdent) const;
    TDAEMesh* FindGeometryMesh(const std::string& AUrl, bool ARaise);
    TVXEffect* FindEffect(std::string_view AUrl) const;
    TDAETexture* FindTextureByName(std::string_view AName) const;
    // Set before LoadFromBytes when the document came out of a zip archive.
    void SetArchive(std::shared_ptr<const TDAEArchive> AArchive) { FArchive = std::move(AArchive); }

    TDAEExporter Exporter() const { return FExporter; }
    TDAEUpAxisType UpAxis() const { return FUpAxis; }
    const std::vector<std::unique_ptr<TVXEffect>>& Effects() const { return FEffects; }
    const std::vector<std::unique_ptr<TDAETexture>>& Images() const { return FImageList; }
    const std::vector<std::unique_ptr<TDAEVisualNode>>& AllNodes() const { return FAllNodes; }

    // The reader's failure path: the message with the document's name in front.
    [[noreturn]] void Fail(const std::string& AMessage) const;

private:
    friend class TDAESkin;
    // The short number lists of nodes and effects are read here, its room kept between them.
    TSingleArray FNumbers;
    // The document being read (ReadDocument's span) when it takes pages back: a mesh's number
    // lists, once read, give their pages back to it.
    fmx::TXMLDocument* FDocument = nullptr;
    void ReadDocument(TXMLCOLLADA& ADoc);
    void LoadAsset(TXMLAsset_type& AAsset);
    TAnimationDef* CreateFileAnimation(const std::string& AFilename);

    // lights and cameras
    void LoadLights(TXMLLibrary_lights_type& ALibrary);
    void LoadCameras(TXMLLibrary_cameras_type& ALibrary);
    // images, effects, materials
    void LoadImages(TXMLLibrary_images_type& ALibrary);
    // Reads the image from the document's archive; false when the archive holds no such entry.
    bool LoadArchiveImage(TDAETexture& ATexture, const std::string& AName);
    void LoadEffects(TXMLLibrary_effects_type& ALibrary);
    void LoadMaterials(TXMLLibrary_materials_type& ALibrary);
    // geometry
    void LoadGeometries(TXMLLibrary_geometries_type& ALibrary);
    std::unique_ptr<TDAEMesh> LoadGeometry(TXMLGeometry_type& AGeometry);
    // nodes
    void LoadLibraryNodes(TXMLLibrary_nodes_type& ALibrary);
    void LoadVisualScenes(TXMLCOLLADA& ADoc, TXMLLibrary_visual_scenes_type& ALibrary);
    TDAEVisualNode* LoadNode(
        const fmx::TXMLChildElement& AElement, TDAEVisualNode* AParent, TJointDef* AParentJoint, int ADepth);
    void LoadControllerInstances(TXMLCOLLADA& ADoc, const fmx::TXMLChildElement& AElement, int ADepth);
    // ATechnique: the bind_material's technique_common, null when there is none.
    void ChangeMaterialNames(TMeshDef* AMesh, const fmx::TXMLChildElement& ATechnique);
    void ResolveNodes();
    // controllers and skins
    TDAEController* LoadController(TXMLController_type& AController);
    void LoadSkin(TDAEController& AController, TXMLSkin_type& ASkin);
    // animations
    void LoadAnimations(TXMLLibrary_animations_type& ALibrary);
    void LoadAnimation(const fmx::TXMLChildElement& AAnimation, int ADepth);
    void ResolveStageTargets(TAnimationDef* AAnimation);
    // A copy of a mesh for its further placement ANumber (1, 2, ...), added to the model.
    TDAEMesh* CopyPlacedMesh(TDAEMesh& AMesh, int ANumber);
    // Channels that drive one transform element of a node (a rotate's angle, a translate):
    // recorded while the animations are read, then composed into matrix keys per node.
    struct TElementChannel {
        TDAEVisualNode* Node = nullptr;
        size_t Element = 0;
        int Member = -1; // the one value driven; -1 for all of the element's values
        std::vector<Single> Times, Values;
    };
    bool RecordElementChannel(
        TDAEVisualNode* ANode, const std::string& ATarget, std::vector<Single> ATimes, std::vector<Single> AValues);
    void ComposeElementChannels(TAnimationDef* AAnimation);
    std::vector<TElementChannel> FElementChannels;
    // The placements ResolveNodes made: each visited node with the entry of its parent (-1 at
    // a scene root), and every mesh with the entry of the node that placed it.
    struct TPlacement {
        TDAEVisualNode* Node;
        int64_t Parent;
    };
    std::vector<TPlacement> FPlacements;
    std::vector<std::pair<TDAEMesh*, size_t>> FMeshPlacements;

    TDAEModel* LoadReferencedModel(const std::string& AFile);
    // Where the files this document names may come from: the load's root, else its folder.
    std::string SideFileRoot() const;

    TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
    TDAEUpAxisType FUpAxis = TDAEUpAxisType::X;
    TVantrelLoadOptions FOptions;
    std::vector<std::unique_ptr<TDAETexture>> FImageList;
    std::vector<std::unique_ptr<TVXEffect>> FEffects;
    std::vector<std::unique_ptr<TDAEModel>> FModels;
    std::vector<std::unique_ptr<TDAEVisualNode>> FAllNodes;
    // FindNodeByUrl's index: the id of the first FNodesIndexed nodes (in any letter case) to the
    // first position with that id; looked up with views, so a look-up copies no text.
    struct TIdHash : fmx::TIStringHash {
        using is_transparent = void;
    };
    struct TIdEqual : fmx::TIStringEqual {
        using is_transparent = void;
    };
    std::unordered_map<std::string, size_t, TIdHash, TIdEqual> FNodeIndex;
    size_t FNodesIndexed = 0;
    // FindGeometryMesh's index while the nodes are read, when the definitions' tree does not
    // change: each id (in any letter case) to its first definition in a deep walk and that
    // position. Made once a pass has looked up enough URLs (a small file never needs it).
    struct TMeshIndex {
        bool Active = false;
        size_t Lookups = 0;
        bool Built = false;
        std::unordered_map<std::string, std::pair<size_t, TTransformDef*>, TIdHash, TIdEqual> Ids;
    };
    TMeshIndex FMeshIndex;
    friend class TNodePass;
    TTransformDef* IndexedChildById(std::string_view AUrl);
    // The last URL found and its node: the animation and controller readers ask for one node
    // several times in a row.
    std::string FLastNodeUrl;
    TDAEVisualNode* FLastNode = nullptr;
    std::vector<std::unique_ptr<TDAEVisualScene>> FSceneList;
    TArmatureDef* FCurrentArmature = nullptr; // not owned
    TMaterialDef* FDefaultMaterial = nullptr; // not owned
    std::shared_ptr<TDAELoadContext> FContext;
    std::shared_ptr<const TDAEArchive> FArchive;
    // Controllers read so far, by element id: each is read once however many instances use it.
    std::map<std::string, TDAEController*> FControllersById;
    // Stages of the current animation by the node they drive.
    std::map<TDAEVisualNode*, TDAEAnimationStage*> FStageByNode;
    int FUnnamedStages = 0;
};

} // namespace vantrel
