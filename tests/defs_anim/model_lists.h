#pragma once
// Shared by the definition tests: the definitions with the model that holds their lists, and a
// JSON object parser.

#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"
#include "tests/support/test_support.h"

#include <memory>
#include <stdexcept>

namespace defs_anim {

using namespace vantrel;

using test_support::ParseObject;

} // namespace defs_anim
