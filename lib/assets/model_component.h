#pragma once
// The scene component that holds one loaded model (TVantrelModel): a mesh whose children are
// the cameras, lights, meshes, armatures and animations built from a model definition. It is
// the public face of loading (its class operations make a new model from a file, stream or
// definition; its instance operations load into an existing model) and keeps what a form
// stream needs to restore it without the file: the source name, the package and an embedded
// V3D copy of its definition with a cache of its texture bitmaps.
//
// Definition ownership: a definition that a package's model asset keeps is the asset's, a
// standalone one its marker's. Any other belongs to the models built from it: each holds it,
// and the last to let go (Clear, a load of another definition, destruction) frees it.

#include <functional>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/core/streams.h"
#include "lib/defs/animation_caching.h"
#include "lib/assets/loader.h"
#include "lib/defs/load_options.h"
#include "lib/scene/animation.h"
#include "lib/scene/mesh.h"
#include "lib/scene/model_link.h"

namespace vantrel {

class TModelDef;
class TModelMetaDef;
class TVantrelArmature;
class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelModelAsset;

class TVantrelModel : public TVantrelMesh,
                      public IVantrelMeshModel,
                      public IVantrelSceneModel,
                      public IAnimationBakeModel
{
    FMX_CLASS_INFO(TVantrelModel, TVantrelMesh, "Vantrel.Model")
public:
    using TInterpolators = fmx::TDictionary<std::string, TPropertyKeyAnimation*>;

    explicit TVantrelModel(TComponent* AOwner = nullptr);
    ~TVantrelModel() override;

    // ---- properties
    bool Wireframe() const { return FWireframe; }
    void SetWireframe(bool AValue) { FWireframe = AValue; }
    // What the wireframe is drawn with: the yellow colour material of a fresh model
    // (fmx::TColorMaterialSource), a default material source, or none.
    fmx::TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
    // Not owned (the interpolators are components of their animations).
    const TInterpolators& Interpolators() const { return FInterpolators; }
    TVantrelAnimationManager* AnimationManager() const { return FAnimationManager; }
    TVantrelAssetsManager* AssetsManager() const { return FAssetsManager; }
    // Null reloads nothing and clears the model; another manager looks the package up again
    // and reloads Source from it (or clears without a package).
    void SetAssetsManager(TVantrelAssetsManager* AValue);
    TVantrelAssetsPackage* Package();
    const std::string& PackageName() const { return FPackageName; }
    void SetPackageName(const std::string& AValue);
    const std::string& Source() const { return FSource; }
    // Clears and loads AValue: from the embedded data when there is some, else from the file
    // (without package, under the "Loading model ..." window) or through the package. A failed
    // file load is shown ("Failed to load model data: ") and leaves the model empty.
    void SetSource(const std::string& AValue);
    bool ShowJoints();
    void SetShowJoints(bool AValue);
    fmx::TAlphaColor JointsColor();
    void SetJointsColor(fmx::TAlphaColor AValue);
    TModelMetaDef* MetaData() const;
    TModelDef* ModelDef() const;
    fmx::TMemoryStream* GetBinaryData() const { return FBinaryData.get(); }
    // Copies AStream's whole content (its position is kept), then loads it when Source is set.
    void SetBinaryData(fmx::TStream* AStream);
    void LoadFromBinaryData();
    // The definition as zipped BSON V3D data, with the bitmap cache refreshed.
    void UpdateBinaryData();
    TVantrelBitmapCache* TextureCache() const { return FTextureCache.get(); }

    // ---- loading
    void LoadFromFile(TVantrelAssetsPackage* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching);
    void LoadFromFile(const TVantrelLoadOptions& AOptions);
    void LoadFromStream(TVantrelAssetsPackage* APackage, fmx::TStream* AStream, const std::string& APath,
        TAnimationCachingFlags ACaching);
    void LoadFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadNewModelFromFile(TComponent* AOwner, TVantrelAssetsPackage* APackage,
        const std::string& AFilename, TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadNewModelFromStream(TComponent* AOwner, TVantrelAssetsPackage* APackage,
        fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromStream(
        TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    // The model takes ownership as the unit comment says.
    static TVantrelModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVantrelLoadOptions& AOptions);
    // Reads an animation file of the loaded model and adds it (baked when ACaching is not
    // empty); null without a definition read or without a manager.
    TVantrelAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching);
    TVantrelAnimation* AddAnimationFromStream(
        fmx::TStream* AStream, const std::string& AFileName, TAnimationCachingFlags ACaching);
    TVantrelAnimation* AddAnimationFromDef(TAnimationDef* ADef);

    // Builds the cameras, lights, meshes, armatures and animations of ADef. Ownership of ADef
    // follows the unit comment.
    virtual void LoadFromDefinition(TModelDef* ADef);
    // The same for a definition that the caller keeps: ADef is marked kept, so no model frees it.
    void LoadFromBorrowedDefinition(TModelDef* ADef);
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    void ApplyDefinitionProperties(TTransformDef* ADef) override;
    // Removes all loaded content; keeps the component, its manager and its embedded data.
    virtual void Clear();

    // ---- interpolators and searches
    // A taken name raises "interpolator %s already exists in %s".
    void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
    TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
    TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    TComponent* FindControlByDeepSearch(const std::string& AName) override;
    TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) override;
    void FindControlsByDeepSearch(const std::string& AName, fmx::TDictionary<TComponent*, bool>* AResult) override;
    TVantrelArmature* GetFirstArmature() const;

    // ---- IVantrelSceneModel
    TVantrelAnimationManager* GetAnimationManager() override { return FAnimationManager; }
    void ResolvingSegment(const std::string& AId, TVantrelTransform* AObj) override;
    void DebugOut(bool ACompHierarchy) override;
    TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& APath) override;

