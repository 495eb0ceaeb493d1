// Where a loaded model's geometry ends up, checked against an independent importer (assimp) on
// the public sample files of every format the engine reads. Each file is built as the viewer
// builds it (a new model under a headless viewport, its transform left as loading gives it);
// then the world box of all mesh vertices in the bind pose, the number of materials with a
// bound diffuse or base-colour texture and the number of animations are compared with what
// assimp gives (node transforms accumulated), and an animation advanced by half its duration
// must move vertices. Where a rule of the engine makes it differ, the file is listed below by
// the kind of difference (box, textures, animations, refusal) with that rule; any other
// difference fails, and so does a file the engine refuses while assimp loads it, unless that
// refusal is listed with the message the engine must give.

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/texture_def.h"
#include "lib/scene/animation.h"
#include "lib/scene/armature.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/corpus.h"
#include "tests/support/scene_meshes.h"
#include "tests/support/viewport_stand_in.h"

namespace fs = std::filesystem;
using namespace vantrel;
using test_support::CollectMeshes;
using test_support::WorldVertices;

namespace {

// Loads each corpus file through assimp and through the engine and reduces both to the same small
// summary: a world box, a count of textured materials and a count of animations. The main test
// turns each mismatch into a fault with a kind and looks up file and kind in a table of accepted
// differences; a fault found there is reported, any other fails. The engine's side must take its
// bind-pose vertices before it starts an animation, since the motion check compares against them.
// The later tests pin single files to exact placements, motion, loading and texture binding.
struct TBox {
    // The bounds start inverted, so the first point added sets both of them and a box without
    // points can be told by Min > Max.
    double Min[3] = {1e300, 1e300, 1e300}, Max[3] = {-1e300, -1e300, -1e300};
    void Add(double x, double y, double z)
    {
        const double p[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            // A NaN coordinate compares false in both min and max and leaves the bounds as they
            // were.
            Min[i] = std::min(Min[i], p[i]);
            Max[i] = std::max(Max[i], p[i]);
        }
    }
    // A box around a single point has Min equal to Max and is not empty, though its extent is 0.
    bool Empty() const { return Min[0] > Max[0]; }
    // The longest side, not the diagonal. Starting from 0 makes an empty box give 0 instead of the
    // negative difference of its inverted bounds.
    double Extent() const
    {
        double e = 0;
        for (int i = 0; i < 3; ++i) e = std::max(e, Max[i] - Min[i]);
        return e;
    }
    std::string Text() const
    {
        if (Empty()) return "(empty)";
        // Each number takes at most 11 characters in this format, as in -1.234e+300, so six of
        // them and the punctuation fit well within the buffer.
        char b[200];
        std::snprintf(
            b, sizeof b, "(%.4g %.4g %.4g)..(%.4g %.4g %.4g)", Min[0], Min[1], Min[2], Max[0], Max[1], Max[2]);
        return b;
    }
};

// ---- assimp's side

struct TReference {
    bool Loaded = false;
    std::string Error;
    TBox Box;
    // Counts distinct materials used by placed meshes, not textures or meshes, to match how the
    // engine's side counts.
    int Textured = 0;
    int Animations = 0;
};

// The file of a texture path exists beside the model (or the texture is embedded).
bool TextureReachable(const aiScene* AScene, const fs::path& AModel, const aiString& APath)
{
    const std::string p = APath.C_Str();
    if (p.empty()) return false;
    // assimp writes an embedded texture's path as an asterisk with an index, such as *0, or as a
    // name that GetEmbeddedTexture resolves; neither needs a file on disk.
    if (p[0] == '*' || AScene->GetEmbeddedTexture(APath.C_Str())) return true;
    std::string name = p;
    // Backslashes are turned before the path is split: on POSIX systems a backslash is an ordinary
    // character, and filename() would return the whole of "..\LWO\a.jpg" instead of "a.jpg".
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path folder = AModel.parent_path();
    std::error_code ec;
    // Tried in turn are the path relative to the model, its bare file name beside the model, and
    // the path as written. The overloads with an error code return false on a file system error
    // instead of throwing.
    return fs::exists(folder / name, ec) || fs::exists(folder / fs::path(name).filename(), ec) ||
        fs::exists(fs::path(name), ec);
}

// AKeepDocumentAxes: the engine's COLLADA reader keeps the document's unit and up axis, which
// assimp applies in its root node's transform alone; that transform is then left out.
TReference Reference(const fs::path& AFile, bool AKeepDocumentAxes)
{
    TReference r;
    // With no post-processing flags the node tree is kept as imported, so the walk below applies
    // the transforms itself.
    const aiScene* scene = aiImportFile(AFile.string().c_str(), 0);
    if (!scene || !scene->mRootNode) {
        r.Error = aiGetErrorString();
        if (scene) aiReleaseImport(scene);
        return r;
    }
    r.Loaded = true;
    // Only materials of meshes that some node places are gathered; one that is merely defined in
    // the file is not counted.
    std::set<unsigned> used;
    std::function<void(const aiNode*, const aiMatrix4x4&)> walk = [&](const aiNode* ANode, const aiMatrix4x4& AParent) {
        // Only the root's own matrix is replaced, by the identity passed in as AParent; the
        // transforms of all nodes below it still apply.
        const aiMatrix4x4 world =
            AKeepDocumentAxes && ANode == scene->mRootNode ? AParent : AParent * ANode->mTransformation;
        for (unsigned m = 0; m < ANode->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[ANode->mMeshes[m]];
            used.insert(mesh->mMaterialIndex);
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D p = world * mesh->mVertices[v];
                r.Box.Add(p.x, p.y, p.z);
            }
        }
        for (unsigned c = 0; c < ANode->mNumChildren; ++c) walk(ANode->mChildren[c], world);
    };
    walk(scene->mRootNode, aiMatrix4x4());
    for (unsigned m : used) {
        // A material index beyond the scene's table is passed over instead of being read.
        if (m >= scene->mNumMaterials) continue;
        const aiMaterial* material = scene->mMaterials[m];
        bool textured = false;
        // Older material models name their colour texture diffuse and physically based ones name
        // it base colour. Either one marks the material, and a material with both still counts
        // once.
        for (aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
            aiString path;
            // Only the first texture of each type is looked at, and it counts only if its image
            // can be found. Otherwise the reference would expect a texture that the engine has no
            // file to bind.
            if (aiGetMaterialTextureCount(material, type) > 0 &&
                aiGetMaterialTexture(material, type, 0, &path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
                    aiReturn_SUCCESS &&
                TextureReachable(scene, AFile, path))
                textured = true;
        }
        r.Textured += textured ? 1 : 0;
    }
    r.Animations = int(scene->mNumAnimations);
    aiReleaseImport(scene);
    return r;
}

// ---- the engine's side

struct TBuilt {
    // Stays false when loading throws or gives no model; Error then holds the message that a
    // listed refusal is matched against.
    bool Loaded = false;
    std::string Error;
    TBox Box;
    int Textured = 0;
    int Animations = 0;
    // Half an animation's duration later: did vertices move (only with an animation)?
    bool Moved = false;
    // In seconds; 0 when there is no current animation.
    double Duration = 0;
};

// Loads the model, measures its bind pose, counts textured materials and animations, then plays
// the first animation to its middle and looks for motion. Time moves through AClock, which the
// caller must keep alive during the call. The model is destroyed before the function returns, so
// the result holds plain values only.
TBuilt Build(test_support::TViewportStandIn& AViewport, TVantrelAssetsPackage* APackage, const fs::path& AFile,
    animtest::TAnimClock& AClock)
{
    TBuilt b;
    std::unique_ptr<TVantrelModel> model;
    try {
        model.reset(TVantrelModel::LoadNewModelFromFile(&AViewport, APackage, AFile.string(), {}));
    } catch (const std::exception& e) {
        // The message is kept unchanged, because the main test compares it character for character
        // with the listed one.
        b.Error = e.what();
        return b;
    }
    if (!model) {
        b.Error = "no model";
        return b;
    }
    b.Loaded = true;
    model->SetParent(&AViewport);
    std::vector<TVantrelMesh*> meshes;
    CollectMeshes(model.get(), meshes);
    // Copied before anything is started; taken later, these points would already carry the
    // animation and the motion check would compare a pose with itself.
    const std::vector<TPoint3D> bind = WorldVertices(meshes);
    for (const TPoint3D& p : bind) b.Box.Add(p.X, p.Y, p.Z);

    // A set of material definitions, so that a material shared by several meshes counts once, as
    // on assimp's side.
    std::set<const TMaterialDef*> textured;
    for (TVantrelMesh* mesh : meshes) {
        TMeshDef* def = mesh->MeshDef();
        if (!def || !def->Material() || !def->Material()->Reference) continue;
        const TMaterialDef* material = def->Material()->Reference;
        if (!material->Textures()) continue;
        // A texture entry without an asset reference has no image bound and does not count. That
        // is how an image the engine refused shows up as a difference in the totals.
        for (const auto& t : *material->Textures())
            if (t && t->Channel == TColorChannelDef::Diffuse && t->AssetRef()) textured.insert(material);
    }
    b.Textured = int(textured.size());

    TVantrelAnimationManager* manager = model->AnimationManager();
    // A model may have no animation manager at all, which counts as no animations.
    b.Animations = manager ? manager->Animations().Count() : 0;
    if (b.Animations > 0) {
        // As the viewer starts it: the current (first) animation.
        TVantrelAnimation* current = manager->Current();
        b.Duration = current ? current->Duration() : 0;
        // Without a current animation, or with a duration of 0, there is no halfway point to go
        // to. Moved then stays false, and the main test reports that as a fault.
        if (current && b.Duration > 0) {
            current->Start();
            // Half the duration is used because a looping animation may be back in its first pose
            // at the end.
            AClock.Advance(b.Duration / 2);
            std::vector<TComponent*> armatures;
            FindAllComponentsByClass(model.get(), TVantrelArmature::ClassInfo(), armatures);
            // The skins are brought to the new time by hand, after the clock has advanced and
            // before the vertices are read again.
            for (TComponent* a : armatures) static_cast<TVantrelArmature*>(a)->AnimateSkin(nullptr);
            const std::vector<TPoint3D> later = WorldVertices(meshes);
            // One ten-thousandth of the box's longest side, so rounding does not pass for motion:
            // a model 2 units long needs a shift of more than 0.0002 on some axis. The floor keeps
            // the threshold above zero for a flat or empty box.
            const double tolerance = std::max(b.Box.Extent(), 1e-6) * 1e-4;
            // Vertices are compared one by one because boxes can hide motion: a cube turned by 90
            // degrees about its centre keeps its box. The loop ends at the first vertex that
            // moved, and the smaller of the two sizes bounds it should the counts differ.
            for (size_t i = 0; i < std::min(bind.size(), later.size()) && !b.Moved; ++i)
                b.Moved = std::fabs(bind[i].X - later[i].X) > tolerance ||
                    std::fabs(bind[i].Y - later[i].Y) > tolerance || std::fabs(bind[i].Z - later[i].Z) > tolerance;
            current->Stop();
        }
    }
    model.reset();
    return b;
}

bool BoxesAgree(const TBox& A, const TBox& B)
{
    // Two empty boxes agree, and an empty one never agrees with a filled one. The case is settled
    // first because the inverted bounds of an empty box are no coordinates to measure with.
    if (A.Empty() || B.Empty()) return A.Empty() == B.Empty();
    // One percent of the longer of the two longest sides, applied to each of the six bounds: with
    // sides of 200 and 198, a bound may be off by 2. Two boxes of extent 0 have to match exactly.
    const double tolerance = 0.01 * std::max(A.Extent(), B.Extent());
    for (int i = 0; i < 3; ++i)
        if (std::fabs(A.Min[i] - B.Min[i]) > tolerance || std::fabs(A.Max[i] - B.Max[i]) > tolerance) return false;
    return true;
}

// What can differ between the engine and assimp on a file.
enum class TDiff { Box, Textures, Animations, Refusal };

const char* DiffName(TDiff AKind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a name.
    switch (AKind) {
    case TDiff::Box: return "box";
    case TDiff::Textures: return "textures";
    case TDiff::Animations: return "animations";
    case TDiff::Refusal: return "refusal";
    }
    return "?";
}

// A difference that a rule of the engine makes on one file (relative to the corpus), by kind:
// any other kind of difference on the same file still fails. A refusal names the message the
// engine must give ("<corpus>" stands for the corpus folder).
struct TKnown {
    // Path relative to the corpus with forward slashes, compared exactly, so upper and lower case
    // matter: "Collada/teapots.DAE" is not "Collada/teapots.dae".
    std::string File;
    TDiff Kind;
    std::string Rule;
    // Read only for the kind Refusal; entries of the other kinds leave it empty.
    std::string Message;
};

const std::vector<TKnown>& KnownDifferences()
{
    // These strings are static so that the lambda below, which captures nothing, can use them.
    static const std::string kPrimitiveModes =
        "only triangle lists (glTF mode 4) are built; points, lines, strips and fans are logged and skipped";
    static const std::string kPrimitiveModeFile = "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_";
    static const std::string kPointsAndLines = "points (\"p\") and lines (\"l\") are logged and skipped";
    static const std::string kAsciiFBX = "only binary FBX is read";
    static const std::string kAsciiFBXMessage = "ASCII FBX files are not supported (only binary FBX)";
    static const std::string kGltf1 = "glTF 1.0 documents are refused (only glTF 2.0 is read)";
    // The list is built once, on the first call, by a lambda run on the spot, since the loops
    // after the fixed entries cannot stand in an initializer list. Each entry excuses one kind on
    // one file, so a file that differs in two ways, such as ComputerKeyboard.x3d, needs two
    // entries.
    static const std::vector<TKnown> known = [] {
        std::vector<TKnown> k = {
            {"OBJ/point_cloud.obj", TDiff::Box, kPointsAndLines, ""},
            {"OBJ/testline.obj", TDiff::Box, kPointsAndLines, ""},
            {"OBJ/testpoints.obj", TDiff::Box, kPointsAndLines, ""},
            {"OBJ/box_UTF16BE.obj", TDiff::Box,
                "the byte-order mark selects the text encoding; assimp reads no vertex from this UTF-16 file", ""},
            {"Collada/cameras.dae", TDiff::Box,
                "the document holds no geometry (cameras only): no mesh is built, while assimp's import holds meshes",
                ""},
            {"Collada/lights.dae", TDiff::Box,
                "the document holds no geometry (lights only): no mesh is built, while assimp's import holds meshes",
                ""},
            {"Collada/ConcavePolygon.dae", TDiff::Animations,
                "a document with a library_animations element gets its animation, an empty one here", ""},
            {"Collada/box_nested_animation.dae", TDiff::Box,
                "the skin's bind-shape matrix is part of the skinned mesh's placement; assimp leaves it out of the "
                "bind pose",
                ""},
            {"glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf", TDiff::Animations,
                "morph target weights are not animated: the channel is logged and skipped", ""},
            {"glTF2/IncorrectVertexArrays/Cube.gltf", TDiff::Box,
                "only triangle lists (glTF mode 4) are built: its four line meshes are logged and skipped, its four "
                "cubes agree",
                ""},
            {"Collada/kwxport_test_vcolors.dae", TDiff::Textures,
                "side files are read only below the model's folder: its images (./../X/top.tga, ...) are refused; "
                "with the root widened they bind",
                ""},
            {"Collada/teapots.DAE", TDiff::Textures,
                "side files are read only below the model's folder: its image (..\\LWO\\...\\earthSpherical.jpg) is "
                "refused; with the root widened it binds",
                ""},
            {"X3D/ComputerKeyboard.x3d", TDiff::Box,
                "only IndexedFaceSet and IndexedTriangleSet give vertices: its shapes are Extrusions, which are not "
                "read",
                ""},
            {"X3D/ComputerKeyboard.x3d", TDiff::Animations,
                "the time sensor's route makes an animation while the route on to a Transform is skipped (only "
                "joints and coordinates are animated), and assimp reads no X3D animation",
                ""},
            {"X3D/HelloX3dTrademark.x3d", TDiff::Box,
                "only IndexedFaceSet and IndexedTriangleSet give vertices: a Sphere yields an empty mesh and Text is "
                "not read",
                ""},
            {"X3D/HelloX3dTrademark.x3d", TDiff::Animations,
                "the time sensor's route makes an animation while the route on to a Transform is skipped (only "
                "joints and coordinates are animated), and assimp reads no X3D animation",
                ""},

            // Files the engine refuses while assimp loads them.
            {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf", TDiff::Refusal,
                "an index beyond the vertices of its accessor refuses the file",
                "invalid index for vertex position coordinate: 255 < 24"},
            {"glTF2/TestNoRootNode/SceneWithoutNodes.gltf", TDiff::Refusal,
                "a document without a \"buffers\" member is refused", "buffers node not found"},
            {"glTF2/draco/2CylinderEngine.gltf", TDiff::Refusal,
                "Draco-compressed primitives are not read: their accessors have no buffer view",
                "\"bufferView\" property not found or of invalid type"},
            {"FBX/boxWithCompressedCTypeArray.FBX", TDiff::Refusal,
                "binary arrays of type 'c' are not among the FBX array types the reader knows",
                "invalid typecode found: 99 (FBX at byte 997)"},
            {"FBX/boxWithUncompressedCTypeArray.FBX", TDiff::Refusal,
                "binary arrays of type 'c' are not among the FBX array types the reader knows",
                "invalid typecode found: 99 (FBX at byte 997)"},
            {"Collada/cube_tristrips.dae", TDiff::Box,
                "the primitive kinds lines, linestrips, trifans and tristrips are not read: its one mesh is a "
                "triangle strip, so the box is empty (the model builds: its second light under a taken id gets an id "
                "of its own)",
                ""},
            {"OBJ/empty_mat.obj", TDiff::Refusal,
                "a \"newmtl\" without a name is a syntax error of the material library",
                "unexpected syntax in material library: newmtl  (<corpus>/OBJ/empty_mat.mtl at line 3)"},
            {"PLY/issue623.ply", TDiff::Refusal, "a body with fewer values than its header announces is refused",
                "unexpected end of data, number expected (<corpus>/PLY/issue623.ply at line 24)"},
            {"PLY/pond.0.ply", TDiff::Refusal,
                "an element count that the data left cannot hold is refused before anything is allocated",
                "count 70051 of vertex exceeds the data left (2171512 bytes) (<corpus>/PLY/pond.0.ply at byte 276)"},
        };
        // The list steps from 05 to 07, so file 06 of this group has no exemption and must agree
        // with assimp.
        for (const char* n : {"00", "01", "02", "03", "04", "05", "07", "08", "09", "10", "11", "12"})
            k.push_back({kPrimitiveModeFile + n + ".gltf", TDiff::Box, kPrimitiveModes, ""});
        // The message is the same for the whole group and has to be exactly what the engine
        // throws; a reworded error needs a change here as well.
        for (const char* f : {"BoxTextured-glTF/BoxTextured.gltf", "BoxTextured-glTF-Embedded/BoxTextured.gltf",
                 "BoxTextured-glTF-MaterialsCommon/BoxTextured.gltf", "CesiumMilkTruck/CesiumMilkTruck.gltf",
                 "IncorrectVertexArrays/Cube_v1.gltf", "TwoBoxes/TwoBoxes.gltf"})
            k.push_back({std::string("glTF/") + f, TDiff::Refusal, kGltf1, "glTF 1.0 is not supported"});
        // These names keep the case they have on disk, as in box.FBX, because the lookup does not
        // fold case.
        for (const char* f :
            {"box_orphant_embedded_texture.fbx", "close_to_identity_transforms.fbx", "cubes_nonames.fbx",
                "cubes_with_mirroring_and_pivot.fbx", "cubes_with_names.fbx", "cubes_with_outofrange_float.fbx",
                "embedded_ascii/box.FBX", "embedded_ascii/box_embedded_texture_fragmented.fbx",
                "maxPbrMaterial_metalRough.fbx", "maxPbrMaterial_specGloss.fbx"})
            k.push_back({std::string("FBX/") + f, TDiff::Refusal, kAsciiFBX, kAsciiFBXMessage});
        return k;
    }();
    return known;
}

// Returns the entry for this file and kind, or null. The pointer stays valid for the rest of the
// program, because the list is static and does not change once built.
const TKnown* FindKnown(const std::string& AFile, TDiff AKind)
{
    for (const TKnown& k : KnownDifferences())
        if (k.File == AFile && k.Kind == AKind) return &k;
    return nullptr;
}

std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. AFrom must not be empty: an empty text is found at every
    // position and the loop would not end.
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// Folder names directly below the corpus, which also serve as the row names of the printed table.
const char* const Formats[] = {"glTF2", "glTF", "FBX", "Collada", "X3D", "OBJ", "STL", "PLY"};

// Picks files by extension in lower case, so teapots.DAE is taken too; side files such as images,
// .bin and .mtl are left out.
bool EngineReads(const fs::path& AFile)
{
    std::string ext = AFile.extension().string();
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::set<std::string> known = {
        ".gltf", ".glb", ".fbx", ".dae", ".zae", ".x3d", ".obj", ".stl", ".ply"};
    return known.count(ext) > 0;
}

class SceneImport : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so both calls repeat within one process.
    void SetUp() override
    {
        InitializeEngine();
        RegisterSceneClasses();
    }
};

} // namespace

