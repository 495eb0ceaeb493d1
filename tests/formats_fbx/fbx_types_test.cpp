/*
 * Checks the low-level FBX structures on small binary files built in memory. Node trees go through
 * fbx_writer.h to bytes and back through ReadFBXNodeRecord into a TFBXCache, and the results are
 * compared as typed values, arrays, child lists and transform entries. Damaged input is made by
 * patching those bytes at known offsets, and the text of the raised error is compared. The later
 * tests leave the reader out and build connections, animation curves, material maps and joint
 * trees directly.
 */
#include "lib/formats/fbx/fbx_types.h"

#include "framework/core/checked_reader.h"
#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/formats/reader_front_end.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel;
using namespace fbx_test;

namespace {

// Reads the top-level records of Write(top, version) into a cache.
struct Tree {
    // Uncompressed payloads can view these bytes where they lie, so the buffer has to outlive the
    // nodes. It is declared before Cache and is therefore destroyed after it.
    std::string Bytes;
    TFBXCache Cache{64};

    explicit Tree(const std::vector<Node>& top, uint32_t version = 7400) : Bytes(Write(top, version)) { Read(); }
    explicit Tree(std::string bytes, uint32_t version) : Bytes(std::move(bytes))
    {
        Cache.Header.Version = version;
        Read();
    }
    // The header goes into the cache before the first record is read because the version in it
    // decides the record form: 32-bit offsets and counts for 7400, 64-bit ones for 7500. Records
    // are then appended in file order until the reader returns null.
    void Read()
    {
        // The smaller of the two sizes is copied, so a buffer shorter than a header is not read
        // past its end.
        std::memcpy(&Cache.Header, Bytes.data(), std::min(Bytes.size(), sizeof(TFBXHeader)));
        fmx::TCheckedReader r(Bytes.data(), Bytes.size(), &ThrowReaderError, "FBX");
        r.Skip(sizeof(TFBXHeader));
        while (auto n = ReadFBXNodeRecord(r, Cache, true)) Cache.Nodes.push_back(std::move(n));
    }
    // The node stays owned by the cache, so the pointer is good only while this Tree lives. An
    // index past the last record throws std::out_of_range.
    TFBXNode* Top(size_t i = 0) { return Cache.Nodes.at(i).get(); }
};

// Reads all top-level records, dropping each node at once, and returns the message of the
// exception this raises. Callers take a non-empty result as proof that reading failed. The bytes
// must hold at least a whole header, since it is copied here without a length check.
std::string ReadError(const std::string& bytes)
{
    return test_support::MessageOf<fmx::Exception>([&] {
        TFBXCache cache(8);
        std::memcpy(&cache.Header, bytes.data(), sizeof(TFBXHeader));
        fmx::TCheckedReader r(bytes.data(), bytes.size(), &ThrowReaderError, "FBX");
        r.Skip(sizeof(TFBXHeader));
        while (ReadFBXNodeRecord(r, cache, true)) { }
    });
}

} // namespace

// One node carries one property of each type code, thirteen in all, and is written once with the
// narrow record fields and once with the wide ones, so both forms have to give the same values.
TEST(FBXNodeFormat, EveryPropertyCodeReadsItsTypedValueInBothRecordForms)
{
    for (uint32_t version : {7400u, 7500u}) {
        SCOPED_TRACE(version);
        Tree t(
            {N("A",
                {Y(-7), C(true), I(-100000), F(1.5f), D(-2.25), L(int64_t(1) << 40), S("text"), R("\x01\x02"),
                    ArrB({1, 0, 1}), ArrI({1, -2, 3}, true), ArrF({0.5f}), ArrL({-5, 6}, true), ArrD({1, 2}, false)})},
            version);
        const auto& p = t.Top()->Properties();
        ASSERT_EQ(p.size(), 13u);
        EXPECT_EQ(p[0]->Value().Int, -7);
        EXPECT_EQ(p[1]->Value().Int, 1);
        EXPECT_EQ(p[2]->Value().Int, -100000);
        EXPECT_FLOAT_EQ(float(p[3]->Value().Float), 1.5f);
        EXPECT_DOUBLE_EQ(p[4]->Value().Float, -2.25);
        // 2^40 has nothing in its lower 32 bits, so a value cut to 32 bits on the way would come
        // back as 0.
        EXPECT_EQ(p[5]->Value().Int, int64_t(1) << 40);
        EXPECT_EQ(p[6]->Value().Text, "text");
        EXPECT_EQ(p[7]->Value().Text, std::string("\x01\x02"));
        EXPECT_EQ(p[8]->Value().Ints, (std::vector<int64_t>{1, 0, 1}));
        EXPECT_EQ(p[9]->Value().Ints, (std::vector<int64_t>{1, -2, 3}));
        // Encoding 1 marks a compressed array, which proves that this property really went through
        // the inflating path and was not stored plain.
        EXPECT_EQ(p[9]->Data().ArrayType.Encoding, 1u);
        EXPECT_EQ(p[10]->Value().Floats, (std::vector<double>{0.5}));
        EXPECT_EQ(p[11]->Int64Array(), (std::vector<int64_t>{-5, 6}));
        EXPECT_EQ(p[12]->SingleArray(), (std::vector<float>{1, 2}));
    }
}

TEST(FBXNodeFormat, NumericArraysConvertEachElementToTheListsType)
{
    // 0x1'0000'0007 keeps its lower half as a 32-bit integer; -3 stays -3 either way; a bool
    // byte of 2 counts as true.
    Tree t({N("A",
        {ArrL({0x100000007, -3}), ArrI({-4, 9}, true), ArrB({2, 0}), ArrD({0.1, -2.5}, true), ArrF({-0.25f, 8})})});
    const auto& p = t.Top()->Properties();
    EXPECT_EQ(p[0]->IntegerArray(), (std::vector<int32_t>{7, -3}));
    EXPECT_EQ(p[0]->Int64Array(), (std::vector<int64_t>{0x100000007, -3}));
    EXPECT_EQ(p[1]->IntegerArray(), (std::vector<int32_t>{-4, 9}));
    EXPECT_EQ(p[1]->Int64Array(), (std::vector<int64_t>{-4, 9}));
    EXPECT_EQ(p[2]->Value().Ints, (std::vector<int64_t>{1, 0}));
    // Value() widens the bool bytes into Ints, but the typed getter does not count a bool array as
    // an integer array and gives an empty list. The float array below is treated the same way by
    // Int64Array.
    EXPECT_TRUE(p[2]->IntegerArray().empty());
    EXPECT_EQ(p[3]->SingleArray(), (std::vector<float>{0.1f, -2.5f}));
    EXPECT_EQ(p[3]->Value().Floats, (std::vector<double>{0.1, -2.5}));
    EXPECT_EQ(p[4]->SingleArray(), (std::vector<float>{-0.25f, 8}));
    EXPECT_TRUE(p[4]->Int64Array().empty());
}

