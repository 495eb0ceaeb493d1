#pragma once
// The FBX model definition: reads a binary FBX file (header, node records, global settings,
// connections, object templates) and turns its objects into definitions: the model-node tree
// with its transforms, mesh geometry, materials and textures, skeletons and skins, and
// animation stacks.

#include "framework/core/file_names.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/fbx/fbx_types.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fmx {
class TStream;
class TCheckedReader;
} // namespace fmx

namespace vantrel {

class TAnimationDef;
class TAnimationStageDef;
struct TFBXCurve;
class TPoint3DInterpolatorDef;
class TMaterialDef;
class TMeshDef;

// A joint reference that keeps the cluster's binding matrices (FBX stores them as the
// engine's row-vector matrices are laid out: translation in the last four values).
class TFBXJointRefDef : public TJointRefDef
{
    VANTREL_DEF_CLASS(TFBXJointRefDef, TJointRefDef)
public:
    TFBXJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
        : TJointRefDef(AJoint, AController, AIsStandalone)
    { }
    TMatrix3D FBXTransform = TMatrix3D::Identity();
    TMatrix3D FBXTransformLink = TMatrix3D::Identity();
    TMatrix3D FBXTransformAssociateModel = TMatrix3D::Identity();

    void LinkSubJoints(TControllerDef* ACtrl) { ApplyBindPose(ACtrl ? ACtrl->Skin() : nullptr); }
};

// Per-polygon input of AddPolygons.
struct TAddPolygonStruct {
    // Views of the file's arrays; the stores hold those that had to be converted.
    TFBXIntView OrigIdxArr;
    TFBXIntView NormIdxArr, BinormIdxArr, TangentIdxArr, UVIdxArr;
    std::vector<int32_t> OrigIdxStore, NormIdxStore, BinormIdxStore, TangentIdxStore, UVIdxStore;
    TFBXMappingInformationType UVMapType = TFBXMappingInformationType::ByPolygonVertex;
    TFBXMappingInformationType BinormMapType = TFBXMappingInformationType::ByPolygonVertex;
    TFBXMappingInformationType TangentMapType = TFBXMappingInformationType::ByPolygonVertex;
    TFBXMappingInformationType NormMapType = TFBXMappingInformationType::ByPolygonVertex;
    TFBXReferenceInformationType UVRefType = TFBXReferenceInformationType::Direct;
    TFBXReferenceInformationType BinormRefType = TFBXReferenceInformationType::Direct;
    TFBXReferenceInformationType TangentRefType = TFBXReferenceInformationType::Direct;
    TFBXReferenceInformationType NormRefType = TFBXReferenceInformationType::Direct;
    std::vector<int32_t> MaterialMap;
    int32_t MaterialsCount = 0;
    bool NormalsAvailable = false, BinormalsAvailable = false, TangentsAvailable = false, UVAvailable = false;
    // Element counts of the sources, for the bounds of every lookup.
    size_t NormalCount = 0, BinormalCount = 0, TangentCount = 0, UVCount = 0;
};

class TFBXModel : public TModelDef
{
public:
    TFBXModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TFBXModel() override;

    TFBXCache* Cache() const { return FCache.get(); }

    // Reads the whole file (all of ABytes) into this definition; the model owns ACache from
    // the call on, and the cache the bytes.
    virtual void LoadFromStream(std::unique_ptr<TModelBytes> ABytes, std::unique_ptr<TFBXCache> ACache);
    void LoadFromStream(std::string_view ABytes, std::unique_ptr<TFBXCache> ACache)
    {
        LoadFromStream(std::make_unique<TModelBytes>(ABytes), std::move(ACache));
    }
    // Reads the animations of a second FBX file into this definition; the first animation
    // read, or null.
    virtual TAnimationDef* AddAnimationFromStream(
        std::unique_ptr<TModelBytes> ABytes, const std::string& AFileName, TFBXCache& ACache);
    TAnimationDef* AddAnimationFromStream(std::string_view ABytes, const std::string& AFileName, TFBXCache& ACache)
    {
        return AddAnimationFromStream(std::make_unique<TModelBytes>(ABytes), AFileName, ACache);
    }

