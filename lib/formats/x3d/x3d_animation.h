#pragma once
// X3D time sensors, interpolators and routes: a route from a time sensor to an interpolator
// puts the interpolator's keys into a stage of the model's animation, a route from the
// interpolator to a joint or a coordinate node names what the stage moves.

#include "lib/formats/x3d/x3d_node.h"

#include <memory>

namespace vantrel {

class TAnimationStageDef;
class TCustomInterpolatorDef;

class TVantrelX3DSensor : public TVantrelX3DChild
{
public:
    using TVantrelX3DChild::TVantrelX3DChild;
    bool Enabled() const;
};

class TVantrelX3DTimeSensor : public TVantrelX3DSensor
{
public:
    using TVantrelX3DSensor::TVantrelX3DSensor;
    // Each reads its attribute when asked; a missing one gives 0 or false.
    double CycleInterval() const;
    double CycleTime() const;
    double ElapsedTime() const;
    bool First() const;
    Single FirstCycle() const;
    Single FractionChanged() const;
    bool IsActive() const;
    bool IsPaused() const;
    bool Loop() const;
    double PauseTime() const;
    double ResumeTime() const;
    double StartTime() const;
    double StopTime() const;
    double Time() const;
};

class TVantrelX3DInterpolator : public TVantrelX3DChild
{
public:
    using TVantrelX3DChild::TVantrelX3DChild;
    const TSingleArray& Key() const { return FKey; }
    Single SetFraction() const { return FSetFraction; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    // The number of key values read.
    virtual size_t KeyValueCount() const = 0;
    // Whether the keys can become an interpolator: at least one key and a value for each.
    bool Usable() const { return !FKey.empty() && KeyValueCount() >= FKey.size(); }
    // A new definition with every key for AStage (not yet added); null, with a log line, when
    // the interpolator is not usable.
    std::unique_ptr<TCustomInterpolatorDef> MakeDefinition(TAnimationStageDef* AStage) const;
    // Adds the definition to ADef when that is a stage; otherwise nothing.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

protected:
    virtual std::unique_ptr<TCustomInterpolatorDef> NewDefinition(TAnimationStageDef* AStage) const = 0;

    TSingleArray FKey;
    Single FSetFraction = 0;
};

class TVantrelX3DPositionInterpolator : public TVantrelX3DInterpolator
{
public:
    using TVantrelX3DInterpolator::TVantrelX3DInterpolator;
    const TPoint3DArray& KeyValue() const { return FKeyValue; }
    size_t KeyValueCount() const override { return FKeyValue.size(); }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

protected:
    std::unique_ptr<TCustomInterpolatorDef> NewDefinition(TAnimationStageDef* AStage) const override;

private:
    TPoint3DArray FKeyValue;
};

// Values are axis and angle (x, y, z, angle).
class TVantrelX3DOrientationInterpolator : public TVantrelX3DInterpolator
{
public:
    using TVantrelX3DInterpolator::TVantrelX3DInterpolator;
    const TVector3DArray& KeyValue() const { return FKeyValue; }
    size_t KeyValueCount() const override { return FKeyValue.size(); }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

protected:
    std::unique_ptr<TCustomInterpolatorDef> NewDefinition(TAnimationStageDef* AStage) const override;

private:
    TVector3DArray FKeyValue;
};

// Sixteen values a matrix, row by row.
class TVantrelX3DTransformationInterpolator : public TVantrelX3DInterpolator
{
public:
    using TVantrelX3DInterpolator::TVantrelX3DInterpolator;
    const TMatrix3DArray& KeyValue() const { return FKeyValue; }
    size_t KeyValueCount() const override { return FKeyValue.size(); }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

protected:
    std::unique_ptr<TCustomInterpolatorDef> NewDefinition(TAnimationStageDef* AStage) const override;

private:
    TMatrix3DArray FKeyValue;
};

// All points of all keys in one list; each key takes an equal share, whichever of "key" and
// "keyValue" stands first.
class TVantrelX3DCoordinateInterpolator : public TVantrelX3DInterpolator
{
public:
    using TVantrelX3DInterpolator::TVantrelX3DInterpolator;
    // One point list per key (points past keys x share are dropped).
    std::vector<TPoint3DArray> KeyValue() const;
    size_t KeyValueCount() const override;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

protected:
    std::unique_ptr<TCustomInterpolatorDef> NewDefinition(TAnimationStageDef* AStage) const override;

private:
    TPoint3DArray FPoints;
};

class TVantrelX3DRoute : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    std::string FromField() const { return attribute_raw("fromField"); }
    std::string FromNode() const { return attribute_raw("fromNode"); }
    std::string ToField() const { return attribute_raw("toField"); }
    std::string ToNode() const { return attribute_raw("toNode"); }
    // The elements whose DEF the route names; null when none.
    TQd_XmlElement* FromNodeLink() const;
    TQd_XmlElement* ToNodeLink() const;
    // ADef must be the model. Routes of kinds the reader does not animate are skipped with a
    // log line.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;
};

} // namespace vantrel
