/*
 * Finds the image a pass material draws over and supplies what the screen programs that light the
 * scene share. A program needs the record text ahead of PassLightFunctions, whose functions take a
 * Light parameter. CopyEnabledShaderLights gathers the light data for it on the CPU side.
 */
#include "lib/passes/pass_materials.h"

#include "lib/context/context.h"
#include "lib/passes/pass_controller.h"
#include "lib/materials/material_glsl.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

fmx::TTexture* TVantrelRenderPassMaterial::GetPreviousRenderTexture(fmx::TContext3D* AContext)
{
    // The image is looked up in order: the pass's previous renderer, the viewport's main renderer,
    // then the context's current texture. A renderer without a composite texture also falls
    // through to the context; a context of another class gives null.
    TVantrelRenderPassController* pass = FSource ? FSource->GetOwnerPass() : nullptr;
    if (pass && pass->GetViewport()) {
        TRenderer* renderer = pass->GetPreviousRenderer();
        if (!renderer) renderer = pass->GetViewport()->GetMainPassRenderer();
        if (renderer) {
            TRenderer* from = renderer->GetAttachedRenderer() ? renderer->GetAttachedRenderer() : renderer;
            if (from->GetCompositeTexture()) return from->GetCompositeTexture()->GetTexture();
        }
    }
    auto* c = dynamic_cast<TVantrelContext*>(AContext);
    return c ? c->GetCurrentTexture() : nullptr;
}

namespace detail {

const std::string& PassLightStruct()
{
    // The block member type of the default material: one text for the std140 record of
    // TVantrelShaderLight in every program.
    static const std::string text = TVantrelGLSLLightType(nullptr).ToString();
    return text;
}

// getAttenuation needs the distance and half vector from GetLightDir, so that runs first. For a
// spot light the negated half vector points from light to surface, and its dot product with the
// light direction is the cosine compared with the cutoff.
const char* const PassLightFunctions = R"(float GetDirLightDir(Light ALight, vec3 APosition, out vec4 ADirection)
{
  ADirection = -ALight._Direction;
  return length(ALight._Position.xyz - APosition);
}
float GetPointLightDir(Light ALight, vec3 APosition, out vec4 ADirection, out vec3 AHalfVector)
{
  vec3 l_VP = ALight._Position.xyz - APosition;
  ADirection = vec4(normalize(l_VP), 0.0);
  AHalfVector = normalize(l_VP - APosition);
  return length(l_VP);
}
float GetSpotLightDir(Light ALight, vec3 APosition, out vec4 ADirection, out vec3 AHalfVector)
{
  vec3 l_VP = ALight._Position.xyz - APosition;
  ADirection = -ALight._Direction;
  AHalfVector = normalize(l_VP);
  return length(l_VP);
}
float GetLightDir(Light ALight, vec3 APosition, out vec4 ADirection, out vec3 AHalfVector)
{
  if (ALight._LightType == 0) {
    AHalfVector = vec3(0.0);
    return GetDirLightDir(ALight, APosition, ADirection);
  }
  if (ALight._LightType == 1)
    return GetPointLightDir(ALight, APosition, ADirection, AHalfVector);
  return GetSpotLightDir(ALight, APosition, ADirection, AHalfVector);
}
float getAttenuation(Light ALight, float ADistance, vec3 AHalfVector)
{
  float l_Attenuation = 1.0 / (CONSTANT + LINEAR * ADistance + QUADRATIC * ADistance * ADistance);
  if (ALight._LightType == 2) {
    float l_Spot = dot(-AHalfVector, normalize(ALight._Direction.xyz));
    l_Attenuation *= l_Spot < ALight._SpotCosCutoff ? 0.0 : pow(l_Spot, ALight._SpotExponent);
  }
  return l_Attenuation;
}
)";

int32_t CopyEnabledShaderLights(const TVantrelContext& AContext, TVantrelShaderLight (&ALights)[8])
{
    int32_t n = 0;
    for (const TVantrelShaderLight& light : AContext.GetShaderLights()) {
        // Tested before the copy, so a ninth enabled light cannot write past the array. Disabled
        // lights take no slot, and entries from n on keep the caller's contents.
        if (n == 8) break;
        if (light.Enabled != 0) ALights[n++] = light;
    }
    return n;
}

} // namespace detail

} // namespace vantrel
