// Property key animations, the skeleton key animation and the point animation.

#include <algorithm>

#include "framework/core/log.h"
#include "framework/scene3d/objects3d.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/interpolators.h"
#include "lib/scene/animation.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/joint.h"
#include "lib/scene/mesh.h"
#include "lib/utils/quaternions.h"

namespace vantrel {

namespace {

// The model mesh's update bracket around one step of all interpolators: their writes repaint
// once, at the end, also when one of them fails.
class TMeshUpdate
{
public:
    // A null mesh is accepted and turns the bracket into a no-op, so callers can pass the result
    // of a dynamic_cast on a parent that is not a TVantrelMesh.
    explicit TMeshUpdate(TVantrelMesh* AMesh) : FMesh(AMesh)
    {
        if (FMesh) FMesh->BeginUpdate();
    }
    // Running EndUpdate from the destructor keeps it paired with BeginUpdate on an early return
    // and while an exception unwinds; a mesh left without it would stay in its update state.
    ~TMeshUpdate()
    {
        if (FMesh) FMesh->EndUpdate();
    }
    // A copy would call EndUpdate a second time for a single BeginUpdate, so copying is ruled out.
    TMeshUpdate(const TMeshUpdate&) = delete;
    TMeshUpdate& operator=(const TMeshUpdate&) = delete;

private:
    TVantrelMesh* FMesh;
};

} // namespace

template <> TPoint3D TValueKey<TPoint3D>::Fallback() { return TPoint3D(0, 0, 0); }
template <> fmx::TVector3D TValueKey<fmx::TVector3D>::Fallback() { return fmx::TVector3D(0, 0, 0, 0); }
template <> fmx::TQuaternion3D TValueKey<fmx::TQuaternion3D>::Fallback()
{
    return fmx::TQuaternion3D(TPoint3D(0, 0, 0), 0);
}
// The identity rather than a zero matrix: it leaves what it is applied to unchanged, where zeros
// would collapse it to nothing.
template <> TMatrix3D TValueKey<TMatrix3D>::Fallback() { return TMatrix3D::Identity(); }
// An empty array is a valid blend operand: TCoordinateKeyAnimation::Interpolate mixes only the
// points both sides have, so an empty B returns A as it is and an empty A gives an empty result.
template <> TPoint3DArray TValueKey<TPoint3DArray>::Fallback() { return {}; }

// ---------------------------------------------------------------- TPropertyKeyAnimation

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner) : fmx::TCustomPropertyAnimation(AOwner) { }

// Undoes the FreeNotification calls made in AddElement, so that an element freed later does not
// notify an animation that is already gone. The elements themselves are not owned and stay alive.
TPropertyKeyAnimation::~TPropertyKeyAnimation()
{
    for (const auto& e : FElements)
        if (e.Key) e.Key->RemoveFreeNotification(this);
    FBuffer.Clear();
    FElements.Clear();
}

// When an element is freed, its entry in FBuffer has to go along with the one in FElements: the
// cached resolution holds an instance pointer that ProcessAnimation would otherwise write through
// after the object is gone.
void TPropertyKeyAnimation::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TCustomPropertyAnimation::Notification(AComponent, AOperation);
    if (AOperation == fmx::opRemove && FElements.ContainsKey(AComponent)) {
        FElements.Remove(AComponent);
        if (FBuffer.ContainsKey(AComponent)) FBuffer.Remove(AComponent);
    }
}

// Takes over settings only. The clock, the tick count and the cached resolutions stay the copy's
// own, and FDef points to the same definition as in the source. Elements are added through the
// duplicator, so the copy lists the clones and not the source's components.
void TPropertyKeyAnimation::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TPropertyKeyAnimation*>(ASource);
    if (!source) return;
    Duration = source->Duration;
    Delay = source->Delay;
    Loop = source->Loop;
    AutoReverse = source->AutoReverse;
    Inverse = source->Inverse;
    Interpolation = source->Interpolation;
    AnimationType = source->AnimationType;
    StyleName = source->StyleName;
    Tag = source->Tag;
    OnProcess = source->OnProcess;
    OnFinish = source->OnFinish;
    SetPropertyName(source->FPropertyName);
    FQualifiedName = source->FQualifiedName;
    FDef = source->FDef;
    StartFromCurrent = source->StartFromCurrent;
    // An element outside the copied tree has no clone: the copy does not animate the source's.
    for (const auto& e : source->FElements) {
        // Held by value in the callback, which may run after this loop has moved on.
        const bool value = e.Value;
        ADuplicator->CopyReference<fmx::TComponent>(
            this, e.Key, [this, value](fmx::TComponent* AClone) { AddElement(AClone, value); });
    }
}

