// The COLLADA model reader's driver: the reading order of a document, the asset record, the
// node look-up by URL with references into other documents, and the additional animation
// files.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/file_names.h"
#include "framework/core/netencoding.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"
#include "lib/formats/dae/schema/dae_schema.h"
#include "lib/formats/reader_front_end.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

namespace vantrel {

using namespace dae;
namespace fs = std::filesystem;

namespace {

// Documents that refer to documents that refer to documents ...: beyond this the file is
// refused rather than followed.
constexpr int MaxReferenceDepth = 8;

// Gives every spelling of one file's path the same text, so that keys can be compared as strings.
// The result is empty when the path is empty, names no regular file or cannot be resolved. The
// error_code overloads keep a file system error from being thrown here.
std::string CanonicalKey(const std::string& APath)
{
    std::error_code ec;
    if (APath.empty() || !fs::is_regular_file(fs::path(fmx::SlashedPath(APath)), ec)) return {};
    const fs::path p = fs::weakly_canonical(fs::path(fmx::SlashedPath(APath)), ec);
    return ec ? std::string() : p.string();
}

// Marks a document as being read for the length of its read.
class TReadingGuard
{
public:
    TReadingGuard(TDAELoadContext& AContext, const std::string& APath) : FContext(AContext)
    {
        // The key is left unresolved: IsReading works it out on the first reference it has to
        // check, so a document without references costs no file system look-up.
        FContext.Reading.push_back({APath, false, {}});
    }
    // Guards nest like the reads they stand for, so the last entry is this guard's own. The entry
    // goes on an exception too, and a failed read does not stay marked as being read.
    ~TReadingGuard() { FContext.Reading.pop_back(); }
    TReadingGuard(const TReadingGuard&) = delete;
    TReadingGuard& operator=(const TReadingGuard&) = delete;

private:
    TDAELoadContext& FContext;
};

// Item 0 of the root's node list of that library, or null.
template <class T> T* FirstOf(TXMLCOLLADA& ADoc, std::string_view ATag)
{
    return fmx::TXMLNode::CastNode<T>(ADoc.FirstItem(ATag));
}

// Runs a read; XML, conversion and definition errors all leave as the reader's exception.
template <class F> auto Guarded(const TDAEModel& AModel, F AWork) -> decltype(AWork())
{
    // The order of the handlers matters. A loader exception passes unchanged, so an error from a
    // referenced document keeps that document's name and does not get this one's added. Program
    // faults must be caught ahead of std::exception or they would be reported as a broken file.
    // Fail throws, which is why nothing is returned after the handlers.
    try {
        return AWork();
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const std::bad_alloc& e) {
        AModel.Fail(e.what()); // "out of memory", with the size when the allocator knows it
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        AModel.Fail(e.what());
    }
}

std::string ReadWholeFile(const std::string& APath)
{
    try {
        // The file stream refuses what is not a regular file (a FIFO, a device).
        fmx::TFileStream in(fmx::SlashedPath(APath), fmx::fmOpenRead | fmx::fmShareDenyNone);
        // A negative size is taken as 0 before the cast; as a size_t, -1 would ask for a huge
        // string.
        std::string bytes(static_cast<size_t>(std::max<int64_t>(in.Size(), 0)), '\0');
        if (!bytes.empty()) in.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        return bytes;
    } catch (const fmx::EFOpenError& e) {
        ThrowReaderError("cannot open \"" + APath + "\" - " + e.Message());
    } catch (const fmx::EReadError& e) {
        ThrowReaderError("cannot read \"" + APath + "\" - " + e.Message());
    }
}

} // namespace

bool TDAELoadContext::IsReading(const std::string& AKey)
{
    // An empty key means that the path could not be resolved. It must not match the entries whose
    // own path has no key, such as a document read from memory without a path.
    if (AKey.empty()) return false;
    for (TReading& r : Reading) {
        // Resolved is kept apart from Key because an empty key is a valid outcome: such a path is
        // not looked up again.
        if (!r.Resolved) {
            r.Key = CanonicalKey(r.Path);
            r.Resolved = true;
        }
        if (r.Key == AKey) return true;
    }
    return false;
}

// Replaces one character by one and keeps the length: "a\r\nb" becomes "a", two spaces, "b".
std::string NormalizeWhitespace(std::string AText)
{
    for (char& c : AText)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return AText;
}

// ------------------------------------------------------------------------------ node classes

TDAEVisualNode* TDAEVisualNode::FindChildNode(std::string_view AIdent)
{
    if (FId == AIdent || FName == AIdent || FSid == AIdent) return this;
    // Explicit stack: instance_node links can make the child graph deep.
    std::vector<TDAEVisualNode*> stack(FChildren.rbegin(), FChildren.rend());
    // Through instance links a node can be reached by more than one way. Visiting it once also
    // ends the walk if the links form a ring.
    std::set<TDAEVisualNode*> seen{this};
    while (!stack.empty()) {
        TDAEVisualNode* n = stack.back();
        stack.pop_back();
        if (!seen.insert(n).second) continue;
        if (n->FId == AIdent || n->FName == AIdent || n->FSid == AIdent) return n;
        // Children go on in reverse so that the first is popped first. With children A and B, all
        // below A is searched before B, and the first match in document order wins.
        stack.insert(stack.end(), n->FChildren.rbegin(), n->FChildren.rend());
    }
    return nullptr;
}

// Multiplies from the node outwards, local * parent * grandparent, so the node's own matrix
// applies first. FParent is the one chain followed, whatever other nodes instance this one.
TMatrix3D TDAEVisualNode::GetTransformation() const
{
    TMatrix3D m = FTransformation;
    for (const TDAEVisualNode* p = FParent; p; p = p->FParent) m = m * p->FTransformation;
    return m;
}

TVXEffect::TVXEffect()
{
    Map(TVXPhongMapMode::Ambient).Color = {0.5f, 0.5f, 0.5f, 1};
    Map(TVXPhongMapMode::Diffuse).Color = {1, 1, 1, 1};
    Map(TVXPhongMapMode::Specular).Color = {0.25f, 0.25f, 0.25f, 1};
}

// ------------------------------------------------------------------------------ the model

TDAEModel::TDAEModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage) { }

