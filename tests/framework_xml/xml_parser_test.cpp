// The parser under TXMLDocument: the content it keeps, the input it refuses, and the tree it
// builds from real files beside Python's own XML parser.

#include "framework/core/streams.h"
#include "framework/xml/xmldoc.h"

#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include <unistd.h>

using namespace fmx;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<TXMLDocument> ParseText(const std::string& xml)
{
    auto doc = TXMLDocument::Create();
    doc->LoadFromBytes(xml.data(), xml.size());
    return doc;
}

std::string ParseErrorOf(const std::string& xml)
{
    try {
        ParseText(xml);
    } catch (const EDOMParseError& e) {
        return e.what();
    }
    return "(parsed)";
}

} // namespace

// What a text or an attribute holds after the parse, by the rules of XML: references decoded,
// CDATA merged with the text around it, line ends normalised, blanks in attribute values made
// spaces (but not those written as references).
TEST(XMLParser, ContentIsDecodedByTheRulesOfXML)
{
    const struct {
        const char* xml;
        const char* text; // the root's text, nullptr for none asked
        const char* attr; // the root's attribute "a", nullptr for none asked
    } cases[] = {
        {"<r>&lt;&gt;&amp;&apos;&quot;</r>", "<>&'\"", nullptr},
        {"<r>&#65;&#x42;&#x4a;</r>", "ABJ", nullptr},
        {"<r>&#233;&#x20AC;&#x1F600;</r>", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
        {"<r>a<![CDATA[<b>&amp;]]>c</r>", "a<b>&amp;c", nullptr},
        {"<r><![CDATA[]]>x</r>", "x", nullptr},
        {"<r>a\r\nb\rc\n</r>", "a\nb\nc\n", nullptr},
        {"<r>]]</r>", "]]", nullptr},
        {"<r>a]b>c</r>", "a]b>c", nullptr},
        {"<r a=\"x&amp;y&#x3C;\"/>", nullptr, "x&y<"},
        {"<r a='say \"hi\"'/>", nullptr, "say \"hi\""},
        {"<r a=\"1\t2\n3\r\n4\"/>", nullptr, "1 2 3 4"},
        {"<r a=\"1&#9;2&#10;3&#13;\"/>", nullptr, "1\t2\n3\r"},
        {"<r a=\"\"/>", nullptr, ""},
        {"<r a=\"\xC3\xA9\"/>", nullptr, "\xC3\xA9"},
        {"<r>\xE2\x82\xAC \xF0\x9F\x98\x80</r>", "\xE2\x82\xAC \xF0\x9F\x98\x80", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto root = ParseText(c.xml)->DocumentElement();
        if (c.text) {
            EXPECT_EQ(root->Text(), c.text);
        }
        if (c.attr) {
            EXPECT_EQ(root->GetAttribute("a").value_or("(absent)"), c.attr);
        }
    }
}

TEST(XMLParser, MalformedInputTable)
{
    const struct {
        std::string xml;
        const char* why;
    } cases[] = {
        {"<r>", "unclosed tag"},
        {"<r><a></r>", "mismatched end tag"},
        {"<r></r >x", "text after the root"},
        {"x<r/>", "text before the root"},
        {"<r/><!-- c -->x", "text after a trailing comment"},
        {"<r>&bogus;</r>", "undefined entity"},
        {"<r>&amp</r>", "reference without ';'"},
        {"<r>& x</r>", "bare ampersand"},
        {"<r a=\"&bogus;\"/>", "undefined entity in an attribute"},
        {"<r>&#0;</r>", "character reference to NUL"},
        {"<r>&#xD800;</r>", "character reference to a surrogate"},
        {"<r>&#x110000;</r>", "character reference beyond Unicode"},
        {"<r>&#99999999999999999999;</r>", "character reference far beyond Unicode"},
        {"<r>&#;</r>", "empty character reference"},
        {"<r>&#12a;</r>", "character reference with a letter"},
        {"<r>&#X41;</r>", "character reference with a capital X"},
        {"<r a=\"1\" a=\"2\"/>", "attribute twice"},
        {"<r xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\" q:a=\"2\"/>", "namespaced attribute twice"},
        {"<r xmlns:p=\"u\" xmlns:p=\"v\"/>", "namespace declared twice"},
        {"<r a=\"<\"/>", "'<' in an attribute value"},
        {"<r a=1/>", "unquoted attribute value"},
        {"<r a/>", "attribute without value"},
        {"<r a=\"1\"b=\"2\"/>", "attributes without a blank between"},
        {"<r a=\"1/>", "unterminated attribute value"},
        {"<p:r/>", "undeclared element prefix"},
        {"<r p:a=\"1\"/>", "undeclared attribute prefix"},
        {"<r xmlns:p=\"\"/>", "empty namespace for a prefix"},
        {"<a:b:c xmlns:a=\"u\"/>", "two colons in a name"},
        {"<r>]]></r>", "']]>' in text"},
        {"<r><!-- a -- b --></r>", "'--' in a comment"},
        {"<r><!-- a </r>", "unterminated comment"},
        {"<r><![CDATA[ a </r>", "unterminated CDATA"},
        {"<r><?pi a </r>", "unterminated instruction"},
        {"<r><?xml version=\"1.0\"?></r>", "declaration not at the start"},
        {" <?xml version=\"1.0\"?><r/>", "declaration after a blank"},
        {"<?xml encoding=\"UTF-8\"?><r/>", "declaration without version"},
        {"<r>\x01</r>", "control character"},
        {"<r>\xC3</r>", "truncated UTF-8"},
        {"<r>\xC0\xAF</r>", "overlong UTF-8"},
        {"<r>\xED\xA0\x80</r>", "UTF-8 of a surrogate"},
        {"<r>\xEF\xBF\xBF</r>", "U+FFFF"},
        {"<r a=\"\xFF\"/>", "bad UTF-8 in an attribute"},
        {"<\xFF/>", "bad UTF-8 in a name"},
        {"<1r/>", "name starting with a digit"},
        {"<r></r><r/>", "two roots"},
        {"<!DOCTYPE r><!DOCTYPE r><r/>", "two document types"},
        {"<!DOCTYPE r [<!ENTITY e \"x\"><r/>", "unterminated internal subset"},
        {"<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>", "entity loop"},
        {"<!DOCTYPE r [<!ENTITY e SYSTEM \"x\">]><r a=\"&e;\"/>", "external entity in an attribute"},
        {std::string("<r>\0</r>", 8), "NUL byte"},
        {"", "empty document"},
        {"   \n", "blanks only"},
        {"<!-- only a comment -->", "no root"},
    };
    for (const auto& c : cases) {
        const std::string message = ParseErrorOf(c.xml);
        EXPECT_TRUE(message.starts_with("XML parse error: ")) << c.why << ": " << message;
    }
    // The message tells where: the second line's fourth column holds the bad character.
    EXPECT_NE(ParseErrorOf("<r>\n  <\x01/></r>").find("(line 2, column 4)"), std::string::npos)
        << ParseErrorOf("<r>\n  <\x01/></r>");
    const std::string mismatch = ParseErrorOf("<r>\n<a>\n</b></r>");
    EXPECT_NE(mismatch.find("a line 2 and b"), std::string::npos) << mismatch;
    EXPECT_NE(mismatch.find("(line 3, column 1)"), std::string::npos) << mismatch;
    // No bytes at all, not even a buffer (an empty file's stream): the parse error too.
    EXPECT_THROW(TXMLDocument::Create()->LoadFromBytes(nullptr, 0), EDOMParseError);
    fmx::TBytesStream nothing;
    EXPECT_THROW(TXMLDocument::Create()->LoadFromStream(nothing), EDOMParseError);
}

// Texts, names and attribute values are scanned many bytes at a time: whatever must stop a scan
// stops it at every offset of a long run, at the start, inside and past the first blocks.
TEST(XMLParser, WideScansStopAtEveryOffset)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto columnOf = [](const std::string& message) {
        const std::size_t at = message.find("column ");
        return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 7);
    };
    for (std::size_t k = 0; k < 200; ++k) {
        SCOPED_TRACE(k);
        // A text of 'x' with tabs and line feeds, which pass, and the byte in question at k.
        std::string run(260, 'x');
        for (std::size_t i = 5; i < run.size(); i += 37) run[i] = i % 2 ? '\t' : '\n';
        const std::string head = run.substr(0, k), tail = run.substr(k);
        // Markup and references end the text where they stand; written back, the tree is the input.
        for (const std::string& mid : {std::string("<b/>"), std::string("&amp;"), std::string("\xC3\xA9"),
                 std::string("\xF0\x9F\x98\x80"), std::string("]]"), std::string("\x7F")}) {
            const std::string xml = "<r>" + head + mid + tail + "</r>";
            EXPECT_EQ(ParseText(xml)->SaveToXML(), decl + xml + "\n") << mid;
        }
        // Bytes that are no character, or not here, fail at their own column.
        const std::size_t lastLf = head.rfind('\n');
        const int expected = lastLf == std::string::npos ? int(k) + 4 : int(k - lastLf);
        for (const std::string& bad : {std::string("\x01"), std::string("\x1F"), std::string("\xFF"),
                 std::string("\xC3("), std::string("]]>"), std::string(1, '\0')}) {
            const std::string message = ParseErrorOf("<r>" + head + bad + tail + "</r>");
            EXPECT_EQ(columnOf(message), expected) << message;
        }
    }
    for (std::size_t k = 1; k < 40; ++k) {
        SCOPED_TRACE(k);
        // Names: long ones read whole, one with a character no name has fails there.
        const std::string name = std::string(k, 'n') + "-a.b_9" + std::string(k, 'Z');
        const std::string xml =
            "<" + name + " " + name + "=\"" + std::string(k, 'v') + "\"><" + name + "/></" + name + ">";
        EXPECT_EQ(ParseText(xml)->SaveToXML(), decl + xml + "\n");
        EXPECT_EQ(
            ParseText("<" + name.substr(0, k) + "\xC3\xA9" + name.substr(k) + "/>")->DocumentElement()->NodeName(),
            name.substr(0, k) + "\xC3\xA9" + name.substr(k));
        EXPECT_EQ(columnOf(ParseErrorOf("<" + std::string(k, 'n') + "$/>")), int(k) + 2);
        EXPECT_EQ(columnOf(ParseErrorOf("<r " + std::string(k, 'n') + "$=\"1\"/>")), int(k) + 4);
        // Attribute values: a reference decodes, '<' and a control fail where they stand.
        const std::string v(k, 'v');
        EXPECT_EQ(ParseText("<r a=\"" + v + "&amp;" + v + "\"/>")->DocumentElement()->GetAttribute("a").value_or(""),
            v + "&" + v);
        EXPECT_EQ(ParseText("<r a='" + v + "\"" + v + "'/>")->DocumentElement()->GetAttribute("a").value_or(""),
            v + "\"" + v);
        EXPECT_EQ(columnOf(ParseErrorOf("<r a=\"" + v + "<" + v + "\"/>")), int(k) + 7);
        EXPECT_EQ(columnOf(ParseErrorOf("<r a=\"" + v + "\x01" + v + "\"/>")), int(k) + 7);
    }
}

