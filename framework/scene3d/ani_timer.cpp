/*
 * Advances running animations from one shared timer and finds, by a dotted path, the property that
 * a property animation refers to. Process reads the clock, Step turns the reading into elapsed
 * seconds, and ProcessTick takes these through the start delay and then the run time before it
 * calls ProcessAnimation and DoProcess. NormalizedTime maps the run time through the easing
 * curves. Paths are resolved from the animation's parent through a registry keyed by class, which
 * is filled with the framework's own entries on first use. Start puts an animation into the
 * timer's list of plain pointers; Stop and the destructor take it out again.
 */
#include "framework/scene3d/ani_timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "framework/core/sysutils.h"
#include "framework/scene3d/objects3d.h"

namespace fmx {

// ---------------------------------------------------------------- easing

namespace {

// The "in" form of each kind on 0..1.
Single EaseIn(TInterpolationType AKind, Single t)
{
    constexpr Single pi = std::numbers::pi_v<Single>;
    switch (AKind) {
    case TInterpolationType::Linear: return t;
    case TInterpolationType::Quadratic: return t * t;
    case TInterpolationType::Cubic: return t * t * t;
    case TInterpolationType::Quartic: return t * t * t * t;
    case TInterpolationType::Quintic: return t * t * t * t * t;
    case TInterpolationType::Sinusoidal: return 1 - std::cos(t * pi / 2);
    // Without the test the curve would start at 2^-10, about 0.001, instead of 0.
    case TInterpolationType::Exponential: return t <= 0 ? 0 : std::pow(2.0f, 10 * (t - 1));
    // The clamp keeps the root real when t lies slightly above 1.
    case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0f, 1 - t * t));
    case TInterpolationType::Elastic: {
        // The ends are pinned because the formula leaves about -0.0005 at t = 0.
        if (t <= 0 || t >= 1) return t;
        const Single p = 0.3f;
        return -std::pow(2.0f, 10 * (t - 1)) * std::sin(((t - 1) - p / 4) * (2 * pi) / p);
    }
    // Dips below 0 before it rises to 1: t = 0.5 gives 0.25 * (1.35079 - 1.70158), about -0.088.
    // Whoever uses the result must accept values outside 0..1.
    case TInterpolationType::Back: {
        const Single s = 1.70158f;
        return t * t * ((s + 1) * t - s);
    }
    // Each branch is one parabola, with u shifted to its middle. For t = 0.5, u = 0.5 falls in the
    // second branch and becomes about -0.045, so out is 0.765625 and the result 0.234375.
    case TInterpolationType::Bounce: {
        // The "out" bounce mirrored.
        Single u = 1 - t;
        Single out;
        if (u < 1 / 2.75f)
            out = 7.5625f * u * u;
        else if (u < 2 / 2.75f) {
            u -= 1.5f / 2.75f;
            out = 7.5625f * u * u + 0.75f;
        } else if (u < 2.5f / 2.75f) {
            u -= 2.25f / 2.75f;
            out = 7.5625f * u * u + 0.9375f;
        } else {
            u -= 2.625f / 2.75f;
            out = 7.5625f * u * u + 0.984375f;
        }
        return 1 - out;
    }
    }
    return t;
}

} // namespace

// Out and InOut are built from the "in" curve by mirroring it, so a new kind needs only a case in
// EaseIn. Quadratic at 0.25 gives 0.0625 for In, 1 - 0.75 * 0.75 = 0.4375 for Out and 0.5 * 0.5 /
// 2 = 0.125 for InOut.
Single InterpolateValue(TInterpolationType AKind, TAnimationType AType, Single AT)
{
    switch (AType) {
    case TAnimationType::In: return EaseIn(AKind, AT);
    case TAnimationType::Out: return 1 - EaseIn(AKind, 1 - AT);
    case TAnimationType::InOut: return AT < 0.5f ? EaseIn(AKind, AT * 2) / 2 : 1 - EaseIn(AKind, (1 - AT) * 2) / 2;
    }
    return AT;
}

