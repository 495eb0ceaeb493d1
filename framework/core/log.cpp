#include "framework/core/log.h"

#include <cstdio>
#include <cstdlib>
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

bool DebugToStderr()
{
    static const bool on = [] {
        const char* value = std::getenv("VANTREL_DEBUG_LOG");
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

void Write(const std::string& line, bool debug = false)
{
    TLog::TSink sink;
    {
        std::lock_guard guard(SinkLock());
        sink = CurrentSink();
    }
    if (sink) {
        sink(line);
        return;
    }
    if (debug && !DebugToStderr()) return;
    std::string out = line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

void TLog::d(std::string_view text) const { Write(std::string(text)); }

void TLog::d(std::string_view format, std::initializer_list<TVarRec> args) const
{
    std::string line;
    try {
        line = Format(format, args);
    } catch (const Exception&) {
        line = std::string(format);
    }
    Write(line);
}

void DebugLog(std::string_view AText) { Write(std::string(AText), true); }

void DebugLog(std::string_view AFormat, std::initializer_list<TVarRec> AArgs)
{
    std::string line;
    try {
        line = Format(AFormat, AArgs);
    } catch (const Exception&) {
        line = std::string(AFormat);
    }
    Write(line, true);
}

TLog::TSink TLog::SetSink(TSink sink)
{
    std::lock_guard guard(SinkLock());
    TSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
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
