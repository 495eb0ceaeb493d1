#pragma once
// The V3D writer: the header, then the model definition's JSON object as text or BSON,
// optionally compressed as one zlib stream to the end of the file.

#include "lib/assets/exporter.h"
#include "lib/formats/v3d/v3d_types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// A growable UTF-8 byte buffer that grows in whole 4096-byte blocks.
class TLargeStringBuilder
{
public:
    TLargeStringBuilder() = default;
    void Append(std::string_view AString);
    void Clear();
    std::string ToString() const
    {
        return std::string(reinterpret_cast<const char*>(FBuffer.data()), size_t(FPosition));
    }
    const std::vector<uint8_t>& Buffer() const { return FBuffer; }
    int64_t Position() const { return FPosition; }
    int64_t Capacity() const { return FCapacity; }

private:
    static constexpr int32_t FBlockSize = 4096;
    std::vector<uint8_t> FBuffer;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

class TVantrelV3DExporter : public TVantrelExporter
{
    FMX_CLASS_INFO(TVantrelV3DExporter, TVantrelExporter, "Vantrel.V3D.Exporter")
public:
    // JSON, beautified, not zipped; the timestamp is the moment of construction.
    TVantrelV3DExporter();

    static std::unique_ptr<TVantrelExporter> Create() { return std::make_unique<TVantrelV3DExporter>(); }

    TVantrelV3DFormat Format() const { return TVantrelV3DFormat(FHeader.Format); }
    void SetFormat(TVantrelV3DFormat AValue) { FHeader.Format = int32_t(AValue); }
    TVantrelV3DOptions Options() const;
    void SetOptions(TVantrelV3DOptions AValue) { FHeader.Options = AValue.Bits; }
    bool Zipped() const { return Options().Contains(TVantrelV3DOption::Zipped); }
    void SetZipped(bool AValue) { SetOption(TVantrelV3DOption::Zipped, AValue); }
    bool Beautified() const { return Options().Contains(TVantrelV3DOption::Beautified); }
    void SetBeautified(bool AValue) { SetOption(TVantrelV3DOption::Beautified, AValue); }
    const TVantrelV3DHeader& Header() const { return FHeader; }

    // Creates or truncates the file and writes through SaveToStream.
    void SaveToFile(const TModelDef* AModel, const std::string& AFileName) override;
    void SaveToStream(const TModelDef* AModel, fmx::TStream& AStream) override;

    static void SaveModelDefToFile(
        const TModelDef* AModel, const std::string& AFileName, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions);
    static void SaveModelDefToStream(
        const TModelDef* AModel, fmx::TStream& AStream, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions);

private:
    void SetOption(TVantrelV3DOption AOption, bool AValue);
    void WriteBody(const TModelDef* AModel, fmx::TStream& ATarget);

    TLargeStringBuilder FBuffer;
    TVantrelV3DHeader FHeader;
};

// Start-up: the V3D writer under ".v3d" in the exporter registry.
void InitializeV3DExporter();

} // namespace vantrel
