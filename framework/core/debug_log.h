#pragma once
// Lines of the platform's log at debug level (start-up chatter such as the driver's strings):
// they reach the sink a test installed like any line, and stderr only when the environment
// variable VANTREL_DEBUG_LOG is set to other than "0".

#include <initializer_list>
#include <string_view>

#include "framework/core/sysutils.h"

namespace fmx {

void DebugLog(std::string_view AText);
void DebugLog(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);

} // namespace fmx
