// Skins with their joints, and the skeleton and node animations.
#include "lib/formats/gltf/gltf_model_util.h"

namespace vantrel {

using namespace gltf_detail;

namespace {

// The components of a key value, and back.
std::array<float, 4> Parts(const TPoint3D& A) { return {A.X, A.Y, A.Z, 0}; }
// Order is X, Y, Z, then the real part; FromParts reads index 3 back as the real part.
std::array<float, 4> Parts(const TQuaternion3D& A) { return {A.ImagPart.X, A.ImagPart.Y, A.ImagPart.Z, A.RealPart}; }
// T can't be deduced from the array, so callers name it, and just the two specializations below
// have a body.
template <class T> T FromParts(const std::array<float, 4>& A);
template <> TPoint3D FromParts<TPoint3D>(const std::array<float, 4>& A) { return TPoint3D(A[0], A[1], A[2]); }
template <> TQuaternion3D FromParts<TQuaternion3D>(const std::array<float, 4>& A)
{
    // A curve or blend worked out part by part drifts off unit length, and a rotation needs a unit
    // quaternion, so it is scaled back here.
    return TQuaternion3D(TPoint3D(A[0], A[1], A[2]), A[3]).Normalize();
}

// A sampler's keys (times in seconds) as keys the player blends linearly (spherically for
// rotations), which is what LINEAR means. A STEP key holds its value until just before the
// next key; a CUBICSPLINE span (values held as in-tangent, value, out-tangent) is sampled from
// its Hermite curve at even steps.
template <class T> struct TTrack {
    // Runs parallel to Values, one time for each value. TrackValue searches it by bisection, so
    // the times have to ascend.
    std::vector<float> Times; // seconds
    std::vector<T> Values;
    // An empty track stands for a property without a channel; ReadAnimation then uses the node's
    // rest value.
    bool Empty() const { return Times.empty(); }
};

// Copies each key, then adds the extra keys of the span up to the next one. Any other kind, the
// empty text included, adds nothing and so blends linearly. The result holds at least one key or
// the call fails, which lets AddTrackKeys and TrackValue read the first and last key unchecked.
template <class T>
TTrack<T> SampledKeys(const std::vector<float>& ATimes, const std::vector<T>& AValues, const std::string& AKind)
{
    constexpr int CubicSteps = 8;
    const bool cubic = AKind == "CUBICSPLINE", step = AKind == "STEP";
    // Surplus times or values are dropped. A cubic key takes three values, so 4 times with 7
    // values give min(4, 7 / 3) = 2 keys.
    const size_t n = std::min(ATimes.size(), cubic ? AValues.size() / 3 : AValues.size());
    if (n == 0) Fail("animation sampler output holds no values");
    TTrack<T> track;
    const auto value = [&](size_t k) { return cubic ? AValues[3 * k + 1] : AValues[k]; };
    for (size_t k = 0; k < n; ++k) {
        track.Times.push_back(ATimes[k]);
        track.Values.push_back(value(k));
        // The last key has no span after it; leaving here keeps the reads at k + 1 inside the
        // arrays.
        if (k + 1 == n) break;
        const float t0 = ATimes[k], t1 = ATimes[k + 1], span = t1 - t0;
        // Written as a negation so that a NaN span is skipped too. Keys with equal or falling
        // times stay, but get nothing between them.
        if (!(span > 0)) continue;
        if (step) {
            // A second key with the same value squeezes the jump into the end of the span. A span
            // of 0.5 s gives min(0.005, 0.0001) = 0.0001 s; one of 0.001 s gives 0.00001 s, so the
            // 1% limit keeps the added key well after t0.
            track.Times.push_back(t1 - std::min(span * 0.01f, 1e-4f));
            track.Values.push_back(value(k));
        } else if (cubic) {
            // The curve leaves this key along its out-tangent and reaches the next along that
            // key's in-tangent. For k = 0 those are values 2 and 3, and the end points are values
            // 1 and 4.
            const auto p0 = Parts(AValues[3 * k + 1]), m0 = Parts(AValues[3 * k + 2]);
            const auto p1 = Parts(AValues[3 * (k + 1) + 1]), m1 = Parts(AValues[3 * (k + 1)]);
            // Both ends are keys of their own, so only the seven steps between them are added. A
            // span from 1 s to 3 s gets keys at 1.25, 1.5 and so on up to 2.75 s.
            for (int i = 1; i < CubicSteps; ++i) {
                const float f = float(i) / CubicSteps, f2 = f * f, f3 = f2 * f;
                std::array<float, 4> r{};
                // Tangents are rates per second, so span scales them to the curve's 0 to 1 range.
                // At f = 0.5 both end points weigh 0.5, and the tangents weigh 0.125 and -0.125
                // times span.
                for (size_t c = 0; c < 4; ++c)
                    r[c] = (2 * f3 - 3 * f2 + 1) * p0[c] + (f3 - 2 * f2 + f) * span * m0[c] +
                        (-2 * f3 + 3 * f2) * p1[c] + (f3 - f2) * span * m1[c];
                track.Times.push_back(t0 + span * f);
                track.Values.push_back(FromParts<T>(r));
            }
        }
    }
    return track;
}

// The track into AInter: its duration the last time, its key times fractions of it.
template <class T> void AddTrackKeys(TInterpolatorDef<T>& AInter, const TTrack<T>& ATrack)
{
    // Works on a copy, since the mesh pass of ReadAnimation reads the same track again in seconds.
    // Keys at 0.5, 1 and 2 s become 0.25, 0.5 and 1 with a Duration of 2.
    std::vector<float> times = ATrack.Times;
    const float duration = times.back();
    // A track that ends at time 0 keeps its times (no division by zero).
    if (duration != 0.f)
        for (float& t : times) t /= duration;
    AInter.AddKeys(times, ATrack.Values, TAnimationKeyInterpolationDynArray(times.size(), TInterpolationType::Linear));
    AInter.Duration = duration;
}

// A track's value at ASeconds: held before its first and after its last key, blended between.
TPoint3D TrackValue(const TTrack<TPoint3D>& ATrack, float ASeconds)
{
    const auto& t = ATrack.Times;
    if (ASeconds <= t.front()) return ATrack.Values.front();
    if (ASeconds >= t.back()) return ATrack.Values.back();
    // upper_bound finds the first key later than ASeconds, so k is the last one at or before it.
    // The returns above keep k and k + 1 in range, and t[k + 1] > t[k] keeps the division below
    // off zero. With keys at 0, 1 and 3 s, a time of 2 s gives k = 1 and f = 0.5.
    const size_t k = size_t(std::upper_bound(t.begin(), t.end(), ASeconds) - t.begin()) - 1;
    const float f = (ASeconds - t[k]) / (t[k + 1] - t[k]);
    return ATrack.Values[k] + (ATrack.Values[k + 1] - ATrack.Values[k]) * f;
}

// Expects unit quaternions and weighs them by sines of their shares of the angle, which turns at
// an even rate. With 60 degrees between the two, AF = 0.5 weighs each by sin 30 / sin 60, about
// 0.577.
std::array<float, 4> Slerp(std::array<float, 4> A, std::array<float, 4> B, float AF)
{
    double d = 0;
    for (size_t i = 0; i < 4; ++i) d += double(A[i]) * B[i];
    // A quaternion and its negative are the same rotation; flipping B on a negative dot product
    // takes the shorter way round.
    if (d < 0) {
        for (float& v : B) v = -v;
        d = -d;
    }
    double wa = 1 - AF, wb = AF;
    // Nearly equal inputs keep the linear weights, because sn goes to zero and the division would
    // blow up. The sum is then slightly off unit length, which FromParts corrects in TrackValue.
    if (d < 0.9995) {
        const double th = std::acos(std::min(1.0, d)), sn = std::sin(th);
        wa = std::sin((1 - AF) * th) / sn;
        wb = std::sin(AF * th) / sn;
    }
    std::array<float, 4> r{};
    for (size_t i = 0; i < 4; ++i) r[i] = float(wa * A[i] + wb * B[i]);
    return r;
}

TQuaternion3D TrackValue(const TTrack<TQuaternion3D>& ATrack, float ASeconds)
{
    const auto& t = ATrack.Times;
    if (ASeconds <= t.front()) return ATrack.Values.front();
    if (ASeconds >= t.back()) return ATrack.Values.back();
    // The span is found as for points, but the blend follows the arc; a straight blend of the
    // parts would turn at an uneven rate.
    const size_t k = size_t(std::upper_bound(t.begin(), t.end(), ASeconds) - t.begin()) - 1;
    const float f = (ASeconds - t[k]) / (t[k + 1] - t[k]);
    return FromParts<TQuaternion3D>(Slerp(Parts(ATrack.Values[k]), Parts(ATrack.Values[k + 1]), f));
}

// The turn, in degrees, between two rotations.
double TurnBetween(const TQuaternion3D& A, const TQuaternion3D& B)
{
    // The dot product of unit quaternions is the cosine of half the turn, hence the factor 2
    // below. A dot of 0.7071 gives 45 degrees, doubled to 90.
    const auto a = Parts(A.Normalize()), b = Parts(B.Normalize());
    double d = 0;
    for (size_t i = 0; i < 4; ++i) d += double(a[i]) * b[i];
    // fabs treats a quaternion and its negative as one rotation, so the result lies between 0 and
    // 180. min keeps a dot that rounding pushed above 1 from making acos return NaN.
    return 2 * std::acos(std::min(1.0, std::fabs(d))) * 180 / 3.14159265358979323846;
}

// The channels of one node, in seconds.
struct TNodeTracks {
    // ReadAnimation keeps one set per node, indexed like FNodes, for joints and other nodes alike.
    TTrack<TPoint3D> Translation, Scale;
    TTrack<TQuaternion3D> Rotation;
};

} // namespace

// ------------------------------------------------------------------------ definitions

void TGLTFMesh::AddJointsSource(Integer AIndex, std::vector<TVector4US> AData)
{
    // An index outside 0 to 15 is dropped without an error, which also bounds the resize below.
    if (AIndex < 0 || AIndex > 15) return;
    auto& joints = EditSkinSources().Joints;
    // Sets may come in any order: set 2 arriving first grows the list to three and leaves 0 and 1
    // empty. Giving an index again replaces its set.
    if (joints.size() <= size_t(AIndex)) joints.resize(size_t(AIndex) + 1);
    joints[size_t(AIndex)] = std::move(AData);
}

void TGLTFMesh::AddWeightsSource(Integer AIndex, std::vector<TVector3D> AData)
{
    // Same rules as for joints. Entry j of a weight set pairs with entry j of the joint set; their
    // lengths are compared later, when a skin collects its vertices.
    if (AIndex < 0 || AIndex > 15) return;
    auto& weights = EditSkinSources().Weights;
    if (weights.size() <= size_t(AIndex)) weights.resize(size_t(AIndex) + 1);
    weights[size_t(AIndex)] = std::move(AData);
}

// Sets the matrix that takes a vertex from the bind pose into the joint's space. If the skin does
// not list this reference, the matrix stays as it was and only the log tells of it.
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
        // BindPoses runs parallel to FJointIds, so the joint's place in that list picks its
        // matrix. With ids 4, 7 and 9, the joint of node 7 takes matrix 1. If there are too few
        // matrices, the rest pose below is used.
        const auto at = std::find(skin->FJointIds.begin(), skin->FJointIds.end(), joint->NodeIndex);
        const size_t pos = size_t(at - skin->FJointIds.begin());
        if (at != skin->FJointIds.end() && pos < skin->BindPoses().size()) {
            SetInvBindMatrix(skin->BindPoses()[pos]);
            return;
        }
    }
    // The inverse cancels the joint's own rest transform, so a model in its rest pose is not
    // deformed.
    SetInvBindMatrix(joint ? joint->GlobalTransform.Inverse() : TMatrix3D::Identity());
}

