/*
 * Checks the run-time type layer: values that carry their type with them, descriptions of records
 * and enumerations, and properties looked up by name on live objects. The demo types are
 * registered by macros, which tie a C++ type to the name and layout that the tests then read back.
 * Property access joins the parts, since a property takes and returns the same value type that the
 * first tests exercise alone. Property tables are registered inside their test and removed at its
 * end. Log capture is tested here too.
 */
#include <gtest/gtest.h>

#include "framework/core/log.h"
#include "framework/core/rtti.h"
#include "tests/support/test_support.h"

using namespace fmx;

namespace demo {
struct TPt3 {
    float X, Y, Z;
};
// The registered name, not the C++ one, is what TypeInfo()->Name and ToString report.
FMX_RECORD_TYPEINFO(TPt3, "TPoint3D")

enum class TFlip { Vertical, Horizontal };
// Names are listed in the order of the enumerators, because the ordinal picks the name: Horizontal
// is 1 and prints the second string.
FMX_ENUM_TYPEINFO(TFlip, "TTextureFlipping", "Vertical", "Horizontal")
using TFlips = TSet<TFlip>;

// A second record type, so that a cast can fail on the type itself while the kind, tkRecord, is
// the same.
struct TOther {
    int A;
};
FMX_RECORD_TYPEINFO(TOther, "TOther")
} // namespace demo

TEST(Value, KindsRoundTrip)
{
    TValue empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Kind(), tkUnknown);
    EXPECT_EQ(empty.TypeInfo(), nullptr);
    EXPECT_EQ(empty.ToString(), "(empty)");

    TValue i = 5;
    EXPECT_EQ(i.Kind(), tkInteger);
    EXPECT_EQ(i.TypeInfo()->Name, "Integer");
    EXPECT_EQ(i.AsInteger(), 5);
    EXPECT_EQ(i.AsInt64(), 5);
    EXPECT_DOUBLE_EQ(i.AsExtended(), 5.0);
    EXPECT_EQ(i.ToString(), "5");

    // 2^40 is stored whole; only the 32-bit read refuses it, so nothing is cut off silently.
    TValue big = TValue::From<int64_t>(int64_t{1} << 40);
    EXPECT_EQ(big.Kind(), tkInt64);
    EXPECT_EQ(big.AsInt64(), int64_t{1} << 40);
    EXPECT_THROW(big.AsInteger(), EInvalidCast); // out of 32-bit range

    TValue b = true;
    EXPECT_EQ(b.Kind(), tkEnumeration);
    // Booleans share the enumeration kind, so code that must tell them apart needs this flag.
    EXPECT_TRUE(b.TypeInfo()->IsBoolean);
    EXPECT_TRUE(b.AsBoolean());
    EXPECT_EQ(b.ToString(), "True");

    TValue f = 0.5;
    EXPECT_EQ(f.Kind(), tkFloat);
    EXPECT_DOUBLE_EQ(f.AsExtended(), 0.5);
    TValue single = 0.1f;
    EXPECT_EQ(single.TypeInfo()->Name, "Single");
    EXPECT_EQ(single.ToString(), "0.100000001490116");
    EXPECT_EQ(single.AsType<float>(), 0.1f);

    // A char pointer converts to bool by a built-in conversion, which C++ prefers to building a
    // string; the kind check proves the literal is taken as text.
    TValue s = "text";
    EXPECT_EQ(s.Kind(), tkUString);
    EXPECT_EQ(s.AsString(), "text");
    EXPECT_EQ(s.ToString(), "text");

    TValue e = TValue::From(demo::TFlip::Horizontal);
    EXPECT_EQ(e.Kind(), tkEnumeration);
    EXPECT_FALSE(e.TypeInfo()->IsBoolean);
    EXPECT_EQ(e.ToString(), "Horizontal");
    EXPECT_EQ(e.AsOrdinal(), 1);
    EXPECT_EQ(e.AsType<demo::TFlip>(), demo::TFlip::Horizontal);
    // Lookup by name ignores case and returns the ordinal, or -1 for an unknown name.
    EXPECT_EQ(GetEnumValue(e.TypeInfo(), "vertical"), 0);
    EXPECT_EQ(GetEnumValue(e.TypeInfo(), "Diagonal"), -1);

    TValue set = TValue::From(demo::TFlips{demo::TFlip::Vertical, demo::TFlip::Horizontal});
    EXPECT_EQ(set.Kind(), tkSet);
    EXPECT_EQ(set.ToString(), "[Vertical,Horizontal]");
    EXPECT_TRUE(set.AsType<demo::TFlips>().Contains(demo::TFlip::Horizontal));
    EXPECT_EQ(TValue::From(demo::TFlips{}).ToString(), "[]");

    TValue r = TValue::From(demo::TPt3{1, 2, 3});
    EXPECT_EQ(r.Kind(), tkRecord);
    EXPECT_EQ(r.TypeInfo()->Name, "TPoint3D");
    TValue copy = r;
    EXPECT_EQ(copy.AsType<demo::TPt3>().Z, 3.0f);
    EXPECT_EQ(r.ToString(), "(TPoint3D)");
    // One description exists per type, so type infos can be compared by pointer.
    EXPECT_EQ(TypeInfoOf<demo::TPt3>(), r.TypeInfo());
}

