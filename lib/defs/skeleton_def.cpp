/*
 * Builds, stores and reads the joint trees and the weights that bind a mesh's vertices to them. An
 * armature owns a root joint, each joint owns its children, and a controller ties one target
 * transform to a skin whose references pair a joint with vertex indices and weights. Reading needs
 * an order: joints have to be findable in the model before a skin is read, since the skin looks
 * them up by id, while an armature picks up its controllers by id in a later pass. Within a skin
 * the position in the list of linked joints is the shared key: bind pose i belongs to linked joint
 * i. The vertex-based methods turn the per-joint weights round into per-vertex ones to normalize,
 * check or hand them out.
 */
#include "lib/defs/skeleton_def.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <cstdint>
#include <span>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONNull;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

namespace {

// Exact-id look-up that treats a missing model like a missing joint, so callers have one null case
// to report.
TJointDef* ModelFindJoint(TModelDef* AModel, std::string_view AId)
{
    return AModel ? AModel->FindJointById(AId) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- TArmatureDef

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(nullptr)
{
    // The base was constructed without an owner, so the model is assigned here, through the same
    // path a later change of model takes.
    SetModel(AModel);
    FId = "default";
}

TArmatureDef::~TArmatureDef()
{
    // The joints hold this armature as their owner, so the tree is taken down while the armature's
    // members still exist. The controllers are borrowed pointers: clearing the list frees none of
    // them.
    FRoot.reset();
    FControllers.clear();
}

void TArmatureDef::SetModel(TModelDef* AValue) { AssignOwner(AValue); }

void TArmatureDef::SetRoot(std::unique_ptr<TJointDef> AValue) { FRoot = std::move(AValue); }

// Null when there is no owner or the owner is not a model.
TModelDef* TArmatureDef::GetModel() const { return dynamic_cast<TModelDef*>(FOwner); }

// Tests the root itself first, because TJointDef::FindJointById looks only below the joint it is
// called on. The text must match exactly, and the first hit in depth-first order wins.
TJointDef* TArmatureDef::FindJointById(std::string_view AId) const
{
    if (!FRoot) return nullptr;
    if (FRoot->Id() == AId) return FRoot.get();
    return FRoot->FindJointById(AId);
}

// Null and repeats are ignored. Repeats are normal: a controller registers itself once per
// skeleton joint when it is read, and LateResolveFromJSON may name the same one again.
void TArmatureDef::AddController(TControllerDef* ACtrl)
{
    if (ACtrl && std::find(FControllers.begin(), FControllers.end(), ACtrl) == FControllers.end())
        FControllers.push_back(ACtrl);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const
{
    // The first match in registration order wins. A null ATransform matches a controller that has
    // no target.
    for (TControllerDef* c : FControllers)
        if (c->Target() == ATransform) return c;
    return nullptr;
}

std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    if (FRoot)
        json->AddPair("Root", FRoot->ToJSON());
    else
        json->AddPair("Root", std::make_unique<TJSONNull>());
    auto controllers = std::make_unique<TJSONArray>();
    // Controllers are written as ids only, because the armature does not own them;
    // LateResolveFromJSON turns the ids back into pointers.
    for (const TControllerDef* c : FControllers) controllers->Add(c->Id());
    json->AddPair("Controllers", std::move(controllers));
    return json;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    if (auto* root = dynamic_cast<const TJSONObject*>(AValue ? AValue->GetValue("Root") : nullptr)) {
        // The new tree is read completely before it replaces FRoot, so a failure while reading
        // leaves the former root in place. A missing or null "Root" also keeps it.
        auto joint = std::make_unique<TJointDef>(this);
        joint->FromJSON(AModel, root);
        FRoot = std::move(joint);
    }
}

// Second reading pass for the "Controllers" ids, which FromJSON leaves alone because the
// controllers need not exist at that point. No array means there is nothing to resolve; elements
// that are not text are skipped.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    auto* array = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("Controllers") : nullptr);
    if (!array) return true;
    for (const auto& element : *array) {
        auto* id = dynamic_cast<const TJSONString*>(element.get());
        if (!id) continue;
        TControllerDef* c = AModel ? AModel->FindControllerById(id->Text(), true) : nullptr;
        // The look-up is asked to raise by itself; this test covers a null AModel as well, so an
        // unresolved id is always reported and not dropped.
        if (!c) fmx::RaiseFmt("controller with id \"%s\" not found", {id->Text()});
        AddController(c);
    }
    return true;
}

// ---------------------------------------------------------------- TJointDef

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature)
{
    // The number is taken at construction, so a parent read from JSON is numbered before its
    // children. Destroying a joint does not give its number back.
    if (AArmature) FArmatureIndex = ++AArmature->FJointsCount;
}

TJointDef::~TJointDef()
{
    // The children go while this joint still exists, since their parent pointer leads here. FOwner
    // is cleared last, so the base destructor sees no armature.
    FParent = nullptr;
    FJoints.reset();
    FOwner = nullptr;
}

// Takes AJoint over and returns it, or returns null when a sibling already has its id. Ids are
// compared among direct children only, not across the tree. The parent link is not set here: the
// caller does that with SetParent, as FromJSON does.
TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> AJoint)
{
    if (!AJoint) return nullptr;
    if (!FJoints) FJoints = std::make_unique<TJointList>();
    for (const auto& j : *FJoints)
        if (j->Id() == AJoint->Id()) return nullptr; // AJoint is freed here
    return FJoints->emplace_back(std::move(AJoint)).get();
}

