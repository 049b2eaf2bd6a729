// The chunked reading of a model's text: where the chunks are cut, how
// their lists are sized, and the sink that reads one chunk's statements.

#include "obj-chunks.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "fault-in.h"
#include "obj-scan.h"
#include "parallel.h"
#include "printable.h"

using objscan::ResolveIndex;

void IgnoredLines::Append(const IgnoredLines& later, long long base) {
  for (const Entry& e : later._entries) Add(e.keyword, e.count, base + e.first);
  if (later._spilled.count > 0) Spill(later._spilled.count, base + later._spilled.first);
}

std::vector<std::string> IgnoredLines::Summaries() const {
  std::vector<std::string> out;
  for (const Entry& e : _entries)
    out.push_back("Ignored " + std::to_string(e.count) + " '" + Printable(e.keyword) + "' line" +
                  (e.count == 1 ? "" : "s") + ", the first on line " + std::to_string(e.first));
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
  if (_last < _entries.size() && _entries[_last].keyword == keyword) {
    _entries[_last].count += count;
    return;
  }
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].keyword == keyword) {
      _entries[i].count += count;
      _last = i;
      return;
    }
  }
  if (_entries.size() == kMaxKeywords) {
    Spill(count, first);
    return;
  }
  _entries.push_back(Entry{std::string(keyword), count, first});
  _last = _entries.size() - 1;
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

// Appends to a vector through a plain pointer, in one of two ways. Growing:
// the vector is grown a step ahead of the writes (by doubling its capacity
// when its reserve falls short) and cut to what was written by Finish;
// memory is touched only as it is filled, each step's pages faulted in by
// one call. In place: the writes fill a stretch of the vector, sized by a
// count made beforehand; any past it are dropped, so a wrong count cannot
// write out of place. Either way the reading loop never calls into the
// vector's own growth code. Sizes count from the vector's start.
template <typename T>
class Appender {
 public:
  explicit Appender(std::vector<T>* v) : _v(v), _data(v->data()), _n(v->size()), _room(v->size()) {}
  Appender(std::vector<T>* v, std::size_t from, std::size_t to)
      : _v(v), _data(v->data()), _n(from), _room(to), _in_place(true) {}

  void push_back(const T& x) {
    if (_n == _room && !Grow(1)) return;
    _data[_n++] = x;
  }
  // Room for n more elements, written through the pointer, then Commit(k)
  // of them. In place, the end of the stretch gives a scratch room, of
  // which Commit keeps what fits.
  T* Room(std::size_t n) {
    _scratch_used = false;
    if (_room - _n >= n || Grow(n)) return _data + _n;
    _scratch.resize(n);
    _scratch_used = true;
    return _scratch.data();
  }
  void Commit(std::size_t k) {
    if (_scratch_used) {
      k = std::min(k, _room - _n);
      std::copy(_scratch.begin(), _scratch.begin() + static_cast<std::ptrdiff_t>(k), _data + _n);
    }
    _n += k;
  }
  std::size_t size() const { return _n; }
  void Finish() {
    if (!_in_place) _v->resize(_n);
  }

 private:
  // Room for at least need more elements; none in place.
  bool Grow(std::size_t need) {
    if (_in_place) return false;
    // Small steps while the list is short, so a small model costs little.
    const std::size_t want = _n + std::max(need, std::min(kStep, std::max<std::size_t>(64, _n)));
    if (want > _v->capacity()) _v->reserve(std::max(want, 2 * _v->capacity()));
    PrefaultShare(_v, want, 0, 1);
    _v->resize(want);
    _data = _v->data();
    _room = want;
    return true;
  }

  static constexpr std::size_t kStep = 16384;
  std::vector<T>* _v;
  T* _data;
  std::size_t _n;
  std::size_t _room;
  bool _in_place = false;
  std::vector<T> _scratch;
  bool _scratch_used = false;
};

