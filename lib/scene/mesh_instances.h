#pragma once
// The instances of a mesh (items with their own transform, and the matrix cache that the
// context uploads in one piece) and the three read-only collections that list a mesh's
// materials, behaviours and sub-meshes.

#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/objects3d.h"

namespace vantrel {

class TVantrelMesh;
class TVantrelMeshInstances;

using fmx::TMatrix3D;
using fmx::TPoint3D;

class TVantrelMeshInstance : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelMeshInstance, fmx::TCollectionItem, "Vantrel.Mesh")
public:
    explicit TVantrelMeshInstance(fmx::TCollection* ACollection);
    ~TVantrelMeshInstance() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) { FName = AValue; }
    const TMatrix3D& Transform() const { return FTransform; }
    fmx::TPosition3D& Position() { return *FPosition; }
    fmx::TPosition3D& Scale() { return *FScale; }
    fmx::TPosition3D& RotationAngle() { return *FRotationAngle; }
    fmx::TPosition3D& RotationCenter() { return *FRotationCenter; }
    const fmx::TQuaternion3D& Quaternion() const { return FQuaternion; }

    // The transform as given; position, scale and rotation are derived from it.
    void SetTransform(const TMatrix3D& ATransform);
    virtual void RotationAngleChanged();
    virtual void RotationAngleXChanged() { RotateAbout(0); }
    virtual void RotationAngleYChanged() { RotateAbout(1); }
    virtual void RotationAngleZChanged() { RotateAbout(2); }
    virtual void ResetRotationAngle();
    // Rebuilds the transform from scale, rotation (about the centre) and position.
    virtual void MatrixChanged(fmx::TObject* ASender);

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    void RotateAbout(int AAxis);
    void CollectionChanged();

    std::string FName;
    TMatrix3D FTransform = TMatrix3D::Identity();
    std::unique_ptr<fmx::TPosition3D> FPosition, FScale, FRotationAngle, FRotationCenter;
    fmx::TQuaternion3D FQuaternion = fmx::TQuaternion3D::Identity();
    TPoint3D FSavedRotationAngle{0, 0, 0};
    int FUpdating = 0;
};

// Entry 0 of the cache is the mesh's own transform (written by the mesh when it renders);
// entries 1..N the items' transforms in collection order.
class TVantrelMeshInstances : public fmx::TOwnedCollection
{
public:
    // AOwner: the mesh (or null for a free-standing collection).
    explicit TVantrelMeshInstances(fmx::TPersistent* AOwner);

    TVantrelMeshInstance* Items(int AIndex) const { return ItemAs<TVantrelMeshInstance>(AIndex); }
    bool CacheUpdated() const { return FCacheUpdated; }
    // Both first make the cache hold at least the identity entry.
    const TMatrix3D* CachedInstancesPtr();
    int32_t CachedInstancesCount();

    // With ACreateItem: a new item with that transform and name, its index returned.
    // Otherwise a raw cache entry appended; an empty cache becomes [identity, matrix].
    int AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
    bool DeleteInstance(int AIndex);
    void ClearInstances();
    TMatrix3D GetInstance(int AIndex) const;
    void SetInstance(int AIndex, const TMatrix3D& AValue);
    // Marks the cache stale and rebuilds it from the items.
    void InstancesChanged();
    void UpdateInstanceCache();
    // The cache := each matrix of AInstances x ABaseTransform, marked current.
    void UpdateInstanceCache(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);
    std::vector<TMatrix3D> ToArray() const { return FCachedInstances; }

protected:
    void Update(fmx::TCollectionItem*) override { InstancesChanged(); }

private:
    void EnsureEntry();

    std::vector<TMatrix3D> FCachedInstances;
    bool FCacheUpdated = false;
};

// ---- read-only collections shown in the object inspector

class TVantrelReadOnlyCollectionItem : public fmx::TCollectionItem
{
public:
    using fmx::TCollectionItem::TCollectionItem;
    virtual fmx::TComponent* Reference() const = 0;
    virtual void ClearReference() = 0;
};