    TFBXNode* FindFirstNode(std::string_view AName) const;
    TFBXNode* FindLastNode(std::string_view AName) const;
    // A model node's name also finds its segment ("<name>_Seg").
    TTransformDef* FindChildById(std::string_view AId, bool AThrowException) override;
    TFBXDefinition* FindDefinition(std::string_view AName) const;
    const std::vector<std::unique_ptr<TFBXDefinition>>& Definitions() const { return FDefinitions; }

    // Global settings, kept for callers; the reader applies none of them.
    TFBXAxis FUpAxis = TFBXAxis::axisY, FFrontAxis = TFBXAxis::axisZ, FCoordAxis = TFBXAxis::axisX,
             FOriginalUpAxis = TFBXAxis::axisY;
    int8_t FUpAxisSign = -1, FFrontAxisSign = -1, FCoordAxisSign = -1, FOriginalUpAxisSign = -1;
    double FUnitScaleFactor = 1.0, FOriginalUnitScaleFactor = 1.0;
    TAlphaColorF FDiffuseColor{211.0f / 255, 211.0f / 255, 211.0f / 255, 1};
    TAlphaColorF FAmbientColor{0, 0, 0, 1};
    std::string FDefaultCamera;
    int32_t FTimeMode = 0, FTimeProtocol = 0, FSnapOnFrameMode = 0;
    int64_t FTimeSpanStart = 0, FTimeSpanStop = 0;
    double FCustomFrameRate = -1.0;
    std::string FTimeMarker;
    int32_t FCurrentTimeMarker = -1;

    // The local matrix and the sign vector (negative scalings) of a node. The matrix holds the
    // scaling as the file gives it, negative components included; the sign only reports them.
    bool EvaluateTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& ASign);
    // The node's local matrix with the given translation, rotation (degrees) and scaling in
    // place of its own (the node's definition set); ASign, when given, gets the sign vector.
    TMatrix3D ComposeTransform(
        TFBXNode* ANode, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign);
    // The same with the node's transform entries already found.
    TMatrix3D ComposeTransform(TFBXNode* ANode, const TFBXNode::TTransformEntries& AEntries, const TPoint3D& AT,
        const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign);
    // A node's offsets, pivots, pre- and post-rotation, rotation order and inheritance, read
    // once where many matrices of one node are composed (every animation key). The geometric
    // transform is kept here too, but it places the node's own geometry only (GeometryMatrix).
    struct TPivots {
        TVector3D RotationOffset, RotationPivot, PreRotation, PostRotation, ScalingOffset, ScalingPivot;
        TPoint3D GeometricScaling, GeometricRotation, GeometricTranslation;
        // "RotationOrder" 0..5: XYZ, XZY, YZX, YXZ, ZXY, ZYX (the first letter turns first).
        int RotationOrder = 0;
        // Pre- and post-rotation count only for an active rotation whose space is not kept for
        // the limits alone.
        bool RotationActive = true, RotationSpaceForLimitOnly = false;
        // "InheritType": 0 RrSs, 1 RSrs (the plain product), 2 Rrs. For 0 and 2 the parent's
        // world scaling (ParentScale, a 3 x 3 block in row form, the parent's world matrix
        // without its rotation) and the parent's own scaling are needed.
        int InheritType = 1;
        TMatrix3D ParentScale = TMatrix3D::Identity();
        TPoint3D ParentLocalScaling{1, 1, 1};
    };
    TPivots PivotsOf(TFBXNode* ANode);
    TPivots PivotsOf(TFBXNode* ANode, const TFBXNode::TTransformEntries& AEntries);
    TMatrix3D ComposeTransform(
        const TPivots& APivots, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign);
    // The factors of a composition that do not depend on the translation, rotation and scaling,
    // built once for all the keys of a stage.
    struct TPivotFactors {
        TMatrix3D SpInv, Sp, Soff, RpInv, RpostInv, Rpre, Rp, Roff;
        // Which of Sp .. Roff, in that order, are the identity (their part is absent).
        bool Identity[7] = {};
        int RotationOrder = 0;
        // Inheritance other than RSrs: the rotation and scaling block becomes
        // S * InheritLead * (Rpost^-1 R Rpre) * InheritTail.
        bool Inherit = false;
        TMatrix3D InheritLead, InheritTail;
        bool ZeroScaling;
        static TPivotFactors Of(const TPivots& APivots);
    };
    // The one composition of a node's local matrix (row vectors, the leftmost factor acts first):
    // Sp^-1 S Sp Soff Rp^-1 Rpost^-1 R Rpre Rp Roff T, the FBX node transform
    // T Roff Rp Rpre R Rpost^-1 Rp^-1 Soff Sp S Sp^-1 read for row vectors.
    TMatrix3D ComposeTransform(
        const TPivotFactors& AFactors, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign);
    // The Euler rotation of a rotation order (angles in degrees).
    static TMatrix3D EulerRotation(const TPoint3D& AAngles, int AOrder);
    // The geometric transform of a node (Gs Gr Gt): its own geometry only, never its children.
    static TMatrix3D GeometryMatrix(const TPivots& APivots);

