#ifndef PLEXA_POINTS_LINES_H
#define PLEXA_POINTS_LINES_H

// A model's "l" polylines and "p" points, drawn unlit after its faces; a
// model with neither and no face is drawn as the cloud of its vertices.

#include "mesh-soln.h"

// What the drawing needs to know of a read model beyond the mesh.
struct PointsAndLines {
  // Every vertex is a point: the model has no face, no "l" and no "p". The
  // cloud is walked in vertex order, so it costs no list of its own.
  bool vertex_cloud = false;
  // No vertex needs a look before it is sent.
  bool vertices_finite = true;
};

PointsAndLines PreparePointsAndLines(const Mesh& mesh, bool vertices_finite);

// With lighting and texturing off: each polyline as line strips of width 1,
// broken at vertices that are not finite, then every finite point, of size
// 2, in one block; each vertex in its own colour, else in the "Kd" colour of
// the material its statement was read in, else black. Lighting is on again
// after them. A model without lines and points sends nothing.
void DrawPointsAndLines(const Mesh& mesh, const PointsAndLines& prepared);

#endif  // PLEXA_POINTS_LINES_H
