// The reading of a model's text in chunks: the sink that reads a chunk's
// statements into a worker's lists, and the side-by-side reading, where
// each chunk, once read, is placed after the chunk before it and copied in.

#include "obj-chunks.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "fault-in.h"
#include "obj-scan.h"
#include "parallel.h"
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

using objscan::TextEnd;
using objscan::TextSource;

// The most corners a face of the common form has: longer ones are rare
// and go the general way.
constexpr int kMaxCommonCorners = 16;

// Small enough that a chunk's text and lists stay in the core's cache
// from their reading to their copy into the mesh.
constexpr std::size_t kChunkBytes = std::size_t(128) << 10;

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

// The lists and text buffer a worker reads a chunk into, kept for chunk
// after chunk.
struct Scratch {
  FlatList<Vec3f> vertices;
  FlatList<Vec3f> texture_vertices;
  FlatList<Vec3f> colors;  // empty while no vertex so far has a colour
  FlatList<int> entries;
  FlatList<int> tex;              // empty while no corner so far has a texture index
  FlatList<std::size_t> offsets;  // where each polygon's corners end
  // With the model's own normals: its vectors, and an index per corner.
  FlatList<Vec3f> normal_vectors;
  FlatList<int> normals;
  // The corners whose vertex (texture, normal) index counts back, held
  // counted from the chunk's start until its place is known.
  std::vector<std::size_t> vertex_back;
  std::vector<std::size_t> texture_back;
  std::vector<std::size_t> normal_back;
  std::vector<char> text;

  // Room for what a chunk likely holds, only touched as it is written.
  void Reserve(const Place& chunk) {
    vertices.reserve(chunk.vertices);
    texture_vertices.reserve(chunk.texture_vertices);
    entries.reserve(chunk.corners);
    if (chunk.texture_vertices > 0) tex.reserve(chunk.corners);
    offsets.reserve(chunk.polygons);
  }
  Place Holds(long long lines) const {
    return Place{vertices.size(), texture_vertices.size(), offsets.size(), entries.size(),
                 lines,           normal_vectors.size()};
  }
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

// Reads a chunk's statements into the scratch's lists and the chunk, with
// the model's own normals or without; returns the last line's number.
template <bool normals>
long long ReadStatements(const objscan::Stretch& text, Scratch* scratch, ModelChunk* c) {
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

Place operator+(const Place& a, const Place& b) {
  return Place{a.vertices + b.vertices, a.texture_vertices + b.texture_vertices,
               a.polygons + b.polygons, a.corners + b.corners,
               a.lines + b.lines,       a.normal_vectors + b.normal_vectors};
}

// How many of each [from, to) of the source likely holds, from a reading
// of a few windows spread over it, a tenth more; densest: the most of each
// any window held, per byte; *colors: whether a window held a vertex
// colour; normals: the model's own normal vectors are counted too. A short
// stretch is not read (MostIn).
Place Estimate(const TextSource& source, std::size_t from, std::size_t to, std::size_t max_line,
               bool normals, double (*densest)[4], bool* colors) {
  const std::size_t window = 4096;
  const std::size_t windows = 32;
  Scratch w;
  Place seen;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < windows; ++i) {
    // The lines that start in a window.
    const std::size_t at = from + (to - from) / windows * i;
    const objscan::Stretch text =
        objscan::ReadStretch(source, at, std::min(to, at + window), true, &w.text, max_line);
    if (text.b == text.e) continue;
    ModelChunk c;
    if (normals)
      ReadStatements<true>(text, &w, &c);
    else
      ReadStatements<false>(text, &w, &c);
    *colors |= c.colors;
    const Place held = w.Holds(0);
    seen = seen + held;
    const double n = static_cast<double>(text.e - text.b);
    bytes += static_cast<std::size_t>(text.e - text.b);
    const std::size_t counts[4] = {held.vertices, held.texture_vertices, held.polygons,
                                   held.corners};
    for (int k = 0; k < 4; ++k)
      (*densest)[k] = std::max((*densest)[k], static_cast<double>(counts[k]) / n);
  }
  const double scale =
      static_cast<double>(to - from) / static_cast<double>(std::max<std::size_t>(bytes, 1)) * 1.1;
  // None seen, none guessed: a list found short grows in the next round.
  auto scaled = [&](std::size_t n) {
    return n == 0 ? 0 : static_cast<std::size_t>(static_cast<double>(n) * scale) + 16;
  };
  return Place{scaled(seen.vertices),
               scaled(seen.texture_vertices),
               scaled(seen.polygons),
               scaled(seen.corners),
               0,
               scaled(seen.normal_vectors)};
}

// The most of each that n bytes of text can hold: a statement takes two
// bytes with its line end ("v", "f"), a corner two with its separator.
Place MostIn(std::size_t n) {
  return Place{n / 2 + 1, n / 3 + 1, n / 2 + 1, n / 2 + 1, 0, n / 3 + 1};
}

// A chunk of the side-by-side reading, once read.
struct ChunkSlot {
  bool read = false;
  bool no_memory = false;
  Scratch* scratch = nullptr;
  Place holds;
  objscan::Stretch text;  // in the scratch's buffer
};

// Why a round of the side-by-side reading stopped before the last chunk.
enum class Stop { kNone, kLast, kNoRoom, kFailed };

// The side-by-side reading of the chunks, in rounds. Chunks are read in
// any order, each into a scratch of its own; the chunk next in file order,
// once read, is placed after the one before and copied into the mesh's
// lists by whichever thread finds it so, and so on down the line: no
// thread waits for the chunk before its own. A chunk that does not fit in
// the room the lists have ends the round; the next grows the lists by an
// estimate of the rest and goes on from it.
class SideBySide {
 public:
  SideBySide(const TextSource& source, int threads, std::size_t max_line, bool keep_normals,
             Mesh& mesh, std::vector<ModelChunk>* chunks)
      : _source(source),
        _threads(threads),
        _max_line(max_line),
        _keep_normals(keep_normals),
        _mesh(mesh),
        _chunks(*chunks) {}