// Searches the descendants depth first and does not test this joint itself. A child is compared
// before its own subtree, so of two equal ids in one branch the upper one is found.
TJointDef* TJointDef::FindJointById(std::string_view AId) const
{
    if (!FJoints) return nullptr;
    for (const auto& j : *FJoints) {
        if (j->Id() == AId) return j.get();
        if (TJointDef* found = j->FindJointById(AId)) return found;
    }
    return nullptr;
}

Integer TJointDef::JointsCount() const
{
    if (!FJoints) return 0;
    Integer count = 0;
    // Counts descendants without the joint itself. With two children, one of which has a single
    // child, the sum is (1 + 1) + (1 + 0) = 3.
    for (const auto& j : *FJoints) count += 1 + j->JointsCount();
    return count;
}

// Climbs the parent links up to the joint without a parent. The local matrix stands on the left of
// the parent's result; matrix products do not commute, so swapping them would give a different
// pose. The armature's own transform is not part of the product.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
    return FParent ? FTransform * FParent->EvaluateGlobalTransformation() : FTransform;
}

TModelDef* TJointDef::GetModel() const
{
    TArmatureDef* a = Armature();
    return a ? a->GetModel() : nullptr;
}

Int64 TJointDef::GetSize() const
{
    Int64 size = TCustomDef::GetSize();
    // Adds the child list and one 8-byte pointer per child; the children's own sizes are not
    // included.
    if (FJoints) size += static_cast<Int64>(sizeof(TJointList)) + 8 * static_cast<Int64>(FJoints->size());
    return size;
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    // The parent id is informative: on reading, the parent follows from the nesting of "Joints".
    if (FParent)
        json->AddPair("Parent", FParent->Id());
    else
        json->AddPair("Parent", std::make_unique<TJSONNull>());
    if (FJoints) {
        auto joints = std::make_unique<TJSONArray>();
        for (const auto& j : *FJoints) joints->AddElement(j->ToJSON());
        json->AddPair("Joints", std::move(joints));
    }
    return json;
}

void TJointDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONValue* joints = AValue ? AValue->GetValue("Joints") : nullptr;
    if (!joints) return;
    // An array creates the list even when it is empty, so ToJSON writes an empty "Joints" again
    // instead of leaving the key out.
    if (!FJoints && dynamic_cast<const TJSONArray*>(joints)) FJoints = std::make_unique<TJointList>();
    ForEachJSONChild(joints, "Joints", [&](const TJSONObject& obj) {
        // The order matters. The parent is set before the child reads its subtree, and the child
        // is added last because AddJoint compares ids, which are known only after reading. A child
        // whose id repeats a sibling's is dropped there together with its subtree.
        auto child = std::make_unique<TJointDef>(Armature());
        child->SetParent(this);
        child->FromJSON(AModel, &obj);
        AddJoint(std::move(child));
    });
}

// ---------------------------------------------------------------- TControllerDef

TControllerDef::TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) { }

TControllerDef::~TControllerDef()
{
    // The skin and its references point back to this controller, so the skin is freed while the
    // controller still exists. The target is borrowed and merely forgotten.
    FTarget = nullptr;
    FSkin.reset();
}

void TControllerDef::SetSkin(std::unique_ptr<TSkinDef> AValue) { FSkin = std::move(AValue); }

// Two different failures: a controller without a skin raises, while a joint that the skin does not
// link gives null.
TJointRefDef* TControllerDef::GetJointRef(std::string_view AId) const
{
    if (!FSkin) fmx::RaiseFmt("controller %s has no skin", {FId});
    return FSkin->GetJointRef(AId);
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const
{
    if (!FSkin) fmx::RaiseFmt("controller %s has no skin", {FId});
    return FSkin->GetJointRef(AJoint);
}

Int64 TControllerDef::GetSize() const { return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0); }

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    // The target is borrowed, so its id stands for it; no target gives an empty text.
    json->AddPair("Target", FTarget ? FTarget->Id() : std::string());
    if (FSkin)
        json->AddPair("Skin", FSkin->ToJSON());
    else
        json->AddPair("Skin", std::make_unique<TJSONNull>());
    return json;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    auto* skin = dynamic_cast<const TJSONObject*>(AValue ? AValue->GetValue("Skin") : nullptr);
    if (!skin) return;
    // The skin is read into a local first and replaces FSkin only when reading succeeded, so a
    // broken skin leaves the former one untouched.
    auto s = std::make_unique<TSkinDef>(this);
    s->FromJSON(AModel, skin);
    FSkin = std::move(s);
    // Makes the controller known to the armature of each skeleton joint, which is possible only
    // now that the references exist. Several skeleton joints of one armature still list the
    // controller once, because AddController ignores repeats.
    for (TJointRefDef* ref : FSkin->Skeletons())
        if (ref->Joint() && ref->Joint()->Armature()) ref->Joint()->Armature()->AddController(this);
}

// ---------------------------------------------------------------- TSkinDef

TSkinDef::TSkinDef(TControllerDef* AController) : TTransformDef(AController) { }

TSkinDef::~TSkinDef()
{
    // FSkeletons holds plain pointers, partly into FOwnedSkeletons, so it is emptied before the
    // objects behind it are freed.
    FSkeletons.clear();
    FOwnedSkeletons.clear();
    FLinkedJoints.clear();
    FOwner = nullptr;
}

// The skin stores no target of its own: reading and setting both go through the controller, so the
// two cannot disagree. Without a controller the target is null and setting it does nothing.
TTransformDef* TSkinDef::Target() const
{
    TControllerDef* c = Controller();
    return c ? c->Target() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue)
{
    if (TControllerDef* c = Controller()) c->SetTarget(AValue);
}

