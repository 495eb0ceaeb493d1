/*
 * Holds a camera's view volume and answers whether shapes lie in it. Create or Calculate fills all
 * fields together; the tests then use FPlanes, and ToBoundingBox and ToGeometry use FCorners.
 * Changing an input field such as FFOV by hand updates neither, so call Calculate again.
 */
#pragma once
// A perspective view volume by its eight corners and six planes (a x + b y + c z + d > 0 inside).

#include <array>
#include <cstdint>
#include <vector>

#include "framework/math/math3d.h"

namespace vantrel {

using TFrustumCorners = std::array<fmx::TPoint3D, 8>;
using TVantrelFrustumType = std::array<std::array<float, 4>, 6>;

struct TVantrelFrustum {
    // Indexes FCorners. Both groups must keep the same inner order, because Calculate fills each
    // from its top-left entry onward.
    enum Corner {
        FarTopLeft,
        FarTopRight,
        FarBottomLeft,
        FarBottomRight,
        NearTopLeft,
        NearTopRight,
        NearBottomLeft,
        NearBottomRight
    };
    // Indexes FPlanes and sets the order in which the tests try the planes.
    enum Side { Top, Bottom, Left, Right, Near, Far };

    // FFOV is the full vertical angle in degrees, and FRatio is width divided by height.
    float FFOV = 0, FRatio = 0, FNearD = 0, FFarD = 0;
    fmx::TPoint3D FPos, FDir, FUp, FRight;
    float FNearH = 0, FNearW = 0, FFarH = 0, FFarW = 0;
    TFrustumCorners FCorners{};
    TVantrelFrustumType FPlanes{};

    static TVantrelFrustum Create(const fmx::TMatrix3D& proj, const fmx::TMatrix3D& view, const fmx::TPoint3D& camPos);
    static TVantrelFrustum Create(float fov, float aspect, float nearDist, float farDist, const fmx::TPoint3D& pos,
        const fmx::TPoint3D& dir, const fmx::TPoint3D& up, const fmx::TPoint3D& right);
    static TVantrelFrustum Create(const fmx::TMatrix3D& proj, const fmx::TPoint3D& pos, const fmx::TPoint3D& dir,
        const fmx::TPoint3D& up, const fmx::TPoint3D& right);

    void Calculate(float fov, float ratio, float nearDist, float farDist, const fmx::TPoint3D& pos,
        const fmx::TPoint3D& dir, const fmx::TPoint3D& up, const fmx::TPoint3D& right);
    void Calculate(const fmx::TMatrix3D& proj, const fmx::TPoint3D& pos, const fmx::TPoint3D& dir,
        const fmx::TPoint3D& up, const fmx::TPoint3D& right);
    void Calculate(const fmx::TMatrix3D& proj, const fmx::TMatrix3D& view);

    static void NormalizePlane(TVantrelFrustumType& frustum, int side);
    // Calculate already yields unit normals, so this matters only after a plane was changed by
    // hand.
    void Normalize(int side) { NormalizePlane(FPlanes, side); }

    bool IsPointInFrustum(const fmx::TPoint3D& p) const;
    bool IsPointInFrustum(const fmx::TPoint3D& p, fmx::TVector3D& plane) const;
    bool IsAABBInFrustum(const fmx::TBoundingBox& box) const;
    bool IsSphereInFrustum(const fmx::TPoint3D& center, float radius) const;
    // Here size is the distance from the centre to a face: 1 describes a cube with edges of 2.
    bool IsCubeInFrustum(const fmx::TPoint3D& center, float size) const;
    fmx::TBoundingBox ToBoundingBox() const;
    // A wire-frame: 8 positions and 48 16-bit indices in line pairs; vectors are filled in place.
    void ToGeometry(std::vector<fmx::TPoint3D>& vertices, std::vector<uint16_t>& indices) const;

private:
    static void CameraVectors(const fmx::TMatrix3D& view, fmx::TPoint3D& dir, fmx::TPoint3D& up, fmx::TPoint3D& right);
};

} // namespace vantrel
