// The default material drawn through the OpenGL context: a rotated cube lit by point,
// directional and spot lights against shading evaluated here, a PNG texture sampled through the
// bitmap pool, a compile failure that reaches the caller, and a behaviour with its own block.

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/context.h"
#include "lib/context/opengl_context.h"
#include "lib/materials/default_material.h"
#include "lib/materials/layered_material.h"
#include "lib/materials/material_factory.h"
#include "lib/materials/material_variants.h"
#include "lib/defs/model_def.h"
#include "lib/materials/pbr_material.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::materialtesting {
namespace {

using fmx::TContextState;

// Side of the square render target in pixels, shared by the fixture's image buffer and the
// pixel-to-view conversions. A view two units wide makes one pixel 2 / 32 = 0.0625 units. The
// texture test needs Size / 4 and 3 * Size / 4 (8 and 24) to fall well inside the two halves of
// the picture.
constexpr int Size = 32;

// Double-precision vector for the reference calculation. It serves for positions, directions and
// RGB colours alike; the x, y, z of a colour are red, green, blue.
struct TVec3 {
    double x = 0, y = 0, z = 0;
};
TVec3 operator+(TVec3 a, TVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVec3 operator-(TVec3 a, TVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Component by component, for tinting one colour by another; it is neither Dot nor Cross.
TVec3 operator*(TVec3 a, TVec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
TVec3 operator*(TVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(TVec3 a, TVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TVec3 Cross(TVec3 a, TVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(TVec3 a) { return std::sqrt(Dot(a, a)); }
// Needs a vector of non-zero length: a zero vector divides by zero and its NaN would spread into
// the expected colour.
TVec3 Normalize(TVec3 a) { return a * (1.0 / Length(a)); }
TVec3 Rgb(const TAlphaColorF& c) { return {c.R, c.G, c.B}; }
TVec3 Xyz(const TVector3D& v) { return {v.X, v.Y, v.Z}; }

#pragma pack(push, 1)
// Packed so that the struct is exactly eight floats, 32 bytes. Draw hands sizeof(TVertex) to the
// context as the stride, and Declaration names the byte offsets of the members, so a change here
// must be made there too.
struct TVertex {
    float X, Y, Z;
    float NX, NY, NZ;
    float U, V;
};
#pragma pack(pop)
// The offsets follow TVertex: three position floats end at byte 12, three normal floats at byte
// 24, and the texture coordinates fill the rest.
const fmx::TVertexDeclaration Declaration = {
    {fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Normal, 12}, {fmx::TVertexFormat::TexCoord0, 24}};

struct TMesh {
    std::vector<TVertex> Vertices;
    std::vector<uint16_t> Indices;
};

// A cube of edge 1 around the origin, each face with its own four vertices.
TMesh Cube()
{
    TMesh m;
    const TVec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const TVec3& n : normals) {
        // One edge direction of the face. It must be perpendicular to n: the two x faces take the
        // y axis, the other four take the x axis. The cross product below then gives the second
        // edge direction, of length 1 as well.
        const TVec3 a = std::fabs(n.x) > 0 ? TVec3{0, 1, 0} : TVec3{1, 0, 0};
        const TVec3 b = Cross(n, a);
        // Taken before the face's vertices are added, so it is the index of its first corner: the
        // third face starts at 8. Six faces make 24 vertices and 36 indices, well within 16 bits.
        const auto base = static_cast<uint16_t>(m.Vertices.size());
        for (int i = 0; i < 4; ++i) {
            // The two low bits of i choose the corner: 0 is (-,-), 1 is (+,-), 2 is (-,+) and 3 is
            // (+,+) along a and b.
            const double s = (i & 1) ? 0.5 : -0.5, t = (i & 2) ? 0.5 : -0.5;
            const TVec3 p = n * 0.5 + a * s + b * t;
            m.Vertices.push_back({float(p.x), float(p.y), float(p.z), float(n.x), float(n.y), float(n.z), 0, 0});
        }
        // Two triangles sharing the edge between corners 1 and 2. Both wind so that the cross
        // product of their edges points along n, out of the cube.
        for (uint16_t i : {0, 1, 2, 1, 3, 2}) m.Indices.push_back(static_cast<uint16_t>(base + i));
    }
    return m;
}

// A quad over the whole view at z = 0, texture coordinates (0,0) top left to (1,1).
TMesh Quad()
{
    TMesh m;
    // The order is top left, top right, bottom left, bottom right. Texture v grows downwards while
    // y grows upwards, so y = 1 goes with v = 0. The normals point along -z, towards the eye that
    // Draw places at z = -2.
    m.Vertices = {
        {-1, 1, 0, 0, 0, -1, 0, 0}, {1, 1, 0, 0, 0, -1, 1, 0}, {-1, -1, 0, 0, 0, -1, 0, 1}, {1, -1, 0, 0, 0, -1, 1, 1}};
    m.Indices = {0, 1, 2, 1, 3, 2};
    return m;
}

// Row vector times matrix, with the translation in the fourth row. A point takes w = 1; a
// direction such as a normal takes w = 0, which drops the translation. The resulting w is not
// computed, so this suits affine matrices and not a perspective projection.
TVec3 Transform(const TMatrix3D& m, TVec3 p, double w = 1)
{
    return {p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + w * m.m41, p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + w * m.m42,
        p.x * m.m13 + p.y * m.m23 + p.z * m.m33 + w * m.m43};
}

// The nearest (smallest z) point of the placed mesh under (x, y), with its normal; the view
// looks along +z through an orthographic projection.
struct THit {
    TVec3 Position, Normal;
};
// Tests the triangles one by one and keeps the closest hit; an empty result means that nothing
// covers (x, y). The mesh comes in its own coordinates and is placed by model here, just as the
// context places it for the real draw.
std::optional<THit> CastAlongZ(const TMesh& mesh, const TMatrix3D& model, double x, double y)
{
    std::optional<THit> best;
    for (size_t i = 0; i + 2 < mesh.Indices.size(); i += 3) {
        TVec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const TVertex& v = mesh.Vertices[mesh.Indices[i + k]];
            p[k] = Transform(model, {v.X, v.Y, v.Z});
        }
        // The normal of the triangle's plane, left at its natural length because only ratios of
        // its components are used below. The normal reported to the shading comes from the
        // vertices instead.
        const TVec3 n = Cross(p[1] - p[0], p[2] - p[0]);
        // A triangle seen edge-on covers no area in the xy plane and has no single z at (x, y);
        // going on would divide by almost zero.
        if (std::fabs(n.z) < 1e-9) continue;
        // Barycentric test in the xy plane.
        auto edge = [](TVec3 a, TVec3 b, double px, double py) {
            return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        };
        // Each value tells on which side of one edge the point lies. Equal signs on the three
        // edges mean inside; both signs are accepted because the triangle may face either way.
        // Zero counts as inside, so a point on the diagonal of a face hits instead of falling
        // between its two triangles.
        const double e0 = edge(p[0], p[1], x, y), e1 = edge(p[1], p[2], x, y), e2 = edge(p[2], p[0], x, y);
        if (!((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))) continue;
        // Solves the plane equation n . (q - p[0]) = 0 for z. With p[0] at the origin and n = (1,
        // 0, 1), the point at x = 0.5, y = 0 lies at z = -0.5.
        const double z = p[0].z - (n.x * (x - p[0].x) + n.y * (y - p[0].y)) / n.z;
        if (best && best->Position.z <= z) continue;
        const TVertex& v = mesh.Vertices[mesh.Indices[i]];
        // The first vertex's normal stands for the whole triangle, which holds for meshes with
        // flat faces like Cube and Quad. A smooth mesh would need the three normals interpolated
        // here.
        best = THit{{x, y, z}, Normalize(Transform(model, {v.NX, v.NY, v.NZ}, 0))};
    }
    return best;
}

// The fragment shader's classic lighting: the lights' terms are summed, then scaled by the
// summed attenuation (clamped to 1) and the base colour.
TVec3 Shade(const TVantrelShaderData& d, const std::vector<TVantrelShaderLight>& lights, const THit& hit,
    TVantrelShadingModel model)
{
    // True for both Phong and Blinn-Phong: it switches the specular term on, and the model itself
    // is looked at again below to pick the cosine. For Lambert the specular sum stays zero.
    const bool blinn = model == TVantrelShadingModel::smBlinnPhong || model == TVantrelShadingModel::smPhong;
    const auto& m = d.Material[0];
    const TVec3 p = hit.Position, n = hit.Normal;
    TVec3 ambient{}, diffuseSum{}, specularSum{};
    double sceneAttenuation = 0;
    for (const TVantrelShaderLight& l : lights) {
        TVec3 ldir;
        double att = 1;
        // Type 0 is directional. Direction is the way the light travels, so it is negated to point
        // from the surface to the light, and without a distance the attenuation stays 1.
        if (l.LightType == 0) {
            ldir = Xyz(l.Direction) * -1.0;
        } else {
            const TVec3 vp = Xyz(l.Position) - p;
            const double dist = Length(vp);
            // A point light (type 1) shines from its position. A spot (type 2) uses its reversed
            // axis for the diffuse and specular angles, and its position only for the distance and
            // the cone test.
            ldir = l.LightType == 1 ? Normalize(vp) : Xyz(l.Direction) * -1.0;
            // With a constant term of 1, a linear one of 0.05 and a quadratic one of 0.02, a
            // distance of 2 gives 1 / (1 + 0.1 + 0.08), about 0.85.
            att = 1.0 / (l.ConstantAttenuation + l.LinearAttenuation * dist + l.QuadraticAttenuation * dist * dist);
            if (l.LightType == 2) {
                // Cosine of the angle between the spot's axis and the ray from the light to the
                // point. The cutoff is a cosine too, so a smaller value means outside the cone and
                // gives no light. Inside, the exponent dims towards the rim: a cosine of 0.95 with
                // exponent 2 leaves about 0.90.
                const double spot = Dot(Normalize(vp) * -1.0, Normalize(Xyz(l.Direction)));
                att *= spot < l.SpotCosCutoff ? 0.0 : std::pow(spot, l.SpotExponent);
            }
        }
        // The attenuation enters twice: through each light's diffuse and specular term, and
        // through this total, which scales the finished sum. The ambient terms are added
        // unattenuated and feel only the total.
        sceneAttenuation += att;
        const double diffuse = std::max(0.0, Dot(n, ldir)) * att * d.ShadingIntensity;
        ambient = ambient + Rgb(l.Ambient);
        // Intensity scales the diffuse term alone; ambient and specular are added without it.
        diffuseSum = diffuseSum + Rgb(l.Diffuse) * (l.Intensity * diffuse);
        if (blinn) {
            const TVec3 v = Normalize(Xyz(d.EyePos) - p);
            // Phong: the light reflected about the normal, -reflect(L, N) = 2 (N.L) N - L, against the view.
            const double cosine = model == TVantrelShadingModel::smPhong
                ? std::max(Dot(n * (2 * Dot(n, ldir)) - ldir, v), 0.0)
                : std::max(0.0, Dot(Normalize(v + ldir), n));
            // The cosine was limited to zero or more before this, since raising a negative number
            // to a fractional shininess would give NaN.
            const double specular = std::pow(cosine, m.Shininess) * att * d.ShadingIntensity;
            specularSum = specularSum + Rgb(l.Specular) * specular;
        }
    }
    TVec3 sum = Rgb(m.Ambient) * ambient + Rgb(m.Diffuse) * diffuseSum + specularSum * Rgb(m.Specular);
    // The diffuse colour is multiplied in a second time here, so a diffuse channel of 0.5
    // contributes 0.25 to the diffuse part. Two lights with attenuations 0.8 and 0.7 add up to 1.5
    // and are limited to 1.
    sum = sum * Rgb(m.Diffuse) * std::clamp(sceneAttenuation, 0.0, 1.0);
    // The emissive part joins after the attenuation, so distance does not dim it; its alpha acts
    // as its strength. Brightness then scales everything.
    return (sum + Rgb(m.Emissive) * m.Emissive.A) * d.Brightness;
}

// Packs a colour as 0xAARRGGBB with full alpha, the layout that the tests compare with the picture
// read back. (0.2, 0.6, 0.8) becomes 51, 153, 204, that is 0xFF3399CC. Clamping comes before the
// shifts, as a channel above 255 would spill into its neighbour.
uint32_t Bgra(TVec3 c)
{
    auto b = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return 0xFF000000u | (b(c.x) << 16) | (b(c.y) << 8) | b(c.z);
}

// Compares byte by byte, alpha included, so tests that do not care about alpha mask it first. The
// bytes become int before the subtraction; as unsigned values a small negative difference would
// wrap to a huge one.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Draws a mesh with the material in source (or DrawMaterial) and reads the result back into image.
// A test first fills source, by NewMaterial or by assigning it, then calls Draw, and only then
// looks at pixels through At or ExpectCubeShading.
class DefaultMaterialGL : public gltesting::TextureTargetGLTest<TVantrelContext>
{
protected:
    DefaultMaterialGL() : gltesting::TextureTargetGLTest<TVantrelContext>(Size) { }
    void TearDown() override
    {
        // As a member, source would otherwise be destroyed only after TearDown has finished.
        // Resetting it first lets the material release its shaders before the base fixture cleans
        // up.
        source.reset();
        gltesting::TextureTargetGLTest<TVantrelContext>::TearDown();
    }

    // Replaces the current source, so treat a pointer from an earlier call as gone. Source keeps
    // the ownership; callers must not delete the result.
    TVantrelDefaultMaterial* NewMaterial()
    {
        source = std::make_unique<TVantrelDefaultMaterialSource>();
        return source->Material();
    }

    // Orthographic view along +z, the eye at (0, 0, -2); depth keeps the smallest z.
    void Draw(const TMesh& mesh, const TMatrix3D& model, const std::vector<TVantrelShaderLight>& lights)
    {
        // A failed assertion here leaves Draw, not the calling test, and the earlier contents of
        // image remain.
        ASSERT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        // Depth testing with depth writes lets the nearest face win whatever the order of the
        // triangles. Drawing both sides makes the winding irrelevant, and without blending a pixel
        // holds exactly what the shader wrote.
        context->SetContextState(TContextState::csZTestOn);
        context->SetContextState(TContextState::csZWriteOn);
        context->SetContextState(TContextState::csAllFace);
        context->SetContextState(TContextState::csAlphaBlendOff);
        // The context keeps its lights between draws, and several tests draw more than once;
        // without this the lights of one draw would add to those of the next.
        context->ClearLights();
        for (const auto& l : lights) context->AddLight(l);
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 2}));
        TMatrix3D projection = TMatrix3D::Identity();
        // Squeezes depth into the visible range. The cube reaches at most 1.1 * 0.866 = 0.95 from
        // its centre, so with the camera's shift of 2 its depth runs from about 1.05 to 2.95,
        // which becomes 0.26 to 0.74. At full scale it would lie beyond the far limit and be
        // clipped.
        projection.m33 = 0.25f;
        context->SetProjectionMatrix(projection);
        context->SetMatrix(model);
        // A shader that does not compile can throw out of this call, which skips EndScene below.
        // Callers that catch the exception must therefore end the scene themselves.
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, mesh.Vertices.data(), mesh.Indices.data(), Declaration,
            sizeof(TVertex), static_cast<int32_t>(mesh.Vertices.size()), 2, static_cast<int32_t>(mesh.Indices.size()),
            DrawMaterial ? DrawMaterial : source->Material(), 1.0f);
        context->EndScene();
        // Sizes the buffer and wipes the previous picture, so pixels of an earlier draw cannot
        // pass for the result of this one.
        image.assign(Size * Size, 0);
        context->CopyToBits(image.data(), Size * 4, fmx::TRectF(0, 0, Size, Size));
    }

    uint32_t At(int x, int row) const { return image[static_cast<size_t>(row * Size + x)]; }
    // View coordinate of the pixel's centre, hence the half: x = 0 gives -0.96875 and x = 31 gives
    // 0.96875.
    static double NdcX(int x) { return (x + 0.5) / Size * 2 - 1; }
    // Rows count down from the top while the view's y grows upwards, so row 0 gives +0.96875.
    static double NdcY(int row) { return 1 - (row + 0.5) / Size * 2; }

    // Every other pixel: the cube's shading where it covers the pixel, the clear colour elsewhere;
    // pixels on an edge of the cube's outline or of a face are skipped.
    void ExpectCubeShading(const TMesh& mesh, const TMatrix3D& model, const std::vector<TVantrelShaderLight>& lights,
        TVantrelShadingModel shading)
    {
        // Takes the eye position, colours and intensities from the block that the material filled,
        // so Draw must have run first. Only the lights and the geometry come from the arguments.
        const TVantrelShaderData& d = source->Material()->ShaderData();
        int lit = 0;
        for (int row = 1; row < Size; row += 2)
            for (int x = 1; x < Size; x += 2) {
                // Three quarters of a pixel: 1.5 / 32 = 0.046875 against a pixel of 0.0625. The
                // four diagonal probes at this distance reach just past the pixel's corners, so a
                // pixel that an outline or a crease may touch is noticed.
                const double e = 1.5 / Size;
                auto hit = CastAlongZ(mesh, model, NdcX(x), NdcY(row));
                bool edge = false;
                for (double dx : {-e, e})
                    for (double dy : {-e, e}) {
                        auto h = CastAlongZ(mesh, model, NdcX(x) + dx, NdcY(row) + dy);
                        // The first comparison also guards the second: once both agree on having a
                        // value, a hit in h means that hit can be dereferenced as well. Normals on
                        // one face give a product of 1 and neighbouring cube faces give 0, so
                        // 0.999 separates them clearly.
                        if (h.has_value() != hit.has_value() || (h && Dot(h->Normal, hit->Normal) < 0.999)) edge = true;
                    }
                if (edge) continue;
                // Stays black where the cube is missed. Bgra turns that into 0xFF000000, the
                // colour Draw clears to.
                TVec3 expected{};
                if (hit) {
                    expected = Shade(d, lights, *hit, shading);
                    ++lit;
                }
                EXPECT_TRUE(Near(At(x, row), Bgra(expected), 3))
                    << "pixel " << x << ", " << row << ": " << Hex(At(x, row)) << " expected " << Hex(Bgra(expected));
            }
        // Guards against an empty comparison: if the cube were out of view or nearly every hit
        // skipped as an edge, only background would be checked and the loop would pass without
        // testing any shading.
        EXPECT_GT(lit, 20);
    }

    std::unique_ptr<TVantrelDefaultMaterialSource> source;
    fmx::TMaterial* DrawMaterial = nullptr; // in place of the source's material
    // The last picture read back, row by row from the top, one 0xAARRGGBB value for each pixel.
    std::vector<uint32_t> image;
};

TMatrix3D CubeModel()
{
    // The scaling must stay uniform, because CastAlongZ turns normals with this same matrix and
    // they would tilt under an uneven one. Half the cube's diagonal, about 0.95, stays below 1, so
    // no turn pushes a corner out of the view.
    return TMatrix3D::CreateRotationY(0.6f) * TMatrix3D::CreateRotationX(0.5f) *
        TMatrix3D::CreateScaling({1.1f, 1.1f, 1.1f});
}

// The type is 0 for directional, 1 for point and 2 for spot, as Shade reads it. Ambient, linear
// and quadratic attenuation are set on the finished shader light, after Create, so they replace
// whatever the conversion put there.
TVantrelShaderLight Light(int32_t type)
{
    fmx::TLightDescription d;
    d.LightType = static_cast<fmx::TLightType>(type);
    d.Color = 0xFFE6CCB3;
    d.Position = {0.4f, 0.6f, -2.5f};
    d.Direction = fmx::TPoint3D(-0.3f, -0.4f, 1.0f).Normalize();
    d.SpotCutOff = 20;
    d.SpotExponent = 2;
    TVantrelShaderLight l = TVantrelShaderLight::Create(d);
    l.Ambient = {0.1f, 0.15f, 0.1f, 1};
    l.LinearAttenuation = 0.05f;
    l.QuadraticAttenuation = 0.02f;
    return l;
}

// The channels differ within each colour, so swapped channels or mixed-up terms change the result.
// The emissive alpha is 1 because it scales the emissive colour.
void Colours(TVantrelDefaultMaterial& m)
{
    m.SetAmbient({0.3f, 0.2f, 0.4f, 1});
    m.SetDiffuse({0.9f, 0.7f, 0.5f, 1});
    m.SetSpecular({0.6f, 0.8f, 1.0f, 1});
    m.SetEmissive({0.05f, 0.02f, 0.0f, 1});
    m.SetShininess(12);
}

// Colours are values of the block, not of the program: materials that differ only there share
// one compiled program, and each draw reads the block of its own material.
TEST_F(DefaultMaterialGL, EqualMaterialsShareOneProgramAndDrawTheirOwnColours)
{
    const TMesh cube = Cube();
    const TMatrix3D model = CubeModel();
    const std::vector<TVantrelShaderLight> lights = {Light(1)};
    auto make = [](float ARed) {
        auto s = std::make_unique<TVantrelDefaultMaterialSource>();
        TVantrelDefaultMaterial& m = *s->Material();
        Colours(m);
        m.SetDiffuse({ARed, 0.7f, 0.5f, 1});
        m.SetUseLighting(true);
        m.SetShadingModel(TVantrelShadingModel::smBlinnPhong);
        m.SetUseSpecular(true);
        return s;
    };
    std::unique_ptr<TVantrelDefaultMaterialSource> red = make(0.9f), dark = make(0.2f);
    // The count is shared by all contexts and may not start at zero, so the checks below compare
    // with this value rather than with fixed numbers.
    const int32_t programsBefore = TVantrelContext::SharedProgramCount();
    // Draw and ExpectCubeShading work on the fixture's source, so the material is lent to it and
    // moved back afterwards. Without the second move the pointer would be empty when the next call
    // or the name checks use it.
    auto drawAndCheck = [&](std::unique_ptr<TVantrelDefaultMaterialSource>& AWho) {
        source = std::move(AWho);
        Draw(cube, model, lights);
        ExpectCubeShading(cube, model, lights, TVantrelShadingModel::smBlinnPhong);
        AWho = std::move(source);
    };
    drawAndCheck(red);
    drawAndCheck(dark);
    drawAndCheck(red); // its own colours again, not the last material's
    const std::string vs = red->Material()->VertexProgramName(), fs = red->Material()->FragmentProgramName();
    EXPECT_EQ(dark->Material()->VertexProgramName(), vs);
    EXPECT_EQ(dark->Material()->FragmentProgramName(), fs);
    fmx::TContextShader* vertex = fmx::TShaderManager::GetShader(vs);
    fmx::TContextShader* fragment = fmx::TShaderManager::GetShader(fs);
    ASSERT_NE(vertex, nullptr);
    // One use for each of the two materials. Three draws by two materials add a single program to
    // the count.
    EXPECT_EQ(fmx::TShaderManager::SharedShaderUses(fragment), 2);
    EXPECT_NE(context->GetProgram(vertex, fragment), nullptr);
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programsBefore + 1);

