#pragma once
// The GLSL builders of the default material: one per stage, each building its fixed tree of
// frame nodes (version line, structs, attributes, uniforms, varyings, functions, outputs, main)
// around the statement nodes of material_glsl_nodes.h. The text is a pure function of the tree
// and the defines: equal inputs give byte-equal programs, so programs may be cached by text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/texturing.h"
#include "lib/materials/material_nodes.h"

namespace vantrel {

// ---------------------------------------------------------------- serialisation

// "type name[count] = value" as switched; `override` replaces the definition's value when set.
std::string DeclarationText(const TVantrelShaderNodeVariable& definition, const TVantrelShaderValue& override,
    bool withType, bool withInitialiser);
// A GLSL literal: "1.0", "vec3(0.50, 1.00, 2.00)", "true", ...
std::string ConstantText(const TVantrelShaderValue& value);

// ---------------------------------------------------------------- frame nodes

class TVantrelGLSLPragma : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override { return "#version 430\r\n\r\n\r\n"; }
};

// A declared variable written as its declaration (type, name, initialiser); no terminator.
class TVantrelGLSLVariable : public TVantrelVariableNode
{
public:
    explicit TVantrelGLSLVariable(TVantrelNodeBuilder* builder) : TVantrelVariableNode(builder)
    {
        FDefinition._Type = TVantrelShaderNodeVariableType::stInt;
    }
    std::string ToString() const override;
    static std::unique_ptr<TVantrelGLSLVariable> Build(
        TVantrelNodeBuilder* builder, const std::string& name, TVantrelShaderNodeVariableType type);
};

class TVantrelGLSLConstantValue : public TVantrelConstantNode
{
public:
    using TVantrelConstantNode::TVantrelConstantNode;
    std::string ToString() const override { return ConstantText(Value); }
    static std::unique_ptr<TVantrelGLSLConstantValue> Build(
        TVantrelNodeBuilder* builder, const std::string& name, const TVantrelShaderValue& value);
};

enum class TVantrelGLSLLayoutKind : uint8_t { LayoutInput, LayoutOutput };

class TVantrelGLSLLayoutLocation : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override;
    TVantrelGLSLLayoutKind Kind = TVantrelGLSLLayoutKind::LayoutInput;
    bool IsLayout = true;
    int32_t Index = 0;
    std::unique_ptr<TVantrelGLSLVariable> Variable;
};

// "struct Id{ members };" from its gated variable members.
class TVantrelGLSLStructType : public TVantrelStructTypeNode
{
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
    std::string ToString() const override;
};

class TVantrelGLSLLocalsStructNode : public TVantrelGLSLStructType
{
public:
    explicit TVantrelGLSLLocalsStructNode(TVantrelNodeBuilder* builder) : TVantrelGLSLStructType(builder)
    {
        FId = "TLocals";
    }
};
class TVantrelGLSLVertexShaderLocalsStructNode : public TVantrelGLSLLocalsStructNode
{
public:
    explicit TVantrelGLSLVertexShaderLocalsStructNode(TVantrelNodeBuilder* builder);
};
class TVantrelGLSLFragmentShaderLocalsStructNode : public TVantrelGLSLLocalsStructNode
{
public:
    explicit TVantrelGLSLFragmentShaderLocalsStructNode(TVantrelNodeBuilder* builder);
};

// Initialises the members of LOCALS that have a value.
class TVantrelGLSLLocalsNode : public TVantrelDeclarationNode
{
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
    std::string ToString() const override;
    TVantrelGLSLLocalsStructNode* Struct = nullptr; // not owned
};
class TVantrelGLSLVertexShaderLocalsNode : public TVantrelGLSLLocalsNode
{
public:
    using TVantrelGLSLLocalsNode::TVantrelGLSLLocalsNode;
};
class TVantrelGLSLLightingLocalsNode : public TVantrelGLSLLocalsNode
{
public:
    using TVantrelGLSLLocalsNode::TVantrelGLSLLocalsNode;
};

// The vertex attributes; their names are the interface to the mesh buffers.
class TVantrelGLSLAttributesNode : public TVantrelDeclarationNode
{
public:
    explicit TVantrelGLSLAttributesNode(TVantrelNodeBuilder* builder);
    std::string ToString() const override;
};

enum class TVantrelGLSLInOutMode : uint8_t { VaryingIn, VaryingOut };

