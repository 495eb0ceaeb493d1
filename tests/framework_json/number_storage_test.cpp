// Numbers are stored compactly and pooled: texts of any length must survive, and numbers made on
// one thread must be freed safely on another, across many pool blocks.
#include "framework/json/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace fmx;

TEST(JSONNumberStorage, TextsAroundTheInlineLimitKeepTheirBytes)
{
    for (size_t len = 1; len <= 60; ++len) {
        std::string text = "1";
        while (text.size() < len) text += static_cast<char>('0' + text.size() % 10);
        TJSONNumber n(text);
        EXPECT_EQ(n.Text(), text);
        EXPECT_EQ(n.Clone()->Value(), text);
    }
    auto parsed = TJSONObject::ParseJSONValue("[-1.2345678901234567890123456789E-300,7]", false, true);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->ToJSON(), "[-1.2345678901234567890123456789E-300,7]");
}

TEST(JSONNumberStorage, ManyNumbersMadeOnOneThreadAndFreedOnAnother)
{
    constexpr int kCount = 300000; // several pool blocks
    std::vector<std::unique_ptr<TJSONValue>> made;
    std::thread producer([&] {
        made.reserve(kCount);
        for (int i = 0; i < kCount; ++i) made.push_back(std::make_unique<TJSONNumber>(i));
    });
    producer.join(); // the producer's thread is gone: its open block must still be sound
    // Numbers made here meanwhile must not overlap the others.
    std::vector<std::unique_ptr<TJSONValue>> mine;
    for (int i = 0; i < kCount; i += 3) mine.push_back(std::make_unique<TJSONNumber>(-i - 1));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(made[static_cast<size_t>(i)]->Value(), std::to_string(i)) << i;
    for (size_t k = 0; k < mine.size(); ++k)
        ASSERT_EQ(mine[k]->Value(), std::to_string(-static_cast<int>(3 * k) - 1)) << k;
    // Free out of order and from two threads at once.
    std::thread odd([&] {
        for (size_t i = 1; i < made.size(); i += 2) made[i].reset();
    });
    for (size_t i = 0; i < made.size(); i += 2) made[i].reset();
    odd.join();
    mine.clear();
    // The pool keeps working after whole blocks went back.
    auto again = std::make_unique<TJSONNumber>(0.25);
    EXPECT_EQ(again->Value(), "0.25");
}

// A tree goes back in one walk: nodes taken out of it before (removed elements and pairs, a
// pair's released value) must live on after it, and lists that grew past the pool's size
// limit, or kept heap strings and long numbers, must be freed as they were made.
TEST(JSONTreeStorage, NodesTakenOutLiveOnAfterTheirTreeIsFreed)
{
    std::string text = R"({"keep":{"deep":[1,"a long string kept on the heap",{"x":null}]},"list":[)";
    for (int i = 0; i < 200; ++i) text += (i ? "," : "") + std::to_string(i);
    text += R"(],"pair":[true,false],"last":"12345678901234567890123456789"})";
    auto tree = TJSONObject::ParseJSONValue(text, false, true);
    ASSERT_NE(tree, nullptr);
    auto& root = JSONCast<TJSONObject>(tree.get());
    auto& list = JSONCast<TJSONArray>(root.GetValue("list"));
    std::unique_ptr<TJSONValue> element = list.Remove(100);
    for (int i = 0; i < 100; ++i)
        list.Add("grown " + std::to_string(i) + " past the parsed size"); // storage moves to the heap
    std::unique_ptr<TJSONPair> keep = root.RemovePair("keep");
    std::unique_ptr<TJSONValue> pairValue = root.Get("pair")->ReleaseJsonValue();
    root.Get("pair")->SetJsonValue(std::make_unique<TJSONNumber>(1.5));
    const std::string rest = root.ToJSON();
    tree.reset();

    EXPECT_EQ(element->Value(), "100");
    EXPECT_EQ(keep->Name(), "keep");
    EXPECT_EQ(keep->JsonValue()->ToJSON(), R"({"deep":[1,"a long string kept on the heap",{"x":null}]})");
    EXPECT_EQ(pairValue->ToJSON(), "[true,false]");
    EXPECT_NE(rest.find(R"("pair":1.5,"last":"12345678901234567890123456789")"), std::string::npos);
    EXPECT_NE(rest.find(R"(99,101,)"), std::string::npos);
    EXPECT_NE(rest.find(R"("grown 99 past the parsed size"])"), std::string::npos);

    // A subtree moved into another tree goes with that one.
    auto other = std::make_unique<TJSONArray>();
    other->Add(keep->ReleaseJsonValue()).Add(std::move(pairValue));
    keep.reset();
    EXPECT_EQ(other->ToJSON(), R"([{"deep":[1,"a long string kept on the heap",{"x":null}]},[true,false]])");
    other.reset();
    EXPECT_EQ(element->ToJSON(), "100");
}

