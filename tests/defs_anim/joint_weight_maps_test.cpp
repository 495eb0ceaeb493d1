#include "lib/defs/mesh_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/graphics/bitmap.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// What ImageMagick decodes: an independent reader of the written JPEG.
std::string Magick(const std::string& command) { return test_support::RunCommand(command).Output; }

// The red channel (0..255) at each point, in one run; -1 for a value ImageMagick did not give.
std::vector<int> RedsAt(const fs::path& file, const std::vector<std::pair<int, int>>& points)
{
    std::string format;
    for (const auto& [x, y] : points)
        format += "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r+0.5)] ";
    std::istringstream out(Magick("convert '" + file.string() + "' -format '" + format + "' info:"));
    std::vector<int> reds(points.size(), -1);
    for (int& r : reds) out >> r;
    return reds;
}

} // namespace

// Weights fill whole 8×8 pixel blocks, so that the lossy encoder keeps their colour.
TEST(JointWeightMaps, WrittenAsJPEGWithSaturatedRedAtTheTextureCoordinates)
{
    TArmatureDef armature(nullptr);
    auto hip = std::make_unique<TJointDef>(&armature);
    hip->SetId("hip");
    TJointDef* hipRaw = hip.get();
    armature.SetRoot(std::move(hip));
    auto leg = std::make_unique<TJointDef>(&armature);
    leg->SetId("../leg");
    TJointDef* legRaw = hipRaw->AddJoint(std::move(leg));

    TMeshDef mesh(nullptr);
    // Vertices 0..63 on the top-left block, 64..127 on the bottom-right one.
    std::vector<TVertexData> v(128);
    for (int i = 0; i < 64; ++i) {
        v[i].TexCoords = {TPointF((i % 8) / 16.0f, (i / 8) / 16.0f)};
        v[64 + i].TexCoords = {TPointF((8 + i % 8) / 16.0f, (8 + i / 8) / 16.0f)};
    }
    mesh.AddVertices(v, 0, 128);
    TControllerDef controller(&mesh);
    controller.SetSkin(std::make_unique<TSkinDef>(&controller));
    TSkinDef* skin = controller.Skin();
    TJointRefDef* r = skin->LinkJoint(hipRaw);
    // 0.5 once on the first block; 0.75 twice on the second: 191 + 191 saturates at 255.
    for (int i = 0; i < 64; ++i) {
        r->Indices.insert(r->Indices.end(), {i, 64 + i, 64 + i});
        r->Weights.insert(r->Weights.end(), {0.5f, 0.75f, 0.75f});
    }
    r->Indices.push_back(999); // no such vertex: skipped
    r->Weights.push_back(1);
    skin->LinkJoint(legRaw);

    fmx::TBitmap bitmap(16, 16);
    skin->DrawJointWeights(r, &bitmap);
    EXPECT_EQ(bitmap.GetPixel(4, 4), 0xFF7F0000u);
    EXPECT_EQ(bitmap.GetPixel(11, 11), 0xFFFF0000u);
    EXPECT_EQ(bitmap.GetPixel(12, 2), 0xFF000000u);

    const fs::path dir = fs::temp_directory_path() / ("weightmaps_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "maps");
    skin->SaveJointWeightMaps((dir / "maps").string(), 16);
    const fs::path hipFile = dir / "maps" / "hip.jpg";
    ASSERT_TRUE(fs::exists(hipFile));
    EXPECT_TRUE(fs::exists(dir / "maps" / "___leg.jpg")); // the id cannot leave the folder
    EXPECT_FALSE(fs::exists(dir / "leg.jpg"));
    const std::vector<int> reds = RedsAt(hipFile, {{4, 4}, {5, 5}, {11, 12}, {13, 2}});
    EXPECT_NEAR(reds[0], 127, 12);
    EXPECT_NEAR(reds[1], 127, 12);
    EXPECT_NEAR(reds[2], 255, 12);
    EXPECT_NEAR(reds[3], 0, 12);

    skin->SaveJointWeightMaps((dir / "maps").string() + "/", 64); // not a listed size: 256
    EXPECT_EQ(Magick("identify -format '%wx%h' '" + hipFile.string() + "'"), "256x256");
    fs::remove_all(dir);
}
