#pragma once
// A small glTF 2.0 writer for the pose fixtures: float accessors (and unsigned-byte joint sets)
// in one base64 buffer, the JSON of nodes, meshes, skins and animations given as text. Each
// fixture is written by its test, so the file shows the case it isolates.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace pose_check {

inline std::string Base64(const std::vector<uint8_t>& ABytes)
{
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < ABytes.size(); i += 3) {
        uint32_t v = uint32_t(ABytes[i]) << 16;
        if (i + 1 < ABytes.size()) v |= uint32_t(ABytes[i + 1]) << 8;
        if (i + 2 < ABytes.size()) v |= ABytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < ABytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < ABytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

class TGLTFWriter
{
public:
    // An accessor of AType ("SCALAR", "VEC3", "VEC4", "MAT4") over the floats; its index.
    int Floats(const std::vector<float>& AValues, const std::string& AType, bool AWithBounds = false)
    {
        const int n = AType == "SCALAR" ? 1 : AType == "VEC3" ? 3 : AType == "VEC4" ? 4 : 16;
        const size_t offset = Append(AValues.data(), AValues.size() * 4);
        std::string bounds;
        if (AWithBounds) {
            std::string lo, hi;
            for (int c = 0; c < n; ++c) {
                float a = AValues[size_t(c)], b = a;
                for (size_t i = size_t(c); i < AValues.size(); i += size_t(n))
                    a = std::min(a, AValues[i]), b = std::max(b, AValues[i]);
                lo += (c ? "," : "") + Num(a);
                hi += (c ? "," : "") + Num(b);
            }
            bounds = ",\"min\":[" + lo + "],\"max\":[" + hi + "]";
        }
        return Accessor(offset, AValues.size() * 4, 5126, AValues.size() / size_t(n), AType, bounds);
    }
    // Joint numbers as unsigned bytes, four a vertex.
    int Joints(const std::vector<uint8_t>& AValues)
    {
        const size_t offset = Append(AValues.data(), AValues.size());
        return Accessor(offset, AValues.size(), 5121, AValues.size() / 4, "VEC4", "");
    }
    int Indices(const std::vector<uint16_t>& AValues)
    {
        const size_t offset = Append(AValues.data(), AValues.size() * 2);
        return Accessor(offset, AValues.size() * 2, 5123, AValues.size(), "SCALAR", "");
    }

    // The document with ABody (the members after "asset", without the buffers and accessors).
    std::string Document(const std::string& ABody) const
    {
        std::string views, accessors;
        for (size_t i = 0; i < FViews.size(); ++i) views += (i ? "," : "") + FViews[i];
        for (size_t i = 0; i < FAccessors.size(); ++i) accessors += (i ? "," : "") + FAccessors[i];
        return "{\"asset\":{\"version\":\"2.0\"}," + ABody +
            ",\"buffers\":[{\"byteLength\":" + std::to_string(FBytes.size()) +
            ",\"uri\":\"data:application/octet-stream;base64," + Base64(FBytes) + "\"}],\"bufferViews\":[" + views +
            "],\"accessors\":[" + accessors + "]}";
    }
    void Write(const std::string& APath, const std::string& ABody) const
    {
        std::ofstream(APath, std::ios::binary) << Document(ABody);
    }

    static std::string Num(double AValue)
    {
        char b[40];
        std::snprintf(b, sizeof b, "%.9g", AValue);
        return b;
    }

private:
    size_t Append(const void* AData, size_t ASize)
    {
        while (FBytes.size() % 4) FBytes.push_back(0);
        const size_t at = FBytes.size();
        FBytes.resize(at + ASize);
        std::memcpy(FBytes.data() + at, AData, ASize);
        return at;
    }
    int Accessor(size_t AOffset, size_t ALength, int AComponent, size_t ACount, const std::string& AType,
        const std::string& AExtra)
    {
        FViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(AOffset) +
            ",\"byteLength\":" + std::to_string(ALength) + "}");
        FAccessors.push_back("{\"bufferView\":" + std::to_string(FViews.size() - 1) +
            ",\"componentType\":" + std::to_string(AComponent) + ",\"count\":" + std::to_string(ACount) +
            ",\"type\":\"" + AType + "\"" + AExtra + "}");
        return int(FAccessors.size() - 1);
    }
    std::vector<uint8_t> FBytes;
    std::vector<std::string> FViews, FAccessors;
};

// Column-major 4x4 matrices of glTF, for inverse bind matrices.
struct TColumnMatrix {
    double M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static TColumnMatrix TR(double tx, double ty, double tz, double AZDegrees)
    {
        TColumnMatrix r;
        const double a = AZDegrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
        r.M[0] = c, r.M[1] = s, r.M[4] = -s, r.M[5] = c;
        r.M[12] = tx, r.M[13] = ty, r.M[14] = tz;
        return r;
    }
    TColumnMatrix operator*(const TColumnMatrix& B) const
    {
        TColumnMatrix r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) {
                double v = 0;
                for (int k = 0; k < 4; ++k) v += M[k * 4 + row] * B.M[c * 4 + k];
                r.M[c * 4 + row] = v;
            }
        return r;
    }
    // Of a rigid matrix: the turn transposed, the move turned back.
    TColumnMatrix RigidInverse() const
    {
        TColumnMatrix r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.M[j * 4 + i] = M[i * 4 + j];
        for (int i = 0; i < 3; ++i) r.M[12 + i] = -(r.M[i] * M[12] + r.M[4 + i] * M[13] + r.M[8 + i] * M[14]);
        return r;
    }
    void AppendTo(std::vector<float>& AOut) const
    {
        for (double v : M) AOut.push_back(float(v));
    }
};

// The quaternion (x, y, z, w) of a turn about z.
inline std::vector<float> TurnZ(double ADegrees)
{
    const double h = ADegrees * 3.14159265358979323846 / 360;
    return {0, 0, float(std::sin(h)), float(std::cos(h))};
}

} // namespace pose_check
