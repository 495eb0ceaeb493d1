#pragma once
// A small glTF writer for the tests: typed data goes into one binary buffer, and the document
// comes out with that buffer embedded as a "data:" URI, as a side file, or as a GLB container.

#include "framework/json/base64.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltf_test {

class TDoc
{
public:
    // Appends the values (4-byte aligned) with a view and an accessor; returns the accessor.
    template <class T>
    int Add(const std::vector<T>& AValues, int AComponent, const std::string& AType, int ACount, int AStride = 0)
    {
        while (FBin.size() % 4) FBin += '\0';
        const size_t bytes = AValues.size() * sizeof(T);
        std::string view =
            "{\"buffer\":0,\"byteOffset\":" + std::to_string(FBin.size()) + ",\"byteLength\":" + std::to_string(bytes);
        if (AStride) view += ",\"byteStride\":" + std::to_string(AStride);
        FViews.push_back(view + "}");
        FBin.append(reinterpret_cast<const char*>(AValues.data()), bytes);
        FAccessors.push_back("{\"bufferView\":" + std::to_string(FViews.size() - 1) + ",\"componentType\":" +
            std::to_string(AComponent) + ",\"count\":" + std::to_string(ACount) + ",\"type\":\"" + AType + "\"}");
        return int(FAccessors.size() - 1);
    }
    int AddFloats(const std::vector<float>& AValues, const std::string& AType, int AComponents)
    {
        return Add(AValues, 5126, AType, int(AValues.size()) / AComponents);
    }
    // A second accessor of the same view and form. Named by no primitive, it keeps its buffer's
    // bytes after the load.
    int Alias(int AAccessor)
    {
        FAccessors.push_back(FAccessors.at(size_t(AAccessor)));
        return int(FAccessors.size() - 1);
    }

    // The members after "buffers", "bufferViews" and "accessors" (without braces).
    std::string Rest;
    const std::string& Bin() const { return FBin; }

    std::string Json(const std::string& ABuffer) const
    {
        std::string s = "{\"buffers\":[" + ABuffer + "],\"bufferViews\":[" + Join(FViews) + "],\"accessors\":[" +
            Join(FAccessors) + "]";
        if (!Rest.empty()) s += "," + Rest;
        return s + "}";
    }
    std::string Embedded() const
    {
        const std::string b64 =
            fmx::TBase64Encoding(0).EncodeBytesToString(reinterpret_cast<const uint8_t*>(FBin.data()), FBin.size());
        return Json("{\"byteLength\":" + std::to_string(FBin.size()) +
            ",\"uri\":\"data:application/octet-stream;base64," + b64 + "\"}");
    }
    std::string External(const std::string& AUri) const
    {
        return Json("{\"byteLength\":" + std::to_string(FBin.size()) + ",\"uri\":\"" + AUri + "\"}");
    }
    std::string Glb() const { return MakeGlb(Json("{\"byteLength\":" + std::to_string(FBin.size()) + "}"), FBin); }

    static std::string MakeGlb(const std::string& AJson, const std::string& ABin, bool AWithBin = true)
    {
        std::string out;
        auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        const uint32_t total = uint32_t(12 + 8 + AJson.size() + (AWithBin ? 8 + ABin.size() : 0));
        u32(0x46546C67);
        u32(2);
        u32(total);
        u32(uint32_t(AJson.size()));
        u32(0x4E4F534A);
        out += AJson;
        if (AWithBin) {
            u32(uint32_t(ABin.size()));
            u32(0x004E4942);
            out += ABin;
        }
        return out;
    }

private:
    static std::string Join(const std::vector<std::string>& AParts)
    {
        std::string s;
        for (size_t i = 0; i < AParts.size(); ++i) s += (i ? "," : "") + AParts[i];
        return s;
    }

    std::string FBin;
    std::vector<std::string> FViews;
    std::vector<std::string> FAccessors;
};

// One quad (two triangles) in the XY plane: positions, normals and 16-bit indices.
inline void AddQuad(TDoc& ADoc, int& APositions, int& ANormals, int& AIndices)
{
    APositions = ADoc.AddFloats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
    ANormals = ADoc.AddFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
    AIndices = ADoc.Add(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, 5123, "SCALAR", 6);
}

// A 1x1 PNG.
inline const char* const TinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

} // namespace gltf_test
