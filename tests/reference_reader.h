#ifndef PLEXA_TESTS_REFERENCE_READER_H
#define PLEXA_TESTS_REFERENCE_READER_H

#include <string>
#include <vector>

#include "mesh-soln.h"

// The model reading and the normals done the plain way, one line at a time
// with getline, a string stream per line and atof, and with a list of
// polygons per vertex: what the fast reader and normals must match exactly.
// keep_normals: the model's own normals too ('vn' lines, then not reported,
// and the corners' normal indices).
void ReferenceParseObj(const std::string& fn, Mesh& mesh, bool keep_normals = false);
std::vector<Vec3f> ReferenceNormals(const Mesh& mesh);

#endif  // PLEXA_TESTS_REFERENCE_READER_H