// Adding an element again only replaces its flag. A null element is stored too, without a
// notification; the loops that read or write properties skip it, but it makes the list non-empty,
// so ProcessAnimation then takes its per-element branch.
void TPropertyKeyAnimation::AddElement(fmx::TComponent* AElement, bool AValue)
{
    FElements.AddOrSetValue(AElement, AValue);
    if (AElement) AElement->FreeNotification(this);
}

void TPropertyKeyAnimation::AddElements(const TElements* AElements)
{
    if (!AElements) return;
    for (const auto& e : *AElements) AddElement(e.Key, e.Value);
}

// Order matters here: cached resolutions are dropped and the clock is back at 0 before FirstFrame,
// which may take the elements' current values as the new start.
void TPropertyKeyAnimation::ResetCaching()
{
    FBuffer.Clear();
    FTime = 0;
    FDelayTime = 0;
    FTickCount = 0;
    FirstFrame();
}

void TPropertyKeyAnimation::Stop()
{
    fmx::TCustomPropertyAnimation::Stop();
    FBuffer.Clear();
}

// Looks the property up once per element and keeps the result in FBuffer until Stop, ResetCaching
// or the element's removal. A failed lookup is not cached, so it is tried again on the next call;
// the caller then gets a shared invalid resolution and must check Valid() before using it.
const fmx::TAnimResolution& TPropertyKeyAnimation::ResolveElement(fmx::TComponent* AElement)
{
    if (const fmx::TAnimResolution* found = FBuffer.Find(AElement)) return *found;
    fmx::TAnimResolution r = fmx::ResolveAnimProperty(AElement, FPropertyName);
    static const fmx::TAnimResolution none;
    if (!r.Valid()) return none;
    FBuffer.Add(AElement, r);
    return *FBuffer.Find(AElement);
}

// "Position.Point" gives "Point"; a name without a dot, such as "Quaternion", comes back whole.
std::string TPropertyKeyAnimation::LastPathSegment() const
{
    const size_t dot = FPropertyName.rfind('.');
    return dot == std::string::npos ? FPropertyName : FPropertyName.substr(dot + 1);
}

void TPropertyKeyAnimation::ProcessCachingTick(Single /*ATime*/, Single ADeltaTime)
{
    if (HasState(fmx::csDestroying) || HasState(fmx::csDesigning)) return;
    if (ParentInvisible()) Stop();
    // While the start delay is still running, nothing below happens: the time does not advance and
    // no property is written.
    if (StepDelay(ADeltaTime)) return;
    // Unlike the timer's step, a loop restarts exactly at its start (a bake's frames stand at
    // fixed times) and the end is held, never finished: a bake keeps stepping until its last frame.
    FTime += Inverse ? -ADeltaTime : ADeltaTime;
    // With Duration 2, FTime 1.9 and a step of 0.2, the time is first cut from 2.1 to 2. A plain
    // loop then sets it to 0 and drops the extra 0.1; a loop with AutoReverse stays at 2 and
    // counts down from the next tick on. Without Loop, FTickCount lets AutoReverse turn the
    // direction once, after which the time rests at the other end.
    if (!Inverse && FTime >= Duration) {
        FTime = Duration;
        if (Loop) {
            if (AutoReverse)
                Inverse = true;
            else
                FTime = 0;
        } else if (AutoReverse && FTickCount == 0) {
            FTickCount = 1;
            Inverse = true;
        }
    } else if (Inverse && FTime <= 0) {
        FTime = 0;
        if (Loop) {
            if (AutoReverse)
                Inverse = false;
            else
                FTime = Duration;
        } else if (AutoReverse && FTickCount == 0) {
            FTickCount = 1;
            Inverse = false;
        }
    }
    ProcessAnimation();
    DoProcess();
    DoFinish();
}

// ---------------------------------------------------------------- TTypedKeyAnimation

namespace {

// Tells which kind a property must have before a T is read from it or written to it. Record covers
// several value types, so a matching kind alone does not prove that the property holds a T.
template <class T> constexpr fmx::TAnimPropertyKind KindOf()
{
    return std::is_same_v<T, TPoint3DArray> ? fmx::TAnimPropertyKind::DynArray : fmx::TAnimPropertyKind::Record;
}

} // namespace

