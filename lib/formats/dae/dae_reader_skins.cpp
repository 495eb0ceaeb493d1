// Controllers and skins: the skinned mesh, the bind-shape and inverse bind matrices, the joint
// ids and each joint's vertices and weights, tied to the joints of the model's armatures.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <climits>

namespace vantrel {

using namespace dae;

// Builds a skinning controller from its XML element, in the order resolve, read, link. The target
// geometry is looked up first, then the skin's arrays are read, and last each joint id is tied to
// a joint of the model. The skin's joint ids, weight lists and bind poses are parallel arrays
// sharing one joint index, so whatever reorders or removes an entry must do so in all three.
// Linking needs those arrays filled, because each joint reference copies out its own vertices and
// weights at that moment. LoadJoints works on the same id list, pairing it with scene nodes under
// an armature.
TDAEController* TDAEModel::LoadController(TXMLController_type& AController)
{
    auto skinElement = fmx::TXMLNode::CastNode<TXMLSkin_type>(FindChild(AController, "skin"));
    const std::string source = Attr(*skinElement, "source");
    TTransformDef* target = nullptr;
    try {
        target = FindChildById(source, true);
    } catch (const EVantrelLoaderException&) {
        // Handlers are tried in order, so these two must stand before std::exception; otherwise
        // the last one would replace the error with a Fail that carries only its text.
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    auto made = std::make_unique<TDAEController>(target);
    made->SetId(Attr(AController, "id"));
    const std::string name = Attr(AController, "name");
    made->FArmature = name.empty() ? made->Id() : name;
    // Ownership moves into the model here, so the code below works through the returned pointer
    // and no longer through made.
    auto* controller = static_cast<TDAEController*>(AddController(std::move(made)));
    LoadSkin(*controller, *skinElement);
    controller->DAESkin()->LinkJoints(this);
    return controller;
}

// Fills a skin that already belongs to the controller. On return FWeights has one list per joint
// id, and a list stays empty when no vertex names that joint.
void TDAEModel::LoadSkin(TDAEController& AController, TXMLSkin_type& ASkin)
{
    auto owned = std::make_unique<TDAESkin>(&AController);
    TDAESkin* skin = owned.get();
    AController.SetSkin(std::move(owned));
    skin->FSource = Attr(ASkin, "source");
    skin->SetId(skin->FSource + "_skin");
    const std::string where = "skin of controller \"" + AController.Id() + "\"";

    // Below the skin everything is read in place.
    const auto textOf = [](fmx::TXMLChildElement AElement) { return AElement ? AElement.Text() : std::string_view(); };
    const TSingleArray shape =
        ReadFloats(NormalizeWhitespace(std::string(textOf(ASkin.FirstElementView("bind_shape_matrix")))));
    // An absent or empty matrix leaves the skin's bind shape as it was constructed; anything else
    // must be exactly 16 numbers.
    if (!shape.empty()) {
        if (shape.size() != 16)
            Fail("bind_shape_matrix of " + where + " holds " + std::to_string(shape.size()) + " numbers, 16 needed");
        skin->SetBindShapeMatrix(MatrixFromRowMajor(shape.data()));
    }

    // The source list's items by id (exact case, one leading "#" off the URL): first match wins.
    std::vector<std::pair<std::string_view, fmx::TXMLChildElement>> sources;
    // A flag, not a test for an empty list, so that a skin without sources is scanned only once.
    // Gathering happens once, on the first lookup, so the pointers findSource returns into the
    // vector stay valid afterwards.
    bool gathered = false;
    const auto findSource = [&](std::string_view AUrl) -> const fmx::TXMLChildElement* {
        if (!gathered) {
            for (auto& source : ASkin.ItemElements("source")) sources.emplace_back(source.AttributeText("id"), source);
            gathered = true;
        }
        const std::string_view id = StripHash(AUrl);
        for (const auto& [sourceId, source] : sources)
            if (sourceId == id) return &source;
        return nullptr;
    };
    if (const fmx::TXMLChildElement joints = ASkin.FirstElementView("joints")) {
        for (auto& input : joints.Elements("input")) {
            const std::string semantic = UpperCase(input.AttributeText("semantic"));
            const fmx::TXMLChildElement* source = findSource(input.AttributeText("source"));
            if (!source) continue;
            if (semantic == "JOINT") {
                // The first of these arrays that has a count attribute supplies the ids; one
                // without it is passed over. The count's value is not used, as the number of words
                // decides the number of joints.
                for (const char* tag : {"Name_array", "IDREF_array", "SIDREF_array", "token_array"}) {
                    fmx::TXMLChildElement array = source->FirstElementView(tag);
                    if (!array || !array.HasAttribute("count")) continue;
                    skin->FJointIds = SplitWords(array.Text());
                    skin->FWeights.resize(skin->FJointIds.size());
                    break;
                }
            } else if (semantic == "INV_BIND_MATRIX") {
                skin->BindPoses() = MatricesFromRowMajor(
                    *this, ReadFloats(textOf(source->FirstElementView("float_array"))), "INV_BIND_MATRIX of " + where);
            }
        }
    }
    if (skin->FJointIds.empty()) Fail("failed to read joint-vertex-weight list - joints not defined (" + where + ")");

    const fmx::TXMLChildElement vw = ASkin.FirstElementView("vertex_weights");
    // Without weights the joints are still kept, each with an empty vertex list.
    if (!vw) return;
    TSingleArray weights;
    // -1 marks an input that was not declared, which the loop over the indices tests before
    // reading its slot.
    Integer jointOffset = -1, weightOffset = -1, maxOffset = 0;
    for (auto& input : vw.Elements("input")) {
        const std::string_view semantic = input.AttributeText("semantic");
        const Integer offset = Integer(IntAttr(*this, input, "offset", 0, 0, 1 << 16));
        // Inputs of other semantics count too, since they also take a slot in each index group.
        maxOffset = std::max(maxOffset, offset);
        if (semantic == "JOINT") {
            jointOffset = offset;
        } else if (semantic == "WEIGHT") {
            weightOffset = offset;
            const std::string url(input.AttributeText("source"));
            if (const fmx::TXMLChildElement* source = findSource(url)) {
                fmx::TXMLChildElement array = source->FirstElementView("float_array");
                weights = array ? ReadFloats(array.Text(), CountHint(array)) : TSingleArray();
                const int64_t count = array ? IntAttr(*this, array, "count", 0, 0, INT32_MAX) : 0;
                // A source without a float_array compares 0 with 0 and passes, leaving weights
                // empty.
                if (int64_t(weights.size()) != count)
                    Fail("float_array value of \"" + url + "\" contains not the correct number of elements (" +
                        std::to_string(weights.size()) + " found, but " + std::to_string(count) + " expected)");
            }
        }
    }
    // Offsets start at 0, so JOINT at 0 and WEIGHT at 1 give groups of 2 indices.
    const Integer stride = maxOffset + 1;
    const TIntegerArray counts = ReadInts(textOf(vw.FirstElementView("vcount")), true);
    const TIntegerArray v = ReadInts(textOf(vw.FirstElementView("v")), true);
    size_t position = 0;
    const auto invalid = [&]() { Fail("invalid vertex weight index in " + where); };
    // The position in vcount is the vertex index. With stride 2, vcount "2 1" and v "0 0 1 1 0 2",
    // vertex 0 takes the pairs (0,0) and (1,1), and vertex 1 takes (0,2). Joint 0 then lists
    // vertices 0 and 1 with weight indices 0 and 2, and joint 1 lists vertex 0 with weight index
    // 1.
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0) invalid();
        for (Integer n = 0; n < counts[i]; ++n, position += size_t(stride)) {
            // Both offsets are below the stride, so checking that the whole group fits covers the
            // two reads from v below.
            if (position + size_t(stride) > v.size()) invalid();
            if (jointOffset < 0) continue;
            const Integer joint = v[position + size_t(jointOffset)];
            if (joint == -1) continue; // the bind shape itself: no joint moves the vertex
            if (joint < 0 || size_t(joint) >= skin->FWeights.size()) invalid();
            TDAEVertexWeight w;
            w.vertex_index = Integer(i);
            if (weightOffset >= 0) {
                w.weight_index = v[position + size_t(weightOffset)];
                // With no weight values loaded, the index is stored unchecked and the weight keeps
                // its initial value.
                if (!weights.empty()) {
                    if (w.weight_index < 0 || size_t(w.weight_index) >= weights.size()) invalid();
                    w.weight = weights[size_t(w.weight_index)];
                }
            }
            skin->FWeights[size_t(joint)].push_back(w);
        }
    }
}

