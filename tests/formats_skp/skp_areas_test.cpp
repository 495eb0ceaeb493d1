/*
 * Checks how the SketchUp binding finds its entry points, first as plain tables and then against a
 * library that exports only a few of them. The expected areas, prefixes and counts stand in
 * AreaRows, and the sparse library's exports in SparseExports. The fixture holds its own handle to
 * that library, so tests can compare bound addresses with dlsym and read the call counters after
 * the binding has let go. The library path is shared by the whole binding, so the fixture sets it
 * before each test and clears it afterwards.
 */
#include "lib/formats/skp/skp_api.h"
#include "lib/formats/skp/skp_areas.h"

#include "lib/formats/skp/skp_loader.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Count is compared exactly, while Called lists only names that must be among those looked up.
struct TAreaRow {
    const char* ClassName;
    const char* Prefix;
    size_t Count;
    std::vector<std::string> Called; // by the reader
};

// The library's areas in link order: the number of names each looks up and those of them that
// the reader calls.
const std::vector<TAreaRow>& AreaRows()
{
    // The rows are matched to SKPAreas() by index, so a new area has to be inserted here at its
    // place in link order.
    static const std::vector<TAreaRow> rows = {
        {"TSKPString", "SUString", 13,
            {"SUStringCreate", "SUStringRelease", "SUStringGetUTF16Length", "SUStringGetUTF16", "SUStringGetUTF8Length",
                "SUStringGetUTF8"}},
        {"TSKPTypedValue", "SUTypedValue", 27, {}},
        {"TSKPAttributeDictionary", "SUAttributeDictionary", 9, {}},
        {"TSKPEntity", "SUEntity", 9, {}},
        {"TSKPEntities", "SUEntities", 48,
            {"SUEntitiesGetNumFaces", "SUEntitiesGetFaces", "SUEntitiesGetNumGroups", "SUEntitiesGetGroups",
                "SUEntitiesGetNumInstances", "SUEntitiesGetInstances"}},
        {"TSKPDrawingElement", "SUDrawingElement", 14, {"SUDrawingElementGetMaterial"}},
        {"TSKPVertex", "SUVertex", 10, {}},
        {"TSKPEdge", "SUEdge", 18, {}},
        {"TSKPFace", "SUFace", 35, {"SUFaceGetFrontMaterial"}},
        {"TSKPSchema", "SUSchema", 1, {}},
        {"TSKPComponentDefinition", "SUComponentDefinition", 29, {"SUComponentDefinitionGetEntities"}},
        {"TSKPComponentInstance", "SUComponentInstance", 22,
            {"SUComponentInstanceGetTransform", "SUComponentInstanceGetDefinition",
                "SUComponentInstanceToDrawingElement"}},
        {"TSKPMeshHelper", "SUMeshHelper", 11,
            {"SUMeshHelperCreate", "SUMeshHelperRelease", "SUMeshHelperGetNumVertices", "SUMeshHelperGetVertices",
                "SUMeshHelperGetNormals", "SUMeshHelperGetFrontSTQCoords", "SUMeshHelperGetNumTriangles",
                "SUMeshHelperGetVertexIndices"}},
        {"TSKPTexture", "SUTexture", 14, {"SUTextureGetFileName", "SUTextureGetImageRep"}},
        {"TSKPImage", "SUImage", 13, {}},
        {"TSKPImageRep", "SUImageRep", 15,
            {"SUImageRepCreate", "SUImageRepRelease", "SUImageRepGetPixelDimensions", "SUImageRepGetDataAsColors"}},
        {"TSKPMaterial", "SUMaterial", 22,
            {"SUMaterialGetType", "SUMaterialGetOwnerType", "SUMaterialGetUseOpacity", "SUMaterialGetOpacity",
                "SUMaterialGetColor", "SUMaterialGetName", "SUMaterialGetTexture"}},
        {"TSKPGroup", "SUGroup", 15,
            {"SUGroupGetName", "SUGroupGetEntities", "SUGroupGetTransform", "SUGroupToDrawingElement"}},
        {"TSKPLayer", "SULayer", 16, {}},
        {"TSKPLayerFolder", "SULayerFolder", 18, {}},
        {"TSKPScene", "SUScene", 54, {}},
        {"TSKPModelAPI", "SUModel", 86,
            {"SUModelCreateFromFileWithStatus", "SUModelRelease", "SUModelGetEntities", "SUModelGetNumAllMaterials",
                "SUModelGetAllMaterials"}},
    };
    return rows;
}

