// MulDiv: 64-bit product, rounding half away from zero, -1 on division by zero or overflow.
#include <gtest/gtest.h>
#include <host/kernel.h>

#include <climits>

namespace {

TEST(MulDiv, Table) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {10, 3, 4, 8},    // 7.5 rounds up
        {-10, 3, 4, -8},  // -7.5 rounds away from zero
        {10, -3, 4, -8},
        {10, 3, -4, -8},
        {-10, -3, -4, -8},
        {-10, -3, 4, 8},
        {7, 1, 3, 2},  // 2.33
        {8, 1, 3, 3},  // 2.67
        {-7, 1, 3, -2},
        {-8, 1, 3, -3},
        {0, 5, -3, 0},
        {1000000, 3000, 7, 428571429},  // the product needs 64 bits
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MIN, 1, 1, INT_MIN},
        {-(1 << 30), 4, 2, INT_MIN},
        {1 << 30, 4, 2, -1},  // 2^31 does not fit
        {INT_MIN, -1, 1, -1},
        {INT_MAX, 2, 1, -1},
        {100000, 100000, 3, -1},
        {5, 5, 0, -1},
        {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