// A sample with every construct the parser knows: each of its proper prefixes is malformed, and
// none of them, nor any single-byte change, may end in anything but the parse error or a tree.
TEST(XMLParser, TruncatedAtEveryByteAndGarbledFailCleanly)
{
    const std::string sample =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!DOCTYPE r [<!ENTITY e \"ee\"><!ELEMENT r ANY><!ATTLIST r a CDATA \"d\"><!-- c --><?p q?>]>\n"
        "<!-- top --><?top data?>\n"
        "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" a=\"1 &amp; &#x41;\" p:b='\xC3\xA9'>\r\n"
        "  <p:c>t&lt;&#233;<![CDATA[ <raw> ]]>&e;</p:c><d/><!--x--><?i j?>\n"
        "  <e>\xE2\x82\xAC\xF0\x9F\x98\x80</e>\n"
        "</r>";
    ASSERT_NO_THROW(ParseText(sample));
    auto doc = ParseText(sample);
    EXPECT_EQ(doc->DocumentElement()->ChildNodes().Count(), 5);
    for (std::size_t n = 0; n < sample.size(); ++n) {
        EXPECT_THROW(ParseText(sample.substr(0, n)), EDOMParseError) << n;
        auto t = TXMLDocument::Create();
        EXPECT_THROW(t->LoadFromXML(sample.substr(0, n)), EDOMParseError) << n;
    }
    uint32_t x = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string garbled = sample;
        x = x * 1103515245u + 12345u;
        garbled[(x >> 8) % garbled.size()] = char(x >> 24);
        try {
            auto g = ParseText(garbled);
            (void)g->SaveToXML();
        } catch (const EDOMParseError&) { }
    }
}