// Refreshes what this reference takes from the skin. Without a controller, or with a skin of
// another class, it ends with the identity matrix and empty lists.
void TGLTFJointRef::LinkSubJoints(TControllerDef* ACtrl)
{
    auto* skin = ACtrl ? dynamic_cast<TGLTFSkin*>(ACtrl->Skin()) : nullptr;
    ApplyBindPose(skin);
    Indices.clear();
    Weights.clear();
    if (skin) skin->GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

// Fills two parallel lists: a vertex this joint moves and, at the same place, its weight. Broken
// links and mismatched sets raise an error; a TModelDef as target leaves both lists empty without
// one.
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
            // Only set 0 of each is read, so a vertex has at most four influences.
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
                    // v comes from the file, so it is checked against the list before use. With
                    // FJointIds 4, 7 and 9, a slot holding 2 means node 9. Unused slots commonly
                    // hold joint 0 with weight 0; without the weight test they would match the
                    // first joint.
                    if (v < FJointIds.size() && FJointIds[v] == node && w[k] > 0.f) {
                        AVertices.push_back(Integer(j));
                        AWeights.push_back(w[k]);
                        // The first matching slot ends the search, so a vertex is listed once at
                        // most.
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

// Makes a reference for each listed node, in list order, and lets it collect its matrix and
// vertices. FNodeJoints must be filled beforehand: no joint is built here, and a node without one
// is an error.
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
            // LinkSubJoints looks the reference up in this skin by its id, so it has to follow
            // LinkJoint.
            if (ref) ref->LinkSubJoints(Controller());
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        Fail("failed to link joints to skin - " + e.Message());
    }
}

