/*
 * Keeps both ends of the parent link in step: SetParent edits FParent and the parent's child list
 * together, and the destructor detaches the children and then the object itself through it.
 */
#include "framework/core/fmx_object.h"

#include <algorithm>

#include "framework/core/sysutils.h"

namespace fmx {

TFmxObject::~TFmxObject()
{
    // Loops over a copy, since each SetParent(nullptr) erases that child from FChildren.
    for (TFmxObject* child : std::vector<TFmxObject*>(FChildren)) child->SetParent(nullptr);
    SetParent(nullptr);
}

void TFmxObject::SetParent(TFmxObject* parent)
{
    if (parent == FParent) return;
    for (TFmxObject* p = parent; p; p = p->FParent)
        if (p == this) throw EInvalidOperation("an object cannot be its own parent");
    if (FParent) {
        auto& list = FParent->FChildren;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        FParent->DoRemoveObject(this);
    }
    FParent = parent;
    if (parent) {
        parent->FChildren.push_back(this);
        parent->DoAddObject(this);
    }
    ParentChanged();
}

} // namespace fmx
