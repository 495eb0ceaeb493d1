// Generated JSON texts, well-formed and broken, and trees built through the API: the tree each
// text gives (walked node by node), its compact and indented text, or the error with its
// offset, must stay what the committed digests record. The digests were taken from the tree
// whose nodes were separate heap blocks, written after a size pre-pass.
#include "framework/json/json.h"

#include "tests/support/golden_digests.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace fmx;

namespace {

// The texts' own stream of the shared generator.
struct TRandom : test_support::TRandom {
    explicit TRandom(uint32_t seed) : test_support::TRandom(seed, 7) { }
};

const char* const kStrings[] = {
    "",
    "a",
    "Type",
    "Vantrel.DefTypes.TMeshDef",
    "with \\\"quotes\\\"",
    "slash / and \\/",
    "tab\\t nl\\n",
    "\\u00e9\\u20AC",
    "\\ud83d\\ude00",
    "caf\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "a long text that needs more than the short "
    "string buffer of the standard library",
    "\\u0001\\u001f",
    "\\b\\f\\r",
};
const char* const kNumbers[] = {"0", "-0", "1", "-17", "1.50", "3.14159265358979", "1e10", "-2.5E-7",
    "123456789012345678901234567890", "0.000001", "1E+2", "4294967296", "-9223372036854775808"};

void Value(TRandom& r, std::string& out, int depth)
{
    switch (depth > 5 ? r.Below(5) : r.Below(8)) {
    case 0: out += "null"; break;
    case 1: out += r.Chance(50) ? "true" : "false"; break;
    case 2:
    case 3: out += kNumbers[r.Below(std::size(kNumbers))]; break;
    case 4: out += std::string("\"") + kStrings[r.Below(std::size(kStrings))] + "\""; break;
    case 5:
    case 6: {
        out += "{";
        for (int i = static_cast<int>(r.Below(5)); i > 0; --i) {
            out += std::string(r.Chance(20) ? " \n\t" : "") + "\"" + kStrings[r.Below(std::size(kStrings))] + "\":";
            Value(r, out, depth + 1);
            if (i > 1) out += ",";
        }
        out += "}";
        break;
    }
    default: {
        out += "[";
        for (int i = static_cast<int>(r.Below(6)); i > 0; --i) {
            Value(r, out, depth + 1);
            if (i > 1) out += r.Chance(10) ? " , " : ",";
        }
        out += "]";
    }
    }
}

std::string Text(uint32_t seed)
{
    TRandom r(seed);
    std::string s = r.Chance(10) ? " " : "";
    Value(r, s, 0);
    switch (r.Below(8)) {
    case 0: s[r.Below(static_cast<uint32_t>(s.size()))] = "{}[],:\"0\\x"[r.Below(10)]; break;
    case 1: s.resize(r.Below(static_cast<uint32_t>(s.size()) + 1)); break;
    case 2: s.insert(r.Below(static_cast<uint32_t>(s.size())), r.Chance(50) ? "\xC3" : std::string(1, '\0')); break;
    default: break;
    }
    return s;
}

// Every node's class, own text and shape, in document order.
void Walk(const TJSONValue* v, std::string& out)
{
    out += v->ClassName();
    out += "(" + v->Value() + ")";
    if (const auto* a = dynamic_cast<const TJSONArray*>(v)) {
        out += "[" + std::to_string(a->Count());
        for (const auto& e : *a) Walk(e.get(), out);
        out += "]";
    } else if (const auto* o = dynamic_cast<const TJSONObject*>(v)) {
        out += "{" + std::to_string(o->Count());
        for (const auto& p : *o) {
            out += std::string(p->Name()) + "=";
            Walk(p->JsonValue(), out);
        }
        out += "}";
    }
}

std::string Outcome(const std::string& text)
{
    std::unique_ptr<TJSONValue> v;
    try {
        v = TJSONObject::ParseJSONValue(text, false, true);
    } catch (const EJSONParseException& e) {
        const bool quiet = TJSONObject::ParseJSONValue(text) == nullptr;
        return std::string("error ") + std::to_string(e.Offset()) + " " + e.what() +
            (quiet ? "" : " (quiet parse succeeded)");
    }
    std::string out;
    Walk(v.get(), out);
    out += "|" + v->ToJSON() + "|" + v->Format(2, "\r\n") + "|" + v->Clone()->Format();
    return out;
}

// A tree made through the API: numbers from doubles, floats and integers, texts with stray
// bytes (written as U+FFFD), nested arrays and objects, removals.
std::string BuiltOutcome(uint32_t seed)
{
    TRandom r(seed);
    auto root = std::make_unique<TJSONObject>();
    for (int i = static_cast<int>(r.Below(12)); i > 0; --i) {
        auto list = std::make_unique<TJSONArray>();
        for (int k = static_cast<int>(r.Below(20)); k > 0; --k) {
            switch (r.Below(6)) {
            case 0: list->Add(static_cast<double>(static_cast<int32_t>(r.Next())) / (1 << r.Below(30))); break;
            case 1: list->Add(static_cast<float>(r.Next()) * 1e-12f); break;
            case 2: list->Add(static_cast<int64_t>(r.Next()) - (int64_t{1} << 31)); break;
            case 3: list->Add(std::string("s\xFF") + std::to_string(r.Below(100)) + "\x80/"); break;
            case 4: list->Add(r.Chance(50)); break;
            default: list->Add(std::make_unique<TJSONNull>());
            }
        }
        if (list->Count() > 2 && r.Chance(30)) list->Remove(1);
        root->AddPair("k" + std::to_string(r.Below(5)), std::move(list));
        if (r.Chance(20)) root->AddPair("n", 1e300 * static_cast<double>(r.Below(10)));
    }
    if (r.Chance(30)) root->RemovePair("k1");
    std::string out;
    Walk(root.get(), out);
    return out + "|" + root->ToJSON() + "|" + root->Format(3);
}

using test_support::Digest;

std::vector<std::string> Digests()
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < 800; ++i) {
        std::ostringstream line;
        line << i << " " << std::hex << Digest(Outcome(Text(i))) << " " << Digest(BuiltOutcome(i));
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace

TEST(JSONGenerated, TextsAndTreesComeOutAsTheDigestsRecord)
{
    const std::vector<std::string> lines = Digests();
    test_support::ExpectLinesAsRecorded(
        lines, "framework_json/data/generated_texts.txt", [](size_t i) { return Text(static_cast<uint32_t>(i)); });
}

// A big text is parsed into blocks of the tree's own and dropped without a walk: every
// generated text, as an element of one big array, must give the tree it gives alone, and a
// big text that breaks at its end must fail as a small one does.
TEST(JSONGenerated, ABigTextGivesTheTreesOfItsPieces)
{
    std::string big = "[";
    std::vector<std::string> walks, compact;
    while (big.size() < (size_t{2} << 20))
        for (uint32_t i = 0; i < 800; ++i) {
            const std::string text = Text(i);
            auto alone = TJSONObject::ParseJSONValue(text);
            if (!alone) continue;
            std::string walk;
            Walk(alone.get(), walk);
            walks.push_back(walk);
            compact.push_back(alone->ToJSON());
            big += (walks.size() > 1 ? "," : "") + text;
        }
    big += "]";
    for (int round = 0; round < 2; ++round) { // the second reuses the blocks the first gave back
        auto tree = TJSONObject::ParseJSONValue(big, false, true);
        const auto& array = JSONCast<TJSONArray>(tree.get());
        ASSERT_EQ(static_cast<size_t>(array.Count()), walks.size());
        std::string joined = "[";
        for (size_t i = 0; i < walks.size(); ++i) {
            std::string walk;
            Walk(array.Items(static_cast<int>(i)), walk);
            ASSERT_EQ(walk, walks[i]) << i;
            joined += (i ? "," : "") + compact[i];
        }
        EXPECT_EQ(tree->ToJSON(), joined + "]");
    }
    const std::string broken = big.substr(0, big.size() - 1) + ",]";
    try {
        TJSONObject::ParseJSONValue(broken, false, true);
        FAIL() << "parsed";
    } catch (const EJSONParseException& e) {
        EXPECT_EQ(e.Offset(), broken.size() - 1);
    }
    EXPECT_EQ(TJSONObject::ParseJSONValue(broken), nullptr);
}
