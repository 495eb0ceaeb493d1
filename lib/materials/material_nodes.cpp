/*
 * Keeps a shader as a tree of nodes and turns it into source text. TVantrelNodeBuilder owns the
 * root composite and holds the defines; its ToString walks the tree in child order and joins the
 * text. Composites ask each child's Passes first, while operations and statements join their
 * children without asking. Nodes read the defines through the builder, and those read during the
 * walk must be set before ToString is called. Composites own their children through unique_ptr, so
 * a bare pointer such as FTextures or the result of AddDeclaration is valid only as long as its
 * node stays in the tree.
 */
#include "lib/materials/material_nodes.h"

#include <type_traits>

#include "framework/core/sysutils.h"

namespace vantrel {

using Op = TVantrelShaderNodeOperator;

// ---------------------------------------------------------------- entity

bool TVantrelNodeEntity::Has(const std::string& define) const { return FBuilder && FBuilder->Defined(define); }

bool TVantrelNodeEntity::Declares(const std::string& texture) const
{
    // Textures() needs no test of its own, because TVantrelUniformsNode creates that list in its
    // constructor.
    if (!FBuilder || !FBuilder->Globals() || !FBuilder->Globals()->Uniforms()) return false;
    return FBuilder->Globals()->Uniforms()->Textures()->FindNode<TVantrelNodeEntity>(texture) != nullptr;
}

// An empty list passes. Without a builder Has is false, so a single required define fails here,
// while NotDefined then passes.
bool TVantrelNodeEntity::Defined() const
{
    for (const auto& d : FDefines)
        if (!Has(d)) return false;
    return true;
}

bool TVantrelNodeEntity::NotDefined() const
{
    for (const auto& d : FNotDefines)
        if (Has(d)) return false;
    return true;
}

// ---------------------------------------------------------------- composite

std::string TVantrelCompositeNode::ToString() const
{
    std::string text;
    for (const auto& n : FNodes)
        if (n->Passes()) text += n->ToString();
    return text;
}

int32_t TVantrelCompositeNode::Add(std::unique_ptr<TVantrelNodeEntity> node)
{
    FNodes.push_back(std::move(node));
    return static_cast<int32_t>(FNodes.size()) - 1;
}

void TVantrelCompositeNode::Remove(const TVantrelNodeEntity* node)
{
    for (auto it = FNodes.begin(); it != FNodes.end(); ++it)
        if (it->get() == node) {
            FNodes.erase(it);
            // erase destroys the node and invalidates the iterator, so the loop cannot go on.
            return;
        }
}

void TVantrelCompositeNode::Delete(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= FNodes.size())
        throw fmx::Exception(fmx::Format("List index out of bounds (%d)", {index}));
    FNodes.erase(FNodes.begin() + index);
}

void TVantrelCompositeNode::Insert(int32_t index, std::unique_ptr<TVantrelNodeEntity> node)
{
    // Unlike in Delete, an index equal to the size is allowed and appends. The negative test comes
    // first because the cast would turn -1 into a huge number.
    if (index < 0 || static_cast<size_t>(index) > FNodes.size())
        throw fmx::Exception(fmx::Format("List index out of bounds (%d)", {index}));
    FNodes.insert(FNodes.begin() + index, std::move(node));
}

TVantrelUniformsNode::TVantrelUniformsNode(TVantrelNodeBuilder* builder) : TVantrelCompositeNode(builder)
{
    FTextures = AddNew<TVantrelCompositeNode>();
}

TVantrelGlobalsNode::TVantrelGlobalsNode(TVantrelNodeBuilder* builder) : TVantrelCompositeNode(builder)
{
    // The order of these calls is the order of the GLSL text, and GLSL wants names declared before
    // use: a function may use a uniform, but not a name declared in FVariables, which follows it.
    // Moving a line moves that whole section.
    FConstants = AddNew<TVantrelCompositeNode>();
    FTypes = AddNew<TVantrelCompositeNode>();
    FAttributes = AddNew<TVantrelCompositeNode>();
    FUniforms = AddNew<TVantrelUniformsNode>();
    FVarying = AddNew<TVantrelCompositeNode>();
    FFunctions = AddNew<TVantrelCompositeNode>();
    FVariables = AddNew<TVantrelCompositeNode>();
}

