#include "framework/core/file_names.h"

#include <algorithm>
#include <filesystem>

namespace fmx {

bool IsDriveQualified(std::string_view name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

size_t FileNameStart(std::string_view path)
{
    const size_t p = path.find_last_of(kFileNameSeparators);
    if (p != std::string_view::npos) return p + 1;
    return IsDriveQualified(path) ? 2 : 0;
}

std::string_view FileNamePart(std::string_view path) { return path.substr(FileNameStart(path)); }

std::string ExtractFileName(std::string_view path) { return std::string(FileNamePart(path)); }

std::string ExtractFilePath(std::string_view path) { return std::string(path.substr(0, FileNameStart(path))); }

std::string ExtractFileExt(std::string_view path)
{
    const std::string_view name = FileNamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool IsInsideFolder(const std::string& root, const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    if (rel.empty()) return false;
    const std::string first = rel.begin()->string();
    return first != ".." && first != ".";
}

std::string SlashedPath(std::string_view path)
{
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

} // namespace fmx