    // Steps of a load, public for tests that drive them on a tree of their own.
    void ReadFileStructure(fmx::TCheckedReader& AReader, TFBXCache& ACache, bool ASeparated);
    void LoadGlobalSettings();
    void LoadConnectionsFromNode(TFBXNode* ANode, TFBXCache& ACache, bool AReplace);
    void LoadDefinitionsFromNode(TFBXNode* ANode);
    void LoadObjectsFromNode(TFBXNode* ANode, TFBXCache& ACache);

private:
    void LoadDefinitionFromNode(TFBXNode* ANode);
    // model tree
    void LoadModelsFromNode(TFBXNode* ANode, TFBXCache& ACache);
    // The definition made for the node (or made earlier); null for a node that gives none.
    TTransformDef* LoadModelFromNode(TFBXNode* ANode, TFBXCache& ACache);
    // geometry
    void FillMaterialMap(TFBXNode* AModelNode, TFBXCache& ACache);
    // AGeometry: the node's geometric transform, baked into the control points; AMirrored: the
    // mesh is seen mirrored in the world.
    void LoadGeometryFromNode(TFBXNode* ANode, TFBXCache& ACache, TMeshDef* AMesh, TVertexOrder AOrder,
        const TMatrix3D& AGeometry, bool AMirrored);
    void AddPolygons(TFBXCache& ACache, TMeshDef* AMesh, TAddPolygonStruct& AStruct, TVertexOrder AOrder,
        std::vector<std::vector<TTriangleIndex>>& ATriangles);
    TMaterialDef* NewDefaultMaterial(const std::string& AId);
    // materials
    void LoadMaterialsFromNode(TFBXNode* ANode, TFBXCache& ACache);
    void LoadMaterialFromNode(TFBXNode* ANode, TFBXCache& ACache);
    void LoadTextureFromNode(TMaterialDef* AMaterial, TFBXNode* ANode, const std::string& AData, TFBXCache& ACache);
    void LoadLayeredTextureFromNode(TMaterialDef* AMaterial, TFBXNode* ANode, TFBXCache& ACache);
    bool ResolveTexturePath(const std::string& ACandidate, std::string& APath) const;
    // skeletons and skins
    void LoadSkeletonsFromNode(TFBXNode* ANode, TFBXCache& ACache);
    TFBXNode* FindSkeletonParent(TFBXNode* ANode, TFBXCache& ACache) const;
    TFBXJoint* BuildSkeletonJoints(TFBXNode* ANode, TFBXSkeleton* ASkeleton, TFBXJoint* AParent, TFBXCache& ACache);
    void AddJointDeformers(TFBXJoint* AJoint, TFBXCache& ACache);
    void CreateArmature(TFBXSkeleton* ASkeleton);
    std::unique_ptr<TJointDef> CreateJointDef(TFBXJoint* AJoint, TArmatureDef* AArmature, TJointDef* AParent);
    void LoadDeformersFromNode(TFBXNode* ANode, TFBXCache& ACache);
    void LoadDeformerFromNode(TFBXNode* ANode, TFBXCache& ACache);
    // animation
    TAnimationDef* LoadAnimationStackFromNode(TFBXNode* ANode, TFBXCache& ACache);
    TAnimationDef* LoadAnimationStacksFromNode(TFBXNode* ANode, TFBXCache& ACache);
    void LoadAnimationLayerFromNode(TFBXNode* ANode, TFBXCache& ACache, TAnimationDef* AAnimation);
    void LoadAnimationCurveNodeFromNode(TFBXNode* ANode, TFBXCache& ACache, TAnimationDef* AAnimation);
    void LoadPoint3DCurves(
        TFBXNode* ANode, TFBXCache& ACache, TAnimationStageDef* AStage, const TFBXConnectionList& AConnections);