  TextEnd Read(int* error) {
    const std::size_t count = _chunks.size();
    for (const ModelChunk& c : _chunks) _cuts.emplace_back(c.begin, c.end);
    _free.reserve(count);  // letting a scratch go, under the lock, allocates nothing
    Place at = _chunks[0].at;
    Place need = at;
    _texture = !_mesh.polygons_tex().entries().empty();
    _colors = !_mesh.colors().empty();
    bool texture = false;
    bool colors = false;
    for (std::size_t first = 0;;) {
      Room(first, at, need, texture, colors);
      std::vector<ChunkSlot> slots(count);
      _slots = slots.data();
      _next = first;
      _at = at;
      _stop = Stop::kNone;
      _stopped.store(false);
      ParallelFor(_threads, count - first, [&](std::size_t j) { ReadOne(first + j); });
      switch (_stop) {
        case Stop::kNone:
          return Trim(count, TextEnd::kWhole);
        case Stop::kLast:
          return Trim(_next, TextEnd::kChanged);
        case Stop::kFailed:
          if (_copy_failed) return TextEnd::kNoMemory;
          *error = slots[_next].text.error;
          return *error != 0 ? TextEnd::kError : TextEnd::kNoMemory;
        case Stop::kNoRoom:
          first = _next;
          at = _at;
          need = at + slots[_next].holds;
          texture = !slots[_next].scratch->tex.empty();
          colors = !slots[_next].scratch->colors.empty();
          break;
      }
      // Every scratch is free again: the chunks read past the stop are read anew.
      _free.clear();
      for (const std::unique_ptr<Scratch>& s : _all) _free.push_back(s.get());
    }
  }

