/*
 * Writes a model definition as a raw fixed-size header followed by a JSON or BSON body, optionally
 * compressed. The exporter keeps one header as its state: the option bits and format in it steer
 * the save and are also what the stream receives. SaveToStream writes the header, then has
 * WriteBody produce the body, either straight into the target or through a compressor. Text bodies
 * are gathered in a string builder first, while BSON goes directly to the stream.
 */
#include "lib/formats/v3d/v3d_exporter.h"

#include "framework/core/dateutils.h"
#include "framework/json/json.h"
#include "framework/zip/zlib_streams.h"
#include "lib/defs/model_def.h"
#include "lib/formats/v3d/v3d_json.h"
#include "framework/core/file_writer.h"

#include <cstring>

namespace vantrel {

TVantrelV3DHeader TVantrelV3DHeader::Create(bool AZipped, TVantrelV3DFormat AFormat)
{
    TVantrelV3DHeader header;
    // The struct is later written byte for byte, so padding and the rest of Exporter must hold
    // zeros, not stack contents.
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.Exporter, "Vantrel3D ", 10);
    header.Version = V3DVersion;
    // Taken when the header is created; SaveToStream does not renew it, so repeated saves carry
    // the same time.
    header.Timestamp = fmx::Now();
    header.Format = int32_t(AFormat);
    if (AZipped) header.Options = TVantrelV3DOptions{TVantrelV3DOption::Zipped}.Bits;
    return header;
}

void TLargeStringBuilder::Append(std::string_view AString)
{
    const int64_t needed = FPosition + int64_t(AString.size());
    // With four blocks full, one more byte needs five, so the capacity becomes nine blocks.
    if (needed > FCapacity) {
        // Grows by the whole needed size in blocks, so the buffer stays ahead of small appends.
        FCapacity += ((needed + FBlockSize - 1) / FBlockSize) * FBlockSize;
        FBuffer.resize(size_t(FCapacity));
    }
    if (!AString.empty()) std::memcpy(FBuffer.data() + FPosition, AString.data(), AString.size());
    FPosition = needed;
}

void TLargeStringBuilder::Clear()
{
    FBuffer.clear();
    FBuffer.shrink_to_fit();
    FPosition = 0;
    FCapacity = 0;
}

TVantrelV3DExporter::TVantrelV3DExporter() : FHeader(TVantrelV3DHeader::Create(false, TVantrelV3DFormat::JSONFormat))
{
    FHeader.Options = TVantrelV3DOptions{TVantrelV3DOption::Beautified}.Bits;
}

TVantrelV3DOptions TVantrelV3DExporter::Options() const
{
    TVantrelV3DOptions options;
    options.Bits = FHeader.Options;
    return options;
}

// Changes one bit and keeps the others, so setting FastestCompression does not clear
// MaxCompression.
void TVantrelV3DExporter::SetOption(TVantrelV3DOption AOption, bool AValue)
{
    TVantrelV3DOptions options = Options();
    if (AValue)
        options.Include(AOption);
    else
        options.Exclude(AOption);
    FHeader.Options = options.Bits;
}

void TVantrelV3DExporter::WriteBody(const TModelDef* AModel, fmx::TStream& ATarget)
{
    FBuffer.Clear();
    std::unique_ptr<fmx::TJSONObject> json = AModel->ToJSON();
    if (Format() == TVantrelV3DFormat::BSONFormat) {
        TVantrelBSONWriter writer(&ATarget);
        writer.WriteJsonObject(json.get());
        return;
    }
    if (Beautified()) {
        FBuffer.Append(FormatJson(json.get()));
    } else {
        std::string text;
        json->WriteTo(text);
        FBuffer.Append(text);
    }
    // The text is complete, so the tree is freed before the write to hold less memory.
    json.reset();
    // The buffer is sized to its capacity, so the position, not its size, gives the length.
    ATarget.WriteBuffer(FBuffer.Buffer().data(), FBuffer.Position());
    FBuffer.Clear();
}

void TVantrelV3DExporter::SaveToStream(const TModelDef* AModel, fmx::TStream& AStream)
{
    if (!AModel) throw fmx::Exception("no model definition to write");
    // Stays uncompressed even for a zipped body, so a reader can see the Zipped option before
    // inflating.
    AStream.WriteBuffer(&FHeader, sizeof FHeader);
    const TVantrelV3DOptions options = Options();
    if (!options.Contains(TVantrelV3DOption::Zipped)) {
        WriteBody(AModel, AStream);
        return;
    }
    fmx::TZCompressionLevel level = fmx::TZCompressionLevel::zcDefault;
    // If both levels are set, fastest wins.
    if (options.Contains(TVantrelV3DOption::FastestCompression))
        level = fmx::TZCompressionLevel::zcFastest;
    else if (options.Contains(TVantrelV3DOption::MaxCompression))
        level = fmx::TZCompressionLevel::zcMax;
    fmx::TMemoryStream compressed;
    {
        fmx::TZCompressionStream zip(compressed, level, 15);
        WriteBody(AModel, zip);
        // Must come before the compressed bytes are read below, or the end of the zlib data could
        // be absent.
        zip.Finish();
    }
    if (compressed.Size() > 0) AStream.WriteBuffer(compressed.Memory(), compressed.Size());
}

void TVantrelV3DExporter::SaveToFile(const TModelDef* AModel, const std::string& AFileName)
{
    // A null model throws inside this callback, not before WriteFileAtomically is called.
    fmx::WriteFileAtomically(AFileName, [&](fmx::TStream& file) { SaveToStream(AModel, file); });
}

void TVantrelV3DExporter::SaveModelDefToStream(
    const TModelDef* AModel, fmx::TStream& AStream, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions)
{
    TVantrelV3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    exporter.SaveToStream(AModel, AStream);
}

void TVantrelV3DExporter::SaveModelDefToFile(
    const TModelDef* AModel, const std::string& AFileName, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions)
{
    TVantrelV3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    exporter.SaveToFile(AModel, AFileName);
}

void InitializeV3DExporter() { TVantrelExporter::RegisterExporter(".v3d", &TVantrelV3DExporter::Create); }

} // namespace vantrel
