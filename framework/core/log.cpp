#include "framework/core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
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

// The lines of this thread's open batches (TLogBatch), waiting for one write.
struct TPending {
    int Depth = 0;
    std::string Text;
};
thread_local TPending Pending;

void WriteOut(std::string_view text)
{
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// The text is whole lines, so its one write keeps them apart from other threads' lines as before.
void Flush(TPending& APending)
{
    WriteOut(APending.Text);
    APending.Text.clear();
    // The room is kept for the next batch, unless one huge line made it large.
    if (APending.Text.capacity() > 2 * TLogBatch::BatchLimit) std::string().swap(APending.Text);
}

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
    if (TPending& pending = Pending; pending.Depth > 0) {
        pending.Text.append(line);
        pending.Text += '\n';
        if (pending.Text.size() >= TLogBatch::BatchLimit) Flush(pending);
        return;
    }
    // stderr is unbuffered: the line and its end go out in one write, so that lines of two
    // threads do not interleave. A short line is put together on the stack.
    char small[512];
    if (line.size() < sizeof small) {
        std::memcpy(small, line.data(), line.size());
        small[line.size()] = '\n';
        WriteOut({small, line.size() + 1});
        return;
    }
    std::string out;
    out.reserve(line.size() + 1);
    out += line;
    out += '\n';
    WriteOut(out);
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

TLogBatch::TLogBatch() { ++Pending.Depth; }

TLogBatch::~TLogBatch()
{
    TPending& pending = Pending;
    if (--pending.Depth == 0) Flush(pending);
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