// Ties each joint id to a joint and lets the new reference collect its data. One unresolved id is
// dropped with a warning; a second one fails the import.
void TDAESkin::LinkJoints(TDAEModel* AModel)
{
    if (!AModel) return;
    int missing = 0;
    size_t k = 0;
    // k advances only after a successful link, because a removal slides the next id into the same
    // place. Removals never touch entries before k, so joints already linked keep their index.
    while (k < FJointIds.size()) {
        TJointDef* joint = AModel->FindJointById(FJointIds[k]);
        if (!joint) {
            // A joint's id is its node's sid, else name, else id; exporters name skin joints by
            // any of the three (Blender writes names where the sid differs), so the node named
            // by any of them stands for its joint. The id follows the joint it found.
            const TDAEVisualNode* node = AModel->FindVisualNode(FJointIds[k]);
            if (node && node->IsJoint() && node->FJoint) {
                joint = node->FJoint;
                // LinkSubJoints searches this list by the joint's own id, so leaving the alias
                // here would make that search miss.
                FJointIds[k] = joint->Id();
            }
        }
        if (joint) {
            auto* ref = static_cast<TDAEJointRef*>(
                LinkJoint(joint, [](TJointDef* AJoint, TControllerDef* AController, bool AStandalone) {
                    return std::make_unique<TDAEJointRef>(AJoint, AController, AStandalone);
                }));
            ref->LinkSubJoints(static_cast<TDAEController*>(Controller()));
            ++k;
            continue;
        }
        const std::string message = "DAE file import: skin " + Id() + " failed to find joint with id " + FJointIds[k];
        if (++missing >= 2) AModel->Fail(message);
        fmx::Log.d("<WARNING> " + message);
        // The id goes with its weights and bind pose, so every later joint keeps its own.
        FJointIds.erase(FJointIds.begin() + std::ptrdiff_t(k));
        // With ids A, B, C and B unresolved, C moves from index 1+1 to 1 in each array. The size
        // tests allow for arrays shorter than the id list.
        if (k < FWeights.size()) FWeights.erase(FWeights.begin() + std::ptrdiff_t(k));
        if (k < BindPoses().size()) BindPoses().erase(BindPoses().begin() + std::ptrdiff_t(k));
    }
}

