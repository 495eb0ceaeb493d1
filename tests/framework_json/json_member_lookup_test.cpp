// Member look-up by names that differ only in their last character, or by one character more or
// less, at the lengths where the look-up and the parser's shared name table change their ways
// (a first byte, one eight-byte word, a word and a tail, past the table's longest name).
#include "framework/json/json.h"

#include <gtest/gtest.h>

#include <string>

using namespace fmx;

namespace {

std::string NearMissBase(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('A' + i % 26);
    return s;
}

// Checks that AObject holds AName0 -> 0 and AName1 -> 1 and no near-miss of them.
void ExpectNearMisses(
    const TJSONObject& AObject, const std::string& AName0, const std::string& AName1, const std::string& AWhere)
{
    int32_t got = -1;
    EXPECT_TRUE(AObject.TryGetValue(AName0, got) && got == 0) << AWhere << " " << AName0;
    got = -1;
    EXPECT_TRUE(AObject.TryGetValue(AName1, got) && got == 1) << AWhere << " " << AName1;
    ASSERT_NE(AObject.Get(AName1), nullptr) << AWhere;
    EXPECT_EQ(AObject.Get(AName1)->Name(), AName1) << AWhere;
    std::string last = AName0;
    last.back() = '2';
    std::string first = AName0;
    first.front() = char(first.front() + 1);
    for (const std::string& miss : {last, first, AName0.substr(0, AName0.size() - 1), AName0 + "0"}) {
        if (miss.empty() || miss == AName1) continue;
        EXPECT_EQ(AObject.GetValue(miss), nullptr) << AWhere << " " << miss;
    }
}

} // namespace

TEST(JSONMemberLookup, NamesThatDifferOnlyInTheirLastCharacter)
{
    std::vector<std::pair<std::string, std::string>> names = {{"TEXCOORD_0", "TEXCOORD_1"}, {"COLOR_0", "COLOR_1"}};
    for (size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100}) {
        const std::string base = NearMissBase(n - 1);
        names.emplace_back(base + "0", base + "1");
    }
    for (const auto& [a, b] : names) {
        const std::string where = std::to_string(a.size()) + " bytes";
        // Parsed, with a second object sharing the names through the parser's table, and in
        // both orders.
        const std::string text =
            "[{\"" + a + "\":0,\"" + b + "\":1},{\"" + b + "\":1,\"" + a + "\":0},{\"" + b + "\":1}]";
        for (bool transient : {false, true}) {
            auto v = transient ? TJSONObject::ParseTransientJSONValue(text) : TJSONObject::ParseJSONValue(text);
            ASSERT_TRUE(v) << where;
            const TJSONArray& list = JSONCast<TJSONArray>(v.get());
            ExpectNearMisses(JSONCast<TJSONObject>(list.Items(0)), a, b, where + ", parsed");
            ExpectNearMisses(JSONCast<TJSONObject>(list.Items(1)), a, b, where + ", parsed, swapped");
            const TJSONObject& only = JSONCast<TJSONObject>(list.Items(2));
            EXPECT_EQ(only.GetValue(a), nullptr) << where;
            ASSERT_NE(only.GetValue(b), nullptr) << where;
        }
        // Built pair by pair.
        TJSONObject built;
        built.AddPair(b, 1);
        built.AddPair(a, 0);
        ExpectNearMisses(built, a, b, where + ", built");
        EXPECT_NE(built.RemovePair(a), nullptr) << where;
        EXPECT_EQ(built.GetValue(a), nullptr) << where;
        EXPECT_NE(built.GetValue(b), nullptr) << where << ": removing a near miss keeps the other";
    }
}
