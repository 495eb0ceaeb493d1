#pragma once
// The GLSL 4.30 texts of the sky box's five shaders, joined from shared pieces (the uniform
// block, the outputs, the fog function) so that every program declares the same block.

#include <string>

namespace vantrel::skybox_glsl {

std::string CubeMapVertexShader();    // "SkyBox-%d.fvs"
std::string ProceduralVertexShader(); // "SkyBoxProc-%d.fvs", also the blank program's
std::string CubeMapPixelShader();     // "SkyBox-%d.fps"
std::string ProceduralPixelShader();  // "SkyBoxProc-%d.fps"
std::string BlankPixelShader();       // "SkyBoxBlank-%d.fps"

} // namespace vantrel::skybox_glsl