// Takes the reference over. It ends up in two lists: FSkeletons keeps the order of owned and
// borrowed ones together, FOwnedSkeletons keeps it alive.
void TSkinDef::AddSkeleton(std::unique_ptr<TJointRefDef> ARef)
{
    if (!ARef) return;
    ARef->SetIsStandalone(true);
    // Must come before the move below, after which ARef is empty.
    FSkeletons.push_back(ARef.get());
    FOwnedSkeletons.push_back(std::move(ARef));
}

// Lists a borrowed reference: the caller has to keep it alive for as long as the skin lists it.
void TSkinDef::AddSkeleton(TJointRefDef* ARef)
{
    if (ARef) FSkeletons.push_back(ARef);
}

// Makes AIndex a valid position and never shrinks: index 4 on an array of 2 gives length 5, on an
// array of 8 it changes nothing. A negative index is ignored.
void TSkinDef::AdjustBindPosesArrayLength(Integer AIndex)
{
    if (AIndex >= 0 && FBindPoses.size() < static_cast<size_t>(AIndex) + 1)
        FBindPoses.resize(static_cast<size_t>(AIndex) + 1, TMatrix3D());
}

// Sets the exact length, so unlike AdjustBindPosesArrayLength it can cut poses off. Negative
// counts as 0.
void TSkinDef::SetBindPosesArrayLength(Integer ACount)
{
    FBindPoses.resize(static_cast<size_t>(std::max<Integer>(ACount, 0)), TMatrix3D());
}

TJointRefDef* TSkinDef::LinkJoint(std::unique_ptr<TJointRefDef> AJointRef)
{
    if (!AJointRef) return nullptr;
    // The link index is the position the reference is about to take, so it is read before the
    // append. The same number selects its bind pose. There is no test for a joint that is already
    // linked; the overload below has one.
    AJointRef->SetLinkIndex(static_cast<Integer>(FLinkedJoints.size()));
    return FLinkedJoints.emplace_back(std::move(AJointRef)).get();
}

TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, const TJointRefDefClass& ARefClass)
{
    // A joint is linked once: asking again returns the existing reference, and ARefClass is then
    // not used. A null AJoint finds nothing here, and the default class then raises in its
    // constructor.
    if (TJointRefDef* existing = GetJointRef(AJoint)) return existing;
    std::unique_ptr<TJointRefDef> ref = ARefClass ? ARefClass(AJoint, Controller(), false)
                                                  : std::make_unique<TJointRefDef>(AJoint, Controller(), false);
    return LinkJoint(std::move(ref));
}

// Compares the id of the joint behind the reference, whereas GetJointIndex compares the
// reference's own id. The two are equal right after construction, when the reference copies the
// joint's id.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const
{
    for (const auto& r : FLinkedJoints)
        if (r->Joint() && r->Joint()->Id() == AId) return r.get();
    return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const
{
    if (!AJoint) return nullptr;
    for (const auto& r : FLinkedJoints)
        if (r->Joint() == AJoint) return r.get();
    return nullptr;
}

// The result also indexes the bind poses, and ApplyBindPose relies on that. -1 means not linked.
Integer TSkinDef::GetJointIndex(std::string_view AId) const
{
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Id() == AId) return static_cast<Integer>(i);
    return -1;
}

Integer TSkinDef::GetJointIndex(const TJointDef* AJoint) const
{
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Joint() == AJoint) return static_cast<Integer>(i);
    return -1;
}

std::string TSkinDef::LinkedJointsToString() const
{
    std::string text;
    for (const auto& r : FLinkedJoints) {
        if (!text.empty()) text += ", ";
        text += r->Id();
    }
    return text;
}

bool TSkinDef::BindShapeMatrixIsIdentity() const
{
    const TMatrix3D id = TMatrix3D::Identity();
    // The limit is so small that the test is exact in practice: a diagonal value of 1.0000001
    // already fails it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(FBindShapeMatrix(r, c) - id(r, c)) >= 1e-40) return false;
    return true;
}

// Entry i of the result belongs to linked joint i. When a joint's transform equals its invertible
// bind pose, the inner product is the identity and the entry is simply ATransform. The array grows
// when it is too short but is not cut, so entries past the linked joints keep their old content.
void TSkinDef::GetSkeletonJointTransformations(TMatrix3DArray& AJointTransfArr, const TMatrix3D& ATransform) const
{
    // Tested before the output is touched, because the loop reads one bind pose for each linked
    // joint.
    if (FBindPoses.size() < FLinkedJoints.size())
        fmx::RaiseFmt("skin %s holds %d bind poses for %d linked joints",
            {FId, static_cast<Integer>(FBindPoses.size()), static_cast<Integer>(FLinkedJoints.size())});
    if (AJointTransfArr.size() < FLinkedJoints.size()) AJointTransfArr.resize(FLinkedJoints.size());
    for (size_t i = 0; i < FLinkedJoints.size(); ++i) {
        const TJointDef* joint = FLinkedJoints[i]->Joint();
        AJointTransfArr[i] = ATransform * (joint->Transform() * FBindPoses[i].Inverse());
    }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D& /*ABindShapeMatrix*/)
{
    throw fmx::Exception("TODO: not working yet!");
}

void TSkinDef::ApplyBindPoses()
{
    for (const auto& r : FLinkedJoints) r->ApplyBindPose(this);
}

Int64 TSkinDef::GetSize() const
{
    // Counts the references as pointers; the weights and indices they hold are not added here.
    return TCustomDef::GetSize() + static_cast<Int64>(sizeof(TJointRefList)) +
        8 * static_cast<Int64>(FLinkedJoints.size()) + 64 * static_cast<Int64>(FBindPoses.size());
}

