// The mesh record: its lists, materials, box and normals, by content.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "mesh-soln.h"
#include "vec_expect.h"

namespace {

// Builds small meshes in memory and compares what the accessors return with values worked out by
// hand. Polygons, texture indices and material runs are filled through AddPolygon and thinned by
// KeepPolygons, and the tests check that the three stay in step. The normal tests build their mesh
// with MeshOf and call compute_normals before they read a normal. IsNaN wants all three components
// to be NaN, which is how a vertex without a usable normal reads.
bool IsNaN(const Vec3f& v) { return std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]); }

TEST(Mesh, StartsEmptyWithTheZeroBox) {
  Mesh m;
  EXPECT_TRUE(m.vertices().empty());
  EXPECT_TRUE(m.polygons().empty());
  EXPECT_EQ(m.num_materials(), 0);
  EXPECT_EQ(m.cur_material(), -1);
  ExpectVec(m.bb().min, 0, 0, 0);
  ExpectVec(m.bb().max, 0, 0, 0);
}

TEST(Mesh, VerticesGrowTheBoxTextureVerticesDoNot) {
  Mesh m;
  m.AddVertex(V(-2, 1, 1));
  m.AddTextureVertex(V(-9, 9, 9));
  // The box starts as the zero box and only grows, so the origin stays inside it: the lone vertex
  // has y = 1, yet min y is 0.
  ExpectVec(m.bb().min, -2, 0, 0);
  ExpectVec(m.bb().max, 0, 1, 1);
  EXPECT_EQ(m.texture_vertices().size(), 1u);
}

TEST(Mesh, MaterialsAreAppendedAndSelectedByLastMatchingName) {
  Mesh m;
  // The first argument does not decide the position: 7 is passed, and the material is still found
  // at index 0.
  m.new_material(7, "metal");
  const Material& metal = m.material(0);
  EXPECT_EQ(metal.name(), "metal");
  ExpectVec(metal.ambient(), 0.1f, 0.1f, 0.1f);
  ExpectVec(metal.diffuse(), 0.3f, 0.3f, 0.3f);
  ExpectVec(metal.specular(), 0.1f, 0.1f, 0.1f);
  EXPECT_EQ(metal.specular_coeff(), 10);
  EXPECT_EQ(metal.texture(), "");
  EXPECT_EQ(metal.texture_id(), -1);

  Mesh n;
  n.new_material(0, "red");
  n.new_material(1, "green");
  n.new_material(2, "red");
  n.AddPolygon({0}, {-1});
  n.set_cur_material("red");
  EXPECT_EQ(n.cur_material(), 2);
  // A name that matches nothing leaves the selection alone, so the next polygon still gets
  // material 2.
  n.set_cur_material("blue");
  EXPECT_EQ(n.cur_material(), 2);
  n.AddPolygon({0}, {-1});
  n.set_cur_material(1);
  n.AddPolygon({0}, {-1});
  EXPECT_EQ(n.polygon2material(0), -1);
  EXPECT_EQ(n.polygon2material(1), 2);
  EXPECT_EQ(n.polygon2material(2), 1);
}

TEST(Mesh, IndicesThatNameNothingTouchNothing) {
  Mesh m;
  // Setters ignore an index out of range, and getters answer it with -1 or a material whose name
  // is empty.
  m.set_diffuse(0, V(1, 0, 0));
  m.set_texture(-1, "x.jpg");
  EXPECT_EQ(m.num_materials(), 0);
  EXPECT_EQ(m.polygon2material(3), -1);
  EXPECT_EQ(m.material(5).name(), "");
  m.new_material(0, "a");
  m.set_specular_coeff(1, 99);
  EXPECT_EQ(m.material(0).specular_coeff(), 10);
}

