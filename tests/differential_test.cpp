// The fast reader and the threaded normals against the plain reading: the
// same mesh, field by field and bit for bit, and the same output, byte for
// byte, with one thread and with several, wherever the chunks fall.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "io-soln.h"
#include "polygon_materials.h"
#include "reference_reader.h"
#include "scratch_dir.h"

namespace {

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::string Show(const Vec3f& v) {
  std::ostringstream s;
  s << std::hex << Bits(v[0]) << ' ' << Bits(v[1]) << ' ' << Bits(v[2]);
  return s.str();
}

// Computed values: which NaN an operation on NaNs yields depends on the
// operand order the compiler picks for a commutative operation, so any NaN
// matches any NaN there. Read values are compared bit for bit throughout.
bool SameComputed(const Vec3f& a, const Vec3f& b) {
  for (int i = 0; i < 3; ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && Bits(a[i]) != Bits(b[i])) return false;
  return true;
}

// The first difference between two lists of vectors, by bit pattern.
template <typename A, typename B>
std::string DiffVecs(const char* what, const A& a, const B& b, bool computed = false) {
  if (a.size() != b.size())
    return std::string(what) + " count " + std::to_string(a.size()) + " vs " +
           std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (computed ? !SameComputed(a[i], b[i]) : Show(a[i]) != Show(b[i]))
      return std::string(what) + " " + std::to_string(i) + ": " + Show(a[i]) + " vs " + Show(b[i]);
  return "";
}

// The first difference between two plain lists.
template <typename A, typename B>
std::string DiffList(const char* what, const A& a, const B& b) {
  if (a.size() != b.size())
    return std::string(what) + " count " + std::to_string(a.size()) + " vs " +
           std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return std::string(what) + " " + std::to_string(i) + " differs";
  return "";
}

std::string DiffRuns(const char* what, const std::vector<MaterialRun>& a,
                     const std::vector<MaterialRun>& b) {
  if (a.size() != b.size())
    return std::string(what) + " count " + std::to_string(a.size()) + " vs " +
           std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || a[i].material != b[i].material)
      return std::string(what) + " " + std::to_string(i) + " differs";
  return "";
}

// "" when the meshes are the same in every field, else the first difference.
std::string DiffMeshes(const Mesh& a, const Mesh& b) {
  std::string d;
  if (!(d = DiffVecs("vertex", a.vertices(), b.vertices())).empty()) return d;
  if (!(d = DiffVecs("texture vertex", a.texture_vertices(), b.texture_vertices())).empty())
    return d;
  if (!(d = DiffVecs("normal", a.normals(), b.normals(), true)).empty()) return d;
  if (!(d = DiffList("polygon offset", a.polygons().offsets(), b.polygons().offsets())).empty())
    return d;
  if (!(d = DiffList("corner", a.polygons().entries(), b.polygons().entries())).empty()) return d;
  if (!(d = DiffList("corner texture index", a.polygons_tex().entries(),
                     b.polygons_tex().entries()))
           .empty())
    return d;
  if (!(d = DiffVecs("normal vector", a.normal_vectors(), b.normal_vectors())).empty()) return d;
  if (!(d = DiffList("corner normal index", a.polygons_normal().entries(),
                     b.polygons_normal().entries()))
           .empty())
    return d;
  if (!(d = DiffList("polygon material", PolygonMaterials(a), PolygonMaterials(b))).empty())
    return d;
  if (!(d = DiffVecs("colour", a.colors(), b.colors())).empty()) return d;
  if (!(d = DiffList("line offset", a.lines().offsets(), b.lines().offsets())).empty()) return d;
  if (!(d = DiffList("line vertex", a.lines().entries(), b.lines().entries())).empty()) return d;
  if (!(d = DiffList("point", a.points(), b.points())).empty()) return d;
  if (!(d = DiffRuns("line material run", a.line_material_runs(), b.line_material_runs())).empty())
    return d;
  if (!(d = DiffRuns("point material run", a.point_material_runs(), b.point_material_runs()))
           .empty())
    return d;
  if (a.cur_material() != b.cur_material()) return "current material differs";
  if (a.num_materials() != b.num_materials()) return "material count differs";
  for (int i = 0; i < a.num_materials(); ++i) {
    const Material& x = a.material(i);
    const Material& y = b.material(i);
    const std::string m = "material " + std::to_string(i) + " ";
    if (x.name() != y.name()) return m + "name " + x.name() + " vs " + y.name();
    if (Show(x.ambient()) != Show(y.ambient())) return m + "ambient";
    if (Show(x.diffuse()) != Show(y.diffuse())) return m + "diffuse";
    if (Show(x.specular()) != Show(y.specular())) return m + "specular";
    if (Bits(x.specular_coeff()) != Bits(y.specular_coeff())) return m + "specular coefficient";
    if (x.texture() != y.texture()) return m + "texture " + x.texture() + " vs " + y.texture();
    if (x.texture_id() != y.texture_id()) return m + "texture id";
    if (x.has_kd() != y.has_kd()) return m + "Kd line";
  }
  if (Show(a.bb().min) != Show(b.bb().min))
    return "box min " + Show(a.bb().min) + " vs " + Show(b.bb().min);
  if (Show(a.bb().max) != Show(b.bb().max))
    return "box max " + Show(a.bb().max) + " vs " + Show(b.bb().max);
  return "";
}

// Something for a mesh to hold before reading, which the reading appends to:
// a vertex, a polygon whose texture index names nothing, a material.
void Prefill(Mesh* m) {
  m->AddVertex(Vec3f::makeVec(-2, 0.5f, 3));
  m->AddPolygon({0, 0, 0}, {0, 1, -1});
  m->new_material(0, "red");
  m->set_cur_material("red");
}

struct Setting {
  int threads;
  std::size_t chunk_bytes;
  bool normals = false;  // the model's own normals kept
};

