#ifndef PLEXA_BB_H
#define PLEXA_BB_H

// The axis-aligned box of a model, which the view is framed from.

#include "vec.h"

// Axis-aligned box. It has no constructor: its owner decides where it starts.
struct BoundingBox {
  Vec3f min;
  Vec3f max;

  Vec3f center() const {
    Vec3f c;
    for (int i = 0; i < 3; ++i) c[i] = (max[i] + min[i]) / 2;
    return c;
  }

  float dim(int i) const { return max[i] - min[i]; }
  float xdim() const { return dim(0); }
  float ydim() const { return dim(1); }
  float zdim() const { return dim(2); }

  // Grows the box to take in v.
  void operator()(const Vec3f& v) {
    min = Vec3f::min(min, v);
    max = Vec3f::max(max, v);
  }
};

#endif  // PLEXA_BB_H
