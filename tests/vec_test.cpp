/*
 * Checks vector arithmetic and the bounding box built on it, largely with exact float equality, so
 * a change in rounding or operand order can fail a test. The vector cases pin down edge behaviour:
 * division through a reciprocal, division by zero, and which argument min and max return when
 * neither is smaller. The box cases then show how those rules surface as points are fed in one at
 * a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bb.h"
#include "vec.h"
#include "vec_expect.h"

namespace {

TEST(Vec, ConstructionAndArithmetic) {
  ExpectVec(Vec3f::zero(), 0, 0, 0);
  EXPECT_EQ(V(1, 2, 3)[1], 2);
  ExpectVec(V(1, 2, 3) + V(4, 5, 6), 5, 7, 9);
  ExpectVec(V(1, 2, 3) - V(4, 6, 8), -3, -4, -5);
  Vec3f a = V(1, 1, 1);
  (a += V(1, 2, 3)) += V(1, 1, 1);
  // The chained += must return a reference to a; with a copy, the second addition would be lost
  // and a would end as (2, 3, 4).
  ExpectVec(a, 3, 4, 5);
  EXPECT_EQ(V(1, 2, 3) * V(4, 5, 6), 32);
  EXPECT_EQ(V(3, 4, 0).norm2(), 25);
  EXPECT_EQ(V(3, 4, 0).norm(), 5);
  ExpectVec(V(3, 4, 0) / 5, 0.6f, 0.8f, 0.0f);
  // The cross product turns x into y about z, counter-clockwise.
  ExpectVec(V(1, 0, 0) ^ V(0, 1, 0), 0, 0, 1);
  ExpectVec(V(0, 1, 0) ^ V(1, 0, 0), 0, 0, -1);
  ExpectVec(V(1, 2, 3) ^ V(4, 5, 6), -3, 6, -3);
}

TEST(Vec, DivisionMultipliesByTheReciprocal) {
  const float inv3 = 1.0f / 3.0f;
  const float expected = 5.0f * inv3;
  EXPECT_EQ((V(5, 0, 0) / 3)[0], expected);
  // The product is one unit in the last place above the quotient 5/3.
  EXPECT_EQ(expected, std::nextafter(5.0f / 3.0f, 2.0f));
}

TEST(Vec, DivisionByZeroIsUnguarded) {
  const Vec3f z = Vec3f::zero() / 0;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(z[i]));
  // The reciprocal of zero is infinity, so 1 and -1 become signed infinities while 0 times
  // infinity gives NaN.
  const Vec3f x = V(1, 0, -1) / 0;
  EXPECT_EQ(x[0], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(x[1]));
  EXPECT_EQ(x[2], -std::numeric_limits<float>::infinity());
}

TEST(Vec, MinMaxTakeTheSecondOnTiesAndNaN) {
  ExpectVec(Vec3f::min(V(1, 5, 2), V(3, 4, 2)), 1, 4, 2);
  ExpectVec(Vec3f::max(V(1, 5, 2), V(3, 4, 2)), 3, 5, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(Vec3f::min(V(0, 0, 0), V(nan, 0, 0))[0]));
  // Comparisons with NaN are false, so the second argument wins: a NaN there is kept, a NaN in
  // first place is dropped.
  EXPECT_EQ(Vec3f::min(V(nan, 0, 0), V(7, 0, 0))[0], 7);
  EXPECT_EQ(Vec3f::max(V(nan, 0, 0), V(7, 0, 0))[0], 7);
  // Signed zeros compare equal: the second one is kept.
  EXPECT_TRUE(std::signbit(Vec3f::min(V(0, 0, 0), V(-0.0f, 0, 0))[0]));
  EXPECT_FALSE(std::signbit(Vec3f::max(V(-0.0f, 0, 0), V(0, 0, 0))[0]));
}

// Both corners start at the origin, which therefore counts as a point already inside the box.
BoundingBox ZeroBox() {
  BoundingBox b;
  b.min = Vec3f::zero();
  b.max = Vec3f::zero();
  return b;
}

TEST(BoundingBox, GrowsPointByPointFromItsStart) {
  BoundingBox b = ZeroBox();
  ExpectVec(b.center(), 0, 0, 0);
  EXPECT_EQ(b.xdim(), 0);
  b(V(1, 2, 3));
  b(V(4, 5, 6));
  ExpectVec(b.min, 0, 0, 0);
  ExpectVec(b.max, 4, 5, 6);
  ExpectVec(b.center(), 2, 2.5f, 3);
  EXPECT_EQ(b.xdim(), 4);
  EXPECT_EQ(b.ydim(), 5);
  EXPECT_EQ(b.zdim(), 6);
  EXPECT_EQ(b.dim(1), 5);

  BoundingBox c = ZeroBox();
  c(V(-1, -1, -1));
  // The only point added is (-1, -1, -1), yet max stays at the starting origin.
  ExpectVec(c.min, -1, -1, -1);
  ExpectVec(c.max, 0, 0, 0);
}

TEST(BoundingBox, NaNPointPoisonsBothCornersUntilTheNextPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BoundingBox b = ZeroBox();
  b(V(nan, 1, 1));
  EXPECT_TRUE(std::isnan(b.min[0]));
  EXPECT_TRUE(std::isnan(b.max[0]));
  // The NaN corners lose to the new point, so x collapses to [2, 2] and the earlier extent at 0 is
  // forgotten.
  b(V(2, 0, 0));
  EXPECT_EQ(b.min[0], 2);
  EXPECT_EQ(b.max[0], 2);
}

}  // namespace