std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    TControllerDef* c = Controller();
    json->AddPair("Controller", c ? c->Id() : std::string());
    auto linked = std::make_unique<TJSONArray>();
    // Linked joints are written as whole objects because their weights live there, while skeleton
    // references are written as ids. The array order is the link order, which the bind poses
    // depend on.
    for (const auto& r : FLinkedJoints) linked->AddElement(r->ToJSON());
    json->AddPair("LinkedJoints", std::move(linked));
    auto skeletons = std::make_unique<TJSONArray>();
    for (const TJointRefDef* r : FSkeletons) skeletons->Add(r->Id());
    json->AddPair("Skeletons", std::move(skeletons));
    json->AddPair("BindShapeMatrix", Matrix3DToStr(FBindShapeMatrix, nullptr, ' '));
    auto poses = std::make_unique<TJSONArray>();
    for (const TMatrix3D& m : FBindPoses) poses->Add(Matrix3DToStr(m, nullptr, ' '));
    json->AddPair("BindPoses", std::move(poses));
    return json;
}

// Needs a model whose joints are already in place. The linked joints are read in file order, which
// fixes their link indices and so matches them with "BindPoses". Anything that raises inside the
// try block is reported again with this skin's id.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    try {
        // Adds an owned skeleton reference for a joint id. It serves both the single "Skeleton"
        // key and the "Skeletons" array, so a joint named in both is listed twice.
        auto skeletonJoint = [&](const std::string& id) {
            TJointDef* joint = ModelFindJoint(AModel, id);
            if (!joint) fmx::RaiseFmt<fmx::EAbort>("skeleton joint %s not found in model", {id});
            AddSkeleton(std::make_unique<TJointRefDef>(joint, Controller(), true));
        };
        if (const TJSONValue* linked = AValue ? AValue->GetValue("LinkedJoints") : nullptr) {
            for (const auto& element : fmx::JSONCast<TJSONArray>(linked)) {
                auto* obj = dynamic_cast<const TJSONObject*>(element.get());
                if (!obj) throw fmx::EAbort("invalid json value");
                if (!AModel) throw fmx::EAbort("model not assigned in controller-mesh");
                auto* id = dynamic_cast<const TJSONString*>(obj->GetValue("Joint"));
                if (!id) throw fmx::EAbort("invalid json value for \"Joint\"");
                TJointDef* joint = ModelFindJoint(AModel, id->Text());
                if (!joint) fmx::RaiseFmt<fmx::EAbort>("joint %s not found in model", {id->Text()});
                // The reference is linked first and filled afterwards. The pointer stays good
                // while further joints are linked, because the list holds pointers and not the
                // objects.
                TJointRefDef* ref = LinkJoint(std::make_unique<TJointRefDef>(joint, Controller(), false));
                ref->FromJSON(AModel, obj);
            }
        }
        if (auto* single = dynamic_cast<const TJSONString*>(AValue ? AValue->GetValue("Skeleton") : nullptr))
            skeletonJoint(single->Text());
        if (auto* array = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("Skeletons") : nullptr))
            for (const auto& element : *array)
                if (auto* id = dynamic_cast<const TJSONString*>(element.get())) skeletonJoint(id->Text());
        FBindShapeMatrix = ReadJSONMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
        if (auto* poses = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("BindPoses") : nullptr)) {
            // The length comes from the file and is not compared with the number of linked joints
            // here. GetSkeletonJointTransformations and ApplyBindPose raise when a pose they need
            // is missing.
            FBindPoses.assign(static_cast<size_t>(poses->Count()), TMatrix3D());
            for (int i = 0; i < poses->Count(); ++i)
                FBindPoses[static_cast<size_t>(i)] = StrToMatrix3D(poses->Items(i)->Value());
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        // Turns the EAbort errors above, and whatever the parsers raise, into one error that names
        // the skin.
        fmx::RaiseFmt("failed to load skin definition %s - %s", {FId, std::string(e.what())});
    }
}

// ---------------------------------------------------------------- skinning data from the mesh

namespace {

// Null when the skin has no target or the target is not a mesh.
TMeshDef* SkinMesh(const TSkinDef& ASkin) { return dynamic_cast<TMeshDef*>(ASkin.Target()); }

// Every vertex's weights (pointers into the references' Weights), references in link order and
// at most MaxJoints a vertex, laid out by vertex in two passes (a count, then a stable fill), so a
// large skin costs two flat arrays rather than a container per vertex. Only the vertices asked for
// (AVertices) are kept: dense ones are addressed directly, sparse or huge keys through a map.
class TWeightsByVertex
{
public:
    // Keeps pointers into the references' Weights, so those arrays must not be resized while the
    // object is in use. Writing through the pointers is allowed, and normalizing depends on it.
    TWeightsByVertex(const TSkinDef::TJointRefList& ARefs, const std::vector<Cardinal>& AVertices)
    {
        Cardinal top = 0;
        for (Cardinal v : AVertices) top = std::max(top, v);
        // Widened before adding 1, so the highest 32-bit vertex number does not wrap to 0 where
        // size_t has 64 bits.
        const size_t bound = AVertices.empty() ? 0 : size_t(top) + 1;
        // Direct addressing is worth it while the table stays near the number of vertices. For
        // 1000 vertices the limit is 2 * 1000 + 1024 = 3024: a top number of 2999 needs 3000 slots
        // and is dense, one of 5000 goes through the map. A single huge key thus cannot force a
        // huge table.
        FDense = bound <= 2 * AVertices.size() + 1024;
        if (FDense) {
            FSlotCount = bound;
        } else {
            FSlots.reserve(AVertices.size());
            // Slots are numbered in the order of AVertices. A repeated vertex keeps its first slot
            // and uses up no number, since emplace leaves an existing key alone.
            for (Cardinal v : AVertices) FSlots.emplace(v, static_cast<uint32_t>(FSlots.size()));
            FSlotCount = FSlots.size();
        }
        FStart.assign(FSlotCount + 1, 0);
        // First pass: the count for a slot goes one place higher, so that the running sum below
        // leaves each slot's start at its own position.
        ForEachPair(ARefs, [&](size_t ASlot, Single*) {
            if (FStart[ASlot + 1] < uint32_t(TVertexJoints::MaxJoints)) ++FStart[ASlot + 1];
        });
        // Turns counts into offsets. Counts of 2, 0 and 3 are stored as 0, 2, 0, 3 and become 0,
        // 2, 2, 5: slot 1 is empty and slot 2 covers entries 2 to 4 of the 5.
        for (size_t i = 0; i < FSlotCount; ++i) FStart[i + 1] += FStart[i];
        FWeights.resize(FStart[FSlotCount]);
        // One write position per slot, beginning at the slot's start. The last offset is the total
        // and belongs to no slot, so it is left out.
        std::vector<uint32_t> fill(FStart.begin(), FStart.end() - 1);
        // Second pass over the same pairs in the same order. The bound repeats the limit of the
        // first pass: weights beyond MaxJoints for a vertex are skipped and do not run into the
        // next slot.
        ForEachPair(ARefs, [&](size_t ASlot, Single* AWeight) {
            if (fill[ASlot] < FStart[ASlot + 1]) FWeights[fill[ASlot]++] = AWeight;
        });
    }