// Walks the corpus folders, builds every readable file on both sides and sorts each into agreeing,
// differing by a listed rule, or differing. Failures are recorded without ending the test, so a
// single run reports on the whole corpus.
TEST_F(SceneImport, BuiltScenesMatchAnIndependentImporter)
{
    const fs::path corpus = test_support::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "assimp-testmodels not installed";
    animtest::TAnimClock clock;
    test_support::TViewportStandIn viewport(64, 64);

    struct TRow {
        // Files counts all files tried and Both those that loaded on both sides. A listed refusal
        // adds to Listed, and an unlisted one to Differ, without adding to Both, so the last three
        // columns can sum to more than the compared count.
        int Files = 0, Both = 0, Agree = 0, Listed = 0, Differ = 0;
    };
    std::map<std::string, TRow> table;
    std::ostringstream details;
    for (const auto& format : Formats) {
        const fs::path dir = corpus / format;
        // A corpus without one of the folders is accepted; that format then has no row in the
        // table.
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && EngineReads(e.path())) files.push_back(e.path());
        // Directory iteration has no set order; sorting makes the report come out the same from
        // run to run.
        std::sort(files.begin(), files.end());
        // A reference into a std::map stays valid while later rows are added.
        TRow& row = table[format];
        for (const fs::path& file : files) {
            const std::string name = fs::relative(file, corpus).string();
            ++row.Files;
            // Only the Collada folder leaves out assimp's root transform. The name is made a
            // std::string so that its text is compared, not a pointer.
            const TReference ref = Reference(file, std::string(format) == "Collada");
            // Declared outside the block because the result outlives the package; it holds plain
            // values only.
            TBuilt built;
            {
                // A package of its own per file, as the viewer has one per session: a file
                // that the package cannot keep must not fail the files after it.
                fmx::TLogCapture quiet;
                TVantrelAssetsManager assets;
                built = Build(viewport, assets.AddEmptyPackage("TestPackage"), file, clock);
            }
            if (ref.Loaded && !built.Loaded) {
                // A refusal passes only where a rule lists it, with the engine's very message.
                const TKnown* known = FindKnown(name, TDiff::Refusal);
                // The placeholder is filled in here because error messages hold full paths:
                // "<corpus>/OBJ/empty_mat.mtl" becomes the path on the machine running the test.
                const std::string wanted =
                    known ? ReplaceAll(known->Message, "<corpus>", corpus.string()) : std::string();
                // The whole message must match. A file listed as refused that now fails for
                // another reason is therefore counted as a difference.
                if (known && built.Error == wanted) {
                    ++row.Listed;
                    details << "  " << name << ": refused by rule (" << known->Rule << "): " << built.Error << "\n";
                } else {
                    ++row.Differ;
                    ADD_FAILURE() << name << ": refused (" << built.Error << ")"
                                  << (known ? " where the listed rule gives \"" + wanted + "\"" : " by no listed rule");
                    details << "  " << name << ": REFUSED: " << built.Error << "\n";
                }
                // There is no engine result to compare, so the box and the counts are skipped.
                continue;
            }
            // What is left here is a file that assimp itself could not load. Without a reference
            // it is noted and does not fail.
            if (!ref.Loaded || !built.Loaded) {
                details << "  " << name << ": not compared (" << (ref.Loaded ? "" : "assimp: " + ref.Error + " ")
                        << (built.Loaded ? "" : "engine: " + built.Error) << ")\n";
                continue;
            }
            ++row.Both;
            // A refusal entry that no longer applies is only mentioned in the report; the file
            // goes on to the normal comparison.
            if (FindKnown(name, TDiff::Refusal)) details << "  " << name << ": listed as refused, but it loads\n";
            // All faults are gathered before judging, because each kind is looked up by itself: an
            // accepted box difference does not excuse a wrong texture count.
            std::vector<std::pair<TDiff, std::string>> faults;
            if (!BoxesAgree(ref.Box, built.Box))
                faults.emplace_back(TDiff::Box, "box " + built.Box.Text() + " where assimp gives " + ref.Box.Text());
            if (ref.Textured != built.Textured)
                faults.emplace_back(TDiff::Textures,
                    "textured materials " + std::to_string(built.Textured) + " where assimp gives " +
                        std::to_string(ref.Textured));
            if (ref.Animations != built.Animations)
                faults.emplace_back(TDiff::Animations,
                    "animations " + std::to_string(built.Animations) + " where assimp gives " +
                        std::to_string(ref.Animations));
            // This check needs no reference. It shares the kind Animations with the count, so one
            // entry of that kind excuses both, as for a document whose animation is empty and
            // moves nothing.
            if (built.Animations > 0 && !built.Moved)
                faults.emplace_back(TDiff::Animations,
                    "no vertex moves at half the animation (duration " + std::to_string(built.Duration) + " s)");
            if (faults.empty()) {
                ++row.Agree;
                continue;
            }
            // One unlisted fault is enough to count the file as differing, even if its other
            // faults are listed.
            bool unlisted = false;
            for (const auto& [kind, text] : faults) {
                if (const TKnown* known = FindKnown(name, kind)) {
                    details << "  " << name << ": " << DiffName(kind) << " differs by rule (" << known->Rule
                            << "): " << text << "\n";
                } else {
                    unlisted = true;
                    ADD_FAILURE() << name << ": " << text;
                    details << "  " << name << ": DIFFERS: " << text << "\n";
                }
            }
            // The conditional picks one of the two counters and the increment applies to it, so a
            // file with several faults is counted once.
            ++(unlisted ? row.Differ : row.Listed);
        }
    }
    std::ostringstream out;
    out << "format   files  compared  agree  differ-by-rule  differ\n";
    // The map is ordered by name, so the rows come out alphabetically and not in the order of
    // Formats.
    for (const auto& [format, row] : table) {
        char line[128];
        std::snprintf(line, sizeof line, "%-8s %5d  %8d  %5d  %14d  %6d\n", format.c_str(), row.Files, row.Both,
            row.Agree, row.Listed, row.Differ);
        out << line;
    }
    // Printed on success too, so that accepted differences and files not compared stay visible.
    std::printf("%s%s", out.str().c_str(), details.str().c_str());
}