// ---------------------------------------------------------------- declarations

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(
    const std::string& name, TVantrelShaderNodeVariableType type)
{
    return AddDeclaration(name, type, std::string(), false, 0, TVantrelShaderValue());
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(
    const std::string& name, TVantrelShaderNodeVariableType type, const std::string& customTypeName)
{
    return AddDeclaration(name, type, customTypeName, false, 0, TVantrelShaderValue());
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(const std::string& name,
    TVantrelShaderNodeVariableType type, const std::string& customTypeName, bool isArray, int32_t arrayCount,
    const TVantrelShaderValue& value)
{
    // The name is checked before AddNew, so a refused duplicate leaves the list as it was.
    if (IndexOfDeclaration(name) >= 0) throw fmx::Exception(fmx::Format("attribute %s already exists", {name}));
    auto* v = AddNew<TVantrelVariableNode>();
    v->SetId(name);
    v->SetDefinition({name, type, customTypeName, value, isArray, arrayCount});
    return v;
}

int32_t TVantrelDeclarationNode::IndexOfDeclaration(const std::string& name) const
{
    for (size_t i = 0; i < FNodes.size(); ++i) {
        const auto* v = dynamic_cast<const TVantrelVariableNode*>(FNodes[i].get());
        // The children are expected to be variables; another kind of node met before the name is
        // found ends the search with an exception.
        if (!v) throw fmx::Exception("Invalid class typecast");
        if (v->Definition().Name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void TVantrelDeclarationNode::RemoveDeclaration(const std::string& name)
{
    const int32_t i = IndexOfDeclaration(name);
    if (i >= 0) Delete(i);
}

void TVantrelDeclarationNode::SetConditionalValue(const std::string& define, const TVantrelShaderValue& value)
{
    FConditionalValues[define] = value;
}

TVantrelShaderValue TVantrelDeclarationNode::GetConditionalValue() const
{
    // With several of the defines set, the first in the container's order wins. No match gives a
    // default-constructed value.
    for (const auto& [define, value] : FConditionalValues)
        if (Has(define)) return value;
    return {};
}

std::unique_ptr<TVantrelVariableNode> TVantrelVariableNode::Build(
    TVantrelNodeBuilder*, const std::string&, TVantrelShaderNodeVariableType)
{
    fmx::InternalError("TVantrelVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TVantrelConstantNode> TVantrelConstantNode::Build(
    TVantrelNodeBuilder*, const std::string&, const TVantrelShaderValue&)
{
    fmx::InternalError("TVantrelConstantNode.Build needs to be overwritten");
}

// ---------------------------------------------------------------- operations

namespace {

const char* SInvalidNodesListSize = "failed to build source code for operator - invalid nodes list size";

// Nodes a, b, c with from 1 and a comma separator give "b, c". A from at the end of the list gives
// an empty string, which is how a call without arguments becomes "f()".
std::string Joined(const std::vector<std::unique_ptr<TVantrelNodeEntity>>& nodes, size_t from, const char* separator)
{
    std::string text;
    for (size_t i = from; i < nodes.size(); ++i) {
        if (i > from) text += separator;
        text += nodes[i]->ToString();
    }
    return text;
}

const char* BinaryOperatorText(Op op)
{
    switch (op) {
    case Op::snopADD: return " + ";
    case Op::snopSUB: return " - ";
    case Op::snopMUL: return " * ";
    case Op::snopDIV: return " / ";
    case Op::snopEQ: return " == ";
    case Op::snopUNEQ: return " != ";
    case Op::snopGT: return " > ";
    case Op::snopGEQ: return " >= ";
    case Op::snopLT: return " < ";
    case Op::snopLEQ: return " <= ";
    case Op::snopLogAND: return " && ";
    case Op::snopLogOR: return " || ";
    case Op::snopLogXOR: return " ^^ ";
    case Op::snopAssign: return " = ";
    case Op::snopAddAssign: return " += ";
    case Op::snopSubAssign: return " -= ";
    case Op::snopMulAssign: return " *= ";
    case Op::snopDivAssign: return " /= ";
    default: return nullptr;
    }
}

} // namespace

std::string TVantrelOperationNode::ToString() const
{
    // Tests a minimum only: a binary operator with three children ignores the third, while
    // grouping, subscript and call join all they have. The helper c does not check its index, so
    // need must run before it.
    auto need = [this](size_t n) {
        if (FNodes.size() < n) throw fmx::Exception(SInvalidNodesListSize);
    };
    auto c = [this](size_t i) { return FNodes[i]->ToString(); };
    switch (_Operator) {
    case Op::snopUndefined: need(1); return Joined(FNodes, 0, "");
    case Op::snopGrouping: need(1); return "(" + Joined(FNodes, 0, ", ") + ")";
    case Op::snopArraySubscript: need(2); return c(0) + "[" + Joined(FNodes, 1, ", ") + "]";
    case Op::snopFuncCall: need(1); return c(0) + "(" + Joined(FNodes, 1, ", ") + ")";
    case Op::snopFieldSel: need(2); return c(0) + "." + c(1);
    case Op::snopPostInc: need(1); return c(0) + "++";
    case Op::snopPostDec: need(1); return c(0) + "--";
    case Op::snopPreInc: need(1); return "++" + c(0);
    case Op::snopPreDec: need(1); return "--" + c(0);
    case Op::snopSignPos: need(1); return "+" + c(0);
    case Op::snopSignNeg: need(1); return "-" + c(0);
    case Op::snopNOT: need(1); return "!" + c(0);
    case Op::snopSelection: need(3); return c(0) + " ? " + c(1) + " : " + c(2);
    default:
        // No parentheses are added. A product whose first child is the sum a + b writes "a + b *
        // c", so such a child must be wrapped in snopGrouping to keep the tree's meaning.
        if (const char* text = BinaryOperatorText(_Operator)) {
            need(2);
            return c(0) + text + c(1);
        }
        throw fmx::Exception("failed to build source code for operator - invalid operator found");
    }
}

// A null side is skipped, so a unary operator is built with one operand; if only right is given,
// it becomes child 0. The operand count is checked in ToString, not here.
std::unique_ptr<TVantrelOperationNode> TVantrelOperationNode::Build(TVantrelNodeBuilder* builder, Op op,
    std::unique_ptr<TVantrelNodeEntity> left, std::unique_ptr<TVantrelNodeEntity> right)
{
    auto node = std::make_unique<TVantrelOperationNode>(builder);
    node->_Operator = op;
    if (left) node->Add(std::move(left));
    if (right) node->Add(std::move(right));
    return node;
}

std::string TVantrelStatementNode::ToString() const { return Joined(FNodes, 0, "") + ";\r\n"; }

std::unique_ptr<TVantrelReferenceNode> TVantrelReferenceNode::Build(
    TVantrelNodeBuilder* builder, const TVantrelNodeEntity* owner)
{
    if (!owner) throw fmx::Exception("failed to create reference to different node - owner node not assigned");
    return std::make_unique<TVantrelReferenceNode>(builder, owner);
}

// ---------------------------------------------------------------- user functions

TVantrelShaderFuncNode::TVantrelShaderFuncNode(TVantrelNodeBuilder* builder, const char* initial)
    : TVantrelNodeEntity(builder)
{
    std::string text(initial);
    size_t at = 0;
    // Splits at each CR LF pair. The default text of TVantrelVertexShaderFuncNode becomes three
    // lines: the header, an empty one and "}". Its closing break moves at to the end of the text,
    // so no empty fourth line is added. Text without a closing break still yields its last piece,
    // and ToString then adds the break.
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        SourceCode.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
}

std::string TVantrelShaderFuncNode::ToString() const
{
    std::string text;
    for (const auto& line : SourceCode) text += line + "\r\n";
    return text;
}

TVantrelVertexShaderFuncNode::TVantrelVertexShaderFuncNode(TVantrelNodeBuilder* builder)
    : TVantrelShaderFuncNode(builder, "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n")
{ }

TVantrelSurfaceShaderFuncNode::TVantrelSurfaceShaderFuncNode(TVantrelNodeBuilder* builder)
    : TVantrelShaderFuncNode(builder, "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n")
{ }

TVantrelSurfaceShaderNode::TVantrelSurfaceShaderNode(TVantrelNodeBuilder* builder)
    : TVantrelCompositeNode(builder), FInput(std::make_unique<TVantrelSurfaceInputNode>(builder)),
      FOutput(std::make_unique<TVantrelSurfaceOutputNode>(builder))
{ }

TVantrelSurfaceShaderNode::~TVantrelSurfaceShaderNode() = default;

// ---------------------------------------------------------------- builder

TVantrelNodeBuilder::TVantrelNodeBuilder(fmx::TMaterial* material)
    : FMaterial(material), FSourceCode(std::make_unique<TVantrelCompositeNode>(this))
{ }

TVantrelNodeBuilder::~TVantrelNodeBuilder()
{
    // This pointer does not own its node. The tree is released here, while the builder's other
    // members still exist for nodes that refer back to it.
    FSurfaceShader = nullptr;
    FSourceCode.reset();
}

void TVantrelNodeBuilder::SetSurfaceShader(std::unique_ptr<TVantrelSurfaceShaderNode> value)
{
    // A refused node is destroyed on return, since value owns it.
    if (!value || !FEntryPoint) return;
    if (FSurfaceShader) FEntryPoint->Remove(FSurfaceShader);
    // The address is taken before the move, which leaves value null. Remove has already destroyed
    // the old node, and the new one goes to the end of the entry point's children.
    FSurfaceShader = value.get();
    FEntryPoint->Add(std::move(value));
}

namespace {

// Here a is the value asked about and s the stored one, so doGreater means asked > stored: with 2
// stored, asking 3 gives true.
template <class T> bool Compare(const T& a, const T& s, TVantrelDefOp op, const char* invalid)
{
    switch (op) {
    case TVantrelDefOp::doEqual: return a == s;
    case TVantrelDefOp::doUnequal: return a != s;
    case TVantrelDefOp::doGreater: return a > s;
    case TVantrelDefOp::doGreaterEqual: return a >= s;
    case TVantrelDefOp::doLess: return a < s;
    case TVantrelDefOp::doLessEqual: return a <= s;
    }
    throw fmx::Exception(invalid);
}

} // namespace

bool TVantrelNodeBuilder::Defined(const std::string& name, const TVantrelDefineValue& value, TVantrelDefOp op) const
{
    const auto it = FDefines.find(name);
    // A missing name gives false for each operator, doUnequal included.
    if (it == FDefines.end()) return false;
    try {
        const TVantrelDefineValue& stored = it->second;
        // The types must match exactly: asking an int32_t define with a bool throws. This also
        // lets std::get in the visitor find the type it names.
        if (stored.index() != value.index())
            throw fmx::Exception(
                "unsupported definition value: definition value type and supplied value type not equal");
        return std::visit(
            [&](const auto& s) -> bool {
                using T = std::decay_t<decltype(s)>;
                const T& a = std::get<T>(value);
                if constexpr (std::is_same_v<T, int32_t>)
                    return Compare(a, s, op, "invalid integer operator");
                else if constexpr (std::is_same_v<T, bool>)
                    return Compare(int(a), int(s), op, "invalid boolean operator");
                else if constexpr (std::is_same_v<T, double>)
                    return Compare(
                        static_cast<long double>(a), static_cast<long double>(s), op, "invalid float operator");
                else {
                    // The platform compares a 64-bit inequality through floating point.
                    if (op == TVantrelDefOp::doUnequal) return a != static_cast<double>(s);
                    // The operators that reach this line compare exact integers. With
                    // 9007199254740992 stored and 9007199254740993 asked, doEqual is false, and
                    // doUnequal is false too, because both numbers become the same double.
                    return Compare(a, s, op, "invalid int64 operator");
                }
            },
            stored);
    } catch (const fmx::Exception& e) {
        // The type mismatch thrown above is caught here as well, so its message also names the
        // define.
        throw fmx::Exception(fmx::Format("failed to check define %s: %s", {name, e.Message()}));
    }
}

std::string TVantrelNodeBuilder::ToString() const { return FSourceCode ? FSourceCode->ToString() : std::string(); }

} // namespace vantrel
