// One glTF mesh used by two nodes, drawn on the headless GL: the mesh is decoded once, and each
// use must still stand at its own node's place.

#include "lib/formats/gltf/gltf_loader.h"

#include "framework/core/streams.h"
#include "lib/assets/model_component.h"
#include "lib/context/context.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/formats_gltf/gltf_gl_fixture.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"

#include <memory>

using namespace vantrel;

namespace {

constexpr int ImageSize = gltesting::ModelImageSize;

class GLTFInstancesGL : public gltesting::GLTFModelGLTest
{ };

} // namespace

// A unit quad halved, once left of the centre and once right of it (and, as a control, one
// use alone): the pair covers two patches of the same size with the middle of the image
// empty between them, each where the lone use's patch stands when moved alike.
TEST_F(GLTFInstancesGL, EachNodeOfASharedMeshIsDrawnAtItsOwnPlace)
{
    gltf_test::TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const std::string mesh = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + std::to_string(i) + "}]}]";
    const std::string left = "{\"mesh\":0,\"scale\":[0.5,0.5,1],\"translation\":[-0.9,-0.25,0]}";
    const std::string right = "{\"mesh\":0,\"scale\":[0.5,0.5,1],\"translation\":[0.4,-0.25,0]}";
    // Columns with a drawn pixel.
    const auto columns = [&](const std::string& ANodes, int AScene) {
        doc.Rest = mesh + ",\"nodes\":[" + ANodes + "],\"scenes\":[{\"nodes\":[" +
            (AScene == 2 ? std::string("0,1") : std::string("0")) + "]}]";
        TVantrelLoaderGLTF gltf;
        TModelDefPtr def = reader_test::Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(def.get());
        const std::vector<uint32_t> image = Draw(*model);
        std::vector<bool> drawn(ImageSize, false);
        for (int y = 0; y < ImageSize; ++y)
            for (int x = 0; x < ImageSize; ++x)
                drawn[size_t(x)] = drawn[size_t(x)] || image[size_t(y * ImageSize + x)] != 0xFF000000u;
        model.reset();
        return drawn;
    };
    const std::vector<bool> both = columns(left + "," + right, 2);
    const std::vector<bool> leftAlone = columns(left, 1);
    const std::vector<bool> rightAlone = columns(right, 1);
    int leftCount = 0, rightCount = 0;
    for (int x = 0; x < ImageSize; ++x) {
        // The pair draws exactly what the two uses draw alone.
        EXPECT_EQ(both[size_t(x)], leftAlone[size_t(x)] || rightAlone[size_t(x)]) << "column " << x;
        leftCount += leftAlone[size_t(x)];
        rightCount += rightAlone[size_t(x)];
        if (x < ImageSize / 2) {
            EXPECT_FALSE(rightAlone[size_t(x)]) << "column " << x;
        }
        if (x >= ImageSize / 2) {
            EXPECT_FALSE(leftAlone[size_t(x)]) << "column " << x;
        }
    }
    EXPECT_GT(leftCount, ImageSize / 16);
    EXPECT_NEAR(leftCount, rightCount, 2);
    // The middle stays empty.
    for (int x = ImageSize / 2 - 4; x < ImageSize / 2 + 4; ++x) EXPECT_FALSE(both[size_t(x)]) << "column " << x;
}
