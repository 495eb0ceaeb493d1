/*
 * Turns the bytes of a binary FBX into world-space points at a chosen time. Parser reads the whole
 * input into a tree of Records; the Scene constructor then indexes that tree by object id,
 * resolves the connections into model parents and animated channels, and spreads the key
 * attributes over the keys of each Curve. Pose does the work per call: it samples the curves,
 * chains the node matrices up to the root and places the control points by their bones or by the
 * mesh node. The lookups hold pointers into the Record tree and the curve map, so both must stay
 * unchanged once the constructor is done.
 */
#pragma once
// An evaluation of a binary FBX file written from the format's own rules, for the pose check:
// its own minimal parse (no part of the engine's reader), the curves of each property
// evaluated (constant, linear and cubic spans), the node transform
// T Roff Rp Rpre R Rpost^-1 Rp^-1 Soff Sp S Sp^-1 in column-vector form with doubles, the
// geometric transform on the node's own geometry, and linear-blend skinning with the clusters'
// inverse bind matrices ("Transform", the control point into the bone's bind space).

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fbx_reference {

struct Value {
    char Code = 0;
    int64_t Int = 0;
    double Real = 0;
    std::string Text;
    std::vector<double> Reals;
    std::vector<int64_t> Ints;
};

struct Record {
    std::string Name;
    std::vector<Value> Values;
    std::vector<Record> Children;
    // Returns the first child of that name, or null. The pointer goes into Children and lasts only
    // as long as that vector is left alone.
    const Record* Child(const std::string& AName) const
    {
        for (const Record& c : Children)
            if (c.Name == AName) return &c;
        return nullptr;
    }
};

class Parser
{
public:
    explicit Parser(std::string ABytes) : D(std::move(ABytes)) { }
    std::vector<Record> Parse()
    {
        // The fixed header is 27 bytes, with the version number in bytes 23 to 26. An empty
        // string, which is also what an unreadable path yields, is rejected here.
        if (D.size() < 27 || D.compare(0, 18, "Kaydara FBX Binary") != 0) throw std::runtime_error("not binary FBX");
        std::memcpy(&Version, D.data() + 23, 4);
        size_t pos = 27;
        std::vector<Record> top;
        // A record header with 32-bit fields takes 13 bytes (three times 4, plus 1 for the name
        // length), so fewer bytes than that cannot hold another record. Normally the loop ends
        // earlier, at the null record that closes the top level, and the footer behind it is not
        // parsed.
        while (pos + 13 <= D.size()) {
            Record r;
            if (!Read(pos, r)) break;
            top.push_back(std::move(r));
        }
        return top;
    }
    uint32_t Version = 0;

private:
    // Copies a value out and moves APos past it. memcpy is used because values lie at unaligned
    // offsets; the bytes are taken as they are, so the host must be little-endian like the format.
    template <class T> T Get(size_t& APos)
    {
        if (APos + sizeof(T) > D.size()) throw std::runtime_error("truncated");
        T v;
        std::memcpy(&v, D.data() + APos, sizeof v);
        APos += sizeof v;
        return v;
    }
    // Reads one record and, by recursion, its children. Returns false on a null record, which
    // marks the end of a list; the header bytes are consumed by then, but AOut is left empty.
    bool Read(size_t& APos, Record& AOut)
    {
        // From version 7500 on, the three header numbers are 64-bit instead of 32-bit. Reading the
        // wrong width would shift everything after it.
        const bool wide = Version >= 7500;
        const uint64_t end = wide ? Get<uint64_t>(APos) : Get<uint32_t>(APos);
        const uint64_t count = wide ? Get<uint64_t>(APos) : Get<uint32_t>(APos);
        // The byte length of the property list is read only to step over it, since each property
        // tells its own size through its type code.
        if (wide)
            Get<uint64_t>(APos);
        else
            Get<uint32_t>(APos);
        const uint8_t nameLength = Get<uint8_t>(APos);
        if (end == 0) return false;
        AOut.Name = D.substr(APos, nameLength);
        APos += nameLength;
        for (uint64_t i = 0; i < count; ++i) AOut.Values.push_back(Property(APos));
        // The end offset counts from the start of the file, not from the record, so it compares
        // directly with APos. A record with no children has APos equal to it here, and the loop
        // does not run.
        while (APos < end) {
            Record child;
            if (!Read(APos, child)) break;
            AOut.Children.push_back(std::move(child));
        }
        // Jumps to the stated end even if the children stopped early at a null record, so that the
        // next sibling starts at the right byte.
        APos = size_t(end);
        return true;
    }
    Value Property(size_t& APos)
    {
        Value v;
        v.Code = Get<char>(APos);
        switch (v.Code) {
        case 'Y': v.Int = Get<int16_t>(APos); break;
        case 'C': v.Int = Get<uint8_t>(APos); break;
        case 'I': v.Int = Get<int32_t>(APos); break;
        case 'L': v.Int = Get<int64_t>(APos); break;
        case 'F': v.Real = Get<float>(APos); break;
        case 'D': v.Real = Get<double>(APos); break;
        case 'S':
        case 'R': {
            const uint32_t n = Get<uint32_t>(APos);
            v.Text = D.substr(APos, n);
            APos += n;
            break;
        }
        default: {
            if (std::string("dfilbc").find(v.Code) == std::string::npos) throw std::runtime_error("bad type code");
            // Element count, encoding and stored byte count follow each other in this order; the
            // declarators are evaluated left to right, so they must not be rearranged.
            const uint32_t n = Get<uint32_t>(APos), encoding = Get<uint32_t>(APos), stored = Get<uint32_t>(APos);
            if (APos + stored > D.size()) throw std::runtime_error("truncated array");
            const size_t width = v.Code == 'd' || v.Code == 'l' ? 8 : v.Code == 'b' || v.Code == 'c' ? 1 : 4;
            // The decoded size comes from the element count: three doubles need 24 bytes, whatever
            // number of bytes is stored.
            std::string raw(size_t(n) * width, '\0');
            if (encoding == 1) {
                uLongf length = uLongf(raw.size());
                if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &length,
                        reinterpret_cast<const Bytef*>(D.data() + APos), stored) != Z_OK)
                    throw std::runtime_error("bad deflate");
            } else {
                // Encoding 0 stores the elements as they are. substr cuts off at the end of the
                // data, which the size check below turns into an error.
                raw = D.substr(APos, raw.size());
            }
            if (raw.size() < size_t(n) * width) throw std::runtime_error("short array");
            // Advances by the stored size, not the decoded one; for a compressed array the two
            // differ.
            APos += stored;
            // Elements are widened to double or int64_t, so later code handles d and f alike, and
            // i and l alike.
            for (uint32_t i = 0; i < n; ++i) {
                const char* p = raw.data() + i * width;
                if (v.Code == 'd') {
                    double x;
                    std::memcpy(&x, p, 8);
                    v.Reals.push_back(x);
                } else if (v.Code == 'f') {
                    float x;
                    std::memcpy(&x, p, 4);
                    v.Reals.push_back(x);
                } else if (v.Code == 'l') {
                    int64_t x;
                    std::memcpy(&x, p, 8);
                    v.Ints.push_back(x);
                } else if (v.Code == 'i') {
                    int32_t x;
                    std::memcpy(&x, p, 4);
                    v.Ints.push_back(x);
                } else {
                    v.Ints.push_back(uint8_t(*p));
                }
            }
        }
        }
        return v;
    }
    std::string D;
};

