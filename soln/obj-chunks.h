#ifndef PLEXA_OBJ_CHUNKS_H
#define PLEXA_OBJ_CHUNKS_H

// The reading of a model's text: cut into chunks at line starts, read
// side by side, each into lists of its own that are copied into the mesh's
// lists as soon as the chunks before it are placed. What the file
// order decides (the libraries and materials, the messages) is left for
// the join.

#include <cstddef>
#include <vector>

#include "mesh-soln.h"
#include "obj-chunk-read.h"
#include "obj-scan.h"

// Reads the statements of the source into mesh's lists, after what they
// hold: vertices (the box too), texture vertices, polygons and, once any
// corner has one, a texture index for every corner; once any vertex has
// one, a colour for every vertex, as read (see ModelChunk); indices
// resolved, not checked. What needs the file order (libraries, materials, ignored lines,
// checks) is left in chunks, one per chunk of the text, read side by side
// on threads; chunk_bytes 0 takes the usual size, and a text under 4 MB
// one thread (other sizes are for tests). kChanged: the file gave out or
// changed before its last line without LF, and only its whole lines up to
// there were read; kError (error set): a read failed; kNoMemory: an
// allocation failed, on any thread. The mesh is not whole after either of
// the last two. A statement longer than max_line_bytes is not held but
// skipped (ModelChunk::long_line); chunks are cut no longer than that, so
// that only a chunk's last line can be. With keep_normals the model's own
// normals too: its "vn" vectors, and a normal index for every corner
// (-1: none), resolved as the others, not checked.
objscan::TextEnd ReadChunks(const objscan::TextSource& source, std::size_t chunk_bytes, int threads,
                            std::size_t max_line_bytes, bool keep_normals, Mesh& mesh,
                            std::vector<ModelChunk>* chunks, int* error);

#endif  // PLEXA_OBJ_CHUNKS_H