    std::span<Single* const> Of(Cardinal AVertex) const
    {
        // A vertex without a slot and one without weights both give an empty span.
        const size_t slot = SlotOf(AVertex);
        if (slot == NoSlot) return {};
        return {FWeights.data() + FStart[slot], FWeights.data() + FStart[slot + 1]};
    }

private:
    static constexpr size_t NoSlot = size_t(-1);

    // In dense mode a number below the bound has a slot even if it was not asked for; its weights
    // are stored but do no harm to the others. Numbers at or beyond the bound have none.
    size_t SlotOf(Cardinal AVertex) const
    {
        if (FDense) return AVertex < FSlotCount ? size_t(AVertex) : NoSlot;
        const auto it = FSlots.find(AVertex);
        return it == FSlots.end() ? NoSlot : it->second;
    }

    template <class F> void ForEachPair(const TSkinDef::TJointRefList& ARefs, F&& AVisit) const
    {
        for (const auto& r : ARefs) {
            // The shorter array decides, so this stays in bounds by itself. Callers that need
            // equal lengths run CheckWeightsMatchIndices first.
            const size_t n = std::min(r->Indices.size(), r->Weights.size());
            for (size_t k = 0; k < n; ++k) {
                // A negative index becomes a very large unsigned number here, -1 for example
                // 4294967295, and normally finds no slot.
                const size_t slot = SlotOf(static_cast<Cardinal>(r->Indices[k]));
                if (slot != NoSlot) AVisit(slot, &r->Weights[k]);
            }
        }
    }

    bool FDense = true;
    size_t FSlotCount = 0;
    std::unordered_map<Cardinal, uint32_t> FSlots; // sparse keys only
    std::vector<uint32_t> FStart;                  // FSlotCount + 1 offsets into FWeights
    std::vector<Single*> FWeights;
};

// Adds the signed values, so weights of opposite sign cancel out; no weights give 0.
Single WeightSum(std::span<Single* const> AWeights)
{
    Single sum = 0;
    for (const Single* w : AWeights) sum += *w;
    return sum;
}

// Raises when a reference's two arrays differ in length, for loops that read both with one
// position.
void CheckWeightsMatchIndices(const TJointRefDef& ARef)
{
    if (ARef.Weights.size() != ARef.Indices.size())
        fmx::RaiseFmt("joint reference %s holds %d weights for %d indices",
            {ARef.Id(), static_cast<Integer>(ARef.Weights.size()), static_cast<Integer>(ARef.Indices.size())});
}

} // namespace

// Creates one entry per vertex with its position filled in and leaves the joints to
// ApplyVertexJointsRelation. AMeshDef takes precedence over the skin's own target. No target at
// all raises; a target that is not a mesh, or lacks vertices or indices, gives null. The caller
// owns the list.
std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(
    const TMatrix3D& /*ABindShapeMatrix*/, TMeshDef* AMeshDef) const
{
    TTransformDef* target = AMeshDef ? AMeshDef : Target();
    if (!target) fmx::RaiseFmt("missing target definition in skin `%s`", {FId});
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) return nullptr;
    const fmx::TVertexBuffer* vertices = mesh->VertexSource();
    if (!vertices || !mesh->IndexSource()) return nullptr;
    auto list = std::make_unique<TVertexJointsList>(Controller(), vertices->GetLength());
    for (Integer i = 0; i < vertices->GetLength(); ++i) list->GetItemPtr(i)->Position = vertices->GetVertex(i);
    return list;
}

