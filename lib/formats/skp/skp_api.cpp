/*
 * Loads the SketchUp C library at run time and resolves its functions into one table that callers
 * reach through TSKP::API. Initialize drops any library held before, opens the new one, runs its
 * start-up function, then links the areas and fills the remaining slots from them; Terminate shuts
 * the library down and clears all of it. The handle, the table and the configured path are
 * file-level state, so one library is held at a time. Strings are copied out of library handles
 * before those are released, and failures leave through ThrowReaderError.
 */
#include "lib/formats/skp/skp_api.h"

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/skp/skp_areas.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace vantrel {

namespace {

constexpr const char* LibraryFileName = "libSketchUpAPI.so";

// Only the system's own library folders are searched: a bare dlopen name would also follow
// LD_LIBRARY_PATH, where an empty entry means the working folder.
constexpr const char* SystemLibraryFolders[] = {
    "/usr/local/lib",
    "/usr/lib/x86_64-linux-gnu",
    "/usr/lib64",
    "/usr/lib",
    "/lib/x86_64-linux-gnu",
    "/lib64",
    "/lib",
};

void* LibraryHandle = nullptr;
// Starts with null pointers, which is how Required recognises an entry point that is absent.
TSKPEntryPoints EntryPoints{};
// Read when the library is opened, so a change takes effect at the next Initialize.
std::string ConfiguredPath;

struct TEntryName {
    const char* Name;
    void** Slot;
};

// Views a function pointer's storage as void*, so one loop can fill slots of different signatures.
// This relies on function and object pointers having the same representation, as dlsym itself
// does.
template <typename F> void** SlotOf(F& AField) { return reinterpret_cast<void**>(&AField); }

// Pairs each listed name with its slot in the global table. The macro takes both from one token,
// so text and field cannot drift apart; a field added to TSKPEntryPoints must be listed here too,
// or it stays null.
std::vector<TEntryName> EntryNames()
{
    TSKPEntryPoints& e = EntryPoints;
#define SKP_ENTRY(n)                                                                                                   \
    {                                                                                                                  \
#n, SlotOf(e.n)                                                                                                \
    }
    return {
        SKP_ENTRY(SUInitialize),
        SKP_ENTRY(SUTerminate),
        SKP_ENTRY(SUGetAPIVersion),
        SKP_ENTRY(SUStringCreate),
        SKP_ENTRY(SUStringRelease),
        SKP_ENTRY(SUStringGetUTF16Length),
        SKP_ENTRY(SUStringGetUTF16),
        SKP_ENTRY(SUStringGetUTF8Length),
        SKP_ENTRY(SUStringGetUTF8),
        SKP_ENTRY(SUModelCreateFromFileWithStatus),
        SKP_ENTRY(SUModelRelease),
        SKP_ENTRY(SUModelGetEntities),
        SKP_ENTRY(SUModelGetNumAllMaterials),
        SKP_ENTRY(SUModelGetAllMaterials),
        SKP_ENTRY(SUMaterialGetType),
        SKP_ENTRY(SUMaterialGetOwnerType),
        SKP_ENTRY(SUMaterialGetUseOpacity),
        SKP_ENTRY(SUMaterialGetOpacity),
        SKP_ENTRY(SUMaterialGetColor),
        SKP_ENTRY(SUMaterialGetName),
        SKP_ENTRY(SUMaterialGetTexture),
        SKP_ENTRY(SUTextureGetFileName),
        SKP_ENTRY(SUTextureGetImageRep),
        SKP_ENTRY(SUImageRepCreate),
        SKP_ENTRY(SUImageRepGetPixelDimensions),
        SKP_ENTRY(SUImageRepGetDataAsColors),
        SKP_ENTRY(SUImageRepRelease),
        SKP_ENTRY(SUEntitiesGetNumFaces),
        SKP_ENTRY(SUEntitiesGetFaces),
        SKP_ENTRY(SUFaceGetFrontMaterial),
        SKP_ENTRY(SUMeshHelperCreate),
        SKP_ENTRY(SUMeshHelperGetNumVertices),
        SKP_ENTRY(SUMeshHelperGetVertices),
        SKP_ENTRY(SUMeshHelperGetNormals),
        SKP_ENTRY(SUMeshHelperGetFrontSTQCoords),
        SKP_ENTRY(SUMeshHelperGetNumTriangles),
        SKP_ENTRY(SUMeshHelperGetVertexIndices),
        SKP_ENTRY(SUMeshHelperRelease),
        SKP_ENTRY(SUEntitiesGetNumGroups),
        SKP_ENTRY(SUEntitiesGetGroups),
        SKP_ENTRY(SUGroupGetName),
        SKP_ENTRY(SUGroupGetEntities),
        SKP_ENTRY(SUGroupGetTransform),
        SKP_ENTRY(SUGroupToDrawingElement),
        SKP_ENTRY(SUEntitiesGetNumInstances),
        SKP_ENTRY(SUEntitiesGetInstances),
        SKP_ENTRY(SUComponentInstanceGetTransform),
        SKP_ENTRY(SUComponentInstanceGetDefinition),
        SKP_ENTRY(SUComponentDefinitionGetEntities),
        SKP_ENTRY(SUComponentInstanceToDrawingElement),
        SKP_ENTRY(SUDrawingElementGetMaterial),
    };
#undef SKP_ENTRY
}

void* OpenLibrary()
{
    // A configured path is final: if it fails, the system folders are not tried. RTLD_NOW makes
    // unresolved functions fail here and not at a later call, and RTLD_LOCAL keeps the library's
    // symbols out of the resolution of libraries loaded afterwards.
    if (!ConfiguredPath.empty()) return dlopen(ConfiguredPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (const char* folder : SystemLibraryFolders) {
        const std::string path = std::string(folder) + "/" + LibraryFileName;
        std::error_code ec;
        // The error_code overload reports a missing or unreadable folder without throwing, so the
        // search goes on.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // A file that exists but cannot be loaded does not end the search either.
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return nullptr;
}

// Also works with no library held, as on the first Initialize. The table and the areas are reset
// along with the handle because addresses into an unloaded library must not be called.
void Unload()
{
    if (LibraryHandle) dlclose(LibraryHandle);
    LibraryHandle = nullptr;
    EntryPoints = {};
    for (const TSKPAreaTable* area : SKPAreas()) area->Link(nullptr);
}

// The library's own three are looked up here; the others are the areas' look-ups.
bool OwnEntry(std::string_view AName)
{
    return AName == "SUInitialize" || AName == "SUTerminate" || AName == "SUGetAPIVersion";
}

} // namespace

TMatrix3D TSUTransformation::ToMatrix3D() const
{
    TMatrix3D m;
    // The cells are listed row by row to match the stored order: values[3] goes to m14, values[4]
    // to m21 and values[12] to m41. Each double is narrowed to Single.
    Single* cells[16] = {&m.m11, &m.m12, &m.m13, &m.m14, &m.m21, &m.m22, &m.m23, &m.m24, &m.m31, &m.m32, &m.m33, &m.m34,
        &m.m41, &m.m42, &m.m43, &m.m44};
    for (int i = 0; i < 16; ++i) *cells[i] = Single(values[i]);
    return m;
}

void TSKP::SetLibraryPath(const std::string& APath)
{
    // Checked before the assignment, so a refused path leaves the earlier setting in place.
    // Whether the file exists shows only when it is opened.
    if (!APath.empty() && !std::filesystem::path(APath).is_absolute())
        ThrowReaderError("SketchUp API library path must be absolute: " + APath);
    ConfiguredPath = APath;
}

const std::string& TSKP::LibraryPath() { return ConfiguredPath; }

bool TSKP::Loaded() { return LibraryHandle != nullptr; }

const TSKPEntryPoints& TSKP::API() { return EntryPoints; }

void TSKP::Initialize()
{
    // The old library goes first; if the new one then fails to open, none is held and Loaded is
    // false.
    Unload();
    LibraryHandle = OpenLibrary();
    if (!LibraryHandle) ThrowReaderError("failed to load SketchUp API library");
    // The library's own functions are resolved ahead of the rest so that SUInitialize runs before
    // any area is linked.
    for (const TEntryName& entry : EntryNames())
        if (OwnEntry(entry.Name)) *entry.Slot = dlsym(LibraryHandle, entry.Name);
    if (EntryPoints.SUInitialize) EntryPoints.SUInitialize();
    // The zeros are what gets logged when the library has no version function.
    size_t major = 0, minor = 0;
    if (EntryPoints.SUGetAPIVersion) EntryPoints.SUGetAPIVersion(&major, &minor);
    fmx::Log.d("SketchUp initialization for API v%d.%d", {Int64(major), Int64(minor)});
    // Areas must be linked before the next loop, which asks them for the addresses of the
    // remaining names.
    for (const TSKPAreaTable* area : SKPAreas()) area->Link(LibraryHandle);
    for (const TEntryName& entry : EntryNames())
        if (!OwnEntry(entry.Name)) *entry.Slot = SKPAreaAddress(entry.Name);
}

void TSKP::Terminate()
{
    // Makes a second call, or one without a load, do nothing.
    if (!LibraryHandle) return;
    // Must come before Unload, which unmaps the code this calls.
    if (EntryPoints.SUTerminate) EntryPoints.SUTerminate();
    Unload();
}

void TSKP::RefuseMissing(const char* AName)
{
    ThrowReaderError(std::string("SketchUp API library lacks the entry point \"") + AName + "\"");
}

void TSKP::GetString(std::string& AResult, const TSKPStringRequestProc& AProc)
{
    // Both ends are checked first: a string made must be released again.
    const auto create = Required(EntryPoints.SUStringCreate, "SUStringCreate");
    const auto releaseString = Required(EntryPoints.SUStringRelease, "SUStringRelease");
    PSUStringRef str = nullptr;
    create(&str);
    // Releases the string on every way out, including an exception from AProc or from the
    // conversion. It keeps the address of str, so it releases whichever handle str holds at the
    // end.
    struct TRelease {
        PSUStringRef* Str;
        decltype(releaseString) Release;
        ~TRelease() { Release(Str); }
    } release{&str, releaseString};
    AProc(&str);
    // Reached only when AProc has not thrown; if the conversion throws, AResult keeps its old
    // text.
    AResult = StringRefToString(str);
}

// Prefers UTF-16 and turns to UTF-8 only when the UTF-16 length cannot be had. UTF-16 text is
// reduced by SanitizeSUString, while UTF-8 text is returned with the characters the library gives.
std::string TSKP::StringRefToString(PSUStringRef AStrRef)
{
    const TSKPEntryPoints& e = EntryPoints;
    size_t len = 0;
    if (TSUResult(Required(e.SUStringGetUTF16Length, "SUStringGetUTF16Length")(AStrRef, &len)) != SU_ERROR_NONE) {
        if (TSUResult(Required(e.SUStringGetUTF8Length, "SUStringGetUTF8Length")(AStrRef, &len)) != SU_ERROR_NONE)
            ThrowReaderError("failed to read utf8 and utf16 string length");
        // The extra zero byte ensures that strlen below finds an end even if the library fills all
        // len bytes.
        std::string buffer(len + 1, '\0');
        size_t copied = 0;
        const auto getUTF8 = Required(e.SUStringGetUTF8, "SUStringGetUTF8");
        if (TSUResult(getUTF8(AStrRef, len, buffer.data(), &copied)) != SU_ERROR_NONE)
            ThrowReaderError("failed to read utf8 string, after utf16 was tried to read");
        buffer.resize(std::strlen(buffer.c_str()));
        return buffer;
    }
    if (len == 0) return {};
    std::u16string buffer(len + 1, u'\0');
    size_t copied = 0;
    const auto getUTF16 = Required(e.SUStringGetUTF16, "SUStringGetUTF16");
    if (TSUResult(getUTF16(AStrRef, len, buffer.data(), &copied)) != SU_ERROR_NONE)
        ThrowReaderError("failed to read utf16 string");
    buffer.resize(len);
    // The library need not fill the whole length.
    if (const size_t zero = buffer.find(u'\0'); zero != std::u16string::npos) buffer.resize(zero);
    return SanitizeSUString(buffer);
}

std::string TSKP::SUResultToString(TSUCode AResult)
{
    // Indexed by the code, so the order must match the SU_ERROR_ enumeration in the header.
    static const char* const Names[] = {
        "SU_ERROR_NONE",
        "SU_ERROR_NULL_POINTER_INPUT",
        "SU_ERROR_INVALID_INPUT",
        "SU_ERROR_NULL_POINTER_OUTPUT",
        "SU_ERROR_INVALID_OUTPUT",
        "SU_ERROR_OVERWRITE_VALID",
        "SU_ERROR_GENERIC",
        "SU_ERROR_SERIALIZATION",
        "SU_ERROR_OUT_OF_RANGE",
        "SU_ERROR_NO_DATA",
        "SU_ERROR_INSUFFICIENT_SIZE",
        "SU_ERROR_UNKNOWN_EXCEPTION",
        "SU_ERROR_MODEL_INVALID",
        "SU_ERROR_MODEL_VERSION",
        "SU_ERROR_LAYER_LOCKED",
        "SU_ERROR_DUPLICATE",
        "SU_ERROR_PARTIAL_SUCCESS",
        "SU_ERROR_UNSUPPORTED",
        "SU_ERROR_INVALID_ARGUMENT",
        "SU_ERROR_ENTITY_LOCKED",
        "SU_ERROR_INVALID_OPERATION",
    };
    // The cast keeps the low byte: 0x101 is treated as 1 and named SU_ERROR_NULL_POINTER_INPUT.
    // Codes from 21 up have no name here, but their number still appears in the text.
    const TSUResult code = TSUResult(AResult);
    const std::string name = code < std::size(Names) ? Names[code] : "unknown result type";
    return name + " (" + std::to_string(int(code)) + ")";
}

// "[Wood Floor 1]" becomes "Wood_Floor_1_": only the first bracket is dropped, the closing one is
// replaced. A character outside the basic plane is two units and so gives two underscores.
// Different names can end up equal, as "a b" and "a_b" do.
std::string SanitizeSUString(std::u16string_view AText)
{
    if (!AText.empty() && AText.front() == u'[') AText.remove_prefix(1);
    std::string out;
    out.reserve(AText.size());
    for (char16_t c : AText) {
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
            c == u'_' || c == u'|' || c == u'.' || c == u'-';
        // Kept units are all ASCII, so narrowing to char loses nothing.
        out += keep ? char(c) : '_';
    }
    return out;
}

} // namespace vantrel
