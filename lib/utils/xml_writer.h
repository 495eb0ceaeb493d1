#pragma once
// The XML document's writer: collects the text in memory, optionally indented by tabs, and
// copies it UTF-8 encoded into the target stream on flush.

#include "framework/core/streams.h"

#include <string>
#include <string_view>

namespace vantrel {

class TQd_StreamWriter
{
public:
    TQd_StreamWriter(fmx::TStream* pStream, bool pBeautify);

    void write(std::string_view pData, bool pIndent = false);
    void crlf();
    void indent();
    void outdent();
    // Writes the text from the target's start and cuts the target to it, so that no bytes of
    // an earlier, longer content remain behind.
    void flush();

    bool beautified() const { return FBeautified; }
    const std::string& text() const { return FData; }
    fmx::TStream* stream() const { return Stream; }

private:
    std::string FData;
    bool FBeautified;
    std::string FIndentation;
    fmx::TStream* Stream;
};

} // namespace vantrel