// Distributes each joint's weights over the vertex entries. Without an index map a weight's index
// is the vertex number; with one it is a key that may stand for several vertices. If key 7 maps to
// 12 and 40, both get the joint with the same weight. A joint that reaches a vertex twice keeps
// its first weight, as TVertexJoints::Add ignores repeats.
void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const
{
    if (!Controller() || !AVertices) return;
    for (const auto& r : FLinkedJoints) {
        TTransformDef* target = r->Target();
        if (!target) {
            fmx::Log.d(
                "TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s", {r->Joint()->Id()});
            // A missing target ends the whole pass, while a target that is not a mesh skips just
            // this reference.
            return;
        }
        auto* mesh = dynamic_cast<TMeshDef*>(target);
        if (!mesh) continue;
        CheckWeightsMatchIndices(*r);
        const TVertexIndexMap* map = mesh->VertexIndexMap();
        for (size_t k = 0; k < r->Indices.size(); ++k) {
            const Integer index = r->Indices[k];
            const Single w = r->Weights[k];
            // An empty map counts as no map. In this direct case an index outside the list raises;
            // in the mapped case below, unknown keys and vertices beyond the list are passed over.
            if (!map || map->Count() == 0) {
                if (index < 0 || index >= AVertices->Count())
                    fmx::RaiseFmt("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                        {static_cast<Integer>(k), AVertices->Count()});
                AVertices->GetItemPtr(index)->Add(r->Joint(), w);
                continue;
            }
            std::vector<Cardinal> mapped;
            // The sign is tested before the cast, which would otherwise turn a negative index into
            // a large key.
            if (index < 0 || !map->TryGetValue(static_cast<Cardinal>(index), mapped)) continue;
            for (Cardinal v : mapped)
                if (v < static_cast<Cardinal>(AVertices->Count()))
                    AVertices->GetItemPtr(static_cast<Integer>(v))->Add(r->Joint(), w);
        }
    }
}

namespace {

// The vertices a skin's weights name: the map's keys in its order when it has entries, else
// every vertex.
std::vector<Cardinal> SkinVertices(const TMeshDef& AMesh)
{
    // The result uses the same numbering as the references' Indices, so it can be handed straight
    // to TWeightsByVertex.
    std::vector<Cardinal> result;
    const TVertexIndexMap* map = AMesh.VertexIndexMap();
    if (map && map->Count() > 0) {
        for (const auto& p : *map) result.push_back(p.Key);
    } else {
        const Integer count = AMesh.VertexSource() ? AMesh.VertexSource()->GetLength() : 0;
        for (Integer i = 0; i < count; ++i) result.push_back(static_cast<Cardinal>(i));
    }
    return result;
}

bool WithinTolerance(Single ASum, Single ATolerance)
{
    // The sign of the sum is ignored, so -1 passes like 1. With a tolerance of 0.01 a sum of 0.995
    // passes and 0.98 does not. NaN fails the comparison.
    return std::fabs(std::fabs(double(ASum)) - 1.0) <= double(ATolerance);
}

} // namespace

// Scales the weights of each vertex in place so that they add up to 1, leaving sums within the
// tolerance as they are. Returns how many vertices had no weights, which are counted only with
// ASkipUnweighted. It also returns 0 when there is nothing to work on. If it raises midway, the
// vertices handled before stay normalized.
Integer TSkinDef::NormalizeJointVertexWeights(Single AWeightTolerance, bool ASkipUnweighted)
{
    TMeshDef* mesh = SkinMesh(*this);
    if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->GetLength() < 1 || FSkeletons.empty() ||
        FLinkedJoints.empty())
        return 0;
    // Done for the whole skin before any weight is changed, so mismatched arrays raise with the
    // weights still as they were.
    for (const auto& r : FLinkedJoints) CheckWeightsMatchIndices(*r);
    const std::vector<Cardinal> vertices = SkinVertices(*mesh);
    const TWeightsByVertex byVertex(FLinkedJoints, vertices);
    Integer unweighted = 0;
    for (Cardinal v : vertices) {
        const std::span<Single* const> weights = byVertex.Of(v);
        // Without ASkipUnweighted such a vertex goes on with a sum of 0, has nothing to scale and
        // raises below, unless the tolerance is 1 or more.
        if (weights.empty() && ASkipUnweighted) {
            ++unweighted;
            continue;
        }
        const Single sum = WeightSum(weights);
        if (WithinTolerance(sum, AWeightTolerance)) continue;
        // Dividing by the absolute sum keeps each weight's sign. Weights 0.6 and 0.6 add up to 1.2
        // and become 0.5 each.
        const double total = std::fabs(double(sum));
        for (Single* w : weights) *w = static_cast<Single>(*w / total);
        // Catches what scaling cannot repair: a sum of 0 divides by zero and leaves infinite or
        // NaN weights, which fail this test.
        if (!WithinTolerance(WeightSum(weights), AWeightTolerance))
            fmx::RaiseFmt("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d",
                {static_cast<Integer>(v)});
    }
    return unweighted;
}

// Changes nothing and returns a code: 0 for no finding or no target, 2 for a vertex whose weights
// miss 1, 4 for no mesh or no vertices, 5 for no skeletons, 6 for no linked joints and -1 for an
// exception other than an internal error. Details of bad vertices go to the log.
Integer TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(Single AWeightTolerance) const
{
    TTransformDef* target = Target();
    if (!target) return 0;
    try {
        auto* mesh = dynamic_cast<TMeshDef*>(target);
        if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->GetLength() == 0) return 4;
        if (FSkeletons.empty()) return 5;
        if (FLinkedJoints.empty()) return 6;
        for (const auto& r : FLinkedJoints) CheckWeightsMatchIndices(*r);
        const TVertexIndexMap* map = mesh->VertexIndexMap();
        if (map && map->Count() > 0) {
            // Looks for mesh vertices that no map entry leads to. They are logged with error 1 but
            // do not change the returned code.
            std::vector<bool> mapped(static_cast<size_t>(mesh->VertexSource()->GetLength()), false);
            for (const auto& p : *map)
                for (Cardinal v : p.Value)
                    if (v < mapped.size()) mapped[v] = true;
            for (size_t v = 0; v < mapped.size(); ++v)
                if (!mapped[v])
                    fmx::Log.d("vertex #%d - not attached to any joint (error = %d)", {static_cast<Integer>(v), 1});
        }
        // The first bad vertex decides: a later good one must not hide it.
        Integer result = 0;
        const std::vector<Cardinal> vertices = SkinVertices(*mesh);
        const TWeightsByVertex byVertex(FLinkedJoints, vertices);
        for (Cardinal v : vertices) {
            // A vertex without weights adds up to 0 and is therefore reported here too, unless the
            // tolerance is 1 or more.
            const Single sum = WeightSum(byVertex.Of(v));
            if (WithinTolerance(sum, AWeightTolerance)) continue;
            fmx::Log.d("vertex #%d - invalid weight = %n (error = %d)", {static_cast<Integer>(v), double(sum), 2});
            if (result == 0) result = 2;
        }
        return result;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        fmx::Log.d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
            {std::string(e.what())});
        return -1;
    }
}

