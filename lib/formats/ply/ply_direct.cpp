#include "lib/formats/ply/ply_direct.h"

#include "framework/core/large_block.h"
#include "lib/assets/loader.h"
#include "lib/defs/mesh_def.h"
#include "lib/formats/ply/ply_elements.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vantrel::ply {

namespace {

// Every element is written before it is read: no zeros first.
template <class V> using TUnsetArray = std::vector<V, fmx::TUnsetBlockAllocator<V>>;

bool SetsCacheFlags(K k)
{
    return k == K::plyNormalX || k == K::plyTexCoordU || k == K::plyTexCoordV || k == K::plyTexCoordS ||
        k == K::plyTexCoordT;
}

// What of a vertex is kept between the vertex element and the faces: its position, and its
// normal, texture coordinate and colour where the element declares them (else constants), as
// floats at these offsets of a record.
struct TLayout {
    int Normal = -1;
    int UV = -1;
    int Color = -1;
    int Stride = 3;
    TDataFlags Flags; // as the vertex element leaves them
    TAlphaColorF Default;
    // A fixed-size binary instance: every property an atom.
    bool Fixed = true;
    uint32_t Bytes = 0;
};

// Where each atom of the vertex element goes in a record, for fixed-size binary instances.
struct TAtomOp {
    uint32_t Offset;
    T Type;
    int8_t Slot; // -1: read past
    bool Color;
};

TLayout LayoutOf(const TPLYElement& e)
{
    TLayout l;
    l.Default = DefaultColor(e);
    bool normal = false, uv = false, color = false;
    for (const auto& p : e.Properties) {
        if (p.ListType == TPLYListType::plyList) {
            l.Fixed = false;
            continue;
        }
        l.Bytes += uint32_t(Width(p.DataType));
        switch (p.Kind) {
        case K::plyNormalX: l.Flags.NormalsAvailable = true; [[fallthrough]];
        case K::plyNormalY:
        case K::plyNormalZ: normal = true; break;
        case K::plyTexCoordU:
        case K::plyTexCoordV:
            uv = true;
            l.Flags.TexCoordsAvailable = true;
            l.Flags.TexCoordsST = false;
            break;
        case K::plyTexCoordS:
        case K::plyTexCoordT:
            uv = true;
            l.Flags.TexCoordsAvailable = true;
            l.Flags.TexCoordsST = true;
            break;
        case K::plyCRed:
        case K::plyCGreen:
        case K::plyCBlue:
        case K::plyAlpha: color = true; break;
        default: break;
        }
    }
    if (normal) {
        l.Normal = l.Stride;
        l.Stride += 3;
    }
    if (uv) {
        l.UV = l.Stride;
        l.Stride += 2;
    }
    if (color) {
        l.Color = l.Stride;
        l.Stride += 4;
    }
    return l;
}

std::vector<TAtomOp> AtomOps(const TPLYElement& e, const TLayout& l)
{
    std::vector<TAtomOp> ops;
    ops.reserve(e.Properties.size());
    uint32_t offset = 0;
    for (const auto& p : e.Properties) {
        int slot = -1;
        bool color = false;
        switch (p.Kind) {
        case K::plyPosX: slot = 0; break;
        case K::plyPosY: slot = 1; break;
        case K::plyPosZ: slot = 2; break;
        case K::plyNormalX: slot = l.Normal; break;
        case K::plyNormalY: slot = l.Normal + 1; break;
        case K::plyNormalZ: slot = l.Normal + 2; break;
        case K::plyTexCoordU:
        case K::plyTexCoordS: slot = l.UV; break;
        case K::plyTexCoordV:
        case K::plyTexCoordT: slot = l.UV + 1; break;
        case K::plyCRed:
            slot = l.Color;
            color = true;
            break;
        case K::plyCGreen:
            slot = l.Color + 1;
            color = true;
            break;
        case K::plyCBlue:
            slot = l.Color + 2;
            color = true;
            break;
        case K::plyAlpha:
            slot = l.Color + 3;
            color = true;
            break;
        default: break;
        }
        ops.push_back(TAtomOp{offset, p.DataType, int8_t(slot), color});
        offset += uint32_t(Width(p.DataType));
    }
    return ops;
}

// The record of one vertex before its properties: zeros and the element's default colour.
void StartRecord(float* ARecord, const TLayout& l)
{
    std::memset(ARecord, 0, sizeof(float) * size_t(l.Stride));
    if (l.Color >= 0) {
        ARecord[l.Color] = l.Default.R;
        ARecord[l.Color + 1] = l.Default.G;
        ARecord[l.Color + 2] = l.Default.B;
        ARecord[l.Color + 3] = l.Default.A;
    }
}

// The texture coordinate as the cache stores it: (s, 1 - t) for s/t.
void FinishRecord(float* ARecord, const TLayout& l, bool AST)
{
    if (l.UV >= 0 && AST) ARecord[l.UV + 1] = 1.0f - ARecord[l.UV + 1];
}

void RecordFromValues(float* ARecord, const TLayout& l, const TInstanceValues& v, bool AST)
{
    ARecord[0] = v.Pos.X;
    ARecord[1] = v.Pos.Y;
    ARecord[2] = v.Pos.Z;
    if (l.Normal >= 0) {
        ARecord[l.Normal] = v.Normal.X;
        ARecord[l.Normal + 1] = v.Normal.Y;
        ARecord[l.Normal + 2] = v.Normal.Z;
    }
    if (l.UV >= 0) {
        ARecord[l.UV] = v.UV.X;
        ARecord[l.UV + 1] = v.UV.Y;
    }
    if (l.Color >= 0) {
        ARecord[l.Color] = v.Color.R;
        ARecord[l.Color + 1] = v.Color.G;
        ARecord[l.Color + 2] = v.Color.B;
        ARecord[l.Color + 3] = v.Color.A;
    }
    FinishRecord(ARecord, l, AST);
}

// n floats as a binary vertex stores them into a record, each as through a double (a
// signalling NaN gains the quiet bit); n known here, so that the copy is a few vector steps.
template <size_t n> void CopyFloats(float* ARecord, const uint8_t* p)
{
    uint32_t u[n];
    std::memcpy(u, p, sizeof u);
    for (size_t k = 0; k < n; ++k) // without a branch, so that it is vectorised
        u[k] |= (u[k] & 0x7F800000u) == 0x7F800000u && (u[k] & 0x007FFFFFu) ? 0x00400000u : 0u;
    std::memcpy(ARecord, u, sizeof u);
}

// Reads every instance of the vertex element into the record ARecordAt(i) gives (l.Stride
// floats), then hands it to AOnVertex(i, record).
template <class Source, class RecordAt, class OnVertex>
void ReadVertices(Source& src, const TPLYElement& e, const TLayout& l, RecordAt ARecordAt, OnVertex AOnVertex)
{
    const size_t count = size_t(e.Count);
    if constexpr (Source::Binary) {
        if (l.Fixed) {
            // Every instance has the same bytes, and the element was checked to fit in what is
            // left: whole runs of instances are decoded from the window at a time.
            std::vector<TAtomOp> ops = AtomOps(e, l);
            const bool big = src.BigEndian();
            // Most files store little-endian floats: those are copied as they stand (with the
            // quiet bit a signalling NaN gains on its way through a double), without the
            // decoding by type. The bytes read past drop out of the list.
            const bool floats = !big && std::all_of(ops.begin(), ops.end(), [](const TAtomOp& op) {
                return op.Slot < 0 || (!op.Color && (op.Type == T::plyFloat || op.Type == T::plyFloat32));
            });
            if (floats) std::erase_if(ops, [](const TAtomOp& op) { return op.Slot < 0; });
            // When the floats copied fill every slot, the record needs no start values.
            bool covered = false;
            if (floats) {
                uint32_t slots = 0;
                for (const TAtomOp& op : ops) slots |= 1u << op.Slot;
                covered = slots == (1u << l.Stride) - 1;
            }
            // The usual layouts store the record's floats in its own order at the start of the
            // instance: copied as one block.
            void (*copy)(float*, const uint8_t*) = nullptr;
            if (covered && ops.size() == size_t(l.Stride)) {
                bool inOrder = true;
                for (size_t k = 0; k < ops.size(); ++k)
                    inOrder = inOrder && ops[k].Slot == int(k) && ops[k].Offset == 4 * k;
                if (inOrder) {
                    switch (l.Stride) {
                    case 3: copy = CopyFloats<3>; break;
                    case 5: copy = CopyFloats<5>; break;
                    case 6: copy = CopyFloats<6>; break;
                    case 8: copy = CopyFloats<8>; break;
                    default: break;
                    }
                }
            }
            const size_t bytes = l.Bytes;
            TPLYInput& in = src.Input();
            for (size_t i = 0; i < count;) {
                if (in.Available() < bytes && !in.Ensure(bytes))
                    src.Take(bytes); // raises: the check before the element makes this unreachable
                const size_t run = std::min(count - i, in.Available() / bytes);
                const auto* p = reinterpret_cast<const uint8_t*>(in.Cursor());
                for (size_t k = 0; k < run; ++k, ++i, p += bytes) {
                    float* r = ARecordAt(i);
                    if (!covered) StartRecord(r, l);
                    if (copy) {
                        copy(r, p);
                    } else if (floats) {
                        for (const TAtomOp& op : ops) {
                            uint32_t u;
                            std::memcpy(&u, p + op.Offset, 4);
                            if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu)) u |= 0x00400000u;
                            std::memcpy(r + op.Slot, &u, 4);
                        }
                    } else {
                        for (const TAtomOp& op : ops)
                            if (op.Slot >= 0) {
                                const double v = DecodeNumber(op.Type, p + op.Offset, big);
                                r[op.Slot] = op.Color ? Single(IsFloat(op.Type) ? v : v / 255.0) : Single(v);
                            }
                    }
                    FinishRecord(r, l, l.Flags.TexCoordsST);
                    AOnVertex(i, r);
                }
                in.Advance(run * bytes);
            }
            return;
        }
    }
    if (!Source::Binary && l.Fixed) {
        // Text with every property an atom: each value straight into its slot, read, checked and
        // converted as ReadInstance reads them, in declaration order.
        const std::vector<TAtomOp> ops = AtomOps(e, l);
        for (size_t i = 0; i < count; ++i) {
            BeginInstance(src, e, Integer(i));
            float* r = ARecordAt(i);
            StartRecord(r, l);
            for (const TAtomOp& op : ops) {
                Single f;
                if (IsFloat(op.Type)) {
                    f = src.ReadSingle(op.Type);
                } else {
                    const double v = src.Read(op.Type).Number;
                    f = op.Color ? Single(v / 255.0) : Single(v);
                }
                if (op.Slot >= 0) r[op.Slot] = f;
            }
            FinishRecord(r, l, l.Flags.TexCoordsST);
            AOnVertex(i, r);
        }
        return;
    }
    TInstanceValues values;
    TDataFlags flags;
    for (size_t i = 0; i < count; ++i) {
        BeginInstance(src, e, Integer(i));
        ReadInstance(src, e, 0, l.Default, values, flags);
        float* r = ARecordAt(i);
        RecordFromValues(r, l, values, flags.TexCoordsST);
        AOnVertex(i, r);
    }
}