 private:
  // Room in the lists for what the chunks from first on likely hold, and
  // at least need; texture (colors): the texture indices (vertex colours)
  // are kept from now on.
  void Room(std::size_t first, const Place& at, const Place& need, bool texture, bool colors) {
    const std::size_t from = _cuts[first].first;
    const std::size_t rest = _source.end - from;
    std::fill_n(_densest, 4, 0.0);
    bool colors_seen = false;
    const Place guess = rest <= 32 * 4096 ? MostIn(rest)
                                          : Estimate(_source, from, _source.end, _max_line,
                                                     _keep_normals, &_densest, &colors_seen);
    const Place want = at + guess;
    // A list found short grows by half at least, so rounds stay few. The
    // new elements are left as they come (resize writes nothing), and their
    // pages faulted in side by side, each thread a long stretch of its own,
    // which on a virtual machine goes far faster than many short ones.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> pages;
    auto grow = [&](auto* list, std::size_t estimate, std::size_t needed) {
      std::size_t n = std::max(estimate, needed);
      if (needed > list->size()) n = std::max(n, list->size() + list->size() / 2);
      if (n <= list->size()) return list->size();
      list->reserve(n);
      pages.push_back(RoomPages(*list, n));
      list->resize(n);
      return n;
    };
    grow(&_mesh.mutable_vertices(), want.vertices, need.vertices);
    grow(&_mesh.mutable_texture_vertices(), want.texture_vertices, need.texture_vertices);
    grow(&_mesh.mutable_polygons().offsets(), want.polygons + 1, need.polygons + 1);
    const std::size_t corners =
        grow(&_mesh.mutable_polygons().entries(), want.corners, need.corners);
    // The texture indices, kept from now on, one per corner of the room.
    FlatList<int>& tex = _mesh.mutable_polygons_tex();
    const bool keep_texture = _texture || texture || guess.texture_vertices > 0;
    const std::size_t had = _texture ? at.corners : std::min(tex.size(), at.corners);
    if (keep_texture) grow(&tex, corners, 0);
    // The colours, kept from now on, one per vertex of the room.
    FlatList<Vec3f>& vertex_colors = _mesh.mutable_colors();
    const bool keep_colors = _colors || colors || colors_seen;
    const std::size_t had_colors =
        _colors ? at.vertices : std::min(vertex_colors.size(), at.vertices);
    if (keep_colors) grow(&vertex_colors, _mesh.vertices().size(), 0);
    // The model's own normals: their vectors, and an index per corner of
    // the room.
    FlatList<int>& own = _mesh.mutable_polygons_normal();
    const std::size_t had_own = _own_normals ? at.corners : std::min(own.size(), at.corners);
    if (_keep_normals) {
      grow(&_mesh.mutable_normal_vectors(), want.normal_vectors, need.normal_vectors);
      grow(&own, corners, 0);
    }
    // The normals, one per vertex, which the viewer computes next for a
    // model with faces (with its own normals, mostly not): their room is
    // faulted in with the lists', not in a round of threads of its own.
    FlatList<Vec3f>& normals = _mesh.mutable_normals();
    if (!_keep_normals && want.polygons > 0 && _mesh.vertices().size() > normals.capacity()) {
      normals.reserve(_mesh.vertices().size());
      pages.push_back(RoomPages(normals, normals.capacity()));
    }
    PrefaultSideBySide(pages, _threads);
    if (keep_texture) {
      std::fill(tex.begin() + static_cast<std::ptrdiff_t>(had),
                tex.begin() + static_cast<std::ptrdiff_t>(at.corners), -1);
      _texture = true;
    }
    if (keep_colors) {
      std::fill(vertex_colors.begin() + static_cast<std::ptrdiff_t>(had_colors),
                vertex_colors.begin() + static_cast<std::ptrdiff_t>(at.vertices),
                Vec3f::makeVec(-1, -1, -1));
      _colors = true;
    }
    if (_keep_normals) {
      std::fill(own.begin() + static_cast<std::ptrdiff_t>(had_own),
                own.begin() + static_cast<std::ptrdiff_t>(at.corners), -1);
      _own_normals = true;
    }
  }

  void ReadOne(std::size_t i) {
    if (_stopped.load(std::memory_order_relaxed)) return;
    Scratch* scratch = nullptr;
    ChunkSlot read;
    try {
      scratch = TakeScratch(i);
      read = ReadInto(i, scratch);
    } catch (const std::bad_alloc&) {
      read.no_memory = true;
    }
    read.read = true;
    read.scratch = scratch;
    std::unique_lock<std::mutex> lock(_mutex);
    _slots[i] = read;
    // Place and copy in what is next in line, as long as it has been read.
    while (_stop == Stop::kNone && _next < _chunks.size() && _slots[_next].read) {
      const std::size_t k = _next;
      if (!PlaceNext(k)) break;
      lock.unlock();
      bool copied = true;
      try {
        CopyIn(_slots[k], &_chunks[k]);
      } catch (const std::bad_alloc&) {
        copied = false;
      }
      lock.lock();
      LetGo(_slots[k].scratch);
      if (!copied) {
        _copy_failed = true;
        Halt(Stop::kFailed);
      }
    }
    // After a stop, what is read past it is let go.
    if (_stop != Stop::kNone && i > _next && scratch != nullptr) LetGo(scratch);
  }

