// The glTF model: loading a document and the order its parts are read in.
#include "lib/formats/gltf/gltf_model_util.h"

namespace vantrel {

using namespace gltf_detail;

// ------------------------------------------------------------------------------ model

TGLTFModel::TGLTFModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage) { }

TGLTFModel::~TGLTFModel()
{
    FScene.reset();
    FNodes.clear();
    FOrderedMeshes.clear();
}

void TGLTFModel::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead | fmx::fmShareDenyNone);
    LoadFromStream(&stream, AFileName, TVantrelLoadOptions::Create(AFileName, nullptr, nullptr));
}

void TGLTFModel::LoadFromStream(fmx::TStream* AStream, const std::string& APath, const TVantrelLoadOptions& AOpts)
{
    if (AStream) AStream->SetPosition(0);
    const std::string bytes = ReadModelBytes(AStream);
    LoadFromText(bytes, APath, AOpts);
}

void TGLTFModel::LoadFromText(std::string_view AText, const std::string& APath, const TVantrelLoadOptions& AOpts)
{
    SetFilename(APath);
    FFolder = ModelFolderOf(APath);
    std::string_view text = AText;
    if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
        text.remove_prefix(3);
    // The document lives for this load only.
    std::unique_ptr<TJSONValue> root;
    try {
        root = TJSONObject::ParseTransientJSONValue(text, true);
    } catch (const fmx::EJSONParseException& e) {
        // The parser's reason and offset tell the user where the file went wrong.
        Fail("failed to read gltf json file \"" + APath + "\" - " + e.Message());
    }
    if (!root) Fail("failed to read gltf json file \"" + APath + "\"");
    // A small first size: every primitive starts the cache's tables anew, and most primitives
    // are small; a big one grows them (and reserves its vertex lists itself).
    TGLTFCache cache(64);
    cache.FModel = this;
    struct TCleanup {
        TGLTFModel& M;
        ~TCleanup()
        {
            M.FJSON = nullptr;
            M.FJSONNodes = M.FJSONMeshes = nullptr;
            M.FCache = nullptr;
            // The side files belong to the load that handed them in.
            M.FOptions.Storage.clear();
        }
    } cleanup{*this};
    try {
        FJSON = &fmx::JSONCast<TJSONObject>(root.get());
        RefuseVersion1(*FJSON);
        FCache = &cache;
        FOptions = AOpts;
        ReadDocument();
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        // Type and conversion errors of the object model become the reader's errors.
        Fail(e.Message());
    }
}

// A glTF 1.0 document keeps its tables as objects keyed by id, where 2.0 has arrays; without this
// test it would fail on the first table as a type error that names no cause.
void TGLTFModel::RefuseVersion1(const TJSONObject& ARoot) const
{
    std::string version;
    const TJSONObject* asset = ObjectMember(ARoot, "asset");
    const bool named = asset && StringMember(*asset, "version", version);
    const bool version1 =
        named ? version == "1" || version.starts_with("1.") : As<TJSONObject>(ARoot.GetValue("buffers")) != nullptr;
    if (version1) Fail("glTF 1.0 is not supported");
}

void TGLTFModel::ReadDocument()
{
    ReadBuffers();
    ReadBufferViews();
    ReadAccessors();
    ReadImages();
    ReadSamplers();
    ReadTextures();
    ReadMaterials();
    ReadScene();
    ReadSkins();
    CountBufferReads();
    BuildMeshes();
    BuildJoints();
    LinkSkins();
    ReadAnimations();
}

} // namespace vantrel
