// The node tree of a COLLADA document: nodes with their transforms and instances, joint nodes
// as armatures, material binding, controller instances, and the placement of every mesh by the
// path that instances it.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <cmath>
#include <map>
#include <numbers>

namespace vantrel {

using namespace dae;

namespace {

// Deeper node trees are refused: no exporter writes them, and the readers recurse per level.
constexpr int MaxNodeDepth = 256;

// AElement's numbers read into AValues (the reader's reused list), as the element keeps them.
TDAEVisualNode::TElementValues Numbers(
    const TDAEModel& AModel, fmx::TXMLChildElement& AElement, size_t ACount, TSingleArray& AValues)
{
    // AValues is a scratch list that the next element read overwrites, which is why the function
    // returns a copy of its own.
    ReadFloats(AElement.Text(), AValues);
    // ApplyNodeElement later reads the values by fixed index with no check of its own, so a short
    // list has to stop here: a rotate holding three numbers would otherwise be read at v[3].
    // Surplus numbers pass and are ignored there.
    if (AValues.size() < ACount)
        AModel.Fail("<" + std::string(AElement.LocalName()) + "> holds " + std::to_string(AValues.size()) +
            " numbers, " + std::to_string(ACount) + " needed");
    return TDAEVisualNode::TElementValues(AValues.begin(), AValues.end());
}

// The bind_material's technique_common of an instance (false when none), read in place.
fmx::TXMLChildElement BoundTechnique(const fmx::TXMLChildElement& AInstance)
{
    const fmx::TXMLChildElement bind = AInstance.FirstElementView("bind_material");
    // An empty result is a normal case: ChangeMaterialNames answers it by giving the mesh the
    // default material.
    return bind ? bind.FirstElementView("technique_common") : fmx::TXMLChildElement();
}

// The child elements of a node that its reader takes, sorted by kind in one walk; each kind
// keeps document order.
enum class TNodeChild : uint8_t { Geometry, Light, Camera, Transform, Node, NodeInstance, Other };

// Sorts by tag name alone. instance_controller falls under Other on purpose:
// LoadControllerInstances reads those in a later walk, once the scene's nodes exist.
TNodeChild NodeChildKind(std::string_view ATag)
{
    if (ATag.starts_with("instance_")) {
        // The prefix "instance_" is nine characters long, so "instance_light" leaves "light".
        const std::string_view kind = ATag.substr(9);
        return kind == "geometry" ? TNodeChild::Geometry
            : kind == "light"     ? TNodeChild::Light
            : kind == "camera"    ? TNodeChild::Camera
            : kind == "node"      ? TNodeChild::NodeInstance
                                  : TNodeChild::Other;
    }
    if (ATag == "node") return TNodeChild::Node;
    // ElementKindOf decides what counts as a transform, so a tag added there is collected here
    // too, and then also needs its number count in LoadNode and its case in ApplyNodeElement.
    return ElementKindOf(ATag) != TDAEElementKind::Other ? TNodeChild::Transform : TNodeChild::Other;
}

// Keeps the first 16 entries inside the object, so that a node with few children costs no
// allocation; LoadNode makes one of these per node of the tree.
class TNodeChildren
{
public:
    explicit TNodeChildren(const fmx::TXMLChildElement& ANode)
    {
        for (auto& c : ANode.Elements()) {
            const TNodeChild kind = NodeChildKind(c.LocalName());
            if (kind == TNodeChild::Other) continue;
            ++FCount[size_t(kind)];
            if (FSize < std::size(FLocal))
                FLocal[FSize] = {c, kind};
            else {
                // The 17th entry moves the storage over: the 16 local ones are copied to the heap
                // first, then this one follows, so document order holds. From then on FHeap is no
                // longer empty and FLocal is out of use.
                if (FHeap.empty()) FHeap.assign(std::begin(FLocal), std::end(FLocal));
                FHeap.push_back({c, kind});
            }
            ++FSize;
        }
    }
    size_t Count(TNodeChild AKind) const { return FCount[size_t(AKind)]; }
    // AWork for each child of that kind, in document order.
    template <class F> void ForEach(TNodeChild AKind, F AWork)
    {
        // Spares the walk over all entries for a kind the node does not have.
        if (!Count(AKind)) return;
        TEntry* entries = FHeap.empty() ? FLocal : FHeap.data();
        for (size_t i = 0; i < FSize; ++i)
            if (entries[i].Kind == AKind) AWork(entries[i].Element);
    }

private:
    struct TEntry {
        fmx::TXMLChildElement Element;
        TNodeChild Kind = TNodeChild::Other;
    };
    TEntry FLocal[16];
    std::vector<TEntry> FHeap; // all of them, once there are more than FLocal holds
    size_t FSize = 0;
    // Indexed by the kind's enum value, so Other has to stay the last enumerator. Its own slot
    // stays zero, because the constructor skips such children before counting.
    size_t FCount[size_t(TNodeChild::Other) + 1] = {};
};

} // namespace

// Transforms compose in document order: each element acts on a point before the ones already
// composed (the element's matrix goes on the left).
TDAEElementKind ElementKindOf(std::string_view ATag)
{
    // Letter case matters here, unlike in the id and symbol comparisons elsewhere in this reader.
    return ATag == "rotate"   ? TDAEElementKind::Rotate
        : ATag == "translate" ? TDAEElementKind::Translate
        : ATag == "scale"     ? TDAEElementKind::Scale
        : ATag == "matrix"    ? TDAEElementKind::Matrix
                              : TDAEElementKind::Other;
}

// AValues must hold 4 numbers for Rotate, 16 for Matrix and 3 for Translate and Scale; Numbers has
// checked that for nodes read by LoadNode. With a translate followed by a rotate the result is R *
// T: a point is turned first and moved afterwards.
void ApplyNodeElement(TMatrix3D& AMatrix, TDAEElementKind AKind, const Single* AValues)
{
    const Single* v = AValues;
    switch (AKind) {
    case TDAEElementKind::Rotate:
        // The first three numbers are the axis, the fourth the angle in degrees: 90 becomes 90 *
        // pi / 180, about 1.571 radians.
        AMatrix =
            TMatrix3D::CreateRotation(TPoint3D(v[0], v[1], v[2]), v[3] * std::numbers::pi_v<float> / 180) * AMatrix;
        break;
    case TDAEElementKind::Translate:
        AMatrix = TMatrix3D::CreateTranslation(TPoint3D(v[0], v[1], v[2])) * AMatrix;
        break;
    case TDAEElementKind::Scale: AMatrix = TMatrix3D::CreateScaling(TPoint3D(v[0], v[1], v[2])) * AMatrix; break;
    case TDAEElementKind::Matrix: AMatrix = MatrixFromRowMajor(v) * AMatrix; break;
    case TDAEElementKind::Other: break;
    }
}

// A node without transform elements gets the identity, so it stands exactly where its parent does.
TMatrix3D ComposeNodeElements(const std::vector<TDAEVisualNode::TElement>& AElements)
{
    TMatrix3D m = TMatrix3D::Identity();
    for (const auto& e : AElements) ApplyNodeElement(m, ElementKindOf(e.Tag), e.Values.data());
    return m;
}

// While nodes are read, the definitions' tree stays as it is (armatures and joints are kept
// apart from it): FindGeometryMesh may index it. Over before anything else runs.
class TNodePass
{
public:
    // Starts from an empty index, so that nothing gathered in an earlier pass is found again after
    // the definitions have changed.
    explicit TNodePass(TDAEModel& AModel) : FModel(AModel)
    {
        FModel.FMeshIndex = {};
        FModel.FMeshIndex.Active = true;
    }
    // Runs on an exception as well, so a failed load does not leave the index switched on.
    ~TNodePass() { FModel.FMeshIndex = {}; }
    TNodePass(const TNodePass&) = delete;
    TNodePass& operator=(const TNodePass&) = delete;

private:
    TDAEModel& FModel;
};

void TDAEModel::LoadLibraryNodes(TXMLLibrary_nodes_type& ALibrary)
{
    // Nodes are read in place: only what a reader hands on is wrapped.
    TNodePass pass(*this);
    // The returned pointers can be dropped: FAllNodes owns the nodes, and ResolveNodes reaches
    // them through the urls of instance_node.
    for (auto& node : ALibrary.ItemElements("node")) LoadNode(node, nullptr, nullptr, 0);
}

void TDAEModel::LoadVisualScenes(TXMLCOLLADA& ADoc, TXMLLibrary_visual_scenes_type& ALibrary)
{
    for (auto& element : ALibrary.ItemElements("visual_scene")) {
        auto scene = std::make_unique<TDAEVisualScene>();
        {
            // The inner block ends the pass before LoadControllerInstances runs, which loads
            // controllers and changes mesh transforms and so must not work under an active index.
            TNodePass pass(*this);
            for (auto& node : element.ItemElements("node"))
                scene->FNodes.push_back(LoadNode(node, nullptr, nullptr, 0));
        }
        FSceneList.push_back(std::move(scene));
        // A second walk over the same elements, after the whole scene has been read: a
        // controller's skeleton may name a node that stands later in the document.
        for (auto& node : element.ItemElements("node")) LoadControllerInstances(ADoc, node, 0);
    }
}

// Reads one element and everything below it. The node belongs to FAllNodes and the result is a
// plain pointer into it. AParentJoint is null outside a joint chain, and a joint read with null
// there starts an armature of its own.
TDAEVisualNode* TDAEModel::LoadNode(
    const fmx::TXMLChildElement& AElement, TDAEVisualNode* AParent, TJointDef* AParentJoint, int ADepth)
{
    if (ADepth > MaxNodeDepth) Fail("node tree nested deeper than " + std::to_string(MaxNodeDepth) + " levels");
    // Being a joint is inherited: a plain node below a joint becomes a joint too, so the chain of
    // joints has no gaps.
    const bool joint = fmx::SameText(AElement.AttributeText("type"), "JOINT") || (AParent && AParent->IsJoint());
    std::unique_ptr<TDAEVisualNode> owned =
        joint ? std::make_unique<TDAEJointNode>(AParent) : std::make_unique<TDAEVisualNode>(AParent);
    // Taken before the move; the node itself stays at its address when FAllNodes grows, as the
    // list holds pointers.
    TDAEVisualNode* node = owned.get();
    node->FOwner = this;
    FAllNodes.push_back(std::move(owned));
    node->FId = AElement.AttributeText("id");
    node->FName = AElement.AttributeText("name");
    node->FSid = AElement.AttributeText("sid");

    if (joint) {
        // FCurrentArmature is that of the latest root joint. Reading is depth first, so it is
        // still the right one for the joints below that root.
        TArmatureDef* armature = AParentJoint ? FCurrentArmature : nullptr;
        if (!armature) {
            auto made = std::make_unique<TArmatureDef>(this);
            // Numbered from the armatures the model already has: with two present the next is
            // "Armature3".
            made->SetId("Armature" + std::to_string((Armatures() ? Armatures()->size() : 0) + 1));
            armature = AddArmature(std::move(made));
            FCurrentArmature = armature;
        }
        auto made = std::make_unique<TDAEJoint>(armature);
        // The joint is known by the node's sid, not its id; LoadControllerInstances looks up
        // skeleton joints by that same sid.
        if (!node->GetSID().empty()) made->SetId(node->GetSID());
        made->SetParent(AParentJoint);
        TJointDef* added = nullptr;
        if (AParentJoint) {
            // Copied now, because the joint has been handed over by the time the id is needed for
            // the search below.
            const std::string id = made->Id();
            added = AParentJoint->AddJoint(std::move(made));
            // A second child of that id was dropped: its children join the first one.
            if (!added && AParentJoint->Joints())
                for (const auto& j : *AParentJoint->Joints())
                    if (j->Id() == id) added = j.get();
        } else if (!armature->Root()) {
            added = made.get();
            armature->SetRoot(std::move(made));
        }
        node->FJoint = added;
    }

    // One walk over the children serves all the kinds handled below.
    TNodeChildren elements(AElement);
    node->FMesh.reserve(elements.Count(TNodeChild::Geometry));
    elements.ForEach(TNodeChild::Geometry, [&](fmx::TXMLChildElement& AInstance) {
        TDAEMesh* mesh = FindGeometryMesh(std::string(AInstance.AttributeText("url")), true);
        // A mesh that was not found keeps its slot as null, hence the null tests wherever FMesh is
        // walked.
        node->FMesh.push_back(mesh);
        if (mesh) ChangeMaterialNames(mesh, BoundTechnique(AInstance));
    });
    node->FLights.reserve(elements.Count(TNodeChild::Light));
    elements.ForEach(TNodeChild::Light, [&](fmx::TXMLChildElement& AInstance) {
        node->FLights.push_back(FindLightById(StripHash(AInstance.AttributeText("url"))));
    });
    node->FCameras.reserve(elements.Count(TNodeChild::Camera));
    elements.ForEach(TNodeChild::Camera, [&](fmx::TXMLChildElement& AInstance) {
        node->FCameras.push_back(FindCameraById(StripHash(AInstance.AttributeText("url"))));
    });

    node->FElements.reserve(elements.Count(TNodeChild::Transform));
    elements.ForEach(TNodeChild::Transform, [&](fmx::TXMLChildElement& t) {
        const std::string_view tag = t.LocalName();
        // A rotate takes an axis and an angle, a matrix all 16 cells, translate and scale one
        // number per axis.
        const size_t count = tag == "rotate" ? 4 : tag == "matrix" ? 16 : 3;
        node->FElements.push_back(
            {std::string(tag), std::string(t.AttributeText("sid")), Numbers(*this, t, count, FNumbers)});
    });
    // Has to be set before the children are read: a root joint further down is placed by the
    // matrices of the nodes above it.
    const TMatrix3D m = ComposeNodeElements(node->FElements);
    node->FTransformation = m;
    if (joint) {
        // A root joint stands where its whole path puts it (the armature sits at the model's
        // origin); a child joint by its own matrix.
        if (node->FJoint) node->FJoint->SetTransform(AParentJoint ? m : m * node->PathAbove());
    } else {
        // The node's own matrix without its ancestors. For meshes this is provisional:
        // ResolveNodes replaces it with the product of the whole path.
        for (TDAEMesh* mesh : node->FMesh)
            if (mesh) mesh->SetTransform(m);
        for (TLightDef* light : node->FLights)
            if (light) light->SetTransform(m);
        for (TCameraDef* camera : node->FCameras)
            if (camera) camera->SetTransform(m);
    }

    // The node list holds the "node" children in the element's own namespace.
    if (elements.Count(TNodeChild::Node)) {
        size_t children = 0;
        for ([[maybe_unused]] auto& child : AElement.ItemElements("node")) ++children;
        node->FChildren.reserve(children);
        for (auto& child : AElement.ItemElements("node"))
            node->FChildren.push_back(LoadNode(child, node, joint ? node->FJoint : nullptr, ADepth + 1));
    }
    // Only noted here, since the url may name a node not read yet; ResolveNodes turns the urls
    // into children.
    elements.ForEach(TNodeChild::NodeInstance,
        [&](fmx::TXMLChildElement& AInstance) { node->FNodeUrls.emplace_back(AInstance.AttributeText("url")); });
    return node;
}

// Binds the symbols used in a mesh to the materials the instance names. Until then a material
// reference's id holds the symbol, afterwards the id of the target material.
void TDAEModel::ChangeMaterialNames(TMeshDef* AMesh, const fmx::TXMLChildElement& ATechnique)
{
    if (!ATechnique || ATechnique.Elements("instance_material").empty()) {
        // One default material serves the whole model. It is made at the first need and carries
        // the id of the mesh that needed it, so for a first mesh "box" all later ones share
        // "default-box".
        if (!FDefaultMaterial) {
            const std::string id = "default-" + AMesh->Id();
            auto material = std::make_unique<TMaterialDef>(this, id);
            // Light grey: 211 / 255 is about 0.83 in each channel.
            material->Diffuse = TAlphaColorF{211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1};
            FDefaultMaterial = AddMaterial(id, std::move(material));
        }
        AMesh->SetMaterialReference(FDefaultMaterial);
        return;
    }
    // The sub-meshes in the order of a deep traversal, gathered once for every instance_material:
    // binding changes their material references, never the tree.
    std::vector<TCustomMeshDef*> subs;
    AMesh->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
        if (auto* sub = dynamic_cast<TCustomMeshDef*>(AChild)) subs.push_back(sub);
        return true;
    });
    for (auto& instance : ATechnique.Elements("instance_material")) {
        const std::string_view symbol = instance.AttributeText("symbol");
        const std::string target(StripHash(instance.AttributeText("target")));
        const auto bind = [&](TCustomMeshDef* AMeshDef) {
            AMeshDef->Material()->SetId(target);
            AMeshDef->Material()->Reference = GetMaterial(target);
        };
        // The mesh itself also accepts a binding when its reference has no id yet; the sub-meshes
        // below need a matching symbol.
        if (AMesh->Material() && (AMesh->Material()->Id().empty() || AMesh->Material()->Id() == symbol)) bind(AMesh);
        for (TCustomMeshDef* sub : subs)
            if (sub->Material() && fmx::SameText(sub->Material()->Id(), symbol)) bind(sub);
    }
}

