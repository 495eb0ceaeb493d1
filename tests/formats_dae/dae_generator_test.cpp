// The binding generator on small tables of its own: the value-family rule, the accessor styles,
// the class flags and the table errors they guard.

#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each parent_path call drops one component, so the test data directory has to sit two levels
// below the root that holds tools. With SHAPELOOM_TEST_DATA as /r/tests/data the result is
// /r/tools/dae/gen_binding.py; a trailing slash on the macro would use up one of the two steps.
const std::string kGenerator =
    (fs::path(SHAPELOOM_TEST_DATA).parent_path().parent_path() / "tools" / "dae" / "gen_binding.py").string();

// A table shared by every run: the base classes the fixtures derive from.
const char* kBaseTable = "unit Base\n"
                         "class Item \"item\"\n"
                         "  attr ref string\n"
                         "class Tech \"technique\"\n"
                         "  attr profile string\n"
                         "class Holder \"holder\"\n"
                         "  list technique Tech\n";

// What one run leaves behind, held as plain strings so it outlives the temporary directory. Header
// and Sources stay empty when the generator wrote no such file. Sources joins the .cpp files in
// directory iteration order, which is unspecified, so order checks on it only make sense within
// one generated file.
struct TRun {
    int Status = -1;
    std::string Output;  // stdout and stderr
    std::string Header;  // the generated dae_interfaces.h
    std::string Sources; // every generated source file
};

// One generator run per table, all in one interpreter.
std::vector<TRun> GenerateAll(const std::vector<std::string>& tables)
{
    test_support::TempDir dir("gen_binding");
    std::vector<std::vector<std::string>> argLists;
    for (size_t i = 0; i < tables.size(); ++i) {
        const fs::path at = dir.Path() / ("t" + std::to_string(i));
        fs::create_directories(at / "tables");
        fs::create_directories(at / "out");
        // The unnamed streams close at the end of their statements, so both tables are flushed to
        // disk before the generator starts. The base table lies beside each case, which lets a
        // case derive from Item, Tech or Holder without declaring them.
        std::ofstream(at / "tables/a_base.tbl") << kBaseTable;
        std::ofstream(at / "tables/b_case.tbl") << tables[i];
        argLists.push_back({"--tables", (at / "tables").string(), "--out", (at / "out").string(), "--walker",
            (at / "out/walker.inc").string()});
    }
    // Results are matched to tables by index: commands[i] belongs to tables[i], whose files are in
    // the directory named t followed by i.
    const auto commands = test_support::RunScriptCases(kGenerator, argLists, dir.Path() / "runs");
    auto slurp = [](const fs::path& f) {
        std::ostringstream s;
        // For an empty file this insertion sets failbit on s, but str() still returns an empty
        // string, so the case needs no branch.
        s << std::ifstream(f).rdbuf();
        return s.str();
    };
    std::vector<TRun> runs(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        TRun& run = runs[i];
        run.Output = commands[i].Output;
        run.Status = commands[i].Status;
        // A status of -1 leaves Header and Sources empty. Tests that expect success still fail on
        // it, because they compare Status with 0.
        if (run.Status == -1) continue;
        const fs::path out = dir.Path() / ("t" + std::to_string(i)) / "out";
        if (fs::exists(out / "dae_interfaces.h")) run.Header = slurp(out / "dae_interfaces.h");
        // The iteration doesn't descend into subdirectories, and the extension test keeps
        // walker.inc and the header out of Sources.
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".cpp") run.Sources += slurp(e.path());
    }
    return runs;
}

TRun Generate(const std::string& table) { return GenerateAll({table})[0]; }

// Positions of the lines, in the order given; fails when one is missing or out of order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    // The position moves past the end of each match, so matches can't overlap and a line listed
    // twice must occur twice.
    size_t at = 0;
    for (const auto& l : lines) {
        size_t found = text.find(l, at);
        // A fatal assertion returns from this helper only; the calling test carries on with its
        // next statement.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l;
        at = found + l.size();
    }
}

} // namespace

TEST(DAEGenerator, ValueFamiliesExpandInTheirFixedOrder)
{
    // The family half should give a double scalar, then the vectors 2 and 3, then the matrices
    // with rows outermost: 2x1, 2x2, 3x1, 3x2. Vectors and matrices are read as strings. The
    // squares option pairs a size only with itself, so flag yields 2x2 and 3x3. The getters come
    // first as a block, then the setters in the same order.
    auto run = Generate("style item\n"
                        "group Values\n"
                        "  family half double vectors 2-3 matrices 2-3x1-2\n"
                        "  family flag bool squares 2-3\n"
                        "  text enum string\n"
                        "unit Case\n"
                        "class Param \"newparam\"\n"
                        "  attr sid string\n"
                        "  use Values\n");
    ASSERT_EQ(run.Status, 0) << run.Output;
    ExpectInOrder(run.Header,
        {
            "std::string Get_sid();",
            "double Get_half();",
            "std::string Get_half2();",
            "std::string Get_half3();",
            "std::string Get_half2x1();",
            "std::string Get_half2x2();",
            "std::string Get_half3x1();",
            "std::string Get_half3x2();",
            "bool Get_flag();",
            "std::string Get_flag2x2();",
            "std::string Get_flag3x3();",
            "std::string Get_enum();",
            "void Set_sid(",
            "void Set_half(double Value);",
            "void Set_half2(",
            "void Set_half3x2(",
            "void Set_flag(bool Value);",
            "void Set_flag3x3(",
            "void Set_enum(",
        });
    // These names lie just outside the requested ranges: below and above the vector sizes 2-3, and
    // a non-square flag. The search is by substring, so Get_half1 would also catch a matrix such
    // as Get_half1x2.
    EXPECT_EQ(run.Header.find("Get_half1"), std::string::npos);
    EXPECT_EQ(run.Header.find("Get_half4"), std::string::npos);
    EXPECT_EQ(run.Header.find("Get_flag2x3"), std::string::npos);
}

