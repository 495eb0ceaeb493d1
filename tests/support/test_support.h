#pragma once
// Helpers shared by several test folders (header only: this folder builds no test program).

#include "lib/defs/transform_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace test_support {

namespace fs = std::filesystem;

// A fresh folder "shapeloom_<tag>_<pid>_<n>" under the system's temporary folder, removed with
// everything in it (read-only entries included).
class TempDir
{
public:
    explicit TempDir(const std::string& tag)
    {
        static std::atomic<int> counter{0};
        FPath = fs::temp_directory_path() /
            ("shapeloom_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return FPath; }
    std::string operator/(const std::string& rel) const { return (FPath / rel).string(); }

private:
    fs::path FPath;
};

// The JSON object of a text; anything else fails the test's step with an exception.
inline std::unique_ptr<fmx::TJSONObject> ParseObject(std::string_view text)
{
    auto v = fmx::TJSONObject::ParseJSONValue(text, false, true);
    auto* o = dynamic_cast<fmx::TJSONObject*>(v.get());
    if (!o) throw std::runtime_error("not an object");
    v.release();
    return std::unique_ptr<fmx::TJSONObject>(o);
}

// A new child of `parent` with the given id.
template <class T = vantrel::TTransformDef> T* AddNew(vantrel::TTransformDef& parent, const std::string& id)
{
    auto child = std::make_unique<T>(&parent);
    child->SetId(id);
    T* raw = child.get();
    parent.AddChild(std::move(child));
    return raw;
}

// What MessageOf answers when the call raises nothing.
inline constexpr std::string_view kNoException = "<no exception>";

// The message of the exception of class E (or derived) that f raises, kNoException when it
// raises none. An exception of another class passes through and fails the test as an error.
template <class E = std::exception, class F> std::string MessageOf(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.what();
    }
    return std::string(kNoException);
}

// What ABody wrote to stderr (file descriptor 2), read back from a file put in its place.
template <class F> std::string StderrOf(F&& ABody)
{
    std::fflush(stderr);
    char path[] = "/tmp/shapeloom_stderr_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) throw std::runtime_error("StderrOf: no temporary file");
    const int saved = dup(2);
    dup2(file, 2);
    ABody();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(file);
    unlink(path);
    return text;
}

} // namespace test_support

// A broken contract raises fmx::EInternalError with `message` where assertions are off, and
// dies with it on stderr where they are on.
#ifdef NDEBUG
#define EXPECT_INTERNAL_ERROR(statement, message)                                                                      \
    EXPECT_EQ(test_support::MessageOf<fmx::EInternalError>([&] { statement; }), std::string(message))
#else
#define EXPECT_INTERNAL_ERROR(statement, message) EXPECT_DEATH(statement, message)
#endif
