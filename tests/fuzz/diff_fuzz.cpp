// The fast reader against the plain line-by-line reference on the same model
// and library: every list, every material, the messages and the normals must
// come out the same, bit for bit. The fast reader reads each input twice: in
// one chunk, and cut into small chunks on several threads (the first byte
// picks the cut, and whether both keep the model's own normals), so that
// joining chunks is fuzzed on small inputs too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fuzz_support.h"
#include "io-soln.h"
#include "polygon_materials.h"
#include "reference_reader.h"

namespace {

[[noreturn]] void Differ(const char* what, std::size_t i) {
  std::fprintf(stderr, "fast and reference readers differ: %s (item %zu)\n", what, i);
  std::abort();
}

// Equal bits, or both NaN: the readers need not agree on a NaN's payload.
bool Same(float a, float b) {
  if (a != a && b != b) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const Vec3f& a, const Vec3f& b) {
  return Same(a[0], b[0]) && Same(a[1], b[1]) && Same(a[2], b[2]);
}

template <typename A, typename B>
void CompareVectors(const char* what, const A& a, const B& b) {
  if (a.size() != b.size()) Differ(what, a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!Same(a[i], b[i])) Differ(what, i);
}

std::string Read(const std::string& path, Mesh& mesh, const ObjReadOptions* options,
                 bool keep_normals) {
  return CaptureStdout([&] {
    if (options == nullptr) {
      ReferenceParseObj(path, mesh, keep_normals);
    } else {
      ParseObj(path, mesh, *options);
    }
  });
}

void Compare(const Mesh& fast, const std::string& fast_out, const Mesh& reference,
             const std::string& reference_out) {
  if (fast_out != reference_out) {
    std::fprintf(stderr, "fast said:\n%s\nreference said:\n%s\n", fast_out.c_str(),
                 reference_out.c_str());
    Differ("messages", 0);
  }
  CompareVectors("vertices", fast.vertices(), reference.vertices());
  CompareVectors("texture vertices", fast.texture_vertices(), reference.texture_vertices());
  if (fast.polygons().entries() != reference.polygons().entries())
    Differ("polygons", fast.polygons().size());
  if (fast.polygons().offsets() != reference.polygons().offsets())
    Differ("polygon sizes", fast.polygons().size());
  if (fast.polygons_tex().entries() != reference.polygons_tex().entries())
    Differ("texture indices", fast.polygons_tex().size());
  CompareVectors("normal vectors", fast.normal_vectors(), reference.normal_vectors());
  if (fast.polygons_normal().entries() != reference.polygons_normal().entries())
    Differ("normal indices", fast.polygons_normal().size());
  if (PolygonMaterials(fast) != PolygonMaterials(reference)) Differ("polygon materials", 0);
  CompareVectors("colours", fast.colors(), reference.colors());
  if (fast.lines().entries() != reference.lines().entries()) Differ("lines", fast.lines().size());
  if (fast.lines().offsets() != reference.lines().offsets())
    Differ("line sizes", fast.lines().size());
  if (fast.points() != reference.points()) Differ("points", fast.points().size());
  auto same_runs = [](const std::vector<MaterialRun>& a, const std::vector<MaterialRun>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].first != b[i].first || a[i].material != b[i].material) return false;
    return true;
  };
  if (!same_runs(fast.line_material_runs(), reference.line_material_runs()))
    Differ("line materials", 0);
  if (!same_runs(fast.point_material_runs(), reference.point_material_runs()))
    Differ("point materials", 0);
  if (fast.cur_material() != reference.cur_material()) Differ("current material", 0);
  if (!Same(fast.bb().min, reference.bb().min) || !Same(fast.bb().max, reference.bb().max))
    Differ("box", 0);
  if (fast.num_materials() != reference.num_materials()) Differ("material count", 0);
  for (int i = 0; i < fast.num_materials(); ++i) {
    const Material& a = fast.material(i);
    const Material& b = reference.material(i);
    const std::size_t k = static_cast<std::size_t>(i);
    if (a.name() != b.name()) Differ("material name", k);
    if (a.texture() != b.texture()) Differ("material texture", k);
    if (!Same(a.ambient(), b.ambient()) || !Same(a.diffuse(), b.diffuse()) ||
        !Same(a.specular(), b.specular()) || !Same(a.specular_coeff(), b.specular_coeff()) ||
        a.has_kd() != b.has_kd())
      Differ("material colours", k);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteModelAndLibrary(data, size);

  const unsigned pick = size > 0 ? data[0] : 0;
  const bool keep_normals = (pick >> 6) & 1;
  Mesh reference;
  const std::string reference_out = Read(path, reference, nullptr, keep_normals);
  const std::vector<Vec3f> reference_normals = ReferenceNormals(reference);

  ObjReadOptions whole;
  whole.threads = 1;
  whole.keep_normals = keep_normals;
  ObjReadOptions cut = whole;
  // 8 to 1024 bytes a chunk; one input in eight on 3 threads (chunks are
  // joined the same way on one, and starting threads is dear under ASan).
  cut.chunk_bytes = std::size_t(8) << (pick & 7);
  cut.threads = ((pick >> 3) & 7) == 7 ? 3 : 1;
  for (const ObjReadOptions& options : {whole, cut}) {
    Mesh fast;
    const std::string fast_out = Read(path, fast, &options, keep_normals);
    Compare(fast, fast_out, reference, reference_out);
    fast.compute_normals();
    CompareVectors("normals", fast.normals(), reference_normals);
    CheckMesh(fast);
  }
  return 0;
}
