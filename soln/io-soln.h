#ifndef PLEXA_IO_SOLN_H
#define PLEXA_IO_SOLN_H

#include <cstddef>
#include <string>

#include "mesh-soln.h"

// How ParseObj spreads its work. threads 0 takes one per core; chunk_bytes 0
// lets the reader cut the file by its size (small files are read in one
// piece). The result is the same whatever they are.
struct ObjReadOptions {
  int threads = 0;
  std::size_t chunk_bytes = 0;
};

// Reads the OBJ model fn, and every MTL library it names, into mesh. Writes
// one line to standard output per statement it skips. A file that cannot be
// opened leaves mesh as it was.
void ParseObj(const std::string& fn, Mesh& mesh);
void ParseObj(const std::string& fn, Mesh& mesh, const ObjReadOptions& options);

#endif  // PLEXA_IO_SOLN_H