// Joint references hold copies of their vertices and weights, so they survive this. Afterwards
// GetAffectedJointVerticesAndWeights throws for any joint, as no weight list is left. Bind poses
// are not cleared.
void TDAESkin::Cleanup()
{
    FWeights.clear();
    FJointIds.clear();
}

// Pairs each joint id with its scene node, keeping FJointNodes in the same order as the ids. The
// armature node is stored even when the method returns early for want of a skin or model.
void TDAEController::LoadJoints(TDAEModel* AModel, TDAEVisualNode* AArmatureNode)
{
    FArmatureNode = AArmatureNode;
    TDAESkin* skin = DAESkin();
    if (!AArmatureNode || !skin || !AModel) return;
    // A node of another class where a joint node is asked for is a broken document, not a
    // programming error: it fails as the lookup does.
    const auto jointNode = [](TDAEVisualNode* ANode, size_t AIndex, const std::string& AId) -> TDAEJointNode* {
        if (ANode && !ANode->IsJoint())
            throw EVantrelLoaderException(
                "joint #" + std::to_string(AIndex) + " with id=" + AId + " names a node that is no joint");
        return static_cast<TDAEJointNode*>(ANode);
    };
    const std::vector<std::string> ids = skin->FJointIds;
    FJointNodes.assign(ids.size(), nullptr);
    for (size_t k = 0; k < ids.size(); ++k) {
        const std::string& id = ids[k];
        TDAEJointNode* node = jointNode(AModel->FindVisualNode(id), k, id);
        if (!node) {
            // Only an id equal to the skin's own id may fall back to the armature node; any other
            // id without a node is an error.
            if (skin->Id() != id)
                throw EVantrelLoaderException("joint #" + std::to_string(k) + " with id=" + id + " not found");
            node = jointNode(AArmatureNode, k, id);
        }
        FJointNodes[k] = node;
        TModelDef* model = Target() ? Target()->GetModel() : nullptr;
        // The joint is sought by the skin's id first, then by the id of the node found for it.
        // Without a target model both searches yield null and the first id throws.
        if (TJointDef* joint = model ? model->FindJointById(id) : nullptr) {
            skin->LinkJoint(joint);
            continue;
        }
        const std::string nodeId = node ? node->FId : std::string();
        TJointDef* joint = model ? model->FindJointById(nodeId) : nullptr;
        if (!joint) throw EVantrelLoaderException("joint " + id + "|" + nodeId + " not found in model");
        skin->LinkJoint(joint, [](TJointDef* AJoint, TControllerDef* AController, bool AStandalone) {
            return std::make_unique<TDAEJointRef>(AJoint, AController, AStandalone);
        });
    }
}

