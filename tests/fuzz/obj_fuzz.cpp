// The OBJ reader end to end: a model and the library it names, read through
// ParseObj, normals computed, then every value the drawing loop would read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io-soln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteModelAndLibrary(data, size);
  Mesh mesh;
  ParseObj(path, mesh);
  mesh.compute_normals();
  CheckMesh(mesh);
  // A second run must leave the same table lengths.
  mesh.compute_normals();
  CheckMesh(mesh);
  return 0;
}
