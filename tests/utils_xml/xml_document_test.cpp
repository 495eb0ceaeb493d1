#include "lib/utils/xml_document.h"
#include "lib/utils/xml_parser.h"
#include "lib/utils/xml_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <malloc.h>
#include <unistd.h>

using namespace vantrel;

namespace {

namespace fs = std::filesystem;

std::string ParseError(const std::string& xml)
{
    TQd_XmlDocument doc;
    return test_support::MessageOf<EQd_XmlParseError>([&] { doc.loadFromString(xml); });
}

std::string TempPath(const std::string& name)
{
    return (fs::temp_directory_path() / ("shapeloom_xml_" + std::to_string(::getpid()) + "_" + name)).string();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Output of a command, with its exit status.
std::string Capture(const std::string& command, int& status)
{
    test_support::TCommandRun run = test_support::RunCommand(command + " 2>&1");
    status = run.ExitCode();
    std::string out = std::move(run.Output);
    return out;
}

std::string Utf16(const std::string& utf8, bool le, bool bom)
{
    std::u16string u;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<uint8_t>(utf8[i]);
        uint32_t cp;
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            u += static_cast<char16_t>(0xD800 + (cp >> 10));
            u += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            u += static_cast<char16_t>(cp);
        }
    }
    std::string out;
    if (bom) out += le ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : u) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += le ? lo : hi;
        out += le ? hi : lo;
    }
    return out;
}

const std::string kRich =
    "<?xml version=\"1.0\" encoding=\"ENC\"?>\n"
    "<!-- scene of \xC3\xA9t\xC3\xA9 -->\n"
    "<x3d:X3D xmlns:x3d=\"http://www.web3d.org/specifications/x3d\" xmlns:ext=\"urn:ext\" profile=\"Interchange\">\n"
    "  <x3d:Scene ext:tag=\"a &amp; b &lt;c&gt; &quot;q&quot; &apos;s&apos; &#65;&#x1F600;\" xml:lang=\"fr\">\n"
    "    <x3d:Shape DEF='box&#9;1'>caf\xC3\xA9 &lt; \xE6\x97\xA5\xE6\x9C\xAC &amp;&amp; 5 &gt; 3</x3d:Shape>\n"
    "    <![CDATA[raw <markup> & stays]]>\n"
    "    <empty/>\n"
    "    <spaced>&#32;padded&#32;</spaced>\n"
    "  </x3d:Scene>\n"
    "</x3d:X3D>\n";

} // namespace

TEST(XmlDocument, ParsesDeclarationElementsAttributesAndText)
{
    TQd_XmlDocument doc;
    doc.loadFromString("<?xml version=\"1.0\"?><a x=\"1\"><b/>text</a>");
    TQd_XmlElement* root = doc.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), qdDocument);
    EXPECT_EQ(root->name(), "xml");
    EXPECT_EQ(root->attribute_raw("version"), "1.0");
    ASSERT_EQ(root->nodes()->Count(), 1);
    TQd_XmlElement* a = root->find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->attribute_raw("x"), "1");
    EXPECT_EQ(a->getRawValue(), "text");
    TQd_XmlElement* b = a->find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->closed());
    EXPECT_EQ(doc.node_count(), 4);

    // Without a declaration the document element is the root.
    for (const char* text : {"<a><b/></a>", "<!-- first -->\n<a><b/></a>\n<!-- last -->"}) {
        TQd_XmlDocument bare;
        bare.loadFromString(text);
        ASSERT_NE(bare.root(), nullptr) << text;
        EXPECT_EQ(bare.root()->kind(), qdDefault);
        EXPECT_EQ(bare.root()->name(), "a");
        ASSERT_NE(bare.root()->find("b"), nullptr);
        EXPECT_EQ(bare.root()->find("b")->parent(), bare.root());
        EXPECT_EQ(bare.saveToString(false), "<a><b /></a>");
    }
    EXPECT_THROW(doc.loadFromString("<?xml version=\"1.0\"?><c/>"), EQd_XmlParseError); // header already exists
}

