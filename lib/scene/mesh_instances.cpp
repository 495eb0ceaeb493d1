/*
 * Turns the editable placements of a mesh's instances into one contiguous array of matrices, and
 * fills lists of the materials, behaviours and sub-meshes found under a mesh. A change to an
 * item's position, scale, centre or angle recomposes that item's matrix and tells its collection,
 * which rebuilds the cache and hands it to the owning mesh for its sub-meshes. An item's FUpdating
 * holds this chain back while several parts change together, and FCacheUpdated decides whether a
 * rebuild runs. The lists hold plain pointers and depend on Notification to let go of a removed
 * component.
 */
#include "lib/scene/mesh_instances.h"

#include <cmath>

#include "framework/core/sysutils.h"
#include "lib/scene/mesh.h"
#include "lib/utils/math.h"

namespace vantrel {

namespace {

// Maps an angle to the range from 0 up to, but not including, 360. fmod keeps the sign, so -725
// gives -5 and then 355. A tiny negative such as -1e-9 becomes exactly 360 when added in float,
// which the last line turns into 0.
float Normalize360(float AAngle)
{
    float a = std::fmod(AAngle, 360.0f);
    if (a < 0) a += 360.0f;
    return a >= 360.0f ? 0.0f : a;
}

// Tests each coordinate by itself, so eps bounds a box and not a distance.
bool NearZero(const TPoint3D& p, float eps)
{
    return std::fabs(p.X) <= eps && std::fabs(p.Y) <= eps && std::fabs(p.Z) <= eps;
}

} // namespace

// ---------------------------------------------------------------- TVantrelMeshInstance

TVantrelMeshInstance::TVantrelMeshInstance(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(nullptr), FPosition(std::make_unique<fmx::TPosition3D>()),
      FScale(std::make_unique<fmx::TPosition3D>(TPoint3D(1, 1, 1))),
      FRotationAngle(std::make_unique<fmx::TPosition3D>()), FRotationCenter(std::make_unique<fmx::TPosition3D>())
{
    FPosition->OnChange = [this](fmx::TPosition3D*) { MatrixChanged(this); };
    FScale->OnChange = [this](fmx::TPosition3D*) { MatrixChanged(this); };
    FRotationCenter->OnChange = [this](fmx::TPosition3D*) { MatrixChanged(this); };
    // The angle has a handler of its own because rotation is accumulated from changes, while the
    // other parts are simply read again.
    FRotationAngle->OnChange = [this](fmx::TPosition3D*) { RotationAngleChanged(); };
    // Joined only once the item is whole, so that the collection's change sees a built item.
    if (ACollection) SetCollection(ACollection);
}

TVantrelMeshInstance::~TVantrelMeshInstance()
{
    // Leaving here (not in the base destructor) lets the collection rebuild its cache without
    // this item.
    if (fmx::TCollection* c = Collection()) {
        // The collection was fetched beforehand, since Collection() no longer gives it after this
        // call.
        SetCollection(nullptr);
        if (auto* instances = dynamic_cast<TVantrelMeshInstances*>(c)) instances->InstancesChanged();
    }
}

void TVantrelMeshInstance::CollectionChanged()
{
    // An item in no collection is covered too: the cast of null gives null and nothing happens.
    if (auto* instances = dynamic_cast<TVantrelMeshInstances*>(Collection())) instances->InstancesChanged();
}

// Composes scale, rotation and position, the leftmost factor acting first. Nearly neutral parts
// are left out: a scale within 1e-4 of 1 or a position within 0.001 of zero on each axis adds no
// factor, so an offset of 0.0005 has no effect. While FUpdating is raised nothing happens, and the
// method that raised it must finish the update.
void TVantrelMeshInstance::MatrixChanged(fmx::TObject*)
{
    if (FUpdating > 0) return;
    TMatrix3D m = TMatrix3D::Identity();
    const TPoint3D s = FScale->GetPoint();
    if (std::fabs(s.X - 1) > 1e-4f || std::fabs(s.Y - 1) > 1e-4f || std::fabs(s.Z - 1) > 1e-4f)
        m = m * TMatrix3D::CreateScaling(s);
    if (NearZero(FRotationAngle->GetPoint(), 1e-4f)) {
        // With the angles back at zero the accumulated quaternion is dropped, and with it the
        // rounding left by many small turns.
        FQuaternion = fmx::TQuaternion3D::Identity();
        FSavedRotationAngle = TPoint3D(0, 0, 0);
    } else {
        // Turning about c means moving c to the origin, rotating and moving back. With c = (1, 0,
        // 0), that point goes to the origin, stays there under the rotation and returns to (1, 0,
        // 0).
        const TPoint3D c = FRotationCenter->GetPoint();
        if (NearZero(c, 0.001f))
            m = m * FQuaternion.ToMatrix3D();
        else
            m = m * TMatrix3D::CreateTranslation(-c) * FQuaternion.ToMatrix3D() * TMatrix3D::CreateTranslation(c);
    }
    const TPoint3D p = FPosition->GetPoint();
    if (!NearZero(p, 0.001f)) m = m * TMatrix3D::CreateTranslation(p);
    FTransform = m;
    CollectionChanged();
}

// Turns the quaternion by the change of one angle since it was last saved, so the result depends
// on the order of the edits and not just on the three angles. AAxis must be 0, 1 or 2 for X, Y or
// Z, as it indexes three-element arrays.
void TVantrelMeshInstance::RotateAbout(int AAxis)
{
    TPoint3D raw = FRotationAngle->GetPoint();
    float* now[3] = {&raw.X, &raw.Y, &raw.Z};
    const float saved[3] = {FSavedRotationAngle.X, FSavedRotationAngle.Y, FSavedRotationAngle.Z};
    // Saved 350 and now 370 give a turn of 20; 370 is saved and the angle becomes 10. Going on to
    // 30 gives 30 - 370 = -340, again a turn of 20. A whole turn gives 0 and ends here.
    const float diff = Normalize360(*now[AAxis] - saved[AAxis]);
    if (diff == 0) return;
    static const TPoint3D axes[3] = {TPoint3D(1, 0, 0), TPoint3D(0, 1, 0), TPoint3D(0, 0, 1)};
    FQuaternion = FQuaternion * fmx::TQuaternion3D::Create(axes[AAxis], fmx::DegToRad(diff));
    // The saved angle is stored first: MatrixChanged must see the new angle as current.
    float* keep[3] = {&FSavedRotationAngle.X, &FSavedRotationAngle.Y, &FSavedRotationAngle.Z};
    *keep[AAxis] = *now[AAxis];
    *now[AAxis] = Normalize360(*now[AAxis]);
    // Set without firing OnChange, which would enter RotationAngleChanged again.
    FRotationAngle->SetPointNoChange(raw);
    MatrixChanged(this);
}

void TVantrelMeshInstance::RotationAngleChanged()
{
    // While this is raised, the MatrixChanged calls made by RotateAbout return at once, and a
    // single rebuild follows at the end. It is lowered on an exception too, or later rebuilds
    // would stay blocked.
    ++FUpdating;
    try {
        for (int axis = 0; axis < 3; ++axis) RotateAbout(axis);
    } catch (...) {
        --FUpdating;
        throw;
    }
    --FUpdating;
    MatrixChanged(this);
}

// Resets the angle, the saved angle and the quaternion together, as RotateAbout works from their
// differences. FTransform keeps its value until the next MatrixChanged.
void TVantrelMeshInstance::ResetRotationAngle()
{
    FQuaternion = fmx::TQuaternion3D::Identity();
    FRotationAngle->SetPointNoChange(TPoint3D(0, 0, 0));
    FSavedRotationAngle = TPoint3D(0, 0, 0);
}

// Ends in CollectionChanged, not MatrixChanged: recomposing would lose what the parts cannot
// express, such as shear. The centre becomes zero because the translation taken from the matrix
// already includes its effect.
void TVantrelMeshInstance::SetTransform(const TMatrix3D& ATransform)
{
    ++FUpdating;
    FTransform = ATransform;
    FPosition->SetPointNoChange(GetMatrixTranslation(ATransform));
    FScale->SetPointNoChange(GetMatrixScale(ATransform));
    FQuaternion = GetMatrixRotation(ATransform);
    FRotationAngle->SetPointNoChange(QuaternionToRotationAngles(FQuaternion));
    FRotationCenter->SetPointNoChange(TPoint3D(0, 0, 0));
    FSavedRotationAngle = TPoint3D(0, 0, 0);
    --FUpdating;
    CollectionChanged();
}

void TVantrelMeshInstance::AssignTo(fmx::TPersistent* ADest) const
{
    auto* dest = dynamic_cast<TVantrelMeshInstance*>(ADest);
    if (!dest) return fmx::TCollectionItem::AssignTo(ADest);
    // The parts are copied without firing handlers. The target rebuilds once at the end, after the
    // count is lowered, because MatrixChanged does nothing while it is raised.
    ++dest->FUpdating;
    dest->FName = FName;
    dest->FTransform = FTransform;
    dest->FPosition->SetPointNoChange(FPosition->GetPoint());
    dest->FQuaternion = FQuaternion;
    dest->FRotationAngle->SetPointNoChange(FRotationAngle->GetPoint());
    dest->FSavedRotationAngle = FSavedRotationAngle;
    dest->FScale->SetPointNoChange(FScale->GetPoint());
    dest->FRotationCenter->SetPointNoChange(FRotationCenter->GetPoint());
    --dest->FUpdating;
    dest->MatrixChanged(dest);
}

// ---------------------------------------------------------------- TVantrelMeshInstances

TVantrelMeshInstances::TVantrelMeshInstances(fmx::TPersistent* AOwner)
    : fmx::TOwnedCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelMeshInstance>())
{ }

void TVantrelMeshInstances::EnsureEntry()
{
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
}

// The pointer holds until the cache next changes, as the vector may then move its storage.
const TMatrix3D* TVantrelMeshInstances::CachedInstancesPtr()
{
    EnsureEntry();
    return FCachedInstances.data();
}

int32_t TVantrelMeshInstances::CachedInstancesCount()
{
    EnsureEntry();
    return static_cast<int32_t>(FCachedInstances.size());
}

// The two paths return different kinds of index. With an item it is the place in the collection,
// whose matrix sits one further on in the cache: item 0 is entry 1. Without one it is the cache
// position itself, so the first raw matrix returns 1.
int TVantrelMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName)
{
    if (ACreateItem) {
        auto* item = static_cast<TVantrelMeshInstance*>(Add());
        item->SetDisplayName(AName);
        item->SetTransform(ATransform);
        return item->Index();
    }
    // Marked current so that UpdateInstanceCache leaves the raw entry alone; InstancesChanged
    // rebuilds from the items and drops it.
    FCacheUpdated = true;
    if (FCachedInstances.empty()) {
        FCachedInstances = {TMatrix3D::Identity(), ATransform};
        return 1;
    }
    FCachedInstances.push_back(ATransform);
    return static_cast<int>(FCachedInstances.size()) - 1;
}