ObjReadOptions Options(const Setting& s) {
  ObjReadOptions options{s.threads, s.chunk_bytes};
  options.keep_normals = s.normals;
  return options;
}

// One thread in the usual chunks; one thread in many; several threads with the
// chunk boundaries at every line start, and at other spacings; and some of
// them with the model's own normals.
const Setting kSettings[] = {{1, 0},       {1, 1},       {4, 1},        {3, 2},
                             {2, 5},       {8, 13},      {5, 64},       {15, 0},
                             {1, 0, true}, {4, 1, true}, {8, 13, true}, {3, 0, true}};

// Reads path with the fast reader in each setting and expects the mesh and
// the messages the reference gave.
void ExpectReadAs(const std::string& path, const Mesh& want, const std::string& want_out,
                  std::initializer_list<Setting> settings) {
  for (const Setting& setting : settings) {
    SCOPED_TRACE(std::to_string(setting.threads) + " threads, chunk bytes " +
                 std::to_string(setting.chunk_bytes) + (setting.normals ? ", own normals" : ""));
    Mesh got;
    const std::string got_out = CaptureStdout([&] { ParseObj(path, got, Options(setting)); });
    EXPECT_EQ(got_out, want_out);
    EXPECT_EQ(DiffMeshes(got, want), "");
  }
}

// Reads path with the reference and with the fast reader in every setting,
// then the normals with one thread and several, and expects no difference.
void ExpectSameReading(const std::string& path, bool prefill = false) {
  Mesh want[2];  // without and with the model's own normals
  std::string want_out[2];
  Mesh want_normals[2];
  for (int n = 0; n < 2; ++n) {
    if (prefill) Prefill(&want[n]);
    want_out[n] = CaptureStdout([&] { ReferenceParseObj(path, want[n], n == 1); });
    want_normals[n] = want[n];
    want_normals[n].compute_normals(1);
  }
  ASSERT_EQ(DiffVecs("normal", want_normals[0].normals(), ReferenceNormals(want[0]), true), "");
  for (const Setting& s : kSettings) {
    SCOPED_TRACE("threads " + std::to_string(s.threads) + ", chunk bytes " +
                 std::to_string(s.chunk_bytes) + (s.normals ? ", own normals" : ""));
    Mesh got;
    if (prefill) Prefill(&got);
    const std::string got_out = CaptureStdout([&] { ParseObj(path, got, Options(s)); });
    EXPECT_EQ(got_out, want_out[s.normals]);
    EXPECT_EQ(DiffMeshes(got, want[s.normals]), "");
    got.compute_normals(s.threads);
    EXPECT_EQ(DiffMeshes(got, want_normals[s.normals]), "");
  }
}

void ExpectSameReading(const std::string& obj,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       bool prefill = false) {
  static const ScratchDir s("differential");  // one directory for all cases, rewritten each time
  for (const auto& f : files) s.Write(f.first, f.second);
  ExpectSameReading(s.Write("m.obj", obj), prefill);
}

const std::string kLibraries[][2] = {
    {"a.mtl", "newmtl red\nKd 1 0 0\nNs 0x1p3\nmap_Kd wood.jpg\nnewmtl green\nKd 0 +1 .5e1\n"},
    {"b.mtl",
     "\r\nKa 9 9 9\r\nnewmtl blue\r\nKs 1e400 -0 nan\r\nmap_Ka  x.jpg -o 1\r\nnewmtl "
     "red\r\nNs\r\nnewmtl my "
     "paint\nKd 1\f\n# done"},
    // Map statements as exporters write them, and the files they may name.
    {"c.mtl",
     "\xEF\xBB\xBFnewmtl  my paint \nmap_Kd -s 1 1 1 -clamp on -o 0.5 -bm 2 -imfchan r -type "
     "sphere -foo my "
     "tex.jpg\nnewmtl t2\nmap_Ka -blendu off -mm 0 1 -t 1 -texres x dir\\sub\\wood.jpg\nnewmtl "
     "t3\nmap_Kd "
     "C:\\art\\wood.jpg -s\nnewmtl t4\nmap_Kd -clamp\nnewmtl t5\nmap_Kd one two.jpg\nnewmtl "
     "red\nKd 0 0 1\n"
     "newmtl t6\nmap_Kd my tex.jpg\f\v\nnewmtl t7\nmap_Ka -bm\r\n"},
    {"d.mtl", "newmtl cr\rKd 1 1 0\rmap_Kd a b\r"},
    // Statements that backslashes continue.
    {"e.mtl",
     "newmtl cont \\\r\nKd 1 0 0\nnewmtl x\nKd 0 \\\n 1 \\ \t\n 0\nmap_Kd my \\\ntex.jpg\n"
     "# c \\\nNs 5\nnewmtl folders\nmap_Kd dir/\nmap_Ka one/\nmap_Kd dir\nNs 7 \\"},
    {"my tex.jpg", ""},
    {"dir/sub/wood.jpg", ""},
    {"one", ""},
};

std::vector<std::pair<std::string, std::string>> Libraries() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : kLibraries) files.emplace_back(f[0], f[1]);
  return files;
}

