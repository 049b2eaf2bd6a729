// The mesh's mutators and lookups, and its area-weighted vertex normals,
// on one thread or several with the same result.

#include "mesh-soln.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "fault-in.h"
#include "parallel.h"

namespace {

Vec3f Cross(const Vec3f& a, const Vec3f& b) { return a ^ b; }
Vec3f Normalize(const Vec3f& v) { return v / v.norm(); }

// Twice the triangle's area in length, facing the side from which a, b, c
// run counter-clockwise.
Vec3f Normal(const Vec3f& a, const Vec3f& b, const Vec3f& c) { return Cross(b - a, c - a); }

// Newell's normal of a face: twice its area along its plane's normal, like
// Normal of a triangle, and right for concave faces, where the first three
// corners may turn the other way.
Vec3f NewellNormal(const FlatList<Vec3f>& vertices, const int* begin, const int* end) {
  Vec3f n = Vec3f::zero();
  for (const int* k = begin; k < end; ++k) {
    const Vec3f& a = vertices[static_cast<std::size_t>(*k)];
    const Vec3f& b = vertices[static_cast<std::size_t>(k + 1 < end ? k[1] : *begin)];
    for (int c = 0; c < 3; ++c) {
      const int d = (c + 1) % 3, e = (c + 2) % 3;
      n[c] += (a[d] - b[d]) * (a[e] + b[e]);
    }
  }
  return n;
}

// A polygon's face normal: from its first three corners for triangles and
// quads, Newell's for larger faces; false for one that has fewer corners or
// names a vertex that does not exist, which adds nothing.
// Always inlined: it runs for every face, and most are triangles.
__attribute__((always_inline)) inline bool FaceNormal(const FlatList<Vec3f>& vertices,
                                                      const int* begin, const int* end, Vec3f* n) {
  if (end - begin < 3) return false;
  // A negative index is a huge one as an unsigned size: one compare a corner.
  const std::size_t nv = vertices.size();
  for (const int* k = begin; k < end; ++k)
    if (static_cast<std::size_t>(*k) >= nv) return false;
  if (end - begin > 4) {
    *n = NewellNormal(vertices, begin, end);
    return true;
  }
  *n = Normal(vertices[static_cast<std::size_t>(begin[0])],
              vertices[static_cast<std::size_t>(begin[1])],
              vertices[static_cast<std::size_t>(begin[2])]);
  return true;
}

// Whether every vertex is finite, looked at in slices side by side.
bool AllFinite(const FlatList<Vec3f>& vertices, int threads) {
  const std::size_t n = vertices.size();
  const std::size_t slices = threads > 1 && n >= 65536 ? static_cast<std::size_t>(threads) : 1;
  std::vector<char> finite(slices);
  ParallelFor(threads, slices, [&](std::size_t t) {
    const auto from = vertices.begin() + static_cast<std::ptrdiff_t>(n * t / slices);
    const auto to = vertices.begin() + static_cast<std::ptrdiff_t>(n * (t + 1) / slices);
    finite[t] = std::all_of(from, to, [](const Vec3f& v) { return IsFinite(v); });
  });
  return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

// The normals of a mesh with a vertex that is not finite, on one thread: a
// face that uses one adds nothing, since its NaN would spoil the normals of
// its finite neighbours. Apart from the common case, which needs no look
// at the corners.
void FiniteFaceNormals(const FlatList<Vec3f>& vertices, const IndexLists& polygons,
                       FlatList<Vec3f>* normals) {
  normals->assign(vertices.size(), Vec3f::zero());
  const int* entries = polygons.entries().data();
  for (std::size_t q = 0; q < polygons.size(); ++q) {
    const int* b = entries + polygons.offset(q);
    const int* e = entries + polygons.offset(q + 1);
    Vec3f n;
    if (!FaceNormal(vertices, b, e, &n)) continue;
    const bool finite =
        std::all_of(b, e, [&](int k) { return IsFinite(vertices[static_cast<std::size_t>(k)]); });
    if (!finite) continue;
    for (const int* k = b; k < e; ++k) (*normals)[static_cast<std::size_t>(*k)] += n;
  }
  for (Vec3f& n : *normals) n = Normalize(n);
}

}  // namespace

Mesh::Mesh() : _cur_mtl(-1) {
  _bb.min = Vec3f::zero();
  _bb.max = Vec3f::zero();
}

void Mesh::AddVertex(const Vec3f& v) {
  _vertices.push_back(v);
  _bb(v);
}

void Mesh::AddTextureVertex(const Vec3f& v) { _texture_vertices.push_back(v); }

void Mesh::AddPolygon(const std::vector<int>& p, const std::vector<int>& pt) {
  if (_material_runs.empty() || _material_runs.back().material != _cur_mtl)
    _material_runs.push_back(MaterialRun{_polygons.size(), _cur_mtl});
  _polygons.push_back(p);
  for (std::size_t j = 0; j < p.size(); ++j) _polygons_tex.push_back(j < pt.size() ? pt[j] : -1);
  if (!_polygons_normal.empty()) _polygons_normal.resize(_polygons.entries().size(), -1);
}

void Mesh::SetColor(std::size_t vertex_idx, const Vec3f& color) {
  if (_colors.size() < _vertices.size())
    _colors.resize(_vertices.size(), Vec3f::makeVec(-1, -1, -1));
  if (vertex_idx < _colors.size()) _colors[vertex_idx] = color;
}

namespace {

void ExtendRuns(std::vector<MaterialRun>* runs, std::size_t first, int material) {
  if (runs->empty() || runs->back().material != material)
    runs->push_back(MaterialRun{first, material});
}

}  // namespace

void Mesh::AddLine(const std::vector<int>& vertices) {
  ExtendRuns(&_line_material_runs, _lines.size(), _cur_mtl);
  _lines.push_back(vertices);
}

void Mesh::AddPoints(const std::vector<int>& vertices) {
  if (vertices.empty()) return;
  ExtendRuns(&_point_material_runs, _points.size(), _cur_mtl);
  _points.insert(_points.end(), vertices.begin(), vertices.end());
}

void Mesh::new_material(int /*material_idx*/, const std::string& name) {
  _materials.push_back(Material(name));
}

void Mesh::set_cur_material(const std::string& name) {
  for (int i = 0; i < num_materials(); ++i)
    if (_materials[static_cast<std::size_t>(i)].name() == name) _cur_mtl = i;
}

void Mesh::set_cur_material(int cur_mtl) { _cur_mtl = cur_mtl; }

void Mesh::set_ambient(int material_idx, const Vec3f& ambient) {
  if (HasMaterial(material_idx))
    _materials[static_cast<std::size_t>(material_idx)].set_ambient(ambient);
}

void Mesh::set_diffuse(int material_idx, const Vec3f& diffuse) {
  if (HasMaterial(material_idx))
    _materials[static_cast<std::size_t>(material_idx)].set_diffuse(diffuse);
}

void Mesh::set_kd(int material_idx, const Vec3f& kd) {
  if (HasMaterial(material_idx)) _materials[static_cast<std::size_t>(material_idx)].set_kd(kd);
}

void Mesh::set_specular(int material_idx, const Vec3f& specular) {
  if (HasMaterial(material_idx))
    _materials[static_cast<std::size_t>(material_idx)].set_specular(specular);
}

void Mesh::set_specular_coeff(int material_idx, const float& coeff) {
  if (HasMaterial(material_idx))
    _materials[static_cast<std::size_t>(material_idx)].set_specular_coeff(coeff);
}

void Mesh::set_texture(int material_idx, const std::string& texture) {
  if (HasMaterial(material_idx))
    _materials[static_cast<std::size_t>(material_idx)].set_texture(texture);
}

void Mesh::KeepPolygons(const std::vector<bool>& keep) {
  const std::vector<MaterialRun> runs = std::move(_material_runs);
  _material_runs.clear();
  std::size_t kept = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : _polygons.size();
    for (std::size_t i = runs[r].first; i < end; ++i) {
      if (!keep[i]) continue;
      if (_material_runs.empty() || _material_runs.back().material != runs[r].material)
        _material_runs.push_back(MaterialRun{kept, runs[r].material});
      ++kept;
    }
  }
  _polygons.keep_only(keep, _polygons_tex.empty() ? nullptr : &_polygons_tex,
                      _polygons_normal.empty() ? nullptr : &_polygons_normal);
}

