#pragma once
// Tests check our output against independent tools (python3 scripts, ImageMagick, unzip, the
// code generator); this runs one and gathers what it writes.

#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

struct TCommandRun {
    std::string Output; // standard output (and standard error where the command redirects it)
    int Status = -1;    // as pclose gives it; -1 when the shell could not be started
    bool Ok() const { return Status == 0; }
};

inline TCommandRun RunCommand(const std::string& ACommand)
{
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

} // namespace test_support
