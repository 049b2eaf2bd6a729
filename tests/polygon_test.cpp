#include "polygon.h"

#include <gtest/gtest.h>

#include <cmath>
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
  return (b[u] - a[u]) * (c[v] - a[v]) - (b[v] - a[v]) * (c[u] - a[u]);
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
      {"comb in the x = 0 plane",
       Planar({{0, 0},
               {5, 0},
               {5, 3},
               {4, 3},
               {4, 1},
               {3, 1},
               {3, 3},
               {2, 3},
               {2, 1},
               {1, 1},
               {1, 3},
               {0, 3}},
              true),
       1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> tris;
    ASSERT_TRUE(TriangulateFace(
        c.face.vertices, IndexLists::List(c.face.corners.data(), c.face.corners.size()), &tris));
    ASSERT_EQ(tris.size(), 3 * (c.face.corners.size() - 2));
    const double face_area = ShoelaceArea(c.face, c.u, c.v);
    double sum = 0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      const auto& vs = c.face.vertices;
      const double a = Cross2(vs[c.face.corners[tris[t]]], vs[c.face.corners[tris[t + 1]]],
                              vs[c.face.corners[tris[t + 2]]], c.u, c.v);
      EXPECT_GT(a * face_area, 0) << "triangle " << t / 3 << " is folded or flat";
      sum += a;
    }
    EXPECT_NEAR(sum, face_area, 1e-9 * std::fabs(face_area));
  }
}

TEST(TriangulateFace, ConvexFacesAreFans) {
  const Face f = Planar({{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}});
  std::vector<int> tris = {7};  // appended to, not replaced
  ASSERT_TRUE(TriangulateFace(f.vertices, IndexLists::List(f.corners.data(), 5), &tris));
  EXPECT_EQ(tris, (std::vector<int>{7, 0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST(TriangulateFace, FacesWithoutAreaAreNotCut) {
  const Face line = Planar({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, -1}});
  const Face point = Planar({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  for (const Face* f : {&line, &point}) {
    std::vector<int> tris;
    EXPECT_FALSE(TriangulateFace(f->vertices, IndexLists::List(f->corners.data(), 5), &tris));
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