  // A scratch let go, or a new one while there are few. With many, a
  // chunk far down the line waits for one to be let go: the chunks read
  // and waiting to be placed, each holding its scratch, are a good many
  // then. Those near the head of the line never wait, so it moves on.
  Scratch* TakeScratch(std::size_t i) {
    std::unique_lock<std::mutex> lock(_mutex);
    const std::size_t threads = static_cast<std::size_t>(std::max(1, _threads));
    _let_go.wait(lock, [&] {
      return !_free.empty() || _all.size() < threads + 2 || i <= _next + threads ||
             _stop != Stop::kNone;
    });
    if (_free.empty()) {
      _all.push_back(std::make_unique<Scratch>());
      return _all.back().get();
    }
    Scratch* s = _free.back();
    _free.pop_back();
    return s;
  }

  void LetGo(Scratch* s) {
    _free.push_back(s);
    _let_go.notify_all();
  }

  // Reads chunk i into the scratch: the lines that start in its cut.
  ChunkSlot ReadInto(std::size_t i, Scratch* scratch) {
    ModelChunk& c = _chunks[i];
    c = ModelChunk();
    // All of the chunk at once: its text stays at hand until it is placed.
    const objscan::Stretch text = objscan::ReadStretch(_source, _cuts[i].first, _cuts[i].second,
                                                       true, &scratch->text, _max_line);
    // Room for what text as dense as the densest window holds, and a
    // quarter more: models are written in runs of one statement, so a chunk
    // is mostly of one kind. Growing a list copies it, which for a chunk of
    // long lines would cost its size again.
    const double bytes = static_cast<double>(text.e - text.b) * 1.25;
    auto part = [&](int k) { return static_cast<std::size_t>(_densest[k] * bytes) + 64; };
    scratch->Reserve(Place{part(0), part(1), part(2), part(3), 0});
    ChunkSlot slot;
    const long long lines = _keep_normals ? ReadStatements<true>(text, scratch, &c)
                                          : ReadStatements<false>(text, scratch, &c);
    c.begin = text.begin;
    c.end = text.end;
    if (text.skipped) c.long_line = lines + 1;
    slot.holds = scratch->Holds(lines + text.skipped_lines);
    slot.text = text;
    return slot;
  }

  // Places chunk k after the one before it, with the lock held; false,
  // with the round stopped, when it cannot be.
  bool PlaceNext(std::size_t k) {
    const ChunkSlot& slot = _slots[k];
    if (slot.no_memory || slot.text.error != 0) return Halt(Stop::kFailed);
    const Place next = _at + slot.holds;
    const bool fits = next.vertices <= _mesh.vertices().size() &&
                      next.texture_vertices <= _mesh.texture_vertices().size() &&
                      next.polygons + 1 <= _mesh.polygons().offsets().size() &&
                      next.corners <= _mesh.polygons().entries().size() &&
                      next.normal_vectors <= _mesh.normal_vectors().size() &&
                      (_texture || slot.scratch->tex.empty()) &&
                      (_colors || slot.scratch->colors.empty());
    if (!fits) return Halt(Stop::kNoRoom);
    _chunks[k].at = _at;
    _chunks[k].next = next;
    _at = next;
    ++_next;
    if (slot.text.cut_short) Halt(Stop::kLast);
    return true;
  }

  bool Halt(Stop why) {
    _stop = why;
    _stopped.store(true, std::memory_order_relaxed);
    _let_go.notify_all();
    return false;
  }

