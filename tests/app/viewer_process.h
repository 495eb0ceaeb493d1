#pragma once
// The real viewer executable as a child process on an X display, started from "/" (the sample
// is found beside the executable) with its output in a log file; stopped by the destructor.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/gl/native_context.h"

namespace viewertest {

// The executable under test: SHAPELOOM_EXECUTABLE, or the one SHAPELOOM_DRIVE_EXECUTABLE
// names (to try the same steps on another build).
inline std::string ViewerExecutable()
{
    const char* other = std::getenv("SHAPELOOM_DRIVE_EXECUTABLE");
    return other && *other ? other : SHAPELOOM_EXECUTABLE;
}

class TViewerProcess
{
public:
    // AEnv: variables set for the viewer besides DISPLAY; AExecutable: another copy of it.
    TViewerProcess(const std::string& ADisplay, const std::filesystem::path& ALog,
        const std::vector<std::pair<std::string, std::string>>& AEnv = {}, const std::string& AExecutable = {})
    {
        const std::string exe = AExecutable.empty() ? ViewerExecutable() : AExecutable;
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", ADisplay.c_str(), 1);
            unsetenv(fmx::gl::HeadlessEnvVar);
            for (const auto& [name, value] : AEnv) setenv(name.c_str(), value.c_str(), 1);
            const int out = open(ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            if (chdir("/") != 0) _exit(126);
            execl(exe.c_str(), "shapeloom", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TViewerProcess()
    {
        if (FPid <= 0 || FEnded) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
    TViewerProcess(const TViewerProcess&) = delete;
    TViewerProcess& operator=(const TViewerProcess&) = delete;

    bool Started() const { return FPid > 0; }
    // False once the process has ended (then its wait status is in AStatus).
    bool Running(int* AStatus)
    {
        if (FEnded) {
            *AStatus = FStatus;
            return false;
        }
        if (waitpid(FPid, &FStatus, WNOHANG) == 0) return true;
        FEnded = true;
        *AStatus = FStatus;
        return false;
    }

private:
    pid_t FPid = -1;
    bool FEnded = false;
    int FStatus = 0;
};

inline std::string ReadAll(const std::filesystem::path& APath)
{
    std::ifstream in(APath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace viewertest