namespace {

// A corpus file built as the viewer builds it; null when the corpus is missing.
struct TLoaded {
    // Declared before Model because members are destroyed in reverse order: the viewport that the
    // model is parented to has to outlive it.
    std::unique_ptr<test_support::TViewportStandIn> Viewport = std::make_unique<test_support::TViewportStandIn>(64, 64);
    std::unique_ptr<TVantrelModel> Model;
    // Pointers into Model's tree, valid only as long as Model is held.
    std::vector<TVantrelMesh*> Meshes;
    explicit TLoaded(const std::string& AName)
    {
        const fs::path corpus = test_support::CorpusDir();
        // Model stays null here, and the tests take that as the sign to skip. An exception from
        // the loader is not caught, so a file that fails to load fails the test.
        if (corpus.empty()) return;
        Model.reset(TVantrelModel::LoadNewModelFromFile(Viewport.get(), nullptr, (corpus / AName).string(), {}));
        Model->SetParent(Viewport.get());
        CollectMeshes(Model.get(), Meshes);
    }
    // Drops the model explicitly while the viewport still exists.
    ~TLoaded() { Model.reset(); }
    TBox Box() const
    {
        TBox b;
        for (const TPoint3D& p : WorldVertices(Meshes)) b.Add(p.X, p.Y, p.Z);
        return b;
    }
};

} // namespace

