// The model and library readers, by what they put into the mesh and what
// they say: statements, indices, names, messages, files that change, pipes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "io-soln.h"
#include "polygon_materials.h"
#include "scratch_dir.h"

namespace {

// The model read through ParseObj, with standard output captured.
std::string Read(const std::string& path, Mesh& mesh) {
  return CaptureStdout([&] { ParseObj(path, mesh); });
}

struct Loaded {
  Mesh mesh;
  std::string output;
};

Loaded Load(const std::string& obj, const std::string& mtl = "") {
  ScratchDir s("reader");
  if (!mtl.empty()) s.Write("m.mtl", mtl);
  Loaded l;
  l.output = Read(s.Write("m.obj", obj), l.mesh);
  return l;
}

Loaded LoadText(const std::string& text, const ObjReadOptions& options) {
  ScratchDir s("reader");
  Loaded l;
  const std::string path = s.Write("m.obj", text);
  l.output = CaptureStdout([&] { ParseObj(path, l.mesh, options); });
  return l;
}

template <typename IndexListsLike>
std::vector<std::vector<int>> Lists(const IndexListsLike& lists) {
  std::vector<std::vector<int>> out;
  for (std::size_t i = 0; i < lists.size(); ++i) out.push_back(lists[i].to_vector());
  return out;
}

std::vector<std::vector<float>> Floats(const FlatList<Vec3f>& vs) {
  std::vector<std::vector<float>> out;
  for (const Vec3f& v : vs) out.push_back({v[0], v[1], v[2]});
  return out;
}

using Polys = std::vector<std::vector<int>>;

TEST(ObjReader, Statements) {
  struct Case {
    const char* obj;
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<float>> texture_vertices;
    Polys polygons;
    Polys polygons_tex;
    const char* output;
  } cases[] = {
      {"v 1 2 3 4\n", {{1, 2, 3}}, {}, {}, {}, ""},
      {"v 1.5\n", {{1.5f, 0, 0}}, {}, {}, {}, ""},
      {"vt 0.25 0.5 0\nvt 0.75 1\n", {}, {{0.25f, 0.5f, 0}, {0.75f, 1, 0}}, {}, {}, ""},
      {"v 0x1p3 1e1 .5abc\n", {{8, 10, 0.5f}}, {}, {}, {}, ""},
      // The normal field and anything after it are dropped.
      {"v 0 0 0\nvt 0 0\nvt 1 1\nf 1/2/4/5 1/1 1\n",
       {{0, 0, 0}},
       {{0, 0, 0}, {1, 1, 0}},
       {{0, 0, 0}},
       {{1, 0, -1}},
       ""},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}},
       {{0, 1, 2}},
       ""},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//2 3//3\nf 1 2 3\nf 1/ 2/ 3/\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {},
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
       ""},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {},
       {{0, 1, 2, 3}},
       {{-1, -1, -1, -1}},
       ""},
      // Faces may name vertices that come later in the file.
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {},
       {{0, 1, 2}},
       {{-1, -1, -1}},
       ""},
      {"# made by hand\nv 0 0 0\n\nvn 0 0 1\n",
       {{0, 0, 0}},
       {},
       {},
       {},
       "Ignored 1 'vn' line, the first on line 4 (-n draws it)\n"},
      {"s off\ng body\no thing\nsmooth 1\nvp 1 2\ncstype bezier\n",
       {},
       {},
       {},
       {},
       "Ignored 1 'vp' line, the first on line 5\nIgnored 1 'cstype' line, the first on line 6\n"},
      // Indented and trailing comments, tabs between tokens.
      {"  # a\n\t v\t1  2\t\t3  \n# b", {{1, 2, 3}}, {}, {}, {}, ""},
      // A last statement without a line feed is read; so is one after a comment.
      {"v 1 2 3", {{1, 2, 3}}, {}, {}, {}, ""},
      {"# only\nvn 1 2 3",
       {},
       {},
       {},
       {},
       "Ignored 1 'vn' line, the first on line 2 (-n draws it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const Loaded l = Load(c.obj);
    EXPECT_EQ(Floats(l.mesh.vertices()), c.vertices);
    EXPECT_EQ(Floats(l.mesh.texture_vertices()), c.texture_vertices);
    EXPECT_EQ(Lists(l.mesh.polygons()), c.polygons);
    EXPECT_EQ(Lists(l.mesh.polygons_tex()), c.polygons_tex);
    EXPECT_EQ(l.output, c.output);
  }
}

// Vertex colours, "p" and "l" statements: what the mesh keeps of them.
TEST(ObjReader, ColoursPointsAndLines) {
  const std::vector<float> none = {-1, -1, -1};
  struct Case {
    std::string obj;
    std::vector<std::vector<float>> colors;  // empty: no list at all
    Polys lines;
    std::vector<int> points;
    std::string output;
  } cases[] = {
      // Six values: a colour; four, five or seven: none.
      {"v 0 0 0 1 0.5 0\nv 1 1 1\nv 2 2 2 0.25 0.5 0.75\n",
       {{1, 0.5f, 0}, none, {0.25f, 0.5f, 0.75f}},
       {},
       {},
       ""},
      {"v 0 0 0 1\nv 0 0 0 1 1\nv 0 0 0 1 1 1 1\n", {}, {}, {}, ""},
      // Clamped to 0..1, not finite read as 0; and so are whole numbers when
      // one component is not one.
      {"v 0 0 0 -1 2 0.5\nv 0 0 0 nan inf 1e400\nv 0 0 0 255 0 128\n",
       {{0, 1, 0.5f}, {0, 0, 0}, {1, 0, 1}},
       {},
       {},
       ""},
      // Whole numbers from 0 to 255, one above 1: all of the model's are
      // 0-255, also those that are 0 or 1.
      {"v 0 0 0 255 0 51\nv 1 1 1\nv 2 2 2 1 1 0\n",
       {{1, 0, 51 / 255.0f}, none, {1 / 255.0f, 1 / 255.0f, 0}},
       {},
       {},
       ""},
      {"v 0 0 0 1 0 1\nv 2 2 2 0 1 1\n", {{1, 0, 1}, {0, 1, 1}}, {}, {}, ""},
      {"v 0 0 0 256 0 1\n", {{1, 0, 1}}, {}, {}, ""},
      // Lines and points: one line per "l", all points of all "p" in order;
      // any corner form, counting back, only vertex indices kept.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3 1\nl 1/1 2/2/2 -1//3\np 3 -3\np 2/9\nl 2\n",
       {},
       {{0, 1, 2, 0}, {0, 1, 2}, {1}},
       {2, 0, 1},
       ""},
      // Indices that name later vertices; bare statements, silently left out.
      {"l 1 2\np\nl\nv 0 0 0\nv 1 1 1\np -1\n", {}, {{0, 1}}, {1}, ""},
      {"v 0 0 0\nl 1 2\np 1 0\nl 1 1\n",
       {},
       {{0, 0}},
       {},
       "Skipped 'l' line on line 2: vertex index '2' names no vertex\n"
       "Skipped 'p' line on line 3: vertex index '0' names no vertex\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    for (const std::size_t chunk : {std::size_t(0), std::size_t(7)}) {
      ScratchDir s("reader");
      const std::string path = s.Write("m.obj", c.obj);
      Mesh mesh;
      const std::string output = CaptureStdout([&] {
        ParseObj(path, mesh, ObjReadOptions{chunk == 0 ? 1 : 3, chunk});
      });
      EXPECT_EQ(Floats(mesh.colors()), c.colors) << chunk;
      EXPECT_EQ(Lists(mesh.lines()), c.lines) << chunk;
      EXPECT_EQ(std::vector<int>(mesh.points().begin(), mesh.points().end()), c.points) << chunk;
      EXPECT_EQ(output, c.output) << chunk;
    }
  }
}

