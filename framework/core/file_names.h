#pragma once
// Names of files that come from files: models, packages and archives are written on any
// system, so "/" and "\" both separate folders, and a leading drive ("C:wall.png") ends the
// folder part too. A ":" anywhere else is part of a name, as it may be on Linux.
// Every part of the code that splits such a name uses these, so all agree on where the name
// part begins.

#include <cstddef>
#include <string>
#include <string_view>

namespace fmx {

inline constexpr std::string_view kFileNameSeparators = "/\\";

// Where the name part begins: after the last separator or the drive prefix, else 0.
size_t FileNameStart(std::string_view path);
// The name part (the whole text when there is no folder or drive).
std::string_view FileNamePart(std::string_view path);
std::string ExtractFileName(std::string_view path);
// The text before the name part: the folders with their last separator, or the drive.
std::string ExtractFilePath(std::string_view path);
// The extension of the name part, dot included, letter case kept; empty without a dot.
std::string ExtractFileExt(std::string_view path);
// True for a name that starts with another machine's drive ("C:", "d:").
bool IsDriveQualified(std::string_view name);
// True when path (made lexically normal) lies strictly inside the folder root: side files of a
// model or package may not leave its tree through ".." or an absolute name.
bool IsInsideFolder(const std::string& root, const std::string& path);
// Every "\" turned into "/", for handing a file-borne name to the file system.
std::string SlashedPath(std::string_view path);

// The one resolver for the files a model names (textures, buffers, material libraries, other
// documents). A model may come from anywhere, so the files it names are read only from below
// its root: the model's folder, or a wider folder a caller who trusts the file hands in.
// - A relative name (also "file:" followed by a relative name) is looked for under the model's
//   folder, an absolute one as it stands; either may lie anywhere below the root.
// - A name that climbs out of the root ("..", an absolute path elsewhere), has another URL
//   scheme ("file://", "http:") or another machine's drive is refused where it points and
//   looked for only by its bare file name beside the model.
// - Symbolic links are resolved before the check: a link to a file outside the root is refused.
// "/" and "\" both separate folders. An empty AModelFolder is the working folder.
struct TSideFile {
    std::string Path;    // the file to open, empty when none was found
    std::string Refused; // the first path refused for lying outside the root, empty when none
    bool Found() const { return !Path.empty(); }
    // "side file outside the model's folder refused: <path>"; empty when nothing was refused.
    std::string RefusedMessage() const;
};
// How far the resolver looks beyond the place a name points to.
enum class TSideFileSearch : unsigned char {
    Exact, // the rules above only
    // Images named by files from other tools: after the rules above, "textures/<name>", then the
    // name's folder with letter case ignored, then any file below the model's folder whose path
    // ends with the name, letter case ignored. Only files the rules above accept are taken; the
    // walks are bounded so that a hostile folder cannot keep the search going. Refused is the
    // refusal of the name as it stands.
    Images,
};
TSideFile ResolveSideFile(std::string_view AModelFolder, std::string_view AName, std::string_view ARoot = {},
    TSideFileSearch ASearch = TSideFileSearch::Exact);
// True when APath, with its links resolved, lies inside ARoot (empty: the working folder).
bool IsSideFileInside(std::string_view ARoot, std::string_view APath);

// One load asks about the same places again and again: every texture name is tried beside the
// model and in its "textures" folder, often in several spellings. While a memo is open on a
// thread, the resolver examines each path there once and answers again from what it saw; a
// file created or removed meanwhile is not noticed, so a memo spans one load and no more.
// Scopes nest: the outermost one opens the memo and forgets it on its way out.
class TSideFileMemo
{
public:
    TSideFileMemo();
    ~TSideFileMemo();
    TSideFileMemo(const TSideFileMemo&) = delete;
    TSideFileMemo& operator=(const TSideFileMemo&) = delete;
};

} // namespace fmx