// Appends without sorting, while ProcessAnimation looks for neighbouring keys in ascending order,
// so keys have to be added by rising time. The returned pointer is owned by FKeys and stays valid
// as the list grows, because only the unique_ptrs move; clearing FKeys ends it.
template <class T> typename TTypedKeyAnimation<T>::TKeyType* TTypedKeyAnimation<T>::AddKey(Single ATime)
{
    FKeys.push_back(std::make_unique<TKeyType>());
    FKeys.back()->Key = ATime;
    return FKeys.back().get();
}

template <class T> void TTypedKeyAnimation<T>::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TPropertyKeyAnimation::CopyFieldsFrom(ASource, ADuplicator);
    auto* source = dynamic_cast<TTypedKeyAnimation<T>*>(ASource);
    if (!source) return;
    FKeys.clear();
    for (const auto& sourceKey : source->FKeys) {
        TKeyType* key = AddKey(sourceKey->Key);
        for (const auto& entry : sourceKey->Values()) {
            // An entry without an element is the key's default value. It depends on no clone and
            // can be copied at once, while the others wait for the duplicator to supply their
            // element's clone.
            if (!entry.Key) {
                key->SetDefaultValue(entry.Value);
                continue;
            }
            const T value = entry.Value;
            ADuplicator->CopyReference<fmx::TComponent>(
                this, entry.Key, [key, value](fmx::TComponent* AClone) { key->SetValue(AClone, value); });
        }
    }
}

template <class T> std::string TTypedKeyAnimation<T>::StartPropertyName(fmx::TComponent*) const
{
    return FResolved.Valid() ? FResolved.LastSegment : LastPathSegment();
}

// With StartFromCurrent, the first key's value for each element is overwritten by what the
// property holds now, so the motion begins where the element stands. An element without a matching
// property keeps the value its key already had.
template <class T> void TTypedKeyAnimation<T>::FirstFrame()
{
    if (!StartFromCurrent || FKeys.empty()) return;
    for (const auto& e : FElements) {
        if (!e.Key) continue;
        const fmx::TAnimProperty* p = fmx::FindAnimProperty(e.Key->ClassType(), StartPropertyName(e.Key));
        if (!p || p->Kind != KindOf<T>()) continue;
        const fmx::TAnimValue v = p->Get(fmx::TAnimInstance::Of(e.Key).Ptr);
        // The kind check above lets through any record type; get_if makes sure that the value
        // really is a T before it is stored.
        if (const T* value = std::get_if<T>(&v)) FKeys.front()->SetValue(e.Key, *value);
    }
}

// Finds the two neighbouring keys around the normalized time and writes the blend between them.
// With keys at 0, 0.4 and 1 and a time of 0.7, the pair is 0.4 and 1 and the fraction 0.3 / 0.6 =
// 0.5. At exactly 0.4 the earlier pair is taken, with a fraction of 1.
template <class T> void TTypedKeyAnimation<T>::ProcessAnimation()
{
    const Single t = NormalizedTime();
    TKeyType* k1 = nullptr;
    TKeyType* k2 = nullptr;
    for (size_t i = 0; i + 1 < FKeys.size(); ++i)
        if (FKeys[i]->Key <= t && t <= FKeys[i + 1]->Key) {
            k1 = FKeys[i].get();
            k2 = FKeys[i + 1].get();
            break;
        }
    // A time before the first key or after the last one, fewer than two keys, or a pair with the
    // same time writes nothing, so the property keeps its last value. The zero test also prevents
    // a division by zero below.
    if (!k1 || k2->Key - k1->Key == 0) return;
    FTransitionTime = t;
    const Single f = (t - k1->Key) / (k2->Key - k1->Key);
    // Listed elements each get their own key values. Only an animation with an empty list and a
    // parent goes on to the single resolved property below, which is fed from the keys' default
    // values.
    if (!FElements.IsEmpty() || !GetParent()) {
        // Elements can leave the list (freed) while a write notifies others: walk a copy.
        std::vector<fmx::TComponent*> elements;
        for (const auto& e : FElements) elements.push_back(e.Key);
        for (fmx::TComponent* el : elements) {
            if (!el) continue;
            const fmx::TAnimResolution& r = ResolveElement(el);
            if (!r.Valid() || r.Property->Kind != KindOf<T>()) continue;
            r.Property->Set(r.Instance.Ptr, fmx::TAnimValue(Interpolate(k1->GetValue(el), k2->GetValue(el), f)));
        }
        return;
    }
    if (!FResolved.Valid()) FindProperty();
    if (FResolved.Valid() && FResolved.Property->Kind == KindOf<T>())
        FResolved.Property->Set(
            FResolved.Instance.Ptr, fmx::TAnimValue(Interpolate(k1->GetDefaultValue(), k2->GetDefaultValue(), f)));
}