// ---------------------------------------------------------------- timer

namespace {
// Null until Instance has run once, which lets Existing answer without creating the timer.
std::atomic<TAniThread*> GAniThread{nullptr};

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

TAniThread::TAniThread() : FClock(MonotonicSeconds) { FTime = GetTick(); }

TAniThread& TAniThread::Instance()
{
    static TAniThread timer;
    // A static initialiser, so the pointer is stored once, after the timer has been constructed.
    static const bool published = (GAniThread.store(&timer), true);
    (void)published;
    return timer;
}

TAniThread* TAniThread::Existing() { return GAniThread.load(); }

// An empty clock brings back the steady one. The time is read again from the new clock, as the
// next Step would otherwise take the difference between two unrelated clocks for elapsed time.
void TAniThread::SetClock(TClock AClock)
{
    FClock = AClock ? std::move(AClock) : TClock(MonotonicSeconds);
    FTime = GetTick();
    FDeltaTime = 0;
}

double TAniThread::GetTick() const { return FClock(); }

// Null and an animation already listed are ignored, so one animation is not ticked twice through a
// double entry.
void TAniThread::AddAnimation(TAnimation* AAnimation)
{
    if (AAnimation && std::find(FAnimations.begin(), FAnimations.end(), AAnimation) == FAnimations.end())
        FAnimations.push_back(AAnimation);
}

void TAniThread::RemoveAnimation(TAnimation* AAnimation)
{
    FAnimations.erase(std::remove(FAnimations.begin(), FAnimations.end(), AAnimation), FAnimations.end());
}

// Enabled is tested here only; a direct call of Step advances the animations regardless.
void TAniThread::Process()
{
    if (Enabled()) Step(GetTick());
}

void TAniThread::Step(double ATick)
{
    const double previous = FTime;
    const double delta = ATick - FTime;
    FDeltaTime = delta;
    FTime = ATick;
    // FTime has already moved to the new tick, so a clock that jumps back costs one step: from 10
    // to 9 nothing advances, and 9.5 then gives a delta of 0.5.
    if (delta <= 0) return;
    // Runs from the end because a finishing animation removes itself from the list in Stop, which
    // shifts only entries already visited.
    int i = static_cast<int>(FAnimations.size()) - 1;
    while (i >= 0) {
        TAnimation* ani = FAnimations[static_cast<size_t>(i)];
        if (ani->Running()) {
            bool tick = true;
            // Caret blinking advances on every 12th step only.
            if (!ani->StyleName.empty() && SameText(ani->StyleName, "caret")) tick = (++ani->Tag % 12) == 0;
            // An animation started since the last step has run from its start only: the time
            // before it (a long load, or part of a frame) is not its own.
            const double own = ani->StartTick() > previous ? ATick - ani->StartTick() : delta;
            // With the last step at 10.0, a start at 10.3 and this tick at 10.4, the animation
            // gets 0.1 seconds and not 0.4.
            if (tick && own > 0) ani->ProcessTick(static_cast<Single>(FTime), static_cast<Single>(own));
        }
        --i;
        // A tick may remove several entries; the index is pulled back into the list, or to -1 when
        // the list is now empty, which ends the loop.
        if (i >= static_cast<int>(FAnimations.size())) i = static_cast<int>(FAnimations.size()) - 1;
    }
}

// ---------------------------------------------------------------- named properties

namespace {

struct TPropertyRegistry {
    std::mutex Lock;
    std::map<TClass, std::vector<TAnimProperty>> Classes;
};

// Its address is the registry key for the properties of TPosition3D.
const TClassInfo GPosition3DClass{"TPosition3D", "FMX.Types3D", nullptr, nullptr, nullptr};

// Takes no lock itself: RegisterAnimProperty holds it, and Registry calls this during its own
// one-time initialisation. A property whose name is already registered for the class is replaced
// in place.
void RegisterIn(TPropertyRegistry& AReg, TClass AClass, TAnimProperty AProperty)
{
    auto& list = AReg.Classes[AClass];
    for (auto& p : list)
        if (SameText(p.Name, AProperty.Name)) {
            p = std::move(AProperty);
            return;
        }
    list.push_back(std::move(AProperty));
}

template <class T>
TAnimProperty RecordProperty(std::string AName, std::function<T(void*)> AGet, std::function<void(void*, const T&)> ASet)
{
    TAnimProperty p;
    p.Name = std::move(AName);
    p.Kind = TAnimPropertyKind::Record;
    p.Get = [AGet](void* o) { return TAnimValue(AGet(o)); };
    p.Set = [ASet](void* o, const TAnimValue& v) {
        // A value of another type is dropped without conversion, and the property keeps its old
        // value.
        if (const T* value = std::get_if<T>(&v)) ASet(o, *value);
    };
    return p;
}

TAnimProperty PositionObject(std::string AName, TPosition3D& (TControl3D::*AMember)())
{
    TAnimProperty p;
    p.Name = std::move(AName);
    p.Kind = TAnimPropertyKind::Object;
    p.GetObject = [AMember](void* o) {
        TAnimInstance inst;
        // The pointer must be cast back to TObject first, the type it was stored from, and only
        // then to the control. The instance refers to the control's own position object, so a
        // later Set acts on the control and not on a copy.
        inst.Ptr = &(static_cast<TControl3D*>(static_cast<TObject*>(o))->*AMember)();
        inst.Class = &GPosition3DClass;
        return inst;
    };
    return p;
}

TPropertyRegistry& Registry()
{
    static TPropertyRegistry reg;
    // Fills the registry through RegisterIn, as RegisterAnimProperty would call Registry again
    // while this static is still being initialised.
    static const bool framework = [] {
        // The platform's own published properties that model animations reach.
        RegisterIn(reg, &GPosition3DClass,
            RecordProperty<TPoint3D>(
                "Point", [](void* o) { return static_cast<TPosition3D*>(o)->GetPoint(); },
                [](void* o, const TPoint3D& v) { static_cast<TPosition3D*>(o)->SetPoint(v); }));
        // Setting passes on X, Y and Z only; W is ignored.
        RegisterIn(reg, &GPosition3DClass,
            RecordProperty<TVector3D>(
                "Vector", [](void* o) { return static_cast<TPosition3D*>(o)->GetVector(); },
                [](void* o, const TVector3D& v) { static_cast<TPosition3D*>(o)->SetPoint(TPoint3D(v.X, v.Y, v.Z)); }));
        RegisterIn(reg, TControl3D::ClassInfo(), PositionObject("Position", &TControl3D::Position));
        RegisterIn(reg, TControl3D::ClassInfo(), PositionObject("Scale", &TControl3D::Scale));
        RegisterIn(reg, TControl3D::ClassInfo(), PositionObject("RotationAngle", &TControl3D::RotationAngle));
        RegisterIn(reg, TControl3D::ClassInfo(),
            RecordProperty<TQuaternion3D>(
                "Quaternion", [](void* o) { return static_cast<TControl3D*>(static_cast<TObject*>(o))->Quaternion(); },
                [](void* o, const TQuaternion3D& v) {
                    static_cast<TControl3D*>(static_cast<TObject*>(o))->SetQuaternion(v);
                }));
        return true;
    }();
    (void)framework;
    return reg;
}

} // namespace

TAnimInstance TAnimInstance::Of(TObject* AObject)
{
    TAnimInstance inst;
    if (!AObject) return inst;
    // Ptr always holds the TObject* so that property accessors can cast it back.
    inst.Ptr = AObject;
    inst.Class = AObject->ClassType();
    inst.Object = AObject;
    return inst;
}

TClass Position3DAnimClass() { return &GPosition3DClass; }

void RegisterAnimProperty(TClass AClass, TAnimProperty AProperty)
{
    TPropertyRegistry& reg = Registry();
    std::lock_guard guard(reg.Lock);
    RegisterIn(reg, AClass, std::move(AProperty));
}

// Searches from the class up through its parents, so an entry of a derived class hides one of the
// same name further up. Null if no class in the chain has the name.
const TAnimProperty* FindAnimProperty(TClass AClass, std::string_view AName)
{
    TPropertyRegistry& reg = Registry();
    std::lock_guard guard(reg.Lock);
    for (TClass cls = AClass; cls; cls = cls->Parent) {
        auto found = reg.Classes.find(cls);
        if (found == reg.Classes.end()) continue;
        for (const TAnimProperty& p : found->second)
            if (SameText(p.Name, AName)) return &p;
    }
    return nullptr;
}

// For "Position.Point" on a control, the first segment leads to the position object and "Point" is
// then looked up in that object's class. Each segment before the last is tried as an object
// property first and as the name of a child second.
TAnimResolution ResolveAnimProperty(TObject* ARoot, std::string_view APath)
{
    TAnimResolution r;
    r.Instance = TAnimInstance::Of(ARoot);
    if (!r.Instance || APath.empty()) return r;
    std::string_view path = APath;
    while (r.Instance) {
        const size_t dot = path.find('.');
        if (dot == std::string_view::npos) break;
        const std::string_view segment = path.substr(0, dot);
        path = path.substr(dot + 1);
        const TAnimProperty* p = FindAnimProperty(r.Instance.Class, segment);
        if (p && p->Kind == TAnimPropertyKind::Object) {
            r.Instance = p->GetObject(r.Instance.Ptr);
            continue;
        }
        TAnimInstance child;
        if (auto* obj = dynamic_cast<TFmxObject*>(r.Instance.Object))
            for (TFmxObject* c : obj->Children())
                if (c && SameText(c->Name(), segment) && FindAnimProperty(c->ClassType(), path)) {
                    child = TAnimInstance::Of(c);
                    break;
                }
        // Without a match the instance becomes empty, which ends the loop and leaves the property
        // unset.
        r.Instance = child;
    }
    r.LastSegment = std::string(path);
    if (r.Instance) r.Property = FindAnimProperty(r.Instance.Class, path);
    return r;
}

// ---------------------------------------------------------------- TAnimation

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) { }

