/*
 * Turns X3D interpolators, time sensors and routes into animations of the model. The interpolators
 * collect keys and values from their attributes, and the routes then wire them up. A route from a
 * time sensor to an interpolator makes the animation, a stage named after the interpolator and the
 * interpolator definition in it; a route from the interpolator to a coordinate or joint finds that
 * stage by its id and sets what it moves. The sensor's route therefore has to be converted before
 * the interpolator's own, or the stage is not found and an exception is raised.
 */
#include "lib/formats/x3d/x3d_animation.h"

#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/x3d/x3d_document.h"
#include "lib/formats/x3d/x3d_geometry.h"
#include "lib/formats/x3d/x3d_hanim.h"
#include "lib/formats/x3d/x3d_shape.h"

namespace vantrel {

namespace {

// The default stands only for a missing attribute; one that is present is always parsed.
double DoubleAttr(const TQd_XmlElement& AElement, const char* AName, double ADefault)
{
    return AElement.findAttribute(AName) ? X3DDouble(AElement.attribute_raw(AName), AName) : ADefault;
}

bool BoolAttr(const TQd_XmlElement& AElement, const char* AName, bool ADefault)
{
    return AElement.findAttribute(AName) ? X3DBool(AElement.attribute_raw(AName), AName) : ADefault;
}

// What a route names, for messages: its element's name.
std::string KindOf(const TQd_XmlElement* AElement) { return "\"" + AElement->name() + "\""; }

// Only reports the warning; the caller has to return by itself.
void SkipRoute(const TVantrelX3DRoute& ARoute, const std::string& AWhy)
{
    TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
        fmx::Format(
            "<WARNING> x3d route from \"%s\" to \"%s\" skipped - %s", {ARoute.FromNode(), ARoute.ToNode(), AWhy}),
        ARoute.ToNode());
}

// Reads one value per key by index, so AValues must be at least as long as AKeys. MakeDefinition
// asks Usable() before it lets NewDefinition come here.
template <class TDef, class TValues> std::unique_ptr<TCustomInterpolatorDef> KeysDef(
    TAnimationStageDef* AStage, const TSingleArray& AKeys, const TValues& AValues)
{
    auto def = std::make_unique<TDef>(AStage);
    for (size_t i = 0; i < AKeys.size(); ++i) def->AddKey(AKeys[i], AValues[i], TInterpolationType::Linear);
    return def;
}

} // namespace

// ---- sensors

bool TVantrelX3DSensor::Enabled() const { return BoolAttr(*this, "enabled", true); }
// These getters parse the attribute text at each call and cache nothing. The routes use just
// CycleInterval and Loop, so a sensor that sets neither gives a duration of 0 and no looping.
double TVantrelX3DTimeSensor::CycleInterval() const { return DoubleAttr(*this, "cycleInterval", 0); }
double TVantrelX3DTimeSensor::CycleTime() const { return DoubleAttr(*this, "cycleTime", 0); }
double TVantrelX3DTimeSensor::ElapsedTime() const { return DoubleAttr(*this, "elapsedTime", 0); }
bool TVantrelX3DTimeSensor::First() const { return BoolAttr(*this, "first", false); }
Single TVantrelX3DTimeSensor::FirstCycle() const { return Single(DoubleAttr(*this, "firstCycle", 0)); }
Single TVantrelX3DTimeSensor::FractionChanged() const { return Single(DoubleAttr(*this, "fraction_changed", 0)); }
bool TVantrelX3DTimeSensor::IsActive() const { return BoolAttr(*this, "isActive", false); }
bool TVantrelX3DTimeSensor::IsPaused() const { return BoolAttr(*this, "isPaused", false); }
bool TVantrelX3DTimeSensor::Loop() const { return BoolAttr(*this, "loop", false); }
double TVantrelX3DTimeSensor::PauseTime() const { return DoubleAttr(*this, "pauseTime", 0); }
double TVantrelX3DTimeSensor::ResumeTime() const { return DoubleAttr(*this, "resumeTime", 0); }
double TVantrelX3DTimeSensor::StartTime() const { return DoubleAttr(*this, "startTime", 0); }
double TVantrelX3DTimeSensor::StopTime() const { return DoubleAttr(*this, "stopTime", 0); }
double TVantrelX3DTimeSensor::Time() const { return DoubleAttr(*this, "time", 0); }

