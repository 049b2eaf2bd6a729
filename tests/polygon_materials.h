#ifndef PLEXA_TESTS_POLYGON_MATERIALS_H
#define PLEXA_TESTS_POLYGON_MATERIALS_H

#include <cstddef>
#include <vector>

#include "mesh-soln.h"

// The material of each polygon, in order: what the readers' results are
// compared by.
inline std::vector<int> PolygonMaterials(const Mesh& m) {
  std::vector<int> out;
  for (std::size_t i = 0; i < m.polygons().size(); ++i)
    out.push_back(m.polygon2material(static_cast<int>(i)));
  return out;
}

#endif  // PLEXA_TESTS_POLYGON_MATERIALS_H