class TVantrelReadOnlyCollection : public fmx::TOwnedCollection
{
public:
    using fmx::TOwnedCollection::TOwnedCollection;
    // The framework's begin-update, then False when the collection is already updating.
    bool BeginListUpdate();
    void EndListUpdate();
    // Clears every item's reference to a removed component.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);
    bool Contains(const fmx::TComponent* AComponent) const;

protected:
    int FUpdating = 0;
};

class TVantrelMeshMaterialCollectionItem : public TVantrelReadOnlyCollectionItem
{
public:
    using TVantrelReadOnlyCollectionItem::TVantrelReadOnlyCollectionItem;
    fmx::TMaterialSource* Material() const { return FMaterial; }
    void SetMaterial(fmx::TMaterialSource* AValue) { FMaterial = AValue; }
    std::string DisplayName() const override { return FMaterial ? FMaterial->Name() : std::string(); }
    fmx::TComponent* Reference() const override { return FMaterial; }
    void ClearReference() override { FMaterial = nullptr; }

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    fmx::TMaterialSource* FMaterial = nullptr; // not owned
};

// A behaviour's identity when it has no name (the material behaviours implement it).
class IVantrelUniqueID
{
public:
    virtual ~IVantrelUniqueID() = default;
    virtual std::string GetUniqueID() const = 0;
};

class TVantrelMeshBehaviourCollectionItem : public TVantrelReadOnlyCollectionItem
{
public:
    using TVantrelReadOnlyCollectionItem::TVantrelReadOnlyCollectionItem;
    fmx::TComponent* Behaviour() const { return FBehaviour; }
    void SetBehaviour(fmx::TComponent* AValue) { FBehaviour = AValue; }
    std::string DisplayName() const override;
    fmx::TComponent* Reference() const override { return FBehaviour; }
    void ClearReference() override { FBehaviour = nullptr; }

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    fmx::TComponent* FBehaviour = nullptr; // not owned
};

class TVantrelMeshCollectionItem : public TVantrelReadOnlyCollectionItem
{
public:
    using TVantrelReadOnlyCollectionItem::TVantrelReadOnlyCollectionItem;
    TVantrelMesh* Mesh() const { return FMesh; }
    void SetMesh(TVantrelMesh* AValue) { FMesh = AValue; }
    std::string DisplayName() const override;
    fmx::TComponent* Reference() const override;
    void ClearReference() override { FMesh = nullptr; }

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    TVantrelMesh* FMesh = nullptr; // not owned
};

class TVantrelMeshMaterialCollection : public TVantrelReadOnlyCollection
{
public:
    explicit TVantrelMeshMaterialCollection(fmx::TPersistent* AOwner);
    TVantrelMeshMaterialCollectionItem* Items(int AIndex) const
    {
        return ItemAs<TVantrelMeshMaterialCollectionItem>(AIndex);
    }
    // Adds the mesh's material source when set and not listed, then the sub-meshes' in turn.
    static void Update(TVantrelMeshMaterialCollection* ACollection, TVantrelMesh* AMesh);
    static bool MaterialExists(
        const TVantrelMeshMaterialCollection* ACollection, const fmx::TMaterialSource* AMaterial);
};

class TVantrelMeshBehaviourCollection : public TVantrelReadOnlyCollection
{
public:
    explicit TVantrelMeshBehaviourCollection(fmx::TPersistent* AOwner);
    TVantrelMeshBehaviourCollectionItem* Items(int AIndex) const
    {
        return ItemAs<TVantrelMeshBehaviourCollectionItem>(AIndex);
    }
    static void Update(TVantrelMeshBehaviourCollection* ACollection, TVantrelMesh* AMesh);
    static bool BehaviourExists(const TVantrelMeshBehaviourCollection* ACollection, const fmx::TComponent* ABehaviour);
};

class TVantrelMeshCollection : public TVantrelReadOnlyCollection
{
public:
    explicit TVantrelMeshCollection(fmx::TPersistent* AOwner);
    TVantrelMeshCollectionItem* Items(int AIndex) const { return ItemAs<TVantrelMeshCollectionItem>(AIndex); }
    // The direct sub-meshes (no recursion).
    static void Update(TVantrelMeshCollection* ACollection, TVantrelMesh* AMesh);
    static bool MeshExists(const TVantrelMeshCollection* ACollection, const TVantrelMesh* AMesh);
};

} // namespace vantrel
