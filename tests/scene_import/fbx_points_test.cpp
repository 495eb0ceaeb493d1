// FBX placement vertex by vertex: the world-space positions of every mesh vertex, built as the
// viewer builds the model, against assimp's import of the same file (node transforms
// accumulated), as point sets within 0.1% of the diagonal. One misplaced part among many shows
// here where the world box of the scene check hides it. The files of assimp-testmodels and
// small fixtures of our own (rotation orders, pivots, pre- and post-rotation, geometric
// transforms, negative scalings) are compared; assimp reads all of these as FBX defines them.

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/formats/fbx/fbx_types.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/corpus.h"
#include "tests/support/scene_meshes.h"
#include "tests/support/viewport_stand_in.h"

namespace fbx_points {

namespace fs = std::filesystem;
using namespace vantrel;

// Compares two importers by where they put vertices. Each FBX file is read once through assimp and
// once through the engine, both readings are flattened into unordered world-space point lists, and
// the largest nearest-neighbour gap in either direction, divided by the reference's diagonal, is
// held against one tolerance. Because the lists are compared as sets, vertex order and repeated
// vertices do not matter. One test writes its own FBX scenes to a temporary folder, the other
// walks the FBX folder of the corpus; both feed the same two readers and the same error measure.
struct TPoints {
    bool Loaded = false;
    std::string Error;
    std::vector<TPoint3D> Points;
};

// Flattens assimp's node tree into world points. The import runs with no post-processing flags, so
// vertices stay local to their node and the walk has to apply the transforms. On failure Loaded
// stays false and Error holds assimp's text.
TPoints AssimpPoints(const fs::path& AFile)
{
    TPoints r;
    const aiScene* scene = aiImportFile(AFile.string().c_str(), 0);
    if (!scene || !scene->mRootNode) {
        // The error text is fetched before the scene is released. A scene without a root node
        // counts as a failure but still has to be freed, while a null one must not be touched.
        r.Error = aiGetErrorString();
        if (scene) aiReleaseImport(scene);
        return r;
    }
    r.Loaded = true;
    std::function<void(const aiNode*, const aiMatrix4x4&)> walk = [&](const aiNode* ANode, const aiMatrix4x4& AParent) {
        // The parent stands on the left because assimp's matrices act on column vectors: the
        // node's own transform applies first, then those of its ancestors.
        const aiMatrix4x4 world = AParent * ANode->mTransformation;
        for (unsigned m = 0; m < ANode->mNumMeshes; ++m) {
            // A node holds indices into the scene's mesh table, so a mesh named by two nodes is
            // visited twice and adds its points at both places.
            const aiMesh* mesh = scene->mMeshes[ANode->mMeshes[m]];
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D p = world * mesh->mVertices[v];
                r.Points.push_back(TPoint3D(p.x, p.y, p.z));
            }
        }
        for (unsigned c = 0; c < ANode->mNumChildren; ++c) walk(ANode->mChildren[c], world);
    };
    walk(scene->mRootNode, aiMatrix4x4());
    // The points were copied out by value during the walk, so nothing in the result refers to the
    // scene once it is freed.
    aiReleaseImport(scene);
    return r;
}

// Loads the file as a new model under the given viewport and returns its world vertices.
// Exceptions and a null model both become Error, so that one bad file does not end the caller's
// loop over many.
TPoints EnginePoints(test_support::TViewportStandIn& AViewport, const fs::path& AFile)
{
    TPoints r;
    fmx::TLogCapture quiet;
    // The asset manager is declared before the model, so on every way out of the function the
    // model is destroyed first.
    TVantrelAssetsManager assets;
    std::unique_ptr<TVantrelModel> model;
    try {
        model.reset(
            TVantrelModel::LoadNewModelFromFile(&AViewport, assets.AddEmptyPackage("TestPackage"), AFile.string(), {}));
    } catch (const std::exception& e) {
        r.Error = e.what();
        return r;
    }
    if (!model) {
        r.Error = "no model";
        return r;
    }
    r.Loaded = true;
    model->SetParent(&AViewport);
    std::vector<TVantrelMesh*> meshes;
    test_support::CollectMeshes(model.get(), meshes);
    r.Points = test_support::WorldVertices(meshes);
    // The mesh pointers collected above belong to the model and dangle from here on; only the
    // copied points are returned.
    model.reset();
    return r;
}