    // ---- IVantrelMeshModel
    bool GetCurrentAnimationFrame(TMeshDef* ADef, TMeshBufferObject*& AFrame) override;
    bool GetWireframe() override { return FWireframe; }
    fmx::TMaterialSource* GetWireframeMaterial() override { return FWireframeMat; }
    bool GetShowNormals() override { return ShowNormals(); }
    fmx::TAlphaColor GetNormalsColor() override { return NormalsColor(); }

    // ---- IAnimationBakeModel
    TMeshDef* GetBakeDef() override { return MeshDef(); }
    fmx::TComponent* FindAnimation(TAnimationDef* ADef) override;
    void StartAnimation(fmx::TComponent* AAnimation) override;
    void StopAnimation(fmx::TComponent* AAnimation) override;
    void ResetKeyAnimations(fmx::TComponent* AAnimation) override;
    void ProcessAnimationRemote(fmx::TComponent* AAnimation, float ATime, float ADeltaTime) override;
    void AnimateSkins(TAnimationMeshBuffers* AMeshBuffers) override;
    void VisitMeshes(const TMeshVisitor& AVisit) override;

    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // The animation manager the constructor made stands for the source's.
    TComponent* GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource) override;

    // The loading layer's model requests (the model paths of the loader registry).
    static TVantrelModel* LoadUndefinedModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadUndefinedModelFromStream(
        TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromStream(
        TVantrelModel* AModel, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVantrelLoadOptions& AOptions);
    static void LoadExistingModelFromDef(TVantrelModel* AModel, TModelDef* ADef, const TVantrelLoadOptions& AOptions);
    // Builds what a read gave into this model: the model takes over a definition the read
    // owns, bakes its animations when AOptions.Caching asks, hands it to the request's model
    // asset when that is still empty, and keeps the read's report.
    void BuildFromLoaded(TVantrelLoadedModelDef ALoaded, const TVantrelLoadOptions& AOptions);
    // The same into a new model owned by AOwner; one without owner is freed when building fails.
    static TVantrelModel* BuildNewModel(
        TComponent* AOwner, TVantrelLoadedModelDef ALoaded, const TVantrelLoadOptions& AOptions);
    // The warnings of the read the model was last built from (empty for a definition it was
    // given or that a package already held).
    const TVantrelLoadReport& LoadReport() const { return FLoadReport; }

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;
    // "TextureCache" (a collection; reading makes the cache first) and "BinaryData" (the
    // embedded data; reading replaces it and loads from it), each written only when it exists.
    void DefineProperties(fmx::TFiler& AFiler) override;

private:
    void CreateDefaults();
    void CreateAnimationManager();
    void CreateWireframeMaterial();
    void DestroyWireframeMaterial();
    // Drops the definition links of the tree and frees an owned definition.
    void ReleaseDef();
    void ReloadOrClear();
    // Gives the request's model asset, when it is still empty, the definition this model owns.
    void HandDefinitionTo(TVantrelModelAsset* AAsset);

    bool FWireframe = false;
    // Freed by the model: the colour source has no owner, the default source is owned as a
    // component.
    fmx::TMaterialSource* FWireframeMat = nullptr;
    TInterpolators FInterpolators;
    TVantrelAnimationManager* FAnimationManager = nullptr; // owned as a component
    TVantrelAssetsManager* FAssetsManager = nullptr;       // not owned
    TVantrelAssetsPackage* FPackage = nullptr;             // not owned
    std::string FPackageName;
    std::string FSource;
    std::unique_ptr<fmx::TMemoryStream> FBinaryData;
    std::unique_ptr<TVantrelBitmapCache> FTextureCache;
    TVantrelLoadReport FLoadReport;
};

// The window a Source without package loads under: it shows ATitle and runs ALoad on the main
// thread. The engine's start-up installs its progress window; without one ALoad runs directly.
using TModelLoadWindow = std::function<void(const std::string& ATitle, const std::function<void()>& ALoad)>;
void SetModelLoadWindow(TModelLoadWindow AWindow);

// Registers the model class and installs it as the bake's model; the shut-down undoes both.
void InitializeModelUnit();
void FinalizeModelUnit();

} // namespace vantrel
