#ifndef PLEXA_IO_SOLN_H
#define PLEXA_IO_SOLN_H

// Reading a model and the material libraries it names into a mesh.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "mesh-soln.h"
#include "obj-scan.h"

// Half the physical memory of the machine: the most a pipe is read up to.
std::size_t HalfPhysicalMemory();

// Reads n bytes of a regular file at offset, as pread(2) does. Tests put in
// one that changes the file on disk at a chosen point of the reading.
using objscan::PreadFunction;

// A model's statement (a line, with those a backslash carries it on into)
// longer than this is skipped, not held.
constexpr std::size_t kMaxLineBytes = std::size_t(256) << 20;

// How ParseObj spreads its work. threads 0 takes one per core; chunk_bytes 0
// takes the reader's own chunks, a text under 4 MB on one thread (other
// sizes are for tests). The result is the same whatever they are.
struct ObjReadOptions {
  int threads = 0;
  std::size_t chunk_bytes = 0;
  // A model read from a pipe may give at most this many bytes.
  std::size_t max_pipe_bytes = HalfPhysicalMemory();
  // nullptr: pread itself.
  PreadFunction pread = nullptr;
  // Refuse a library whose first bytes show it is no text (an image, an
  // archive, a NUL byte), as the viewer does; otherwise any bytes are read.
  bool text_libraries_only = false;
  // Lines longer than this are skipped (other sizes are for tests).
  std::size_t max_line_bytes = kMaxLineBytes;
  // The model's own normals: its "vn" lines, then not reported, and the
  // normal index of each corner (Mesh::normal_vectors, polygons_normal).
  bool keep_normals = false;
};

enum class ReadResult { kRead, kReadError, kTooBig, kNoMemory };

// Reads the model from fd, an open regular file or pipe (the caller has
// checked which, opened it once and closes it), into mesh, with every MTL
// library it names. fn is the name used in messages and for finding
// libraries: beside fn, or in the current directory when fd is a pipe or
// fn names a descriptor (/dev/stdin, /dev/fd/N, /proc/self/fd/N).
// kReadError leaves errno set; kTooBig: a pipe gave more than
// options.max_pipe_bytes; kNoMemory: an allocation failed anywhere in the
// reading, worker threads included (nothing is aborted). The reader's
// messages (libraries it cannot read, ignored statements, skipped faces)
// go to standard output in one write at the end.
ReadResult ParseObj(int fd, const std::string& fn, Mesh& mesh, const ObjReadOptions& options);

// The same for a model's text already in memory (a pipe's, or a gzip
// stream's decompressed): its libraries are looked for beside fn when
// libraries_beside, else in the current directory.
ReadResult ParseObjText(const char* text, std::size_t size, const std::string& fn,
                        bool libraries_beside, Mesh& mesh, const ObjReadOptions& options);

// The same for the file named fn, opened here; kReadError when it cannot
// be opened, with errno set and nothing written. Only a regular file or a
// pipe is opened: a directory gives EISDIR, a device or a socket ENXIO.
ReadResult ParseObj(const std::string& fn, Mesh& mesh);
ReadResult ParseObj(const std::string& fn, Mesh& mesh, const ObjReadOptions& options);

#endif  // PLEXA_IO_SOLN_H
