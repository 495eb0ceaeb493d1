/*
 * Moves scene objects between their definitions and their live state. Loading applies the stored
 * matrix first, splits it into position, scale and rotation, and then lays the named properties
 * over it; storing writes matrix and properties back. A segment goes on to create a control for
 * each child definition, and nested segments repeat this for their own children. Position, scale,
 * angles, quaternion and local matrix describe one state, so code that sets one of them without
 * notification has to bring the others into line itself.
 */
#include "lib/scene/transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/core/rtti.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/transform_def.h"
#include "lib/scene/duplicator.h"
#include "lib/utils/math.h"

namespace vantrel {

using fmx::TValue;

namespace {

// The tolerance is absolute while b is within 1 and grows with b beyond that. At 1e-4, 1000 and
// 1000.05 match because the limit is 0.1, while 0 and 0.05 do not.
bool SameValue(float a, float b, float tolerance)
{
    return std::fabs(a - b) <= tolerance * std::max(1.0f, std::fabs(b));
}

bool SamePoint(const TPoint3D& a, const TPoint3D& b, float tolerance)
{
    return SameValue(a.X, b.X, tolerance) && SameValue(a.Y, b.Y, tolerance) && SameValue(a.Z, b.Z, tolerance);
}

// Degrees, compared round the circle (359.9999 and -0.0001 are the same angle).
bool SameAngles(const TPoint3D& a, const TPoint3D& b)
{
    auto same = [](float x, float y) {
        // The remainder removes full turns and the minimum below takes the shorter way round:
        // 359.9995 against 0 leaves 359.9995, whose other side is 0.0005, within the limit of
        // 0.001.
        float d = std::fmod(std::fabs(x - y), 360.0f);
        return std::min(d, 360.0f - d) <= 1e-3f;
    };
    return same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z);
}

} // namespace

// ---------------------------------------------------------------- TVantrelTransform

TVantrelTransform::TVantrelTransform(TComponent* AOwner) : TVantrelControl(AOwner) { HitTest = false; }

// Returns the quaternion with its imaginary part in X, Y, Z and its real part in W, computed from
// the angles each time. The cast is needed because RotationAngle() is not const; the angles are
// only read.
fmx::TVector3D TVantrelTransform::GetRotation() const
{
    const fmx::TQuaternion3D q =
        RotationAnglesToQuaternion(const_cast<TVantrelTransform*>(this)->RotationAngle().GetPoint());
    return fmx::TVector3D(q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart);
}

// Takes the same layout as GetRotation returns. Angles and quaternion are both set without
// notification, so the matrix is rebuilt once, at the end, when the two already agree.
void TVantrelTransform::SetRotation(const fmx::TVector3D& AValue)
{
    const fmx::TQuaternion3D q(TPoint3D(AValue.X, AValue.Y, AValue.Z), AValue.W);
    RotationAngle().SetPointNoChange(QuaternionToRotationAngles(q));
    SetQuaternionNoChange(q);
    SavedRotationAngle = TPoint3D(0, 0, 0);
    vantrel::RebuildLocalMatrix(this);
}

// Splits the matrix into its parts for the properties but keeps the matrix itself as given.
// Setting the parts with notification would rebuild it from them and lose whatever they cannot
// express.
void TVantrelTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix)
{
    Position().SetPointNoChange(GetMatrixTranslation(AMatrix));
    Scale().SetPointNoChange(GetMatrixScale(AMatrix));
    const fmx::TQuaternion3D q = GetMatrixRotation(AMatrix);
    SetQuaternionNoChange(q);
    RotationAngle().SetPointNoChange(QuaternionToRotationAngles(q));
    SavedRotationAngle = TPoint3D(0, 0, 0);
    SetLocalMatrix(AMatrix); // marks the absolute matrices and repaints
    // The result is not used; the call is made for its effect, after the line above has marked the
    // absolute matrices.
    GetAbsoluteMatrix();
}

// A null argument fails the cast and throws just like a definition of the wrong type. The matrix
// has to come before the properties, because those compare the stored position, scale and angles
// with the parts just taken from it.
void TVantrelTransform::LoadFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (!def) throw fmx::Exception("unexpected definition - no transformdef submitted");
    SetDef(def);
    SetLocalTransformMatrix(def->Transform());
    ApplyDefinitionProperties(def);
}