TDAEModel::~TDAEModel() = default;

// Ends in a throw and does not return; callers rely on that and go on without a check. The file's
// name is added without its folder, and left out when the model has none.
void TDAEModel::Fail(const std::string& AMessage) const
{
    const std::string name = fmx::ExtractFileName(Filename());
    ThrowReaderError(name.empty() ? AMessage : AMessage + " (in \"" + name + "\")");
}

void TDAEModel::LoadFromFile(const std::string& AFilename, const TVantrelLoadOptions& AOptions)
{
    // The bytes are read before the call, so a file that cannot be opened leaves the model's name
    // and options as they were. Being a temporary, the string goes to the overload that hands its
    // buffer to the document.
    LoadFromBytes(ReadWholeFile(AFilename), AFilename, AOptions);
}

void TDAEModel::LoadFromBytes(const std::string& ABytes, const std::string& APath, const TVantrelLoadOptions& AOptions)
{
    SetFilename(APath);
    FOptions = AOptions;
    // A referenced model already holds its referrer's context, set by LoadReferencedModel.
    // Creating one only when absent keeps the reading list, the model cache and the depth common
    // to the whole tree of documents.
    if (!FContext) FContext = std::make_shared<TDAELoadContext>();
    TReadingGuard guard(*FContext, APath);
    Guarded(*this, [&] { ReadDocument(*LoadColladaDocumentFromBytes(ABytes.data(), ABytes.size())); });
}

