// Triangulation of faces with more corners than GL's quads and triangles.

#include "polygon.h"

#include <cmath>
#include <cstddef>

namespace {

struct Point2 {
  double u, v;
};

// Twice the signed area of the triangle a, b, c: positive when counter-clockwise.
double Turn(const Point2& a, const Point2& b, const Point2& c) {
  return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

bool InTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
  return Turn(a, b, p) >= 0 && Turn(b, c, p) >= 0 && Turn(c, a, p) >= 0;
}

bool SamePoint(const Point2& a, const Point2& b) { return a.u == b.u && a.v == b.v; }

// Beyond this many corners a concave face is cut as a fan: ear clipping
// takes time square in the corners, and such faces are rarely concave.
constexpr std::size_t kMaxEarClippedCorners = 1024;

void EarClip(const std::vector<Point2>& p, std::vector<int>* triangles) {
  const std::size_t n = p.size();
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  std::size_t left = n;
  std::size_t i = 0;
  std::size_t tried = 0;  // corners looked at since the last ear
  while (left > 3) {
    const std::size_t a = prev[i], b = next[i];
    bool ear = Turn(p[a], p[i], p[b]) > 0;
    for (std::size_t k = next[b]; ear && k != a; k = next[k]) {
      // A corner on one of the ear's own corners does not block it: faces
      // with a hole reach it by a bridge whose ends appear twice.
      if (SamePoint(p[k], p[a]) || SamePoint(p[k], p[i]) || SamePoint(p[k], p[b])) continue;
      ear = !InTriangle(p[k], p[a], p[i], p[b]);
    }
    // A face that crosses itself may have no ear left: cut anyway, so
    // that every corner is still drawn.
    if (ear || tried > left) {
      triangles->insert(triangles->end(),
                        {static_cast<int>(a), static_cast<int>(i), static_cast<int>(b)});
      next[a] = b;
      prev[b] = a;
      --left;
      tried = 0;
      i = b;
    } else {
      ++tried;
      i = next[i];
    }
  }
  triangles->insert(triangles->end(),
                    {static_cast<int>(prev[i]), static_cast<int>(i), static_cast<int>(next[i])});
}

}  // namespace

bool TriangulateFace(const FlatList<Vec3f>& vertices, const IndexLists::List& face,
                     std::vector<int>* triangles) {
  const std::size_t n = face.size();
  if (n < 3) return false;
  const auto at = [&](std::size_t j) -> const Vec3f& {
    return vertices[static_cast<std::size_t>(face[j])];
  };
  // Newell's normal: the face's plane, and its area's sign, even when the
  // face is concave or not quite flat.
  double normal[3] = {0, 0, 0};
  for (std::size_t j = 0; j < n; ++j) {
    const Vec3f& a = at(j);
    const Vec3f& b = at((j + 1) % n);
    for (int c = 0; c < 3; ++c) {
      const int d = (c + 1) % 3, e = (c + 2) % 3;
      normal[c] += (static_cast<double>(a[d]) - b[d]) * (static_cast<double>(a[e]) + b[e]);
    }
  }
  int drop = 0;  // the axis the plane faces most, left out of the projection
  for (int c = 1; c < 3; ++c) {
    if (std::fabs(normal[c]) > std::fabs(normal[drop])) drop = c;
  }
  if (!(std::fabs(normal[drop]) > 0)) return false;
  // Project along that axis, mirrored where needed so the face runs
  // counter-clockwise.
  const int ua = (drop + 1) % 3, va = (drop + 2) % 3;
  const double flip = normal[drop] > 0 ? 1 : -1;
  std::vector<Point2> p(n);
  for (std::size_t j = 0; j < n; ++j) p[j] = {at(j)[ua], flip * at(j)[va]};

  bool convex = true;
  for (std::size_t j = 0; j < n && convex; ++j) {
    convex = Turn(p[(j + n - 1) % n], p[j], p[(j + 1) % n]) >= 0;
  }
  if (convex || n > kMaxEarClippedCorners) {
    for (std::size_t j = 1; j + 1 < n; ++j) {
      triangles->insert(triangles->end(), {0, static_cast<int>(j), static_cast<int>(j + 1)});
    }
    return true;
  }
  EarClip(p, triangles);
  return true;
}
