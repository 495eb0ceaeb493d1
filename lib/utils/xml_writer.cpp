/*
 * Builds the XML text in one growing string, with the indentation string as its only nesting
 * state; flush copies the whole text each time, so it may be repeated.
 */
#include "lib/utils/xml_writer.h"

#include "framework/core/sysutils.h"

#include <algorithm>

namespace vantrel {

TQd_StreamWriter::TQd_StreamWriter(fmx::TStream* pStream, bool pBeautify) : FBeautified(pBeautify), Stream(pStream) { }

void TQd_StreamWriter::write(std::string_view pData, bool pIndent)
{
    if (pIndent) FData += FIndentation;
    FData += pData;
}

void TQd_StreamWriter::crlf() { FData += "\r\n"; }

void TQd_StreamWriter::indent()
{
    if (FBeautified) FIndentation += '\t';
}

void TQd_StreamWriter::outdent()
{
    // Without beautifying, indent adds nothing, so there is nothing to take off.
    if (!FBeautified) return;
    // Popping from an empty string would be undefined behaviour, so an unmatched outdent raises.
    if (FIndentation.empty()) throw fmx::ERangeError("outdent without indentation");
    FIndentation.pop_back();
}

void TQd_StreamWriter::flush()
{
    if (!Stream) return;
    Stream->SetPosition(0);
    constexpr size_t kChunk = 1048576;
    for (size_t at = 0; at < FData.size(); at += kChunk) {
        size_t n = std::min(kChunk, FData.size() - at);
        Stream->WriteBuffer(FData.data() + at, static_cast<int64_t>(n));
    }
    int64_t written = static_cast<int64_t>(FData.size());
    if (Stream->Size() > written) Stream->SetSize(written);
}

} // namespace vantrel
