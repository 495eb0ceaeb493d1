#pragma once
// The language-neutral half of shader generation: a builder owns a tree of nodes whose texts,
// concatenated in tree order, form one shader stage. Named defines switch nodes on and off while
// the text is generated; they are never written into the program as preprocessor lines.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/math/colors.h"
#include "framework/math/math3d.h"

namespace fmx {
class TMaterial;
}

namespace vantrel {

enum class TVantrelShaderNodeVariableType : uint8_t {
    stCustom,
    stInt,
    stFloat,
    stBool,
    stBVec2,
    stBVec3,
    stBVec4,
    stIVec2,
    stIVec3,
    stIVec4,
    stUVec2,
    stUVec3,
    stUVec4,
    stVec2,
    stVec3,
    stVec4,
    stMat33,
    stMat44,
    stSampler2D,
    stSamplerCube,
    stSampler3D,
    stStruct
};

// A define's value. Only its presence gates nodes; the typed comparison reads the value.
using TVantrelDefineValue = std::variant<int32_t, int64_t, bool, double>;

// A constant in generated code; monostate is the empty value.
using TVantrelShaderValue = std::variant<std::monostate, int32_t, int64_t, bool, double, fmx::TPoint, fmx::TPointF,
    fmx::TPoint3D, fmx::TVector3D, fmx::TAlphaColorF, fmx::TMatrix, fmx::TMatrix3D>;

inline bool IsEmpty(const TVantrelShaderValue& v) { return std::holds_alternative<std::monostate>(v); }

struct TVantrelShaderNodeVariable {
    std::string Name;
    TVantrelShaderNodeVariableType _Type = TVantrelShaderNodeVariableType::stCustom;
    std::string TypeName; // the type's name for stCustom
    TVantrelShaderValue Value;
    bool IsArray = false;
    int32_t ArrayCount = 0;
};

enum class TVantrelDefOp : uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TVantrelShaderNodeOperator : uint8_t {
    snopUndefined,
    snopGrouping,
    snopArraySubscript,
    snopFuncCall,
    snopFieldSel,
    snopPostInc,
    snopPostDec,
    snopPreInc,
    snopPreDec,
    snopADD,
    snopSUB,
    snopMUL,
    snopDIV,
    snopSignPos,
    snopSignNeg,
    snopNOT,
    snopEQ,
    snopUNEQ,
    snopGT,
    snopGEQ,
    snopLT,
    snopLEQ,
    snopLogAND,
    snopLogOR,
    snopLogXOR,
    snopSelection,
    snopAssign,
    snopAddAssign,
    snopSubAssign,
    snopMulAssign,
    snopDivAssign
};

class TVantrelNodeBuilder;
class TVantrelCompositeNode;
class TVantrelGlobalsNode;
class TVantrelEntryPointNode;
class TVantrelSurfaceShaderNode;

// ---------------------------------------------------------------- nodes

class TVantrelNodeEntity
{
public:
    explicit TVantrelNodeEntity(TVantrelNodeBuilder* builder) : FBuilder(builder) { }
    virtual ~TVantrelNodeEntity() = default;
    TVantrelNodeEntity(const TVantrelNodeEntity&) = delete;
    TVantrelNodeEntity& operator=(const TVantrelNodeEntity&) = delete;

    // The node's own text, whatever its gate: the container applies the gate.
    virtual std::string ToString() const { return {}; }

    TVantrelNodeBuilder* Builder() const { return FBuilder; }
    const std::string& Id() const { return FId; }
    void SetId(std::string id) { FId = std::move(id); }
    uintptr_t ReferenceID() const { return FReferenceID; }
    void SetReferenceID(uintptr_t id) { FReferenceID = id; }
    void SetReferenceIDByObject(const void* obj) { FReferenceID = reinterpret_cast<uintptr_t>(obj); }

    const std::vector<std::string>& Defines() const { return FDefines; }
    const std::vector<std::string>& NotDefines() const { return FNotDefines; }
    void AddDefine(const std::string& define) { FDefines.push_back(define); }
    void AddNotDefine(const std::string& define) { FNotDefines.push_back(define); }
    // Every name of Defines is defined in the builder (true for none).
    bool Defined() const;
    // No name of NotDefines is defined in the builder (true for none).
    bool NotDefined() const;
    bool Passes() const { return Defined() && NotDefined(); }
    // The builder declares a texture uniform of that name: a node that samples a texture the
    // material has no slot for would leave an undeclared sampler and a program that fails.
    bool Declares(const std::string& texture) const;

protected:
    // Gate test against the owning builder; nodes built without a builder see nothing defined.
    bool Has(const std::string& define) const;