// A null definition changes nothing, and one of the wrong class raises before any field is
// touched. Loading again replaces the earlier keys instead of adding to them.
template <class T> template <class TDef> void TTypedKeyAnimation<T>::LoadKeys(TCustomDef* ADef)
{
    if (!ADef) return;
    auto* def = dynamic_cast<TDef*>(ADef);
    if (!def) throw fmx::EInvalidCast("Invalid class typecast");
    FDef = def;
    if (FQualifiedName.empty()) FQualifiedName = def->Id();
    SetName(MakeUniqueComponentName(Owner(), def->Id()));
    Duration = def->Duration;
    Loop = def->Loop;
    SetEnabled(false);
    if (def->Duration < 0) Inverse = true;
    if (!FKeys.empty()) {
        fmx::Log.d("<WARNING> Keys already filled in %s - clearing now", {FQualifiedName});
        FKeys.clear();
    }
    for (const auto& kd : def->Keys()) {
        TKeyType* key = AddKey(kd->Key);
        // Values are stored per element, so the elements have to be in the list before the keys
        // are loaded; one added later gets no value from this load.
        for (const auto& e : FElements) key->SetValue(e.Key, kd->Value);
    }
    SetEnabled(false);
}

template class TTypedKeyAnimation<TPoint3D>;
template class TTypedKeyAnimation<fmx::TVector3D>;
template class TTypedKeyAnimation<fmx::TQuaternion3D>;
template class TTypedKeyAnimation<TMatrix3D>;
template class TTypedKeyAnimation<TPoint3DArray>;

// ---------------------------------------------------------------- the five kinds

namespace {
[[noreturn]] void NotSupported(const char* AClass)
{
    throw fmx::Exception(std::string(AClass) + ".Transform not supported yet");
}

// A skinned joint animates its own rotation rather than the angle property.
std::string JointPropertyOr(fmx::TComponent* AElement, const char* AJointProperty, std::string AOther)
{
    if (auto* joint = dynamic_cast<TVantrelJoint*>(AElement); joint && joint->Skinned()) return AJointProperty;
    return AOther;
}
} // namespace

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner)
{
    SetPropertyName("Position.Point");
}
void TPoint3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TPoint3DInterpolatorDef>(ADef); }
void TPoint3DKeyAnimation::Transform(const TMatrix3D&) { NotSupported("TPoint3DKeyAnimation"); }
TPoint3D TPoint3DKeyAnimation::Interpolate(const TPoint3D& A, const TPoint3D& B, Single AFraction) const
{
    // Linear per coordinate: from 2 to 6 at a fraction of 0.25 gives 2 + 4 × 0.25 = 3.
    return A + (B - A) * AFraction;
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner)
{
    SetPropertyName("RotationAngle.Vector");
}
void TVector3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TVector3DInterpolatorDef>(ADef); }
void TVector3DKeyAnimation::Transform(const TMatrix3D&) { NotSupported("TVector3DKeyAnimation"); }
fmx::TVector3D TVector3DKeyAnimation::Interpolate(
    const fmx::TVector3D& A, const fmx::TVector3D& B, Single AFraction) const
{
    return QuaternionSlerp(AFraction, A, B);
}
// FirstFrame asks for this name when it reads the starting value; for a skinned joint it is the
// joint's "Rotation", for any other element the usual last segment.
std::string TVector3DKeyAnimation::StartPropertyName(fmx::TComponent* AElement) const
{
    return JointPropertyOr(AElement, "Rotation", TTypedKeyAnimation::StartPropertyName(AElement));
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner)
{
    SetPropertyName("Quaternion");
}
void TQuaternion3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef)
{
    LoadKeys<TQuaternion3DInterpolatorDef>(ADef);
}
void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&) { NotSupported("TQuaternion3DKeyAnimation"); }
fmx::TQuaternion3D TQuaternion3DKeyAnimation::Interpolate(
    const fmx::TQuaternion3D& A, const fmx::TQuaternion3D& B, Single AFraction) const
{
    // The blend works on TQuaternion, so both ends are converted by way of their rotation matrices
    // and the result is converted back to the framework's type.
    const TQuaternion a = QuaternionFromMatrix(A.ToMatrix3D());
    const TQuaternion b = QuaternionFromMatrix(B.ToMatrix3D());
    return QuaternionToQuaternion3D(QuaternionSlerp(AFraction, a, b));
}
std::string TQuaternion3DKeyAnimation::StartPropertyName(fmx::TComponent* AElement) const
{
    return JointPropertyOr(AElement, "Quaternion", TTypedKeyAnimation::StartPropertyName(AElement));
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner)
{
    SetPropertyName("TransformMatrix");
}
void TTransformationKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef)
{
    LoadKeys<TTransformationInterpolatorDef>(ADef);
}
// Changes the stored key values in place, so repeated calls accumulate. AMat stands on the right
// of the product, and swapping the operands would give a different transform.
void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat)
{
    for (auto& key : FKeys)
        for (auto& entry : key->Values()) entry.Value = entry.Value * AMat;
}
TMatrix3D TTransformationKeyAnimation::Interpolate(const TMatrix3D& A, const TMatrix3D& B, Single AFraction) const
{
    return BlendTransformation(A, B, AFraction);
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner)
{
    SetPropertyName("Coordinates");
}
void TCoordinateKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TMeshInterpolatorDef>(ADef); }
void TCoordinateKeyAnimation::Transform(const TMatrix3D&) { NotSupported("TCoordinateKeyAnimation"); }
TPoint3DArray TCoordinateKeyAnimation::Interpolate(
    const TPoint3DArray& A, const TPoint3DArray& B, Single AFraction) const
{
    // The result always has as many points as A. With 5 points in A and 3 in B, the first 3 are
    // blended and the last 2 stay as in A, which keeps the index within both arrays.
    TPoint3DArray r(A);
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) r[i] = A[i] + (B[i] - A[i]) * AFraction;
    return r;
}

