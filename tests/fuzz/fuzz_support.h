#ifndef PLEXA_FUZZ_SUPPORT_H
#define PLEXA_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh-soln.h"

// The readers take paths, so every target writes its input to files in a
// directory of its own process. Writes size bytes to that directory's name
// and returns the path; aborts if it cannot.
std::string WriteScratch(const std::string& name, const uint8_t* data, std::size_t size);
std::string WriteScratch(const std::string& name, const std::string& text);

// The byte sequence that divides one OBJ target input into model and library.
extern const char kLibrarySeparator[];

// Splits the input at the first separator into a model (before it) and a
// library (after it; empty without a separator), writes the library as
// m.mtl and the model as m.obj with "mtllib m.mtl" put first, so that every
// input reaches the MTL reader (the model may still name further libraries,
// itself included). Returns the model's path.
std::string WriteModelAndLibrary(const uint8_t* data, std::size_t size);

// Checks what every caller of the reader relies on, reading every value the
// viewer's drawing loop reads: equal-length parallel lists, vertex indices
// inside the vertex list, texture indices inside theirs or -1, material
// indices inside the table or -1, one normal per vertex. Prints the first
// broken rule and aborts, which the fuzzer reports as a crash.
void CheckMesh(const Mesh& mesh);

#endif  // PLEXA_FUZZ_SUPPORT_H