  // A placed chunk's lists into the mesh's, at its place; the indices that
  // count back get the place's counts.
  void CopyIn(const ChunkSlot& slot, ModelChunk* c) {
    const Scratch& w = *slot.scratch;
    const Place& at = c->at;
    const auto copy = [](const auto& from, auto* to) { std::copy(from.begin(), from.end(), to); };
    copy(w.vertices, _mesh.mutable_vertices().data() + at.vertices);
    copy(w.texture_vertices, _mesh.mutable_texture_vertices().data() + at.texture_vertices);
    if (_colors) {
      Vec3f* colors = _mesh.mutable_colors().data() + at.vertices;
      if (w.colors.empty())
        std::fill_n(colors, w.vertices.size(), Vec3f::makeVec(-1, -1, -1));
      else
        copy(w.colors, colors);
    }
    int* entries = _mesh.mutable_polygons().entries().data() + at.corners;
    copy(w.entries, entries);
    for (const std::size_t k : w.vertex_back) {
      const long long v = static_cast<long long>(at.vertices) + entries[k];
      entries[k] = v >= 0 ? static_cast<int>(v) : -1;
      c->max_vertex = std::max(c->max_vertex, static_cast<unsigned>(entries[k]));
    }
    if (_texture) {
      int* tex = _mesh.mutable_polygons_tex().data() + at.corners;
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
    if (_keep_normals) {
      copy(w.normal_vectors, _mesh.mutable_normal_vectors().data() + at.normal_vectors);
      int* own = _mesh.mutable_polygons_normal().data() + at.corners;
      copy(w.normals, own);
      for (const std::size_t k : w.normal_back) {
        const long long n = static_cast<long long>(at.normal_vectors) + own[k];
        own[k] = n >= 0 && n <= INT_MAX ? static_cast<int>(n) : -1;
      }
    }
    std::size_t* offsets = _mesh.mutable_polygons().offsets().data() + at.polygons + 1;
    for (std::size_t j = 0; j < w.offsets.size(); ++j) offsets[j] = at.corners + w.offsets[j];
    if (c->max_vertex >= c->next.vertices && !w.offsets.empty()) {
      EchoSink sink(entries, w.offsets, static_cast<unsigned>(c->next.vertices), c);
      objscan::ScanStatements(slot.text.b, slot.text.e, slot.text.limit, sink);
    }
  }

  // The chunks up to n, with the lists cut to what they hold.
  TextEnd Trim(std::size_t n, TextEnd how) {
    _chunks.resize(n);
    const Place& total = _chunks.back().next;
    _mesh.mutable_vertices().resize(total.vertices);
    _mesh.mutable_texture_vertices().resize(total.texture_vertices);
    _mesh.mutable_polygons().offsets().resize(total.polygons + 1);
    _mesh.mutable_polygons().entries().resize(total.corners);
    if (_texture) _mesh.mutable_polygons_tex().resize(total.corners);
    if (_colors) _mesh.mutable_colors().resize(total.vertices);
    if (_keep_normals) {
      _mesh.mutable_normal_vectors().resize(total.normal_vectors);
      _mesh.mutable_polygons_normal().resize(total.corners);
    }
    return how;
  }

  const TextSource& _source;
  int _threads;
  std::size_t _max_line;  // the longest statement held
  bool _keep_normals;
  Mesh& _mesh;
  std::vector<ModelChunk>& _chunks;
  std::vector<std::pair<std::size_t, std::size_t>> _cuts;  // each chunk's rough bounds
  bool _texture = false;                                   // the texture indices are kept
  bool _colors = false;                                    // and the vertex colours
  bool _own_normals = false;                               // and the normal indices

  double _densest[4] = {0, 0, 0, 0};  // of the sampled windows, per byte

  std::mutex _mutex;  // for what follows
  std::condition_variable _let_go;
  std::vector<std::unique_ptr<Scratch>> _all;
  std::vector<Scratch*> _free;
  ChunkSlot* _slots = nullptr;
  std::size_t _next = 0;  // the chunk to place next
  Place _at;              // and its place
  Stop _stop = Stop::kNone;
  bool _copy_failed = false;  // an allocation in a placed chunk's copy-in
  std::atomic<bool> _stopped{false};
};

}  // namespace

TextEnd ReadChunks(const TextSource& source, std::size_t chunk_bytes, int threads,
                   std::size_t max_line_bytes, bool keep_normals, Mesh& mesh,
                   std::vector<ModelChunk>* chunks, int* error) {
  *error = 0;
  // Chunks of equal sizes, cut roughly; each worker finds the line starts
  // of its own.
  const std::size_t bytes = std::max<std::size_t>(
      1, std::min(chunk_bytes > 0 ? chunk_bytes : kChunkBytes, max_line_bytes));
  const std::size_t count = std::max<std::size_t>(1, (source.end + bytes - 1) / bytes);
  chunks->assign(count, ModelChunk());
  for (std::size_t i = 0; i < count; ++i) {
    (*chunks)[i].begin = i * bytes;
    (*chunks)[i].end = i + 1 == count ? source.end : (i + 1) * bytes;
  }
  (*chunks)[0].at = Place{mesh.vertices().size(),
                          mesh.texture_vertices().size(),
                          mesh.polygons().size(),
                          mesh.polygons().entries().size(),
                          0,
                          mesh.normal_vectors().size()};
  // A small text on one thread: more would cost about what they save, and
  // each would hold a chunk of its own.
  if (chunk_bytes == 0 && source.end < (std::size_t(4) << 20)) threads = 1;
  return SideBySide(source, threads, max_line_bytes, keep_normals, mesh, chunks).Read(error);
}
