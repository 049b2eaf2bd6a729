// The reading of one chunk's statements into a worker's lists, the
// records it leaves for the join, and the copy of its lists into place.

#include "obj-chunk-read.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "printable.h"

void IgnoredLines::Append(const IgnoredLines& later, long long base) {
  for (const Entry& e : later._entries) Add(e.keyword, e.count, base + e.first);
}

std::vector<std::string> IgnoredLines::Summaries() const {
  std::vector<std::string> out;
  for (const Entry& e : _entries)
    out.push_back("Ignored " + std::to_string(e.count) + " '" + Printable(e.keyword) + "' line" +
                  (e.count == 1 ? "" : "s") + ", the first on line " + std::to_string(e.first) +
                  (e.keyword != "vn" ? ""
                   : e.count == 1    ? " (-n draws it)"
                                     : " (-n draws them)"));
  if (_spilled.count == 1)
    out.push_back("Ignored 1 more line of another keyword, on line " +
                  std::to_string(_spilled.first));
  else if (_spilled.count > 1)
    out.push_back("Ignored " + std::to_string(_spilled.count) +
                  " more lines of other keywords, the first on line " +
                  std::to_string(_spilled.first));
  return out;
}

void IgnoredLines::Add(std::string_view keyword, long long count, long long first) {
  keyword = keyword.substr(0, kMaxEchoedBytes + 1);  // still cut when echoed
  for (Entry& e : _entries) {
    if (e.keyword == keyword) {
      e.count += count;
      return;
    }
  }
  if (_entries.size() == kMaxKeywords)
    Spill(count, first);
  else
    _entries.push_back(Entry{std::string(keyword), count, first});
}

void IgnoredLines::Spill(long long count, long long first) {
  if (_spilled.count == 0) _spilled.first = first;
  _spilled.count += count;
}

void BoxSummary::Add(const Vec3f& v) {
  if (!any) {
    box.min = v;
    box.max = v;
    any = true;
  } else {
    box(v);
  }
  for (int i = 0; i < 3; ++i) nan[i] = nan[i] || std::isnan(v[i]);
}

