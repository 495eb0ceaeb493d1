#pragma once
// Gzip-framed input, and removing one entry from an archive open for update.

#include "framework/zip/zlib_streams.h"

#include <string>

namespace vantrel {

class TVantrelZipFile;

// Inflates gzip data (header and trailer required; zlib-framed or raw deflate data fail).
class TGZDecompressionStream : public fmx::TZDecompressionStream
{
public:
    explicit TGZDecompressionStream(fmx::TStream& source) : fmx::TZDecompressionStream(source, 15 + 16) { }
};

// Cuts the entry's bytes out of the archive stream and drops it from the directory, which the
// archive writes when it is closed. Nothing happens when the name is not in the archive.
void RemoveZipEntry(TVantrelZipFile& zipFile, const std::string& fileName);

} // namespace vantrel
