#pragma once
// Tests check our output against independent tools (python3 scripts, ImageMagick, unzip, the
// code generator); this runs one and gathers what it writes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace test_support {

struct TCommandRun {
    std::string Output; // standard output (and standard error where the command redirects it)
    int Status = -1;    // as pclose gives it; -1 when the shell could not be started
    bool Ok() const { return Status == 0; }
    // The command's exit status, or -1 when it did not exit normally.
    int ExitCode() const { return Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
};

inline TCommandRun RunCommand(const std::string& ACommand)
{
    std::fflush(nullptr); // what the test printed so far comes before what the command prints
    TCommandRun run;
    FILE* pipe = ::popen(ACommand.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.Output.append(buf, n);
    run.Status = ::pclose(pipe);
    return run;
}

// The text's lines without their line ends; a last line without one counts.
inline std::vector<std::string> Lines(const std::string& AText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos) end = AText.size();
        lines.push_back(AText.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

#ifdef SHAPELOOM_TEST_DATA // test programs know the repository's test folder; benchmarks need no driver
// Runs the Python program AScript once per argument list, all in one interpreter
// (tests/support/run_script_cases.py): a test of many small cases starts one process, not one per
// case. AWork is a scratch folder for the cases' files. Each run's Status is the program's exit
// status (0 for success); when the interpreter itself fails, every run has Status -1 and its output.
inline std::vector<TCommandRun> RunScriptCases(const std::string& AScript,
    const std::vector<std::vector<std::string>>& AArgLists, const std::filesystem::path& AWork)
{
    namespace fs = std::filesystem;
    const fs::path driver = fs::path(SHAPELOOM_TEST_DATA).parent_path() / "support" / "run_script_cases.py";
    std::string command = "python3 '" + driver.string() + "' '" + AScript + "'";
    std::vector<fs::path> dirs;
    for (size_t i = 0; i < AArgLists.size(); ++i) {
        dirs.push_back(AWork / ("case_" + std::to_string(i)));
        fs::create_directories(dirs.back());
        std::ofstream args(dirs.back() / "args");
        for (const auto& a : AArgLists[i]) args << a << "\n";
        command += " '" + dirs.back().string() + "'";
    }
    const TCommandRun driverRun = RunCommand(command + " 2>&1");
    std::vector<TCommandRun> runs(AArgLists.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        std::ifstream status(dirs[i] / "status");
        if (!driverRun.Ok() || !(status >> runs[i].Status)) {
            runs[i].Status = -1;
            runs[i].Output = driverRun.Output;
            continue;
        }
        std::ostringstream output;
        output << std::ifstream(dirs[i] / "output").rdbuf();
        runs[i].Output = output.str();
    }
    return runs;
}
#endif

} // namespace test_support
