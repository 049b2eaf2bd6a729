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
  // The material is added and made current before the polygon, so the polygon falls in a run of
  // material 0, which the cases below edit as run 0.
  m.new_material(0, "a");
  m.set_cur_material("a");
  // The -1 leaves the middle corner without a texture vertex; it is part of a sound mesh, which is
  // why the texture case below has to use -2.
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
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*breaks)(Mesh&);
  };
  const Case cases[] = {
      {"vertex index", [](Mesh& m) { m.mutable_polygons().entries()[1] = 3; }},
      {"vertex index", [](Mesh& m) { m.mutable_polygons().entries()[2] = -1; }},
      {"texture index", [](Mesh& m) { m.mutable_polygons_tex()[0] = 1; }},
      {"texture index", [](Mesh& m) { m.mutable_polygons_tex()[1] = -2; }},
      {"material index", [](Mesh& m) { m.mutable_material_runs()[0].material = 1; }},
      {"material index", [](Mesh& m) { m.mutable_material_runs()[0].material = -2; }},
      {"material runs in order",
       [](Mesh& m) {
         // The triangle is polygon 0 and the only one, so a run that starts at 1 covers no
         // polygon.
         m.mutable_material_runs().push_back(MaterialRun{1, 0});
       }},
      {"material runs in order", [](Mesh& m) { m.mutable_material_runs()[0].first = 1; }},
      {"material runs", [](Mesh& m) { m.mutable_material_runs().clear(); }},
      {"material runs differ",
       [](Mesh& m) {
         // With a second polygon a run may start at 1, so what is left to reject is two
         // neighbouring runs sharing material 0.
         m.AddPolygon({0, 1, 2}, {0, 0, 0});
         m.mutable_material_runs().push_back(MaterialRun{1, 0});
       }},
      {"texture indices per corner", [](Mesh& m) { m.mutable_polygons_tex().push_back(0); }},
      {"list offsets end at the entries' end",
       [](Mesh& m) { m.mutable_polygons().entries().push_back(0); }},
      {"list offsets in order",
       [](Mesh& m) {
         // Two triangles give offsets 0, 3, 6. Changing the middle one leaves the last equal to
         // the entry count, so only the order is broken.
         m.AddPolygon({2, 1, 0}, {0, 0, 0});
         m.mutable_polygons().offsets()[1] = 7;  // past the second list's end
       }},
      {"normals per vertex", [](Mesh& m) { m.AddVertex(Vec3f::makeVec(2, 2, 2)); }},
      {"vertex outside the box", [](Mesh& m) { m.mutable_bb().max = Vec3f::makeVec(0.5f, 1, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks its own fresh mesh, outside EXPECT_DEATH, so a crash while breaking it
    // cannot pass for a rejection.
    Mesh m = Triangle();
    c.breaks(m);
    // The text is searched for as a regular expression in what the dying process writes to stderr,
    // so it must match CheckMesh's message.
    EXPECT_DEATH(CheckMesh(m), c.what);
  }
}

}  // namespace