// NUL bytes inside lines: ordinary characters, except that atof stops there.
const char kNuls[] = "v 1\0 2 3\nvn\0x 1\nf 1\0 1 1\nf 1 1 5\0\n";

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Differential, HandWrittenCases) {
  const std::string cases[] = {
      "",
      "\n",
      "\n\n\n",
      "v 1 2 3",
      "v 1 2 3\n",
      "# only a comment",
      "# c\n# d\n",
      "v 1 2 3 4\nv 1.5\nv\nvt 0.25 0.5 0\nvt .75 1\nvt\n",
      "v 0x1p3 1e1 .5abc\nv +3 -0 1e400\nv inf -inf nan\nv -nan nan(12) INFINITY\nv 4.9e-324 "
      "1e-310 1e-400\n"
      "v 12abc 1e 1e+\nv - . e5\nv 0X1P-3 -0x.8p1 1.7976931348623159e308\n"
      "v 123456789012345678901234567890 0.1000000000000000055511151231257827 "
      "3.4028235677973366e38\n",
      // Digit runs of every length, read eight at a time where they can be.
      "v 123456789.123456789 0.00000000000000000000001 1234567890123456\n"
      "v 9007199254740993 9007199254740992.5 0.1234567890123456789012\n"
      "v 00000000000000000000001.5 -00000000.000000000000000000000000000001 "
      "1.0000000000000000000000001\n"
      "v 0.30000000000000004 2.2250738585072014e-308 .000000000000000000001\n"
      "v 16777215 16777216 16777217\nv 0.1677721 0.16777216 1677721.5\nv 0.0000000001 "
      "0.00000000001 9.999999999\n"
      "v -0.000000 -16777.215 0.33333334326744\n"
      "f 123456789 12345678 1234567/12345678901234567890\nf 1/00000001 1/000000000000000000000002 "
      "1\n"
      "v 1 2 12345678",
      "v 1 1 1\nf 1 1 12345678901",
      "v 1                                                                                    "
      "2\t\t\t\t\t\t\t\t\t\t\t\t\t3\n"
      "f 1 1 1                                                                                   "
      "\r\n",
      "v 0 0 0\nvt 0 0\nvt 1 1\nf 1/2/4/5 1/1 1\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//2 3//3\nf 1 2 3\nf 1/ 2/ 3/\nf 1/2/ 2//3 3/-1\n",
      "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
      // Normal indices of every form: counting back, past the last, 0,
      // after a text field, before the normals they name.
      "vn 0 0 1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//-1 3//-2\nvn 0 1 0\nf 1/1/2 2//9 3//0\n"
      "f 1//2x 2/x/-1 3//+1\nf 1/2/3/4 2// 3//1\nf 1//3 2//3 3//3\nvn 1 0 0\nvn nan 0 0\n"
      "vn 1 2\nvn\nvn 1 2 3 4\n f 1//-4 2//-99999999999 3//2147483648\n",
      "# made by hand\nv 0 0 0\n\nvn 0 0 1\n",
      "s off\ng body\no thing\nsmooth 1\nl 1 2\np 1\n",
      "  # a\n\t v\t1  2\t\t3  \n# b",
      "# only\nvn 1 2 3",
      "v 1 2 3\nx\ry 1\nf 1 1 1\r\r\n",
      "v 1 2 3\r\nf 1 1 1\r\nvn 0 0 1\r\n\r\n# c\r\nf 1 1 1\f\nf 1 1 1\v\n\f\n\v v 1 1 1\n\rf 1 1 "
      "1\n",
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nf -4/-2 -3/-1 -2\nf 1 2 0\nf 1 2 5\nf "
      "-5 1 2\n"
      "f x 1 2\nf 99999999999999999999 1 2\nf 1 2 4294967297\nf 1 2 -99999999999\n"
      "f 1/3 2/0 3/-3 4/99999999999\nf 1 2\nf\nf +1 +2 +3\nf 1 2 3 -1 -2\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -1 -2 -3\nvt 1 1\nf 1/-1 2/-2 3/1\n",
      "f 1 2 9\nvn 0 0 1\nf 0 1 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
      "usemtl red\nf 1 1 1\nmtllib a.mtl\nf 1 1 1\nusemtl green\nf 1 1 1\nusemtl blue\nf 1 1 1\nv "
      "0 0 0\n",
      "mtllib a.mtl\ng usemtl_red\nf 1 1 1\nv 0 0 0\nmtllib a.mtl usemtl red\nusemtl  red\nmtllib  "
      "a.mtl\n",
      "mtllib a.mtl\nmtllib b.mtl\nusemtl red\nf 1 1 1\nusemtl my paint\nf 1 1 "
      "1\nusemtl\nmtllib\nf 1 1 1\n"
      "mtllib nope.mtl\nusemtl blue\nf 1 1 1\nv 1 1 1\nxusemtl green\nf 1 1 1\n#usemtl red\nf 1 1 "
      "1\n",
      "mtllib b.mtl\r\nusemtl blue\r\nf 1 1 1\r\nv 0 0 0\r\n",
      // Only plain files are libraries; the model's own file is one.
      "mtllib ../../../../../../../../dev/zero\nmtllib .\nnewmtl a\nKd 1 0 0\nmtllib m.obj\nv 0 0 "
      "0\nmtllib m.obj\n"
      "usemtl a\nf 1 1 1\n",
      "mtllib a.mtl\nusemtl red\nf 1 1 1\nmtllib a.mtl\nf 1 1 1\nusemtl red\nf 1 1 1\nmtllib "
      "b.mtl\nmtllib a.mtl\n"
      "usemtl red\nf 1 1 1\n",
      std::string(kNuls, sizeof kNuls - 1),
      "vt 1 2\nfoo\nf\tf 1\nv\f1\f2\f3\n\f\nf 1/1 1/1 1/1\n",
      "v 1 1 1\nf 1 1 1\nf 1 1 1 \\\n2 2\nf 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n",
      // Common lines next to every form that leaves the one-pass reading.
      "v 1 2 3\rv 4 5 6\nvt 0.5 0.5\r\nvt 1\nf 1/1 1/2 1/1 \nf 1 1 1\r\rf 1/2/3x 1 1\nf 1/-/2 -/1 "
      "1//\n"
      "f 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\nv 1  2 3\nv 1 2 3 \nf  1 1 1\nvt 1 2 3 4\nf 1 1 1\r",
      "v 1 2 3\nvt .5 -0\nf 1/1 1/1 1/1 ",
      // Texture indices that are the vertex indices, until one is not; too
      // few texture vertices for them; relative ones that part; a face left
      // out among them; the byte-by-byte walk.
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\nf 3/3 2/2 1/1\nf 1/1 2/3 "
      "3/3\nf 1/1 2/2 3/3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf 1/1 2/2 3/3\nf 3/3 1/1 2/2\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf -3/-3 -2/-2 -1/-1\nv 1 1 1\nf -1/-1 "
      "-2/-2 -3/-3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 9/9\nf 1/1 2/2 3/3\nf 2/2 3/3 "
      "1/1\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nf  1/1  2/2  3/3\nf  1/1  3/3  2/1\nf 1 2 3\n",
      "f 1/1 2/2 3/3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1 2 3\nf 1/1 2/2 3/3\nf 1/1 2/2 3/3\n",
      // Text as other tools write it: a byte order mark, CR line ends.
      "\xEF\xBB\xBFv 1 2 3\nf 1 1 1\n",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "# c\rv 1 2 3\rv 4 5 6\r\rf 1 2 1\rvn 1 1 1\rmtllib d.mtl\rusemtl cr\rf 1 1 1",
      "v 1 2 3\r\nvn 1\rvn 2\r\n",
      // Lines that a backslash and blanks before the line end continue, but
      // not a comment line; a backslash anywhere else is text.
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 \\\n2 \\  \t\n3\nvn 1\n",
      "v 0 0 0\r\nf 1 \\ \r\n1 1\r\nvn\r\nf 1 \\\r \n1 1\r\n",
      "v 0 0 0\rf 1 \\\r1 1\rvn 1\r\\\r\rvp",
      "# a \\\nv 1 2 3\n  \\\n# b \\\nv 4 5 6\n\\\n\\\nvn\n\t\\\n#\\\nvp\n",
      "v 1 \\\n# 2 \\\n3\nf 1 1 \\\n",
      "v 1 1 1\nf 1 1 \\",
      "v 1 \\ 2 3\nv 1 2 3\\x\nv 1 2 \\\\\n\nvn\n",
      "vn 0 \\\n0 1\nf 1 \\\n1 9\nvp\nv 0 0 0\nf 1 \\\n\\\n\\\n 1 -5\nvq\n",
      "\xEF\xBB\xBF\\\nv 1 2 3\nf 1 1 \\\n1\n",
      "mtllib \\\ne.mtl\nusemtl co\\\nnt\nf 1 1 1\nusemtl x\nf 1 1 1\nv 0 0 0\n",
      // Several libraries on a line, comments after them, names with blanks.
      "mtllib a.mtl b.mtl\nmtllib c.mtl # note\nmtllib nope.mtl\ta.mtl #\nmtllib my tex.jpg\n"
      "mtllib my  tex.jpg\nmtllib x#y.mtl e.mtl # a # b\nmtllib #\nusemtl red\nf 1 1 1\n",
      // Names with blanks, map options, libraries named again, missing ones.
      "mtllib c.mtl\nusemtl my paint\nf 1 1 1\nmtllib a.mtl\nusemtl red\nf 1 1 1\nmtllib c.mtl\n"
      "usemtl red\nf 1 1 1\nmtllib nope.mtl\nmtllib nope.mtl\nmtllib  c.mtl\nmtllib dir\nv 0 0 0\n",
      "mtllib a.mtl\nmtllib b.mtl\nmtllib a.mtl\nusemtl red\nf 1 1 1\nmtllib b.mtl\nusemtl red\nf "
      "1 1 1\n"
      "mtllib ./a.mtl\nusemtl red\nf 1 1 1\nv 0 0 0\n",
      // Ignored keywords: counted per keyword, cut when long, one count
      // for all past the first 32.
      Times("vn 0 0 1\n", 30) + "vp 1\n" + Times("vn 1 0 0\ncstype bezier\n", 7) +
          std::string(100, 'k') + "\n" + std::string(90, 'k') + "x\n\xC3\x28 1\n",
      [] {
        std::string many;
        for (int i = 0; i < 45; ++i) many += "k" + std::to_string(i % 37) + " 1\nv 1 1 1\n";
        return many + "k40\nk1\n";
      }(),
      [] {
        std::string many = "\xEF\xBB\xBF";
        for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i % 35) + " 1\rv 1 1 1\r";
        return many;
      }(),
      // Faces that name no vertex: ten reported, the rest counted.
      "v 0 0 0\n" + Times("f 1 1 9\nvn 1\n", 14) + "mtllib nope.mtl\nf 1 1 -7\n",
      "v 0 0 0\n" + Times("f 1 1 \x01\n", 10),
      // Vertex colours: six values, in 0-1 and in 0-255, clamped, mixed
      // with vertices without one, a seventh value, an empty sixth.
      "v 0 0 0 1 0.5 0\nv 1 0 0\nv 0 1 0 0 0 1 1\nv 1 2 3 4 5 6\f\nv 1 2 3 4 5 \f\nv 1 2 3 4 5\n"
      "v 1 1 1 -1 2 0.25\nv 2 2 2 nan inf -inf\nv 3 3 3 1e400 0x1p-1 -0\nf 1 2 3\n",
      "v 0 0 0 255 128 0\nv 1 1 1 0 0 1\nv 2 2 2\nv 3 3 3 255.0 -0 7\nv 0 0 0 1 0.5 0",
      "v 0 0 0 255 128 0\nv 1 1 1 0 0 1.5\n",
      "v 0 0 0 1 1 1\nv 1 1 1 0 0 0\n",
      "v 0 0 0 256 0 0\nv\t1 1 1\t0 0 255\r\n",
      // Points and lines: every corner form, counting back, bare ones, ones
      // that name no vertex, in the materials current at them.
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3 1\nl -1 -2\np 1/1 2//3 3/1/1\np\nl\nl 1 9\np 0\nl 1 2 "
      "x\nmtllib a.mtl\nusemtl red\nl 1 2\np 3 2\nusemtl green\np 1\nl 2 3\nusemtl red\nf 1 2 "
      "3\nl 3 -4\np 4\nv 5 5 5\np -1/-1 1/99\nl 1\n",
      "p 1 2\nl 2 1\nv 0 0 0\nv 1 1 1\np -1\nl -3 1\n",
      // Faces, points and lines that name no vertex share the ten reports.
      "v 0 0 0\n" + Times("f 1 1 9\nl 1 9\n", 7) + "f 1 1 9\n",
      "v 0 0 0\n" + Times("l 1 9\n", 5) + Times("f 1 1 9\n", 8),
      "v 0 0 0\n" + Times("f 1 1 9\n", 10) + "p 2\nf 1 1 -4\n",
      "v 0 0 0\n" + Times("p -2 1\n", 12),
      // Materials named far past the last 'l' before them, among lines
      // that are not of the one-pass forms.
      "mtllib a.mtl\n" + Times("v\t1\t2\t3\n", 9000) + "usemtl red\nf 1 1 1\n" +
          Times("vt\t1\t2\n", 12000) + "usemtl green\nf 1 1 1\n",
  };
  for (const std::string& obj : cases) {
    SCOPED_TRACE(obj);
    ExpectSameReading(obj, Libraries());
    ExpectSameReading(obj, Libraries(), true);
  }
}

