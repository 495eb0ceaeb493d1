#pragma once
// Tells whether a definition has been freed, through its free notification.

#include "lib/defs/def_types.h"

namespace test_support {

class FreeWatch : public vantrel::IDefFreeNotification
{
public:
    explicit FreeWatch(vantrel::TCustomDef* ADef) : FDef(ADef) { ADef->FreeNotification(this); }
    ~FreeWatch() override
    {
        if (!Freed) FDef->RemoveFreeNotification(this);
    }
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;
    void DefinitionFreed(vantrel::TCustomDef* ADef) override { Freed = Freed || ADef == FDef; }
    bool Freed = false;

private:
    vantrel::TCustomDef* FDef;
};

} // namespace test_support