TEST(XmlDocument, ParseErrorsSayWhatAndWhere)
{
    EXPECT_EQ(ParseError("<?xml version=\"1.0\"?><a></b>"),
        "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 27]");
    struct Case {
        const char* xml;
        const char* message;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><a x=1/>", "invalid character ["},
        {"<?xml version=\"1.0\"?><a x:y=\"1\" xmlns:x=\"u\"/>", "namespace \"x\" not defined for attribute \"y\" ["},
        {"<?xml version=\"1.0\"?><p:a/>", "namespace \"p\" not defined for tag \"a\" ["},
        {"<?xml version=\"1.0\"?><a>", "tag \"a\" not closed ["},
        {"<?xml version=\"1.0\"?><a", "unexpected end of data (#$FFFF) ["},
        {"<?xml version=\"1.0\"?><a x=\"1", "unexpected end of data (#$FFFF) ["},
        {"<?xml version=\"1.0\"?><a ?>", "invalid charater \"?\" - only allowed for xml header tag ["},
        {"<?xml version=\"1.0\"?><!- x -->", "\"<!--\" expected for valid comment, but \"<!-\" found ["},
        {"<?xml version=\"1.0\"?><!-- never closed", "invalid character found - \"-\" expected ["},
        {"<?xml version=\"1.0\"?><![CDATX[x]]>", "invalid character - \"CDATA[\" expected behind \"<![\" ["},
        {"<?xml version=\"1.0\"?><!DOCTYP x>",
            "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found ["},
        {"> <a/>", "invalid character \">\" found ["},
        {"<a/><b/>", "only one document element allowed ["},
        {"<a/><?xml version=\"1.0\"?>", "xml header already exist ["},
        {"<?xml version=\"1.0\"?><>", "invalid char in tag name ["},
        {"<?xml version=\"1.0\"?><p:>", "incomplete namespace declaration \"p\" for tag name ["},
        {"<?xml version=\"1.0\"?><a =\"1\"/>", "missing attribute name - invalid character found ["},
        {"<?xsl version=\"1.0\"?>", "xml header expected ["},
        {"<?xml:x version=\"1.0\"?>", "namespace declaration not allowed for xml core node ["},
        {"<?xml version=\"1.0\"?><a/><?xml?>", "xml header already exist ["},
        {"<?xml version=\"1.0\"?><a x y=\"1\"/>", "invalid character while parsing attribute \"x\" ["},
    };
    for (const Case& c : cases) {
        std::string got = ParseError(c.xml);
        EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.xml << " gave: " << got;
    }
    // A prefix declared before its use on the same element is fine.
    EXPECT_EQ(ParseError("<?xml version=\"1.0\"?><a xmlns:x=\"u\" x:y=\"1\"/>"), test_support::kNoException);

    // The file name goes into the message.
    std::string path = TempPath("bad.xml");
    WriteFile(path, "<?xml version=\"1.0\"?><a></b>");
    TQd_XmlDocument doc;
    const std::string raised = test_support::MessageOf<EQd_XmlParseError>([&] { doc.loadFromFile(path); });
    EXPECT_NE(raised.find("[\"" + path + "\" at 27]"), std::string::npos) << raised;
    std::remove(path.c_str());
}

TEST(XmlDocument, EntitiesDecodeAndWhatIsWrittenReadsBack)
{
    TQd_XmlDocument doc;
    doc.loadFromString("<?xml version=\"1.0\"?><a t=\"&lt;x&gt; &amp; &quot;q&quot; &apos;s&apos; &#65;&#x42;\">"
                       "a &lt; b &amp;&amp; c &unknown; AT&T &#0; &#xD800;</a>");
    TQd_XmlElement* a = doc.root()->find("a");
    EXPECT_EQ(a->attribute_raw("t"), "<x> & \"q\" 's' AB");
    EXPECT_EQ(a->getRawValue(), "a < b && c &unknown; AT&T &#0; &#xD800;");

    std::string once = doc.saveToString(false);
    EXPECT_EQ(once,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<a t=\"&lt;x> &amp; &quot;q&quot; &apos;s&apos; AB\">"
        "a &lt; b &amp;&amp; c &amp;unknown; AT&amp;T &amp;#0; &amp;#xD800;</a>");
    TQd_XmlDocument again;
    again.loadFromString(once);
    EXPECT_EQ(again.root()->find("a")->getRawValue(), a->getRawValue());
    EXPECT_EQ(again.saveToString(false), once);

    // Blanks at the ends of a value, and line breaks in attributes, survive the trip.
    TQd_XmlDocument built;
    built.setRoot(std::make_unique<TQd_XmlElement>(&built, nullptr, "", "xml"));
    built.root()->setKind(qdDocument);
    auto* e = new TQd_XmlElement(&built, built.root(), "", "e");
    e->setRawValue("  two\tsides \n");
    e->setAttribute_raw("v", "line1\nline2\ttab");
    TQd_XmlDocument read;
    read.loadFromString(built.saveToString());
    EXPECT_EQ(read.root()->find("e")->getRawValue(), "  two\tsides \n");
    EXPECT_EQ(read.root()->find("e")->attribute_raw("v"), "line1\nline2\ttab");
}

// Text and values are scanned many bytes at a time: one byte that needs care (an entity, a
// character beyond ASCII, a stray byte, a NUL, the closing quote's twin) at every place of
// runs that end before, at and after a block boundary, with blanks around the text.
// Long texts of entities of every kind, side by side in a mixed order, in a value and in
// element text: each piece reads as the table says, whatever stands around it (a stray "&"
// before a reference, a ";" a dozen characters on). Thousands of stray "&" with no ";" behind
// them are among them, which a look for the ";" to the end of the text would make quadratic.
TEST(XmlDocument, ManyEntitiesOfEveryKindDecodeInALongText)
{
    struct TCase {
        const char* Raw;
        const char* Read;
    };
    const TCase kPieces[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&#65;", "A"},
        {"&#0065;", "A"},
        {"&#x41;", "A"},
        {"&#xe9;", "\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#xFFFFFF;", "&#xFFFFFF;"}, // beyond Unicode
        {"&#1114112;", "&#1114112;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"}, // a surrogate
        {"&#X41;", "&#X41;"},     // the "x" is lower case only
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&unknown;", "&unknown;"},
        {"&AMP;", "&AMP;"},
        {"&;", "&;"},
        {"&amp", "&amp"}, // unterminated
        {"& ", "& "},
        {"&", "&"},
        {"&&amp;", "&&"},
        {"&amp;#65;", "&#65;"},               // decoded once
        {"&#0000000065;", "A"},               // eleven characters before the ";"
        {"&#00000000065;", "&#00000000065;"}, // one too many
        {"x;", "x;"},
        {"plain text ", "plain text "},
    };
    constexpr size_t kCount = std::size(kPieces);
    std::string raw = "x", read = "x";
    uint32_t state = 12345;
    while (raw.size() < 300000) {
        state = state * 1103515245u + 12345u;
        const TCase& c = kPieces[(state >> 16) % kCount];
        raw += c.Raw;
        read += c.Read;
        // Stray "&" in bulk now and then: the look for a ";" must stay near each.
        if ((state >> 8) % 64 == 0)
            for (int k = 0; k < 200; ++k) raw += "& ", read += "& ";
    }
    raw += "x", read += "x";
    ASSERT_EQ(raw.find('"'), std::string::npos);

    TQd_XmlDocument doc;
    doc.loadFromString("<r v=\"" + raw + "\">" + raw + "</r>");
    EXPECT_TRUE(doc.root()->attribute_raw("v") == read);
    EXPECT_TRUE(doc.root()->getRawValue() == read);

    // Each piece alone at the very end of a value and of a text, where a reference may be cut.
    for (const TCase& c : kPieces) {
        SCOPED_TRACE(c.Raw);
        TQd_XmlDocument one;
        one.loadFromString(std::string("<r v=\"") + c.Raw + "\">x" + c.Raw + "</r>");
        EXPECT_EQ(one.root()->attribute_raw("v"), c.Read);
        std::string text = std::string("x") + c.Read;
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
        EXPECT_EQ(one.root()->getRawValue(), text);
    }
}

TEST(XmlDocument, EveryByteThatNeedsCareIsSeenAtEveryPlaceOfALongRun)
{
    struct TCase {
        const char* Raw;
        const char* Read;
    };
    const TCase kText[] = {{"&amp;", "&"}, {"&#x20AC;", "\xE2\x82\xAC"}, {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"}, {"]]>", "]]>"}, {"&bogus", "&bogus"}};
    const TCase kValue[] = {{"&lt;", "<"}, {"\xE2\x82\xAC", "\xE2\x82\xAC"}, {"\xC0", "\xEF\xBF\xBD"}, {"'", "'"},
        {std::string_view("\0", 1).data(), ""}, {"\t", "\t"}};
    for (size_t length : {1u, 15u, 16u, 17u, 31u, 33u}) {
        for (size_t at = 0; at <= length; ++at) {
            const std::string before(at, 'a'), after(length - at, 'b');
            for (const TCase& c : kText) {
                SCOPED_TRACE(testing::Message() << "text " << length << " at " << at << ": " << c.Raw);
                TQd_XmlDocument doc;
                doc.loadFromString("<r> \n" + before + c.Raw + after + "\t </r>");
                EXPECT_EQ(doc.root()->getRawValue(), before + c.Read + after);
            }
            for (const TCase& c : kValue) {
                // A NUL is kept in a value (the text of the case ends at it).
                const bool nul = *c.Raw == 0;
                const std::string raw = nul ? std::string(1, '\0') : c.Raw, read = nul ? raw : c.Read;
                SCOPED_TRACE(testing::Message() << "value " << length << " at " << at << ": " << raw);
                TQd_XmlDocument doc;
                doc.loadFromString("<r v=\"" + before + raw + after + "\" w='" + after + "'/>");
                EXPECT_EQ(doc.root()->attribute_raw("v"), before + read + after);
                EXPECT_EQ(doc.root()->attribute_raw("w"), after);
            }
        }
    }
    // A NUL ends element text, long run or short: the element is then never closed.
    for (size_t at : {0u, 5u, 16u, 20u})
        EXPECT_NE(ParseError("<r>" + std::string(at, 'x') + std::string(1, '\0') + "yy</r>").find("not closed"),
            std::string::npos);
}

