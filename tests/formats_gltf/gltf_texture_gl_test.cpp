// A base-colour texture on its way to the drawn pixels: each form of the public textured box
// (separate image, embedded, binary) read, built into a model component with the engine's own
// material, drawn on the headless GL, and its pixels compared with the image's colours.

#include "lib/formats/gltf/gltf_loader.h"

#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/context/context.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/formats_gltf/gltf_gl_fixture.h"
#include "tests/support/reader_test_support.h"

#include <memory>

using namespace vantrel;

namespace {

constexpr int Size = gltesting::ModelImageSize;

class GLTFTextureGL : public gltesting::GLTFModelGLTest
{ };

int Red(uint32_t c) { return int((c >> 16) & 0xFF); }
int Green(uint32_t c) { return int((c >> 8) & 0xFF); }
int Blue(uint32_t c) { return int(c & 0xFF); }

} // namespace

// The image (CesiumLogoFlat.png) is a blue sky over a green hill on light grey: a drawn face
// that shows it has clearly blue and clearly green pixels, where an untextured material
// draws one grey.
TEST_F(GLTFTextureGL, BoxTexturedFormsDrawTheirImage)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto dir = reader_test::CorpusDir() / "glTF2";
    const reader_test::fs::path forms[] = {dir / "BoxTextured-glTF" / "BoxTextured.gltf",
        dir / "BoxTextured-glTF-Embedded" / "BoxTextured.gltf", dir / "BoxTextured-glTF-Binary" / "BoxTextured.glb"};
    TVantrelLoaderGLTF gltf;
    TVantrelLoaderGLB glb;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.string());
        if (!reader_test::fs::exists(f)) GTEST_SKIP() << f << " missing";
        for (bool withPackage : {false, true}) {
            SCOPED_TRACE(withPackage ? "in a package" : "without a package");
            TVantrelAssetsManager manager;
            TVantrelAssetsPackage* package = withPackage ? manager.AddEmptyPackage("P") : nullptr;
            fmx::TFileStream stream(f.string(), fmx::fmOpenRead);
            auto options = TVantrelLoadOptions::Create(f.string(), package, nullptr);
            TVantrelLoader& loader = f.extension() == ".glb" ? static_cast<TVantrelLoader&>(glb) : gltf;
            TModelDefPtr def = loader.LoadModelDefFromStream(&stream, options);
            auto model = std::make_unique<TVantrelModel>(nullptr);
            model->LoadFromBorrowedDefinition(def.get());
            ASSERT_FALSE(model->Meshes().empty());
            const std::vector<uint32_t> image = Draw(*model);
            int blue = 0, green = 0, covered = 0;
            for (uint32_t c : image) {
                covered += c != 0xFF000000u;
                // Their hues, which the shading keeps though it pales them.
                blue += Blue(c) > Red(c) + 15 && Blue(c) > Green(c) + 5;
                green += Green(c) > Red(c) + 4 && Green(c) > Blue(c) + 8;
            }
            EXPECT_GT(covered, Size * Size / 8);
            EXPECT_GT(blue, 40);
            EXPECT_GT(green, 40);
            model.reset();
        }
    }
}