    // The first user goes; the program stays for the other, which still draws right.
    red.reset();
    EXPECT_EQ(fmx::TShaderManager::SharedShaderUses(fragment), 1);
    drawAndCheck(dark);
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programsBefore + 1);
    // With the last user the shaders and their program go.
    dark.reset();
    EXPECT_EQ(fmx::TShaderManager::GetShader(fs), nullptr);
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programsBefore);
}

TEST_F(DefaultMaterialGL, LitCubeMatchesTheShadingComputedHere)
{
    const TMesh cube = Cube();
    const TMatrix3D model = CubeModel();
    struct TCase {
        const char* Name;
        TVantrelShadingModel Model;
        std::vector<TVantrelShaderLight> Lights;
    };
    const std::vector<TCase> cases = {
        {"Lambert, point", TVantrelShadingModel::smLambert, {Light(1)}},
        {"Blinn, point", TVantrelShadingModel::smBlinnPhong, {Light(1)}},
        {"Phong, point", TVantrelShadingModel::smPhong, {Light(1)}},
        {"Phong, directional and spot", TVantrelShadingModel::smPhong, {Light(0), Light(2)}},
        {"Lambert, directional and spot", TVantrelShadingModel::smLambert, {Light(0), Light(2)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new material for each case, so that switches set by the case before cannot carry over.
        TVantrelDefaultMaterial* m = NewMaterial();
        Colours(*m);
        m->SetUseLighting(true);
        m->SetShadingModel(c.Model);
        // Has to agree with Shade, which adds a specular part for the Phong and Blinn-Phong models
        // only.
        m->SetUseSpecular(c.Model != TVantrelShadingModel::smLambert);
        Draw(cube, model, c.Lights);
        EXPECT_EQ(m->ShaderData().LightsCount, static_cast<int32_t>(c.Lights.size()));
        ExpectCubeShading(cube, model, c.Lights, c.Model);
    }
}

TEST_F(DefaultMaterialGL, PngTextureIsSampledWhereExpected)
{
    fmx::TBitmap pattern(2, 2);
    const uint32_t colours[4] = {0xFFC81E1E, 0xFF1EC81E, 0xFF1E1EC8, 0xFFC8C81E}; // TL, TR, BL, BR
    for (int i = 0; i < 4; ++i) pattern.SetPixel(i % 2, i / 2, colours[i]);
    fmx::TMemoryStream png;
    pattern.SaveToStream(png, "png");
    // Saving leaves the position at the end of the stream; without rewinding, the decoder would
    // find nothing to read.
    png.SetPosition(0);
    fmx::TBitmap decoded;
    decoded.LoadFromStream(png);

    TVantrelDefaultMaterial* m = NewMaterial();
    EXPECT_EQ(
        test_support::MessageOf<fmx::Exception>([&] { source->GetTexture(); }), "Texture0 not activated in material");
    source->SetUseTexture0(true);
    TVantrelBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetFormat(), TPixelFormatEx::BGRA);
    EXPECT_EQ(entry->GetShaderKind(), fmx::TContextShaderKind::PixelShader);
    EXPECT_TRUE(entry->GetIgnoreInArray());
    // With nearest filtering a sample shows a single texel. Linear filtering would blend the four
    // colours of so small a texture and the exact comparison below would not hold.
    entry->SetTextureMinMagFilter(fmx::TTextureFilter::Nearest, fmx::TTextureFilter::Nearest);
    source->SetTexture(&decoded);
    // Unlit with a texture: the colour sum times the texel; make the sum 1.
    m->SetEmissive({0, 0, 0, 0});
    m->SetAmbient({1, 1, 1, 1});
    m->SetDiffuse({0, 0, 0, 1});
    m->SetSpecular({0, 0, 0, 1});
    Draw(Quad(), TMatrix3D::Identity(), {});
    // The 2 x 2 texture spreads over 32 pixels, 16 for each texel, so 8 and 24 are the middles of
    // the quadrants, far from their borders.
    const int q = Size / 4, r = 3 * Size / 4;
    EXPECT_TRUE(Near(At(q, q), colours[0], 2)) << Hex(At(q, q));
    EXPECT_TRUE(Near(At(r, q), colours[1], 2)) << Hex(At(r, q));
    EXPECT_TRUE(Near(At(q, r), colours[2], 2)) << Hex(At(q, r));
    EXPECT_TRUE(Near(At(r, r), colours[3], 2)) << Hex(At(r, r));
}

TEST_F(DefaultMaterialGL, CompileFailureReachesTheCallerWithTheCompilersLog)
{
    NewMaterial();
    // The undeclared member makes the fragment shader fail to compile. Setting the code is
    // expected to succeed; the error shows up in Draw.
    source->SetSurfaceShader({"void SurfaceShader(inout TLocals LOCALS){", "  LOCALS.Undeclared = 1.0;", "}"});
    std::string message;
    try {
        Draw(Quad(), TMatrix3D::Identity(), {});
    } catch (const fmx::Exception& e) {
        message = e.Message();
    }
    // The exception left Draw between BeginScene and EndScene, so the scene is closed here. If
    // nothing was thrown, message is still empty and the check below fails.
    context->EndScene();
    EXPECT_THAT(message, ::testing::HasSubstr("Undeclared"));
    gltest::DrainGLErrors();
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

TEST_F(DefaultMaterialGL, DrawFillsLightsFogAndPassDataFromTheContext)
{
    TVantrelDefaultMaterial* m = NewMaterial();
    std::vector<TVantrelShaderLight> lights;
    // The intensity carries the light's index, which lets the checks below see which lights
    // reached the block. Indices 0, 5, ... 35 are off, leaving 32 of the 40; index 5 is skipped,
    // so slot 4 holds light 6, and the last slot holds light 39.
    for (int i = 0; i < 40; ++i) {
        TVantrelShaderLight l = Light(1);
        l.Intensity = static_cast<float>(i);
        l.Enabled = i % 5 == 0 ? 0 : 1; // 8 of them off
        lights.push_back(l);
    }
    // The last two arguments, 0 and 5000, are wider than what the block is expected to hold: it
    // shows 0.1 and 1000.
    context->SetFog(TVantrelFogSettings::Create(true, ShaderFogLinear, 0.5f, 0.0f, 5000.0f));
    // The inversion is expected to arrive as the sign of the intensity, so 2 becomes -2 in the
    // pass data.
    m->SetInverseNormalMapping(true);
    m->SetNormalIntensity(2);
    Draw(Quad(), TMatrix3D::Identity(), lights);
    const TVantrelShaderData& d = m->ShaderData();
    EXPECT_EQ(d.LightsCount, 32);
    // The disabled ones leave no gaps: 1, 2, 3, 4, 6, ...
    EXPECT_EQ(d.Lights[0].Intensity, 1);
    EXPECT_EQ(d.Lights[4].Intensity, 6);
    EXPECT_EQ(d.Lights[31].Intensity, 39);
    EXPECT_EQ(d.FogMode, ShaderFogEnabled | ShaderFogLinear);
    EXPECT_FLOAT_EQ(d.FogStart, 0.1f);
    EXPECT_FLOAT_EQ(d.FogEnd, 1000.0f);
    EXPECT_FLOAT_EQ(d.PassData[0].NormalIntensity, -2.0f);
    EXPECT_EQ(d.ViewSize.X, Size);
    EXPECT_FLOAT_EQ(d.EyePos.Z, -2.0f);
    EXPECT_FLOAT_EQ(d.Material[0].Features.X, 1.0f);
}

// Tints the surface through a block of its own; adds its define, block and surface code to
// the fragment builder and takes them away again.
class TTintBehaviour : public TVantrelMaterialBehaviour
{
public:
    using TVantrelMaterialBehaviour::TVantrelMaterialBehaviour;

    // Writes the block's declaration only while the TINT define is present, so the text follows
    // the define. The block's name must match the one given at registration, and its single vec4
    // fills 16 bytes.
    class TBlockNode : public TVantrelNodeEntity
    {
    public:
        using TVantrelNodeEntity::TVantrelNodeEntity;
        std::string ToString() const override
        {
            return Has("TINT") ? "layout (binding=1, std140) uniform TintBlock{\r\n  vec4 _Tint;\r\n};\r\n" : "";
        }
    };

    // Reports the block's name, its size and a zeroed buffer through the reference parameters. The
    // behaviour keeps no pointer to that buffer; Apply asks the item for it. The counter lets the
    // test see that a rebuilt program registers again.
    bool DoOnRegisterUniformBuffer(std::string& AName, void*& ABuffer, int32_t& ASize) override
    {
        ++Registrations;
        AName = "TintBlock";
        ASize = 16;
        ABuffer = std::calloc(1, 16);
        return true;
    }
    // The define is added for either shader kind, but the block and the surface code only for the
    // pixel shader. The surface function node may be absent, so it is looked up and checked before
    // its source is replaced.
    void DoOnCreateShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) override
    {
        ABuilder->AddDefine("TINT");
        if (AKind != fmx::TContextShaderKind::PixelShader) return;
        Block = ABuilder->Globals()->Uniforms()->AddNew<TBlockNode>();
        if (auto* f = ABuilder->Globals()->Functions()->FindNode<TVantrelSurfaceShaderFuncNode>())
            f->SourceCode = {"void SurfaceShader(inout TLocals DATA){", "  DATA.BaseColor = _Tint;", "}"};
    }
    void DoOnUpdateShader(TVantrelNodeBuilder*, fmx::TContextShaderKind) override { ++Updates; }
    void DoOnRemoveShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) override
    {
        ABuilder->RemoveDefine("TINT");
        if (AKind == fmx::TContextShaderKind::PixelShader && Block) ABuilder->Globals()->Uniforms()->Remove(Block);
        Block = nullptr;
    }
    // Copies the current tint into the item's buffer, so a changed Tint needs no new shader text.
    // The copy is 16 bytes, four floats, and must not outgrow the size given at registration.
    void Apply(fmx::TMaterial*, fmx::TContext3D*, TVantrelMaterialBehaviourItem* AItem) override
    {
        std::memcpy(AItem->GetUBO(), &Tint, sizeof Tint);
    }

    TAlphaColorF Tint{0.2f, 0.6f, 0.8f, 1};
    TBlockNode* Block = nullptr;
    int Registrations = 0, Updates = 0;
};