// The names that stand outside their area's prefix.
const std::set<std::string> OutsideThePrefix = {
    "SUGetColorOrder", "SULayerGroupGetVisibleOnNewScenes", "SULayerGroupSetVisibleOnNewScenes"};

// What the sparse library exports of the areas' names.
const std::set<std::string> SparseExports = {"SUStringCreate", "SUFaceGetFrontMaterial", "SUSchemaGetSchemaName",
    "SUSceneGetName", "SUGetColorOrder", "SULayerGroupGetVisibleOnNewScenes"};

std::array<int, 2> SparseCalls(void* AHandle)
{
    std::array<int, 2> out{};
    // dlsym returns an untyped address, so the cast must agree with the signature of
    // SkpSparseCalls, which fills two ints: initializations, then terminations.
    reinterpret_cast<void (*)(int*)>(dlsym(AHandle, "SkpSparseCalls"))(out.data());
    return out;
}

class SKPSparseLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept open so that the library's counters and addresses outlive the binding's unloading.
        FHandle = dlopen(SKP_SPARSE_LIBRARY, RTLD_NOW);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use FHandle
        // without checking it.
        ASSERT_NE(FHandle, nullptr);
        TSKP::SetLibraryPath(SKP_SPARSE_LIBRARY);
    }
    void TearDown() override
    {
        // Unbinds first, also when a test stopped early while the library was loaded; the
        // fixture's own handle goes last.
        TSKP::Terminate();
        TSKP::SetLibraryPath("");
        dlclose(FHandle);
    }
    void* FHandle = nullptr;
};

} // namespace

TEST(SKPAreas, EveryAreaLooksUpItsNamesInLinkOrder)
{
    const auto areas = SKPAreas();
    // Must be fatal, since the loop below indexes AreaRows() with positions from areas.
    ASSERT_EQ(areas.size(), AreaRows().size());
    std::set<std::string> all;
    size_t total = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        const TAreaRow& row = AreaRows()[i];
        const TSKPAreaTable& area = *areas[i];
        SCOPED_TRACE(row.ClassName);
        EXPECT_STREQ(area.ClassName, row.ClassName);
        EXPECT_EQ(area.Names.size(), row.Count);
        // The two run in parallel: the address at i belongs to the name at i.
        EXPECT_EQ(area.Addresses.size(), area.Names.size());
        total += area.Names.size();
        std::set<std::string> names;
        for (const char* name : area.Names) {
            const std::string n = name;
            // The prefix alone does not settle the area, as SUImageRep names also begin with
            // SUImage; the count and the Called names of each row narrow it further.
            EXPECT_TRUE(n.starts_with(row.Prefix) || OutsideThePrefix.count(n)) << n;
            // all spans the areas, so this also catches a name that two of them share.
            EXPECT_TRUE(all.insert(n).second) << n << " looked up twice";
            names.insert(n);
        }
        for (const std::string& called : row.Called)
            EXPECT_TRUE(names.count(called)) << called << " is not looked up by its area";
    }
    // Equals the sum of the Count column, stated separately so that a changed row must be matched
    // by a deliberate change here.
    EXPECT_EQ(total, 499u);
    EXPECT_TRUE(all.count("SUGetColorOrder") && all.count("SULayerGroupSetVisibleOnNewScenes"));
    // The classes reach the same tables.
    EXPECT_EQ(&TSKPString::Table(), areas.front());
    EXPECT_EQ(&TSKPModelAPI::Table(), areas.back());
    // Index 15 is TSKPImageRep's place in AreaRows, counting from 0; moving an area before it
    // changes the number.
    EXPECT_EQ(&TSKPImageRep::Table(), areas[15]);
}

