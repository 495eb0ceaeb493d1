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

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;
using fmx::TJSONArray;
using fmx::TJSONKind;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

namespace {

// The keys' value at the normalized time AKey: the key at that time, else interpolated between
// the keys around it, else the nearer end's value (AValue for no key).
template <class TDef, class T> T SampleKeys(const TDef& ADef, Single AKey, T AValue)
{
    const auto& keys = ADef.Keys();
    if (keys.empty()) return AValue;
    for (const auto& k : keys)
        if (k->Key == AKey) return k->Value;
    Single key = 0;
    TInterpolationType kind = TInterpolationType::Linear;
    if (ADef.ComputeInterpolatedKey(AKey, key, kind, AValue)) return AValue;
    return AKey <= keys.front()->Key ? keys.front()->Value : keys.back()->Value;
}

// Nesting of the node hierarchy is bounded so that hostile files cannot recurse without end.
constexpr int MaxNodeDepth = 256;

[[noreturn]] inline void Fail(const std::string& AMessage) { ThrowReaderError(AMessage); }

inline std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

inline bool EndsWithNoCase(std::string_view AText, std::string_view ASuffix)
{
    return AText.size() >= ASuffix.size() &&
        fmx::LowerCase(std::string(AText.substr(AText.size() - ASuffix.size()))) ==
        fmx::LowerCase(std::string(ASuffix));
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

inline bool IntMember(const TJSONObject& AObject, std::string_view AName, int64_t& AValue)
{
    const auto* n = As<TJSONNumber>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = int64_t(n->AsDouble());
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

inline bool IsRegularFile(const std::string& APath)
{
    std::error_code ec;
    return !APath.empty() && fs::is_regular_file(fs::path(APath), ec);
}

inline std::string ImageExtension(const TJSONObject& AImage, const std::string& AName)
{
    std::string mime;
    if (StringMember(AImage, "mimeType", mime)) {
        mime = fmx::LowerCase(mime);
        if (mime == "image/jpg") return ".jpg";
        if (mime == "image/jpeg") return ".jpeg";
        if (mime == "image/png") return ".png";
        if (mime == "image/bmp") return ".bmp";
        if (mime == "image/tga") return ".tga";
        if (mime == "image/dds") return ".dds";
        return {};
    }
    std::string ext = fmx::LowerCase(fmx::ExtractFileExt(AName));
    for (const char* known : {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".dds"})
        if (ext == known) return ext;
    return {};
}

inline std::string MediaTypeExtension(std::string AMedia)
{
    AMedia = fmx::LowerCase(AMedia);
    if (AMedia == "image/jpeg" || AMedia == "image/jpg") return ".jpg";
    if (AMedia == "image/png") return ".png";
    if (AMedia == "image/bmp") return ".bmp";
    if (AMedia == "image/tga") return ".tga";
    if (AMedia == "image/dds") return ".dds";
    return {};
}

inline void CopyColor(TAlphaColorF& ATarget, const float* ABuffer)
{
    ATarget = TAlphaColorF(ABuffer[0], ABuffer[1], ABuffer[2], ABuffer[3]);
}

inline float Clamp01(double v, float AMax = 1.f) { return float(std::clamp(v, 0.0, double(AMax))); }

inline TGLTFModel* ModelOf(TMeshDef* AParent)
{
    if (auto* m = dynamic_cast<TGLTFModel*>(AParent)) return m;
    return AParent ? dynamic_cast<TGLTFModel*>(AParent->GetModel()) : nullptr;
}

inline std::unique_ptr<TJointRefDef> MakeJointRef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
{
    return std::make_unique<TGLTFJointRef>(AJoint, AController, AIsStandalone);
}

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

} // namespace

} // namespace vantrel
