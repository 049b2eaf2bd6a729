// The fuzz targets' mesh check must reject every broken invariant it claims
// to check; otherwise a fuzzing run that "finds nothing" proves nothing.
#include <gtest/gtest.h>

#include "fuzz_support.h"
#include "mesh-soln.h"

namespace {

// A triangle with texture coordinates and one material, normals computed.
Mesh Triangle() {
  Mesh m;
  m.AddVertex(Vec3f::makeVec(0, 0, 0));
  m.AddVertex(Vec3f::makeVec(1, 0, 0));
  m.AddVertex(Vec3f::makeVec(0, 1, 0));
  m.AddTextureVertex(Vec3f::makeVec(0, 0, 0));
  m.new_material(0, "a");
  m.set_cur_material("a");
  m.AddPolygon({0, 1, 2}, {0, -1, 0});
  m.compute_normals();
  return m;
}

TEST(CheckMesh, AcceptsASoundMesh) {
  const Mesh m = Triangle();
  CheckMesh(m);  // returns
  Mesh empty;
  empty.compute_normals();
  CheckMesh(empty);
}

TEST(CheckMeshDeathTest, RejectsEachBrokenInvariant) {
  struct Case {
    const char* what;
    void (*breaks)(Mesh&);
  };
  const Case cases[] = {
      {"vertex index", [](Mesh& m) { m.mutable_polygons().entries()[1] = 3; }},
      {"vertex index", [](Mesh& m) { m.mutable_polygons().entries()[2] = -1; }},
      {"texture index", [](Mesh& m) { m.mutable_polygons_tex_entries()[0] = 1; }},
      {"texture index", [](Mesh& m) { m.mutable_polygons_tex_entries()[1] = -2; }},
      {"material index", [](Mesh& m) { m.mutable_polygon2material()[0] = 1; }},
      {"material index", [](Mesh& m) { m.mutable_polygon2material()[0] = -2; }},
      {"materials per polygon", [](Mesh& m) { m.mutable_polygon2material().push_back(0); }},
      {"texture indices per corner", [](Mesh& m) { m.mutable_polygons_tex_entries().push_back(0); }},
      {"list offsets end at the entries' end", [](Mesh& m) { m.mutable_polygons().entries().push_back(0); }},
      {"list offsets in order", [](Mesh& m) {
         m.AddPolygon({2, 1, 0}, {0, 0, 0});
         m.mutable_polygons().mutable_offsets()[1] = 7;  // past the second list's end
       }},
      {"normals per vertex", [](Mesh& m) { m.AddVertex(Vec3f::makeVec(2, 2, 2)); }},
      {"vertex outside the box", [](Mesh& m) { m.mutable_bb().max = Vec3f::makeVec(0.5f, 1, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m = Triangle();
    c.breaks(m);
    EXPECT_DEATH(CheckMesh(m), c.what);
  }
}

}  // namespace
