// Relative (negative) face indices count back from the entries read so far, and a model's
// reader is picked by the last extension of its name.
#include "lib/assets/loader.h"
#include "lib/formats/obj/obj_loader.h"
#include "tests/support/reader_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

struct RelativeCorner {
    float X, Y, U, NZ;
};

// Position, texture U and normal Z of each corner of AMesh in index order.
std::vector<RelativeCorner> RelativeCorners(const TMeshDef* AMesh)
{
    std::vector<RelativeCorner> out;
    const auto* v = AMesh->VertexSource();
    for (int i = 0; i < AMesh->IndexSource()->GetLength(); ++i) {
        const int32_t k = int32_t(AMesh->IndexSource()->GetIndex(i));
        out.push_back({v->GetVertex(k).X, v->GetVertex(k).Y, v->GetTexCoord(0, k).X, v->GetNormal(k).Z});
    }
    return out;
}

} // namespace

TEST(OBJRelativeIndices, NameTheEntriesReadBeforeTheFace)
{
    // Two groups of three positions, each followed by its own texture coordinate and normal; a
    // face after each names the last three positions and the last coordinate and normal. "+5"
    // sends the third face through the general reading of corners, the others take the plain one.
    // The first group has one coordinate more than normals, so that each kind counts back from
    // its own entries.
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.3 0\nvt 0.1 0\nvn 0 0 1\n"
                             "f -3/-1/-1 -2/-1/-1 -1/-1/-1\n"
                             "v 5 0 0\nv 6 0 0\nv 5 1 0\nvt 0.9 0\nvn 0 0 -1\n"
                             "f -3/-1/-1 -2/-1/-1 -1/-1/-1\n"
                             "f -3/-1/-1 +5/-1/-1 -1/-1/-1\n"
                             "f -6/-2/-2 -5/-2/-2 -4/-2/-2\n"
                             "f -6//-2 -5//-2 +3//-2\n";
    TVantrelLoaderOBJ loader;
    auto model = reader_test::Load(loader, text, "m.obj");
    const auto c = RelativeCorners(reader_test::Child(model.get(), 0));
    ASSERT_EQ(c.size(), 15u);
    // Each face is wound the other way: (a, c, b).
    const RelativeCorner first[3] = {{0, 0, 0.1f, 1}, {0, 1, 0.1f, 1}, {1, 0, 0.1f, 1}};
    const RelativeCorner second[3] = {{5, 0, 0.9f, -1}, {5, 1, 0.9f, -1}, {6, 0, 0.9f, -1}};
    const RelativeCorner* expect[5] = {first, second, second, first, first};
    for (size_t f = 0; f < 5; ++f)
        for (size_t k = 0; k < 3; ++k) {
            const RelativeCorner& got = c[3 * f + k];
            const RelativeCorner& want = expect[f][k];
            EXPECT_FLOAT_EQ(got.X, want.X) << "face " << f << " corner " << k;
            EXPECT_FLOAT_EQ(got.Y, want.Y) << "face " << f << " corner " << k;
            if (f < 4) {
                EXPECT_FLOAT_EQ(got.U, want.U) << "face " << f << " corner " << k;
            }
            EXPECT_FLOAT_EQ(got.NZ, want.NZ) << "face " << f << " corner " << k;
        }
}

TEST(OBJRelativeIndices, PastTheFirstEntryIsRefused)
{
    TVantrelLoaderOBJ loader;
    for (const char* face : {"f -4 -2 -1\n", "f -3 +2 -4\n", "f 0 1 2\n"}) {
        EXPECT_THROW(
            reader_test::Load(loader, std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + face, "m.obj"), fmx::Exception)
            << face;
    }
}

TEST(OBJRelativeIndices, ANameWithTwoDotsIsReadByTheLastExtension)
{
    InitializeOBJLoaderUnit();
    fmx::TStringStream data("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    TVantrelLoadedModelDef loaded = TVantrelLoader::LoadUndefinedModelDefFromStream(&data, nullptr, "/m/my.model.obj");
    FinalizeOBJLoaderUnit();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.Def->Id().substr(0, 8), "OBJModel");
}
