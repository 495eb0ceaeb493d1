#pragma once
// A parsed document's text is most of a big file's peak, and a reader needs each long value in
// it (a mesh's number list) once: the pages of such a value can go back to the system as soon as
// it is read. Only a block in a mapping of its own gains from that: it goes back at its free
// anyway, so its pages returned early cost nothing later. Heap memory is kept for the process's
// next allocations (a warm process reads its next file into it), where pages given back would
// only be faulted in again.

#include <cstddef>
#include <string_view>

namespace fmx {

// Whether a text of ASize bytes in the block ABlock (the start of an allocation as malloc gave
// it) is worth giving pages back from and lies in a mapping of its own; never under a
// sanitizer's heap.
bool GivesPagesBack(const void* ABlock, std::size_t ASize) noexcept;

// Gives back the whole pages inside AText when AText lies within AOwn, the text held in the block
// ABlock, and they come to at least AMinBytes; they read as zeros after. Nothing when the block
// gives nothing back (GivesPagesBack) or AText is not inside AOwn.
void ReleaseTextPages(
    const void* ABlock, std::string_view AOwn, std::string_view AText, std::size_t AMinBytes) noexcept;

} // namespace fmx