// Walks the document's elements, not the nodes built from them, and handles the deepest instances
// first. FindNodeByUrl leads back from an element to its node.
void TDAEModel::LoadControllerInstances(TXMLCOLLADA& ADoc, const fmx::TXMLChildElement& AElement, int ADepth)
{
    if (ADepth > MaxNodeDepth) Fail("node tree nested deeper than " + std::to_string(MaxNodeDepth) + " levels");
    for (auto& child : AElement.ItemElements("node")) LoadControllerInstances(ADoc, child, ADepth + 1);

    for (auto& instance : AElement.Elements("instance_controller")) {
        const std::string url(instance.AttributeText("url"));
        TXMLController_type* element = nullptr;
        if (auto* library =
                fmx::TXMLNode::CastNode<TXMLLibrary_controllers_type>(ADoc.FirstItem("library_controllers"))) {
            auto list = library->Get_controller();
            // "#" + id (or name) against the url, in any letter case.
            const std::string_view wanted = url.starts_with('#') ? std::string_view(url).substr(1) : std::string_view();
            // Stops at the first match. A url without a leading "#" matches nothing and ends in
            // the failure below.
            for (int i = 0; i < list->Count() && !element; ++i) {
                auto* c = fmx::TXMLNode::CastNode<TXMLController_type>(list->Item(i));
                if (url.starts_with('#') &&
                    (fmx::SameText(c->AttributeText("id"), wanted) || fmx::SameText(c->AttributeText("name"), wanted)))
                    element = c;
            }
        }
        if (!element) Fail("failed to load controller instance - controller template " + url + " not found");
        // A controller of another kind costs a warning, not the load: the mesh is left as its
        // geometry gave it.
        if (!FindChild(*element, "skin")) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> controller " + url + " has no skin and is skipped", url);
            continue;
        }
        // Each controller is read once, however many instances use it: a second reading would
        // apply its bind-shape matrix twice.
        TDAEController* controller = nullptr;
        const std::string key = Attr(*element, "id");
        if (auto it = FControllersById.find(key); !key.empty() && it != FControllersById.end()) {
            controller = it->second;
        } else {
            controller = LoadController(*element);
            if (!key.empty()) FControllersById[key] = controller;
            // This product counts where no node carries the controller, for instance because the
            // instancing node has no id; otherwise ResolveNodes sets the transform anew.
            if (auto* target = dynamic_cast<TCustomMeshDef*>(controller->Target()))
                target->SetTransform(target->Transform() * controller->Skin()->BindShapeMatrix());
        }
        // The node that instances the controller places its mesh (see ResolveNodes).
        if (const std::string nodeId(AElement.AttributeText("id")); !nodeId.empty())
            if (TDAEVisualNode* node = FindNodeByUrl("#" + nodeId, false)) node->FControllers.push_back(controller);
        TDAESkin* skin = controller->DAESkin();
        if (auto* target = dynamic_cast<TMeshDef*>(controller->Target()))
            ChangeMaterialNames(target, BoundTechnique(instance));
        // Done for each instance, also when the controller itself came from FControllersById.
        skin->LinkJoints(this);
        for (auto& skeleton : instance.Elements("skeleton")) {
            TDAEVisualNode* node = FindNodeByUrl(std::string(skeleton.Text()), true);
            const std::string sid = node->GetSID();
            TJointDef* skeletonJoint = nullptr;
            if (TJointRefDef* ref = skin->GetJointRef(std::string_view(sid))) {
                bool listed = false;
                // Instances sharing a controller share its skin, so the same skeleton can come by
                // again; it is listed once.
                for (const TJointRefDef* s : skin->Skeletons()) listed = listed || s == ref;
                if (!listed) skin->AddSkeleton(ref);
                skeletonJoint = ref->Joint();
            } else {
                // The skeleton's root need not be among the joints that the skin is weighted to.
                // It is then looked up in the model and gets a reference made for it, owned by the
                // skin.
                auto* joint = dynamic_cast<TDAEJoint*>(FindJointById(sid));
                if (!joint) Fail("failed to find skeleton joint: " + sid);
                skin->AddSkeleton(std::make_unique<TDAEJointRef>(joint, controller, true));
                skeletonJoint = joint;
            }
            TArmatureDef* armature = GetArmatureBySkeleton(skeletonJoint);
            if (!armature) Fail("failed to link controller instance with armature - armature not found");
            // The armature is found through the skeleton's joint, so an instance with skeletons in
            // two armatures registers its controller with both.
            armature->AddController(controller);
        }
    }
}