// Reads the statements of one chunk into the mesh's lists (the sink
// interface is described with ScanStatements): growing them for a lone
// chunk, else into the chunk's place.
class ReadSink {
 public:
  ReadSink(Mesh& mesh, ModelChunk* c, const char* limit, bool in_place)
      : _c(*c),
        _vertices(Make(&mesh.mutable_vertices(), c->at.vertices, c->next.vertices, in_place)),
        _texture_vertices(Make(&mesh.mutable_texture_vertices(), c->at.texture_vertices,
                               c->next.texture_vertices, in_place)),
        _entries(
            Make(&mesh.mutable_polygons().entries(), c->at.corners, c->next.corners, in_place)),
        _tex(Make(&mesh.mutable_polygons_tex(), c->at.corners, c->next.corners, in_place)),
        _offsets(Make(&mesh.mutable_polygons().offsets(), c->at.polygons + 1, c->next.polygons + 1,
                      in_place)),
        _limit(limit) {}

  static constexpr bool kCommonLines = true;
  static constexpr bool kSkimsCommonLines = false;
  void Library(const std::string& name, long long line) {
    _c.events.push_back(MaterialEvent{true, _offsets.size() - 1, name, line});
  }
  void UseMaterial(const std::string& name) {
    _c.events.push_back(MaterialEvent{false, _offsets.size() - 1, name, 0});
  }
  void Vertex(const char* at, const char* e) {
    float c[3];
    objscan::ThreeFloats(at, e, _limit, c);
    CommonVertex(c);
  }
  void TextureVertex(const char* at, const char* e) {
    float c[3];
    objscan::ThreeFloats(at, e, _limit, c);
    CommonTextureVertex(c);
  }
  void Face(const char* at, const char* e, long long) {
    const long long nv = static_cast<long long>(_vertices.size());
    const long long nvt = static_cast<long long>(_texture_vertices.size());
    objscan::ForEachCorner(at, e, _limit,
                           [&](long long vi, long long ti, const char*, const char*) {
                             const int v = ResolveIndex(vi, nv);
                             const int t = ti != 0 ? ResolveIndex(ti, nvt) : -1;
                             _max_vertex = std::max(_max_vertex, static_cast<unsigned>(v));
                             _max_texture = std::max(_max_texture, static_cast<unsigned>(t) + 1u);
                             _entries.push_back(v);
                             _tex.push_back(t);
                           });
    _offsets.push_back(_entries.size());
  }
  void Unknown(std::string_view t, long long line) { _c.ignored.Add(t, line); }

  void CommonVertex(const float c[3]) {
    const Vec3f v = Vec3f::makeVec(c[0], c[1], c[2]);
    _vertices.push_back(v);
    _c.box.Add(v);
  }
  void CommonTextureVertex(const float c[3]) {
    _texture_vertices.push_back(Vec3f::makeVec(c[0], c[1], c[2]));
  }
  // Straight into the lists; the corners count only when the whole line is
  // of the common form, whose indices never count back.
  bool CommonFace(const char** pp, const char* end) {
    int* v = _entries.Room(kMaxCommonCorners);
    int* t = _tex.Room(kMaxCommonCorners);
    const int n = objscan::CommonCorners(pp, end, _limit, kMaxCommonCorners,
                                         [&](int k, long long vi, long long ti) {
                                           v[k] = ResolveIndex(vi, 0);
                                           t[k] = ti != 0 ? ResolveIndex(ti, 0) : -1;
                                         });
    if (n < 0) return false;
    unsigned max_vertex = _max_vertex;
    unsigned max_texture = _max_texture;
    for (int k = 0; k < n; ++k) {
      max_vertex = std::max(max_vertex, static_cast<unsigned>(v[k]));
      max_texture = std::max(max_texture, static_cast<unsigned>(t[k]) + 1u);
    }
    _max_vertex = max_vertex;
    _max_texture = max_texture;
    _entries.Commit(static_cast<std::size_t>(n));
    _tex.Commit(static_cast<std::size_t>(n));
    _offsets.push_back(_entries.size());
    return true;
  }

