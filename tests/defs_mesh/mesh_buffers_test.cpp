#include "mesh_fixtures.h"

#include "lib/context/backend.h"
#include "lib/context/buffers.h"

#include "framework/core/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace meshtest;

namespace {

// A buffer object that only counts its uploads.
class TCountingBuffer : public TBufferObject
{
public:
    static inline int Pushes = 0;
    using TBufferObject::TBufferObject;
    intptr_t Bind() override
    {
        FBinded = true;
        return 1;
    }
    void Unbind() override { FBinded = false; }
    void Push(const void*, int64_t size) override
    {
        FSize = size;
        ++Pushes;
    }
    void* SynchronizedMap(TBufferAccessMode) override { return nullptr; }
    void SynchronizedUnmap() override { }
    void Clear() override { }
    void LinkWithBindingPoint(Cardinal, bool) override { }
    void LinkWithShaderProgram(TShaderProgram*, const std::string&, const void*, int64_t, bool) override { }
};

class MeshBuffers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TCountingBuffer::Pushes = 0;
        FOld = ContextBackend();
        TContextBackend backend = FOld;
        backend.BufferObjectClass = [](TBufferUsage u, TBufferBindingTarget t,
                                        void* c) -> std::unique_ptr<TBufferObject> {
            return std::make_unique<TCountingBuffer>(u, t, c);
        };
        InstallContextBackend(backend);
    }
    void TearDown() override
    {
        while (fmx::CheckSynchronize(0)) { }
        InstallContextBackend(FOld);
    }
    TContextBackend FOld;
};

// Runs f on another thread, so that what it posts waits in the main-thread queue.
template <class F> void OnWorker(F f)
{
    std::thread t(f);
    t.join();
}

// Freed blocks of these sizes, full of other bytes, for the heap to hand back to the next
// buffers: a store that leaves a byte unwritten then shows it.
void LeaveDirtyBlocks(std::initializer_list<size_t> ASizes)
{
    for (const size_t size : ASizes) {
        void* dirty = std::malloc(size);
        std::memset(dirty, 0xAB, size);
        asm volatile("" : : "r"(dirty) : "memory");
        std::free(dirty);
    }
}

} // namespace

TEST_F(MeshBuffers, StaticMeshCreatesItsBufferObjectOnTheMainThread)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    OnWorker([&] { mesh.SetIsStatic(true); });
    EXPECT_TRUE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_TRUE(fmx::CheckSynchronize(0));
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(mesh.BufferObject()->GetStaticBuffer(), mesh.BufferObject());
    EXPECT_EQ(TCountingBuffer::Pushes, 2);
    EXPECT_EQ(
        mesh.BufferObject()->GetComponent(TMeshBufferComponent::Indices)->GetSize(), mesh.IndexSource()->GetSize());

    mesh.RefreshMeshBuffer(false);
    EXPECT_EQ(TCountingBuffer::Pushes, 4);
    mesh.SetIsStatic(false);
    EXPECT_FALSE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
}

TEST_F(MeshBuffers, StaticNeedsVerticesAndIndices)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.SetIndices(nullptr);
    mesh.SetIsStatic(true);
    EXPECT_FALSE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_FALSE(fmx::CheckSynchronize(0));
}

TEST_F(MeshBuffers, PostedWorkNeverReachesAFreedMesh)
{
    for (bool refresh : {false, true}) {
        auto mesh = std::make_unique<TMeshDef>(nullptr);
        FillCube(*mesh);
        mesh->SetIsStatic(true); // on the main thread: created at once
        ASSERT_NE(mesh->BufferObject(), nullptr);
        OnWorker([&] {
            if (refresh)
                mesh->RefreshMeshBuffer(true);
            else
                mesh->UpdateMeshBuffer();
        });
        const int before = TCountingBuffer::Pushes;
        mesh.reset();
        // Under AddressSanitizer a closure that touched the mesh would be reported here.
        fmx::CheckSynchronize(0);
        EXPECT_EQ(TCountingBuffer::Pushes, before);
    }
}

