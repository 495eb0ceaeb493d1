// The sky box's settings: the record's defaults and reserved bytes, the material's clamps and
// the crescent sign, the JSON form (keys, order, lenient reading, no clamping), the component's
// forwarding, side images and its configuration files and streams.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "framework/core/streams.h"
#include "framework/json/json.h"
#include "lib/defs/mesh_def.h"
#include "lib/materials/default_material.h"
#include "lib/viewport/skybox.h"
#include "tests/support/test_support.h"
#include "tests/viewport_sky/sky_fixture.h"

namespace vantrel::skytest {
namespace {

using fmx::TJSONObject;
using test_support::MessageOf;

// Parses a case's text and hands the caller the object. The parser returns the general value type,
// so the kind is checked before the downcast, and release passes ownership to the new pointer
// without freeing the value. The text must hold an object, as the cast relies on it.
std::unique_ptr<TJSONObject> Parse(const std::string& AText)
{
    auto value = TJSONObject::ParseJSONValue(AText);
    EXPECT_TRUE(value && value->Kind() == fmx::TJSONKind::Object) << AText;
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// Compares whole records, padding and reserved bytes included, which works only because Reset
// gives those bytes a fixed value. It is stricter than comparing fields: 0.0 and -0.0 count as
// different.
bool SameBytes(const TSkyBoxShaderData& a, const TSkyBoxShaderData& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SkyBoxShaderData, ResetGivesTheDefaultsWithZeroPaddingAndPerFrameFields)
{
    TSkyBoxShaderData d;
    // Filling the record with a non-zero pattern first makes each byte that Reset forgets show up
    // as 0xAB instead of passing as zero by luck.
    std::memset(static_cast<void*>(&d), 0xAB, sizeof d);
    d.Reset(0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d);
    // Half-open byte ranges of the record's layout; a field that is added or moved shifts them, so
    // they must change together with the struct.
    for (auto [from, to] : {std::pair{0, 336}, std::pair{376, 384}, std::pair{476, 480}, std::pair{524, 576}})
        for (int i = from; i < to; ++i) {
            // Bytes 288 to 319 hold two colours of four floats each, 2 * 16 bytes.
            if (!(i >= 288 && i < 320)) { // Diffuse and Emissive have defaults
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
    EXPECT_FLOAT_EQ(d.SunAngularDiameterDegrees, 0.1f);
    // The argument of Create and Reset picks a set of defaults: 0 gives a sun of 0.1 degrees, 1
    // gives 0.05. The FromJSON test relies on this difference.
    EXPECT_FLOAT_EQ(TSkyBoxShaderData::Create(1).SunAngularDiameterDegrees, 0.05f);
    EXPECT_FLOAT_EQ(d.Emissive.B, 1.0f);
    EXPECT_FLOAT_EQ(d.Emissive.A, 0.0f);
    EXPECT_FLOAT_EQ(d.NumMolecules, 2.542e25f);
    EXPECT_EQ(d.CloudIterations, 4);
}

TEST(SkyBoxShaderData, ToJSONWritesTheStoredSettingsInOrder)
{
    const auto json = TSkyBoxShaderData::Create(0).ToJSON();
    const char* keys[] = {"Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor",
        "Luminance", "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength", "MieKCoefficient", "Primaries",
        "NumMolecules", "Rayleigh", "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees",
        "SunIntensityFactor", "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination", "Azimuth",
        "StarDensity", "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudColor",
        "CloudIterations", "CloudFrequency", "CloudAmplitude"};
    // A fatal check, because the loop below indexes both the pairs and the key table up to 34.
    ASSERT_EQ(json->Count(), 34);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(json->Pairs(i)->Name(), keys[i]) << i;
    // The count is written as an integer, without a decimal point. The comma in the text search
    // below also shows that another key follows it.
    EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "4");
    const std::string text = json->ToJSON();
    EXPECT_NE(text.find("\"CloudIterations\":4,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"CrescentOfs\":[-0.5,0]"), std::string::npos) << text;
}

TEST(SkyBoxShaderData, FromJSONResetsThenReadsWhatItCanWithoutClamping)
{
    // Set 0 is what FromJSON must fall back to, whatever the record held before.
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
    struct TCase {
        const char* Json;
        void (*Check)(const TSkyBoxShaderData&, const TSkyBoxShaderData&);
    };
    const TCase cases[] = {
        {"{}", [](const TSkyBoxShaderData& d, const TSkyBoxShaderData& def) { EXPECT_TRUE(SameBytes(d, def)); }},
        {R"({"Azimuth": 5})", [](const TSkyBoxShaderData& d, const TSkyBoxShaderData&) { EXPECT_EQ(d.Azimuth, 5); }},
        {R"({"Diffuse": [0.5]})",
            [](const TSkyBoxShaderData& d, const TSkyBoxShaderData&) {
                // A short array fills components from the front: only R is given, so the others
                // keep their default of 1.
                EXPECT_EQ(d.Diffuse.R, 0.5f);
                EXPECT_EQ(d.Diffuse.G, 1);
                EXPECT_EQ(d.Diffuse.A, 1);
            }},
        // Wrong kinds keep the default; non-numbers in arrays and extra elements are skipped.
        {R"({"Azimuth": "1", "Rayleigh": [1], "Primaries": ["x", 0.25, 0.5, 0.75], "CloudIterations": 2.5})",
            [](const TSkyBoxShaderData& d, const TSkyBoxShaderData& def) {
                EXPECT_EQ(d.Azimuth, def.Azimuth);
                EXPECT_EQ(d.Rayleigh, def.Rayleigh);
                // An element that is no number still uses up its position: "x" stands for X, which
                // keeps its default, 0.25 goes to Y and 0.5 to Z, and 0.75 has no component left.
                EXPECT_EQ(d.Primaries.X, def.Primaries.X);
                EXPECT_EQ(d.Primaries.Y, 0.25f);
                EXPECT_EQ(d.Primaries.Z, 0.5f);
                // 2.5 is not a whole number, so it is not rounded and the default of 4 stays.
                EXPECT_EQ(d.CloudIterations, 4);
            }},
        {R"({"CloudIterations": 40, "NumMolecules": 1e300})",
            [](const TSkyBoxShaderData& d, const TSkyBoxShaderData&) {
                // The setter would stop at 16; reading a configuration keeps 40 as it stands.
                EXPECT_EQ(d.CloudIterations, 40);
                // 1e300 does not fit a float and becomes the largest finite one, not infinity.
                EXPECT_EQ(d.NumMolecules, 3.4028235e38f);
            }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        // Starts from the other set of defaults, so the "{}" case matches byte for byte only if
        // FromJSON resets first: without the reset the sun would stay at 0.05 and Luminance at 7.
        TSkyBoxShaderData d = TSkyBoxShaderData::Create(1);
        d.Luminance = 7; // replaced by the reset
        d.FromJSON(*Parse(c.Json));
        c.Check(d, defaults);
    }
}

class SkyBoxSettings : public gltesting::GLTest
{ };

TEST_F(SkyBoxSettings, MaterialDefaultsAndClamps)
{
    TVantrelSkyBoxMaterialSource source;
    TVantrelSkyBoxMaterial& m = *source.Material();
    EXPECT_EQ(m.GetMode(), TVantrelSkyBoxMode::ProceduralSkyBox);
    EXPECT_TRUE(m.GetAllowFog());
    EXPECT_TRUE(m.GetStarsEnabled());
    EXPECT_TRUE(m.GetCloudsEnabled());
    EXPECT_EQ(m.GetCubeMap(), nullptr);

    // Each setter pulls an out-of-range value to the nearest bound instead of refusing it: 2
    // becomes 1, 20 octaves become 16, and zero primaries become 1e-9.
    m.SetAzimuth(2);
    EXPECT_EQ(m.GetAzimuth(), 1);
    m.SetCloudIterations(20);
    EXPECT_EQ(m.GetCloudIterations(), 16);
    m.SetPrimaries({0, 0, 0});
    EXPECT_EQ(m.GetPrimaries().Y, 1e-9f);
    m.SetNumMolecules(0);
    EXPECT_EQ(m.GetNumMolecules(), 100000);
    m.SetCloudAmplitude(-20);
    EXPECT_EQ(m.GetCloudAmplitude(), -10);

    // The crescent switch has no field of its own: it is the sign of CrescentMoon. Switching it
    // off turns the default 0.03 into -0.03, and GetCrescent reads the sign back.
    m.SetCrescent(false);
    EXPECT_FLOAT_EQ(m.GetCrescentMoon(), -0.03f);
    EXPECT_FALSE(m.GetCrescent());
    // The value setter clamps at 0, so a negative argument cannot turn the crescent off; only
    // SetCrescent makes the stored value negative.
    m.SetCrescentMoon(-0.5f);
    EXPECT_EQ(m.GetCrescentMoon(), 0);
}

TEST_F(SkyBoxSettings, ContextResetHandsTheCubeMapTextureOutAgainUntilTheSourceIsFreed)
{
    const fmx::TBitmap image = Solid(4, 4, 0xFF336699);
    {
        // The inner scope frees the source before the second broadcast, which would call into a
        // dead object if the source had stayed subscribed.
        TVantrelSkyBoxMaterialSource source;
        source.SetCubeMap(&image);
        fmx::TTexture* texture = source.Material()->GetCubeMap();
        ASSERT_NE(texture, nullptr);
        source.Material()->SetCubeMap(nullptr); // as if the platform had dropped its GPU objects
        BroadcastContextReset();
        // The very same texture object comes back, not a new one made from the image.
        EXPECT_EQ(source.Material()->GetCubeMap(), texture);
    }
    BroadcastContextReset(); // the freed source no longer listens
}

TEST_F(SkyBoxSettings, NewSkyBoxIsAHugeFlippedBoxWithoutSides)
{
    TVantrelSkyBox sky;
    EXPECT_EQ(sky.GetSize().X, 500);
    EXPECT_EQ(sky.GetSize().Y, 500);
    EXPECT_EQ(sky.GetSize().Z, 500);
    // The negative Y scale turns the box over, which is why the drawing tests expect the cube
    // map's -Y side when looking up.
    EXPECT_EQ(sky.Scale().GetY(), -1);
    EXPECT_FALSE(sky.HitTest);
    EXPECT_TRUE(sky.Opaque);
    EXPECT_FALSE(sky.FrustumCullingCheck());
    EXPECT_EQ(sky.GetMode(), TVantrelSkyBoxMode::ProceduralSkyBox);
    EXPECT_EQ(sky.MaterialSource(), sky.SkyMaterialSource());
    EXPECT_FALSE(sky.CubeMapUpdatePending());
    // An unset side is an empty bitmap, not a null pointer, so callers test IsEmpty.
    for (int face = 0; face < 6; ++face) EXPECT_TRUE(sky.GetTexture(static_cast<TVantrelCubeMapFace>(face))->IsEmpty());
    // The named sides are other names for the cube map faces and return the same bitmap: front is
    // NegativeZ, left is NegativeX.
    EXPECT_EQ(sky.FrontSide(), sky.GetTexture(TVantrelCubeMapFace::NegativeZ));
    EXPECT_EQ(sky.LeftSide(), sky.GetTexture(TVantrelCubeMapFace::NegativeX));
}

TEST_F(SkyBoxSettings, ComponentPropertiesForwardToTheMaterial)
{
    TVantrelSkyBox sky;
    // A setter for one component must read the whole vector, change its part and write it back; X
    // and W would lose their defaults otherwise.
    sky.SetMieKCoefficientY(0.5f);
    EXPECT_EQ(sky.GetMieKCoefficient().X, 0.686f);
    EXPECT_EQ(sky.GetMieKCoefficient().Y, 0.5f);
    EXPECT_EQ(sky.GetMieKCoefficient().W, 1.0f);
    // The component setters go through the material's clamp as well: 2 becomes 1, and B keeps its
    // default.
    sky.SetPrimariesA(2);
    EXPECT_EQ(sky.GetPrimariesA(), 1);
    EXPECT_EQ(sky.GetPrimariesB(), 5.5e-7f);
    sky.SetCrescentOfsY(0.25f);
    EXPECT_EQ(sky.GetCrescentOfs().X, -0.5f);
    EXPECT_EQ(sky.GetCrescentOfs().Y, 0.25f);
    // The component takes a packed colour, alpha in the top byte, while the material holds floats:
    // 0xFF00FF00 becomes R 0 and G 1, and packs back to the same value.
    sky.SetDiffuse(0xFF00FF00);
    EXPECT_EQ(sky.SkyMaterial()->GetDiffuse().R, 0);
    EXPECT_EQ(sky.SkyMaterial()->GetDiffuse().G, 1);
    EXPECT_EQ(sky.GetDiffuse(), 0xFF00FF00u);
    sky.SetLuminance(20);
    EXPECT_EQ(sky.SkyMaterial()->GetLuminance(), 10);
    sky.SetMode(TVantrelSkyBoxMode::Blank);
    EXPECT_EQ(sky.SkyMaterial()->GetMode(), TVantrelSkyBoxMode::Blank);
    EXPECT_EQ(sky.MeshDef()->VertexSource()->GetLength(), 24);
}

TEST_F(SkyBoxSettings, SideImagesMustBeSquareWithAPowerOfTwoSide)
{
    const std::string sizeMessage =
        "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
    struct TCase {
        int32_t W, H;
        bool Accepted;
    };
    // A side of 1 passes as 2^0. 256 x 128 fails on shape, 300 x 300 only on the power of two, and
    // an image without pixels is refused too.
    for (TCase c : {TCase{256, 256, true}, TCase{1, 1, true}, TCase{256, 128, false}, TCase{300, 300, false},
             TCase{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        TVantrelSkyBox sky;
        const fmx::TBitmap previous = Solid(4, 4, 0xFF112233);
        // A valid 4 x 4 side goes in first, so a refused image can be seen to leave the earlier
        // one in place.
        sky.SetTopSide(&previous);
        const fmx::TBitmap image = Solid(c.W, c.H, 0xFF00FF00);
        const std::string message = MessageOf<EVantrelSkyBoxException>([&] { sky.SetTopSide(&image); });
        if (c.Accepted) {
            EXPECT_EQ(message, test_support::kNoException);
            EXPECT_EQ(sky.TopSide()->Width(), c.W);
        } else {
            EXPECT_EQ(message, sizeMessage);
            EXPECT_EQ(sky.TopSide()->Width(), 4);
        }
        // Holds for refused images as well: the first SetTopSide raised the flag, and nothing has
        // been drawn since to clear it.
        EXPECT_TRUE(sky.CubeMapUpdatePending());
    }
}

TEST_F(SkyBoxSettings, LoadCubeMapFacesReadsNegZFirstAndStopsAtTheFirstFailure)
{
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("sky_faces_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string prefix = (dir / "sky").string();
    Solid(8, 8, 0xFF0000FF).SaveToFile(prefix + "negz.png");
    Solid(8, 8, 0xFF00FF00).SaveToFile(prefix + "posz.png");
    Solid(8, 4, 0xFFFF0000).SaveToFile(prefix + "posy.png"); // not square: stops here
    TVantrelSkyBox sky;
    EXPECT_NE(MessageOf<EVantrelSkyBoxException>([&] { sky.LoadCubeMapFacesFromPath(prefix, ".png"); }),
        test_support::kNoException);
    // Faces read before the failure stay set; the load is not undone as a whole.
    EXPECT_EQ(sky.FrontSide()->GetPixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(sky.BackSide()->GetPixel(1, 1), 0xFF00FF00u);
    EXPECT_TRUE(sky.TopSide()->IsEmpty());
    std::filesystem::remove_all(dir);
}

TEST_F(SkyBoxSettings, FileRoundTripRestoresTheStoredSettingsButNotTheSwitches)
{
    const auto file = std::filesystem::temp_directory_path() / ("sky_" + std::to_string(::getpid()) + ".json");
    TVantrelSkyBox written;
    written.SetAzimuth(-0.75f);
    written.SetPrimaries({1e-6f, 2e-6f, 3e-6f});
    written.SetCloudIterations(9);
    // A packed colour must survive the way to floats, through JSON text and back without losing a
    // step in any channel.
    written.SetEmissive(0x80102030);
    written.SetCrescent(false);
    written.SaveToFile(file.string());

    TVantrelSkyBox read;
    // The reader's switch and mode are moved off their defaults, so a load that reset them would
    // be noticed.
    read.SetStarsEnabled(false);
    read.SetMode(TVantrelSkyBoxMode::Blank);
    read.LoadFromFile(file.string());
    EXPECT_EQ(read.ToJSON()->ToJSON(), written.ToJSON()->ToJSON());
    EXPECT_EQ(read.GetAzimuth(), -0.75f);
    EXPECT_EQ(read.GetPrimariesC(), 3e-6f);
    EXPECT_EQ(read.GetCloudIterations(), 9);
    EXPECT_EQ(read.GetEmissive(), 0x80102030u);
    // The crescent comes back although it is a switch, because it travels as the sign of
    // CrescentMoon. The stars switch and the mode are not among the JSON keys and keep the
    // reader's own values.
    EXPECT_FALSE(read.GetCrescent());
    EXPECT_FALSE(read.GetStarsEnabled());
    EXPECT_EQ(read.GetMode(), TVantrelSkyBoxMode::Blank);
    std::filesystem::remove(file);
}

TEST_F(SkyBoxSettings, LoadFromStreamReadsFromThePositionAndRejectsWhatIsNoObject)
{
    TVantrelSkyBox sky;
    fmx::TMemoryStream stream;
    const std::string text = std::string("HEADER") + R"({"Turbidity": 12.5})";
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    // Skips the six bytes of "HEADER"; parsing from the start of the stream would fail on them.
    stream.SetPosition(6);
    sky.LoadFromStream(stream);
    EXPECT_EQ(sky.GetTurbidity(), 12.5f);

    // A value the truncated text below would overwrite with 1, so a partly applied load shows in
    // the comparison.
    sky.SetRayleigh(42);
    const TSkyBoxShaderData before = sky.GetConfiguration();
    // Among the rejected texts are an object cut short, an array, and a valid object behind a
    // UTF-8 byte order mark, which is not skipped.
    for (const char* bad : {"{\"Rayleigh\": 1", "[1, 2]", "", "\xEF\xBB\xBF{}"}) {
        SCOPED_TRACE(bad);
        fmx::TMemoryStream s;
        s.Write(bad, static_cast<int64_t>(std::strlen(bad)));
        // Writing leaves the position at the end, and loading starts at the position, so the
        // stream is rewound first.
        s.SetPosition(0);
        EXPECT_EQ(MessageOf<EVantrelSkyBoxException>([&] { sky.LoadFromStream(s); }),
            "invalid sky box configuration - a JSON object expected");
        // The text is checked before the record is reset, so a failed load changes no byte of the
        // configuration.
        EXPECT_TRUE(SameBytes(sky.GetConfiguration(), before));
    }
}

} // namespace
} // namespace vantrel::skytest