// A big parsed tree has blocks of its own and goes without a walk while it is as parsed. Every
// way a node leaves it, enters it or changes, and its root going into another tree, must make
// it go node by node again: what was taken out lives on, also once later trees reuse the
// blocks, and nothing is freed twice. The trees are freed on another thread.
TEST(JSONTreeStorage, BigParsedTreesChangedInEveryWay)
{
    // Past the size from which a tree gets blocks of its own; the list's storage is past the
    // largest one kept in those blocks. Long strings and numbers live on the heap.
    std::string text = R"({"keep":{"deep":[1,"a long string kept on the heap",{"x":null}]},"list":[)";
    for (int i = 0; i < 40000; ++i)
        text +=
            (i ? "," : "") + (i % 3 ? std::to_string(i) : "\"string number " + std::to_string(i) + " of the list\"");
    text +=
        R"(],"pair":[true,false],"last":"12345678901234567890123456789","long":-1.2345678901234567890123456789E-300})";

    struct TCase {
        const char* name;
        // Changes the tree; returns what it took out (or null), and may take the tree itself.
        std::function<std::unique_ptr<TJSONValue>(std::unique_ptr<TJSONValue>& tree)> change;
        const char* kept; // its text, or null
    };
    auto root = [](std::unique_ptr<TJSONValue>& t) -> TJSONObject& { return JSONCast<TJSONObject>(t.get()); };
    auto list = [&](std::unique_ptr<TJSONValue>& t) -> TJSONArray& {
        return JSONCast<TJSONArray>(root(t).GetValue("list"));
    };
    const char* const keepText = R"({"deep":[1,"a long string kept on the heap",{"x":null}]})";
    const TCase cases[] = {
        {"untouched", [](auto&) { return nullptr; }, nullptr},
        {"element removed", [&](auto& t) { return list(t).Remove(0); }, R"("string number 0 of the list")"},
        {"pair removed",
            [&](auto& t) {
                auto o = std::make_unique<TJSONObject>();
                o->AddPair(root(t).RemovePair("keep"));
                return std::unique_ptr<TJSONValue>(std::move(o));
            },
            R"({"keep":{"deep":[1,"a long string kept on the heap",{"x":null}]}})"},
        {"value released", [&](auto& t) { return root(t).Get("keep")->ReleaseJsonValue(); }, keepText},
        {"value replaced",
            [&](auto& t) {
                root(t).Get("keep")->SetJsonValue(
                    std::make_unique<TJSONString>("a replacement long enough for the heap"));
                return nullptr;
            },
            nullptr},
        {"element added",
            [&](auto& t) {
                list(t).Add("an added string long enough for the heap");
                return nullptr;
            },
            nullptr},
        {"pair added",
            [&](auto& t) {
                root(t).AddPair("added", 1);
                return nullptr;
            },
            nullptr},
        {"list reserved",
            [&](auto& t) {
                list(t).Reserve(50000);
                return nullptr;
            },
            nullptr},
        {"subtree moved within",
            [&](auto& t) {
                list(t).Add(root(t).Get("keep")->ReleaseJsonValue());
                return nullptr;
            },
            nullptr},
        {"root into an array",
            [](auto& t) {
                auto other = std::make_unique<TJSONArray>();
                other->Add(std::move(t));
                return std::unique_ptr<TJSONValue>(std::move(other));
            },
            nullptr},
        {"root into a pair",
            [](auto& t) {
                auto other = std::make_unique<TJSONObject>();
                other->AddPair("root", std::move(t));
                return std::unique_ptr<TJSONValue>(std::move(other));
            },
            nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = TJSONObject::ParseJSONValue(text, false, true);
        ASSERT_EQ(tree->ToJSON(), text);
        std::unique_ptr<TJSONValue> kept = c.change(tree);
        const std::string keptText = kept ? kept->ToJSON() : "";
        if (c.kept) {
            EXPECT_EQ(keptText, c.kept);
        }
        std::thread([&] { tree.reset(); }).join();
        // Later trees take the blocks back and fill them.
        for (int i = 0; i < 2; ++i) {
            auto again = TJSONObject::ParseJSONValue(text, false, true);
            ASSERT_EQ(again->ToJSON(), text);
        }
        if (kept) {
            EXPECT_EQ(kept->ToJSON(), keptText);
            if (auto* a = dynamic_cast<TJSONArray*>(kept.get())) a->Add("grown after its tree went");
            std::thread([&] { kept.reset(); }).join();
        }
    }
}

// Strings and names keep their text behind their node, in a node of its own, or on the heap,
// by length and by the tree they are parsed into (small, or big with blocks of its own). Each
// length must read back whole, whether the tree goes as parsed or node by node after a change,
// and whether the string outlives its tree.
TEST(JSONTreeStorage, StringsAndNamesOfEveryLengthKeepTheirText)
{
    auto textOf = [](size_t len, char seed) {
        std::string s;
        for (size_t i = 0; i < len; ++i) s += static_cast<char>('a' + (seed + i * 7) % 26);
        return s;
    };
    // Empty, short, around the pool's node limit, and past the largest a tree's block takes.
    const size_t lengths[] = {0, 1, 7, 15, 16, 23, 480, 487, 488, 489, 511, 512, 513, 5000, (size_t{256} << 10) + 1};
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;
    for (size_t len : lengths) {
        want.emplace_back(textOf(len, 'k') + std::to_string(want.size()), textOf(len, 'v'));
        body += (body.empty() ? "" : ",") + ("\"" + want.back().first + "\":\"" + want.back().second + "\"");
    }
    // An escaped zero byte is a character like any other.
    want.emplace_back(std::string("n\0l", 3), std::string("a\0b", 3));
    body += R"(,"n\u0000l":"a\u0000b")";
    std::string padding;
    for (int i = 0; i < 30000; ++i) padding += (i ? ",\"" : "\"") + textOf(static_cast<size_t>(i % 40), 'p') + "\"";
    for (const bool big : {false, true})
        for (const bool change : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big" : "small") + (change ? ", changed" : ", as parsed"));
            const std::string text = "{" + body + (big ? ",\"padding\":[" + padding + "]" : std::string()) + "}";
            auto tree = TJSONObject::ParseJSONValue(text, false, true);
            ASSERT_NE(tree, nullptr);
            auto& root = JSONCast<TJSONObject>(tree.get());
            for (size_t i = 0; i < want.size(); ++i) {
                const TJSONPair* p = root.Pairs(static_cast<int>(i));
                ASSERT_EQ(p->Name(), want[i].first) << i;
                ASSERT_EQ(JSONCast<TJSONString>(p->JsonValue()).Text(), want[i].second) << i;
            }
            EXPECT_EQ(tree->ToJSON(), text);
            if (!change) {
                tree.reset();
                continue;
            }
            std::unique_ptr<TJSONPair> taken = root.RemovePair(want[8].first);
            root.AddPair("added " + textOf(600, 'x'), textOf(600, 'y'));
            tree.reset();
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->Name(), want[8].first);
            EXPECT_EQ(taken->JsonValue()->Value(), want[8].second);
            EXPECT_EQ(taken->Clone()->Name(), want[8].first);
        }
}