// Every OBJ model that the project keeps for its tests and as its sample.
void CollectModels(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      CollectModels(path, out);
    else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".obj") == 0 &&
             st.st_size < (4 << 20))
      out->push_back(path);
  }
  closedir(d);
}

TEST(Differential, EveryFixture) {
  const std::string root = PLEXA_SOURCE_DIR;
  std::vector<std::string> models;
  CollectModels(root + "/tests", &models);
  CollectModels(root + "/data", &models);
  ASSERT_FALSE(models.empty());
  for (const std::string& path : models) {
    SCOPED_TRACE(path);
    ExpectSameReading(path);
  }
}

// A generated model: a grid of vertices, faces over it, and optionally the
// things that real files carry.
struct Shape {
  int columns;
  int rows;
  bool quads;
  bool texture;
  bool normals;  // 'vn' lines and 'a/b/c' corners
  bool crlf;
  bool clutter;    // comments, blank lines, unknown statements, groups
  bool relative;   // negative indices
  bool bad;        // faces and texture indices that name nothing
  bool materials;  // two libraries and switching materials
  bool odd_floats;
  int colors;             // vertex colours: 0 none, 1 from 0 to 1 and a little past, 2 0-255
  bool points_and_lines;  // 'p' and 'l' statements among the faces
};