// ---------------------------------------------------------------- TSkeletonKeyAnimation

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner)
{
    Loop = true;
    Duration = 2.0f;
    // ProcessAnimation of this class does not write this property itself; the values are written
    // by the interpolators in the list.
    SetPropertyName("Vertices");
}

// Only the notifications are withdrawn; the interpolators are not deleted here.
TSkeletonKeyAnimation::~TSkeletonKeyAnimation()
{
    for (TPropertyKeyAnimation* i : FInterpolators)
        if (i) i->RemoveFreeNotification(this);
    FInterpolators.clear();
}

void TSkeletonKeyAnimation::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    TPropertyKeyAnimation::Notification(AComponent, AOperation);
    if (AOperation == fmx::opRemove)
        FInterpolators.erase(
            std::remove(FInterpolators.begin(), FInterpolators.end(), AComponent), FInterpolators.end());
}

void TSkeletonKeyAnimation::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TPropertyKeyAnimation::CopyFieldsFrom(ASource, ADuplicator);
    auto* source = dynamic_cast<TSkeletonKeyAnimation*>(ASource);
    if (!source) return;
    AutoRepaint = source->AutoRepaint;
    // The interpolators are cloned after this in the order they were made, which is the list's.
    for (TPropertyKeyAnimation* inter : source->FInterpolators)
        ADuplicator->CopyReference<TPropertyKeyAnimation>(
            this, inter, [this](TPropertyKeyAnimation* AClone) { AddInterpolator(AClone); });
}

// The property is resolved right away, before the first step. The list does not check for
// duplicates, so add an interpolator once: a second entry would advance its clock twice in each
// ProcessAnimationRemote step.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter)
{
    if (!AInter) return;
    FInterpolators.push_back(AInter);
    AInter->FreeNotification(this);
    AInter->FindProperty();
}

// This animation's clock leads: its time, delay and tick count are copied into each interpolator
// before that one writes, so they all show the same moment whatever their own clocks held.
void TSkeletonKeyAnimation::ProcessAnimation()
{
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    {
        TMeshUpdate bracket(dynamic_cast<TVantrelMesh*>(GetParent()));
        // Copy: an interpolator whose target is freed while it writes leaves the list.
        const std::vector<TPropertyKeyAnimation*> list = FInterpolators;
        for (TPropertyKeyAnimation* i : list) {
            if (!i) continue;
            i->FTickCount = FTickCount;
            i->FDelayTime = FDelayTime;
            i->FTime = FTime;
            i->ProcessAnimation();
        }
        // Asked for inside the bracket, so that its end makes the one redraw.
        if (AutoRepaint)
            if (auto* mesh = dynamic_cast<TVantrelMesh*>(GetParent())) mesh->Repaint();
    }
}

