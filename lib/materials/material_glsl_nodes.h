#pragma once
// The statement and function-library nodes of the default material's programs. Each stands at a
// fixed place of a stage's tree, tests its builder's defines itself and writes a fixed piece of
// GLSL (empty while its gate is closed).

#include <string>

#include "lib/materials/material_glsl.h"

namespace vantrel {

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are class names, which cannot stand in parentheses
#define VANTREL_GLSL_NODE(Name, Base)                                                                                  \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        std::string ToString() const override;                                                                         \
    };
// NOLINTEND(bugprone-macro-parentheses)

// Function libraries.
VANTREL_GLSL_NODE(TVantrelGLSLTransformFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetTextureFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLPackingFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetDirLightDirectionFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetPointLightDirectionFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetSpotLightDirectionFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetLightDirectionFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetSpotFalloffFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetLightAttenuationFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetShadingFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLGetTextureAtlasFuncNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLBasicShadowFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLBumpFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLPOMFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLPBRFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLToneMappingFuncsNode, TVantrelDeclarationNode)
VANTREL_GLSL_NODE(TVantrelGLSLFogFuncNode, TVantrelDeclarationNode)

// Statements of main.
VANTREL_GLSL_NODE(TVantrelGLSLMatricesOutNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetVertexPositionNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLDisplacementMappingGetNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLDisplacementMappingApplyNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLClippingPlaneGetNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLVertexShaderOutputNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAdjustPointSizeNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLVertexPositionOutputNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLClippingPlaneNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLSpecularColorNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLEmissiveColorNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetTransfVertPosNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetNormalNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetFragViewDirNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLTextureCoordsNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLPOMApplyNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetBumpNormalNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLPBRPrepareNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetLightShadingNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLLightingSumNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAddShadowNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLGetBaseColorNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAlphaCutoffNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLSpecularMapNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAddEnvironmentNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAddReflectionNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLAddRefractionNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLMergedColorOutputNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLTonemappingNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLBrightnessColorNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLFragColorOutputNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLColorClipNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLFogApplyNode, TVantrelNodeEntity)
VANTREL_GLSL_NODE(TVantrelGLSLWeightedBlendedOITNode, TVantrelNodeEntity)

#undef VANTREL_GLSL_NODE

// "for(int i = 0; i < _LightsCount; i++)" built from nodes; written only with "LIGHTING" and
// without "DEFERRED". Needs the "_LightsCount" member of the uniform block in the globals.
class TVantrelGLSLLightsLoopNode : public TVantrelGLSLForLoopNode
{
public:
    explicit TVantrelGLSLLightsLoopNode(TVantrelNodeBuilder* builder);
    std::string ToString() const override;
};

// The ten tone-mapping defines in the order they are tested; the first one defined wins.
extern const char* const ToneMappingDefines[10];
// The first tone-mapping define of the builder; null when none.
const char* ActiveToneMapping(const TVantrelNodeBuilder& builder);

} // namespace vantrel
