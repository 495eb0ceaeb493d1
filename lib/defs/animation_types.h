#pragma once
// The animation caching switches and buffering state: carried by the load options, used by the
// animation definitions and read by skinning.

#include <cstdint>

namespace vantrel {

enum class TAnimationCachingFlag : uint8_t { AllAttributes = 0, Compressed = 1, VertexPosition = 2 };
// A set of TAnimationCachingFlag in one byte: bit n is member n.
using TAnimationCachingFlags = uint8_t;
enum class TAnimationBufferingState : uint8_t { None, Started, Caching, Cached, Ready };

} // namespace vantrel