TEST_F(MeshBuffers, StaticPassesToSubMeshes)
{
    TMeshDef parent(nullptr);
    auto child = std::make_unique<TMeshDef>(&parent);
    FillCube(*child);
    TMeshDef* c = child.get();
    parent.AddMesh(std::move(child));
    parent.SetIsStatic(true);
    EXPECT_FALSE(parent.IsStatic()); // no geometry of its own
    EXPECT_TRUE(c->IsStatic());
    EXPECT_NE(c->BufferObject(), nullptr);
}

TEST_F(MeshBuffers, LinkedBuffersAreSharedNotOwned)
{
    TMeshDef owner(nullptr);
    FillCube(owner);
    owner.SetIsStatic(true);
    {
        TMeshDef user(nullptr);
        user.LinkMeshBuffer(owner.BufferObject(), owner.VertexSource(), owner.IndexSource());
        EXPECT_TRUE(user.BuffersLinked());
        EXPECT_TRUE(user.IsStatic());
        EXPECT_EQ(user.VertexSource(), owner.VertexSource());
        EXPECT_TRUE(user.BufferObject()->ComponentAvailable(TMeshBufferComponent::All));
        // Changing the user's geometry takes copies first; the owner's buffers stay.
        const TVertexData v[1] = {};
        user.AppendVertices(v, 0, 1);
        EXPECT_FALSE(user.BuffersLinked());
        EXPECT_EQ(user.VertexSource()->GetLength(), 25);
        EXPECT_EQ(user.IndexSource()->GetLength(), 36);
    }
    EXPECT_EQ(owner.VertexSource()->GetLength(), 24);
    EXPECT_TRUE(owner.BufferObject()->ComponentAvailable(TMeshBufferComponent::All));
}

TEST(MeshBufferOps, RangesAreCheckedAgainstTheArray)
{
    TMeshDef mesh(nullptr);
    const Cardinal values[] = {10, 11, 12, 13, 14};
    mesh.AddIndices(values, 2, 3, 99);
    ASSERT_EQ(mesh.IndexSource()->GetLength(), 3);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(0), 12u);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(2), 14u);
    mesh.AppendIndices(values, 0, 2, 0);
    ASSERT_EQ(mesh.IndexSource()->GetLength(), 5);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(3), 10u);

    const TTriangleIndex triangles[] = {{5, 6, 7}, {8, 9, 10}};
    mesh.AppendIndices(triangles, 1, 1, 5);
    ASSERT_EQ(mesh.IndexSource()->GetLength(), 8);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(7), 5u);

    const TVertexData vertices[2] = {};
    const struct {
        Int64 index, count;
    } bad[] = {{3, 3}, {-1, 1}, {0, -1}, {6, 0}, {INT64_MAX, 2}};
    for (const auto& b : bad) {
        EXPECT_THROW(mesh.AddIndices(values, b.index, b.count, 0), fmx::EArgumentOutOfRangeException);
        EXPECT_THROW(mesh.AppendIndices(values, b.index, b.count, 0), fmx::EArgumentOutOfRangeException);
        EXPECT_THROW(mesh.AddVertices(vertices, b.index, b.count), fmx::EArgumentOutOfRangeException);
    }
    EXPECT_EQ(mesh.IndexSource()->GetLength(), 8);
}

