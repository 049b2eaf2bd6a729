#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "io-soln.h"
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

template <typename IndexListsLike>
std::vector<std::vector<int>> Lists(const IndexListsLike& lists) {
  std::vector<std::vector<int>> out;
  for (std::size_t i = 0; i < lists.size(); ++i) out.push_back(lists[i].to_vector());
  return out;
}

std::vector<std::vector<float>> Floats(const std::vector<Vec3f>& vs) {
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
      {"v 0 0 0\nvt 0 0\nvt 1 1\nf 1/2/4/5 1/1 1\n", {{0, 0, 0}}, {{0, 0, 0}, {1, 1, 0}}, {{0, 0, 0}},
       {{1, 0, -1}}, ""},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 1, 2}}, ""},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//2 3//3\nf 1 2 3\nf 1/ 2/ 3/\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}, ""},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}, {{0, 1, 2, 3}}, {{-1, -1, -1, -1}}, ""},
      // Faces may name vertices that come later in the file.
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}},
       {{-1, -1, -1}}, ""},
      {"# made by hand\nv 0 0 0\n\nvn 0 0 1\n", {{0, 0, 0}}, {}, {}, {}, "Ignored 1 'vn' line, the first on line 4\n"},
      {"s off\ng body\no thing\nsmooth 1\nl 1 2\np 1\n", {}, {}, {}, {},
       "Ignored 1 'l' line, the first on line 5\nIgnored 1 'p' line, the first on line 6\n"},
      // Indented and trailing comments, tabs between tokens.
      {"  # a\n\t v\t1  2\t\t3  \n# b", {{1, 2, 3}}, {}, {}, {}, ""},
      // A last statement without a line feed is read; so is one after a comment.
      {"v 1 2 3", {{1, 2, 3}}, {}, {}, {}, ""},
      {"# only\nvn 1 2 3", {}, {}, {}, {}, "Ignored 1 'vn' line, the first on line 2\n"},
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
  EXPECT_EQ(b.output, "Ignored 1 'vn' line, the first on line 8\n");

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
      {four + "f 1 2 0\nf 1 2 3\n", {{0, 1, 2}}, {{-1, -1, -1}},
       "Skipped face on line 7: vertex index '0' names no vertex\n"},
      {four + "f 1 2 5\n", {}, {}, "Skipped face on line 7: vertex index '5' names no vertex\n"},
      {four + "f -5 1 2\n", {}, {}, "Skipped face on line 7: vertex index '-5' names no vertex\n"},
      {four + "f x 1 2\n", {}, {}, "Skipped face on line 7: vertex index 'x' names no vertex\n"},
      {four + "f 99999999999999999999 1 2\nf 1 2 4294967297\nf 1 2 -99999999999\n", {}, {},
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
    EXPECT_EQ(l.mesh.polygon2materials().size(), c.polygons.size());
    EXPECT_EQ(l.output, c.output);
    l.mesh.compute_normals();
  }
}

TEST(ObjReader, BadFacesAreReportedAfterReadingInFileOrder) {
  const Loaded l = Load("f 1 2 9\nvn 0 0 1\nf 0 1 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(l.output,
            "Skipped face on line 1: vertex index '9' names no vertex\n"
            "Skipped face on line 3: vertex index '0' names no vertex\n"
            "Ignored 1 'vn' line, the first on line 2\n");
  EXPECT_EQ(Lists(l.mesh.polygons()), (Polys{{0, 1, 2}}));
}

