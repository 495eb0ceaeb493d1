#pragma once
// The binding of the SketchUp C library: the value and handle types that cross the boundary,
// the entry points the reader calls, and TSKP, which loads the shared object for the length of
// one load, links its areas (skp_areas.h) and turns its strings and result codes into text.

#include "lib/defs/def_utils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel {

// ---- values, laid out as the library passes them

struct TSUColor {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    TAlphaColorF ToAlphaColorF() const { return {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f}; }
    // 0xAARRGGBB
    fmx::TAlphaColor ToAlphaColor() const
    {
        return (fmx::TAlphaColor(alpha) << 24) | (fmx::TAlphaColor(red) << 16) | (fmx::TAlphaColor(green) << 8) |
            fmx::TAlphaColor(blue);
    }
};
static_assert(sizeof(TSUColor) == 4);

struct TSUPoint3D {
    double x = 0, y = 0, z = 0;
    TPoint3D ToPoint3D() const { return {Single(x), Single(y), Single(z)}; }
    TPointF ToPointF() const { return {Single(x), Single(y)}; }
};
struct TSUVector3D {
    double x = 0, y = 0, z = 0;
    TPoint3D ToPoint3D() const { return {Single(x), Single(y), Single(z)}; }
};
static_assert(sizeof(TSUPoint3D) == 24 && sizeof(TSUVector3D) == 24);

struct TSUTransformation {
    double values[16] = {};
    // Rows are values 0-3, 4-7, 8-11 and 12-15 in stored order.
    TMatrix3D ToMatrix3D() const;
};
static_assert(sizeof(TSUTransformation) == 128);

// Only the low byte of a returned code is looked at.
using TSUResult = uint8_t;
enum : TSUResult {
    SU_ERROR_NONE = 0,
    SU_ERROR_NULL_POINTER_INPUT,
    SU_ERROR_INVALID_INPUT,
    SU_ERROR_NULL_POINTER_OUTPUT,
    SU_ERROR_INVALID_OUTPUT,
    SU_ERROR_OVERWRITE_VALID,
    SU_ERROR_GENERIC,
    SU_ERROR_SERIALIZATION,
    SU_ERROR_OUT_OF_RANGE,
    SU_ERROR_NO_DATA,
    SU_ERROR_INSUFFICIENT_SIZE,
    SU_ERROR_UNKNOWN_EXCEPTION,
    SU_ERROR_MODEL_INVALID,
    SU_ERROR_MODEL_VERSION,
    SU_ERROR_LAYER_LOCKED,
    SU_ERROR_DUPLICATE,
    SU_ERROR_PARTIAL_SUCCESS,
    SU_ERROR_UNSUPPORTED,
    SU_ERROR_INVALID_ARGUMENT,
    SU_ERROR_ENTITY_LOCKED,
    SU_ERROR_INVALID_OPERATION
};

// ---- handles: opaque pointers owned by the library, null is invalid. The empty records only
// give the pointer types distinct names.
struct TSUFaceRef { };
struct TSUModelRef { };
struct TSUComponentInstanceRef { };
struct TSUMaterialRef { };
struct TSUTextureRef { };
struct TSUGroupRef { };
struct TSUStringRef { };
using PSUFaceRef = TSUFaceRef*;
using PSUModelRef = TSUModelRef*;
using PSUComponentInstanceRef = TSUComponentInstanceRef*;
using PSUMaterialRef = TSUMaterialRef*;
using PSUTextureRef = TSUTextureRef*;
using PSUGroupRef = TSUGroupRef*;
using PSUStringRef = TSUStringRef*;
using PSUEntitiesRef = void*;
using PSUDrawingElementRef = void*;
using PSUComponentDefinitionRef = void*;
using PSUMeshHelperRef = void*;
using PSUImageRepRef = void*;

// ---- the entry points the system calls (C calling convention); codes are returned as int so
// that only the low byte is taken on our side. Each is null while the loaded library lacks it.
using TSUCode = int;
struct TSKPEntryPoints {
    void (*SUInitialize)();
    void (*SUTerminate)();
    void (*SUGetAPIVersion)(size_t* major, size_t* minor);

    TSUCode (*SUStringCreate)(PSUStringRef* out);
    TSUCode (*SUStringRelease)(PSUStringRef* str);
    TSUCode (*SUStringGetUTF16Length)(PSUStringRef str, size_t* out);
    TSUCode (*SUStringGetUTF16)(PSUStringRef str, size_t len, char16_t* buffer, size_t* copied);
    TSUCode (*SUStringGetUTF8Length)(PSUStringRef str, size_t* out);
    TSUCode (*SUStringGetUTF8)(PSUStringRef str, size_t len, char* buffer, size_t* copied);

    TSUCode (*SUModelCreateFromFileWithStatus)(PSUModelRef* model, const char* path, uint8_t* status);
    TSUCode (*SUModelRelease)(PSUModelRef* model);
    TSUCode (*SUModelGetEntities)(PSUModelRef model, PSUEntitiesRef* out);
    TSUCode (*SUModelGetNumAllMaterials)(PSUModelRef model, size_t* out);
    TSUCode (*SUModelGetAllMaterials)(PSUModelRef model, size_t len, PSUMaterialRef* list, size_t* count);