namespace {

// The geometry of ASource (its sub-meshes and vertex groups with it) into ATarget.
void CopyMeshContent(const TMeshDef& ASource, TMeshDef& ATarget, const std::string& ASuffix)
{
    // A vertex group takes over just its indices, while a mesh has its whole geometry applied to
    // the target. The const_cast is there because ApplyToMeshDef is not a const method.
    if (!dynamic_cast<const TVertexGroupDef*>(&ASource))
        const_cast<TMeshDef&>(ASource).ApplyToMeshDef(&ATarget, {});
    else
        ATarget.SetIndices(ASource.IndexSource());
    ATarget.SetFaceOrientation(ASource.FaceOrientation());
    if (const TMaterialRefDef* ref = ASource.Material()) {
        // The copy gets a reference object of its own, so rebinding one mesh later leaves the
        // other alone; both point to the same material.
        auto copy = std::make_unique<TMaterialRefDef>();
        copy->SetId(ref->Id());
        copy->Reference = ref->Reference;
        ATarget.SetMaterial(std::move(copy));
    }
    if (!ASource.Meshes()) return;
    for (const auto& child : *ASource.Meshes()) {
        std::unique_ptr<TMeshDef> part;
        if (auto* group = dynamic_cast<const TDAEVertexGroup*>(child.get())) {
            auto made = std::make_unique<TDAEVertexGroup>(&ATarget);
            made->FName = group->FName;
            part = std::move(made);
        } else if (auto* sub = dynamic_cast<const TDAEMesh*>(child.get())) {
            auto made = std::make_unique<TDAEMesh>(&ATarget);
            made->FName = sub->FName;
            part = std::move(made);
        } else {
            // Parts of other classes are left out of the copy.
            continue;
        }
        // The parts take the same suffix as the mesh, so their ids differ from those of the
        // source: "lid" in copy 2 becomes "lid_2".
        part->SetId(child->Id() + ASuffix);
        part->SetTransform(child->Transform());
        CopyMeshContent(static_cast<const TMeshDef&>(*child), *part, ASuffix);
        ATarget.AddMesh(std::move(part));
    }
}

} // namespace