TAnimation::~TAnimation()
{
    // Asks for the existing timer so that destroying an animation never creates one.
    if (TAniThread* timer = TAniThread::Existing()) timer->RemoveAnimation(this);
}

void TAnimation::SetEnabled(bool AValue)
{
    if (FEnabled == AValue) return;
    FEnabled = AValue;
    if (AValue)
        Start();
    else
        Stop();
}

Single TAnimation::NormalizedTime() const
{
    // Also keeps the division below away from a zero Duration.
    if (Duration <= 0 || FDelayTime > 0) return 0;
    return InterpolateValue(Interpolation, AnimationType, FTime / Duration);
}

// Only a TControl3D parent can be invisible; another kind of parent, or none, counts as visible.
bool TAnimation::ParentInvisible() const
{
    const auto* control = dynamic_cast<const TControl3D*>(GetParent());
    return control && !control->GetVisible();
}

// FRunning is set before the hooks run, so a nested Start returns at once. Without a delay the
// first frame is applied here and does not wait for the next step; with one, StepDelay does this
// when the delay has run out.
void TAnimation::Start()
{
    if (FRunning) return;
    FRunning = true;
    FPause = false;
    FTickCount = 0;
    FDelayTime = Delay;
    FTime = Inverse ? Duration : 0;
    FStartTick = TAniThread::Instance().GetTick();
    if (Delay <= 0) {
        FirstFrame();
        ProcessAnimation();
        DoProcess();
    }
    TAniThread::Instance().AddAnimation(this);
}