    TVantrelNodeBuilder* FBuilder;
    std::string FId;
    std::vector<std::string> FDefines, FNotDefines;
    uintptr_t FReferenceID = 0;
};

class TVantrelCompositeNode : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;

    // Concatenated texts of the children that pass their gate.
    std::string ToString() const override;

    // Takes ownership; the index of the new child.
    virtual int32_t Add(std::unique_ptr<TVantrelNodeEntity> node);
    // Frees the node when it is a child.
    virtual void Remove(const TVantrelNodeEntity* node);
    virtual void Delete(int32_t index);
    virtual void Insert(int32_t index, std::unique_ptr<TVantrelNodeEntity> node);
    virtual int32_t Count() const { return static_cast<int32_t>(FNodes.size()); }
    virtual void Clear() { FNodes.clear(); }
    TVantrelNodeEntity* Node(int32_t index) const { return FNodes.at(static_cast<size_t>(index)).get(); }
    const std::vector<std::unique_ptr<TVantrelNodeEntity>>& Nodes() const { return FNodes; }

    // Creates a child of class T with this node's builder, appends it and returns it.
    template <class T, class... A> T* AddNew(A&&... args)
    {
        auto node = std::make_unique<T>(FBuilder, std::forward<A>(args)...);
        T* raw = node.get();
        Add(std::move(node));
        return raw;
    }