// The integer view reads an "i" array where it lies (the file's bytes at an odd offset, or its
// inflated buffer) and an "l" array through its store: every way gives IntegerArray's values.
TEST(FBXNodeFormat, IntegerViewsGiveTheIntegerArrayFromEveryStorage)
{
    const std::vector<int32_t> ints = {7, -3, INT32_MIN, INT32_MAX, 0, -1, 12345};
    // Cut to their lower 32 bits these are exactly the values of ints: 0x100000007 becomes 7 and
    // 0x7FFFFFFF is INT32_MAX. One expected list therefore serves both element types.
    const std::vector<int64_t> longs = {0x100000007, -3, int64_t(INT32_MIN), 0x7FFFFFFF, 0, -1, 12345};
    Tree t({N("A",
        {Y(1), ArrI(ints), S("x"), ArrI(ints, true), ArrL(longs), ArrL(longs, true), ArrI({}), ArrD({1, 2}),
            S("text")})});
    const auto& p = t.Top()->Properties();
    // Properties 1 and 3 are "i" arrays, plain and compressed, 4 and 5 the same for "l", and 6 is
    // an empty "i" array. The others only shift offsets or serve the rejections below.
    for (size_t i : {1, 3, 4, 5, 6}) {
        SCOPED_TRACE(i);
        std::vector<int32_t> store;
        // For an "l" array the view points into store, so store has to outlive the view and must
        // not be changed while the view is in use.
        const TFBXIntView view = p[i]->IntegerView(store);
        std::vector<int32_t> read;
        for (size_t k = 0; k < view.size(); ++k) read.push_back(view[k]);
        EXPECT_EQ(read, p[i]->IntegerArray());
        EXPECT_EQ(read, i == 6 ? std::vector<int32_t>{} : ints);
        // Only the converted arrays go through the store.
        EXPECT_EQ(store.empty(), p[i]->TypeCode() == 'i');
    }
    // The payload's offset follows from the layout: 27 bytes of header, 13 of record fields and 1
    // of name make 41, the 16-bit property takes 3, and the array's type code and three length
    // fields take 13. It starts at 57, which is 1 past a multiple of 4. Dropping or resizing the
    // first property could align it and lose the case.
    EXPECT_NE(reinterpret_cast<uintptr_t>(p[1]->Data().Data.data()) % 4, 0u); // the unaligned case
    std::vector<int32_t> store;
    // A property that is no integer array, whether of doubles or a plain string, gives an empty
    // view instead of an error.
    EXPECT_TRUE(p[7]->IntegerView(store).empty());
    EXPECT_TRUE(p[8]->IntegerView(store).empty());
    std::vector<int32_t> first;
    const TFBXIntView view = p[1]->IntegerView(store);
    for (size_t k = 0; k < view.First(2).size(); ++k) first.push_back(view.First(2)[k]);
    EXPECT_EQ(first, (std::vector<int32_t>{7, -3}));
    // Asking for more elements than there are is cut to the length, here from 100 to 7.
    EXPECT_EQ(view.First(100).size(), ints.size());
    EXPECT_EQ(view.back(), 12345);
}

// Points and coordinates (widths 3 and 2) take loops of their own width: each group holds the
// next values of SingleArray, a remainder dropped, for either element type and any width.
TEST(FBXNodeFormat, ValueGroupsFollowTheArrayInEveryWidth)
{
    const std::vector<double> seven = {0.1, -2.5, 3, 1e30, -0.0, 7.75, 1.0 / 3};
    // The doubles are rounded to float here just as SingleArray rounds them, so the plain double
    // array and the compressed float array must give the same groups.
    const std::vector<float> single(seven.begin(), seven.end());
    Tree t({N("A", {ArrD(seven), ArrF(single, true)})});
    for (size_t i = 0; i < 2; ++i) {
        const TFBXProperty& p = *t.Top()->Properties()[i];
        const std::vector<float> all = p.SingleArray();
        ASSERT_EQ(all.size(), 7u);
        for (size_t width : {1, 2, 3, 4, 7, 8}) {
            std::vector<std::vector<float>> groups;
            p.SingleGroups(width, groups, [width](const float* v) { return std::vector<float>(v, v + width); });
            // Integer division gives the number of whole groups: width 3 yields 2 and drops the
            // seventh value, width 7 yields 1, and width 8 yields none at all.
            ASSERT_EQ(groups.size(), 7 / width) << i << " " << width;
            for (size_t g = 0; g < groups.size(); ++g)
                EXPECT_EQ(
                    groups[g], std::vector<float>(all.begin() + long(g * width), all.begin() + long((g + 1) * width)))
                    << i << " " << width << " " << g;
        }
    }
}

TEST(FBXNodeFormat, EmptyPayloadsNullRecordsAndChildOrder)
{
    // An empty string and a compressed array of no elements: both must read as empty values, not
    // as errors.
    Node parent = N("Parent", {S(""), ArrD({}, true)});
    parent.Add(N("Child", {I(1)}));
    parent.Add(N("Other"));
    parent.Add(N("Child", {I(3)}));
    Tree t({parent, N("Empty")});
    EXPECT_EQ(t.Top()->Properties()[0]->Value().Text, "");
    EXPECT_TRUE(t.Top()->Properties()[1]->Value().Floats.empty());
    // Children are grouped by name, so the two "Child" nodes come back as one list in file order
    // although "Other" stands between them.
    const TFBXNodeList* children = t.Top()->FindNodes("Child");
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 2u);
    EXPECT_EQ((*children)[0]->Properties()[0]->Value().Int, 1);
    EXPECT_EQ((*children)[1]->Properties()[0]->Value().Int, 3);
    EXPECT_EQ((*children)[0]->Parent(), t.Top());
    EXPECT_TRUE(t.Cache.Nodes[1]->Properties().empty());

    // Holder { null record, Inner }: a null record between children does not end the list.
    std::string out = Header(7400);
    // The record's place is kept because its end offset, the first field, is known only after the
    // children are written. Zero stands there until then.
    const size_t start = out.size();
    // The zeros are the end offset, the property count and the length of the property list; 6 is
    // the length of "Holder". With a 27-byte header the fixed part ends at 40, the name at 46 and
    // the null record at 59, where Inner begins.
    PutFixed(out, 7400, 0, 0, 0, 6);
    out += "Holder";
    out += std::string(13, '\0');
    std::string inner;
    WriteNode(inner, N("Inner"), 7400);
    // Inner's end offset is relative to its own buffer: rewrite it for its place in the file.
    const uint32_t innerEnd = uint32_t(out.size() + inner.size());
    std::memcpy(inner.data(), &innerEnd, 4);
    out += inner;
    // Holder's end lies directly behind Inner, with no null record of its own to close the child
    // list. The 13 zero bytes appended afterwards lie outside Holder and end the top-level list.
    const uint32_t end = uint32_t(out.size());
    std::memcpy(out.data() + start, &end, 4);
    out += std::string(13, '\0');
    Tree h(out, 7400);
    ASSERT_NE(h.Top()->FindFirstNode("Inner"), nullptr);
}