TEST_F(DefaultMaterialGL, BehaviourAddsADefineAndItsOwnUniformBlock)
{
    TVantrelDefaultMaterial* m = NewMaterial();
    m->SetEmissive({0, 0, 0, 0});
    m->SetAmbient({1, 1, 1, 1});
    m->SetDiffuse({0, 0, 0, 1});
    m->SetSpecular({0, 0, 0, 1});
    TTintBehaviour behaviour;
    behaviour.SetName("Tint");
    int attached = 0;
    // Counts only calls that name this very material as the sender, so a wrong sender shows up as
    // a missing count.
    behaviour.OnAttached = [&](fmx::TMaterial* ASender) { attached += ASender == m; };
    source->SetName("Src");
    source->AttachMaterialBehaviour(&behaviour);
    ASSERT_TRUE(source->MaterialBehaviourAttached(&behaviour));
    EXPECT_EQ(m->Behaviours()->Item(0)->DisplayName(), "Src_Tint");
    EXPECT_EQ(attached, 1);
    EXPECT_TRUE(m->HasDefine("TINT"));
    EXPECT_GT(behaviour.Updates, 0);

    Draw(Quad(), TMatrix3D::Identity(), {});
    EXPECT_TRUE(Near(At(5, 5), Bgra({0.2, 0.6, 0.8}), 2)) << Hex(At(5, 5));
    TVantrelMaterialBehaviourItem* item = m->Behaviours()->Item(0);
    EXPECT_EQ(item->GetUBOSize(), 16);
    EXPECT_EQ(behaviour.Registrations, 1);

    // A new program hands the item a new block; the tint follows without regeneration.
    behaviour.Tint = {0.9f, 0.1f, 0.3f, 1};
    m->UpdateShaderProgram();
    Draw(Quad(), TMatrix3D::Identity(), {});
    EXPECT_EQ(behaviour.Registrations, 2);
    EXPECT_TRUE(Near(At(5, 5), Bgra({0.9, 0.1, 0.3}), 2)) << Hex(At(5, 5));

    // The same behaviour again: created again, no removal.
    item->SetBehaviour(&behaviour);
    EXPECT_EQ(attached, 2);
    source->DetachMaterialBehaviour(&behaviour);
    EXPECT_FALSE(source->MaterialBehaviourAttached(&behaviour));
}

