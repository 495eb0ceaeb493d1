#include "lib/formats/x3d/x3d_document.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/model_def.h"
#include "lib/formats/x3d/x3d_animation.h"
#include "lib/formats/x3d/x3d_geometry.h"
#include "lib/formats/x3d/x3d_hanim.h"
#include "lib/formats/x3d/x3d_shape.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/xml_parser.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

using TMakeNode = TQd_XmlElement* (*)(TQd_XmlDocument*, TQd_XmlNode*, const std::string&, const std::string&);

template <class T> TQd_XmlElement* MakeNode(
    TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName)
{
    return new T(ADocument, AParent, ANamespace, AName); // held by its parent element, or the root
}

struct TTagClass {
    std::string_view Name; // lower case
    TMakeNode Make;
};

// The element classes by lower-case tag name, by length: every element of a file is looked
// up here, without a lower-case copy of its name or a hash.
constexpr TTagClass kTagClasses[] = {
    {"box", MakeNode<TVantrelX3DBox>},
    {"head", MakeNode<TVantrelX3DHeader>},
    {"meta", MakeNode<TVantrelX3DMetaData>},
    {"color", MakeNode<TVantrelX3DColor>},
    {"group", MakeNode<TVantrelX3DGroup>},
    {"plane", MakeNode<TVantrelX3DPlane>},
    {"route", MakeNode<TVantrelX3DRoute>},
    {"scene", MakeNode<TVantrelX3DScene>},
    {"shape", MakeNode<TVantrelX3DShape>},
    {"normal", MakeNode<TVantrelX3DNormal>},
    {"sphere", MakeNode<TVantrelX3DSphere>},
    {"material", MakeNode<TVantrelX3DMaterial>},
    {"hanimsite", MakeNode<TVantrelX3DHAnimSite>},
    {"transform", MakeNode<TVantrelX3DTransform>},
    {"appearance", MakeNode<TVantrelX3DAppearance>},
    {"background", MakeNode<TVantrelX3DBackground>},
    {"coordinate", MakeNode<TVantrelX3DCoordinate>},
    {"hanimjoint", MakeNode<TVantrelX3DHAnimJoint>},
    {"timesensor", MakeNode<TVantrelX3DTimeSensor>},
    {"hanimsegment", MakeNode<TVantrelX3DHAnimSegment>},
    {"imagetexture", MakeNode<TVantrelX3DImageTexture>},
    {"hanimhumanoid", MakeNode<TVantrelX3DHAnimHumanoid>},
    {"hanimdisplacer", MakeNode<TVantrelX3DHAnimDisplacer>},
    {"indexedfaceset", MakeNode<TVantrelX3DIndexedFaceSet>},
    {"navigationinfo", MakeNode<TVantrelX3DNavigationInfo>},
    {"physicalmaterial", MakeNode<TVantrelX3DMaterial>},
    {"texturetransform", MakeNode<TVantrelX3DTextureTransform>},
    {"texturecoordinate", MakeNode<TVantrelX3DTextureCoordinate>},
    {"indexedtriangleset", MakeNode<TVantrelX3DIndexedTriangleSet>},
    {"positioninterpolator", MakeNode<TVantrelX3DPositionInterpolator>},
    {"coordinateinterpolator", MakeNode<TVantrelX3DCoordinateInterpolator>},
    {"orientationinterpolator", MakeNode<TVantrelX3DOrientationInterpolator>},
    {"transformationinterpolator", MakeNode<TVantrelX3DTransformationInterpolator>},
};

// Where the names of each length start in the table (sorted by length): a look-up compares
// only the few names of its own length.
constexpr size_t kLongestTag = 26; // "transformationinterpolator"
constexpr auto kFirstOfLength = [] {
    std::array<uint8_t, kLongestTag + 2> t{};
    size_t i = 0;
    for (size_t n = 0; n < t.size(); ++n) {
        while (i < std::size(kTagClasses) && kTagClasses[i].Name.size() < n) ++i;
        t[n] = uint8_t(i);
    }
    return t;
}();
static_assert(std::is_sorted(std::begin(kTagClasses), std::end(kTagClasses),
                  [](const TTagClass& x, const TTagClass& y) { return x.Name.size() < y.Name.size(); }) &&
    std::end(kTagClasses)[-1].Name.size() == kLongestTag);

// The class of the tag name in any case; null for a tag the reader does not know.
TMakeNode TagClass(std::string_view AName)
{
    if (AName.size() > kLongestTag) return nullptr;
    for (size_t i = kFirstOfLength[AName.size()]; i < kFirstOfLength[AName.size() + 1]; ++i)
        if (TX3DName(AName) == kTagClasses[i].Name) return kTagClasses[i].Make;
    return nullptr;
}

