#pragma once
/// Number texts of frequency programs: digits with at most one decimal point.

#include <cstddef>

class Convert {
public:
    /// Reads `str` as a number: digits and at most one ".". Returns false for
    /// anything else, leaving `*d` untouched. The first accepted "." in `str`
    /// is overwritten with a terminator, also when the text is then rejected.
    /// Integer parts above 4294967295 and more than nine digits after the
    /// point are rejected as well.
    bool str2dbl(char *str, double *d);

    /// Writes `d`, rounded half up, with exactly `decPlaces` decimals into
    /// `str`, which holds `strSize` bytes; the text is cut to fit. Always true.
    bool dbl2str(double d, char *str, int decPlaces, std::size_t strSize);
};
