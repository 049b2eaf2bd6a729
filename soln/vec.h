#ifndef PLEXA_VEC_H
#define PLEXA_VEC_H

// Small fixed-size vectors of floats or doubles: positions, texture
// coordinates, normals and colours.

#include <cmath>

// A fixed-size vector of NumDims components. A plain aggregate: values are
// made with makeVec and zero. Every operation rounds each product and sum to
// NumType on its own (build with -ffp-contract=off so no FMA merges them).
template <typename NumType, unsigned short NumDims>
struct Vec {
  NumType x[NumDims];

  static Vec makeVec(NumType a, NumType b, NumType c) {
    static_assert(NumDims == 3, "makeVec takes one value per component");
    Vec v;
    v.x[0] = a;
    v.x[1] = b;
    v.x[2] = c;
    return v;
  }

  static Vec zero() {
    Vec v;
    for (unsigned short i = 0; i < NumDims; ++i) v.x[i] = NumType(0);
    return v;
  }

  NumType operator[](int i) const { return x[i]; }
  NumType& operator[](int i) { return x[i]; }

  Vec operator+(const Vec& o) const {
    Vec r;
    for (unsigned short i = 0; i < NumDims; ++i) r.x[i] = x[i] + o.x[i];
    return r;
  }

  Vec operator-(const Vec& o) const {
    Vec r;
    for (unsigned short i = 0; i < NumDims; ++i) r.x[i] = x[i] - o.x[i];
    return r;
  }

  Vec& operator+=(const Vec& o) {
    for (unsigned short i = 0; i < NumDims; ++i) x[i] += o.x[i];
    return *this;
  }

  // Dot product, summed in index order from 0.
  NumType operator*(const Vec& o) const {
    NumType s = NumType(0);
    for (unsigned short i = 0; i < NumDims; ++i) s += x[i] * o.x[i];
    return s;
  }

  // One reciprocal, then a product per component. Unguarded: a zero divisor
  // gives infinities and NaNs.
  Vec operator/(float a) const {
    const NumType inv = NumType(1) / a;
    Vec r;
    for (unsigned short i = 0; i < NumDims; ++i) r.x[i] = x[i] * inv;
    return r;
  }

  // Cross product, of three components.
  Vec operator^(const Vec& o) const {
    return makeVec(x[1] * o.x[2] - x[2] * o.x[1], x[2] * o.x[0] - x[0] * o.x[2],
                   x[0] * o.x[1] - x[1] * o.x[0]);
  }

  NumType norm2() const { return (*this) * (*this); }
  NumType norm() const { return std::sqrt(norm2()); }

  // On a tie or a NaN the second argument's component wins.
  static Vec min(const Vec& a, const Vec& b) {
    Vec r;
    for (unsigned short i = 0; i < NumDims; ++i) r.x[i] = a.x[i] < b.x[i] ? a.x[i] : b.x[i];
    return r;
  }

  static Vec max(const Vec& a, const Vec& b) {
    Vec r;
    for (unsigned short i = 0; i < NumDims; ++i) r.x[i] = a.x[i] > b.x[i] ? a.x[i] : b.x[i];
    return r;
  }
};

typedef Vec<float, 3> Vec3f;

// Whether all three coordinates are numbers: a NaN or infinite vertex must
// not reach a box, a normal or GL.
inline bool IsFinite(const Vec3f& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

#endif  // PLEXA_VEC_H
