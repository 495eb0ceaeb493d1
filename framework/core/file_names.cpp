#include "framework/core/file_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <sys/stat.h>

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

namespace {

namespace fs = std::filesystem;

// "http:", "file:" and the like; a single letter before the colon is a drive.
bool HasURLScheme(std::string_view AName)
{
    const size_t colon = AName.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(AName[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(AName[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix)
{
    if (AText.size() < APrefix.size()) return false;
    for (size_t i = 0; i < APrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(AText[i])) != APrefix[i]) return false;
    return true;
}

fs::path FolderPath(std::string_view AFolder)
{
    return fs::path(AFolder.empty() ? std::string(".") : SlashedPath(AFolder)).lexically_normal();
}

enum class TWalk { PlainFile, PlainPath, Unsure };

// The common case in a few system calls: the part of APath from AFrom on (below a root that
// ends at AFrom, no "." or ".." steps) names no link at any step. The real place of the path is
// then the root's real place followed by that part, inside the root whatever links lead to the
// root itself, so the root need not be resolved. Unsure when a step is a link, is missing or
// cannot be examined: the caller then resolves everything.
TWalk WalkWithoutLinks(std::string& APath, size_t AFrom)
{
    struct stat st;
    for (size_t at = AFrom;;) {
        const size_t slash = APath.find('/', at);
        const size_t end = slash == std::string::npos ? APath.size() : slash;
        const std::string_view step(APath.data() + at, end - at);
        if (step.empty() || step == "." || step == "..") return TWalk::Unsure;
        // The steps so far, in place: the separator is held back for the call.
        if (end < APath.size()) APath[end] = '\0';
        const int failed = ::lstat(APath.c_str(), &st);
        if (end < APath.size()) APath[end] = '/';
        if (failed != 0 || S_ISLNK(st.st_mode)) return TWalk::Unsure;
        if (end == APath.size()) return S_ISREG(st.st_mode) ? TWalk::PlainFile : TWalk::PlainPath;
        if (!S_ISDIR(st.st_mode)) return TWalk::Unsure;
        at = end + 1;
    }
}

TWalk WalkWithoutLinks(const fs::path& ARoot, const fs::path& ARest)
{
    std::string path = ARoot.native();
    if (path.empty() || path.back() != '/') path += '/';
    const size_t from = path.size();
    bool first = true;
    for (const fs::path& part : ARest) {
        if (!first) path += '/';
        path += part.native();
        first = false;
    }
    return from < path.size() ? WalkWithoutLinks(path, from) : TWalk::Unsure;
}

// A folder whose text lexical normalisation keeps as it is: no empty, "." or ".." steps (a
// leading "/" and a trailing one aside).
bool IsPlainFolder(std::string_view AFolder)
{
    size_t at = !AFolder.empty() && AFolder[0] == '/' ? 1 : 0;
    while (at < AFolder.size()) {
        const size_t slash = std::min(AFolder.find('/', at), AFolder.size());
        const std::string_view step = AFolder.substr(at, slash - at);
        if (step.empty() || step == "." || step == "..") return false;
        at = slash + 1;
    }
    return true;
}

// A relative name of plain steps only: no empty, "." or ".." step, no trailing "/".
bool IsPlainName(std::string_view AName)
{
    if (AName.empty() || AName[0] == '/' || AName.back() == '/') return false;
    return IsPlainFolder(AName);
}

// What lies strictly below the absolute, lexically normal root: empty when APath is not there.
fs::path RestBelow(const fs::path& AAbsoluteRoot, const fs::path& AAbsolutePath)
{
    if (!IsInsideFolder(AAbsoluteRoot.string(), AAbsolutePath.string())) return {};
    return AAbsolutePath.lexically_relative(AAbsoluteRoot);
}

// The root and the path with every link resolved; false when either cannot be resolved.
bool InsideAfterLinks(const fs::path& ARoot, const fs::path& APath)
{
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(ARoot, ec), ec);
    if (ec) return false;
    const fs::path path = fs::weakly_canonical(fs::absolute(APath, ec), ec);
    if (ec) return false;
    return IsInsideFolder(root.string(), path.string());
}

bool IsRegularFile(const fs::path& APath)
{
    std::error_code ec;
    return fs::is_regular_file(APath, ec);
}

} // namespace

std::string TSideFile::RefusedMessage() const
{
    return Refused.empty() ? std::string() : "side file outside the model's folder refused: " + Refused;
}

bool IsSideFileInside(std::string_view ARoot, std::string_view APath)
{
    const fs::path root = FolderPath(ARoot), path(SlashedPath(APath));
    std::error_code ec;
    const fs::path absoluteRoot = fs::absolute(root, ec).lexically_normal();
    const fs::path rest = RestBelow(absoluteRoot, fs::absolute(path, ec).lexically_normal());
    if (!rest.empty() && WalkWithoutLinks(absoluteRoot, rest) != TWalk::Unsure) return true;
    return InsideAfterLinks(root, path);
}

TSideFile ResolveSideFile(std::string_view AModelFolder, std::string_view AName, std::string_view ARoot)
{
    TSideFile result;
    const fs::path folder = FolderPath(AModelFolder);
    const fs::path root = ARoot.empty() ? folder : FolderPath(ARoot);
    std::string name = SlashedPath(AName);
    // "file:tex/a.png" is a relative name; "file://..." names a host or an absolute path.
    if (StartsWithNoCase(name, "file:") && name.compare(5, 2, "//") != 0) name.erase(0, 5);
    if (name.empty()) return result;

    const bool foreign = HasURLScheme(name) || IsDriveQualified(name);
    // The common case without the path algebra below: a plain name below a plain model folder
    // (or a plain absolute name), lying below a plain root, every step no link: the same answer,
    // found the same way.
    if (!foreign) {
        std::string base = SlashedPath(ARoot.empty() ? AModelFolder : ARoot), path = SlashedPath(AModelFolder);
        if (IsPlainFolder(base) && IsPlainFolder(path)) {
            if (!base.empty() && base.back() != '/') base += '/';
            if (!path.empty() && path.back() != '/') path += '/';
            if (IsPlainName(name))
                path += name;
            else if (name[0] == '/' && name.back() != '/' && IsPlainFolder(name))
                path = name;
            else
                path.clear();
            // Strictly below the root, as the text stands; below the working folder only a
            // relative path.
            const bool below = path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                !(base.empty() && path[0] == '/');
            if (below && WalkWithoutLinks(path, base.size()) == TWalk::PlainFile) {
                result.Path = std::move(path);
                return result;
            }
        }
    }

    // A candidate is taken when it is a file whose real place lies inside the root.
    std::error_code rootError;
    const fs::path absoluteRoot = fs::absolute(root, rootError).lexically_normal();
    const auto consider = [&](const fs::path& ACandidate) {
        std::error_code ec;
        const fs::path rest = RestBelow(absoluteRoot, fs::absolute(ACandidate, ec).lexically_normal());
        const bool lexicallyInside = !rest.empty();
        if (lexicallyInside) {
            const TWalk walk = WalkWithoutLinks(absoluteRoot, rest);
            if (walk == TWalk::PlainPath) return false; // there, but no file
            if (walk == TWalk::PlainFile) {
                result.Path = ACandidate.string();
                return true;
            }
        }
        if (lexicallyInside && !IsRegularFile(ACandidate)) return false;
        if (!lexicallyInside || !InsideAfterLinks(root, ACandidate)) {
            if (result.Refused.empty()) result.Refused = ACandidate.string();
            return false;
        }
        result.Path = ACandidate.string();
        return true;
    };

    if (foreign) {
        if (result.Refused.empty()) result.Refused = std::string(AName);
    } else {
        const fs::path given(name);
        const fs::path candidate = (given.is_absolute() ? given : folder / given).lexically_normal();
        if (consider(candidate)) return result;
    }
    // Files written on other machines keep their authors' folders: the bare name beside the
    // model is the next place to look.
    std::string bare(FileNamePart(name));
    if (const size_t cut = bare.find_first_of("?#"); foreign && cut != std::string::npos) bare.erase(cut);
    if (bare.empty() || bare == "." || bare == "..") return result;
    const fs::path beside = (folder / bare).lexically_normal();
    if (!foreign && beside == (fs::path(name).is_absolute() ? fs::path(name) : folder / name).lexically_normal())
        return result; // the same place, already tried
    consider(beside);
    return result;
}

bool ResolveFilePath(std::string_view ABasePath, std::string& APath, std::string_view ARoot)
{
    const TSideFile file = ResolveSideFile(ABasePath, APath, ARoot);
    APath = file.Found() ? file.Path : SlashedPath(APath);
    return file.Found();
}

} // namespace fmx
