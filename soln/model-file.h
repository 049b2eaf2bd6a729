#ifndef PLEXA_MODEL_FILE_H
#define PLEXA_MODEL_FILE_H

// A model as the viewer opens it, before it is read as OBJ text: what its
// first bytes say it is (a gzip stream, read decompressed; an image, an
// archive or other binary data, refused), and pipes and gzip streams read
// whole into memory, bounded.

#include <cstddef>
#include <string>

#include "byte-buffer.h"

// How many first bytes are searched for a NUL byte.
constexpr std::size_t kTextCheckBytes = 4096;

enum class Contents { kText, kGzip, kNotText };

struct FirstBytes {
  Contents contents = Contents::kText;
  // For kNotText, what the bytes look like ("a JPEG image"), or nullptr
  // when only a NUL byte gave them away.
  const char* looks_like = nullptr;
};

// Looks at the first n bytes of a file (only the first kTextCheckBytes of
// them count).
FirstBytes LookAtFirstBytes(const char* bytes, std::size_t n);

enum class WholeEnd { kWhole, kTooBig, kCorrupt, kReadError, kNoMemory };

// Bytes read whole: kTooBig when there would be more than the most allowed,
// kCorrupt for a gzip stream that is damaged or cut short, kReadError with
// error set to errno.
struct WholeBytes {
  ByteBuffer bytes;
  WholeEnd how = WholeEnd::kWhole;
  int error = 0;
};

// The bytes of fd from where it stands to its end, at most max_bytes of
// them.
WholeBytes ReadWhole(int fd, std::size_t max_bytes);

// Decompresses the gzip stream made of the n bytes at `in` followed by
// what fd gives to its end (fd -1: nothing), to at most max_bytes.
// Members one after another are one stream, as gzip writes them.
WholeBytes Gunzip(const char* in, std::size_t n, int fd, std::size_t max_bytes);

// An opened model: a regular text file, left open for the reader; or the
// text of a pipe or of a gzip stream, in memory.
struct ModelFile {
  int fd = -1;  // open when !in_memory
  bool in_memory = false;
  ByteBuffer text;
  // Whether the libraries are looked for beside the model's path: it is a
  // regular file named by its own path (else it came from a pipe or a
  // descriptor, and the current folder holds them).
  bool libraries_beside = false;
};

// Whether path names one of this process's open descriptors (/dev/stdin,
// /dev/fd/N, /proc/self/fd/N): the folder in the name is not the model's,
// so its libraries are looked for in the current one, as for a pipe.
bool NamesADescriptor(const std::string& path);

// Opens the model at path and checks it: a device or a socket is refused, a
// pipe is read whole and a gzip stream decompressed, each to at most
// max_bytes, and what is not OBJ text is refused. Returns "" or the message
// that ends the program, to follow "PROG: ".
std::string OpenModelFile(const char* path, std::size_t max_bytes, ModelFile* model);

#endif  // PLEXA_MODEL_FILE_H