// A property that is absent leaves the current value alone, so a definition may carry just some of
// them; without a property list nothing happens.
void TVantrelTransform::ApplyDefinitionProperties(TTransformDef* ADef)
{
    if (!ADef || !ADef->Properties()) return;
    const TProperties& props = *ADef->Properties();
    auto get = [&props](const char* AKey) { return props.Find(AKey); };
    if (auto* v = get("FrustumCullingCheck")) SetFrustumCullingCheck(v->AsBoolean());
    if (auto* v = get("HitTest")) HitTest = v->AsBoolean();
    if (auto* v = get("Locked")) Locked = v->AsBoolean();
    if (auto* v = get("Opaque")) Opaque = v->AsBoolean();
    if (auto* v = get("Opacity")) SetOpacity(static_cast<float>(v->AsExtended()));
    if (auto* v = get("VisibleContextMenu")) VisibleContextMenu = v->AsBoolean();
    if (auto* v = get("TwoSide")) TwoSide = v->AsBoolean();
    if (auto* v = get("Visible")) SetVisible(v->AsBoolean());
    if (auto* v = get("ZWrite")) ZWrite = v->AsBoolean();
    if (auto* v = get("Projection")) {
        const int64_t p = v->AsOrdinal();
        // Only 0 and 1 are accepted, so the cast cannot make a value outside that range. The
        // properties handled above have already been applied when this throws.
        if (p < 0 || p > 1) throw fmx::EInvalidCast("Invalid class typecast");
        SetProjection(static_cast<fmx::TProjection>(p));
    }
    if (auto* v = get("Cursor")) Cursor = static_cast<int16_t>(v->AsOrdinal());
    if (auto* v = get("DragMode")) {
        const int64_t m = v->AsOrdinal();
        if (m < 0 || m > 1) throw fmx::EInvalidCast("Invalid class typecast");
        DragMode = static_cast<fmx::TDragMode>(m);
    }
    // The matrix decomposes into position, scale and angles; a stored echo of those parts
    // differs from them only by the rounding of the stored matrix. Re-applying it would
    // rebuild the matrix from rounded parts, which also cannot carry a shear or a reflection:
    // the echo is kept as the parts' value and the matrix stays as stored.
    if (auto* v = get("Position")) {
        const TPoint3D p = v->AsType<TPoint3D>();
        // With the matrix at 10 the limit is 0.001: a stored 10.0005 is taken as an echo and
        // leaves the matrix alone, while 10.5 is a real change and goes through SetPoint.
        if (SamePoint(p, Position().GetPoint(), 1e-4f))
            Position().SetPointNoChange(p);
        else
            Position().SetPoint(p);
    }
    if (auto* v = get("Scale")) {
        const TPoint3D p = v->AsType<TPoint3D>();
        if (SamePoint(p, Scale().GetPoint(), 1e-4f))
            Scale().SetPointNoChange(p);
        else
            Scale().SetPoint(p);
    }
    if (auto* v = get("RotationAngle")) {
        const TPoint3D p = v->AsType<TPoint3D>();
        // Angles need the circular comparison, since splitting the matrix can return -0.0001 where
        // 359.9999 was stored.
        if (SameAngles(p, RotationAngle().GetPoint()))
            RotationAngle().SetPointNoChange(p);
        else
            RotationAngle().SetPoint(p);
    }
    if (auto* v = get("Width")) SetWidth(static_cast<float>(v->AsExtended()));
    if (auto* v = get("Height")) SetHeight(static_cast<float>(v->AsExtended()));
    if (auto* v = get("Depth")) SetDepth(static_cast<float>(v->AsExtended()));
}

// Unlike loading, storing into something that is not a transform definition does nothing and
// raises no error.
void TVantrelTransform::StoreToDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (!def) return;
    def->SetTransform(GetTransformMatrix());
    TProperties& props = *def->Properties();
    props.AddOrSetValue("ExtendedClassName", TValue(QualifiedClassName()));
    props.AddOrSetValue("FrustumCullingCheck", TValue(FrustumCullingCheck()));
    props.AddOrSetValue("HitTest", TValue(HitTest));
    props.AddOrSetValue("Locked", TValue(Locked));
    props.AddOrSetValue("Opaque", TValue(Opaque));
    props.AddOrSetValue("Opacity", TValue(GetOpacity()));
    props.AddOrSetValue("VisibleContextMenu", TValue(VisibleContextMenu));
    props.AddOrSetValue("TwoSide", TValue(TwoSide));
    props.AddOrSetValue("Visible", TValue(GetVisible()));
    props.AddOrSetValue("ZWrite", TValue(ZWrite));
    // Enumerations are written as their ordinals, the form in which ApplyDefinitionProperties
    // reads and range-checks them.
    props.AddOrSetValue("Projection", TValue(static_cast<int32_t>(GetProjection())));
    props.AddOrSetValue("Cursor", TValue::From(Cursor));
    props.AddOrSetValue("DragMode", TValue(static_cast<int32_t>(DragMode)));
    // Position, scale and angles are written beside the matrix they belong to; loading recognises
    // them as its echo and does not rebuild it.
    props.AddOrSetValue("Position", TValue::From(Position().GetPoint()));
    props.AddOrSetValue("Scale", TValue::From(Scale().GetPoint()));
    props.AddOrSetValue("RotationAngle", TValue::From(RotationAngle().GetPoint()));
    props.AddOrSetValue("Width", TValue(GetWidth()));
    props.AddOrSetValue("Height", TValue(GetHeight()));
    props.AddOrSetValue("Depth", TValue(GetDepth()));
}