TEST(ObjReader, MaterialStatements) {
  const std::string lib = "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n";
  // Every model below starts with 'v 0 0 0' on line 1.
  const std::string no_usemtl_lib =
      "Cannot read material library 'm.mtl usemtl red' named on line 2: No such file or directory\n";
  struct Case {
    std::string obj;
    std::vector<int> materials;  // of the polygons
    int num_materials;
    std::string output;
  } cases[] = {
      {"usemtl red\nf 1 1 1\nmtllib m.mtl\nf 1 1 1\nusemtl green\nf 1 1 1\nusemtl blue\nf 1 1 1\n",
       {-1, -1, 1, 1}, 2, ""},
      // The keywords count anywhere in a line, and a line with both is a library.
      {"mtllib m.mtl\ng usemtl_red\nf 1 1 1\n", {-1}, 2, ""},
      {"mtllib m.mtl\nusemtl red\nf 1 1 1\no my-usemtl green\nf 1 1 1\n", {0, 0}, 2, ""},
      {"mtllib m.mtl usemtl red\nf 1 1 1\n", {-1}, 0, no_usemtl_lib},
      // A material's name is the rest of the line, trimmed; a library's
      // starts at index 7.
      {"mtllib m.mtl\nusemtl  red \t\nf 1 1 1\n", {0}, 2, ""},
      {"mtllib  m.mtl\nf 1 1 1\n", {-1}, 0,
       "Cannot read material library ' m.mtl' named on line 2: No such file or directory\n"},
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
    EXPECT_EQ(mesh.polygon2materials().to_vector(), c.materials);
    EXPECT_EQ(mesh.num_materials(), c.num_materials);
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
  EXPECT_EQ(m.material(2).texture(), l.mesh.material(2).texture());
  EXPECT_NE(m.material(2).texture().find("/b.jpg"), std::string::npos);
  // Valueless statements change nothing; "Kd" alone is black.
  EXPECT_EQ(Floats({m.material(2).diffuse()}), Floats({Vec3f::zero()}));
  EXPECT_EQ(m.material(2).specular_coeff(), 10);

  EXPECT_EQ(m.material(3).name(), "last");
  EXPECT_EQ(m.material(3).specular_coeff(), 3);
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

// Models of one face size and one material, and texture indices that
// repeat the vertex indices or are all missing, are common enough to cost
// less memory: they keep no list offsets, no materials per face and no
// texture indices. Whatever breaks the pattern brings in what is then
// stored.
TEST(ObjReader, CommonModelsStoreLess) {
  const std::string grid = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n";
  struct Case {
    std::string faces;
    bool uniform;
    bool tex_vertex;
    bool tex_stored;
    bool materials_stored = false;
  } cases[] = {
      {"f 1/1 2/2 3/3\nf 2/2 4/4 3/3\n", true, true, false},
      {"f 1 2 3\nf 2 4 3\n", true, false, false},
      {"f 1/1 2/2 3/3 4/4\nf  1/1  2/2  4/4  3/3\n", true, true, false},
      {"f 1/1 2/2 3/3\nf 1/1 2/2 4/4 3/3\n", false, true, false},
      {"f 1/1 2/2 3/3\nf 2/1 4/4 3/3\n", true, false, true},
      {"f 1 2 3\nf 2/2 4/4 3/3\n", true, false, true},
      {"usemtl red\nf 1 2 3\nusemtl red\nf 2 4 3\n", true, false, false},
      {"f 1 2 3\nusemtl red\nf 2 4 3\n", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    const Loaded l = Load(grid + c.faces, "newmtl red\n");
    EXPECT_EQ(l.mesh.polygons().size(), 2u);
    EXPECT_EQ(l.mesh.polygons().uniform(), c.uniform);
    EXPECT_EQ(l.mesh.texture_indices_are_vertex_indices(), c.tex_vertex);
    EXPECT_EQ(l.mesh.polygons_tex().stored() && !c.tex_vertex, c.tex_stored);
    EXPECT_EQ(l.mesh.polygon2materials().stored(), c.materials_stored);
  }
}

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
       "Cannot read material library 'a\\x1b[2J\\xff.mtl' named on line 1: No such file or directory\n"
       "Cannot read material library '" + std::string(80, 'n') + "...' named on line 2: No such file or directory\n",
       0},
      // In file order among the faces it skips, before the summaries.
      {"f 1 2 3\nvn 0 0 1\nmtllib nope.mtl\nf 4 5 6\nv 0 0 0\n",
       "Skipped face on line 1: vertex index '2' names no vertex\n"
       "Cannot read material library 'nope.mtl' named on line 3: No such file or directory\n"
       "Skipped face on line 4: vertex index '4' names no vertex\n"
       "Ignored 1 'vn' line, the first on line 2\n",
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
  std::string many_out;
  for (int i = 0; i < 32; ++i)
    many_out += "Ignored 1 'k" + std::to_string(i) + "' line, the first on line " + std::to_string(i + 1) + "\n";
  struct Case {
    std::string obj;
    std::string output;
  } cases[] = {
      {"v 0 0 0\n# c\nvn 0 0 1\nvn 0 1 0\nvp 1\n\nvn 1 0 0\ncurv 0 1\n",
       "Ignored 3 'vn' lines, the first on line 3\n"
       "Ignored 1 'vp' line, the first on line 5\n"
       "Ignored 1 'curv' line, the first on line 8\n"},
      // g, o, s and lines of either material keyword are silent.
      {"g a\no b\ns 1\nsmooth 1\nusemtl x\nl 1 2\n",
       "Ignored 1 'l' line, the first on line 6\n"},
      {many, many_out + "Ignored 2 more lines of other keywords, the first on line 33\n"},
      {many + "k0\n", "Ignored 2 'k0' lines" + many_out.substr(many_out.find(", the first on line 1\n")) +
                           "Ignored 2 more lines of other keywords, the first on line 33\n"},
      {many.substr(0, many.rfind("k33")), many_out + "Ignored 1 more line of another keyword, on line 33\n"},
      // Keywords are echoed safely, cut to 80 bytes.
      {std::string(90, 'x') + " 1\n" + std::string(81, 'x') + "\n\x01\n",
       "Ignored 2 '" + std::string(80, 'x') + "...' lines, the first on line 1\n"
       "Ignored 1 '\\x01' line, the first on line 3\n"},
      {"\xEF\xBB\xBFvn 1\n", "Ignored 1 'vn' line, the first on line 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const Loaded l = Load(c.obj);
    EXPECT_EQ(l.output, c.output);
    // The same when the file is read in chunks side by side.
    for (std::size_t chunk : {1, 7, 64}) {
      Mesh m;
      ScratchDir s("reader");
      const std::string path = s.Write("m.obj", c.obj);
      EXPECT_EQ(CaptureStdout([&] { ParseObj(path, m, ObjReadOptions{3, chunk}); }), c.output) << chunk;
    }
  }
}

TEST(ObjReader, TenBadFacesAreShownAndTheRestCounted) {
  std::string want;
  for (int i = 0; i < 10; ++i) want += "Skipped face on line " + std::to_string(i + 2) + ": vertex index '9' names no vertex\n";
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

TEST(MtlReader, NamesAsExportersWriteThem) {
  struct Case {
    std::string statement;  // after 'newmtl m'
    std::vector<std::string> files;  // that exist, beside the library
    std::string texture;  // relative to the library's folder, "" for none
  } cases[] = {
      {"map_Kd wood.jpg", {}, "wood.jpg"},
      {"map_Kd my wood.jpg", {"my wood.jpg"}, "my wood.jpg"},
      {"map_Kd  my  wood.jpg ", {"my  wood.jpg"}, "my  wood.jpg"},
      // Options before the name, with their values.
      {"map_Kd -s 1 1 1 -clamp on -o 0.5 -bm 2 wood.jpg", {}, "wood.jpg"},
      {"map_Kd -blendu off -blendv on -cc off -boost 1.5 -texres 512 -mm 0 1 -t 1 2 -imfchan r -type sphere w.jpg",
       {}, "w.jpg"},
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
  const Loaded l = Load("v 0 0 0\nmtllib m.mtl\nusemtl my paint\nf 1 1 1\nusemtl   old\t wood  \nf 1 1 1\nusemtl my\nf 1 1 1\n",
                        "newmtl my paint\nnewmtl \t old\t wood \nnewmtl my\n");
  ASSERT_EQ(l.mesh.num_materials(), 3);
  EXPECT_EQ(l.mesh.material(0).name(), "my paint");
  EXPECT_EQ(l.mesh.material(1).name(), "old\t wood");
  EXPECT_EQ(l.mesh.polygon2materials().to_vector(), (std::vector<int>{0, 1, 2}));
}

// A library named again makes its materials the ones usemtl finds, as if it
// were read again; the table keeps one copy and no file is read twice.
TEST(ObjReader, ALibraryNamedAgainWinsAgain) {
  struct Case {
    std::string obj;
    std::vector<int> materials;
  } cases[] = {
      {"mtllib a.mtl\nmtllib b.mtl\nusemtl red\nf 1 1 1\nmtllib a.mtl\nusemtl red\nf 1 1 1\nusemtl blue\nf 1 1 1\n",
       {2, 0, 3}},
      // Under another path too; the latest naming wins each time.
      {"mtllib a.mtl\nmtllib b.mtl\nmtllib ./a.mtl\nmtllib b.mtl\nusemtl red\nf 1 1 1\n", {2}},
      {"mtllib b.mtl\nmtllib a.mtl\nmtllib ./b.mtl\nusemtl red\nf 1 1 1\nmtllib ./a.mtl\nusemtl red\nf 1 1 1\n",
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
    EXPECT_EQ(mesh.polygon2materials().to_vector(), c.materials);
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
       "Ignored 1 'vn' line, the first on line 4\n"},
      {"# old Mac\rv 1 2 3\rv 1 2 3\rf 1 2 1\rvn 1\rmtllib m.mtl\r", "newmtl red\rKd 1 0 0\r", 2, 1,
       "Ignored 1 'vn' line, the first on line 5\n"},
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
