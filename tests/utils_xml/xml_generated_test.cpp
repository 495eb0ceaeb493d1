// Generated documents, well-formed and broken, with text beyond ASCII, stray bytes, entities
// and every construct: what the document makes of each (its text written back, or the error
// with its position) must stay what the committed digests record. The digests were taken
// from the reader that decoded the whole text into UTF-16 first.
#include "lib/utils/xml_document.h"
#include "lib/utils/xml_parser.h"
#include "framework/core/utf8.h"

#include "tests/support/golden_digests.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The texts' own stream of the shared generator.
struct TRandom : test_support::TRandom {
    // The second argument is the same for each seed, so a document depends on its seed alone.
    explicit TRandom(uint32_t seed) : test_support::TRandom(seed, 1) { }
};

// Pieces of text: ASCII, two-, three- and four-byte characters, bytes that form no character,
// U+FFFF (which the reader takes as the end), entities known and unknown.
const char* const kTextPieces[] = {
    "abc",
    " ",
    "\t\r\n",
    "x y",
    "caf\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xC3",
    "\x80",
    "\xE2\x82",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "\xF4\x90\x80\x80",
    "\xFF",
    "\xEF\xBF\xBD",
    "&amp;",
    "&lt;",
    "&#x20AC;",
    "&#128512;",
    "&bogus;",
    "&",
    "&#0;",
    ">",
    "1.5",
    "\xEF\xBF\xBF",
    "]]",
    "--",
    "'",
    "\"",
};

// The last name ends in a lead byte without its continuation, so whatever follows the name in the
// tag comes right after a broken character.
const char* const kNames[] = {
    "a", "node", "Shape", "x-y.z", "_n1", "\xC3\xA9l", "\xE2\x82\xAC", "\xF0\x9F\x98\x80s", "n\xC3"};

// Text without the given quote character (none when 0).
std::string Text(TRandom& r, int pieces, char quote = 0)
{
    std::string s;
    while (pieces > 0) {
        const char* p = kTextPieces[r.Below(std::size(kTextPieces))];
        // A piece holding the quote is drawn again without being counted, so the result still has
        // the requested number of pieces and cannot end an attribute value early.
        if (quote && std::strchr(p, quote)) continue;
        s += p;
        --pieces;
    }
    return s;
}

std::string Name(TRandom& r) { return kNames[r.Below(std::size(kNames))]; }

// Appends one element and, by recursion, its content. The prefixes list holds what the enclosing
// elements declared; it grows with this element's own declarations while the children are written
// and is cut back at the end.
void Element(TRandom& r, std::string& out, int depth, std::vector<std::string>& prefixes)
{
    // The root finds the list empty and so never has a prefix. An element's own declarations come
    // later and are not candidates for its name.
    const bool prefixed = !prefixes.empty() && r.Chance(20);
    const std::string name =
        (prefixed ? prefixes[r.Below(static_cast<uint32_t>(prefixes.size()))] + ":" : "") + Name(r);
    out += "<" + name;
    const size_t declared = prefixes.size();
    for (int a = static_cast<int>(r.Below(4)); a > 0; --a) {
        if (r.Chance(15)) {
            // Only p0 to p4 exist, so a prefix can be declared again deeper down or even twice on
            // one element.
            const std::string p = "p" + std::to_string(r.Below(5));
            out += " xmlns:" + p + "=\"urn:" + Text(r, 1, '"') + "\"";
            prefixes.push_back(p);
        } else {
            const char q = r.Chance(30) ? '\'' : '"';
            // The counter a keeps ordinary attribute names distinct within an element: three draws
            // of "node" give node3, node2 and node1.
            out += std::string(r.Chance(10) ? "\n" : " ") + Name(r) + std::to_string(a) + "=" + q + Text(r, 2, q) + q;
        }
    }
    // Depth 5 always closes at once, which bounds the recursion.
    if (depth > 4 || r.Chance(25)) {
        out += "/>";
    } else {
        out += ">";
        for (int c = static_cast<int>(r.Below(5)); c > 0; --c) {
            // Of six equally likely values two give child elements and two, 4 and 5, give text.
            // Comment and CDATA text may itself hold "--", or "]]" followed by ">", so some
            // documents are malformed before any damage is done.
            switch (r.Below(6)) {
            case 0: out += "<!--" + Text(r, 2) + "-->"; break;
            case 1: out += "<![CDATA[" + Text(r, 2) + "]]>"; break;
            case 2: Element(r, out, depth + 1, prefixes); break;
            case 3: Element(r, out, depth + 1, prefixes); break;
            default: out += Text(r, 3);
            }
        }
        out += "</" + name + ">";
    }
    prefixes.resize(declared);
}

