/*
 * Builds the tree of a model's nodes and moves it to and from JSON. A node owns its children
 * through FChildren and points back to its parent through FOwner, which it does not own; the two
 * links are set by separate calls, and matrices, model lookup and cycle tests follow FOwner.
 * FromJSON reads a node's own values first and its children last, and CreateTransformDefByType
 * picks the class of each child from its type text. Segments, groups and mesh instances add their
 * own fields to this, and the date helpers at the end serve the group's timestamp.
 */
#include "lib/defs/transform_def.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/core/dateutils.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cassert>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONNull;
using fmx::TJSONObject;
using fmx::TJSONValue;

namespace {

// Gives null both for null and for an owner of another kind, which is what ends the walks up the
// owner chain.
const TTransformDef* AsTransform(const TCustomDef* ADef) { return dynamic_cast<const TTransformDef*>(ADef); }

} // namespace

// ---------------------------------------------------------------- TTransformDef

TTransformDef::TTransformDef(TCustomDef* AOwner)
{
    // Not the virtual AssignOwner: a subclass is not constructed yet.
    FOwner = AOwner;
    // A copy of the id at this moment; a later change of the owner's id does not reach it. No
    // cycle test is needed, as a node under construction has nothing below it.
    FOwnerId = AOwner ? AOwner->Id() : std::string();
}

TTransformDef::~TTransformDef()
{
    // Children go first, while this node's other members still exist, because each child may hold
    // a pointer back to it.
    FChildren.reset();
    delete FProperties.exchange(nullptr);
}

// Makes the bag on first use without a lock, so const callers on several threads may call it. The
// node owns the bag and frees it in the destructor.
TProperties* TTransformDef::Properties() const
{
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the finished bag.
    TProperties* bag = FProperties.load(std::memory_order_acquire);
    if (bag) return bag;
    // Two first uses at once keep the bag that came first.
    auto made = std::make_unique<TProperties>();
    // On success the node takes the new bag over. On failure the exchange has loaded the other
    // thread's pointer into bag, which is returned, and made frees the spare one.
    if (FProperties.compare_exchange_strong(bag, made.get(), std::memory_order_acq_rel)) return made.release();
    return bag;
}

// Changes the upward link and nothing else: neither the old nor the new owner's child list is
// touched. The walk starts at AOwner itself, so a node cannot own itself either. If A owns B and B
// owns C, giving A the owner C walks C, B, A and raises, with the old owner still in place.
void TTransformDef::AssignOwner(TCustomDef* AOwner)
{
    for (const TCustomDef* p = AOwner; p;) {
        if (p == this)
            throw fmx::EInvalidOperation(
                fmx::Format("owner \"%s\" of \"%s\" would make the definition tree cyclic", {AOwner->Id(), FId}));
        const TTransformDef* t = AsTransform(p);
        p = t ? t->FOwner : nullptr;
    }
    FOwner = AOwner;
    FOwnerId = AOwner ? AOwner->Id() : std::string();
}

// Raises when the owner is no transform; GetOwnerRef returns such an owner without a cast.
TTransformDef* TTransformDef::GetOwner() const
{
    if (!FOwner) return nullptr;
    auto* t = dynamic_cast<TTransformDef*>(FOwner);
    if (!t) throw fmx::EInvalidCast("Invalid class typecast");
    return t;
}

void TTransformDef::SetOwner(TTransformDef* AValue) { AssignOwner(AValue); }

TCustomDef* TTransformDef::GetOwnerRef() const { return FOwner; }

void TTransformDef::SetOwnerRef(TCustomDef* AValue) { AssignOwner(AValue); }

// Copies are told apart by a suffix: with FCopyCount at 2 the name ends in "_Copy2", and at 0
// nothing is added.
std::string TTransformDef::GetQualifiedComponentName() const
{
    std::string name = MakeUniqueComponentName(nullptr, FId);
    if (FCopyCount > 0) name += "_Copy" + std::to_string(FCopyCount);
    return name;
}

// Having an owner is enough to count as kept, whatever the base class says.
bool TTransformDef::IsKept() const { return TCustomDef::IsKept() || FOwner; }