TEST(XmlDocument, CommentsCdataAndDocTypeAreKeptButNeverFollowed)
{
    TQd_XmlDocument doc;
    doc.loadFromString("<?xml version=\"1.0\"?>"
                       "<!DOCTYPE r [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> <!ENTITY y \"a>b\"> ]>"
                       "<r><!-- c --><![CDATA[<raw> & ]]>&x;&y;</r>");
    TQd_XmlElement* root = doc.root();
    ASSERT_EQ(root->nodes()->Count(), 2);
    TQd_XmlElement* dt = (*root->nodes())[0];
    EXPECT_EQ(dt->kind(), qdDocType);
    EXPECT_NE(dt->getRawValue().find("ENTITY y \"a>b\""), std::string::npos);
    TQd_XmlElement* r = root->find("r");
    EXPECT_EQ(r->getRawValue(), "&x;&y;"); // nothing expanded
    TQd_XmlElement* c = (*r->nodes())[0];
    EXPECT_EQ(c->kind(), qdComment);
    EXPECT_EQ(c->getRawValue(), " c ");
    EXPECT_EQ((*r->nodes())[1]->kind(), qdData);
    EXPECT_EQ((*r->nodes())[1]->getRawValue(), "<raw> & ");
    // Written back as it was read, so that a document saved again keeps its declaration.
    EXPECT_EQ(doc.saveToString(false),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<!DOCTYPE r [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> <!ENTITY y \"a>b\"> ]>"
        "<r>&amp;x;&amp;y;<!-- c --><![CDATA[<raw> & ]]></r>");
}

TEST(XmlDocument, WellFormedMarkupOnceRefused)
{
    // ">" is plain text in content and in attribute values.
    TQd_XmlDocument gt;
    gt.loadFromString("<?xml version=\"1.0\"?><a x=\"1>0\" y='>'>3 > 2 >> 1</a>");
    TQd_XmlElement* a = gt.root()->find("a");
    EXPECT_EQ(a->getRawValue(), "3 > 2 >> 1");
    EXPECT_EQ(a->attribute_raw("x"), "1>0");
    EXPECT_EQ(a->attribute_raw("y"), ">");
    TQd_XmlDocument again;
    again.loadFromString(gt.saveToString(false));
    EXPECT_EQ(again.root()->find("a")->getRawValue(), "3 > 2 >> 1");

    // Quotes inside comments of the internal subset start no literal.
    TQd_XmlDocument dtd;
    dtd.loadFromString("<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE r [\n  <!-- can't be a literal -->\n  <!ELEMENT r (#PCDATA)>\n  <!-- \"odd -->\n]>\n"
                       "<r>it's fine</r>");
    ASSERT_EQ(dtd.root()->nodes()->Count(), 2);
    EXPECT_EQ((*dtd.root()->nodes())[0]->kind(), qdDocType);
    EXPECT_NE((*dtd.root()->nodes())[0]->getRawValue().find("<!ELEMENT r (#PCDATA)>"), std::string::npos);
    ASSERT_NE(dtd.root()->find("r"), nullptr);
    EXPECT_EQ(dtd.root()->find("r")->getRawValue(), "it's fine");
}

TEST(XmlDocument, RichDocumentsInEveryEncodingPassXmllintAndRoundTrip)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto rich = [](const char* enc) {
        std::string s = kRich;
        s.replace(s.find("ENC"), 3, enc);
        return s;
    };
    std::vector<Case> cases = {
        {"utf8", rich("UTF-8")},
        {"utf8-bom", "\xEF\xBB\xBF" + rich("UTF-8")},
        {"utf16le-bom", Utf16(rich("UTF-16"), true, true)},
        {"utf16be-bom", Utf16(rich("UTF-16"), false, true)},
        {"utf16le", Utf16(rich("UTF-16LE"), true, false)},
        {"utf16be", Utf16(rich("UTF-16BE"), false, false)},
    };
    // xmllint takes all the files of a step in one run.
    auto quoted = [](const std::vector<std::string>& files) {
        std::string list;
        for (const auto& f : files) list += " '" + f + "'";
        return list;
    };
    std::vector<std::string> inputs;
    for (const Case& c : cases) {
        inputs.push_back(TempPath(std::string(c.name) + "-in.xml"));
        WriteFile(inputs.back(), c.bytes);
    }
    int status = 0;
    std::string lint = Capture("xmllint --noout" + quoted(inputs), status);
    ASSERT_EQ(status, 0) << "the fixtures themselves: " << lint;

    std::string reference;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        TQd_XmlDocument doc;
        doc.loadFromFile(inputs[i]);
        TQd_XmlElement* scene = doc.root()->find("X3D")->find("Scene");
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->attribute_raw("ext:tag"), "a & b <c> \"q\" 's' A\xF0\x9F\x98\x80");
        EXPECT_EQ(scene->find("Shape")->getRawValue(), "caf\xC3\xA9 < \xE6\x97\xA5\xE6\x9C\xAC && 5 > 3");
        EXPECT_EQ(scene->find("spaced")->getRawValue(), " padded ");

        for (bool beautify : {true, false}) {
            outputs.push_back(TempPath(std::string(cases[i].name) + (beautify ? "-pretty.xml" : "-flat.xml")));
            doc.saveToFile(outputs.back(), beautify);
            TQd_XmlDocument second;
            second.loadFromFile(outputs.back());
            EXPECT_EQ(second.saveToString(beautify), doc.saveToString(beautify));
            if (beautify) {
                if (reference.empty()) reference = doc.saveToString(true);
                EXPECT_EQ(doc.saveToString(true), reference);
            }
        }
    }

    std::string lintOut = Capture("xmllint --noout" + quoted(outputs), status);
    EXPECT_EQ(status, 0) << lintOut;
    // Each file's two attributes, a line a file (neither value holds a line end or a "|").
    const std::string values = Capture("xmllint --xpath 'concat(string(//*[local-name()=\"Scene\"]/@*[local-name()="
                                       "\"tag\"]), \"|\", string(//*[local-name()=\"Shape\"]/@DEF))'" +
            quoted(outputs),
        status);
    EXPECT_EQ(status, 0) << values;
    std::istringstream lines(values);
    for (const auto& output : outputs) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "a & b <c> \"q\" 's' A\xF0\x9F\x98\x80|box\t1") << output;
    }
    for (const auto& f : inputs) std::remove(f.c_str());
    for (const auto& f : outputs) std::remove(f.c_str());
}

