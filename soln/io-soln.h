#ifndef PLEXA_IO_SOLN_H
#define PLEXA_IO_SOLN_H

#include <string>

#include "mesh-soln.h"

// Reads the OBJ model fn, and every MTL library it names, into mesh. Writes
// one line to standard output per statement it skips. A file that cannot be
// opened leaves mesh as it was.
void ParseObj(const std::string& fn, Mesh& mesh);

#endif  // PLEXA_IO_SOLN_H
