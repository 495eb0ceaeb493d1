#pragma once
// Turns the material definitions of a loaded model into material source components.

#include "framework/scene3d/materials.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"

namespace vantrel {

class TVantrelControl;

class TVantrelMaterial
{
public:
    TVantrelMaterial() = delete;

    // A sub-mesh's material reference: reuses the source already made for the same
    // definition under the owner (or the owning model of a mesh), else makes one.
    static fmx::TMaterialSource* CreateMaterial(TVantrelControl* AOwner, TModelDef* AModel, TMaterialRefDef* ADef);
    // The source class picked by the definition's kind, configured from it and owned by
    // AOwner; its TagObject holds ADef. Null for a null definition.
    static fmx::TMaterialSource* CreateMaterial(TVantrelControl* AOwner, TMaterialDef* ADef);

    // Shininess from a definition's specular power, in 1..100: a power below 1 is a fraction
    // of that range (0.25 gives 25), a larger one an exponent rounded up.
    static float ShininessFromSpecPow(float ASpecPow);
};

} // namespace vantrel
