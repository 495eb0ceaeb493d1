#pragma once
// The interpolation kinds of the platform's animations: the easing the timer's animations apply,
// and the kind a key of an animation definition carries. Stored files hold them as numbers, in
// this order.

#include <cstdint>

namespace fmx {

enum class TInterpolationType : uint8_t {
    Linear,
    Quadratic,
    Cubic,
    Quartic,
    Quintic,
    Sinusoidal,
    Exponential,
    Circular,
    Elastic,
    Back,
    Bounce
};
inline constexpr int32_t InterpolationTypeCount = 11;

} // namespace fmx
