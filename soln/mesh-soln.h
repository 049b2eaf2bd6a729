#ifndef PLEXA_MESH_SOLN_H
#define PLEXA_MESH_SOLN_H

#include <string>
#include <vector>

#include "bb.h"
#include "index-lists.h"
#include "material.h"
#include "vec.h"

// The material of each polygon (-1: none), a light view: stored polygon by
// polygon, or one for all of them while they share it, as the polygons of
// a model without "usemtl" do.
class PolygonMaterials {
 public:
  PolygonMaterials(const std::vector<int>& stored, std::size_t polygons, bool shared, int material)
      : _stored(&stored), _polygons(polygons), _shared(shared), _material(material) {}

  std::size_t size() const { return _shared ? _polygons : _stored->size(); }
  int operator[](std::size_t i) const { return _shared ? _material : (*_stored)[i]; }
  // Whether they are stored one by one.
  bool stored() const { return !_shared; }
  std::vector<int> to_vector() const {
    return _shared ? std::vector<int>(_polygons, _material) : *_stored;
  }
  bool operator==(const PolygonMaterials& o) const {
    if (size() != o.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
      if ((*this)[i] != o[i]) return false;
    return true;
  }
  bool operator!=(const PolygonMaterials& o) const { return !(*this == o); }

 private:
  const std::vector<int>* _stored;
  std::size_t _polygons;
  bool _shared;
  int _material;
};

// The loaded model: positions, texture coordinates, polygons as 0-based index
// lists with a parallel list of texture indices (-1: none), the material of
// each polygon (-1: none), the material table and the per-vertex normals.
// The texture indices are one per corner, cut into lists where the
// polygons' indices are, so the lists' offsets are kept once. None is
// stored while every one of them is -1, nor while each is its corner's
// vertex index, as exporters that write 'f 1/1 2/2 3/3' have it.
// The box starts at the origin and is never reset, so it always contains it.
class Mesh {
 public:
  Mesh();

  void AddVertex(const Vec3f& v);
  void AddTextureVertex(const Vec3f& v);
  // pt is made as long as p: missing texture indices are -1, extra ones dropped.
  void AddPolygon(const std::vector<int>& p, const std::vector<int>& pt);

  // Appends a material named name; material_idx is not used to place it.
  void new_material(int material_idx, const std::string& name);
  // The last material of that name becomes current; no match changes nothing.
  void set_cur_material(const std::string& name);
  void set_cur_material(int cur_mtl);
  // Property setters; an index that names no material changes nothing.
  void set_ambient(int material_idx, const Vec3f& ambient);
  void set_diffuse(int material_idx, const Vec3f& diffuse);
  void set_specular(int material_idx, const Vec3f& specular);
  void set_specular_coeff(int material_idx, const float& coeff);
  void set_texture(int material_idx, const std::string& texture);

  // Drops the polygons whose keep entry is false (keep has one per polygon).
  void KeepPolygons(const std::vector<bool>& keep);
  // Sets every texture index that names no texture vertex to -1.
  void DropDanglingTextureIndices();

  // Area-weighted vertex normals. Polygons with fewer than three corners, or
  // with a corner that names no vertex, contribute nothing. The same normals,
  // bit for bit, whatever the number of threads; the default uses the cores
  // for large meshes.
  void compute_normals();
  void compute_normals(int threads);

  const std::vector<Vec3f>& vertices() const { return _vertices; }
  const std::vector<Vec3f>& texture_vertices() const { return _texture_vertices; }
  const IndexLists& polygons() const { return _polygons; }
  ParallelLists polygons_tex() const {
    return ParallelLists(_tex_are_vertex_indices ? _polygons.entries() : _polygons_tex, _polygons);
  }
  // Whether each texture index is its corner's vertex index, none stored.
  bool texture_indices_are_vertex_indices() const { return _tex_are_vertex_indices; }
  PolygonMaterials polygon2materials() const {
    return PolygonMaterials(_polygon2material, _polygons.size(), _one_material, _the_material);
  }
  const std::vector<Vec3f>& normals() const { return _normals; }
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

  // Bulk access for the fast reader, which fills the lists directly.
  std::vector<Vec3f>& mutable_vertices() { return _vertices; }
  std::vector<Vec3f>& mutable_texture_vertices() { return _texture_vertices; }
  IndexLists& mutable_polygons() { return _polygons; }
  // The texture index of each corner, parallel to polygons().entries(), or
  // empty for -1 at every corner. Vertex indices kept as the texture indices
  // are stored first.
  std::vector<int>& mutable_polygons_tex_entries();
  // Makes each texture index its corner's vertex index, from now on and for
  // the corners there are; for a reader that found them so and stored none.
  void make_texture_indices_the_vertex_indices() {
    _polygons_tex.clear();
    _tex_are_vertex_indices = true;
  }
  // One per polygon; a material all polygons share is stored for each first.
  std::vector<int>& mutable_polygon2material();
  // Makes material the one of every polygon, from now on and for the
  // polygons there are; for a reader that found them so and stored none.
  void make_polygons_share_material(int material) {
    _polygon2material.clear();
    _one_material = true;
    _the_material = material;
  }
  BoundingBox& mutable_bb() { return _bb; }

 private:
  bool HasMaterial(int i) const { return i >= 0 && i < num_materials(); }
  // Stores the texture indices of the first corners corners, which are
  // not stored yet.
  void StoreTextureIndices(std::size_t corners);
  // Stores the shared material of the first polygons polygons.
  void StoreMaterials(std::size_t polygons);

  std::vector<Vec3f> _vertices;
  std::vector<Vec3f> _normals;
  std::vector<Vec3f> _texture_vertices;
  IndexLists _polygons;
  std::vector<int> _polygons_tex;  // one per entry of _polygons, or none
  bool _tex_are_vertex_indices = false;  // else none stored means all -1
  std::vector<int> _polygon2material;  // one per polygon, or none
  bool _one_material = false;  // when set, every polygon has _the_material
  int _the_material = -1;
  std::vector<Material> _materials;
  int _cur_mtl;
  BoundingBox _bb;
};

#endif  // PLEXA_MESH_SOLN_H
