/*
 * Binds the SketchUp C library's exports at run time through dlsym. Each area has a list of export
 * names, an array of address slots and a table whose spans cover both; linking fills the slots,
 * and look-ups by name read them back. The tables are private to this file, so callers reach them
 * through the per-area classes or the span of all areas, and both ways lead to the same slots.
 * Those slots are shared by the whole process: link before looking anything up, and link again
 * with null once the library is closed, or the old addresses stay in place.
 */
#include "lib/formats/skp/skp_areas.h"

#include <dlfcn.h>

#include <iterator>

namespace vantrel {

// Const although it writes: a span's constness does not extend to its elements, so the table stays
// fixed while the slots behind it change. Each call rewrites every slot, so linking a second
// library leaves no address from the first. The loop is bounded by Names alone, so Addresses must
// be at least as long.
void TSKPAreaTable::Link(void* AHandle) const
{
    // The null test is needed because glibc defines RTLD_DEFAULT as a null pointer: dlsym with a
    // null handle would search the objects already loaded into the process instead of failing. For
    // a name the library lacks, dlsym returns null and the loop goes on, so one missing export
    // does not affect the names after it.
    for (size_t i = 0; i < Names.size(); ++i) Addresses[i] = AHandle ? dlsym(AHandle, Names[i]) : nullptr;
}

// A linear search that reads the slots as the last Link left them and never calls dlsym itself.
// The result carries no signature, so the caller must cast it to the exact function type of that
// export before calling it.
void* TSKPAreaTable::Address(std::string_view AName) const
{
    // The comparison is by content and full length, with case, not by pointer. In the typed value
    // area "SUTypedValueSetVector3d" therefore does not match "SUTypedValueSetUnitVector3d", which
    // is a separate entry. The index of the match is the index of the slot, and the search stops
    // there even if the slot is null.
    for (size_t i = 0; i < Names.size(); ++i)
        if (AName == Names[i]) return Addresses[i];
    // Reached when the name is not in this area. The result looks the same as for a listed but
    // unbound name; a caller that has to tell them apart must search Names itself.
    return nullptr;
}

namespace {

// These strings go to dlsym as they stand, so one wrong letter does not fail the build; it only
// leaves that slot null. They are literals, which gives dlsym the terminating zero it needs and
// keeps them alive for the whole run.
const char* const StringNames[] = {
    "SUStringCreate",
    "SUStringCreateFromUTF8",
    "SUStringCreateFromUTF16",
    "SUStringRelease",
    "SUStringGetUTF8Length",
    "SUStringGetUTF16Length",
    "SUStringSetUTF8",
    "SUStringSetUTF16",
    "SUStringGetUTF8",
    "SUStringGetUTF16",
    "SUStringTrimLeft",
    "SUStringTrimRight",
    "SUStringCompare",
};
// Static storage starts zeroed, so before the first Link every look-up gives null. The length
// comes from the name list: 13 names make 13 slots, and a name added above gets its slot without a
// count to update.
void* StringAddresses[std::size(StringNames)] = {};
// The initialisers follow the field order: class name, names, slots. The spans refer to the two
// arrays and copy nothing, so a Link through this const table lands in StringAddresses. All parts
// are constant expressions, so the table is ready before any dynamic initialisation runs, even in
// other source files.
const TSKPAreaTable StringTable{"TSKPString", StringNames, StringAddresses};

// Entries can be reordered or inserted freely, because the code here finds an address by name and
// never by a fixed position. The name list and its slots shift together.
const char* const TypedValueNames[] = {
    "SUTypedValueCreate",
    "SUTypedValueRelease",
    "SUTypedValueGetType",
    "SUTypedValueGetByte",
    "SUTypedValueSetByte",
    "SUTypedValueGetInt16",
    "SUTypedValueSetInt16",
    "SUTypedValueGetInt32",
    "SUTypedValueSetInt32",
    "SUTypedValueGetFloat",
    "SUTypedValueSetFloat",
    "SUTypedValueGetDouble",
    "SUTypedValueSetDouble",
    "SUTypedValueGetBool",
    "SUTypedValueSetBool",
    "SUTypedValueGetColor",
    "SUTypedValueSetColor",
    "SUTypedValueGetTime",
    "SUTypedValueSetTime",
    "SUTypedValueGetString",
    "SUTypedValueSetString",
    "SUTypedValueGetVector3d",
    "SUTypedValueSetVector3d",
    "SUTypedValueSetUnitVector3d",
    "SUTypedValueGetNumArrayItems",
    "SUTypedValueGetArrayItems",
    "SUTypedValueSetArrayItems",
};
void* TypedValueAddresses[std::size(TypedValueNames)] = {};
// Link and Address do not read the class name given first; it is a label for whoever walks the
// tables and has to say which area an entry belongs to.
const TSKPAreaTable TypedValueTable{"TSKPTypedValue", TypedValueNames, TypedValueAddresses};

// The names that fetch a dictionary from its owner are not here: those taking an entity are in the
// entity area, those taking a model in the model area. Code that reads attributes needs those
// areas linked as well.
const char* const AttributeDictionaryNames[] = {
    "SUAttributeDictionaryCreate",
    "SUAttributeDictionaryRelease",
    "SUAttributeDictionaryToEntity",
    "SUAttributeDictionaryFromEntity",
    "SUAttributeDictionaryGetName",
    "SUAttributeDictionarySetValue",
    "SUAttributeDictionaryGetValue",
    "SUAttributeDictionaryGetNumKeys",
    "SUAttributeDictionaryGetKeys",
};
void* AttributeDictionaryAddresses[std::size(AttributeDictionaryNames)] = {};
const TSKPAreaTable AttributeDictionaryTable{
    "TSKPAttributeDictionary", AttributeDictionaryNames, AttributeDictionaryAddresses};

// SUEntityGetModel belongs here despite its ending. The lists are grouped by the prefix of the
// export, which in this library names the type the function works on, not the type it returns.
const char* const EntityNames[] = {
    "SUEntityGetType",
    "SUEntityGetID",
    "SUEntityGetPersistentID",
    "SUEntityGetNumAttributeDictionaries",
    "SUEntityGetAttributeDictionaries",
    "SUEntityGetAttributeDictionary",
    "SUEntityGetModel",
    "SUEntityGetParentEntities",
    "SUEntityIsValid",
};
void* EntityAddresses[std::size(EntityNames)] = {};
const TSKPAreaTable EntityTable{"TSKPEntity", EntityNames, EntityAddresses};

// The prefix SUEntities differs from SUEntity in the area above, and both have their own table. No
// create or release name is listed: a collection is obtained from its owner, for instance through
// SUModelGetEntities or SUGroupGetEntities in their areas.
const char* const EntitiesNames[] = {
    "SUEntitiesFill",
    "SUEntitiesGetBoundingBox",
    "SUEntitiesGetLLABoundingBox",
    "SUEntitiesGetNumFaces",
    "SUEntitiesGetFaces",
    "SUEntitiesGetNumCurves",
    "SUEntitiesGetCurves",
    "SUEntitiesGetNumArcCurves",
    "SUEntitiesGetArcCurves",
    "SUEntitiesGetNumGuidePoints",
    "SUEntitiesGetGuidePoints",
    "SUEntitiesGetNumGuideLines",
    "SUEntitiesGetGuideLines",
    "SUEntitiesGetNumEdges",
    "SUEntitiesGetEdges",
    "SUEntitiesGetNumPolyline3ds",
    "SUEntitiesGetPolyline3ds",
    "SUEntitiesAddFaces",
    "SUEntitiesAddEdges",
    "SUEntitiesAddCurves",
    "SUEntitiesAddArcCurves",
    "SUEntitiesAddGuidePoints",
    "SUEntitiesAddGuideLines",
    "SUEntitiesAddGroup",
    "SUEntitiesAddImage",
    "SUEntitiesAddInstance",
    "SUEntitiesAddSectionPlanes",
    "SUEntitiesAddTexts",
    "SUEntitiesAddDimensions",
    "SUEntitiesGetNumGroups",
    "SUEntitiesGetGroups",
    "SUEntitiesGetNumImages",
    "SUEntitiesGetImages",
    "SUEntitiesGetNumInstances",
    "SUEntitiesGetInstances",
    "SUEntitiesGetNumSectionPlanes",
    "SUEntitiesGetSectionPlanes",
    "SUEntitiesGetNumTexts",
    "SUEntitiesGetTexts",
    "SUEntitiesGetNumDimensions",
    "SUEntitiesGetDimensions",
    "SUEntitiesGetActiveSectionPlane",
    "SUEntitiesSetActiveSectionPlane",
    "SUEntitiesApplyMaterial",
    "SUEntitiesApplyLayer",
    "SUEntitiesErase",
    "SUEntitiesIsRecursive",
    "SUEntitiesTransform",
};
void* EntitiesAddresses[std::size(EntitiesNames)] = {};
const TSKPAreaTable EntitiesTable{"TSKPEntities", EntitiesNames, EntitiesAddresses};

// Material, layer and visibility calls are listed once here for all drawable types. An edge or a
// face first goes through its own conversion, such as SUEdgeToDrawingElement, so using these
// entries also depends on that type's area being linked.
const char* const DrawingElementNames[] = {
    "SUDrawingElementToEntity",
    "SUDrawingElementFromEntity",
    "SUDrawingElementGetBoundingBox",
    "SUDrawingElementGetLLABoundingBox",
    "SUDrawingElementGetMaterial",
    "SUDrawingElementSetMaterial",
    "SUDrawingElementGetLayer",
    "SUDrawingElementSetLayer",
    "SUDrawingElementGetHidden",
    "SUDrawingElementSetHidden",
    "SUDrawingElementGetCastsShadows",
    "SUDrawingElementSetCastsShadows",
    "SUDrawingElementGetReceivesShadows",
    "SUDrawingElementSetReceivesShadows",
};
void* DrawingElementAddresses[std::size(DrawingElementNames)] = {};
const TSKPAreaTable DrawingElementTable{"TSKPDrawingElement", DrawingElementNames, DrawingElementAddresses};

// Vertices have conversion and query names but no create or release name, so this area alone
// offers no way to make one.
const char* const VertexNames[] = {
    "SUVertexToEntity",
    "SUVertexFromEntity",
    "SUVertexGetPosition",
    "SUVertexSetPosition",
    "SUVertexGetNumEdges",
    "SUVertexGetEdges",
    "SUVertexGetNumFaces",
    "SUVertexGetFaces",
    "SUVertexGetNumLoops",
    "SUVertexGetLoops",
};
void* VertexAddresses[std::size(VertexNames)] = {};
const TSKPAreaTable VertexTable{"TSKPVertex", VertexNames, VertexAddresses};

// SUEdgeGetColor and SUEdgeSetColor sit beside the material calls reached through
// SUEdgeToDrawingElement. They are separate exports with separate slots, so one may be bound while
// the other is null.
const char* const EdgeNames[] = {
    "SUEdgeToEntity",
    "SUEdgeFromEntity",
    "SUEdgeToDrawingElement",
    "SUEdgeFromDrawingElement",
    "SUEdgeCreate",
    "SUEdgeRelease",
    "SUEdgeGetCurve",
    "SUEdgeGetStartVertex",
    "SUEdgeGetEndVertex",
    "SUEdgeSetSoft",
    "SUEdgeGetSoft",
    "SUEdgeSetSmooth",
    "SUEdgeGetSmooth",
    "SUEdgeGetNumFaces",
    "SUEdgeGetFaces",
    "SUEdgeGetColor",
    "SUEdgeSetColor",
    "SUEdgeGetLengthWithTransform",
};
void* EdgeAddresses[std::size(EdgeNames)] = {};
const TSKPAreaTable EdgeTable{"TSKPEdge", EdgeNames, EdgeAddresses};

// The UV helper and plain geometry calls share this table but are bound one by one. A library
// without SUFaceGetUVHelperWithTextureHandle, for example, still gets SUFaceGetUVHelper and every
// other name it exports.
const char* const FaceNames[] = {
    "SUFaceToEntity",
    "SUFaceFromEntity",
    "SUFaceToDrawingElement",
    "SUFaceFromDrawingElement",
    "SUFaceCreate",
    "SUFaceCreateSimple",
    "SUFaceRelease",
    "SUFaceGetNormal",
    "SUFaceGetArea",
    "SUFaceGetAreaWithTransform",
    "SUFaceGetPlane",
    "SUFaceIsComplex",
    "SUFaceGetNumEdges",
    "SUFaceGetEdges",
    "SUFaceGetNumEdgeUses",
    "SUFaceGetEdgeUses",
    "SUFaceGetNumVertices",
    "SUFaceGetVertices",
    "SUFaceGetOuterLoop",
    "SUFaceGetNumInnerLoops",
    "SUFaceGetInnerLoops",
    "SUFaceAddInnerLoop",
    "SUFaceGetNumOpenings",
    "SUFaceGetOpenings",
    "SUFaceGetFrontMaterial",
    "SUFaceSetFrontMaterial",
    "SUFaceGetBackMaterial",
    "SUFaceSetBackMaterial",
    "SUFaceIsFrontMaterialAffine",
    "SUFaceIsBackMaterialAffine",
    "SUFaceGetUVHelper",
    "SUFaceGetUVHelperWithTextureHandle",
    "SUFaceGetNumAttachedDrawingElements",
    "SUFaceGetAttachedDrawingElements",
    "SUFaceReverse",
};
void* FaceAddresses[std::size(FaceNames)] = {};
const TSKPAreaTable FaceTable{"TSKPFace", FaceNames, FaceAddresses};

// A list of one name still goes through the same table type: the array length is deduced as 1, so
// Link makes one dlsym call and Address one comparison.
const char* const SchemaNames[] = {
    "SUSchemaGetSchemaName",
};
void* SchemaAddresses[std::size(SchemaNames)] = {};
const TSKPAreaTable SchemaTable{"TSKPSchema", SchemaNames, SchemaAddresses};

// SUComponentDefinitionCreateInstance is in this list because of its prefix, though it yields an
// instance; the instance area below has no create name.
const char* const ComponentDefinitionNames[] = {
    "SUComponentDefinitionToEntity",
    "SUComponentDefinitionFromEntity",
    "SUComponentDefinitionToDrawingElement",
    "SUComponentDefinitionFromDrawingElement",
    "SUComponentDefinitionCreate",
    "SUComponentDefinitionRelease",
    "SUComponentDefinitionGetName",
    "SUComponentDefinitionSetName",
    "SUComponentDefinitionGetGuid",
    "SUComponentDefinitionGetEntities",
    "SUComponentDefinitionGetDescription",
    "SUComponentDefinitionSetDescription",
    "SUComponentDefinitionCreateInstance",
    "SUComponentDefinitionGetNumInstances",
    "SUComponentDefinitionGetInstances",
    "SUComponentDefinitionGetNumUsedInstances",
    "SUComponentDefinitionGetInsertPoint",
    "SUComponentDefinitionSetInsertPoint",
    "SUComponentDefinitionGetBehavior",
    "SUComponentDefinitionSetBehavior",
    "SUComponentDefinitionApplySchemaType",
    "SUComponentDefinitionIsInternal",
    "SUComponentDefinitionGetPath",
    "SUComponentDefinitionGetLoadTime",
    "SUComponentDefinitionGetNumOpenings",
    "SUComponentDefinitionGetOpenings",
    "SUComponentDefinitionSetAxes",
    "SUComponentDefinitionGetType",
    "SUComponentDefinitionOrientFacesConsistently",
};
void* ComponentDefinitionAddresses[std::size(ComponentDefinitionNames)] = {};
const TSKPAreaTable ComponentDefinitionTable{
    "TSKPComponentDefinition", ComponentDefinitionNames, ComponentDefinitionAddresses};

// The area has a release name but no create name. Code that makes instances needs the definition
// area too, for SUComponentDefinitionCreateInstance.
const char* const ComponentInstanceNames[] = {
    "SUComponentInstanceToEntity",
    "SUComponentInstanceFromEntity",
    "SUComponentInstanceToDrawingElement",
    "SUComponentInstanceFromDrawingElement",
    "SUComponentInstanceRelease",
    "SUComponentInstanceSetName",
    "SUComponentInstanceGetName",
    "SUComponentInstanceSetGuid",
    "SUComponentInstanceGetGuid",
    "SUComponentInstanceSetTransform",
    "SUComponentInstanceGetTransform",
    "SUComponentInstanceGetDefinition",
    "SUComponentInstanceSetLocked",
    "SUComponentInstanceIsLocked",
    "SUComponentInstanceSaveAs",
    "SUComponentInstanceComputeVolume",
    "SUComponentInstanceCreateDCInfo",
    "SUComponentInstanceCreateClassificationInfo",
    "SUComponentInstanceGetNumAttachedInstances",
    "SUComponentInstanceGetAttachedInstances",
    "SUComponentInstanceGetNumAttachedToDrawingElements",
    "SUComponentInstanceGetAttachedToDrawingElements",
};
void* ComponentInstanceAddresses[std::size(ComponentInstanceNames)] = {};
const TSKPAreaTable ComponentInstanceTable{"TSKPComponentInstance", ComponentInstanceNames, ComponentInstanceAddresses};

// The three create names are alternatives with different arguments, each in its own slot. Test the
// one about to be called, since a bound SUMeshHelperCreate says nothing about the other two.
const char* const MeshHelperNames[] = {
    "SUMeshHelperCreate",
    "SUMeshHelperCreateWithTextureWriter",
    "SUMeshHelperCreateWithUVHelper",
    "SUMeshHelperRelease",
    "SUMeshHelperGetNumTriangles",
    "SUMeshHelperGetNumVertices",
    "SUMeshHelperGetVertexIndices",
    "SUMeshHelperGetVertices",
    "SUMeshHelperGetFrontSTQCoords",
    "SUMeshHelperGetBackSTQCoords",
    "SUMeshHelperGetNormals",
};
void* MeshHelperAddresses[std::size(MeshHelperNames)] = {};
const TSKPAreaTable MeshHelperTable{"TSKPMeshHelper", MeshHelperNames, MeshHelperAddresses};

// SUTextureGetImageRep and SUTextureGetColorizedImageRep work with image representations, whose
// create, read and release names are in their own area, so the two areas are needed together.
const char* const TextureNames[] = {
    "SUTextureToEntity",
    "SUTextureFromEntity",
    "SUTextureCreateFromImageData",
    "SUTextureCreateFromImageRep",
    "SUTextureCreateFromFile",
    "SUTextureRelease",
    "SUTextureGetDimensions",
    "SUTextureGetImageDataSize",
    "SUTextureGetImageData",
    "SUTextureWriteToFile",
    "SUTextureGetFileName",
    "SUTextureGetUseAlphaChannel",
    "SUTextureGetImageRep",
    "SUTextureGetColorizedImageRep",
};
void* TextureAddresses[std::size(TextureNames)] = {};
const TSKPAreaTable TextureTable{"TSKPTexture", TextureNames, TextureAddresses};

// SUImage is a prefix of SUImageRep, yet the areas do not mix: look-up compares whole names, so
// SUImageRepCreate is never found in this table.
const char* const ImageNames[] = {
    "SUImageToEntity",
    "SUImageFromEntity",
    "SUImageToDrawingElement",
    "SUImageFromDrawingElement",
    "SUImageCreateFromFile",
    "SUImageCreateFromImageRep",
    "SUImageGetName",
    "SUImageSetName",
    "SUImageGetFileName",
    "SUImageGetDimensions",
    "SUImageGetTransform",
    "SUImageSetTransform",
    "SUImageGetImageRep",
};
void* ImageAddresses[std::size(ImageNames)] = {};
const TSKPAreaTable ImageTable{"TSKPImage", ImageNames, ImageAddresses};

// SUGetColorOrder breaks the prefix pattern of this list. An area therefore cannot be worked out
// from the start of a name; search the tables, as SKPAreaAddress does.
const char* const ImageRepNames[] = {
    "SUImageRepCreate",
    "SUImageRepRelease",
    "SUImageRepCopy",
    "SUImageRepSetData",
    "SUImageRepLoadFile",
    "SUImageRepSaveToFile",
    "SUImageRepGetPixelDimensions",
    "SUImageRepGetRowPadding",
    "SUImageRepResize",
    "SUImageRepConvertTo32BitsPerPixel",
    "SUImageRepGetDataSize",
    "SUImageRepGetData",
    "SUImageRepGetDataAsColors",
    "SUImageRepGetColorAtUV",
    "SUGetColorOrder",
};
void* ImageRepAddresses[std::size(ImageRepNames)] = {};
const TSKPAreaTable ImageRepTable{"TSKPImageRep", ImageRepNames, ImageRepAddresses};

// SUMaterialGetName and SUMaterialGetNameLegacyBehavior are bound independently, so a null slot
// for one does not stop use of the other.
const char* const MaterialNames[] = {
    "SUMaterialToEntity",
    "SUMaterialFromEntity",
    "SUMaterialCreate",
    "SUMaterialRelease",
    "SUMaterialSetName",
    "SUMaterialGetName",
    "SUMaterialGetNameLegacyBehavior",
    "SUMaterialSetColor",
    "SUMaterialGetColor",
    "SUMaterialSetTexture",
    "SUMaterialGetTexture",
    "SUMaterialGetOpacity",
    "SUMaterialSetOpacity",
    "SUMaterialGetUseOpacity",
    "SUMaterialSetUseOpacity",
    "SUMaterialSetType",
    "SUMaterialGetType",
    "SUMaterialIsDrawnTransparent",
    "SUMaterialGetColorizeType",
    "SUMaterialSetColorizeType",
    "SUMaterialGetColorizeDeltas",
    "SUMaterialGetOwnerType",
};
void* MaterialAddresses[std::size(MaterialNames)] = {};
const TSKPAreaTable MaterialTable{"TSKPMaterial", MaterialNames, MaterialAddresses};

// SUGroupCreate has no matching release name in this list. SUGroupToComponentInstance leads to the
// instance area for calls that are not repeated here.
const char* const GroupNames[] = {
    "SUGroupCreate",
    "SUGroupToComponentInstance",
    "SUGroupFromComponentInstance",
    "SUGroupToEntity",
    "SUGroupFromEntity",
    "SUGroupToDrawingElement",
    "SUGroupFromDrawingElement",
    "SUGroupSetName",
    "SUGroupGetName",
    "SUGroupGetGuid",
    "SUGroupSetGuid",
    "SUGroupGetTransform",
    "SUGroupSetTransform",
    "SUGroupGetEntities",
    "SUGroupGetDefinition",
};
void* GroupAddresses[std::size(GroupNames)] = {};
const TSKPAreaTable GroupTable{"TSKPGroup", GroupNames, GroupAddresses};

const char* const LayerNames[] = {
    "SULayerToEntity",
    "SULayerFromEntity",
    "SULayerCreate",
    "SULayerRelease",
    "SULayerGetName",
    "SULayerGetDisplayName",
    "SULayerSetName",
    "SULayerGetMaterial",
    "SULayerGetVisibility",
    "SULayerSetVisibility",
    "SULayerGetLineStyle",
    "SULayerSetLineStyle",
    "SULayerClearLineStyle",
    "SULayerGetSceneBehavior",
    "SULayerSetSceneBehavior",
    "SULayerGetParentLayerFolder",
};
void* LayerAddresses[std::size(LayerNames)] = {};
const TSKPAreaTable LayerTable{"TSKPLayer", LayerNames, LayerAddresses};

// The last two names start with SULayerGroup, not SULayerFolder. They are separate exports and get
// their own slots; nothing here treats them as aliases of the SULayerFolder names.
const char* const LayerFolderNames[] = {
    "SULayerFolderToEntity",
    "SULayerFolderFromEntity",
    "SULayerFolderCreate",
    "SULayerFolderRelease",
    "SULayerFolderGetName",
    "SULayerFolderSetName",
    "SULayerFolderGetVisibility",
    "SULayerFolderSetVisibility",
    "SULayerFolderGetVisibleOnNewPages",
    "SULayerFolderSetVisibleOnNewPages",
    "SULayerFolderAddLayer",
    "SULayerFolderGetNumLayers",
    "SULayerFolderGetLayers",
    "SULayerFolderAddLayerFolder",
    "SULayerFolderGetNumLayerFolders",
    "SULayerFolderGetLayerFolders",
    "SULayerGroupGetVisibleOnNewScenes",
    "SULayerGroupSetVisibleOnNewScenes",
};
void* LayerFolderAddresses[std::size(LayerFolderNames)] = {};
const TSKPAreaTable LayerFolderTable{"TSKPLayerFolder", LayerFolderNames, LayerFolderAddresses};

// The use-flag names, such as SUSceneGetUseCamera, are distinct from the names that fetch the
// object itself, such as SUSceneGetCamera. Whole-name comparison keeps such close pairs apart.
const char* const SceneNames[] = {
    "SUSceneToEntity",
    "SUSceneFromEntity",
    "SUSceneCreate",
    "SUSceneRelease",
    "SUSceneCopy",
    "SUSceneGetName",
    "SUSceneSetName",
    "SUSceneGetDescription",
    "SUSceneSetDescription",
    "SUSceneGetFlags",
    "SUSceneSetFlags",
    "SUSceneGetCamera",
    "SUSceneSetCamera",
    "SUSceneGetUseCamera",
    "SUSceneSetUseCamera",
    "SUSceneGetRenderingOptions",
    "SUSceneGetUseRenderingOptions",
    "SUSceneSetUseRenderingOptions",
    "SUSceneGetShadowInfo",
    "SUSceneGetUseShadowInfo",
    "SUSceneSetUseShadowInfo",
    "SUSceneGetStyle",
    "SUSceneGetUseStyle",
    "SUSceneSetUseStyle",
    "SUSceneGetUseHidden",
    "SUSceneSetUseHidden",
    "SUSceneGetUseHiddenLayers",
    "SUSceneSetUseHiddenLayers",
    "SUSceneGetUseHiddenGeometry",
    "SUSceneSetUseHiddenGeometry",
    "SUSceneGetUseHiddenObjects",
    "SUSceneSetUseHiddenObjects",
    "SUSceneGetUseSectionPlanes",
    "SUSceneSetUseSectionPlanes",
    "SUSceneGetUseAxes",
    "SUSceneSetUseAxes",
    "SUSceneGetAxes",
    "SUSceneGetNumLayers",
    "SUSceneGetLayers",
    "SUSceneAddLayer",
    "SUSceneRemoveLayer",
    "SUSceneClearLayers",
    "SUSceneGetNumLayerFolders",
    "SUSceneGetLayerFolders",
    "SUSceneAddLayerFolder",
    "SUSceneRemoveLayerFolder",
    "SUSceneClearLayerFolders",
    "SUSceneGetNumHiddenEntities",
    "SUSceneGetHiddenEntities",
    "SUSceneAddHiddenEntity",
    "SUSceneRemoveHiddenEntity",
    "SUSceneClearHiddenEntities",
    "SUSceneGetPhotoMatchImageDisplayed",
    "SUSceneGetSketchAxesDisplayed",
};
void* SceneAddresses[std::size(SceneNames)] = {};
const TSKPAreaTable SceneTable{"TSKPScene", SceneNames, SceneAddresses};

// The longest list, with 86 names, and the last one searched. Several functions appear in a plain
// form and a WithStatus form, each with its own slot, so a caller can test the newer form for null
// and fall back to the plain one.
const char* const ModelAPINames[] = {
    "SUModelCreate",
    "SUModelRelease",
    "SUModelCreateFromFile",
    "SUModelCreateFromFileWithStatus",
    "SUModelCreateFromBuffer",
    "SUModelCreateFromBufferWithStatus",
    "SUModelSaveToFile",
    "SUModelSaveToFileWithVersion",
    "SUModelGetEntities",
    "SUModelGetActiveEntities",
    "SUModelGetNumMaterials",
    "SUModelGetMaterials",
    "SUModelGetNumAllMaterials",
    "SUModelGetAllMaterials",
    "SUModelAddMaterials",
    "SUModelRemoveMaterials",
    "SUModelGenerateUniqueMaterialName",
    "SUModelGetNumComponentDefinitions",
    "SUModelGetComponentDefinitions",
    "SUModelAddComponentDefinitions",
    "SUModelRemoveComponentDefinitions",
    "SUModelGetNumGroupDefinitions",
    "SUModelGetGroupDefinitions",
    "SUModelGetNumImageDefinitions",
    "SUModelGetImageDefinitions",
    "SUModelLoadDefinition",
    "SUModelLoadDefinitionWithStatus",
    "SUModelGetNumLayers",
    "SUModelGetLayers",
    "SUModelAddLayers",
    "SUModelRemoveLayers",
    "SUModelGetDefaultLayer",
    "SUModelGetNumTopLevelLayers",
    "SUModelGetNumLayerFolders",
    "SUModelGetLayerFolders",
    "SUModelAddLayerFolder",
    "SUModelPurgeEmptyLayerFolders",
    "SUModelPurgeUnusedLayers",
    "SUModelGetCamera",
    "SUModelGetCameras",
    "SUModelSetCamera",
    "SUModelGetNumScenes",
    "SUModelGetScenes",
    "SUModelAddScenes",
    "SUModelAddScene",
    "SUModelRemoveScenes",
    "SUModelGetActiveScene",
    "SUModelSetActiveScene",
    "SUModelGetStyles",
    "SUModelGetRenderingOptions",
    "SUModelGetShadowInfo",
    "SUModelGetOptionsManager",
    "SUModelGetNumAttributeDictionaries",
    "SUModelGetAttributeDictionaries",
    "SUModelGetAttributeDictionary",
    "SUModelGetUnits",
    "SUModelGetLengthFormatter",
    "SUModelGetDimensionStyle",
    "SUModelGetLocation",
    "SUModelSetGeoReference",
    "SUModelIsGeoReferenced",
    "SUModelLatLongToPoint",
    "SUModelPointToLatLong",
    "SUModelUTMToPoint",
    "SUModelPointToUTM",
    "SUModelGetName",
    "SUModelSetName",
    "SUModelGetPath",
    "SUModelGetTitle",
    "SUModelGetDescription",
    "SUModelSetDescription",
    "SUModelGetGuid",
    "SUModelGetVersion",
    "SUModelGetStatistics",
    "SUModelGetClassifications",
    "SUModelGetAxes",
    "SUModelGetEntity",
    "SUModelGetEntitiesByPersistentIDs",
    "SUModelGetPersistentIDsByEntities",
    "SUModelFixErrors",
    "SUModelOrientFacesConsistently",
    "SUModelMergeInto",
    "SUModelGetNumFonts",
    "SUModelGetFonts",
    "SUModelGetLineStyles",
    "SUModelGetSelection",
};
void* ModelAPIAddresses[std::size(ModelAPINames)] = {};
const TSKPAreaTable ModelAPITable{"TSKPModelAPI", ModelAPINames, ModelAPIAddresses};

// The index of every area. A table left out here could still be linked through its class, but
// SKPAreas would not show it and SKPAreaAddress would not find its names. The tables hold no name
// in common, so the order affects only the linking sequence and the search time, not which address
// is found.
const TSKPAreaTable* const Areas[] = {
    &StringTable,
    &TypedValueTable,
    &AttributeDictionaryTable,
    &EntityTable,
    &EntitiesTable,
    &DrawingElementTable,
    &VertexTable,
    &EdgeTable,
    &FaceTable,
    &SchemaTable,
    &ComponentDefinitionTable,
    &ComponentInstanceTable,
    &MeshHelperTable,
    &TextureTable,
    &ImageTable,
    &ImageRepTable,
    &MaterialTable,
    &GroupTable,
    &LayerTable,
    &LayerFolderTable,
    &SceneTable,
    &ModelAPITable,
};

} // namespace

// Each class forwards to its own file-local table, so one area can be linked or cleared without
// touching the others. The handle is not stored; the caller keeps it open for as long as the
// addresses are in use.
void TSKPString::Link(void* AHandle) { StringTable.Link(AHandle); }
// Returns the very object listed in Areas, so its address equals SKPAreas()[0] and a Link made
// either way is visible through both. The reference stays valid for the whole run.
const TSKPAreaTable& TSKPString::Table() { return StringTable; }
void TSKPTypedValue::Link(void* AHandle) { TypedValueTable.Link(AHandle); }
const TSKPAreaTable& TSKPTypedValue::Table() { return TypedValueTable; }
void TSKPAttributeDictionary::Link(void* AHandle) { AttributeDictionaryTable.Link(AHandle); }
const TSKPAreaTable& TSKPAttributeDictionary::Table() { return AttributeDictionaryTable; }
void TSKPEntity::Link(void* AHandle) { EntityTable.Link(AHandle); }
const TSKPAreaTable& TSKPEntity::Table() { return EntityTable; }
void TSKPEntities::Link(void* AHandle) { EntitiesTable.Link(AHandle); }
const TSKPAreaTable& TSKPEntities::Table() { return EntitiesTable; }
void TSKPDrawingElement::Link(void* AHandle) { DrawingElementTable.Link(AHandle); }
const TSKPAreaTable& TSKPDrawingElement::Table() { return DrawingElementTable; }
void TSKPVertex::Link(void* AHandle) { VertexTable.Link(AHandle); }
const TSKPAreaTable& TSKPVertex::Table() { return VertexTable; }
void TSKPEdge::Link(void* AHandle) { EdgeTable.Link(AHandle); }
const TSKPAreaTable& TSKPEdge::Table() { return EdgeTable; }
void TSKPFace::Link(void* AHandle) { FaceTable.Link(AHandle); }
const TSKPAreaTable& TSKPFace::Table() { return FaceTable; }
void TSKPSchema::Link(void* AHandle) { SchemaTable.Link(AHandle); }
const TSKPAreaTable& TSKPSchema::Table() { return SchemaTable; }
void TSKPComponentDefinition::Link(void* AHandle) { ComponentDefinitionTable.Link(AHandle); }
const TSKPAreaTable& TSKPComponentDefinition::Table() { return ComponentDefinitionTable; }
void TSKPComponentInstance::Link(void* AHandle) { ComponentInstanceTable.Link(AHandle); }
const TSKPAreaTable& TSKPComponentInstance::Table() { return ComponentInstanceTable; }
void TSKPMeshHelper::Link(void* AHandle) { MeshHelperTable.Link(AHandle); }
const TSKPAreaTable& TSKPMeshHelper::Table() { return MeshHelperTable; }
void TSKPTexture::Link(void* AHandle) { TextureTable.Link(AHandle); }
const TSKPAreaTable& TSKPTexture::Table() { return TextureTable; }
void TSKPImage::Link(void* AHandle) { ImageTable.Link(AHandle); }
const TSKPAreaTable& TSKPImage::Table() { return ImageTable; }
void TSKPImageRep::Link(void* AHandle) { ImageRepTable.Link(AHandle); }
const TSKPAreaTable& TSKPImageRep::Table() { return ImageRepTable; }
void TSKPMaterial::Link(void* AHandle) { MaterialTable.Link(AHandle); }
const TSKPAreaTable& TSKPMaterial::Table() { return MaterialTable; }
void TSKPGroup::Link(void* AHandle) { GroupTable.Link(AHandle); }
const TSKPAreaTable& TSKPGroup::Table() { return GroupTable; }
void TSKPLayer::Link(void* AHandle) { LayerTable.Link(AHandle); }
const TSKPAreaTable& TSKPLayer::Table() { return LayerTable; }
void TSKPLayerFolder::Link(void* AHandle) { LayerFolderTable.Link(AHandle); }
const TSKPAreaTable& TSKPLayerFolder::Table() { return LayerFolderTable; }
void TSKPScene::Link(void* AHandle) { SceneTable.Link(AHandle); }
const TSKPAreaTable& TSKPScene::Table() { return SceneTable; }
// Areas have no order among themselves when linking, as each table writes only its own slots. A
// model call may still need other areas at run time, for example SUEntitiesGetFaces on what
// SUModelGetEntities returns.
void TSKPModelAPI::Link(void* AHandle) { ModelAPITable.Link(AHandle); }
const TSKPAreaTable& TSKPModelAPI::Table() { return ModelAPITable; }

// A view of the static array, with nothing allocated or copied. The tables are const, but Link is
// const too, so a caller can walk this span and link or clear each area in turn.
std::span<const TSKPAreaTable* const> SKPAreas() { return Areas; }

// For callers that know the export name but not its area. The search is linear over all lists, so
// keep the result instead of asking again in a tight loop.
void* SKPAreaAddress(std::string_view AName)
{
    // Only a non-null address ends the search. "SUGetColorOrder" gets null from the first fifteen
    // areas and is found in the sixteenth, the image representation table. A listed but unbound
    // name does not stop the loop: "SUStringCreate" without a library matches in the first area,
    // gives null, and the other 21 are still searched.
    for (const TSKPAreaTable* area : Areas)
        if (void* address = area->Address(AName)) return address;
    // Covers a name in no list, an export the library lacks, and a call before linking or after
    // clearing. Check for null before casting and calling.
    return nullptr;
}

} // namespace vantrel