// Namespaces resolve to the innermost declaration of their prefix, however many are in scope,
// and a prefix declared twice on one element is refused among many as among few.
TEST(XMLParser, NamespacesResolveToTheInnermostDeclaration)
{
    for (int count : {2, 40}) {
        SCOPED_TRACE(count);
        std::string decls;
        for (int i = 0; i < count; ++i) decls += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        const std::string last = "p" + std::to_string(count - 1);
        auto root = ParseText("<r" + decls + " xmlns=\"urn:d\"><p0:a/><" + last + ":b " + last +
            ":x=\"1\"/><c xmlns:p0=\"urn:inner\" xmlns=\"\"><p0:d/><e/></c><p0:f/><g/></r>")
                        ->DocumentElement();
        const struct {
            std::vector<int> path;
            std::string name;
            std::string uri;
        } expected[] = {
            {{0}, "p0:a", "urn:0"},
            {{1}, last + ":b", "urn:" + std::to_string(count - 1)},
            {{2, 0}, "p0:d", "urn:inner"},
            {{2, 1}, "e", ""},
            {{3}, "p0:f", "urn:0"},
            {{4}, "g", "urn:d"},
        };
        EXPECT_EQ(root->NamespaceURI(), "urn:d");
        for (const auto& e : expected) {
            auto n = root;
            for (int i : e.path) n = n->ChildNodes()[i];
            EXPECT_EQ(n->NodeName(), e.name);
            EXPECT_EQ(n->NamespaceURI(), e.uri) << e.name;
        }
        auto b = root->ChildNodes()[1]->AttributeNodes()[0];
        EXPECT_EQ(b->NamespaceURI(), "urn:" + std::to_string(count - 1));
        EXPECT_EQ(b->LocalName(), "x");
        // xmlns attributes are no attributes of the tree.
        EXPECT_EQ(root->AttributeNodes().Count(), 0);
        EXPECT_FALSE(root->HasAttribute("xmlns"));
        EXPECT_THROW(ParseText("<r" + decls + " xmlns:p0=\"urn:again\"/>"), EDOMParseError);
        EXPECT_THROW(ParseText("<r" + decls + "><q:a/></r>"), EDOMParseError);
    }
}

