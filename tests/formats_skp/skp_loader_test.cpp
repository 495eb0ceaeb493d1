/*
 * Loads text fixtures through the SKP loader while a test library stands in for the SketchUp API,
 * then checks the resulting model tree, the error messages and the library's own counters. A
 * fixture lists materials, faces, groups and instances line by line, and "entities N" starts the
 * content of definition N. The fixture class writes that text to a temporary directory, and the
 * loader gets its path instead of a stream. The library path is process-wide state, so tests that
 * change it have to put it back.
 */
#include "lib/formats/skp/skp_loader.h"

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/skp/skp_api.h"
#include "tests/support/assets_environment.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Meshes() is dereferenced unchecked, so the parent must have children and i must be in range. A
// child of another type comes back as null.
TMeshDef* Child(const TMeshDef* mesh, size_t i) { return dynamic_cast<TMeshDef*>((*mesh->Meshes())[i].get()); }

std::string MaterialOf(const TMeshDef* mesh) { return mesh->Material() ? mesh->Material()->Id() : ""; }

// Calls and live handles the test library reports: init, term, strings, helpers, reps, models.
std::array<int, 6> Counters()
{
    // Opening a library that is already loaded yields the same instance, so these are the counters
    // the loader has been changing. The matching dlclose gives back just this one reference.
    void* handle = dlopen(SKP_DOUBLE_LIBRARY, RTLD_NOW);
    auto fn = reinterpret_cast<void (*)(int*)>(dlsym(handle, "SkpDoubleCounters"));
    std::array<int, 6> out{};
    fn(out.data());
    dlclose(handle);
    return out;
}

class SKPReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept open so that the test library's counters outlive each load's unloading.
        FKeep = dlopen(SKP_DOUBLE_LIBRARY, RTLD_NOW);
        TSKP::SetLibraryPath(SKP_DOUBLE_LIBRARY);
        // The process id keeps test processes that run side by side out of each other's directory.
        FDir = fs::temp_directory_path() / ("skp_test_" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override
    {
        // The path would otherwise outlive the fixture and reach the tests that run after it.
        TSKP::SetLibraryPath("");
        fs::remove_all(FDir);
        dlclose(FKeep);
    }

    TModelDefPtr Load(const std::string& fixture, const std::string& name = "m.skp")
    {
        // Repeated loads in one test reuse m.skp unless another name is given, so each replaces
        // the file before it.
        const fs::path path = FDir / name;
        reader_test::WriteFile(path, fixture);
        auto options = TVantrelLoadOptions::Create(path.string(), nullptr, nullptr);
        return loader.LoadModelDefFromStream(nullptr, options);
    }
    std::string Message(const std::string& fixture)
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(fixture); });
    }

    TVantrelLoaderSKP loader;
    fs::path FDir;
    void* FKeep = nullptr;
};

const char* const Identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
// A unit square (two triangles) at z, and a square ring with a hole (8 vertices, 8 triangles).
std::string Square(const std::string& mat, int z = 0)
{
    const std::string zs = std::to_string(z);
    // The fields are material, vertex count, coordinates, triangle count and indices, with "-" for
    // an unpainted face. Square("Red", 1) gives "face Red 4 0 0 1 1 0 1 1 1 1 0 1 1 2 0 1 2 0 2
    // 3".
    return "face " + mat + " 4 0 0 " + zs + " 1 0 " + zs + " 1 1 " + zs + " 0 1 " + zs + " 2 0 1 2 0 2 3\n";
}
// Vertices 0 to 3 are the outer corners and 4 to 7 the inner ones. Each side of the ring is two
// triangles: the side from 0 to 1 is 0 1 5 and 0 5 4.
const char* const Ring = "face - 8 0 0 3 3 0 3 3 3 3 0 3 3 1 1 3 2 1 3 2 2 3 1 2 3 "
                         "8 0 1 5 0 5 4 1 2 6 1 6 5 2 3 7 2 7 6 3 0 4 3 4 7\n";

// 16 x 8 pixels, the left half red, the right half blue.
std::string HalfRedHalfBlue()
{
    // Width and height come first, then 128 pixels in RRGGBBAA order. The rows are identical, so
    // the picture does not depend on whether they are stored top down or bottom up.
    std::string out = "16 8";
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j) out += j < 8 ? " FF0000FF" : " 0000FFFF";
    return out + "\n";
}

} // namespace

