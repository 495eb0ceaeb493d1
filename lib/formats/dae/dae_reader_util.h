#pragma once
// Small helpers the COLLADA element readers share: uniform list access over the generated
// node lists, look-ups that do not create absent elements, and checked number attributes.

#include "framework/core/classes.h"
#include "framework/core/large_block.h"
#include "framework/xml/xmldoc.h"
#include "lib/formats/dae/dae_model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::dae {

// Item AIndex of a generated node list as its element class.
template <class T, class TList> std::shared_ptr<T> At(TList& AList, int AIndex)
{
    return fmx::TXMLNode::CastNode<T>(AList.GetItem(AIndex));
}

// The first child element with that local name, or null (nothing is created).
std::shared_ptr<fmx::TXMLNode> FindChild(fmx::TXMLNode& ANode, std::string_view ATag);
// Every child element with that local name (ATag empty: every child element), in order.
std::vector<std::shared_ptr<fmx::TXMLNode>> ChildElements(fmx::TXMLNode& ANode, std::string_view ATag = {});
// The text of the first child with that name; empty when there is none.
std::string ChildText(fmx::TXMLNode& ANode, std::string_view ATag);
// The same without a copy, valid while the document lives (see TXMLNode::ElementText).
std::string_view ChildElementText(fmx::TXMLNode& ANode, std::string_view ATag);
std::string Attr(const fmx::TXMLNode& ANode, std::string_view AName);

// An integer attribute: ADefault when absent; text that is no integer, or a value outside
// AMin..AMax, raises naming the element and the attribute.
int64_t IntAttr(
    const TDAEModel& AModel, fmx::TXMLNode& ANode, const char* AName, int64_t ADefault, int64_t AMin, int64_t AMax);
// The same for an element read in place.
int64_t IntAttr(const TDAEModel& AModel, const fmx::TXMLChildElement& AElement, const char* AName, int64_t ADefault,
    int64_t AMin, int64_t AMax);

// The number lists of a COLLADA document, as ParseFloatArray and ParseIntArray of the vertex
// cache read them (the same tokens, separators, values and errors), without a string per
// token and sized once: the arrays of a big mesh are most of its file. ACountHint, when not
// 0, sizes the result in place of counting the tokens (an element's count attribute: a wrong
// one costs room or a copy, never a value).
TSingleArray ReadFloats(std::string_view AText, size_t ACountHint = 0);
// The same into AResult, whose room is kept for the next list when it suffices.
void ReadFloats(std::string_view AText, TSingleArray& AResult, size_t ACountHint = 0);
// ABlankControls: a failure quotes the text with CR, LF and TAB as blanks, as it quotes the
// text of the elements that are read as NormalizeWhitespace leaves them.
TIntegerArray ReadInts(std::string_view AText, bool ABlankControls = false, size_t ACountHint = 0);
// The same into AResult, whose room is kept for the next list when it suffices.
void ReadInts(std::string_view AText, TIntegerArray& AResult, bool ABlankControls = false, size_t ACountHint = 0);

// Lists that grow without zeros first: the readers above write every value they keep, and a
// mesh's arrays would otherwise be cleared before they are filled. Plain heap blocks, as the
// lists above take.
using TUnsetSingleArray = std::vector<Single, fmx::TUnsetBlockAllocator<Single, SIZE_MAX>>;
using TUnsetIntegerArray = std::vector<Integer, fmx::TUnsetBlockAllocator<Integer, SIZE_MAX>>;
// ReadFloats and ReadInts into such lists: the same values and errors. ARelease: the document
// of AText, which nothing reads again; a big text's pages go back to it as the reading passes
// them (see TXMLDocument::ReleaseText), so that the text and its numbers are not held whole
// side by side.
void ReadFloats(
    std::string_view AText, TUnsetSingleArray& AResult, size_t ACountHint = 0, fmx::TXMLDocument* ARelease = nullptr);
void ReadInts(std::string_view AText, TUnsetIntegerArray& AResult, bool ABlankControls = false, size_t ACountHint = 0);

// Whether the lists are read with AVX2 (where the processor has it; on by default): tests turn
// it off to cover the portable reader too. Returns the setting before.
bool UseAvx2NumberLists(bool AUse);

// An element's count attribute as a size hint for ReadFloats and ReadInts: 0 when it is absent
// or no count.
size_t CountHint(const fmx::TXMLChildElement& AElement);

std::string UpperCase(std::string_view AText);
using fmx::LowerCase;
bool ContainsText(std::string_view AText, std::string_view APart);
// Pieces between runs of whitespace.
std::vector<std::string> SplitWords(std::string_view AText);
// "#id" or "id" against AId, ignoring letter case.
bool UrlMatches(std::string_view AUrl, std::string_view AId);
std::string_view StripHash(std::string_view AUrl);

// 16 numbers of a COLLADA matrix (row by row, column vectors) as our row-vector matrix: the
// transpose, with the translation in the fourth row.
TMatrix3D MatrixFromRowMajor(const Single* AValues);
// Groups of 16 numbers; a remainder raises naming AWhat.
TMatrix3DArray MatricesFromRowMajor(const TDAEModel& AModel, const TSingleArray& AValues, const std::string& AWhat);

} // namespace vantrel::dae
