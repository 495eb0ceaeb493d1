// The binding generator's MathML rules on small tables of their own: rotated groups, getters
// that find, registrations with a further namespace, the MathML output folder, table errors.

#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two parent_path steps climb from the test data directory to the tree that holds tools/. A
// trailing slash on SHAPELOOM_TEST_DATA would use up one of them and end a directory too low.
const std::string kGenerator =
    (fs::path(SHAPELOOM_TEST_DATA).parent_path().parent_path() / "tools" / "dae" / "gen_binding.py").string();

// The texts are filled only when Status is 0; after a failed run just Output says what happened.
struct TRun {
    int Status = -1;
    std::string Output;      // stdout and stderr
    std::string DaeHeader;   // dae_interfaces.h
    std::string DaeSources;  // dae_binding_*.cpp
    std::string MathHeader;  // mathml/mathml_interfaces.h
    std::string MathSources; // mathml/mathml_binding_*.cpp
};

// A file that cannot be opened reads as an empty string, so a missing output shows up where a test
// looks for text in it.
std::string Slurp(const fs::path& f)
{
    std::ostringstream s;
    s << std::ifstream(f).rdbuf();
    return s.str();
}

// One generator run per pair of tables (COLLADA, MathML), all in one interpreter.
std::vector<TRun> GenerateAll(const std::vector<std::pair<std::string, std::string>>& tables)
{
    test_support::TempDir dir("gen_mathml");
    std::vector<std::vector<std::string>> argLists;
    for (size_t i = 0; i < tables.size(); ++i) {
        const fs::path at = dir.Path() / ("t" + std::to_string(i));
        // Creates tables/ and tables/mathml in one call; the streams below create files but no
        // directories.
        fs::create_directories(at / "tables/mathml");
        fs::create_directories(at / "out/mathml");
        // The temporary stream closes at the end of the statement, so the table is on disk before
        // the generator starts.
        std::ofstream(at / "tables/a.tbl") << tables[i].first;
        std::ofstream(at / "tables/mathml/m.tbl") << tables[i].second;
        argLists.push_back({"--tables", (at / "tables").string(), "--out", (at / "out").string(), "--walker",
            (at / "out/walker.inc").string(), "--mathml-walker", (at / "out/mwalker.inc").string()});
    }
    const auto commands = test_support::RunScriptCases(kGenerator, argLists, dir.Path() / "runs");
    std::vector<TRun> runs(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        TRun& run = runs[i];
        run.Output = commands[i].Output;
        run.Status = commands[i].Status;
        // Leaves the four texts empty, so callers check Status before they search them.
        if (run.Status != 0) continue;
        const fs::path out = dir.Path() / ("t" + std::to_string(i)) / "out";
        run.DaeHeader = Slurp(out / "dae_interfaces.h");
        run.MathHeader = Slurp(out / "mathml/mathml_interfaces.h");
        // The iterator does not descend, which keeps the mathml/ sources out of DaeSources. It
        // also gives files in no fixed order, so lines expected in sequence have to come from one
        // file.
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".cpp") run.DaeSources += Slurp(e.path());
        for (const auto& e : fs::directory_iterator(out / "mathml"))
            if (e.path().extension() == ".cpp") run.MathSources += Slurp(e.path());
    }
    return runs;
}

TRun Generate(const std::string& daeTable, const std::string& mathTable)
{
    return GenerateAll({{daeTable, mathTable}})[0];
}

// Each search starts where the last match ended, and other text may lie between: "b", "a" is found
// in "a b a" through the second "a". The ASSERT leaves only this helper; the calling test runs on.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const auto& l : lines) {
        size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l;
        at = found + l.size();
    }
}

// Root is not a class of this table: it is the one kMath declares, reached through the namespace
// urn:m.
const char* kGeneratorDae = "unit Dae\n"
                            "class Tech \"technique_common\"\n"
                            "  child math Root ns=urn:m\n"
                            "  attr sid string\n";