void Mesh::DropDanglingTextureIndices() {
  const int n = static_cast<int>(_texture_vertices.size());
  if (n == 0) FlatList<int>().swap(_polygons_tex);
  for (int& t : _polygons_tex)
    if (t < 0 || t >= n) t = -1;
}

int Mesh::polygon2material(int polygon_idx) const {
  if (polygon_idx < 0 || static_cast<std::size_t>(polygon_idx) >= _polygons.size()) return -1;
  const auto after = std::upper_bound(
      _material_runs.begin(), _material_runs.end(), static_cast<std::size_t>(polygon_idx),
      [](std::size_t i, const MaterialRun& run) { return i < run.first; });
  return after == _material_runs.begin() ? -1 : (after - 1)->material;
}

const Material& Mesh::material(int i) const {
  static const Material no_material;
  return HasMaterial(i) ? _materials[static_cast<std::size_t>(i)] : no_material;
}

Material& Mesh::material(int i) {
  static Material no_material;
  if (HasMaterial(i)) return _materials[static_cast<std::size_t>(i)];
  no_material = Material();
  return no_material;
}

namespace {

// The threads a pass over n elements takes by default: one for few.
int ThreadsFor(std::size_t n) { return n < 65536 ? 1 : HardwareThreads(); }

// Runs job(from, to) over [0, n) in blocks, side by side.
template <typename Job>
void InBlocks(int threads, std::size_t n, const Job& job) {
  const std::size_t block = std::size_t(1) << 15;
  ParallelFor(threads, (n + block - 1) / block,
              [&](std::size_t b) { job(b * block, std::min(n, (b + 1) * block)); });
}

}  // namespace