// A parse shares one name among the pairs that bear it, up to a bound on distinct names. A name
// must live while any of its pairs does: in records taken out of the tree, in a pair removed
// on its own, once the tree is freed on another thread. Past the bound names are not shared.
TEST(JSONTreeStorage, SharedNamesLiveWhileAnyOfTheirPairsDoes)
{
    auto record = [](size_t i) {
        return R"({"id":)" + std::to_string(i) + R"(,"name":"n","k)" + std::to_string(i % 3000) + R"(":true})";
    };
    // A small tree, and a big one with blocks of its own and more distinct names than are shared.
    for (const size_t records : {size_t{3}, size_t{20000}}) {
        SCOPED_TRACE(records);
        std::string text = "[";
        for (size_t i = 0; i < records; ++i) text += (i ? "," : "") + record(i);
        text += "]";
        auto tree = TJSONObject::ParseJSONValue(text, false, true);
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->ToJSON(), text);
        auto& root = JSONCast<TJSONArray>(tree.get());
        std::unique_ptr<TJSONValue> first = root.Remove(0);
        std::unique_ptr<TJSONValue> last = root.Remove(root.Count() - 1);
        std::unique_ptr<TJSONPair> name = JSONCast<TJSONObject>(root.Items(0)).RemovePair("name");
        std::thread([&] { tree.reset(); }).join();
        EXPECT_EQ(first->ToJSON(), record(0));
        EXPECT_EQ(last->ToJSON(), record(records - 1));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->Name(), "name");
        EXPECT_EQ(name->Clone()->Name(), "name");
        // Another parse of the same names meanwhile does not share with the survivors.
        auto again = TJSONObject::ParseJSONValue(text, false, true);
        std::thread([&] { first.reset(); }).join();
        EXPECT_EQ(again->ToJSON(), text);
        again.reset();
        EXPECT_EQ(last->ToJSON(), record(records - 1));
    }
}

