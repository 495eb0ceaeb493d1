// glTF skins and animations.
#include "lib/formats/gltf/gltf_model_util.h"

namespace vantrel {

// ------------------------------------------------------------------------ definitions

void TGLTFMesh::AddJointsSource(Integer AIndex, std::vector<TVector4US> AData)
{
    if (AIndex < 0 || AIndex > 15) return;
    if (FJoints.size() <= size_t(AIndex)) FJoints.resize(size_t(AIndex) + 1);
    FJoints[size_t(AIndex)] = std::move(AData);
}

void TGLTFMesh::AddWeightsSource(Integer AIndex, std::vector<TVector3D> AData)
{
    if (AIndex < 0 || AIndex > 15) return;
    if (FWeights.size() <= size_t(AIndex)) FWeights.resize(size_t(AIndex) + 1);
    FWeights[size_t(AIndex)] = std::move(AData);
}

void TGLTFJointRef::ApplyBindPose(const TSkinDef* ASkin)
{
    if (!ASkin) {
        SetInvBindMatrix(TMatrix3D::Identity());
        return;
    }
    const Integer index = ASkin->GetJointIndex(Id());
    if (index < 0) {
        fmx::Log.d("failed to apply bind pose - joint %s in linked list not found", {Id()});
        return;
    }
    // The file's inverse bind matrix of the joint when it has one; the rest pose otherwise.
    const auto* skin = dynamic_cast<const TGLTFSkin*>(ASkin);
    const auto* joint = dynamic_cast<const TGLTFJoint*>(Joint());
    if (skin && joint) {
        const auto at = std::find(skin->FJointIds.begin(), skin->FJointIds.end(), joint->NodeIndex);
        const size_t pos = size_t(at - skin->FJointIds.begin());
        if (at != skin->FJointIds.end() && pos < skin->BindPoses().size()) {
            SetInvBindMatrix(skin->BindPoses()[pos]);
            return;
        }
    }
    SetInvBindMatrix(joint ? joint->GlobalTransform.Inverse() : TMatrix3D::Identity());
}

void TGLTFJointRef::LinkSubJoints(TControllerDef* ACtrl)
{
    auto* skin = ACtrl ? dynamic_cast<TGLTFSkin*>(ACtrl->Skin()) : nullptr;
    ApplyBindPose(skin);
    Indices.clear();
    Weights.clear();
    if (skin) skin->GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

void TGLTFSkin::GetAffectedJointVerticesAndWeights(
    const TJointRefDef* AJoint, TIntegerArray& AVertices, TSingleArray& AWeights) const
{
    AVertices.clear();
    AWeights.clear();
    try {
        if (!AJoint) Fail("joint reference not assigned");
        if (!AJoint->Joint()) Fail("joint not assigned");
        if (GetJointIndex(AJoint->Id()) < 0) Fail("joint reference not found in skin");
        TTransformDef* target = Target();
        if (!target) Fail("linked skin mesh not found");
        if (const auto* mesh = dynamic_cast<const TGLTFMesh*>(target)) {
            if (mesh->Weights().empty() || mesh->Joints().empty()) Fail("List index out of bounds (0)");
            const auto& weights = mesh->Weights()[0];
            const auto& joints = mesh->Joints()[0];
            if (joints.size() < weights.size())
                Fail("joint set 0 of mesh " + mesh->Id() + " is shorter than its weight set 0 (" +
                    std::to_string(joints.size()) + " < " + std::to_string(weights.size()) + ")");
            const auto* joint = dynamic_cast<const TGLTFJoint*>(AJoint->Joint());
            const Integer node = joint ? joint->NodeIndex : -1;
            // JOINTS values index the skin's "joints" list, whose entries are node indices.
            for (size_t j = 0; j < weights.size(); ++j) {
                const float w[4] = {weights[j].X, weights[j].Y, weights[j].Z, weights[j].W};
                for (int k = 0; k < 4; ++k) {
                    const size_t v = joints[j][k];
                    if (v < FJointIds.size() && FJointIds[v] == node && w[k] > 0.f) {
                        AVertices.push_back(Integer(j));
                        AWeights.push_back(w[k]);
                        break;
                    }
                }
            }
        } else if (!dynamic_cast<const TModelDef*>(target)) {
            Fail(std::string("linked skin mesh is not a valid gltf mesh, but a ") + target->ClassName() + " instead");
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        Fail("failed to get affected vertices and weights - " + e.Message());
    }
}

void TGLTFSkin::LinkJoints(TGLTFModel* AModel)
{
    try {
        for (const Integer index : FJointIds) {
            auto* node = dynamic_cast<TGLTFJointNode*>(AModel->NodeAt(index));
            if (!node) Fail("node is not a joint-node");
            // The joint made for this skin's armature (a node may be a joint of several skins).
            const auto found = FNodeJoints.find(index);
            TGLTFJoint* joint = found != FNodeJoints.end() ? found->second : nullptr;
            if (!joint) Fail("joint node do not built a joint def already");
            auto* ref = dynamic_cast<TGLTFJointRef*>(LinkJoint(joint, &MakeJointRef));
            if (ref) ref->LinkSubJoints(Controller());
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        Fail("failed to link joints to skin - " + e.Message());
    }
}

void TGLTFModel::ReadSkins()
{
    const TJSONArray* skins = ArrayMember(*FJSON, "skins");
    if (!skins) return;
    for (int i = 0; i < skins->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*skins, i);
        std::string name;
        if (!StringMember(entry, "name", name)) name = Id() + "_Skin" + std::to_string(i);
        auto armature = std::make_unique<TArmatureDef>(this);
        armature->SetId(Id() + "_Armature" + std::to_string(i));
        TArmatureDef* arm = AddArmature(std::move(armature));
        auto controller = std::make_unique<TControllerDef>(this);
        controller->SetId(arm->Id() + "_Controller" + std::to_string(i));
        TControllerDef* ctrl = AddController(std::move(controller));
        arm->AddController(ctrl);
        auto skin = std::make_unique<TGLTFSkin>(ctrl, this);
        skin->SetId(name);
        int64_t v = 0;
        if (IntMember(entry, "inverseBindMatrices", v)) {
            if (v < 0 || size_t(v) >= FAccessors.size())
                Fail("\"inverseBindMatrices\" accessor " + std::to_string(v) + " not found");
            skin->BindPoses() = FAccessors[size_t(v)]->AsMatrix3DArray();
        }
        if (const TJSONArray* joints = ArrayMember(entry, "joints"))
            for (const auto& j : *joints)
                skin->FJointIds.push_back(ToInteger(int64_t(fmx::JSONCast<TJSONNumber>(j.get()).AsDouble())));
        // A skin that names no skeleton root has none.
        skin->FSkeletonId = IntMember(entry, "skeleton", v) ? ToInteger(v) : -1;
        ctrl->SetSkin(std::move(skin));
    }
}

void TGLTFModel::LinkSkins()
{
    if (FScene) FScene->DoPostLinking(*FCache, this);
    if (!Controllers()) return;
    for (size_t i = 0; i < Controllers()->size(); ++i) {
        TControllerDef* ctrl = (*Controllers())[i].get();
        auto* skin = dynamic_cast<TGLTFSkin*>(ctrl->Skin());
        if (!skin) Fail("failed to post link joints to skin - controller skin not set");
        skin->LinkJoints(this);
    }
}

void TGLTFModel::ReadAnimations()
{
    const TJSONArray* animations = ArrayMember(*FJSON, "animations");
    if (!animations) return;
    for (int i = 0; i < animations->Count(); ++i) ReadAnimation(ObjectAt(*animations, i));
}

void TGLTFModel::ReadAnimation(const TJSONObject& AValue)
{
    const TJSONValue* channelsValue = AValue.GetValue("channels");
    if (!channelsValue || channelsValue->Kind() != TJSONKind::Array) Fail("missing channel list in animation");
    const TJSONValue* samplersValue = AValue.GetValue("samplers");
    if (!samplersValue || samplersValue->Kind() != TJSONKind::Array) Fail("missing sampler list in animation");
    const auto& channels = static_cast<const TJSONArray&>(*channelsValue);
    const auto& samplers = static_cast<const TJSONArray&>(*samplersValue);
    TAnimationDef* anim = AddAnimation(std::make_unique<TAnimationDef>(this));
    anim->SetId(Id() + "_anim" + std::to_string(Animations()->size()));
    std::vector<TAnimationStageDef*> stages(FNodes.size(), nullptr);
    std::map<const TAnimationStageDef*, TGLTFMeshNode*> meshStages;

    for (int c = 0; c < channels.Count(); ++c) {
        const TJSONObject& channel = ObjectAt(channels, c);
        const TJSONObject* target = ObjectMember(channel, "target");
        if (!target) Fail("invalid channel target object");
        const TJSONValue* nodeValue = target->GetValue("node");
        if (!nodeValue) continue;
        int64_t nodeIndex = -1;
        if (!IntMember(*target, "node", nodeIndex) || nodeIndex < 0 || size_t(nodeIndex) >= FNodes.size())
            Fail("invalid node index for channel target");
        std::string path;
        if (!StringMember(*target, "path", path)) Fail("invalid channel target path");
        const std::string upper = Upper(path);
        std::string mapped;
        if (upper == "TRANSLATION")
            mapped = "Position.Point";
        else if (upper == "SCALE")
            mapped = "Scale.Point";
        else if (upper == "ROTATION")
            mapped = "Quaternion";
        else if (upper == "WEIGHTS") {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> interpolation target path \"weights\" not supported in Vantrel3D - skipped channel", path);
            continue;
        } else {
            Fail("unknown interpolation target path \"" + path + "\"");
        }
        auto* jointNode = dynamic_cast<TGLTFJointNode*>(FNodes[size_t(nodeIndex)]);
        // A mesh node moves the mesh made for it (a skinned one is placed by its joints).
        auto* meshNode = dynamic_cast<TGLTFMeshNode*>(FNodes[size_t(nodeIndex)]);
        if (meshNode && (dynamic_cast<TGLTFSkinMeshNode*>(meshNode) || !meshNode->FMeshDef)) meshNode = nullptr;
        if (!jointNode && !meshNode) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> invalid target node - only joint and mesh nodes are animated - skipped channel",
                "node " + std::to_string(nodeIndex));
            continue;
        }
        if (jointNode && !jointNode->FJointDef) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                fmx::Format(
                    "<WARNING> skipping animation stage index \"%d\" reference empty for \"%s\" - skipped channel",
                    {nodeIndex, jointNode->Name()}),
                jointNode->Name());
            continue;
        }
        int64_t samplerIndex = 0;
        if (!IntMember(channel, "sampler", samplerIndex) || samplerIndex < 0 || samplerIndex >= samplers.Count())
            Fail("invalid channel sampler index");
        const TJSONObject& sampler = ObjectAt(samplers, int(samplerIndex));

        int64_t input = 0, output = 0;
        if (!IntMember(sampler, "input", input)) Fail("invalid sampler input index");
        if (input < 0 || size_t(input) >= FAccessors.size())
            Fail("\"input\" accessor " + std::to_string(input) + " not found");
        const TGLTFAccessor& in = *FAccessors[size_t(input)];
        if (in.Component != TGLTFComponentType::ctFloat) Fail("invalid \"input\" accessor type");
        std::vector<float> times = in.AsFloatArray();
        if (!IntMember(sampler, "output", output)) Fail("invalid sampler output index");
        if (output < 0 || size_t(output) >= FAccessors.size())
            Fail("\"output\" accessor " + std::to_string(output) + " not found");
        const TGLTFAccessor& out = *FAccessors[size_t(output)];
        if (out._Type != TGLTFDataType::dtVec3 && out._Type != TGLTFDataType::dtVec4)
            Fail("invalid \"output\" accessor type - invalid datatype");
        if (out.Component != TGLTFComponentType::ctFloat) Fail("unsupported sampler value component type");
        std::string interpolationText;
        StringMember(sampler, "interpolation", interpolationText);
        interpolationText = Upper(interpolationText);
        const TInterpolationType interpolation = interpolationText == "STEP" ? TInterpolationType::Quadratic
            : interpolationText == "CUBICSPLINE"                             ? TInterpolationType::Cubic
                                                                             : TInterpolationType::Linear;
        // Cubic-spline keys hold (in-tangent, value, out-tangent): the value is the middle one.
        const bool cubic = interpolationText == "CUBICSPLINE";
        auto pick = [&](const auto& AValues) {
            std::remove_cvref_t<decltype(AValues)> r;
            if (!cubic) return AValues;
            for (size_t k = 1; k < AValues.size(); k += 3) r.push_back(AValues[k]);
            return r;
        };
        if (times.empty()) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> animation sampler without keys - skipped channel",
                "sampler " + std::to_string(samplerIndex));
            continue;
        }
        const float duration = times.back();
        // A track that ends at time 0 keeps its times (no division by zero).
        if (duration != 0.f)
            for (float& t : times) t /= duration;
        const TAnimationKeyInterpolationDynArray kinds(times.size(), interpolation);

        TAnimationStageDef*& stage = stages[size_t(nodeIndex)];
        if (!stage) {
            auto s = std::make_unique<TAnimationStageDef>(anim);
            s->SetId(anim->Id() + "_Stage" + std::to_string(nodeIndex));
            if (meshNode) {
                s->SetReference(meshNode->FMeshDef);
                s->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
            } else {
                s->SetReference(jointNode->FJointDef);
            }
            stage = anim->AddStage(std::move(s));
            if (meshNode) meshStages[stage] = meshNode;
        }
        std::unique_ptr<TCustomInterpolatorDef> inter;
        if (out._Type == TGLTFDataType::dtVec3) {
            auto p = std::make_unique<TPoint3DInterpolatorDef>(stage);
            const auto values = pick(out.AsVec3FArray());
            if (values.empty()) Fail("animation sampler output holds no values");
            p->AddKeys(times, values, kinds);
            inter = std::move(p);
        } else {
            auto q = std::make_unique<TQuaternion3DInterpolatorDef>(stage);
            const auto values = pick(out.AsQ3DFArray());
            if (values.empty()) Fail("animation sampler output holds no values");
            q->AddKeys(times, values, kinds);
            inter = std::move(q);
        }
        inter->Path = mapped;
        inter->Duration = duration;
        TCustomDef* added = stage->AddInterpolator(std::move(inter));
        added->SetId(stage->Id() + "_Inter" + std::to_string(stage->Interpolators().size()));
    }
    // A mesh node's key is its whole local matrix (the channel's values, the node's own for a
    // property without a channel: scaled, turned, moved), taken into the space the mesh's
    // definition hangs in, as its rest transform is.
    anim->UnifyInterpolators(
        {}, [&](TAnimationStageDef* AStage, Single& AKey, TMatrix3D& AMatrix, TInterpolationType&) {
            auto it = meshStages.find(AStage);
            if (it == meshStages.end()) return;
            TGLTFMeshNode* node = it->second;
            TPoint3D t = node->FTranslation, s = node->FScale;
            TQuaternion3D q = node->FRotation;
            for (const auto& d : AStage->Interpolators()) {
                auto* inter = static_cast<TCustomInterpolatorDef*>(d.get());
                if (auto* p = dynamic_cast<TPoint3DInterpolatorDef*>(inter)) {
                    if (p->Path == "Position.Point")
                        t = SampleKeys(*p, AKey, t);
                    else if (p->Path == "Scale.Point")
                        s = SampleKeys(*p, AKey, s);
                } else if (auto* r = dynamic_cast<TQuaternion3DInterpolatorDef*>(inter)) {
                    q = SampleKeys(*r, AKey, q);
                }
            }
            const TMatrix3D parent = node->Parent() ? node->Parent()->GetGlobalTransformation() : TMatrix3D::Identity();
            const auto* ownerMesh = dynamic_cast<const TGLTFMesh*>(node->FMeshDef->GetOwner());
            const TMatrix3D above = ownerMesh ? parent * ownerMesh->GlobalTransform().Inverse() : parent;
            AMatrix =
                TMatrix3D::CreateScaling(s) * q.Normalize().ToMatrix3D() * TMatrix3D::CreateTranslation(t) * above;
        });
}

} // namespace vantrel