// Texture indices that name no texture vertex read -1; without texture
// vertices every corner's does.
TEST(Mesh, DanglingTextureIndicesReadMinusOne) {
  // want holds both polygons' texture indices in one list. With three texture vertices the valid
  // indices are 0 to 2, so {0, 2, 3} and {1, -7} read 0, 2, -1, 1, -1.
  struct Case {
    int texture_vertices;
    std::vector<int> want;
  } cases[] = {
      {0, {-1, -1, -1, -1, -1}},
      {1, {0, -1, -1, -1, -1}},
      {3, {0, 2, -1, 1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture_vertices);
    Mesh m;
    for (int i = 0; i < c.texture_vertices; ++i) m.AddTextureVertex(V(0, 0, 0));
    m.AddPolygon({0, 1, 2}, {0, 2, 3});
    m.AddPolygon({2, 1}, {1, -7});
    m.DropDanglingTextureIndices();
    std::vector<int> got = m.polygons_tex()[0].to_vector();
    const std::vector<int> second = m.polygons_tex()[1].to_vector();
    got.insert(got.end(), second.begin(), second.end());
    EXPECT_EQ(got, c.want);
    // Vertex indices must survive the cleaning, which concerns texture indices alone.
    EXPECT_EQ(m.polygons()[1].to_vector(), (std::vector<int>{2, 1}));
  }
}

// Each polygon has the material that was current when it was added, also
// after others are dropped around it.
TEST(Mesh, PolygonsKeepTheirMaterials) {
  // In the second case polygons 0, 3 and 5 stay, with materials -1, 0, 0. Dropping polygon 4 makes
  // two separate stretches of material 0 neighbours, and they must merge into one run.
  struct Case {
    std::vector<int> current;  // at each AddPolygon
    std::vector<bool> keep;
    std::vector<int> want;
  } cases[] = {
      {{-1, -1, 0, 0, 1, 0}, {true, true, true, true, true, true}, {-1, -1, 0, 0, 1, 0}},
      {{-1, -1, 0, 0, 1, 0}, {true, false, false, true, false, true}, {-1, 0, 0}},
      {{2, 1, 2}, {true, false, true}, {2, 2}},
      {{3, 3, 3}, {false, false, false}, {}},
  };
  for (const Case& c : cases) {
    Mesh m;
    for (int mat : c.current) {
      // No material exists in this mesh, so the index is stored as given, without a check against
      // the table.
      m.set_cur_material(mat);
      m.AddPolygon({0, 1, 2}, {});
    }
    m.KeepPolygons(c.keep);
    std::vector<int> got;
    for (std::size_t i = 0; i < m.polygons().size(); ++i)
      got.push_back(m.polygon2material(static_cast<int>(i)));
    EXPECT_EQ(got, c.want);
    // One past the last polygon reads -1; when all were dropped, that is index 0.
    EXPECT_EQ(m.polygon2material(static_cast<int>(c.want.size())), -1);
    // Runs, one per change, are what the drawing walks.
    std::size_t changes = 0;
    // The test for i == 0 comes first, so want[i - 1] is never read before the start.
    for (std::size_t i = 0; i < c.want.size(); ++i) changes += i == 0 || c.want[i] != c.want[i - 1];
    EXPECT_EQ(m.material_runs().size(), changes);
  }
}

TEST(Mesh, PolygonsKeepTheirIndexListsParallel) {
  Mesh m;
  m.AddPolygon({0, 1, 2}, {5, 6, 7});
  m.AddPolygon({0, 1, 2, 3}, {4});  // a short texture list is padded
  ASSERT_EQ(m.polygons().size(), 2u);
  EXPECT_EQ(m.polygons()[0].to_vector(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m.polygons_tex()[0].to_vector(), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(m.polygons_tex()[1].to_vector(), (std::vector<int>{4, -1, -1, -1}));

  m.set_cur_material(3);
  m.AddPolygon({9}, {9});
  // Dropping the middle polygon moves the last from index 2 to 1, and its corners, texture indices
  // and material must move together.
  m.KeepPolygons({true, false, true});
  ASSERT_EQ(m.polygons().size(), 2u);
  EXPECT_EQ(m.polygons()[1].to_vector(), std::vector<int>{9});
  EXPECT_EQ(m.polygons_tex()[1].to_vector(), std::vector<int>{9});
  EXPECT_EQ(m.polygon2material(0), -1);
  EXPECT_EQ(m.polygon2material(1), 3);
}

// Gives each corner texture index -1 and leaves the normals uncomputed.
Mesh MeshOf(const std::vector<Vec3f>& vertices, const std::vector<std::vector<int>>& polygons) {
  Mesh m;
  for (const Vec3f& v : vertices) m.AddVertex(v);
  for (const std::vector<int>& p : polygons) m.AddPolygon(p, std::vector<int>(p.size(), -1));
  return m;
}

TEST(Normals, FacesWeighByAreaNotByCount) {
  Mesh m = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 2)}, {{0, 1, 2}, {0, 3, 1}});
  m.compute_normals();
  // The cross products are (0, 0, 1) for the first face and (0, 2, 0) for the second, twice as
  // large. Vertices 0 and 1 belong to both, so their sum is (0, 2, 1) before scaling to length 1.
  const Vec3f n = V(0, 2, 1) / V(0, 2, 1).norm();
  for (int i : {0, 1}) ExpectVec(m.normal(i), n[0], n[1], n[2]);
  ExpectVec(m.normal(2), 0, 0, 1);
  ExpectVec(m.normal(3), 0, 1, 0);
  EXPECT_NE(m.normal(0)[1], m.normal(0)[2]);  // not the 45-degree average
}