// Deeper than the parser keeps in place, open elements and the declarations in scope go on
// growing: every level resolves by its own scope, and leaving the deep branch restores the outer.
TEST(XMLParser, DeepDocumentsKeepTheirScopes)
{
    const int depth = 200;
    std::string xml = "<e xmlns:p=\"urn:p\"";
    for (int i = 0; i < depth; ++i) {
        if (i) xml += "<e";
        if (i % 3 == 0) xml += " xmlns=\"urn:" + std::to_string(i) + "\" xmlns:q" + std::to_string(i) + "=\"urn:q\"";
        xml += i % 2 ? " a=\"1\">" : ">";
    }
    xml += "<p:x/>t";
    for (int i = depth; i-- > 1;) xml += "</e>";
    xml += "<s/></e>";
    auto doc = ParseText(xml);
    EXPECT_EQ(doc->SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml + "\n");
    auto n = doc->DocumentElement();
    for (int i = 0; i < depth; ++i) {
        ASSERT_TRUE(n) << i;
        EXPECT_EQ(n->NamespaceURI(), "urn:" + std::to_string(i - i % 3)) << i;
        if (i + 1 < depth) n = n->ChildNodes()[0];
    }
    EXPECT_EQ(n->ChildNodes()[0]->NamespaceURI(), "urn:p");
    EXPECT_EQ(n->ChildNodes()[1]->Text(), "t");
    EXPECT_EQ(doc->DocumentElement()->ChildNodes()[1]->NamespaceURI(), "urn:0");
}