std::string Generate(const Shape& s, std::mt19937* rng) {
  const char* odd[] = {"1e5",      ".5",     "-0",     "+3",       "0x1p3",       "inf",
                       "nan",      "12abc",  "1e400",  "-1e400",   "4.9e-324",    "1e-310",
                       "-.5e-3",   "1e-400", "0X1P-3", "-nan",     "1.",          "nan(7)",
                       "Infinity", "1e",     "+.5",    "-0x1.8p1", "3.4028236e38"};
  std::uniform_real_distribution<double> coord(-10, 10);
  std::uniform_int_distribution<int> pick(0, 99);
  std::ostringstream o;
  o.precision(9);
  const char* nl = s.crlf ? "\r\n" : "\n";
  if (s.materials) o << "mtllib a.mtl" << nl;
  if (s.clutter) o << "# generated" << nl << "o grid" << nl << nl;
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      o << "v";
      for (int k = 0; k < 3; ++k) {
        if (s.odd_floats && pick(*rng) < 10)
          o << ' ' << odd[static_cast<std::size_t>(pick(*rng)) % (sizeof odd / sizeof *odd)];
        else
          o << ' ' << coord(*rng);
      }
      // Most vertices with a colour, a few without.
      for (int k = 0; k < 3 && s.colors > 0 && (r * s.columns + c) % 9 != 4; ++k) {
        if (s.odd_floats && pick(*rng) < 5)
          o << ' ' << odd[static_cast<std::size_t>(pick(*rng)) % (sizeof odd / sizeof *odd)];
        else if (s.colors == 1)
          o << ' ' << (coord(*rng) + 9) / 16;  // -0.06 to 1.19
        else
          o << ' ' << pick(*rng) * 255 / 99;
      }
      o << nl;
      if (s.texture)
        o << "vt " << static_cast<float>(c) / s.columns << ' ' << static_cast<float>(r) / s.rows
          << nl;
      if (s.normals) o << "vn 0 0 1" << nl;
      if (s.clutter && pick(*rng) < 5) o << (pick(*rng) < 50 ? "# note" : "") << nl;
    }
  }
  if (s.materials) o << "mtllib b.mtl" << nl << "usemtl green" << nl;
  const int n = s.columns * s.rows;
  auto corner = [&](int r, int c) {
    const int v = r * s.columns + c + 1;
    std::string text =
        s.relative && pick(*rng) < 50 ? std::to_string(v - n - 1) : std::to_string(v);
    if (s.bad && pick(*rng) < 3) text = pick(*rng) < 50 ? "0" : std::to_string(n + 1 + pick(*rng));
    if (s.texture || s.normals) text += "/";
    if (s.texture) text += s.bad && pick(*rng) < 3 ? std::to_string(n + 5) : std::to_string(v);
    if (s.normals) text += "/" + std::to_string(v);
    return text;
  };
  for (int r = 0; r + 1 < s.rows; ++r) {
    for (int c = 0; c + 1 < s.columns; ++c) {
      if (s.materials && pick(*rng) < 10)
        o << (pick(*rng) < 50 ? "usemtl red" : "usemtl blue") << nl;
      if (s.clutter && pick(*rng) < 5) o << (pick(*rng) < 50 ? "s 1" : "lod 1 2") << nl;
      if (s.points_and_lines && pick(*rng) < 8) {
        o << (pick(*rng) < 50 ? "l " : "p ") << corner(r, c);
        if (pick(*rng) < 70) o << ' ' << corner(r, c + 1);
        if (pick(*rng) < 50) o << ' ' << corner(r + 1, c + 1);
        o << nl;
      }
      if (s.quads) {
        o << "f " << corner(r, c) << ' ' << corner(r, c + 1) << ' ' << corner(r + 1, c + 1) << ' '
          << corner(r + 1, c) << nl;
      } else {
        o << "f " << corner(r, c) << ' ' << corner(r, c + 1) << ' ' << corner(r + 1, c + 1) << nl;
        o << "f " << corner(r, c) << ' ' << corner(r + 1, c + 1) << ' ' << corner(r + 1, c) << nl;
      }
    }
  }
  return o.str();
}