// Needs the joint's id to be in the skin's list already, with a bind pose at the same index; a
// missing pose is an error, not replaced by a default.
void TDAEJointRef::LinkSubJoints(TDAEController* ACtrl)
{
    const TDAESkin* skin = ACtrl->DAESkin();
    const Integer index = skin->GetJointIndex(Id());
    if (index < 0 || size_t(index) >= skin->BindPoses().size())
        throw EVantrelLoaderException("no inverse bind matrix for joint " + Id() + " of " + skin->Id());
    ApplyBindPose(skin);
    Indices.clear();
    Weights.clear();
    ACtrl->GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

// Gives -1 for an empty id or when there is no skin, so callers must test the sign before
// indexing.
Integer TDAEController::GetJointIndexById(std::string_view AId) const
{
    if (AId.empty() || !Skin()) return -1;
    return Skin()->GetJointIndex(AId);
}

// Fills two parallel arrays: the weight at a position belongs to the vertex at that position. Both
// are cleared before any check, so a throw leaves no stale values, and a vertex listed twice for
// the joint appears twice.
void TDAEController::GetAffectedJointVerticesAndWeights(
    const TJointRefDef* AJoint, TIntegerArray& AVertices, TSingleArray& AWeights) const
{
    AVertices.clear();
    AWeights.clear();
    if (!AJoint) throw EVantrelLoaderException("failed to get affected vertices and weights - joint not assigned");
    if (!Skin()) throw EVantrelLoaderException("failed to get affected vertices and weights - armature not assigned");
    const Integer index = GetJointIndexById(AJoint->Id());
    if (index < 0) throw EVantrelLoaderException("joint index for " + AJoint->Id() + " not found");
    const auto& lists = DAESkin()->FWeights;
    if (size_t(index) >= lists.size()) throw EVantrelLoaderException("invalid weights array joint index");
    for (const TDAEVertexWeight& w : lists[size_t(index)]) {
        AVertices.push_back(w.vertex_index);
        AWeights.push_back(w.weight);
    }
}

} // namespace vantrel
