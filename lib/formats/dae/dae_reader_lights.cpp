// Lights and cameras: type, colour and attenuation of a light from its technique_common (the
// values some exporters write into the light's extra override the colour), projection and
// view values of a camera from its optics.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/checked_reader.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

namespace vantrel {

using namespace dae;

namespace {

bool Present(const std::shared_ptr<fmx::TXMLNode>& ANode) { return ANode && ANode->HasChildNodes(); }

// A value that is not a number, or a missing element, keeps the default.
void ReadOptional(const std::shared_ptr<fmx::TXMLNode>& AParent, std::string_view ATag, Single& AValue)
{
    if (!AParent) return;
    auto child = FindChild(*AParent, ATag);
    float v = 0;
    if (child && fmx::ParseFloatWord(fmx::TrimBlanks(child->Text()), v)) AValue = v;
}

} // namespace

void TDAEModel::LoadLights(TXMLLibrary_lights_type& ALibrary)
{
    for (const auto& element : ChildElements(ALibrary, "light")) {
        auto light = std::make_unique<TLightDef>(nullptr);
        light->SetId(Attr(*element, "id"));
        auto common = FindChild(*element, "technique_common");
        std::shared_ptr<fmx::TXMLNode> kind;
        if (common) {
            if (Present(FindChild(*common, "directional"))) {
                light->LightType = TLightType::Directional;
                kind = FindChild(*common, "directional");
            } else if (Present(FindChild(*common, "spot"))) {
                light->LightType = TLightType::Spot;
                kind = FindChild(*common, "spot");
            } else {
                light->LightType = TLightType::Point;
                kind = FindChild(*common, "point");
                if (!kind) kind = FindChild(*common, "ambient");
            }
        }
        if (kind && light->LightType != TLightType::Directional && kind->LocalName() != "ambient") {
            ReadOptional(kind, "constant_attenuation", light->ConstantAttenuation);
            ReadOptional(kind, "linear_attenuation", light->LinearAttenuation);
            ReadOptional(kind, "quadratic_attenuation", light->QuadraticAttenuation);
        }
        TAlphaColorF colour = light->Diffuse;
        if (kind)
            if (auto c = FindChild(*kind, "color")) {
                const TSingleArray v = ReadFloats(c->Text());
                if (v.size() >= 3) colour = TAlphaColorF{v[0], v[1], v[2], 1};
            }
        auto extra = FindChild(*element, "extra");
        auto technique = extra ? FindChild(*extra, "technique") : nullptr;
        if (technique) {
            for (const auto& child : ChildElements(*technique)) {
                const std::string name = LowerCase(child->LocalName());
                static const char* const names[] = {"red", "green", "blue", "spotsize", "spotblend", "energy"};
                bool known = false;
                for (const char* n : names) known = known || name == n;
                if (!known) continue;
                float v = 0;
                if (!fmx::ParseFloatWord(fmx::TrimBlanks(child->Text()), v))
                    Fail("\"" + child->Text() + "\" is not a number in <" + child->LocalName() + "> of light \"" +
                        light->Id() + "\"");
                if (name == "red")
                    colour.R = v;
                else if (name == "green")
                    colour.G = v;
                else if (name == "blue")
                    colour.B = v;
                // The spot size is the whole cone's angle in degrees; the cut-off is measured
                // from the axis.
                else if (name == "spotsize")
                    light->SpotCutOff = v / 2;
                else if (name == "spotblend")
                    light->SpotExponent = v;
                else
                    light->Intensity = v;
            }
        }
        colour.A = 1;
        light->Diffuse = colour;
        AddLight(std::move(light));
    }
}

void TDAEModel::LoadCameras(TXMLLibrary_cameras_type& ALibrary)
{
    for (const auto& element : ChildElements(ALibrary, "camera")) {
        auto camera = std::make_unique<TCameraDef>(nullptr);
        camera->SetId(Attr(*element, "id"));
        auto optics = FindChild(*element, "optics");
        auto common = optics ? FindChild(*optics, "technique_common") : nullptr;
        auto perspective = common ? FindChild(*common, "perspective") : nullptr;
        auto orthographic = common ? FindChild(*common, "orthographic") : nullptr;
        if (Present(perspective)) {
            camera->_Type = TCameraType::PerspectiveCamera;
            ReadOptional(perspective, "xfov", camera->FOV);
            ReadOptional(perspective, "aspect_ratio", camera->AspectRatio);
            ReadOptional(perspective, "znear", camera->NearPlane);
            ReadOptional(perspective, "zfar", camera->FarPlane);
        } else if (Present(orthographic)) {
            camera->_Type = TCameraType::OrthographicCamera;
            ReadOptional(orthographic, "xmag", camera->FOV);
            ReadOptional(orthographic, "aspect_ratio", camera->AspectRatio);
            ReadOptional(orthographic, "znear", camera->NearPlane);
            ReadOptional(orthographic, "zfar", camera->FarPlane);
        } else {
            Fail("unsupported camera type (camera \"" + camera->Id() + "\")");
        }
        AddCamera(std::move(camera));
    }
}

} // namespace vantrel
