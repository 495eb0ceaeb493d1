/*
 * Reads X3D documents from a stream into model definitions, through three readers that share one
 * path. The compressed readers wrap the stream in a gzip or zlib decompressor, inflate it whole
 * and hand the result to the plain read. That read parses the document, checks its instancing,
 * converts it and then attaches asset, file name and package. Framework failures on the way become
 * the reader's error, while internal errors pass through unchanged. One instance of each reader
 * lives between its initialise and finalise calls.
 */
#include "lib/formats/x3d/x3d_loader.h"

#include "framework/core/sysutils.h"
#include "framework/zip/zlib_streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/model_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/x3d/x3d_document.h"
#include "lib/utils/gzip_stream.h"

#include <memory>

namespace vantrel {

namespace {

std::unique_ptr<TVantrelLoaderX3D> InstanceX3D;
std::unique_ptr<TVantrelLoaderX3DZ> InstanceX3DZ;
std::unique_ptr<TVantrelLoaderX3DVZ> InstanceX3DVZ;

template <class T> void Initialize(std::unique_ptr<T>& AInstance, const char* AExt)
{
    // A repeated call changes nothing, so an extension is registered once per instance.
    if (AInstance) return;
    AInstance = std::make_unique<T>();
    RegisterReader(AExt, AInstance.get());
}

template <class T> void Finalize(std::unique_ptr<T>& AInstance, const char* AExt)
{
    if (!AInstance) return;
    // The registry was given a bare pointer, so the reader must leave it before the instance is
    // freed.
    UnregisterReader(AExt, AInstance.get());
    AInstance.reset();
}

// The bytes left in a compressed document's stream; -1 when the stream cannot tell.
int64_t CompressedSize(fmx::TStream& AStream)
{
    try {
        // With 1000 bytes in all and the position at 200 this gives 800. The result only feeds the
        // inflate limit, so a stream that cannot tell its size is still read.
        return AStream.Size() - AStream.Position();
    } catch (const fmx::Exception&) {
        return -1;
    }
}

} // namespace

TModelDefPtr TVantrelLoaderX3D::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    // The scope lasts for the whole load. ReadDocument and ReadInflated open none, so each public
    // entry must do it before calling them.
    TVantrelCurrentLoaderScope scope(this, AOptions);
    return ReadDocument(AStream, AOptions);
}

TModelDefPtr TVantrelLoaderX3D::ReadDocument(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    if (!AStream) ThrowReaderError("no X3D data to read");
    TModelDefPtr model;
    try {
        // The document and its nodes are destroyed at the end of this block, while the model lives
        // on: the definitions must not keep pointers into it.
        TVantrelX3DDocument document;
        document.SetModelFilename(AOptions.FileInfo.PathOrUID);
        document.loadFromStream(AStream);
        if (!document.HasDocumentElement()) ThrowReaderError("X3D document without any element");
        // Checked before the conversion, so an error raised here stops the load before any
        // definition is built.
        document.CheckInstancing(AOptions.MaxInstances);
        model = document.ToModelDefinition(nullptr, AOptions.Package);
    } catch (const EVantrelLoaderException&) {
        // Already the reader's error, such as the one for a missing element above: it keeps its
        // message.
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        // Failures of the XML tree and of the definitions are the reader's failures.
        ThrowReaderError(e.Message());
    }
    model->ApplyBitmapCache(AOptions.BitmapCache);
    // The model keeps the id its constructor gave it; the loading layer hands it to the asset.
    TVantrelModelAsset* asset = TVantrelLoader::FindExistingAssetInPackage(AOptions);
    // An asset already in the package is reused, and an empty one is added only when none was
    // found. Without a package or its group, asset can stay null.
    if (AOptions.Package && !asset)
        if (TVantrelAssetsGroup* models = AOptions.Package->GetGroup(0))
            asset = dynamic_cast<TVantrelModelAsset*>(
                models->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
    model->SetAsset(asset);
    model->SetFilename(AOptions.FileInfo.PathOrUID);
    if (AOptions.Package) model->SetPackage(AOptions.Package);
    return model;
}

TModelDefPtr TVantrelLoaderX3D::ReadInflated(fmx::TStream& AInflating, const TVantrelLoadOptions& AOptions)
{
    // The document stays in memory: nothing is written beside the model or the working folder.
    fmx::TStringStream inflated;
    try {
        std::string buffer(size_t(1) << 20, '\0');
        for (;;) {
            const int64_t n = AInflating.Read(buffer.data(), int64_t(buffer.size()));
            if (n <= 0) break;
            // Tested before the write, so the text in memory never exceeds the limit: exactly
            // MaxInflatedSize bytes pass, one more is refused.
            if (inflated.GetSize() + n > MaxInflatedSize)
                ThrowReaderError("inflated X3D document larger than " + std::to_string(MaxInflatedSize) + " bytes");
            inflated.Write(buffer.data(), n);
        }
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        ThrowReaderError("failed to inflate X3D document - " + e.Message());
    }
    // Outside the try block, so parse errors are not reported as failures to inflate.
    return ReadDocument(&inflated, AOptions);
}

TModelDefPtr TVantrelLoaderX3DZ::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    if (!AStream) ThrowReaderError("no X3D data to read");
    std::unique_ptr<TGZDecompressionStream> gzip;
    try {
        // Created inside the try block, so its failures get the inflate message, but declared
        // outside, since ReadInflated still reads from it.
        gzip = std::make_unique<TGZDecompressionStream>(*AStream);
        gzip->SetOutputLimit(AOptions.InflateLimit.For(CompressedSize(*AStream)));
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        ThrowReaderError("failed to inflate X3D document - " + e.Message());
    }
    return ReadInflated(*gzip, AOptions);
}

TModelDefPtr TVantrelLoaderX3DVZ::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    if (!AStream) ThrowReaderError("no X3D data to read");
    std::unique_ptr<fmx::TZDecompressionStream> zlib;
    try {
        zlib = std::make_unique<fmx::TZDecompressionStream>(*AStream, 15);
        // The limit must be set before ReadInflated takes the first bytes; it works beside the
        // fixed MaxInflatedSize.
        zlib->SetOutputLimit(AOptions.InflateLimit.For(CompressedSize(*AStream)));
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        ThrowReaderError("failed to inflate X3D document - " + e.Message());
    }
    return ReadInflated(*zlib, AOptions);
}

// Both calls of a pair must name the same instance and extension, or the reader would not be
// unregistered as it was registered.
void InitializeX3DLoaderUnit() { Initialize(InstanceX3D, ".x3d"); }
void FinalizeX3DLoaderUnit() { Finalize(InstanceX3D, ".x3d"); }
void InitializeX3DZLoaderUnit() { Initialize(InstanceX3DZ, ".x3dz"); }
void FinalizeX3DZLoaderUnit() { Finalize(InstanceX3DZ, ".x3dz"); }
void InitializeX3DVZLoaderUnit() { Initialize(InstanceX3DVZ, ".x3dvz"); }
void FinalizeX3DVZLoaderUnit() { Finalize(InstanceX3DVZ, ".x3dvz"); }

} // namespace vantrel