    std::unique_ptr<TFBXCache> FCache;
    std::vector<std::unique_ptr<TFBXDefinition>> FDefinitions;
    // Model nodes whose definition is being made (a parent chain that loops ends the load).
    std::unordered_set<const TFBXNode*> FLoading;
    std::unordered_set<const TFBXNode*> FVisitedJoints;
    std::unordered_map<const TFBXNode*, TTransformDef*> FLoadedNodes;
    // EvaluateTransform's results by node, and the pivots of the last node composed.
    struct TKnownTransform {
        TMatrix3D Matrix;
        TPoint3D Sign;
        bool ZeroScaling;
    };
    std::unordered_map<const TFBXNode*, TKnownTransform> FTransforms;
    TPivots FLastPivots;
    // World matrices of model nodes as FBX places them (the parent's scaling for inheritance).
    std::unordered_map<const TFBXNode*, TMatrix3D> FGlobals;
    std::unordered_set<const TFBXNode*> FGlobalBusy;
    TMatrix3D GlobalOf(TFBXNode* ANode);
    TFBXNode* ModelParentOf(TFBXNode* ANode) const;
    static bool ZeroGeometricScaling(const TPoint3D& AScaling);
    static void NoteZeroGeometricScaling();
    std::unordered_map<const TFBXNode*, TMaterialDef*> FMaterialByNode;
    // Texture names already looked up in this load (a name, its folder and the side-file root):
    // materials share textures, and each look-up asks the file system several times.
    struct TResolvedTexture {
        bool Found = false;
        std::string Path;
        std::string Warning;
    };
    mutable std::unordered_map<std::string, TResolvedTexture> FResolvedTextures;
    // The resolver's answers by name (same folder and root as above): a texture's name and its
    // file name both lead to the same "textures" folder entry.
    mutable std::unordered_map<std::string, fmx::TSideFile> FSideFiles;
    // The model node each animation stage moves: its keys are composed as the node's own
    // transform is.
    std::unordered_map<const TAnimationStageDef*, TFBXNode*> FStageNodes;
    // The span of the take being read, in ticks (none while FTakeStop <= FTakeStart).
    int64_t FTakeStart = 0, FTakeStop = -1;
    // The curves of each stage of the take being read, by channel (T, R, S) and component: a
    // later curve node of the same channel and component replaces an earlier one.
    struct TPendingStage {
        TPoint3DInterpolatorDef* Interpolators[3] = {};
        std::shared_ptr<const TFBXCurve> Curves[3][3];
    };
    std::unordered_map<const TAnimationStageDef*, TPendingStage> FPendingStages;
    void AddPendingKeys(TAnimationStageDef* AStage, const TPendingStage& APending);
};

} // namespace vantrel
