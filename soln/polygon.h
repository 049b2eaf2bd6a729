#ifndef PLEXA_POLYGON_H
#define PLEXA_POLYGON_H

// Faces of more than four corners cut into triangles, which GL draws right
// whatever the face's shape.

#include <cstdint>
#include <vector>

#include "index-lists.h"
#include "vec.h"

// The corner visits that ear clipping may make over all faces of one model
// together. Clipping a concave face of n corners takes up to about 4 n^2
// visits (each ear is checked against the face's reflex corners), so one
// hostile face could hold the viewer for minutes; 10^9 visits are about a
// second of one core. Concave faces past it are left out; convex faces, cut
// as fans in time linear in their corners, and faces without area are not
// held to it.
constexpr std::uint64_t kMaxTriangulationVisits = 1000000000;

// The ear clipping work of one model's faces so far, and its cap.
struct TriangulationWork {
  std::uint64_t visits = 0;
  std::uint64_t max_visits = kMaxTriangulationVisits;
};

enum class Triangulation {
  kCut,
  kNoArea,      // fewer than three corners, or all of them on one line
  kTooComplex,  // a concave face whose clipping would pass the work's cap
};

// Cuts a face into triangles in the face's own plane: a fan where the face
// is convex, ear clipping otherwise. Appends the triangles to *triangles as
// corner positions of the face (0 .. size - 1), three a triangle, in the
// face's winding; a repeated corner, or one where the face turns straight
// back, gives no triangle of its own. Adds the corners ear clipping visits
// to *work; appends nothing unless it returns kCut. Every corner must name a
// vertex with finite coordinates.
Triangulation TriangulateFace(const FlatList<Vec3f>& vertices, const IndexLists::List& face,
                              std::vector<int>* triangles, TriangulationWork* work);

#endif  // PLEXA_POLYGON_H
