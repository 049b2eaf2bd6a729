// Loads one file the way start-up does and says what came of it on standard
// error, so a parent can judge the load by its exit, output and rusage.
//   load_probe obj MODEL    ParseObj, compute_normals, the mesh invariants
//   load_probe sparse MODEL the same, reading the file's holes (NUL bytes)
//                           as 'x': a sparse file stands for a text of its size
//   load_probe jpeg IMAGE   LoadJPEG with the default texture size limit
//   load_probe open MODEL   as obj, once opened as the viewer opens it: a
//                           pipe read whole, a gzip stream decompressed
//   load_probe textures MIB IMAGE...
//                           the images as materials' textures, with a budget
//                           of MIB MiB over all of them
//   load_probe missing N    N materials naming missing textures, each
//                           loaded twice, as start-up loads them
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "io-soln.h"
#include "material.h"
#include "model-file.h"
#include "texture.h"

namespace {

ssize_t HolesAsText(int fd, void* buf, std::size_t n, off_t offset) {
  const ssize_t got = ::pread(fd, buf, n, offset);
  char* bytes = static_cast<char*>(buf);
  if (got > 0) std::replace(bytes, bytes + got, '\0', 'x');
  return got;
}

// Normals, the mesh invariants, and what the mesh holds, on standard error.
int Finish(Mesh& mesh) {
  mesh.compute_normals();
  CheckMesh(mesh);
  std::fprintf(stderr, "vertices %zu polygons %zu corners %zu materials %d\n",
               mesh.vertices().size(), mesh.polygons().size(), mesh.polygons().entries().size(),
               mesh.num_materials());
  return 0;
}

int LoadObj(const char* path, const ObjReadOptions& options) {
  Mesh mesh;
  ParseObj(path, mesh, options);
  return Finish(mesh);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "textures") == 0) {
    LoadedTextures loaded;
    loaded.budget = std::strtoull(argv[2], nullptr, 10) << 20;
    for (int i = 3; i < argc; ++i) {
      Material m("m");
      m.set_texture(argv[i]);
      m.LoadTexture(i, loaded);
    }
    std::fprintf(stderr, "textures %d failed %zu\n", argc - 3, loaded.failed);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s obj|sparse|jpeg FILE, or missing N\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "obj") == 0) return LoadObj(argv[2], ObjReadOptions());
  if (std::strcmp(argv[1], "sparse") == 0) {
    ObjReadOptions options;
    options.pread = HolesAsText;
    return LoadObj(argv[2], options);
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
  if (std::strcmp(argv[1], "missing") == 0) {
    const int n = std::atoi(argv[2]);
    LoadedTextures loaded;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < n; ++i) {
        Material m("m");
        m.set_texture("/nonexistent/missing-" + std::to_string(i) + ".jpg");
        m.LoadTexture(i, loaded);
      }
    }
    ReportMoreFailedTextures(loaded);
    std::fprintf(stderr, "missing %d\n", n);
    return 0;
  }
  if (std::strcmp(argv[1], "open") == 0) {
    ModelFile model;
    const std::string message = OpenModelFile(argv[2], HalfPhysicalMemory(), &model);
    if (!message.empty()) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return 1;
    }
    Mesh mesh;
    if (model.in_memory) {
      ParseObjText(model.text.data(), model.text.size(), argv[2], model.libraries_beside, mesh,
                   ObjReadOptions());
    } else {
      ParseObj(model.fd, argv[2], mesh, ObjReadOptions());  // the descriptor ends with the probe
    }
    return Finish(mesh);
  }
  std::fprintf(stderr, "unknown kind %s\n", argv[1]);
  return 2;
}
