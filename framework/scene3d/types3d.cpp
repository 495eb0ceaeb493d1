/*
 * Sends log lines to a replaceable callback held in an atomic pointer, or to stderr while none is
 * set.
 */
#include "framework/scene3d/types3d.h"

#include <atomic>
#include <cstdio>

namespace fmx {

namespace {
std::atomic<TLogSink> GLogSink{nullptr};
}

void LogLine(const std::string& line)
{
    if (TLogSink sink = GLogSink.load())
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

TLogSink SetLogSink(TLogSink sink) { return GLogSink.exchange(sink); }

} // namespace fmx