// Root takes the group from "b", which gives b, c, a and then its own extra; Leaf takes it as
// declared: a, b, c.
const char* kMath = "getters find\n"
                    "group Kids\n"
                    "  child a Leaf\n"
                    "  child b Leaf\n"
                    "  child c Leaf\n"
                    "unit M\n"
                    "class Root \"math\"\n"
                    "  attr n uint32\n"
                    "  attr s string\n"
                    "  use Kids from b\n"
                    "  child extra Leaf\n"
                    "class Leaf \"leaf\"\n"
                    "  use Kids\n";

} // namespace

TEST(MathMLGenerator, RotatedGroupsFindingGettersAndNamespacedRegistrations)
{
    auto run = Generate(kGeneratorDae, kMath);
    ASSERT_EQ(run.Status, 0) << run.Output;
    // The MathML classes live in their own header; COLLADA only declares the ones it names.
    EXPECT_NE(run.MathHeader.find("class TXMLRoot : public fmx::TXMLNode {"), std::string::npos);
    // The ": public" tells a definition from the forward declaration that the next check wants.
    EXPECT_EQ(run.DaeHeader.find("class TXMLRoot : public"), std::string::npos);
    EXPECT_NE(run.DaeHeader.find("class TXMLRoot;"), std::string::npos);
    EXPECT_NE(run.DaeSources.find("#include \"lib/formats/dae/schema/mathml/mathml_interfaces.h\""), std::string::npos);
    // This table has no "getters" line, so its getters are the ChildAs and AttrString forms,
    // unlike the Find forms in the MathML sources.
    ExpectInOrder(run.DaeSources,
        {"{\"math\", &TXMLRoot::ClassInfo, \"urn:m\"},", "TXMLTech::Get_math() { return ChildAs<TXMLRoot>(\"math\"); }",
            "return AttrString(\"sid\");"});
    // Rotation starts at "b"; further children follow the group.
    ExpectInOrder(run.MathSources,
        {"kRoot_Children[] = {", "{\"b\", &TXMLLeaf::ClassInfo},", "{\"c\", &TXMLLeaf::ClassInfo},",
            "{\"a\", &TXMLLeaf::ClassInfo},", "{\"extra\", &TXMLLeaf::ClassInfo},"});
    ExpectInOrder(run.MathSources, {"kLeaf_Children[] = {", "{\"a\", &TXMLLeaf::ClassInfo},", "{\"b\","});
    ExpectInOrder(run.MathSources,
        {"return fmx::TXMLValue::ToUInt32(FindAttrValue(\"n\"));", "return FindAttrText(\"s\");",
            "TXMLRoot::Get_b() { return FindChildAs<TXMLLeaf>(\"b\"); }"});
    EXPECT_EQ(run.MathSources.find("AttrString("), std::string::npos);
    // The leading space matters: "FindChildAs<" contains "ChildAs<" and would match without it.
    EXPECT_EQ(run.MathSources.find(" ChildAs<"), std::string::npos);
}

TEST(MathMLGenerator, TableErrors)
{
    struct Case {
        const char* Math;
        const char* Message;
    };
    // In order: an unknown getters mode, a rotation from a tag the group lacks, "after" in place
    // of "from", and a tag that comes both from the group and from the class itself.
    const Case cases[] = {
        {"getters lazy\n", "getters is create or find"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K from z\n", "group K has no member z"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K after a\n", "use <Group> [from <tag>]"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K\n  child a L\n", "binds the tag a twice"},
    };
    std::vector<std::pair<std::string, std::string>> tables;
    // The COLLADA table is the same in each case, so the cases differ only in their MathML table.
    for (const auto& c : cases) tables.emplace_back("unit Dae\nclass Tech \"t\"\n  attr sid string\n", c.Math);
    const auto runs = GenerateAll(tables);
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(cases[i].Math);
        EXPECT_NE(runs[i].Status, 0);
        // A nonzero status alone could come from a script that never started; the message ties the
        // failure to the table.
        EXPECT_NE(runs[i].Output.find(cases[i].Message), std::string::npos) << runs[i].Output;
    }
}
