#pragma once
// The root of one model definition: itself a mesh definition and the top node of the model's
// transform tree. It owns the model-wide collections (materials, behaviours, meta data), keeps
// the texture assets its materials use, resolves identifiers for the definitions of its tree
// and keeps the list of references to resolve once the whole tree is read.
// It also owns the lights, cameras, armatures, controllers and animations; each list exists
// only once something was added to it.

#include "lib/defs/animation_types.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TVantrelBitmapCache;
class TVantrelTextureAsset;
class TLightDef;
class TCameraDef;
class TArmatureDef;
class TJointDef;
class TControllerDef;
class TAnimationDef;
class TTransformDef;

// A bag of typed tags: text, 32/64-bit integers, floating point and Boolean values.
class TMetaDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TMetaDef, TCustomDef)
public:
    TMetaDef() = default;

    void Clear() { FTags.Clear(); }
    // The stored value, or the empty value.
    fmx::TValue GetTag(const std::string& AIndex) const;
    // Another kind (the empty value included) raises and leaves the tags unchanged.
    void SetTag(const std::string& AIndex, const fmx::TValue& AValue);
    std::string GetTagAsString(const std::string& AIndex) const;
    void SetTagAsString(const std::string& AIndex, const std::string& AValue) { SetTag(AIndex, fmx::TValue(AValue)); }
    Int64 GetTagAsInt(const std::string& AIndex) const;
    void SetTagAsInt(const std::string& AIndex, Int64 AValue) { SetTag(AIndex, fmx::TValue(AValue)); }
    double GetTagAsFloat(const std::string& AIndex) const;
    void SetTagAsFloat(const std::string& AIndex, double AValue) { SetTag(AIndex, fmx::TValue(AValue)); }
    bool GetTagAsBool(const std::string& AIndex) const;
    void SetTagAsBool(const std::string& AIndex, bool AValue) { SetTag(AIndex, fmx::TValue(AValue)); }
    const fmx::TDictionary<std::string, fmx::TValue>& Tags() const { return FTags; }

    // Integers outside the 32-bit range are written as 64-bit numbers, so they read back.
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // A number with ".", "," or an exponent reads as a double, else as a 64-bit integer.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    fmx::TDictionary<std::string, fmx::TValue> FTags;
};

class TModelMetaDef : public TMetaDef
{
    VANTREL_DEF_CLASS(TModelMetaDef, TMetaDef)
public:
    std::string Title() const { return GetTagAsString("Title"); }
    void SetTitle(const std::string& v) { SetTagAsString("Title", v); }
    std::string Descr() const { return GetTagAsString("Descr"); }
    void SetDescr(const std::string& v) { SetTagAsString("Descr", v); }
    std::string Author() const { return GetTagAsString("Author"); }
    void SetAuthor(const std::string& v) { SetTagAsString("Author", v); }
    std::string License() const { return GetTagAsString("License"); }
    void SetLicense(const std::string& v) { SetTagAsString("License", v); }
    Int64 Polygons() const { return GetTagAsInt("Polygons"); }
    void SetPolygons(Int64 v) { SetTagAsInt("Polygons", v); }
    Int64 Vertices() const { return GetTagAsInt("Vertices"); }
    void SetVertices(Int64 v) { SetTagAsInt("Vertices", v); }
    bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
    void SetMobileSuitable(bool v) { SetTagAsBool("MobileSuitable", v); }
};

using TBehaviourDefList = std::vector<std::unique_ptr<TBehaviourDef>>;
using TLightDefList = std::vector<std::unique_ptr<TLightDef>>;
using TCameraDefList = std::vector<std::unique_ptr<TCameraDef>>;
using TArmatureDefList = std::vector<std::unique_ptr<TArmatureDef>>;
using TControllerDefList = std::vector<std::unique_ptr<TControllerDef>>;
using TAnimationDefList = std::vector<std::unique_ptr<TAnimationDef>>;

