#pragma once
// What the engine's files share: the field values of generator commands,
// saturating sums and the separators of the language. Not for other users.

#include "engine/ProgramText.h"
#include "ZeltCommon.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace fgen {

inline constexpr double twoTo24 = 16777216.0;
inline constexpr double twoTo29 = 536870912.0;
inline constexpr double twoTo32 = 4294967296.0;

using programText::lastOperand;
using programText::operandSeparators;
using programText::statementSeparators;

// The integer part of `v` as a 64-bit integer, limited to that range.
inline std::int64_t toInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// The value that a command field of `bits` bits carries for `v`: its integer
// part, or the nearest end of the field's range when `v` lies outside it. A
// value too large for its command is never wrapped to an unrelated one.
inline std::uint32_t fieldValue(double v, unsigned bits)
{
    const double top = bits >= 32 ? 4294967295.0 : static_cast<double>((std::uint32_t{1} << bits) - 1);
    if (!(v > 0))
        return 0; // negatives and NaN
    if (v >= top)
        return static_cast<std::uint32_t>(top);
    return static_cast<std::uint32_t>(v);
}

inline u8 level(double v)
{
    return static_cast<u8>(fieldValue(v, 8));
}

// Adds `ms` to an estimate, which stays at INT64_MAX once it has reached it.
inline void addSaturating(std::int64_t &total, std::int64_t ms)
{
    if (ms > 0)
        total = ms > INT64_MAX - total ? INT64_MAX : total + ms;
}

inline int toIntMs(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= INT_MAX)
        return INT_MAX;
    if (v <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace fgen