// ANumber is 1 for the second placement of a mesh, so "box" is followed by "box_1" and "box_2".
// The model owns the copy.
TDAEMesh* TDAEModel::CopyPlacedMesh(TDAEMesh& AMesh, int ANumber)
{
    auto copy = std::make_unique<TDAEMesh>(this);
    const std::string suffix = "_" + std::to_string(ANumber);
    copy->SetId(AMesh.Id() + suffix);
    copy->FName = AMesh.FName;
    CopyMeshContent(AMesh, *copy, suffix);
    TDAEMesh* made = copy.get();
    AddMesh(std::move(copy));
    return made;
}

// Runs once, after all nodes and controller instances have been read: it appends the instanced
// nodes to FChildren, so a second run would add them again. The steps build on each other: link,
// refuse cycles, count, and then place, since the counting and placing walks would not end on a
// cycle.
void TDAEModel::ResolveNodes()
{
    bool instanced = false;
    for (const auto& node : FAllNodes)
        for (const std::string& url : node->FNodeUrls) {
            // The target is shared, not copied: from here on a node can have several parents, and
            // FChildren forms a graph. Instanced children come after the node's own.
            node->FChildren.push_back(FindNodeByUrl(url, true));
            instanced = true;
        }

    // instance_node may name a node's own ancestor: such a tree would never end. Without
    // instance_node the children are the document's own tree, which has no cycle.
    enum : uint8_t { White, Grey, Black };
    // A node not in the map yet reads as 0, which is White. Grey means on the current path, Black
    // means finished with all below it.
    std::map<TDAEVisualNode*, uint8_t> colour;
    for (const auto& start : FAllNodes) {
        if (!instanced) break;
        if (colour[start.get()] != White) continue;
        // A stack of its own instead of recursion: MaxNodeDepth limits the nesting in the
        // document, but not a chain of instance_node links. The number is the next child to visit.
        std::vector<std::pair<TDAEVisualNode*, size_t>> stack{{start.get(), 0}};
        colour[start.get()] = Grey;
        while (!stack.empty()) {
            auto& [n, next] = stack.back();
            if (next < n->FChildren.size()) {
                TDAEVisualNode* child = n->FChildren[next++];
                uint8_t& c = colour[child];
                // A Grey child is an ancestor on the path being walked: if A holds B and B
                // instances A, the walk goes A, B and meets A again. A Black one is merely shared,
                // which is allowed.
                if (c == Grey) Fail("instance_node cycle through node \"" + child->FId + "\"");
                if (c == White) {
                    c = Grey;
                    // Growing the stack may move its entries, so n and next must not be used after
                    // this; the child index was advanced before.
                    stack.push_back({child, 0});
                }
            } else {
                colour[n] = Black;
                stack.pop_back();
            }
        }
    }

    // What the scenes expand to, counted on the shared graph before anything is copied: a
    // chain of nodes each instancing the one before twice doubles per link.
    const auto limit = uint64_t(std::max<int64_t>(FOptions.MaxInstances, 0));
    if (instanced) {
        std::map<const TDAEVisualNode*, uint64_t> expanded;
        const auto countOf = [&](TDAEVisualNode* ARoot) {
            std::vector<std::pair<TDAEVisualNode*, size_t>> stack{{ARoot, 0}};
            while (!stack.empty()) {
                auto& [n, next] = stack.back();
                // True at once for a root that an earlier root has already reached; its count is
                // reused.
                if (expanded.count(n)) {
                    stack.pop_back();
                    continue;
                }
                if (next < n->FChildren.size()) {
                    TDAEVisualNode* child = n->FChildren[next++];
                    if (!expanded.count(child)) stack.push_back({child, 0});
                    continue;
                }
                uint64_t total = 1;
                // The node itself plus what its children expand to: a leaf counts 1, a node
                // instancing it twice 3, the next link 7, then 15. Capped at limit + 1, which is
                // enough to show that the limit is passed.
                for (TDAEVisualNode* child : n->FChildren) total = std::min(total + expanded[child], limit + 1);
                expanded[n] = total;
                stack.pop_back();
            }
            return expanded[ARoot];
        };
        uint64_t total = 0;
        for (const auto& scene : FSceneList)
            for (TDAEVisualNode* root : scene->FNodes) total = std::min(total + countOf(root), limit + 1);
        if (total > limit)
            Fail("instance_node references expand to more than " + std::to_string(limit) +
                " nodes (the load options' MaxInstances)");
    }

    // Every placement of a mesh takes the transforms of the path that reaches it: the first
    // one places the mesh itself, each further one (a node instanced more than once) a copy.
    std::map<TDAEMesh*, int> placed;
    // Counts across all scenes, as does placed: a mesh used in two scenes is copied for the
    // second.
    size_t placements = 0;
    FPlacements.clear();
    FMeshPlacements.clear();
    FPlacements.reserve(FAllNodes.size());
    // Matrix is the product of the whole path down to the node, its own included. Parent is the
    // index in FPlacements of the placement above, -1 for a scene's root.
    struct TEntry {
        TDAEVisualNode* Node;
        TMatrix3D Matrix;
        int64_t Parent;
    };
    for (const auto& scene : FSceneList) {
        std::vector<TEntry> stack;
        // Pushed in reverse, so that they are popped in document order; the first placement in
        // that order keeps the original mesh.
        for (auto it = scene->FNodes.rbegin(); it != scene->FNodes.rend(); ++it)
            stack.push_back({*it, (*it)->FTransformation, -1});
        while (!stack.empty()) {
            // Taken by value, because the entry is gone after pop_back.
            auto [node, matrix, parent] = stack.back();
            stack.pop_back();
            // Also covers documents without instance_node, for which the count above was skipped.
            if (++placements > limit)
                Fail("instance_node references expand to more than " + std::to_string(limit) +
                    " nodes (the load options' MaxInstances)");
            const int64_t entry = int64_t(FPlacements.size());
            FPlacements.push_back({node, parent});
            for (TDAEMesh* mesh : node->FMesh) {
                if (!mesh) continue;
                // The number of earlier placements: 0 uses the mesh itself, 1 makes the copy "_1".
                const int n = placed[mesh]++;
                TDAEMesh* target = n == 0 ? mesh : CopyPlacedMesh(*mesh, n);
                target->SetTransform(matrix);
                // Ties the mesh or its copy to the placement just added, from which the Parent
                // indices lead up to the root.
                FMeshPlacements.push_back({target, size_t(entry)});
            }
            // A skinned mesh: its bind-shape matrix first, then the path to the instancing node.
            for (TDAEController* controller : node->FControllers)
                if (auto* target = dynamic_cast<TCustomMeshDef*>(controller->Target()))
                    target->SetTransform(controller->Skin()->BindShapeMatrix() * matrix);
            // The child's matrix goes on the left: a point passes through the child's transform
            // first, then through those of the path above.
            for (auto it = node->FChildren.rbegin(); it != node->FChildren.rend(); ++it)
                stack.push_back({*it, (*it)->FTransformation * matrix, entry});
        }
    }
}

} // namespace vantrel