// The material current at each "p" and "l" line: one run per change, in
// lines and in points; none of them are faces, so no normals are computed.
TEST(ObjReader, PointsAndLinesInTheirMaterials) {
  const Loaded l = Load(
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\np 1\nusemtl a\nl 1 2\nl 2 1\np 1 2\nusemtl b\np 2\n"
      "usemtl a\nusemtl b\nl 1 2\np 9\nusemtl a\np 1\n",
      "newmtl a\nKd 1 0 0\nnewmtl b\n");
  auto runs = [](const std::vector<MaterialRun>& r) {
    std::vector<std::pair<std::size_t, int>> out;
    for (const MaterialRun& run : r) out.emplace_back(run.first, run.material);
    return out;
  };
  using Runs = std::vector<std::pair<std::size_t, int>>;
  EXPECT_EQ(runs(l.mesh.line_material_runs()), (Runs{{0, 0}, {2, 1}}));
  EXPECT_EQ(runs(l.mesh.point_material_runs()), (Runs{{0, -1}, {1, 0}, {3, 1}, {4, 0}}));
  EXPECT_EQ(std::vector<int>(l.mesh.points().begin(), l.mesh.points().end()),
            (std::vector<int>{0, 0, 1, 1, 0}));
  EXPECT_TRUE(l.mesh.material(0).has_kd());
  EXPECT_FALSE(l.mesh.material(1).has_kd());
  Mesh cloud = l.mesh;
  cloud.compute_normals();
  EXPECT_TRUE(cloud.normals().empty());
}

