#pragma once
// Stands in for the model root's lights, cameras, armatures, controllers and animations lists:
// it owns what registers with the model, installs the model links while alive, and writes and
// reads those sections of a model object in the root's order, late resolution last.

#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace defs_anim {

using namespace vantrel;

inline std::unique_ptr<fmx::TJSONObject> ParseObject(std::string_view text)
{
    auto v = fmx::TJSONObject::ParseJSONValue(text, false, true);
    auto* o = dynamic_cast<fmx::TJSONObject*>(v.get());
    if (!o) throw std::runtime_error("not an object");
    v.release();
    return std::unique_ptr<fmx::TJSONObject>(o);
}

struct TModelLists {
    std::vector<std::unique_ptr<TLightDef>> Lights;
    std::vector<std::unique_ptr<TCameraDef>> Cameras;
    std::vector<std::unique_ptr<TArmatureDef>> Armatures;
    std::vector<std::unique_ptr<TControllerDef>> Controllers;
    std::vector<std::unique_ptr<TAnimationDef>> Animations;

    TModelLists()
    {
        TModelDefLinks& l = ModelDefLinks();
        l.AddLight = [this](TModelDef*, std::unique_ptr<TLightDef> d) { return Lights.emplace_back(std::move(d)).get(); };
        l.AddCamera = [this](TModelDef*, std::unique_ptr<TCameraDef> d) {
            return Cameras.emplace_back(std::move(d)).get();
        };
        l.FindJointById = [this](TModelDef*, std::string_view id) -> TJointDef* {
            for (auto& a : Armatures)
                if (TJointDef* j = a->FindJointById(id)) return j;
            return nullptr;
        };
        l.FindControllerById = [this](TModelDef*, std::string_view id, bool raise) -> TControllerDef* {
            for (auto& c : Controllers)
                if (fmx::SameText(id, c->Id()) || fmx::SameText(id, "#" + c->Id())) return c.get();
            if (raise) fmx::RaiseFmt("controller with id \"%s\" not found", {id});
            return nullptr;
        };
    }
    ~TModelLists() { ModelDefLinks() = TModelDefLinks(); }

    TControllerDef* AddController(std::unique_ptr<TControllerDef> c)
    {
        c->SetIndex(static_cast<Integer>(Controllers.size()));
        return Controllers.emplace_back(std::move(c)).get();
    }

    template <class T>
    static std::unique_ptr<fmx::TJSONArray> Array(const std::vector<std::unique_ptr<T>>& list)
    {
        auto a = std::make_unique<fmx::TJSONArray>();
        for (auto& d : list) a->AddElement(d->ToJSON());
        return a;
    }

    // The sections of the model object, each written when its list is not empty.
    void ToJSON(fmx::TJSONObject& json) const
    {
        if (!Lights.empty()) json.AddPair("Lights", Array(Lights));
        if (!Cameras.empty()) json.AddPair("Cameras", Array(Cameras));
        if (!Armatures.empty()) json.AddPair("Armatures", Array(Armatures));
        if (!Controllers.empty()) json.AddPair("Controllers", Array(Controllers));
        if (!Animations.empty()) json.AddPair("Animations", Array(Animations));
    }

    // As the root reads them: each definition read, then all late resolutions in one pass.
    void FromJSON(TModelDef& model, const fmx::TJSONObject& json)
    {
        std::vector<std::pair<TCustomDef*, const fmx::TJSONObject*>> late;
        auto each = [&](const char* name, auto fn) {
            if (auto* a = dynamic_cast<const fmx::TJSONArray*>(json.GetValue(name)))
                for (auto& e : *a) fn(fmx::JSONCast<fmx::TJSONObject>(e.get()));
        };
        each("Lights", [&](const fmx::TJSONObject& o) {
            TLightDef* d = TLightDef::Create(&model);
            d->FromJSON(&model, &o);
            late.emplace_back(d, &o);
        });
        each("Cameras", [&](const fmx::TJSONObject& o) {
            TCameraDef* d = TCameraDef::Create(&model);
            d->FromJSON(&model, &o);
            late.emplace_back(d, &o);
        });
        each("Armatures", [&](const fmx::TJSONObject& o) {
            auto d = std::make_unique<TArmatureDef>(&model);
            d->FromJSON(&model, &o);
            late.emplace_back(d.get(), &o);
            Armatures.push_back(std::move(d));
        });
        each("Controllers", [&](const fmx::TJSONObject& o) {
            std::string target = ReadJSONString(&o, "Target", "");
            if (target.empty()) target = ReadJSONString(&o, "Mesh", "");
            auto d = std::make_unique<TControllerDef>(model.FindChildById(target, true));
            d->FromJSON(&model, &o);
            late.emplace_back(d.get(), &o);
            AddController(std::move(d));
        });
        each("Animations", [&](const fmx::TJSONObject& o) {
            auto d = std::make_unique<TAnimationDef>(&model);
            d->FromJSON(&model, &o);
            late.emplace_back(d.get(), &o);
            Animations.push_back(std::move(d));
        });
        for (auto& [d, o] : late) d->LateResolveFromJSON(&model, o);
    }
};

} // namespace defs_anim