    TSUCode (*SUMaterialGetType)(PSUMaterialRef mat, uint8_t* out);
    TSUCode (*SUMaterialGetOwnerType)(PSUMaterialRef mat, uint8_t* out);
    TSUCode (*SUMaterialGetUseOpacity)(PSUMaterialRef mat, uint8_t* out);
    TSUCode (*SUMaterialGetOpacity)(PSUMaterialRef mat, double* out);
    TSUCode (*SUMaterialGetColor)(PSUMaterialRef mat, TSUColor* out);
    TSUCode (*SUMaterialGetName)(PSUMaterialRef mat, PSUStringRef* name);
    TSUCode (*SUMaterialGetTexture)(PSUMaterialRef mat, PSUTextureRef* out);

    TSUCode (*SUTextureGetFileName)(PSUTextureRef tex, PSUStringRef* name);
    TSUCode (*SUTextureGetImageRep)(PSUTextureRef tex, PSUImageRepRef* rep);
    TSUCode (*SUImageRepCreate)(PSUImageRepRef* out);
    TSUCode (*SUImageRepGetPixelDimensions)(PSUImageRepRef rep, size_t* width, size_t* height);
    TSUCode (*SUImageRepGetDataAsColors)(PSUImageRepRef rep, TSUColor* colors);
    TSUCode (*SUImageRepRelease)(PSUImageRepRef* rep);

    TSUCode (*SUEntitiesGetNumFaces)(PSUEntitiesRef ents, size_t* out);
    TSUCode (*SUEntitiesGetFaces)(PSUEntitiesRef ents, size_t len, PSUFaceRef* list, size_t* count);
    TSUCode (*SUFaceGetFrontMaterial)(PSUFaceRef face, PSUMaterialRef* out);

    TSUCode (*SUMeshHelperCreate)(PSUMeshHelperRef* out, PSUFaceRef face);
    TSUCode (*SUMeshHelperGetNumVertices)(PSUMeshHelperRef helper, size_t* out);
    TSUCode (*SUMeshHelperGetVertices)(PSUMeshHelperRef helper, size_t len, TSUPoint3D* list, size_t* count);
    TSUCode (*SUMeshHelperGetNormals)(PSUMeshHelperRef helper, size_t len, TSUVector3D* list, size_t* count);
    TSUCode (*SUMeshHelperGetFrontSTQCoords)(PSUMeshHelperRef helper, size_t len, TSUPoint3D* list, size_t* count);
    TSUCode (*SUMeshHelperGetNumTriangles)(PSUMeshHelperRef helper, size_t* out);
    TSUCode (*SUMeshHelperGetVertexIndices)(PSUMeshHelperRef helper, size_t len, size_t* list, size_t* count);
    TSUCode (*SUMeshHelperRelease)(PSUMeshHelperRef* helper);

    TSUCode (*SUEntitiesGetNumGroups)(PSUEntitiesRef ents, size_t* out);
    TSUCode (*SUEntitiesGetGroups)(PSUEntitiesRef ents, size_t len, PSUGroupRef* list, size_t* count);
    TSUCode (*SUGroupGetName)(PSUGroupRef group, PSUStringRef* name);
    TSUCode (*SUGroupGetEntities)(PSUGroupRef group, PSUEntitiesRef* out);
    TSUCode (*SUGroupGetTransform)(PSUGroupRef group, TSUTransformation* out);
    PSUDrawingElementRef (*SUGroupToDrawingElement)(PSUGroupRef group);

    TSUCode (*SUEntitiesGetNumInstances)(PSUEntitiesRef ents, size_t* out);
    TSUCode (*SUEntitiesGetInstances)(PSUEntitiesRef ents, size_t len, PSUComponentInstanceRef* list, size_t* count);
    TSUCode (*SUComponentInstanceGetTransform)(PSUComponentInstanceRef inst, TSUTransformation* out);
    TSUCode (*SUComponentInstanceGetDefinition)(PSUComponentInstanceRef inst, PSUComponentDefinitionRef* out);
    TSUCode (*SUComponentDefinitionGetEntities)(PSUComponentDefinitionRef def, PSUEntitiesRef* out);
    PSUDrawingElementRef (*SUComponentInstanceToDrawingElement)(PSUComponentInstanceRef inst);
    TSUCode (*SUDrawingElementGetMaterial)(PSUDrawingElementRef elem, PSUMaterialRef* out);
};

// Fills the string handle it is given through exactly one library call.
using TSKPStringRequestProc = std::function<void(PSUStringRef* AStrRef)>;

class TSKP
{
public:
    // Loads and initialises the library and links every area. A library that cannot be loaded
    // raises "failed to load SketchUp API library"; an entry point the library lacks stays null
    // and does not refuse the library.
    static void Initialize();
    // When a library is held: SUTerminate, then unloading; every entry point is null again.
    static void Terminate();
    static bool Loaded();
    // The entry points; valid between Initialize and Terminate only.
    static const TSKPEntryPoints& API();
    // An entry point about to be called: null (the library lacks it) ends the load, naming it,
    // instead of a call through null.
    template <class F> static F Required(F AEntry, const char* AName)
    {
        if (!AEntry) RefuseMissing(AName);
        return AEntry;
    }
    [[noreturn]] static void RefuseMissing(const char* AName);

    static void GetString(std::string& AResult, const TSKPStringRequestProc& AProc);
    static std::string StringRefToString(PSUStringRef AStrRef);
    static std::string SUResultToString(TSUCode AResult);

    // Where the library is taken from: an absolute file path, or empty for the system library
    // folders. Never the model's or the working folder.
    static void SetLibraryPath(const std::string& APath);
    static const std::string& LibraryPath();
};

// The name as an identifier and file-name part: a leading "[" dropped, every UTF-16 code unit
// outside a-z, A-Z, 0-9 and "_|.-" replaced by "_".
std::string SanitizeSUString(std::u16string_view AText);

} // namespace vantrel