// A node instanced twice places its mesh twice.
TEST_F(SceneImport, AnInstancedNodePlacesItsMeshAgain)
{
    // The name is relative to the corpus folder, including its format folder.
    TLoaded file("Collada/teapot_instancenodes.DAE");
    if (!file.Model) GTEST_SKIP() << "assimp-testmodels not installed";
    int meshes = 0, triangles = 0;
    std::vector<double> offsets;
    for (TVantrelMesh* mesh : file.Meshes) {
        // Three indices make one triangle. Meshes without triangles are passed over, so they add
        // neither to the count nor to the offsets.
        const int n = mesh->GetMeshData().GetIndexBuffer().GetLength() / 3;
        if (n == 0) continue;
        ++meshes;
        triangles += n;
        // m41 holds the x part of the translation: the matrix keeps its translation in the fourth
        // row.
        offsets.push_back(mesh->GetAbsoluteMatrix().m41);
    }
    EXPECT_EQ(meshes, 2);
    // The total over both placements, that is 1024 triangles for each if the same mesh stands
    // twice.
    EXPECT_EQ(triangles, 2048);
    // The file's own placements: x -3.80132 and, through the instancing node, -3.80132 - 120.80132.
    std::sort(offsets.begin(), offsets.end());
    // An assertion that ends the test, because the next lines index both entries. After sorting,
    // the instanced placement comes first, as the smaller value.
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_NEAR(offsets[0], -124.60264, 1e-3);
    EXPECT_NEAR(offsets[1], -3.80132, 1e-3);
}