TEST_F(DefaultMaterialGL, FreedMaterialLeavesNoProgramAndNoShaderBehind)
{
    NewMaterial();
    Draw(Quad(), TMatrix3D::Identity(), {});
    const std::string vs = source->Material()->VertexProgramName();
    // Read after the draw, so it already includes this material's program; freeing the source must
    // then lower it by exactly one.
    const int32_t programs = TVantrelContext::SharedProgramCount();
    ASSERT_NE(fmx::TShaderManager::GetShader(vs), nullptr);
    source.reset();
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programs - 1);
    EXPECT_EQ(fmx::TShaderManager::GetShader(vs), nullptr);
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

TEST_F(DefaultMaterialGL, DesignerCompileFailureIsLoggedOnceAndSkipsTheMaterial)
{
    NewMaterial();
    source->SetName("Broken");
    source->SetDesigning(true);
    source->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  DATA.NoSuchField = 1.0;", "}"});
    fmx::TLogCapture log;
    // Three failing frames with identical text. In design mode the failure is expected in the log
    // instead of as an exception, so Draw returns normally and the loop needs no try block.
    for (int frame = 0; frame < 3; ++frame) {
        Draw(Quad(), TMatrix3D::Identity(), {});
        source->Material()->UpdateShaderProgram(); // registered again, fails again, same text
    }
    // Counts lines that begin with the report: searching backwards from position 0 can match only
    // at the very start of a line.
    int reports = 0;
    for (const auto& line : log.Lines())
        reports += line.rfind("<ERROR> Broken (TVantrelDefaultMaterialSource) - failed to compile shader", 0) == 0;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(source->Material()->GetErrorOnBuildingShader());
    gltest::DrainGLErrors();
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