TEST(XmlDocument, HostileInputEndsInParseErrors)
{
    std::string doc = kRich;
    doc.replace(doc.find("ENC"), 3, "UTF-8");
    for (size_t cut = 0; cut < doc.size(); cut += 3) {
        TQd_XmlDocument d;
        try {
            d.loadFromString(doc.substr(0, cut));
        } catch (const EQd_XmlParseError&) { }
    }
    uint32_t x = 7;
    for (int round = 0; round < 200; ++round) {
        std::string g = doc;
        for (int k = 0; k < 8; ++k) {
            x = x * 1103515245u + 12345u;
            g[(x >> 8) % g.size()] = static_cast<char>(x >> 24);
        }
        TQd_XmlDocument d;
        try {
            d.loadFromString(g);
            d.saveToString();
        } catch (const EQd_XmlParseError&) {
        } catch (const EQd_XmlStoringError&) { }
    }
    std::string deep = "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_NE(ParseError(deep).find("nested too deeply"), std::string::npos);
}

TEST(XmlDocument, EveryCutOfADocumentRaisesTheParseError)
{
    // A document cut anywhere before the end of its document element is an error, never a
    // smaller document; only the empty cut loads, as nothing.
    const char* const docs[] = {
        R"(<?xml version="1.0"?><a x="1"><b>text</b><c y='2'/></a>)",
        R"(<?xml-stylesheet href="s.css"?><!DOCTYPE r [<!ENTITY e "v">]><r><!-- c --><e/></r>)",
        R"(<p:a xmlns:p="urn:p" p:x='1'><![CDATA[<d>]]>t&amp;u</p:a>)",
        "<?xml version=\"1.0\"?><\xC3\xA9 a=\"\xC3\xBC\">\xE6\x97\xA5\xF0\x9F\x98\x80</\xC3\xA9>",
    };
    for (const std::string doc : docs) {
        {
            TQd_XmlDocument whole;
            whole.loadFromString(doc);
            ASSERT_NE(whole.root(), nullptr) << doc;
        }
        TQd_XmlDocument empty;
        empty.loadFromString("");
        EXPECT_EQ(empty.root(), nullptr);
        for (size_t n = 1; n < doc.size(); ++n) {
            TQd_XmlDocument d;
            EXPECT_NE(test_support::MessageOf<EQd_XmlParseError>([&] { d.loadFromString(doc.substr(0, n)); }),
                test_support::kNoException)
                << "cut at " << n << ": " << doc.substr(0, n);
        }
    }
    EXPECT_EQ(ParseError("<?xml version=\"1.0\"?>").rfind("document element expected [", 0), 0u);
    EXPECT_EQ(ParseError("<!-- only a comment -->").rfind("document element expected [", 0), 0u);
    EXPECT_EQ(ParseError("<a/><").rfind("unexpected end of data (#$FFFF) [", 0), 0u);
}

