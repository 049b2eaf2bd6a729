// The OBJ reader end to end: a model and the library it names, read through
// ParseObj, normals computed, then every value the drawing loop would read.
// Each input is read a second time as a file that gives out part way (the
// last byte picks where), as one does that shrinks while it is read, and
// with lines past 64 bytes skipped.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "io-soln.h"

namespace {

off_t cut_at = 0;  // where the file gives out, for ShortPread

ssize_t ShortPread(int fd, void* buf, std::size_t n, off_t offset) {
  if (offset >= cut_at) return 0;
  if (offset + static_cast<off_t>(n) > cut_at) n = static_cast<std::size_t>(cut_at - offset);
  return pread(fd, buf, n, offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteModelAndLibrary(data, size);
  Mesh mesh;
  ParseObj(path, mesh);
  mesh.compute_normals();
  CheckMesh(mesh);
  // A second run must leave the same table lengths.
  mesh.compute_normals();
  CheckMesh(mesh);

  cut_at = size > 0 ? static_cast<off_t>(data[size - 1]) * static_cast<off_t>(size) / 255 : 0;
  ObjReadOptions cut;
  cut.threads = 1;
  cut.pread = ShortPread;
  cut.max_line_bytes = 64;
  Mesh shorter;
  if (ParseObj(path, shorter, cut) != ReadResult::kRead) {
    std::fprintf(stderr, "a file that gives out is still read\n");
    std::abort();
  }
  shorter.compute_normals();
  CheckMesh(shorter);
  return 0;
}
