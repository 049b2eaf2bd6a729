#include "polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Face {
  FlatList<Vec3f> vertices;
  std::vector<int> corners;
};

// A face in the plane z = 0 (or x = 0 when sideways), corners in order.
Face Planar(const std::vector<std::pair<float, float>>& points, bool sideways = false) {
  Face f;
  for (const auto& p : points) {
    f.corners.push_back(static_cast<int>(f.vertices.size()));
    f.vertices.push_back(sideways ? Vec3f::makeVec(0, p.first, p.second)
                                  : Vec3f::makeVec(p.first, p.second, 0));
  }
  return f;
}

double Cross2(const Vec3f& a, const Vec3f& b, const Vec3f& c, int u, int v) {
  const auto d = [](float x, float y) { return static_cast<double>(x) - y; };
  return d(b[u], a[u]) * d(c[v], a[v]) - d(b[v], a[v]) * d(c[u], a[u]);
}

// Twice the face's signed area by the shoelace formula, in the (u, v) plane.
double ShoelaceArea(const Face& f, int u, int v) {
  double s = 0;
  const std::size_t n = f.corners.size();
  for (std::size_t j = 0; j < n; ++j) {
    const Vec3f& a = f.vertices[f.corners[j]];
    const Vec3f& b = f.vertices[f.corners[(j + 1) % n]];
    s += static_cast<double>(a[u]) * b[v] - static_cast<double>(b[u]) * a[v];
  }
  return s;
}

Triangulation Cut(const Face& f, std::vector<int>* tris, TriangulationWork* work) {
  return TriangulateFace(f.vertices, IndexLists::List(f.corners.data(), f.corners.size()), tris,
                         work);
}

// The triangles must cover the face exactly: each turns the face's way
// (none folded over, none flat) and their areas add up to the face's.
void ExpectCovers(const Face& f, int u, int v, const std::vector<int>& tris) {
  const double face_area = ShoelaceArea(f, u, v);
  double sum = 0;
  int folded = 0;
  for (std::size_t t = 0; t < tris.size(); t += 3) {
    const auto& vs = f.vertices;
    const double a = Cross2(vs[f.corners[tris[t]]], vs[f.corners[tris[t + 1]]],
                            vs[f.corners[tris[t + 2]]], u, v);
    if (!(a * face_area > 0) && folded++ < 3) ADD_FAILURE() << "triangle " << t / 3 << ": " << a;
    sum += a;
  }
  EXPECT_EQ(folded, 0) << "folded or flat triangles";
  EXPECT_NEAR(sum, face_area, 1e-9 * std::fabs(face_area));
}

// Random points of a thin ring, in angle order: nearly every other corner
// is reflex, and each ear is long and thin.
Face ThinRing(int n) {
  std::mt19937 random(n);
  std::uniform_real_distribution<double> radius(1, 1.01);
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k < n; ++k) {
    const double a = 6.283185307179586 * k / n, r = radius(random);
    points.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
  }
  return Planar(points);
}

// A band of width 0.5 wound four times about the origin, a turn apart: out
// along its outer edge, back along its inner one. A fan fills the gaps.
Face SpiralBand(int n, bool sideways = false) {
  std::vector<std::pair<float, float>> points(n);
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    const double t = 4 * 6.283185307179586 * k / (half - 1), r = 1 + t / 6.283185307179586;
    for (const double side : {0.25, -0.25}) {
      const auto point = std::make_pair(static_cast<float>((r + side) * std::cos(t)),
                                        static_cast<float>((r + side) * std::sin(t)));
      points[side > 0 ? k : n - 1 - k] = point;
    }
  }
  return Planar(points, sideways);
}

// Random points of a thin ring in random order: the face crosses itself
// everywhere and has hardly an ear.
Face TangledRing(int n) {
  std::mt19937 random(n);
  std::uniform_real_distribution<double> radius(0.9, 1), angle(0, 6.283185307179586);
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k < n; ++k) {
    const double a = angle(random), r = radius(random);
    points.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
  }
  return Planar(points);
}

// Tips of radius 1 between inner corners of radius 0.3.
Face Star(int n) {
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k < n; ++k) {
    const double a = 6.283185307179586 * k / n, r = k % 2 ? 0.3 : 1;
    points.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
  }
  return Planar(points);
}

