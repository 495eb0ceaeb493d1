// A CUBICSPLINE sampler stores three elements a key: in-tangent, value, out-tangent. Only the
// value is where the track passes at the key's time; tangents far from every value show any
// mix-up.
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/formats/gltf/gltf_loader.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vantrel;

namespace {

// Two joints skinning one quad; the second joint's one channel is a cubic spline of three keys.
std::string CubicDoc(const std::string& APath, const std::vector<float>& AOutput, const std::string& AType)
{
    gltf_test::TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const int joints = doc.Add(std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 5121, "VEC4", 4);
    const int weights = doc.AddFloats({1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, "VEC4", 4);
    const int times = doc.AddFloats({0, 1, 4}, "SCALAR", 1);
    const int values = doc.AddFloats(AOutput, AType, AType == "VEC3" ? 3 : 4);
    auto s = [](int v) { return std::to_string(v); };
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + s(p) + ",\"JOINTS_0\":" + s(joints) +
        ",\"WEIGHTS_0\":" + s(weights) + "},\"indices\":" + s(i) +
        "}]}],"
        "\"nodes\":[{\"name\":\"Skinned\",\"mesh\":0,\"skin\":0},{\"name\":\"Root\",\"children\":[2]},"
        "{\"name\":\"Tip\",\"translation\":[0,1,0]},{\"name\":\"Scene\",\"children\":[0,1]}],"
        "\"scenes\":[{\"nodes\":[3]}],\"skins\":[{\"joints\":[1,2]}],"
        "\"animations\":[{\"samplers\":[{\"input\":" +
        s(times) + ",\"output\":" + s(values) +
        ",\"interpolation\":\"CUBICSPLINE\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"" + APath +
        "\"}}]}]";
    return doc.Embedded();
}

const TCustomInterpolatorDef* OnlyInterpolator(const TModelDef& AModel)
{
    if (!AModel.Animations() || AModel.Animations()->empty()) return nullptr;
    const TAnimationDef* anim = (*AModel.Animations())[0].get();
    if (anim->Stages().size() != 1 || anim->Stages()[0]->Interpolators().size() != 1) return nullptr;
    return dynamic_cast<const TCustomInterpolatorDef*>(anim->Stages()[0]->Interpolators()[0].get());
}

// The key of AKeys at the normalised time AKey (a reader may add keys between the file's own).
template <class TKeys> auto KeyAt(const TKeys& AKeys, float AKey) -> decltype(AKeys[0].get())
{
    for (const auto& k : AKeys)
        if (std::fabs(k->Key - AKey) < 1e-6f) return k.get();
    return nullptr;
}

} // namespace

TEST(GLTFCubicKeys, TranslationKeysAreTheValuesNotTheTangents)
{
    // Key k: in-tangent (100, 100, 100) + k, value (k, 2k + 1, -k), out-tangent (-50, -50, -50) - k.
    std::vector<float> output;
    for (int k = 0; k < 3; ++k) {
        const float f = float(k);
        output.insert(output.end(), {100 + f, 100 + f, 100 + f, f, 2 * f + 1, -f, -50 - f, -50 - f, -50 - f});
    }
    TVantrelLoaderGLTF loader;
    auto model = reader_test::Load(loader, CubicDoc("translation", output, "VEC3"), "/nonexistent/m.gltf");
    const TCustomInterpolatorDef* inter = OnlyInterpolator(*model);
    ASSERT_NE(inter, nullptr);
    EXPECT_FLOAT_EQ(inter->Duration, 4.f);
    const float times[3] = {0, 0.25f, 1};
    if (const auto* p = dynamic_cast<const TPoint3DInterpolatorDef*>(inter)) {
        for (size_t k = 0; k < 3; ++k) {
            const auto* key = KeyAt(p->Keys(), times[k]);
            ASSERT_NE(key, nullptr) << k;
            EXPECT_FLOAT_EQ(key->Value.X, float(k)) << k;
            EXPECT_FLOAT_EQ(key->Value.Y, 2.f * float(k) + 1) << k;
            EXPECT_FLOAT_EQ(key->Value.Z, -float(k)) << k;
        }
    } else if (const auto* m = dynamic_cast<const TTransformationInterpolatorDef*>(inter)) {
        for (size_t k = 0; k < 3; ++k) {
            const auto* key = KeyAt(m->Keys(), times[k]);
            ASSERT_NE(key, nullptr) << k;
            const TPoint3D at = TPoint3D(0, 0, 0) * key->Value;
            EXPECT_NEAR(at.X, float(k), 1e-5f) << k;
            EXPECT_NEAR(at.Y, 2.f * float(k) + 1, 1e-5f) << k;
            EXPECT_NEAR(at.Z, -float(k), 1e-5f) << k;
        }
    } else {
        FAIL() << "unexpected interpolator " << inter->ClassName();
    }
    // Half way through each span, the Hermite curve of its ends' values p0, p1 and the tangents
    // m0 (out of the first) and m1 (into the second), scaled by the span's length d:
    // 0.5 p0 + 0.125 d m0 + 0.5 p1 - 0.125 d m1. The first span, 0 to 1 s: p0 = (0, 1, 0),
    // m0 = -50, p1 = (1, 3, -1), m1 = 101 at 0.5 s of 4. The second, 1 to 4 s (d = 3, a start
    // other than zero): p0 = (1, 3, -1), m0 = -51, p1 = (2, 5, -2), m1 = 102 at 2.5 s.
    const auto position = [&](float AKey) -> std::optional<TPoint3D> {
        if (const auto* p = dynamic_cast<const TPoint3DInterpolatorDef*>(inter))
            if (const auto* key = KeyAt(p->Keys(), AKey)) return key->Value;
        if (const auto* m = dynamic_cast<const TTransformationInterpolatorDef*>(inter))
            if (const auto* key = KeyAt(m->Keys(), AKey)) return TPoint3D(0, 0, 0) * key->Value;
        return std::nullopt;
    };
    const struct {
        float Key;
        TPoint3D Expected;
    } halves[] = {{0.125f, {-18.375f, -16.875f, -19.375f}}, {0.625f, {-55.875f, -53.375f, -58.875f}}};
    for (const auto& h : halves) {
        const std::optional<TPoint3D> at = position(h.Key);
        ASSERT_TRUE(at.has_value()) << h.Key;
        EXPECT_NEAR(at->X, h.Expected.X, 1e-3f) << h.Key;
        EXPECT_NEAR(at->Y, h.Expected.Y, 1e-3f) << h.Key;
        EXPECT_NEAR(at->Z, h.Expected.Z, 1e-3f) << h.Key;
    }
}

TEST(GLTFCubicKeys, RotationKeysAreTheValuesNotTheTangents)
{
    // Key k: a turn about Z by k x 30 degrees, between tangents that are no unit quaternion.
    std::vector<float> output;
    for (int k = 0; k < 3; ++k) {
        const float half = float(k) * 0.2617994f; // half of k x 30 degrees
        output.insert(output.end(), {7, 7, 7, 7, 0, 0, std::sin(half), std::cos(half), -3, -3, -3, -3});
    }
    TVantrelLoaderGLTF loader;
    auto model = reader_test::Load(loader, CubicDoc("rotation", output, "VEC4"), "/nonexistent/m.gltf");
    const TCustomInterpolatorDef* inter = OnlyInterpolator(*model);
    ASSERT_NE(inter, nullptr);
    const float times[3] = {0, 0.25f, 1};
    for (int k = 0; k < 3; ++k) {
        const float angle = float(k) * 0.5235988f;
        TPoint3D x;
        if (const auto* q = dynamic_cast<const TQuaternion3DInterpolatorDef*>(inter)) {
            const auto* key = KeyAt(q->Keys(), times[k]);
            ASSERT_NE(key, nullptr) << k;
            EXPECT_NEAR(key->Value.ImagPart.Z, std::sin(angle / 2), 1e-5f) << k;
            EXPECT_NEAR(key->Value.RealPart, std::cos(angle / 2), 1e-5f) << k;
            continue;
        } else if (const auto* m = dynamic_cast<const TTransformationInterpolatorDef*>(inter)) {
            const auto* key = KeyAt(m->Keys(), times[k]);
            ASSERT_NE(key, nullptr) << k;
            // The joint's unit x axis turned by the key's angle about Z.
            x = TPoint3D(1, 0, 0) * key->Value - TPoint3D(0, 0, 0) * key->Value;
        } else {
            FAIL() << "unexpected interpolator " << inter->ClassName();
        }
        EXPECT_NEAR(x.X, std::cos(angle), 1e-5f) << k;
        EXPECT_NEAR(std::fabs(x.Y), std::sin(angle), 1e-5f) << k;
    }
}
