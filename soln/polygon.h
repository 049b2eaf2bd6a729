#ifndef PLEXA_POLYGON_H
#define PLEXA_POLYGON_H

#include <vector>

#include "index-lists.h"
#include "vec.h"

// Cuts a face into triangles in the face's own plane: a fan where the face
// is convex, ear clipping otherwise. Appends the triangles to *triangles as
// corner positions of the face (0 .. size - 1), three a triangle, in the
// face's winding. Returns false, appending nothing, when the face has no
// area to draw: fewer than three corners, or all of them on one line. Every
// corner must name a vertex with finite coordinates.
bool TriangulateFace(const FlatList<Vec3f>& vertices, const IndexLists::List& face,
                     std::vector<int>* triangles);

#endif  // PLEXA_POLYGON_H
