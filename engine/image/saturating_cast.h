// Conversions from floating point that never invoke undefined behaviour: NaN gives 0 and values
// beyond the target's range give its limit. Every double-to-integer conversion of values that come
// from files, fits or other programs goes through these.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

// Truncation toward zero, saturating at the int range.
inline int TruncToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// Truncation toward zero to a 16-bit sample, saturating at 0 and 65535.
inline uint16_t TruncToSample(double v)
{
    if (!(v > 0.0))  // also NaN
        return 0;
    if (v >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(v);
}

// Narrowing to float, saturating at the float range.
inline float ToFloat(double v)
{
    if (std::isnan(v))
        return 0.0f;
    return float(std::fmax(-double(FLT_MAX), std::fmin(double(FLT_MAX), v)));
}