void TDAEModel::LoadFromBytes(std::string&& ABytes, const std::string& APath, const TVantrelLoadOptions& AOptions)
{
    SetFilename(APath);
    FOptions = AOptions;
    if (!FContext) FContext = std::make_shared<TDAELoadContext>();
    TReadingGuard guard(*FContext, APath);
    Guarded(*this, [&] {
        // The document takes the file's bytes: its texts are views into them, with no copy.
        ReadDocument(*LoadColladaDocumentFromBytes(std::move(ABytes)));
    });
}

void TDAEModel::LoadFromBuffer(
    fmx::TByteBuffer&& ABuffer, size_t ASize, const std::string& APath, const TVantrelLoadOptions& AOptions)
{
    SetFilename(APath);
    FOptions = AOptions;
    if (!FContext) FContext = std::make_shared<TDAELoadContext>();
    TReadingGuard guard(*FContext, APath);
    Guarded(*this, [&] { ReadDocument(*LoadColladaDocumentFromBuffer(std::move(ABuffer), ASize)); });
}

// The order follows the references: effects use images, materials use effects, and nodes place
// geometries with materials. ResolveNodes waits until both node libraries are in. Animation
// channels come last, because they look up their target nodes and fail on a missing one.
void TDAEModel::ReadDocument(TXMLCOLLADA& ADoc)
{
    // Held for the whole read. Declared before the reset below, it is destroyed after it, so
    // FDocument is cleared while the document still lives, also when a step throws.
    const std::shared_ptr<fmx::TXMLDocument> document = ADoc.OwnerDocument();
    FDocument = document->GivesTextBack() ? document.get() : nullptr;
    struct TReset {
        fmx::TXMLDocument*& Document;
        ~TReset() { Document = nullptr; }
    } reset{FDocument};
    LoadAsset(*ADoc.Get_asset());
    auto animations = FirstOf<TXMLLibrary_animations_type>(ADoc, "library_animations");
    // The animation is only created and made current here; its channels are read at the end, when
    // the nodes exist.
    if (FOptions.ImportAnimations && animations) SetCurrentAnimation(CreateFileAnimation(Filename()));
    if (FOptions.ImportLights)
        if (auto lights = FirstOf<TXMLLibrary_lights_type>(ADoc, "library_lights")) LoadLights(*lights);
    if (FOptions.ImportCameras)
        if (auto cameras = FirstOf<TXMLLibrary_cameras_type>(ADoc, "library_cameras")) LoadCameras(*cameras);
    if (auto images = FirstOf<TXMLLibrary_images_type>(ADoc, "library_images")) LoadImages(*images);
    if (auto effects = FirstOf<TXMLLibrary_effects_type>(ADoc, "library_effects")) LoadEffects(*effects);
    if (auto materials = FirstOf<TXMLLibrary_materials_type>(ADoc, "library_materials")) LoadMaterials(*materials);
    if (auto geometries = FirstOf<TXMLLibrary_geometries_type>(ADoc, "library_geometries")) LoadGeometries(*geometries);
    if (auto nodes = FirstOf<TXMLLibrary_nodes_type>(ADoc, "library_nodes")) LoadLibraryNodes(*nodes);
    if (auto scenes = FirstOf<TXMLLibrary_visual_scenes_type>(ADoc, "library_visual_scenes"))
        LoadVisualScenes(ADoc, *scenes);
    ResolveNodes();
    if (FOptions.ImportAnimations && animations) {
        // The map joins channels that drive one node into one stage. Stages left from another
        // animation would otherwise receive this one's keys.
        FStageByNode.clear();
        LoadAnimations(*animations);
        // Must come before the targets are resolved: it adds joint stages that have a target node
        // but no reference yet.
        ComposeElementChannels(CurrentAnimation());
        if (const TAnimationDefList* list = Animations())
            for (const auto& a : *list) ResolveStageTargets(a.get());
    }
}

