#include "framework/core/file_names.h"

#include "framework/core/classes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include <cerrno>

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
    for (size_t at = s.find('\\'); at != std::string::npos; at = s.find('\\', at + 1)) s[at] = '/';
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

// What lstat said of a path: its mode, or the error.
struct TLinkStatus {
    int Error = 0;
    mode_t Mode = 0;
};

// The open memo of this thread: the scopes open on it, and the paths examined meanwhile (made
// on the first question, so a load that names no side file pays nothing). Plain values, so that
// the thread needs no initialiser or exit handler for them; the outermost scope frees the paths.
using TMemoPaths = std::unordered_map<std::string, TLinkStatus>;
struct TMemoState {
    int Depth;
    TMemoPaths* Paths;
};
constinit thread_local TMemoState Memo = {0, nullptr};

TLinkStatus LinkStatus(const char* APath)
{
    const auto ask = [APath] {
        struct stat st;
        TLinkStatus s;
        if (::lstat(APath, &st) != 0)
            s.Error = errno;
        else
            s.Mode = st.st_mode;
        return s;
    };
    if (Memo.Depth == 0) return ask();
    if (!Memo.Paths) Memo.Paths = new TMemoPaths;
    auto [it, added] = Memo.Paths->try_emplace(APath);
    if (added) it->second = ask();
    return it->second;
}

enum class TWalk { PlainFile, PlainPath, Absent, Unsure };