namespace {
class TShapeElement : public TQd_XmlElement
{
public:
    using TQd_XmlElement::TQd_XmlElement;
};
} // namespace

TEST(XmlDocument, CallbacksMakeTheReadersOwnClasses)
{
    TQd_XmlDocument doc;
    std::vector<std::string> seen;
    doc.onCreateNode = [&](TQd_XmlDocument* d, TQd_StreamReader* r, TQd_XmlNode* current, const std::string& ns,
                           const std::string& name, TQd_XmlNodeKind kind, TQd_XmlNode*& node) {
        seen.push_back(name);
        if (kind == qdDefault && name == "Shape") node = new TShapeElement(d, current, ns, name);
        if (kind == qdAttribute && name == "size") {
            auto* a = new TQd_XmlAttribute(d, current, ns, name);
            d->parseAttributeValue(r, a);
            a->setRawValue(a->getRawValue() + "!");
            node = a;
        }
    };
    doc.loadFromString("<?xml version=\"1.0\"?><Scene><Group><Shape size=\"2\"><Box/></Shape></Group></Scene>");
    auto* group = doc.root()->find("Scene")->find("Group");
    auto* shape = group->find<TShapeElement>();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->attribute_raw("size"), "2!");
    EXPECT_EQ(shape->find("Box")->searchUpwardsForNode<TShapeElement>(), shape);
    EXPECT_EQ(shape->find("Box")->searchUpwardsForNode("Scene"), doc.root()->find("Scene"));
    EXPECT_EQ(seen, (std::vector<std::string>{"xml", "version", "Scene", "Group", "Shape", "size", "Box"}));
}