    // First child of class T (or derived) whose Id equals id (any Id when empty); with recursive
    // a non-matching composite child's subtree is searched before the next sibling.
    template <class T> T* FindNode(const std::string& id = {}, bool recursive = false) const
    {
        return static_cast<T*>(FindNodeIf(
            [&id](const TVantrelNodeEntity* n) { return dynamic_cast<const T*>(n) && (id.empty() || n->Id() == id); },
            recursive));
    }
    template <class T> int32_t IndexOf(const std::string& id = {}) const
    {
        for (size_t i = 0; i < FNodes.size(); ++i)
            if (dynamic_cast<const T*>(FNodes[i].get()) && (id.empty() || FNodes[i]->Id() == id))
                return static_cast<int32_t>(i);
        return -1;
    }
    // A reference id of 0 matches any node of the class.
    template <class T> int32_t IndexOfReference(uintptr_t referenceId) const
    {
        for (size_t i = 0; i < FNodes.size(); ++i)
            if (dynamic_cast<const T*>(FNodes[i].get()) &&
                (referenceId == 0 || FNodes[i]->ReferenceID() == referenceId))
                return static_cast<int32_t>(i);
        return -1;
    }

protected:
    template <class F> TVantrelNodeEntity* FindNodeIf(const F& match, bool recursive) const
    {
        for (const auto& n : FNodes) {
            if (match(n.get())) return n.get();
            if (recursive)
                if (auto* c = dynamic_cast<const TVantrelCompositeNode*>(n.get()))
                    if (auto* hit = c->FindNodeIf(match, true)) return hit;
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<TVantrelNodeEntity>> FNodes;
};

class TVantrelEntryPointNode : public TVantrelCompositeNode
{
public:
    explicit TVantrelEntryPointNode(TVantrelNodeBuilder* builder) : TVantrelCompositeNode(builder) { FId = "main"; }
};

class TVantrelUniformsNode : public TVantrelCompositeNode
{
public:
    explicit TVantrelUniformsNode(TVantrelNodeBuilder* builder);
    TVantrelCompositeNode* Textures() const { return FTextures; }
    void ClearTextures() { FTextures->Clear(); }

private:
    TVantrelCompositeNode* FTextures;
};

// The program's global sections, in text order. The sections are the first children of the
// node; further children (the fragment outputs) follow them.
class TVantrelGlobalsNode : public TVantrelCompositeNode
{
public:
    explicit TVantrelGlobalsNode(TVantrelNodeBuilder* builder);
    TVantrelCompositeNode* Constants() const { return FConstants; }
    TVantrelCompositeNode* Types() const { return FTypes; }
    TVantrelCompositeNode* Attributes() const { return FAttributes; }
    TVantrelUniformsNode* Uniforms() const { return FUniforms; }
    TVantrelCompositeNode* Varying() const { return FVarying; }
    TVantrelCompositeNode* Functions() const { return FFunctions; }
    TVantrelCompositeNode* Variables() const { return FVariables; }
    void ClearConstants() { FConstants->Clear(); }
    void ClearTypes() { FTypes->Clear(); }
    void ClearAttributes() { FAttributes->Clear(); }
    void ClearUniforms() { FUniforms->Clear(); }
    void ClearVarying() { FVarying->Clear(); }
    void ClearFunctions() { FFunctions->Clear(); }
    void ClearVariables() { FVariables->Clear(); }

private:
    TVantrelCompositeNode *FConstants, *FTypes, *FAttributes;
    TVantrelUniformsNode* FUniforms;
    TVantrelCompositeNode *FVarying, *FFunctions, *FVariables;
};

class TVantrelVariableNode;

class TVantrelDeclarationNode : public TVantrelCompositeNode
{
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;

    TVantrelVariableNode* AddDeclaration(const std::string& name, TVantrelShaderNodeVariableType type);
    TVantrelVariableNode* AddDeclaration(
        const std::string& name, TVantrelShaderNodeVariableType type, const std::string& customTypeName);
    // Raises "attribute %s already exists" for a name declared here before.
    virtual TVantrelVariableNode* AddDeclaration(const std::string& name, TVantrelShaderNodeVariableType type,
        const std::string& customTypeName, bool isArray, int32_t arrayCount, const TVantrelShaderValue& value);
    virtual void RemoveDeclaration(const std::string& name);
    virtual int32_t IndexOfDeclaration(const std::string& name) const;
    // The value used instead of the declared one while the define is defined.
    virtual void SetConditionalValue(const std::string& define, const TVantrelShaderValue& value);
    virtual TVantrelShaderValue GetConditionalValue() const;
    const std::map<std::string, TVantrelShaderValue>& ConditionalValues() const { return FConditionalValues; }

private:
    std::map<std::string, TVantrelShaderValue> FConditionalValues;
};

class TVantrelTypeNode : public TVantrelDeclarationNode
{
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
};
class TVantrelStructTypeNode : public TVantrelTypeNode
{
public:
    using TVantrelTypeNode::TVantrelTypeNode;
};
// Declared for the surface shader node; never filled.
class TVantrelSurfaceInputNode : public TVantrelStructTypeNode
{
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
};
class TVantrelSurfaceOutputNode : public TVantrelStructTypeNode
{
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
};

class TVantrelVariableNode : public TVantrelDeclarationNode
{
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
    const TVantrelShaderNodeVariable& Definition() const { return FDefinition; }
    TVantrelShaderNodeVariable& Definition() { return FDefinition; }
    void SetDefinition(TVantrelShaderNodeVariable d) { FDefinition = std::move(d); }

    // Only the language builders can make a variable with its own text.
    static std::unique_ptr<TVantrelVariableNode> Build(
        TVantrelNodeBuilder* builder, const std::string& name, TVantrelShaderNodeVariableType type);

protected:
    TVantrelShaderNodeVariable FDefinition;
};

class TVantrelOperationNode : public TVantrelCompositeNode
{
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;
    std::string ToString() const override;
    TVantrelShaderNodeOperator _Operator = TVantrelShaderNodeOperator::snopADD;

    // Appends left, then right, each when given.
    static std::unique_ptr<TVantrelOperationNode> Build(TVantrelNodeBuilder* builder, TVantrelShaderNodeOperator op,
        std::unique_ptr<TVantrelNodeEntity> left, std::unique_ptr<TVantrelNodeEntity> right);
};

class TVantrelConstantNode : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    TVantrelShaderValue Value;
    static std::unique_ptr<TVantrelConstantNode> Build(
        TVantrelNodeBuilder* builder, const std::string& name, const TVantrelShaderValue& value);
};

// Its children's texts, ungated, then ";".
class TVantrelStatementNode : public TVantrelCompositeNode
{
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;
    std::string ToString() const override;
};

class TVantrelForLoopNode : public TVantrelStatementNode
{
public:
    using TVantrelStatementNode::TVantrelStatementNode;
    std::unique_ptr<TVantrelOperationNode> LoopVariable, Condition, LoopOp;
};

class TVantrelReferenceNode : public TVantrelNodeEntity
{
public:
    TVantrelReferenceNode(TVantrelNodeBuilder* builder, const TVantrelNodeEntity* owner)
        : TVantrelNodeEntity(builder), FOwner(owner)
    { }
    std::string ToString() const override { return FOwner ? FOwner->Id() : "<undefined>"; }
    const TVantrelNodeEntity* Owner() const { return FOwner; }
    // Raises when owner is null.
    static std::unique_ptr<TVantrelReferenceNode> Build(TVantrelNodeBuilder* builder, const TVantrelNodeEntity* owner);

private:
    const TVantrelNodeEntity* FOwner; // not owned
};

// The user's function: its lines, each written with a line break.
class TVantrelShaderFuncNode : public TVantrelNodeEntity
{
public:
    TVantrelShaderFuncNode(TVantrelNodeBuilder* builder, const char* initial);
    std::string ToString() const override;
    std::vector<std::string> SourceCode;
};
class TVantrelVertexShaderFuncNode : public TVantrelShaderFuncNode
{
public:
    explicit TVantrelVertexShaderFuncNode(TVantrelNodeBuilder* builder);
};
class TVantrelSurfaceShaderFuncNode : public TVantrelShaderFuncNode
{
public:
    explicit TVantrelSurfaceShaderFuncNode(TVantrelNodeBuilder* builder);
};

class TVantrelGLSLVertexShaderExec : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override { return "  VertexShader(LOCALS);\r\n"; }
};
class TVantrelGLSLSurfaceShaderExec : public TVantrelNodeEntity
{
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override { return "  SurfaceShader(LOCALS);\r\n"; }
};

