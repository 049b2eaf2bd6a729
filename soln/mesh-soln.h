#ifndef PLEXA_MESH_SOLN_H
#define PLEXA_MESH_SOLN_H

// The model in memory, as the readers fill it and the viewer draws it.

#include <cstddef>
#include <string>
#include <vector>

#include "bb.h"
#include "index-lists.h"
#include "material.h"
#include "vec.h"

// A run of elements (polygons, polylines or points) with one material:
// from element first on, up to the next run's first or the end.
struct MaterialRun {
  std::size_t first;
  int material;  // -1: none
};

// The loaded model: positions, texture coordinates, polygons as 0-based index
// lists with a parallel list of texture indices (-1: none), the material of
// each polygon (-1: none) as runs in polygon order, the material table and
// the per-vertex normals. Texture indices are kept one per corner; a read
// model without texture vertices keeps none (they could only be -1), which
// DropDanglingTextureIndices sees to. The box starts at the origin and is never reset, so it
// always contains it.
class Mesh {
 public:
  Mesh();

  void AddVertex(const Vec3f& v);
  void AddTextureVertex(const Vec3f& v);
  // pt is made as long as p: missing texture indices are -1, extra ones dropped.
  void AddPolygon(const std::vector<int>& p, const std::vector<int>& pt);
  // Vertex vertex_idx's colour; the first one gives every vertex a slot.
  void SetColor(std::size_t vertex_idx, const Vec3f& color);
  // An "l" statement's polyline, or a "p" statement's points, as 0-based
  // vertex indices, in the current material.
  void AddLine(const std::vector<int>& vertices);
  void AddPoints(const std::vector<int>& vertices);

  // Appends a material named name; material_idx is not used to place it.
  void new_material(int material_idx, const std::string& name);
  // The last material of that name becomes current; no match changes nothing.
  void set_cur_material(const std::string& name);
  void set_cur_material(int cur_mtl);
  // Property setters; an index that names no material changes nothing.
  void set_ambient(int material_idx, const Vec3f& ambient);
  void set_diffuse(int material_idx, const Vec3f& diffuse);
  // A "Kd" line's colour: the diffuse colour, and the one points and lines
  // of the material are drawn in.
  void set_kd(int material_idx, const Vec3f& kd);
  void set_specular(int material_idx, const Vec3f& specular);
  void set_specular_coeff(int material_idx, const float& coeff);
  void set_texture(int material_idx, const std::string& texture);

  // Drops the polygons whose keep entry is false (keep has one per polygon).
  void KeepPolygons(const std::vector<bool>& keep);
  // Sets every texture index that names no texture vertex to -1; keeps
  // none when there is no texture vertex.
  void DropDanglingTextureIndices();

  // Area-weighted vertex normals, none without polygons. Polygons with
  // fewer than three corners, or with a corner that names no vertex,
  // contribute nothing. The same normals, bit for bit, whatever the number
  // of threads; the default uses the cores for large meshes.
  void compute_normals();
  void compute_normals(int threads);
  // Polygon polygon_idx's own unit normal, Newell's over all its corners, or
  // (0, 0, 1) where that has no direction: what a corner whose vertex normal
  // is not finite (its faces' normals cancel) is drawn with.
  Vec3f face_normal(std::size_t polygon_idx) const;