void TDAEModel::LoadAsset(TXMLAsset_type& AAsset)
{
    // Item 0 of the contributor list, without the list.
    auto* contributor = fmx::TXMLNode::CastNode<TXMLAsset_type_contributor>(AAsset.FirstItem("contributor"));
    if (!contributor) return;
    const std::string tool = contributor->Get_authoring_tool();
    FExporter = ContainsText(tool, "Maya") ? TDAEExporter::Maya
        : ContainsText(tool, "Max")        ? TDAEExporter::ThreeDStudioMax
                                           : TDAEExporter::Unknown;
    const std::string up = AAsset.Get_up_axis();
    // Any text other than the two tested gives Y, which is also the default of COLLADA.
    FUpAxis = up == "Z_UP" ? TDAEUpAxisType::Z : up == "X_UP" ? TDAEUpAxisType::X : TDAEUpAxisType::Y;
}

TAnimationDef* TDAEModel::CreateFileAnimation(const std::string& AFilename)
{
    std::string id(fmx::FileNamePart(AFilename));
    // Without a file name the animations are numbered: with two in the list the next is
    // "Animation3".
    if (id.empty() && Animations()) id = "Animation" + std::to_string(Animations()->size() + 1);
    return AddEmptyAnimation(id);
}

// Adds the animations of another document to this model. The channels are matched against the
// nodes already loaded here, and a target that is not found fails the call. Filename stays the
// model's, so errors name the model's file and not AFilename.
TAnimationDef* TDAEModel::AddAnimationFromBytes(const std::string& ABytes, const std::string& AFilename)
{
    // A channel target may name another document, and LoadReferencedModel uses the context without
    // a check.
    if (!FContext) FContext = std::make_shared<TDAELoadContext>();
    return Guarded(*this, [&] {
        auto doc = LoadColladaDocumentFromBytes(ABytes.data(), ABytes.size());
        LoadAsset(*doc->Get_asset());
        TAnimationDef* animation = CreateFileAnimation(AFilename);
        SetCurrentAnimation(animation);
        FStageByNode.clear();
        if (auto library = FirstOf<TXMLLibrary_animations_type>(*doc, "library_animations")) LoadAnimations(*library);
        ComposeElementChannels(animation);
        // Only the new animation is resolved. Resolving multiplies the keys of meshes and root
        // joints by the path above them in place, so a second pass over earlier animations would
        // apply that path twice.
        ResolveStageTargets(animation);
        return animation;
    });
}

// ------------------------------------------------------------------------------ look-ups

TDAEVisualNode* TDAEModel::FindVisualNode(std::string_view AIdent) const
{
    for (const auto& node : FAllNodes)
        if (TDAEVisualNode* found = node->FindChildNode(AIdent)) return found;
    return nullptr;
}