class TVantrelSurfaceShaderNode : public TVantrelCompositeNode
{
public:
    explicit TVantrelSurfaceShaderNode(TVantrelNodeBuilder* builder);
    ~TVantrelSurfaceShaderNode() override;
    TVantrelSurfaceInputNode* Input() const { return FInput.get(); }
    TVantrelSurfaceOutputNode* Output() const { return FOutput.get(); }

private:
    std::unique_ptr<TVantrelSurfaceInputNode> FInput;
    std::unique_ptr<TVantrelSurfaceOutputNode> FOutput;
};

// ---------------------------------------------------------------- builder

class TVantrelNodeBuilder
{
public:
    virtual ~TVantrelNodeBuilder();
    TVantrelNodeBuilder(const TVantrelNodeBuilder&) = delete;
    TVantrelNodeBuilder& operator=(const TVantrelNodeBuilder&) = delete;

    fmx::TMaterial* Material() const { return FMaterial; }
    const std::map<std::string, TVantrelDefineValue>& Defines() const { return FDefines; }
    TVantrelCompositeNode* SourceCode() const { return FSourceCode.get(); }
    TVantrelGlobalsNode* Globals() const { return FGlobals; }
    TVantrelEntryPointNode* EntryPoint() const { return FEntryPoint; }
    TVantrelSurfaceShaderNode* SurfaceShader() const { return FSurfaceShader; }
    // Takes ownership. Replaces (frees) the current surface shader in the entry point; without an
    // entry point the node is freed and nothing changes.
    virtual void SetSurfaceShader(std::unique_ptr<TVantrelSurfaceShaderNode> value);
    int32_t NumberOfUBOs() const { return FNumberOfUBOs; }

    virtual void AddDefine(const std::string& name) { FDefines[name] = true; }
    virtual void AddDefine(const std::string& name, const TVantrelDefineValue& value) { FDefines[name] = value; }
    virtual void RemoveDefine(const std::string& name) { FDefines.erase(name); }
    // Defined whatever its value (a false Boolean counts).
    virtual bool Defined(const std::string& name) const { return FDefines.count(name) != 0; }
    // The supplied value compared with the stored one by the operator (value op stored); false
    // when the name is not defined.
    virtual bool Defined(const std::string& name, const TVantrelDefineValue& value, TVantrelDefOp op) const;
    // The counter before the increment.
    virtual int32_t IncNumberOfUBOs() { return FNumberOfUBOs++; }

    virtual std::string ToString() const;

protected:
    // Subclasses call SetupDefines and BuildNodes from their own constructor, where the calls
    // reach their overrides.
    explicit TVantrelNodeBuilder(fmx::TMaterial* material);
    virtual void SetupDefines() = 0;
    virtual void BuildNodes() = 0;

    fmx::TMaterial* FMaterial; // not owned
    std::map<std::string, TVantrelDefineValue> FDefines;
    std::unique_ptr<TVantrelCompositeNode> FSourceCode;
    TVantrelGlobalsNode* FGlobals = nullptr;
    TVantrelEntryPointNode* FEntryPoint = nullptr;
    TVantrelSurfaceShaderNode* FSurfaceShader = nullptr;
    int32_t FNumberOfUBOs = 0;
};

} // namespace vantrel