void Mesh::NormalizeNormalVectors() { NormalizeNormalVectors(ThreadsFor(_normal_vectors.size())); }

void Mesh::NormalizeNormalVectors(int threads) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  InBlocks(threads, _normal_vectors.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Vec3f& v = _normal_vectors[i];
      // Over its largest component first: a huge or tiny vector keeps its
      // direction, where its squared length would overflow or vanish.
      const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
      const Vec3f scaled = Vec3f::makeVec(v[0] / largest, v[1] / largest, v[2] / largest);
      const Vec3f unit = largest > 0 && largest <= FLT_MAX ? Normalize(scaled) : v;
      v = largest > 0 && IsFinite(unit) ? unit : Vec3f::makeVec(nan, nan, nan);
    }
  });
}

bool Mesh::EveryCornerHasOwnNormal() const {
  return EveryCornerHasOwnNormal(ThreadsFor(_polygons_normal.size()));
}

bool Mesh::EveryCornerHasOwnNormal(int threads) const {
  if (_polygons_normal.empty() || _polygons_normal.size() != _polygons.entries().size())
    return false;
  std::atomic<bool> every{true};
  InBlocks(threads, _polygons_normal.size(), [&](std::size_t from, std::size_t to) {
    const bool all = std::all_of(
        _polygons_normal.begin() + static_cast<std::ptrdiff_t>(from),
        _polygons_normal.begin() + static_cast<std::ptrdiff_t>(to),
        [&](int k) { return k >= 0 && IsFinite(_normal_vectors[static_cast<std::size_t>(k)]); });
    if (!all) every.store(false, std::memory_order_relaxed);
  });
  return every.load();
}

Vec3f Mesh::face_normal(std::size_t polygon_idx) const {
  const int* entries = _polygons.entries().data();
  const int* b = entries + _polygons.offset(polygon_idx);
  const int* e = entries + _polygons.offset(polygon_idx + 1);
  const Vec3f up = Vec3f::makeVec(0, 0, 1);
  for (const int* k = b; k < e; ++k)
    if (*k < 0 || static_cast<std::size_t>(*k) >= _vertices.size()) return up;
  const Vec3f n = Normalize(NewellNormal(_vertices, b, e));
  return IsFinite(n) ? n : up;
}

void Mesh::compute_normals() { compute_normals(_polygons.size() < 65536 ? 1 : HardwareThreads()); }