class TModelDef : public TMeshDef
{
    VANTREL_DEF_CLASS(TModelDef, TMeshDef)
public:
    // Id "Model_<n>" with a number unique to the instance. APackage is the asset package the
    // model belongs to (not owned).
    TModelDef(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TModelDef() override;

    fmx::TObject* Package() const { return FPackage; }
    void SetPackage(fmx::TObject* AValue) { FPackage = AValue; }
    fmx::TObject* Asset() const { return FAsset; }
    void SetAsset(fmx::TObject* AValue) { FAsset = AValue; }
    // A standalone definition is kept by whoever marked it: the models built from it never
    // free it.
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    bool IsKept() const override { return FIsStandalone || TMeshDef::IsKept(); }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
    TModelMetaDef* MetaData() const { return FMetaData.get(); }
    const TBehaviourDefList* Behaviours() const { return &FBehaviours; }
    // Null while nothing was added.
    const TLightDefList* Lights() const { return FLights.get(); }
    const TCameraDefList* Cameras() const { return FCameras.get(); }
    const TArmatureDefList* Armatures() const { return FArmatures.get(); }
    const TArmatureDefList* Humanoids() const { return FArmatures.get(); }
    const TControllerDefList* Controllers() const { return FControllers.get(); }
    const TAnimationDefList* Animations() const { return FAnimations.get(); }
    TAnimationDef* CurrentAnimation() const { return FCurrentAnimation; }
    void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }

    // ---- materials: found by exact Id; the model owns the top-level ones
    // Takes AMaterial over under AId. An Id held by another material raises the dictionary's
    // duplicate error (AMaterial is freed); a material already registered under AId only
    // changes hands.
    TMaterialDef* AddMaterial(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial);
    // Entries without ownership, for materials that register themselves (and sub-materials).
    void RegisterMaterial(const std::string& AId, TMaterialDef* AMaterial);
    void UnregisterMaterial(TMaterialDef* AMaterial);
    TMaterialDef* GetMaterial(std::string_view AId) const;
    TMaterialDef* FindMaterialById(std::string_view AId) const { return GetMaterial(AId); }
    // Every material by Id, in registration order (sub-materials included).
    const fmx::TDictionary<std::string, TMaterialDef*>& Materials() const { return FMaterials; }

    // ---- behaviours
    TBehaviourDef* AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour);
    TMaterialBehaviourDef* AddNewMaterialBehaviour();
    TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ARef) const;
    TBehaviourDef* FindBehaviourById(std::string_view AUniqueId) const;
    Integer IndexOfBehaviourById(std::string_view AUniqueId) const;
    void RemoveBehaviour(const TBehaviourRefDef* ARef);
    void RemoveBehaviourById(std::string_view AUniqueId);
    void ClearBehaviours() { FBehaviours.clear(); }

    // ---- lights and cameras: the model's lists are their only owner (no duplicate test)
    TLightDef* AddLight(std::unique_ptr<TLightDef> ALight);
    TCameraDef* AddCamera(std::unique_ptr<TCameraDef> ACamera);
    // Null outside 0..Count-1.
    TLightDef* GetLight(Integer AIndex) const;
    TCameraDef* GetCamera(Integer AIndex) const;
    TLightDef* FindLightById(std::string_view AId) const;
    TCameraDef* FindCameraById(std::string_view AId) const;

    // ---- armatures (also called humanoids), controllers, animations
    // Appends a new armature (never a listed one) and returns it.
    TArmatureDef* AddArmature(std::unique_ptr<TArmatureDef> AArmature);
    // For an armature that is already listed: a no-op that returns it; any other raises
    // EInvalidOperation (a borrowed pointer is never adopted).
    TArmatureDef* AddArmature(TArmatureDef* AListed);
    TArmatureDef* AddHumanoid(std::unique_ptr<TArmatureDef> AHumanoid);
    // The joint's own armature, else the first armature whose root is the joint.
    TArmatureDef* GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const;
    TArmatureDef* GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const
    {
        return GetArmatureBySkeleton(ASkeletonJoint);
    }
    // An empty id finds nothing.
    TArmatureDef* FindArmatureById(std::string_view AId) const;
    TArmatureDef* FindHumanoidById(std::string_view AId) const { return FindArmatureById(AId); }
    // Appends and sets the controller's index to its position.
    TControllerDef* AddController(std::unique_ptr<TControllerDef> AController);
    TAnimationDef* AddAnimation(std::unique_ptr<TAnimationDef> AAnimation);
    TAnimationDef* AddEmptyAnimation(const std::string& AId);
    virtual TAnimationDef* FindAnimationById(std::string_view AName) const;
    // Bakes the selected animations that are not cached yet on AModel (null: a model component
    // is made from this definition for the purpose). ASelected: animation ids (exact text);
    // items that are not text are ignored; empty selects every animation.
    void CacheAnimations(
        const std::vector<fmx::TValue>& ASelected, TAnimationCachingFlags AFlags, fmx::TComponent* AModel);
    // Asks each armature in list order.
    virtual TJointDef* FindJointById(std::string_view AName) const;
    // Ignores case and accepts a leading "#"; raises "controller with id "%s" not found" when
    // asked to.
    virtual TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) const;
    virtual TControllerDef* FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const;

    // ---- texture assets (not owned, except standalone ones)
    bool TextureAssetExists(const fmx::TObject* AAsset) const;
    TVantrelTextureAsset* TryGetTextureAsset(const fmx::TObject* AAsset) const;
    // Appends unless TextureAssetExists; EInvalidCast for an object that is no texture asset.
    void RegisterTextureAsset(fmx::TObject* AAsset);
    // Frees the standalone assets and empties the list.
    void ClearTextureAssets();
    const std::vector<TVantrelTextureAsset*>& TextureAssets() const { return FTextureAssets; }
    // Takes a standalone asset over and lists it (no duplicate test).
    void AddStandaloneTextureAsset(std::unique_ptr<TVantrelTextureAsset> AAsset);
    // Whether the model owns AAsset (one of its standalone assets).
    bool OwnsTextureAsset(const TVantrelTextureAsset* AAsset) const;
    // The same for code that holds assets opaquely (the definitions themselves); not null.
    void AdoptStandaloneTextureAsset(TVantrelTextureAsset* AAsset);

    // ---- bitmap cache
    // Refills ACache with borrowed bitmaps of the texture assets.
    void RequestBitmapCache(TVantrelBitmapCache* ACache);
    // One standalone texture asset per entry, which takes the entry's bitmap over.
    void ApplyBitmapCache(TVantrelBitmapCache* ACache);

    // ---- whole-model geometry: each mesh among the direct children, with its sub-meshes; the
    // model's own mesh part is left alone.
    using TMeshDef::CalcFaceNormals;
    using TMeshDef::CalcSmoothNormals;
    using TMeshDef::CalcTangentBinormals;
    virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon);
    virtual void CalcTangentBinormals();

    // The first hit of: the model itself (exact Id), the transform tree (FindChildById: case
    // ignored, leading "#" accepted), lights, cameras, animations, controllers, armatures,
    // joints; null otherwise.
    virtual TCustomDef* FindDefById(std::string_view AId);

    // Registers ADef to be called back with AValue (the JSON object it needs) once the whole
    // tree is read. Only while FromJSON runs; at other times nothing is registered.
    void AddLateResolve(TCustomDef* ADef, const fmx::TJSONObject* AValue);

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // The model's reader: the root is its own model. The two-argument form reads the mesh part.
    using TMeshDef::FromJSON;
    virtual void FromJSON(const fmx::TJSONObject* AValue);