  void Finish() {
    _vertices.Finish();
    _texture_vertices.Finish();
    _entries.Finish();
    _tex.Finish();
    _offsets.Finish();
    _c.max_vertex = _max_vertex;
    _c.max_texture_plus_one = _max_texture;
  }

 private:
  template <typename T>
  static Appender<T> Make(std::vector<T>* v, std::size_t from, std::size_t to, bool in_place) {
    return in_place ? Appender<T>(v, from, to) : Appender<T>(v);
  }

  ModelChunk& _c;
  Appender<Vec3f> _vertices;
  Appender<Vec3f> _texture_vertices;
  Appender<int> _entries;
  Appender<int> _tex;
  Appender<std::size_t> _offsets;
  const char* _limit;
  unsigned _max_vertex = 0;
  unsigned _max_texture = 0;
};

// The first pass over a chunk when there are several: how much of each
// list the reading of it fills, by the same grammar, without reading a
// number. The corners of a common face line are counted by its masks.
struct CountSink {
  static constexpr bool kCommonLines = false;
  static constexpr bool kSkimsCommonLines = true;
  const char* end;
  const char* limit;
  Place counts;

  void Library(const std::string&, long long) {}
  void UseMaterial(const std::string&) {}
  void Vertex(const char*, const char*) { ++counts.vertices; }
  void TextureVertex(const char*, const char*) { ++counts.texture_vertices; }
  void Face(const char* at, const char* e, long long) {
    ++counts.polygons;
    const char* p = at + 1;
    const int n = at < e && *at == ' ' ? objscan::CommonCorners(&p, end, limit, kMaxCommonCorners,
                                                                [](int, long long, long long) {})
                                       : -1;
    if (n >= 0) {
      counts.corners += static_cast<std::size_t>(n);
      return;
    }
    objscan::ForEachCorner(
        at, e, limit, [&](long long, long long, const char*, const char*) { ++counts.corners; });
  }
  void Unknown(std::string_view, long long) {}
};

// The line start at or after p (end when none).
const char* LineStartFrom(const char* data, const char* p, const char* end) {
  if (p <= data) return data;
  if (p >= end) return end;
  const void* nl = std::memchr(p - 1, '\n', static_cast<std::size_t>(end - p + 1));
  return nl ? static_cast<const char*>(nl) + 1 : end;
}

// How many of each a lone chunk's lists will likely hold, from a count of
// a few windows spread over the text; nothing for a short text, whose
// lists grow as they fill.
Place Estimate(const char* data, std::size_t size) {
  const std::size_t window = 4096;
  const std::size_t windows = 32;
  Place est;
  if (size <= windows * window) return est;
  CountSink sink{data + size, data + size, Place()};
  std::size_t bytes = 0;
  for (std::size_t w = 0; w < windows; ++w) {
    const char* b = LineStartFrom(data, data + size / windows * w, data + size);
    const char* e = LineStartFrom(data, b + window, data + size);
    objscan::ScanStatements(b, e, e, sink);
    bytes += static_cast<std::size_t>(e - b);
  }
  const double scale =
      static_cast<double>(size) / static_cast<double>(std::max<std::size_t>(bytes, 1)) * 1.1;
  auto scaled = [&](std::size_t n) {
    return static_cast<std::size_t>(static_cast<double>(n) * scale) + 16;
  };
  return Place{scaled(sink.counts.vertices), scaled(sink.counts.texture_vertices),
               scaled(sink.counts.polygons), scaled(sink.counts.corners), 0};
}

Place operator+(const Place& a, const Place& b) {
  return Place{a.vertices + b.vertices, a.texture_vertices + b.texture_vertices,
               a.polygons + b.polygons, a.corners + b.corners, a.lines + b.lines};
}

// Grows a list to n elements, the new room faulted in side by side.
template <typename T>
void GrowTo(std::vector<T>* v, std::size_t n, int threads) {
  if (n <= v->size()) return;
  ReserveFaultedIn(v, n, threads);
  v->resize(n);
}

