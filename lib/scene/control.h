#pragma once
// The base of every engine scene object with a transform (TVantrelControl): a qualified name
// registered with the parent, the definition it was built from, deep searches, bounding boxes,
// the translucent render rule and duplication. Also the component-tree routines, the text
// forms of vector records in form streams and the local-matrix routines.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/classes.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/objects3d.h"
#include "lib/scene/scene_classes.h"

namespace vantrel {

class TCustomDef;
class TVantrelDuplicator;
struct TSize3D;
struct TPlaneF;
class TVantrelControl;

using fmx::TBoundingBox;
using fmx::TComponent;
using fmx::TFmxObject;
using fmx::TMatrix3D;
using fmx::TPoint3D;

// The duplication hook: run on every clone once the whole tree is copied, with its source.
class IDuplicatable
{
public:
    virtual ~IDuplicatable() = default;
    virtual void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) = 0;
};

// What a class copies of its source when it is duplicated (there is no field-by-field copy in
// C++). Overrides call the inherited copy first. References go through the duplicator, so
// that they point into the copied tree.
class IDuplicateFields
{
public:
    virtual ~IDuplicateFields() = default;
    virtual void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) = 0;
    // For an owned component of ASource that the clone's constructor already made a
    // counterpart of (a sub-object held in a field): that counterpart; else null.
    virtual TComponent* GetOwnedCounterpart(TComponent* /*ASourceComponent*/, TComponent* /*ASource*/)
    {
        return nullptr;
    }
};

// What a mesh offers to the deep search by name (the mesh unit implements it).
class IReferencedName
{
public:
    virtual ~IReferencedName() = default;
    virtual std::string GetReferencedName() const = 0;
};

// What the scene objects need of the viewport they sit in. The viewport sits above this layer
// and implements it; an object up the parent chain that does is the viewport (FindViewport).
class IVantrelViewportInput
{
public:
    virtual ~IVantrelViewportInput() = default;
    virtual fmx::TMouseEvent& ViewportOnMouseDown() = 0;
    virtual fmx::TMouseEvent& ViewportOnMouseUp() = 0;
    virtual fmx::TMouseMoveEvent& ViewportOnMouseMove() = 0;
    virtual fmx::TMouseWheelEvent& ViewportOnMouseWheel() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
};

class TVantrelControl : public fmx::TControl3D, public IDuplicatable, public IDuplicateFields
{
    FMX_CLASS_INFO(TVantrelControl, fmx::TControl3D, scene_units::Control)
public:
    // Not owned by the registry: a control leaves it when it is freed or re-parented.
    using TControls = fmx::TDictionary<std::string, TVantrelControl*>;

    explicit TVantrelControl(TComponent* AOwner = nullptr);
    // Frees the children (a scene object has one parent, which ends its life) and leaves the
    // parent's registry.
    ~TVantrelControl() override;

    // A name that is taken (globally or in the owner) is replaced by "<class without T>_<guid>".
    void SetName(const std::string& ANewName) override;
    // Re-parenting leaves the old parent's registry; then ParentChangedHook.
    void SetParent(TFmxObject* AParent) override;

    const std::string& QualifiedName() const { return FQualifiedName; }
    // Registers under the parent when it is a TVantrelControl; a taken key raises.
    void SetQualifiedName(const std::string& AValue);
    const TControls& Controls() const { return FControls; }
    TCustomDef* Def() const { return FDef; }
    virtual void SetDef(TCustomDef* AValue) { FDef = AValue; }
    bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
    virtual void SetFrustumCullingCheck(bool AValue) { FFrustumCullingCheck = AValue; }

    virtual void ParentChangedHook(TFmxObject*) { }
    // Rebuilds the clone's registry from the source's, with the clones of its controls.
    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    virtual void LoadFromDefinition(TCustomDef* ADef) = 0;
    virtual void StoreToDefinition(TCustomDef* ADef) = 0;

