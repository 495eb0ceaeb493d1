#pragma once
// Text forms shared by the game-data files and component streams.

#include <string>
#include <utility>
#include <vector>

#include "framework/core/rtti.h"

namespace vantrel {

// Component-stream extra properties of a node: name and text, in the order written.
using TVantrelExtraProperties = std::vector<std::pair<std::string, std::string>>;

// The text of a parameter value in the dialogue and inventory files: floats always carry a
// "." (so they read back as floats), 64-bit integers are written whole, records as "(record)".
std::string GameDataValueToText(const fmx::TValue& AValue);
// The typed value of such a text (integers outside 32 bits become 64-bit integers).
fmx::TValue GameDataTextToValue(const std::string& AText);

} // namespace vantrel