const Shape kShapes[] = {
    // columns, rows, quads, texture, normals, crlf, clutter, relative, bad, materials, odd floats,
    // colours, points and lines
    {9, 7, false, true, false, false, false, false, false, false, false, 0, false},
    {8, 6, true, true, false, false, false, false, false, false, false, 1, false},
    {9, 5, false, false, false, false, false, false, false, false, false, 2, true},
    {6, 6, false, true, true, true, false, false, false, false, false, 0, true},
    {7, 5, true, false, false, false, true, false, false, true, false, 2, true},
    {6, 5, false, true, false, false, false, true, true, false, false, 1, true},
    {8, 4, false, true, true, true, true, true, true, true, true, 1, true},
    {5, 5, true, false, false, false, false, false, false, false, true, 0, false},
};

TEST(Differential, GeneratedModels) {
  std::mt19937 rng(5);
  for (const Shape& s : kShapes) {
    const std::string obj = Generate(s, &rng);
    SCOPED_TRACE(obj.substr(0, 200));
    ExpectSameReading(obj, Libraries());
  }
}

// A large model whose faces have no texture index but a few, which lie
// between the stretches the reader samples to size its lists: they must
// be kept however many pieces it is read in.
TEST(Differential, FewTexturedFacesAmongMany) {
  std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\n";
  for (int i = 0; i < 120000; ++i) {
    obj += "f 1 2 3\n";
    if (i == 1000 || i == 1500)
      obj += "f 1/1 2/1 3/1\nf 3//1 2/1/1 1\n";  // between the first two samples
  }
  ScratchDir s("differential");
  const std::string path = s.Write("m.obj", obj);
  Mesh want;
  ReferenceParseObj(path, want);
  ASSERT_EQ(want.polygons_tex()[1001].to_vector(), (std::vector<int>{0, 0, 0}));
  ASSERT_EQ(want.polygons_tex()[1002].to_vector(), (std::vector<int>{-1, 0, -1}));
  for (const Setting& setting : {Setting{1, 0}, Setting{6, 65536}, Setting{15, 4096}}) {
    SCOPED_TRACE(std::to_string(setting.threads) + " " + std::to_string(setting.chunk_bytes));
    Mesh got;
    ParseObj(path, got, ObjReadOptions{setting.threads, setting.chunk_bytes});
    EXPECT_EQ(DiffMeshes(got, want), "");
  }
}

// A model whose stretches sampled to size the lists all fall on vertex
// lines: the lists are sized for vertices alone, and the faces, texture
// indices and faces naming no vertex past them come in later rounds of
// the reading in chunks, which must give what the plain reader gives. Faces
// count back across the chunks' bounds.
TEST(Differential, ModelTheSizingMisjudges) {
  const std::size_t block = 12288;  // 32 blocks: one sample at the start of each
  std::string obj;
  for (int b = 0; b < 32; ++b) {
    std::string part;
    while (part.size() < 9000) part += "v " + std::to_string(b) + " 1 2\n";
    part += "vt 0.5 0.5\n";
    for (int k = 0; part.size() < block - 200; ++k)
      part += k % 40 == 39 ? "f -1/-1 -2/-1 99999/1\n" : "f -1/-1 -2/-1 -3/-1\n";
    part += "#" + std::string(block - part.size() - 2, 'x') + "\n";
    obj += part;
  }
  ASSERT_EQ(obj.size(), 32 * block);
  ScratchDir s("differential");
  const std::string path = s.Write("m.obj", obj);
  Mesh want;
  const std::string want_out = CaptureStdout([&] { ReferenceParseObj(path, want); });
  ASSERT_NE(want_out.find("more faces skipped"), std::string::npos);
  ExpectReadAs(path, want, want_out, {{1, 0}, {3, 4096}, {8, 20000}});
}

// Lines far longer than the first look a chunk takes for its first line
// start, which then reads on: long comments, names and faces that start
// before a chunk and end inside it, in it, or past several chunks.
TEST(Differential, LongLinesAcrossChunks) {
  std::string obj;
  for (int i = 0; i < 40; ++i) {
    const std::size_t length = std::size_t(3000) << (i % 5);  // 3 KB to 48 KB
    obj += "v " + std::to_string(i) + " 1 2\nv 0 " + std::to_string(i) + " 1\nv 1 0 0\n";
    if (i % 3 == 0) obj += "# " + std::string(length, 'c') + "\n";
    if (i % 3 == 1) obj += "g " + std::string(length, 'g') + "\n";
    std::string face = "f";
    for (std::size_t k = 0; face.size() < length; ++k) face += " -" + std::to_string(1 + k % 3);
    obj += face + "\n";
  }
  for (const std::size_t chunk : {std::size_t(5000), std::size_t(20000), std::size_t(70000)}) {
    SCOPED_TRACE("chunk bytes " + std::to_string(chunk));
    ScratchDir s("differential");
    const std::string path = s.Write("m.obj", obj);
    Mesh want;
    const std::string want_out = CaptureStdout([&] { ReferenceParseObj(path, want); });
    Mesh got;
    const std::string got_out = CaptureStdout([&] {
      ParseObj(path, got, ObjReadOptions{4, chunk});
    });
    EXPECT_EQ(got_out, want_out);
    EXPECT_EQ(DiffMeshes(got, want), "");
  }
}

