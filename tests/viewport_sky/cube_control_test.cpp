// The cube control: its geometry lives in its own static definition, a subdivision change
// rebuilds it (clamped to 1, only on a new value), a size change does not.

#include <gtest/gtest.h>

#include "lib/defs/mesh_def.h"
#include "lib/viewport/cube.h"
#include "tests/viewport_sky/sky_fixture.h"

namespace vantrel::skytest {
namespace {

// Counts the calls that arrive through the virtual RebuildMesh and then runs the real one, so a
// test can tell a rebuilding setter from one that only stores. A call made while the base
// constructor runs does not reach this override, so the count covers only what follows
// construction.
class CountingCube : public TVantrelCube
{
public:
    using TVantrelCube::TVantrelCube;
    void RebuildMesh(bool AIsStatic) override
    {
        ++Rebuilds;
        TVantrelCube::RebuildMesh(AIsStatic);
    }
    // Writes the field past the setter: no clamp and no rebuild, so the next RebuildMesh call is
    // the test's own.
    void SetWidthFieldOnly(int32_t AValue) { FSubdivisionsWidth = AValue; }
    int Rebuilds = 0;
};

class CubeControl : public gltesting::GLTest
{ };

int32_t DefVertices(TVantrelCube& ACube) { return ACube.MeshDef()->VertexSource()->GetLength(); }
int32_t DefIndices(TVantrelCube& ACube) { return ACube.MeshDef()->IndexSource()->GetLength(); }

TEST_F(CubeControl, NewCubeKeepsItsBoxInAStaticDefinitionAndAnEmptyMeshData)
{
    TVantrelCube cube;
    ASSERT_NE(cube.MeshDef(), nullptr);
    EXPECT_TRUE(cube.MeshDef()->IsStatic());
    // Six faces of one quad each: 6 * 4 vertices and 6 * 6 indices.
    EXPECT_EQ(DefVertices(cube), 24);
    EXPECT_EQ(DefIndices(cube), 36);
    EXPECT_EQ(cube.GetMeshData().GetVertexBuffer().GetLength(), 0);
    EXPECT_EQ(cube.GetMeshData().GetIndexBuffer().GetLength(), 0);
    EXPECT_TRUE(cube.HitTest);
    const fmx::TPoint3D first = cube.MeshDef()->VertexSource()->GetVertex(0);
    EXPECT_FLOAT_EQ(first.X, -0.5f);
    EXPECT_FLOAT_EQ(first.Y, -0.5f);
    EXPECT_FLOAT_EQ(first.Z, -0.5f);
}

TEST_F(CubeControl, SubdivisionSettersClampToOneAndRebuildOnlyOnANewValue)
{
    CountingCube cube;
    cube.SetSubdivisionsWidth(2);
    cube.SetSubdivisionsHeight(3);
    cube.SetSubdivisionsDepth(4);
    EXPECT_EQ(cube.Rebuilds, 3);
    // W = 2, H = 3, D = 4: 2 * (6 + 8 + 12) = 52 quads, so 52 * 4 vertices and 52 * 6 indices.
    EXPECT_EQ(DefVertices(cube), 208);
    EXPECT_EQ(DefIndices(cube), 312);

    cube.SetSubdivisionsDepth(4); // the stored value: nothing happens
    EXPECT_EQ(cube.Rebuilds, 3);

    struct TCase {
        int32_t Value;
        int Rebuilds; // total after the call
    };
    // A width of 1 is stored; setting 0 or -5 still differs from it and rebuilds.
    cube.SetSubdivisionsWidth(1);
    // Storing 1 over 2 was the fourth rebuild. The comparison uses the raw argument, before the
    // clamp: 0 and -5 differ from the stored 1 and make five and six, while 1 equals it and adds
    // none.
    for (TCase c : {TCase{0, 5}, TCase{-5, 6}, TCase{1, 6}}) {
        cube.SetSubdivisionsWidth(c.Value);
        EXPECT_EQ(cube.SubdivisionsWidth(), 1) << c.Value;
        EXPECT_EQ(cube.Rebuilds, c.Rebuilds) << c.Value;
    }
    // W = 1, H = 3, D = 4: 2 * (4 + 12 + 3) quads.
    EXPECT_EQ(DefVertices(cube), 4 * 38);
}

TEST_F(CubeControl, SizeChangeScalesWithoutRebuilding)
{
    CountingCube cube;
    const auto* vertices = cube.MeshDef()->VertexSource();
    const fmx::TPoint3D before = vertices->GetVertex(5);
    cube.SetWidth(3);
    cube.SetHeight(4);
    cube.SetDepth(5);
    EXPECT_EQ(cube.Rebuilds, 0);
    // The definition is fetched again, so a replaced one would be noticed too.
    EXPECT_EQ(cube.MeshDef()->VertexSource()->GetVertex(5).X, before.X);
    EXPECT_EQ(DefVertices(cube), 24);
}

TEST_F(CubeControl, NonStaticRebuildLeavesTheDataInTheMeshDataAndTheDefinitionAlone)
{
    CountingCube cube;
    cube.SetWidthFieldOnly(2); // 2 * (2 + 1 + 2) = 10 quads
    cube.RebuildMesh(false);
    // Ten quads give 10 * 4 vertices and 10 * 6 indices, while the definition keeps the 24 and 36
    // from construction.
    EXPECT_EQ(cube.GetMeshData().GetVertexBuffer().GetLength(), 40);
    EXPECT_EQ(cube.GetMeshData().GetIndexBuffer().GetLength(), 60);
    EXPECT_EQ(DefVertices(cube), 24);
    EXPECT_EQ(DefIndices(cube), 36);
}

} // namespace
} // namespace vantrel::skytest