// Finds the nearest model above, starting at the owner. The node itself is not tested, which is
// why ReadChildArray also asks whether this is a model.
TModelDef* TTransformDef::GetModel() const
{
    if (!FOwner) return nullptr;
    if (auto* model = dynamic_cast<TModelDef*>(FOwner)) return model;
    if (auto* t = dynamic_cast<TTransformDef*>(FOwner)) return t->GetModel();
    return nullptr;
}

// Takes the child over and returns its index, or -1 for null. FOwner of the child is not set here,
// so build the child with this node as its owner or call AssignOwner.
Integer TTransformDef::AddChild(std::unique_ptr<TTransformDef> ATransform)
{
    if (!ATransform) return -1;
    assert(!IsChild(ATransform.get()) && "a listed child has one owner already");
    if (!FChildren) FChildren = std::make_unique<TTransformDefList>();
    ATransform->SetKept(true);
    FChildren->push_back(std::move(ATransform));
    return static_cast<Integer>(FChildren->size() - 1);
}

// A raw pointer cannot hand over ownership, so this overload adds nothing: null or a child already
// listed gives -1, and any other node raises.
Integer TTransformDef::AddChild(TTransformDef* AListed)
{
    if (!AListed || IsChild(AListed)) return -1;
    throw fmx::EInvalidOperation(
        fmx::Format("\"%s\" is not a child of \"%s\": a new child is added with its ownership", {AListed->Id(), FId}));
}

// Compares addresses among the direct children; deeper descendants do not count.
bool TTransformDef::IsChild(const TTransformDef* ATransform) const
{
    if (!FChildren || !ATransform) return false;
    return std::any_of(FChildren->begin(), FChildren->end(), [&](const auto& c) { return c.get() == ATransform; });
}

// A pointer that is not a direct child changes nothing. Otherwise the child and all it owns are
// freed on return, so pointers into that subtree end here.
void TTransformDef::RemoveChild(TTransformDef* ATransform)
{
    // Taken out of the list before it is freed, so that its destructor never sees itself listed.
    std::unique_ptr<TTransformDef> child = ExtractChild(ATransform);
}

// Hands the child to the caller, or null if it is not a direct child. Later siblings move down one
// index, and the child's FOwner is left as it was.
std::unique_ptr<TTransformDef> TTransformDef::ExtractChild(TTransformDef* ATransform)
{
    if (!FChildren || !ATransform) return nullptr;
    auto it = std::find_if(FChildren->begin(), FChildren->end(), [&](const auto& c) { return c.get() == ATransform; });
    if (it == FChildren->end()) return nullptr;
    std::unique_ptr<TTransformDef> child = std::move(*it);
    FChildren->erase(it);
    child->SetKept(false);
    return child;
}

// The children are moved to a local list first, so their destructors run when this node's list is
// already empty. The list object itself stays, and ToJSON goes on writing an empty array.
void TTransformDef::ClearChildren()
{
    if (!FChildren) return;
    TTransformDefList old;
    old.swap(*FChildren);
}

// Visits each child before its descendants. When AProc returns false, the loop over that one
// parent's children ends, but the loops above it go on, since the nested call reports nothing
// back.
void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc)
{
    if (!FChildren || !AProc) return;
    // Taken once, so children that AProc appends to this node are not visited in this walk.
    const size_t count = FChildren->size();
    for (size_t i = 0; i < count; ++i) {
        // A procedure may have removed children: stop rather than read past the list.
        if (!FChildren || i >= FChildren->size()) break;
        TTransformDef* child = (*FChildren)[i].get();
        if (!AProc(this, static_cast<Integer>(i), child)) break;
        if (ADeepTraverse) child->Traverse(true, AProc);
    }
}

