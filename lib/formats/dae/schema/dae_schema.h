#pragma once
// The entry point of the COLLADA binding: a parsed document with its root bound to TXMLCOLLADA.

#include "lib/formats/dae/schema/dae_interfaces.h"

#include <cstddef>
#include <memory>
#include <string>

namespace fmx { class TStream; }

namespace vantrel {

// Loads the file; parse and file errors pass to the caller. A root that is not "COLLADA" raises
// fmx::EIntfCastError.
std::shared_ptr<IXMLCOLLADA> LoadColladaDocument(const std::string& FileName);
// A string stream holds decoded text (its declared encoding is not applied); any other stream is
// read as bytes from its first byte.
std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromStream(fmx::TStream& Stream);
// Bytes where they lie, as a memory stream of them would be read.
std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBytes(const void* Data, std::size_t Size);
// The same, the document taking the bytes rather than a copy of them.
std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBytes(std::string&& Bytes);
// The same from a buffer of Size + 1 bytes, which the document keeps.
std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBuffer(fmx::TByteBuffer&& Buffer, std::size_t Size);

} // namespace vantrel
