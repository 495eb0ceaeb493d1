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

} // namespace fmx