namespace {

// The walk of Traverse(true, ...) with the id test, without a std::function call per node: a
// match ends the loop over its parent's children (its own are not visited), the enclosing
// loops go on, and the last match made wins.
void FindInChildren(const TTransformDefList* AChildren, std::string_view AId, TTransformDef*& AFound)
{
    if (!AChildren) return;
    // Allows references in the "#id" form: "#Box" has 4 characters and "Box" has 3, so the sizes
    // fit and "Box" is compared. An id that itself starts with "#" is met by the first test.
    const bool hash = !AId.empty() && AId[0] == '#';
    for (const auto& owned : *AChildren) {
        TTransformDef* child = owned.get();
        const std::string& id = child->Id();
        // The sizes first: most ids differ in length from the one looked for.
        if ((id.size() == AId.size() && fmx::SameText(AId, id)) ||
            (hash && id.size() + 1 == AId.size() && fmx::SameText(AId.substr(1), id))) {
            AFound = child;
            return;
        }
        // The loop continues whatever the nested call found. With children A and B that each hold
        // a node "X", the one under A is stored first and the one under B then replaces it, so
        // duplicate ids resolve to the later branch.
        FindInChildren(child->Children(), AId, AFound);
    }
}

} // namespace

// Searches below this node; its own id is not tested. Without a match the result is null, or an
// exception if AThrowException is set.
TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException)
{
    TTransformDef* found = nullptr;
    FindInChildren(FChildren.get(), AId, found);
    if (!found && AThrowException) fmx::RaiseFmt("transform with id \"%s\" not found", {AId});
    return found;
}

// Meshes share the child list with other nodes. A null mesh is dropped without notice, because the
// -1 is not passed on.
void TTransformDef::AddMesh(std::unique_ptr<TMeshDef> AMesh) { AddChild(std::move(AMesh)); }

// Multiplies down from the topmost transform: for A above B above C the result is A * B * C, with
// the node's own matrix on the right. Keep this order, as matrix products do not commute. Nothing
// is cached, so each call walks the whole owner chain.
TMatrix3D TTransformDef::GetAbsoluteTransformation() const
{
    const TTransformDef* owner = AsTransform(FOwner);
    if (!owner) return FTransform;
    return owner->GetAbsoluteTransformation() * FTransform;
}

// Returns the node's own matrix; the owners do not enter, unlike in GetAbsoluteTransformation.
TMatrix3D TTransformDef::EvaluateGlobalTransformation() const { return FTransform; }

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    // Written from the live owner, not from FOwnerId, so an owner id that was read but not
    // resolved goes out as null.
    if (FOwner)
        json->AddPair("Owner", FOwner->Id());
    else
        json->AddPair("Owner", std::make_unique<TJSONNull>());
    // Reads the pointer directly, because Properties() would create a bag just for writing.
    // Without a bag a temporary one writes its default values.
    if (const TProperties* bag = FProperties.load(std::memory_order_acquire))
        bag->ToJSON(json.get());
    else
        TProperties().ToJSON(json.get());
    json->AddPair("Transform", Matrix3DToStr(FTransform, nullptr, ' '));
    // A null list writes no key, while an empty list writes an empty array; FromJSON keeps the
    // same distinction.
    if (FChildren) {
        auto children = std::make_unique<TJSONArray>();
        children->Reserve(FChildren->size());
        for (const auto& c : *FChildren) children->AddElement(c->ToJSON());
        json->AddPair("Children", std::move(children));
    }
    return json;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // An owner given at construction wins, and the file's "Owner" is then ignored. Otherwise the
    // id is looked up in the model, and it stays in FOwnerId even when the lookup fails or the
    // owner is refused.
    if (!FOwner) {
        FOwnerId = ReadJSONString(AValue, "Owner", std::string());
        if (!FOwnerId.empty() && AModel) {
            TCustomDef* owner = AModel->FindDefById(FOwnerId);
            // An owner found below this node (or the node itself) would close a cycle: such a
            // file names no usable owner.
            bool cyclic = false;
            for (const TCustomDef* p = owner; p && !cyclic;) {
                cyclic = p == this;
                const TTransformDef* t = AsTransform(p);
                p = t ? t->FOwner : nullptr;
            }
            if (owner && !cyclic) FOwner = owner;
        }
    } else if (FOwnerId.empty()) {
        // Reached when the owner had no id yet at the time it was assigned.
        FOwnerId = FOwner->Id();
    }
    Properties()->FromJSON(AValue);
    // The current matrix is passed as the default, so a missing key leaves it unchanged.
    FTransform = ReadJSONMatrix3D(AValue, "Transform", FTransform);
    const TJSONValue* children = AValue ? AValue->GetValue("Children") : nullptr;
    // An empty array still stands for a child list, so that the node is written as it was read.
    if (dynamic_cast<const TJSONArray*>(children) && !FChildren) FChildren = std::make_unique<TTransformDefList>();
    // Done last, so that this node's own values are in place when children are built with it as
    // owner.
    ReadChildArray(AModel, children, "Children");
}

