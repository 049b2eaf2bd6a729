// One load of one model in this fresh process, by one reader:
//   plexa-load READER MODEL [THREADS]
// READER: plexa (ParseObj and compute_normals), plexa-n (the same with the
// model's own normals, as -n reads and draws them), reference (the plain
// line-by-line reading and normals), tinyobj (LoadObj, no triangulation),
// assimp (ReadFile, no post-processing). THREADS: plexa's, 0 for all cores.
// Prints: seconds, peak resident kilobytes, bytes of the loaded mesh (plexa
// and reference), corners read. What was loaded is left to process exit, so
// its release is not timed.

#include <sys/resource.h>

#include <assimp/scene.h>
#include <tiny_obj_loader.h>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io-soln.h"
#include "parallel.h"
#include "reference_reader.h"

namespace {

// Runs the one reader named on the command line between two clock readings and reports the cost on
// a single output line. Each reader function takes the path, builds its library's own structures
// on the heap, and returns a small record that main prints after the clock stops. The byte count
// stays 0 for readers that do not fill it in. Exit status is 0 for a load marked ok, 1 for one
// that is not, and 2 for bad arguments.
struct Loaded {
  bool ok = true;
  std::size_t mesh_bytes = 0;
  std::size_t corners = 0;
};

// Counts elements in use, not reserved capacity: ten 4-byte ints give 40 even if the list has room
// for more.
template <typename List>
std::size_t Bytes(const List& v) {
  return v.size() * sizeof(typename List::value_type);
}

std::size_t MeshBytes(const Mesh& m) {
  std::size_t materials = 0;
  for (const Material& x : m.materials())
    materials += sizeof x + x.name().size() + x.texture().size();
  return Bytes(m.vertices()) + Bytes(m.texture_vertices()) + Bytes(m.normals()) +
         Bytes(m.polygons().entries()) + Bytes(m.polygons().offsets()) +
         Bytes(m.polygons_tex().entries()) + Bytes(m.normal_vectors()) +
         Bytes(m.polygons_normal().entries()) + Bytes(m.material_runs()) + Bytes(m.colors()) +
         Bytes(m.lines().entries()) + Bytes(m.lines().offsets()) + Bytes(m.points()) +
         Bytes(m.line_material_runs()) + Bytes(m.point_material_runs()) + materials;
}

Loaded Plexa(const std::string& path, int threads, bool own_normals) {
  Mesh* mesh = new Mesh;
  ObjReadOptions options{threads, 0};
  options.keep_normals = own_normals;
  ParseObj(path, *mesh, options);
  // As the viewer loads it: with -n, normals are computed only where some
  // corner needs them.
  if (own_normals) mesh->NormalizeNormalVectors(threads);
  if (!own_normals || !mesh->EveryCornerHasOwnNormal(threads)) mesh->compute_normals(threads);
  return Loaded{true, MeshBytes(*mesh), mesh->polygons().entries().size()};
}

Loaded Reference(const std::string& path) {
  Mesh* mesh = new Mesh;
  ReferenceParseObj(path, *mesh);
  // These normals are returned apart from the mesh, so their bytes are added to the mesh's below.
  std::vector<Vec3f>* normals = new std::vector<Vec3f>(ReferenceNormals(*mesh));
  return Loaded{true, MeshBytes(*mesh) + Bytes(*normals), mesh->polygons().entries().size()};
}

Loaded TinyObj(const std::string& path) {
  tinyobj::attrib_t* attrib = new tinyobj::attrib_t;
  std::vector<tinyobj::shape_t>* shapes = new std::vector<tinyobj::shape_t>;
  std::vector<tinyobj::material_t>* materials = new std::vector<tinyobj::material_t>;
  std::string warn;
  std::string err;
  // Keeps the trailing slash: "a/b.obj" gives "a/". Without a slash, npos + 1 wraps to 0 and the
  // folder is empty.
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  Loaded l;
  l.ok = tinyobj::LoadObj(attrib, shapes, materials, &warn, &err, path.c_str(), dir.c_str(), false);
  if (!l.ok) std::fprintf(stderr, "tinyobj: %s\n", err.c_str());
  for (const tinyobj::shape_t& s : *shapes) l.corners += s.mesh.indices.size();
  return l;
}

Loaded AssimpImport(const std::string& path) {
  Assimp::Importer* importer = new Assimp::Importer;
  // The importer owns the scene, so it must outlive the counting below.
  const aiScene* scene = importer->ReadFile(path, 0);
  Loaded l;
  l.ok = scene != nullptr;
  if (!l.ok) {
    std::fprintf(stderr, "assimp: %s\n", importer->GetErrorString());
    return l;
  }
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f)
      l.corners += scene->mMeshes[m]->mFaces[f].mNumIndices;
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: plexa-load plexa|plexa-n|reference|tinyobj|assimp MODEL [THREADS]\n");
    return 2;
  }
  const std::string reader = argv[1];
  const std::string path = argv[2];
  const int threads = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : HardwareThreads();

  const auto start = std::chrono::steady_clock::now();
  Loaded l;
  if (reader == "plexa" || reader == "plexa-n") {
    l = Plexa(path, threads, reader == "plexa-n");
  } else if (reader == "reference") {
    l = Reference(path);
  } else if (reader == "tinyobj") {
    l = TinyObj(path);
  } else if (reader == "assimp") {
    l = AssimpImport(path);
  } else {
    std::fprintf(stderr, "plexa-load: unknown reader %s\n", reader.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.6f %ld %zu %zu\n", seconds, ru.ru_maxrss, l.mesh_bytes, l.corners);
  std::fflush(stdout);
  std::_Exit(l.ok ? 0 : 1);
}