// Runs job(i) as ParallelFor does, for jobs that allocate: an exception
// must not leave a worker thread, so a failed allocation is caught in the
// job and the rest are passed over. False when one failed.
template <typename Job>
bool ParallelForMayRunOut(int threads, std::size_t n, const Job& job) {
  std::atomic<bool> failed(false);
  ParallelFor(threads, n, [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      job(i);
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  });
  return !failed.load();
}

}  // namespace

bool ReadChunks(const char* data, std::size_t size, std::size_t chunk_bytes, int threads,
                Mesh& mesh, std::vector<ModelChunk>* chunks) {
  // Chunks start at line starts; near enough to equal sizes, a few per
  // thread so that a slow stretch of the file does not hold up the rest.
  std::size_t count = 1;
  if (chunk_bytes > 0)
    count = std::max<std::size_t>(1, (size + chunk_bytes - 1) / chunk_bytes);
  else if (threads > 1 && size >= (std::size_t(4) << 20))
    count = std::min<std::size_t>(static_cast<std::size_t>(threads) * 4, size >> 20);
  const char* end = data + size;
  chunks->assign(count, ModelChunk());
  for (std::size_t i = 0; i < count; ++i) {
    ModelChunk& c = (*chunks)[i];
    c.begin = i == 0 ? data : (*chunks)[i - 1].end;
    c.end = i + 1 == count
                ? end
                : std::max(c.begin, LineStartFrom(data, data + size / count * (i + 1), end));
  }
  Place& first = (*chunks)[0].at;
  first = Place{mesh.vertices().size(), mesh.texture_vertices().size(), mesh.polygons().size(),
                mesh.polygons().entries().size(), 0};
  mesh.mutable_polygons_tex().resize(first.corners,
                                     -1);  // a mesh read without texture vertices had none

  if (count == 1) {
    const Place room = first + Estimate(data, size);
    mesh.mutable_vertices().reserve(room.vertices);
    mesh.mutable_texture_vertices().reserve(room.texture_vertices);
    mesh.mutable_polygons().offsets().reserve(room.polygons + 1);
    mesh.mutable_polygons().entries().reserve(room.corners);
    mesh.mutable_polygons_tex().reserve(room.corners);
    ModelChunk& c = (*chunks)[0];
    ReadSink sink(mesh, &c, end, false);
    const long long lines = objscan::ScanStatements(c.begin, c.end, end, sink);
    sink.Finish();
    c.next = Place{mesh.vertices().size(), mesh.texture_vertices().size(), mesh.polygons().size(),
                   mesh.polygons().entries().size(), lines};
    return true;
  }

  // First pass: what each chunk holds, and so where it goes.
  std::vector<Place> counts(count);
  ParallelFor(threads, count, [&](std::size_t i) {
    CountSink sink{end, end, Place()};
    sink.counts.lines = objscan::ScanStatements((*chunks)[i].begin, (*chunks)[i].end, end, sink);
    counts[i] = sink.counts;
  });
  for (std::size_t i = 0; i < count; ++i) {
    (*chunks)[i].next = (*chunks)[i].at + counts[i];
    if (i + 1 < count) (*chunks)[i + 1].at = (*chunks)[i].next;
  }
  const Place& total = chunks->back().next;
  GrowTo(&mesh.mutable_vertices(), total.vertices, threads);
  GrowTo(&mesh.mutable_texture_vertices(), total.texture_vertices, threads);
  GrowTo(&mesh.mutable_polygons().entries(), total.corners, threads);
  GrowTo(&mesh.mutable_polygons_tex(), total.corners, threads);
  GrowTo(&mesh.mutable_polygons().offsets(), total.polygons + 1, threads);

  // Second pass: every chunk into its place.
  return ParallelForMayRunOut(threads, count, [&](std::size_t i) {
    ModelChunk& c = (*chunks)[i];
    ReadSink sink(mesh, &c, end, true);
    objscan::ScanStatements(c.begin, c.end, end, sink);
    sink.Finish();
  });
}
