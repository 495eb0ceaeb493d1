// The language-neutral node tree: gating by defines, operator texts, declarations, look-ups,
// typed define comparisons and the builder's surface-shader slot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"
#include "lib/materials/material_glsl.h"
#include "lib/materials/material_nodes.h"

namespace vantrel {
namespace {

using Op = TVantrelShaderNodeOperator;
using VT = TVantrelShaderNodeVariableType;
using ::testing::HasSubstr;

// A builder with a root, an entry point and nothing else.
class TTestBuilder : public TVantrelNodeBuilder
{
public:
    // The steps run in this body because virtual calls made from a base constructor would not
    // reach the overrides of this class. BuildNodes sets FEntryPoint, so every test can add to
    // EntryPoint() at once.
    TTestBuilder() : TVantrelNodeBuilder(nullptr)
    {
        SetupDefines();
        BuildNodes();
    }

protected:
    void SetupDefines() override { }
    void BuildNodes() override { FEntryPoint = FSourceCode->AddNew<TVantrelEntryPointNode>(); }
};

// A node that writes its Id, so that gating shows in the text.
class TText : public TVantrelNodeEntity
{
public:
    // The text doubles as the Id, so a test can tell by Id() which node stands at an index.
    TText(TVantrelNodeBuilder* b, std::string text) : TVantrelNodeEntity(b) { FId = std::move(text); }
    std::string ToString() const override { return FId; }
};

// Hands back the base type in an owning pointer, which is what Add, Insert and Build are given in
// these tests.
std::unique_ptr<TVantrelNodeEntity> Text(TVantrelNodeBuilder* b, const std::string& t)
{
    return std::make_unique<TText>(b, t);
}

TEST(NodeTree, ContainerGatesChildrenByDefinesAndNotDefines)
{
    TTestBuilder b;
    // The container is not part of the builder's own tree; it takes the builder so that its
    // children's gates can be checked against the builder's defines.
    TVantrelCompositeNode root(&b);
    root.AddNew<TText>("always,");
    // Two required defines are joined by AND: the text shows up only once both A and B are
    // present.
    auto* both = root.AddNew<TText>("AB,");
    both->AddDefine("A");
    both->AddDefine("B");
    auto* notC = root.AddNew<TText>("notC,");
    notC->AddNotDefine("C");
    // With no defines set, "AB," is held back, while "notC," passes because C is absent.
    EXPECT_EQ(root.ToString(), "always,notC,");
    b.AddDefine("A");
    EXPECT_EQ(root.ToString(), "always,notC,");
    b.AddDefine("B");
    EXPECT_EQ(root.ToString(), "always,AB,notC,");
    // A define counts by its presence: false still gates.
    b.AddDefine("C", false);
    EXPECT_EQ(root.ToString(), "always,AB,");
    // Removing the define, unlike setting it to false, opens the notC gate again.
    b.RemoveDefine("C");
    EXPECT_EQ(root.ToString(), "always,AB,notC,");
    // The node asked directly answers whatever its gate.
    b.RemoveDefine("A");
    EXPECT_EQ(both->ToString(), "AB,");
}

TEST(NodeTree, OperatorTexts)
{
    TTestBuilder b;
    struct TCase {
        Op Operator;
        std::vector<std::string> Children;
        std::string Text;
    };
    // Children are added in the listed order. snopADD reads only its first two, so a, b, ignored
    // gives "a + b". Grouping, subscript and call join their lists with ", ". The first child of a
    // call is the function name, so f alone gives "f()" and f, x, y gives "f(x, y)".
    const TCase cases[] = {
        {Op::snopUndefined, {"a", "b"}, "ab"},
        {Op::snopGrouping, {"a", "b"}, "(a, b)"},
        {Op::snopArraySubscript, {"a", "i"}, "a[i]"},
        {Op::snopArraySubscript, {"a", "i", "j"}, "a[i, j]"},
        {Op::snopFuncCall, {"f", "x", "y"}, "f(x, y)"},
        {Op::snopFuncCall, {"f"}, "f()"},
        {Op::snopFieldSel, {"s", "m"}, "s.m"},
        {Op::snopPostInc, {"i"}, "i++"},
        {Op::snopPostDec, {"i"}, "i--"},
        {Op::snopPreInc, {"i"}, "++i"},
        {Op::snopPreDec, {"i"}, "--i"},
        {Op::snopADD, {"a", "b", "ignored"}, "a + b"},
        {Op::snopSUB, {"a", "b"}, "a - b"},
        {Op::snopMUL, {"a", "b"}, "a * b"},
        {Op::snopDIV, {"a", "b"}, "a / b"},
        {Op::snopSignPos, {"a"}, "+a"},
        {Op::snopSignNeg, {"a"}, "-a"},
        {Op::snopNOT, {"a"}, "!a"},
        {Op::snopEQ, {"a", "b"}, "a == b"},
        {Op::snopUNEQ, {"a", "b"}, "a != b"},
        {Op::snopGT, {"a", "b"}, "a > b"},
        {Op::snopGEQ, {"a", "b"}, "a >= b"},
        {Op::snopLT, {"a", "b"}, "a < b"},
        {Op::snopLEQ, {"a", "b"}, "a <= b"},
        {Op::snopLogAND, {"a", "b"}, "a && b"},
        {Op::snopLogOR, {"a", "b"}, "a || b"},
        {Op::snopLogXOR, {"a", "b"}, "a ^^ b"},
        {Op::snopSelection, {"c", "x", "y"}, "c ? x : y"},
        {Op::snopAssign, {"a", "b"}, "a = b"},
        {Op::snopAddAssign, {"a", "b"}, "a += b"},
        {Op::snopSubAssign, {"a", "b"}, "a -= b"},
        {Op::snopMulAssign, {"a", "b"}, "a *= b"},
        {Op::snopDivAssign, {"a", "b"}, "a /= b"},
    };
    for (const auto& c : cases) {
        TVantrelOperationNode node(&b);
        // The operator is set by hand instead of through Build, which is called with two nodes
        // here, whereas the cases have between one and three.
        node._Operator = c.Operator;
        for (const auto& t : c.Children) node.Add(Text(&b, t));
        EXPECT_EQ(node.ToString(), c.Text);
    }
    // Children of an operation are not gated.
    auto gated = TVantrelOperationNode::Build(&b, Op::snopADD, Text(&b, "a"), Text(&b, "b"));
    // If the gate were obeyed, the right operand would vanish and leave an incomplete sum.
    // Operands are needed by position, so they are written whatever their defines say.
    gated->Node(1)->AddDefine("UNDEFINED");
    EXPECT_EQ(gated->ToString(), "a + b");
}

TEST(NodeTree, OperatorFailures)
{
    TTestBuilder b;
    auto one = TVantrelOperationNode::Build(&b, Op::snopADD, Text(&b, "a"), nullptr);
    // Build drops a null child instead of keeping an empty slot, so the sum has one operand and
    // fails only when its text is asked for.
    EXPECT_EQ(one->Count(), 1);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { one->ToString(); }),
        "failed to build source code for operator - invalid nodes list size");
    // A call without arguments is legal, but a call without children lacks even its function name.
    auto none = TVantrelOperationNode::Build(&b, Op::snopFuncCall, nullptr, nullptr);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { none->ToString(); }),
        "failed to build source code for operator - invalid nodes list size");
    // The cast gives a number for which there is no operator text. The node still has too few
    // operands for a sum, yet the message names the operator.
    one->_Operator = static_cast<Op>(31);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { one->ToString(); }),
        "failed to build source code for operator - invalid operator found");
    // The failure leaves through the builder's text unchanged.
    b.EntryPoint()->Add(std::move(none));
    // The failing node now belongs to the entry point, so the error has to pass up through the
    // whole tree; none is empty after the move and must not be used again.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.ToString(); }),
        "failed to build source code for operator - invalid nodes list size");
}