TEST(Normals, CornerOrderGivesTheSide) {
  Mesh ccw = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {{0, 1, 2}});
  // The same triangle with its last two corners swapped, which flips the sign of the cross
  // product.
  Mesh cw = MeshOf({V(0, 0, 0), V(0, 1, 0), V(1, 0, 0)}, {{0, 1, 2}});
  ccw.compute_normals();
  cw.compute_normals();
  for (int i = 0; i < 3; ++i) {
    ExpectVec(ccw.normal(i), 0, 0, 1);
    ExpectVec(cw.normal(i), 0, 0, -1);
  }
}

TEST(Normals, ZeroSumsGiveNaN) {
  // 3 is unused; 0..2 only carry two coincident opposite triangles; the quad
  // 4..7 has collinear first corners.
  Mesh m = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(5, 5, 5), V(0, 0, 0), V(1, 0, 0),
                   V(2, 0, 0), V(2, 2, 0)},
                  {{0, 1, 2}, {0, 2, 1}, {4, 5, 6, 7}});
  m.compute_normals();
  // Vertices 4 and 5 lie where 0 and 1 do, but sums are kept per index, not per position.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7}) EXPECT_TRUE(IsNaN(m.normal(i))) << i;
}

TEST(Normals, OnlyTheFirstThreeCornersCountAndRepeatsAddTwice) {
  // The quad's fourth corner lies off the plane of the first three.
  Mesh quad = MeshOf({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 7)}, {{0, 1, 2, 3}});
  quad.compute_normals();
  for (int i = 0; i < 4; ++i) ExpectVec(quad.normal(i), 0, 0, 1);

  // Vertex 0 is named twice by the first face, so that face outweighs the
  // second one although both have the same area.
  Mesh twice = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, {{0, 1, 2, 0}, {0, 3, 1}});
  twice.compute_normals();
  // The first face adds (0, 0, 1) twice and the second (0, 1, 0) once.
  const Vec3f n = V(0, 1, 2) / V(0, 1, 2).norm();
  ExpectVec(twice.normal(0), n[0], n[1], n[2]);
}

TEST(Normals, ShortAndDanglingPolygonsAddNothing) {
  // A dangling corner in every place of a triangle, before and past the
  // list, and in a quad.
  Mesh m = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {{0, 1, 2},
                                                         {0, 1},
                                                         {2},
                                                         {},
                                                         {0, 1, 9},
                                                         {3, 2, 1},
                                                         {2, -1, 1},
                                                         {INT_MIN, 2, 1},
                                                         {2, 1, 0, -1}});
  m.compute_normals();
  ASSERT_EQ(m.normals().size(), 3u);
  for (int i = 0; i < 3; ++i) ExpectVec(m.normal(i), 0, 0, 1);
}

// A face with a vertex that is not finite adds nothing, wherever that
// vertex sits in it, so the finite face beside it keeps its own normal.
TEST(Normals, FacesWithAVertexNotFiniteAddNothing) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* name;
    Vec3f bad;
    std::vector<int> broken;  // a face using the bad vertex 4
  } cases[] = {
      {"nan first", V(nan, 0, 0), {4, 0, 1}},
      {"inf last of a quad", V(0, inf, 0), {0, 1, 2, 4}},
      {"-inf in a pentagon", V(0, 0, -inf), {0, 1, 2, 3, 4}},
      {"nan everywhere", V(nan, nan, nan), {1, 4, 0}},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
      // The finite triangle 0 1 2 faces +z; 3 belongs to the broken face only.
      Mesh m =
          MeshOf({V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(-1, 1, 3), c.bad}, {c.broken, {0, 1, 2}});
      m.compute_normals(threads);
      for (int i : {0, 1, 2}) ExpectVec(m.normal(i), 0, 0, 1);
      for (int i : {3, 4}) EXPECT_TRUE(IsNaN(m.normal(i))) << i;
    }
  }
}