TEST(SKPBinding, NamesAreCleanedAndCodesNamed)
{
    // One underscore replaces each UTF-16 unit that is not kept, so the emoji, a surrogate pair,
    // becomes two and the single unit of the umlaut one. A leading "[" is dropped, while the
    // closing "]" turns into an underscore.
    const std::pair<std::u16string, std::string> names[] = {
        {u"[Color_A01]", "Color_A01_"},
        {u"Stone Wall 2", "Stone_Wall_2"},
        {u"wood.jpg", "wood.jpg"},
        {u"a|b-c", "a|b-c"},
        {u"Fl\u00e4che", "Fl_che"},
        {u"C:\\tex\\wood.png", "C__tex_wood.png"},
        {u"x\U0001F600", "x__"},
        {u"../../etc/passwd", ".._.._etc_passwd"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(SanitizeSUString(in), out);
    EXPECT_EQ(TSKP::SUResultToString(9), "SU_ERROR_NO_DATA (9)");
    EXPECT_EQ(TSKP::SUResultToString(0), "SU_ERROR_NONE (0)");
    EXPECT_EQ(TSKP::SUResultToString(21), "unknown result type (21)");
    // The 0x100 bit is not part of the code: 0x107 is reported as 7.
    EXPECT_EQ(TSKP::SUResultToString(0x107), "SU_ERROR_SERIALIZATION (7)");

    const TSUColor c{255, 128, 0, 255};
    // The packed order is alpha, red, green, blue: FF, FF, 80, 00.
    EXPECT_EQ(c.ToAlphaColor(), 0xFFFF8000u);
    EXPECT_FLOAT_EQ(c.ToAlphaColorF().G, 128 / 255.0f);
    TSUTransformation t;
    // Each value equals its own index, so a cell tells where it came from. Four consecutive values
    // make a row: values[1] lands in m12 and values[4] in m21.
    for (int i = 0; i < 16; ++i) t.values[i] = i;
    const TMatrix3D m = t.ToMatrix3D();
    EXPECT_EQ(m.m12, 1);
    EXPECT_EQ(m.m21, 4);
    EXPECT_EQ(m.m44, 15);
}

TEST(SKPBinding, LibraryIsOnlyTakenFromAnAbsolutePathOrTheSystemFolders)
{
    EXPECT_NE(test_support::MessageOf<fmx::Exception>([] { TSKP::SetLibraryPath("libSketchUpAPI.so"); }), "");
    // The path stays set after the lambda returns, which is why the test ends by clearing it.
    const auto fail = [](const std::string& path) {
        TSKP::SetLibraryPath(path);
        return test_support::MessageOf<fmx::Exception>([] { TSKP::Initialize(); });
    };
    // Not installed on this system, and a configured file that is not there.
    EXPECT_EQ(fail(""), "failed to load SketchUp API library");
    EXPECT_EQ(fail("/nonexistent/libSketchUpAPI.so"), "failed to load SketchUp API library");
    EXPECT_FALSE(TSKP::Loaded());
    // A library lacking an entry point the reader calls is still taken.
    EXPECT_EQ(fail(SKP_DOUBLE_PARTIAL_LIBRARY), "<no exception>");
    EXPECT_TRUE(TSKP::Loaded());
    // The absent function is left as a null pointer while the others are resolved, so its absence
    // matters only once a model needs it.
    EXPECT_EQ(TSKP::API().SUGroupGetTransform, nullptr);
    EXPECT_NE(TSKP::API().SUGroupGetEntities, nullptr);
    TSKP::Terminate();
    EXPECT_FALSE(TSKP::Loaded());
    TSKP::SetLibraryPath("");
}

// Through a library that lacks SUGroupGetTransform: models without groups load, a group ends the
// load naming the entry point, and every handle the load made is released.
TEST_F(SKPReader, AMissingEntryPointRefusesOnlyTheCallsThatNeedIt)
{
    TSKP::SetLibraryPath(SKP_DOUBLE_PARTIAL_LIBRARY);
    const TModelDefPtr model = Load(Square("-"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->Meshes(), nullptr);
    // The group's matrix is what calls for the missing function. The square before it loaded
    // through the same library because it has no group.
    EXPECT_EQ(Message("group Door 1 - 1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1\nentities 1\n" + Square("-")),
        "SketchUp API library lacks the entry point \"SUGroupGetTransform\"");
    EXPECT_FALSE(TSKP::Loaded());
}

TEST_F(SKPReader, MissingLibraryEndsTheLoadWritingNothing)
{
    TSKP::SetLibraryPath("/nonexistent/libSketchUpAPI.so");
    EXPECT_EQ(Message("material a 1 1 2 3 255 0 1 missing_lib_tex.png 1 1 FF0000FF\n"),
        "failed to load SketchUp API library");
    // The one entry is the m.skp that Load wrote itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "missing_lib_tex.png.jpg"));
}

TEST_F(SKPReader, FixtureModelLoadsThroughTheRegistry)
{
    InitializeSKPLoaderUnit();
    // The mixed case shows that the extension lookup ignores case.
    TVantrelLoader* registered = TVantrelLoader::GetLoaderByExtension(".SkP");
    ASSERT_NE(registered, nullptr);
    EXPECT_FALSE(registered->LoadFromStreamAllowed());

    // The root holds three squares at z 0, 1 and 2, the ring, a group moved 5 along x and a red
    // instance moved 7 along y. That instance contains definition 3, scaled by 2.
    const std::string fixture = std::string("material Red 0 255 0 0 255 1 0.5 -\n"
                                            "material Blue 0 0 0 255 255 1 0.9995 -\n"
                                            "material [Wood+1] 1 10 20 30 255 0 1 C:\\tex\\wood.png ") +
        HalfRedHalfBlue() + Square("Red") + Square("[Wood+1]", 1) + Square("-", 2) + Ring +
        "group Door 1 - 1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1\n"
        "instance 2 Red 1 0 0 0 0 1 0 0 0 0 1 0 0 7 0 1\n"
        "entities 1\n" +
        Square("Blue") + "entities 2\n" + Square("-") +
        "instance 3 - 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1\n"
        "entities 3\n" +
        Square("-");
    // The counts run on for the whole process, so only differences between two readings say
    // anything about this load.
    const auto before = Counters();
    TModelDefPtr model = registered->LoadModelDefFromStream(nullptr,
        TVantrelLoadOptions::Create(
            [&] {
                reader_test::WriteFile(FDir / "m.SKP", fixture);
                return (FDir / "m.SKP").string();
            }(),
            nullptr, nullptr));
    // The model is still alive here, so equal handle counts also show that it holds on to nothing
    // from the library.
    const auto after = Counters();
    FinalizeSKPLoaderUnit();

    // Loaded, initialised, terminated once; nothing of the library left alive.
    EXPECT_EQ(after[0] - before[0], 1);
    EXPECT_EQ(after[1] - before[1], 1);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_FALSE(TSKP::Loaded());

    const std::string root = model->Id();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(root.rfind("SketchUpModel", 0), 0u);
    // Materials: opacity below 0.999 is kept, at 0.9995 it is not; names are cleaned.
    auto* red = model->GetMaterial("Red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->Kind, TMaterialDefKind::mkColor);
    EXPECT_TRUE(red->UseOpacity);
    EXPECT_FLOAT_EQ(red->Opacity, 0.5f);
    EXPECT_FLOAT_EQ(red->Diffuse.R, 1.f);
    EXPECT_FALSE(model->GetMaterial("Blue")->UseOpacity);
    auto* wood = model->GetMaterial("Wood_1_");
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->Kind, TMaterialDefKind::mkLambert);
    TTextureDef* texture = wood->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Id(), "C__tex_wood.png");
    ASSERT_NE(texture->AssetRef(), nullptr);
    fmx::TBitmap* bitmap = texture->AssetRef()->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), 16);
    ASSERT_EQ(bitmap->Height(), 8);
    // JPEG is lossy: red on the left, blue on the right.
    const fmx::TAlphaColor left = bitmap->GetPixel(2, 4), right = bitmap->GetPixel(13, 4);
    EXPECT_GT((left >> 16) & 0xFF, left & 0xFF);
    EXPECT_GT(right & 0xFF, (right >> 16) & 0xFF);
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "C__tex_wood.png.jpg"));

    // Root: faces mesh, group, instance node.
    ASSERT_EQ(model->Meshes()->size(), 3u);
    TMeshDef* faces = Child(model.get(), 0);
    EXPECT_EQ(faces->Id(), root + "_1");
    // That is 42 indices over 20 vertices, because the four faces are joined into one mesh.
    EXPECT_EQ(faces->IndexSource()->GetLength(), 3 * (2 + 2 + 2 + 8));
    EXPECT_EQ(faces->VertexSource()->GetLength(), 4 + 4 + 4 + 8);
    // Two painted materials and the unpainted faces: three vertex groups, the last one with the
    // default material so that those faces are still drawn.
    ASSERT_EQ(faces->Meshes()->size(), 3u);
    const std::pair<std::string, int> groups[] = {{"Red", 6}, {"Wood_1_", 6}, {"skp_default_material", 30}};
    for (size_t i = 0; i < 3; ++i) {
        auto* group = dynamic_cast<TVertexGroupDef*>(Child(faces, i));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Id(), faces->Id() + "_VertexGroup" + std::to_string(i + 1));
        EXPECT_EQ(MaterialOf(group), groups[i].first);
        EXPECT_EQ(group->IndexSource()->GetLength(), groups[i].second);
    }
    // A group's indices address the parent's vertex buffer: the first index of the second group
    // leads to the wood square at z = 1.
    EXPECT_EQ(faces->VertexSource()->GetVertex(int32_t(Child(faces, 1)->IndexSource()->GetIndex(0))).Z, 1.f);

    TMeshDef* door = Child(model.get(), 1);
    // The number is the place among the siblings: faces 1, group 2, instance 3.
    EXPECT_EQ(door->Id(), root + "_Door_Group2");
    EXPECT_FLOAT_EQ(door->Transform().m41, 5.f);
    TMeshDef* doorFaces = Child(door, 0);
    // Numbering starts again inside the group, so this id equals that of the root's faces mesh.
    EXPECT_EQ(doorFaces->Id(), root + "_1");
    EXPECT_EQ(MaterialOf(doorFaces), "Blue");

    // A top-level instance is read; its unpainted faces take the instance's material, and the
    // nested instance sits under the outer one, so their transformations compose.
    TMeshDef* instance = Child(model.get(), 2);
    EXPECT_EQ(instance->Id(), root + "_Instance3");
    EXPECT_FLOAT_EQ(instance->Transform().m42, 7.f);
    EXPECT_EQ(MaterialOf(Child(instance, 0)), "Red");
    TMeshDef* nested = Child(instance, 1);
    EXPECT_FLOAT_EQ(nested->Transform().m11, 2.f);
    // The nested instance is unpainted, and the Red of the outer instance does not reach through
    // it to these faces.
    EXPECT_EQ(MaterialOf(Child(nested, 0)), "skp_default_material");
    EXPECT_FLOAT_EQ(Child(nested, 0)->GetAbsoluteTransformation().m11, 2.f);
}