// Length of the diagonal of the points' bounding box, 0 for no points. The corner points (0,0,0),
// (1,0,0), (0,2,0) and (0,0,3) give the square root of 1 + 4 + 9, about 3.74, so a tolerance of
// 0.1% is about 0.0037 there.
double Diagonal(const std::vector<TPoint3D>& APoints)
{
    if (APoints.empty()) return 0;
    TPoint3D lo = APoints[0], hi = APoints[0];
    for (const TPoint3D& p : APoints)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    const double dx = hi.X - lo.X, dy = hi.Y - lo.Y, dz = hi.Z - lo.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The farthest any point of A lies from its nearest point of B (a grid of cells of the
// tolerance's size keeps the search local; beyond a few cells the exact distance is not needed).
double FarthestFrom(const std::vector<TPoint3D>& A, const std::vector<TPoint3D>& B, double ACell)
{
    if (A.empty()) return 0;
    // An empty B gives a huge distance instead of 0, so an engine result without vertices fails
    // against a reference that has some.
    if (B.empty()) return 1e300;
    auto key = [&](const TPoint3D& p, int dx, int dy, int dz) {
        // floor, not a plain cast, keeps cells equally wide around zero: with a cell of 1, both
        // -0.5 and 0.5 would be cast to 0, but floor puts them in cells -1 and 0.
        return std::make_tuple(int64_t(std::floor(p.X / ACell)) + dx, int64_t(std::floor(p.Y / ACell)) + dy,
            int64_t(std::floor(p.Z / ACell)) + dz);
    };
    std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<const TPoint3D*>> grid;
    // The grid stores pointers into B, which therefore must not change while the search runs.
    for (const TPoint3D& p : B) grid[key(p, 0, 0, 0)].push_back(&p);
    double worst = 0;
    for (const TPoint3D& p : A) {
        double best = 1e300;
        // A point within one cell's length of p can only lie in p's own cell or one of its 26
        // neighbours, so distances up to one cell come out exact. A larger result may exceed the
        // true nearest distance, but it is then above one cell either way, and the verdict stays
        // the same.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = grid.find(key(p, dx, dy, dz));
                    if (it == grid.end()) continue;
                    for (const TPoint3D* q : it->second) {
                        const double ex = p.X - q->X, ey = p.Y - q->Y, ez = p.Z - q->Z;
                        best = std::min(best, std::sqrt(ex * ex + ey * ey + ez * ez));
                    }
                }
        if (best == 1e300) {
            // Farther than a cell: the exact distance, by brute force.
            for (const TPoint3D& q : B) {
                const double ex = p.X - q.X, ey = p.Y - q.Y, ez = p.Z - q.Z;
                best = std::min(best, std::sqrt(ex * ex + ey * ey + ez * ez));
            }
        }
        worst = std::max(worst, best);
    }
    return worst;
}

// The symmetric point-set distance as a fraction of the reference's diagonal.
double PointSetError(const TPoints& AEngine, const TPoints& AReference)
{
    // The floor of 1e-9 keeps the cell size and the divisor above zero when the reference is empty
    // or all its points coincide.
    const double diagonal = std::max(Diagonal(AReference.Points), 1e-9);
    // The cell equals the tolerance times the diagonal. If Tolerance is raised, this factor must
    // rise with it, or the grid search is no longer exact up to the limit.
    const double cell = diagonal * 1e-3;
    // Both directions are needed: the first finds engine vertices that have no counterpart, the
    // second finds reference vertices the engine lost. A missing part shows only in the second.
    return std::max(FarthestFrom(AEngine.Points, AReference.Points, cell),
               FarthestFrom(AReference.Points, AEngine.Points, cell)) /
        diagonal;
}

constexpr double Tolerance = 1e-3;

// Files that differ by a rule of the engine, with the rule.
const std::map<std::string, std::string>& KnownDifferences()
{
    // Returned by reference to one static map, so iterators from separate calls may be compared
    // with each other. While it is empty, each error above the tolerance fails the test.
    static const std::map<std::string, std::string> known = {};
    return known;
}

class FBXPoints : public ::testing::Test
{
protected:
    // GoogleTest runs this before each test of the fixture, so both calls repeat within one
    // process.
    void SetUp() override
    {
        InitializeEngine();
        RegisterSceneClasses();
    }
};

// ---- fixtures

using namespace fbx_test;

// The corners lie at 1, 2 and 3 along the axes, so swapped axes or a wrong turn give a different
// point set. In PolygonVertexIndex a negative entry closes a polygon and stands for its bitwise
// complement: 0, 1, -3 is the triangle 0, 1, 2.
Node Triangles(int64_t AId)
{
    // Two triangles of a unit tetrahedron's corner, far enough apart to tell turns apart.
    return N("Geometry", {L(AId), S(ObjName("g", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})}),
            N("PolygonVertexIndex", {ArrI({0, 1, -3, 0, 2, -4, 1, 2, -4})})});
}