// Larger than the reader's chunk size, so that its own cutting and its
// estimates of the list sizes come into play.
TEST(Differential, LargeModelInManyPieces) {
  std::mt19937 rng(7);
  const std::string obj = Generate(
      Shape{160, 160, false, true, false, false, true, true, true, true, true, 1, true}, &rng);
  ASSERT_GT(obj.size(), std::size_t(1) << 20);
  ScratchDir s("differential");
  for (const auto& f : Libraries()) s.Write(f.first, f.second);
  const std::string path = s.Write("m.obj", obj);
  Mesh want;
  const std::string want_out = CaptureStdout([&] { ReferenceParseObj(path, want); });
  want.compute_normals(1);
  for (const Setting& setting :
       {Setting{1, 0}, Setting{6, 0}, Setting{6, 65536}, Setting{15, 100000}}) {
    SCOPED_TRACE(std::to_string(setting.threads) + " " + std::to_string(setting.chunk_bytes));
    Mesh got;
    const std::string got_out = CaptureStdout([&] {
      ParseObj(path, got, ObjReadOptions{setting.threads, setting.chunk_bytes});
    });
    EXPECT_EQ(got_out, want_out);
    got.compute_normals(setting.threads);
    EXPECT_EQ(DiffMeshes(got, want), "");
  }
}

// A model of a few MB whose every statement a backslash continues onto the
// next line or two, so that the chunks read side by side are cut inside
// them, one cut exactly after a backslash's line end.
TEST(Differential, ContinuedLinesAcrossChunks) {
  const std::size_t chunk = std::size_t(128) << 10;  // the reader's own, for the size of 0
  std::string obj = "v 0 0 0\n";
  std::size_t faces = 0;
  bool landed = false;
  for (int i = 0; obj.size() < (std::size_t(9) << 19); ++i) {
    if (!landed && obj.size() + 200 > chunk) {
      // Lands a continuing line end on the first cut.
      obj += "#" + std::string(chunk - obj.size() - 8, 'x') + "\nv 1 \\\n2 3\n";
      landed = true;
    }
    const std::string n = std::to_string(i % 1000 + 1);
    obj += "v " + n + " \\\n" + std::to_string(i % 7) + " \\ \t\r\n1\n";
    obj += i % 3 == 0 ? "vn 0 0 \\\n1\n" : "f -1 \\\n" + n + " \\\n" + n + "\n";
    faces += i % 3 != 0;
  }
  ASSERT_EQ(obj.compare(chunk - 2, 3, "\\\n2"), 0);
  ScratchDir s("differential");
  const std::string path = s.Write("m.obj", obj);
  Mesh want;
  const std::string want_out = CaptureStdout([&] { ReferenceParseObj(path, want); });
  ASSERT_EQ(want.polygons().size(), faces);
  ExpectReadAs(path, want, want_out, {{1, 0}, {4, 0}, {8, 0}, {15, 0}, {6, 4093}});
}

// Models of a few megabytes, which the default reading takes on many
// threads in chunks of its own, laid out as parts of part_bytes each:
// part(k) gives part k's first lines, and plain vertex and face lines fill
// the rest. Powers of two from 4 KB on put a part start at every chunk
// start, so a part's first line is the first line of a chunk.
std::string PartsModel(std::size_t parts, std::size_t part_bytes,
                       const std::function<std::string(std::size_t)>& part) {
  std::string obj;
  for (std::size_t k = 0; k < parts; ++k) {
    std::string p = k == 0 ? "v 0 0 0\nv 1 0 0\nv 0 1 0\n" : "";
    p += part(k);
    for (int i = 0; p.size() + 40 < part_bytes; ++i)
      p += i % 2 == 0 ? "v " + std::to_string(k) + " 0.5 1\n" : "f 1 2 3\n";
    p += "#" + std::string(part_bytes - p.size() - 2, '-') + "\n";
    obj += p;
  }
  return obj;
}

// Reads obj with the reference and with the default chunks on 1, 2, 4 and
// 8 threads, without and with the model's own normals, and expects the
// same mesh and messages.
void ExpectSameOnThreads(const std::string& obj) {
  ASSERT_GT(obj.size(), std::size_t(4) << 20);
  ScratchDir s("differential");
  const std::string path = s.Write("m.obj", obj);
  for (const bool normals : {false, true}) {
    Mesh want;
    const std::string want_out = CaptureStdout([&] { ReferenceParseObj(path, want, normals); });
    ExpectReadAs(path, want, want_out,
                 {{1, 0, normals}, {2, 0, normals}, {4, 0, normals}, {8, 0, normals}});
  }
}