TEST(ObjReader, CrlfFilesReadLikeLfFiles) {
  const std::string lf =
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl red\nf 1/1 2/1 3/1\nvn 1 0 0\n";
  const std::string mtl = "newmtl red\nKd 1 0 0\nmap_Kd wood.jpg\n";
  auto crlf = [](std::string s) {
    std::string out;
    for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  const Loaded a = Load(lf, mtl);
  const Loaded b = Load(crlf(lf), crlf(mtl));
  EXPECT_EQ(Lists(b.mesh.polygons()), Lists(a.mesh.polygons()));
  EXPECT_EQ(Lists(b.mesh.polygons()), (Polys{{0, 1, 2}}));
  ASSERT_EQ(b.mesh.num_materials(), 1);
  EXPECT_EQ(b.mesh.material(0).name(), "red");
  EXPECT_EQ(b.mesh.polygon2material(0), 0);
  auto base = [](const std::string& path) { return path.substr(path.rfind('/')); };
  EXPECT_EQ(base(b.mesh.material(0).texture()), "/wood.jpg");
  EXPECT_EQ(b.output, a.output);
  EXPECT_EQ(b.output, "Ignored 1 'vn' line, the first on line 8 (-n draws it)\n");

  // Any other carriage return is ordinary white space between tokens, and
  // one before the line end's leaves an empty last corner: a bad face.
  const Loaded c = Load("v 1 2 3\nx\ry 1\nf 1 1 1\r\r\n");
  EXPECT_EQ(c.output,
            "Skipped face on line 3: vertex index '' names no vertex\n"
            "Ignored 1 'x' line, the first on line 2\n");
}

TEST(ObjReader, RelativeAndBadIndices) {
  const std::string four = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\n";
  struct Case {
    std::string obj;
    Polys polygons;
    Polys polygons_tex;
    std::string output;
  } cases[] = {
      {four + "f -4/-2 -3/-1 -2\n", {{0, 1, 2}}, {{0, 1, -1}}, ""},
      // -1 is the last vertex defined before the line, not in the whole file.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\n", {{0, 1, 2}}, {{-1, -1, -1}}, ""},
      {four + "f 1 2 0\nf 1 2 3\n",
       {{0, 1, 2}},
       {{-1, -1, -1}},
       "Skipped face on line 7: vertex index '0' names no vertex\n"},
      {four + "f 1 2 5\n", {}, {}, "Skipped face on line 7: vertex index '5' names no vertex\n"},
      {four + "f -5 1 2\n", {}, {}, "Skipped face on line 7: vertex index '-5' names no vertex\n"},
      {four + "f x 1 2\n", {}, {}, "Skipped face on line 7: vertex index 'x' names no vertex\n"},
      {four + "f 99999999999999999999 1 2\nf 1 2 4294967297\nf 1 2 -99999999999\n",
       {},
       {},
       "Skipped face on line 7: vertex index '99999999999999999999' names no vertex\n"
       "Skipped face on line 8: vertex index '4294967297' names no vertex\n"
       "Skipped face on line 9: vertex index '-99999999999' names no vertex\n"},
      // A bad texture index loses only the texture coordinate.
      {four + "f 1/3 2/0 3/-3 4/99999999999\n", {{0, 1, 2, 3}}, {{-1, -1, -1, -1}}, ""},
      // Fewer than three corners are kept as polygons.
      {four + "f 1 2\nf\n", {{0, 1}, {}}, {{-1, -1}, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    Loaded l = Load(c.obj);
    EXPECT_EQ(Lists(l.mesh.polygons()), c.polygons);
    EXPECT_EQ(Lists(l.mesh.polygons_tex()), c.polygons_tex);
    EXPECT_EQ(PolygonMaterials(l.mesh), std::vector<int>(c.polygons.size(), -1));
    EXPECT_EQ(l.output, c.output);
    l.mesh.compute_normals();
  }
}

TEST(ObjReader, BadFacesAreReportedAfterReadingInFileOrder) {
  const Loaded l = Load("f 1 2 9\nvn 0 0 1\nf 0 1 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(l.output,
            "Skipped face on line 1: vertex index '9' names no vertex\n"
            "Skipped face on line 3: vertex index '0' names no vertex\n"
            "Ignored 1 'vn' line, the first on line 2 (-n draws it)\n");
  EXPECT_EQ(Lists(l.mesh.polygons()), (Polys{{0, 1, 2}}));
}

TEST(ObjReader, MaterialStatements) {
  const std::string lib = "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n";
  // Every model below starts with 'v 0 0 0' on line 1.
  const std::string no_usemtl_lib =
      "Cannot read material library 'usemtl' named on line 2: No such file or directory\n"
      "Cannot read material library 'red' named on line 2: No such file or directory\n";
  struct Case {
    std::string obj;
    std::vector<int> materials;  // of the polygons
    int num_materials;
    std::string output;
  } cases[] = {
      {"usemtl red\nf 1 1 1\nmtllib m.mtl\nf 1 1 1\nusemtl green\nf 1 1 1\nusemtl blue\nf 1 1 1\n",
       {-1, -1, 1, 1},
       2,
       ""},
      // The keywords count anywhere in a line, and a line with both is a library.
      {"mtllib m.mtl\ng usemtl_red\nf 1 1 1\n", {-1}, 2, ""},
      {"mtllib m.mtl\nusemtl red\nf 1 1 1\no my-usemtl green\nf 1 1 1\n", {0, 0}, 2, ""},
      {"mtllib m.mtl usemtl red\nf 1 1 1\n", {-1}, 2, no_usemtl_lib},
      // A material's name is the rest of the line, trimmed; so are a
      // library's names.
      {"mtllib m.mtl\nusemtl  red \t\nf 1 1 1\n", {0}, 2, ""},
      {"mtllib  m.mtl\nf 1 1 1\n", {-1}, 2, ""},
      // Bare keywords change nothing.
      {"mtllib m.mtl\nusemtl green\nusemtl\nmtllib\nf 1 1 1\n", {1}, 2, ""},
      // Two libraries: the second's materials come after the first's.
      {"mtllib m.mtl\nmtllib n.mtl\nusemtl blue\nf 1 1 1\n", {2}, 3, ""},
      // A library named again, under any path, adds nothing more.
      {"mtllib m.mtl\nmtllib m.mtl\nmtllib ./m.mtl\nusemtl green\nf 1 1 1\n", {1}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    ScratchDir s("reader");
    s.Write("m.mtl", lib);
    s.Write("n.mtl", "newmtl blue\nKd 0 0 1\n");
    Mesh mesh;
    const std::string out = Read(s.Write("m.obj", "v 0 0 0\n" + c.obj), mesh);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(PolygonMaterials(mesh), c.materials);
    EXPECT_EQ(mesh.num_materials(), c.num_materials);
  }
}

// A "mtllib" line names one library when a file of its whole name exists,
// less a comment after a blank; else each word is one, read in order.
TEST(ObjReader, LibraryNames) {
  const std::string missing = "' named on line 1: No such file or directory\n";
  struct Case {
    std::string line;
    std::vector<std::string> materials;
    std::string output;
  } cases[] = {
      {"mtllib a.mtl b.mtl", {"a", "b"}, ""},
      {"mtllib b.mtl\ta.mtl  b.mtl", {"b", "a"}, ""},
      {"mtllib a.mtl # from the exporter", {"a"}, ""},
      {"mtllib\ta.mtl\t#x\t", {"a"}, ""},
      {"mtllib my lib.mtl", {"my lib"}, ""},
      {"mtllib my lib.mtl a.mtl",
       {"a"},
       "Cannot read material library 'my" + missing + "Cannot read material library 'lib.mtl" +
           missing},
      {"mtllib nope.mtl a.mtl gone.mtl b.mtl",
       {"a", "b"},
       "Cannot read material library 'nope.mtl" + missing +
           "Cannot read material library 'gone.mtl" + missing},
      {"mtllib a#b.mtl", {}, "Cannot read material library 'a#b.mtl" + missing},
      {"mtllib # none", {}, ""},
  };
  ScratchDir s("reader");
  s.Write("a.mtl", "newmtl a\n");
  s.Write("b.mtl", "newmtl b\n");
  s.Write("my lib.mtl", "newmtl my lib\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Mesh mesh;
    EXPECT_EQ(Read(s.Write("m.obj", c.line + "\n"), mesh), c.output);
    std::vector<std::string> names;
    for (int i = 0; i < mesh.num_materials(); ++i) names.push_back(mesh.material(i).name());
    EXPECT_EQ(names, c.materials);
  }
}

TEST(MtlReader, Properties) {
  const Loaded l = Load("mtllib m.mtl\n",
                        "Kd 9 9 9\nNs 7\nmap_Kd early.jpg\n"
                        "newmtl red\nKd 1 0 0\n"
                        "newmtl shiny\nKa 0.5 0.25\nKs 1 1 1 1\nNs 250\nillum 2\nd 1.0\nNi 1.5\n"
                        "newmtl my paint\nmap_Ka a.jpg -bm 2\nmap_Kd b.jpg\n"
                        "newmtl\nNs\nmap_Kd\nKd\n"
                        "newmtl last\nNs 3");
  const Mesh& m = l.mesh;
  EXPECT_EQ(l.output, "");
  ASSERT_EQ(m.num_materials(), 4);
  EXPECT_EQ(m.material(0).name(), "red");
  EXPECT_EQ(Floats({m.material(0).diffuse()}), Floats({Vec3f::makeVec(1, 0, 0)}));
  EXPECT_EQ(Floats({m.material(0).ambient()}), Floats({Vec3f::makeVec(0.1f, 0.1f, 0.1f)}));
  EXPECT_EQ(m.material(0).specular_coeff(), 10);
  EXPECT_EQ(m.material(0).texture(), "");

  EXPECT_EQ(Floats({m.material(1).ambient()}), Floats({Vec3f::makeVec(0.5f, 0.25f, 0)}));
  EXPECT_EQ(Floats({m.material(1).specular()}), Floats({Vec3f::makeVec(1, 1, 1)}));
  EXPECT_EQ(m.material(1).specular_coeff(), 250);

  EXPECT_EQ(m.material(2).name(), "my paint");
  EXPECT_NE(m.material(2).texture().find("/b.jpg"), std::string::npos);
  // Valueless statements change nothing; "Kd" alone is black.
  EXPECT_EQ(Floats({m.material(2).diffuse()}), Floats({Vec3f::zero()}));
  EXPECT_EQ(m.material(2).specular_coeff(), 10);

  EXPECT_EQ(m.material(3).name(), "last");
  EXPECT_EQ(m.material(3).specular_coeff(), 3);
}

// A texture is drawn times the diffuse colour: a material with a texture
// name and no Kd statement gets white, loaded or not; all others keep theirs.
TEST(MtlReader, TextureAndDiffuseColour) {
  const Vec3f white = Vec3f::makeVec(1, 1, 1);
  const Vec3f unset = Material().diffuse();
  struct Case {
    const char* mtl;
    Vec3f diffuse;
  } cases[] = {
      {"newmtl t\nmap_Kd t.jpg\n", white},
      {"newmtl t\nmap_Ka t.jpg\nKa 0 0 1\n", white},
      {"newmtl t\nmap_Kd t.jpg\nKd 0.5 0.25 0\n", Vec3f::makeVec(0.5f, 0.25f, 0)},
      {"newmtl t\nKd 0.5 0.25 0\nmap_Kd t.jpg\n", Vec3f::makeVec(0.5f, 0.25f, 0)},
      {"newmtl t\nKd\nmap_Kd t.jpg\n", Vec3f::zero()},
      {"newmtl t\nmap_Kd\n", unset},
      {"newmtl t\nKa 1 0 0\n", unset},
      {"newmtl u\nKd 0 1 0\nnewmtl t\nmap_Kd t.jpg\n", white},
      {"newmtl t\nmap_Kd t.jpg\nnewmtl u\nKd 0 1 0\n", white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtl);
    const Loaded l = Load("mtllib m.mtl\n", c.mtl);
    for (int i = 0; i < l.mesh.num_materials(); ++i) {
      const Material& m = l.mesh.material(i);
      if (m.name() == "t")
        EXPECT_EQ(Floats({m.diffuse()}), Floats({c.diffuse}));
      else
        EXPECT_EQ(Floats({m.diffuse()}), Floats({Vec3f::makeVec(0, 1, 0)}));
    }
  }
}

// map_Ka names the texture only while the material has no map_Kd.
TEST(MtlReader, TheDiffuseMapWins) {
  const struct {
    const char* mtl;
    const char* texture;
  } cases[] = {
      {"newmtl t\nmap_Kd kd.jpg\nmap_Ka ka.jpg\n", "kd.jpg"},
      {"newmtl t\nmap_Ka ka.jpg\nmap_Kd kd.jpg\n", "kd.jpg"},
      {"newmtl t\nmap_Ka ka.jpg\nmap_Ka ka2.jpg\n", "ka2.jpg"},
      {"newmtl t\nmap_Ka ka.jpg\nmap_Kd\n", "ka.jpg"},
      {"newmtl t\nmap_Kd\nmap_Ka ka.jpg\n", "ka.jpg"},
      {"newmtl u\nmap_Kd kd.jpg\nnewmtl t\nmap_Ka ka.jpg\n", "ka.jpg"},
      {"newmtl t\nmap_Kd kd.jpg\nmap_Kd kd2.jpg\nmap_Ka ka.jpg\n", "kd2.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtl);
    const Loaded l = Load("mtllib m.mtl\n", c.mtl);
    ASSERT_GE(l.mesh.num_materials(), 1);
    const Material& t = l.mesh.material(l.mesh.num_materials() - 1);
    EXPECT_EQ(t.texture().substr(t.texture().rfind('/') + 1), c.texture);
  }
}

TEST(MtlReader, TexturePathsFollowTheLibraryDirectory) {
  ScratchDir s("reader");
  s.Write("data/test.mtl", "newmtl a\nmap_Kd wood.jpg\n");
  s.Write("data/lib/test.mtl", "newmtl b\nmap_Kd wood.jpg\n");
  Mesh m;
  Read(s.Write("data/test.obj", "mtllib test.mtl\nmtllib lib/test.mtl\n"), m);
  ASSERT_EQ(m.num_materials(), 2);
  EXPECT_EQ(m.material(0).texture(), s.dir() + "/data/wood.jpg");
  EXPECT_EQ(m.material(1).texture(), s.dir() + "/data/lib/wood.jpg");
}

// Texture names: an absolute one as written first, then the fallbacks in
// the library's folder; only a regular file is taken; when none is, the
// name as written (a relative one in the library's folder).
TEST(MtlReader, TextureNamesTakeOnlyRegularFiles) {
  ScratchDir s("reader");
  const std::string red = s.Write("abs/red.png", "");
  const std::string lib = s.dir() + "/lib/";
  s.Write("lib/stone.jpg", "");
  s.Write("lib/folder.jpg/inside", "");
  s.Write("lib/red.png", "");
  const struct {
    std::string name;
    std::string texture;
  } cases[] = {
      {red, red},
      {"/nowhere/tex/stone.jpg", lib + "stone.jpg"},
      {"/nowhere/tex/none.jpg", "/nowhere/tex/none.jpg"},
      {"stone.jpg", lib + "stone.jpg"},
      {"stone.jpg/", lib + "stone.jpg/"},
      {"folder.jpg", lib + "folder.jpg"},
      {"folder.jpg red.png", lib + "folder.jpg red.png"},
      {"sub\\stone.jpg", lib + "stone.jpg"},
      {"missing.jpg", lib + "missing.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.Write("lib/m.mtl", "newmtl t\nmap_Kd " + c.name + "\n");
    Mesh mesh;
    Read(s.Write("m.obj", "mtllib lib/m.mtl\n"), mesh);
    ASSERT_EQ(mesh.num_materials(), 1);
    EXPECT_EQ(mesh.material(0).texture(), c.texture);
  }
}

TEST(Paths, RelativeToTheWorkingDirectory) {
  ScratchDir s("reader");
  s.Write("data/test.mtl", "newmtl a\nmap_Kd wood.jpg\n");
  s.Write("test.mtl", "newmtl b\nmap_Kd wood.jpg\n");
  s.Write("model.obj", "mtllib test.mtl\n");
  s.Write("data/test.obj", "mtllib test.mtl\n");
  // Without a slash the first backslash splits the path.
  s.Write("a\\b\\m.obj", "mtllib test.mtl\n");
  s.Write("a/test.mtl", "newmtl c\nmap_Kd wood.jpg\n");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(s.dir().c_str()), 0);
  Mesh a, b, c;
  Read("model.obj", a);
  Read("data/test.obj", b);
  Read("a\\b\\m.obj", c);
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(a.num_materials(), 1);
  EXPECT_EQ(a.material(0).texture(), "./wood.jpg");
  ASSERT_EQ(b.num_materials(), 1);
  EXPECT_EQ(b.material(0).texture(), "data/wood.jpg");
  ASSERT_EQ(c.num_materials(), 1);
  EXPECT_EQ(c.material(0).texture(), "a/wood.jpg");
}

TEST(ObjReader, AMissingModelChangesNothingAndSaysNothing) {
  Mesh m;
  m.AddVertex(Vec3f::makeVec(1, 1, 1));
  ReadResult result = ReadResult::kRead;
  errno = 0;
  EXPECT_EQ(CaptureStdout([&] { result = ParseObj("/nonexistent/model.obj", m); }), "");
  EXPECT_EQ(result, ReadResult::kReadError);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(m.vertices().size(), 1u);
}

// The model's own normals, read and normalised: each unit or NaN, with
// the vn lines then not reported; a corner takes the computed normal
// unless it names one with a direction, and only where none does are the
// computed normals needed.
TEST(ObjReader, OwnNormalsAreUnitOrNaN) {
  const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const struct {
    std::string obj;
    bool every_corner;
  } cases[] = {
      {v + "vn 0 0 2\nf 1//1 2//1 3//-1\n", true},
      {v + "vn 0 0 2\nf 1/1/1 2/1/1 3/1/1\n", true},
      {v + "vn 0 0 2\nf 1//1 2 3//1\n", false},             // a corner without one
      {v + "vn 0 0 2\nf 1//1 2//2 3//1\n", false},          // one past the last
      {v + "vn 0 0 0\nf 1//1 2//1 3//1\n", false},          // zero
      {v + "vn nan 0 1\nf 1//1 2//1 3//1\n", false},        // not finite
      {v + "vn 1e30 1e30 1e30\nf 1//1 2//1 3//1\n", true},  // huge and tiny:
      {v + "vn 0 1e-45 0\nf 1//1 2//1 3//1\n", true},       // a direction still
      {v + "vn 0 inf 0\nf 1//1 2//1 3//1\n", false},
      {v + "f 1 2 3\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obj);
    ScratchDir s("reader");
    const std::string path = s.Write("m.obj", c.obj);
    Mesh m;
    ObjReadOptions options;
    options.keep_normals = true;
    EXPECT_EQ(CaptureStdout([&] { ParseObj(path, m, options); }), "");
    m.NormalizeNormalVectors();
    EXPECT_EQ(m.EveryCornerHasOwnNormal(), c.every_corner);
    for (const Vec3f& n : m.normal_vectors()) {
      const bool unit = std::fabs(n.norm() - 1) < 1e-6f;
      EXPECT_TRUE(unit || (std::isnan(n[0]) && std::isnan(n[1]) && std::isnan(n[2])));
    }
  }
  // Without them no corner names one, and the vn lines are reported.
  ScratchDir s("reader");
  Mesh m;
  EXPECT_EQ(Read(s.Write("m.obj", v + "vn 0 0 1\nf 1//1 2//1 3//1\n"), m),
            "Ignored 1 'vn' line, the first on line 4 (-n draws it)\n");
  EXPECT_FALSE(m.EveryCornerHasOwnNormal());
  EXPECT_TRUE(m.normal_vectors().empty());
  EXPECT_TRUE(m.polygons_normal().entries().empty());
}

TEST(ObjReader, AppendsToWhatTheMeshHolds) {
  ScratchDir s("reader");
  const std::string path = s.Write("m.obj", "v 1 0 0\nv 0 1 0\nf -3 -2 -1\n");
  Mesh m;
  m.AddVertex(Vec3f::makeVec(0, 0, 0));
  Read(path, m);
  EXPECT_EQ(Lists(m.polygons()), (Polys{{0, 1, 2}}));
  EXPECT_EQ(m.bb().max[0], 1);
}

}  // namespace

namespace {

// Messages name the model's libraries as the model writes them, and the
// model itself by the name it was read under.
TEST(ObjReader, MessagesAboutLibraries) {
  struct Case {
    std::string obj;
    std::string output;
    int num_materials;
  } cases[] = {
      {"# a comment\n\nmtllib nope.mtl\nmtllib nope.mtl\nmtllib m.mtl\n",
       "Cannot read material library 'nope.mtl' named on line 3: No such file or directory\n", 1},
      {"mtllib dir\nmtllib fifo\n",
       "Cannot read material library 'dir' named on line 1: not a regular file\n"
       "Cannot read material library 'fifo' named on line 2: not a regular file\n",
       0},
      // Echoed names are made safe for a terminal and cut.
      {"mtllib a\x1b[2J\xff.mtl\nmtllib " + std::string(100, 'n') + "\n",
       "Cannot read material library 'a\\x1b[2J\\xff.mtl' named on line 1: No such file or "
       "directory\n"
       "Cannot read material library '" +
           std::string(80, 'n') + "...' named on line 2: No such file or directory\n",
       0},
      // In file order among the faces it skips, before the summaries.
      {"f 1 2 3\nvn 0 0 1\nmtllib nope.mtl\nf 4 5 6\nv 0 0 0\n",
       "Skipped face on line 1: vertex index '2' names no vertex\n"
       "Cannot read material library 'nope.mtl' named on line 3: No such file or directory\n"
       "Skipped face on line 4: vertex index '4' names no vertex\n"
       "Ignored 1 'vn' line, the first on line 2 (-n draws it)\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    ScratchDir s("reader");
    s.Write("m.mtl", "newmtl red\n");
    s.Write("dir/x", "");
    ASSERT_EQ(mkfifo(s.Path("fifo").c_str(), 0600), 0);
    Mesh mesh;
    EXPECT_EQ(Read(s.Write("m.obj", c.obj), mesh), c.output);
    EXPECT_EQ(mesh.num_materials(), c.num_materials);
  }
}

std::string Lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

TEST(ObjReader, IgnoredStatementsAreSummedPerKeyword) {
  std::string many;  // 34 keywords: two past the most that are named
  for (int i = 0; i < 34; ++i) many += "k" + std::to_string(i) + "\n";
  auto cr_only = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
  };
  std::string many_out;
  for (int i = 0; i < 32; ++i)
    many_out += "Ignored 1 'k" + std::to_string(i) + "' line, the first on line " +
                std::to_string(i + 1) + "\n";
  struct Case {
    std::string obj;
    std::string output;
  } cases[] = {
      {"v 0 0 0\n# c\nvn 0 0 1\nvn 0 1 0\nvp 1\n\nvn 1 0 0\ncurv 0 1\n",
       "Ignored 3 'vn' lines, the first on line 3 (-n draws them)\n"
       "Ignored 1 'vp' line, the first on line 5\n"
       "Ignored 1 'curv' line, the first on line 8\n"},
      // g, o, s and lines of either material keyword are silent.
      {"g a\no b\ns 1\nsmooth 1\nusemtl x\nlod 1\n", "Ignored 1 'lod' line, the first on line 6\n"},
      {many, many_out + "Ignored 2 more lines of other keywords, the first on line 33\n"},
      {many + "k0\n", "Ignored 2 'k0' lines" +
                          many_out.substr(many_out.find(", the first on line 1\n")) +
                          "Ignored 2 more lines of other keywords, the first on line 33\n"},
      {many.substr(0, many.rfind("k33")),
       many_out + "Ignored 1 more line of another keyword, on line 33\n"},
      // Keywords are echoed safely, cut to 80 bytes.
      {std::string(90, 'x') + " 1\n" + std::string(81, 'x') + "\n\x01\n",
       "Ignored 2 '" + std::string(80, 'x') +
           "...' lines, the first on line 1\n"
           "Ignored 1 '\\x01' line, the first on line 3\n"},
      {"\xEF\xBB\xBFvn 1\n", "Ignored 1 'vn' line, the first on line 1 (-n draws it)\n"},
      // A byte order mark, CR line ends and more keywords than are named.
      {"\xEF\xBB\xBF" + cr_only(many),
       many_out + "Ignored 2 more lines of other keywords, the first on line 33\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const Loaded l = Load(c.obj);
    EXPECT_EQ(l.output, c.output);
    // The same when the file is read in chunks side by side.
    for (std::size_t chunk : {1, 7, 64})
      EXPECT_EQ(LoadText(c.obj, ObjReadOptions{3, chunk}).output, c.output) << chunk;
  }
}

TEST(ObjReader, TenBadFacesAreShownAndTheRestCounted) {
  std::string want;
  for (int i = 0; i < 10; ++i)
    want +=
        "Skipped face on line " + std::to_string(i + 2) + ": vertex index '9' names no vertex\n";
  struct Case {
    int faces;
    std::string output;
  } cases[] = {
      {10, want},
      {11, want + "... and 1 more faces skipped\n"},
      {25, want + "... and 15 more faces skipped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    const Loaded l = Load("v 0 0 0\n" + Lines("f 1 1 9\n", c.faces) + "f 1 1 1\n");
    EXPECT_EQ(l.output, c.output);
    EXPECT_EQ(Lists(l.mesh.polygons()), (Polys{{0, 0, 0}}));
  }
}

// "p" and "l" lines that name no vertex share the ten reports with the
// faces, in file order; the count after them says faces only when all the
// rest are faces.
TEST(ObjReader, PointsAndLinesShareTheReportsWithFaces) {
  auto face = [](int line) {
    return "Skipped face on line " + std::to_string(line) + ": vertex index '9' names no vertex\n";
  };
  auto line = [](int at) {
    return "Skipped 'l' line on line " + std::to_string(at) +
           ": vertex index '-3' names no vertex\n";
  };
  std::string faces_then_lines;  // 8 faces, then 2 of 4 lines
  for (int i = 0; i < 8; ++i) faces_then_lines += face(i + 2);
  faces_then_lines += line(10) + line(11);
  std::string lines_then_faces;  // 4 lines, then 6 of 8 faces
  for (int i = 0; i < 4; ++i) lines_then_faces += line(i + 2);
  for (int i = 0; i < 6; ++i) lines_then_faces += face(i + 6);
  struct Case {
    std::string obj;
    std::string output;
  } cases[] = {
      {Lines("f 1 1 9\n", 8) + Lines("l 1 -3\n", 4),
       faces_then_lines + "... and 2 more statements skipped\n"},
      {Lines("l 1 -3\n", 4) + Lines("f 1 1 9\n", 8),
       lines_then_faces + "... and 2 more faces skipped\n"},
      {Lines("l 1 -3\n", 4) + Lines("f 1 1 9\n", 6) + "p 1/1 2\n" + "f 1 1 9\n",
       lines_then_faces + "... and 2 more statements skipped\n"},
      {"l 1 -3\n", line(2)},
      {"p 1 2/2/2\np 0\n",
       "Skipped 'p' line on line 2: vertex index '2' names no vertex\n"
       "Skipped 'p' line on line 3: vertex index '0' names no vertex\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    for (const int threads : {1, 4}) {
      ScratchDir s("reader");
      const std::string path = s.Write("m.obj", "v 0 0 0\n" + c.obj);
      Mesh mesh;
      const std::string output = CaptureStdout([&] {
        ParseObj(path, mesh, ObjReadOptions{threads, 8});
      });
      EXPECT_EQ(output, c.output) << threads << " threads";
      EXPECT_TRUE(mesh.polygons().empty());
      EXPECT_TRUE(mesh.lines().empty());
      EXPECT_TRUE(mesh.points().empty());
    }
    // A text in memory (a pipe's) is read again for the messages too.
    const std::string text = "v 0 0 0\n" + c.obj;
    Mesh piped;
    EXPECT_EQ(CaptureStdout([&] {
                ParseObjText(text.data(), text.size(), "-", false, piped, ObjReadOptions{4, 8});
              }),
              c.output);
  }
}

// A face's message echoes its first corner past the final vertex count,
// wherever the face lies: before the vertices, in a chunk with more corners
// past its count than the reading keeps (read again then), after a byte
// order mark, in chunks of any size.
TEST(ObjReader, BadFacesEchoTheirCornerWhereverTheyLie) {
  const std::string six = Lines("v 0 0 0\n", 6);
  const std::string long_index = std::string(90, '7');
  auto message = [](int line, const std::string& index) {
    return "Skipped face on line " + std::to_string(line) + ": vertex index '" + index +
           "' names no vertex\n";
  };
  struct Case {
    std::string obj;
    std::string output;
  } cases[] = {
      // Six vertices come last: 9 is the first past them, then 7.
      {"f 5 9 2\nf 7 9 2\nf 1 2 3\n" + six, message(1, "9") + message(2, "7")},
      {"f 1 2 3 " + long_index + "\n" + six + "f 1 -7 x\n",
       message(1, std::string(80, '7') + "...") + message(8, "-7")},
      // Sixty corners before any vertex, and a bad face among them.
      {Lines("f 1 2 3\n", 20) + "f 3 2 77\n" + six, message(21, "77")},
      {"\xEF\xBB\xBF" + Lines("f 1 2 3\r\n", 20) + "f 3 2 8\r\n" + six + "f 3 \x1b 2\r\n",
       message(21, "8") + message(28, "\\x1b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    EXPECT_EQ(Load(c.obj).output, c.output);
    for (std::size_t chunk : {1, 9, 64})
      EXPECT_EQ(LoadText(c.obj, ObjReadOptions{3, chunk}).output, c.output) << chunk;
  }
}

TEST(MtlReader, NamesAsExportersWriteThem) {
  struct Case {
    std::string statement;           // after 'newmtl m'
    std::vector<std::string> files;  // that exist, beside the library
    std::string texture;             // relative to the library's folder, "" for none
  } cases[] = {
      {"map_Kd wood.jpg", {}, "wood.jpg"},
      {"map_Kd my wood.jpg", {"my wood.jpg"}, "my wood.jpg"},
      {"map_Kd  my  wood.jpg ", {"my  wood.jpg"}, "my  wood.jpg"},
      // Options before the name, with their values.
      {"map_Kd -s 1 1 1 -clamp on -o 0.5 -bm 2 wood.jpg", {}, "wood.jpg"},
      {"map_Kd -blendu off -blendv on -cc off -boost 1.5 -texres 512 -mm 0 1 -t 1 2 -imfchan r "
       "-type sphere w.jpg",
       {},
       "w.jpg"},
      {"map_Ka -o -1 -0.5 2 -unknown w.jpg", {}, "w.jpg"},
      // -s takes numbers only: a name that is not one ends the option.
      {"map_Kd -s 2 w.jpg", {}, "w.jpg"},
      {"map_Kd -clamp w.jpg", {}, "w.jpg"},
      {"map_Kd -clamp on", {}, ""},
      // Fallbacks when the whole name is no file.
      {"map_Kd wood.jpg -bm 2", {"wood.jpg"}, "wood.jpg"},
      {"map_Kd wood.jpg -bm 2", {}, "wood.jpg -bm 2"},
      {"map_Kd tex\\wood.jpg", {"tex/wood.jpg"}, "tex/wood.jpg"},
      {"map_Kd C:\\art\\tex\\wood.jpg", {"wood.jpg"}, "wood.jpg"},
      {"map_Kd /elsewhere/wood.jpg", {"wood.jpg"}, "wood.jpg"},
      {"map_Kd tex\\wood.jpg", {"tex\\wood.jpg", "tex/wood.jpg"}, "tex\\wood.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ScratchDir s("reader");
    for (const std::string& f : c.files) s.Write("lib/" + f, "");
    s.Write("lib/m.mtl", "newmtl m\n" + c.statement + "\n");
    Mesh mesh;
    EXPECT_EQ(Read(s.Write("m.obj", "mtllib lib/m.mtl\n"), mesh), "");
    ASSERT_EQ(mesh.num_materials(), 1);
    EXPECT_EQ(mesh.material(0).texture(), c.texture.empty() ? "" : s.Path("lib/" + c.texture));
  }
}

TEST(ObjReader, MaterialNamesWithBlanks) {
  const Loaded l = Load(
      "v 0 0 0\nmtllib m.mtl\nusemtl my paint\nf 1 1 1\nusemtl   old\t wood  \nf 1 1 1\nusemtl "
      "my\nf 1 1 1\n",
      "newmtl my paint\nnewmtl \t old\t wood \nnewmtl my\n");
  ASSERT_EQ(l.mesh.num_materials(), 3);
  EXPECT_EQ(l.mesh.material(0).name(), "my paint");
  EXPECT_EQ(l.mesh.material(1).name(), "old\t wood");
  EXPECT_EQ(PolygonMaterials(l.mesh), (std::vector<int>{0, 1, 2}));
}

// A library named again makes its materials the ones usemtl finds, as if it
// were read again; the table keeps one copy and no file is read twice.
TEST(ObjReader, ALibraryNamedAgainWinsAgain) {
  struct Case {
    std::string obj;
    std::vector<int> materials;
  } cases[] = {
      {"mtllib a.mtl\nmtllib b.mtl\nusemtl red\nf 1 1 1\nmtllib a.mtl\nusemtl red\nf 1 1 1\nusemtl "
       "blue\nf 1 1 1\n",
       {2, 0, 3}},
      // Under another path too; the latest naming wins each time.
      {"mtllib a.mtl\nmtllib b.mtl\nmtllib ./a.mtl\nmtllib b.mtl\nusemtl red\nf 1 1 1\n", {2}},
      {"mtllib b.mtl\nmtllib a.mtl\nmtllib ./b.mtl\nusemtl red\nf 1 1 1\nmtllib ./a.mtl\nusemtl "
       "red\nf 1 1 1\n",
       {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    std::string obj = c.obj;
    ScratchDir s("reader");
    s.Write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\n");
    s.Write("b.mtl", "newmtl red\nKd 0 0 1\nnewmtl blue\n");
    Mesh mesh;
    EXPECT_EQ(Read(s.Write("m.obj", "v 0 0 0\n" + obj), mesh), "");
    EXPECT_EQ(mesh.num_materials(), 4);
    EXPECT_EQ(PolygonMaterials(mesh), c.materials);
  }
}

TEST(ObjReader, ByteOrderMarksAndCrLineEnds) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string obj;
    std::string mtl;
    std::size_t vertices;
    std::size_t polygons;
    std::string output;
  } cases[] = {
      {bom + "v 1 2 3\nmtllib m.mtl\nf 1 1 1\nvn 1\n", bom + "newmtl red\n", 1, 1,
       "Ignored 1 'vn' line, the first on line 4 (-n draws it)\n"},
      {"# old Mac\rv 1 2 3\rv 1 2 3\rf 1 2 1\rvn 1\rmtllib m.mtl\r", "newmtl red\rKd 1 0 0\r", 2, 1,
       "Ignored 1 'vn' line, the first on line 5 (-n draws it)\n"},
      {bom + "# c\rv 1 2 3\rmtllib m.mtl\rf 1 1 1", bom + "newmtl red\rKd 1 0 0", 1, 1, ""},
      // With one LF anywhere, a CR is what it always was: white space
      // inside the line.
      {"mtllib m.mtl\nv 1 2 3\rv 4 5 6\nf 1 1 1\n", "newmtl red\n", 1, 1, ""},
      // A mark anywhere but at the start is text.
      {"mtllib m.mtl\nv 0 0 0\n" + bom + "v 1 2 3\n", "newmtl red\n", 1, 0,
       "Ignored 1 '" + bom + "v' line, the first on line 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const Loaded l = Load(c.obj, c.mtl);
    EXPECT_EQ(l.output, c.output);
    EXPECT_EQ(l.mesh.vertices().size(), c.vertices);
    EXPECT_EQ(l.mesh.polygons().size(), c.polygons);
    ASSERT_EQ(l.mesh.num_materials(), 1);
    EXPECT_EQ(l.mesh.material(0).name(), "red");
  }
}

}  // namespace

namespace {

// A change made to a file on disk by the reading itself: the first pread
// that reaches past `at` sets the file's size to `to` (shrinking, growing,
// or to 0), or removes its name when to is -1; before it reads, or after.
// Reads of other files pass.
struct Change {
  std::string path;
  off_t at = 0;
  off_t to = 0;
  bool after = false;
  std::atomic<bool> done{false};

  void Make() const {
    if (to < 0)
      unlink(path.c_str());
    else if (truncate(path.c_str(), to) != 0)
      std::abort();
  }
};
Change* change = nullptr;

// One read at a time: a read of another thread in flight while the change
// is made would see the file before it or after it, by chance.
ssize_t ChangingPread(int fd, void* buf, std::size_t n, off_t offset) {
  static std::mutex one_at_a_time;
  const std::lock_guard<std::mutex> lock(one_at_a_time);
  struct stat file, named;
  const bool now = change != nullptr && offset + static_cast<off_t>(n) > change->at &&
                   fstat(fd, &file) == 0 && stat(change->path.c_str(), &named) == 0 &&
                   file.st_ino == named.st_ino && !change->done.exchange(true);
  if (now && !change->after) change->Make();
  const ssize_t r = pread(fd, buf, n, offset);
  if (now && change->after) change->Make();
  return r;
}

std::string Numbered(int lines) {
  std::string obj;
  for (int i = 1; i <= lines; ++i)
    obj += i % 3 == 0 ? "f -3 -2 -1\n" : "v " + std::to_string(i) + " 0 0\n";
  return obj;
}

// What a reading of the file holding only text gives: the lines a changed
// file keeps must read exactly as such a file.
TEST(ObjReader, AModelThatChangesWhileReadKeepsItsWholeLines) {
  const std::string obj = Numbered(300);  // 'v N 0 0' and 'f -3 -2 -1' lines
  const off_t mid_line = static_cast<off_t>(obj.find("v 100 "));
  struct Case {
    const char* what;
    off_t at;
    off_t to;
    bool after;
    int kept_lines;  // -1: no change seen, all read
  } cases[] = {
      {"shrinks inside a line", 0, mid_line + 3, false, 99},
      {"shrinks at a line start", 0, mid_line, false, 99},
      {"shrinks to nothing", 0, 0, false, 0},
      {"grows", 0, static_cast<off_t>(obj.size()) + 100, false, 300},
      // Once the last byte is read in one chunk: the reading does not see
      // it (in small chunks, one not read yet would).
      {"shrinks once read", static_cast<off_t>(obj.size()) - 1, 5, true, 300},
      {"loses its name", 0, -1, false, -1},
  };
  for (const Case& c : cases) {
    for (const ObjReadOptions& options : {ObjReadOptions{1, 0}, ObjReadOptions{4, 64}}) {
      if (c.after && options.chunk_bytes > 0) continue;
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(options.threads));
      ScratchDir s("reader");
      const std::string path = s.Write("m.obj", obj);
      Change ch;
      ch.path = path;
      ch.at = c.at;
      ch.to = c.to;
      ch.after = c.after;
      change = &ch;
      ObjReadOptions seam = options;
      seam.pread = ChangingPread;
      Mesh mesh;
      ReadResult result = ReadResult::kNoMemory;
      const std::string out = CaptureStdout([&] { result = ParseObj(path, mesh, seam); });
      change = nullptr;
      EXPECT_TRUE(ch.done.load());
      EXPECT_EQ(result, ReadResult::kRead);
      std::string kept = obj;
      std::string message;
      if (c.kept_lines >= 0) {
        std::size_t end = 0;
        for (int i = 0; i < c.kept_lines; ++i) end = obj.find('\n', end) + 1;
        kept = obj.substr(0, end);
        message = path + " changed while it was read; read up to line " +
                  std::to_string(c.kept_lines) + "\n";
      }
      const Loaded want = LoadText(kept, options);
      EXPECT_EQ(out, want.output + message);
      EXPECT_EQ(Floats(mesh.vertices()), Floats(want.mesh.vertices()));
      EXPECT_EQ(Lists(mesh.polygons()), Lists(want.mesh.polygons()));
    }
  }
}

// A cut inside a line that a backslash continues from the line before
// leaves out the whole statement, not only its last line.
TEST(ObjReader, AModelCutInsideAContinuedStatementKeepsTheStatementsBefore) {
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 \\\n3 1\nvn 1\n";
  ScratchDir s("reader");
  const std::string path = s.Write("m.obj", obj);
  Change ch;
  ch.path = path;
  ch.to = static_cast<off_t>(obj.find("3 1") + 1);
  change = &ch;
  ObjReadOptions seam;
  seam.pread = ChangingPread;
  Mesh mesh;
  const std::string out = CaptureStdout([&] { ParseObj(path, mesh, seam); });
  change = nullptr;
  EXPECT_TRUE(ch.done.load());
  EXPECT_EQ(out, path + " changed while it was read; read up to line 3\n");
  EXPECT_EQ(mesh.vertices().size(), 3u);
  EXPECT_EQ(Lists(mesh.polygons()), Polys{});
}

TEST(ObjReader, ABigModelThatShrinksWhileReadInChunksSideBySide) {
  // Several chunks of the file are read at once; the cut falls in the
  // second of them, while the third finds nothing left.
  std::string obj;
  for (int i = 0; obj.size() < (std::size_t(20) << 20); ++i)
    obj += "v 0.123456 0.654321 " + std::to_string(i) + "\n";
  const off_t cut = (off_t(12) << 20) + 7;
  ScratchDir s("reader");
  const std::string path = s.Write("big.obj", obj);
  Change ch;
  ch.path = path;
  ch.at = 0;
  ch.to = cut;
  change = &ch;
  ObjReadOptions seam{4, 0};
  seam.pread = ChangingPread;
  Mesh mesh;
  const std::string out = CaptureStdout([&] { ParseObj(path, mesh, seam); });
  change = nullptr;
  const std::size_t end = obj.rfind('\n', static_cast<std::size_t>(cut) - 1) + 1;
  const long long lines =
      std::count(obj.begin(), obj.begin() + static_cast<std::ptrdiff_t>(end), '\n');
  EXPECT_EQ(out,
            path + " changed while it was read; read up to line " + std::to_string(lines) + "\n");
  ASSERT_EQ(mesh.vertices().size(), static_cast<std::size_t>(lines));
  EXPECT_EQ(mesh.vertices().back()[2], static_cast<float>(lines - 1));
}

TEST(MtlReader, ALibraryThatChangesWhileReadKeepsItsWholeLines) {
  ScratchDir s("reader");
  const std::string lib = "newmtl a\nKd 1 0 0\nnewmtl b\nKd 0 1 0\n";
  const std::string path = s.Write("m.mtl", lib);
  Change ch;
  ch.path = path;
  ch.at = 0;
  ch.to = static_cast<off_t>(lib.find("newmtl b") + 3);
  change = &ch;
  ObjReadOptions seam;
  seam.pread = ChangingPread;
  Mesh mesh;
  const std::string model = s.Write("m.obj", "mtllib m.mtl\nvn 1\n");
  const std::string out = CaptureStdout([&] { ParseObj(model, mesh, seam); });
  change = nullptr;
  EXPECT_EQ(out, path +
                     " changed while it was read; read up to line 2\n"
                     "Ignored 1 'vn' line, the first on line 2 (-n draws it)\n");
  ASSERT_EQ(mesh.num_materials(), 1);
  EXPECT_EQ(mesh.material(0).name(), "a");
  EXPECT_EQ(mesh.material(0).diffuse()[0], 1);
}

// Another process rewrites a big model over and over, the way cp over it
// or an exporter does, while this one reads it: never a crash, and what is
// read is the model's text up to some point. The file passes through sizes
// that cut a line (a write grows it a page at a time), and a reading that
// starts at one and ends before the size moves on reads a last line that
// is cut, as the file held it then: only that line can be wrong.
TEST(ObjReader, AModelRewrittenByAnotherProcessWhileRead) {
  ScratchDir s("reader");
  std::string obj;
  for (int i = 0; obj.size() < (std::size_t(24) << 20); ++i) obj += "v 1.5 2.5 3.5\nf -1 -1 -1\n";
  const std::string path = s.Write("big.obj", obj);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (int round = 0;; ++round) {
      if (truncate(path.c_str(), round % 2 ? 0 : 4096 * (round % 7)) != 0) _exit(1);
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) _exit(1);
      for (std::size_t at = 0; at < obj.size(); at += 1 << 20) {
        const std::size_t n = std::min<std::size_t>(1 << 20, obj.size() - at);
        if (pwrite(fd, obj.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
          _exit(1);
      }
      close(fd);
    }
  }
  int changed = 0;
  // Twelve reads at least, more while none has seen the writer at work (a
  // busy machine may not run it for a while).
  for (int i = 0; i < 12 || (changed == 0 && i < 400); ++i) {
    Mesh mesh;
    ReadResult result = ReadResult::kNoMemory;
    const std::string out = CaptureStdout([&] {
      result = ParseObj(path, mesh, ObjReadOptions{i % 3 + 1, 0});
    });
    EXPECT_EQ(result, ReadResult::kRead);
    changed += out.find(" changed while it was read; read up to line ") != std::string::npos;
    EXPECT_EQ(out.find("Skipped face"), out.rfind("Skipped face")) << out;
    for (std::size_t k = 0; k + 1 < mesh.vertices().size(); ++k)
      ASSERT_EQ(mesh.vertices()[k][1], 2.5f) << k;
  }
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_GT(changed, 0);
}

// A pipe holds at most 64 KiB before its writer blocks: these are written
// whole, then read.
ReadResult ReadPipe(const std::string& text, const std::string& dir, const ObjReadOptions& options,
                    Mesh& mesh, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0 ||
      write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::abort();
  close(fds[1]);
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr || chdir(dir.c_str()) != 0) std::abort();
  ReadResult result = ReadResult::kNoMemory;
  *out = CaptureStdout([&] { result = ParseObj(fds[0], "/dev/fd/63", mesh, options); });
  if (chdir(old) != 0) std::abort();
  close(fds[0]);
  return result;
}

TEST(ObjReader, PipedModels) {
  const std::string obj = "mtllib m.mtl\nmtllib sub/n.mtl\nv 0 0 0\nusemtl red\nf 1 1 1\nvn 1\n";
  ScratchDir s("reader");
  s.Write("m.mtl", "newmtl red\nmap_Kd wood.jpg\n");
  struct Case {
    std::size_t max_bytes;
    ReadResult result;
  } cases[] = {{obj.size(), ReadResult::kRead},
               {1 << 20, ReadResult::kRead},
               {SIZE_MAX, ReadResult::kRead},
               {obj.size() - 1, ReadResult::kTooBig},
               {0, ReadResult::kTooBig}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    Mesh mesh;
    std::string out;
    ObjReadOptions options;
    options.max_pipe_bytes = c.max_bytes;
    EXPECT_EQ(ReadPipe(obj, s.dir(), options, mesh, &out), c.result);
    if (c.result != ReadResult::kRead) continue;
    // Libraries are found in the current folder.
    EXPECT_EQ(
        out,
        "Cannot read material library 'sub/n.mtl' named on line 2: No such file or directory\n"
        "Ignored 1 'vn' line, the first on line 6 (-n draws it)\n");
    ASSERT_EQ(mesh.num_materials(), 1);
    EXPECT_EQ(mesh.material(0).texture(), "./wood.jpg");
    EXPECT_EQ(mesh.polygon2material(0), 0);
  }
}

// A piped text reads as the same text in a file: a byte order mark, CR-only
// line ends, a last line without LF, read in one chunk or in chunks of a
// few bytes.
TEST(ObjReader, APipedTextReadsAsTheFile) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string texts[] = {
      bom + "v 1 2 3\nv 4 5 6\nf 1 2 1\nvn 1\n", "# old Mac\rv 1 2 3\rv 4 5 6\rf 1 2 1\rvn 1\r",
      bom + "v 1 2 3\r\nv 4 5 6\r\nf 1 2 -1", bom + "v 1 2 3\rv 4 5 6\rf 1 2 -1"};
  ScratchDir s("reader");
  for (const std::string& text : texts) {
    for (const std::size_t chunk_bytes : {std::size_t{0}, std::size_t{6}}) {
      SCOPED_TRACE(text);
      SCOPED_TRACE(chunk_bytes);
      ObjReadOptions options;
      options.chunk_bytes = chunk_bytes;
      Mesh piped;
      std::string piped_out;
      ASSERT_EQ(ReadPipe(text, s.dir(), options, piped, &piped_out), ReadResult::kRead);
      Mesh file;
      const std::string path = s.Write("m.obj", text);
      const std::string file_out = CaptureStdout([&] { ParseObj(path, file, options); });
      EXPECT_EQ(file.vertices().size(), 2u);
      EXPECT_EQ(file.polygons().size(), 1u);
      EXPECT_EQ(Floats(piped.vertices()), Floats(file.vertices()));
      EXPECT_EQ(Lists(piped.polygons()), Lists(file.polygons()));
      EXPECT_EQ(piped_out, file_out);
    }
  }
}

// A line that ends in a backslash and blanks goes on in the next one,
// wherever the chunks are cut and from a pipe too; a comment line does not.
// Messages about a joined statement name its first line, and the lines
// after it keep their numbers.
// A line longer than the most held is skipped with one message, wherever
// it lies: first (after a byte order mark), last without LF, a statement
// that backslashes carry over many short lines, among other long ones; the
// lines after it keep their numbers. A line of exactly the most is read.
// The same in chunks of any size, on threads, and from a pipe.
TEST(ObjReader, LinesPastTheMostHeldAreSkipped) {
  ObjReadOptions options;
  options.max_line_bytes = 64;
  const std::string at_most = "k" + std::string(63, 'x');
  const std::string past = at_most + "x";
  auto skipped = [](int line) {
    return "Skipped line " + std::to_string(line) + ": longer than 64 bytes\n";
  };
  struct Case {
    std::string obj;
    std::size_t vertices;
    std::string output;
  } cases[] = {
      {at_most + "\n" + past + "\nv 0 0 0\n", 1,
       skipped(2) + "Ignored 1 '" + at_most + "' line, the first on line 1\n"},
      {"\xEF\xBB\xBF" + past + "\r\nv 0 0 0\nvn 1\n", 1,
       skipped(1) + "Ignored 1 'vn' line, the first on line 3 (-n draws it)\n"},
      {"v 0 0 0\n" + std::string(1000, 'g'), 1, skipped(2)},
      {"v 0 0 0\n" + Lines("f 1 \\\n", 20) + "1 1\nvn 1\n", 1,
       skipped(2) + "Ignored 1 'vn' line, the first on line 23 (-n draws it)\n"},
      {past + "\n" + std::string(300, ' ') + "\r\n" + past + "\nv 0 0 0\nf 1 1 9\n", 1,
       skipped(1) + skipped(2) + skipped(3) +
           "Skipped face on line 5: vertex index '9' names no vertex\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    for (const std::size_t chunk : {0, 1, 7, 64, 1000}) {
      ObjReadOptions o = options;
      o.threads = 3;
      o.chunk_bytes = chunk;
      const Loaded l = LoadText(c.obj, o);
      EXPECT_EQ(l.output, c.output) << chunk;
      EXPECT_EQ(l.mesh.vertices().size(), c.vertices) << chunk;
    }
    Mesh piped;
    EXPECT_EQ(CaptureStdout([&] {
                ParseObjText(c.obj.data(), c.obj.size(), "m.obj", false, piped, options);
              }),
              c.output);
  }
}

TEST(ObjReader, ContinuedLines) {
  struct Case {
    std::string obj;
    std::string mtl;
    std::vector<std::vector<float>> vertices;
    Polys polygons;
    std::string output;
  } cases[] = {
      {"v 0 0 0\nf 1 \\\n1 \\ \t\r\n1\nvn 1\n",
       "",
       {{0, 0, 0}},
       {{0, 0, 0}},
       "Ignored 1 'vn' line, the first on line 5 (-n draws it)\n"},
      {"v 1 \\\r2 3\rf 1 \\\r1 1\rvn 1\r",
       "",
       {{1, 2, 3}},
       {{0, 0, 0}},
       "Ignored 1 'vn' line, the first on line 5 (-n draws it)\n"},
      {"# note \\\nv 1 2 3\n  # \\\nf 1 1 1\n", "", {{1, 2, 3}}, {{0, 0, 0}}, ""},
      {"vn 0 \\\n0 1\nv 0 0 0\nf 1 \\\n1 9\nvp 1\n",
       "",
       {{0, 0, 0}},
       {},
       "Skipped face on line 4: vertex index '9' names no vertex\n"
       "Ignored 1 'vn' line, the first on line 1 (-n draws it)\n"
       "Ignored 1 'vp' line, the first on line 6\n"},
      // Only at the line's end: elsewhere, or before the text's end, it is text.
      {"v 4 \\ 5\nv 1 2 \\x\n", "", {{4, 0, 5}, {1, 2, 0}}, {}, ""},
      {"mtllib m.mtl\nusemtl red\nv 0 0 0\nf 1 1 \\\n1\n",
       "newmtl red\nKd 1 \\\n0.5 \\\n0\nNs \\",
       {{0, 0, 0}},
       {{0, 0, 0}},
       ""},
  };
  ScratchDir s("reader");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    s.Write("m.mtl", c.mtl);
    const std::string path = s.Write("m.obj", c.obj);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(chunk);
      const ObjReadOptions options{3, chunk};
      Mesh file;
      const std::string out = CaptureStdout([&] { ParseObj(path, file, options); });
      EXPECT_EQ(out, c.output);
      EXPECT_EQ(Floats(file.vertices()), c.vertices);
      EXPECT_EQ(Lists(file.polygons()), c.polygons);
      Mesh piped;
      std::string piped_out;
      ASSERT_EQ(ReadPipe(c.obj, s.dir(), options, piped, &piped_out), ReadResult::kRead);
      EXPECT_EQ(piped_out, c.output);
      EXPECT_EQ(Floats(piped.vertices()), c.vertices);
      EXPECT_EQ(Lists(piped.polygons()), c.polygons);
      if (c.mtl.empty()) continue;
      ASSERT_EQ(file.num_materials(), 1);
      EXPECT_EQ(Floats({file.material(0).diffuse()}), Floats({Vec3f::makeVec(1, 0.5f, 0)}));
    }
  }
}

#ifndef __SANITIZE_ADDRESS__
// The process's address space, in bytes.
std::size_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
}

// Reads path with the address space bounded to what it holds now and
// room more; exits with 0 when the reading ran out of memory.
[[noreturn]] void ReadWithin(const std::string& path, std::size_t room,
                             const ObjReadOptions& options) {
  const std::size_t limit = AddressSpace() + room;
  const struct rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
  Mesh mesh;
  std::cout.setstate(std::ios::failbit);  // nothing to say here
  const ReadResult result = ParseObj(path, mesh, options);
  _exit(result == ReadResult::kNoMemory ? 0 : 10 + static_cast<int>(result));
}

// Faces that name no vertex, one every thousand lines, with the address
// space bounded at sizes from a part of the text to more than the reading
// needs: the reading runs out of memory or reads the model, never aborts
// (the chunks' text was copied for the messages where no failure was
// caught).
TEST(ObjReader, BadFacesUnderBoundedMemoryAreAResult) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir s("reader");
  std::string obj = Lines("v 0 0 0\nv 1 0 0\nv 0 1 0\n", 1000);
  for (int i = 0; obj.size() < (std::size_t(16) << 20); ++i)
    obj += i % 1000 == 999 ? "f 1 2 0\n" : "f 1 2 3000\n";
  const std::string path = s.Write("m.obj", obj);
  const std::size_t text = obj.size();
  std::string().swap(obj);
  const auto ran_out_or_read = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 10);
  };
  for (const std::size_t room : {text / 2, text, 2 * text, 3 * text}) {
    SCOPED_TRACE(room);
    EXPECT_EXIT(ReadWithin(path, room, ObjReadOptions{4, 0}), ran_out_or_read, "");
  }
}

// An allocation that fails in the reading is a result, not an abort. The
// reading runs in a fresh process (a death test, run again from the start),
// whose heap has no free room left by other tests, with its address space
// bounded: 8 MB more, or the text's size and 16 MB more, in one chunk and
// in chunks, neither enough for the material names the lines hold.
TEST(ObjReader, RunningOutOfMemoryIsAResult) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir s("reader");
  const std::string name(4000, 'm');
  std::string obj;
  for (int i = 0; obj.size() < (std::size_t(40) << 20); ++i)
    obj += "usemtl " + name + "\nv 1 2 3\n";
  const std::string path = s.Write("m.obj", obj);
  const std::size_t text = obj.size();
  std::string().swap(obj);
  EXPECT_EXIT(ReadWithin(path, std::size_t(8) << 20, ObjReadOptions{1, 0}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ReadWithin(path, text + (std::size_t(16) << 20), ObjReadOptions{4, 1 << 20}),
              ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
