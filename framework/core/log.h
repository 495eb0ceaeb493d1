#pragma once
// The platform's log: Log.d("text %s", {args}) writes one line to stderr, or to the sink
// a test installed.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/sysutils.h"

namespace fmx {

class TLog
{
public:
    using TSink = std::function<void(const std::string& line)>;

    // One debug line; the format form uses Format's rules (a bad format logs the
    // format text itself rather than failing the caller).
    void d(std::string_view text) const;
    void d(std::string_view format, std::initializer_list<TVarRec> args) const;

    // Replaces the sink (null: back to stderr) and returns the previous one.
    static TSink SetSink(TSink sink);
};

extern const TLog Log;

// Gathers the lines this thread writes to stderr while it lives and writes them in one go when
// it ends, also when an exception unwinds it: a load that warns on many lines pays one write
// system call instead of one a line. Nested batches join the outermost; a long run is written
// whenever the gathered text reaches BatchLimit. An installed sink still gets every line at once.
class TLogBatch
{
public:
    static constexpr size_t BatchLimit = 64 * 1024;
    TLogBatch();
    ~TLogBatch();
    TLogBatch(const TLogBatch&) = delete;
    TLogBatch& operator=(const TLogBatch&) = delete;
};

// Installs a capturing sink for its lifetime (tests).
class TLogCapture
{
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;
    std::vector<std::string> Lines() const;
    bool Contains(std::string_view fragment) const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
    TLog::TSink FPrevious;
};

} // namespace fmx