// The same seed gives the same text. Adding, removing or reordering a draw, or an entry in the
// tables above, changes the documents and with them the digests.
std::string Document(uint32_t seed)
{
    TRandom r(seed);
    std::string s;
    if (r.Chance(70)) s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The ">" inside the entity value and the lone apostrophe inside the comment catch a reader
    // that ends the DOCTYPE at the first ">" or pairs quotes blindly.
    if (r.Chance(15)) s += "\n<!DOCTYPE x [<!ENTITY e \"v>\"> <!-- can't --> ]>";
    if (r.Chance(10)) s += "<!--" + Text(r, 2) + "-->";
    std::vector<std::string> prefixes;
    Element(r, s, 0, prefixes);
    if (r.Chance(10)) s += r.Chance(50) ? "\n " : Text(r, 1);
    // Damage: a byte changed, cut short, or a construct that is only half there.
    switch (r.Below(8)) {
    // The literal has exactly ten characters, matching Below(10). The text is never empty here,
    // since Element writes at least a tag.
    case 0: s[r.Below(static_cast<uint32_t>(s.size()))] = "<>/=\"'!?x\xC3"[r.Below(10)]; break;
    case 1: s.resize(r.Below(static_cast<uint32_t>(s.size()))); break;
    case 2: s.insert(r.Below(static_cast<uint32_t>(s.size())), kTextPieces[r.Below(std::size(kTextPieces))]); break;
    case 3: s.insert(r.Below(static_cast<uint32_t>(s.size())), std::string("<!\xF0\x9F\x98\x80") + "z"); break;
    // Values 4 to 7 leave the document as generated, about half of the cases.
    default: break;
    }
    return s;
}

// Turns a load into one comparable string. Failures become part of the result instead of ending
// the test, and parse errors keep a prefix of their own because their handler comes first.
std::string Outcome(TQd_XmlDocument& doc, const std::string& data)
{
    try {
        doc.loadFromString(data);
    } catch (const EQd_XmlParseError& e) {
        return std::string("error: ") + e.what();
    } catch (const fmx::Exception& e) {
        return std::string("other: ") + e.what();
    }
    std::string written;
    try {
        // A document can load and still refuse to be written, so that error is recorded apart from
        // load errors, and the node count is added either way.
        written = doc.root() ? doc.root()->getQualifiedName() + "|" + doc.saveToString(false) : "(none)";
    } catch (const fmx::Exception& e) {
        written = std::string("not written: ") + e.what();
    }
    return written + "|" + std::to_string(doc.node_count());
}

// The callbacks see the reading position and read attribute values themselves.
std::string OutcomeWithCallback(const std::string& data)
{
    TQd_XmlDocument doc;
    std::string seen;
    doc.onCreateNode = [&](TQd_XmlDocument* d, TQd_StreamReader* r, TQd_XmlNode* current, const std::string& ns,
                           const std::string& name, TQd_XmlNodeKind kind, TQd_XmlNode*& node) {
        seen += ns + ":" + name + "@" + std::to_string(r->position()) + ";";
        if (kind == qdAttribute && current && dynamic_cast<TQd_XmlElement*>(current)) {
            auto* a = new TQd_XmlAttribute(d, current, ns, name);
            // The node is handed back before its value is parsed, so the caller already has the
            // pointer if parsing throws. The position is noted before and after, which shows how
            // far the value reached.
            node = a;
            d->parseAttributeValue(r, a);
            seen += "=" + a->getRawValue() + "@" + std::to_string(r->position()) + ";";
        }
    };
    // The callback fills seen while Outcome runs; the concatenation reads it only afterwards.
    return Outcome(doc, data) + "|" + seen;
}

std::string Utf16(const std::string& utf8, bool littleEndian)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        // The decoder returns the number of bytes it used, which moves the loop on.
        i += fmx::DecodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()) + i, utf8.size() - i, cp);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits
            // 0xDE00.
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    units.insert(units.begin(), u'\xD83D'); // an unpaired surrogate right after the mark
    // Inserted last so that the byte order mark ends up first, ahead of the surrogate.
    units.insert(units.begin(), u'\xFEFF');
    std::string bytes;
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}

using test_support::Digest;

constexpr uint32_t kCases = 600;

std::vector<std::string> Digests()
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < kCases; ++i) {
        const std::string doc = Document(i);
        TQd_XmlDocument plain;
        std::string all = Outcome(plain, doc);
        // Seeds divisible by 3 also run with the callback and those divisible by 5 in both UTF-16
        // byte orders; seed 15 does all of it. Each load gets its own document, so no state
        // carries over.
        if (i % 3 == 0) all += "#" + OutcomeWithCallback(doc);
        if (i % 5 == 0) {
            TQd_XmlDocument le, be;
            all += "#" + Outcome(le, Utf16(doc, true)) + "#" + Outcome(be, Utf16(doc, false));
        }
        std::ostringstream line;
        // The index is written before std::hex takes effect and so stays decimal.
        line << i << " " << std::hex << Digest(all);
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace

TEST(XmlGenerated, DocumentsReadAsTheDigestsRecord)
{
    const std::vector<std::string> lines = Digests();
    // A line's index is also its seed, so the document behind a differing line can be generated
    // again.
    test_support::ExpectLinesAsRecorded(
        lines, "utils_xml/data/generated_documents.txt", [](size_t i) { return Document(static_cast<uint32_t>(i)); });
}
