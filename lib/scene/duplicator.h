#pragma once
// Deep copies of component trees: every owned component is cloned, references into the
// copied tree are re-linked to the clones (now, or once the referenced object is cloned),
// parents are restored at the end, and each clone fixes up the rest (IDuplicatable).
//
// C++ has no field-by-field copy: a class says what it copies through IDuplicateFields
// (control state, its own fields, its references and handlers through this class).

#include <functional>
#include <initializer_list>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/method_event.h"
#include "framework/core/sets.h"

namespace fmx {
class TControl3D;
}

namespace vantrel {

using fmx::TComponent;
using fmx::TObject;

enum class TDuplicationFlag : uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = fmx::TSet<TDuplicationFlag>;

class TVantrelDuplicator;
using TOnVantrelDuplicate = fmx::TMethodEvent<TComponent* /*source*/, TComponent* /*clone*/, TVantrelDuplicator*>;

// A reference field waiting for the clone of the object it referred to.
struct TVantrelLateResolveEntry {
    TObject* Source = nullptr;           // the referenced source object
    std::function<void(TObject*)> Field; // sets the field of Ref to the clone
    TObject* Ref = nullptr;              // the clone that holds the field
    std::function<void()> OnUnresolved;  // run once when a duplication ends without it
};

class TVantrelDuplicator : public TObject
{
public:
    using TObjectMap = fmx::TDictionary<TObject*, TObject*>;

    TVantrelDuplicator();
    ~TVantrelDuplicator() override;

    // The clone of AObj (or AObj itself when its class is ignored), owned by AOwner. With
    // dfIgnoreMaterials material sources are shared, not cloned.
    TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags);

    std::vector<fmx::TClass>& IgnoreClasses() { return FIgnoreClasses; }
    bool ClassIgnored(fmx::TClass AClass) const;
    // Source to clone (an ignored object maps to itself).
    const TObjectMap& ObjectMap() const { return FObjectMap; }
    // Clone to its source's parent, for parents not cloned yet.
    const TObjectMap& ResolveParent() const { return FResolveParent; }
    // A second pair for one source raises the dictionary's duplicate error.
    void AddObjectMap(TObject* ASource, TObject* AClone);
    void AddLateResolve(TObject* ASource, std::function<void(TObject*)> AField, TObject* AClone,
        std::function<void()> AOnUnresolved = {});
    void RunLateResolve();
    size_t PendingLateResolves() const { return FLateResolve.size(); }
    TOnVantrelDuplicate OnDuplicate;

    // ---- for the copy hooks

    // The clone of ASource; null when it has none (yet).
    TObject* FindClone(TObject* ASource) const;
    // A reference of AClone that pointed at ASourceValue in the source: the clone of that
    // object when there is one, else set once it is cloned. A reference to an object that is
    // never cloned keeps what the clone's constructor put there.
    template <class T, class Setter> void CopyReference(TObject* AClone, T* ASourceValue, Setter ASetter)
    {
        if (!ASourceValue) return;
        auto field = [ASetter](TObject* clone) {
            if (auto* typed = dynamic_cast<T*>(clone)) ASetter(typed);
        };
        if (TObject* clone = FindClone(ASourceValue))
            field(clone);
        else
            AddLateResolve(ASourceValue, field, AClone);
    }
    // A handler bound to an object of the copied tree runs on that object's clone; a handler
    // bound elsewhere (a form, say) is shared.
    template <class... A>
    void CopyHandler(TObject* AClone, fmx::TMethodEvent<A...>& ADest, const fmx::TMethodEvent<A...>& ASrc)
    {
        ADest = ASrc;
        if (!ASrc || !ASrc.Data()) return;
        if (TObject* clone = FindClone(ASrc.Data())) {
            ADest = ASrc.Rebound(clone);
            return;
        }
        auto* dest = &ADest;
        const auto src = ASrc;
        AddLateResolve(
            ASrc.Data(), [dest, src](TObject* clone) { *dest = src.Rebound(clone); }, AClone);
    }
    // The state of the framework's 3D control (and the component's tag and name).
    void CopyControl3DFields(TComponent* AClone, TComponent* ASource);

private:
    TComponent* RawDuplicate(TComponent* ASource, TComponent* AOwner);
    void DuplicateChildren(TComponent* ASource, TComponent* AClone);
    void CopyFields(TComponent* AClone, TComponent* ASource);
    bool Ignored(const TObject* AObject) const;
    void BuiltInOnDuplicate(TComponent* ASource, TComponent* AClone, TVantrelDuplicator* ADuplicator);
    // Frees the clones made since FMade held AFirst entries (those owned by another of them
    // go with their owner).
    void FreeMadeSince(size_t AFirst);

    std::vector<fmx::TClass> FIgnoreClasses;
    TObjectMap FObjectMap;
    TObjectMap FResolveParent;
    std::vector<TVantrelLateResolveEntry> FLateResolve;
    std::vector<TComponent*> FMade; // clones made by the running Duplicate, in order
};

// Depth-first over owned components, the component itself first: the first whose class is
// exactly AClass.
TComponent* FindComponentByExactClass(TComponent* AComponent, fmx::TClass AClass);

} // namespace vantrel
