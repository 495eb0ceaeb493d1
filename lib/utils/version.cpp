/*
 * Supplies the version as a string literal, which callers must not free.
 */
#include "lib/utils/version.h"

namespace vantrel {

const char* VantrelVersion() { return "0.1.0"; }

} // namespace vantrel