// A reader's document parsed for one load gets blocks of its own however small it is: it reads
// as the shared-pool tree does, and what is taken out of it outlives it as from a big tree.
TEST(JSONTreeStorage, SmallTransientTreesReadAndPartAsSharedOnesDo)
{
    const std::string text = R"({"asset":{"version":"2.0"},"nodes":[{"name":"a long node name past the inline size",)"
                             R"("mesh":0,"translation":[1.5,-2,3E-7]},{"children":[0]}],"flag":true,"none":null})";
    const auto shared = TJSONObject::ParseJSONValue(text, false, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto tree = TJSONObject::ParseTransientJSONValue(text, true);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->ToJSON(), shared->ToJSON());
        EXPECT_EQ(tree->Format(2), shared->Format(2));
        std::unique_ptr<TJSONValue> node, translation;
        if (round > 0) {
            auto& nodes = JSONCast<TJSONArray>(JSONCast<TJSONObject>(tree.get()).GetValue("nodes"));
            node = nodes.Remove(0);
            if (round > 1) translation = JSONCast<TJSONObject>(node.get()).Get("translation")->ReleaseJsonValue();
        }
        std::thread([&] { tree.reset(); }).join();
        auto again = TJSONObject::ParseTransientJSONValue(text, true);
        EXPECT_EQ(again->ToJSON(), text);
        if (node) {
            EXPECT_NE(node->ToJSON().find("\"a long node name past the inline size\""), std::string::npos);
        }
        if (translation) {
            EXPECT_EQ(translation->ToJSON(), "[1.5,-2,3E-7]");
        }
    }
    EXPECT_EQ(TJSONObject::ParseTransientJSONValue("{\"a\":", false), nullptr);
    EXPECT_THROW(TJSONObject::ParseTransientJSONValue("[1,]", true), EJSONParseException);
}