// The float colour of a record as the mesh stores it (through the 32-bit colour).
TAlphaColorF StoredColor(const float* ARecord, const TLayout& l)
{
    const TAlphaColorF c = l.Color >= 0
        ? TAlphaColorF(ARecord[l.Color], ARecord[l.Color + 1], ARecord[l.Color + 2], ARecord[l.Color + 3])
        : l.Default;
    return TAlphaColorF::Create(c.ToAlphaColor());
}

// Writes records into a vertex buffer of the format the cache's vertices would give.
class TVertexWriter
{
public:
    TVertexWriter(fmx::TVertexBuffer& ABuffer, const TLayout& l)
        : FData(ABuffer.GetBuffer()), FStride(size_t(ABuffer.GetVertexSize())),
          FPosition(ABuffer.GetOffset(fmx::TVertexFormat::Vertex)),
          FNormal(ABuffer.GetOffset(fmx::TVertexFormat::Normal)), FUV(ABuffer.GetOffset(fmx::TVertexFormat::TexCoord0)),
          FColor(ABuffer.GetOffset(fmx::TVertexFormat::ColorF0)),
          FBinormal(ABuffer.GetOffset(fmx::TVertexFormat::BiNormal)),
          FTangent(ABuffer.GetOffset(fmx::TVertexFormat::Tangent)), FLayout(l),
          FDefault(TAlphaColorF::Create(l.Default.ToAlphaColor()))
    {
        // A record is written whole (the buffer is not zeroed first) when the format holds just
        // these attributes, as MeshFormat's do; otherwise it is cleared first.
        const size_t whole = 48 + (FUV >= 0 ? 8 : 0) + 16;
        FClear = FPosition < 0 || FNormal < 0 || FColor < 0 || FBinormal < 0 || FTangent < 0 || whole != FStride;
    }

