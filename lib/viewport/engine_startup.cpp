/*
 * Brings the whole engine up and down, with one flag to keep the two calls paired. Start-up climbs
 * from lower layers to higher ones: contexts and image filters, then scene, pass and material
 * classes, then assets and models, and last the file-format loaders. On the way it installs two
 * hooks through which lower code reaches material creation and the progress window. Shut-down
 * takes the groups in reverse, so the loaders leave while the classes are still registered.
 */
#include "lib/viewport/engine_startup.h"

#include "lib/assets/assets_manager.h"
#include "lib/assets/exporter.h"
#include "lib/assets/game_data_components.h"
#include "lib/assets/loader.h"
#include "lib/assets/model_component.h"
#include "lib/context/context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/passes/pass_controller.h"
#include "lib/formats/babylon/babylon_loader.h"
#include "lib/formats/dae/dae_loader.h"
#include "lib/formats/fbx/fbx_loader.h"
#include "lib/formats/gltf/gltf_loader.h"
#include "lib/formats/obj/obj_loader.h"
#include "lib/formats/ply/ply_loader.h"
#include "lib/formats/skp/skp_loader.h"
#include "lib/formats/stl/stl_loader.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/formats/v3d/v3d_loader.h"
#include "lib/formats/x3d/x3d_loader.h"
#include "lib/materials/material_behaviour.h"
#include "lib/materials/material_factory.h"
#include "lib/materials/material_variants.h"
#include "lib/materials/pbr_material.h"
#include "lib/passes/depth_passes.h"
#include "lib/passes/environment_pass.h"
#include "lib/passes/reflection_passes.h"
#include "lib/scene/control.h"
#include "lib/scene/mesh.h"
#include "lib/scene/scene_classes.h"
#include "lib/viewport/dialogs.h"
#include "lib/viewport/image_filters.h"
#include "lib/viewport/skybox.h"
#include "lib/viewport/viewport.h"

namespace vantrel {

namespace {
// True between a completed or running InitializeEngine and the next FinalizeEngine. It is a plain
// bool without a lock, so both functions belong on one thread.
bool GInitialized = false;
}

void InitializeEngine()
{
    if (GInitialized) return;
    // Set before the work starts, so a nested call made during registration returns at once.
    GInitialized = true;

    InitializeContextUnit();
    InitializeOpenGLContextUnits();
    InitializeCustomFilterUnit();

    RegisterSceneClasses();
    RegisterControllerClasses();
    RegisterViewportClasses();
    RegisterDepthPassClasses();
    RegisterReflectionPassClasses();
    RegisterEnvironmentPassClasses();
    RegisterMaterialBehaviourClasses();
    RegisterMaterialVariantClasses();
    RegisterPBRMaterialClasses();
    // The meshes sit below the materials: they reach the factory through this hook.
    SetMeshMaterialFactory([](fmx::TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* AMaterial) {
        // The cast yields null when the owner is not a TVantrelControl, and CreateMaterial is then
        // called with that null.
        return TVantrelMaterial::CreateMaterial(dynamic_cast<TVantrelControl*>(AOwner), AModel, AMaterial);
    });

    RegisterAssetClasses();
    InitializeModelUnit();
    // The model component sits below the dialogs: it loads a Source under this window.
    SetModelLoadWindow([](const std::string& ATitle, const std::function<void()>& ALoad) {
        // ALoad is captured by reference, so the callback must have run before Open returns.
        TProgressForm::Open(ATitle, [&ALoad](TProgressForm*) { ALoad(); });
    });
    RegisterGameDataComponents();
    RegisterViewportMeshClasses();

    InitializeV3DLoader();
    InitializeV3DExporter();
    InitializeOBJLoaderUnit();
    InitializeSTLLoaderUnit();
    InitializePLYLoaderUnit();
    InitializeGLTFLoaderUnit();
    InitializeGLBLoaderUnit();
    InitializeBabylonLoaderUnit();
    InitializeFBXLoaderUnit();
    InitializeDAELoaderUnit();
    InitializeX3DLoaderUnit();
    InitializeX3DZLoaderUnit();
    InitializeX3DVZLoaderUnit();
    InitializeSKPLoaderUnit();
}

void FinalizeEngine()
{
    if (!GInitialized) return;
    // Clearing the flag lets a later InitializeEngine register everything again.
    GInitialized = false;

    FinalizeSKPLoaderUnit();
    FinalizeX3DVZLoaderUnit();
    FinalizeX3DZLoaderUnit();
    FinalizeX3DLoaderUnit();
    FinalizeDAELoaderUnit();
    FinalizeFBXLoaderUnit();
    FinalizeBabylonLoaderUnit();
    FinalizeGLBLoaderUnit();
    FinalizeGLTFLoaderUnit();
    FinalizePLYLoaderUnit();
    FinalizeSTLLoaderUnit();
    FinalizeOBJLoaderUnit();
    FinalizeV3DLoader();
    // The registries go only after the individual loaders have taken themselves out.
    FinalizeLoaderRegistry();
    FinalizeExporterRegistry();

    UnregisterViewportMeshClasses();
    UnregisterGameDataComponents();
    SetModelLoadWindow(nullptr);
    FinalizeModelUnit();
    UnregisterAssetClasses();

    // From here on meshes no longer reach CreateMaterial, so the hook is dropped before the
    // material classes behind it are unregistered.
    SetMeshMaterialFactory(nullptr);
    UnregisterPBRMaterialClasses();
    UnregisterMaterialVariantClasses();
    UnregisterMaterialBehaviourClasses();
    UnregisterDepthPassClasses();
    UnregisterViewportClasses();
    UnregisterControllerClasses();
    UnregisterSceneClasses();

    FinalizeOpenGLContextUnits();
    FinalizeContextUnit();
}

} // namespace vantrel