// From this length on a number list is not kept as text (64 KiB: a small scene keeps all).
constexpr size_t kLongList = size_t(64) << 10;

} // namespace

TVantrelX3DDocument::TVantrelX3DDocument()
{
    // The position is read for messages only: the callback hands the reader back as it came.
    callbackReadsPosition = false;
    onCreateNode = [this](TQd_XmlDocument*, TQd_StreamReader* AStream, TQd_XmlNode* ACurrent,
                       const std::string& ANamespace, const std::string& AName, TQd_XmlNodeKind AKind,
                       TQd_XmlNode*& ANode) { DoOnCreateNode(AStream, ACurrent, ANamespace, AName, AKind, ANode); };
}

TVantrelX3DDocument::~TVantrelX3DDocument() = default;

void TVantrelX3DDocument::DoOnCreateNode(TQd_StreamReader* AStream, TQd_XmlNode* ACurrent,
    const std::string& ANamespace, const std::string& AName, TQd_XmlNodeKind AKind, TQd_XmlNode*& ANode)
{
    ANode = nullptr;
    if (AKind != qdAttribute) FLastCurrent = nullptr; // a new node may take a freed one's place
    if (AKind == qdDefault) {
        const TMakeNode make = TagClass(AName);
        if (!make) return;
        TQd_XmlElement* node = make(this, ACurrent, ANamespace, AName);
        node->setKind(qdDefault);
        ANode = node;
        return;
    }
    if (AKind != qdAttribute) return;
    auto* attr = new TQd_XmlAttribute(this, ACurrent, ANamespace, AName); // held by its element
    ANode = attr;
    // The attributes of one element come one after the other: its casts are made once.
    if (ACurrent != FLastCurrent) {
        FLastCurrent = ACurrent;
        FLastElement = QdAsElement(ACurrent);
        FLastNode = X3DNodeOf(ACurrent);
    }
    // A long number list of a geometry node is read by the node from the text where it lies:
    // the tree keeps no copy of it (its attribute stays, with an empty text), as the node holds
    // the numbers. Such text runs to hundreds of megabytes in a big scene.
    std::string_view text;
    if (TVantrelX3DNode* node = FLastNode; node && ANamespace.empty() && node->TakesNumberList(TX3DName(AName)) &&
        takeAttributeText(AStream, kLongList, text)) {
        FListAttr = attr;
        FListText = text;
        try {
            node->LoadFromAttribute(attr);
        } catch (...) {
            FListAttr = nullptr;
            throw;
        }
        FListAttr = nullptr;
        // Read once and held as numbers now: the text's pages need not stay beside them.
        releaseText(text, 0);
        return;
    }
    parseAttributeValue(AStream, attr);
    TQd_XmlElement* const element = FLastElement;
    if (element && ANamespace.empty() && AName == "DEF") {
        // The first element of a DEF in document order; later duplicates do not replace it.
        std::vector<TQd_XmlElement*>& named = FDefs[attr->getRawValue()];
        if (std::none_of(named.begin(), named.end(), [&](TQd_XmlElement* e) { return e->name() == element->name(); }))
            named.push_back(element);
    }
    if (TVantrelX3DNode* node = FLastNode) node->LoadFromAttribute(attr);
}

TQd_XmlElement* TVantrelX3DDocument::FindDef(const std::string& ATagName, const std::string& ADef) const
{
    const auto it = FDefs.find(ADef);
    if (it == FDefs.end()) return nullptr;
    for (TQd_XmlElement* e : it->second)
        if (e->name() == ATagName) return e;
    return nullptr;
}

TQd_XmlElement* TVantrelX3DDocument::FindDef(const std::string& ADef) const
{
    const auto it = FDefs.find(ADef);
    return it == FDefs.end() ? nullptr : it->second.front();
}

template <class F> TQd_XmlElement* TVantrelX3DDocument::Walk(F&& AVisit) const
{
    // An explicit stack: a deep file must not deepen the call stack.
    std::vector<TQd_XmlElement*> stack;
    if (root()) stack.push_back(root());
    while (!stack.empty()) {
        TQd_XmlElement* e = stack.back();
        stack.pop_back();
        if (AVisit(e)) return e;
        if (TQd_XmlNodes* children = e->nodes())
            for (int i = children->Count() - 1; i >= 0; --i) stack.push_back((*children)[i]);
    }
    return nullptr;
}