TEST(FBXNodeFormat, LongListsAndManyChildNamesKeepFileOrder)
{
    // Property lists and child lists longer than the blocks the tree is kept in, names
    // interleaved and more of them than are searched one by one; every node's own list follows
    // its children's.
    std::vector<Prop> many;
    for (int i = 0; i < 3000; ++i) many.push_back(I(i * 7));
    Node parent = N("Parent", many);
    const int names = 12;
    for (int i = 0; i < 2000; ++i) parent.Add(N("K" + std::to_string(i % names), {I(i), S(std::string(i % 3, 'x'))}));
    Tree t({parent, N("After", many)});

    // "After" follows the large parent and carries the same 3000 values, so a reader that lost its
    // place or overwrote earlier lists while growing would show up in one of the two.
    for (const TFBXNode* top : {t.Top(0), t.Top(1)}) {
        const auto& p = top->Properties();
        ASSERT_EQ(p.size(), many.size());
        for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i]->Value().Int, int64_t(i) * 7) << i;
    }
    ASSERT_EQ(t.Top()->Nodes().size(), size_t(names));
    for (int k = 0; k < names; ++k) {
        const std::string name = "K" + std::to_string(k);
        // The names are listed in the order of their first appearance, K0 to K11, not sorted as
        // text, which would put K10 before K2.
        EXPECT_EQ(t.Top()->Nodes()[size_t(k)].first, name);
        const TFBXNodeList* list = t.Top()->FindNodes(name);
        ASSERT_NE(list, nullptr);
        // 2000 children over 12 names make 166 each with 8 left over, so K0 to K7 have 167 and K8
        // to K11 have 166.
        ASSERT_EQ(list->size(), size_t(2000 / names + (k < 2000 % names ? 1 : 0)));
        for (size_t j = 0; j < list->size(); ++j) {
            // The child's number in the file is recovered from its place in the name's list: entry
            // 1 of K3 is child 1 * 12 + 3 = 15, whose text has 15 % 3 = 0 letters.
            const int i = int(j) * names + k;
            EXPECT_EQ((*list)[j]->Name(), name);
            EXPECT_EQ((*list)[j]->Properties()[0]->Value().Int, i);
            EXPECT_EQ((*list)[j]->Properties()[1]->Value().Text, std::string(size_t(i % 3), 'x'));
        }
    }
    EXPECT_EQ(t.Top()->FindNodes("K12"), nullptr);
}

TEST(FBXNodeFormat, ObjectNodesRegisterByIdOnlyForLSS)
{
    // Only the first model starts with a 64-bit id followed by two strings. The second has its id
    // in the wrong place and the third lacks the last string, so neither is entered in the map.
    Tree t({N("Objects", {},
        {N("Model", {L(42), S("a"), S("Mesh")}), N("Model", {S("x"), L(43), S("Mesh")}),
            N("Model", {L(44), S("b")})})});
    EXPECT_EQ(t.Cache.NodeByHash.size(), 1u);
    // Checked before the subscript below, because operator[] on a missing key would insert an
    // empty entry and the next line would go through a null pointer.
    ASSERT_TRUE(t.Cache.NodeByHash.count(42));
    EXPECT_EQ(t.Cache.NodeByHash[42]->Id(), 42);
    // A node that was not registered keeps the id 0, even though 43 stands among its properties.
    EXPECT_EQ((*t.Top()->FindNodes("Model"))[1]->Id(), 0);
}

TEST(FBXNodeFormat, MalformedRecordsRaiseTheReaderError)
{
    // Unknown type code.
    {
        // The code 'Z' is 90 in ASCII, the number the message gives.
        std::string b = Write({N("A", {Prop{'Z', ""}})});
        EXPECT_NE(ReadError(b).find("invalid typecode found: 90"), std::string::npos) << ReadError(b);
    }
    // A record end past the file, before its start, and a property list longer than the record.
    {
        std::string b = Write({N("A", {I(1)})});
        std::string past = b;
        const uint32_t big = 1u << 30;
        // The first record starts right after the 27-byte header, and its first field is the
        // absolute offset of its end.
        std::memcpy(past.data() + 27, &big, 4);
        EXPECT_NE(ReadError(past).find("beyond its parent"), std::string::npos) << ReadError(past);
        std::string before = b;
        // Offset 20 lies inside the file header, before the record's own start at 27.
        const uint32_t small = 20;
        std::memcpy(before.data() + 27, &small, 4);
        EXPECT_NE(ReadError(before).find("ends before it starts"), std::string::npos);
        std::string list = b;
        const uint32_t len = 1000;
        // The property list's length comes after the end offset and the property count, 4 bytes
        // each. The real list is 5 bytes long, a type code and a 32-bit integer.
        std::memcpy(list.data() + 27 + 8, &len, 4);
        EXPECT_NE(ReadError(list).find("property list"), std::string::npos) << ReadError(list);
    }
    // A compressed array that claims far more elements than its bytes can inflate to, and one
    // whose stream is cut short: no allocation of the claim, a clear error.
    {
        std::string b = Write({N("A", {ArrD({1, 2, 3}, true)})});
        // This is 42, where the array's own fields begin: the element count at 42, the encoding at
        // 46, the compressed length at 50 and the stream itself at 54.
        const size_t header = 27 + 13 + 1 + 1; // record, name "A", type code
        std::string huge = b;
        // At 8 bytes a double this claims about 32 GiB from a stream of a few bytes, so the claim
        // has to be refused before any buffer of that size is made.
        const uint32_t n = 0xFFFFFFFFu;
        std::memcpy(huge.data() + header, &n, 4);
        EXPECT_NE(ReadError(huge).find("claims more bytes"), std::string::npos) << ReadError(huge);
        std::string longer = b;
        // Four doubles need 32 bytes, while the stream inflates to the 24 bytes of three. The
        // claim is small enough to pass the size check and fails only after inflating.
        const uint32_t four = 4;
        std::memcpy(longer.data() + header, &four, 4);
        EXPECT_NE(ReadError(longer).find("fewer bytes"), std::string::npos) << ReadError(longer);
        std::string corrupt = b;
        // Two bytes into the stream is just past the zlib header, so this damages the deflate data
        // itself. Which check notices it depends on the flipped bits, so only some error is asked
        // for, not a certain text.
        corrupt[header + 12 + 2] ^= 0x55;
        EXPECT_FALSE(ReadError(corrupt).empty());
        // A stream cut short by its stated compressed length.
        std::string cut = b;
        // Three bytes leave the two-byte zlib header and a single byte of data.
        const uint32_t three = 3;
        std::memcpy(cut.data() + header + 8, &three, 4);
        EXPECT_NE(ReadError(cut).find("compressed data end unexpectedly"), std::string::npos) << ReadError(cut);
    }
    // Nesting far deeper than any file has ends in the depth error, not a stack overflow.
    {
        Node deep = N("D");
        Node* at = &deep;
        // Moving on to the child just added puts each new node inside the last one, which gives
        // 201 levels rather than 200 siblings.
        for (int i = 0; i < 200; ++i) at = &at->Add(N("D"));
        EXPECT_FALSE(ReadError(Write({deep})).empty());
    }
    // Every truncation of a small file fails cleanly.
    const std::string b = Write({N("A", {S("abc"), ArrI({1, 2}, true)}, {N("B", {D(1)})})});
    // The cuts start at 27 because ReadError copies a whole header, and they stop short of the
    // last 13 bytes, the size of one null record.
    for (size_t cut = 27; cut + 13 < b.size(); ++cut) EXPECT_FALSE(ReadError(b.substr(0, cut)).empty()) << cut;
}

