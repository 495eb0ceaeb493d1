/*
 * Removes one entry from an open archive in place: the bytes behind it move down over it, and the
 * offsets and end mark kept in the archive object are adjusted to match.
 */
#include "lib/utils/gzip_stream.h"

#include "lib/utils/zip_file.h"

#include <algorithm>

namespace vantrel {

void RemoveZipEntry(TVantrelZipFile& zipFile, const std::string& fileName)
{
    int index = zipFile.IndexOf(fileName);
    if (index < 0) return;
    if (zipFile.FMode != zmReadWrite && zipFile.FMode != zmWrite) throw EZipException("File must be open for writing");
    TStream& s = *zipFile.FStream;
    const int64_t base = zipFile.FStartFileData;
    const int64_t start = base + zipFile.FFiles[static_cast<size_t>(index)].LocalHeaderOffset;
    // The entry ends at the nearest higher header offset, or at the end of the data, so directory
    // order does not matter. With headers at 0, 100 and 250, removing the second gives a gap of
    // 150.
    int64_t next = zipFile.FEndFileData;
    for (const TZipHeader& h : zipFile.FFiles)
        if (base + int64_t(h.LocalHeaderOffset) > start) next = std::min(next, base + int64_t(h.LocalHeaderOffset));
    if (next < start) throw EZipException("Invalid zip entry offsets");
    zipFile.FFiles.erase(zipFile.FFiles.begin() + index);
    const int64_t gap = next - start;
    for (TZipHeader& h : zipFile.FFiles)
        if (base + int64_t(h.LocalHeaderOffset) > start)
            h.LocalHeaderOffset = static_cast<uint32_t>(h.LocalHeaderOffset - gap);

    // The tail must be in memory before SetSize cuts the stream at start.
    fmx::TBytes tail(static_cast<size_t>(zipFile.FEndFileData - next));
    s.SetPosition(next);
    s.ReadBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    s.SetSize(start);
    s.SetPosition(start);
    s.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    zipFile.FEndFileData = s.Position();
}

} // namespace vantrel