// ---- column-vector 4 x 4 matrices in doubles

using M4 = std::array<double, 16>; // row-major storage, column vectors: p' = M p

inline M4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// In the product A B, B acts on the point first and A second.
inline M4 Mul(const M4& A, const M4& B)
{
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i * 4 + j] += A[i * 4 + k] * B[k * 4 + j];
    return r;
}
inline M4 Translate(const std::array<double, 3>& t)
{
    M4 m = Identity();
    m[3] = t[0];
    m[7] = t[1];
    m[11] = t[2];
    return m;
}
inline M4 Scale(const std::array<double, 3>& s)
{
    M4 m = Identity();
    m[0] = s[0];
    m[5] = s[1];
    m[10] = s[2];
    return m;
}
// Right-handed turn about axis 0, 1 or 2 (x, y, z). The two other axes are taken in cyclic order
// so that the sign holds for all three: for z, i is x and j is y, and 90 degrees take (1, 0, 0) to
// (0, 1, 0).
inline M4 Turn(int AAxis, double ADegrees)
{
    const double a = ADegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    M4 m = Identity();
    const int i = (AAxis + 1) % 3, j = (AAxis + 2) % 3;
    m[i * 4 + i] = c;
    m[i * 4 + j] = -s;
    m[j * 4 + i] = s;
    m[j * 4 + j] = c;
    return m;
}
// Euler angles in an order (0 XYZ .. 5 ZYX): the first letter turns first, so it stands last.
inline M4 Euler(const std::array<double, 3>& a, int AOrder)
{
    // The angles in a are indexed by axis, not by place in the order. For order 0 the product is
    // Rz Ry Rx; an order outside 0 to 5 is treated as XYZ.
    static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    const int* o = orders[AOrder >= 0 && AOrder < 6 ? AOrder : 0];
    return Mul(Turn(o[2], a[size_t(o[2])]), Mul(Turn(o[1], a[size_t(o[1])]), Turn(o[0], a[size_t(o[0])])));
}
// For a pure rotation the transpose is the inverse, which is how Local undoes the post-rotation.
// It does not invert a matrix with scale or translation.
inline M4 Transposed(const M4& A)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i * 4 + j] = A[j * 4 + i];
    return r;
}
// FBX stores a matrix column by column (translation in values 12..14).
inline M4 FromFile(const std::vector<double>& v)
{
    // Value 12 is column 3, row 0, so it lands in m[3], the x of the translation. A list shorter
    // than 16 values yields the identity.
    M4 m = Identity();
    if (v.size() >= 16)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) m[r * 4 + c] = v[size_t(c * 4 + r)];
    return m;
}
inline std::array<double, 3> Apply(const M4& m, const std::array<double, 3>& p)
{
    std::array<double, 3> r;
    for (int i = 0; i < 3; ++i)
        r[size_t(i)] = m[i * 4] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3];
    return r;
}