// While there are items, AIndex counts items; otherwise it counts cache entries. In a raw cache of
// four, index 3 drops the last entry, index 1 moves entries 2 and 3 down, and index 0 is reset to
// identity so that the mesh keeps its place. An index out of range returns false.
bool TVantrelMeshInstances::DeleteInstance(int AIndex)
{
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count()) return false;
        Delete(AIndex);
        InstancesChanged();
        return true;
    }
    const int length = static_cast<int>(FCachedInstances.size());
    if (AIndex < 0 || AIndex >= length) return false;
    if (length == 1) return true; // the mesh's own entry stays
    if (AIndex == length - 1)
        FCachedInstances.pop_back();
    else if (AIndex == 0)
        FCachedInstances[0] = TMatrix3D::Identity();
    else
        FCachedInstances.erase(FCachedInstances.begin() + AIndex);
    return true;
}

void TVantrelMeshInstances::ClearInstances()
{
    Clear();
    FCachedInstances = {TMatrix3D::Identity()};
    FCacheUpdated = true;
}

// Reads the cache, so item i is found at i + 1. Being const, it does not create entry 0: on an
// empty cache index 0 throws, whereas SetInstance adds the entry first.
TMatrix3D TVantrelMeshInstances::GetInstance(int AIndex) const
{
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw fmx::Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<size_t>(AIndex)];
}

