#pragma once
// Shared by the definition tests: the definitions with the model that holds their lists, and a
// JSON object parser.

#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <memory>
#include <stdexcept>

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

} // namespace defs_anim