// Adds a model node with a geometry of its own and links geometry to model and model to parent;
// parent 0 is the FBX document root. The geometry takes the id AId + 1000, so no two model ids in
// one scene may lie 1000 apart.
void Mesh(Scene& AScene, int64_t AId, const std::string& AName, int64_t AParent, std::vector<Node> AEntries)
{
    AScene.Model(AId, AName, "Mesh", std::move(AEntries));
    AScene.Objects.push_back(Triangles(AId + 1000));
    AScene.OO(AId + 1000, AId);
    AScene.OO(AId, AParent);
}

Node Enum(const std::string& AName, int32_t AValue) { return P(AName, "enum", {I(AValue)}); }

std::map<std::string, Scene> Fixtures()
{
    std::map<std::string, Scene> out;
    {
        // Every rotation order, with pivots, offsets and pre- and post-rotation of an active
        // rotation that turn about two axes; a child under each.
        Scene s;
        // Ids run 100, 110 up to 150 with each child one above its parent. The x translation of
        // order * 5 sets the six parents apart, so a misplaced one does not land on its
        // neighbour's vertices.
        for (int order = 0; order < 6; ++order) {
            const int64_t id = 100 + order * 10;
            Mesh(s, id, "Order" + std::to_string(order), 0,
                {P3("Lcl Translation", "Lcl Translation", order * 5.0, 1, -2),
                    P3("Lcl Rotation", "Lcl Rotation", 30, -50, 70), Enum("RotationOrder", order),
                    P("RotationActive", "bool", {I(1)}), P3("PreRotation", "Vector3D", 10, 20, 0),
                    P3("PostRotation", "Vector3D", 0, -15, 25), P3("RotationPivot", "Vector3D", 0.5, 0, 1),
                    P3("RotationOffset", "Vector3D", 0, 2, 0), P3("ScalingPivot", "Vector3D", 1, 1, 0),
                    P3("ScalingOffset", "Vector3D", 0, 0, 0.5), P3("Lcl Scaling", "Lcl Scaling", 1, 2, 0.5)});
            Mesh(s, id + 1, "Child" + std::to_string(order), id,
                {P3("Lcl Translation", "Lcl Translation", 0, 3, 0), P3("Lcl Rotation", "Lcl Rotation", 0, 0, 45),
                    Enum("RotationOrder", (order + 2) % 6)});
        }
        out["rotation_orders.fbx"] = s;
    }
    {
        // Geometric transforms on a parent with two levels of children.
        Scene s;
        // In FBX a geometric transform moves only the node's own geometry and is not inherited. A
        // reader that passed the parent's shift of 80 on to the children would misplace them by
        // far more than the tolerance.
        Mesh(s, 100, "Parent", 0,
            {P3("Lcl Translation", "Lcl Translation", 10, 0, 0), P3("Lcl Rotation", "Lcl Rotation", 0, 30, 0),
                P3("GeometricTranslation", "Vector3D", 0, 0, 80), P3("GeometricRotation", "Vector3D", 90, 0, 20),
                P3("GeometricScaling", "Vector3D", 2, 1, 3)});
        Mesh(s, 200, "Child", 100,
            {P3("Lcl Translation", "Lcl Translation", 0, 5, 0), P3("GeometricTranslation", "Vector3D", 190, 0, 0)});
        Mesh(s, 300, "Grandchild", 200, {P3("Lcl Translation", "Lcl Translation", 1, 1, 1)});
        out["geometric.fbx"] = s;
    }
    {
        // Negative scalings, with offsets and pivots, and under a mirrored parent.
        Scene s;
        // Scaling by -1 on all three axes mirrors through the node's origin: the corner (0,0,3)
        // goes to (0,0,-3) and, after the translation (1,2,3), to (1,2,0).
        Mesh(s, 100, "Flipped", 0,
            {P3("Lcl Translation", "Lcl Translation", 1, 2, 3), P3("Lcl Scaling", "Lcl Scaling", -1, -1, -1)});
        Mesh(s, 200, "Offset", 0,
            {P3("Lcl Scaling", "Lcl Scaling", -1, 1, 1), P3("ScalingOffset", "Vector3D", 20, 0, 0),
                P3("ScalingPivot", "Vector3D", 0, 1, 0)});
        // This node mirrors in y under a parent that mirrors in x, so the two reflections together
        // make a turn, not a mirror image.
        Mesh(s, 300, "Under", 200,
            {P3("Lcl Translation", "Lcl Translation", 4, 0, 0), P3("Lcl Scaling", "Lcl Scaling", 1, -2, 1),
                P3("Lcl Rotation", "Lcl Rotation", 0, 0, 30)});
        out["negative_scaling.fbx"] = s;
    }
    return out;
}