// Paints one joint's weights as red dots at the texture coordinates of its vertices. The bitmap is
// blackened first, even if the mesh then turns out to have no vertices, so no old content remains.
// Indices out of range and vertices without texture coordinates are skipped.
void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, fmx::TBitmap* ABitmap) const
{
    if (!AJointRef || !ABitmap) return;
    TMeshDef* mesh = SkinMesh(*this);
    if (!mesh) return;
    const Integer width = ABitmap->Width(), height = ABitmap->Height();
    for (Integer y = 0; y < height; ++y)
        for (Integer x = 0; x < width; ++x) ABitmap->SetPixel(x, y, 0xFF000000);
    const fmx::TVertexBuffer* vertices = mesh->VertexSource();
    if (!vertices || width <= 0 || height <= 0) return;
    const size_t n = std::min(AJointRef->Indices.size(), AJointRef->Weights.size());
    for (size_t k = 0; k < n; ++k) {
        const Integer index = AJointRef->Indices[k];
        if (index < 0 || index >= vertices->GetLength() ||
            !vertices->AttributePtr(fmx::TVertexFormat::TexCoord0, index))
            continue;
        const TPointF uv = vertices->GetTexCoord(0, index);
        // Scales a coordinate to a pixel and keeps it inside the bitmap. With a size of 256, 0.5
        // gives 128, 1.0 gives 256 and is held at 255, and NaN gives 0. The size must be at least
        // 1, which the test above ensures.
        const auto pixel = [](Single c, Integer size) {
            const double p = std::nearbyint(double(c) * size); // halves to even
            return static_cast<Integer>(std::clamp(std::isnan(p) ? 0.0 : p, 0.0, double(size - 1)));
        };
        const Integer x = pixel(uv.X, width), y = pixel(uv.Y, height);
        // A weight of 0.5 gives floor(127.5) = 127. Two such weights on one pixel add up to 254,
        // and a third is held at 255.
        const double add = std::floor(double(AJointRef->Weights[k]) * 255);
        const fmx::TAlphaColor c = ABitmap->GetPixel(x, y);
        // Saturates: overlapping weights must not wrap a bright pixel back to dark.
        const double red = std::clamp(double((c >> 16) & 0xFF) + (std::isnan(add) ? 0.0 : add), 0.0, 255.0);
        // Replaces the red byte and keeps alpha, green and blue.
        ABitmap->SetPixel(x, y, (c & 0xFF00FFFFu) | (static_cast<fmx::TAlphaColor>(red) << 16));
    }
}

// Writes one square image per linked joint. A size that is not in the list falls back to 256, so
// 300 gives 256 pixels. An empty path gets no slash and leaves bare file names.
void TSkinDef::SaveJointWeightMaps(const std::string& APath, Integer ASize) const
{
    if (FLinkedJoints.empty()) return;
    static constexpr Integer sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    const Integer size = std::find(std::begin(sizes), std::end(sizes), ASize) != std::end(sizes) ? ASize : 256;
    std::string folder = APath;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    for (const auto& r : FLinkedJoints) {
        fmx::TBitmap bitmap(size, size);
        DrawJointWeights(r.get(), &bitmap);
        // Only [A-Za-z0-9_] remain: an id cannot name a path outside the folder.
        std::string name = SanitizeIdentifier(r->Id());
        // An id of which nothing remains still needs a file name; the link index tells such joints
        // apart.
        if (name.empty()) name = "joint_" + std::to_string(r->LinkIndex());
        bitmap.SaveToFile(folder + name + ".jpg");
    }
}

// ---------------------------------------------------------------- TJointRefDef

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController)
{
    // Other methods here, such as ToJSON and EvaluateGlobalTransformation, use FJoint without a
    // null test and depend on this check.
    if (!AJoint) throw fmx::EArgumentException("joint reference needs a joint");
    // By default the reference answers to its joint's id, by which GetJointIndex finds it.
    FId = AJoint->Id();
}

TTransformDef* TJointRefDef::Target() const { return FController ? FController->Target() : nullptr; }

