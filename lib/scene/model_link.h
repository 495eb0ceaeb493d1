#pragma once
// What the joints, armatures and animations need of the model they belong to. The model
// component (lib/assets) implements it; the scene objects sit below it and reach it through
// their parent.

#include <string>

namespace vantrel {

class TAnimationDef;
class TModelDef;
class TVantrelAnimationManager;
class TVantrelTransform;

class IVantrelSceneModel
{
public:
    virtual ~IVantrelSceneModel() = default;
    // Null when the model has none.
    virtual TVantrelAnimationManager* GetAnimationManager() = 0;
    // Moves the children of the segment made for AId ("<AId>_Seg") under AObj and disposes of
    // the segment; nothing when there is no such segment.
    virtual void ResolvingSegment(const std::string& AId, TVantrelTransform* AObj) = 0;
    // The model's listing in the log.
    virtual void DebugOut(bool ACompHierarchy) = 0;
    // Reads the animation file APath for AModel through the model readers; the result belongs
    // to AModel (null when the reader has no animation files).
    virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& APath) = 0;
};

} // namespace vantrel