// A skinned mesh stands where the node holding its controller instance places it (under
// "Armature", moved by (1, -1, 0)), after its bind-shape matrix (a move by (-1, 1, 1)): the
// unit cube of the file ends at (-1..1, -1..1, 0..2).
TEST_F(SceneImport, ASkinnedMeshKeepsThePlacementOfItsControllerNode)
{
    TLoaded file("Collada/box_nested_animation.dae");
    if (!file.Model) GTEST_SKIP() << "assimp-testmodels not installed";
    const TBox box = file.Box();
    // The moves add up: (-1, 1, 1) from the bind shape and (1, -1, 0) from the node make (0, 0,
    // 1), which lifts a cube of -1..1 to 0..2 in z. Without the bind shape the box would be 0..2,
    // -2..0, -1..1, so the numbers show whether both were applied.
    const double expected[2][3] = {{-1, -1, 0}, {1, 1, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box.Min[i], expected[0][i], 1e-3) << i;
        EXPECT_NEAR(box.Max[i], expected[1][i], 1e-3) << i;
    }
}

// Node animations play: a positive duration, and half of it later the nodes have moved.
TEST_F(SceneImport, NodeAndSkinAnimationsMoveVertices)
{
    // The three files cover turning nodes, a glTF skin and a COLLADA skin with nested animation.
    for (const char* name : {"Collada/anims_with_full_rotations_between_keys.DAE", "glTF2/simple_skin/simple_skin.gltf",
             "Collada/box_nested_animation.dae"}) {
        SCOPED_TRACE(name);
        // Each file gets a fresh clock, so the time advanced for one does not carry over into the
        // next.
        animtest::TAnimClock clock;
        test_support::TViewportStandIn viewport(64, 64);
        const fs::path corpus = test_support::CorpusDir();
        if (corpus.empty()) GTEST_SKIP() << "assimp-testmodels not installed";
        const TBuilt built = Build(viewport, nullptr, corpus / name, clock);
        ASSERT_TRUE(built.Loaded) << built.Error;
        // Count and duration are checked before the motion, so a failure tells whether there was
        // no animation, one of no length, or one that moved nothing.
        EXPECT_GT(built.Animations, 0);
        EXPECT_GT(built.Duration, 0.0);
        EXPECT_TRUE(built.Moved);
    }
}