void TJointRefDef::SetInvBindMatrix(const TMatrix3D& AValue)
{
    FInvBindMatrix = AValue;
    // The flag separates a matrix that was really set from the initial one, so the two change
    // together.
    FInvBindMatAvail = true;
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const
{
    if (!ASkin) throw fmx::Exception("armature parameter expected - parameter is empty");
    // Compares the joints and not the references, because a skin read from JSON holds separate
    // reference objects for its skeletons and its linked joints.
    for (const TJointRefDef* r : ASkin->Skeletons())
        if (r->Joint() == FJoint) return true;
    return false;
}

// Fetches this joint's matrix from the skin by its link position. A null skin resets to the
// identity and marks the matrix as unavailable. A joint that the skin does not link is only logged
// and keeps its matrix; a linked one without a bind pose raises.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin)
{
    if (!ASkin) {
        FInvBindMatrix = TMatrix3D::Identity();
        FInvBindMatAvail = false;
        return;
    }
    const Integer i = ASkin->GetJointIndex(FId);
    if (i < 0) {
        fmx::Log.d("failed to apply bind pose - joint %s in linked list not found", {FId});
        return;
    }
    if (static_cast<size_t>(i) >= ASkin->BindPoses().size())
        fmx::RaiseFmt("failed to apply bind pose - no bind pose for joint %s", {FId});
    SetInvBindMatrix(ASkin->BindPoses()[static_cast<size_t>(i)]);
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const { return FJoint->EvaluateGlobalTransformation(); }

// Gives both arrays ALength zeros and drops the limits. Old values do not survive, unlike in
// AdjustLengthOfWeightsAndIndices, which keeps them up to the new length and leaves the limits
// alone. Negative lengths count as 0.
void TJointRefDef::ClearWeightsAndIndices(Integer ALength)
{
    const size_t n = static_cast<size_t>(std::max<Integer>(ALength, 0));
    Weights.assign(n, 0);
    Indices.assign(n, 0);
    LowerLimit.clear();
    UpperLimit.clear();
}

void TJointRefDef::AdjustLengthOfWeightsAndIndices(Integer ALength)
{
    // Both arrays get the same length, as CheckWeightsMatchIndices demands.
    const size_t n = static_cast<size_t>(std::max<Integer>(ALength, 0));
    Weights.resize(n, 0);
    Indices.resize(n, 0);
}

Int64 TJointRefDef::GetSize() const
{
    return TCustomDef::GetSize() +
        4 * static_cast<Int64>(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    json->AddPair("Joint", FJoint->Id());
    json->AddPair("Controller", FController ? FController->Id() : std::string());
    // The arrays are written as one space-separated text each, not as JSON arrays, and FromJSON
    // parses that form.
    json->AddPair("Weights", FloatArrayToStr(Weights, ' '));
    json->AddPair("Indices", IntArrayToStr(Indices, ' '));
    json->AddPair("LowerLimit", FloatArrayToStr(LowerLimit, ' '));
    json->AddPair("UpperLimit", FloatArrayToStr(UpperLimit, ' '));
    json->AddPair("InvBindMatrix", Matrix3DToStr(FInvBindMatrix, nullptr, ' '));
    json->AddPair("InvBindMatAvail", FInvBindMatAvail);
    return json;
}

// The joint and controller are not read here: the skin resolves the joint first and passes both to
// the constructor. A missing array key keeps the current array, so a file that gives weights
// without indices is measured against the indices already held.
void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    if (HasJSONKey(AValue, "Weights")) Weights = StrToFloatArray(ReadJSONValueText(AValue, "Weights", ""));
    if (HasJSONKey(AValue, "Indices")) Indices = StrToIntArray(ReadJSONValueText(AValue, "Indices", ""));
    if (HasJSONKey(AValue, "LowerLimit")) LowerLimit = StrToFloatArray(ReadJSONValueText(AValue, "LowerLimit", ""));
    if (HasJSONKey(AValue, "UpperLimit")) UpperLimit = StrToFloatArray(ReadJSONValueText(AValue, "UpperLimit", ""));
    // Skinning walks both arrays together: a file that gives them different lengths is broken.
    if (Weights.size() != Indices.size())
        fmx::RaiseFmt("joint reference %s holds %d weights for %d indices",
            {FId, static_cast<Integer>(Weights.size()), static_cast<Integer>(Indices.size())});
    FInvBindMatrix = ReadJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
    // A missing flag counts as false, even if the file does hold a matrix.
    FInvBindMatAvail = ReadJSONBoolean(AValue, "InvBindMatAvail", false);
}

// ---------------------------------------------------------------- TVertexJoints

bool TVertexJoints::JointExists(const TJointDef* AJoint) const
{
    // Searches the whole array and not just the first JointsCount entries, so unused slots must
    // not hold a joint.
    return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* AJoint, Single AWeight)
{
    // Tested before the limit, so repeating a joint on a full vertex is no error. The first weight
    // stays; the new one is neither added nor stored.
    if (JointExists(AJoint)) return;
    if (JointsCount >= MaxJoints)
        throw fmx::Exception("TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints "
                             "on a single vertex");
    JointsArray[JointsCount] = AJoint;
    WeightsArray[JointsCount] = AWeight;
    ++JointsCount;
}

TVertexJointsList::TVertexJointsList(TControllerDef* AController, Integer ACapacity)
    : FController(AController), FItems(static_cast<size_t>(std::max<Integer>(ACapacity, 0)))
{ }

void TVertexJointsList::CheckIndex(Integer AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        fmx::RaiseFmt<fmx::ERangeError>("vertex joints index %d out of range (%d)", {AIndex, Count()});
}

TVertexJoints TVertexJointsList::GetItem(Integer AIndex) const
{
    CheckIndex(AIndex);
    return FItems[static_cast<size_t>(AIndex)];
}

// Gives access to the stored entry itself, where GetItem returns a copy. The pointer is good until
// the list is cleared or destroyed.
TVertexJoints* TVertexJointsList::GetItemPtr(Integer AIndex)
{
    CheckIndex(AIndex);
    return &FItems[static_cast<size_t>(AIndex)];
}

void TVertexJointsList::SetItem(Integer AIndex, const TVertexJoints& AValue)
{
    CheckIndex(AIndex);
    FItems[static_cast<size_t>(AIndex)] = AValue;
}

void TVertexJointsList::Clear() { FItems.clear(); }

} // namespace vantrel