    // Binormal, tangent and what the record lacks are zero.
    void Write(size_t AIndex, const float* ARecord) const
    {
        static constexpr float zero[3] = {0, 0, 0};
        uint8_t* v = FData + AIndex * FStride;
        if (FClear) std::memset(v, 0, FStride);
        std::memcpy(v + FPosition, ARecord, 3 * sizeof(float));
        std::memcpy(v + FNormal, FLayout.Normal >= 0 ? ARecord + FLayout.Normal : zero, 3 * sizeof(float));
        if (FUV >= 0) std::memcpy(v + FUV, FLayout.UV >= 0 ? ARecord + FLayout.UV : zero, 2 * sizeof(float));
        const TAlphaColorF c = FLayout.Color >= 0 ? StoredColor(ARecord, FLayout) : FDefault;
        std::memcpy(v + FColor, &c, sizeof c);
        std::memcpy(v + FBinormal, zero, sizeof zero);
        std::memcpy(v + FTangent, zero, sizeof zero);
    }

private:
    uint8_t* FData;
    size_t FStride;
    int32_t FPosition, FNormal, FUV, FColor, FBinormal, FTangent;
    bool FClear = false;
    const TLayout& FLayout;
    TAlphaColorF FDefault;
};

TVertexFormats MeshFormat(bool ATexCoords)
{
    TVertexFormats f{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    if (ATexCoords) f.Include(TVertexFormat::TexCoord0);
    f.Include(TVertexFormat::ColorF0);
    return f;
}

constexpr uint64_t MaxBufferLength = uint64_t(std::numeric_limits<int32_t>::max());

uint32_t RecordHash(const float* ARecord, size_t AStride)
{
    uint64_t h = 0x243F6A8885A308D3ull;
    for (size_t k = 0; k < AStride; ++k) {
        h = (h ^ std::bit_cast<uint32_t>(ARecord[k])) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return uint32_t(h ^ (h >> 32));
}

// Below this many vertices the hashes are sorted by comparison.
constexpr size_t SmallSort = 512;

// Stable sort of m (hash, vertex) pairs by hash, from AFrom's two arrays of AStride entries
// (hashes, then vertices) to ATo's: three passes of a radix sort, whose sequential passes cost
// far less than probing a table at random for every vertex. The result ends in ATo.
void SortByHash(uint32_t* AFrom, uint32_t* ATo, size_t m, size_t AStride)
{
    // A few vertices: the passes' bucket tables would cost more than the vertices. A sort of
    // (hash, vertex) keys gives the same order, since the pairs come in vertex order.
    if (m < SmallSort) {
        // The few vertices of the smallest files sort on the stack, without an allocation.
        uint64_t local[64];
        std::vector<uint64_t> heap;
        uint64_t* keys = local;
        if (m > std::size(local)) {
            heap.resize(m);
            keys = heap.data();
        }
        for (size_t k = 0; k < m; ++k) keys[k] = uint64_t(AFrom[k]) << 32 | AFrom[AStride + k];
        std::sort(keys, keys + m);
        for (size_t k = 0; k < m; ++k) {
            ATo[k] = uint32_t(keys[k] >> 32);
            ATo[AStride + k] = uint32_t(keys[k]);
        }
        return;
    }
    constexpr size_t Buckets = 2048;
    std::vector<size_t> start(Buckets + 1);
    uint32_t* from = AFrom;
    uint32_t* to = ATo;
    for (const int shift : {0, 11, 22}) {
        std::fill(start.begin(), start.end(), 0);
        for (size_t k = 0; k < m; ++k) ++start[((from[k] >> shift) & (Buckets - 1)) + 1];
        for (size_t b = 1; b <= Buckets; ++b) start[b] += start[b - 1];
        for (size_t k = 0; k < m; ++k) {
            const size_t at = start[(from[k] >> shift) & (Buckets - 1)]++;
            to[at] = from[k];
            to[AStride + at] = from[AStride + k];
        }
        std::swap(from, to);
    }
    // An odd number of passes: the last one wrote ATo.
}

// The faces' triangles: every vertex index is resolved once, on its first use, to a vertex of
// the mesh; a vertex equal to one already used shares that one, as the cache merges them.
class TTriangleSink
{
public:
    TTriangleSink(const TLayout& l, size_t AVertices, uint64_t AFaceInstances, TMeshDef* AMesh)
        : FLayout(l), FStride(size_t(l.Stride)), FVertices(AVertices), FMesh(AMesh), FEstimate(AFaceInstances)
    {
        // Each record is written whole by the vertex reader before anything reads it.
        FRecords.resize(AVertices * FStride);
    }

    float* Record(size_t i) { return FRecords.data() + i * FStride; }
    // The bytes of two records are the same (memcmp without the call: a record is a few words).
    bool SameRecord(const float* a, const float* b) const
    {
        uint32_t diff = 0;
        for (size_t k = 0; k < FStride; ++k) diff |= std::bit_cast<uint32_t>(a[k]) ^ std::bit_cast<uint32_t>(b[k]);
        return diff == 0;
    }
    size_t Vertices() const { return FVertices; }

    // After the vertices: each one's class, the first vertex with the same bytes (an infinite
    // or NaN component too), as in the cache's comparison.
    void Classify()
    {
        const size_t n = FVertices;
        // One block holds the sort's pairs and its scratch, then the three maps: the classes
        // where the unsorted pairs were, the mesh vertices and their order where the sorted.
        FMaps.resize(4 * n);
        uint32_t* const unsorted = FMaps.data();
        uint32_t* const sorted = unsorted + 2 * n;
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            unsorted[m] = RecordHash(Record(i), FStride);
            unsorted[n + m] = uint32_t(i);
            ++m;
        }
        SortByHash(unsorted, sorted, m, n);
        FClass = unsorted;
        for (size_t i = 0; i < n; ++i) FClass[i] = uint32_t(i);
        // Within a run of one hash the vertices are in file order; the values of different
        // classes in one run (hash collisions) are told apart by comparison. The records and
        // classes of a run lie anywhere in memory: those of the runs ahead are fetched while
        // this one is compared, so that their misses overlap instead of following each other.
        const auto inRun = [&](size_t k) {
            return (k > 0 && sorted[k - 1] == sorted[k]) || (k + 1 < m && sorted[k + 1] == sorted[k]);
        };
        constexpr size_t Ahead = 24;
        size_t fetched = 0;
        std::vector<uint32_t> classes;
        for (size_t a = 0; a < m;) {
            size_t b = a + 1;
            while (b < m && sorted[b] == sorted[a]) ++b;
            if (b - a > 1) {
                for (const size_t until = std::min(m, b + Ahead); fetched < until; ++fetched)
                    if (inRun(fetched)) {
                        const uint32_t i = sorted[n + fetched];
                        __builtin_prefetch(Record(i));
                        __builtin_prefetch(FClass + i, 1);
                    }
                classes.clear();
                for (size_t k = a; k < b; ++k) {
                    const uint32_t i = sorted[n + k];
                    bool found = false;
                    for (const uint32_t c : classes)
                        if (SameRecord(Record(i), Record(c))) {
                            FClass[i] = c;
                            found = true;
                            break;
                        }
                    if (!found) classes.push_back(i);
                }
            }
            a = b;
        }
        FRemap = sorted;
        FOrder = sorted + n;
        std::fill(FRemap, FRemap + n, Unused);
    }

    // The fan triangle of source vertices (a, b, c), resolved in that order.
    void Triangle(Cardinal a, Cardinal b, Cardinal c)
    {
        const uint32_t t[3] = {Resolve(a), Resolve(b), Resolve(c)};
        if (FIndexCount + 3 > FIndexLength) GrowIndices();
        std::memcpy(FIndexData + FIndexCount * 4, t, sizeof t);
        FIndexCount += 3;
    }

    // The fan of one face: (c0, ck+1, ck), the reverse of the file's winding.
    void Face(const Cardinal* AIndices, size_t ACount)
    {
        if (!FSized) {
            // A first face of four corners or more: the file is taken for quads, two triangles
            // a face, so that their indices are not grown twice on the way. Not where the faces
            // far outnumber the vertices, so that a count no data backs sizes no more than before.
            FSized = true;
            if (ACount >= 4 && FEstimate <= 2 * uint64_t(FVertices)) FEstimate *= 2;
        }
        for (size_t k = 1; k + 1 < ACount; ++k) Triangle(AIndices[0], AIndices[k + 1], AIndices[k]);
    }

    // The buffers into the mesh; false when no triangle was read (the mesh stays empty).
    bool Finish()
    {
        if (FIndexCount == 0) return false;
        fmx::TIndexBuffer& ib = *FMesh->IndexSource();
        if (FIndexCount * 2 < FIndexLength) {
            // Far fewer triangles than faces (degenerate ones): the spare capacity goes.
            std::vector<uint8_t> keep(FIndexData, FIndexData + FIndexCount * 4);
            FMesh->CreateIndexSource(fmx::TIndexFormat::UInt32);
            FMesh->IndexSource()->SetLengthForOverwrite(int32_t(FIndexCount));
            std::memcpy(FMesh->IndexSource()->GetBuffer(), keep.data(), keep.size());
        } else {
            ib.SetLength(int32_t(FIndexCount));
        }
        FMesh->CreateVertexSource(MeshFormat(FLayout.UV >= 0));
        fmx::TVertexBuffer& vb = *FMesh->VertexSource();
        vb.SetLengthForOverwrite(int32_t(FUsed));
        const TVertexWriter writer(vb, FLayout);
        for (size_t o = 0; o < FUsed; ++o) writer.Write(o, Record(FOrder[o]));
        // Released now, not with the sink: the vertex data computed next is the peak of a load.
        // (Assigning {} would keep the capacity.)
        TUnsetArray<float>().swap(FRecords);
        TUnsetArray<uint32_t>().swap(FMaps);
        return true;
    }

private:
    static constexpr uint32_t Unused = 0xFFFFFFFFu;

    uint32_t Resolve(Cardinal i)
    {
        uint32_t& r = FRemap[i];
        if (r != Unused) return r;
        const uint32_t c = FClass[i];
        uint32_t& first = FRemap[c];
        if (first == Unused) {
            first = uint32_t(FUsed);
            FOrder[FUsed++] = c;
        }
        return r = first;
    }

    void GrowIndices()
    {
        uint64_t length;
        if (!FIndexData) {
            FMesh->CreateIndexSource(fmx::TIndexFormat::UInt32);
            // One triangle a face, as most files hold.
            length = std::max<uint64_t>(3 * FEstimate, 3);
        } else {
            length = FIndexLength + std::max<uint64_t>(FIndexLength / 2, 3);
        }
        if (FIndexCount + 3 > MaxBufferLength)
            ThrowReaderError("too many face corners for one mesh: " + std::to_string(FIndexCount + 3));
        length = std::min(length, MaxBufferLength);
        fmx::TIndexBuffer& ib = *FMesh->IndexSource();
        // Not zeroed: the corners are written in order, and the buffer is cut to those.
        ib.SetLengthForOverwrite(int32_t(length));
        FIndexData = ib.GetBuffer();
        FIndexLength = length;
    }

    const TLayout& FLayout;
    size_t FStride;
    size_t FVertices;
    TMeshDef* FMesh;
    uint64_t FEstimate;
    bool FSized = false; // FEstimate set from the first face
    TUnsetArray<float> FRecords;
    TUnsetArray<uint32_t> FMaps;
    uint32_t* FRemap = nullptr; // mesh vertex of each source vertex, Unused before its first use
    uint32_t* FClass = nullptr; // first source vertex of equal values
    uint32_t* FOrder = nullptr; // source vertex of each mesh vertex
    size_t FUsed = 0;
    uint8_t* FIndexData = nullptr;
    uint64_t FIndexLength = 0;
    uint64_t FIndexCount = 0;
};

template <class Source> void ReadFaces(Source& src, const TPLYElement& e, TTriangleSink& ASink)
{
    const size_t vertexCount = ASink.Vertices();
    std::vector<Cardinal> indices;
    if constexpr (Source::Binary) {
        const TPLYElementProperty& p = e.Properties.front();
        if (e.Properties.size() == 1 && p.ListType == TPLYListType::plyList && p.Kind == K::plyVertexIndex &&
            !IsFloat(p.IndexType) && !IsFloat(p.DataType)) {
            // The common face: one list of integer indices. Its items are taken from the
            // window at once; errors name the byte they would name when read one by one.
            const bool big = src.BigEndian();
            const size_t countWidth = size_t(Width(p.IndexType)), width = size_t(Width(p.DataType));
            // An unsigned byte count and 32-bit indices, the face wholly in the window: read in
            // place. What this does not take (a count of 0, an index out of range) goes the
            // general way below.
            const bool quick = (p.IndexType == T::plyUChar || p.IndexType == T::plyUInt8) && width == 4 && !big;
            const bool signedIndex = p.DataType == T::plyInt || p.DataType == T::plyInt32;
            TPLYInput& in = src.Input();
            for (Integer inst = 0; inst < e.Count; ++inst) {
                if (quick && in.Available() > 0) {
                    const auto* c = reinterpret_cast<const uint8_t*>(in.Cursor());
                    const size_t count = c[0];
                    if (count > 0 && 1 + 4 * count <= in.Available()) {
                        if (indices.size() < count) indices.resize(count);
                        bool inRange = true;
                        for (size_t k = 0; k < count; ++k) {
                            uint32_t u;
                            std::memcpy(&u, c + 1 + 4 * k, 4);
                            const int64_t v = signedIndex ? int64_t(int32_t(u)) : int64_t(u);
                            inRange = inRange && v >= 0 && uint64_t(v) < vertexCount;
                            indices[k] = Cardinal(u);
                        }
                        if (inRange) {
                            in.Advance(1 + 4 * count);
                            ASink.Face(indices.data(), count);
                            continue;
                        }
                    }
                }
                BeginInstance(src, e, inst);
                const int64_t count = int64_t(DecodeNumber(p.IndexType, src.Take(countWidth), big));
                if (count <= 0) src.Fail("Invalid element list length " + std::to_string(count));
                src.CheckItems(uint64_t(count), p.DataType, "list items");
                indices.resize(size_t(count));
                const uint64_t bytes = uint64_t(count) * width;
                if (bytes <= TPLYInput::BlockSize) {
                    const uint64_t at = src.Input().Position();
                    const uint8_t* q = src.Take(size_t(bytes));
                    for (size_t k = 0; k < size_t(count); ++k) {
                        const double v = DecodeNumber(p.DataType, q + k * width, big);
                        if (!(v >= 0 && v < double(vertexCount)))
                            src.FailAt(at + (k + 1) * width, IndexMessage(v, vertexCount));
                        indices[k] = Cardinal(v);
                    }
                } else {
                    for (auto& index : indices) index = CheckedIndex(src, src.Read(p.DataType), vertexCount);
                }
                ASink.Face(indices.data(), indices.size());
            }
            return;
        }
    }
    const TPLYElementProperty& first = e.Properties.front();
    if (!Source::Binary && e.Properties.size() == 1 && first.ListType == TPLYListType::plyList &&
        first.Kind == K::plyVertexIndex) {
        // Text faces of one index list: ReadInstance's reads and checks, without its values.
        indices.reserve(16);
        for (Integer inst = 0; inst < e.Count; ++inst) {
            BeginInstance(src, e, inst);
            const int64_t count = ReadListCount(src, first, true);
            indices.clear();
            for (int64_t k = 0; k < count; ++k)
                indices.push_back(CheckedIndex(src, src.Read(first.DataType), vertexCount));
            ASink.Face(indices.data(), indices.size());
        }
        return;
    }
    TInstanceValues values;
    values.Indices.reserve(16); // not grown item by item for the first faces
    TDataFlags flags;
    for (Integer inst = 0; inst < e.Count; ++inst) {
        BeginInstance(src, e, inst);
        ReadInstance(src, e, vertexCount, values.Color, values, flags);
        ASink.Face(values.Indices.data(), values.Indices.size());
    }
}

// An element of no use to the mesh: read through for its checks and errors.
template <class Source> void SkipElement(Source& src, const TPLYElement& e, size_t AVertexCount)
{
    TInstanceValues values;
    TDataFlags flags;
    for (Integer inst = 0; inst < e.Count; ++inst) {
        BeginInstance(src, e, inst);
        ReadInstance(src, e, AVertexCount, values.Color, values, flags);
    }
}

void FinishMesh(TMeshDef* AMesh, bool ANormals, bool ATexCoords)
{
    TPLYCache::GiveDefaultMaterial(AMesh);
    TVantrelLoader::AutoCalculateVertexData(AMesh, ANormals, false, ATexCoords);
}

} // namespace

