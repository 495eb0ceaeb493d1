// Lights and cameras: type, colour and attenuation of a light from its technique_common (the
// values some exporters write into the light's extra override the colour), projection and
// view values of a camera from its optics.

#include "lib/formats/dae/dae_model.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/core/checked_reader.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

namespace vantrel {

using namespace dae;

namespace {

bool Present(const fmx::TXMLChildElement& AElement) { return AElement && AElement.HasChildNodes(); }

// A value that is not a number, or a missing element, keeps the default.
void ReadOptional(const fmx::TXMLChildElement& AParent, std::string_view ATag, Single& AValue)
{
    if (!AParent) return;
    fmx::TXMLChildElement child = AParent.FirstElementView(ATag);
    float v = 0;
    if (child && fmx::ParseFloatWord(fmx::TrimBlanks(child.Text()), v)) AValue = v;
}

// The ids of one library made unique: ids name the components built from the entries, and two
// components of one model cannot share a name. Some exporters write a light or camera twice
// under one id; the second gets the first free "_<n>" suffix, and references find the first.
class TOwnIds
{
public:
    std::string Own(std::string AId)
    {
        if (AId.empty() || FTaken.insert(AId).second) return AId;
        int& n = FNext[AId];
        std::string candidate;
        do candidate = AId + "_" + std::to_string(++n);
        while (!FTaken.insert(candidate).second);
        return candidate;
    }

private:
    std::unordered_set<std::string> FTaken;
    std::unordered_map<std::string, int> FNext;
};

} // namespace

void TDAEModel::LoadLights(TXMLLibrary_lights_type& ALibrary)
{
    // Read in place: nothing below a light is wrapped.
    TOwnIds ids;
    for (auto& element : ALibrary.Elements("light")) {
        auto light = std::make_unique<TLightDef>(nullptr);
        light->SetId(ids.Own(std::string(element.AttributeText("id"))));
        const fmx::TXMLChildElement common = element.FirstElementView("technique_common");
        fmx::TXMLChildElement kind;
        if (common) {
            if (Present(common.FirstElementView("directional"))) {
                light->LightType = TLightType::Directional;
                kind = common.FirstElementView("directional");
            } else if (Present(common.FirstElementView("spot"))) {
                light->LightType = TLightType::Spot;
                kind = common.FirstElementView("spot");
            } else {
                light->LightType = TLightType::Point;
                kind = common.FirstElementView("point");
                if (!kind) kind = common.FirstElementView("ambient");
            }
        }
        if (kind && light->LightType != TLightType::Directional && kind.LocalName() != "ambient") {
            ReadOptional(kind, "constant_attenuation", light->ConstantAttenuation);
            ReadOptional(kind, "linear_attenuation", light->LinearAttenuation);
            ReadOptional(kind, "quadratic_attenuation", light->QuadraticAttenuation);
        }
        TAlphaColorF colour = light->Diffuse;
        if (kind)
            if (fmx::TXMLChildElement c = kind.FirstElementView("color")) {
                const TSingleArray v = ReadFloats(c.Text());
                if (v.size() >= 3) colour = TAlphaColorF{v[0], v[1], v[2], 1};
            }
        const fmx::TXMLChildElement extra = element.FirstElementView("extra");
        const fmx::TXMLChildElement technique = extra ? extra.FirstElementView("technique") : fmx::TXMLChildElement();
        if (technique) {
            // Matched in place, letter case aside: an exporter's technique holds dozens of others.
            static constexpr std::string_view names[] = {"red", "green", "blue", "spotsize", "spotblend", "energy"};
            for (auto& child : technique.Elements()) {
                const std::string_view tag = child.LocalName();
                size_t known = std::size(names);
                for (size_t k = 0; k < std::size(names) && known == std::size(names); ++k)
                    if (tag.size() == names[k].size() && fmx::SameText(tag, names[k])) known = k;
                if (known == std::size(names)) continue;
                float v = 0;
                if (!fmx::ParseFloatWord(fmx::TrimBlanks(child.Text()), v))
                    Fail("\"" + std::string(child.Text()) + "\" is not a number in <" + std::string(tag) +
                        "> of light \"" + light->Id() + "\"");
                switch (known) {
                case 0: colour.R = v; break;
                case 1: colour.G = v; break;
                case 2: colour.B = v; break;
                // The spot size is the whole cone's angle in degrees; the cut-off is measured
                // from the axis.
                case 3: light->SpotCutOff = v / 2; break;
                case 4: light->SpotExponent = v; break;
                default: light->Intensity = v; break;
                }
            }
        }
        colour.A = 1;
        light->Diffuse = colour;
        AddLight(std::move(light));
    }
}

void TDAEModel::LoadCameras(TXMLLibrary_cameras_type& ALibrary)
{
    TOwnIds ids;
    for (auto& element : ALibrary.Elements("camera")) {
        auto camera = std::make_unique<TCameraDef>(nullptr);
        camera->SetId(ids.Own(std::string(element.AttributeText("id"))));
        const fmx::TXMLChildElement none;
        const fmx::TXMLChildElement optics = element.FirstElementView("optics");
        const fmx::TXMLChildElement common = optics ? optics.FirstElementView("technique_common") : none;
        const fmx::TXMLChildElement perspective = common ? common.FirstElementView("perspective") : none;
        const fmx::TXMLChildElement orthographic = common ? common.FirstElementView("orthographic") : none;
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
