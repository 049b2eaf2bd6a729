// Loads one file the way start-up does and says what came of it on standard
// error, so a parent can judge the load by its exit, output and rusage.
//   load_probe obj MODEL    ParseObj, compute_normals, the mesh invariants
//   load_probe jpeg IMAGE   LoadJPEG with the default texture size limit
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "io-soln.h"
#include "texture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s obj|jpeg FILE\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "obj") == 0) {
    Mesh mesh;
    ParseObj(argv[2], mesh);
    mesh.compute_normals();
    CheckMesh(mesh);
    std::fprintf(stderr, "vertices %zu polygons %zu corners %zu materials %d\n",
                 mesh.vertices().size(), mesh.polygons().size(), mesh.polygons().entries().size(),
                 mesh.num_materials());
    return 0;
  }
  if (std::strcmp(argv[1], "jpeg") == 0) {
    BYTE* data = nullptr;
    jpeg_decompress_struct info;
    if (!LoadJPEG(argv[2], &data, &info, true)) {
      std::fprintf(stderr, "refused\n");
      return 0;
    }
    std::fprintf(stderr, "decoded %u %u %d\n", info.output_width, info.output_height,
                 info.num_components);
    std::free(data);
    return 0;
  }
  std::fprintf(stderr, "unknown kind %s\n", argv[1]);
  return 2;
}