// Indices are stored in blocks of a register's width with the rest one by one, and a 16-bit
// buffer widens when a value (less the offset) needs more than 16 bits: every length past two
// blocks, values across the upper half of 16 bits (where a signed narrowing would clamp), and
// one wide value (or one below the offset, which wraps) at the start, the middle or the end;
// added anew, or appended after three indices that a widening must keep.
TEST(MeshBufferOps, IndicesKeepEveryValueAndWidenWhenOneNeedsIt)
{
    const Cardinal offset = 5;
    const Cardinal prefix[] = {1, 2, 3};
    for (const fmx::TIndexFormat format : {fmx::TIndexFormat::UInt16, fmx::TIndexFormat::UInt32})
        for (const bool triangles : {false, true})
            for (const bool append : {false, true})
                for (int length = 1; length <= 40; ++length)
                    for (const int place : {-1, 0, 1, 2}) {
                        const int corners = triangles ? 3 * length : length;
                        const int wideAt = place < 0 ? -1 : place == 0 ? 0 : place == 1 ? corners / 2 : corners - 1;
                        const Cardinal less = triangles ? offset : 0; // a list of indices takes no offset
                        std::vector<Cardinal> values(static_cast<size_t>(corners));
                        for (int k = 0; k < corners; ++k)
                            values[static_cast<size_t>(k)] = less + 0x7FF0 + static_cast<Cardinal>(k * 4099) % 0x8010;
                        if (wideAt >= 0) values[static_cast<size_t>(wideAt)] = wideAt % 2 ? less + 0x10000 : less - 1;
                        TMeshDef mesh(nullptr);
                        mesh.CreateIndexSource(format);
                        std::vector<Cardinal> expected;
                        if (append) {
                            mesh.AppendIndices(prefix, 0, 3, 0);
                            expected.assign(std::begin(prefix), std::end(prefix));
                        }
                        for (const Cardinal v : values) expected.push_back(v - less);
                        if (triangles) {
                            const std::span<const TTriangleIndex> list(
                                reinterpret_cast<const TTriangleIndex*>(values.data()), static_cast<size_t>(length));
                            if (append)
                                mesh.AppendIndices(list, 0, length, offset);
                            else
                                mesh.AddIndices(list, 0, length, offset);
                        } else if (append) {
                            mesh.AppendIndices(values, 0, length, 99);
                        } else {
                            mesh.AddIndices(values, 0, length, 99);
                        }
                        const bool narrow = std::ranges::all_of(expected, [](Cardinal v) { return v <= 0xFFFF; });
                        const auto want = format == fmx::TIndexFormat::UInt16 && narrow ? fmx::TIndexFormat::UInt16
                                                                                        : fmx::TIndexFormat::UInt32;
                        const std::string what = std::to_string(static_cast<int>(format)) +
                            (triangles ? " triangles" : " list") + (append ? " appended" : " added") + " length " +
                            std::to_string(length) + " wide at " + std::to_string(wideAt);
                        const fmx::TIndexBuffer& stored = *mesh.IndexSource();
                        EXPECT_EQ(stored.GetFormat(), want) << what;
                        EXPECT_EQ(mesh.IndexFormat(), want) << what;
                        std::vector<Cardinal> got(static_cast<size_t>(stored.GetLength()));
                        for (int32_t k = 0; k < stored.GetLength(); ++k)
                            got[static_cast<size_t>(k)] = stored.GetIndex(k);
                        EXPECT_EQ(got, expected) << what;
                    }
}

TEST(MeshBufferOps, VertexDataSetsTheFormat)
{
    TMeshDef mesh(nullptr);
    TVertexData v;
    v.Position = {1, 2, 3};
    v.TexCoords = {TPointF(0.5f, 0.25f), TPointF(1, 1)};
    v.Colors = {TAlphaColorF::Create(1, 0, 0, 1)};
    const TVertexData vs[] = {v, v};
    mesh.AddVertices(vs, 1, 1);
    EXPECT_EQ(VertexFormatsToStr(mesh.VertexFormat()), "Vertex,Normal,ColorF0,TexCoord0,TexCoord1,BiNormal,Tangent");
    EXPECT_EQ(mesh.VertexSource()->GetLength(), 1);
    EXPECT_EQ(mesh.VertexSource()->GetTexCoord(1, 0).X, 1.0f);
    EXPECT_EQ(mesh.VertexSource()->GetColorF(0, 0).R, 1.0f);
    mesh.AppendVertices(vs, 0, 2);
    EXPECT_EQ(mesh.VertexSource()->GetLength(), 3);
    EXPECT_EQ(mesh.VertexSource()->GetVertex(2), TPoint3D(1, 2, 3));
}