bool CanFillDirectly(const TPLYHeader& AHeader)
{
    int vertexElements = 0;
    for (const auto& e : AHeader.Elements) {
        if (!IsActive(e)) continue;
        if (e._Type == TPLYElementType::plyVertex) {
            ++vertexElements;
            continue;
        }
        if (e._Type == TPLYElementType::plyFace && vertexElements == 0) return false;
        for (const auto& p : e.Properties) {
            if (p.ListType == TPLYListType::plyAtom && SetsCacheFlags(p.Kind)) return false;
            if (e._Type == TPLYElementType::plyFace && p.ListType == TPLYListType::plyList &&
                (p.Kind == K::plyTexCoord || p.Kind == K::plyRGB))
                return false;
        }
    }
    return vertexElements == 1;
}

template <class Source> void FillMeshDirectly(Source& src, const TPLYHeader& AHeader, TMeshDef* AMesh)
{
    bool faces = false;
    uint64_t faceInstances = 0;
    const TPLYElement* vertexElement = nullptr;
    for (const auto& e : AHeader.Elements) {
        if (!IsActive(e)) continue;
        if (e._Type == TPLYElementType::plyFace) {
            faces = true;
            faceInstances += uint64_t(e.Count);
        } else if (e._Type == TPLYElementType::plyEdge) {
            faces = true;
        } else if (e._Type == TPLYElementType::plyVertex) {
            vertexElement = &e;
        }
    }
    const TLayout layout = LayoutOf(*vertexElement);

    if (!faces) {
        // A point cloud: every vertex in file order, straight into the vertex buffer.
        std::vector<float> scratch(size_t(layout.Stride));
        for (const auto& e : AHeader.Elements) {
            if (!IsActive(e)) continue;
            BeginElement(src, e);
            if (&e != vertexElement) {
                SkipElement(src, e, 0);
                continue;
            }
            AMesh->CreateVertexSource(MeshFormat(true));
            fmx::TVertexBuffer& vb = *AMesh->VertexSource();
            vb.SetLengthForOverwrite(Integer(e.Count));
            const TVertexWriter writer(vb, layout);
            ReadVertices(
                src, e, layout, [&](size_t) { return scratch.data(); },
                [&](size_t i, const float* r) { writer.Write(i, r); });
        }
        const int32_t n = vertexElement->Count;
        AMesh->CreateIndexSource(fmx::TIndexFormat::UInt32);
        fmx::TIndexBuffer& ib = *AMesh->IndexSource();
        ib.SetLengthForOverwrite(n);
        uint8_t* d = ib.GetBuffer();
        for (uint32_t i = 0; i < uint32_t(n); ++i) std::memcpy(d + 4 * size_t(i), &i, 4);
        // As the cache gives points: its lists cleared once taken, the rest is computed.
        FinishMesh(AMesh, false, false);
        return;
    }

    std::optional<TTriangleSink> sink;
    for (const auto& e : AHeader.Elements) {
        if (!IsActive(e)) continue;
        BeginElement(src, e);
        if (&e == vertexElement) {
            sink.emplace(layout, size_t(e.Count), faceInstances, AMesh);
            ReadVertices(
                src, e, layout, [&](size_t i) { return sink->Record(i); }, [](size_t, const float*) {});
            sink->Classify();
        } else if (e._Type == TPLYElementType::plyFace) {
            ReadFaces(src, e, *sink);
        } else {
            SkipElement(src, e, sink ? sink->Vertices() : 0);
        }
    }
    if (sink->Finish()) FinishMesh(AMesh, layout.Flags.NormalsAvailable, layout.Flags.TexCoordsAvailable);
}

template void FillMeshDirectly(TBinarySource&, const TPLYHeader&, TMeshDef*);
template void FillMeshDirectly(TASCIISource&, const TPLYHeader&, TMeshDef*);

} // namespace vantrel::ply