// ---- the scene

constexpr double TicksPerSecond = 46186158000.0;

// One animated component, with keys in rising time order. Flags and Data hold one entry per key,
// describing the span from that key to the next.
struct Curve {
    std::vector<double> Times, Values; // ticks, values
    std::vector<int64_t> Flags;        // per key
    std::vector<std::array<double, 4>> Data;
    // Value at t, given in ticks. Outside the keys the nearest end value is held; a curve with no
    // keys gives 0.
    double At(double t) const
    {
        const size_t n = std::min(Times.size(), Values.size());
        if (n == 0) return 0;
        if (t <= Times[0]) return Values[0];
        if (t >= Times[n - 1]) return Values[n - 1];
        // Finds the span that contains t. A time exactly on an inner key belongs to the span that
        // starts there: with keys at 0, 1 and 2, t = 1 gives i = 1 and x = 0. The bound i + 2 < n
        // keeps key i + 1 valid.
        size_t i = 0;
        while (i + 2 < n && Times[i + 1] <= t) ++i;
        const double t0 = Times[i], t1 = Times[i + 1], v0 = Values[i], v1 = Values[i + 1];
        const int64_t f = i < Flags.size() ? Flags[i] : 4;
        // Runs from 0 at this key to 1 at the next. Two keys at the same time give 1 instead of a
        // division by zero.
        const double x = t1 > t0 ? (t - t0) / (t1 - t0) : 1;
        // Bit 4 means linear, 8 cubic and 2 constant. Linear is tested first and wins if several
        // are set.
        if (!(f & 4) && (f & 8)) {
            // Hermite with the slopes per second (unweighted tangents).
            const double h = (t1 - t0) / TicksPerSecond;
            // Both slopes are stored with the left key: Data[0] leaves it, Data[1] arrives at the
            // next key. Multiplying by the span in seconds fits them to x. From 0 to 20 over one
            // second with both slopes 30, x = 0.25 gives 4.21875 + 3.125 - 1.40625 = 5.9375, where
            // a line would give 5.
            const double d0 = Data[i][0] * h, d1 = Data[i][1] * h;
            const double x2 = x * x, x3 = x2 * x;
            return (2 * x3 - 3 * x2 + 1) * v0 + (x3 - 2 * x2 + x) * d0 + (-2 * x3 + 3 * x2) * v1 + (x3 - x2) * d1;
        }
        // A constant span holds its left value until the next key, or with bit 0x100 takes the
        // next key's value at once. With keys 0 at 0 s and 1 at 0.5 s, plain constant still gives
        // 0 at 0.3 s.
        if (!(f & 4) && (f & 2)) return (f & 0x100) ? v1 : v0;
        return v0 + (v1 - v0) * x;
    }
};

