#pragma once
// The pose a model file shows at a given animation time, taken as the viewer takes it: the
// file is loaded as a new model component under a headless viewport (the viewer's open-file
// path), the current animation is started as the viewer starts it, the platform's animation
// timer is stepped to the wanted time, every armature applies its skin (as its render does)
// and the vertices of every mesh come back in world space. Header only, like the rest of this
// folder; a test program that uses it calls vantrel::InitializeEngine() and
// vantrel::RegisterSceneClasses() first.
//
// Times are seconds after the start and lie in [0, duration): a looping clip wraps at its end,
// so a check of the last key asks for a moment just before it.

#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/ani_timer.h"
#include "lib/assets/model_component.h"
#include "lib/scene/animation.h"
#include "lib/scene/armature.h"
#include "lib/scene/mesh.h"
#include "tests/support/scene_meshes.h"
#include "tests/support/viewport_stand_in.h"

namespace pose_sampler {

class TPoseSampler
{
public:
    // Loads AFile; Loaded() tells whether it worked and Error() why not.
    explicit TPoseSampler(const std::string& AFile, vantrel::TVantrelAssetsPackage* APackage = nullptr)
        : FViewport(std::make_unique<test_support::TViewportStandIn>(64, 64))
    {
        fmx::TAniThread::Instance().SetClock([this] { return FNow; });
        try {
            FModel.reset(vantrel::TVantrelModel::LoadNewModelFromFile(FViewport.get(), APackage, AFile, {}));
        } catch (const std::exception& e) {
            FError = e.what();
            return;
        }
        if (!FModel) {
            FError = "no model";
            return;
        }
        FModel->SetParent(FViewport.get());
        test_support::CollectMeshes(FModel.get(), FMeshes);
    }
    ~TPoseSampler()
    {
        if (vantrel::TVantrelAnimation* a = Animation()) a->Stop();
        FModel.reset();
        fmx::TAniThread::Instance().SetClock(nullptr);
    }
    TPoseSampler(const TPoseSampler&) = delete;
    TPoseSampler& operator=(const TPoseSampler&) = delete;

    bool Loaded() const { return FModel != nullptr; }
    const std::string& Error() const { return FError; }
    vantrel::TVantrelModel* Model() const { return FModel.get(); }
    const std::vector<vantrel::TVantrelMesh*>& Meshes() const { return FMeshes; }

    // The animation the viewer plays: the manager's current one (the first when none is).
    vantrel::TVantrelAnimation* Animation() const
    {
        vantrel::TVantrelAnimationManager* m = FModel ? FModel->AnimationManager() : nullptr;
        return m && m->Animations().Count() > 0 ? m->Current() : nullptr;
    }
    double Duration() const
    {
        vantrel::TVantrelAnimation* a = Animation();
        return a ? a->Duration() : 0;
    }

    // World-space vertices of every mesh (tree order, vertex order) before any animation runs,
    // as the first render shows them (the skins applied to the joints' rest pose).
    std::vector<vantrel::TPoint3D> BindPose()
    {
        ApplySkins();
        return WorldVertices();
    }

    // World-space vertices ASeconds after the animation's start: it is (re)started, the timer
    // takes one step of ASeconds, and the skins are applied.
    std::vector<vantrel::TPoint3D> PoseAt(double ASeconds)
    {
        vantrel::TVantrelAnimation* a = Animation();
        if (!a) return WorldVertices();
        a->Stop();
        fmx::TAniThread& timer = fmx::TAniThread::Instance();
        FNow += 10;
        timer.Step(FNow);
        a->Start();
        if (ASeconds > 0) {
            FNow += ASeconds;
            timer.Step(FNow);
        }
        ApplySkins();
        return WorldVertices();
    }

    // What a render of each armature does after the animation step.
    void ApplySkins()
    {
        std::vector<fmx::TComponent*> armatures;
        vantrel::FindAllComponentsByClass(FModel.get(), vantrel::TVantrelArmature::ClassInfo(), armatures);
        for (fmx::TComponent* c : armatures) static_cast<vantrel::TVantrelArmature*>(c)->AnimateSkin(nullptr);
    }

    std::vector<vantrel::TPoint3D> WorldVertices() const { return test_support::WorldVertices(FMeshes); }

private:
    double FNow = 1000;
    std::unique_ptr<test_support::TViewportStandIn> FViewport;
    std::unique_ptr<vantrel::TVantrelModel> FModel;
    std::vector<vantrel::TVantrelMesh*> FMeshes;
    std::string FError;
};

} // namespace pose_sampler
