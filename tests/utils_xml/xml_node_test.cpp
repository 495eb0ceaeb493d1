/*
 * Builds XML nodes by hand rather than by parsing, then checks them through lookups and through
 * their written text. Nodes made with a parent pointer join that parent in the constructor, while
 * those made with a null parent stay outside until addAttribute or addNamespace takes them over.
 * Plain attributes and namespace declarations share one ordered list, where a declaration of
 * prefix p sits under the key xmlns:p and so doesn't collide with an attribute p. The later tests
 * follow that list through replacement, removal and clearing, because position, key lookup and
 * prefix lookup all have to stay in step.
 */
#include "lib/utils/xml_document.h"
#include "lib/utils/xml_writer.h"

#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;

namespace {

// The writer only borrows s, and flush comes before DataString so that text still held by the
// writer is in the string that gets compared.
std::string Written(const TQd_XmlNode& node, bool beautify = false)
{
    fmx::TStringStream s;
    TQd_StreamWriter w(&s, beautify);
    node.toStream(w);
    w.flush();
    return s.DataString();
}

} // namespace

TEST(XmlNode, NamesAndWrittenForms)
{
    TQd_XmlDocument doc;
    TQd_XmlElement a(&doc, nullptr, "", "a");
    EXPECT_EQ(a.getQualifiedName(), "a");
    TQd_XmlElement xa(&doc, nullptr, "x", "a");
    EXPECT_EQ(xa.getQualifiedName(), "x:a");
    EXPECT_EQ(Written(a), "<a />");
    // The raw value is kept unescaped; the escaping of the less-than sign belongs to writing. Once
    // there is content, the short form with the slash gives way to a pair of tags.
    a.setRawValue("v < w");
    EXPECT_EQ(Written(a), "<a>v &lt; w</a>");

    TQd_XmlElement decl(&doc, nullptr, "", "xml");
    // The kind, not the name xml, turns the element into a declaration. Version, encoding and
    // standalone come from the writing code, as no attributes were set here.
    decl.setKind(qdDocument);
    EXPECT_EQ(Written(decl, true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");

    TQd_XmlElement tree(&doc, nullptr, "", "t");
    // Passing the parent is enough to link a node, so child, p:b and n need no add call.
    auto* child = new TQd_XmlElement(&doc, &tree, "", "c");
    new TQd_XmlElement(&doc, child, "p", "b");
    new TQd_XmlAttribute(&doc, child, "", "n");
    // Nesting gives the tabs: t has none, c one, p:b two. The attribute n never got a value and is
    // still written, as an empty string.
    EXPECT_EQ(Written(tree, true), "<t>\r\n\t<c n=\"\">\r\n\t\t<p:b />\r\n\t</c>\r\n</t>\r\n");
    EXPECT_EQ(Written(tree, false), "<t><c n=\"\"><p:b /></c></t>");
    EXPECT_EQ(child->find("b")->namespace_(), "p"); // found whatever its prefix
    // find looks below the node it is called on: child is itself named c, yet finds no c.
    EXPECT_EQ(child->find("c"), nullptr);
    tree.remove(child);
    // Removing the last child leaves an empty list behind, while clear drops the list itself, so
    // code that calls nodes() has to cope with both a count of 0 and a null pointer.
    EXPECT_EQ(tree.nodes()->Count(), 0);
    tree.clear();
    EXPECT_EQ(tree.nodes(), nullptr);
}

TEST(XmlNode, TypedValues)
{
    TQd_XmlDocument doc;
    struct Case {
        const char* text;
        TQd_Value::TKind kind;
        const char* asText;
    };
    // Only plain decimal notation counts as a number. A sign or leading zeros are accepted but
    // lost in the text form, so 007 comes back as 7; an exponent leaves the text a string.
    // 99999999999 is above the 32-bit limit of 2147483647 and stays a string instead of turning
    // into a float. Booleans are matched without regard to case, and yes isn't one.
    const Case cases[] = {
        {"12", TQd_Value::vkInteger, "12"},
        {"+7", TQd_Value::vkInteger, "7"},
        {"007", TQd_Value::vkInteger, "7"},
        {"1.5", TQd_Value::vkFloat, "1.5"},
        {"1.50", TQd_Value::vkFloat, "1.5"},
        {"-.25", TQd_Value::vkFloat, "-0.25"},
        {"1e5", TQd_Value::vkString, "1e5"},
        {"99999999999", TQd_Value::vkString, "99999999999"},
        {"FALSE", TQd_Value::vkBoolean, "False"},
        {"true", TQd_Value::vkBoolean, "True"},
        {"yes", TQd_Value::vkString, "yes"},
        {"-", TQd_Value::vkString, "-"},
        {"", TQd_Value::vkEmpty, ""},
    };
    TQd_XmlElement e(&doc, nullptr, "", "e");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(doc.StringToValue(c.text).Kind(), c.kind);
        // The same attribute n is overwritten on each round. The text goes in raw and attribute()
        // hands back the text of the typed value, so 1.50 is read as 1.5.
        e.setAttribute_raw("n", c.text);
        EXPECT_EQ(e.attribute("n"), c.asText);
    }

    // A comma is accepted as the decimal separator when a double is asked for.
    e.setAttribute_raw("d", "1,5");
    double d = 0;
    EXPECT_TRUE(e.getAttribute("d", d));
    EXPECT_DOUBLE_EQ(d, 1.5);
    // For a double, text that is no number and an attribute that isn't there give the same answer,
    // false without an exception.
    e.setAttribute_raw("d", "abc");
    EXPECT_FALSE(e.getAttribute("d", d));
    EXPECT_FALSE(e.getAttribute("missing", d));

    e.addAttribute("i", 42);
    e.addAttribute("f", 0.1);
    e.addAttribute("b", true);
    e.addAttribute("s", "text");
    int32_t i = 0;
    bool b = false;
    float f = 0;
    std::string s;
    EXPECT_TRUE(e.getAttribute("i", i));
    EXPECT_EQ(i, 42);
    // The value was added as a double and is read into a float, hence the comparison with float
    // tolerance.
    EXPECT_TRUE(e.getAttribute("f", f));
    EXPECT_FLOAT_EQ(f, 0.1f);
    EXPECT_EQ(e.attribute_raw("f"), "0.1");
    EXPECT_TRUE(e.getAttribute("b", b));
    EXPECT_TRUE(b);
    EXPECT_EQ(e.attribute_raw("b"), "True");
    EXPECT_TRUE(e.getAttribute("s", s));
    EXPECT_EQ(s, "text");
    // Unlike the double case above, asking for an integer or a boolean throws when the attribute
    // exists with another kind of value: text is no integer, and 42 is not taken as true.
    EXPECT_THROW(e.getAttribute("s", i), fmx::EInvalidCast);
    EXPECT_THROW(e.getAttribute("i", b), fmx::EInvalidCast);

    // Only the first two parts of the name count: x becomes the prefix, y the local name, and z is
    // dropped. Without the _raw suffix the value passes through the typed conversion, which turns
    // 2.0 into 2.
    e.setAttribute("x:y:z", "2.0");
    TQd_XmlAttribute* xy = e.findAttribute("x:y");
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(xy->namespace_(), "x");
    EXPECT_EQ(xy->getRawValue(), "2");
}

TEST(XmlNode, AttributesAndNamespacesAreOwnedOnce)
{
    TQd_XmlDocument doc;
    TQd_XmlElement e(&doc, nullptr, "", "e");
    new TQd_XmlAttribute(&doc, &e, "", "p");
    auto* ns = new TQd_XmlNamespace(&doc, &e, "", "p");
    ns->setRawValue("urn:p");
    // Index 0 is the plain attribute because the list keeps the order of adding; the declaration
    // made after it is at index 1.
    e.attributeList()[0]->setRawValue("plain");
    // A prefix and a plain attribute of the same name live side by side.
    EXPECT_EQ(e.attribute_raw("p"), "plain");
    EXPECT_EQ(e.namespaceOf("p"), ns);
    EXPECT_TRUE(e.defined("p"));
    // The prefix xml counts as defined with no declaration, since XML itself reserves it.
    EXPECT_TRUE(e.defined("xml"));
    EXPECT_FALSE(e.defined("q"));
    EXPECT_EQ(Written(e), "<e p=\"plain\" xmlns:p=\"urn:p\" />");

    // The argument is the bare prefix, not the key xmlns:p. Ownership passes to taken, which keeps
    // the object alive, so ns can still be compared with it.
    std::unique_ptr<TQd_XmlNamespace> taken = e.removeNamespace("p");
    EXPECT_EQ(taken.get(), ns);
    EXPECT_EQ(e.namespaceOf("p"), nullptr);
    EXPECT_EQ(Written(e), "<e p=\"plain\" />");
    std::unique_ptr<TQd_XmlAttribute> plain = e.removeAttribute("p");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(e.attributeList().size(), 0u);

    auto* again = new TQd_XmlNamespace(&doc, &e, "", "q");
    new TQd_XmlAttribute(&doc, &e, "q", "a");
    // Clearing declarations leaves q:a in the list even though its prefix q is no longer declared.
    e.clearNamespaces();
    EXPECT_EQ(e.attributeList().size(), 1u);
    (void)again;
    e.clearAttributes();
    EXPECT_TRUE(e.attributeList().empty());
}

TEST(XmlNode, AttributeKeysFollowReplaceAndRemove)
{
    TQd_XmlDocument doc;
    TQd_XmlElement e(&doc, nullptr, "", "e");
    for (const char* n : {"a", "b", "c", "d"}) e.setAttribute_raw(n, n);
    // Replacing keeps the place; removing shifts the later ones, which stay findable.
    auto replacement = std::make_unique<TQd_XmlAttribute>(&doc, nullptr, "", "b");
    replacement->setRawValue("B");
    // The element takes ownership and sets itself as parent, though the attribute was made with
    // none. The returned pointer stays good across the removals that follow.
    TQd_XmlAttribute* b = e.addAttribute(std::move(replacement));
    EXPECT_EQ(b->parent(), &e);
    // Taking out a moves b, c and d from places 1, 2, 3 to 0, 1, 2. A lookup that still used the
    // old places would return the wrong attribute or run past the end.
    EXPECT_EQ(e.removeAttribute("a")->getRawValue(), "a");
    EXPECT_EQ(e.removeAttribute("a"), nullptr);
    EXPECT_EQ(e.findAttribute("b"), b);
    EXPECT_EQ(e.attribute_raw("d"), "d");
    // A name that was removed counts as new, so a goes to the end instead of back to the front.
    e.setAttribute_raw("a", "again");
    EXPECT_EQ(Written(e), "<e b=\"B\" c=\"c\" d=\"d\" a=\"again\" />");

    // An adopted declaration is listed as a namespace, and unlisted with its attribute entry.
    auto ns = std::make_unique<TQd_XmlNamespace>(&doc, nullptr, "", "r");
    ns->setRawValue("urn:r");
    TQd_XmlNamespace* held = e.addNamespace(std::move(ns));
    EXPECT_EQ(e.namespaceOf("r"), held);
    EXPECT_TRUE(e.defined("r"));
    // A new declaration of the same prefix replaces the first.
    TQd_XmlNamespace* second = new TQd_XmlNamespace(&doc, &e, "", "r");
    EXPECT_EQ(e.namespaceOf("r"), second);
    // The five are b, c, d, a and xmlns:r. A sixth would mean that the second declaration was
    // added beside the first.
    EXPECT_EQ(e.attributeList().size(), 5u);
    // Removal through the attribute key has to update the prefix lookup as well, or r would still
    // count as defined.
    EXPECT_NE(e.removeAttribute("xmlns:r"), nullptr);
    EXPECT_FALSE(e.defined("r"));
    // A plain attribute that only looks like a declaration declares nothing.
    new TQd_XmlAttribute(&doc, &e, "xmlns", "s");
    EXPECT_NE(e.findAttribute("xmlns:s"), nullptr);
    EXPECT_EQ(e.namespaceOf("s"), nullptr);
    EXPECT_FALSE(e.defined("s"));
    e.clearNamespaces();
    EXPECT_EQ(e.findAttribute("d")->getRawValue(), "d");
}

// Short attribute lists are scanned, long ones indexed: the same adds, replacements, removals
// and namespace clearing, across the switch and back, match a plain list of keys and values.
TEST(XmlNode, AttributeLookupsMatchAPlainListAtEverySize)
{
    // Every fifth entry is a declaration, starting at i = 4, so size 3 has none, 12 and 13 have
    // two, and 300 has sixty.
    for (int count : {3, 12, 13, 40, 300}) {
        SCOPED_TRACE(count);
        TQd_XmlDocument doc;
        TQd_XmlElement e(&doc, nullptr, "", "e");
        std::vector<std::pair<std::string, std::string>> model;
        std::vector<std::string> gone; // prefixes whose declaration was taken out
        auto expectModel = [&] {
            const std::vector<TQd_XmlAttribute*> list = e.attributeList();
            // A size mismatch leaves only this lambda, which keeps the loop from indexing past the
            // shorter list.
            ASSERT_EQ(list.size(), model.size());
            for (size_t i = 0; i < model.size(); ++i) {
                EXPECT_EQ(list[i]->attributeKey(), model[i].first);
                EXPECT_EQ(e.findAttribute(model[i].first), list[i]);
                EXPECT_EQ(list[i]->getRawValue(), model[i].second);
                if (model[i].first.rfind("xmlns:", 0) == 0) {
                    EXPECT_EQ(e.namespaceOf(model[i].first.substr(6)), list[i]);
                }
            }
            // Prefixes taken out earlier are asked for again, which catches an entry left behind
            // in the prefix lookup.
            for (const std::string& prefix : gone) EXPECT_EQ(e.namespaceOf(prefix), nullptr) << prefix;
            EXPECT_EQ(e.findAttribute("missing"), nullptr);
        };
        for (int i = 0; i < count; ++i) {
            const std::string n = "a" + std::to_string(i);
            if (i % 5 == 4) {
                new TQd_XmlNamespace(&doc, &e, "", "p" + n); // held by e
                model.push_back({"xmlns:p" + n, ""});
            } else {
                e.setAttribute_raw(n, n);
                model.push_back({n, n});
            }
        }
        expectModel();
        e.setAttribute_raw("a1", "again"); // replaced in place
        model[1].second = "again";
        expectModel();
        // Erasing place r pulls the next entry into it and ++r then steps over that one. With 12
        // entries this removes those first at 0, 2, 4 and so on: xmlns:pa4 goes here, and
        // xmlns:pa9 is left for clearNamespaces.
        for (size_t r = 0; r < model.size(); ++r) { // every other one, from the front
            // The key is copied because the model entry it comes from is erased below.
            const std::string key = model[r].first;
            ASSERT_NE(e.removeAttribute(key), nullptr);
            if (key.rfind("xmlns:", 0) == 0) gone.push_back(key.substr(6));
            model.erase(std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == key; }));
            expectModel();
        }
        e.clearNamespaces();
        // The prefixes are collected before erase_if, which drops the entries that name them.
        for (const auto& m : model)
            if (m.first.rfind("xmlns:", 0) == 0) gone.push_back(m.first.substr(6));
        std::erase_if(model, [](const auto& m) { return m.first.rfind("xmlns:", 0) == 0; });
        expectModel();
        e.setAttribute_raw("late", "x");
        model.push_back({"late", "x"});
        expectModel();
    }
}