void TTransformDef::ReadChildArray(TModelDef* AModel, const TJSONValue* AArray, std::string_view AName)
{
    // A missing value or one that is not an array means no children and is no error.
    if (!dynamic_cast<const TJSONArray*>(AArray)) return;
    ForEachJSONChild(AArray, AName, [&](const TJSONObject& obj) {
        const std::string type = ReadJSONString(&obj, "Type", std::string());
        // Lights and cameras of a model belong to its lists (found and written there once);
        // the node stays their owner.
        if (GetModel() || dynamic_cast<TModelDef*>(this)) {
            // This route does not reach AddChild, so the light is not in FChildren as well.
            // Outside a model the light is built below as an ordinary child.
            if (type == "Vantrel.DefTypes.TLightDef") {
                TLightDef::Create(this)->FromJSON(AModel, &obj);
                return;
            }
            if (type == "Vantrel.DefTypes.TCameraDef") {
                TCameraDef::Create(this)->FromJSON(AModel, &obj);
                return;
            }
        }
        // The owner is passed at construction, so the child can reach the model through GetModel
        // while its own children are being read.
        std::unique_ptr<TTransformDef> child = CreateTransformDefByType(type, this);
        child->FromJSON(AModel, &obj);
        // Added after reading: if FromJSON raises, the smart pointer frees the child and no
        // half-read node stays in the list.
        AddChild(std::move(child));
    });
}

// The type text must match exactly. Any other text, the empty one included, gives a TMeshDef, so a
// new node class needs its own line here.
std::unique_ptr<TTransformDef> CreateTransformDefByType(std::string_view AType, TTransformDef* AOwner)
{
    if (AType == "Vantrel.DefTypes.TTransformDef") return std::make_unique<TTransformDef>(AOwner);
    if (AType == "Vantrel.DefTypes.TSegmentDef") return std::make_unique<TSegmentDef>(AOwner);
    if (AType == "Vantrel.DefTypes.TLightDef") return std::make_unique<TLightDef>(AOwner);
    if (AType == "Vantrel.DefTypes.TCameraDef") return std::make_unique<TCameraDef>(AOwner);
    if (AType == "Vantrel.DefTypes.TVertexGroupDef") return std::make_unique<TVertexGroupDef>(AOwner);
    // Armatures, joints and skins take an owner of their own kind in their constructors; read
    // as a child, the parent is their owner whatever its class.
    std::unique_ptr<TTransformDef> def;
    if (AType == "Vantrel.DefTypes.TArmatureDef")
        def = std::make_unique<TArmatureDef>(nullptr);
    else if (AType == "Vantrel.DefTypes.TJointDef")
        def = std::make_unique<TJointDef>(dynamic_cast<TArmatureDef*>(AOwner));
    else if (AType == "Vantrel.DefTypes.TSkinDef")
        def = std::make_unique<TSkinDef>(dynamic_cast<TControllerDef*>(AOwner));
    else
        return std::make_unique<TMeshDef>(AOwner);
    // The constructors above may have received null, for example a joint whose parent is no
    // armature. The object is complete by now, so this virtual call reaches the subclass's own
    // version, if it has one.
    def->AssignOwner(AOwner);
    return def;
}

// ---------------------------------------------------------------- TSegmentDef

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    // The id is written, not the target, so a reference that was not resolved still survives a
    // load and save.
    json->AddPair("Reference", FReferenceId);
    return json;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    FReferenceId = ReadJSONString(AValue, "Reference", std::string());
    // Looks among the nodes the model lists at this moment and does not raise. Without a match
    // FReference keeps its value and the id stays for writing.
    if (!FReferenceId.empty() && AModel) FReference = AModel->FindChildById(FReferenceId, false);
}

