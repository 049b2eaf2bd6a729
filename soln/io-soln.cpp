#include "io-soln.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "obj-scan.h"
#include "parallel.h"
#include "reserve.h"

using objscan::Classify;
using objscan::FileBytes;
using objscan::FirstToken;
using objscan::LineKind;
using objscan::Lines;
using objscan::ResolveIndex;
using objscan::Values;

namespace {

// The directory part of a path: before the last slash, or else before the
// first backslash; "." when there is neither.
std::string Dir(const std::string& fn) {
  std::size_t i = fn.rfind('/');
  if (i == std::string::npos) i = fn.find('\\');
  if (i == std::string::npos) return ".";
  return fn.substr(0, i);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

float ToFloat(const char* b, const char* e) { return static_cast<float>(objscan::Atof(b, e)); }

Vec3f ThreeFloats(const char* values_at, const char* e, const char* limit) {
  float c[3];
  objscan::ThreeFloats(values_at, e, limit, c);
  return Vec3f::makeVec(c[0], c[1], c[2]);
}

// Devices and FIFOs never end (/dev/zero) or block (/dev/stdin): a library
// a model names is only read when it is a plain file.
bool IsRegularFile(const std::string& fn) {
  struct stat st;
  return ::stat(fn.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ParseMaterial(const std::string& fn, Mesh& mesh) {
  if (!IsRegularFile(fn)) return;
  const std::string dir = Dir(fn);
  const FileBytes file(fn);
  const char* limit = file.data() + file.size();
  Lines lines(file.data(), limit);
  int cur = -1;  // no material before the library's first newmtl
  const char* b;
  const char* e;
  while (lines.Next(&b, &e)) {
    if (b == e) continue;
    const char* at;
    const std::string_view t = FirstToken(b, e, &at);
    Values values(at, e);
    const char* vb = at;
    const char* ve = at;
    const bool has_value = values.Next(&vb, &ve) && vb < ve;
    if (t == "newmtl") {
      if (!has_value) continue;
      cur = mesh.num_materials();
      mesh.new_material(cur, std::string(vb, ve));
    } else if (cur < 0) {
      continue;
    } else if (t == "Ka") {
      mesh.set_ambient(cur, ThreeFloats(at, e, limit));
    } else if (t == "Kd") {
      mesh.set_diffuse(cur, ThreeFloats(at, e, limit));
    } else if (t == "Ks") {
      mesh.set_specular(cur, ThreeFloats(at, e, limit));
    } else if (t == "Ns") {
      if (has_value) mesh.set_specular_coeff(cur, ToFloat(vb, ve));
    } else if (t == "map_Ka" || t == "map_Kd") {
      if (has_value) mesh.set_texture(cur, JoinPath(dir, std::string(vb, ve)));
    }
  }
}

// A library read once per model: reading it only ever appends the same
// materials, so a library named again is appended from memory. A model that
// names a big library (itself, say) on every line costs no more than once.
class Libraries {
 public:
  void Read(const std::string& fn, Mesh& mesh) {
    for (const Library& l : _read) {
      if (l.path != fn) continue;
      for (const Material& m : l.materials) {
        const int i = mesh.num_materials();
        mesh.new_material(i, m.name());
        mesh.set_ambient(i, m.ambient());
        mesh.set_diffuse(i, m.diffuse());
        mesh.set_specular(i, m.specular());
        mesh.set_specular_coeff(i, m.specular_coeff());
        mesh.set_texture(i, m.texture());
      }
      return;
    }
    const int first = mesh.num_materials();
    ParseMaterial(fn, mesh);
    Library l{fn, {}};
    for (int i = first; i < mesh.num_materials(); ++i) l.materials.push_back(mesh.material(i));
    _read.push_back(std::move(l));
  }

 private:
  struct Library {
    std::string path;
    std::vector<Material> materials;
  };
  std::vector<Library> _read;
};

void PrintUnknown(std::string_view type, long long line) {
  std::cout << "Unknown type " << type << " on line " << line << std::endl;
}

// A "mtllib" or "usemtl" line met in a chunk whose place in the file is not
// known yet; polygon is the chunk's polygon count at that point.
struct MaterialEvent {
  bool library;
  std::size_t polygon;
  std::string operand;
};

struct UnknownLine {
  std::string type;
  long long line;  // counted from the chunk's start
};

// A relative index whose target depends on what came before the chunk:
// entry is its place in the chunk's list, local the chunk's count plus k.
struct RelativeIndex {
  std::size_t entry;
  long long local;
};

// The box of a chunk's vertices folded from its first vertex on, and per
// component whether a NaN came by. Folding the mesh's box over the vertices
// one by one gives the same as folding it with this one summary: after a
// NaN the fold no longer depends on where it started, and without one the
// fold keeps the start only where it lies below (above) every vertex.
struct BoxSummary {
  bool any = false;
  bool nan[3] = {false, false, false};
  BoundingBox box;

  void Add(const Vec3f& v) {
    if (!any) {
      box.min = v;
      box.max = v;
      any = true;
    } else {
      box(v);
    }
    for (int i = 0; i < 3; ++i) nan[i] = nan[i] || std::isnan(v[i]);
  }

  void FoldInto(BoundingBox* bb) const {
    if (!any) return;
    for (int i = 0; i < 3; ++i) {
      if (nan[i]) {
        bb->min[i] = box.min[i];
        bb->max[i] = box.max[i];
      } else {
        bb->min[i] = bb->min[i] < box.min[i] ? bb->min[i] : box.min[i];
        bb->max[i] = bb->max[i] > box.max[i] ? bb->max[i] : box.max[i];
      }
    }
  }
};

// One piece of the model file, from a line start to a line start, read on
// its own. The first piece reads straight into the mesh (its counts are the
// mesh's, its materials and messages take effect at once); the others keep
// their own lists, joined in file order afterwards.
struct Chunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* limit = nullptr;  // the file's end: numbers may be read in blocks up to there
  std::vector<Vec3f> vertices;
  std::vector<Vec3f> texture_vertices;
  std::vector<int> entries;
  std::vector<int> tex_entries;
  std::vector<std::size_t> ends;      // end of each polygon in entries
  std::vector<std::size_t> tex_ends;  // first chunk only: the mesh's own
  std::vector<int> materials;         // first chunk only
  std::vector<RelativeIndex> relative_v;
  std::vector<RelativeIndex> relative_t;
  std::vector<MaterialEvent> events;
  std::vector<UnknownLine> unknown;
  long long lines = 0;
  BoundingBox box;  // first chunk only
  BoxSummary summary;
};

// Statement counts of a piece of text, estimated from a few samples spread
// over it, to size the lists before reading.
struct Estimate {
  std::size_t vertices = 0;
  std::size_t texture_vertices = 0;
  std::size_t polygons = 0;
  std::size_t corners = 0;
};

Estimate EstimateCounts(const char* b, const char* e, int windows) {
  const std::size_t size = static_cast<std::size_t>(e - b);
  const std::size_t window = 4096;
  double v = 0, vt = 0, f = 0, corners = 0, bytes = 0;
  if (size <= window * static_cast<std::size_t>(windows)) windows = 1;
  for (int w = 0; w < windows; ++w) {
    const char* s = b + size / static_cast<std::size_t>(windows) * static_cast<std::size_t>(w);
    if (s > b) {
      const void* nl = std::memchr(s - 1, '\n', static_cast<std::size_t>(e - s + 1));
      s = nl ? static_cast<const char*>(nl) + 1 : e;
    }
    const char* stop = windows == 1 ? e : s + std::min(window, static_cast<std::size_t>(e - s));
    while (s < stop) {
      const void* nl = std::memchr(s, '\n', static_cast<std::size_t>(e - s));
      const char* le = nl ? static_cast<const char*>(nl) : e;
      bytes += static_cast<double>(le - s) + 1;
      const char* p = s;
      while (p < le && objscan::IsBlank(*p)) ++p;
      if (le - p >= 2 && p[0] == 'v' && objscan::IsSpace(p[1])) {
        ++v;
      } else if (le - p >= 2 && p[0] == 'v' && p[1] == 't') {
        ++vt;
      } else if (le - p >= 2 && p[0] == 'f' && objscan::IsSpace(p[1])) {
        ++f;
        for (const char* q = p + 1; q + 1 < le; ++q)
          if (objscan::IsSpace(*q) && !objscan::IsSpace(q[1])) ++corners;
      }
      s = le < e ? le + 1 : e;
    }
  }
  Estimate est;
  if (bytes <= 0) return est;
  const double scale = static_cast<double>(size) / bytes * 1.1;
  est.vertices = static_cast<std::size_t>(v * scale) + 16;
  est.texture_vertices = static_cast<std::size_t>(vt * scale) + 16;
  est.polygons = static_cast<std::size_t>(f * scale) + 16;
  est.corners = static_cast<std::size_t>(corners * scale) + 64;
  return est;
}

void Reserve(Chunk* c, const Estimate& est, bool direct) {
  ReserveHuge(&c->vertices, c->vertices.size() + est.vertices);
  ReserveHuge(&c->texture_vertices, c->texture_vertices.size() + est.texture_vertices);
  ReserveHuge(&c->entries, c->entries.size() + est.corners);
  ReserveHuge(&c->tex_entries, c->tex_entries.size() + est.corners);
  ReserveHuge(&c->ends, c->ends.size() + est.polygons);
  if (!direct) return;
  ReserveHuge(&c->tex_ends, c->tex_ends.size() + est.polygons);
  ReserveHuge(&c->materials, c->materials.size() + est.polygons);
}

// Appends to a vector through a plain pointer: the vector is grown a step
// ahead of the writes (by doubling its capacity when the estimate falls
// short) and cut to what was written by Finish. The reading loop then never
// calls into the vector's own growth code, and memory is touched only as it
// is filled.
template <typename T>
class Appender {
 public:
  explicit Appender(std::vector<T>* v) : _v(v), _data(v->data()), _n(v->size()), _room(v->size()) {}

  void push_back(const T& x) {
    if (_n == _room) Grow();
    _data[_n++] = x;
  }
  std::size_t size() const { return _n; }
  void Finish() { _v->resize(_n); }

 private:
  void Grow() {
    const std::size_t want = _n + kStep;
    if (want > _v->capacity()) ReserveHuge(_v, std::max(want, 2 * _v->capacity()));
    _v->resize(want);
    _data = _v->data();
    _room = want;
  }

  static constexpr std::size_t kStep = 16384;
  std::vector<T>* _v;
  T* _data;
  std::size_t _n;
  std::size_t _room;
};

// Reads the lines of one chunk. live is the mesh for the first chunk, which
// reads into it directly, and null for the others.
void ParseChunk(Chunk* c, Mesh* live, const std::string& dir, Libraries* libraries) {
  const bool direct = live != nullptr;
  Appender<Vec3f> vertices(&c->vertices);
  Appender<Vec3f> texture_vertices(&c->texture_vertices);
  Appender<int> entries(&c->entries);
  Appender<int> tex_entries(&c->tex_entries);
  Appender<std::size_t> ends(&c->ends);
  Appender<std::size_t> tex_ends(&c->tex_ends);
  Appender<int> materials(&c->materials);
  Lines lines(c->begin, c->end);
  const void* first_l = c->begin < c->end
                            ? std::memchr(c->begin, 'l', static_cast<std::size_t>(c->end - c->begin))
                            : nullptr;
  const char* next_l = first_l ? static_cast<const char*>(first_l) : c->end;
  const char* b;
  const char* e;
  while (lines.Next(&b, &e)) {
    ++c->lines;
    if (b == e) continue;
    std::string_view t;
    const char* at = e;
    switch (Classify(b, e, c->end, &next_l, &t, &at)) {
      case LineKind::kLibrary:
        if (e - b > 7) {
          std::string operand(b + 7, e);
          if (direct)
            libraries->Read(JoinPath(dir, operand), *live);
          else
            c->events.push_back(MaterialEvent{true, ends.size(), std::move(operand)});
        }
        break;
      case LineKind::kUseMaterial:
        if (e - b > 7) {
          std::string operand(b + 7, e);
          if (direct)
            live->set_cur_material(operand);
          else
            c->events.push_back(MaterialEvent{false, ends.size(), std::move(operand)});
        }
        break;
      case LineKind::kIgnored:
        break;
      case LineKind::kVertex: {
        const Vec3f v = ThreeFloats(at, e, c->limit);
        vertices.push_back(v);
        if (direct)
          c->box(v);
        else
          c->summary.Add(v);
        break;
      }
      case LineKind::kTextureVertex:
        texture_vertices.push_back(ThreeFloats(at, e, c->limit));
        break;
      case LineKind::kFace: {
        const long long nv = static_cast<long long>(vertices.size());
        const long long nvt = static_cast<long long>(texture_vertices.size());
        objscan::ForEachCorner(at, e, c->limit, [&](long long vi, long long ti) {
          if (vi < 0 && !direct) {
            c->relative_v.push_back(RelativeIndex{entries.size(), nv + vi});
            entries.push_back(-1);
          } else {
            entries.push_back(ResolveIndex(vi, nv));
          }
          if (ti < 0 && !direct) {
            c->relative_t.push_back(RelativeIndex{tex_entries.size(), nvt + ti});
            tex_entries.push_back(-1);
          } else {
            tex_entries.push_back(ti != 0 ? ResolveIndex(ti, nvt) : -1);
          }
        });
        ends.push_back(entries.size());
        if (direct) {
          tex_ends.push_back(tex_entries.size());
          materials.push_back(live->cur_material());
        }
        break;
      }
      case LineKind::kUnknown:
        if (direct)
          PrintUnknown(t, c->lines);
        else
          c->unknown.push_back(UnknownLine{std::string(t), c->lines});
        break;
    }
  }
  vertices.Finish();
  texture_vertices.Finish();
  entries.Finish();
  tex_entries.Finish();
  ends.Finish();
  tex_ends.Finish();
  materials.Finish();
}

template <typename T>
void Release(std::vector<T>* v) {
  std::vector<T>().swap(*v);
}

// Appends a later chunk to the mesh, in file order: its materials and
// messages take effect now, its relative indices get their targets.
void Join(Chunk* c, long long line_base, const std::string& dir, Libraries* libraries, Mesh& mesh) {
  std::vector<int>& p2m = mesh.mutable_polygon2material();
  std::size_t p = 0;
  for (const MaterialEvent& ev : c->events) {
    p2m.insert(p2m.end(), ev.polygon - p, mesh.cur_material());
    p = ev.polygon;
    if (ev.library)
      libraries->Read(JoinPath(dir, ev.operand), mesh);
    else
      mesh.set_cur_material(ev.operand);
  }
  p2m.insert(p2m.end(), c->ends.size() - p, mesh.cur_material());
  for (const UnknownLine& u : c->unknown) PrintUnknown(u.type, line_base + u.line);

  std::vector<Vec3f>& vertices = mesh.mutable_vertices();
  const long long nv_base = static_cast<long long>(vertices.size());
  vertices.insert(vertices.end(), c->vertices.begin(), c->vertices.end());
  Release(&c->vertices);
  c->summary.FoldInto(&mesh.mutable_bb());
  std::vector<Vec3f>& texture_vertices = mesh.mutable_texture_vertices();
  const long long nvt_base = static_cast<long long>(texture_vertices.size());
  texture_vertices.insert(texture_vertices.end(), c->texture_vertices.begin(), c->texture_vertices.end());
  Release(&c->texture_vertices);

  auto append = [](IndexLists& lists, std::vector<int>* entries, const std::vector<RelativeIndex>& relative,
                   long long base, const std::vector<std::size_t>& ends) {
    std::vector<int>& all = lists.entries();
    const std::size_t entry_base = all.size();
    all.insert(all.end(), entries->begin(), entries->end());
    Release(entries);
    for (const RelativeIndex& r : relative) {
      const long long i = base + r.local;
      all[entry_base + r.entry] = i >= 0 ? static_cast<int>(i) : -1;
    }
    std::vector<std::size_t>& offsets = lists.offsets();
    const std::size_t at = offsets.size();
    offsets.resize(at + ends.size());
    for (std::size_t j = 0; j < ends.size(); ++j) offsets[at + j] = entry_base + ends[j];
  };
  append(mesh.mutable_polygons(), &c->entries, c->relative_v, nv_base, c->ends);
  append(mesh.mutable_polygons_tex(), &c->tex_entries, c->relative_t, nvt_base, c->ends);
  Release(&c->ends);
  Release(&c->relative_v);
  Release(&c->relative_t);
}

// Runs job(begin, end) over [0, n) cut into pieces of at least a million,
// side by side.
template <typename Job>
void ForEachPiece(std::size_t n, int threads, const Job& job) {
  const std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), n >> 20));
  ParallelFor(threads, pieces, [&](std::size_t i) { job(n / pieces * i, i + 1 == pieces ? n : n / pieces * (i + 1)); });
}