// A repeated attribute is refused by the name it is written with, else (another prefix of the
// same namespace) by its namespace and local name; a prefixed one keeps its prefix in the
// tree. The same among a few attributes and among many.
TEST(XMLParser, RepeatedAttributesAreNamedInTheError)
{
    std::string many;
    for (int i = 0; i < 20; ++i) many += " m" + std::to_string(i) + "=\"\"";
    const struct {
        const char* attrs;
        const char* error; // nullptr: parses
    } cases[] = {
        {" a=\"1\" a=\"2\"", "Attribute a redefined"},
        {" xmlns:p=\"u\" p:a=\"1\" b=\"2\" p:a=\"3\"", "Attribute p:a redefined"},
        {" xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\" q:a=\"2\"", "Namespaced Attribute a in 'u' redefined"},
        {" xml:lang=\"en\" xml:lang=\"de\"", "Attribute xml:lang redefined"},
        {" p:a=\"1\" xmlns:p=\"u\" q:a=\"2\" xmlns:q=\"v\" a=\"3\"", nullptr},
        {" xmlns:long=\"u\" xmlns:s=\"v\" long:a=\"1\" s:a=\"2\" a=\"3\"", nullptr},
    };
    for (const std::string& extra : {std::string(), many}) {
        for (const auto& c : cases) {
            const std::string xml = "<r" + extra + c.attrs + "/>";
            SCOPED_TRACE(xml);
            if (c.error) {
                EXPECT_NE(ParseErrorOf(xml).find(c.error), std::string::npos) << ParseErrorOf(xml);
                continue;
            }
            auto root = ParseText(xml)->DocumentElement();
            auto& attrs = root->AttributeNodes();
            ASSERT_EQ(attrs.Count(), int(extra.empty() ? 3 : 23));
            const int at = extra.empty() ? 0 : 20;
            EXPECT_EQ(attrs[at]->NodeName(), std::string(c.attrs).find("long") != std::string::npos ? "long:a" : "p:a");
            EXPECT_EQ(attrs[at]->NamespaceURI(), "u");
            EXPECT_EQ(attrs[at + 1]->LocalName(), "a");
            EXPECT_EQ(attrs[at + 1]->NamespaceURI(), "v");
            EXPECT_EQ(attrs[at + 2]->NodeName(), "a");
            EXPECT_EQ(attrs[at + 2]->NamespaceURI(), "");
        }
    }
}