// Unlike ProcessAnimation, this does not hand over the time: each interpolator advances its own
// clock by ADeltaTime and follows its own Duration, Loop and AutoReverse. It asks for no repaint
// of its own.
void TSkeletonKeyAnimation::ProcessAnimationRemote(Single ATime, Single ADeltaTime)
{
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    TMeshUpdate bracket(dynamic_cast<TVantrelMesh*>(GetParent()));
    const std::vector<TPropertyKeyAnimation*> list = FInterpolators;
    for (TPropertyKeyAnimation* i : list)
        if (i) i->ProcessCachingTick(ATime, ADeltaTime);
}

void TSkeletonKeyAnimation::Reset()
{
    for (TPropertyKeyAnimation* i : FInterpolators)
        if (i) i->ProcessTick(0, 0);
    ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(Single ASpeed)
{
    for (TPropertyKeyAnimation* i : FInterpolators)
        if (i) i->Duration *= ASpeed;
}

// With an invisible parent the call returns after a log line and without an exception, so a caller
// cannot take a normal return as proof that the animation runs.
void TSkeletonKeyAnimation::Start()
{
    if (ParentInvisible()) {
        fmx::Log.d("animation not started, because parent control not visible");
        return;
    }
    TPropertyKeyAnimation::Start();
}

void TSkeletonKeyAnimation::Stop() { TPropertyKeyAnimation::Stop(); }

// Of the five typed kinds only TTransformationKeyAnimation supports this; the others raise. The
// exception ends the loop, and interpolators earlier in the list keep their changed keys.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat)
{
    for (TPropertyKeyAnimation* i : FInterpolators)
        if (i) i->Transform(AMat);
}

// ---------------------------------------------------------------- TPoint3DAnimation

TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner)
    : fmx::TCustomPropertyAnimation(AOwner), FStartValue(std::make_unique<fmx::TPosition3D>()),
      FStopValue(std::make_unique<fmx::TPosition3D>())
{
    Duration = 0.2f;
}

// Copies the coordinates into the target's own position objects, so the two animations share
// nothing afterwards. For another TPoint3DAnimation only both points and StartFromCurrent are
// taken over, not Duration or the property name.
void TPoint3DAnimation::AssignTo(fmx::TPersistent* ADest) const
{
    if (auto* dest = dynamic_cast<TPoint3DAnimation*>(ADest)) {
        dest->FStartValue->SetPoint(FStartValue->GetPoint());
        dest->FStopValue->SetPoint(FStopValue->GetPoint());
        dest->StartFromCurrent = StartFromCurrent;
        return;
    }
    fmx::TCustomPropertyAnimation::AssignTo(ADest);
}

// Being a record is not enough, since other value types share that kind, so the current value is
// read to see whether it is a TPoint3D. FirstFrame relies on this: its std::get would throw on
// another type.
bool TPoint3DAnimation::Qualifies() const
{
    if (!FResolved.Valid() || FResolved.Property->Kind != fmx::TAnimPropertyKind::Record) return false;
    const fmx::TAnimValue v = FResolved.Property->Get(FResolved.Instance.Ptr);
    return std::holds_alternative<TPoint3D>(v);
}

void TPoint3DAnimation::FirstFrame()
{
    if (!StartFromCurrent || !Qualifies()) return;
    FStartValue->SetPoint(std::get<TPoint3D>(FResolved.Property->Get(FResolved.Instance.Ptr)));
}

// Does nothing while the property is unresolved or not a point. Otherwise it blends linearly: from
// 1 to 5 at a normalized time of 0.25 writes 2.
void TPoint3DAnimation::ProcessAnimation()
{
    if (!Qualifies()) return;
    const TPoint3D a = FStartValue->GetPoint();
    const TPoint3D b = FStopValue->GetPoint();
    FResolved.Property->Set(FResolved.Instance.Ptr, fmx::TAnimValue(a + (b - a) * NormalizedTime()));
}

} // namespace vantrel