void TVantrelMeshInstances::SetInstance(int AIndex, const TMatrix3D& AValue)
{
    EnsureEntry();
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw fmx::Exception("failed to set instance transformation - invalid instance index");
    // Changes the cache alone. The item keeps its own transform, which the next rebuild from the
    // items puts back.
    FCachedInstances[static_cast<size_t>(AIndex)] = AValue;
}

void TVantrelMeshInstances::InstancesChanged()
{
    // Lowered first, because UpdateInstanceCache returns at once while the flag is set.
    FCacheUpdated = false;
    UpdateInstanceCache();
}

void TVantrelMeshInstances::UpdateInstanceCache()
{
    if (FCacheUpdated) return;
    std::vector<TMatrix3D> cache;
    cache.reserve(static_cast<size_t>(Count()) + 1);
    // Three items give four matrices. Starting from identity also replaces whatever was written to
    // entry 0.
    cache.push_back(TMatrix3D::Identity());
    for (int i = 0; i < Count(); ++i) cache.push_back(Items(i)->Transform());
    FCachedInstances = std::move(cache);
    FCacheUpdated = true;
    // The flag is already set here, so a call back into this method from the mesh ends at its
    // first line.
    if (auto* mesh = dynamic_cast<TVantrelMesh*>(Owner()))
        mesh->UpdateSubMeshInstances(TMatrix3D::Identity(), FCachedInstances);
}