// The common case in a few system calls: the part of APath from AFrom on (below a root that
// ends at AFrom, no "." or ".." steps) names no link at any step. The real place of the path is
// then the root's real place followed by that part, inside the root whatever links lead to the
// root itself, so the root need not be resolved. Unsure when a step is a link, is missing or
// cannot be examined: the caller then resolves everything. Absent when a step is missing after
// plain folders: nothing is there, through whatever links lead to the root.
TWalk WalkWithoutLinks(std::string& APath, size_t AFrom)
{
    for (size_t at = AFrom;;) {
        const size_t slash = APath.find('/', at);
        const size_t end = slash == std::string::npos ? APath.size() : slash;
        const std::string_view step(APath.data() + at, end - at);
        if (step.empty() || step == "." || step == "..") return TWalk::Unsure;
        // The steps so far, in place: the separator is held back for the call.
        if (end < APath.size()) APath[end] = '\0';
        const TLinkStatus st = LinkStatus(APath.c_str());
        if (end < APath.size()) APath[end] = '/';
        if (st.Error != 0) return st.Error == ENOENT ? TWalk::Absent : TWalk::Unsure;
        if (S_ISLNK(st.Mode)) return TWalk::Unsure;
        if (end == APath.size()) return S_ISREG(st.Mode) ? TWalk::PlainFile : TWalk::PlainPath;
        if (!S_ISDIR(st.Mode)) return TWalk::Unsure;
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

// A "/"-separated path as the steps lexical normalisation leaves of it. Held inline: the quick
// answers below make a few per side file and should cost no allocation.
class TSteps
{
public:
    TSteps() = default;
    // Only the steps held are copied, not the whole array.
    TSteps(const TSteps& AOther) { *this = AOther; }
    TSteps& operator=(const TSteps& AOther)
    {
        if (this == &AOther) return *this;
        FAbsolute = AOther.FAbsolute;
        FCount = AOther.FCount;
        std::copy(AOther.FSteps.begin(), AOther.FSteps.begin() + FCount, FSteps.begin());
        return *this;
    }
    bool Absolute() const { return FAbsolute; }
    size_t Count() const { return FCount; }
    std::string_view operator[](size_t i) const { return {FSteps[i].Data, FSteps[i].Size}; }
    bool operator==(const TSteps& AOther) const
    {
        return FAbsolute == AOther.FAbsolute && FCount == AOther.FCount && SameSteps(*this, AOther, FCount);
    }

    // The steps of AText after those held (an absolute AText replaces them): empty and "."
    // steps drop, ".." drops the step before it (at the top of an absolute path, itself). False
    // where the text is beyond these rules: a ".." above the start of a relative path, a
    // leading "//", or more steps than are held.
    bool Append(std::string_view AText)
    {
        if (!AText.empty() && AText[0] == '/') {
            if (AText.size() > 1 && AText[1] == '/') return false;
            FAbsolute = true;
            FCount = 0;
        }
        for (size_t at = 0; at <= AText.size();) {
            const size_t slash = std::min(AText.find('/', at), AText.size());
            const std::string_view step = AText.substr(at, slash - at);
            at = slash + 1;
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                if (FCount > 0)
                    --FCount;
                else if (!FAbsolute)
                    return false;
                continue;
            }
            if (!Push(step)) return false;
        }
        return true;
    }
    // A name of a file: as Append, and its last step must be a name (after "/", "." or ".."
    // the normal form would end in a separator).
    bool AppendName(std::string_view AName)
    {
        const std::string_view last = AName.substr(AName.rfind('/') + 1);
        if (last.empty() || last == "." || last == "..") return false;
        return Append(AName);
    }
    bool Push(std::string_view AStep)
    {
        if (FCount == FSteps.size()) return false;
        FSteps[FCount++] = {AStep.data(), AStep.size()};
        return true;
    }
    // Strictly below AFolder, step by step.
    bool Below(const TSteps& AFolder) const
    {
        return FAbsolute == AFolder.FAbsolute && FCount > AFolder.FCount && SameSteps(AFolder, *this, AFolder.FCount);
    }
    // The normal spelling: the steps joined by "/", "/" before them when absolute.
    std::string Text() const
    {
        size_t size = FAbsolute ? 1 : 0;
        for (size_t i = 0; i < FCount; ++i) size += FSteps[i].Size + 1;
        std::string text;
        text.reserve(size);
        if (FAbsolute) text += '/';
        for (size_t i = 0; i < FCount; ++i) {
            if (i > 0) text += '/';
            text += (*this)[i];
        }
        return text;
    }

private:
    bool FAbsolute = false;
    size_t FCount = 0;
    // A step's text, left uninitialised until pushed: only the first FCount are ever read.
    struct TStep {
        const char* Data;
        size_t Size;
    };
    static bool SameSteps(const TSteps& A, const TSteps& B, size_t ACount)
    {
        for (size_t i = 0; i < ACount; ++i)
            if (A[i] != B[i]) return false;
        return true;
    }
    std::array<TStep, 48> FSteps;
};

enum class TQuick { Found, NotThere, Refused, Unsure };

// One candidate judged from its text and a walk of the steps below the root: found, not there
// (missing, or no file), refused for lying outside the root, or unsure (a link, a step that
// cannot be examined, or a root and a candidate of which one is relative and one absolute).
TQuick QuickCandidate(const TSteps& ARoot, const TSteps& ACandidate, std::string& APath)
{
    if (ACandidate.Absolute() != ARoot.Absolute()) return TQuick::Unsure;
    APath = ACandidate.Text();
    if (!ACandidate.Below(ARoot)) return TQuick::Refused;
    // Past the root's text and its separator ("/" alone for the top, nothing for the
    // working folder).
    size_t from = 0;
    if (ARoot.Absolute()) from = 1;
    for (size_t i = 0; i < ARoot.Count(); ++i) from += ARoot[i].size() + 1;
    switch (WalkWithoutLinks(APath, from)) {
    case TWalk::PlainFile: return TQuick::Found;
    case TWalk::PlainPath:
    case TWalk::Absent: return TQuick::NotThere;
    case TWalk::Unsure: break;
    }
    return TQuick::Unsure;
}

// The resolution below done on texts, for the common cases: every candidate's answer known
// without the path algebra, which costs far more than the few system calls. False when a
// candidate is beyond it (AResult is then to be thrown away).
bool QuickResolve(std::string_view AModelFolder, std::string_view ARoot, std::string_view AName,
    const std::string& ASlashedName, bool AForeign, TSideFile& AResult)
{
    // Copied only when there is a "\\" to turn.
    std::string folderCopy, rootCopy;
    const auto slashed = [](std::string_view AText, std::string& ACopy) -> std::string_view {
        if (AText.find('\\') == std::string_view::npos) return AText;
        ACopy = SlashedPath(AText);
        return ACopy;
    };
    const std::string_view folderText = slashed(AModelFolder, folderCopy), rootText = slashed(ARoot, rootCopy);
    TSteps folder, root;
    if (!folder.Append(folderText)) return false;
    if (ARoot.empty())
        root = folder;
    else if (!root.Append(rootText))
        return false;
    const auto refuse = [&AResult](std::string APath) {
        if (AResult.Refused.empty()) AResult.Refused = std::move(APath);
    };
    TSteps first = folder;
    if (AForeign) {
        refuse(std::string(AName));
    } else {
        if (!first.AppendName(ASlashedName)) return false;
        std::string path;
        switch (QuickCandidate(root, first, path)) {
        case TQuick::Found: AResult.Path = std::move(path); return true;
        case TQuick::Refused: refuse(std::move(path)); break;
        case TQuick::NotThere: break;
        case TQuick::Unsure: return false;
        }
    }
    std::string_view bare = FileNamePart(ASlashedName);
    if (const size_t cut = bare.find_first_of("?#"); AForeign && cut != std::string_view::npos)
        bare = bare.substr(0, cut);
    if (bare.empty() || bare == "." || bare == "..") return true;
    TSteps beside = folder;
    if (!beside.Push(bare)) return false;
    if (!AForeign && beside == first) return true; // the same place, already tried
    std::string path;
    switch (QuickCandidate(root, beside, path)) {
    case TQuick::Found: AResult.Path = std::move(path); return true;
    case TQuick::Refused: refuse(std::move(path)); return true;
    case TQuick::NotThere: return true;
    case TQuick::Unsure: return false;
    }
    return false;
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

TSideFileMemo::TSideFileMemo() { ++Memo.Depth; }

TSideFileMemo::~TSideFileMemo()
{
    if (--Memo.Depth == 0) {
        delete Memo.Paths;
        Memo.Paths = nullptr;
    }
}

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
    if (!rest.empty()) {
        const TWalk walk = WalkWithoutLinks(absoluteRoot, rest);
        if (walk == TWalk::PlainFile || walk == TWalk::PlainPath) return true;
    }
    return InsideAfterLinks(root, path);
}

namespace {

TSideFile ResolveExact(std::string_view AModelFolder, std::string_view AName, std::string_view ARoot)
{
    TSideFile result;
    std::string name = SlashedPath(AName);
    // "file:tex/a.png" is a relative name; "file://..." names a host or an absolute path.
    if (StartsWithNoCase(name, "file:") && name.compare(5, 2, "//") != 0) name.erase(0, 5);
    if (name.empty()) return result;

    const bool foreign = HasURLScheme(name) || IsDriveQualified(name);
    if (QuickResolve(AModelFolder, ARoot, AName, name, foreign, result)) return result;
    result = TSideFile();

    const fs::path folder = FolderPath(AModelFolder);
    const fs::path root = ARoot.empty() ? folder : FolderPath(ARoot);
    // A candidate is taken when it is a file whose real place lies inside the root.
    std::error_code rootError;
    const fs::path absoluteRoot = fs::absolute(root, rootError).lexically_normal();
    const auto consider = [&](const fs::path& ACandidate) {
        std::error_code ec;
        const fs::path rest = RestBelow(absoluteRoot, fs::absolute(ACandidate, ec).lexically_normal());
        const bool lexicallyInside = !rest.empty();
        if (lexicallyInside) {
            const TWalk walk = WalkWithoutLinks(absoluteRoot, rest);
            if (walk == TWalk::PlainPath || walk == TWalk::Absent) return false; // no file there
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

constexpr int MaxImageSearchDepth = 8;
constexpr int MaxImageSearchEntries = 20000;

bool EndsWithNoCase(std::string_view AText, std::string_view ASuffix)
{
    return AText.size() >= ASuffix.size() &&
        LowerCase(AText.substr(AText.size() - ASuffix.size())) == LowerCase(ASuffix);
}

TSideFile SearchImage(std::string_view AModelFolder, std::string_view AName, std::string_view ARoot)
{
    const std::string name = SlashedPath(AName);
    const std::string folder(AModelFolder);
    TSideFile file = ResolveExact(folder, name, ARoot);
    if (file.Found()) return file;
    if (const TSideFile other = ResolveExact(folder, "textures/" + name, ARoot); other.Found()) {
        file.Path = other.Path;
        return file;
    }
    const auto accepted = [&](const fs::path& APath) {
        return IsRegularFile(APath) && IsSideFileInside(ARoot.empty() ? AModelFolder : ARoot, APath.string());
    };
    // The same folder, the name's letter case ignored (files written on another system); only
    // a folder the resolver accepts is searched.
    if (file.Refused.empty()) {
        const std::string full = folder + name;
        const fs::path dir = fs::path(full).parent_path();
        const std::string part = LowerCase(ExtractFileName(full));
        std::error_code ec;
        int seen = 0;
        for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
             !ec && it != end && seen < MaxImageSearchEntries; it.increment(ec), ++seen)
            if (LowerCase(it->path().filename().string()) == part && accepted(it->path())) {
                file.Path = it->path().string();
                return file;
            }
    }
    // Any file below the model's folder whose path ends with the name.
    if (!folder.empty()) {
        const std::string part = LowerCase(ExtractFileName(name));
        std::error_code ec;
        int seen = 0;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && seen < MaxImageSearchEntries; it.increment(ec), ++seen) {
            if (it.depth() >= MaxImageSearchDepth) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string found = it->path().string();
            if (LowerCase(it->path().filename().string()).find(part) != std::string::npos &&
                EndsWithNoCase(found, name) && accepted(it->path())) {
                file.Path = found;
                return file;
            }
        }
    }
    return file;
}

} // namespace

TSideFile ResolveSideFile(
    std::string_view AModelFolder, std::string_view AName, std::string_view ARoot, TSideFileSearch ASearch)
{
    return ASearch == TSideFileSearch::Images ? SearchImage(AModelFolder, AName, ARoot)
                                              : ResolveExact(AModelFolder, AName, ARoot);
}

} // namespace fmx
