// Triangulation of one face. The first byte picks how the rest is read:
// even, a flat face of one byte per corner on a 16 x 16 grid of integers
// (repeated corners, corners on one line and spikes come often); odd, a
// face in space of three signed bytes per corner. Bits 1-3 of it pick a cap
// on the work. Checks the work's bound and, for flat faces that do not
// touch themselves (once repeated corners are named once), that the
// triangles cover the face exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "polygon.h"

namespace {

struct Grid {
  long long x, y;
};

[[noreturn]] void Fail(const char* what, unsigned long long a, unsigned long long b) {
  std::fprintf(stderr, "triangulation broken: %s (%llu, %llu)\n", what, a, b);
  std::abort();
}

long long Turn(const Grid& a, const Grid& b, const Grid& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool OnSegment(const Grid& p, const Grid& a, const Grid& b) {
  return Turn(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool Meet(const Grid& a, const Grid& b, const Grid& c, const Grid& d) {
  const long long t1 = Turn(a, b, c), t2 = Turn(a, b, d), t3 = Turn(c, d, a), t4 = Turn(c, d, b);
  if (((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0)))
    return true;
  return OnSegment(c, a, b) || OnSegment(d, a, b) || OnSegment(a, c, d) || OnSegment(b, c, d);
}

// No two edges meet but neighbours at their shared corner, and those only
// there: a simple polygon.
bool Simple(const std::vector<Grid>& g) {
  const std::size_t n = g.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Grid &a = g[i], &b = g[(i + 1) % n];
    if (a.x == b.x && a.y == b.y) return false;
    for (std::size_t j = i + 1; j < n; ++j) {
      const Grid &c = g[j], &d = g[(j + 1) % n];
      if (j == i + 1 || (i == 0 && j == n - 1)) {
        // Sharing one corner, they overlap when they leave it the same way.
        const Grid& shared = j == i + 1 ? b : a;
        const Grid& p = j == i + 1 ? a : b;
        const Grid& q = j == i + 1 ? d : c;
        if (Turn(shared, p, q) == 0 &&
            (p.x - shared.x) * (q.x - shared.x) + (p.y - shared.y) * (q.y - shared.y) > 0)
          return false;
        continue;
      }
      if (Meet(a, b, c, d)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool flat = data[0] % 2 == 0;
  const int cap_choice = (data[0] >> 1) & 7;
  FlatList<Vec3f> vertices;
  std::vector<Grid> grid;
  if (flat) {
    for (std::size_t k = 1; k < size; ++k) {
      grid.push_back({data[k] & 15, data[k] >> 4});
      vertices.push_back(
          Vec3f::makeVec(static_cast<float>(data[k] & 15), static_cast<float>(data[k] >> 4), 0));
    }
  } else {
    for (std::size_t k = 1; k + 2 < size; k += 3) {
      vertices.push_back(Vec3f::makeVec(static_cast<float>(static_cast<int8_t>(data[k])),
                                        static_cast<float>(static_cast<int8_t>(data[k + 1])),
                                        static_cast<float>(static_cast<int8_t>(data[k + 2]))));
    }
  }
  const std::size_t n = vertices.size();
  std::vector<int> corners(n);
  for (std::size_t k = 0; k < n; ++k) corners[k] = static_cast<int>(k);
  TriangulationWork work;
  if (cap_choice > 0) work.max_visits = static_cast<std::uint64_t>(cap_choice) * cap_choice * 40;
  std::vector<int> triangles = {-7};
  const Triangulation result =
      TriangulateFace(vertices, IndexLists::List(corners.data(), n), &triangles, &work);
  const unsigned long long nn = n;
  if (work.visits > 5 * nn * nn + 16 * nn + 16) Fail("more work than 5 n^2", work.visits, nn);
  if (result != Triangulation::kCut) {
    if (triangles.size() != 1 || triangles[0] != -7) Fail("appended without a cut", n, 0);
    if (result == Triangulation::kTooComplex && work.visits <= work.max_visits)
      Fail("too complex within the cap", work.visits, work.max_visits);
    if (result == Triangulation::kTooComplex && work.visits > work.max_visits + 5 * nn + 8)
      Fail("went on past the cap", work.visits, work.max_visits);
    return 0;
  }
  if (triangles[0] != -7) Fail("replaced, not appended", 0, 0);
  const std::size_t count = triangles.size() - 1;
  if (count == 0 || count % 3 != 0 || count > 3 * (n - 2)) Fail("triangle count", count, n);
  for (std::size_t k = 1; k < triangles.size(); ++k) {
    if (triangles[k] < 0 || static_cast<std::size_t>(triangles[k]) >= n)
      Fail("corner out of the face", static_cast<unsigned long long>(triangles[k]), n);
  }
  if (!flat) return 0;
  // The face with each corner named again right after itself named once.
  std::vector<Grid> once;
  for (std::size_t k = 0; k < n; ++k) {
    const Grid &g = grid[k], &before = grid[(k + n - 1) % n];
    if (g.x != before.x || g.y != before.y) once.push_back(g);
  }
  if (once.size() < 3 || !Simple(once)) return 0;
  // A simple face: every triangle turns its way (a flat one draws nothing,
  // as a convex face's fan may have), and their areas add up to its.
  long long area = 0;
  for (std::size_t k = 0; k < once.size(); ++k)
    area += Turn({0, 0}, once[k], once[(k + 1) % once.size()]);
  long long sum = 0;
  for (std::size_t k = 1; k < triangles.size(); k += 3) {
    const long long t = Turn(grid[static_cast<std::size_t>(triangles[k])],
                             grid[static_cast<std::size_t>(triangles[k + 1])],
                             grid[static_cast<std::size_t>(triangles[k + 2])]);
    if (t != 0 && (t > 0) != (area > 0)) Fail("folded triangle", k / 3, n);
    sum += t;
  }
  if (sum != area)
    Fail("triangles do not add up to the face", static_cast<unsigned long long>(sum),
         static_cast<unsigned long long>(area));
  return 0;
}
