/*
 * Checks the interleaved vertex buffer, the packing and compression of single attributes, and the
 * upload of those attributes into mesh buffer objects. ThreeVertices supplies small data whose
 * values can be worked out by hand. Compression takes an attribute out of the buffer and returns a
 * stream positioned at its end, so a caller rewinds before decompressing. The mesh test needs a
 * TRecordingEnvironment first, because that installs the factory for the fake buffers it looks
 * into.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/utils/frame_compression.h"
#include "recording_context.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {
// Vertex i gets position (i, i + 0.5, -i), the opaque colour 0xFF000000 + i and texture coordinate
// (0.25 * i, 1), so a wrong stride or offset shows up as a wrong number.
std::unique_ptr<fmx::TVertexBuffer> ThreeVertices()
{
    auto b =
        std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal,
                                                 fmx::TVertexFormat::Color0, fmx::TVertexFormat::TexCoord0},
            3);
    for (int i = 0; i < 3; ++i) {
        b->SetVertex(i, {float(i), float(i) + 0.5f, -float(i)});
        b->SetNormal(i, {0, 0, 1});
        b->SetColor(0, i, 0xFF000000u + static_cast<uint32_t>(i));
        b->SetTexCoord(0, i, {0.25f * i, 1});
    }
    return b;
}
} // namespace

TEST(MeshData, InterleavedLayout)
{
    auto b = ThreeVertices();
    // Position and normal take 12 bytes each, the packed colour 4 and the texture coordinate 8, 36
    // in all. Attributes lie one after another, so the colour starts at 24 and the texture
    // coordinate at 28.
    EXPECT_EQ(b->GetVertexSize(), 12 + 12 + 4 + 8);
    EXPECT_EQ(b->GetOffset(fmx::TVertexFormat::Color0), 24);
    EXPECT_EQ(b->GetOffset(fmx::TVertexFormat::TexCoord0), 28);
    // An attribute that is not in the format has offset -1, and writing to it throws instead of
    // touching another field. An index equal to the vertex count throws too.
    EXPECT_EQ(b->GetOffset(fmx::TVertexFormat::Tangent), -1);
    EXPECT_EQ(b->GetVertex(2), fmx::TPoint3D(2, 2.5f, -2));
    EXPECT_EQ(b->GetTexCoord(0, 1), fmx::TPointF(0.25f, 1));
    EXPECT_EQ(b->GetVertexDeclarations().size(), 4u);
    EXPECT_THROW(b->SetTangent(0, {1, 0, 0}), fmx::ERangeError);
    EXPECT_THROW(b->SetVertex(3, {1, 0, 0}), fmx::ERangeError);
    fmx::TIndexBuffer i16(3, fmx::TIndexFormat::UInt16);
    i16.SetIndex(2, 70000); // 16-bit indices keep the low half
    // 70000 - 65536 = 4464 is what remains.
    EXPECT_EQ(i16.GetIndex(2), 70000u & 0xFFFF);
    EXPECT_EQ(i16.GetSize(), 6);
}

TEST(MeshData, ColourAccessorsUseTheFloatColourOfTheirSlot)
{
    fmx::TVertexBuffer b(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::ColorF0, fmx::TVertexFormat::Color1}, 2);
    b.SetColor(0, 1, 0x80FF0000u); // stored as float colour: the format has no Color0
    EXPECT_FLOAT_EQ(b.GetColorF(0, 1).R, 1.0f);
    EXPECT_NEAR(b.GetColorF(0, 1).A, 128 / 255.0f, 1e-6);
    EXPECT_EQ(b.GetColor(0, 1), 0x80FF0000u);
    b.SetColorF(0, 0, fmx::TAlphaColorF::Create(0, 0, 1, 1));
    EXPECT_EQ(b.GetColor(0, 0), 0xFF0000FFu);
    b.SetColor(1, 0, 0x12345678u); // the 32-bit slot stays as it was
    EXPECT_EQ(b.GetColor(1, 0), 0x12345678u);
    // The format has neither kind of colour in slot 2, so there is nowhere to store the value.
    EXPECT_THROW(b.SetColor(2, 0, 0), fmx::ERangeError);

    // The bake packs float colours as 32-bit ARGB too.
    auto packed = TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat::ColorF0, b);
    // Two vertices at 4 bytes each, not the 16 bytes a float colour takes in the buffer. Asking
    // for Color0 below gives the same size, since the slot is filled by whichever colour the
    // format has.
    ASSERT_EQ(packed->Size(), 8);
    uint32_t c[2];
    std::memcpy(c, packed->Memory(), 8);
    EXPECT_EQ(c[0], 0xFF0000FFu);
    EXPECT_EQ(c[1], 0x80FF0000u);
    EXPECT_EQ(TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat::Color0, b)->Size(), 8);
}

TEST(FrameCompression, PackedAttributesRoundTrip)
{
    auto b = ThreeVertices();
    auto packed = TAnimationFrameCompression::Compress(fmx::TVertexFormat::Vertex, *b);
    EXPECT_EQ(packed->Position(), packed->Size());
    // Compress leaves the position at the end, and Decompress reads from the current position, so
    // without the rewind it would find no data.
    packed->SetPosition(0);
    auto plain = TAnimationFrameCompression::Decompress(*packed);
    ASSERT_EQ(plain->Size(), 36);
    EXPECT_EQ(plain->Position(), 0);
    float xyz[9];
    std::memcpy(xyz, plain->Memory(), 36);
    // The floats are packed in threes: index 3 is x of vertex 1, and index 7 is y of vertex 2, 2 +
    // 0.5.
    EXPECT_FLOAT_EQ(xyz[3], 1.0f);
    EXPECT_FLOAT_EQ(xyz[7], 2.5f);

    auto colors = TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat::ColorF0, *b);
    ASSERT_EQ(colors->Size(), 12); // the 32-bit colour of the channel
    uint32_t c2;
    std::memcpy(&c2, colors->Memory() + 8, 4);
    EXPECT_EQ(c2, 0xFF000002u);
    // A missing attribute gives an empty stream, not an exception.
    EXPECT_EQ(TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat::Tangent, *b)->Size(), 0);

    // A buffer of positions only is written whole.
    fmx::TVertexBuffer positions(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 2);
    positions.SetVertex(1, {7, 8, 9});
    auto whole = TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat::Vertex, positions);
    EXPECT_EQ(whole->Size(), 24);
}

TEST(FrameCompression, DecompressReadsFromTheCurrentPositionAndRejectsBadData)
{
    const char text[] = "frame data frame data frame data";
    auto z = TAnimationFrameCompression::Compress(text, sizeof text);
    fmx::TMemoryStream prefixed;
    prefixed.Write("abc", 3);
    prefixed.Write(z->Memory(), z->Size());
    // Skips the three foreign bytes, so the compressed data begins exactly at the read position.
    prefixed.SetPosition(3);
    auto out = TAnimationFrameCompression::Decompress(prefixed);
    // sizeof counts the terminating zero of the literal, so that byte must come back as well.
    ASSERT_EQ(out->Size(), static_cast<int64_t>(sizeof text));
    EXPECT_EQ(std::memcmp(out->Memory(), text, sizeof text), 0);

    fmx::TMemoryStream cut;
    // Without its last four bytes the stream ends too early, and that must throw rather than
    // return partial data.
    cut.Write(z->Memory(), z->Size() - 4);
    cut.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(cut), fmx::Exception);
    fmx::TMemoryStream junk;
    junk.Write("not zlib at all", 15);
    junk.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(junk), fmx::Exception);
}

TEST(FrameCompression, MeshBufferPushesVertexBuffers)
{
    // Declared before the mesh, so it is destroyed after it and the fake backend outlasts the
    // buffers.
    TRecordingEnvironment env;
    auto b = ThreeVertices();
    TMeshBufferObject mesh;
    mesh.PushData(TMeshBufferComponent::All, b.get());
    // The cast holds because the installed factory builds TFakeBufferObject. All uploads the whole
    // interleaved block of 3 * 36 bytes, while a single component uploads its packed values: 3 *
    // 12 for normals, 3 * 8 for texture coordinates.
    EXPECT_EQ(static_cast<TFakeBufferObject*>(mesh.GetComponent(TMeshBufferComponent::All))->Data.size(), 3u * 36);
    mesh.PushData(TMeshBufferComponent::Normal, b.get());
    mesh.PushData(TMeshBufferComponent::TexCoord0, b.get());
    EXPECT_EQ(static_cast<TFakeBufferObject*>(mesh.GetComponent(TMeshBufferComponent::Normal))->Data.size(), 36u);
    EXPECT_EQ(static_cast<TFakeBufferObject*>(mesh.GetComponent(TMeshBufferComponent::TexCoord0))->Data.size(), 24u);
    try {
        mesh.PushData(TMeshBufferComponent::Indices, b.get());
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to push index data to mesh buffer object");
    }
    const int created = TFakeBufferObject::Created();
    // The cast selects the vertex buffer overload, which a bare nullptr may not. A null source
    // must return before a buffer is created, even for Indices, which throws with a real vertex
    // buffer.
    mesh.PushData(TMeshBufferComponent::Indices, static_cast<const fmx::TVertexBuffer*>(nullptr));
    EXPECT_EQ(TFakeBufferObject::Created(), created);
}
