/*
 * Builds binary FBX files in memory, so a test can state its fixture as a tree of nodes. Values
 * become typed properties already in file form, properties and children hang on nodes, and the
 * writer walks the tree depth first into one string. Each record stores the absolute offset of its
 * end, so the whole file grows in a single buffer that starts with the header. The scene type
 * collects objects and connections separately and joins them under their top-level nodes only when
 * its bytes are asked for.
 */
#pragma once
// A small binary FBX writer for test fixtures, and a scene builder on top of it: objects,
// property entries and connections the way exporters lay them out.

#include "framework/core/streams.h"
#include "framework/zip/zlib_streams.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fbx_test {

struct Prop {
    char Code = 0;
    std::string Payload; // everything behind the type code
};

// Copies the value's memory as it lies, in the host's byte order, so T must be trivially copyable.
template <class T> std::string Bytes(const T& v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

inline Prop C(bool v) { return {'C', std::string(1, char(v ? 1 : 0))}; }
inline Prop Y(int16_t v) { return {'Y', Bytes(v)}; }
inline Prop I(int32_t v) { return {'I', Bytes(v)}; }
inline Prop F(float v) { return {'F', Bytes(v)}; }
inline Prop D(double v) { return {'D', Bytes(v)}; }
inline Prop L(int64_t v) { return {'L', Bytes(v)}; }
// The length prefix counts bytes, so zero bytes inside the text survive: "ab" gives 2, 0, 0, 0,
// 'a', 'b'.
inline Prop S(const std::string& v) { return {'S', Bytes(uint32_t(v.size())) + v}; }
inline Prop R(const std::string& v) { return {'R', Bytes(uint32_t(v.size())) + v}; }

inline std::string Deflate(const std::string& raw)
{
    fmx::TMemoryStream out;
    {
        // The inner scope ends the compressor's life before the stream's memory is read below.
        fmx::TZCompressionStream z(out);
        z.Write(raw.data(), int64_t(raw.size()));
        z.Finish();
    }
    return std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
}

// The payload is three 32-bit fields and then the data: element count, 1 for deflated or 0 for
// raw, and the byte length as stored. Three raw int32 values give 3, 0, 12 and 12 bytes of data;
// deflated, the count stays 3 while the length is that of the compressed bytes.
template <class T> Prop Array(char code, const std::vector<T>& values, bool compressed)
{
    std::string raw;
    for (const T& v : values) raw += Bytes(v);
    const std::string stored = compressed ? Deflate(raw) : raw;
    return {code,
        Bytes(uint32_t(values.size())) + Bytes(uint32_t(compressed ? 1 : 0)) + Bytes(uint32_t(stored.size())) + stored};
}
inline Prop ArrD(const std::vector<double>& v, bool z = false) { return Array('d', v, z); }
inline Prop ArrF(const std::vector<float>& v, bool z = false) { return Array('f', v, z); }
inline Prop ArrI(const std::vector<int32_t>& v, bool z = false) { return Array('i', v, z); }
inline Prop ArrL(const std::vector<int64_t>& v, bool z = false) { return Array('l', v, z); }
inline Prop ArrB(const std::vector<uint8_t>& v, bool z = false) { return Array('b', v, z); }

struct Node {
    std::string Name;
    std::vector<Prop> Props;
    std::vector<Node> Children;
    // Only a node with children closes its list with a null record, as exporters do; a test
    // may add one anyway.
    bool NullRecord = false;

    // The reference points into Children, so the next Add on the same node may invalidate it.
    Node& Add(Node child)
    {
        Children.push_back(std::move(child));
        return Children.back();
    }
};

inline Node N(std::string name, std::vector<Prop> props = {}, std::vector<Node> children = {})
{
    return Node{std::move(name), std::move(props), std::move(children)};
}

// Decides the width of the record fields: three 32-bit numbers and a length byte make 13 bytes,
// three 64-bit ones make 25. The null records written below must have these same sizes.
inline bool SmallRecords(uint32_t version) { return version <= 7400; }

inline void PutFixed(
    std::string& out, uint32_t version, uint64_t end, uint64_t count, uint64_t listLen, uint8_t nameLen)
{
    if (SmallRecords(version)) {
        out += Bytes(uint32_t(end)) + Bytes(uint32_t(count)) + Bytes(uint32_t(listLen));
    } else {
        out += Bytes(end) + Bytes(count) + Bytes(listLen);
    }
    out += char(nameLen);
}

// The end offset is known only after the children are written, so the fixed part goes out first
// with 0 in its place and is overwritten afterwards. A propertyless, childless node "A" written
// right after the 27-byte header at version 7400 takes 13 + 1 bytes, so its end is 41. Names must
// fit in 255 bytes, as their length has one byte.
inline void WriteNode(std::string& out, const Node& n, uint32_t version)
{
    std::string props;
    for (const Prop& p : n.Props) props += p.Code + p.Payload;
    const size_t start = out.size();
    PutFixed(out, version, 0, n.Props.size(), props.size(), uint8_t(n.Name.size()));
    out += n.Name;
    out += props;
    for (const Node& c : n.Children) WriteNode(out, c, version);
    if (!n.Children.empty() || n.NullRecord) out += std::string(SmallRecords(version) ? 13 : 25, '\0');
    const uint64_t end = out.size();
    std::string fixed;
    PutFixed(fixed, version, end, n.Props.size(), props.size(), uint8_t(n.Name.size()));
    // Both fixed parts have the same size, so nothing behind them moves and the children's own
    // offsets stay right.
    out.replace(start, fixed.size(), fixed);
}

inline std::string Header(uint32_t version)
{
    // The zero bytes are appended one by one, since building a string from a literal stops at the
    // first zero.
    std::string h = std::string("Kaydara FBX Binary  ") + '\0';
    h += '\x1A';
    h += '\0';
    h += Bytes(version);
    return h;
}

inline std::string Write(const std::vector<Node>& top, uint32_t version = 7400)
{
    std::string out = Header(version);
    for (const Node& n : top) WriteNode(out, n, version);
    // The top-level list is closed even when it is empty.
    out += std::string(SmallRecords(version) ? 13 : 25, '\0');
    return out;
}

// ---- scene builder

// A "P" entry: name, type, label, flags, values.
inline Node P(const std::string& name, const std::string& type, std::vector<Prop> values)
{
    std::vector<Prop> props = {S(name), S(type), S(""), S("A")};
    for (auto& v : values) props.push_back(std::move(v));
    return N("P", std::move(props));
}
inline Node P3(const std::string& name, const std::string& type, double x, double y, double z)
{
    return P(name, type, {D(x), D(y), D(z)});
}

inline std::string ObjName(const std::string& name, const std::string& cls)
{
    // The explicit length 2 keeps the zero byte of the separator: "Cube" and "Model" join to 4 + 2
    // + 5 = 11 bytes.
    return name + std::string("\0\1", 2) + cls;
}

struct Scene {
    uint32_t Version = 7400;
    std::vector<Node> Objects;
    std::vector<Node> Conns;
    std::vector<Node> Extra; // further top-level nodes (GlobalSettings, Definitions)

    // The returned reference lasts only until the next object is added, as Objects may then
    // reallocate.
    Node& Object(const std::string& record, int64_t id, const std::string& name, const std::string& cls,
        const std::string& type, std::vector<Node> children = {})
    {
        Objects.push_back(N(record, {L(id), S(ObjName(name, cls)), S(type)}, std::move(children)));
        return Objects.back();
    }
    Node& Model(int64_t id, const std::string& name, const std::string& type, std::vector<Node> entries = {})
    {
        std::vector<Node> children = {N("Version", {I(232)})};
        // Without entries the model has no "Properties70" node at all, rather than an empty one.
        if (!entries.empty()) children.push_back(N("Properties70", {}, std::move(entries)));
        return Object("Model", id, name, "Model", type, std::move(children));
    }
    void OO(int64_t child, int64_t parent) { Conns.push_back(N("C", {S("OO"), L(child), L(parent)})); }
    void OP(int64_t child, int64_t parent, const std::string& prop)
    {
        Conns.push_back(N("C", {S("OP"), L(child), L(parent), S(prop)}));
    }

    // Copies the lists, so a scene can be written, changed and written again. Version goes into
    // both the file header and the FBXVersion node, which keeps the two in agreement.
    std::string Bytes() const
    {
        std::vector<Node> top = {N("FBXHeaderExtension", {}, {N("FBXVersion", {I(int32_t(Version))})})};
        for (const Node& e : Extra) top.push_back(e);
        top.push_back(N("Objects", {}, Objects));
        top.push_back(N("Connections", {}, Conns));
        return Write(top, Version);
    }
};

// A "Geometry" object with control points, polygons and optional layers.
inline Node Layer(
    const std::string& name, const std::string& mapping, const std::string& reference, std::vector<Node> data)
{
    // Mapping and reference are written as given, with no check, and the data nodes follow these
    // three.
    std::vector<Node> c = {N("Version", {I(101)}), N("MappingInformationType", {S(mapping)}),
        N("ReferenceInformationType", {S(reference)})};
    for (auto& d : data) c.push_back(std::move(d));
    return N(name, {I(0)}, std::move(c));
}

} // namespace fbx_test