private:
    // Frees through the asset library: texture assets are opaque here.
    struct TTextureAssetDeleter {
        void operator()(TVantrelTextureAsset* AAsset) const;
    };
    using TOwnedTextureAsset = std::unique_ptr<TVantrelTextureAsset, TTextureAssetDeleter>;
    using TLateResolveList = fmx::TDictionary<TCustomDef*, const fmx::TJSONObject*>;

    std::unique_ptr<TLateResolveList> FLateResolveList; // exists only while FromJSON runs
    fmx::TObject* FPackage = nullptr;                   // not owned
    fmx::TObject* FAsset = nullptr;                     // not owned
    bool FIsStandalone = false;
    std::string FFilename;
    std::vector<TOwnedTextureAsset> FOwnedTextureAssets;     // the standalone ones
    std::vector<TVantrelTextureAsset*> FTextureAssets;       // FOwnedTextureAssets' and borrowed ones, in order
    fmx::TDictionary<std::string, TMaterialDef*> FMaterials; // look-up by Id
    TMaterialDefList FOwnedMaterials;                        // the top-level materials
    TBehaviourDefList FBehaviours;
    std::unique_ptr<TModelMetaDef> FMetaData;
    std::unique_ptr<TLightDefList> FLights;
    std::unique_ptr<TCameraDefList> FCameras;
    std::unique_ptr<TArmatureDefList> FArmatures;
    std::unique_ptr<TControllerDefList> FControllers;
    std::unique_ptr<TAnimationDefList> FAnimations;
    TAnimationDef* FCurrentAnimation = nullptr; // not owned
    bool FDestroying = false;
};

// The model file's folder with a trailing "/" (empty for a bare name); "/" and "\" both count.
std::string ModelFolderOf(std::string_view AFilename);

} // namespace vantrel
