// The viewport's fog reaches what it draws: a mesh with the default material and a blank sky
// box, drawn through the viewport, take the fog colour by their distance from the eye. Both
// are black and the fog white: what the pixel shows is the fog's share alone (the default
// material may shade beyond 1, which an 8-bit target would cut before the fog's mix shows).

#include <cmath>

#include "lib/materials/default_material.h"
#include "lib/viewport/skybox.h"
#include "tests/viewport/viewport_fixture.h"

namespace vantrel::viewporttest {
namespace {

constexpr fmx::TAlphaColor Black = 0xFF000000;
constexpr fmx::TAlphaColor White = 0xFFFFFFFF;

class FogGL : public ViewportGL
{
protected:
    void SetUp() override
    {
        ViewportGL::SetUp();
        RegisterViewportMeshClasses();
        sky = new TVantrelSkyBox(viewport);
        sky->SetParent(viewport);
        sky->SetMode(TVantrelSkyBoxMode::Blank);
        sky->SkyMaterial()->SetDiffuse({0, 0, 0, 1});
        sky->SetAllowFog(true);
    }
    void TearDown() override
    {
        ViewportGL::TearDown();
        UnregisterViewportMeshClasses();
    }

    // The square of the fixture, shaded black by the default material.
    TVantrelMesh* AddBlackQuad()
    {
        TVantrelMesh* mesh = AddQuad(Black);
        auto* source = new TVantrelDefaultMaterialSource(mesh);
        source->SetDiffuse(Black);
        source->SetAmbient(Black);
        mesh->ApplyMaterialSource(source);
        return mesh;
    }

    // The centre pixel, where AF of the own colour remains and 1 - AF of the fog's shows.
    void ExpectCentre(double AF, const std::string& AWhat)
    {
        const fmx::TAlphaColor p = Pixel(Size / 2, Size / 2);
        const double fog = 255.0 * (1 - AF);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<double>((p >> shift) & 0xFF), fog, 2.0) << AWhat << ", shift " << shift;
    }

    TVantrelSkyBox* sky = nullptr; // owned by the viewport
};

TEST_F(FogGL, TheViewportsFogMixesItsColourByDistanceIntoWhatItDraws)
{
    TVantrelMesh* quad = AddBlackQuad();
    // Fog off: the square at the centre in its own colour.
    Paint();
    ASSERT_EQ(Pixel(Size / 2, Size / 2), Black);

    // Exponential fog: the camera at (0, 0, 10) sees the square 10 away and, past it, the sky
    // box's far face at z = -250, 260 away. The centre pixel's ray is off the axis by well
    // under a thousandth of the distance.
    viewport->SetFogColor(White);
    viewport->SetFogMode(4);
    viewport->SetFogDensity(0.01f);
    viewport->SetFog(true);
    Paint();
    ExpectCentre(std::exp(-10 * 0.01), "the square, exponential");

    // Linear from 5 to 15: half of the square's colour remains.
    viewport->SetFogMode(2);
    viewport->SetFogStart(5);
    viewport->SetFogEnd(15);
    Paint();
    ExpectCentre((15.0 - 10) / (15 - 5), "the square, linear");

    // The sky behind it, linear from 100 to 500.
    quad->SetVisible(false);
    viewport->SetFogStart(100);
    viewport->SetFogEnd(500);
    Paint();
    ExpectCentre((500.0 - 260) / (500 - 100), "the sky, linear");

    // Fog off again: the sky in its own colour.
    viewport->SetFog(false);
    Paint();
    EXPECT_EQ(Pixel(Size / 2, Size / 2), Black);
}

} // namespace
} // namespace vantrel::viewporttest