TEST(FBXNodeFormat, CompressedArraysReadTheirStatedLength)
{
    // The stated element count decides: a stream that holds more gives its leading elements; a
    // damaged checksum is an error like any other damage.
    const std::string b = Write({N("A", {ArrD({1, 2, 3}, true), I(7)})});
    const size_t header = 27 + 13 + 1 + 1; // record, name "A", type code
    // The stream's stored length is read back from the file so that its last byte can be found
    // below without relying on how well it compresses.
    uint32_t compressed;
    std::memcpy(&compressed, b.data() + header + 8, 4);
    {
        Tree t(b, 7400);
        EXPECT_EQ(t.Top()->Properties()[0]->Value().Floats, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(t.Top()->Properties()[1]->Value().Int, 7);
    }
    {
        std::string fewer = b;
        const uint32_t two = 2;
        std::memcpy(fewer.data() + header, &two, 4);
        Tree t(fewer, 7400);
        EXPECT_EQ(t.Top()->Properties()[0]->Value().Floats, (std::vector<double>{1, 2}));
        // The 7 behind the array is still found, so the reader moves on by the compressed length
        // and not by the amount it inflated.
        EXPECT_EQ(t.Top()->Properties()[1]->Value().Int, 7);
    }
    {
        std::string sum = b;
        // A zlib stream ends with the checksum of its data, so flipping a bit of the last byte
        // leaves all three doubles intact and spoils only the sum.
        sum[header + 12 + compressed - 1] ^= 0x01;
        EXPECT_NE(ReadError(sum).find("corrupt compressed array"), std::string::npos) << ReadError(sum);
    }
}

TEST(FBXNodeTree, PropertyEntryValuesByTypeName)
{
    struct Case {
        Node Entry;
        TFBXValue::TKind Kind;
    };
    // The kind follows from the entry's second string, the type name, and not from the codes of
    // its values: "Vector3D" takes a float, an integer and a double alike. The last entry has a
    // known type name but no value behind its four strings, and so is Empty.
    const std::vector<Case> cases = {
        {P("a", "bool", {I(1)}), TFBXValue::TKind::Integer},
        {P("a", "KString", {S("x")}), TFBXValue::TKind::String},
        {P("a", "ColorRGB", {D(0.5), D(0.25), D(1)}), TFBXValue::TKind::Color},
        {P("a", "Lcl Translation", {D(1), D(2), D(3)}), TFBXValue::TKind::Point3D},
        {P("a", "Vector3D", {F(1), I(2), D(3)}), TFBXValue::TKind::Vector3D},
        {P("a", "Visibility", {D(0.5)}), TFBXValue::TKind::Single},
        {P("a", "Unheard", {D(1)}), TFBXValue::TKind::Empty},
        // Every other type name, any letter case; names one letter off are unknown.
        {P("a", "DOUBLE", {D(1)}), TFBXValue::TKind::Double},
        {P("a", "Enum", {I(1)}), TFBXValue::TKind::Integer},
        {P("a", "int", {I(1)}), TFBXValue::TKind::Integer},
        {P("a", "KTime", {L(1)}), TFBXValue::TKind::Int64},
        {P("a", "Number", {D(1)}), TFBXValue::TKind::Double},
        {P("a", "Short", {Y(1)}), TFBXValue::TKind::SmallInt},
        {P("a", "ULongLong", {L(1)}), TFBXValue::TKind::Int64},
        {P("a", "Weight", {F(1)}), TFBXValue::TKind::Single},
        {P("a", "color", {D(1), D(1), D(1)}), TFBXValue::TKind::Color},
        {P("a", "Lcl Rotation", {D(1), D(2), D(3)}), TFBXValue::TKind::Point3D},
        {P("a", "Lcl Scaling", {D(1), D(2), D(3)}), TFBXValue::TKind::Point3D},
        {P("a", "Vector", {D(1), D(2), D(3)}), TFBXValue::TKind::Point3D},
        {P("a", "Vector3", {D(1), D(2), D(3)}), TFBXValue::TKind::Empty},
        {P("a", "ints", {I(1)}), TFBXValue::TKind::Empty},
        {P("a", "Lcl Translations", {D(1), D(2), D(3)}), TFBXValue::TKind::Empty},
        {N("P", {S("a"), S("double"), S(""), S("")}), TFBXValue::TKind::Empty},
    };
    for (const Case& c : cases) {
        Tree t({c.Entry});
        EXPECT_EQ(t.Top()->GetPropertyValue().Kind, c.Kind) << t.Top()->Properties()[1]->Text();
    }
    Tree color({P("c", "Color", {D(0.5), D(0.25), D(1)})});
    const TAlphaColorF c = color.Top()->GetPropertyValue().Color;
    EXPECT_FLOAT_EQ(c.R, 0.5f);
    EXPECT_FLOAT_EQ(c.G, 0.25f);
    // The entry gives three components only; alpha is filled in as 1. The vector below gets its W
    // in the same way.
    EXPECT_FLOAT_EQ(c.A, 1.0f);
    Tree vec({P("v", "Vector3D", {F(1), I(2), D(3)})});
    EXPECT_FLOAT_EQ(vec.Top()->GetPropertyValue().Vector.Y, 2.0f);
    EXPECT_FLOAT_EQ(vec.Top()->GetPropertyValue().Vector.W, 1.0f);
}

TEST(FBXNodeTree, TransformGettersUseOwnEntriesThenTemplateWithLimits)
{
    Tree bare({N("Model", {L(1), S("m"), S("Null")})});
    TFBXNode* m = bare.Top();
    // With neither an entry of its own nor a template a node falls back to fixed defaults: 1 for
    // scaling, since 0 would collapse the geometry, and 0 for the rest.
    EXPECT_EQ(m->LclScaling(), TPoint3D(1, 1, 1));
    EXPECT_EQ(m->LclTranslation(), TPoint3D(0, 0, 0));
    const TVector3D pre = m->PreRotation();
    EXPECT_EQ(pre.X + pre.Y + pre.Z + pre.W, 0.0f);
    EXPECT_EQ(m->InheritType(), TFBXInheritType::eInheritUndef);

    TFBXDefinition tmpl;
    tmpl.Id = "Model";
    tmpl.AddProperty("Lcl Translation", TFBXValue::OfPoint(TPoint3D(7, 7, 7)));
    tmpl.AddProperty("TranslationActive", TFBXValue::OfInt(TFBXValue::TKind::Integer, 1));
    tmpl.AddProperty("TranslationMinX", TFBXValue::OfFloat(TFBXValue::TKind::Double, 0));
    tmpl.AddProperty("TranslationMaxX", TFBXValue::OfFloat(TFBXValue::TKind::Double, 10));
    tmpl.AddProperty("RotationPivot", TFBXValue::OfVector(TVector3D(1, 2, 3, 1)));
    // A name can be added only once. Changing an existing entry therefore goes through the
    // Properties map directly, as further down.
    EXPECT_THROW(tmpl.AddProperty("RotationPivot", {}), fmx::Exception);

    // The node's own value wins over the template's 7, while the limits 0 to 10 still come from
    // the template: -5 is raised to 0, 12 lowered to 10, and 4 kept. Y has no limits and stays 2.
    for (auto [x, expect] : {std::pair{-5.0, 0.0f}, std::pair{12.0, 10.0f}, std::pair{4.0, 4.0f}}) {
        Tree own({N("Model", {L(1), S("m"), S("Null")},
            {N("Properties70", {},
                {P3("Lcl Translation", "Lcl Translation", x, 2, 3), P("InheritType", "enum", {I(1)})})})});
        own.Top()->SetDefinition(&tmpl);
        EXPECT_FLOAT_EQ(own.Top()->LclTranslation().X, expect) << x;
        EXPECT_FLOAT_EQ(own.Top()->LclTranslation().Y, 2.0f);
        EXPECT_EQ(own.Top()->InheritType(), TFBXInheritType::eInheritRSrs);
    }
    // The node keeps a pointer to the template and not a copy, as the changes made below show
    // through it. The template must therefore outlive its use by the node.
    m->SetDefinition(&tmpl);
    EXPECT_EQ(m->LclTranslation(), TPoint3D(7, 7, 7));
    EXPECT_FLOAT_EQ(m->RotationPivot().Z, 3.0f);
    // With the switch off the limits no longer count, so -5 is returned although the minimum of 0
    // is still in the template.
    tmpl.Properties["TranslationActive"] = TFBXValue::OfInt(TFBXValue::TKind::Integer, 0);
    tmpl.Properties["Lcl Translation"] = TFBXValue::OfPoint(TPoint3D(-5, 0, 0));
    EXPECT_FLOAT_EQ(m->LclTranslation().X, -5.0f);
    tmpl.Properties["Lcl Translation"] = TFBXValue::OfText("bad");
    EXPECT_NE(test_support::MessageOf<fmx::Exception>([&] {
        m->LclTranslation();
    }).find("invalid datatype for predefined value lcl translation"),
        std::string::npos);
}

// Names match but for the case of the letters A to Z alone, compared eight bytes at a time and
// then byte by byte: the neighbours of the letters ('@', '[', '`', '{') and bytes from 0x80 up
// that differ in the same bit are other names, at any place of the name.
TEST(FBXNodeTree, TemplateNamesMatchButForTheCaseOfLettersOnly)
{
    // The lengths matter as much as the letters: 8 and 16 bytes fill whole blocks, "RotationZ"
    // leaves one byte over and "Lcl Translation" seven. The wrong characters are placed both in
    // the first block ("Sc[lingPivot") and in the remainder ("ScalingPivot["), so that each of the
    // two comparisons has to refuse them.
    const struct {
        const char* Key;
        const char* Name;
        bool Same;
    } cases[] = {
        {"A", "a", true},
        {"AbcdefgH", "aBCDEFGh", true},
        {"Abcdefghijklmnop", "aBCDEFGHIJKLMNOP", true},
        {"Lcl Translation", "LCL TRANSLATION", true},
        {"Lcl Translatioo", "lcl translation", false},
        {"Lcl@Translation", "Lcl`Translation", false},
        {"RotationZ", "rotationz", true},
        {"ScalingPivot[", "scalingpivot{", false},
        {"Sc[lingPivot", "Sc{lingPivot", false},
        {"Rotation\xC1", "rotation\xE1", false},
        {"R\xC1tationMax", "R\xE1tationMax", false},
        {"R\xC1tationMax", "r\xC1TATIONmAX", true},
    };
    for (const auto& c : cases) {
        TFBXDefinition tmpl;
        tmpl.AddProperty(c.Key, TFBXValue::OfInt(TFBXValue::TKind::Integer, 1));
        EXPECT_EQ(tmpl.FindCaseless(c.Name) != nullptr, c.Same) << c.Key << " / " << c.Name;
    }
}

// A template's answers for the transform's names are kept once found: an entry added later
// (after a search that found none) is still found, as is one whose value changed, and another
// template gives its own.
TEST(FBXNodeTree, TemplateEntriesAddedOrChangedAfterALookUpAreSeen)
{
    Tree bare({N("Model", {L(1), S("m"), S("Null")})});
    TFBXNode* m = bare.Top();
    TFBXDefinition tmpl;
    tmpl.AddProperty("Lcl Rotation", TFBXValue::OfPoint(TPoint3D(0, 45, 0)));
    m->SetDefinition(&tmpl);
    // This look-up finds nothing and so sets up the case: a kept answer of "no such entry" must
    // not hide the translation added further down.
    EXPECT_EQ(m->LclTranslation(), TPoint3D(0, 0, 0));
    EXPECT_EQ(m->RotationPivot().Z, 0.0f);
    EXPECT_EQ(m->LclRotation(), TPoint3D(0, 45, 0));
    EXPECT_EQ(m->IntegerEntry("RotationOrder", -1), -1);

    tmpl.AddProperty("RotationOrder", TFBXValue::OfInt(TFBXValue::TKind::Integer, 4));
    // Added in lower case on purpose, since the getter has to find it without regard to case.
    tmpl.AddProperty("lcl translation", TFBXValue::OfPoint(TPoint3D(-4, 2, 30)));
    tmpl.AddProperty("RotationPivot", TFBXValue::OfVector(TVector3D(0, 0, 4, 1)));
    tmpl.AddProperty("TranslationActive", TFBXValue::OfInt(TFBXValue::TKind::Integer, 1));
    tmpl.AddProperty("TranslationMaxZ", TFBXValue::OfFloat(TFBXValue::TKind::Double, 10));
    // Z is lowered from 30 to the maximum of 10. X stays at -4 because the template gives no
    // minimum for it.
    EXPECT_EQ(m->LclTranslation(), TPoint3D(-4, 2, 10));
    EXPECT_EQ(m->RotationPivot().Z, 4.0f);
    EXPECT_EQ(m->IntegerEntry("RotationOrder", -1), 4);
    tmpl.Properties["Lcl Rotation"] = TFBXValue::OfPoint(TPoint3D(90, 0, 0));
    EXPECT_EQ(m->LclRotation(), TPoint3D(90, 0, 0));

    TFBXDefinition other;
    other.AddProperty("Lcl Translation", TFBXValue::OfPoint(TPoint3D(1, 1, 1)));
    m->SetDefinition(&other);
    EXPECT_EQ(m->LclTranslation(), TPoint3D(1, 1, 1));
    // The new template has no rotation, so the default must come back and not the 90 kept from the
    // former one.
    EXPECT_EQ(m->LclRotation(), TPoint3D(0, 0, 0));
    m->SetDefinition(&tmpl);
    EXPECT_EQ(m->LclTranslation(), TPoint3D(-4, 2, 10));
}

// A property name that another one extends ("RotationPivot", "RotationPivotInverse") or that
// differs in a letter is another property, in the object's own entries and in its template.
TEST(FBXNodeTree, PropertyNamesThatExtendOthersAreOtherProperties)
{
    // The longer names stand before the shorter ones, so a search that compared only the beginning
    // would take 9 for the rotation pivot instead of 3.
    Tree own({N("Model", {L(1), S("m"), S("Null")},
        {N("Properties70", {},
            {P3("RotationPivotInverse", "Vector3D", 9, 9, 9), P3("RotationPivot", "Vector3D", 1, 2, 3),
                P3("ScalingPivotInverse", "Vector3D", 8, 8, 8), P3("Lcl Scalings", "Lcl Scaling", 7, 7, 7),
                P3("Lcl Rotation", "Lcl Rotation", 0, 0, 30)})})});
    TFBXNode* m = own.Top();
    EXPECT_FLOAT_EQ(m->RotationPivot().Z, 3.0f);
    EXPECT_FLOAT_EQ(m->InvRotationPivot().Z, 9.0f);
    EXPECT_FLOAT_EQ(m->ScalingPivot().Z, 0.0f) << "only its inverse is given";
    EXPECT_FLOAT_EQ(m->InvScalingPivot().Z, 8.0f);
    EXPECT_EQ(m->LclScaling(), TPoint3D(1, 1, 1)) << "\"Lcl Scalings\" is not \"Lcl Scaling\"";
    EXPECT_FLOAT_EQ(m->LclRotation().Z, 30.0f);

    TFBXDefinition tmpl;
    tmpl.Id = "Model";
    tmpl.AddProperty("Lcl Scalings", TFBXValue::OfPoint(TPoint3D(5, 5, 5)));
    tmpl.AddProperty("RotationPivotInverse", TFBXValue::OfVector(TVector3D(4, 4, 4, 1)));
    Tree bare({N("Model", {L(2), S("b"), S("Null")})});
    bare.Top()->SetDefinition(&tmpl);
    EXPECT_EQ(bare.Top()->LclScaling(), TPoint3D(1, 1, 1));
    EXPECT_FLOAT_EQ(bare.Top()->RotationPivot().Z, 0.0f);
    EXPECT_FLOAT_EQ(bare.Top()->InvRotationPivot().Z, 4.0f);
}

// The one walk that finds a model's transform entries finds what each getter's own search
// finds: the first entry per name over all groups, the points' names in any case, the others
// exactly, a name ending at a class separator, a longer or non-text name no match.
TEST(FBXNodeTree, TransformEntriesFoundInOneWalkMatchEachGettersSearch)
{
    // The length is given because the text starts with a null byte, at which a plain C string
    // would end.
    const std::string sep("\0x", 2), cls("\1y", 2);
    // Entries with 9 in them are decoys: a second translation after the one that counts, a
    // "prerotation" in the wrong case, the longer name "Lcl Scalings" and an entry whose name is a
    // number. The second group's RotationOrder of 2 must lose to the 4 found earlier, but its
    // other entries must still be found.
    Tree own({N("Model", {L(1), S("m"), S("Null")},
        {N("Properties70", {},
             {P3("LCL Translation", "Lcl Translation", 1, 2, 3), P3("Lcl Translation", "Lcl Translation", 9, 9, 9),
                 P3("prerotation", "Vector3D", 9, 9, 9), P3("PreRotation", "Vector3D", 4, 5, 6),
                 P3("RotationPivotInverse", "Vector3D", 8, 8, 8), P3("RotationPivot" + sep, "Vector3D", 7, 7, 7),
                 P3("GeometricScaling" + cls, "Vector3D", 2, 2, 2), P3("Lcl Scalings", "Lcl Scaling", 9, 9, 9),
                 N("P", {I(5), S("Vector3D"), S(""), S("A"), D(9), D(9), D(9)}), P("RotationOrder", "enum", {I(4)})}),
            N("Properties70", {},
                {P3("PostRotation", "Vector3D", 0, 0, 45), P("RotationOrder", "enum", {I(2)}),
                    P("InheritType", "enum", {I(2)}), P3("Lcl Scaling", "Lcl Scaling", 3, 3, 3)})})});
    TFBXNode* m = own.Top();
    const TFBXNode::TTransformEntries e = m->TransformEntries();
    // Where the walk found no entry it hands over null, and the getter then has to give the same
    // result as its own search does.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m->GetTransformPoint(k, e.Point(k)), m->GetTransformPoint(k)) << k;
    for (int k = 0; k < 8; ++k) {
        const TVector3D fast = m->GetTransformVector(k, e.Vector(k)), slow = m->GetTransformVector(k);
        EXPECT_TRUE(fast.X == slow.X && fast.Y == slow.Y && fast.Z == slow.Z && fast.W == slow.W) << k;
    }
    using E = TFBXNode::TTransformEntries;
    EXPECT_EQ(m->IntegerEntry("RotationOrder", 0, e.Found[E::RotationOrder]), m->IntegerEntry("RotationOrder", 0));
    EXPECT_EQ(m->InheritType(e.Found[E::Inherit]), m->InheritType());
    // Worked by hand, so that a fault shared by both searches shows too.
    EXPECT_EQ(m->GetTransformPoint(0, e.Point(0)), TPoint3D(1, 2, 3));
    // This scaling stands in the second group, so the walk must not stop after the first one.
    EXPECT_EQ(m->GetTransformPoint(2, e.Point(2)), TPoint3D(3, 3, 3));
    EXPECT_EQ(m->GetTransformPoint(3, e.Point(3)), TPoint3D(2, 2, 2));
    EXPECT_FLOAT_EQ(m->GetTransformVector(0, e.Vector(0)).X, 4.0f);
    EXPECT_FLOAT_EQ(m->GetTransformVector(1, e.Vector(1)).Z, 45.0f);
    // The name in the file goes on with a null byte and an "x"; only the part before the separator
    // counts.
    EXPECT_FLOAT_EQ(m->GetTransformVector(5, e.Vector(5)).X, 7.0f);
    EXPECT_FLOAT_EQ(m->GetTransformVector(7, e.Vector(7)).X, 8.0f);
    EXPECT_EQ(e.Vector(2), nullptr);
    EXPECT_EQ(e.Found[E::RotationActive], nullptr);
    EXPECT_EQ(m->IntegerEntry("RotationOrder", 0, e.Found[E::RotationOrder]), 4);
    EXPECT_EQ(m->InheritType(e.Found[E::Inherit]), TFBXInheritType::eInheritRrs);
}

TEST(FBXNodeTree, ObjectNamesAndNodeTypes)
{
    EXPECT_EQ(FBXObjectName(ObjName("Cube", "Model")), "Cube");
    EXPECT_EQ(FBXObjectName("Plain"), "Plain");
    // A name that starts with the separator has nothing before it, so the result is empty and not
    // the part behind it.
    EXPECT_EQ(FBXObjectName(std::string("\0x", 2)), "");
    // The type is taken from the third property and, unlike template names, compares letter case:
    // "mesh" is unknown. A node without that property has an empty type name.
    Tree t({N("Model", {L(1), S("m"), S("Mesh")}), N("Model", {L(2), S("m"), S("mesh")}), N("Model", {L(3)})});
    EXPECT_EQ(t.Top(0)->NodeType(), TFBXNodeType::ntMesh);
    EXPECT_EQ(t.Top(0)->NodeTypeStr(), "FbxMesh");
    EXPECT_EQ(t.Top(1)->NodeType(), TFBXNodeType::ntUnknown);
    EXPECT_EQ(t.Top(2)->NodeTypeStr(), "");
}

TEST(FBXNodeTree, JsonDumpAndTextWrite)
{
    Tree t({N("A", {S("x"), ArrI({1, 2})}, {N("B", {C(true)})})});
    const std::string json = t.Top()->ToJSON()->ToJSON();
    EXPECT_NE(json.find("\"Name\":\"A\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"ArrayLength\":2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Data\":[1,2]"), std::string::npos) << json;
    // Child nodes are written under their name as an array, so that several children of the same
    // name fit under one key.
    EXPECT_NE(json.find("\"B\":[{\"Name\":\"B\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Data\":true"), std::string::npos) << json;
    TFBXProperty* p = t.Top()->Properties()[0].get();
    p->SetValue(TFBXValue::OfText("longer"));
    EXPECT_EQ(p->Value().Text, "longer");
    // The raw payload is replaced together with the value and grows from 1 byte to the 6 letters
    // of the new text.
    EXPECT_EQ(p->Data().Size(), 6u);
    EXPECT_NE(test_support::MessageOf<fmx::Exception>([&] {
        p->SetValue(TFBXValue::OfInt(TFBXValue::TKind::Integer, 1));
    }).find("failed to modify FBX property value - unsupported type"),
        std::string::npos);
    // The refused write must leave the former text in place.
    EXPECT_EQ(p->Value().Text, "longer");
}

// A payload owns its bytes or views the file's: a copy of an owned one owns a copy of its own, a
// copy of a view views the same bytes, a move hands either over and leaves the source empty.
TEST(FBXNodeTree, PayloadsCopyMoveAndReplaceTheirBytes)
{
    const uint8_t file[] = {1, 2, 3, 4, 5};
    TFBXBytes view;
    view.View(file, 3);
    TFBXBytes owned;
    std::copy(file, file + 5, owned.Own(5));
    const auto bytes = [](const TFBXBytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); };

    TFBXBytes viewCopy = view, ownedCopy = owned;
    EXPECT_EQ(viewCopy.data(), file);
    EXPECT_EQ(bytes(viewCopy), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(ownedCopy.data(), owned.data());
    EXPECT_EQ(bytes(ownedCopy), bytes(owned));

    const uint8_t* at = owned.data();
    TFBXBytes moved = std::move(owned);
    // The same address as before shows that the buffer itself changed hands and its bytes were not
    // copied.
    EXPECT_EQ(moved.data(), at);
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(owned.data(), nullptr);
    ownedCopy = std::move(moved); // the copy's own bytes are given back, the moved ones taken
    EXPECT_EQ(ownedCopy.data(), at);
    EXPECT_EQ(bytes(ownedCopy), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // Bytes taken from the payload itself, and a view over owned bytes.
    ownedCopy.assign(ownedCopy.begin() + 1, ownedCopy.begin() + 3);
    EXPECT_EQ(bytes(ownedCopy), (std::vector<uint8_t>{2, 3}));
    ownedCopy.View(file + 4, 1);
    EXPECT_EQ(bytes(ownedCopy), (std::vector<uint8_t>{5}));
    // Self-assignment must keep the view as it is; releasing the old bytes first would lose them.
    ownedCopy = ownedCopy;
    EXPECT_EQ(ownedCopy.data(), file + 4);
    // Asking for no bytes gives null and also drops what the payload held before, here the view.
    EXPECT_EQ(ownedCopy.Own(0), nullptr);
    EXPECT_TRUE(ownedCopy.empty());
}

TEST(FBXConnections, KeysDirectionsAndDuplicates)
{
    TFBXNode a(nullptr), b(nullptr), c(nullptr);
    a.SetId(1);
    b.SetId(2);
    c.SetId(3);
    TFBXConnections t;
    t.AddConnection(TFBXConnectionKind::fbxOP, &a, &b, "Lcl Translation");
    t.AddConnection(TFBXConnectionKind::fbxOP, &a, &b, "Lcl Rotation");
    t.AddConnection(TFBXConnectionKind::fbxOO, &a, &c, "");
    // The second unnamed connection is no duplicate. Each one is stored under its running number,
    // here 2 and 3, because two connections were added before them; the empty name itself finds
    // nothing.
    t.AddConnection(TFBXConnectionKind::fbxOO, &a, &c, "");
    EXPECT_EQ(t.GetConnection(&a, &b, "Lcl Rotation"), t.GetConnection(&b, &a, "Lcl Rotation"));
    ASSERT_NE(t.GetConnection(&a, &b, "Lcl Translation"), nullptr);
    EXPECT_EQ(t.GetConnection(&a, &b, "Lcl Translation")->Index, 0);
    EXPECT_NE(t.GetConnection(&a, &c, "2"), nullptr);
    EXPECT_NE(t.GetConnection(&a, &c, "3"), nullptr);
    EXPECT_EQ(t.GetConnection(&a, &c, ""), nullptr);
    // Node a takes part in all four connections, b only in the two named ones. Each connection is
    // listed at both of its ends.
    EXPECT_EQ(t.ConnectionsOf(&a).size(), 4u);
    EXPECT_EQ(t.ConnectionsOf(&b).size(), 2u);
    EXPECT_FALSE(t.GetConnections(&c).value().empty());

    fmx::TLogCapture log;
    t.AddConnection(TFBXConnectionKind::fbxOP, &a, &b, "Lcl Rotation");
    // The existing entry keeps its index 1 and a warning is logged, yet the count still rises to
    // 5. Both named connections can therefore still be looked up as before.
    EXPECT_EQ(t.GetConnection(&a, &b, "Lcl Rotation")->Index, 1);
    EXPECT_EQ(t.Count(), 5u);
    EXPECT_TRUE(log.Contains("connection \"Lcl Rotation\" already exists in sub-sub-map"));
    t.AddOrReplaceConnection(TFBXConnectionKind::fbxOP, &a, &b, "Lcl Rotation");
    // Replacing takes the next running number, 5, and the new entry is seen from b's side as well.
    EXPECT_EQ(t.GetConnection(&b, &a, "Lcl Rotation")->Index, 5);

    TFBXNode lone(nullptr);
    lone.SetId(99);
    EXPECT_FALSE(t.GetConnections(&lone).has_value());
    t.AddConnection(TFBXConnectionKind::fbxOO, &lone, &lone, "self");
    // Both ends are the same node here, but the connection must be listed once and not twice.
    EXPECT_EQ(t.ConnectionsOf(&lone).size(), 1u);
}

TEST(FBXRecords, CurveKeysSortNormalizeAndUnify)
{
    TCurveKeys k;
    k.Times = {10, -10, 0};
    k.Values = {3, 1, 2};
    // Sorting carries each value along with its time, giving -10, 0, 10 with 1, 2, 3. The times
    // are then moved by 10 so that the first is 0.
    k.Normalize();
    EXPECT_EQ(k.Times, (std::vector<int64_t>{0, 10, 20}));
    EXPECT_EQ(k.Values, (std::vector<float>{1, 2, 3}));
    TCurveKeys uneven;
    uneven.Times = {5, 1};
    uneven.Values = {1};
    // With two times and one value there is no pairing to sort by, so the keys are left as they
    // are.
    uneven.Sort();
    EXPECT_EQ(uneven.Times, (std::vector<int64_t>{5, 1}));

    const int64_t s = FBXTicksPerSecond;
    std::vector<float> keys;
    std::vector<TPoint3D> values;
    TAnimationKeyInterpolationDynArray types;

    T3DPointInterpolatorKeys equal;
    for (int c = 0; c < 3; ++c) {
        equal.Point[c].Times = {0, s, 2 * s};
        equal.Point[c].Values = {float(c), float(c + 10), float(c + 20)};
    }
    equal.Point[0]._Type = TInterpolationType::Cubic;
    // All three components share their times, so the keys are joined index by index: the second
    // point takes 10, 11 and 12. Times come out in seconds, ticks divided by FBXTicksPerSecond.
    ASSERT_TRUE(equal.Unify(keys, values, types));
    EXPECT_EQ(keys, (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(values[1], TPoint3D(10, 11, 12));
    EXPECT_EQ(types[2], TInterpolationType::Cubic);

    // y leads with three keys; x is interpolated between its two; z has one key, which holds.
    T3DPointInterpolatorKeys mixed;
    mixed.Point[0].Times = {0, s};
    mixed.Point[0].Values = {0, 10};
    mixed.Point[1].Times = {0, s / 2, s};
    mixed.Point[1].Values = {1, 2, 3};
    mixed.Point[2].Times = {0};
    mixed.Point[2].Values = {7};
    // The result lists still hold the three keys of the call before. Three again afterwards, and
    // none after the empty case below, show that they are replaced and not appended to.
    mixed.Unify(keys, values, types);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_FLOAT_EQ(keys[1], 0.5f);
    // Half a second lies midway between x's keys at 0 and 1 second, so its value is midway between
    // 0 and 10.
    EXPECT_FLOAT_EQ(values[1].X, 5.0f);
    EXPECT_FLOAT_EQ(values[1].Y, 2.0f);
    EXPECT_FLOAT_EQ(values[2].Z, 7.0f);

    T3DPointInterpolatorKeys empty;
    EXPECT_TRUE(empty.Unify(keys, values, types));
    EXPECT_TRUE(keys.empty() && values.empty() && types.empty());

    T3DPointInterpolatorKeys negative;
    for (auto& c : negative.Point) {
        c.Times = {-1};
        c.Values = {0};
    }
    EXPECT_NE(test_support::MessageOf<fmx::Exception>([&] {
        negative.Unify(keys, values, types);
    }).find("negative time values not supported"),
        std::string::npos);
}

TEST(FBXRecords, MaterialMapSkeletonNamesAndJointTrees)
{
    TFBXMaterialMap map;
    map.Clear();
    map.Expand();
    EXPECT_EQ(map.Materials.size(), 64u);
    TFBXNode n(nullptr);
    // The last slot is put to use before the second call, which then adds 16 slots to the 64.
    map.Materials.back().Node = &n;
    map.Expand();
    EXPECT_EQ(map.Materials.size(), 80u);

    EXPECT_EQ(TFBXSkeleton(3).GetName(), "Armature_3");

    // Joint trees: deformers are found depth first, children sort by node id.
    TFBXNode l1(nullptr), l2(nullptr), skin(nullptr);
    l1.SetId(20);
    l2.SetId(10);
    auto root = TFBXJoint::Create(nullptr, nullptr);
    EXPECT_EQ(root->Name, "Armature");
    // The root takes over the new joint, and the returned plain pointer is kept to recognise it
    // later.
    TFBXJoint* j1 = root->AddJoint(TFBXJoint::Create(&l1, nullptr));
    root->AddJoint(TFBXJoint::Create(&l2, &skin));
    EXPECT_EQ(root->DeepFindDeformer(&skin)->Node, &l2);
    EXPECT_TRUE(root->DeformerExists(&skin));
    // The search covers only the joint it starts from and what lies below it. The skin belongs to
    // a sibling, so it is not found from here.
    EXPECT_FALSE(j1->DeformerExists(&skin));
    // The joint with id 20 was added before the one with id 10, so the order has to change. The
    // pointer taken earlier must still name the same joint afterwards.
    root->Sort();
    EXPECT_EQ(root->Joints[0]->Node, &l2);
    EXPECT_EQ(root->FindJoint(&l1), j1);
}