// ---------------------------------------------------------------- TVantrelSegment

void TVantrelSegment::LoadFromDefinition(TCustomDef* ADef)
{
    // The inherited part accepts any transform definition, so the transform has already been
    // applied when the narrower check below rejects one that is not a segment.
    TVantrelTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TSegmentDef*>(ADef);
    if (!def) throw fmx::EInvalidCast("Invalid class typecast");
    SetDef(def);
    // A qualified name set beforehand is kept; the definition's Id only fills an empty one.
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(def->GetQualifiedComponentName());
    BuildHierarchyFromDefinition(def);
}

// Creates, attaches and loads one control per child, in the order of the list. A child of another
// kind throws and ends the loop, and the controls made before it stay attached.
void TVantrelSegment::BuildHierarchyFromDefinition(TTransformDef* ADef)
{
    if (!ADef || !ADef->Children()) return;
    for (const auto& childDef : *ADef->Children()) {
        TTransformDef* child = childDef.get();
        TVantrelControl* control = nullptr;
        if (dynamic_cast<TMeshDef*>(child)) {
            // Meshes come from their own unit, found by the names the files carry.
            const char* name =
                dynamic_cast<TVertexGroupDef*>(child) ? scene_units::VertexGroupClass : scene_units::MeshClass;
            // The lookup succeeds only after RegisterSceneClasses has run; a class that is missing
            // or cannot be created is reported like an unsupported type.
            fmx::TClass cls = fmx::FindClassByName(name);
            if (!cls || !cls->Create)
                throw fmx::Exception(fmx::Format("todo: %s type not supported yet in hierarchy", {child->ClassName()}));
            fmx::TObject* made = cls->Create(this);
            control = dynamic_cast<TVantrelControl*>(made);
            if (!control) {
                // An object of the wrong type is freed here, before the throw, because nothing
                // else will use it.
                delete made;
                throw fmx::Exception(fmx::Format("todo: %s type not supported yet in hierarchy", {child->ClassName()}));
            }
        } else if (dynamic_cast<TSegmentDef*>(child)) {
            control = new TVantrelSegment(this);
        } else {
            throw fmx::Exception(fmx::Format("todo: %s type not supported yet in hierarchy", {child->ClassName()}));
        }
        // The parent is set before loading because loading computes the absolute matrix, which
        // depends on it. Loading a nested segment builds its whole branch before the next child is
        // taken.
        control->SetParent(this);
        control->LoadFromDefinition(child);
    }
}

// ---------------------------------------------------------------- TVantrelGroup

std::string TVantrelGroup::GetTimestamp() const { return DateTimeToDefText(TimestampValue); }

void TVantrelGroup::SetTimestamp(const std::string& AValue)
{
    double value = 0;
    // Text that cannot be read as a date sets the timestamp to 0 and does not keep the old value.
    TimestampValue = TryDefTextToDateTime(AValue, value) ? value : 0;
}

void TVantrelGroup::LoadFromDefinition(TCustomDef* ADef)
{
    TVantrelTransform::LoadFromDefinition(ADef);
    // A plain transform definition is accepted too; the group's own fields then keep their values.
    if (auto* def = dynamic_cast<TGroupDef*>(ADef)) {
        Author = def->Author;
        TimestampValue = def->Timestamp;
        Version = def->Version;
        License = def->License;
        Link = def->Link;
        Descr = def->Descr;
    }
}

void TVantrelGroup::StoreToDefinition(TCustomDef* ADef)
{
    TVantrelTransform::StoreToDefinition(ADef);
    if (auto* def = dynamic_cast<TGroupDef*>(ADef)) {
        def->Author = Author;
        def->Timestamp = TimestampValue;
        def->Version = Version;
        def->License = License;
        def->Link = Link;
        def->Descr = Descr;
    }
}

void TVantrelGroup::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::CopyFieldsFrom(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelGroup*>(ASource);
    // A source that is not a group still passes on what the inherited copy handles.
    if (!source) return;
    Author = source->Author;
    Version = source->Version;
    License = source->License;
    Link = source->Link;
    Descr = source->Descr;
    TimestampValue = source->TimestampValue;
    // Event handlers go through the duplicator and are not assigned like the fields above, so
    // ADuplicator must not be null when the source is a group.
    ADuplicator->CopyHandler(this, OnPrefabLoaded, source->OnPrefabLoaded);
    ADuplicator->CopyHandler(this, OnPrefabStored, source->OnPrefabStored);
}

} // namespace vantrel