struct Model {
    int64_t Id = 0;
    std::string Type;
    std::map<std::string, std::vector<double>> Props; // Properties70 values from the fifth on
    const Record* Source = nullptr;
    // Id of the parent model, or 0 for a node that hangs directly under the scene root.
    int64_t Parent = 0;
    // Animated property name ("Lcl Translation") -> component curves (x, y, z; null: none).
    std::map<std::string, std::array<const Curve*, 3>> Animated;
};

class Scene
{
public:
    explicit Scene(const std::string& APath)
    {
        std::ifstream in(APath, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        Parser p(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        Top = p.Parse();
        for (const Record& t : Top) {
            // Properties a model leaves out take their values from this template, so it is kept
            // apart and asked second, in Find.
            if (t.Name == "Definitions")
                for (const Record& o : t.Children)
                    if (o.Name == "ObjectType" && !o.Values.empty() && o.Values[0].Text == "Model")
                        if (const Record* pt = o.Child("PropertyTemplate")) Template = PropsOf(*pt);
            // Objects are keyed by the 64-bit id in their first value, the same id the connections
            // use. The stored pointers refer to records inside Top.
            if (t.Name == "Objects")
                for (const Record& o : t.Children)
                    if (!o.Values.empty() && o.Values[0].Code == 'L') Objects[o.Values[0].Int] = &o;
            if (t.Name == "Connections")
                for (const Record& c : t.Children)
                    if (c.Values.size() >= 3)
                        Links.push_back({c.Values[0].Text, c.Values[1].Int, c.Values[2].Int,
                            c.Values.size() > 3 ? c.Values[3].Text : std::string()});
        }
        for (const auto& [id, o] : Objects) {
            if (o->Name == "Model") {
                Model m;
                m.Id = id;
                m.Type = o->Values.size() > 2 ? o->Values[2].Text : "";
                m.Source = o;
                m.Props = PropsOf(*o);
                Models[id] = m;
            } else if (o->Name == "AnimationCurve") {
                Curve c;
                if (const Record* r = o->Child("KeyTime"))
                    for (int64_t t : r->Values[0].Ints) c.Times.push_back(double(t));
                if (const Record* r = o->Child("KeyValueFloat")) c.Values = r->Values[0].Reals;
                std::vector<int64_t> flags, counts;
                std::vector<double> data;
                if (const Record* r = o->Child("KeyAttrFlags")) flags = r->Values[0].Ints;
                if (const Record* r = o->Child("KeyAttrRefCount")) counts = r->Values[0].Ints;
                if (const Record* r = o->Child("KeyAttrDataFloat")) data = r->Values[0].Reals;
                // Attributes are run-length coded: each set of flags and four data values covers
                // as many successive keys as its reference count says. With counts {2, 1}, keys 0
                // and 1 use set 0 and key 2 uses set 1. Here they are unrolled to one entry per
                // key, so that At can index them directly.
                size_t attribute = 0;
                int64_t used = 0;
                for (size_t k = 0; k < c.Times.size(); ++k) {
                    if (!counts.empty() && attribute < counts.size() && used >= counts[attribute]) {
                        ++attribute;
                        used = 0;
                    }
                    ++used;
                    // Keys beyond the given flags count as linear, and missing data values stay 0.
                    c.Flags.push_back(attribute < flags.size() ? flags[attribute] : 4);
                    std::array<double, 4> d{};
                    for (size_t j = 0; j < 4 && attribute * 4 + j < data.size(); ++j) d[j] = data[attribute * 4 + j];
                    c.Data.push_back(d);
                }
                Curves[id] = c;
            }
        }
        // Needs the complete Models map, hence a separate pass. Requiring a model at both ends
        // leaves out links such as bone to cluster, which are not part of the node hierarchy.
        for (const auto& l : Links)
            if (l.Kind == "OO" && Models.count(l.Child) && Models.count(l.Parent)) Models[l.Child].Parent = l.Parent;
        // The first take: its span and, through its layers, its curve nodes.
        for (const auto& [id, o] : Objects)
            if (o->Name == "AnimationStack" && !Stack) Stack = o;
        // Objects is sorted by id, so the first take is the stack with the smallest id, whatever
        // its place in the file.
        if (Stack) {
            const auto props = PropsOf(*Stack);
            // The span is in ticks. If either value is absent it stays 0, and Duration falls back
            // on the last key unless Stop is still above Start.
            if (auto s = props.find("LocalStart"); s != props.end() && !s->second.empty()) Start = s->second[0];
            if (auto s = props.find("LocalStop"); s != props.end() && !s->second.empty()) Stop = s->second[0];
            const int64_t stack = Stack->Values[0].Int;
            std::set<int64_t> layers, curveNodes;
            // The chain is walked from the top down: stack to layers, layers to curve nodes, then
            // curve nodes to the model property they drive. Curve nodes of other takes are never
            // reached and so cannot affect the pose.
            for (const auto& l : Links)
                if (l.Parent == stack && Objects.count(l.Child) && Objects[l.Child]->Name == "AnimationLayer")
                    layers.insert(l.Child);
            for (const auto& l : Links)
                if (layers.count(l.Parent) && Objects.count(l.Child) && Objects[l.Child]->Name == "AnimationCurveNode")
                    curveNodes.insert(l.Child);
            for (const auto& l : Links)
                if (l.Kind == "OP" && curveNodes.count(l.Child) && Models.count(l.Parent))
                    for (const auto& c : Links)
                        if (c.Kind == "OP" && c.Parent == l.Child && Curves.count(c.Child)) {
                            const int k = c.Property == "d|X" ? 0
                                : c.Property == "d|Y"         ? 1
                                : c.Property == "d|Z"         ? 2
                                                              : -1;
                            if (k < 0) continue;
                            // A new entry starts with three null pointers, so a component without
                            // a curve stays recognisable. The address of a std::map element is
                            // stable, which lets the slot point into Curves. If two links name the
                            // same component, the later one replaces the earlier.
                            auto& slot = Models[l.Parent].Animated[l.Property];
                            slot[size_t(k)] = &Curves[c.Child];
                        }
            for (const auto& [id, c] : Curves)
                if (!c.Times.empty()) LastKey = std::max(LastKey, c.Times.back());
        }
    }

    bool Animated() const
    {
        for (const auto& [id, m] : Models)
            if (!m.Animated.empty()) return true;
        return false;
    }
    // The clip's length in seconds: the take's span, else its last key.
    double Duration() const
    {
        if (Stop > Start) return (Stop - Start) / TicksPerSecond;
        return LastKey / TicksPerSecond;
    }

    // World-space control points of every mesh, ASeconds into the first take (skinned meshes
    // through their clusters).
    std::vector<std::array<double, 3>> Pose(double ASeconds)
    {
        // Time 0 of the clip is the start of the take when it has a span, otherwise tick 0. The
        // condition must match the one in Duration.
        const double ticks = (Stop > Start ? Start : 0) + ASeconds * TicksPerSecond;
        // The cached world matrices hold for one time only; keeping them would freeze the nodes at
        // the previous pose.
        Worlds.clear();
        std::vector<std::array<double, 3>> out;
        for (const auto& [id, m] : Models) {
            if (m.Type != "Mesh") continue;
            const Record* geometry = nullptr;
            for (const auto& l : Links)
                if (l.Parent == id && Objects.count(l.Child) && Objects[l.Child]->Name == "Geometry")
                    geometry = Objects[l.Child];
            if (!geometry || !geometry->Child("Vertices")) continue;
            const std::vector<double>& v = geometry->Child("Vertices")->Values[0].Reals;
            // Control points used by polygons only (as the engine builds vertices from them).
            std::set<int64_t> used;
            // The last index of each polygon is stored as its bitwise complement, which makes it
            // negative: -4 stands for point 3.
            if (const Record* pv = geometry->Child("PolygonVertexIndex"))
                for (int64_t i : pv->Values[0].Ints) used.insert(i < 0 ? ~i : i);
            // The geometric transform moves only this node's own points and is not passed to child
            // nodes, so it is applied here and left out of Local.
            const M4 g = GeometryOf(m);
            std::vector<std::array<double, 3>> points(v.size() / 3);
            for (size_t i = 0; i < points.size(); ++i) points[i] = Apply(g, {v[i * 3], v[i * 3 + 1], v[i * 3 + 2]});
            // Clusters of the geometry's skin.
            std::vector<std::array<double, 3>> sum(points.size(), {0, 0, 0});
            // Total weight each point has received; 0 marks a point that no cluster moves.
            std::vector<double> weight(points.size(), 0);
            const int64_t geometryId = geometry->Values[0].Int;
            for (const auto& s : Links) {
                // Connections lead from geometry to skin, from skin to cluster and from cluster to
                // bone, each as child of the one before. Skin and cluster records are both named
                // "Deformer", so a cluster is recognised by its Indexes and Weights.
                if (s.Parent != geometryId || !Objects.count(s.Child) || Objects[s.Child]->Name != "Deformer") continue;
                for (const auto& c : Links) {
                    if (c.Parent != s.Child || !Objects.count(c.Child)) continue;
                    const Record* cluster = Objects[c.Child];
                    if (cluster->Name != "Deformer" || !cluster->Child("Indexes") || !cluster->Child("Weights"))
                        continue;
                    int64_t bone = 0;
                    for (const auto& b : Links)
                        if (b.Parent == c.Child && Models.count(b.Child)) bone = b.Child;
                    if (!bone) continue;
                    const M4 bind = cluster->Child("Transform") ? FromFile(cluster->Child("Transform")->Values[0].Reals)
                                                                : Identity();
                    // The bind matrix takes a point into the bone's space and the bone's current
                    // world matrix brings it back out. While the bone stands in its bind pose the
                    // two cancel and the point stays put. The mesh node's own world matrix plays
                    // no part for skinned points.
                    const M4 deform = Mul(World(bone, ticks), bind);
                    const auto& idx = cluster->Child("Indexes")->Values[0].Ints;
                    const auto& w = cluster->Child("Weights")->Values[0].Reals;
                    for (size_t k = 0; k < std::min(idx.size(), w.size()); ++k) {
                        // Indices outside the control points are ignored instead of writing past
                        // the sums.
                        if (idx[k] < 0 || size_t(idx[k]) >= points.size()) continue;
                        const auto p = Apply(deform, points[size_t(idx[k])]);
                        for (int j = 0; j < 3; ++j) sum[size_t(idx[k])][size_t(j)] += w[k] * p[size_t(j)];
                        weight[size_t(idx[k])] += w[k];
                    }
                }
            }
            const M4 world = World(id, ticks);
            for (size_t i = 0; i < points.size(); ++i) {
                if (!used.count(int64_t(i))) continue;
                // Dividing by the total makes weights that do not add up to 1 work too: 0.5 and
                // 0.25 count as two thirds and one third. A point without weight follows the mesh
                // node rigidly.
                if (weight[i] > 0)
                    out.push_back({sum[i][0] / weight[i], sum[i][1] / weight[i], sum[i][2] / weight[i]});
                else
                    out.push_back(Apply(world, points[i]));
            }
        }
        return out;
    }

private:
    struct Link {
        std::string Kind;
        int64_t Child, Parent;
        std::string Property;
    };
    // Maps each property name to its numbers; the four values before them are the name and its
    // descriptions. Integers are converted to double, and a text value becomes 0.
    static std::map<std::string, std::vector<double>> PropsOf(const Record& ARecord)
    {
        std::map<std::string, std::vector<double>> out;
        if (const Record* p70 = ARecord.Child("Properties70"))
            for (const Record& p : p70->Children) {
                if (p.Values.empty()) continue;
                std::vector<double> values;
                for (size_t i = 4; i < p.Values.size(); ++i)
                    values.push_back(p.Values[i].Code == 'D' || p.Values[i].Code == 'F' ? p.Values[i].Real
                                                                                        : double(p.Values[i].Int));
                out[p.Values[0].Text] = values;
            }
        return out;
    }
    // A property of the node, else of the models' template.
    const std::vector<double>* Find(const Model& m, const std::string& AName) const
    {
        if (auto it = m.Props.find(AName); it != m.Props.end()) return &it->second;
        if (auto it = Template.find(AName); it != Template.end()) return &it->second;
        return nullptr;
    }
    std::array<double, 3> Vec(const Model& m, const std::string& AName, std::array<double, 3> ADefault) const
    {
        const std::vector<double>* v = Find(m, AName);
        if (!v || v->size() < 3) return ADefault;
        return {(*v)[0], (*v)[1], (*v)[2]};
    }
    double Num(const Model& m, const std::string& AName, double ADefault) const
    {
        const std::vector<double>* v = Find(m, AName);
        return !v || v->empty() ? ADefault : (*v)[0];
    }
    // The static value with each component that has a curve replaced by the curve's value. A node
    // animated only in x thus keeps its own y and z.
    std::array<double, 3> Channel(
        const Model& m, const std::string& AName, std::array<double, 3> ADefault, double ATicks) const
    {
        std::array<double, 3> v = Vec(m, AName, ADefault);
        if (auto a = m.Animated.find(AName); a != m.Animated.end())
            for (size_t k = 0; k < 3; ++k)
                if (a->second[k]) v[k] = a->second[k]->At(ATicks);
        return v;
    }
    M4 GeometryOf(const Model& m) const
    {
        return Mul(Translate(Vec(m, "GeometricTranslation", {0, 0, 0})),
            Mul(Euler(Vec(m, "GeometricRotation", {0, 0, 0}), 0), Scale(Vec(m, "GeometricScaling", {1, 1, 1}))));
    }
    // Matrix from the node's space to its parent's at a time in ticks.
    M4 Local(const Model& m, double ATicks) const
    {
        // Pre- and post-rotation count only when rotation is active and not reserved for limits.
        // The rotation order is read in either case, and both extra rotations use order XYZ.
        const bool active = Num(m, "RotationActive", 0) != 0 && Num(m, "RotationSpaceForLimitOnly", 0) == 0;
        const std::array<double, 3> zero{0, 0, 0};
        const auto rp = Vec(m, "RotationPivot", zero), sp = Vec(m, "ScalingPivot", zero);
        const M4 pre = active ? Euler(Vec(m, "PreRotation", zero), 0) : Identity();
        const M4 post = active ? Euler(Vec(m, "PostRotation", zero), 0) : Identity();
        const M4 R = Euler(Channel(m, "Lcl Rotation", zero, ATicks), int(Num(m, "RotationOrder", 0)));
        const M4 S = Scale(Channel(m, "Lcl Scaling", {1, 1, 1}, ATicks));
        const M4 T = Translate(Channel(m, "Lcl Translation", zero, ATicks));
        M4 r = T;
        // Each factor is multiplied on the right, so the list reads from the parent inward and its
        // last entry touches the point first. The pivots come in pairs around rotation and scale;
        // moving one of them alone would shift the node.
        for (const M4& f : {Translate(Vec(m, "RotationOffset", zero)), Translate(rp), pre, R, Transposed(post),
                 Translate({-rp[0], -rp[1], -rp[2]}), Translate(Vec(m, "ScalingOffset", zero)), Translate(sp), S,
                 Translate({-sp[0], -sp[1], -sp[2]})})
            r = Mul(r, f);
        return r;
    }
    // Parent's world matrix times the local one, by recursion up to a node without a parent.
    // Results are cached, so bones that share ancestors compute them once per pose; filling the
    // cache is why this and Pose are not const.
    M4 World(int64_t AId, double ATicks)
    {
        if (auto w = Worlds.find(AId); w != Worlds.end()) return w->second;
        const Model& m = Models[AId];
        const M4 local = Local(m, ATicks);
        const M4 world = m.Parent && m.Parent != AId ? Mul(World(m.Parent, ATicks), local) : local;
        Worlds[AId] = world;
        return world;
    }

    // Owns all records. Objects and Stack point into it, so a copied Scene would still refer to
    // the original's tree.
    std::vector<Record> Top;
    std::map<int64_t, const Record*> Objects;
    std::vector<Link> Links;
    std::map<int64_t, Model> Models;
    std::map<int64_t, Curve> Curves;
    std::map<int64_t, M4> Worlds;
    std::map<std::string, std::vector<double>> Template;
    const Record* Stack = nullptr;
    // All three are in ticks.
    double Start = 0, Stop = 0, LastKey = 0;
};

} // namespace fbx_reference
