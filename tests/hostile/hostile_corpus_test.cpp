// Hostile files of the kinds attackers and broken tools make: decompression bombs, FIFOs and
// devices in place of files, exponential instancing, sizes that ask for gigabytes. Each case is
// generated here at test time (small: a bomb is its compressed bytes), then loaded in a child
// process under a 4 GB address-space limit; the load must end, within 5 s of processor time,
// with an exception of the area's class whose message says what was refused.
//
// HOSTILE_CORPUS_OUT=<folder> writes every generated file there as well (fuzz seeds).

#include "hostile_corpus.h"

#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/model_def.h"
#include "lib/viewport/engine_startup.h"

#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

namespace fs = std::filesystem;
using namespace hostile;

std::string Demangled(const std::type_info& AType)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : AType.name();
}

// Loads what the case names (a model by its extension, or a package) and reports the outcome
// as "<class>|<message>", or "ok|" when the load succeeded.
std::string Load(const THostileCase& ACase, const fs::path& AFolder)
{
    const std::string path = (AFolder / ACase.Target).string();
    try {
        if (ACase.Kind == TTargetKind::Package) {
            vantrel::TVantrelAssetsManager manager;
            manager.AddEmptyPackage("P")->LoadFromFile(path);
        } else {
            vantrel::TVantrelLoadedModelDef def = vantrel::TVantrelLoader::LoadUndefinedModelDefFromFile(
                vantrel::TVantrelLoadOptions::Create(path, nullptr, nullptr));
        }
        return "ok|";
    } catch (const std::exception& e) {
        return Demangled(typeid(e)) + "|" + e.what();
    } catch (...) {
        return "unknown|";
    }
}

struct TOutcome {
    std::string Report; // what the child wrote
    double CpuSeconds = 0;
    bool TimedOut = false;
    int Status = 0;
};

// Runs the load in a child under the address-space limit; a child still running after the
// wall-clock ceiling (a blocked open, a hang) is killed.
TOutcome RunIsolated(const THostileCase& ACase, const fs::path& AFolder)
{
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(4) << 30;
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string report = Load(ACase, AFolder);
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    TOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            outcome.TimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.Report.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    rusage usage{};
    ::wait4(pid, &outcome.Status, 0, &usage);
    outcome.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return outcome;
}

class HostileCorpus : public ::testing::TestWithParam<THostileCase>
{
protected:
    static void SetUpTestSuite() { vantrel::InitializeEngine(); }
};

TEST_P(HostileCorpus, EndsQuicklyWithTheAreasError)
{
    const THostileCase& c = GetParam();
    const fs::path folder =
        fs::temp_directory_path() / ("shapeloom_hostile_" + std::to_string(::getpid()) + "_" + c.Name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    struct TCleanup {
        fs::path Folder;
        ~TCleanup()
        {
            std::error_code ec;
            fs::remove_all(Folder, ec);
        }
    } cleanup{folder};
    c.Make(folder);
    if (const char* out = std::getenv("HOSTILE_CORPUS_OUT"))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && fs::file_size(e.path()) < (size_t(16) << 20)) {
                fs::create_directories(fs::path(out) / c.Name);
                fs::copy_file(
                    e.path(), fs::path(out) / c.Name / e.path().filename(), fs::copy_options::overwrite_existing);
            }

    const TOutcome outcome = RunIsolated(c, folder);
    ASSERT_FALSE(outcome.TimedOut) << c.Name << " did not end";
    ASSERT_TRUE(WIFEXITED(outcome.Status)) << c.Name << " died (signal " << WTERMSIG(outcome.Status) << ")";
    EXPECT_LT(outcome.CpuSeconds, 5.0) << c.Name;
    const size_t bar = outcome.Report.find('|');
    ASSERT_NE(bar, std::string::npos) << c.Name << ": no report";
    const std::string cls = outcome.Report.substr(0, bar), message = outcome.Report.substr(bar + 1);
    EXPECT_EQ(cls, c.ExpectedClass) << c.Name << ": " << message;
    EXPECT_NE(message.find(c.ExpectedMessage), std::string::npos) << c.Name << ": " << message;
    std::printf("[ case     ] %-28s %6.2f s  %s: %s\n", c.Name.c_str(), outcome.CpuSeconds, cls.c_str(),
        message.substr(0, 160).c_str());
}

INSTANTIATE_TEST_SUITE_P(Generated, HostileCorpus, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<THostileCase>& AInfo) { return AInfo.param.Name; });

} // namespace