void TAnimation::Stop()
{
    if (!FRunning) return;
    if (TAniThread* timer = TAniThread::Existing()) timer->RemoveAnimation(this);
    FRunning = false;
    // Comes last, so that code run by DoFinish finds the animation stopped and can start it again.
    DoFinish();
}

// Returns true while the tick belongs to the delay, including the tick that ends it. With a Delay
// of 0.5 and ticks of 0.2, the third tick shows the first frame, and run time advances from the
// fourth.
bool TAnimation::StepDelay(Single ADeltaTime)
{
    if (Delay <= 0 || FDelayTime == 0) return false;
    if (FDelayTime > 0) {
        FDelayTime -= ADeltaTime;
        if (FDelayTime <= 0) {
            FDelayTime = 0;
            FTime = Inverse ? Duration : 0;
            FirstFrame();
            ProcessAnimation();
            DoProcess();
        }
    }
    return true;
}

// Returns true when the animation has reached its final end.
bool TAnimation::StepTime(Single ADeltaTime)
{
    FTime += Inverse ? -ADeltaTime : ADeltaTime;
    // Only the end the animation runs towards counts: a step of 0 at the other end (two ticks
    // at one instant, or the first tick after Start) must not wrap or finish it.
    // A loop keeps the time that went past its end: dropping it would restart every cycle late
    // by part of a frame, and a clip would play the slower the fewer frames are drawn.
    if (!Inverse && FTime >= Duration) {
        // With Duration 2 and FTime 2.3, over is 0.3: a plain loop goes on at 0.3, an
        // auto-reversing one at 1.7 running backwards. The remainder also handles a step longer
        // than the whole Duration.
        const Single over = Duration > 0 ? std::fmod(FTime - Duration, Duration) : 0;
        FTime = Duration;
        if (Loop) {
            if (AutoReverse) {
                Inverse = true;
                FTime = Duration - over;
            } else
                FTime = over;
        } else if (AutoReverse && FTickCount == 0) {
            // Without Loop the direction turns once only; the count makes the next end the final
            // one.
            FTickCount = 1;
            Inverse = true;
        } else
            return true;
    } else if (Inverse && FTime <= 0) {
        // The mirror case: with Duration 2 and FTime -0.3, a plain loop goes on at 1.7 and an
        // auto-reversing one at 0.3 running forwards.
        const Single over = Duration > 0 ? std::fmod(-FTime, Duration) : 0;
        FTime = 0;
        if (Loop) {
            if (AutoReverse) {
                Inverse = false;
                FTime = over;
            } else
                FTime = Duration - over;
        } else if (AutoReverse && FTickCount == 0) {
            FTickCount = 1;
            Inverse = false;
        } else
            return true;
    }
    return false;
}