// Tries this document's nodes, then a reference into another document, then the name without a
// trailing "skeleton". Only when all of these fail does ARaise choose between an exception and
// null.
TDAEVisualNode* TDAEModel::FindNodeByUrl(const std::string& AUrl, bool ARaise)
{
    // The first node (in reading order) whose id matches "#id" or "id" in any letter case.
    // Nodes only join the list, each with its id from the start: the ones added since the last
    // look-up are indexed now.
    // A node found stays the answer: later nodes come after it.
    if (FLastNode && AUrl == FLastNodeUrl) return FLastNode;
    // try_emplace keeps the entry already there, so of several nodes with one id the earliest
    // stays the answer.
    for (; FNodesIndexed < FAllNodes.size(); ++FNodesIndexed)
        if (const std::string& id = FAllNodes[FNodesIndexed]->FId; !id.empty())
            FNodeIndex.try_emplace(id, FNodesIndexed);
    size_t best = FAllNodes.size();
    const std::string_view stripped = StripHash(AUrl);
    if (auto it = FNodeIndex.find(stripped); it != FNodeIndex.end()) best = it->second;
    // An id may itself begin with a hash, so the unstripped text is looked up too and the lower
    // index wins: for "#a", node 3 with id "#a" comes before node 7 with id "a".
    if (stripped.size() != AUrl.size())
        if (auto it = FNodeIndex.find(std::string_view(AUrl)); it != FNodeIndex.end())
            best = std::min(best, it->second);
    if (best < FAllNodes.size()) {
        FLastNodeUrl = AUrl;
        FLastNode = FAllNodes[best].get();
        return FLastNode;
    }
    // For "parts/arm.dae#Hand" the match is at 9: the first 13 characters, "parts/arm.dae", name
    // the file and "#Hand" is looked up in it. A file that is not found falls through to the next
    // attempt, but a node missing from a found file raises whatever ARaise says.
    const size_t at = AUrl.find(".dae#");
    if (at != std::string::npos) {
        if (TDAEModel* other = LoadReferencedModel(AUrl.substr(0, at + 4)))
            return other->FindNodeByUrl(AUrl.substr(at + 4), true);
    }
    // "#Rootskeleton" is retried as "#Root". Each retry is eight characters shorter, so the
    // recursion ends.
    if (AUrl.size() >= 8 && LowerCase(AUrl).ends_with("skeleton"))
        return FindNodeByUrl(AUrl.substr(0, AUrl.size() - 8), ARaise);
    if (ARaise)
        throw EDAEError(
            "Mesh ID " + AUrl + " not found. File is corrupt. (in \"" + fmx::ExtractFileName(Filename()) + "\")");
    return nullptr;
}

// The root handed down by the top document wins over the own folder, so a document in a subfolder
// can still refer to its neighbours higher up. The result is never empty: a file name without a
// folder gives "./".
std::string TDAEModel::SideFileRoot() const
{
    if (!FOptions.SideFileRoot.empty()) return FOptions.SideFileRoot;
    const std::string folder = ModelFolderOf(Filename());
    return folder.empty() ? std::string("./") : folder;
}

TDAEModel* TDAEModel::LoadReferencedModel(const std::string& AFile)
{
    // Only documents below the root (this document's folder, or the top document's when read
    // from there) are read: anything else could reach any file on the machine.
    const std::string name = fmx::SlashedPath(fmx::PercentDecode(AFile));
    const std::string root = SideFileRoot();
    const fmx::TSideFile file = fmx::ResolveSideFile(ModelFolderOf(Filename()), name, root);
    if (!file.Found() && !file.Refused.empty())
        Fail(
            "referenced document \"" + AFile + "\" lies outside the document's folder (" + file.RefusedMessage() + ")");
    if (!file.Found()) return nullptr;
    const std::string& path = file.Path;
    const std::string key = CanonicalKey(path);
    // Models gets an entry only after a read has finished, so a document still being read is not
    // found there. Without this check a ring of references would be read again and again until the
    // depth limit.
    if (FContext->IsReading(key)) Fail("circular reference to \"" + AFile + "\"");
    if (auto it = FContext->Models.find(key); it != FContext->Models.end()) return it->second;
    // Stands after the cache look-up, so a document already read is returned at any depth. The top
    // document reads at depth 0; eight nested reads pass and the ninth is refused.
    if (FContext->Depth >= MaxReferenceDepth) Fail("documents refer to each other too deeply at \"" + AFile + "\"");
    auto model = std::make_unique<TDAEModel>(nullptr, nullptr);
    model->FContext = FContext;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(path, nullptr, nullptr);
    options.ImportLights = options.ImportCameras = options.ImportAnimations = true;
    // The root is passed on unchanged, so that deeper references stay bound to the same folder
    // tree.
    options.SideFileRoot = root;
    ++FContext->Depth;
    try {
        model->LoadFromFile(path, options);
    } catch (...) {
        --FContext->Depth;
        throw;
    }
    --FContext->Depth;
    TDAEModel* result = model.get();
    // The cache holds a plain pointer while FModels of this model owns the document. Later
    // references from any document of the tree get this same instance.
    FContext->Models[key] = result;
    FModels.push_back(std::move(model));
    return result;
}

} // namespace vantrel
