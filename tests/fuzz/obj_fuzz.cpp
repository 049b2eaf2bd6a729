// The OBJ reader end to end: a model and the library it names, read through
// ParseObj, normals computed, then every value the drawing loop would read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io-soln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string model;
  std::string library;
  SplitInput(data, size, &model, &library);
  WriteScratch("m.mtl", library);
  // The library statement comes first so every input reaches the MTL reader;
  // the model may still name further libraries, itself included.
  const std::string path = WriteScratch("m.obj", "mtllib m.mtl\n" + model);
  Mesh mesh;
  ParseObj(path, mesh);
  mesh.compute_normals();
  CheckMesh(mesh);
  // A second run must leave the same table lengths.
  mesh.compute_normals();
  CheckMesh(mesh);
  return 0;
}
