// Triangulation of faces with more corners than GL's quads and triangles.

#include "polygon.h"

#include <algorithm>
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

bool SamePosition(const Vec3f& a, const Vec3f& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Whether a, b and c lie on one line in space; with how b continues the
// path from a (the dot product of its two edges: below 0 when it turns back).
bool OnOneLine(const Vec3f& a, const Vec3f& b, const Vec3f& c, double* dot) {
  double in[3], out[3];
  *dot = 0;
  for (int k = 0; k < 3; ++k) {
    in[k] = static_cast<double>(b[k]) - a[k];
    out[k] = static_cast<double>(c[k]) - b[k];
    *dot += in[k] * out[k];
  }
  for (int k = 0; k < 3; ++k) {
    const int l = (k + 1) % 3, m = (k + 2) % 3;
    if (in[l] * out[m] - in[m] * out[l] != 0) return false;
  }
  return true;
}

// Whether b, between a and c, encloses nothing: it repeats a or c, or the
// path turns straight back at it. Judged in space, not in the projection,
// where a face that is not flat may fold without folding in space.
bool FoldsBack(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  double dot;
  return SamePosition(a, b) || SamePosition(b, c) || (OnOneLine(a, b, c, &dot) && dot < 0);
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A counter-clockwise face as a ring of corners that loses one corner for
// each ear cut off. Its reflex corners, and those on the straight line of
// their neighbours, are also kept in an array of their own, in no order:
// only they can lie inside an ear of a simple polygon, so an ear is checked
// against them alone, in one pass over memory. Each corner's ear flag is kept up to date as its
// neighbours change, so that finding the next ear is a walk over flags.
struct Ring {
  Ring(const FlatList<Vec3f>& vertices, const IndexLists::List& face, const std::vector<Point2>& p,
       TriangulationWork* work)
      : vertices(vertices),
        face(face),
        p(p),
        work(work),
        left(p.size()),
        prev(left),
        next(left),
        gone(left),
        ear(left),
        blocker_at(left, kNone) {}

  const FlatList<Vec3f>& vertices;
  const IndexLists::List& face;
  const std::vector<Point2>& p;  // the corners projected
  TriangulationWork* work;
  std::size_t left;  // corners still in the ring
  std::vector<std::size_t> prev, next;
  std::vector<char> gone, ear;
  struct Blocker {
    Point2 at;
    std::size_t corner;
  };
  std::vector<Blocker> blockers;        // the reflex and straight corners
  std::vector<std::size_t> blocker_at;  // each corner's place there, or kNone
  std::vector<std::size_t> changed;     // room for Settle
};

bool Spent(const Ring& r) { return r.work->visits > r.work->max_visits; }

double TurnAt(const Ring& r, std::size_t i) { return Turn(r.p[r.prev[i]], r.p[i], r.p[r.next[i]]); }

bool IsReflex(const Ring& r, std::size_t i) { return r.blocker_at[i] != kNone; }

void SetReflex(Ring& r, std::size_t i, bool reflex) {
  if (IsReflex(r, i) == reflex) return;
  if (reflex) {
    r.blocker_at[i] = r.blockers.size();
    r.blockers.push_back({r.p[i], i});
  } else {
    // The last one takes its place.
    const std::size_t place = r.blocker_at[i];
    r.blockers[place] = r.blockers.back();
    r.blocker_at[r.blockers[place].corner] = place;
    r.blockers.pop_back();
    r.blocker_at[i] = kNone;
  }
}

void Unlink(Ring& r, std::size_t i) {
  SetReflex(r, i, false);
  r.next[r.prev[i]] = r.next[i];
  r.prev[r.next[i]] = r.prev[i];
  r.gone[i] = 1;
  --r.left;
}

bool IsEar(Ring& r, std::size_t i) {
  const std::size_t a = r.prev[i], b = r.next[i];
  if (IsReflex(r, i)) return false;
  r.work->visits += r.blockers.size();
  const Point2 &pa = r.p[a], &pi = r.p[i], &pb = r.p[b];
  const double low_u = std::min({pa.u, pi.u, pb.u}), high_u = std::max({pa.u, pi.u, pb.u});
  const double low_v = std::min({pa.v, pi.v, pb.v}), high_v = std::max({pa.v, pi.v, pb.v});
  for (const Ring::Blocker& k : r.blockers) {
    const Point2& q = k.at;
    if (q.u < low_u || q.u > high_u || q.v < low_v || q.v > high_v) continue;
    // A corner on one of the ear's own corners does not block it: faces
    // with a hole reach it by a bridge whose ends appear twice.
    if (k.corner == a || k.corner == b || SamePoint(q, pa) || SamePoint(q, pi) || SamePoint(q, pb))
      continue;
    if (InTriangle(q, pa, pi, pb)) return false;
  }
  return true;
}

const Vec3f& Position(const Ring& r, std::size_t i) {
  return r.vertices[static_cast<std::size_t>(r.face[i])];
}

// Looks again at the corners on *stack, whose neighbours changed: a corner
// where the ring folds back leaves it, and its neighbours are looked at
// again; the others are sorted into convex and reflex (or straight) and
// their ear flags set.
void Settle(Ring& r, std::vector<std::size_t>* stack) {
  std::vector<std::size_t>& changed = r.changed;
  changed.clear();
  while (!stack->empty()) {
    const std::size_t x = stack->back();
    stack->pop_back();
    if (r.gone[x]) continue;
    ++r.work->visits;
    const double turn = TurnAt(r, x);
    if (r.left > 3 && FoldsBack(Position(r, r.prev[x]), Position(r, x), Position(r, r.next[x]))) {
      const std::size_t a = r.prev[x], b = r.next[x];
      Unlink(r, x);
      stack->push_back(b);
      stack->push_back(a);
    } else {
      SetReflex(r, x, !(turn > 0));
      changed.push_back(x);
    }
  }
  for (const std::size_t x : changed) {
    if (Spent(r)) return;
    if (!r.gone[x]) r.ear[x] = IsEar(r, x);
  }
}

// Cuts ears off in ring order until three corners are left. Returns false
// when the work ran out first.
bool EarClip(const FlatList<Vec3f>& vertices, const IndexLists::List& face,
             const std::vector<Point2>& p, TriangulationWork* work, std::vector<int>* triangles) {
  const std::size_t n = p.size();
  Ring r(vertices, face, p, work);
  std::vector<std::size_t> stack(n);
  for (std::size_t i = 0; i < n; ++i) {
    r.prev[i] = (i + n - 1) % n;
    r.next[i] = (i + 1) % n;
    stack[i] = n - 1 - i;  // corner 0 is looked at first
  }
  Settle(r, &stack);
  const auto emit = [&](std::size_t a, std::size_t i, std::size_t b) {
    triangles->insert(triangles->end(),
                      {static_cast<int>(a), static_cast<int>(i), static_cast<int>(b)});
  };
  std::size_t i = 0;
  while (r.gone[i]) i = r.next[i];
  std::size_t tried = 0;            // corners looked at since the last ear
  std::size_t convex_seen = kNone;  // the first convex one of them
  while (r.left > 3) {
    if (Spent(r)) return false;
    ++work->visits;
    // A flag may be stale where the face crosses itself; look again.
    bool cut = false;
    if (r.ear[i]) {
      cut = IsEar(r, i);
      r.ear[i] = cut;
    }
    if (!cut && convex_seen == kNone && !IsReflex(r, i)) convex_seen = i;
    if (!cut && tried > r.left) {
      // A face that crosses itself may have no ear left: cut anyway, so
      // that every corner is still drawn.
      if (convex_seen != kNone) i = convex_seen;
      cut = true;
    }
    if (!cut) {
      ++tried;
      i = r.next[i];
      continue;
    }
    const std::size_t a = r.prev[i], b = r.next[i];
    emit(a, i, b);
    Unlink(r, i);
    stack.assign({b, a});
    Settle(r, &stack);
    i = b;
    while (r.gone[i]) i = r.next[i];
    tried = 0;
    convex_seen = kNone;
  }
  if (Spent(r)) return false;
  // Three corners on one line in the projection may still hold area in
  // space, where the face is not flat.
  double dot;
  if (TurnAt(r, i) != 0 ||
      !OnOneLine(Position(r, r.prev[i]), Position(r, i), Position(r, r.next[i]), &dot))
    emit(r.prev[i], i, r.next[i]);
  return true;
}

}  // namespace

Triangulation TriangulateFace(const FlatList<Vec3f>& vertices, const IndexLists::List& face,
                              std::vector<int>* triangles, TriangulationWork* work) {
  const std::size_t n = face.size();
  if (n < 3) return Triangulation::kNoArea;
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
  if (!(std::fabs(normal[drop]) > 0)) return Triangulation::kNoArea;
  // Project along that axis, mirrored where needed so the face runs
  // counter-clockwise.
  const int ua = (drop + 1) % 3, va = (drop + 2) % 3;
  const double flip = normal[drop] > 0 ? 1 : -1;
  std::vector<Point2> p(n);
  for (std::size_t j = 0; j < n; ++j) p[j] = {at(j)[ua], flip * at(j)[va]};

  // A corner named again right after itself turns neither way; the turns
  // that tell a convex face are those between distinct corners.
  std::vector<std::size_t> distinct;
  for (std::size_t j = 0; j < n; ++j) {
    if (!SamePosition(at(j), at((j + n - 1) % n))) distinct.push_back(j);
  }
  const std::size_t m = distinct.size();
  bool convex = m >= 3;
  for (std::size_t k = 0; k < m && convex; ++k) {
    convex = Turn(p[distinct[(k + m - 1) % m]], p[distinct[k]], p[distinct[(k + 1) % m]]) >= 0;
  }
  const std::size_t before = triangles->size();
  if (convex) {
    for (std::size_t k = 1; k + 1 < m; ++k) {
      triangles->insert(triangles->end(),
                        {static_cast<int>(distinct[0]), static_cast<int>(distinct[k]),
                         static_cast<int>(distinct[k + 1])});
    }
    return Triangulation::kCut;
  }
  if (!EarClip(vertices, face, p, work, triangles)) {
    triangles->resize(before);
    return Triangulation::kTooComplex;
  }
  return triangles->size() > before ? Triangulation::kCut : Triangulation::kNoArea;
}