TEST_F(SKPSparseLibrary, ALibraryLackingEntryPointsIsTakenAndBindsWhatItExports)
{
    // The counters are running totals, so the checks compare differences from this reading, not
    // absolute values.
    const auto before = SparseCalls(FHandle);
    ASSERT_NO_THROW(TSKP::Initialize());
    EXPECT_TRUE(TSKP::Loaded());
    EXPECT_EQ(SparseCalls(FHandle)[0], before[0] + 1);
    size_t bound = 0;
    for (const TSKPAreaTable* area : SKPAreas())
        for (size_t i = 0; i < area->Names.size(); ++i) {
            const std::string name = area->Names[i];
            // Names outside SparseExports must be null, so a binding that filled in some other
            // address would fail. Both handles refer to the same loaded library, hence equal
            // addresses.
            void* expected = SparseExports.count(name) ? dlsym(FHandle, name.c_str()) : nullptr;
            EXPECT_EQ(area->Addresses[i], expected) << name;
            bound += area->Addresses[i] != nullptr;
        }
    // Also fails if a name in SparseExports belongs to no area, which the loop above could not
    // notice.
    EXPECT_EQ(bound, SparseExports.size());
    // The free function searches across areas, whereas a table's Address answers only for its own
    // names, so TSKPFace gives null for a scene function.
    EXPECT_EQ(SKPAreaAddress("SUSceneGetName"), dlsym(FHandle, "SUSceneGetName"));
    EXPECT_EQ(TSKPScene::Table().Address("SUSceneGetName"), dlsym(FHandle, "SUSceneGetName"));
    EXPECT_EQ(TSKPFace::Table().Address("SUSceneGetName"), nullptr);
    // The reader's entry points: the exported ones bound, the rest null.
    EXPECT_EQ(reinterpret_cast<void*>(TSKP::API().SUFaceGetFrontMaterial), dlsym(FHandle, "SUFaceGetFrontMaterial"));
    EXPECT_EQ(reinterpret_cast<void*>(TSKP::API().SUStringCreate), dlsym(FHandle, "SUStringCreate"));
    // Even the version query may be missing without Initialize throwing.
    EXPECT_EQ(TSKP::API().SUGetAPIVersion, nullptr);
    EXPECT_EQ(TSKP::API().SUModelCreateFromFileWithStatus, nullptr);
    EXPECT_EQ(TSKP::API().SUStringRelease, nullptr);

    TSKP::Terminate();
    EXPECT_FALSE(TSKP::Loaded());
    EXPECT_EQ(SparseCalls(FHandle)[1], before[1] + 1);
    // Once the library is let go, an address left in a table could point into unloaded code.
    for (const TSKPAreaTable* area : SKPAreas())
        for (void* address : area->Addresses) EXPECT_EQ(address, nullptr);
    EXPECT_EQ(TSKP::API().SUFaceGetFrontMaterial, nullptr);
}

// A call the library cannot answer ends the load by name, and the library is still let go.
TEST_F(SKPSparseLibrary, ACallThroughAMissingEntryPointEndsTheLoadNamingIt)
{
    ASSERT_NO_THROW(TSKP::Initialize());
    std::string text;
    // SUStringCreate is there, its release is not: no string is made that could not be freed.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { TSKP::GetString(text, [](PSUStringRef*) {}); }),
        "SketchUp API library lacks the entry point \"SUStringRelease\"");
    // Returns to the unloaded state, so that the loader below has to initialize the library
    // itself.
    TSKP::Terminate();

    // Read after the Terminate above, so the first half's calls are not counted in the differences
    // below.
    const auto before = SparseCalls(FHandle);
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("skp_sparse_" + std::to_string(::getpid()) + ".skp");
    // Empty content is enough, because the expected error concerns a missing entry point and not
    // the file.
    reader_test::WriteFile(file, "");
    TVantrelLoaderSKP loader;
    // The sparse library lacks the model's create function as well, yet the message must name the
    // release: nothing may be created that could not be released.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
        loader.LoadModelDefFromStream(nullptr, TVantrelLoadOptions::Create(file.string(), nullptr, nullptr));
    }),
        "SketchUp API library lacks the entry point \"SUModelRelease\"");
    std::filesystem::remove(file);
    // The failed load must leave one initialization matched by one termination, with no Terminate
    // call from the test.
    EXPECT_FALSE(TSKP::Loaded());
    EXPECT_EQ(SparseCalls(FHandle)[0], before[0] + 1);
    EXPECT_EQ(SparseCalls(FHandle)[1], before[1] + 1);
}