// The buffers are grown without zeros and every vertex is written whole: a vertex with fewer
// texture coordinates or colours than the first (which sets the format) has those slots zero,
// also where the heap hands back memory that held other bytes.
TEST(MeshBufferOps, SlotsAVertexLacksAreZero)
{
    TVertexData full;
    full.Position = {1, 2, 3};
    full.Normal = {0, 0, 1};
    full.TexCoords = {TPointF(0.5f, 0.25f), TPointF(0.75f, 1)};
    full.Colors = {TAlphaColorF::Create(1, 0.5f, 0, 1)};
    TVertexData bare;
    bare.Position = {4, 5, 6};
    const std::vector<TVertexData> vs = {full, bare, full, bare};
    const auto zeroSlots = [](const fmx::TVertexBuffer& b, int32_t i) {
        for (fmx::TVertexFormat f :
            {fmx::TVertexFormat::TexCoord0, fmx::TVertexFormat::TexCoord1, fmx::TVertexFormat::ColorF0}) {
            const uint8_t* p = b.AttributePtr(f, i);
            if (!p) return false;
            for (int32_t k = 0; k < fmx::VertexFormatSize(f); ++k)
                if (p[k] != 0) return false;
        }
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        LeaveDirtyBlocks({160, 320});
        TMeshDef mesh(nullptr);
        mesh.AddVertices(vs, 0, 2);
        mesh.AppendVertices(vs, 2, 2);
        const fmx::TVertexBuffer& b = *mesh.VertexSource();
        ASSERT_EQ(b.GetLength(), 4);
        for (int32_t i : {1, 3}) {
            EXPECT_TRUE(zeroSlots(b, i)) << "vertex " << i;
            EXPECT_EQ(b.GetVertex(i), TPoint3D(4, 5, 6));
            EXPECT_EQ(b.GetNormal(i), TPoint3D(0, 0, 0));
        }
        for (int32_t i : {0, 2}) {
            EXPECT_EQ(b.GetTexCoord(1, i).X, 0.75f);
            EXPECT_EQ(b.GetColorF(0, i).G, TAlphaColorF::Create(full.Colors[0].ToAlphaColor()).G);
        }
    }
}

// A format of the four vectors alone, or with one texture channel, is stored without clearing
// the slots first: every byte of each slot must still be the vertex's (zero texture
// coordinates for a vertex without them; further channels and colours have no slot), from a
// start inside the list, added and then appended, in memory the heap hands back full of other
// bytes.
TEST(MeshBufferOps, PlainFormatsStoreEveryByteOfEachSlot)
{
    const auto vertex = [](int AIndex, size_t ATexCoords, bool AColor) {
        TVertexData v;
        const auto f = static_cast<Single>(AIndex);
        v.Position = {f + 0.5f, -f, 1e30f};
        v.Normal = {0, f * 0.25f, -1};
        v.Binormal = {f, 2, -0.0f};
        v.Tangent = {3, -f, f * 1e-3f};
        for (size_t j = 0; j < ATexCoords; ++j) v.TexCoords.push_back(TPointF(f + 0.125f * (j + 1), -0.5f - f));
        if (AColor) v.Colors = {TAlphaColorF::Create(1, 0.5f, 0, 1)};
        return v;
    };
    for (const size_t channels : {size_t(0), size_t(1)}) {
        // The list's first sets the format; then as many, fewer and more channels, and a colour.
        const std::vector<TVertexData> vs = {vertex(0, channels, false), vertex(1, channels, false),
            vertex(2, 0, false), vertex(3, 1, false), vertex(4, 2, true), vertex(5, channels, true)};
        for (int round = 0; round < 3; ++round) {
            LeaveDirtyBlocks({5 * 56, 11 * 56});
            TMeshDef mesh(nullptr);
            mesh.AddVertices(vs, 1, 5);
            mesh.AppendVertices(vs, 0, 6);
            const fmx::TVertexBuffer& b = *mesh.VertexSource();
            ASSERT_EQ(b.GetLength(), 11);
            ASSERT_EQ(b.GetVertexSize(), channels ? 56 : 48);
            for (int32_t i = 0; i < 11; ++i) {
                const TVertexData& v = vs[static_cast<size_t>(i < 5 ? i + 1 : i - 5)];
                const auto same = [](const TPoint3D& x, const TPoint3D& y) {
                    return std::memcmp(&x, &y, sizeof x) == 0;
                };
                EXPECT_TRUE(same(b.GetVertex(i), v.Position)) << i;
                EXPECT_TRUE(same(b.GetNormal(i), v.Normal)) << i;
                EXPECT_TRUE(same(b.GetBiNormal(i), v.Binormal)) << i;
                EXPECT_TRUE(same(b.GetTangent(i), v.Tangent)) << i;
                if (channels) {
                    const TPointF want = v.TexCoords.empty() ? TPointF() : v.TexCoords[0];
                    const TPointF got = b.GetTexCoord(0, i);
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << i;
                }
            }
        }
    }
}