// Closing tags are matched where their name lies when it is plain ASCII, and read as before
// otherwise (a name beyond ASCII, one cut after its prefix): the same documents close, the same
// messages name what was found, at the same place.
TEST(XmlDocument, ClosingTagsMatchOrSayWhatTheyFound)
{
    const std::pair<std::string, std::string> kCases[] = {
        {"<a></a>", ""},
        {"<a></ a\t>", ""},
        {"<p:a xmlns:p='u'></p:a>", ""},
        {"<\xC3\xA9l></\xC3\xA9l>", ""},
        {"<p:\xC3\xA9 xmlns:p='u'></p:\xC3\xA9>", ""},
        {"<a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 6]"},
        {"<ab></a>", "failed to close tag \"ab\" - closing tag \"a\" found instead [\"\" at 7]"},
        {"<a></ab>", "failed to close tag \"a\" - closing tag \"ab\" found instead [\"\" at 7]"},
        {"<a></a:>", "failed to close tag \"a\" - closing tag \"a:\" found instead [\"\" at 7]"},
        {"<x:a xmlns:x='u'></a>", "failed to close tag \"x:a\" - closing tag \"a\" found instead [\"\" at 20]"},
        {"<p:a xmlns:p='u'></q:a>", "failed to close tag \"p:a\" - closing tag \"q:a\" found instead [\"\" at 22]"},
        {"<a></a\xC3\xA9>", "failed to close tag \"a\" - closing tag \"a\xC3\xA9\" found instead [\"\" at 7]"},
        {"<a></a:\xF0\x9F\x98\x80>",
            "failed to close tag \"a\" - closing tag \"a:\xF0\x9F\x98\x80\" found instead [\"\" at 9]"},
        {"<a></a", "invalid character in closing tag a [\"\" at 7]"},
        {"<a></a x>", "invalid character in closing tag a [\"\" at 8]"},
    };
    for (const auto& [text, message] : kCases) {
        SCOPED_TRACE(text);
        if (message.empty())
            EXPECT_EQ(ParseError(text), test_support::kNoException);
        else
            EXPECT_EQ(ParseError(text), message);
    }
}

// Names are scanned many bytes at a time: names of every length across the blocks end at the
// first character that is none of theirs (those just beside the letters and digits among them),
// keep a character beyond ASCII at any place, and read the same in a closing tag.
TEST(XmlDocument, NamesOfEveryLengthEndAtTheirFirstStop)
{
    const std::string kNameChars = "azAZmM09_-.";
    const char kStops[] = {'@', '[', '`', '{', '\x7F', '^', ';', '!', '~', ','};
    for (size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (size_t i = 0; i < length; ++i) name += kNameChars[(i * 7 + length) % kNameChars.size()];
        if (name[0] == '-' || name[0] == '.' || (name[0] >= '0' && name[0] <= '9')) name[0] = 'n';
        SCOPED_TRACE(name);
        TQd_XmlDocument plain;
        plain.loadFromString("<" + name + "/>");
        EXPECT_EQ(plain.root()->name(), name);
        EXPECT_EQ(ParseError("<" + name + "></" + name + ">"), test_support::kNoException);
        for (const char stop : kStops) {
            SCOPED_TRACE(testing::Message() << "stop " << int(stop));
            EXPECT_EQ(ParseError("<" + name + stop + "y/>"),
                "missing attribute name - invalid character found [\"\" at " + std::to_string(1 + length) + "]");
            EXPECT_EQ(ParseError("<" + name + "></" + name + stop + ">"),
                "invalid character in closing tag " + name + " [\"\" at " + std::to_string(2 * length + 5) + "]");
        }
        // A character beyond ASCII at every place is part of the name.
        for (size_t at = 0; at <= length; ++at) {
            const std::string wide = name.substr(0, at) + "\xC3\xA9" + name.substr(at);
            TQd_XmlDocument doc;
            doc.loadFromString("<" + wide + " v='1'></" + wide + ">");
            EXPECT_EQ(doc.root()->name(), wide) << at;
        }
    }
}