// Builds an armature, a controller and a skin for each entry, but notes the joints only as node
// indices; LinkSkins turns them into references later. The accessors must have been read by now,
// as the bind matrices come from them.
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
        // The order carries meaning: the bind matrices and the vertices' joint values both refer
        // to positions in this list.
        if (const TJSONArray* joints = ArrayMember(entry, "joints"))
            for (const auto& j : *joints)
                skin->FJointIds.push_back(ToInteger(ToInt64(fmx::JSONCast<TJSONNumber>(j.get()).AsDouble())));
        // A skin that names no skeleton root has none.
        skin->FSkeletonId = IntMember(entry, "skeleton", v) ? ToInteger(v) : -1;
        ctrl->SetSkin(std::move(skin));
    }
}

// The scene's own post-linking goes first, then each controller's skin. Keep that order, since
// LinkJoints fails on a node that has no joint in FNodeJoints.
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

// Works in passes over per-node tracks. Channels are read into tracks, and joints get their
// interpolators at once; joints then get still keys for properties without a channel; meshes below
// animated nodes get matrix keys; last, the interpolators are unified. Malformed channels raise an
// error, while unsupported ones are skipped with a warning.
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
    // stages and nodeTracks are indexed by node, so the channels of one joint meet in one stage.
    // jointStages leads back from a stage to its node for the still keys and the callback at the
    // end.
    std::vector<TAnimationStageDef*> stages(FNodes.size(), nullptr);
    std::vector<TNodeTracks> nodeTracks(FNodes.size());
    std::map<TAnimationStageDef*, TGLTFJointNode*> jointStages;

    for (int c = 0; c < channels.Count(); ++c) {
        const TJSONObject& channel = ObjectAt(channels, c);
        const TJSONObject* target = ObjectMember(channel, "target");
        if (!target) Fail("invalid channel target object");
        const TJSONValue* nodeValue = target->GetValue("node");
        // A channel that names no node is passed over; a node index that is present but out of
        // range is an error.
        if (!nodeValue) continue;
        int64_t nodeIndex = -1;
        if (!IntMember(*target, "node", nodeIndex) || nodeIndex < 0 || size_t(nodeIndex) >= FNodes.size())
            Fail("invalid node index for channel target");
        std::string path;
        if (!StringMember(*target, "path", path)) Fail("invalid channel target path");
        const std::string upper = Upper(path);
        // From here on the interpolator path also tells the kind of channel: it picks the value
        // type, the track and the interpolator class.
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
        // A node no skin made a joint of places meshes as any other node does.
        if (jointNode && !jointNode->FJointDef) jointNode = nullptr;
        // Any other node moves the meshes it places (see below).
        auto* placing = jointNode ? nullptr : dynamic_cast<TGLTFTransformNode*>(FNodes[size_t(nodeIndex)]);
        if (!jointNode && !placing) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> invalid target node - only nodes of the scene are animated - skipped channel",
                "node " + std::to_string(nodeIndex));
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
        // Tested before SampledKeys, which raises an error on zero keys; a sampler without times
        // thus costs only its channel.
        if (times.empty()) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> animation sampler without keys - skipped channel",
                "sampler " + std::to_string(samplerIndex));
            continue;
        }
        // Rotations need four parts and points three. A three-part rotation gives true != false
        // and fails, as does a four-part translation with false != true.
        if ((out._Type == TGLTFDataType::dtVec3) != (mapped != "Quaternion"))
            Fail("invalid \"output\" accessor type - invalid datatype");
        TNodeTracks& tracks = nodeTracks[size_t(nodeIndex)];
        if (mapped == "Quaternion")
            tracks.Rotation = SampledKeys<TQuaternion3D>(times, out.AsQ3DFArray(), interpolationText);
        else
            (mapped == "Position.Point" ? tracks.Translation : tracks.Scale) =
                SampledKeys<TPoint3D>(times, out.AsVec3FArray(), interpolationText);
        // Other nodes get no stage of their own; their tracks act through the meshes below them.
        if (!jointNode) continue;

        // A reference into the table, so the assignment below fills the slot and the node's next
        // channel finds the stage.
        TAnimationStageDef*& stage = stages[size_t(nodeIndex)];
        if (!stage) {
            auto st = std::make_unique<TAnimationStageDef>(anim);
            st->SetId(anim->Id() + "_Stage" + std::to_string(nodeIndex));
            st->SetReference(jointNode->FJointDef);
            // The channels hold the node's whole local values, not changes to its rest pose.
            st->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
            stage = anim->AddStage(std::move(st));
            jointStages[stage] = jointNode;
        }
        std::unique_ptr<TCustomInterpolatorDef> inter;
        if (mapped == "Quaternion") {
            auto q = std::make_unique<TQuaternion3DInterpolatorDef>(stage);
            // Each track brings its own duration, so the interpolators of one stage may differ in
            // length.
            AddTrackKeys(*q, tracks.Rotation);
            inter = std::move(q);
        } else {
            auto pt = std::make_unique<TPoint3DInterpolatorDef>(stage);
            AddTrackKeys(*pt, mapped == "Position.Point" ? tracks.Translation : tracks.Scale);
            inter = std::move(pt);
        }
        inter->Path = mapped;
        TCustomDef* added = stage->AddInterpolator(std::move(inter));
        added->SetId(stage->Id() + "_Inter" + std::to_string(stage->Interpolators().size()));
    }

    // Gives the rest pose as separate parts, either directly from the node or split out of its
    // matrix.
    const auto restOf = [](const TGLTFTransformNode* ANode, TPoint3D& T, TQuaternion3D& R, TPoint3D& S) {
        T = ANode->FTranslation, S = ANode->FScale, R = ANode->FRotation;
        if (!ANode->FIsSeparated) {
            T = GetMatrixTranslation(ANode->FMatrix);
            S = GetMatrixScale(ANode->FMatrix);
            R = GetMatrixRotation(ANode->FMatrix);
        }
    };
    // A joint's property without a channel keeps the node's rest value while the others move.
    for (const auto& entry : jointStages) {
        // Named apart: clang before 16 cannot capture a structured binding in the lambda below.
        const auto& stage = entry.first;
        const auto& node = entry.second;
        TPoint3D t, sc;
        TQuaternion3D q;
        restOf(node, t, q, sc);
        const TNodeTracks& tracks = nodeTracks[size_t(node->Index())];
        // One key at time 0 with duration 0 makes a constant. AInter is taken by value, so its
        // ownership passes on to the stage.
        const auto still = [&](auto AInter, const auto& AValue, const char* APath) {
            AInter->Path = APath;
            AInter->Duration = 0;
            AInter->AddKey(0, AValue, TInterpolationType::Linear);
            TCustomDef* added = stage->AddInterpolator(std::move(AInter));
            added->SetId(stage->Id() + "_Inter" + std::to_string(stage->Interpolators().size()));
        };
        // The stage's keys stand for the whole local transform, so each part has to be given. A
        // joint with only a rotation channel gets a still position and scale here.
        if (tracks.Translation.Empty()) still(std::make_unique<TPoint3DInterpolatorDef>(stage), t, "Position.Point");
        if (tracks.Scale.Empty()) still(std::make_unique<TPoint3DInterpolatorDef>(stage), sc, "Scale.Point");
        if (tracks.Rotation.Empty()) still(std::make_unique<TQuaternion3DInterpolatorDef>(stage), q, "Quaternion");
    }

    // A mesh hangs under the nearest mesh above it (plain nodes between add no level): it moves
    // by the product of the local matrices from its node up to that mesh's node, each at its
    // channels' values. Every mesh below an animated node thus gets matrix keys of that
    // product at the key times of every channel on the way, with keys between where the way
    // turns further than a blend carries.
    for (TGLTFNode* n : FNodes) {
        auto* meshNode = dynamic_cast<TGLTFMeshNode*>(n);
        // Skinned meshes are left out, since their joints move them.
        if (!meshNode || !meshNode->FMeshDef || dynamic_cast<TGLTFSkinMeshNode*>(meshNode)) continue;
        const TCustomDef* owner = meshNode->FMeshDef->GetOwner();
        std::vector<const TGLTFTransformNode*> way;
        bool animated = false;
        // Collects the nodes from the mesh's own upwards, stopping before the node whose mesh owns
        // this one, or at the top. A mesh at node 5, below plain node 3, below the owning mesh at
        // node 1, gives the way 5, 3.
        for (TGLTFNode* up = meshNode; up; up = up->Parent()) {
            auto* t = dynamic_cast<const TGLTFTransformNode*>(up);
            if (!t) break;
            if (up != meshNode)
                if (auto* m = dynamic_cast<const TGLTFMeshNode*>(up); m && m->FMeshDef && m->FMeshDef == owner) break;
            way.push_back(t);
            if (t->Index() >= 0 && size_t(t->Index()) < nodeTracks.size()) {
                const TNodeTracks& k = nodeTracks[size_t(t->Index())];
                animated = animated || !k.Translation.Empty() || !k.Rotation.Empty() || !k.Scale.Empty();
            }
        }
        // With nothing moving on the way, the mesh gets no stage in this animation.
        if (!animated) continue;
        std::vector<float> seconds;
        const auto tracksOf = [&](const TGLTFTransformNode* ANode) -> const TNodeTracks* {
            return ANode->Index() >= 0 && size_t(ANode->Index()) < nodeTracks.size()
                ? &nodeTracks[size_t(ANode->Index())]
                : nullptr;
        };
        // Merges the key times of the whole way, so no channel's key is stepped over: 0, 1 and 0,
        // 0.5, 1 s give 0, 0.5, 1. An animated way has at least one time, which seconds.back()
        // below depends on.
        for (const TGLTFTransformNode* w : way)
            if (const TNodeTracks* k = tracksOf(w)) {
                seconds.insert(seconds.end(), k->Translation.Times.begin(), k->Translation.Times.end());
                seconds.insert(seconds.end(), k->Rotation.Times.begin(), k->Rotation.Times.end());
                seconds.insert(seconds.end(), k->Scale.Times.begin(), k->Scale.Times.end());
            }
        std::sort(seconds.begin(), seconds.end());
        seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
        const auto localAt = [&](const TGLTFTransformNode* ANode, float ASeconds, TQuaternion3D* ARotation) {
            TPoint3D t, sc;
            TQuaternion3D q;
            restOf(ANode, t, q, sc);
            const TNodeTracks* k = tracksOf(ANode);
            const bool moved = k && (!k->Translation.Empty() || !k->Rotation.Empty() || !k->Scale.Empty());
            if (k && !k->Translation.Empty()) t = TrackValue(k->Translation, ASeconds);
            if (k && !k->Rotation.Empty()) q = TrackValue(k->Rotation, ASeconds);
            if (k && !k->Scale.Empty()) sc = TrackValue(k->Scale, ASeconds);
            if (ARotation) *ARotation = q;
            // A node without channels returns its matrix as it is, because splitting it into parts
            // and rebuilding it would lose any shear.
            if (!moved) return ANode->GetTransformationMatrix();
            // Scale applies first, then the turn, then the move.
            return TMatrix3D::CreateScaling(sc) * q.Normalize().ToMatrix3D() * TMatrix3D::CreateTranslation(t);
        };
        // turns[i] sums the turns of all nodes between times i and i + 1: two nodes turning 30
        // degrees each give 60. Opposite turns add up too, so the sum is never less than the
        // combined turn. As seconds holds every key on the way, each span lies within a single
        // blend of each track.
        std::vector<double> turns(seconds.empty() ? 0 : seconds.size() - 1, 0.0);
        for (const TGLTFTransformNode* w : way) {
            const TNodeTracks* k = tracksOf(w);
            if (!k || k->Rotation.Empty()) continue;
            for (size_t i = 0; i + 1 < seconds.size(); ++i)
                turns[i] += TurnBetween(TrackValue(k->Rotation, seconds[i]), TrackValue(k->Rotation, seconds[i + 1]));
        }
        // Comes before the products below, because each added time needs a matrix of its own.
        seconds = SubdivideTurningSpans(seconds, turns);
        const float duration = seconds.back();
        std::vector<float> keys;
        TMatrix3DArray values;
        for (float t : seconds) {
            TMatrix3D m = TMatrix3D::Identity();
            // way runs from the mesh upwards, so each parent's matrix is multiplied on the right,
            // after those below it.
            for (const TGLTFTransformNode* w : way) m = m * localAt(w, t, nullptr);
            // Fractions of the duration, as in AddTrackKeys; a lone key at 0 s makes the duration
            // 0 and stays at 0.
            keys.push_back(duration > 0 ? t / duration : 0);
            values.push_back(m);
        }
        // One key holds still over the whole clip.
        if (keys.size() == 1) {
            keys.push_back(1);
            values.push_back(values.back());
        }
        auto st = std::make_unique<TAnimationStageDef>(anim);
        st->SetId(anim->Id() + "_Stage" + std::to_string(meshNode->Index()));
        st->SetReference(meshNode->FMeshDef);
        // Absolute, because the product is the mesh's whole placement, rest values included.
        st->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
        TAnimationStageDef* stage = anim->AddStage(std::move(st));
        auto inter = std::make_unique<TTransformationInterpolatorDef>(stage);
        inter->AddKeys(keys, values, TAnimationKeyInterpolationDynArray(keys.size(), TInterpolationType::Linear));
        inter->Duration = duration;
        TCustomDef* added = stage->AddInterpolator(std::move(inter));
        added->SetId(stage->Id() + "_Inter1");
    }

    // A joint's key is its node's local matrix; a root joint's is taken into the model (the
    // armature sits at the model's origin), as its rest transform is.
    anim->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, Single&, TMatrix3D& AMatrix, TInterpolationType&) {
        auto it = jointStages.find(AStage);
        // Mesh stages are not in jointStages; their matrices already hold the full product and
        // stay untouched.
        if (it == jointStages.end()) return;
        auto* joint = dynamic_cast<TJointDef*>(AStage->Reference());
        // A joint without a parent joint can still have a parent node. If that node only moves by
        // (5, 0, 0), a key that moves by (0, 1, 0) becomes (5, 1, 0). Joints below other joints
        // keep their local keys.
        if (joint && !joint->Parent() && it->second->Parent())
            AMatrix = AMatrix * it->second->Parent()->GetGlobalTransformation();
    });
}

} // namespace vantrel