class TVantrelGLSLInOutNode : public TVantrelGLSLStructType
{
public:
    TVantrelGLSLInOutNode(TVantrelNodeBuilder* builder, TVantrelGLSLInOutMode mode);
    std::string ToString() const override;
    TVantrelGLSLInOutMode Mode;
};

class TVantrelGLSLMainNode : public TVantrelEntryPointNode
{
public:
    using TVantrelEntryPointNode::TVantrelEntryPointNode;
    std::string ToString() const override;
};

// One sampler or image uniform; an Id such as "PoolTexture[4]" declares an array.
class TVantrelGLSLTextureUniformNode : public TVantrelNodeEntity
{
public:
    explicit TVantrelGLSLTextureUniformNode(TVantrelNodeBuilder* builder) : TVantrelNodeEntity(builder)
    {
        FId = "Texture0";
    }
    std::string ToString() const override;
    TVantrelTextureKind TextureKind = TVantrelTextureKind::Texture2D;
    bool IsUnsigned = false;
};

class TVantrelGLSLForLoopNode : public TVantrelForLoopNode
{
public:
    using TVantrelForLoopNode::TVantrelForLoopNode;
    std::string ToString() const override;
};

// ---------------------------------------------------------------- uniform block and its structs

class TVantrelGLSLUBO : public TVantrelDeclarationNode
{
public:
    // Takes its binding from the builder's block counter.
    explicit TVantrelGLSLUBO(TVantrelNodeBuilder* builder);
    TVantrelGLSLUBO(TVantrelNodeBuilder* builder, uintptr_t referenceId);
    std::string ToString() const override;
    int32_t Binding = 0;
};

// "ShaderData": the default material's per-draw data (std140, 6352 bytes; see shader_data.h).
class TVantrelGLSLUBOShaderData : public TVantrelGLSLUBO
{
public:
    explicit TVantrelGLSLUBOShaderData(TVantrelNodeBuilder* builder);
};

class TVantrelGLSLLightType : public TVantrelGLSLStructType
{
public:
    explicit TVantrelGLSLLightType(TVantrelNodeBuilder* builder);
};
class TVantrelGLSLTextureType : public TVantrelGLSLStructType
{
public:
    explicit TVantrelGLSLTextureType(TVantrelNodeBuilder* builder);
};
class TVantrelGLSLMaterialType : public TVantrelGLSLStructType
{
public:
    explicit TVantrelGLSLMaterialType(TVantrelNodeBuilder* builder);
};
class TVantrelGLSLPassDataType : public TVantrelGLSLStructType
{
public:
    explicit TVantrelGLSLPassDataType(TVantrelNodeBuilder* builder);
};

// ---------------------------------------------------------------- builders

class TVantrelGLSLNodeBuilder : public TVantrelNodeBuilder
{
public:
    const std::string& Vendor() const { return FVendor; }
    const std::string& Renderer() const { return FRenderer; }
    const std::string& Version() const { return FVersion; }
    const std::vector<std::string>& Extensions() const { return FExtensions; }

    // Frees every texture uniform of the program; the material then adds those it binds.
    void ClearTextureUniforms();
    TVantrelGLSLTextureUniformNode* AddTextureUniform(
        const std::string& name, TVantrelTextureKind kind = TVantrelTextureKind::Texture2D, bool isUnsigned = false);

protected:
    using TVantrelNodeBuilder::TVantrelNodeBuilder;
    // The context's vendor, renderer, version and extensions become defines (upper case).
    void SetupDefines() override;
    // The four shared structs and the locals struct into Types, the block into Uniforms.
    void BuildCommonGlobals(std::unique_ptr<TVantrelGLSLLocalsStructNode> locals);

    std::string FVendor, FRenderer, FVersion;
    std::vector<std::string> FExtensions;
};

class TVantrelGLSLVertexShader : public TVantrelGLSLNodeBuilder
{
public:
    explicit TVantrelGLSLVertexShader(fmx::TMaterial* material);

protected:
    void SetupDefines() override;
    void BuildNodes() override;
};

class TVantrelGLSLFragmentShader : public TVantrelGLSLNodeBuilder
{
public:
    explicit TVantrelGLSLFragmentShader(fmx::TMaterial* material);

protected:
    void SetupDefines() override;
    void BuildNodes() override;
};

} // namespace vantrel