// ---------------------------------------------------------------- TGroupDef

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    if (!Author.empty()) json->AddPair("Author", Author);
    // Zero stands for no timestamp, so it is left out, as are the empty texts around it.
    if (Timestamp > 0) json->AddPair("Timestamp", DateTimeToDefText(Timestamp));
    if (!Version.empty()) json->AddPair("Version", Version);
    if (!License.empty()) json->AddPair("License", License);
    if (!Link.empty()) json->AddPair("Link", Link);
    if (!Descr.empty()) json->AddPair("Descr", Descr);
    return json;
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    Author = ReadJSONString(AValue, "Author", std::string());
    // A missing key yields this text, whose month 0 is no date, so Timestamp becomes 0. A key with
    // empty text is different: it leaves Timestamp as it was.
    const std::string stamp = ReadJSONString(AValue, "Timestamp", "0000-00-00 00:00:00");
    if (!stamp.empty()) {
        double t = 0;
        Timestamp = TryDefTextToDateTime(stamp, t) ? t : 0;
    }
    Version = ReadJSONString(AValue, "Version", std::string());
    License = ReadJSONString(AValue, "License", std::string());
    Link = ReadJSONString(AValue, "Link", std::string());
    Descr = ReadJSONString(AValue, "Descr", std::string());
}

// ---------------------------------------------------------------- TMeshInstanceDef

std::unique_ptr<TJSONObject> TMeshInstanceDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    // The mesh is written as an id alone, and without a mesh the key is left out.
    if (FMeshRef) json->AddPair("MeshRef", FMeshRef->Id());
    json->AddPair("Position", Point3DToStr(Position, ' '));
    json->AddPair("Scale", Point3DToStr(Scale, ' '));
    json->AddPair("RotationAngle", Point3DToStr(RotationAngle, ' '));
    json->AddPair("RotationCenter", Point3DToStr(RotationCenter, ' '));
    return json;
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    Position = ReadJSONPoint3D(AValue, "Position", TPoint3D());
    Scale = ReadJSONPoint3D(AValue, "Scale", TPoint3D());
    RotationAngle = ReadJSONPoint3D(AValue, "RotationAngle", TPoint3D());
    RotationCenter = ReadJSONPoint3D(AValue, "RotationCenter", TPoint3D());
}

// ---------------------------------------------------------------- date-time text

std::string DateTimeToDefText(double AValue) { return fmx::FormatDateTime("yyyy-mm-dd hh:nn:ss", AValue); }

// Accepts the one layout DateTimeToDefText writes, 19 characters such as "2024-03-05 07:08:09". On
// failure it returns false and leaves AValue untouched.
bool TryDefTextToDateTime(std::string_view AText, double& AValue)
{
    // Does no bounds check of its own, so it may run only after the length test below. Signs and
    // blanks are refused, as each character must be a digit.
    auto digits = [&](size_t pos, size_t count, int& value) {
        value = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            if (AText[i] < '0' || AText[i] > '9') return false;
            value = value * 10 + (AText[i] - '0');
        }
        return true;
    };
    if (AText.size() != 19 || AText[4] != '-' || AText[7] != '-' || AText[10] != ' ' || AText[13] != ':' ||
        AText[16] != ':')
        return false;
    int y, mo, d, h, mi, sec;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi) ||
        !digits(17, 2, sec))
        return false;
    // The whole part counts days and the fraction is the time of day, even for negative values.
    // For 29 December 1899 at 06:00 the date is -1 and the time 0.25, so the result must be -1.25;
    // a plain sum of -0.75 would mean 18:00 on the 30th.
    fmx::TDateTime date = 0, time = 0;
    // Ranges are tested here, so a well-formed text with month 13 fails at this point.
    if (!fmx::TryEncodeDate(y, mo, d, date) || !fmx::TryEncodeTime(h, mi, sec, 0, time)) return false;
    // Before 30 December 1899 the time of day still counts forward from midnight.
    AValue = date < 0 ? date - time : date + time;
    return true;
}

} // namespace vantrel
