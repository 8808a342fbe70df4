#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <optional>

// What a view may hand to a model setter: a finite number inside the setter's
// range. A drag over a zero-sized curve or a typed overflow must never reach the
// document as NaN or infinity.
namespace ValueGuard
{
    // Nothing for a non-finite value (the gesture is dropped); otherwise the
    // value limited to [minimum, maximum].
    inline std::optional<double> limit (double value, double minimum, double maximum)
    {
        if (! std::isfinite (value))
            return std::nullopt;
        return juce::jlimit (minimum, maximum, value);
    }
} // namespace ValueGuard