// A drawn corner whose vertex normal is not finite takes its face's.
TEST(Normals, FaceNormalIsNewellsUnitNormalOrUp) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<Vec3f> corners;
    Vec3f want;
  } cases[] = {
      {"counter-clockwise", {V(0, 0, 0), V(3, 0, 0), V(0, 3, 0)}, V(0, 0, 1)},
      {"clockwise", {V(0, 0, 0), V(0, 3, 0), V(3, 0, 0)}, V(0, 0, -1)},
      // The first three corners lie on one line; the fourth gives the plane.
      {"quad, first corners in line",
       {V(0, 0, 0), V(1, 0, 0), V(2, 0, 0), V(2, 0, -2)},
       V(0, 1, 0)},
      // Concave at its third corner, where the first three turn the other way.
      {"concave", {V(0, 0, 0), V(4, 0, 0), V(4, 4, 0), V(2, 1, 0), V(0, 4, 0)}, V(0, 0, 1)},
      {"all in line", {V(0, 0, 0), V(1, 1, 1), V(2, 2, 2)}, V(0, 0, 1)},
      {"one point", {V(5, 5, 5), V(5, 5, 5), V(5, 5, 5)}, V(0, 0, 1)},
      {"not finite", {V(0, 0, 0), V(nan, 0, 0), V(0, 1, 0)}, V(0, 0, 1)},
      {"no corners", {}, V(0, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> face;
    for (std::size_t i = 0; i < c.corners.size(); ++i) face.push_back(static_cast<int>(i));
    const Mesh m = MeshOf(c.corners, {{0, 1, 2}, face});
    const Vec3f n = m.face_normal(1);
    EXPECT_NEAR(n[0], c.want[0], 1e-6);
    EXPECT_NEAR(n[1], c.want[1], 1e-6);
    EXPECT_NEAR(n[2], c.want[2], 1e-6);
  }
  // A corner that names no vertex.
  ExpectVec(MeshOf({V(0, 0, 0)}, {{0, 7, 0}}).face_normal(0), 0, 0, 1);
}

// The view frames the finite vertices alone, and something of size where
// they have none.
TEST(ViewBox, FramesTheFiniteVerticesOrTheUnitCubeAboutThem) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<Vec3f> vertices;
    Vec3f min, max;
  } cases[] = {
      {"far from the origin", {V(125, 155, 0), V(126, 156, 1)}, V(125, 155, 0), V(126, 156, 1)},
      {"around the origin", {V(3, 2, 1), V(-1, -2, -1)}, V(-1, -2, -1), V(3, 2, 1)},
      {"not finite left out",
       {V(nan, 0, 0), V(2, 3, 4), V(9, inf, 9), V(4, 5, 6), V(0, 0, -inf)},
       V(2, 3, 4),
       V(4, 5, 6)},
      {"flat stays flat", {V(0, 0, 7), V(2, 0, 7), V(2, 1, 7)}, V(0, 0, 7), V(2, 1, 7)},
      {"a line stays a line", {V(1, 1, 1), V(1, 1, 4)}, V(1, 1, 1), V(1, 1, 4)},
      {"one point", {V(5, 5, 5), V(5, 5, 5)}, V(4.5f, 4.5f, 4.5f), V(5.5f, 5.5f, 5.5f)},
      {"none finite",
       {V(nan, nan, nan), V(inf, 0, 0)},
       V(-0.5f, -0.5f, -0.5f),
       V(0.5f, 0.5f, 0.5f)},
      {"none", {}, V(-0.5f, -0.5f, -0.5f), V(0.5f, 0.5f, 0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = MeshOf(c.vertices, {});
    const BoundingBox box = ViewBox(m.vertices());
    ExpectVec(box.min, c.min[0], c.min[1], c.min[2]);
    ExpectVec(box.max, c.max[0], c.max[1], c.max[2]);
  }
  // The mesh's own box still holds the origin.
  const Mesh far = MeshOf({V(125, 155, 0), V(126, 156, 1)}, {});
  ExpectVec(far.bb().min, 0, 0, 0);
  ExpectVec(far.bb().max, 126, 156, 1);
}

TEST(Normals, ASecondRunGivesTheSameTable) {
  Mesh m = MeshOf({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 2)}, {{0, 1, 2}, {0, 3, 1}});
  m.compute_normals();
  // This must be a copy: a reference would compare the second run's table with itself.
  const FlatList<Vec3f> first = m.normals();
  m.compute_normals();
  ASSERT_EQ(m.normals().size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    ExpectVec(m.normals()[i], first[i][0], first[i][1], first[i][2]);

  Mesh empty;
  empty.compute_normals();
  EXPECT_TRUE(empty.normals().empty());
}

}  // namespace