TEST_F(DefaultMaterialGL, LayeredMaterialDrawsItsLayersOverItsFirstPass)
{
    TVantrelDefaultMaterial* layer = NewMaterial();
    // Unlit: the colour sum times the diffuse colour.
    layer->SetEmissive({0, 0, 0, 0});
    layer->SetAmbient({0, 0, 0, 1});
    layer->SetSpecular({0, 0, 0, 1});
    layer->SetDiffuse({1, 0.5f, 0.25f, 1});
    auto second = std::make_unique<TVantrelDefaultMaterialSource>();
    TVantrelLayeredMaterialSource layered;
    TVantrelLayeredMaterialSource other;
    auto* m = static_cast<TVantrelLayeredMaterial*>(layered.GetMaterial());
    // Two layered materials must not share a program name, or one could pick up the other's
    // program.
    EXPECT_NE(m->ProgramName(), static_cast<TVantrelLayeredMaterial*>(other.GetMaterial())->ProgramName());

    // No layers: only the first pass, which writes nothing but depth and a transparent black.
    DrawMaterial = m;
    Draw(Quad(), TMatrix3D::Identity(), {});
    // The mask drops the alpha byte, so only the colour has to be black.
    EXPECT_EQ(At(5, 5) & 0x00FFFFFFu, 0u) << Hex(At(5, 5));

    layered.AddLayer("gone", second.get());
    layered.AddLayer("colour", source.get());
    second.reset(); // its layer stays, without a material, and is skipped
    EXPECT_EQ(layered.Materials()->Item(0)->GetMaterial(), nullptr);
    EXPECT_EQ(m->GetMaterialItem(nullptr, 2), nullptr);
    Draw(Quad(), TMatrix3D::Identity(), {});
    // The unlit colour is the diffuse colour squared here: 0.5 gives 0.25 and 0.25 gives 0.0625.
    EXPECT_TRUE(Near(At(5, 5), Bgra({1, 0.25, 0.0625}), 2)) << Hex(At(5, 5));
    EXPECT_EQ(context->GetCurrentLayeredMaterial(), nullptr);
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

// Without lights the parallax and PBR programs leave only the emissive term: the full emissive
// colour for the parallax material, its PBR share (0.3) for the PBR one.
TEST_F(DefaultMaterialGL, ParallaxAndPBRSourcesDrawTheirEmissiveTermWithoutLights)
{
    // Factor is the share of the emissive colour expected on screen. For the red channel 0.8 this
    // means 204 with factor 1, and 0.24 * 255, rounded to 61, with factor 0.3.
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TVantrelDefaultMaterialSource>()> Make;
        double Factor;
    };
    const Case cases[] = {
        {"parallax", [] { return std::make_unique<TVantrelPOMMaterialSource>(); }, 1.0},
        {"PBR", [] { return std::make_unique<TVantrelPBRMaterialSource>(); }, 0.3},
    };
    for (const Case& c : cases) {
        source = c.Make();
        const TAlphaColorF emissive{0.8f, 0.5f, 0.2f, 1};
        source->SetEmissiveF(emissive);
        Draw(Quad(), TMatrix3D::Identity(), {});
        ASSERT_FALSE(source->Material()->GetErrorOnBuildingShader()) << c.Name;
        const uint32_t expected = Bgra(Rgb(emissive) * c.Factor);
        for (int p : {Size / 4, Size / 2, 3 * Size / 4}) {
            // Only the colour: the programs write the sampled albedo's alpha.
            EXPECT_TRUE(Near(At(p, p) | 0xFF000000, expected | 0xFF000000, 2))
                << c.Name << " at " << p << ": " << Hex(At(p, p)) << " expected " << Hex(expected);
        }
    }
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

// Every kind of material definition gives a source whose programs build on this context and
// draw, without lights, the emissive colour (its PBR share for the PBR kind).
TEST_F(DefaultMaterialGL, EveryKindOfDefinitionDrawsItsUnlitColour)
{
    using K = TMaterialDefKind;
    const TAlphaColorF emissive{0.8f, 0.5f, 0.2f, 1};
    for (bool texturing : {false, true})
        for (K kind : {K::mkDefault, K::mkColor, K::mkLambert, K::mkPhong, K::mkBlinnPhong, K::mkNormalMap,
                 K::mkBumpMap, K::mkVertexColor, K::mkCustom, K::mkPBR}) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " texturing " << texturing);
            TModelDef model(nullptr, nullptr);
            auto* def = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"));
            def->Kind = kind;
            def->Emissive = emissive;
            // Differs from the emissive colour, so a diffuse part leaking into the unlit result
            // would show.
            def->Diffuse = {0.1f, 0.2f, 0.3f, 1};
            def->UseTexturing = texturing;
            std::unique_ptr<fmx::TMaterialSource> made(TVantrelMaterial::CreateMaterial(nullptr, def));
            // The factory returns the general base type, while the fixture needs the default
            // material source. Ownership moves only after the cast is known to have worked: until
            // then made still deletes the object, and after release source takes over the same
            // one.
            auto* s = dynamic_cast<TVantrelDefaultMaterialSource*>(made.get());
            ASSERT_NE(s, nullptr);
            made.release();
            source.reset(s);
            Draw(Quad(), TMatrix3D::Identity(), {});
            ASSERT_FALSE(source->Material()->GetErrorOnBuildingShader());
            const uint32_t expected = Bgra(Rgb(emissive) * (kind == K::mkPBR ? 0.3 : 1.0));
            for (int p : {Size / 4, Size / 2, 3 * Size / 4})
                EXPECT_TRUE(Near(At(p, p) | 0xFF000000, expected | 0xFF000000, 2))
                    << "at " << p << ": " << Hex(At(p, p)) << " expected " << Hex(expected);
        }
}

} // namespace
} // namespace vantrel::materialtesting