  const FlatList<Vec3f>& vertices() const { return _vertices; }
  const FlatList<Vec3f>& texture_vertices() const { return _texture_vertices; }
  const IndexLists& polygons() const { return _polygons; }
  ParallelLists polygons_tex() const { return ParallelLists(_polygons_tex, _polygons); }
  // The model's own normals, kept only when the reader is asked for them:
  // the "vn" vectors as read, and per corner the one it names (-1: none;
  // none kept when there are no vectors). Without them, no corner names one.
  const FlatList<Vec3f>& normal_vectors() const { return _normal_vectors; }
  ParallelLists polygons_normal() const { return ParallelLists(_polygons_normal, _polygons); }
  // Makes each normal vector a unit one to draw with, or NaN where it has
  // no direction (not finite, or zero), so that its corners take another.
  // The default uses the cores for many.
  void NormalizeNormalVectors();
  void NormalizeNormalVectors(int threads);
  // Whether every corner names a normal vector with a direction (once
  // normalised): then no computed normal is drawn, and none need be.
  bool EveryCornerHasOwnNormal() const;
  bool EveryCornerHasOwnNormal(int threads) const;
  // The polygons' materials, one run per change, the first at polygon 0;
  // none without polygons.
  const std::vector<MaterialRun>& material_runs() const { return _material_runs; }
  const FlatList<Vec3f>& normals() const { return _normals; }
  // Vertex colours, each component 0 to 1, by vertex index once any vertex
  // has one, else none. A vertex without one reads (-1, -1, -1), or lies
  // past the list's end.
  const FlatList<Vec3f>& colors() const { return _colors; }
  bool has_color(std::size_t vertex_idx) const {
    return vertex_idx < _colors.size() && _colors[vertex_idx][0] >= 0;
  }
  // The "l" statements' polylines and the "p" statements' points, in file
  // order, with the material current at each as runs (counted in polylines
  // and in points).
  const IndexLists& lines() const { return _lines; }
  const std::vector<MaterialRun>& line_material_runs() const { return _line_material_runs; }
  const FlatList<int>& points() const { return _points; }
  const std::vector<MaterialRun>& point_material_runs() const { return _point_material_runs; }
  // -1 for an index that names no polygon.
  int polygon2material(int polygon_idx) const;
  // An index that names no material gives a default material.
  const Material& material(int i) const;
  Material& material(int i);
  int num_materials() const { return static_cast<int>(_materials.size()); }
  const std::vector<Material>& materials() const { return _materials; }
  int cur_material() const { return _cur_mtl; }
  const Vec3f& normal(int i) const { return _normals[static_cast<std::size_t>(i)]; }
  const BoundingBox& bb() const { return _bb; }

  // Bulk access for the reader, which fills the lists directly and keeps
  // them as described above.
  FlatList<Vec3f>& mutable_vertices() { return _vertices; }
  FlatList<Vec3f>& mutable_texture_vertices() { return _texture_vertices; }
  FlatList<Vec3f>& mutable_normals() { return _normals; }  // for their room only
  IndexLists& mutable_polygons() { return _polygons; }
  FlatList<int>& mutable_polygons_tex() { return _polygons_tex; }
  FlatList<Vec3f>& mutable_normal_vectors() { return _normal_vectors; }
  FlatList<int>& mutable_polygons_normal() { return _polygons_normal; }
  std::vector<MaterialRun>& mutable_material_runs() { return _material_runs; }
  FlatList<Vec3f>& mutable_colors() { return _colors; }
  IndexLists& mutable_lines() { return _lines; }
  std::vector<MaterialRun>& mutable_line_material_runs() { return _line_material_runs; }
  FlatList<int>& mutable_points() { return _points; }
  std::vector<MaterialRun>& mutable_point_material_runs() { return _point_material_runs; }
  BoundingBox& mutable_bb() { return _bb; }

 private:
  bool HasMaterial(int i) const { return i >= 0 && i < num_materials(); }

  FlatList<Vec3f> _vertices;
  FlatList<Vec3f> _normals;
  FlatList<Vec3f> _texture_vertices;
  IndexLists _polygons;
  FlatList<int> _polygons_tex;  // one per entry of _polygons, or none
  FlatList<Vec3f> _normal_vectors;
  FlatList<int> _polygons_normal;  // one per entry of _polygons, or none
  std::vector<MaterialRun> _material_runs;
  FlatList<Vec3f> _colors;  // one per vertex, or none
  IndexLists _lines;
  std::vector<MaterialRun> _line_material_runs;
  FlatList<int> _points;
  std::vector<MaterialRun> _point_material_runs;
  std::vector<Material> _materials;
  int _cur_mtl;
  BoundingBox _bb;
};

// The box a view of the mesh frames: that of its finite vertices alone (the
// mesh's own box holds the origin too, so a model far from it would be a
// speck in a corner), or, where that has no size at all (no vertex, no
// finite one, or all at one point), the cube of edge 1 about its centre.
BoundingBox ViewBox(const FlatList<Vec3f>& vertices);

#endif  // PLEXA_MESH_SOLN_H
