#pragma once
// The PLY reader (".ply"): ASCII and binary (both byte orders) polygon meshes and point clouds
// into a model definition with one mesh.

#include "lib/assets/loader.h"
#include "lib/formats/reader_front_end.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class TPLYFormat : uint8_t { PLY_ascii, PLY_binary_big_endian, PLY_binary_little_endian };
enum class TPLYUnit : uint8_t { plyMillimeter, plyCentimeter, plyMeter, plyInch };
enum class TPLYElementType : uint8_t { plyVertex, plyFace, plyEdge, plyMaterial, plyCustom };
enum class TPLYListType : uint8_t { plyAtom, plyList };
enum class TPLYDataType : uint8_t {
    plyChar,
    plyUChar,
    plyShort,
    plyUShort,
    plyInt,
    plyUInt,
    plyFloat,
    plyDouble,
    plyInt8,
    plyUInt8,
    plyInt16,
    plyUInt16,
    plyInt32,
    plyUInt32,
    plyFloat32,
    plyFloat64
};
// plyUnknown: a property of no use here, read past by its type.
enum class TPLYElementPropertyKind : uint8_t {
    plyPosX,
    plyPosY,
    plyPosZ,
    plyNormalX,
    plyNormalY,
    plyNormalZ,
    plyConfidence,
    plyCRed,
    plyCGreen,
    plyCBlue,
    plyEdgeVertex1,
    plyEdgeVertex2,
    plyVertexIndex,
    plyTexCoord,
    plyTexCoordU,
    plyTexCoordV,
    plyTexCoordS,
    plyTexCoordT,
    plyRGB,
    plyAlpha,
    plyUnknown
};

struct TPLYElementProperty {
    TPLYListType ListType = TPLYListType::plyAtom;
    TPLYDataType IndexType = TPLYDataType::plyInt32;
    TPLYDataType DataType = TPLYDataType::plyFloat;
    TPLYElementPropertyKind Kind = TPLYElementPropertyKind::plyUnknown;
};
static_assert(sizeof(TPLYElementProperty) == 4);

struct TPLYElement {
    TPLYElementType _Type = TPLYElementType::plyCustom;
    std::string Name;
    Integer Count = 0;
    std::vector<TPLYElementProperty> Properties;
    bool ContainsColorProperty() const;
};

struct TPLYHeader {
    TPLYFormat Format = TPLYFormat::PLY_ascii;
    Single TextFormatVersion = 0;
    TPLYUnit _Unit = TPLYUnit::plyMillimeter;
    std::vector<std::string> Comments;
    std::vector<std::string> ObjInfo;
    std::vector<TPLYElement> Elements;
};

class TPLYCache : public TDefaultMaterialCache
{
public:
    explicit TPLYCache(Cardinal ADefaultCapacity);
    // The material the hooks give, for a mesh filled without a cache.
    static void GiveDefaultMaterial(TMeshDef* AMesh);
};

class TVantrelLoaderPLY : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderPLY, TVantrelLoader, "Vantrel.PLY.Loader")
public:
    // Reads the stream in blocks (never the whole file at once); where the file allows it the
    // element data goes straight into the mesh's buffers, else through the vertex cache as the
    // static readers below fill it. Both give the same definition and the same errors.
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;

    // The header of AData; returns the offset at which the element data begins. AName names
    // the file in messages.
    static size_t ReadHeader(std::string_view AData, TPLYHeader& AHeader, std::string_view AName);
    // The element data from AOffset into the cache; true when it held faces or edges.
    static bool ReadASCIIData(
        std::string_view AData, size_t AOffset, const TPLYHeader& AHeader, TPLYCache& ACache, std::string_view AName);
    static bool ReadBinaryData(
        std::string_view AData, size_t AOffset, const TPLYHeader& AHeader, TPLYCache& ACache, std::string_view AName);
};

// Creates the reader and registers it under ".ply"; the finalisation frees it.
void InitializePLYLoaderUnit();
void FinalizePLYLoaderUnit();

} // namespace vantrel
