#include "framework/core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/core/debug_log.h"

namespace fmx {

const TLog Log;

namespace {

std::mutex& SinkLock()
{
    static auto* lock = new std::mutex; // never destroyed: logging works until exit
    return *lock;
}

TLog::TSink& CurrentSink()
{
    static auto* sink = new TLog::TSink;
    return *sink;
}

// Whether a sink is installed, read without the lock: a debug line that goes nowhere is then
// neither formatted nor copied.
std::atomic<bool> SinkInstalled{false};

bool DebugToStderr()
{
    static const bool on = [] {
        const char* value = std::getenv("VANTREL_DEBUG_LOG");
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

bool DebugWanted() { return SinkInstalled.load(std::memory_order_acquire) || DebugToStderr(); }

void Write(std::string_view line, bool debug = false)
{
    if (SinkInstalled.load(std::memory_order_acquire)) {
        TLog::TSink sink;
        {
            std::lock_guard guard(SinkLock());
            sink = CurrentSink();
        }
        if (sink) {
            sink(std::string(line));
            return;
        }
    }
    if (debug && !DebugToStderr()) return;
    // stderr is unbuffered: the line and its end go out in one write, so that lines of two
    // threads do not interleave. A short line is put together on the stack.
    char small[512];
    if (line.size() < sizeof small) {
        std::memcpy(small, line.data(), line.size());
        small[line.size()] = '\n';
        std::fwrite(small, 1, line.size() + 1, stderr);
        return;
    }
    std::string out;
    out.reserve(line.size() + 1);
    out += line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string FormatOrText(std::string_view AFormat, std::initializer_list<TVarRec> AArgs)
{
    try {
        return Format(AFormat, AArgs);
    } catch (const Exception&) {
        return std::string(AFormat);
    }
}

} // namespace

void TLog::d(std::string_view text) const { Write(text); }

void TLog::d(std::string_view format, std::initializer_list<TVarRec> args) const { Write(FormatOrText(format, args)); }

void DebugLog(std::string_view AText)
{
    if (DebugWanted()) Write(AText, true);
}

void DebugLog(std::string_view AFormat, std::initializer_list<TVarRec> AArgs)
{
    if (DebugWanted()) Write(FormatOrText(AFormat, AArgs), true);
}

TLog::TSink TLog::SetSink(TSink sink)
{
    std::lock_guard guard(SinkLock());
    TSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    SinkInstalled.store(bool(CurrentSink()), std::memory_order_release);
    return previous;
}

struct TLogCapture::TState {
    mutable std::mutex Lock;
    std::vector<std::string> Lines;
};

TLogCapture::TLogCapture() : FState(std::make_shared<TState>())
{
    std::shared_ptr<TState> state = FState;
    FPrevious = TLog::SetSink([state](const std::string& line) {
        std::lock_guard guard(state->Lock);
        state->Lines.push_back(line);
    });
}

TLogCapture::~TLogCapture() { TLog::SetSink(std::move(FPrevious)); }

std::vector<std::string> TLogCapture::Lines() const
{
    std::lock_guard guard(FState->Lock);
    return FState->Lines;
}

bool TLogCapture::Contains(std::string_view fragment) const
{
    std::lock_guard guard(FState->Lock);
    for (const auto& l : FState->Lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace fmx