TEST(MeshBufferOps, VertexIndexMapOffsets)
{
    TMeshDef mesh(nullptr);
    TVertexIndexMap map;
    map.AddIndex(5, 9);
    map.AddIndex(5, 9);
    map.AddIndex(5, 11);
    mesh.AddVertexIndexMap(map, 0);
    EXPECT_EQ(mesh.VertexIndexMap()->Items(5), (std::vector<Cardinal>{9, 11}));
    TVertexIndexMap other;
    other.AddIndex(6, 1);
    mesh.AppendVertexIndexMap(other, 100);
    EXPECT_EQ(mesh.VertexIndexMap()->Items(6), (std::vector<Cardinal>{101}));
    EXPECT_THROW(mesh.AppendVertexIndexMap(other, 1), fmx::EListError);

    // Taken over: the map as AddVertexIndexMap with offset 0 leaves it (what was there goes,
    // dense and hashed keys alike), and the given map is empty after.
    TVertexIndexMap big;
    big.ReserveKeys(4);
    for (Cardinal k : {3u, 0u, 70000u, 3u}) big.AddIndex(k, k + 1);
    big.AddIndex(0, 8);
    TMeshDef copied(nullptr);
    copied.AddVertexIndexMap(big, 0);
    mesh.TakeVertexIndexMap(std::move(big));
    EXPECT_TRUE(big.IsEmpty());
    EXPECT_EQ(mesh.VertexIndexMap()->Keys(), copied.VertexIndexMap()->Keys());
    EXPECT_EQ(mesh.VertexIndexMap()->Items(0), (std::vector<Cardinal>{1, 8}));
    EXPECT_EQ(mesh.VertexIndexMap()->Items(70000), (std::vector<Cardinal>{70001}));
    EXPECT_FALSE(mesh.VertexIndexMap()->ContainsKey(6));
    mesh.EditVertexIndexMap()->AddIndex(1, 5); // still a working map
    EXPECT_EQ(mesh.VertexIndexMap()->Items(1), (std::vector<Cardinal>{5}));
}