// A document given its bytes' buffer reads as one given a copy: short strings (kept inside the
// string object) and long ones, with a byte-order mark, line ends to normalise or an encoding to
// convert.
TEST(XMLParser, TakenBuffersReadAsCopies)
{
    const std::string longText(5000, 'x');
    std::string utf16("\xFF\xFE", 2);
    for (char c : std::string("<r>a\r\nb</r>")) utf16 += std::string{c, '\0'};
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"<r>a</r>", "a"},
        {"\xEF\xBB\xBF<r>a\r\nb</r>", "a\nb"},
        {"<r>a\rb</r>", "a\nb"},
        {"<r>a\r\r\nb\r\n\r\nc\rd\n\r</r>", "a\n\nb\n\nc\nd\n\n"},
        {"<r>" + longText + "\r\n</r>", longText + "\n"},
        {"\xEF\xBB\xBF<r>" + longText + "</r>", longText},
        {utf16, "a\nb"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9\r</r>", "\xC3\xA9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        auto copied = TXMLDocument::Create();
        copied->LoadFromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(copied->DocumentElement()->Text(), c.text);
        auto taken = TXMLDocument::Create();
        std::string bytes = c.bytes;
        taken->LoadFromBytes(std::move(bytes));
        EXPECT_EQ(taken->DocumentElement()->Text(), c.text);
        auto buffered = TXMLDocument::Create();
        fmx::TByteBuffer buffer(new char[c.bytes.size() + 1]);
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        buffered->LoadFromBuffer(std::move(buffer), c.bytes.size());
        EXPECT_EQ(buffered->DocumentElement()->Text(), c.text);
        const std::string file = ::testing::TempDir() + "xml_parser_taken.xml";
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(LoadXMLDocument(file)->DocumentElement()->Text(), c.text);
    }
}

// A "\r" past the first lines may stand in any place a line end may: the document reads as the
// one with "\n" there, and an error in it is placed by the normalised lines.
TEST(XMLParser, LateCarriageReturnsReadAsLineEnds)
{
    const std::string pad = "<!--" + std::string(2000, 'p') + "-->";
    const std::string pieces[] = {
        "\r\n<r>a</r>",
        "<r>\r\n<b/>\r</r>\r\n",
        "<r\r\na\r=\r'1'\r\nb=\"x\r\ny\"\r/>",
        "<r>text\r\nmore\rend</r>",
        "<r><!--c\r\nd--><?pi x\r\ny?><![CDATA[e\r\nf]]></r>",
        "<!DOCTYPE r [\r\n<!ENTITY e 'v\r\nw'>\r\n]>\r\n<r>&e;</r>",
        "<r></r\r\n>",
    };
    auto normalised = [](std::string s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\r') {
                out += s[i];
                continue;
            }
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
        return out;
    };
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(ParseText(pad + piece)->SaveToXML(), ParseText(pad + normalised(piece))->SaveToXML());
        std::string bytes = pad + piece;
        auto taken = TXMLDocument::Create();
        taken->LoadFromBytes(std::move(bytes));
        EXPECT_EQ(taken->SaveToXML(), ParseText(pad + normalised(piece))->SaveToXML());
        // A handed-over buffer, with a byte-order mark too: the second parse starts where the
        // text does, not at the buffer's first byte.
        for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
            const std::string text = mark + pad + piece;
            fmx::TByteBuffer buffer(new char[text.size() + 1]);
            std::memcpy(buffer.get(), text.data(), text.size());
            auto buffered = TXMLDocument::Create();
            buffered->LoadFromBuffer(std::move(buffer), text.size());
            EXPECT_EQ(buffered->SaveToXML(), ParseText(pad + normalised(piece))->SaveToXML());
        }
    }
    for (const std::string& bad : {std::string("<r>\r\n\r\n<b></c></r>"), std::string("<r>\r\n</r>\r\n\rx"),
             std::string("<r a='1'\r\nb='2'\r\nb='3'/>"), std::string("<r>\r\n\x01</r>")}) {
        SCOPED_TRACE(bad);
        const std::string message = ParseErrorOf(pad + bad);
        EXPECT_NE(message, "(parsed)");
        EXPECT_EQ(message, ParseErrorOf(pad + normalised(bad)));
    }
}

// The whole tree written back: references and CDATA come out escaped, declarations and
// namespaces as they were, and the text parses again to the same tree.
TEST(XMLParser, SaveWritesTheTreeBack)
{
    auto doc = ParseText("<?xml version=\"1.0\" standalone=\"no\"?><!--top--><r xmlns=\"urn:a\" xmlns:p=\"urn:p\" "
                         "p:a=\"&quot;1&#10;\"><p:c>&lt;<![CDATA[&]]>\r\n</p:c><?pi  data ?><d/></r>");
    const std::string saved = doc->SaveToXML();
    EXPECT_EQ(saved,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!--top-->\n<r xmlns=\"urn:a\" "
        "xmlns:p=\"urn:p\" p:a=\"&quot;1&#10;\"><p:c>&lt;&amp;\n</p:c><?pi data ?><d/></r>\n");
    EXPECT_EQ(ParseText(saved)->SaveToXML(), saved);
}