// A callback that does not read the position (callbackReadsPosition cleared) gets the same
// tree and the same messages, positions included: errors in a value its callback reads, in a
// value the document reads, and in markup behind text beyond ASCII.
TEST(XmlDocument, CallbacksThatReadNoPositionLeaveTreeAndMessagesAsTheyWere)
{
    struct TCase {
        std::string Text;
        bool Fails;
    };
    const TCase kCases[] = {
        {"<?xml version=\"1.0\"?><a x=\"\xC3\xA9\xF0\x9F\x98\x80\" size=\"1\"><b size=\"22\">t\xE2\x82\xAC</b></a>",
            false},
        {"<a size=\"\xF0\x9F\x98\x80\"><b size=</b></a>", true},         // in a value the callback reads
        {"<a x=\"\xC3\xA9\"><b other=\"1\" y=></b></a>", true},          // in a value the document reads
        {"<a>\xE2\x82\xAC\xF0\x9F\x98\x80<b size=\"1\"></c></a>", true}, // in markup
        {"<a size=\"1\" size", true},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Text);
        std::string results[2];
        for (const bool reads : {true, false}) {
            TQd_XmlDocument doc;
            doc.callbackReadsPosition = reads;
            doc.onCreateNode = [](TQd_XmlDocument* d, TQd_StreamReader* r, TQd_XmlNode* current, const std::string& ns,
                                   const std::string& name, TQd_XmlNodeKind kind, TQd_XmlNode*& node) {
                if (kind != qdAttribute || name != "size") return;
                auto* a = new TQd_XmlAttribute(d, current, ns, name);
                d->parseAttributeValue(r, a);
                node = a;
            };
            std::string& out = results[reads ? 0 : 1];
            out = test_support::MessageOf<EQd_XmlParseError>([&] { doc.loadFromString(c.Text); });
            if (out == test_support::kNoException) out = doc.saveToString(false);
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(results[0].find("\" at ") != std::string::npos, c.Fails) << results[0];
    }
}

TEST(XmlDocument, LongValuesTakenWhereTheyLieKeepTheReadersPosition)
{
    // Long values, one plain (taken as it stands) and one with a character beyond ASCII deep
    // inside it (which the reader must refuse to hand over as it stands), between characters
    // of two and four bytes: the position at each later attribute counts UTF-16 units of all
    // the text before it, counted here by hand from the bytes.
    const std::string plain(1000, '7'), mixed = std::string(700, '1') + "\xC3\xA9" + std::string(300, '2');
    const std::string text =
        "<a \xC3\xA9=\"\xF0\x9F\x98\x80\" p=\"" + plain + "\" q=\"" + mixed + "\" r=\"1\" s=\"x\"/>";
    const auto unitsBefore = [&](const std::string& AMark) {
        const size_t end = text.find(AMark) + AMark.size();
        int64_t units = 0;
        for (size_t i = 0; i < end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
        }
        return units;
    };
    TQd_XmlDocument doc;
    std::vector<std::pair<std::string, int64_t>> positions;
    std::vector<std::string> taken;
    doc.onCreateNode = [&](TQd_XmlDocument* d, TQd_StreamReader* r, TQd_XmlNode* current, const std::string& ns,
                           const std::string& name, TQd_XmlNodeKind kind, TQd_XmlNode*& node) {
        if (kind != qdAttribute) return;
        positions.emplace_back(name, r->position());
        auto* a = new TQd_XmlAttribute(d, current, ns, name);
        node = a;
        std::string_view value;
        if (d->takeAttributeText(r, 256, value))
            taken.emplace_back(value);
        else
            d->parseAttributeValue(r, a);
    };
    doc.loadFromString(text);
    EXPECT_EQ(taken, std::vector<std::string>{plain});
    EXPECT_EQ(doc.root()->attribute_raw("q"), mixed);
    ASSERT_EQ(positions.size(), 5u);
    EXPECT_EQ(positions[1], std::make_pair(std::string("p"), unitsBefore(" p")));
    EXPECT_EQ(positions[2], std::make_pair(std::string("q"), unitsBefore(" q")));
    EXPECT_EQ(positions[3], std::make_pair(std::string("r"), unitsBefore(" r")));
    EXPECT_EQ(positions[4], std::make_pair(std::string("s"), unitsBefore(" s")));
}

namespace {

// A stream (not in memory) that claims a size of its own and hands out at most AStep bytes a
// read, as a pipe or a file growing under the reader would.
class TClaimingStream : public fmx::TStream
{
public:
    TClaimingStream(std::string AData, int64_t AClaimed, int64_t AStep)
        : FData(std::move(AData)), FClaimed(AClaimed), FStep(AStep)
    { }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::min({count, FStep, static_cast<int64_t>(FData.size()) - FPosition});
        if (n <= 0) return 0;
        std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, fmx::TSeekOrigin origin) override
    {
        if (origin == fmx::TSeekOrigin::soBeginning) FPosition = offset;
        if (origin == fmx::TSeekOrigin::soCurrent) FPosition += offset;
        return FPosition;
    }
    int64_t GetSize() override { return FClaimed; }

private:
    std::string FData;
    int64_t FClaimed, FStep;
    int64_t FPosition = 0;
};

} // namespace

