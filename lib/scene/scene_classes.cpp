/*
 * Enters the scene classes in the framework's class registry and takes them out again. Both
 * directions walk one table, so a class added there is covered by both, while the animation
 * classes have their own pair of functions. Registration has to run before a segment builds its
 * children, because the mesh classes are looked up by name.
 */
#include "lib/scene/scene_classes.h"

#include "lib/scene/animation.h"
#include "lib/scene/armature.h"
#include "lib/scene/camera.h"
#include "lib/scene/control.h"
#include "lib/scene/joint.h"
#include "lib/scene/light.h"
#include "lib/scene/mesh.h"
#include "lib/scene/transform.h"

namespace vantrel {

namespace {
fmx::TClass const* SceneClasses(size_t& ACount)
{
    // Built on the first call, so no ClassInfo() is needed while the program's static objects are
    // still being set up.
    static const fmx::TClass classes[] = {TVantrelControl::ClassInfo(), TVantrelTransform::ClassInfo(),
        TVantrelSegment::ClassInfo(), TVantrelGroup::ClassInfo(), TVantrelLight::ClassInfo(),
        TVantrelCamera::ClassInfo(), TVantrelSmoothCameraController::ClassInfo(), TVantrelMesh::ClassInfo(),
        TVantrelVertexGroup::ClassInfo(), TVantrelJoint::ClassInfo(), TVantrelArmature::ClassInfo()};
    ACount = sizeof(classes) / sizeof(classes[0]);
    return classes;
}
} // namespace

void RegisterSceneClasses()
{
    size_t count = 0;
    const fmx::TClass* classes = SceneClasses(count);
    for (size_t i = 0; i < count; ++i) fmx::RegisterClass(classes[i]);
    RegisterAnimationClasses();
}

void UnregisterSceneClasses()
{
    size_t count = 0;
    UnregisterAnimationClasses();
    const fmx::TClass* classes = SceneClasses(count);
    // The index runs from count down to 1 because an unsigned value cannot pass below zero to end
    // the loop.
    for (size_t i = count; i > 0; --i) fmx::UnRegisterClass(classes[i - 1]);
}

} // namespace vantrel