TEST(NodeTree, StatementsReferencesAndUserFunctions)
{
    TTestBuilder b;
    // A statement strings its children together without separators and closes them with ";" and a
    // CRLF line end.
    TVantrelStatementNode statement(&b);
    statement.Add(Text(&b, "x"));
    statement.AddNew<TText>("=1")->AddDefine("UNDEFINED"); // statements do not gate
    EXPECT_EQ(statement.ToString(), "x=1;\r\n");

    TText owner(&b, "owner");
    EXPECT_EQ(TVantrelReferenceNode::Build(&b, &owner)->ToString(), "owner");
    // The constructor accepts a null owner and writes a placeholder, whereas Build refuses one
    // with an exception.
    EXPECT_EQ(TVantrelReferenceNode(&b, nullptr).ToString(), "<undefined>");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { TVantrelReferenceNode::Build(&b, nullptr); }),
        "failed to create reference to different node - owner node not assigned");

    TVantrelVertexShaderFuncNode vertexFunc(&b);
    EXPECT_EQ(vertexFunc.ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
    // The default function is three lines: the header with its opening brace, an empty line for
    // the body, and the closing brace. Each is written with CRLF, which gives the blank line in
    // the text above.
    EXPECT_EQ(vertexFunc.SourceCode.size(), 3u);
    TVantrelSurfaceShaderFuncNode surfaceFunc(&b);
    // SourceCode holds the whole function, not just its body, so a replacement has to bring its
    // own header and closing brace.
    surfaceFunc.SourceCode = {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"};
    EXPECT_EQ(surfaceFunc.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n");
    // The exec nodes write the calls that belong to the functions above: the argument is LOCALS,
    // the parameter inside the function is DATA.
    EXPECT_EQ(TVantrelGLSLSurfaceShaderExec(&b).ToString(), "  SurfaceShader(LOCALS);\r\n");
    EXPECT_EQ(TVantrelGLSLVertexShaderExec(&b).ToString(), "  VertexShader(LOCALS);\r\n");

    // The general classes cannot build a constant or variable themselves; their Build only raises
    // an error asking for an override.
    EXPECT_INTERNAL_ERROR(
        TVantrelConstantNode::Build(&b, "c", 1), "TVantrelConstantNode.Build needs to be overwritten");
    EXPECT_INTERNAL_ERROR(
        TVantrelVariableNode::Build(&b, "v", VT::stInt), "TVantrelVariableNode.Build needs to be overwritten");
}

TEST(NodeTree, DeclarationsAreUniquePerNode)
{
    TTestBuilder b;
    // Both nodes share one builder, which shows below that a name has to be unique within a node,
    // not within the builder.
    TVantrelDeclarationNode first(&b), second(&b);
    auto* v = first.AddDeclaration("x", VT::stVec3);
    EXPECT_EQ(v->Id(), "x");
    EXPECT_EQ(v->Definition().Name, "x");
    EXPECT_EQ(v->Definition()._Type, VT::stVec3);
    EXPECT_FALSE(v->Definition().IsArray);
    first.AddDeclaration("light", VT::stCustom, "Light", true, 4, {});
    EXPECT_EQ(first.IndexOfDeclaration("light"), 1);
    EXPECT_EQ(first.IndexOfDeclaration("none"), -1);
    // The name alone decides: a second x is refused although its type differs from the first.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { first.AddDeclaration("x", VT::stFloat); }),
        "attribute x already exists");
    // The same name in the sibling node is no clash.
    EXPECT_NO_THROW(second.AddDeclaration("x", VT::stFloat));
    first.RemoveDeclaration("x");
    EXPECT_EQ(first.Count(), 1);
    // Removing x closes the gap, so light moves from index 1 to 0. Indexes kept from before a
    // removal are stale.
    EXPECT_EQ(first.IndexOfDeclaration("light"), 0);
    // A child that is no variable breaks the search.
    first.Add(Text(&b, "stray"));
    // No declaration is called y, so the search goes past light and meets the stray node, where it
    // throws instead of skipping it.
    EXPECT_THROW(first.IndexOfDeclaration("y"), fmx::Exception);

    // The conditional value takes over while its define is set.
    v = second.AddDeclaration("c", VT::stFloat);
    EXPECT_TRUE(IsEmpty(v->GetConditionalValue()));
    v->SetConditionalValue("DEFERRED", 2.0);
    // Storing the value is not enough. DEFERRED is not yet defined on the builder, so the result
    // stays empty; the define is looked up on each call, which is why adding it afterwards takes
    // effect.
    EXPECT_TRUE(IsEmpty(v->GetConditionalValue()));
    b.AddDefine("DEFERRED");
    EXPECT_EQ(std::get<double>(v->GetConditionalValue()), 2.0);
}

TEST(NodeTree, FindNodeIndexOfAndReferences)
{
    TTestBuilder b;
    TVantrelCompositeNode root(&b);
    auto* outer = root.AddNew<TVantrelCompositeNode>();
    outer->SetId("outer");
    auto* deep = outer->AddNew<TVantrelDeclarationNode>();
    deep->SetId("deep");
    auto* flat = root.AddNew<TVantrelDeclarationNode>();
    flat->SetId("flat");
    // The reference id is the object's address as a number, which is what the IndexOfReference
    // check further down compares with.
    flat->SetReferenceIDByObject(&b);

    // Pre-order: the nested declaration comes before its parent's later sibling.
    EXPECT_EQ(root.FindNode<TVantrelDeclarationNode>("", true), deep);
    // Without the second argument only direct children are searched, so the nested declaration is
    // passed over.
    EXPECT_EQ(root.FindNode<TVantrelDeclarationNode>(), flat);
    EXPECT_EQ(root.FindNode<TVantrelDeclarationNode>("deep"), nullptr);
    EXPECT_EQ(root.FindNode<TVantrelDeclarationNode>("deep", true), deep);
    // A derived class matches its base.
    EXPECT_EQ(root.FindNode<TVantrelCompositeNode>(), outer);
    // The index counts all children, not just those of the wanted type: outer is 0, flat is 1.
    EXPECT_EQ(root.IndexOf<TVantrelDeclarationNode>(), 1);
    // Type and Id must both match. outer has the right type but another Id, and flat qualifies as
    // a class derived from the composite.
    EXPECT_EQ(root.IndexOf<TVantrelCompositeNode>("flat"), 1);
    EXPECT_EQ(root.IndexOf<TVantrelStatementNode>(), -1);
    EXPECT_EQ(root.IndexOfReference<TVantrelDeclarationNode>(reinterpret_cast<uintptr_t>(&b)), 1);
    // A node that was never given a reference has id 0, so looking for 0 finds outer, the first
    // such child.
    EXPECT_EQ(root.IndexOfReference<TVantrelCompositeNode>(0), 0);
    EXPECT_EQ(root.IndexOfReference<TVantrelDeclarationNode>(12345), -1);

    root.Remove(outer);
    // outer takes deep with it, leaving flat as the only child.
    EXPECT_EQ(root.Count(), 1);
    root.Insert(0, Text(&b, "first"));
    EXPECT_EQ(root.Node(0)->Id(), "first");
    root.Delete(0);
    // The insert had pushed flat to index 1; deleting the text in front brings it back to 0.
    EXPECT_EQ(root.Node(0), flat);
    root.Clear();
    EXPECT_EQ(root.Count(), 0);

    // A block made with a reference is found by it.
    TTestBuilder owner;
    TVantrelCompositeNode blocks(&owner);
    blocks.Add(std::make_unique<TVantrelGLSLUBO>(&owner));
    blocks.Add(std::make_unique<TVantrelGLSLUBO>(&owner, uintptr_t(77)));
    EXPECT_EQ(blocks.IndexOfReference<TVantrelGLSLUBO>(77), 1);
    // Bindings are numbered per builder in the order the blocks are made. This second block on a
    // fresh builder gets 1, which is why the test does not reuse b.
    EXPECT_EQ(static_cast<TVantrelGLSLUBO*>(blocks.Node(1))->Binding, 1);
}

TEST(NodeBuilder, TypedDefineComparison)
{
    TTestBuilder b;
    // The C++ type of the value becomes the type of the define, hence the explicit casts. A later
    // comparison has to supply the same type.
    b.AddDefine("X", int32_t(3));
    b.AddDefine("F", 1.5);
    b.AddDefine("L", int64_t(1) << 40);
    b.AddDefine("B", false);
    using D = TVantrelDefOp;
    // The supplied value stands left of the operator.
    EXPECT_TRUE(b.Defined("X", int32_t(5), D::doGreater));
    // Reads as 5 < 3, not 3 < 5; swapping the sides would turn this result and the one before it
    // round.
    EXPECT_FALSE(b.Defined("X", int32_t(5), D::doLess));
    EXPECT_TRUE(b.Defined("X", int32_t(3), D::doEqual));
    EXPECT_TRUE(b.Defined("X", int32_t(3), D::doLessEqual));
    EXPECT_TRUE(b.Defined("X", int32_t(2), D::doUnequal));
    EXPECT_TRUE(b.Defined("F", 1.25, D::doLess));
    EXPECT_TRUE(b.Defined("F", 1.5, D::doGreaterEqual));
    // The two values differ by one and both lie beyond 32 bits, so the comparison has to work at
    // full width.
    EXPECT_TRUE(b.Defined("L", (int64_t(1) << 40) + 1, D::doUnequal));
    EXPECT_TRUE(b.Defined("L", int64_t(1) << 40, D::doEqual));
    // Booleans are ordered with true above false.
    EXPECT_TRUE(b.Defined("B", true, D::doGreater));
    // A missing define answers false instead of raising an error, even when a value is supplied.
    EXPECT_FALSE(b.Defined("missing", int32_t(1), D::doEqual));
    EXPECT_TRUE(b.Defined("B")); // present, whatever its value

    // An int32 is never converted to match the boolean define; the difference in type is an error,
    // not a false result.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.Defined("B", int32_t(5), D::doGreater); }),
        "failed to check define B: unsupported definition value: definition value type and supplied value "
        "type not equal");
    // 9 is none of the operators. Each value type has its own message, so these four checks cover
    // one comparison branch each.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.Defined("X", int32_t(5), static_cast<D>(9)); }),
        "failed to check define X: invalid integer operator");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.Defined("F", 1.0, static_cast<D>(9)); }),
        "failed to check define F: invalid float operator");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.Defined("B", true, static_cast<D>(9)); }),
        "failed to check define B: invalid boolean operator");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b.Defined("L", int64_t(1), static_cast<D>(9)); }),
        "failed to check define L: invalid int64 operator");
}

