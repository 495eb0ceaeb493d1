#pragma once
// What the parts of the glTF reader share: JSON member access, the reader's error and small
// helpers. Included by the reader's own sources only.

#include "lib/formats/gltf/gltf_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/file_names.h"
#include "framework/core/guid.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/json/base64.h"
#include "framework/json/json.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/material_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::gltf_detail {

using fmx::TJSONArray;
using fmx::TJSONKind;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

[[noreturn]] inline void Fail(const std::string& AMessage) { ThrowReaderError(AMessage); }

inline std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A value of one of the object model's final classes, told by its kind; null for another.
template <class T> const T* As(const TJSONValue* AValue)
{
    return AValue && AValue->Kind() == T::kKind ? static_cast<const T*>(AValue) : nullptr;
}

// Member look-ups. A member asked for as an array or object that has another kind fails with
// the object model's type error; numeric and string members of another kind count as absent.
inline const TJSONArray* ArrayMember(const TJSONObject& AObject, std::string_view AName)
{
    TJSONValue* v = AObject.GetValue(AName);
    return v ? &fmx::JSONCast<TJSONArray>(v) : nullptr;
}

inline const TJSONObject* ObjectMember(const TJSONObject& AObject, std::string_view AName)
{
    TJSONValue* v = AObject.GetValue(AName);
    return v && v->Kind() == TJSONKind::Object ? static_cast<const TJSONObject*>(v) : nullptr;
}

// A JSON number as an integer, toward zero; NaN and numbers beyond int64_t give INT64_MIN (as
// the processor's own conversion does, without the undefined cast), which every check refuses.
inline int64_t ToInt64(double AValue)
{
    return AValue > -9223372036854775808.0 && AValue < 9223372036854775808.0 ? int64_t(AValue) : INT64_MIN;
}

inline bool IntMember(const TJSONObject& AObject, std::string_view AName, int64_t& AValue)
{
    const auto* n = As<TJSONNumber>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = ToInt64(n->AsDouble());
    return true;
}

inline bool FloatMember(const TJSONObject& AObject, std::string_view AName, double& AValue)
{
    const auto* n = As<TJSONNumber>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = n->AsDouble();
    return true;
}

inline bool StringMember(const TJSONObject& AObject, std::string_view AName, std::string& AValue)
{
    const auto* s = As<TJSONString>(AObject.GetValue(AName));
    if (!s) return false;
    AValue = s->Text();
    return true;
}

inline const TJSONObject& ObjectAt(const TJSONArray& AArray, int AIndex)
{
    return fmx::JSONCast<TJSONObject>(AArray.Items(AIndex));
}

inline Integer ToInteger(int64_t AValue) { return Integer(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX)); }

// Up to ACount numbers of an array member into AOut; entries that are not numbers stay as they are.
inline int ReadNumbers(const TJSONArray& AArray, float* AOut, int ACount)
{
    int n = 0;
    for (int i = 0; i < AArray.Count() && i < ACount; ++i, ++n)
        if (const auto* v = As<TJSONNumber>(AArray.Items(i))) AOut[i] = float(v->AsDouble());
    return n;
}

inline std::unique_ptr<TJointRefDef> MakeJointRef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
{
    return std::make_unique<TGLTFJointRef>(AJoint, AController, AIsStandalone);
}

// The GLB binary chunk as a load's "BIN" side file: a stream over bytes it holds, which the
// buffer that reads it from its start takes over instead of copying.
class TGLBChunkStream : public fmx::TCustomMemoryStream
{
public:
    explicit TGLBChunkStream(TGLTFBytes ABytes) : FBytes(std::move(ABytes))
    {
        SetPointer(FBytes.data(), int64_t(FBytes.size()));
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // The bytes, the stream left at its end as a read of them all leaves it.
    TGLTFBytes Take()
    {
        FPosition = FSize;
        return std::move(FBytes);
    }

private:
    TGLTFBytes FBytes;
};

// Restores a pointer of the cache when a walk step ends, errors included.
template <class T> class TRestore
{
public:
    TRestore(T*& ASlot, T* AValue) : FSlot(ASlot), FOld(ASlot) { FSlot = AValue; }
    ~TRestore() { FSlot = FOld; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T*& FSlot;
    T* FOld;
};

} // namespace vantrel::gltf_detail
