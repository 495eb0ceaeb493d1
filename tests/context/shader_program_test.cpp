/*
 * Exercises a shader program's uniform buffer list against recording fakes, so no graphics API is
 * needed. The fixture links a program from a vertex and a pixel shader; the tests then register
 * caller memory under block names, push the whole list, unregister entries, and ask the fakes what
 * reached them. Block limits are fields of the shared recording class, so a test that depends on
 * them sets them before it registers. The last test stands apart and covers merging shader
 * variables into a source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "recording_context.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace vantrel::testing;
using test_support::MessageOf;

namespace {
class UniformBufferTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the program goes first, then the shaders whose
    // addresses it was given, and the environment last.
    TRecordingEnvironment Env;
    fmx::TContextShader VS{"v", fmx::TContextShaderKind::VertexShader, "", {}};
    fmx::TContextShader PS{"p", fmx::TContextShaderKind::PixelShader, "", {}};
    std::unique_ptr<TShaderProgram> Program;
    void SetUp() override
    {
        // Two different handles, set before Create, let the linking test tell the vertex shader
        // from the pixel shader.
        VS.SetHandle(3);
        PS.SetHandle(4);
        Program = TShaderProgram::Create(&RecordingClass(), &VS, &PS);
    }
    // Both casts are unchecked. They hold because SetUp creates the program through
    // RecordingClass().
    TFakeShaderProgram& Fake() { return static_cast<TFakeShaderProgram&>(*Program); }
    static TFakeBufferObject& Buf(TUniformBufferStruct* e) { return static_cast<TFakeBufferObject&>(*e->Buffer); }
};

} // namespace

TEST_F(UniformBufferTest, LinkedFromItsShaders)
{
    EXPECT_EQ(Program->GetVS(), 3u);
    EXPECT_EQ(Program->GetPS(), 4u);
    EXPECT_TRUE(Program->Available());
}

TEST_F(UniformBufferTest, RegisteringANameTwiceKeepsTheFirstEntry)
{
    int32_t a = 1, b = 2;
    TUniformBufferStruct* first = Program->RegisterUniformBuffer("ShaderData", &a, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Binding, 0);
    // Registration already uploads the data, without a push. The bytes of the int 1 appear lowest
    // first, so the check assumes a little-endian machine.
    EXPECT_EQ(Buf(first).Data, std::vector<uint8_t>({1, 0, 0, 0}));
    EXPECT_FALSE(first->Buffer->IsBinded());
    EXPECT_EQ(first->Buffer->GetUsage(), TBufferUsage::DynamicDraw);
    EXPECT_EQ(first->Buffer->GetTarget(), TBufferBindingTarget::Uniform);
    // Address and size differ from the first call, yet the entry keeps &a and 4. A known name is
    // neither updated nor given a second slot.
    TUniformBufferStruct* again = Program->RegisterUniformBuffer("ShaderData", &b, 8);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->Data, &a);
    EXPECT_EQ(again->Size, 4);
    EXPECT_EQ(Program->UniformBufferCount(), 1);
    EXPECT_EQ(Program->IndexOfUniformBuffer("shaderdata"), -1); // exact text
}

TEST_F(UniformBufferTest, LimitsAreCheckedBeforeAnythingIsMade)
{
    int32_t d = 0;
    // With a vertex limit of 1 or a fragment limit of 0 the very first registration returns
    // nullptr. That is the quiet refusal; the ones further down throw.
    RecordingClass().FMaxVertexBlocks = 1;
    EXPECT_EQ(Program->RegisterUniformBuffer("A", &d, 4), nullptr);
    RecordingClass().FMaxVertexBlocks = 2;
    RecordingClass().FMaxFragmentBlocks = 0;
    EXPECT_EQ(Program->RegisterUniformBuffer("A", &d, 4), nullptr);
    RecordingClass().FMaxFragmentBlocks = 3;
    ASSERT_NE(Program->RegisterUniformBuffer("A", &d, 4), nullptr);
    ASSERT_NE(Program->RegisterUniformBuffer("B", &d, 4), nullptr);
    // Taken before the refused calls, so that the comparison below shows they made no buffer
    // object.
    const int created = TFakeBufferObject::Created();
    EXPECT_EQ(MessageOf([&] { Program->RegisterUniformBuffer("C", &d, 4); }),
        "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    // The third entry now fits the vertex limit of 5, which leaves the fragment limit of 2 as the
    // one it breaks.
    RecordingClass().FMaxVertexBlocks = 5;
    RecordingClass().FMaxFragmentBlocks = 2;
    EXPECT_EQ(MessageOf([&] { Program->RegisterUniformBuffer("C", &d, 4); }),
        "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    RecordingClass().FMaxFragmentBlocks = 5;
    RecordingClass().FMaxBlockSize = 16;
    EXPECT_EQ(MessageOf([&] { Program->RegisterUniformBuffer("C", &d, 17); }),
        "failed to register uniform buffer - maximum uniform block size exceeded");
    EXPECT_EQ(TFakeBufferObject::Created(), created);
    EXPECT_EQ(Program->UniformBufferCount(), 2);
    EXPECT_NE(Program->RegisterUniformBuffer("C", &d, 16), nullptr);
}

TEST_F(UniformBufferTest, RemovalShiftsBindingPointsButNotBindingFields)
{
    float a = 1, b = 2, c = 3;
    Program->RegisterUniformBuffer("A", &a, 4);
    TUniformBufferStruct* eb = Program->RegisterUniformBuffer("B", &b, 4);
    TUniformBufferStruct* ec = Program->RegisterUniformBuffer("C", &c, 4);
    Program->PushUniformBuffers();
    EXPECT_EQ(Buf(eb).BindingPoints, std::vector<Cardinal>({1}));
    EXPECT_EQ(Buf(eb).Lookups, 1);
    EXPECT_FALSE(Program->UniformBuffersModified());

    // B and C move up to indices 0 and 1, and the next push uses these as binding points. The
    // Binding fields keep 1 and 2 from registration, so they must not be read as the current
    // points.
    Program->UnregisterUniformBufferByName("A");
    EXPECT_EQ(Fake().Released, std::vector<std::string>({"A"}));
    EXPECT_TRUE(Program->UniformBuffersModified());
    b = 20; // the caller's memory is read at push time
    Program->PushUniformBuffers();
    EXPECT_EQ(Buf(eb).BindingPoints.back(), 0u);
    EXPECT_EQ(Buf(ec).BindingPoints.back(), 1u);
    EXPECT_EQ(eb->Binding, 1);
    EXPECT_EQ(ec->Binding, 2);
    EXPECT_EQ(Buf(eb).Lookups, 2); // unlinked after the change: the block is looked up again
    EXPECT_EQ(Buf(eb).Blocks.back(), "B");
    float pushed;
    std::memcpy(&pushed, Buf(eb).Data.data(), 4);
    EXPECT_FLOAT_EQ(pushed, 20.0f);
    EXPECT_FALSE(eb->Buffer->IsBinded());

    Program->PushUniformBuffers(); // unchanged list: no new look-up
    EXPECT_EQ(Buf(eb).Lookups, 2);

    // Indices outside the two remaining entries and an unknown name are ignored without an
    // exception.
    Program->UnregisterUniformBufferByIdx(5);
    Program->UnregisterUniformBufferByIdx(-1);
    Program->UnregisterUniformBufferByName("missing");
    EXPECT_EQ(Program->UniformBufferCount(), 2);
    Program->ClearUniformBuffers();
    EXPECT_EQ(Fake().Released, std::vector<std::string>({"A", "B", "C"}));
    EXPECT_EQ(Program->UniformBufferCount(), 0);
}

TEST_F(UniformBufferTest, EntriesKeepTheirAddressWhileTheListGrows)
{
    int32_t d = 0;
    RecordingClass().FMaxVertexBlocks = RecordingClass().FMaxFragmentBlocks = 1000;
    TUniformBufferStruct* first = Program->RegisterUniformBuffer("first", &d, 4);
    std::vector<TUniformBufferStruct*> all{first};
    // Since first sits at index 0 of the vector, b0 is at 1 and b11 at 12.
    for (int i = 0; i < 200; ++i) all.push_back(Program->RegisterUniformBuffer("b" + std::to_string(i), &d, 4));
    EXPECT_EQ(first->Name, "first");
    EXPECT_EQ(Program->GetUniformBufferByName("first"), first);
    // Erasing from the middle must not move later entries either, because callers hold on to the
    // returned pointers.
    Program->UnregisterUniformBufferByName("b10");
    EXPECT_EQ(Program->GetUniformBufferByName("b11"), all[12]);
}

TEST_F(UniformBufferTest, FailingUploadUnbindsAndPassesTheErrorOn)
{
    int32_t d = 0;
    TUniformBufferStruct* e = Program->RegisterUniformBuffer("A", &d, 4);
    Buf(e).FailPush = true;
    EXPECT_THROW(Program->PushUniformBuffers(), fmx::Exception);
    EXPECT_FALSE(e->Buffer->IsBinded());
    // The same entry pushes again once the fault is gone, so a failed upload leaves nothing behind
    // that blocks a retry.
    Buf(e).FailPush = false;
    EXPECT_NO_THROW(Program->PushUniformBuffers());
}

TEST_F(UniformBufferTest, ShaderVariablesAreAppendedToTheSource)
{
    fmx::TContextShaderSource src(
        fmx::TContextShaderArch::GLSL, {}, {{"A", fmx::TContextShaderVariableKind::Float, 0, 1}});
    // Added variables go behind those already in the source: A stays at 0, B lands at 1 and C at
    // 2.
    TShaderProgram::AddShaderVariables(src,
        {{"B", fmx::TContextShaderVariableKind::Vector, 0, 1}, {"C", fmx::TContextShaderVariableKind::Texture, 2, 0}});
    ASSERT_EQ(src.Variables.size(), 3u);
    EXPECT_EQ(src.Variables[2].Name, "C");
}
