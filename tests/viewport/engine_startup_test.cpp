/*
 * Checks that engine start-up fills the process-wide registries of loaders, exporters, classes and
 * the mesh material factory, and that shutdown empties the loaders and the factory again. One test
 * runs start, stop and start in that order, since each step builds on the state the last one left.
 */
#include "lib/viewport/engine_startup.h"

#include "framework/core/classes.h"
#include "lib/assets/exporter.h"
#include "lib/assets/loader.h"
#include "lib/scene/mesh.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

const char* const Extensions[] = {
    ".v3d", ".obj", ".stl", ".ply", ".gltf", ".glb", ".babylon", ".fbx", ".x3d", ".x3dz", ".x3dvz", ".skp"};
const char* const Classes[] = {"Vantrel.Mesh.TVantrelMesh", "Vantrel.AssetsManager.TVantrelTextureAsset",
    "Vantrel.Material.TVantrelDefaultMaterialSource", "Vantrel.Viewport.TVantrelViewport"};

TEST(EngineStartup, EveryReaderAndClassIsThereAndGoesAgain)
{
    InitializeEngine();
    InitializeEngine(); // a second call changes nothing
    for (const char* ext : Extensions) EXPECT_NE(TVantrelLoader::GetLoaderByExtension(ext), nullptr) << ext;
    // The list above spells .fbx in lower case, so this checks that lookup accepts upper case too.
    EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".FBX"), nullptr);
    EXPECT_NE(TVantrelExporter::GetExporter(".v3d"), nullptr);
    for (const char* name : Classes) EXPECT_NE(fmx::FindClassByName(name), nullptr) << name;
    EXPECT_TRUE(static_cast<bool>(GetMeshMaterialFactory()));

    // One call must undo both starts above: they are not counted as a pair each.
    FinalizeEngine();
    for (const char* ext : Extensions) EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(ext), nullptr) << ext;
    EXPECT_FALSE(static_cast<bool>(GetMeshMaterialFactory()));

    InitializeEngine(); // and back, as a second application run in one process would
    EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".obj"), nullptr);
    FinalizeEngine();
}

} // namespace
