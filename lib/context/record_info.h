#pragma once
// Field-by-field description of a record, for setting arrays of records as shader uniforms.

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

enum class TFieldKind : unsigned char {
    Int32, Enumeration, Boolean, Single, Double, PointF, Point3D, Vector3D, AlphaColorF, Matrix3D, StaticArray, Other
};

struct TRecordTypeInfo;

struct TRecordFieldInfo {
    std::string Name;
    TFieldKind Kind = TFieldKind::Other;
    size_t Offset = 0;
    size_t EnumSize = 1;                        // bytes of an enumeration field
    const TRecordTypeInfo* ElementType = nullptr; // static arrays: the element type
    int ElementCount = 0;
};

struct TRecordTypeInfo {
    bool IsRecord = true; // a type description of something else fails as an invalid cast
    std::string Name;
    size_t Size = 0;
    std::vector<TRecordFieldInfo> Fields;
};

} // namespace vantrel