void BoxSummary::FoldInto(BoundingBox* bb) const {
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

namespace {

// The most corners a face of the common form has: longer ones are rare
// and go the general way.
constexpr int kMaxCommonCorners = 16;

// Writes a worker's list afresh, over what it held, through a plain
// pointer. The list is grown a step ahead of the writes (its capacity
// doubled when its room falls short) and cut to what was written by
// Finish, so the reading loop never calls into the vector's own growth
// code. Its pages are faulted in as they are written: a chunk is mostly of
// one kind, and fills little of the room of the others.
template <typename T>
class Appender {
 public:
  explicit Appender(FlatList<T>* v) : _v(v), _data(v->data()), _n(0), _room(v->size()) {}

  void push_back(const T& x) {
    if (_n == _room) Grow(1);
    _data[_n++] = x;
  }
  // Room for n more elements, written through the pointer, then Commit(k)
  // of them.
  T* Room(std::size_t n) {
    if (_room - _n < n) Grow(n);
    return _data + _n;
  }
  void Commit(std::size_t k) { _n += k; }
  std::size_t size() const { return _n; }
  void Finish() { _v->resize(_n); }

 private:
  // Out of line, so that the writes, at every statement, stay small enough
  // to be inlined.
  __attribute__((noinline)) void Grow(std::size_t need) {
    const std::size_t want = std::max<std::size_t>(_n + need, 64);
    if (want > _v->capacity()) _v->reserve(std::max(want, 2 * _v->capacity()));
    _v->resize(_v->capacity());
    _data = _v->data();
    _room = _v->size();
  }

  FlatList<T>* _v;
  T* _data;
  std::size_t _n;
  std::size_t _room;
};

// Reads the statements of one chunk into a worker's lists, over what they
// held (the sink interface is described with ScanStatements); with
// normals, the "vn" lines and every corner's normal index too. A template
// argument, so that a reading without them looks for them at no statement.
template <bool normals>
class ReadSink {
 public:
  ReadSink(Scratch* w, ModelChunk* c)
      : _c(*c),
        _vertices(&w->vertices),
        _texture_vertices(&w->texture_vertices),
        _colors(&w->colors),
        _entries(&w->entries),
        _tex(&w->tex),
        _offsets(&w->offsets),
        _normal_vectors(&w->normal_vectors),
        _normals(&w->normals),
        _vertex_back(w->vertex_back),
        _texture_back(w->texture_back),
        _normal_back(w->normal_back) {
    _vertex_back.clear();
    _texture_back.clear();
    _normal_back.clear();
  }

  static constexpr bool keep_normals = normals;
  const char* limit = nullptr;  // the readable end of the text, for the number reading

  void Library(const std::string& name, long long line) {
    _c.events.push_back(MaterialEvent{true, polygons(), name, line, _c.points_or_lines.size()});
  }
  void UseMaterial(const std::string& name) {
    _c.events.push_back(MaterialEvent{false, polygons(), name, 0, _c.points_or_lines.size()});
  }
  void Vertex(const char* at, const char* e) {
    float c[6];
    if (objscan::SixFloats(at, e, limit, c)) {
      CommonColoredVertex(c);
      return;
    }
    objscan::ThreeFloats(at, e, limit, c);
    CommonVertex(c);
  }
  void TextureVertex(const char* at, const char* e) {
    float c[3];
    objscan::ThreeFloats(at, e, limit, c);
    CommonTextureVertex(c);
  }
  bool NormalVector(const char* at, const char* e) {
    if (!normals) return false;
    float c[3];
    objscan::ThreeFloats(at, e, limit, c);
    CommonNormalVector(c);
    return true;
  }
  void Face(const char* at, const char* e, long long) {
    const long long nv = static_cast<long long>(_vertices.size());
    const long long nvt = static_cast<long long>(_texture_vertices.size());
    const long long nvn = static_cast<long long>(_normal_vectors.size());
    objscan::ForEachCorner(at, e, [&](const objscan::Corner& k, const char*, const char*) {
      if (k.texture != 0 && !_tex_on) TexOn();
      if (_tex_on) _tex.push_back(k.texture != 0 ? TextureIndex(k.texture, nvt) : -1);
      if constexpr (normals) _normals.push_back(k.normal != 0 ? NormalIndex(k.normal, nvn) : -1);
      _entries.push_back(VertexIndex(k.vertex, nv));
    });
    _offsets.push_back(_entries.size());
  }
  // Only the vertex indices are kept; a bare "p" or "l" is no statement.
  void PointsOrLine(char keyword, const char* at, const char* e, long long) {
    std::vector<int>& entries = _c.points_or_line_entries;
    const std::size_t before = entries.size();
    const long long nv = static_cast<long long>(_vertices.size());
    objscan::ForEachCorner(at, e, [&](const objscan::Corner& k, const char*, const char*) {
      const long long vi = k.vertex;
      if (vi < 0) {
        _c.points_or_line_back.push_back(entries.size());
        entries.push_back(static_cast<int>(std::max<long long>(nv + vi, INT_MIN)));
      } else {
        entries.push_back(objscan::ResolveIndex(vi));
      }
    });
    if (entries.size() > before)
      _c.points_or_lines.push_back(::PointsOrLine{entries.size(), keyword == 'l'});
  }
  void Unknown(std::string_view t, long long line) { _c.ignored.Add(t, line); }

  void CommonVertex(const float c[3]) {
    const Vec3f v = Vec3f::makeVec(c[0], c[1], c[2]);
    _vertices.push_back(v);
    _c.box.Add(v);
    if (_colors_on) _colors.push_back(Vec3f::makeVec(-1, -1, -1));
  }
  // A colour component below 0 or not finite reads as 0 and makes the
  // colours 0 to 1; the others are kept for the choice between 0 to 1
  // and 0 to 255, which the whole model makes.
  void CommonColoredVertex(const float c[6]) {
    if (!_colors_on) ColorsOn();
    const Vec3f v = Vec3f::makeVec(c[0], c[1], c[2]);
    _vertices.push_back(v);
    _c.box.Add(v);
    float rgb[3];
    for (int i = 0; i < 3; ++i) {
      float x = c[3 + i];
      if (!(x >= 0 && x <= FLT_MAX)) {
        x = 0;
        _colors_not_bytes = true;
      }
      _colors_above_one |= x > 1;
      _colors_not_bytes |=
          !(x <= 255 && static_cast<float>(static_cast<int>(std::min(x, 255.f))) == x);
      rgb[i] = x;
    }
    _colors.push_back(Vec3f::makeVec(rgb[0], rgb[1], rgb[2]));
  }
  void CommonTextureVertex(const float c[3]) {
    _texture_vertices.push_back(Vec3f::makeVec(c[0], c[1], c[2]));
  }
  void CommonNormalVector(const float c[3]) {
    _normal_vectors.push_back(Vec3f::makeVec(c[0], c[1], c[2]));
  }

  // Straight into the lists; the corners count only when the whole line is
  // of the common form, whose indices never count back. Its fields have at
  // most 8 digits, so k - 1 is what ResolveIndex gives (-1 for 0), and the
  // largest index plus one of the range check is the largest k.
  bool CommonFace(const char** pp, const char* end) {
    int* v = _entries.Room(kMaxCommonCorners);
    int scratch[kMaxCommonCorners];
    int* t = _tex_on ? _tex.Room(kMaxCommonCorners) : scratch;
    int normal_scratch[kMaxCommonCorners];
    int* nrm = normals ? _normals.Room(kMaxCommonCorners) : normal_scratch;
    unsigned max_vertex = _max_vertex;
    unsigned max_texture = 0;
    const int n = objscan::CommonCorners(
        pp, end, limit, kMaxCommonCorners, [&](int k, const objscan::Corner& c) {
          v[k] = static_cast<int>(c.vertex) - 1;
          t[k] = static_cast<int>(c.texture) - 1;
          max_vertex = std::max(max_vertex, static_cast<unsigned>(v[k]));
          max_texture = std::max(max_texture, static_cast<unsigned>(c.texture));
          if constexpr (normals) nrm[k] = static_cast<int>(c.normal) - 1;
        });
    if (n < 0) return false;
    if (max_texture != 0 && !_tex_on) {
      TexOn();
      std::copy(scratch, scratch + n, _tex.Room(kMaxCommonCorners));
    }
    if constexpr (normals) _normals.Commit(static_cast<std::size_t>(n));
    _max_vertex = max_vertex;
    if (_tex_on) {
      _max_texture = std::max(_max_texture, max_texture);
      _tex.Commit(static_cast<std::size_t>(n));
    }
    _entries.Commit(static_cast<std::size_t>(n));
    _offsets.push_back(_entries.size());
    return true;
  }

  std::size_t polygons() const { return _offsets.size(); }

  void Finish() {
    _vertices.Finish();
    _texture_vertices.Finish();
    _colors.Finish();
    _entries.Finish();
    _tex.Finish();
    _offsets.Finish();
    _normal_vectors.Finish();
    _normals.Finish();
    _c.max_vertex = _max_vertex;
    _c.max_texture_plus_one = _max_texture;
    _c.colors = _colors_on;
    _c.colors_above_one = _colors_above_one;
    _c.colors_not_bytes = _colors_not_bytes;
  }

 private:
  // The first texture index: every corner before it gets -1.
  void TexOn() {
    _tex_on = true;
    const std::size_t before = _entries.size();
    std::fill_n(_tex.Room(before), before, -1);
    _tex.Commit(before);
  }
  // The first colour: every vertex before it gets none.
  void ColorsOn() {
    _colors_on = true;
    const std::size_t before = _vertices.size();
    std::fill_n(_colors.Room(before), before, Vec3f::makeVec(-1, -1, -1));
    _colors.Commit(before);
  }

  // Indices made 0-based against the counts so far. One that counts back
  // is held counted from the chunk's start and noted; the others are
  // tracked for the range check.
  int VertexIndex(long long k, long long count) {
    if (k < 0) {
      _vertex_back.push_back(_entries.size());
      return static_cast<int>(std::max<long long>(count + k, INT_MIN));
    }
    const int i = objscan::ResolveIndex(k);
    _max_vertex = std::max(_max_vertex, static_cast<unsigned>(i));
    return i;
  }
  int TextureIndex(long long k, long long count) {
    if (k < 0) {
      _texture_back.push_back(_tex.size());
      return static_cast<int>(std::max<long long>(count + k, INT_MIN));
    }
    const int i = objscan::ResolveIndex(k);
    _max_texture = std::max(_max_texture, static_cast<unsigned>(i) + 1u);
    return i;
  }
  int NormalIndex(long long k, long long count) {
    if (k < 0) {
      _normal_back.push_back(_normals.size());
      return static_cast<int>(std::max<long long>(count + k, INT_MIN));
    }
    return objscan::ResolveIndex(k);
  }

  ModelChunk& _c;
  Appender<Vec3f> _vertices;
  Appender<Vec3f> _texture_vertices;
  Appender<Vec3f> _colors;
  Appender<int> _entries;
  Appender<int> _tex;
  Appender<std::size_t> _offsets;
  Appender<Vec3f> _normal_vectors;
  Appender<int> _normals;
  std::vector<std::size_t>& _vertex_back;
  std::vector<std::size_t>& _texture_back;
  std::vector<std::size_t>& _normal_back;
  bool _tex_on = false;
  bool _colors_on = false;
  bool _colors_above_one = false;
  bool _colors_not_bytes = false;
  unsigned _max_vertex = 0;
  unsigned _max_texture = 0;
};

template <bool normals>
long long ReadAll(const objscan::Stretch& text, Scratch* scratch, ModelChunk* c) {
  ReadSink<normals> sink(scratch, c);
  sink.limit = text.limit;
  const long long lines = objscan::ScanStatements(text.b, text.e, text.limit, sink);
  sink.Finish();
  return lines;
}

// Finds, in a placed chunk's text, the corners that can be the first of
// their face to name no vertex and keeps what their messages echo. A face
// names no vertex when one of its indices reaches the final vertex count,
// which is at least the count at the chunk's end; its first such corner is
// then larger than every corner before it. So the corners kept are those
// past the count at the chunk's end that are larger than all before them.
class EchoSink {
 public:
  // entries: the chunk's corners as placed in the mesh; ends: where each of
  // its polygons' corners end, counted from the chunk's first corner.
  EchoSink(const int* entries, const FlatList<std::size_t>& ends, unsigned vertices, ModelChunk* c)
      : _entries(entries), _ends(ends), _vertices(vertices), _c(*c) {}

  void Face(const char* at, const char* e, long long line) {
    const std::size_t polygon = _polygon++;
    if (_c.echoes_dropped || polygon >= _ends.size()) return;
    const std::size_t from = polygon == 0 ? 0 : _ends[polygon - 1];
    const std::size_t to = _ends[polygon];
    unsigned largest = 0;
    for (std::size_t k = from; k < to; ++k) largest = std::max(largest, Index(k));
    if (from == to || largest < _vertices) return;
    unsigned before = 0;  // the largest corner so far
    std::size_t k = from;
    objscan::ForEachCorner(at, e,
                           [&](const objscan::Corner&, const char* b, const char* field_end) {
                             if (k >= to) return;
                             const unsigned index = Index(k);
                             if (k == from || index > before) {
                               before = index;
                               if (index >= _vertices) Keep(polygon, k - from, line, b, field_end);
                             }
                             ++k;
                           });
  }

 private:
  unsigned Index(std::size_t k) const { return static_cast<unsigned>(_entries[k]); }

  void Keep(std::size_t polygon, std::size_t corner, long long line, const char* b, const char* e) {
    if (_c.echoes.size() == ModelChunk::kMaxEchoes) {
      std::vector<CornerEcho>().swap(_c.echoes);
      std::string().swap(_c.echoed);
      _c.echoes_dropped = true;
      return;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(e - b), kMaxEchoedBytes + 1);
    _c.echoes.push_back(CornerEcho{polygon, corner, line, _c.echoed.size(), n});
    _c.echoed.append(b, n);
  }

  const int* _entries;
  const FlatList<std::size_t>& _ends;
  unsigned _vertices;
  ModelChunk& _c;
  std::size_t _polygon = 0;
};

}  // namespace

long long ReadStatements(const objscan::Stretch& text, bool normals, Scratch* scratch,
                         ModelChunk* c) {
  return normals ? ReadAll<true>(text, scratch, c) : ReadAll<false>(text, scratch, c);
}

void KeepEchoes(const objscan::Stretch& text, const int* entries, const FlatList<std::size_t>& ends,
                unsigned vertices, ModelChunk* c) {
  EchoSink sink(entries, ends, vertices, c);
  objscan::ScanStatements(text.b, text.e, text.limit, sink);
}

void CopyIn(const Scratch& w, const objscan::Stretch& text, const KeptLists& kept, Mesh& mesh,
            ModelChunk* c) {
  const Place& at = c->at;
  const auto copy = [](const auto& from, auto* to) { std::copy(from.begin(), from.end(), to); };
  copy(w.vertices, mesh.mutable_vertices().data() + at.vertices);
  copy(w.texture_vertices, mesh.mutable_texture_vertices().data() + at.texture_vertices);
  if (kept.colors) {
    Vec3f* colors = mesh.mutable_colors().data() + at.vertices;
    if (w.colors.empty())
      std::fill_n(colors, w.vertices.size(), Vec3f::makeVec(-1, -1, -1));
    else
      copy(w.colors, colors);
  }
  int* entries = mesh.mutable_polygons().entries().data() + at.corners;
  copy(w.entries, entries);
  for (const std::size_t k : w.vertex_back) {
    const long long v = static_cast<long long>(at.vertices) + entries[k];
    entries[k] = v >= 0 ? static_cast<int>(v) : -1;
    c->max_vertex = std::max(c->max_vertex, static_cast<unsigned>(entries[k]));
  }
  if (kept.texture) {
    int* tex = mesh.mutable_polygons_tex().data() + at.corners;
    if (w.tex.empty()) {
      std::fill_n(tex, w.entries.size(), -1);
    } else {
      copy(w.tex, tex);
      for (const std::size_t k : w.texture_back) {
        const long long t = static_cast<long long>(at.texture_vertices) + tex[k];
        tex[k] = t >= 0 ? static_cast<int>(t) : -1;
        c->max_texture_plus_one =
            std::max(c->max_texture_plus_one, static_cast<unsigned>(tex[k]) + 1u);
      }
    }
  }
  if (kept.own_normals) {
    copy(w.normal_vectors, mesh.mutable_normal_vectors().data() + at.normal_vectors);
    int* own = mesh.mutable_polygons_normal().data() + at.corners;
    copy(w.normals, own);
    for (const std::size_t k : w.normal_back) {
      const long long n = static_cast<long long>(at.normal_vectors) + own[k];
      own[k] = n >= 0 && n <= INT_MAX ? static_cast<int>(n) : -1;
    }
  }
  std::size_t* offsets = mesh.mutable_polygons().offsets().data() + at.polygons + 1;
  for (std::size_t j = 0; j < w.offsets.size(); ++j) offsets[j] = at.corners + w.offsets[j];
  if (c->max_vertex >= c->next.vertices && !w.offsets.empty()) {
    KeepEchoes(text, entries, w.offsets, static_cast<unsigned>(c->next.vertices), c);
  }
}