// ---- interpolators

void TVantrelX3DInterpolator::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DChild::LoadFromAttribute(AAttr);
    // Names are compared in lower case, which is why the subclasses look for "keyvalue" where X3D
    // writes keyValue.
    const TX3DName n(AAttr);
    if (n == "key")
        FKey = X3DFloats(AAttr->getRawValue());
    else if (n == "set_fraction")
        FSetFraction = Single(X3DDouble(AAttr->getRawValue(), AAttr->name()));
}

// Gives null after a warning when keys and values don't fit together. AStage is not used before
// that check, so the route code can pass null for an unusable interpolator just to get the
// warning.
std::unique_ptr<TCustomInterpolatorDef> TVantrelX3DInterpolator::MakeDefinition(TAnimationStageDef* AStage) const
{
    if (!Usable()) {
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
            fmx::Format("<WARNING> x3d interpolator \"%s\" skipped - %d keys, %d key values",
                {DEF(), Int64(FKey.size()), Int64(KeyValueCount())}),
            DEF());
        return nullptr;
    }
    // The subclass picks the definition type and fills in the keys; the settings common to all of
    // them follow here.
    std::unique_ptr<TCustomInterpolatorDef> def = NewDefinition(AStage);
    def->SetId(DEF());
    // Starting values only: the route from a time sensor replaces both the duration and the loop
    // flag.
    def->Duration = 1.0f;
    def->Loop = true;
    return def;
}

// The stage takes ownership and the result is a plain pointer into it. A parent that is not a
// stage gives null without a warning.
TCustomDef* TVantrelX3DInterpolator::ToDefinition(TX3DCache&, TCustomDef* ADef)
{
    auto* stage = dynamic_cast<TAnimationStageDef*>(ADef);
    if (!stage) return nullptr;
    std::unique_ptr<TCustomInterpolatorDef> def = MakeDefinition(stage);
    return def ? stage->AddInterpolator(std::move(def)) : nullptr;
}

void TVantrelX3DPositionInterpolator::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DInterpolator::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "keyvalue") FKeyValue = X3DPoint3DArray(AAttr->getRawValue());
}

std::unique_ptr<TCustomInterpolatorDef> TVantrelX3DPositionInterpolator::NewDefinition(TAnimationStageDef* AStage) const
{
    return KeysDef<TPoint3DInterpolatorDef>(AStage, FKey, FKeyValue);
}

void TVantrelX3DOrientationInterpolator::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DInterpolator::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) != "keyvalue") return;
    const TSingleArray f = X3DFloats(AAttr->getRawValue());
    FKeyValue.clear();
    // Each value takes four numbers, the axis and the angle of an X3D rotation. An incomplete
    // group at the end is dropped: 10 numbers give two values and the last two are ignored.
    for (size_t i = 0; i + 4 <= f.size(); i += 4) FKeyValue.emplace_back(f[i], f[i + 1], f[i + 2], f[i + 3]);
}

std::unique_ptr<TCustomInterpolatorDef> TVantrelX3DOrientationInterpolator::NewDefinition(
    TAnimationStageDef* AStage) const
{
    return KeysDef<TVector3DInterpolatorDef>(AStage, FKey, FKeyValue);
}

void TVantrelX3DTransformationInterpolator::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DInterpolator::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) != "keyvalue") return;
    const TSingleArray f = X3DFloats(AAttr->getRawValue());
    FKeyValue.clear();
    for (size_t i = 0; i + 16 <= f.size(); i += 16) {
        TMatrix3D m;
        // Fills the matrix row by row: number 6 of a group goes to m(1, 2).
        for (int k = 0; k < 16; ++k) m(k / 4, k % 4) = f[i + size_t(k)];
        FKeyValue.push_back(m);
    }
}

