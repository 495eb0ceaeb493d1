// The binding generator's MathML rules on small tables of their own: rotated groups, getters
// that find, registrations with a further namespace, the MathML output folder, table errors.

#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kGenerator =
    (fs::path(SHAPELOOM_TEST_DATA).parent_path().parent_path() / "tools" / "dae" / "gen_binding.py").string();

struct TRun {
    int Status = -1;
    std::string Output;      // stdout and stderr
    std::string DaeHeader;   // dae_interfaces.h
    std::string DaeSources;  // dae_binding_*.cpp
    std::string MathHeader;  // mathml/mathml_interfaces.h
    std::string MathSources; // mathml/mathml_binding_*.cpp
};

std::string Slurp(const fs::path& f)
{
    std::ostringstream s;
    s << std::ifstream(f).rdbuf();
    return s.str();
}

TRun Generate(const std::string& daeTable, const std::string& mathTable)
{
    test_support::TempDir dir("gen_mathml");
    fs::create_directories(dir.Path() / "tables/mathml");
    fs::create_directories(dir.Path() / "out/mathml");
    std::ofstream(dir / "tables/a.tbl") << daeTable;
    std::ofstream(dir / "tables/mathml/m.tbl") << mathTable;
    std::string cmd = "python3 '" + kGenerator + "' --tables '" + (dir / "tables") + "' --out '" + (dir / "out") +
        "' --walker '" + (dir / "out/walker.inc") + "' --mathml-walker '" + (dir / "out/mwalker.inc") + "' 2>&1";
    TRun run;
    const test_support::TCommandRun command = test_support::RunCommand(cmd);
    run.Output = command.Output;
    run.Status = command.Status;
    if (command.Status == -1) return run;
    if (run.Status != 0) return run;
    run.DaeHeader = Slurp(dir.Path() / "out/dae_interfaces.h");
    run.MathHeader = Slurp(dir.Path() / "out/mathml/mathml_interfaces.h");
    for (const auto& e : fs::directory_iterator(dir.Path() / "out"))
        if (e.path().extension() == ".cpp") run.DaeSources += Slurp(e.path());
    for (const auto& e : fs::directory_iterator(dir.Path() / "out/mathml"))
        if (e.path().extension() == ".cpp") run.MathSources += Slurp(e.path());
    return run;
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const auto& l : lines) {
        size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l;
        at = found + l.size();
    }
}

const char* kGeneratorDae = "unit Dae\n"
                   "class Tech \"technique_common\"\n"
                   "  child math Root ns=urn:m\n"
                   "  attr sid string\n";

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
    EXPECT_EQ(run.DaeHeader.find("class TXMLRoot : public"), std::string::npos);
    EXPECT_NE(run.DaeHeader.find("class TXMLRoot;"), std::string::npos);
    EXPECT_NE(run.DaeSources.find("#include \"lib/formats/dae/schema/mathml/mathml_interfaces.h\""), std::string::npos);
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
    EXPECT_EQ(run.MathSources.find(" ChildAs<"), std::string::npos);
}

TEST(MathMLGenerator, TableErrors)
{
    struct Case {
        const char* Math;
        const char* Message;
    };
    const Case cases[] = {
        {"getters lazy\n", "getters is create or find"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K from z\n", "group K has no member z"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K after a\n", "use <Group> [from <tag>]"},
        {"group K\n  child a L\nunit M\nclass L \"l\"\n  use K\n  child a L\n", "binds the tag a twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Math);
        auto run = Generate("unit Dae\nclass Tech \"t\"\n  attr sid string\n", c.Math);
        EXPECT_NE(run.Status, 0);
        EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    }
}