TVantrelX3DNode* TVantrelX3DDocument::Find(const std::string& ATagName) const
{
    TQd_XmlElement* r = root();
    if (!r) return nullptr;
    if (r->name() == ATagName) return X3DNodeOf(r);
    if (!r->nodes()) return nullptr;
    for (TQd_XmlElement* child : *r->nodes()) {
        if (child->name() == ATagName) return X3DNodeOf(child);
        if (TQd_XmlElement* grandchild = child->find(ATagName)) return X3DNodeOf(grandchild);
    }
    return nullptr;
}

TVantrelX3DNode* TVantrelX3DDocument::FindByAttribute(
    const std::string& ATagName, const std::string& AAttrName, const std::string& AAttrValue) const
{
    return X3DNodeOf(
        Walk([&](TQd_XmlElement* e) { return e->name() == ATagName && e->attribute_raw(AAttrName) == AAttrValue; }));
}

TVantrelX3DNode* TVantrelX3DDocument::FindByAttribute(const std::string& AAttrName, const std::string& AAttrValue) const
{
    return X3DNodeOf(Walk([&](TQd_XmlElement* e) { return e->attribute_raw(AAttrName) == AAttrValue; }));
}

std::vector<TVantrelX3DNode*> TVantrelX3DDocument::GetAllNodesByTag(const std::string& ATagName) const
{
    std::vector<TVantrelX3DNode*> r;
    Walk([&](TQd_XmlElement* e) {
        if (e->name() == ATagName)
            if (auto* n = X3DNodeOf(e)) r.push_back(n);
        return false;
    });
    return r;
}

bool TVantrelX3DDocument::HasDocumentElement() const
{
    TQd_XmlElement* r = root();
    if (!r) return false;
    if (r->kind() == qdDefault) return true;
    if (r->nodes())
        for (TQd_XmlElement* child : *r->nodes())
            if (child->kind() == qdDefault) return true;
    return false;
}

TVantrelX3DScene* TVantrelX3DDocument::Scene()
{
    if (!FScene) FScene = dynamic_cast<TVantrelX3DScene*>(Find("Scene"));
    return FScene;
}

void TVantrelX3DDocument::CheckInstancing(int64_t AMaxInstances)
{
    TVantrelX3DScene* scene = Scene();
    if (!scene) return;
    const uint64_t limit = uint64_t(std::max<int64_t>(AMaxInstances, 0));
    // What the walk knows of a node lives in the node, stamped with this walk's number: a map
    // and a set of every node cost more than the walk (a walk that raised leaves stale stamps).
    const uint32_t pass = ++FCheckPasses;
    struct TFrame {
        TVantrelX3DNode* Node;
        TQd_XmlNodes* Children; // the X3D ones are the node's children in the walk
        int Next = 0;
        uint64_t Total = 1;
    };
    const auto frameOf = [&](TVantrelX3DNode* ANode) {
        ANode->FCheck.PathPass = pass;
        return TFrame{ANode, ANode->nodes()};
    };
    std::vector<TFrame> stack;
    stack.push_back(frameOf(scene));
    while (!stack.empty()) {
        TFrame& f = stack.back();
        TVantrelX3DNode* child = nullptr;
        while (!child && f.Children && f.Next < f.Children->Count()) child = X3DNodeOf((*f.Children)[f.Next++]);
        if (child) {
            TVantrelX3DNode* target = child->Target(); // the child itself without USE
            if (target->FCheck.PathPass == pass)
                ThrowReaderError(
                    "USE \"" + child->Use() + "\" of element \"" + child->name() + "\" names its own ancestor");
            if (target->FCheck.DonePass == pass) {
                f.Total = std::min(f.Total + target->FCheck.Total, limit + 1);
                continue;
            }
            stack.push_back(frameOf(target));
            continue;
        }
        const uint64_t total = f.Total;
        f.Node->FCheck.DonePass = pass;
        f.Node->FCheck.Total = total;
        f.Node->FCheck.PathPass = 0;
        stack.pop_back();
        if (!stack.empty()) stack.back().Total = std::min(stack.back().Total + total, limit + 1);
        if (total > limit)
            ThrowReaderError("USE references expand to more than " + std::to_string(limit) +
                " elements (the load options' MaxInstances)");
    }
}

TModelDefPtr TVantrelX3DDocument::ToModelDefinition(TMeshDef* AOwner, TVantrelAssetsPackage* APackage)
{
    TModelDefPtr model(new TModelDef(AOwner, APackage));
    TVantrelX3DScene* scene = Scene();
    if (scene && scene->nodes() && scene->nodes()->Count() > 0) {
        TX3DCache cache(65535);
        cache.SetPackage(APackage);
        for (TQd_XmlElement* child : *scene->nodes())
            if (auto* node = X3DNodeOf(child)) node->ToDefinition(cache, model.get());
    }
    return model;
}

} // namespace vantrel
