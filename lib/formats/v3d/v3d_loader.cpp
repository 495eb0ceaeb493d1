/*
 * Turns a V3D stream into a model definition: the header decides whether the body is inflated and
 * whether it is parsed as text or BSON, and the resulting JSON object fills a new definition. With
 * a package, the definition ends up in a model asset, which later reads of the same file find and
 * return without decoding. One reader instance is shared through the registry and keeps no state
 * between reads apart from the counter behind the model ids. InitializeV3DLoader has to run before
 * ".v3d" can be looked up, and FinalizeV3DLoader undoes it.
 */
#include "lib/formats/v3d/v3d_loader.h"

#include "framework/core/sysutils.h"
#include "framework/json/bson.h"
#include "framework/json/json.h"
#include "framework/zip/zlib_streams.h"
#include "lib/defs/model_def.h"
#include "lib/formats/v3d/v3d_types.h"

#include <atomic>
#include <vector>

namespace vantrel {

namespace {

std::atomic<int32_t> ModelCounter{0};
// Owns the reader; the registry is given only the bare pointer.
std::unique_ptr<TVantrelLoaderV3D> TheLoader;

// Reads the rest of the source into ABody; more than MaxBodySize bytes raise.
void ReadAll(fmx::TStream& ASource, std::vector<uint8_t>& ABody)
{
    constexpr int64_t block = 1 << 20;
    for (;;) {
        const size_t used = ABody.size();
        if (int64_t(used) > TVantrelLoaderV3D::MaxBodySize)
            throw EVantrelLoaderException("V3D body exceeds the size limit");
        // The extra byte tells a body of exactly the limit from a longer one. With a limit of 10,
        // the first turn asks for 11 bytes: if 10 arrive, the next turn asks for 1, gets none and
        // returns; if 11 arrive, the next turn raises. The buffer thus never grows beyond the
        // limit plus one.
        const int64_t want = std::min<int64_t>(block, TVantrelLoaderV3D::MaxBodySize - int64_t(used) + 1);
        ABody.resize(used + size_t(want));
        const int64_t got = ASource.Read(ABody.data() + used, want);
        // Cuts the block back to what was really read, since a short read is not yet the end; only
        // zero or less ends the loop.
        ABody.resize(used + size_t(std::max<int64_t>(got, 0)));
        if (got <= 0) return;
    }
}

void ReadBody(fmx::TStream& AStream, const TVantrelV3DHeader& AHeader, std::vector<uint8_t>& ABody,
    const fmx::TInflateLimit& ALimit)
{
    TVantrelV3DOptions options;
    options.Bits = AHeader.Options;
    if (options.Contains(TVantrelV3DOption::Zipped)) {
        // 15 + 32: zlib or gzip wrapper, detected from the data.
        fmx::TZDecompressionStream inflate(AStream, 15 + 32);
        // The limit is derived from the number of packed bytes behind the header, so the header
        // must have been read from the stream by now.
        inflate.SetOutputLimit(ALimit.For(AStream.Size() - AStream.Position()));
        ReadAll(inflate, ABody);
        return;
    }
    // Without compression the size is known up front, so it is checked before any memory is taken.
    const int64_t left = AStream.Size() - AStream.Position();
    if (left > TVantrelLoaderV3D::MaxBodySize) throw EVantrelLoaderException("V3D body exceeds the size limit");
    ABody.resize(size_t(std::max<int64_t>(left, 0)));
    if (!ABody.empty()) AStream.ReadBuffer(ABody.data(), int64_t(ABody.size()));
}

std::unique_ptr<fmx::TJSONObject> DecodeBody(const TVantrelV3DHeader& AHeader, const std::vector<uint8_t>& ABody)
{
    switch (TVantrelV3DFormat(AHeader.Format)) {
    case TVantrelV3DFormat::JSONFormat: {
        std::unique_ptr<fmx::TJSONValue> value;
        try {
            value = fmx::TJSONObject::ParseJSONValue(ABody.data(), ABody.size(), false, true);
        } catch (const fmx::EJSONParseException& e) {
            // The parser's reason and offset say where the body went wrong.
            throw EVantrelLoaderException(std::string("failed to read json data - ") + e.what());
        }
        if (!value) throw EVantrelLoaderException("failed to read json data");
        // Valid JSON with another root, such as [1, 2], ends here; the caller lets this exception
        // type through unwrapped.
        if (value->Kind() != fmx::TJSONKind::Object) throw fmx::EInvalidCast("Invalid class typecast");
        return std::unique_ptr<fmx::TJSONObject>(static_cast<fmx::TJSONObject*>(value.release()));
    }
    case TVantrelV3DFormat::BSONFormat: {
        // A truncated document or a size beyond the data is no model: nothing partial is kept.
        if (ABody.empty()) throw EVantrelLoaderException("failed to read bson data");
        try {
            return fmx::BSONToJSONObject(ABody);
        } catch (const fmx::EJSONException& e) {
            throw EVantrelLoaderException(std::string("failed to read bson data - ") + e.what());
        }
    }
    }
    // Reached for a Format value that is neither 0 nor 1.
    throw EVantrelLoaderException("invalid V3D format set");
}

} // namespace

// Looks for a definition already loaded, then decodes the stream, and only then touches the
// package. A body that can't be decoded therefore never leaves an empty asset behind.
TModelDefPtr TVantrelLoaderV3D::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);

    TVantrelAssetsPackage* package = AOptions.Package;
    TVantrelModelAsset* asset = nullptr;
    TVantrelAssetsGroup* models = nullptr;
    if (package) {
        asset = AOptions.Asset;
        models = package->GetGroup(0);
        // An asset named by the caller wins over the search by file name. A found asset of another
        // type becomes null through the cast and counts as not found.
        if (!asset && models)
            asset = dynamic_cast<TVantrelModelAsset*>(
                models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
        // The package read this file before: its definition, and the stream is not read.
        if (asset && asset->Model()) return TModelDefPtr(asset->Model(), TModelDefDeleter{false});
    }
    // Checked only after the package lookup, so a null stream is fine when the definition is
    // already there.
    if (!AStream) throw EVantrelLoaderException("failed to read bson data - no data");

    std::unique_ptr<fmx::TJSONObject> json;
    try {
        TVantrelV3DHeader header;
        if (AStream->Read(&header, sizeof header) != int64_t(sizeof header))
            throw EVantrelLoaderException("failed to read bson data - the stream is shorter than the V3D header");
        std::vector<uint8_t> body;
        ReadBody(*AStream, header, body, AOptions.InflateLimit);
        json = DecodeBody(header, body);
    } catch (const EVantrelLoaderException&) {
        // The handler order matters: these exceptions would otherwise reach the general handler at
        // the end and be wrapped a second time.
        throw;
    } catch (const fmx::EInvalidCast&) {
        throw;
    } catch (const std::bad_alloc& e) {
        throw EVantrelLoaderException(std::string("failed to read V3D data - ") + e.what());
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        throw EVantrelLoaderException(std::string("failed to read V3D data - ") + e.what());
    }

    TModelDefPtr def(new TModelDef(nullptr, package));
    if (AOptions.BitmapCache) def->ApplyBitmapCache(AOptions.BitmapCache);

    TVantrelModelAsset* added = nullptr;
    if (package && !asset && models) {
        asset = dynamic_cast<TVantrelModelAsset*>(
            models->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
        // Remembers that the asset was made by this call; one that was passed in or found stays in
        // the package when the read fails.
        added = asset;
    }
    try {
        def->SetAsset(asset);
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        // The atomic increment gives parallel reads different ids, "V3DModel1" being the first. A
        // read that fails after this point has still used up its number.
        def->SetId("V3DModel" + std::to_string(++ModelCounter));
        def->FromJSON(json.get());
        if (package) def->SetPackage(package);
    } catch (const std::exception& e) {
        // The definition was given the asset above, so it is destroyed before that asset is
        // removed.
        def.reset();
        // The empty asset made for this read goes with it.
        if (added) models->Assets()->Remove(added->Id());
        // A program fault passes unchanged as well.
        if (dynamic_cast<const EVantrelLoaderException*>(&e) || dynamic_cast<const fmx::EInternalError*>(&e)) throw;
        throw EVantrelLoaderException(std::string("failed to read V3D model - ") + e.what());
    }
    // The package's model asset keeps the definition; the caller gets a handle that does not
    // own it.
    if (package && asset) {
        // The pointer has to be taken before the move, which leaves def empty.
        TModelDef* kept = def.get();
        asset->SetModel(std::move(def));
        return TModelDefPtr(kept, TModelDefDeleter{false});
    }
    // Without a package, or when no model asset could be had from it, the caller owns the
    // definition.
    return def;
}

void InitializeV3DLoader()
{
    // A repeated call changes nothing, so ids already given out are not reused by a counter reset.
    if (TheLoader) return;
    ModelCounter = 0;
    TheLoader = std::make_unique<TVantrelLoaderV3D>();
    TVantrelLoader::GetLoaderRegistry().Add(".v3d", TheLoader.get());
}

void FinalizeV3DLoader()
{
    if (!TheLoader) return;
    // The key goes too: nothing may find a freed reader.
    TVantrelLoader::GetLoaderRegistry().Remove(".v3d");
    // Leaves TheLoader empty, which lets InitializeV3DLoader register a new reader later.
    TheLoader.reset();
}

} // namespace vantrel