void TAnimation::ProcessTick(Single /*ATime*/, Single ADeltaTime)
{
    if (ParentInvisible()) Stop();
    if (!FRunning || FPause) return;
    if (StepDelay(ADeltaTime)) return;
    const bool finished = StepTime(ADeltaTime);
    // Runs on the finishing tick too, before Stop, so the value at the exact end is processed.
    ProcessAnimation();
    DoProcess();
    if (finished) {
        // Cleared before Stop, so that a SetEnabled(true) made during DoFinish is seen as a change
        // and starts the animation again.
        FEnabled = false;
        Stop();
    }
}

// ---------------------------------------------------------------- TCustomPropertyAnimation

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue)
{
    FPropertyName = AValue;
    // The cached target belongs to the old name; Start resolves the new one.
    FResolved = {};
}

bool TCustomPropertyAnimation::FindProperty()
{
    FResolved = ResolveAnimProperty(GetParent(), FPropertyName);
    if (!FResolved.Valid()) {
        FResolved.Property = nullptr;
        return false;
    }
    return true;
}

void TCustomPropertyAnimation::SetParent(TFmxObject* AParent)
{
    TAnimation::SetParent(AParent);
    // Paths are resolved from the parent, so a new parent makes the cached target stale.
    FResolved = {};
}

void TCustomPropertyAnimation::Start()
{
    // Must precede the base Start, which without a delay calls ProcessAnimation at once. A path
    // that cannot be resolved does not keep the animation from starting.
    if (!FResolved.Valid()) FindProperty();
    TAnimation::Start();
}

} // namespace fmx
