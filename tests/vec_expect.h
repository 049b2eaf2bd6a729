#ifndef PLEXA_TESTS_VEC_EXPECT_H
#define PLEXA_TESTS_VEC_EXPECT_H

#include <gtest/gtest.h>

#include "vec.h"

inline Vec3f V(float a, float b, float c) { return Vec3f::makeVec(a, b, c); }

// Exact comparison: the arithmetic under test rounds the same every time.
inline void ExpectVec(const Vec3f& v, float a, float b, float c) {
  EXPECT_EQ(v[0], a);
  EXPECT_EQ(v[1], b);
  EXPECT_EQ(v[2], c);
}

#endif  // PLEXA_TESTS_VEC_EXPECT_H
