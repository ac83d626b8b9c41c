// The oscillator's sine and cosine of 2 pi x agree with the library's to the last bits over the
// whole cycle, quadrant edges included.

#include "SoundMath.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SinCos2Pi, MatchesTheLibraryOverTheCycle)
{
    double worst = 0.0;
    auto check = [&](double x) {
        double s, c;
        sinCos2Pi(x, s, c);
        const double a = 2.0 * 3.14159265358979323846 * x;
        worst = std::max(worst, std::max(std::abs(s - std::sin(a)), std::abs(c - std::cos(a))));
        EXPECT_LE(s * s + c * c, 1.0 + 1e-15) << x;
    };
    for (int i = 0; i <= 1000000; ++i)
        check(i / 1000000.0);
    for (double edge : { 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0 })
        for (double d : { -1e-12, -1e-16, 0.0, 1e-16, 1e-12 })
            check(std::min(1.0, std::max(0.0, edge + d)));
    // The library itself rounds 2 pi x; a few units in the last place of 1 is the honest bound.
    EXPECT_LT(worst, 1e-15);
    double s, c;
    sinCos2Pi(0.25, s, c);
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(c, 0.0);
    sinCos2Pi(0.0, s, c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 1.0);
}