TEST(DAEGenerator, AccessorStylesNameTheItemsOfRepeatedContainers)
{
    // A style line holds for the classes after it until the next one. For the container item,
    // exact keeps the tag (input gives Get_input), item uses the fixed name Get_Item, and cap
    // capitalises the tag (argument gives Get_Argument).
    auto run = Generate("unit Case\n"
                        "style exact\n"
                        "class Sampler \"sampler\" container input Item\n"
                        "  attr id string\n"
                        "  text bool bool\n"
                        "style item\n"
                        "class User \"usertype\" container setparam Item\n"
                        "  attr typename string\n"
                        "style cap\n"
                        "class Combiner \"RGB\" container argument Item\n");
    ASSERT_EQ(run.Status, 0) << run.Output;
    ExpectInOrder(run.Header,
        {"class TXMLSampler ", "std::string Get_id();", "bool Get_bool();",
            "std::shared_ptr<IXMLItem> Get_input(int32_t Index);", "void Set_id(", "void Set_bool(bool Value);",
            "std::shared_ptr<IXMLItem> Add();", "std::shared_ptr<IXMLItem> Insert(int32_t Index);"});
    // Every call searches from the top of the header again, so the class name comes first as an
    // anchor. Its trailing space keeps a longer name with the same start from matching.
    ExpectInOrder(run.Header,
        {"class TXMLUser ", "std::string Get_typename();", "std::shared_ptr<IXMLItem> Get_Item(int32_t Index);",
            "void Set_typename("});
    ExpectInOrder(run.Header, {"class TXMLCombiner ", "std::shared_ptr<IXMLItem> Get_Argument(int32_t Index);"});
}

TEST(DAEGenerator, ReplacingAnInheritedRegistrationNeedsTheFlag)
{
    // The last line has no newline on purpose: each case appends its own flags to the Extra2
    // declaration before ending the line.
    const std::string derived = "unit Case\n"
                                "class Tech2 \"technique\" with a map : Tech\n"
                                "  child map Item\n"
                                "class Extra2 \"extra\" : Holder";
    const std::string flaggedTable = derived +
        " inherited-first no-interface\n  reg technique Tech2\n"
        "class Owner \"owner\"\n  list extra Holder bind=Extra2\n";
    // Message is a fragment looked up in the run's combined stdout and stderr.
    struct Case {
        std::string Table;
        std::string Message;
    };
    const Case errors[] = {
        {derived + "\n  reg technique Tech2\n",
            "Extra2 binds technique, which its base binds; mark it inherited-first"},
        {derived + " inherited-first\n  reg other Tech2\n",
            "Extra2 is inherited-first but replaces no registration of its base"},
        {derived + " no-interface\nclass User \"user\"\n  child extra Extra2\n", "Extra2 has no interface to return"},
        {derived + "\nclass Owner \"owner\"\n  list extra Tech bind=Holder\n", "Holder is not derived from Tech"},
        {"unit Case\nclass Twice \"twice\"\n  child a Item\n  list a Item\n", "Twice binds the tag a twice"},
        {"unit Case\nclass Odd \"odd\" : Item sideways\n", "unknown class flag sideways"},
        {"unit Case\nclass Odd \"odd\"\n  family int int64 vectors 2-x\n", "bad range 2-x"},
        {"unit Case\nclass Odd \"odd\"\n  family int int64 rows 2-4\n", "unknown family option rows"},
        {"unit Case\nclass Odd \"odd\"\n  family int\n", "family <name> <scalar type>"},
    };
    // The accepted table first, then the errors: one generator process for all of them.
    std::vector<std::string> tables = {flaggedTable};
    for (const auto& e : errors) tables.push_back(e.Table);
    const auto runs = GenerateAll(tables);
    // The accepted table occupies slot 0, so the case errors[i] is found at runs[i + 1].
    for (size_t i = 0; i < std::size(errors); ++i) {
        SCOPED_TRACE(errors[i].Table);
        EXPECT_NE(runs[i + 1].Status, 0);
        // The status check alone would also pass for -1, so the message is what shows that the
        // generator rejected the table for the expected reason.
        EXPECT_NE(runs[i + 1].Output.find(errors[i].Message), std::string::npos) << runs[i + 1].Output;
    }

    const TRun& flagged = runs[0];
    ASSERT_EQ(flagged.Status, 0) << flagged.Output;
    // The class's own table is searched before its base's: its entry replaces the inherited one.
    ExpectInOrder(flagged.Sources,
        {"kExtra2_Children[] = {", "{\"technique\", &TXMLTech2::ClassInfo},",
            "TXMLExtra2::ClassInfo = {\"TXMLExtra2\", &TXMLHolder::ClassInfo"});
    // The list is declared with Holder but bound to Extra2, so the table creates TXMLExtra2 nodes
    // while the getter still returns the list type of Holder.
    ExpectInOrder(flagged.Sources, {"kOwner_Children[] = {", "{\"extra\", &TXMLExtra2::ClassInfo},"});
    EXPECT_NE(flagged.Header.find("std::shared_ptr<IXMLHolderList> Get_extra();"), std::string::npos);
    EXPECT_NE(flagged.Header.find("using IXMLTech2 = TXMLTech2;"), std::string::npos);
    EXPECT_EQ(flagged.Header.find("using IXMLExtra2 "), std::string::npos); // no interface of its own
}
