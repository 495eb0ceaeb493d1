/*
 * Converts humanoid and joint elements into an armature with a skinned joint hierarchy. The
 * humanoid builds armature, controller and skin and puts the controller into the cache, where each
 * joint without USE picks it up. Attributes are kept in the nodes while the document is read and
 * reach the definitions only in ToDefinition. A joint passes its own definition to its children as
 * their parent, so it is attached and linked to the skin before they are converted.
 */
#include "lib/formats/x3d/x3d_hanim.h"

#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>

namespace vantrel {

TCustomDef* TVantrelX3DHAnimHumanoid::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    auto* model = dynamic_cast<TModelDef*>(ADef);
    if (!model) ThrowReaderError("HAnimHumanoid \"" + DEF() + "\" stands inside another humanoid or joint");
    const std::string def = DEF();
    auto armatureMade = std::make_unique<TArmatureDef>(model);
    armatureMade->SetId(def);
    TArmatureDef* armature = model->AddArmature(std::move(armatureMade));

    auto controllerMade = std::make_unique<TControllerDef>(nullptr);
    controllerMade->SetId("Ctrl_" + def);
    TControllerDef* controller = model->AddController(std::move(controllerMade));
    armature->AddController(controller);
    ACache.SetController(controller);

    auto skin = std::make_unique<TSkinDef>(controller);
    skin->SetId("Skin_" + def);
    controller->SetSkin(std::move(skin));

    // The children come last: joints take the armature from ADef and the skin from the cached
    // controller, so both must be in place.
    ChildrenToDefinition(ACache, armature);
    return armature;
}

TVantrelX3DHAnimJoint::TVantrelX3DHAnimJoint(
    TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName)
    : TVantrelX3DTransform(ADocument, AParent, ANamespace, AName)
{
    // Both pointers are looked up once, in the tree as it stands at construction; FShape stays
    // null when the humanoid holds no shape yet.
    FHumanoid = searchUpwardsForNode<TVantrelX3DHAnimHumanoid>();
    if (FHumanoid) FShape = FHumanoid->find<TVantrelX3DShape>();
}

TVector3D TVantrelX3DHAnimJoint::LimitOrientation() const
{
    const TSingleArray v = X3DFloats(attribute_raw("limitOrientation"));
    // Fewer than four numbers give four zeros, not a partly filled vector: "0 0 1" becomes (0, 0,
    // 0, 0).
    return v.size() >= 4 ? TVector3D(v[0], v[1], v[2], v[3]) : TVector3D(0, 0, 0, 0);
}

void TVantrelX3DHAnimJoint::SetCenter(const TPoint3D& AValue)
{
    FTranslation = AValue;
    UpdateTransformation();
}

void TVantrelX3DHAnimJoint::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DTransform::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    const std::string& v = AAttr->getRawValue();
    // A malformed index raises the reader's error, but a malformed weight reads as 0 and keeps its
    // place: "0.5 x 0.25" still gives three weights.
    if (n == "skincoordindex")
        FSkinCoordIndex = X3DInts(v, AAttr->name());
    else if (n == "skincoordweight")
        FSkinCoordWeight = X3DFloats(v);
    else if (n == "llimit")
        FLLimit = X3DFloats(v);
    else if (n == "ulimit")
        FULimit = X3DFloats(v);
    else if (n == "containerfield" && v == "skeleton" && FHumanoid) {
        FHumanoid->setSkeleton(this);
        FIsSkeletonRoot = true;
    }
}

TCustomDef* TVantrelX3DHAnimJoint::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    auto* parentJoint = dynamic_cast<TJointDef*>(ADef);
    TArmatureDef* armature = parentJoint ? parentJoint->Armature() : dynamic_cast<TArmatureDef*>(ADef);
    // A parent joint that has no armature passes this test and is caught by the armature checks
    // below.
    if (!parentJoint && !armature) ThrowReaderError("TVantrelX3DHAnimJoint.ToDefinition: unexpected definition");

    if (!Use().empty()) {
        if (!armature) ThrowReaderError("failed to find joint - parent armature not set");
        // Joints enter the armature as they are converted, so the one referred to must come
        // earlier in the walk. No second joint reference is made for it.
        TJointDef* joint = armature->FindJointById(Use());
        if (!joint) ThrowReaderError("failed to link joint with armature - joint " + Use() + " not found");
        return joint;
    }
    TControllerDef* controller = ACache.Controller();
    TSkinDef* skin = controller ? controller->Skin() : nullptr;
    if (!armature || !skin) ThrowReaderError("TVantrelX3DHAnimJoint.ToDefinition: unexpected definition");

    // Joints are found by id among their siblings: a second one of the same id would be lost.
    std::string id = DEF();
    if (id.empty()) id = _Name();
    if (armature->FindJointById(id))
        ThrowReaderError("HAnimJoint \"" + id + "\" defined twice in humanoid \"" + armature->Id() + "\"");

    auto made = std::make_unique<TJointDef>(armature);
    made->SetId(id);
    TJointDef* joint = made.get();
    if (parentJoint) {
        joint->SetParent(parentJoint);
        parentJoint->AddJoint(std::move(made));
    } else if (!armature->Root()) {
        armature->SetRoot(std::move(made));
    } else {
        // A further top-level joint: kept by the armature's tree, linked like the others.
        armature->AddChild(std::move(made));
    }

    // Read before this joint is linked: only the first joint converted becomes the skin's
    // skeleton.
    const bool first = skin->Skeletons().empty();
    auto ref = std::make_unique<TJointRefDef>(joint, controller, false);
    ref->Weights = FSkinCoordWeight;
    ref->Indices = FSkinCoordIndex;
    // Weight i belongs to index i, so a surplus has no partner: 5 weights for 4 indices lose the
    // fifth.
    if (ref->Weights.size() != ref->Indices.size()) {
        const size_t n = std::min(ref->Weights.size(), ref->Indices.size());
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::ClampedValue,
            fmx::Format("<WARNING> HAnimJoint \"%s\": %d skin weights for %d indices, both cut to %d",
                {id, Int64(ref->Weights.size()), Int64(ref->Indices.size()), Int64(n)}),
            id);
        ref->Weights.resize(n);
        ref->Indices.resize(n);
    }
    ref->LowerLimit = FLLimit;
    ref->UpperLimit = FULimit;
    // Without an explicit matrix the reference keeps its own default, not this node's identity.
    if (InvBindMatrixAvailable()) ref->SetInvBindMatrix(FInvBindMatrix);
    TJointRefDef* linked = skin->LinkJoint(std::move(ref));
    if (first) skin->AddSkeleton(linked);

    ChildrenToDefinition(ACache, joint);
    return joint;
}

} // namespace vantrel
