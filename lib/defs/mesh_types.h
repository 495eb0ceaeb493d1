#pragma once
// Value types shared by the mesh definitions and the readers that fill them: one finished
// vertex, a triangle of vertex indices, the input-to-final vertex index map, polygons and the
// options of the geometry operations.

#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantrel {

enum class TVertexDataFlag : uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = fmx::TSet<TVertexDataFlag>;

// One finished vertex as a reader assembles it.
struct TVertexData {
    TPoint3D Position;
    TPoint3D Normal;
    TPoint3D Binormal;
    TPoint3D Tangent;
    std::vector<TPointF> TexCoords;  // one per texture channel, channel 0 first
    TAlphaColorFArray Colors;        // one per colour channel
    Integer SmoothGroup = 0;
    TVertexDataFlags Flags;

    static TVertexData Create() { return {}; }
};

using TVertexDataArray = std::vector<TVertexData>;

// One triangle of a mesh: three unsigned vertex indices.
using TTriangleIndex = std::array<Cardinal, 3>;
using TTriangleIndexArray = std::vector<TTriangleIndex>;

// Input vertex index (as the file numbered it) to the final vertex indices made from it, each
// final index at most once, in the order recorded. Enumeration follows insertion order.
class TVertexIndexMap : public fmx::TDictionary<Cardinal, std::vector<Cardinal>> {
public:
    // A new key gets [AIndex]; an index already listed under the key is not added again.
    void AddIndex(Cardinal AKey, Cardinal AIndex);
    // Empties the map, then copies every entry of AMap (when given).
    void Assign(const TVertexIndexMap* AMap);
};

using TPolygon = std::vector<TPointF>;
using T3DPolygon = std::vector<TPoint3D>;

enum class TMeshDefCalculateNormalMethod : uint8_t { cnmDefault, cnmFastest, cnmSlowest };

// The key of the cnmSlowest grouping: a vertex and the scaled, rounded face normal.
struct TMeshDefVertexSmoothNormalInfo {
    Integer VertexId = 0;
    Integer ScaledRoundedX = 0;
    Integer ScaledRoundedY = 0;
    Integer ScaledRoundedZ = 0;

    friend bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

enum class TCopyVertexOption : uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = fmx::TSet<TCopyVertexOption>;

enum class TFaceOrientation : uint8_t { FrontFace, BackFace, TwoFace };

} // namespace vantrel