TEST(Value, WrongKindRaisesInvalidCast)
{
    TValue i = 5;
    TValue s = "5";
    TValue r = TValue::From(demo::TPt3{1, 2, 3});
    // Kinds are not converted into each other here: no text to number, number to text, integer to
    // Boolean or fraction to integer. Reading an integer as a float, as in the test before, is
    // allowed.
    EXPECT_THROW(i.AsString(), EInvalidCast);
    EXPECT_THROW(i.AsBoolean(), EInvalidCast);
    EXPECT_THROW(s.AsInteger(), EInvalidCast);
    EXPECT_THROW(s.AsExtended(), EInvalidCast);
    EXPECT_THROW(TValue(0.5).AsInteger(), EInvalidCast);
    EXPECT_THROW(r.AsType<demo::TOther>(), EInvalidCast);
    EXPECT_THROW(TValue().AsInteger(), EInvalidCast);
    EXPECT_THROW(TValue::From(demo::TFlip::Vertical).AsBoolean(), EInvalidCast);
    // The kind matches but 300 exceeds the 255 a uint8_t can hold, so integer casts check the
    // range as well.
    EXPECT_THROW(TValue(300).AsType<uint8_t>(), EInvalidCast);
    EXPECT_FALSE(r.IsType<int>());
    EXPECT_TRUE(r.IsType<demo::TPt3>());
    EXPECT_EQ(test_support::MessageOf<EInvalidCast>([&] { s.AsInteger(); }), "Invalid class typecast");
}

TEST(Value, Objects)
{
    TComponent c;
    TValue v = TValue::From(&c);
    EXPECT_EQ(v.Kind(), tkClass);
    EXPECT_EQ(v.TypeInfo()->Name, "TComponent");
    EXPECT_EQ(v.AsObject(), &c);
    EXPECT_EQ(v.AsType<TPersistent*>(), &c);
    // Only the start is compared, since the rest depends on the object's address; rfind with
    // position 0 matches at the beginning or not at all.
    EXPECT_EQ(v.ToString().rfind("(TComponent @ ", 0), 0u);
    // The static type is TObject and the real class TPersistent. The cast goes by the real class,
    // which is no TComponent, so it is refused.
    TValue base = TValue(static_cast<TObject*>(new TPersistent));
    EXPECT_THROW(base.AsType<TComponent*>(), EInvalidCast);
    // A value holds only the pointer, as with the stack object above, so the test frees what it
    // created.
    delete base.AsObject();
    // A null object makes an empty value, yet it can still be read back as a null pointer, unlike
    // the empty value that AsInteger rejects.
    TValue nil = TValue::From<TComponent*>(nullptr);
    EXPECT_TRUE(nil.IsEmpty());
    EXPECT_EQ(nil.AsType<TComponent*>(), nullptr);
}

TEST(Log, CaptureSeesFormattedLines)
{
    // Must exist before the first call to Log, since its lines are what the checks read.
    TLogCapture capture;
    Log.d("loaded %d meshes from %s", {3, "a.dae"});
    Log.d("plain");
    Log.d("bad %d", {"text"}); // a broken format still logs something
    auto lines = capture.Lines();
    // Stops the test on a wrong count, because the indexing below would run out of bounds.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "loaded 3 meshes from a.dae");
    EXPECT_EQ(lines[1], "plain");
    EXPECT_EQ(lines[2], "bad %d");
    EXPECT_TRUE(capture.Contains("a.dae"));
}

namespace demo {
// Covers three shapes of field: an array, a plain number and a nested record.
struct TLightBlock {
    float Color[4];
    int32_t Kind;
    TPt3 Position;
};
FMX_RECORD_TYPEINFO_FIELDS(TLightBlock, "TLightBlock", FMX_FIELD(TLightBlock, Color), FMX_FIELD(TLightBlock, Kind),
    FMX_FIELD(TLightBlock, Position))

class TNode : public TComponent
{
    // Records the class and its parent, the link that a property lookup follows upwards.
    FMX_CLASS_INFO(TNode, TComponent, "Demo.Nodes")
public:
    using TComponent::TComponent;
    TPt3 GetPosition() const { return FPosition; }
    void SetPosition(const TPt3& p) { FPosition = p; }
    // Has no setter to match, which makes the Caption property read-only.
    const std::string& GetCaption() const { return FCaption; }
    int FCount = 0;
    TNode* FTarget = nullptr;

private:
    TPt3 FPosition{};
    std::string FCaption = "node";
};

class TSpecialNode : public TNode
{
    FMX_CLASS_INFO(TSpecialNode, TNode, "Demo.Nodes")
public:
    using TNode::TNode;
    double FWeight = 1;
};
} // namespace demo