std::unique_ptr<TCustomInterpolatorDef> TVantrelX3DTransformationInterpolator::NewDefinition(
    TAnimationStageDef* AStage) const
{
    return KeysDef<TTransformationInterpolatorDef>(AStage, FKey, FKeyValue);
}

void TVantrelX3DCoordinateInterpolator::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DInterpolator::LoadFromAttribute(AAttr);
    // The points stay in one flat list, because the key attribute may come later and the split
    // needs the number of keys; KeyValue() does it on demand.
    if (TX3DName(AAttr) == "keyvalue") FPoints = X3DPoint3DArray(AAttr->getRawValue());
}

// Counts shares, not points: 3 keys with 12 points give 3, while 3 keys with 2 points give 0.
// KeyValue() relies on the zero for an empty key list to avoid dividing by it.
size_t TVantrelX3DCoordinateInterpolator::KeyValueCount() const
{
    // Every key needs a share of at least one point.
    return FKey.empty() || FPoints.size() < FKey.size() ? 0 : FKey.size();
}

std::vector<TPoint3DArray> TVantrelX3DCoordinateInterpolator::KeyValue() const
{
    std::vector<TPoint3DArray> r;
    if (KeyValueCount() == 0) return r;
    // Whole division, so surplus points are ignored: 13 points for 3 keys give shares of 4, the
    // second key gets points 4 to 7, and point 12 is left out.
    const size_t share = FPoints.size() / FKey.size();
    for (size_t k = 0; k < FKey.size(); ++k)
        r.emplace_back(FPoints.begin() + std::ptrdiff_t(k * share), FPoints.begin() + std::ptrdiff_t((k + 1) * share));
    return r;
}

std::unique_ptr<TCustomInterpolatorDef> TVantrelX3DCoordinateInterpolator::NewDefinition(
    TAnimationStageDef* AStage) const
{
    return KeysDef<TMeshInterpolatorDef>(AStage, FKey, KeyValue());
}

// ---- routes

TQd_XmlElement* TVantrelX3DRoute::FromNodeLink() const
{
    // Looked up by name at each call; null means either no document or no element with that DEF.
    TVantrelX3DDocument* doc = X3DDocument();
    return doc ? doc->FindDef(FromNode()) : nullptr;
}

TQd_XmlElement* TVantrelX3DRoute::ToNodeLink() const
{
    TVantrelX3DDocument* doc = X3DDocument();
    return doc ? doc->FindDef(ToNode()) : nullptr;
}