// The same face with every corner named twice in a row.
Face Doubled(const Face& f) {
  Face d = f;
  d.corners.clear();
  for (const int c : f.corners) d.corners.insert(d.corners.end(), {c, c});
  return d;
}

// A comb of three teeth: concave, its corners mostly reflex or hidden.
const std::vector<std::pair<float, float>> kCombPoints = {
    {0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
const Face kComb = Planar(kCombPoints);

}  // namespace

// The triangles must cover the face exactly: each turns the face's way
// (none folded over) and their areas add up to the face's.
TEST(TriangulateFace, CoversTheFaceWithTrianglesOfItsWinding) {
  struct Case {
    std::string name;
    Face face;
    int u, v;
  } cases[] = {
      {"convex pentagon", Planar({{0, 0}, {2, 0}, {3, 1}, {1, 3}, {-1, 1}}), 0, 1},
      {"clockwise hexagon", Planar({{0, 0}, {0, 2}, {1, 3}, {2, 2}, {2, 0}, {1, -1}}), 0, 1},
      {"L shape", Planar({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}), 0, 1},
      {"arrow, concave first corner", Planar({{0, 0}, {-1, -1}, {3, 0}, {-1, 1}, {-0.5f, 0}}), 0,
       1},
      {"star",
       Planar({{0, 3},
               {1, 1},
               {3, 1},
               {1.5f, -0.5f},
               {2, -3},
               {0, -1.5f},
               {-2, -3},
               {-1.5f, -0.5f},
               {-3, 1},
               {-1, 1}}),
       0, 1},
      // A square with a square hole, reached by a bridge from (0, 0) to
      // (1, 1) that is walked there and back.
      {"keyhole",
       Planar({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}}), 0,
       1},
      {"comb in the x = 0 plane", Planar(kCombPoints, true), 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> tris;
    TriangulationWork work;
    ASSERT_EQ(Cut(c.face, &tris, &work), Triangulation::kCut);
    ASSERT_EQ(tris.size(), 3 * (c.face.corners.size() - 2));
    ExpectCovers(c.face, c.u, c.v, tris);
  }
}

// Large concave faces, and faces with corners that enclose nothing (named
// twice in a row, or on the line of their neighbours), are cut right, in
// work square in their corners at most.
TEST(TriangulateFace, ConcaveFacesOfAnySizeAreCutInSquareWork) {
  const Face l_on_its_edges = Planar(
      {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1.5f, 1}, {1, 1}, {1, 2}, {1, 3}, {0, 3}, {0, 1.5f}});
  const Face l_closed_twice = Planar({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 0}});
  // Turns back on itself along a line: (3, 1) to (4, 1) and back.
  const Face comb_with_spike =
      Planar({{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3.5f, 1}, {3, 1}, {3, 3}, {0, 3}});
  struct Case {
    std::string name;
    Face face;
    int u, v;
  } cases[] = {
      {"thin ring of 1024", ThinRing(1024), 0, 1},
      {"spiral band of 2000", SpiralBand(2000), 0, 1},
      {"spiral band of 2000 in the x = 0 plane", SpiralBand(2000, true), 1, 2},
      {"star of 3000", Star(3000), 0, 1},
      {"comb, every corner twice", Doubled(kComb), 0, 1},
      {"star of 40, every corner twice", Doubled(Star(40)), 0, 1},
      {"spiral band of 400, every corner twice", Doubled(SpiralBand(400)), 0, 1},
      {"L with corners on its edges", l_on_its_edges, 0, 1},
      {"L whose last corner is its first", l_closed_twice, 0, 1},
      {"comb with a spike", comb_with_spike, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> tris;
    TriangulationWork work;
    ASSERT_EQ(Cut(c.face, &tris, &work), Triangulation::kCut);
    ExpectCovers(c.face, c.u, c.v, tris);
    const std::uint64_t n = c.face.corners.size();
    EXPECT_LE(work.visits, 5 * n * n);
  }
}