TEST_F(SKPReader, EmptyModelAndSingleMaterialFaces)
{
    auto empty = Load("");
    EXPECT_TRUE(!empty->Meshes() || empty->Meshes()->empty());
    // Even a model without content has one material.
    EXPECT_EQ(empty->Materials().Count(), 1);

    auto plain = Load(Square("-") + Square("-", 1));
    EXPECT_EQ(MaterialOf(Child(plain.get(), 0)), "skp_default_material");
    EXPECT_TRUE(!Child(plain.get(), 0)->Meshes() || Child(plain.get(), 0)->Meshes()->empty());

    // With a single painted material no vertex groups are made, and the unpainted square is drawn
    // in Red as well.
    auto one = Load("material Red 0 255 0 0 255 0 1 -\n" + Square("Red") + Square("-", 1));
    TMeshDef* faces = Child(one.get(), 0);
    EXPECT_EQ(MaterialOf(faces), "Red");
    EXPECT_TRUE(!faces->Meshes() || faces->Meshes()->empty());
}

TEST_F(SKPReader, NamesCleanToOneMaterialAndUtf8NamesPassUncleaned)
{
    // The capture has to exist before the load to see its messages.
    fmx::TLogCapture log;
    auto model = Load("material Stone+Wall 0 1 1 1 255 0 1 -\nmaterial Stone_Wall 0 2 2 2 255 0 1 -\n"
                      "material utf8:[raw+name] 0 3 3 3 255 0 1 -\n");
    // Both Stone names clean to Stone_Wall and count once; the raw name and the default material
    // make three. In a fixture "+" stands for a space, as the last lookup shows.
    EXPECT_EQ(model->Materials().Count(), 3);
    EXPECT_TRUE(log.Contains("skp material \"Stone_Wall\" already exists"));
    EXPECT_NE(model->GetMaterial("[raw name]"), nullptr);
}

TEST_F(SKPReader, FailuresReleaseEverythingAndName)
{
    const auto before = Counters();
    // A triangulation that names a vertex the face does not have.
    EXPECT_EQ(Message("face - 3 0 0 0 1 0 0 1 1 0 1 0 1 7\n"), "face triangle index 7 out of range (3 vertices)");
    const auto after = Counters();
    // Comparing the two differences requires a terminate for each initialise, however many there
    // were.
    EXPECT_EQ(after[1] - before[1], after[0] - before[0]);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_FALSE(TSKP::Loaded());

    // Definition 1 contains an instance of itself, so without the depth limit the descent would
    // not end.
    EXPECT_EQ(Message("instance 1 - 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\nentities 1\n"
                      "instance 1 - 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"),
        "component instances nested deeper than 64 levels");

    const std::string missing = (FDir / "absent.skp").string();
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
        loader.LoadModelDefFromStream(nullptr, TVantrelLoadOptions::Create(missing, nullptr, nullptr));
    }),
        "Loading SKP model failed : SU_ERROR_SERIALIZATION (7)");
}