// Takes as many matrices as it is given and does not consult the items. Building in a local vector
// lets AInstances be this collection's own cache.
void TVantrelMeshInstances::UpdateInstanceCache(
    const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances)
{
    std::vector<TMatrix3D> cache;
    cache.reserve(AInstances.size());
    for (const TMatrix3D& m : AInstances) cache.push_back(m * ABaseTransform);
    FCachedInstances = std::move(cache);
    FCacheUpdated = true;
}

// ---------------------------------------------------------------- read-only collections

bool TVantrelReadOnlyCollection::BeginListUpdate()
{
    // The framework's count rises even when the answer is False, so that call needs its
    // EndListUpdate as well.
    BeginUpdate();
    if (FUpdating > 0) return false;
    ++FUpdating;
    return true;
}

void TVantrelReadOnlyCollection::EndListUpdate()
{
    if (FUpdating > 0) --FUpdating;
    EndUpdate();
}

void TVantrelReadOnlyCollection::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::opRemove || !AComponent) return;
    // Matching items stay in the list with an empty reference, which is why the DisplayName
    // methods test for null. The scan runs to the end, so a repeated reference is cleared too.
    for (int i = 0; i < Count(); ++i)
        if (auto* item = dynamic_cast<TVantrelReadOnlyCollectionItem*>(Items(i));
            item && item->Reference() == AComponent)
            item->ClearReference();
}

// Compares pointers. Null would match an item whose reference was cleared, so the material and
// behaviour updates test for null before asking.
bool TVantrelReadOnlyCollection::Contains(const fmx::TComponent* AComponent) const
{
    for (int i = 0; i < Count(); ++i)
        if (auto* item = dynamic_cast<TVantrelReadOnlyCollectionItem*>(Items(i));
            item && item->Reference() == AComponent)
            return true;
    return false;
}

void TVantrelMeshMaterialCollectionItem::AssignTo(fmx::TPersistent* ADest) const
{
    // Copies the pointer, so both items refer to the same material source; a target of another
    // type is left to the base class.
    if (auto* dest = dynamic_cast<TVantrelMeshMaterialCollectionItem*>(ADest))
        dest->FMaterial = FMaterial;
    else
        TVantrelReadOnlyCollectionItem::AssignTo(ADest);
}

// Falls back from the component's name to its unique ID, and to an empty string when it offers
// neither.
std::string TVantrelMeshBehaviourCollectionItem::DisplayName() const
{
    if (!FBehaviour) return {};
    if (!FBehaviour->Name().empty()) return FBehaviour->Name();
    if (auto* id = dynamic_cast<const IVantrelUniqueID*>(FBehaviour)) return id->GetUniqueID();
    return {};
}

