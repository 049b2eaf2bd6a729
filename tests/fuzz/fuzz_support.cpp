// What the fuzz targets share: scratch files and the check of every mesh
// invariant the drawing relies on.

#include "fuzz_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../scratch_dir.h"

const char kLibrarySeparator[] = "\n%%mtl%%\n";

namespace {

[[noreturn]] void Fail(const char* what, std::size_t i, long long value, std::size_t limit) {
  std::fprintf(stderr, "broken mesh invariant: %s (item %zu, value %lld, limit %zu)\n", what, i,
               value, limit);
  std::abort();
}

// One directory for the whole process, in /dev/shm when there is one (no
// disk I/O), removed at exit.
const std::string& ProcessScratchDir() {
  struct stat st;
  static const ScratchDir dir(
      "fuzz", stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp");
  return dir.dir();
}

}  // namespace

std::string WriteScratch(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = ProcessScratchDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

std::string WriteScratch(const std::string& name, const std::string& text) {
  return WriteScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string WriteModelAndLibrary(const uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t at = all.find(kLibrarySeparator);
  const bool split = at != std::string::npos;
  WriteScratch("m.mtl", split ? all.substr(at + std::strlen(kLibrarySeparator)) : std::string());
  return WriteScratch("m.obj", "mtllib m.mtl\n" + (split ? all.substr(0, at) : all));
}

void CheckMesh(const Mesh& mesh) {
  const std::size_t nv = mesh.vertices().size();
  const std::size_t nt = mesh.texture_vertices().size();
  const std::size_t nm = mesh.materials().size();
  const IndexLists& polygons = mesh.polygons();
  const ParallelLists polygons_tex = mesh.polygons_tex();
  const std::size_t np = polygons.size();
  // The material runs start at polygon 0, rise, each holds a polygon and
  // has another material than the one before.
  const std::vector<MaterialRun>& runs = mesh.material_runs();
  if (runs.empty() != (np == 0)) Fail("material runs", 0, runs.size(), np);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t before = r == 0 ? 0 : runs[r - 1].first + 1;
    if (runs[r].first < before || runs[r].first >= np || (r == 0 && runs[r].first != 0))
      Fail("material runs in order", r, static_cast<long long>(runs[r].first), np);
    if (r > 0 && runs[r].material == runs[r - 1].material)
      Fail("material runs differ", r, runs[r].material, nm);
  }
  // One normal per vertex, or none without polygons.
  const std::size_t normals = np > 0 ? nv : 0;
  if (mesh.normals().size() != normals)
    Fail("normals per vertex", 0, mesh.normals().size(), normals);
  if (static_cast<std::size_t>(mesh.num_materials()) != nm)
    Fail("material count", 0, mesh.num_materials(), nm);

  // The flat lists must be well formed before any list is looked at; the
  // texture indices are cut where the polygons' indices are.
  if (polygons.offset(0) != 0)
    Fail("first list offset", 0, static_cast<long long>(polygons.offset(0)), 0);
  for (std::size_t i = 1; i <= np; ++i)
    if (polygons.offset(i) < polygons.offset(i - 1))
      Fail("list offsets in order", i, static_cast<long long>(polygons.offset(i)),
           polygons.offset(i - 1));
  if (polygons.offset(np) != polygons.entries().size())
    Fail("list offsets end at the entries' end", np, static_cast<long long>(polygons.offset(np)),
         polygons.entries().size());
  const std::size_t texture_indices = nt > 0 ? polygons.entries().size() : 0;
  if (polygons_tex.entries().size() != texture_indices)
    Fail("texture indices per corner", 0, polygons_tex.entries().size(), texture_indices);
  // The model's own normal indices: one per corner when there are normal
  // vectors, else none (never kept without them), each -1 or naming one.
  const FlatList<int>& own = mesh.polygons_normal().entries();
  const std::size_t nn = mesh.normal_vectors().size();
  if (!own.empty() && (nn == 0 || own.size() != polygons.entries().size()))
    Fail("normal indices per corner", 0, own.size(), polygons.entries().size());
  for (std::size_t k = 0; k < own.size(); ++k)
    if (own[k] < -1 || (own[k] >= 0 && static_cast<std::size_t>(own[k]) >= nn))
      Fail("normal index", k, own[k], nn);

  // Summed so that every value is really read; ASan sees each access.
  volatile float sink = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < np; ++i) {
    const IndexLists::List polygon = polygons[i];
    const IndexLists::List polygon_tex = polygons_tex[i];
    while (run + 1 < runs.size() && runs[run + 1].first <= i) ++run;
    const int mat = mesh.polygon2material(static_cast<int>(i));
    if (mat != runs[run].material) Fail("material lookup", i, mat, nm);
    if (mat < -1 || (mat >= 0 && static_cast<std::size_t>(mat) >= nm))
      Fail("material index", i, mat, nm);
    const Material& m = mesh.material(mat);
    sink = sink + m.ambient()[0] + m.diffuse()[1] + m.specular()[2] + m.specular_coeff() +
           static_cast<float>(m.texture().size() + m.name().size());
    for (std::size_t j = 0; j < polygon.size(); ++j) {
      const int v = polygon[j];
      if (v < 0 || static_cast<std::size_t>(v) >= nv) Fail("vertex index", i, v, nv);
      const int t = polygon_tex[j];
      if (t < -1 || (t >= 0 && static_cast<std::size_t>(t) >= nt)) Fail("texture index", i, t, nt);
      if (t >= 0) {
        const Vec3f& vt = mesh.texture_vertices()[static_cast<std::size_t>(t)];
        sink = sink + vt[0] + vt[1];
      }
      const Vec3f& n = mesh.normal(v);
      const Vec3f& p = mesh.vertices()[static_cast<std::size_t>(v)];
      sink = sink + n[0] + n[1] + n[2] + p[0] + p[1] + p[2];
    }
  }
  // Colours: none, or one per vertex, each none (-1) or 0 to 1.
  const FlatList<Vec3f>& colors = mesh.colors();
  if (!colors.empty() && colors.size() != nv) Fail("colours per vertex", 0, colors.size(), nv);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const Vec3f& c = colors[i];
    const bool none = c[0] == -1 && c[1] == -1 && c[2] == -1;
    for (int k = 0; k < 3 && !none; ++k)
      if (!(c[k] >= 0 && c[k] <= 1)) Fail("colour from 0 to 1", i, k, nv);
  }
  // Lines and points name vertices; their runs are well formed like the
  // polygons'.
  const IndexLists& lines = mesh.lines();
  if (lines.offset(0) != 0)
    Fail("first line offset", 0, static_cast<long long>(lines.offset(0)), 0);
  for (std::size_t i = 1; i <= lines.size(); ++i)
    if (lines.offset(i) < lines.offset(i - 1))
      Fail("line offsets in order", i, static_cast<long long>(lines.offset(i)),
           lines.offset(i - 1));
  if (lines.offset(lines.size()) != lines.entries().size())
    Fail("line offsets end at the entries' end", lines.size(), 0, lines.entries().size());
  for (const int v : lines.entries())
    if (v < 0 || static_cast<std::size_t>(v) >= nv) Fail("line vertex index", 0, v, nv);
  for (const int v : mesh.points())
    if (v < 0 || static_cast<std::size_t>(v) >= nv) Fail("point vertex index", 0, v, nv);
  auto check_runs = [&](const char* what, const std::vector<MaterialRun>& element_runs,
                        std::size_t count) {
    if (element_runs.empty() != (count == 0)) Fail(what, 0, element_runs.size(), count);
    for (std::size_t r = 0; r < element_runs.size(); ++r) {
      const MaterialRun& run = element_runs[r];
      if ((r == 0 && run.first != 0) || (r > 0 && run.first <= element_runs[r - 1].first) ||
          run.first >= count || run.material < -1 || run.material >= static_cast<int>(nm) ||
          (r > 0 && run.material == element_runs[r - 1].material))
        Fail(what, r, static_cast<long long>(run.first), count);
    }
  };
  check_runs("line material runs", mesh.line_material_runs(), lines.size());
  check_runs("point material runs", mesh.point_material_runs(), mesh.points().size());

  // The box must hold every vertex, which framing and centring rely on. A
  // NaN coordinate resets a box side by the vector type's rule, so only
  // models without NaN are held to it.
  const BoundingBox& bb = mesh.bb();
  bool has_nan = false;
  for (const Vec3f& p : mesh.vertices())
    for (int k = 0; k < 3; ++k) has_nan = has_nan || p[k] != p[k];
  for (std::size_t i = 0; i < nv && !has_nan; ++i) {
    const Vec3f& p = mesh.vertices()[i];
    for (int k = 0; k < 3; ++k)
      if (p[k] < bb.min[k] || p[k] > bb.max[k]) Fail("vertex outside the box", i, k, nv);
  }
  (void)sink;
}