// Each face normal is added to its corners while the polygons are walked in
// order, which gives every vertex the sum of its faces in ascending polygon
// order, starting from zero.
void Mesh::compute_normals(int threads) {
  if (_polygons.empty()) {  // a point cloud, lines: nothing is lit
    FlatList<Vec3f>().swap(_normals);
    return;
  }
  if (!AllFinite(_vertices, threads)) {
    FiniteFaceNormals(_vertices, _polygons, &_normals);
    return;
  }
  const std::size_t nv = _vertices.size();
  if (nv > _normals.capacity()) _normals.clear();  // the old normals need no copy
  ReserveFaultedIn(&_normals, nv, threads);
  const int* entries = _polygons.entries().data();
  const IndexLists& polygons = _polygons;
  const std::size_t np = _polygons.size();
  // Adds the face normals of polygons [from, to) to all their corners.
  const std::size_t* offsets = polygons.offsets().data();
  auto add_faces = [&](std::size_t from, std::size_t to) {
    Vec3f* normals = _normals.data();
    for (std::size_t q = from; q < to; ++q) {
      const int* b = entries + offsets[q];
      const int* e = entries + offsets[q + 1];
      Vec3f n;
      if (!FaceNormal(_vertices, b, e, &n)) continue;
      for (const int* k = b; k < e; ++k) normals[static_cast<std::size_t>(*k)] += n;
    }
  };
  if (threads <= 1 || nv == 0 || np == 0) {
    _normals.assign(nv, Vec3f::zero());
    add_faces(0, np);
    for (Vec3f& n : _normals) n = Normalize(n);
    return;
  }

  // With threads, every vertex has one owner, by index range, and only the
  // owner adds to it, walking the polygons in order and taking the face
  // normals of those that touch its range. Polygons lie mostly near their
  // vertices: the range of vertex indices of each run of polygons lets an
  // owner pass over the runs that cannot touch it. Every sum still runs in
  // ascending polygon order and comes out bit for bit as above.
  const std::size_t run = 4096;
  const std::size_t runs = (np + run - 1) / run;
  std::vector<std::pair<long long, long long>> reach(runs);
  ParallelFor(threads, static_cast<std::size_t>(threads), [&](std::size_t t) {
    for (std::size_t r = runs * t / static_cast<std::size_t>(threads);
         r < runs * (t + 1) / static_cast<std::size_t>(threads); ++r) {
      // In ints, which the compiler reads several at a time.
      int lo = INT_MAX;
      int hi = INT_MIN;
      const std::size_t end = polygons.offset(std::min(np, (r + 1) * run));
      for (std::size_t k = polygons.offset(r * run); k < end; ++k) {
        lo = std::min(lo, entries[k]);
        hi = std::max(hi, entries[k]);
      }
      reach[r] = {lo, hi};
    }
  });
  const std::size_t owners = static_cast<std::size_t>(threads);
  const std::size_t span = (nv + owners - 1) / owners;
  _normals.resize(nv);  // each owner starts its own from zero
  ParallelFor(threads, owners, [&](std::size_t owner) {
    const std::size_t lo = owner * span;
    if (lo >= nv) return;
    const std::size_t width = std::min(span, nv - lo);
    std::fill_n(_normals.begin() + static_cast<std::ptrdiff_t>(lo), width, Vec3f::zero());
    auto mine = [&](int k) {
      return static_cast<std::size_t>(static_cast<long long>(k) - static_cast<long long>(lo)) <
             width;
    };
    for (std::size_t r = 0; r < runs; ++r) {
      const std::size_t first = r * run;
      const std::size_t last = std::min(np, first + run);
      if (reach[r].second < static_cast<long long>(lo) ||
          reach[r].first >= static_cast<long long>(lo + width))
        continue;
      // A run of this owner's alone, as most are, needs no check per corner.
      if (mine(static_cast<int>(reach[r].first)) && mine(static_cast<int>(reach[r].second))) {
        add_faces(first, last);
        continue;
      }
      for (std::size_t q = first; q < last; ++q) {
        const int* b = entries + polygons.offset(q);
        const int* e = entries + polygons.offset(q + 1);
        bool touches = false;
        for (const int* k = b; k < e; ++k) touches |= mine(*k);
        if (!touches) continue;
        Vec3f n;
        if (!FaceNormal(_vertices, b, e, &n)) continue;
        for (const int* k = b; k < e; ++k)
          if (mine(*k)) _normals[static_cast<std::size_t>(*k)] += n;
      }
    }
    for (std::size_t i = lo; i < lo + width; ++i) _normals[i] = Normalize(_normals[i]);
  });
}

BoundingBox ViewBox(const FlatList<Vec3f>& vertices) {
  BoundingBox box = {Vec3f::zero(), Vec3f::zero()};
  bool any = false;
  for (const Vec3f& v : vertices) {
    if (!IsFinite(v)) continue;
    if (!any) box = {v, v};
    box(v);
    any = true;
  }
  if (box.xdim() == 0 && box.ydim() == 0 && box.zdim() == 0) {
    const Vec3f half = Vec3f::makeVec(0.5f, 0.5f, 0.5f);
    box = {box.min - half, box.min + half};
  }
  return box;
}
