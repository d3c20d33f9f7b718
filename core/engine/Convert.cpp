#include "engine/Convert.h"

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int maxFractionDigits = 9; // 10^9 is the largest power of ten in 32 bits

// Reads the digits of `s` up to its terminator. False beyond 32 bits.
bool readInt(const char *s, long long *out)
{
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > UINT32_MAX)
            return false;
    }
    *out = v;
    return true;
}

} // namespace

bool Convert::str2dbl(char *str, double *d)
{
    if (str == nullptr || d == nullptr)
        return false;
    const std::size_t l = std::strlen(str);
    if (l == 0)
        return false;

    long pointPos = -1;
    for (std::size_t i = 0; i < l; ++i) {
        const char c = str[i];
        if (c >= '0' && c <= '9')
            continue;
        if (c != '.')
            return false;
        if (pointPos >= 0 || l == 1)
            return false;
        if (i != l - 1)
            pointPos = static_cast<long>(i);
        str[i] = '\0';
    }

    long long whole = 0;
    if (!readInt(str, &whole))
        return false;
    if (pointPos < 0) {
        *d = static_cast<double>(whole);
        return true;
    }

    const long k = static_cast<long>(l) - pointPos - 1;
    if (k > maxFractionDigits)
        return false;
    long long fraction = 0;
    readInt(str + pointPos + 1, &fraction); // at most nine digits: always fits
    int p = 10;
    for (long n = 1; n < k; ++n)
        p *= 10;
    *d = static_cast<double>(whole) + static_cast<double>(fraction) / p;
    return true;
}

bool Convert::dbl2str(double d, char *str, int decPlaces, std::size_t strSize)
{
    if (str == nullptr || strSize == 0)
        return true;
    if (decPlaces < 0)
        decPlaces = 0;

    double r = 0.5;
    for (int n = 0; n < decPlaces; ++n)
        r /= 10;
    double sum = d + r;
    // Outside the int range the digits would be undefined; show the nearest end.
    if (std::isnan(sum))
        sum = 0.0;
    if (sum >= 2147483647.0)
        sum = 2147483647.0;
    if (sum <= -2147483648.0)
        sum = -2147483648.0;
    const int i = static_cast<int>(sum);
    double f = sum - i;

    int pos = std::snprintf(str, strSize, "%d.", i);
    if (pos < 0 || static_cast<std::size_t>(pos) >= strSize)
        return true;
    for (int n = 0; n < decPlaces && static_cast<std::size_t>(pos) + 1 < strSize; ++n) {
        f *= 10;
        const int j = static_cast<int>(f);
        f -= j;
        // A negative value yields negative remainders; show their magnitude.
        str[pos++] = static_cast<char>('0' + (j < 0 ? -j : j));
        str[pos] = '\0';
    }
    return true;
}