// Interpolators whose targets cannot be bound no longer refuse the model: the rest loads.
TEST_F(SceneImport, FilesWithUnboundInterpolatorsLoad)
{
    // Both files are also in the list of accepted differences for their boxes and animations; here
    // it only matters that they load and yield meshes.
    for (const char* name : {"X3D/ComputerKeyboard.x3d", "X3D/HelloX3dTrademark.x3d"}) {
        SCOPED_TRACE(name);
        const fs::path corpus = test_support::CorpusDir();
        if (corpus.empty()) GTEST_SKIP() << "assimp-testmodels not installed";
        test_support::TViewportStandIn viewport(64, 64);
        std::unique_ptr<TVantrelModel> model;
        // A throw is recorded without ending the test and leaves the model null, so the next
        // assertion stops before the null model is used.
        EXPECT_NO_THROW(
            model.reset(TVantrelModel::LoadNewModelFromFile(&viewport, nullptr, (corpus / name).string(), {})));
        ASSERT_NE(model, nullptr);
        std::vector<TVantrelMesh*> meshes;
        CollectMeshes(model.get(), meshes);
        EXPECT_FALSE(meshes.empty());
    }
}
// The COLLADA files whose images stand in a sibling folder of the corpus: read as the viewer
// reads them, the images are refused; once the caller widens the side-file root to the corpus,
// every textured material of assimp's import has its texture bound.
TEST_F(SceneImport, ImagesOutsideTheModelsFolderBindOnceTheRootIsWidened)
{
    const fs::path corpus = test_support::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "assimp-testmodels not installed";
    for (const char* name : {"Collada/teapots.DAE", "Collada/kwxport_test_vcolors.dae"}) {
        SCOPED_TRACE(name);
        // The axes flag affects only the box, which is not looked at here; the number of textured
        // materials does not depend on it.
        const TReference ref = Reference(corpus / name, true);
        ASSERT_TRUE(ref.Loaded) << ref.Error;
        // With a reference of 0 the comparison at the end would hold even if the engine bound
        // nothing.
        ASSERT_GT(ref.Textured, 0);
        test_support::TViewportStandIn viewport(64, 64);
        TVantrelAssetsManager assets;
        TVantrelLoadOptions options =
            TVantrelLoadOptions::Create((corpus / name).string(), assets.AddEmptyPackage("TestPackage"), nullptr);
        // Both files name images by paths that climb out of the Collada folder but stay inside the
        // corpus, so the corpus as root is just wide enough.
        options.SideFileRoot = corpus.string();
        // Declared after the viewport and the assets manager, so it is destroyed before them. It
        // is not given a parent, since no world positions are read.
        std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(&viewport, options));
        ASSERT_NE(model, nullptr);
        std::vector<TVantrelMesh*> meshes;
        CollectMeshes(model.get(), meshes);
        // Counted by the same rule as in Build, as distinct materials with a bound diffuse
        // texture, so that the number can be set against the reference's.
        std::set<const TMaterialDef*> textured;
        for (TVantrelMesh* mesh : meshes) {
            TMeshDef* def = mesh->MeshDef();
            if (!def || !def->Material() || !def->Material()->Reference || !def->Material()->Reference->Textures())
                continue;
            for (const auto& t : *def->Material()->Reference->Textures())
                if (t && t->Channel == TColorChannelDef::Diffuse && t->AssetRef())
                    textured.insert(def->Material()->Reference);
        }
        EXPECT_EQ(int(textured.size()), ref.Textured);
    }
}
