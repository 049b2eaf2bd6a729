// The MTL reader on its own, reached through a fixed model that names the
// library, selects a few materials and draws with them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "io-soln.h"

namespace {

const char kModel[] =
    "mtllib lib.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
    "f 1/1 2/2 3/3\n"
    "usemtl a\nf 1/1 2/2 3/3\n"
    "usemtl b\nf 3/3 2/2 1/1\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  WriteScratch("lib.mtl", data, size);
  static const std::string model = WriteScratch("model.obj", kModel);
  Mesh mesh;
  ParseObj(model, mesh);
  mesh.compute_normals();
  CheckMesh(mesh);
  // The fixed model's geometry must come through whatever the library holds.
  if (mesh.polygons().size() != 3 || mesh.vertices().size() != 3) {
    std::fprintf(stderr, "library changed the model's geometry\n");
    std::abort();
  }
  for (const Material& m : mesh.materials()) {
    // A material's name is the rest of its line, trimmed: never empty, no
    // white space at either end, no line feed.
    const std::string& n = m.name();
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (n.empty() || space(n.front()) || space(n.back()) || n.find('\n') != std::string::npos) {
      std::fprintf(stderr, "material name '%s' is not a trimmed line\n", n.c_str());
      std::abort();
    }
  }
  return 0;
}
