#pragma once
// The platform's object tree: a component with a parent and ordered children, the base of
// the visual objects (3D controls and the controls that host them).

#include <vector>

#include "framework/core/classes.h"

namespace fmx {

// A component with a parent and an ordered list of children. A child is owned by its owner
// (component ownership), not by its parent; freeing either side unlinks the other.
class TFmxObject : public TComponent
{
    FMX_CLASS_INFO(TFmxObject, TComponent, "FMX.Types")
public:
    explicit TFmxObject(TComponent* owner = nullptr) : TComponent(owner) { }
    ~TFmxObject() override;

    TFmxObject* GetParent() const { return FParent; }
    // Removed from the old parent first; null detaches.
    virtual void SetParent(TFmxObject* parent);
    void AddObject(TFmxObject* child)
    {
        if (child) child->SetParent(this);
    }
    void RemoveObject(TFmxObject* child)
    {
        if (child && child->FParent == this) child->SetParent(nullptr);
    }
    int ChildrenCount() const { return static_cast<int>(FChildren.size()); }
    TFmxObject* GetChild(int index) const { return FChildren.at(static_cast<size_t>(index)); }
    const std::vector<TFmxObject*>& Children() const { return FChildren; }

protected:
    virtual void DoAddObject(TFmxObject*) { }
    virtual void DoRemoveObject(TFmxObject*) { }
    virtual void ParentChanged() { }

private:
    TFmxObject* FParent = nullptr;      // not owned
    std::vector<TFmxObject*> FChildren; // not owned
};

} // namespace fmx