    virtual std::string GetControlName(TVantrelControl* AControl) const;
    virtual void AddControl(const std::string& AName, TVantrelControl* AControl);
    virtual void RemoveControl(const std::string& AName);
    virtual void RemoveControl(TVantrelControl* AControl);
    virtual void MoveControlTo(TVantrelControl* AControl, TVantrelControl* ANewOwner);
    virtual TComponent* FindControlByDeepSearch(const std::string& AName);
    virtual TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef);
    // Value False: the key matched; True: a mesh's referenced name matched. A control found
    // twice raises the dictionary's duplicate error.
    virtual void FindControlsByDeepSearch(const std::string& AName, fmx::TDictionary<TComponent*, bool>* AResult);
    TBoundingBox GetBoundingBox() const override { return fmx::TControl3D::GetBoundingBox(); }
    virtual TBoundingBox GetAbsoluteBoundingBox();

    // A copy of this control and its tree, owned by AOwner, material sources shared. Proxy
    // objects do not exist here: AAsProxy raises EInvalidOperation.
    TComponent* Duplicate(TComponent* AOwner, bool AAsProxy);
    // Frees every owned component that is not one of AClasses (or derived from one).
    void DestroyComponentsButIgnoreClass(std::initializer_list<fmx::TClass> AClasses);

    // Translucent objects that write depth test it but do not write it, and are two-sided.
    void Render(fmx::TContext3D& AContext) override;

protected:
    void Resize3D() override { ParentChangedHook(GetParent()); }
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;

    std::string FQualifiedName;
    TControls FControls;
    TCustomDef* FDef = nullptr; // not owned
    bool FFrustumCullingCheck = true;
};

// ---- component-tree routines

using TComponentSearchFunc = std::function<bool(TComponent*)>;

// Depth-first over owned components, the component itself first.
TComponent* FindComponentDeepSearch(TComponent* AComponent, std::string_view AName);
TComponent* FindComponentDeepSearchByClass(TComponent* AComponent, fmx::TClass AClass);
TComponent* FindComponentDeepSearchByFilter(TComponent* AComponent, const TComponentSearchFunc& ACallback);
void FindAllComponentsByClass(TComponent* AComponent, fmx::TClass AClass, std::vector<TComponent*>& AReturn);
// One line per component: the indent, "Name (ClassName)", CR LF; the indent doubles per level.
std::string LogComponentHierarchy(TComponent* AComponent, const std::string& AIndent);
void EnableDesigning(TComponent* AComponent);
void DisableDesigning(TComponent* AComponent);
// The object's parent (or its owner when it has none and that is a TFmxObject), or the
// nearest of that one's parent chain, that is of AClass.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, fmx::TClass AClass);
// By the registered qualified class name; null when no class has that name.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, std::string_view AQualifiedName);
// The viewport that hosts AObject: the first object found as FindComponentUpwards walks (from
// the parent, or the owner when there is none) that is a viewport; null when there is none.
TFmxObject* FindViewport(TComponent* AObject);
// The topmost object of the parent chain; null without a parent.
TFmxObject* FindTopOwner(TFmxObject* AObject);
// The first object up the parent chain (from the parent on) of AClass; null at the top.
TFmxObject* FindParentOfClass(TFmxObject* AObject, fmx::TClass AClass);
// The first viewport up the parent chain (from the parent on); null at the top.
TFmxObject* FindParentViewport(TFmxObject* AObject);

// ---- local matrices

// Identity x scaling (unless all 1) x rotation x translation (unless 0); nothing while loading.
void RebuildLocalMatrix(fmx::TControl3D* AControl);
// Sets the local matrix and derives position, scale and rotation from it as asked.
void SetLocalMatrixDecomposed(
    fmx::TControl3D* AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale, bool ARotation, bool ARepaint);

// ---- text forms of records in form streams: "(a,b,...)", invariant numbers. Reading keeps
// the components parsed before a malformed one and never raises.

void ReadPointField(std::string_view AText, fmx::TPoint& AValue);
std::string WritePointField(const fmx::TPoint& AValue);
void ReadPointFField(std::string_view AText, fmx::TPointF& AValue);
std::string WritePointFField(const fmx::TPointF& AValue);
void ReadPoint3DField(std::string_view AText, fmx::TPoint3D& AValue);
std::string WritePoint3DField(const fmx::TPoint3D& AValue);
void ReadSize3DField(std::string_view AText, TSize3D& AValue);
std::string WriteSize3DField(const TSize3D& AValue);
void ReadVector3DField(std::string_view AText, fmx::TVector3D& AValue);
std::string WriteVector3DField(const fmx::TVector3D& AValue);
void ReadQuaternionField(std::string_view AText, fmx::TQuaternion3D& AValue);
std::string WriteQuaternionField(const fmx::TQuaternion3D& AValue);
void ReadAlphaColorFField(std::string_view AText, fmx::TAlphaColorF& AValue);
std::string WriteAlphaColorFField(const fmx::TAlphaColorF& AValue);
void ReadPlaneFField(std::string_view AText, TPlaneF& AValue);
std::string WritePlaneFField(const TPlaneF& AValue);

} // namespace vantrel
