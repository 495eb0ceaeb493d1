/*
 * Loads COLLADA documents, plain or zipped, into a TDAEModel and adds animations from further
 * files to it. Zip data is recognised by content and not by file extension, and both the model and
 * the animation path unpack it through ExtractDAEDocument. For a model, the archive is also handed
 * over before parsing, because images may have to come from its entries. An error in the main
 * document ends the load, whereas one in an additional animation file is normally just logged.
 */
#include "lib/formats/dae/dae_loader.h"

#include "framework/core/checked_reader.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/xml/xmldoc.h"
#include "lib/defs/animation_def.h"
#include "lib/formats/dae/dae_model.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/zip_file.h"

#include <atomic>
#include <filesystem>
#include <memory>

namespace vantrel {

namespace {
std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderDAE> Instance;

bool IsZip(std::string_view ABytes) { return ABytes.size() >= 4 && ABytes.compare(0, 4, "PK\x03\x04", 4) == 0; }

// Returns the entry name given by the manifest, or an empty string when there is no manifest or
// its root element is a different one. The caller then searches the archive itself.
std::string EntryFromManifest(TVantrelZipFile& AZip)
{
    const int index = AZip.IndexOf("manifest.xml");
    if (index < 0) return {};
    const TBytes bytes = AZip.Read(index);
    auto doc = fmx::TXMLDocument::Create();
    doc->LoadFromBytes(bytes.data(), bytes.size());
    auto root = doc->DocumentElement();
    if (!root || root->LocalName() != "dae_root") return {};
    // The manifest holds a relative URI while the zip lists plain names, so "./my%20model.dae"
    // becomes "my model.dae".
    std::string name = fmx::PercentDecode(fmx::TrimBlanks(root->Text()));
    if (name.starts_with("./")) name.erase(0, 2);
    return name;
}
} // namespace

std::string ExtractDAEDocument(std::string ABytes, std::shared_ptr<const TDAEArchive>* AArchive)
{
    if (!IsZip(ABytes)) return ABytes;
    try {
        // The stream gets its own copy of the bytes, which is why ABytes can later be moved into
        // the archive.
        fmx::TBytesStream stream(fmx::TBytes(ABytes.begin(), ABytes.end()));
        TVantrelZipFile zip;
        zip.Open(&stream, zmRead);
        int index = -1;
        if (const std::string root = EntryFromManifest(zip); !root.empty()) index = zip.IndexOf(root);
        // Runs only while no entry has been found, also when the manifest names one the zip lacks.
        // For "sub/a.dae" followed by "b.dae", the first pass takes "b.dae"; "a.dae" would be
        // taken only in the second pass, if nothing matched at the root.
        for (int pass = 0; pass < 2 && index < 0; ++pass)
            for (int i = 0; i < zip.FileCount() && index < 0; ++i) {
                const std::string name = zip.GetFileName(i);
                const bool atRoot = name.find('/') == std::string::npos;
                if ((pass == 1 || atRoot) && dae::LowerCase(name).ends_with(".dae")) index = i;
            }
        if (index < 0) ThrowReaderError("zip archive holds no COLLADA document");
        const TBytes entry = zip.Read(index);
        if (AArchive) {
            auto archive = std::make_shared<TDAEArchive>();
            const std::string name = zip.GetFileName(index);
            // "models/duck.dae" gives "models/". For "duck.dae", rfind returns npos, which wraps
            // to 0 when 1 is added, so the folder is empty.
            archive->Folder = name.substr(0, name.rfind('/') + 1);
            zip.Close();
            archive->Bytes = std::move(ABytes);
            *AArchive = std::move(archive);
        } else {
            zip.Close();
        }
        return std::string(entry.begin(), entry.end());
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        // Zip and XML errors are turned into reader errors here, so callers need not know the
        // exceptions of those libraries.
        ThrowReaderError(std::string("COLLADA archive: ") + e.what());
    }
}

TModelDefPtr TVantrelLoaderDAE::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    // Stays in force until the return, so the additional animations are read under the same loader
    // and options.
    TVantrelCurrentLoaderScope scope(this, AOptions);
    // Has to be asked before the read begins, since the read may add an asset itself. The cleanup
    // below must not remove an asset that was there before.
    const bool hadAsset = FindExistingAssetInPackage(AOptions) != nullptr;
    auto model = std::make_unique<TDAEModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "DAE", ModelCounter);
    try {
        // A plain document is parsed in the buffer it is read into.
        fmx::TStreamBuffer bytes = ReadModelBuffer(AStream);
        if (IsZip(bytes.View())) {
            std::shared_ptr<const TDAEArchive> archive;
            std::string document = ExtractDAEDocument(std::string(bytes.View()), &archive);
            // The archive now holds its own copy of the zip, so this one is freed before parsing
            // starts.
            bytes = {};
            model->SetArchive(std::move(archive));
            model->LoadFromBytes(std::move(document), AOptions.FileInfo.PathOrUID, AOptions);
        } else {
            model->LoadFromBuffer(std::move(bytes.Data), bytes.Size, AOptions.FileInfo.PathOrUID, AOptions);
        }
    } catch (...) {
        // The empty asset made for this file would hand a later load of it nothing.
        if (!hadAsset && AOptions.Package)
            if (auto* asset = dynamic_cast<TVantrelAsset*>(model->Asset()))
                if (TVantrelAssetsGroup* group = AOptions.Package->GetGroup(0)) group->Assets()->Remove(asset->Id());
        throw;
    }
    EndModelRead(*model, AOptions);
    for (const std::string& name : AOptions.AdditionalAnimations) {
        try {
            fmx::TFileStream file(name, fmx::fmOpenRead | fmx::fmShareDenyWrite);
            // A file that fails here is logged and the next one is tried; the model is returned
            // with the animations that could be read.
            LoadAnimationDefFromStream(model.get(), &file, name);
        } catch (const fmx::EInternalError&) {
            throw; // a program fault, not a broken file
        } catch (const fmx::Exception&) {
            fmx::Log.d("failed to load animation from file implicitly:\r\n" + name);
        }
    }
    return TModelDefPtr(model.release());
}

TAnimationDef* TVantrelLoaderDAE::LoadAnimationDefFromStream(
    TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName)
{
    if (!AModel) return nullptr;
    // No archive is asked for, so only the document's text is kept from a zipped animation file.
    const std::string bytes = ExtractDAEDocument(ReadModelBytes(AStream));
    auto* model = dynamic_cast<TDAEModel*>(AModel);
    if (!model)
        ThrowReaderError("TVantrelLoaderDAE.LoadAnimationDefFromStream() failed - " + AModel->ClassName() +
            " is not compatible with TDAEModel\r\n\r\nWARNING #1: In case you are working with an "
            "embedded model,\r\nyou need to setup a model file with all animations before embedding "
            "into your project!\r\n\r\nWARNING #2: It is not allowed to apply a DAE animation file onto "
            "another fileformat!");
    return model->AddAnimationFromBytes(bytes, AFileName);
}

void InitializeDAELoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderDAE>();
    RegisterReader(".dae", Instance.get());
    RegisterReader(".zae", Instance.get());
}

void FinalizeDAELoaderUnit()
{
    if (!Instance) return;
    // Both extensions share one reader, so both registrations must go before it is freed.
    UnregisterReader(".zae", Instance.get());
    UnregisterReader(".dae", Instance.get());
    Instance.reset();
}

} // namespace vantrel
