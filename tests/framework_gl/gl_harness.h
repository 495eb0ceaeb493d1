#pragma once
// Shared helpers of the GL tests: the headless context, an off-screen frame buffer with colour
// and depth, small shader programs, pixel checks, and an Xvfb server with a screenshot taken
// by an outside tool (xwd). Header-only so that every GL test folder can include it from the
// repository root: #include "tests/framework_gl/gl_harness.h".

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/sysutils.h"
#include "tests/support/command_run.h"
#include "framework/gl/native_context.h"

namespace gltest {

// Mesa unloads its driver when the last display using it goes; whatever the driver allocated
// is then unreachable and LeakSanitizer reports it against an unknown module, and a test that
// makes a context again pays for the load again. Keeping the driver loaded for the life of the
// test process avoids both. Loading it costs a few tenths of a second (LLVM comes with it), so
// it is pinned when a test first makes a context or a display, not in every test process; under
// the sanitizers, where contexts made by the engine alone must be covered too, at start-up.
inline void PinGLDrivers()
{
    static const bool pinned = [] {
        for (const char* name : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libgallium_dri.so",
                 "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_LOCAL);
        return true;
    }();
    (void)pinned;
}

#if defined(__SANITIZE_ADDRESS__)
#define SHAPELOOM_GL_PIN_AT_START 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define SHAPELOOM_GL_PIN_AT_START 1
#endif
#endif
#ifdef SHAPELOOM_GL_PIN_AT_START
inline const bool GLDriversPinned = (PinGLDrivers(), true);
#endif

struct TRgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const TRgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TRgba& c)
{
    return os << "rgba(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// Per-channel closeness; a software rasteriser rounds, so exact equality is too strict.
inline bool Near(TRgba a, TRgba b, int tolerance = 2)
{
    auto close = [tolerance](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

inline ::testing::AssertionResult ColorNear(TRgba actual, TRgba expected, int tolerance = 2)
{
    if (Near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
}

// All pending GL errors as text ("0x0502 0x0506"), empty when there were none.
inline std::string DrainGLErrors()
{
    std::string errors;
    for (int i = 0; i < 32; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s0x%04x", errors.empty() ? "" : " ", e);
        errors += buf;
    }
    return errors;
}

#define EXPECT_NO_GL_ERROR() EXPECT_EQ(::gltest::DrainGLErrors(), "")

// Sets or unsets an environment variable for a scope.
class TScopedEnv
{
public:
    TScopedEnv(const char* name, const char* value) : FName(name)
    {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TScopedEnv()
    {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// The shared context, headless: a GLX one left by a window test is dropped first.
inline fmx::gl::TNativeContext& HeadlessContext()
{
    PinGLDrivers();
    if (fmx::gl::TNativeContext::HasShared() && !fmx::gl::TNativeContext::Shared().IsHeadless())
        fmx::gl::TNativeContext::DestroyShared();
    TScopedEnv headless(fmx::gl::HeadlessEnvVar, "1");
    auto& context = fmx::gl::TNativeContext::Shared();
    context.MakeCurrent();
    return context;
}

// A frame buffer object of width x height with an RGBA8 colour texture and a 24-bit depth
// render buffer, made in the current context.
class TOffscreenTarget
{
public:
    TOffscreenTarget(int width, int height) : FWidth(width), FHeight(height)
    {
        glGenTextures(1, &FColor);
        glBindTexture(GL_TEXTURE_2D, FColor);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &FDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &FFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
        FStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glViewport(0, 0, width, height);
    }
    ~TOffscreenTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &FFrameBuffer);
        glDeleteRenderbuffers(1, &FDepth);
        glDeleteTextures(1, &FColor);
    }
    TOffscreenTarget(const TOffscreenTarget&) = delete;
    TOffscreenTarget& operator=(const TOffscreenTarget&) = delete;

    bool IsComplete() const { return FStatus == GL_FRAMEBUFFER_COMPLETE; }
    GLenum Status() const { return FStatus; }
    GLuint ColorTexture() const { return FColor; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    void Bind() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glViewport(0, 0, FWidth, FHeight);
    }

    // The colour attachment, rows bottom to top as GL counts them.
    std::vector<TRgba> ReadPixels() const
    {
        std::vector<TRgba> pixels(static_cast<size_t>(FWidth) * FHeight);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFrameBuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // One pixel, x from the left, y from the bottom.
    TRgba At(int x, int y) const
    {
        TRgba pixel;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFrameBuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        return pixel;
    }

private:
    int FWidth, FHeight;
    GLuint FColor = 0, FDepth = 0, FFrameBuffer = 0;
    GLenum FStatus = 0;
};

// Compiles and links a program from vertex and fragment source with attribute 0 bound to
// "a_Position"; 0 with the info log in `log` on failure.
inline GLuint CompileProgram(const char* vertex, const char* fragment, std::string* log = nullptr)
{
    auto compile = [log](GLenum type, const char* source) -> GLuint {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buf[2048] = {};
            glGetShaderInfoLog(shader, sizeof buf, nullptr, buf);
            if (log) *log += buf;
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        glDeleteShader(vs);
        glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "a_Position");
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048] = {};
        glGetProgramInfoLog(program, sizeof buf, nullptr, buf);
        if (log) *log += buf;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A screen image read back from the X server, rows top to bottom.
struct TScreenshot {
    int Width = 0, Height = 0;
    std::vector<TRgba> Pixels;
    TRgba At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

namespace detail {

inline uint32_t BigEndian32(const std::vector<uint8_t>& d, size_t at)
{
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}

inline int MaskShift(uint32_t mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

inline std::optional<std::string> FindInPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace detail

// Decodes an XWD dump of a 24- or 32-bit TrueColor screen (what xwd -root writes).
inline TScreenshot DecodeXwd(const std::vector<uint8_t>& data)
{
    if (data.size() < 100) throw fmx::Exception("xwd: truncated header");
    const uint32_t headerSize = detail::BigEndian32(data, 0);
    const uint32_t version = detail::BigEndian32(data, 4);
    const uint32_t format = detail::BigEndian32(data, 8);
    const uint32_t width = detail::BigEndian32(data, 16);
    const uint32_t height = detail::BigEndian32(data, 20);
    const uint32_t byteOrder = detail::BigEndian32(data, 28);
    const uint32_t bitsPerPixel = detail::BigEndian32(data, 44);
    const uint32_t bytesPerLine = detail::BigEndian32(data, 48);
    const uint32_t masks[3] = {
        detail::BigEndian32(data, 56), detail::BigEndian32(data, 60), detail::BigEndian32(data, 64)};
    const uint32_t colors = detail::BigEndian32(data, 76);
    if (version != 7 || format != 2 /* ZPixmap */ || (bitsPerPixel != 32 && bitsPerPixel != 24))
        throw fmx::Exception("xwd: unsupported image layout");
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || bytesPerLine < width * (bitsPerPixel / 8))
        throw fmx::Exception("xwd: bad image size");
    const uint64_t pixelsAt = uint64_t(headerSize) + uint64_t(colors) * 12;
    if (pixelsAt + uint64_t(bytesPerLine) * height > data.size()) throw fmx::Exception("xwd: truncated pixels");

    TScreenshot shot;
    shot.Width = int(width);
    shot.Height = int(height);
    shot.Pixels.resize(size_t(width) * height);
    const size_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = data.data() + pixelsAt + size_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bytes;
            uint32_t value = 0;
            for (size_t i = 0; i < bytes; ++i) value |= uint32_t(p[byteOrder == 0 ? i : bytes - 1 - i]) << (8 * i);
            uint8_t channel[3];
            for (int c = 0; c < 3; ++c) channel[c] = uint8_t((value & masks[c]) >> detail::MaskShift(masks[c]));
            shot.Pixels[size_t(y) * width + x] = {channel[0], channel[1], channel[2], 255};
        }
    }
    return shot;
}

// An Xvfb server of its own for one test suite: it picks a free display number (-displayfd)
// and reports it once it accepts connections. Stopped by the destructor.
class TXvfbServer
{
public:
    static std::optional<std::string> Executable() { return detail::FindInPath("Xvfb"); }

    // Starts `Xvfb :N -screen 0 <screen>`; false with the reason in `error`.
    bool Start(std::string* error, const char* screen = "640x480x24")
    {
        PinGLDrivers(); // the windows on this display draw through the driver
        const auto exe = Executable();
        if (!exe) {
            *error = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *error = "pipe failed";
            return false;
        }
        FPid = fork();
        if (FPid < 0) {
            close(fds[0]);
            close(fds[1]);
            *error = "fork failed";
            return false;
        }
        if (FPid == 0) {
            // The child: the pipe's write end must survive exec as the -displayfd descriptor,
            // and the server goes with the test process even when that dies (Xlib exits on
            // a fatal X error without running any tear-down).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int out = dup(fds[1]);
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            const std::string fd = std::to_string(out);
            execl(exe->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char c;
                ssize_t n = read(fds[0], &c, 1);
                if (n <= 0) break;
                if (c == '\n') break;
                number += c;
            }
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            *error = "Xvfb did not report a display";
            return false;
        }
        FDisplay = ":" + number;
        return true;
    }

    void Stop()
    {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

    ~TXvfbServer() { Stop(); }

    const std::string& Display() const { return FDisplay; }

    // The whole screen through `xwd -root`.
    TScreenshot Screenshot() const
    {
        const std::string command = "xwd -root -silent -display " + FDisplay;
        const test_support::TCommandRun run = test_support::RunCommand(command);
        if (!run.Ok()) throw fmx::Exception("xwd failed with status " + std::to_string(run.Status));
        return DecodeXwd(std::vector<uint8_t>(run.Output.begin(), run.Output.end()));
    }

private:
    pid_t FPid = -1;
    std::string FDisplay;
};

} // namespace gltest
