/*
 * Checks an XML document layer in which registered element names bind to node classes, from
 * parsing through reading and editing to saving, and then the text conversions of single values.
 * Small binding classes stand at the top: LoadBox parses a string and hands back its root as a
 * TBox, whose list and accessors the tests then drive. Shape and ChildNames turn a tree into a
 * string, so a whole structure is compared at once. Wrapper identity matters throughout: many
 * checks compare node addresses, because the lists, the in-place walks and the single lookups must
 * all reach the same objects. Each test builds its own documents, though parsers are shared per
 * thread beneath them.
 */
#include "framework/xml/xmldoc.h"

#include "framework/core/streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>

using namespace fmx;

namespace {

// Two small binding classes: "item" elements in a "box", whose "item" children are bound too.
class TItem : public TXMLNode
{
public:
    // A class is identified by the address of this object: the tests compare NodeClass() with
    // &TItem::ClassInfo, not with the name inside it.
    static constinit const TXMLNodeClassInfo ClassInfo;
};
class TOtherItem : public TXMLNode
{
public:
    static constinit const TXMLNodeClassInfo ClassInfo;
};
// The last two values are the child registrations and their number. TItem has none, so its own
// children are wrapped as plain nodes.
constinit const TXMLNodeClassInfo TItem::ClassInfo = {
    "TItem", &TXMLNode::ClassInfo, &CreateXMLNodeObject<TItem>, nullptr, 0};
constinit const TXMLNodeClassInfo TOtherItem::ClassInfo = {
    "TOtherItem", &TXMLNode::ClassInfo, &CreateXMLNodeObject<TOtherItem>, nullptr, 0};

class TItemList : public TXMLNodeCollection
{
public:
    // The index counts the list's items, not all children of the host. An index outside the list
    // raises EListError, and an item wrapped as another class raises EIntfCastError from the cast.
    std::shared_ptr<TItem> Get_Item(int i) { return CastNode<TItem>(GetItem(i)); }
};

// Only "item" children get a class of their own; a child of another name, such as "other", becomes
// a plain TXMLNode.
constexpr TXMLChildRegistration kBoxRegs[] = {{"item", &TItem::ClassInfo}};
class TBox : public TXMLNode
{
public:
    static constinit const TXMLNodeClassInfo ClassInfo;
    // The static_cast holds because AfterConstruction creates FItem as a TItemList and nothing
    // else assigns it. Changing the type there means changing it here too.
    TItemList& Items() { return static_cast<TItemList&>(*FItem); }
    // Reading through AttrString also writes: an absent attribute is added with an empty value.
    // AttrValue below adds it as well, but still returns no value for that first read.
    std::string Get_name() { return AttrString("name"); }
    std::optional<std::string> Value(const char* a) { return AttrValue(a); }
    // An absent child is created at the end of the box and wrapped by its registration, so this
    // getter can change the document. ChildElement below does the same for an arbitrary tag.
    std::shared_ptr<TItem> Get_first() { return ChildAs<TItem>("item"); }
    std::shared_ptr<TXMLNode> Get_plain(const char* tag) { return ChildElement(tag); }
    void Set_first(const std::string& AValue) { SetChildValue("item", AValue); }

protected:
    void AfterConstruction() override
    {
        // Items() dereferences FItem without a check, so the list has to exist before a TBox is
        // handed out. The name given here selects which children the list shows.
        FItem = CreateCollection<TItemList>("item");
        TXMLNode::AfterConstruction();
    }

private:
    std::unique_ptr<TXMLNodeCollection> FItem;
};
// The final 1 must equal the length of kBoxRegs, since the array is passed as a bare pointer.
constinit const TXMLNodeClassInfo TBox::ClassInfo = {
    "TBox", &TXMLNode::ClassInfo, &CreateXMLNodeObject<TBox>, kBoxRegs, 1};

// Without docOut the local document pointer ends with this call, so the tests then work on the box
// alone. The root must be named exactly "box": another name comes back as a plain node, on which
// the cast raises.
std::shared_ptr<TBox> LoadBox(const std::string& xml, std::shared_ptr<TXMLDocument>* docOut = nullptr)
{
    auto doc = TXMLDocument::Create();
    doc->LoadFromXML(xml);
    if (docOut) *docOut = doc;
    return TXMLNode::CastNode<TBox>(doc->GetDocBinding("box", &TBox::ClassInfo));
}

// Runs the work and returns the error text, so that a test can compare the wording and not just
// the type. Only EXMLDocError is caught; other exceptions go on to the test framework. The
// fallback string makes a missing error show up as a readable mismatch.
template <class F> std::string test_message(F AWork)
{
    try {
        AWork();
    } catch (const EXMLDocError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

std::string ChildNames(TXMLNode& n)
{
    std::string s;
    // Every name is followed by a blank, the last one too, so expected strings end in a blank.
    for (int i = 0; i < n.ChildNodes().Count(); ++i) s += n.ChildNodes()[i]->NodeName() + " ";
    return s;
}

} // namespace

TEST(XMLDocument, BindsRegisteredChildrenAndKeepsListsLive)
{
    auto box = LoadBox("<box>\n  <item>a</item>\n  <other/>\n  <item>b</item>\n</box>");
    // Whitespace between elements is no child node.
    EXPECT_EQ(box->ChildNodes().Count(), 3);
    // The list counts the two "item" elements only, while the box has three children. Index 1 of
    // the list is therefore the third child, "b".
    EXPECT_EQ(box->Items().Count(), 2);
    EXPECT_EQ(box->Items().Get_Item(1)->Text(), "b");
    EXPECT_EQ(box->ChildNodes()[1]->NodeClass(), &TXMLNode::ClassInfo);
    // A node list works on its host's children and leaves their classes alone.
    EXPECT_EQ(box->Items().ChildNodes().Count(), 3);
    EXPECT_EQ(box->Items().ChildNodes()[0]->NodeClass(), &TItem::ClassInfo);
    EXPECT_EQ(box->Items().GetItem(0).get(), box->ChildNodes()[0].get());

    // -1 appends at the end of the box, and 0 inserts before the first item. From a, other, b the
    // children become inserted, a, other, b, added, which gives the name string checked below.
    auto added = box->Items().AddItem(-1);
    EXPECT_EQ(box->Items().Count(), 3);
    EXPECT_EQ(added->NodeClass(), &TItem::ClassInfo);
    auto inserted = box->Items().AddItem(0);
    EXPECT_EQ(box->Items().Get_Item(0).get(), inserted.get());
    EXPECT_EQ(ChildNames(*box), "item item other item item ");
    // Four items now exist, so 3 is the last valid index and 4 is the first one refused.
    EXPECT_THROW(box->Items().Get_Item(4), EListError);
    EXPECT_THROW(box->Items().Get_Item(-1), EListError);
}

// The tree below a node: elements by name with their children in brackets, text in quotes,
// comments as "#comment".
std::string Shape(TXMLNode& AN)
{
    std::string s;
    // Recursion goes into elements only. For <a><b/><c>x</c></a> the result is b[] c["x" ] with a
    // blank after each node, inside the brackets as well.
    TXMLNodeList& list = AN.ChildNodes();
    for (int i = 0; i < list.Count(); ++i) {
        auto c = list[i];
        if (c->NodeType() == TNodeType::ntText)
            s += "\"" + c->Text() + "\"";
        else if (c->NodeType() == TNodeType::ntElement)
            s += c->NodeName() + "[" + Shape(*c) + "]";
        else
            s += c->NodeName();
        s += " ";
    }
    return s;
}

TEST(XMLDocument, OnlyWhitespaceTextNodesVanishWhateverTheWayOfLoading)
{
    const std::string x1000(1000, 'x'), blanks(400, ' ');
    // The expected shapes also fix two less obvious rules: xml:space="preserve" does not keep a
    // text of blanks alone, and CDATA or an entity such as &amp; joins the blanks before it into
    // one text node.
    const struct {
        std::string xml, shape;
    } cases[] = {
        {"<a>\n  <b/>\n  <c>x</c>\n</a>", "b[] c[\"x\" ] "},
        {"<a>   </a>", ""},
        {"<a xml:space=\"preserve\">  <b/></a>", "b[] "},
        // Blanks that begin or end a longer text stay with it.
        {"<a>  x  <b/></a>", "\"  x  \" b[] "},
        {"<a>  <![CDATA[1 2]]></a>", "\"  1 2\" "},
        {"<a>  &amp;</a>", "\"  &\" "},
        {"<a>x<!--c-->   <b/></a>", "\"x\" #comment b[] "},
        // Long texts reach the parser's handlers in pieces; a piece of blanks is still text.
        {"<a>" + x1000 + blanks + "<b/></a>", "\"" + x1000 + blanks + "\" b[] "},
        {"<a>" + blanks + x1000 + "</a>", "\"" + blanks + x1000 + "\" "},
    };
    for (const auto& c : cases) {
        // One check serves all three ways of loading. The label and the first 60 characters
        // identify a failure without printing the texts of 1400 characters.
        const auto check = [&](const char* how, const std::shared_ptr<TXMLDocument>& doc) {
            EXPECT_EQ(Shape(*doc->DocumentElement()), c.shape) << how << ": " << c.xml.substr(0, 60);
        };
        auto a = TXMLDocument::Create();
        a->LoadFromBytes(c.xml.data(), c.xml.size());
        check("bytes", a);
        auto b = TXMLDocument::Create();
        TStringStream stream(c.xml);
        b->LoadFromStream(stream);
        check("stream", b);
        auto t = TXMLDocument::Create();
        t->LoadFromXML(c.xml);
        check("text", t);
    }
}

TEST(XMLDocument, DocumentsOfOneThreadStayIndependent)
{
    // Parsers are kept per thread between documents: a document outlives the next parse, a
    // failed parse leaves the next one sound, and each way of loading keeps its own options.
    const std::string first = "<first><name>one</name></first>";
    auto a = TXMLDocument::Create();
    a->LoadFromBytes(first.data(), first.size());
    auto bad = TXMLDocument::Create();
    // 24 is the exact length of the literal. The name element is still open when first closes, so
    // the parse fails partway and leaves a parser that the next loads must be able to use.
    EXPECT_THROW(bad->LoadFromBytes("<first><name>one</first>", 24), EDOMParseError);
    auto t = TXMLDocument::Create();
    // The declaration says UTF-16 but the text is already UTF-8. Loading as text must ignore the
    // declaration, whereas the bytes loaded below must follow theirs and turn E9 into C3 A9.
    t->LoadFromXML("<?xml version=\"1.0\" encoding=\"UTF-16\"?><box name=\"\xC3\xA9\"/>");
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><box name=\"\xE9\"/>";
    auto b = TXMLDocument::Create();
    b->LoadFromBytes(latin1.data(), latin1.size());
    EXPECT_EQ(b->DocumentElement()->GetAttribute("name").value_or(""), "\xC3\xA9");
    // Dropping the first document must leave the later ones readable and the thread's parser
    // usable for another load.
    a.reset();
    EXPECT_EQ(t->DocumentElement()->NodeName(), "box");
    auto again = TXMLDocument::Create();
    again->LoadFromBytes(first.data(), first.size());
    EXPECT_EQ(Shape(*again->DocumentElement()), "name[\"one\" ] ");
}

TEST(XMLDocument, TextLongerThanTheParsersLookAheadLoads)
{
    // A big mesh's number list is one text of tens of MB; libxml2 refuses more than 10 MB of
    // look-ahead but for input from memory.
    std::string numbers;
    // The loop stops at the first multiple of 6 bytes that reaches 11 MiB (11534336), which is
    // 11534340. That is above the 10 MB limit and below the reserved 12 MiB, so the string never
    // reallocates while it grows.
    numbers.reserve(12u << 20);
    while (numbers.size() < (11u << 20)) numbers += "0.125 ";
    const std::string xml = "<a><p>" + numbers + "</p></a>";
    auto doc = TXMLDocument::Create();
    doc->LoadFromBytes(xml.data(), xml.size());
    // Comparing sizes shows that the text arrived whole, as one node and with its last blank.
    EXPECT_EQ(doc->DocumentElement()->ChildNodes()[0]->ElementText().size(), numbers.size());
}

TEST(XMLDocument, AbsentAttributeAndChildAreCreatedAtTheEnd)
{
    std::shared_ptr<TXMLDocument> doc;
    auto box = LoadBox("<box a=\"1\"><other/></box>", &doc);
    // The read returns an empty string and adds the attribute. It goes after the existing "a",
    // hence index 1 below.
    EXPECT_EQ(box->Get_name(), "");
    EXPECT_TRUE(box->HasAttribute("name"));
    EXPECT_EQ(box->AttributeNodes()[1]->NodeName(), "name");
    // No value is returned, yet the attribute is added all the same: count="" shows up in the
    // saved text at the end.
    EXPECT_FALSE(box->Value("count").has_value());

    auto made = box->Get_plain("asset");
    EXPECT_FALSE(made->HasChildNodes());
    EXPECT_EQ(ChildNames(*box), "other asset ");
    EXPECT_EQ(made->Text(), "");
    EXPECT_TRUE(made->HasChildNodes()); // reading an empty element's text adds an empty text node

    // The box had no item, so this one is created after asset. The list sees it at once, without
    // being rebuilt.
    auto first = box->Get_first();
    EXPECT_EQ(first->NodeClass(), &TItem::ClassInfo);
    EXPECT_EQ(box->Items().Count(), 1);
    // The two empty elements are saved differently. Reading the text of asset gave it an empty
    // text node, so it is written with two tags; nobody read the text of item, so it stays
    // <item/>.
    EXPECT_NE(doc->SaveToXML().find("<box a=\"1\" name=\"\" count=\"\"><other/><asset></asset><item/></box>"),
        std::string::npos)
        << doc->SaveToXML();
}

TEST(XMLDocument, TextNeedsASingleTextNode)
{
    auto box = LoadBox("<box><item>x<b/></item><item><![CDATA[c&d]]></item><item>a &amp; b</item></box>");
    // Text followed by an element is mixed content and raises; a lone CDATA section or a text with
    // a resolved entity counts as one text.
    EXPECT_THROW(box->Items().Get_Item(0)->Text(), EXMLDocError);
    EXPECT_EQ(box->Items().Get_Item(1)->Text(), "c&d");
    EXPECT_EQ(box->Items().Get_Item(2)->Text(), "a & b");
    // The value is stored as text, not parsed as markup, so the angle brackets come back
    // unchanged.
    box->Items().Get_Item(2)->SetNodeValue("<new>");
    EXPECT_EQ(box->Items().Get_Item(2)->Text(), "<new>");
    EXPECT_THROW(box->Text(), EXMLDocError);
}

TEST(XMLDocument, ElementTextReadsAsTextWithoutACopy)
{
    auto box = LoadBox("<box><item>x<b/></item><item><![CDATA[c&d]]></item><item>a &amp; b</item><item/></box>");
    auto& items = box->Items();
    // The same four kinds of content as Text() meets: mixed content raises, CDATA and entities
    // read as plain text, and an empty element gives an empty string.
    EXPECT_THROW(items.Get_Item(0)->ElementText(), EXMLDocError);
    EXPECT_EQ(items.Get_Item(1)->ElementText(), "c&d");
    EXPECT_EQ(items.Get_Item(2)->ElementText(), "a & b");
    // The text lies in the document: a second look sees the same bytes.
    EXPECT_EQ(items.Get_Item(2)->ElementText().data(), items.Get_Item(2)->ElementText().data());
    // Checked before the read, because the read itself adds the text node.
    EXPECT_FALSE(items.Get_Item(3)->HasChildNodes());
    EXPECT_EQ(items.Get_Item(3)->ElementText(), "");
    EXPECT_TRUE(items.Get_Item(3)->HasChildNodes()); // as Text() does, the empty element gets its text node
    EXPECT_THROW(box->ElementText(), EXMLDocError);
    EXPECT_THROW(box->AttributeNodes().Nodes("a")->ElementText(), EXMLDocError);
}

TEST(XMLDocument, TextWriteChecksAsTheReadDoesAndChangesNothingBeforeRaising)
{
    std::shared_ptr<TXMLDocument> doc;
    auto box = LoadBox("<box><item>x<b/></item><item>a<!--c-->b</item><item><![CDATA[old]]></item><item/>"
                       "<item>t</item><item><b/></item></box>",
        &doc);
    // The snapshot is taken before the refused writes, so a write that removed or added a node
    // before raising would show as a difference.
    const std::string before = doc->SaveToXML();
    // These are the three refused forms: text beside an element, text split by a comment, and a
    // single child that is an element.
    for (int i : {0, 1, 5}) {
        auto item = box->Items().Get_Item(i);
        EXPECT_EQ(
            test_message([&] { item->SetNodeValue("z"); }), "Element \"item\" does not contain a single text node")
            << i;
    }
    // Set_first reaches the first item, which holds x and <b/>, so the setter on the parent is
    // bound by the same rule as a write on the item itself.
    EXPECT_THROW(box->Set_first("z"), EXMLDocError) << "a text-child setter";
    EXPECT_EQ(doc->SaveToXML(), before) << "a refused write leaves the document as it was";

    // The accepted forms are a lone CDATA section, an empty element and a plain text. The CDATA
    // section is saved as ordinary text afterwards.
    box->Items().Get_Item(2)->SetNodeValue("new");
    box->Items().Get_Item(3)->SetNodeValue("made");
    box->Items().Get_Item(4)->SetNodeValue("u");
    const std::string after = doc->SaveToXML();
    EXPECT_NE(after.find("<item>new</item><item>made</item><item>u</item>"), std::string::npos) << after;
    EXPECT_EQ(box->Items().Get_Item(3)->Text(), "made");
}

TEST(XMLDocument, ReRegistrationRewrapsChildren)
{
    auto box = LoadBox("<box><item/><item/></box>");
    // This read wraps the children as TItem first, so the registration that follows has existing
    // wrappers to replace.
    EXPECT_EQ(box->Items().Get_Item(0)->NodeClass(), &TItem::ClassInfo);
    box->RegisterChildNode("item", &TOtherItem::ClassInfo);
    EXPECT_EQ(box->ChildNodes()[0]->NodeClass(), &TOtherItem::ClassInfo);
    // The list selects by name, so its count stays 2 even though the items are no longer TItem.
    // Only the typed getter notices, because its cast fails.
    EXPECT_EQ(box->Items().Count(), 2);
    EXPECT_THROW(box->Items().Get_Item(0), EIntfCastError);
    EXPECT_EQ(box->AddChild("item")->NodeClass(), &TOtherItem::ClassInfo);
}

TEST(XMLDocument, ReadingInPlaceSeesWhatTheListsSee)
{
    std::shared_ptr<TXMLDocument> doc;
    auto box = LoadBox("<box xmlns=\"urn:a\" xmlns:b=\"urn:b\" name=\"n\" b:name=\"p\">"
                       "<item k=\"1\">one</item><b:item>foreign</b:item><other/><item k=\"\"/><item>x<i/></item></box>",
        &doc);
    // Elements() walks the elements ChildElements lists (any namespace), wrapping on demand into
    // the same wrappers.
    const auto lists = box->ChildElements("item");
    std::vector<TXMLNode*> walked;
    for (auto& e : box->Elements("item")) walked.push_back(&e.Node());
    // This has to be an ASSERT, since the loop and the fixed indexes below would otherwise read
    // past the end of walked.
    ASSERT_EQ(walked.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(walked[i], lists[i].get()) << i;
    int all = 0;
    for (auto& e : box->Elements()) all += !e.LocalName().empty();
    EXPECT_EQ(all, 5);
    EXPECT_TRUE(box->Elements("none").empty());
    // The node list's items are the element's own namespace only; FirstItem and Item agree.
    EXPECT_EQ(box->FirstItem("item"), box->Items().Item(0));
    EXPECT_EQ(box->FirstItem("item"), box->Items().GetItem(0).get());
    // The list leaves out b:item, so its index 1 is walked[2]. It holds three items, which makes 3
    // the first index to raise.
    EXPECT_EQ(box->Items().Item(1), walked[2]);
    EXPECT_EQ(box->FirstItem("none"), nullptr);
    EXPECT_THROW(box->Items().Item(3), EListError);
    // ItemElements walks those items in place, into the list's wrappers.
    std::vector<TXMLNode*> items;
    for (auto& i : box->ItemElements("item")) items.push_back(&i.Node());
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[size_t(i)], box->Items().Item(i)) << i;
    // "other" has neither a registration nor a list in TBox, and its items can be walked all the
    // same.
    EXPECT_TRUE(box->ItemElements("other").begin() != box->ItemElements("other").end());
    EXPECT_TRUE(box->ItemElements("none").empty());
    // FirstElementView: the first element of the name (any namespace) in place; false when absent.
    auto view = box->FirstElementView("item");
    ASSERT_TRUE(view);
    EXPECT_EQ(view.Text(), "one");
    EXPECT_EQ(&view.Node(), walked[0]);
    EXPECT_FALSE(box->FirstElementView("none"));
    int withChild = 0;
    for (auto& i : box->Elements("item")) withChild += i.HasElement("i");
    EXPECT_EQ(withChild, 1);
    EXPECT_FALSE(view.HasElement("i"));
    // Below a view, still in place: Node() wraps the elements between, into the wrappers a
    // walk of wrappers gives.
    TXMLChildElement mixed;
    // A view is a small value that can be default-made, assigned and kept after the loop. Only the
    // last item has an <i/> child, so mixed ends up at walked[3].
    for (auto& i : box->Elements("item"))
        if (i.HasElement("i")) mixed = i;
    TXMLChildElement inner = mixed.FirstElementView("i");
    ASSERT_TRUE(inner);
    // The wrapper for the inner element is asked for before the one of its parent, and both must
    // still be the objects that a walk from the box gives.
    TXMLNode* innerNode = &inner.Node();
    EXPECT_EQ(innerNode, mixed.Node().FirstElement("i"));
    EXPECT_EQ(&mixed.Node(), walked.back());
    int innerCount = 0;
    for (auto& c : mixed.Elements()) innerCount += c.LocalName() == "i";
    EXPECT_EQ(innerCount, 1);
    EXPECT_FALSE(mixed.FirstElementView("none"));

    // Attributes: found by the qualified name, absent ones null and never created.
    auto e = box->Elements("item").begin();
    EXPECT_EQ(e->Attribute("k").value_or("?"), "1");
    EXPECT_EQ(e->LocalName(), "item");
    // Two steps pass over b:item and reach the item with k="". An empty attribute must read as
    // present, so "?" would mean that it was taken for absent.
    ++e;
    ++e;
    EXPECT_EQ(e->Attribute("k").value_or("?"), "");
    EXPECT_FALSE(e->Attribute("z"));
    EXPECT_EQ(box->AttributeText("name"), "n");
    EXPECT_EQ(box->AttributeText("b:name"), "p");
    EXPECT_FALSE(box->AttributeView("c"));
    // The lookup of "z" above must not have added the attribute, unlike the getters of TBox, which
    // do add absent ones.
    const std::string before = doc->SaveToXML();
    EXPECT_EQ(before.find("z="), std::string::npos);

    // Text as ElementText: in place, an empty element gets its text node, mixed content raises.
    auto first = box->Elements("item").begin();
    EXPECT_EQ(first->Text(), "one");
    EXPECT_EQ(first->Text().data(), first->Node().ElementText().data());
    // e still stands on the item with k="". Reading its attributes created no child; reading its
    // text does.
    EXPECT_FALSE(e->HasChildNodes());
    EXPECT_EQ(e->Text(), "");
    EXPECT_TRUE(e->HasChildNodes());
    // The next element is the mixed item, as "other" is passed over by the name filter.
    ++e;
    EXPECT_EQ(test_message([&] { e->Text(); }), "Element \"item\" does not contain a single text node");
    EXPECT_EQ(box->FirstElement("other")->LocalNameView(), "other");

    // Plain-pointer casts: the class's own, a base, or the interface error.
    EXPECT_EQ(TXMLNode::CastNode<TItem>(walked[0]), walked[0]);
    EXPECT_EQ(TXMLNode::CastNode<TXMLNode>(walked[0]), walked[0]);
    // A null pointer casts to null without an error; only an existing node of the wrong class
    // raises.
    EXPECT_EQ(TXMLNode::CastNode<TItem>(static_cast<TXMLNode*>(nullptr)), nullptr);
    EXPECT_THROW(TXMLNode::CastNode<TOtherItem>(walked[0]), EIntfCastError);
    EXPECT_THROW(TXMLNode::CastNode<TItem>(walked[1]), EIntfCastError) << "the foreign item is a plain node";

    // A registration made later rewraps what was walked before.
    box->RegisterChildNode("item", &TOtherItem::ClassInfo);
    EXPECT_EQ(box->Elements("item").begin()->Node().NodeClass(), &TOtherItem::ClassInfo);
    EXPECT_EQ(box->FirstItem("item")->NodeClass(), &TOtherItem::ClassInfo);
    EXPECT_EQ(walked[0]->NodeClass(), &TItem::ClassInfo) << "the old wrapper stays valid";
}

TEST(XMLDocument, NamespacesScopeRegistrations)
{
    auto box = LoadBox("<box xmlns=\"urn:a\" xmlns:b=\"urn:b\"><item/><b:item/><b:note/></box>");
    EXPECT_EQ(box->NamespaceURI(), "urn:a");
    // The registration and the list apply in the namespace of the box, so b:item is neither
    // counted nor wrapped as TItem, although its local name matches.
    EXPECT_EQ(box->Items().Count(), 1);
    EXPECT_EQ(box->ChildNodes()[0]->NodeClass(), &TItem::ClassInfo);
    EXPECT_EQ(box->ChildNodes()[1]->NodeClass(), &TXMLNode::ClassInfo);
    // A node list works on its host's children and leaves their classes alone.
    EXPECT_EQ(box->Items().ChildNodes().Count(), 3);
    EXPECT_EQ(box->Items().ChildNodes()[0]->NodeClass(), &TItem::ClassInfo);
    EXPECT_EQ(box->Items().GetItem(0).get(), box->ChildNodes()[0].get());
    EXPECT_EQ(box->ChildNodes()[1]->NodeName(), "b:item");
    EXPECT_EQ(box->ChildNodes()[1]->NamespaceURI(), "urn:b");
    // New items land in the parent's namespace, without a prefix for a default namespace.
    auto added = box->Items().AddItem(-1);
    EXPECT_EQ(added->NamespaceURI(), "urn:a");
    EXPECT_EQ(added->NodeName(), "item");
    EXPECT_EQ(box->Items().Count(), 2);

    auto doc = TXMLDocument::Create();
    // The xml prefix is bound by the XML standard itself, so the document needs no declaration for
    // it.
    doc->LoadFromXML("<r xml:base=\"http://x/\"/>");
    EXPECT_EQ(doc->DocumentElement()->GetAttribute("xml:base").value_or("?"), "http://x/");
}

TEST(XMLDocument, RootBinding)
{
    auto doc = TXMLDocument::Create();
    // Names are case-sensitive: "Box" does not match "box", so the existing root keeps the plain
    // class and is not replaced.
    doc->LoadFromXML("<Box/>");
    EXPECT_EQ(doc->GetDocBinding("box", &TBox::ClassInfo)->NodeClass(), &TXMLNode::ClassInfo);
    auto empty = TXMLDocument::Create();
    // A document without a root gets one created under the requested name and already bound to the
    // class.
    auto root = empty->GetDocBinding("box", &TBox::ClassInfo);
    EXPECT_EQ(root->NodeClass(), &TBox::ClassInfo);
    EXPECT_EQ(root->NodeName(), "box");
}

TEST(XMLDocument, Encodings)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string utf16le("\xFF\xFE", 2);
    // "<box name="é"/>" in UTF-16LE with a byte-order mark.
    for (char16_t c : std::u16string(u"<box name=\"\u00e9\"/>")) {
        // The low byte goes first, so é (00E9) becomes E9 00 and "<" becomes 3C 00. The zero bytes
        // are kept because std::string carries its own length.
        utf16le += char(c & 0xFF);
        utf16le += char(c >> 8);
    }
    const Case cases[] = {
        {"utf8", "<box name=\"\xC3\xA9\"/>"},
        {"utf8 bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?><box name=\"\xC3\xA9\"/>"},
        {"latin1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><box name=\"\xE9\"/>"},
        {"utf16le bom", utf16le},
    };
    for (const auto& c : cases) {
        auto doc = TXMLDocument::Create();
        TBytesStream s(TBytes(c.bytes.begin(), c.bytes.end()));
        s.Seek(0, TSeekOrigin::soEnd); // read from the first byte whatever the position
        doc->LoadFromStream(s);
        EXPECT_EQ(doc->DocumentElement()->GetAttribute("name").value_or(""), "\xC3\xA9") << c.name;
    }
    // Decoded text: the byte-order mark goes, a declared encoding is not applied again.
    auto doc = TXMLDocument::Create();
    doc->LoadFromXML("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><box name=\"\xC3\xA9\"/>");
    EXPECT_EQ(doc->DocumentElement()->GetAttribute("name").value_or(""), "\xC3\xA9");
}

TEST(XMLDocument, MalformedInputRaisesTheParseError)
{
    // Each input is tried both as text and as bytes; none contains a zero byte, so strlen gives
    // the full length. The last one is well-formed apart from namespaces, but its prefix is
    // undeclared, and the loader refuses that too.
    const char* cases[] = {
        "",
        "<",
        "<box>",
        "<box></bx>",
        "<box a=\"1\" a=\"2\"/>",
        "<box>&undefined;</box>",
        "<box><item></box>",
        "\xFF\xFE<",
        "<box>\x01</box>",
        "<box/><second/>",
        "<a:box/>",
    };
    for (const char* c : cases) {
        auto doc = TXMLDocument::Create();
        EXPECT_THROW(doc->LoadFromXML(c), EDOMParseError) << c;
        EXPECT_THROW(doc->LoadFromBytes(c, std::strlen(c)), EDOMParseError) << c;
    }
    // Bytes take their encoding from the declaration; an unknown one fails.
    const char* unknown = "<?xml version=\"1.0\" encoding=\"nope\"?><box/>";
    EXPECT_THROW(TXMLDocument::Create()->LoadFromBytes(unknown, std::strlen(unknown)), EDOMParseError);
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    auto doc = TXMLDocument::Create();
    EXPECT_THROW(doc->LoadFromXML(deep), EDOMParseError);
    // These 40 levels are properly closed, so only the depth limit of 20 can make the load fail.
    std::string fine;
    for (int i = 0; i < 40; ++i) fine += "<a>";
    for (int i = 0; i < 40; ++i) fine += "</a>";
    doc->Limits.MaxDepth = 20;
    EXPECT_THROW(doc->LoadFromXML(fine), EDOMParseError);
    // The depth limit is raised again so that the next failure comes from the size alone: the text
    // has 21 bytes against a limit of 10.
    doc->Limits.MaxDepth = 256;
    doc->Limits.MaxBytes = 10;
    EXPECT_THROW(doc->LoadFromXML("<box>0123456789</box>"), EDOMParseError);
}

TEST(XMLDocument, NoExternalEntityAndNoExpansion)
{
    std::string path = ::testing::TempDir() + "xmldoc_secret.txt";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the document that refers to it is loaded.
    std::ofstream(path) << "SECRET-CONTENT";
    auto doc = TXMLDocument::Create();
    // The load itself has to succeed. The reference stays in the tree as a node of its own kind,
    // and the file's content must not appear in the saved text.
    doc->LoadFromXML(
        "<?xml version=\"1.0\"?><!DOCTYPE box [<!ENTITY x SYSTEM \"file://" + path + "\">]><box a=\"1\">&x;</box>");
    EXPECT_EQ(doc->SaveToXML().find("SECRET-CONTENT"), std::string::npos);
    auto root = doc->DocumentElement();
    ASSERT_EQ(root->ChildNodes().Count(), 1);
    EXPECT_EQ(root->ChildNodes()[0]->NodeType(), TNodeType::ntEntityRef);
    EXPECT_THROW(root->Text(), EXMLDocError); // an entity reference is no text node

    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    // Every level repeats the one before ten times, so lol9 stands for 10^9 copies of a 3-byte
    // text, about 3 GB if it were expanded.
    for (int i = 2; i <= 9; ++i) {
        std::string prev = "&lol" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k) body += prev;
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">";
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // The reference is tried in element content and then in an attribute value, because a parser
    // treats entities in these two places differently.
    EXPECT_THROW(doc->LoadFromXML(laughs + "]><box>&lol9;</box>"), EDOMParseError);
    EXPECT_THROW(doc->LoadFromXML(laughs + "]><box a=\"&lol9;\"/>"), EDOMParseError);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the highest memory use of the process so far, counted in KB on Linux, so the
    // bound is a growth of 64 MB across both loads.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak grew by KB";
}

namespace {
struct ConvCase {
    const char* text; // nullptr: the null value
    const char* type;
    std::optional<double> expected; // nullopt: conversion error
};
// Widening every result to double lets one table cover all types. Integers are exact only up to
// 2^53, which expected values must respect. A type name not listed here falls through to ToSingle,
// which is how "float" gets there.
double Convert(const char* type, const std::optional<std::string>& v)
{
    std::string t = type;
    if (t == "bool") return TXMLValue::ToBoolean(v);
    if (t == "int64") return double(TXMLValue::ToInt64(v));
    if (t == "uint32") return double(TXMLValue::ToUInt32(v));
    if (t == "int32") return double(TXMLValue::ToInt32(v));
    if (t == "int16") return double(TXMLValue::ToInt16(v));
    if (t == "uint8") return double(TXMLValue::ToUInt8(v));
    if (t == "double") return TXMLValue::ToDouble(v);
    return double(TXMLValue::ToSingle(v));
}
} // namespace

TEST(XMLValue, ConversionTable)
{
    // Several rows sit on the edge of a range: 9223372036854775808 is one past the int64 maximum,
    // and 16 hexadecimal digits fill all 64 bits and give -1, while 17 fail. "-1" wraps to
    // 4294967295 for uint32 but is refused for uint8. 1e400 raises instead of becoming infinite.
    const ConvCase cases[] = {
        {"true", "bool", 1},
        {"TRUE", "bool", 1},
        {"1", "bool", 1},
        {"false", "bool", 0},
        {"0", "bool", 0},
        {"-2", "bool", 1},
        {"yes", "bool", std::nullopt},
        {nullptr, "bool", std::nullopt},
        {"4294967296", "int64", 4294967296.0},
        {" -7 ", "int64", -7},
        {"+5", "int64", 5},
        {"9223372036854775808", "int64", std::nullopt},
        {nullptr, "int64", std::nullopt},
        // Hexadecimal with "$", "0x" or "x", a number rounded to the nearest integer (halves to
        // even), and the words True and False.
        {"$C", "int64", 12},
        {"0x0C", "int64", 12},
        {"x0c", "int64", 12},
        {"-$10", "int64", -16},
        {"$FFFFFFFFFFFFFFFF", "int64", -1},
        {"$", "int64", std::nullopt},
        {"0x", "int64", std::nullopt},
        {"$10000000000000000", "int64", std::nullopt},
        {"12.6", "int64", 13},
        {"1.5", "int64", 2},
        {"2.5", "int64", 2},
        {"-12.6", "int64", -13},
        {"1e3", "int64", 1000},
        {"1e19", "int64", std::nullopt},
        {"NaN", "int64", std::nullopt},
        {"INF", "int64", std::nullopt},
        {"True", "int64", 1},
        {"false", "int64", 0},
        {"12abc", "int64", std::nullopt},
        {"$C", "int32", 12},
        {"0x0C", "int32", 12},
        {"12.6", "int32", 13},
        {"True", "int32", 1},
        {"12.6", "int16", 13},
        {"0x0C", "int16", 12},
        {"TRUE", "uint8", 1},
        {"$C", "uint32", 12},
        {"4294967295", "uint32", 4294967295.0},
        {"-1", "uint32", 4294967295.0},
        {"4294967297", "uint32", std::nullopt},
        {"", "uint32", std::nullopt},
        {"-2147483648", "int32", -2147483648.0},
        {"2147483648", "int32", std::nullopt},
        {"-2", "int16", -2},
        {"32768", "int16", std::nullopt},
        {"255", "uint8", 255},
        {"300", "uint8", std::nullopt},
        {"-1", "uint8", std::nullopt},
        {"0.5", "double", 0.5},
        {"-1e3", "double", -1000},
        {"1,5", "double", std::nullopt},
        {"abc", "double", std::nullopt},
        {" 2.25\n", "double", 2.25},
        {"-INF", "double", -INFINITY},
        {"1e400", "double", std::nullopt},
        {"0.5", "float", 0.5},
        {nullptr, "double", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> v;
        // v stays without a value when the text is null, which keeps the null value apart from an
        // empty string.
        if (c.text) v = std::string(c.text);
        if (c.expected) {
            EXPECT_EQ(Convert(c.type, v), *c.expected) << c.type << " " << (c.text ? c.text : "(null)");
        } else {
            EXPECT_THROW(Convert(c.type, v), EVariantTypeCastError) << c.type << " " << (c.text ? c.text : "(null)");
        }
    }
    // NaN is unequal even to itself, so it cannot be a row of the table, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(TXMLValue::ToDouble(std::string("NaN"))));

    EXPECT_EQ(TXMLValue::FromDouble(0.5), "0.5");
    // The float text: 15 significant digits, the exponent form below 0.0001 and from 16 digits
    // before the point.
    struct FloatCase {
        double value;
        const char* text;
    };
    // 1e15 has 16 digits before the point and takes the exponent form, while 123456789012345 has
    // 15 and stays plain. 99999.99999999999 has 16 significant digits, so rounding to 15 carries
    // all the way up to 100000.
    for (const FloatCase& c : {FloatCase{1e20, "1E20"}, FloatCase{1e-6, "1E-6"}, FloatCase{5e-5, "5E-5"},
             FloatCase{0.0001, "0.0001"}, FloatCase{-1.5e-7, "-1.5E-7"}, FloatCase{0, "0"}, FloatCase{1e15, "1E15"},
             FloatCase{123456789012345.0, "123456789012345"}, FloatCase{2.0, "2"}, FloatCase{-1000.25, "-1000.25"},
             FloatCase{1.0 / 3.0, "0.333333333333333"}, FloatCase{6.02214076e23, "6.02214076E23"},
             FloatCase{99999.99999999999, "100000"}}) {
        EXPECT_EQ(TXMLValue::FromDouble(c.value), c.text) << c.text;
    }
    // The float is widened first and then written with 15 digits, so the error of 0.1f becomes
    // visible.
    EXPECT_EQ(TXMLValue::FromSingle(0.1f), "0.100000001490116");
    EXPECT_EQ(TXMLValue::FromDouble(NAN), "NaN");
    EXPECT_EQ(TXMLValue::FromDouble(-INFINITY), "-INF");
    EXPECT_EQ(TXMLValue::FromBoolean(true), "true");
    EXPECT_EQ(TXMLValue::FromUInt32(4294967295u), "4294967295");
    EXPECT_EQ(TXMLValue::FromInt16(-2), "-2");
    EXPECT_EQ(TXMLValue::FromUInt8(200), "200");
    // Writing 1/3 drops digits beyond the fifteenth, so reading it back gives the double nearest
    // to the shortened text and not the original value.
    EXPECT_EQ(TXMLValue::ToDouble(TXMLValue::FromDouble(1.0 / 3.0)), std::stod("0.333333333333333"));
}