// Whether an entry from first on names no vertex (is outside [0, nv)).
bool AnyOutside(const std::vector<int>& entries, std::size_t first, long long nv, int threads) {
  std::atomic<bool> any(false);
  const unsigned limit = static_cast<unsigned>(nv);
  ForEachPiece(entries.size() - first, threads, [&](std::size_t b, std::size_t e) {
    bool outside = false;
    for (std::size_t k = first + b; k < first + e; ++k) outside |= static_cast<unsigned>(entries[k]) >= limit;
    if (outside) any = true;
  });
  return any;
}

}  // namespace

void ParseObj(const std::string& fn, Mesh& mesh) { ParseObj(fn, mesh, ObjReadOptions()); }

void ParseObj(const std::string& fn, Mesh& mesh, const ObjReadOptions& options) {
  const std::string dir = Dir(fn);
  const FileBytes file(fn);
  const char* data = file.data();
  const std::size_t size = file.size();
  const int threads = options.threads > 0 ? options.threads : HardwareThreads();

  // Chunks start at line starts; near enough to equal sizes, a few per
  // thread so that a slow stretch of the file does not hold up the rest.
  std::size_t count = 1;
  if (options.chunk_bytes > 0) {
    count = std::max<std::size_t>(1, (size + options.chunk_bytes - 1) / options.chunk_bytes);
  } else if (threads > 1 && size >= (std::size_t(4) << 20)) {
    count = std::min<std::size_t>(static_cast<std::size_t>(threads) * 4, size >> 20);
  }
  std::vector<Chunk> chunks(count);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    chunks[i].begin = data + start;
    std::size_t next = size;
    if (i + 1 < count) {
      const std::size_t nominal = std::max(start, size / count * (i + 1));
      if (nominal > 0 && nominal < size) {
        const void* nl = std::memchr(data + nominal - 1, '\n', size - nominal + 1);
        next = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : size;
      }
      next = std::max(next, start);
    }
    chunks[i].end = data + next;
    chunks[i].limit = data + size;
    start = next;
  }

  Libraries libraries;
  const std::size_t first_polygon = mesh.polygons().size();
  Chunk& first = chunks[0];
  first.vertices.swap(mesh.mutable_vertices());
  first.texture_vertices.swap(mesh.mutable_texture_vertices());
  first.entries.swap(mesh.mutable_polygons().entries());
  first.ends.swap(mesh.mutable_polygons().offsets());
  first.tex_entries.swap(mesh.mutable_polygons_tex().entries());
  first.tex_ends.swap(mesh.mutable_polygons_tex().offsets());
  first.materials.swap(mesh.mutable_polygon2material());
  first.box = mesh.bb();

  if (size > 0) {
    // The first chunk's lists become the mesh's, so they are sized for all.
    Reserve(&first, EstimateCounts(data, data + size, 32), true);
    ParallelFor(threads, count, [&](std::size_t i) {
      Chunk& c = chunks[i];
      if (i == 0) {
        ParseChunk(&c, &mesh, dir, &libraries);
      } else if (c.begin < c.end) {
        Reserve(&c, EstimateCounts(c.begin, c.end, 8), false);
        ParseChunk(&c, nullptr, dir, nullptr);
      }
    });
  }

  first.vertices.swap(mesh.mutable_vertices());
  first.texture_vertices.swap(mesh.mutable_texture_vertices());
  first.entries.swap(mesh.mutable_polygons().entries());
  first.ends.swap(mesh.mutable_polygons().offsets());
  first.tex_entries.swap(mesh.mutable_polygons_tex().entries());
  first.tex_ends.swap(mesh.mutable_polygons_tex().offsets());
  first.materials.swap(mesh.mutable_polygon2material());
  mesh.mutable_bb() = first.box;

  std::vector<std::size_t> polygon_base(count + 1, first_polygon);
  std::vector<long long> line_base(count + 1, 0);
  polygon_base[1] = mesh.polygons().size();
  line_base[1] = first.lines;
  for (std::size_t i = 1; i < count; ++i) {
    polygon_base[i + 1] = polygon_base[i] + chunks[i].ends.size();
    line_base[i + 1] = line_base[i] + chunks[i].lines;
    Join(&chunks[i], line_base[i], dir, &libraries, mesh);
  }

  // A face that names no vertex once the whole file is read is left out and
  // reported, in file order, with the first such corner.
  const long long nv = static_cast<long long>(mesh.vertices().size());
  const IndexLists& polygons = mesh.polygons();
  std::vector<std::size_t> bad;
  std::vector<std::size_t> bad_corner;
  if (AnyOutside(polygons.entries(), polygons.offsets()[first_polygon], nv, threads)) {
    for (std::size_t q = first_polygon; q < polygons.size(); ++q) {
      const IndexLists::List p = polygons[q];
      for (std::size_t j = 0; j < p.size(); ++j) {
        if (p[j] < 0 || p[j] >= nv) {
          bad.push_back(q);
          bad_corner.push_back(j);
          break;
        }
      }
    }
  }
  if (!bad.empty()) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count && k < bad.size(); ++i) {
      if (bad[k] >= polygon_base[i + 1]) continue;
      Lines lines(chunks[i].begin, chunks[i].end);
      const void* first_l = chunks[i].begin < chunks[i].end
                                ? std::memchr(chunks[i].begin, 'l',
                                              static_cast<std::size_t>(chunks[i].end - chunks[i].begin))
                                : nullptr;
      const char* next_l = first_l ? static_cast<const char*>(first_l) : chunks[i].end;
      long long line = line_base[i];
      std::size_t polygon = polygon_base[i];
      const char* b;
      const char* e;
      while (k < bad.size() && bad[k] < polygon_base[i + 1] && lines.Next(&b, &e)) {
        ++line;
        if (b == e) continue;
        std::string_view t;
        const char* at = e;
        if (Classify(b, e, chunks[i].end, &next_l, &t, &at) != LineKind::kFace) continue;
        if (polygon++ != bad[k]) continue;
        Values values(at, e);
        const char* vb = at;
        const char* ve = at;
        for (std::size_t j = 0; j <= bad_corner[k]; ++j) values.Next(&vb, &ve);
        const char* slash = std::find(vb, ve, '/');
        std::cout << "Skipped face on line " << line << ": vertex index '" << std::string_view(vb, slash - vb)
                  << "' names no vertex" << std::endl;
        ++k;
      }
    }
    std::vector<bool> keep(polygons.size(), true);
    for (std::size_t q : bad) keep[q] = false;
    mesh.KeepPolygons(keep);
  }
  // What DropDanglingTextureIndices does, in pieces side by side.
  std::vector<int>& tex = mesh.mutable_polygons_tex().entries();
  const unsigned nvt = static_cast<unsigned>(mesh.texture_vertices().size());
  ForEachPiece(tex.size(), threads, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) tex[k] = static_cast<unsigned>(tex[k]) < nvt ? tex[k] : -1;
  });
}
