#pragma once
// Text forms shared by the game-data files and component streams.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/rtti.h"
#include "framework/math/math3d.h"

namespace fmx {
class TJSONObject;
}

namespace vantrel {

// Component-stream extra properties of a node: name and text, in the order written.
using TVantrelExtraProperties = std::vector<std::pair<std::string, std::string>>;

// The text of a parameter value in the dialogue and inventory files: floats always carry a
// "." (so they read back as floats), 64-bit integers are written whole, records as "(record)".
std::string GameDataValueToText(const fmx::TValue& AValue);
// The typed value of such a text (integers outside 32 bits become 64-bit integers).
fmx::TValue GameDataTextToValue(const std::string& AText);

// The shortest text that reads back as the same single-precision value, with ".".
std::string GameDataShortFloat(float AValue);
// "x;y" in the en-US form: exactly two pieces, each 0 when it does not convert; any other
// number of pieces gives (0, 0).
fmx::TPointF ParseGameDataPosition(const std::string& AText);

// The JSON object of a map stored as text in a component stream ("ParameterMap", "NameMap",
// ...); any other JSON value is the platform's invalid-cast error.
std::unique_ptr<fmx::TJSONObject> ParseMapText(const std::string& AText);

} // namespace vantrel