// A face that crosses itself has no right cut, but it is still cut in
// square work, into at most n - 2 triangles that draw every corner.
TEST(TriangulateFace, FacesThatCrossThemselvesAreCutInSquareWork) {
  for (const int n : {1024, 4096}) {
    SCOPED_TRACE(n);
    const Face f = TangledRing(n);
    std::vector<int> tris;
    TriangulationWork work;
    ASSERT_EQ(Cut(f, &tris, &work), Triangulation::kCut);
    EXPECT_LE(tris.size(), 3u * (n - 2));
    std::vector<bool> drawn(n, false);
    for (const int c : tris) drawn[c] = true;
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), false), 0);
    EXPECT_LE(work.visits, 5ull * n * n);
  }
}

// Every corner named twice gives the triangles of the face named once.
TEST(TriangulateFace, RepeatedCornersGiveNoTrianglesOfTheirOwn) {
  for (const Face& f : {kComb, Star(40), SpiralBand(400)}) {
    std::vector<int> once, twice;
    TriangulationWork work;
    ASSERT_EQ(Cut(f, &once, &work), Triangulation::kCut);
    ASSERT_EQ(Cut(Doubled(f), &twice, &work), Triangulation::kCut);
    EXPECT_EQ(twice.size(), once.size());
  }
}

// The cap holds over all faces of a model together: a concave face whose
// clipping would pass it is left out whole, and so is every concave face
// after it; convex faces and faces without area are not held to it.
TEST(TriangulateFace, FacesPastTheWorkCapAreLeftOut) {
  const Face star = Star(2000);
  TriangulationWork alone;
  std::vector<int> tris;
  ASSERT_EQ(Cut(star, &tris, &alone), Triangulation::kCut);
  const std::uint64_t one_star = alone.visits;

  TriangulationWork work;
  work.max_visits = one_star + one_star / 2;
  std::vector<int> more = {7};
  EXPECT_EQ(Cut(star, &more, &work), Triangulation::kCut);
  EXPECT_EQ(more.size(), tris.size() + 1);
  more = {7};
  EXPECT_EQ(Cut(star, &more, &work), Triangulation::kTooComplex);
  EXPECT_EQ(more, std::vector<int>{7});  // nothing of it appended
  // It stops at the cap, not after the face's whole work.
  EXPECT_LE(work.visits, work.max_visits + star.corners.size());
  EXPECT_EQ(Cut(kComb, &more, &work), Triangulation::kTooComplex);
  EXPECT_EQ(more, std::vector<int>{7});
  const Face pentagon = Planar({{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}});
  const Face line = Planar({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, -1}});
  EXPECT_EQ(Cut(pentagon, &more, &work), Triangulation::kCut);
  EXPECT_EQ(more.size(), 1u + 3 * 3);
  EXPECT_EQ(Cut(line, &more, &work), Triangulation::kNoArea);
}

TEST(TriangulateFace, ConvexFacesAreFans) {
  const Face f = Planar({{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}});
  std::vector<int> tris = {7};  // appended to, not replaced
  TriangulationWork work;
  ASSERT_EQ(Cut(f, &tris, &work), Triangulation::kCut);
  EXPECT_EQ(tris, (std::vector<int>{7, 0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST(TriangulateFace, FacesWithoutAreaAreNotCut) {
  const Face line = Planar({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, -1}});
  const Face point = Planar({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  for (const Face* f : {&line, &point}) {
    std::vector<int> tris;
    TriangulationWork work;
    EXPECT_EQ(Cut(*f, &tris, &work), Triangulation::kNoArea);
    EXPECT_TRUE(tris.empty());
  }
}

#include "mesh-soln.h"

// A concave face's first three corners can turn against it; its vertex
// normals must still face the side it is wound towards.
TEST(FaceNormals, ConcaveFacesOfManyCornersFaceTheirWinding) {
  Mesh mesh;
  const float r[2] = {1.5f, 0.6f};
  std::vector<int> star;
  for (int k = 0; k < 10; ++k) {
    const double a = 1.5707963 + k * 0.62831853;
    // Corner 1 is an inner one: corners 0, 1, 2 turn clockwise.
    mesh.AddVertex(Vec3f::makeVec(static_cast<float>(r[k % 2] * std::cos(a)),
                                  static_cast<float>(r[k % 2] * std::sin(a)), 0));
    star.push_back(k);
  }
  mesh.AddPolygon(star, std::vector<int>(10, -1));
  mesh.compute_normals();
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(mesh.normal(k)[2], 1, 1e-6) << k;
  }
}