namespace {

uint32_t Crc(std::string_view s)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// The outline tests/framework_xml/dom_outline.py prints, from our tree.
void Outline(TXMLNode& e, int depth, std::string& out)
{
    out += "E " + std::to_string(depth) + " " + e.NodeName() + " {" + e.NamespaceURI() + "} ";
    TXMLNodeList& attrs = e.AttributeNodes();
    for (int i = 0; i < attrs.Count(); ++i) {
        auto a = attrs[i];
        out += (i ? " " : "") + a->NodeName() + "=" + Hex(Crc(a->Text()));
    }
    out += "\n";
    TXMLNodeList& kids = e.ChildNodes();
    for (int i = 0; i < kids.Count(); ++i) {
        auto c = kids[i];
        const std::string d = std::to_string(depth + 1);
        switch (c->NodeType()) {
        case TNodeType::ntElement: Outline(*c, depth + 1, out); break;
        case TNodeType::ntText: {
            const std::string t = c->Text();
            out += "T " + d + " " + std::to_string(t.size()) + " " + Hex(Crc(t)) + "\n";
            break;
        }
        case TNodeType::ntComment: out += "C " + d + " " + Hex(Crc(c->Text())) + "\n"; break;
        case TNodeType::ntProcessingInstr:
            out += "P " + d + " " + c->NodeName() + " " + Hex(Crc(c->Text())) + "\n";
            break;
        default: out += "? " + d + " " + c->NodeName() + "\n";
        }
    }
}

std::string OutlineOf(TXMLDocument& doc)
{
    std::string out;
    Outline(*doc.DocumentElement(), 0, out);
    return out;
}

std::string FirstDifference(const std::string& a, const std::string& b)
{
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ga = bool(std::getline(sa, la)), gb = bool(std::getline(sb, lb));
        if (!ga && !gb) return {};
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(line) + ": ours \"" + la + "\", Python \"" + lb + "\"";
    }
}

} // namespace

// Every XML file of the public sample models (encodings, entities, comments, namespaces) reads
// to the tree Python's parser reads, and so does our own writing of it.
TEST(XMLParser, CorpusFilesReadLikePythonsParser)
{
    const fs::path corpus = "/usr/share/assimp/models";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "assimp-testmodels not installed";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (e.is_regular_file() && (ext == ".dae" || ext == ".xml")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);

    // A folder of this process's own: test runs of other checkouts may share the temp folder.
    const fs::path work = fs::path(::testing::TempDir()) / ("xml_parser_corpus_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> ours;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto doc = TXMLDocument::Create();
        ASSERT_NO_THROW(doc->LoadFromFile(files[i].string())) << files[i];
        ours.push_back(OutlineOf(*doc));
        const fs::path saved = work / ("saved_" + std::to_string(i) + ".xml");
        std::ofstream(saved, std::ios::binary) << doc->SaveToXML();
        auto again = TXMLDocument::Create();
        again->LoadFromFile(saved.string());
        EXPECT_EQ(OutlineOf(*again), ours.back()) << "written back: " << files[i];
        args.push_back({files[i].string()});
        args.push_back({saved.string()});
    }
    const fs::path script = fs::path(SHAPELOOM_TEST_SOURCE_DIR) / "dom_outline.py";
    const auto runs = test_support::RunScriptCases(script.string(), args, work);
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            const auto& run = runs[2 * i + std::size_t(k)];
            ASSERT_TRUE(run.Ok()) << files[i] << ": " << run.Output.substr(0, 2000);
            EXPECT_EQ(FirstDifference(ours[i], run.Output), "") << (k ? "written back: " : "") << files[i];
        }
    }
    fs::remove_all(work);
}
