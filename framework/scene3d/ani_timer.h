#pragma once
// The platform's animations: the one process-wide timer that ticks running animations, the
// animation base with its eased normalized time, property animations that write a named
// property of their parent, and the small registry of named properties they write through.
//
// The timer has no thread of its own: the application loop (or a test) calls Step, and the
// clock it reads is injectable so that tests decide the time.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/core/fmx_object.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/interpolation_type.h"

namespace fmx {

class TAnimation;

// ---------------------------------------------------------------- easing

enum class TAnimationType : uint8_t { In, Out, InOut };

// AT (0..1) shaped by the kind and its direction; 0 and 1 map to themselves.
Single InterpolateValue(TInterpolationType AKind, TAnimationType AType, Single AT);

// ---------------------------------------------------------------- timer

class TAniThread
{
public:
    using TClock = std::function<double()>;

    TAniThread(const TAniThread&) = delete;
    TAniThread& operator=(const TAniThread&) = delete;

    // The shared timer, made (enabled) on first use.
    static TAniThread& Instance();
    // The shared timer when something has made it, else null; never makes it.
    static TAniThread* Existing();

    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool AValue) { FEnabled.store(AValue); }

    // Seconds of a monotonic clock unless a test installed its own; null restores the default.
    void SetClock(TClock AClock);
    double GetTick() const;
    double Time() const { return FTime; }
    double DeltaTime() const { return FDeltaTime; }
    // Running animations, in the order they started; not owned (an animation leaves the list
    // when it stops or is freed).
    const std::vector<TAnimation*>& Animations() const { return FAnimations; }
    void AddAnimation(TAnimation* AAnimation);
    void RemoveAnimation(TAnimation* AAnimation);

    // The regular processing: one step at the clock's tick when enabled.
    void Process();
    // One step at ATick, enabled or not: every running animation is ticked with the time and
    // the delta since the last step (since its start for one started after that step), last
    // started first. Animations may stop (and so leave the list) while they are ticked.
    void Step(double ATick);

private:
    TAniThread();
    std::atomic<bool> FEnabled{true};
    TClock FClock;
    double FTime = 0;
    double FDeltaTime = 0;
    std::vector<TAnimation*> FAnimations;
};

// ---------------------------------------------------------------- named properties

// The value kinds an animation writes.
using TAnimValue = std::variant<std::monostate, TPoint3D, TVector3D, TQuaternion3D, TMatrix3D, std::vector<TPoint3D>>;

enum class TAnimPropertyKind : uint8_t { Record, DynArray, Object };

// An object that has animatable properties: its address and the class its properties are
// registered under (a pseudo class for values that are no TObject, such as TPosition3D).
struct TAnimInstance {
    void* Ptr = nullptr;
    TClass Class = nullptr;
    TObject* Object = nullptr; // Ptr as a TObject, null for other values
    explicit operator bool() const { return Ptr != nullptr; }
    static TAnimInstance Of(TObject* AObject);
};

struct TAnimProperty {
    std::string Name;
    TAnimPropertyKind Kind = TAnimPropertyKind::Record;
    // Record and dynamic-array kinds. A setter ignores a value of another alternative.
    std::function<TAnimValue(void*)> Get;
    std::function<void(void*, const TAnimValue&)> Set;
    // Object kind: the object the property holds.
    std::function<TAnimInstance(void*)> GetObject;
};

// Adds or replaces AProperty of AClass. Runs at start-up; the framework's own classes
// (TControl3D, TPosition3D) are registered on first use of the registry.
void RegisterAnimProperty(TClass AClass, TAnimProperty AProperty);
// By name ignoring case, on AClass and then its ancestors; null when none.
const TAnimProperty* FindAnimProperty(TClass AClass, std::string_view AName);
// The pseudo class of TPosition3D values.
TClass Position3DAnimClass();

// The resolution of a dotted property path from an instance: class-typed properties are
// followed, else a child object of that component name (ignoring case) whose class has the
// rest of the path. Instance and property are both set on success.
struct TAnimResolution {
    TAnimInstance Instance;
    const TAnimProperty* Property = nullptr;
    std::string LastSegment;
    bool Valid() const { return Instance && Property; }
};
TAnimResolution ResolveAnimProperty(TObject* ARoot, std::string_view APath);

// ---------------------------------------------------------------- animations

class TAnimation : public TFmxObject
{
    FMX_CLASS_INFO(TAnimation, TFmxObject, "FMX.Ani")
public:
    using TNotifyEvent = std::function<void(TObject*)>;

    explicit TAnimation(TComponent* AOwner = nullptr);
    ~TAnimation() override;

    Single Duration = 0.2f;
    Single Delay = 0;
    bool Loop = false;
    bool AutoReverse = false;
    bool Inverse = false;
    TInterpolationType Interpolation = TInterpolationType::Linear;
    TAnimationType AnimationType = TAnimationType::In;
    std::string StyleName;
    int32_t Tag = 0;
    TNotifyEvent OnProcess;
    TNotifyEvent OnFinish;

    bool Enabled() const { return FEnabled; }
    // True starts, false stops.
    virtual void SetEnabled(bool AValue);
    bool Running() const { return FRunning; }
    bool Pause() const { return FPause; }
    void SetPause(bool AValue) { FPause = AValue; }
    Single CurrentTime() const { return FTime; }
    // The timer's tick when the animation last started.
    double StartTick() const { return FStartTick; }
    // CurrentTime / Duration shaped by Interpolation and AnimationType; 0 without a positive
    // Duration or while the delay runs.
    Single NormalizedTime() const;

    // Registers with the timer and shows the first frame (after the delay, when there is one).
    virtual void Start();
    // Leaves the timer where the animation stands; no final frame is shown.
    virtual void Stop();
    // One timer step (see TAniThread::Step).
    virtual void ProcessTick(Single ATime, Single ADeltaTime);

protected:
    virtual void FirstFrame() { }
    virtual void ProcessAnimation() = 0;
    void DoProcess()
    {
        if (OnProcess) OnProcess(this);
    }
    void DoFinish()
    {
        if (OnFinish) OnFinish(this);
    }
    // A running delay counts down (and shows the first frame when it ends); true while the
    // step belongs to the delay.
    bool StepDelay(Single ADeltaTime);
    // Moves the time by the delta in the current direction and applies the loop and
    // auto-reverse rules at either end; true when a non-repeating animation reached its end.
    bool StepTime(Single ADeltaTime);
    // The parent is a 3D control that is not visible.
    bool ParentInvisible() const;

    bool FEnabled = false;
    bool FRunning = false;
    bool FPause = false;
    Single FTime = 0;
    Single FDelayTime = 0;
    int32_t FTickCount = 0;
    double FStartTick = 0;
};

// An animation of the property named by PropertyName (a dotted path) of its parent.
class TCustomPropertyAnimation : public TAnimation
{
    FMX_CLASS_INFO(TCustomPropertyAnimation, TAnimation, "FMX.Ani")
public:
    using TAnimation::TAnimation;

    const std::string& PropertyName() const { return FPropertyName; }
    void SetPropertyName(const std::string& AValue);
    // Resolves PropertyName against the parent; false when it names nothing there.
    bool FindProperty();
    void SetParent(TFmxObject* AParent) override;
    void Start() override;

protected:
    std::string FPropertyName;
    TAnimResolution FResolved; // of the parent; cleared when the parent or name changes
};

} // namespace fmx
