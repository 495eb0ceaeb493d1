#pragma once

namespace vantrel {

// The engine's version text, as the viewer and the logs report it.
const char* VantrelVersion();

} // namespace vantrel