void TVantrelMeshBehaviourCollectionItem::AssignTo(fmx::TPersistent* ADest) const
{
    if (auto* dest = dynamic_cast<TVantrelMeshBehaviourCollectionItem*>(ADest))
        dest->FBehaviour = FBehaviour;
    else
        TVantrelReadOnlyCollectionItem::AssignTo(ADest);
}

std::string TVantrelMeshCollectionItem::DisplayName() const
{
    if (!FMesh) return {};
    return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

// Defined here because the conversion to TComponent needs the full TVantrelMesh type, which the
// header only declares.
fmx::TComponent* TVantrelMeshCollectionItem::Reference() const { return FMesh; }

void TVantrelMeshCollectionItem::AssignTo(fmx::TPersistent* ADest) const
{
    if (auto* dest = dynamic_cast<TVantrelMeshCollectionItem*>(ADest))
        dest->FMesh = FMesh;
    else
        TVantrelReadOnlyCollectionItem::AssignTo(ADest);
}

TVantrelMeshMaterialCollection::TVantrelMeshMaterialCollection(fmx::TPersistent* AOwner)
    : TVantrelReadOnlyCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelMeshMaterialCollectionItem>())
{ }

bool TVantrelMeshMaterialCollection::MaterialExists(
    const TVantrelMeshMaterialCollection* ACollection, const fmx::TMaterialSource* AMaterial)
{
    return ACollection && ACollection->Contains(AMaterial);
}

// Adds to the list and removes nothing. A mesh using A with sub-meshes using A and B gives A, B: a
// mesh comes before its sub-meshes, and the recursion shares one list.
void TVantrelMeshMaterialCollection::Update(TVantrelMeshMaterialCollection* ACollection, TVantrelMesh* AMesh)
{
    if (!ACollection || !AMesh) return;
    if (fmx::TMaterialSource* source = AMesh->MaterialSource(); source && !MaterialExists(ACollection, source))
        static_cast<TVantrelMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterial(source);
    for (TVantrelMesh* sub : AMesh->Meshes()) Update(ACollection, sub);
}

TVantrelMeshBehaviourCollection::TVantrelMeshBehaviourCollection(fmx::TPersistent* AOwner)
    : TVantrelReadOnlyCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelMeshBehaviourCollectionItem>())
{ }

bool TVantrelMeshBehaviourCollection::BehaviourExists(
    const TVantrelMeshBehaviourCollection* ACollection, const fmx::TComponent* ABehaviour)
{
    return ACollection && ACollection->Contains(ABehaviour);
}

void TVantrelMeshBehaviourCollection::Update(TVantrelMeshBehaviourCollection* ACollection, TVantrelMesh* AMesh)
{
    if (!ACollection || !AMesh) return;
    // A material source without this interface, or none at all, adds no behaviours, but the
    // sub-meshes are still visited.
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(AMesh->MaterialSource()))
        for (fmx::TComponent* behaviour : source->GetMaterialBehaviours())
            if (behaviour && !BehaviourExists(ACollection, behaviour))
                static_cast<TVantrelMeshBehaviourCollectionItem*>(ACollection->Add())->SetBehaviour(behaviour);
    for (TVantrelMesh* sub : AMesh->Meshes()) Update(ACollection, sub);
}

TVantrelMeshCollection::TVantrelMeshCollection(fmx::TPersistent* AOwner)
    : TVantrelReadOnlyCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelMeshCollectionItem>())
{ }

bool TVantrelMeshCollection::MeshExists(const TVantrelMeshCollection* ACollection, const TVantrelMesh* AMesh)
{
    return ACollection && ACollection->Contains(AMesh);
}

void TVantrelMeshCollection::Update(TVantrelMeshCollection* ACollection, TVantrelMesh* AMesh)
{
    if (!ACollection || !AMesh) return;
    // Sub-meshes already listed are skipped, so repeating the update adds just the new ones.
    for (TVantrelMesh* sub : AMesh->Meshes())
        if (!MeshExists(ACollection, sub)) static_cast<TVantrelMeshCollectionItem*>(ACollection->Add())->SetMesh(sub);
}

} // namespace vantrel