TEST(Rtti, RecordFieldsDescribeTheLayout)
{
    PTypeInfo info = TypeInfoOf<demo::TLightBlock>();
    EXPECT_EQ(info->Size, sizeof(demo::TLightBlock));
    ASSERT_EQ(info->Fields.size(), 3u);
    EXPECT_EQ(info->Fields[0].Name, "Color");
    // An array is described by its element type and count, so float[4] appears as Single with 4
    // elements, not as a type of its own.
    EXPECT_EQ(info->Fields[0].FieldType->Name, "Single");
    EXPECT_EQ(info->Fields[0].ElementCount, 4u);
    EXPECT_EQ(info->Fields[1].Offset, offsetof(demo::TLightBlock, Kind));
    EXPECT_EQ(info->Fields[1].FieldType->Kind, tkInteger);
    EXPECT_EQ(info->Fields[2].FieldType, TypeInfoOf<demo::TPt3>());
    EXPECT_EQ(info->Fields[2].ElementSize, sizeof(demo::TPt3));
}

TEST(Rtti, PropertyTablesResolveThroughAncestors)
{
    using demo::TNode;
    using demo::TSpecialNode;
    // A property can be built from a getter and setter, a getter alone, or a data member that is
    // read and written directly.
    RegisterProperties(TNode::ClassInfo(),
        {
            MakeProperty("Position", &TNode::GetPosition, &TNode::SetPosition),
            MakeProperty("Caption", &TNode::GetCaption),
            MakeProperty("Count", &TNode::FCount),
            MakeProperty("Target", &TNode::FTarget),
        });
    // Lists only what this class adds; the other four are found through TNode.
    RegisterProperties(TSpecialNode::ClassInfo(), {MakeProperty("Weight", &TSpecialNode::FWeight)});

    TSpecialNode node(nullptr);
    // Found despite the lower case and although the table belongs to the parent class.
    const TRttiProperty* pos = FindProperty(&node, "position");
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->PropertyType->Name, "TPoint3D");
    pos->SetValue(&node, TValue::From(demo::TPt3{1, 2, 3}));
    EXPECT_EQ(node.GetPosition().Y, 2.0f);
    EXPECT_EQ(pos->GetValue(&node).AsType<demo::TPt3>().Z, 3.0f);
    // A value of the wrong type raises EInvalidCast, while writing a read-only property below
    // raises EPropertyError.
    EXPECT_THROW(pos->SetValue(&node, TValue(5)), EInvalidCast);

    const TRttiProperty* caption = FindProperty(&node, "Caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_FALSE(caption->IsWritable());
    EXPECT_EQ(caption->GetValue(&node).AsString(), "node");
    EXPECT_THROW(caption->SetValue(&node, TValue("x")), EPropertyError);

    FindProperty(&node, "Count")->SetValue(&node, TValue(7));
    EXPECT_EQ(node.FCount, 7);
    TNode other(nullptr);
    FindProperty(&node, "Target")->SetValue(&node, TValue::From(&other));
    EXPECT_EQ(node.FTarget, &other);
    EXPECT_EQ(FindProperty(&node, "Target")->GetValue(&node).Kind(), tkClass);

    EXPECT_NE(FindProperty(&node, "Weight"), nullptr);
    EXPECT_EQ(FindProperty(&other, "Weight"), nullptr); // the base class has no such property
    EXPECT_EQ(FindProperty(&node, "Missing"), nullptr);
    auto all = GetProperties(TSpecialNode::ClassInfo());
    // Four inherited and one own, ancestors first, so Position leads and Weight comes last.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front()->Name, "Position");
    EXPECT_EQ(all.back()->Name, "Weight");
    // Registrations outlive the node objects, so both tables are taken out before other tests run.
    UnRegisterProperties(TSpecialNode::ClassInfo());
    UnRegisterProperties(TNode::ClassInfo());
}

TEST(Value, AliasTypesKeepTheirName)
{
    using TAlphaColor = uint32_t;
    PTypeInfo colorInfo = AliasTypeInfo("TAlphaColor", TypeInfoOf<uint32_t>());
    // Asking again with the same name and base returns the same description, which keeps
    // comparison by pointer valid for aliases.
    EXPECT_EQ(AliasTypeInfo("TAlphaColor", TypeInfoOf<uint32_t>()), colorInfo);
    // 0xFF102030 is above INT32_MAX, so this also shows that the unsigned value survives storage.
    TValue v = TValue::FromAs<TAlphaColor>(0xFF102030u, colorInfo);
    EXPECT_EQ(v.TypeInfo()->Name, "TAlphaColor");
    EXPECT_EQ(v.Kind(), tkInteger);
    EXPECT_EQ(v.AsType<TAlphaColor>(), 0xFF102030u);
    // An alias is the same C++ type as its base, so without the explicit type info the value can
    // only be named Cardinal.
    EXPECT_EQ(TValue::From<TAlphaColor>(1).TypeInfo()->Name, "Cardinal");
    EXPECT_THROW(TValue::FromAs(1.5, colorInfo), EInvalidCast); // kinds must agree
}