TEST(XmlDocument, AStreamIsReadWholeWhateverSizeItClaims)
{
    // Past a 64 KiB probe and a doubling of the buffer, so that a growth is seen at its seams.
    std::string text = "<a v=\"";
    while (text.size() < 300000) text += "12345 ";
    text += "\"><b>tail</b></a>";
    const int64_t size = static_cast<int64_t>(text.size());
    const struct {
        int64_t Claimed, Step;
    } cases[] = {{size, size}, {size, 1000}, {0, size}, {-1, 4096}, {1, 70000}, {size - 1, size}, {size + 5000, 777}};
    for (const auto& c : cases) {
        SCOPED_TRACE("claimed " + std::to_string(c.Claimed) + ", step " + std::to_string(c.Step));
        TClaimingStream stream(text, c.Claimed, c.Step);
        TQd_XmlDocument doc;
        doc.loadFromStream(&stream);
        ASSERT_NE(doc.root(), nullptr);
        EXPECT_EQ(doc.root()->attribute_raw("v"), text.substr(6, text.find('"', 6) - 6));
        ASSERT_NE(doc.root()->find("b"), nullptr);
        EXPECT_EQ(doc.root()->find("b")->getRawValue(), "tail");
    }
    // A stream cut short still ends in the parse error of the cut.
    TClaimingStream cut(text.substr(0, text.size() - 3), size, 4096);
    TQd_XmlDocument doc;
    EXPECT_THROW(doc.loadFromStream(&cut), EQd_XmlParseError);
}

// A long value a callback takes and gives back: its whole pages read as zeros after where the
// document's buffer is a mapping of its own (glibc), while the parse reads everything after it
// as if nothing went, positions and messages included; nothing goes of a text the document did
// not read itself, nor of text the parse has not passed.
TEST(XmlDocument, GivenBackTextLeavesTheRestOfTheParseAsItWas)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20); // the document's buffer a mapping of its own
#endif
    const std::string value(size_t(3) << 20, '5'), after = "after \xC3\xA9\xF0\x9F\x98\x80";
    const std::string head = "<a \xC3\xA9=\"\xF0\x9F\x98\x80\" p=\"" + value + "\" q=\"" + after + "\">";
    struct TRun {
        std::string Middle; // of the value, read right after it was given back
        std::vector<int64_t> Positions;
        std::string Message;
    };
    const auto load = [&](const std::string& AText, bool AFromFile, bool AGiveBack) {
        TRun run;
        TQd_XmlDocument doc;
        doc.onCreateNode = [&](TQd_XmlDocument* d, TQd_StreamReader* r, TQd_XmlNode* current, const std::string& ns,
                               const std::string& name, TQd_XmlNodeKind kind, TQd_XmlNode*& node) {
            run.Positions.push_back(r->position());
            if (kind != qdAttribute) return;
            auto* a = new TQd_XmlAttribute(d, current, ns, name);
            node = a;
            std::string_view taken;
            if (!d->takeAttributeText(r, 4096, taken)) {
                d->parseAttributeValue(r, a);
                return;
            }
            // Asked past the value too, into text the parse has still to read: that part stays.
            if (AGiveBack) d->releaseText(std::string_view(taken.data(), taken.size() + 8192), 0);
            run.Middle = std::string(taken.substr(taken.size() / 2, 8));
        };
        const std::string path = TempPath("given_back.xml");
        WriteFile(path, AText);
        try {
            if (AFromFile)
                doc.loadFromFile(path);
            else
                doc.loadFromString(AText);
            EXPECT_EQ(doc.root()->attribute_raw("q"), after);
            EXPECT_EQ(doc.root()->find("b")->getRawValue(), "text");
        } catch (const EQd_XmlParseError& e) {
            run.Message = e.Message();
        }
        std::remove(path.c_str());
        return run;
    };
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::string zeros(8, '\0');
#else
    const std::string zeros = "55555555"; // a heap without glibc's block headers keeps everything
#endif
    for (const std::string tail : {"<b r=\"2\">text</b></a>", "<b r=\"2\"></c></a>"}) {
        SCOPED_TRACE(tail);
        const TRun kept = load(head + tail, true, false), given = load(head + tail, true, true);
        EXPECT_EQ(kept.Middle, "55555555");
        EXPECT_EQ(given.Middle, zeros);
        EXPECT_EQ(given.Positions, kept.Positions);
        EXPECT_EQ(given.Message, kept.Message);
        // The caller's own string: nothing of it goes.
        const TRun fromString = load(head + tail, false, true);
        EXPECT_EQ(fromString.Middle, "55555555");
        EXPECT_EQ(fromString.Positions, kept.Positions);
    }
    EXPECT_NE(load(head + "<b r=\"2\"></c></a>", true, true).Message.find("closing tag \"c\" found instead"),
        std::string::npos);
}