// The shapes that decide where the chunks' lists start and what they
// keep: texture vertices and the first textured face late in the file,
// each once, in one part or in parts far apart; and one that reaches the
// chunks' texts at their starts.
TEST(Differential, ChunkedShapes) {
  const std::size_t parts = 1300;  // of 4 KB: over 5 MB
  const std::size_t late = parts / 2 + 7;
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> part;
  } cases[] = {
      {"late texture vertices and faces",
       [&](std::size_t k) {
         return k == late ? "f 1 2 3\nvt 0.5 0.5\nvt 0.25 1\nf 1/1 2/2 3/1\nf 3//1 2/2/1 1\n" : "";
       }},
      {"texture vertices and textured faces in different chunks",
       [&](std::size_t k) {
         return k == 20 ? "vt 0.5 0.5\nvt 0.25 1\n" : k == late ? "f 1/2 2/1 3\n" : "";
       }},
      // The first colour late: the colours are kept from a later round on,
      // all 0-255.
      {"0-255 colours from a late part on",
       [&](std::size_t k) { return k >= late ? "v 1 2 3 255 0 128\nv 0 0 0 1 1 0\n" : ""; }},
      // Colours in many parts, one above 1 late: all clamped.
      {"0-1 colours in parts far apart",
       [&](std::size_t k) {
         return k % 97 == 3 ? "v 0 0 0 0.25 0.5 1\n" : k == late ? "v 0 0 0 2 1 0\n" : "";
       }},
      // Points and lines that count back across the chunks' bounds, and
      // past the text's start; one late names no vertex.
      {"points and lines across chunks",
       [&](std::size_t k) {
         return std::string(k == 0 ? "l -1 -2\np -9\n" : "l -1 -2 -3\np -2\n") +
                (k == late ? "l 1 99999999\n" : "");
       }},
      // The model's own normals spread over the chunks, named back and
      // forth across their bounds; the first named late.
      {"normal vectors and indices across chunks",
       [&](std::size_t k) {
         return std::string(k % 3 == 0 ? "vn 0 0 1\nvn 0 1 0\n" : "") +
                (k > late ? "f 1//-1 2//1 3//-2\nf 1/1/2 2 3//5\n" : "");
       }},
      // Files joined end to end, each with its byte order mark: only the
      // first one opens the text.
      {"a byte order mark opening every part",
       [](std::size_t k) { return "\xEF\xBB\xBFv " + std::to_string(k) + " 2 3\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameOnThreads(PartsModel(parts, 4096, c.part));
  }
}

// Polygons that name vertices all over the list, with repeats, short and
// bad ones: the threaded normals must still add in polygon order.
TEST(Differential, NormalsOfScatteredPolygons) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-1, 1);
  for (const int vertices : {1, 7, 5000}) {
    Mesh mesh;
    for (int i = 0; i < vertices; ++i)
      mesh.AddVertex(Vec3f::makeVec(coord(rng), coord(rng), coord(rng)));
    std::uniform_int_distribution<int> index(-2, vertices + 1);
    for (int q = 0; q < 30000; ++q) {
      std::vector<int> p(2 + rng() % 4);
      for (int& k : p)
        k = rng() % 50 == 0 ? index(rng) : (q / 7 + static_cast<int>(rng() % 40)) % vertices;
      mesh.AddPolygon(p, {});
    }
    const std::vector<Vec3f> want = ReferenceNormals(mesh);
    for (const int threads : {1, 2, 3, 8, 15}) {
      SCOPED_TRACE(std::to_string(vertices) + " vertices, " + std::to_string(threads) + " threads");
      mesh.compute_normals(threads);
      EXPECT_EQ(DiffVecs("normal", mesh.normals(), want, true), "");
    }
  }
}

// Small random edits of generated models and libraries: characters that mean
// something to the readers put in, taken out or swapped, lines doubled, and
// whole statements slipped in anywhere.
std::string Mutate(std::string text, std::mt19937* rng) {
  static const char alphabet[] = " \t\r\n\v\f#/-+.0123456789eExXpnaifvtgosl\\\0";
  static const char* const statements[] = {"mtllib a.mtl\n",
                                           "mtllib b.mtl\n",
                                           "usemtl red\n",
                                           "usemtl blue\n",
                                           "usemtl my paint\n",
                                           "usemtl\n",
                                           "vn 1 0 0\n",
                                           "f 1 2 3\n",
                                           "f -1 -2 -3\n",
                                           "f 0 1 2\n",
                                           "v 1e400 nan -0\n",
                                           "vt .5\n",
                                           "# note\n",
                                           "\n",
                                           "\r\n",
                                           "g usemtl red\n",
                                           "f 1/1 2/99 3/-9\n",
                                           "v 0x1p3 +3\n"};
  std::uniform_int_distribution<int> op(0, 5);
  const int edits = 1 + static_cast<int>((*rng)() % 6);
  for (int k = 0; k < edits && !text.empty(); ++k) {
    const std::size_t at = (*rng)() % (text.size() + 1);
    switch (op(*rng)) {
      case 0:
        text.insert(at, 1, alphabet[(*rng)() % (sizeof alphabet - 1)]);
        break;
      case 1:
        text.erase(at, 1 + (*rng)() % 4);
        break;
      case 2:
        if (at < text.size()) text[at] = alphabet[(*rng)() % (sizeof alphabet - 1)];
        break;
      case 3: {
        const std::size_t b = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t s = b == std::string::npos ? 0 : b + 1;
        const std::size_t e = text.find('\n', s);
        if (e != std::string::npos) text.insert(s, text.substr(s, e - s + 1));
        break;
      }
      default: {
        const std::size_t b = text.rfind('\n', at == 0 ? 0 : at - 1);
        text.insert(b == std::string::npos ? 0 : b + 1,
                    statements[(*rng)() % (sizeof statements / sizeof *statements)]);
        break;
      }
    }
  }
  return text;
}

TEST(Differential, RandomMutations) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    for (const Shape& s : kShapes) {
      const Shape small{4,
                        3,
                        s.quads,
                        s.texture,
                        s.normals,
                        s.crlf,
                        s.clutter,
                        s.relative,
                        s.bad,
                        s.materials,
                        s.odd_floats,
                        s.colors,
                        s.points_and_lines};
      const std::string obj = Mutate(Generate(small, &rng), &rng);
      auto libraries = Libraries();
      if (round % 3 == 0) libraries[rng() % 2].second = Mutate(libraries[0].second, &rng);
      SCOPED_TRACE(obj);
      ExpectSameReading(obj, libraries, round % 5 == 0);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