namespace vantrel::materialtesting {
namespace {

using TSource = TVantrelDefaultMaterialSource;
using TMakeSource = std::function<std::unique_ptr<TSource>()>;

// Wraps the creation of one source class in a function returning the common base type, so that the
// table below can hold different classes side by side.
template <class S> TMakeSource MakerOf()
{
    return [] { return std::make_unique<S>(); };
}

struct TVariant {
    const char* Name;
    TMakeSource Make;
};
// GoogleTest finds this by argument type and prints the variant's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const TVariant& AVariant, std::ostream* AOut) { *AOut << AVariant.Name; }

// The names also become test names once everything but letters and digits is removed, as in
// "bumpmap", so they must stay different after that.
const TVariant Variants[] = {
    {"default", MakerOf<TVantrelDefaultMaterialSource>()},
    {"vertex colour", MakerOf<TVantrelVertexColorMaterialSource>()},
    {"Lambert", MakerOf<TVantrelLambertMaterialSource>()},
    {"Phong", MakerOf<TVantrelPhongMaterialSource>()},
    {"Blinn", MakerOf<TVantrelBlinnMaterialSource>()},
    {"normal map", MakerOf<TVantrelNormalMapMaterialSource>()},
    {"bump map", MakerOf<TVantrelBumpMapMaterialSource>()},
    {"parallax", MakerOf<TVantrelPOMMaterialSource>()},
    {"PBR", MakerOf<TVantrelPBRMaterialSource>()},
};

struct TRecipe {
    std::string Name;
    std::function<void(TSource&)> Apply;
};

// Each switch of the source on its own over the variant's start values, the switches turned off
// again, and the orders in which the factory writes them (texturing off after reflections).
std::vector<TRecipe> Recipes()
{
    using M = TVantrelShadingModel;
    // The first entry changes nothing. If it fails, the variant's start values are at fault and
    // not a particular switch.
    std::vector<TRecipe> r = {
        {"as made", [](TSource&) {}},
        {"unlit", [](TSource& s) { s.SetUseLighting(false); }},
        {"specular", [](TSource& s) { s.SetUseSpecular(true); }},
        {"no specular", [](TSource& s) { s.SetUseSpecular(false); }},
        {"texturing off", [](TSource& s) { s.SetUseTexturing(false); }},
        {"texture 0", [](TSource& s) { s.SetUseTexture0(true); }},
        {"texture 0 off", [](TSource& s) { s.SetUseTexture0(false); }},
        {"displacement", [](TSource& s) { s.SetUseDisplacementMapping(true); }},
        {"normal map", [](TSource& s) { s.SetUseNormalMapping(true); }},
        {"specular map", [](TSource& s) { s.SetUseSpecularMapping(true); }},
        {"emissive texture", [](TSource& s) { s.SetUseEmissiveTexture(true); }},
        {"depth map", [](TSource& s) { s.SetUseDepthMap(true); }},
        {"parallax occlusion", [](TSource& s) { s.SetUseParallaxOcclusion(true); }},
        {"parallax occlusion off", [](TSource& s) { s.SetUseParallaxOcclusion(false); }},
        {"PBR albedo", [](TSource& s) { s.SetUsePBRAlbedoTexture(true); }},
        {"PBR metallic", [](TSource& s) { s.SetUsePBRMetallicTexture(true); }},
        {"PBR roughness", [](TSource& s) { s.SetUsePBRRoughnessTexture(true); }},
        {"PBR AO", [](TSource& s) { s.SetUsePBRAOTexture(true); }},
        {"PBR emissive", [](TSource& s) { s.SetUsePBREmissiveTexture(true); }},
        {"PBR specular", [](TSource& s) { s.SetUsePBRSpecularTexture(true); }},
        {"PBR specular, texturing off",
            [](TSource& s) {
                s.SetUsePBRSpecularTexture(true);
                s.SetUseTexturing(false);
            }},
        {"vertex colour", [](TSource& s) { s.SetUseVertexColor(true); }},
        {"colour clipping", [](TSource& s) { s.SetUseColorClipping(true); }},
        {"alpha cut-off", [](TSource& s) { s.SetUseAlphaCutoff(true); }},
        {"shadows", [](TSource& s) { s.SetShadows(true); }},
        {"variance shadows",
            [](TSource& s) {
                s.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
                s.SetShadows(true);
            }},
        {"reflections", [](TSource& s) { s.SetReflections(true); }},
        {"refractions", [](TSource& s) { s.SetRefractions(true); }},
        {"reflections and refractions",
            [](TSource& s) {
                s.SetReflections(true);
                s.SetRefractions(true);
            }},
        {"reflections, then texturing off",
            [](TSource& s) {
                s.SetReflections(true);
                s.SetUseTexturing(false);
                s.SetUseTexture0(false);
            }},
        {"refractions, then texturing off",
            [](TSource& s) {
                s.SetRefractions(true);
                s.SetUseTexturing(false);
                s.SetUseTexture0(false);
            }},
        {"environment", [](TSource& s) { s.SetEnvironment(true); }},
        {"environment, then texturing off",
            [](TSource& s) {
                s.SetEnvironment(true);
                s.SetUseTexturing(false);
            }},
        {"Lambert model", [](TSource& s) { s.SetShadingModel(M::smLambert); }},
        {"Phong model", [](TSource& s) { s.SetShadingModel(M::smPhong); }},
        {"Blinn-Phong model", [](TSource& s) { s.SetShadingModel(M::smBlinnPhong); }},
        {"PBR model", [](TSource& s) { s.SetShadingModel(M::smPBR); }},
        {"PBR model, specular texture",
            [](TSource& s) {
                s.SetShadingModel(M::smPBR);
                s.SetUseTexturing(true);
                s.SetUsePBRSpecularTexture(true);
            }},
    };
    // Captures t by value because the functions run long after this loop has ended; a reference
    // would be dangling by then. Value 0 is left out, so the list covers 1 up to tmUncharted2.
    for (int t = 1; t <= static_cast<int>(TVantrelTonemapping::tmUncharted2); ++t)
        r.push_back({"tone mapping " + std::to_string(t),
            [t](TSource& s) { s.SetTonemapping(static_cast<TVantrelTonemapping>(t)); }});
    return r;
}

class MaterialSwitchesGL : public DefaultMaterialGL, public ::testing::WithParamInterface<TVariant>
{
protected:
    // Draws the cube with one point light; the failure's text, empty when the programs built.
    std::string DrawOnce()
    {
        try {
            Draw(Cube(), CubeModel(), {Light(1)});
        } catch (const fmx::Exception& e) {
            // Closes the scene that the exception left open and clears the pending GL errors, so
            // that the next combination starts afresh in the same context.
            context->EndScene();
            gltest::DrainGLErrors();
            return e.Message().substr(0, 300);
        }
        // A material may also be skipped without an exception, leaving only its error flag;
        // reporting it keeps such a case from looking like success.
        return source->Material()->GetErrorOnBuildingShader() ? "skipped after a failure" : "";
    }
};

// Every switch through the material classes, with the texture slots as the write leaves them and
// after the source refreshed its slots: each program compiles and links.
TEST_P(MaterialSwitchesGL, EverySwitchBuildsItsPrograms)
{
    // Failures are collected and checked once at the end, so a single run lists every broken
    // combination instead of stopping at the first.
    std::vector<std::string> failures;
    for (const TRecipe& recipe : Recipes())
        for (bool refresh : {false, true}) {
            // A new source for every recipe and both refresh settings, so that each recipe acts on
            // the variant's own start values.
            source = GetParam().Make();
            recipe.Apply(*source);
            if (refresh) source->UpdateDefaultBitmaps();
            const std::string failure = DrawOnce();
            if (!failure.empty()) failures.push_back(recipe.Name + (refresh ? " (refreshed)" : "") + ": " + failure);
        }
    EXPECT_THAT(failures, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, MaterialSwitchesGL, ::testing::ValuesIn(Variants), [](const ::testing::TestParamInfo<TVariant>& AInfo) {
        // GoogleTest does not accept spaces in test names, so only letters and digits are kept.
        // The cast to unsigned char is needed because isalnum is undefined for negative char
        // values.
        std::string name;
        for (const char* c = AInfo.param.Name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// The factory's kinds with and without a diffuse texture, each with reflections, refractions or
// neither, drawn with a light: every program compiles and links.
TEST_F(DefaultMaterialGL, FactoryKindsWithReflectionOrRefractionBuildTheirPrograms)
{
    using K = TMaterialDefKind;
    std::vector<std::string> failures;
    for (K kind : {K::mkDefault, K::mkColor, K::mkLambert, K::mkPhong, K::mkBlinnPhong, K::mkNormalMap, K::mkBumpMap,
             K::mkVertexColor, K::mkCustom, K::mkPBR})
        for (bool diffuse : {false, true})
            for (int passes = 0; passes < 3; ++passes) {
                TModelDef model(nullptr, nullptr);
                auto* def = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"));
                def->Kind = kind;
                // The pass number picks the effect: 0 is neither, 1 reflection, 2 refraction. Each
                // power goes with its switch, 0.5 when on and 0 when off. Ten kinds, with and
                // without a texture, make 60 combinations.
                def->UseReflection = passes == 1;
                def->ReflectionPower = passes == 1 ? 0.5f : 0.0f;
                def->UseRefraction = passes == 2;
                def->RefractionPower = passes == 2 ? 0.5f : 0.0f;
                if (diffuse) def->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
                std::unique_ptr<fmx::TMaterialSource> made(TVantrelMaterial::CreateMaterial(nullptr, def));
                auto* s = dynamic_cast<TVantrelDefaultMaterialSource*>(made.get());
                ASSERT_NE(s, nullptr);
                made.release();
                source.reset(s);
                std::string failure;
                try {
                    Draw(Cube(), CubeModel(), {Light(1)});
                } catch (const fmx::Exception& e) {
                    // The exception skipped the end of Draw, so the scene is ended here before the
                    // loop draws again. Only the first 300 characters of the message are kept,
                    // which keeps the final list readable.
                    context->EndScene();
                    gltest::DrainGLErrors();
                    failure = e.Message().substr(0, 300);
                }
                if (!failure.empty())
                    failures.push_back("kind " + std::to_string(static_cast<int>(kind)) + (diffuse ? " textured" : "") +
                        (passes == 1 ? " reflection" : "") + (passes == 2 ? " refraction" : "") + ": " + failure);
            }
    EXPECT_THAT(failures, ::testing::IsEmpty());
}

} // namespace
} // namespace vantrel::materialtesting