// A shared map is the source's until one of the meshes changes it: every way of changing it
// leaves the other mesh's entries as they were, and fresh meshes all start empty.
TEST(MeshBufferOps, SharedVertexIndexMapIsCopiedBeforeAChange)
{
    TMeshDef source(nullptr);
    TVertexIndexMap map;
    map.AddIndex(0, 4);
    map.AddIndex(1, 5);
    source.AddVertexIndexMap(map, 0);
    const std::vector<Cardinal> sourceKeys{0, 1};

    const std::vector<std::pair<const char*, std::function<void(TMeshDef&)>>> changes = {
        {"edit", [](TMeshDef& m) { m.EditVertexIndexMap()->AddIndex(0, 9); }},
        {"append",
            [&](TMeshDef& m) {
                TVertexIndexMap more;
                more.AddIndex(7, 1);
                m.AppendVertexIndexMap(more, 10);
            }},
        {"add", [&](TMeshDef& m) { m.AddVertexIndexMap(TVertexIndexMap(), 0); }},
        {"take",
            [&](TMeshDef& m) {
                TVertexIndexMap taken;
                taken.AddIndex(3, 3);
                m.TakeVertexIndexMap(std::move(taken));
            }},
        {"copy geometry", [&](TMeshDef& m) { TMeshDef(nullptr).ApplyToMeshDef(&m, {}); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TMeshDef copy(nullptr);
        copy.ShareVertexIndexMap(source);
        EXPECT_EQ(copy.VertexIndexMap(), source.VertexIndexMap());
        change(copy);
        EXPECT_NE(copy.VertexIndexMap(), source.VertexIndexMap());
        EXPECT_EQ(source.VertexIndexMap()->Keys(), sourceKeys);
        EXPECT_EQ(source.VertexIndexMap()->Items(0), (std::vector<Cardinal>{4}));
        // The other way round: the source changed, the copy keeps what it shared.
        TMeshDef second(nullptr);
        second.ShareVertexIndexMap(source);
        TMeshDef changed(nullptr);
        changed.ShareVertexIndexMap(source);
        change(changed);
        EXPECT_EQ(second.VertexIndexMap()->Keys(), sourceKeys);
    }

    // Meshes that start empty share nothing that a change could reach.
    TMeshDef a(nullptr), b(nullptr);
    a.EditVertexIndexMap()->AddIndex(2, 2);
    EXPECT_EQ(b.VertexIndexMap()->Count(), 0);
    EXPECT_EQ(TMeshDef(nullptr).VertexIndexMap()->Count(), 0);
}

// What a node is made without (a property, an instance, a free listener) is still there
// when asked for, and a node that never asked writes the same JSON as one that did.
TEST(MeshBufferOps, OnDemandPartsWriteAsBefore)
{
    TMeshDef plain(nullptr), asked(nullptr);
    plain.SetId("m");
    asked.SetId("m");
    ASSERT_NE(asked.Properties(), nullptr);
    EXPECT_EQ(asked.Properties(), asked.Properties());
    EXPECT_TRUE(asked.Instances().empty());
    EXPECT_TRUE(static_cast<const TMeshDef&>(plain).Instances().empty());
    EXPECT_EQ(plain.ToJSON()->ToString(), asked.ToJSON()->ToString());

    asked.Properties()->Add("k", fmx::TValue(int32_t(1)));
    asked.Instances().push_back(std::make_unique<TMeshInstanceDef>(&asked));
    const std::string json = asked.ToJSON()->ToString();
    EXPECT_NE(json.find("\"Name\":\"k\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"MeshRef\":\"m\""), std::string::npos) << json;
}

TEST(MeshBufferOps, SizeCountsBuffersAndChildren)
{
    TMeshDef mesh(nullptr);
    const Int64 empty = mesh.GetSize();
    FillCube(mesh);
    const Int64 withBuffers = mesh.GetSize();
    EXPECT_EQ(withBuffers - empty,
        static_cast<Int64>(sizeof(fmx::TVertexBuffer) + sizeof(fmx::TIndexBuffer)) + mesh.VertexSource()->GetSize() +
            mesh.IndexSource()->GetSize());
    auto child = std::make_unique<TMeshDef>(&mesh);
    const Int64 childSize = child->GetSize();
    mesh.AddMesh(std::move(child));
    EXPECT_EQ(mesh.GetSize(), withBuffers + childSize + static_cast<Int64>(sizeof(TTransformDefList)));
}
