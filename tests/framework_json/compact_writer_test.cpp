// The compact writer must give exactly the text RapidJSON's writer gives (with "/" as "\/"),
// which stays here as the reference, over random trees with every kind of string byte.
#include "framework/json/json.h"

#include <gtest/gtest.h>

#include <rapidjson/writer.h>

#include <memory>
#include <random>
#include <string>

using namespace fmx;

namespace {

// Output stream for rapidjson::Writer, which asks for Ch, Put and Flush. RapidJSON passes "/"
// through unescaped, so Put adds the backslash: a/b arrives as a\/b. In JSON text a slash can
// stand only inside a string, so no other token is touched.
class TSlashSink
{
public:
    typedef char Ch;
    void Put(char c)
    {
        if (c == '/') FText += '\\';
        FText += c;
    }
    void Flush() { }
    std::string FText;
};

// Walks the tree depth first and hands each node to the writer as an event; the writer itself
// places commas, colons and quotes.
void Reference(rapidjson::Writer<TSlashSink>& w, const TJSONValue* v)
{
    switch (v->Kind()) {
    case TJSONKind::Null: w.Null(); break;
    case TJSONKind::False: w.Bool(false); break;
    case TJSONKind::True: w.Bool(true); break;
    case TJSONKind::Number: {
        const std::string_view t = static_cast<const TJSONNumber*>(v)->Text();
        // The number's stored text goes out as it is. Passing a double instead would let RapidJSON
        // choose the digits and compare number formatting too.
        w.RawValue(t.data(), t.size(), rapidjson::kNumberType);
        break;
    }
    case TJSONKind::String: {
        const std::string& s = static_cast<const TJSONString*>(v)->Text();
        // The size is passed because the text may hold a zero byte, at which a plain C string
        // would end.
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
    }
    case TJSONKind::Array:
        w.StartArray();
        for (const auto& e : *static_cast<const TJSONArray*>(v)) Reference(w, e.get());
        w.EndArray();
        break;
    case TJSONKind::Object:
        w.StartObject();
        for (const auto& p : *static_cast<const TJSONObject*>(v)) {
            w.Key(p->Name().data(), static_cast<rapidjson::SizeType>(p->Name().size()));
            Reference(w, p->JsonValue());
        }
        w.EndObject();
        break;
    }
}

std::string ReferenceText(const TJSONValue& v)
{
    TSlashSink sink;
    rapidjson::Writer<TSlashSink> w(sink);
    Reference(w, &v);
    return sink.FText;
}

// Well-formed UTF-8 (the writer repairs other bytes first, tested elsewhere) drawn mostly from
// the bytes that need escapes.
std::string RandomText(std::mt19937& rng)
{
    static const char* const pieces[] = {"\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", "\x01", "\x1F", "\x7F", " ",
        "a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "//", "\\/"};
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    // A literal "\0" appended as a C string would add nothing, hence the counted string. The "x"
    // after it shows whether text past the zero survives.
    if (rng() % 8 == 0) s += std::string(1, '\0') + "x";
    if (rng() % 50 == 0) s += std::string(20000 + rng() % 20000, 'q'); // longer than the writer's block
    return s;
}

std::unique_ptr<TJSONValue> RandomValue(std::mt19937& rng, int depth)
{
    // Below depth 4 only the five leaf kinds are drawn, so containers stand at depths 0 to 4 and
    // the recursion ends at depth 5 at the latest.
    const unsigned kind = rng() % (depth > 4 ? 5 : 7);
    switch (kind) {
    case 0: return std::make_unique<TJSONNull>();
    case 1:
        // Both arms are converted by hand, since the two unique_ptr types have no common type for
        // the conditional operator.
        return rng() % 2 ? std::unique_ptr<TJSONValue>(std::make_unique<TJSONTrue>())
                         : std::unique_ptr<TJSONValue>(std::make_unique<TJSONFalse>());
    case 2: return std::make_unique<TJSONNumber>(static_cast<double>(static_cast<int>(rng())) / 7.0);
    // Gives -2000000000 to 2294967295: both signs, and some values past the 32-bit signed range.
    case 3: return std::make_unique<TJSONNumber>(static_cast<int64_t>(rng()) - 2000000000);
    case 4: return std::make_unique<TJSONString>(RandomText(rng));
    case 5: {
        auto a = std::make_unique<TJSONArray>();
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) a->AddElement(RandomValue(rng, depth + 1));
        return a;
    }
    default: {
        auto o = std::make_unique<TJSONObject>();
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) o->AddPair(RandomText(rng), RandomValue(rng, depth + 1));
        return o;
    }
    }
}

} // namespace

TEST(JSONCompactWriter, RandomTreesMatchReference)
{
    // The fixed seed repeats the same sequence of random numbers in each run.
    std::mt19937 rng(7);
    int failures = 0;
    for (int i = 0; i < 3000 && failures < 5; ++i) {
        const auto tree = RandomValue(rng, 0);
        const std::string want = ReferenceText(*tree);
        if (tree->ToJSON() != want) {
            ++failures;
            ADD_FAILURE() << "tree " << i << ": want " << want << "\n got  " << tree->ToJSON();
        }
        // WriteTo has to append: text already in the string must stay in front.
        std::string appended = "prefix";
        tree->WriteTo(appended);
        EXPECT_EQ(appended, "prefix" + want);
    }
}

TEST(JSONCompactWriter, BigNumberArrayMatchesReference)
{
    TJSONArray array;
    for (int i = 0; i < 50000; ++i) array.Add(i * 0.001 - 20);
    EXPECT_EQ(array.ToJSON(), ReferenceText(array));
}