// Handles two kinds of route, from an interpolator to its target and from a time sensor to an
// interpolator. Nodes that can't be found raise, while nodes of an unexpected kind are only
// skipped with a warning. The result is null in each case, as whatever is made is attached to the
// model directly.
TCustomDef* TVantrelX3DRoute::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    // X3D lets a ROUTE stand in any grouping node (exporters write them inside a Transform or a
    // humanoid): it wires the whole scene, so it acts on the model above wherever it stands.
    auto* model = dynamic_cast<TModelDef*>(ADef);
    if (!model)
        if (auto* transform = dynamic_cast<TTransformDef*>(ADef)) model = transform->GetModel();
    if (!model) ThrowReaderError("x3d routing failed - ROUTE outside the model");
    TQd_XmlElement* from = FromNodeLink();
    if (!from) ThrowReaderError("x3d routing failed - fromNode not found");

    if (auto* interpolator = dynamic_cast<TVantrelX3DInterpolator*>(from)) {
        const std::string prefix = "x3d interpolation routing failed - ";
        TQd_XmlElement* to = ToNodeLink();
        if (!to) ThrowReaderError(prefix + "toNode could not be found");
        auto* coordinate = dynamic_cast<TVantrelX3DCoordinate*>(to);
        auto* joint = dynamic_cast<TVantrelX3DHAnimJoint*>(to);
        if (!coordinate && !joint) {
            SkipRoute(*this, "unexpected node " + KindOf(to) + " found");
            return nullptr;
        }
        // The sensor's route makes no stage for an unusable interpolator, so without this check
        // the search below would raise over a mere skipped element.
        if (!interpolator->Usable()) {
            SkipRoute(*this, "its interpolator was skipped");
            return nullptr;
        }
        // Must be built exactly as in the sensor branch below: an interpolator "Walk" has its
        // stage under "Stage_Walk".
        const std::string stageId = "Stage_" + interpolator->DEF();
        TAnimationStageDef* stage =
            model->CurrentAnimation() ? model->CurrentAnimation()->FindStageById(stageId) : nullptr;
        if (!stage) ThrowReaderError(prefix + "animation stage definition " + stageId + " not found");
        if (coordinate) {
            // The coordinate node leads to its mesh by way of the enclosing shape, whose DEF
            // serves as the mesh id.
            TVantrelX3DShape* shape = coordinate->GetShapeNode();
            if (!shape) ThrowReaderError(prefix + "shape of coordinate node not found");
            stage->SetReference(model->FindMeshById(shape->DEF(), true));
            return nullptr;
        }
        const std::string jointId = joint->DEF();
        // Without a controller or skin in the cache no joint can be found and the route raises, so
        // the skin has to be set up before this route is converted.
        TSkinDef* skin = ACache.Controller() ? ACache.Controller()->Skin() : nullptr;
        TJointRefDef* ref = skin ? skin->GetJointRef(jointId) : nullptr;
        // When the skin has no reference for the joint, the root of its first skeleton is tried by
        // id; further skeletons are not searched.
        if (!ref && skin && !skin->Skeletons().empty() && skin->Skeletons()[0]->Id() == jointId)
            ref = skin->Skeletons()[0];
        if (!ref) ThrowReaderError(prefix + "cannot find joint " + jointId);
        stage->SetReference(ref);
        return nullptr;
    }

    auto* sensor = dynamic_cast<TVantrelX3DTimeSensor*>(from);
    if (!sensor) {
        SkipRoute(*this, "unexpected routing source " + KindOf(from));
        return nullptr;
    }
    const std::string prefix = "x3d timesensor routing failed - ";
    TQd_XmlElement* to = ToNodeLink();
    if (!to) ThrowReaderError(prefix + "toNode not found");
    auto* target = dynamic_cast<TVantrelX3DInterpolator*>(to);
    if (!target) {
        SkipRoute(*this, "unexpected toNode " + KindOf(to) + " found");
        return nullptr;
    }
    if (!target->Usable()) {
        target->MakeDefinition(nullptr); // logs why
        return nullptr;
    }
    // The first usable sensor route makes the current animation, and later ones add their stages
    // to the same one, so several sensors share it.
    TAnimationDef* animation = model->CurrentAnimation();
    if (!animation) {
        const size_t count = model->Animations() ? model->Animations()->size() : 0;
        auto made = std::make_unique<TAnimationDef>(model);
        // Numbered from the animations already there: with two of them the new one is
        // "Animation3".
        made->SetId("Animation" + std::to_string(count + 1));
        animation = model->AddAnimation(std::move(made));
        model->SetCurrentAnimation(animation);
    }
    const std::string stageId = "Stage_" + target->DEF();
    // A second route to the same interpolator reuses the stage instead of adding another with the
    // same id.
    TAnimationStageDef* stage = animation->FindStageById(stageId);
    if (!stage) {
        auto made = std::make_unique<TAnimationStageDef>(animation);
        made->SetId(stageId);
        stage = animation->AddStage(std::move(made));
    }
    // An interpolator already in the stage is not built again; it just takes the timing of the
    // route converted last.
    TCustomDef* def = stage->FindInterpolatorById(target->DEF());
    if (!def) def = target->ToDefinition(ACache, stage);
    auto* interpolatorDef = dynamic_cast<TCustomInterpolatorDef*>(def);
    // Also catches a null result from ToDefinition, since the cast of null stays null.
    if (!interpolatorDef) ThrowReaderError(prefix + "unexpected interpolation definition");
    // The sensor's timing replaces the defaults from MakeDefinition: a cycleInterval of 2.5 turns
    // the duration of 1 into 2.5.
    interpolatorDef->Duration = Single(sensor->CycleInterval());
    interpolatorDef->Loop = sensor->Loop();
    return nullptr;
}

} // namespace vantrel