TEST(NodeBuilder, CountersAndSurfaceShaderSlot)
{
    TTestBuilder b;
    // The call returns the count from before the increase, so the result serves as a zero-based
    // number: three calls give 0, 1, 2 and leave the count at 3.
    EXPECT_EQ(b.IncNumberOfUBOs(), 0);
    EXPECT_EQ(b.IncNumberOfUBOs(), 1);
    EXPECT_EQ(b.IncNumberOfUBOs(), 2);
    EXPECT_EQ(b.NumberOfUBOs(), 3);

    // Clearing a slot that is already empty is allowed.
    b.SetSurfaceShader(nullptr);
    EXPECT_EQ(b.SurfaceShader(), nullptr);
    auto first = std::make_unique<TVantrelSurfaceShaderNode>(&b);
    first->Add(Text(&b, "first;"));
    // The plain pointer is taken before the move, since first is null afterwards.
    auto* firstRaw = first.get();
    b.SetSurfaceShader(std::move(first));
    EXPECT_EQ(b.SurfaceShader(), firstRaw);
    EXPECT_EQ(b.ToString(), "first;");
    auto second = std::make_unique<TVantrelSurfaceShaderNode>(&b);
    second->Add(Text(&b, "second;"));
    b.SetSurfaceShader(std::move(second));
    // The old node left the entry point (and was freed); the new one is its only child.
    EXPECT_EQ(b.EntryPoint()->Count(), 1);
    EXPECT_EQ(b.ToString(), "second;");
    // Input() is there without having been set up by the caller, and it starts empty.
    EXPECT_NE(b.SurfaceShader()->Input(), nullptr);
    EXPECT_EQ(b.SurfaceShader()->Input()->Count(), 0);
}

} // namespace
} // namespace vantrel