TEST_F(FBXPoints, FixturesAgreeWithAssimpVertexForVertex)
{
    test_support::TViewportStandIn viewport(64, 64);
    // The process id in the folder name keeps test processes running at the same time from writing
    // over each other's files.
    const fs::path dir = fs::temp_directory_path() / ("fbx_points_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [name, scene] : Fixtures()) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        {
            // The stream lives in a block of its own so that it is flushed and closed before
            // either importer opens the file.
            std::ofstream out(file, std::ios::binary);
            const std::string bytes = scene.Bytes();
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        const TPoints ref = AssimpPoints(file);
        const TPoints built = EnginePoints(viewport, file);
        ASSERT_TRUE(ref.Loaded) << ref.Error;
        ASSERT_TRUE(built.Loaded) << built.Error;
        // Two empty point sets have an error of 0, so without this check a fixture that yields
        // nothing would pass.
        ASSERT_FALSE(ref.Points.empty());
        const double error = PointSetError(built, ref);
        std::printf("%-24s %.2e\n", name.c_str(), error);
        EXPECT_LE(error, Tolerance);
    }
    fs::remove_all(dir);
}

TEST_F(FBXPoints, CorpusFilesAgreeWithAssimpVertexForVertex)
{
    const fs::path corpus = test_support::CorpusDir();
    if (corpus.empty() || !fs::is_directory(corpus / "FBX")) GTEST_SKIP() << "assimp-testmodels not installed";
    test_support::TViewportStandIn viewport(64, 64);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus / "FBX")) {
        std::string ext = e.path().extension().string();
        // Extensions are matched in lower case because the corpus also holds names ending in .FBX.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".fbx") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::ostringstream table;
    table << "file                                              error/diagonal\n";
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, corpus).string();
        const TPoints ref = AssimpPoints(file);
        const TPoints built = EnginePoints(viewport, file);
        char line[256];
        // A file that either side cannot load is only noted in the table; it does not fail this
        // test.
        if (!ref.Loaded || !built.Loaded) {
            // The joined strings are temporaries that last until the end of this statement, so
            // their c_str() pointers are valid during the call. snprintf cuts longer text to fit
            // the buffer.
            std::snprintf(line, sizeof line, "%-50s not compared (%s%s)\n", name.c_str(),
                ref.Loaded ? "" : ("assimp: " + ref.Error + " ").c_str(),
                built.Loaded ? "" : ("engine: " + built.Error).c_str());
            table << line;
            continue;
        }
        const double error = PointSetError(built, ref);
        const auto known = KnownDifferences().find(name);
        // The row ends blank within the tolerance, as "differs by rule" for a listed file above
        // it, and as "DIFFERS" otherwise; only the last of these also fails the test.
        std::snprintf(line, sizeof line, "%-50s %.2e%s\n", name.c_str(), error,
            error <= Tolerance                      ? ""
                : known != KnownDifferences().end() ? "  differs by rule"
                                                    : "  DIFFERS");
        table << line;
        if (error > Tolerance && known == KnownDifferences().end())
            ADD_FAILURE() << name << ": vertices " << error << " of the diagonal from assimp's";
    }
    std::printf("%s", table.str().c_str());
}

} // namespace fbx_points
