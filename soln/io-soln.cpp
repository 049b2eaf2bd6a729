#include "io-soln.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "obj-scan.h"
#include "parallel.h"
#include "printable.h"
#include "reserve.h"

using objscan::Classify;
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

// The reader's messages, gathered while it reads and written in one go at
// the end: those about a line in the file's order, then the summaries.
class Messages {
 public:
  void AtLine(long long line, std::string text) { _at_lines.emplace_back(line, std::move(text)); }
  void Summary(std::string text) { _summaries.push_back(std::move(text)); }

  void Write() {
    std::stable_sort(_at_lines.begin(), _at_lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string all;
    try {
      for (const auto& m : _at_lines) all += m.second + "\n";
      for (const std::string& m : _summaries) all += m + "\n";
    } catch (const std::bad_alloc&) {
      all.clear();  // too little memory to join them: line by line then
      for (const auto& m : _at_lines) std::cout << m.second << '\n';
      for (const std::string& m : _summaries) std::cout << m << '\n';
    }
    std::cout << all << std::flush;
  }

 private:
  std::vector<std::pair<long long, std::string>> _at_lines;
  std::vector<std::string> _summaries;
};

// The lines of the keywords the reader does not read: per keyword a count
// and the first line's number, in the order of first appearance, never
// anything per line. A keyword is kept cut to what a message echoes. Past
// kMaxKeywords keywords, the lines of the others share one count (a
// "spill").
class IgnoredLines {
 public:
  static constexpr std::size_t kMaxKeywords = 32;

  void Add(std::string_view keyword, long long line) { Add(keyword, 1, line); }

  // Folds in the table of the text that follows this one, whose lines are
  // counted from base. Exact unless later spilled.
  void Append(const IgnoredLines& later, long long base) {
    for (const Entry& e : later._entries) Add(e.keyword, e.count, base + e.first);
    if (later._spilled.count > 0) Spill(later._spilled.count, base + later._spilled.first);
  }

  bool spilled() const { return _spilled.count > 0; }

  void Report(Messages* messages) const {
    for (const Entry& e : _entries)
      messages->Summary("Ignored " + std::to_string(e.count) + " '" + Printable(e.keyword) + "' line" +
                        (e.count == 1 ? "" : "s") + ", the first on line " + std::to_string(e.first));
    if (_spilled.count == 1)
      messages->Summary("Ignored 1 more line of another keyword, on line " + std::to_string(_spilled.first));
    else if (_spilled.count > 1)
      messages->Summary("Ignored " + std::to_string(_spilled.count) + " more lines of other keywords, the first on line " +
                        std::to_string(_spilled.first));
  }

 private:
  struct Entry {
    std::string keyword;
    long long count = 0;
    long long first = 0;
  };

  void Add(std::string_view keyword, long long count, long long first) {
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
  void Spill(long long count, long long first) {
    if (_spilled.count == 0) _spilled.first = first;
    _spilled.count += count;
  }

  std::vector<Entry> _entries;
  std::size_t _last = 0;  // the entry found last: lines of one keyword come in runs
  Entry _spilled;
};

// The rest of a line after its keyword, trimmed: the name of "newmtl" and
// "usemtl", which may hold blanks.
std::string RestOfLine(const char* b, const char* e) {
  while (b < e && objscan::IsSpace(*b)) ++b;
  while (e > b && objscan::IsSpace(e[-1])) --e;
  return std::string(b, e);
}

bool IsNumber(std::string_view token) {
  const std::string s(token);
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

// How many values a map statement's option takes (numbers up to `numbers`,
// or one word that `word` accepts).
struct MapOption {
  std::string_view name;
  int numbers;
  bool (*word)(std::string_view);
};

bool OnOff(std::string_view w) { return w == "on" || w == "off"; }
bool Letter(std::string_view w) { return w.size() == 1; }
bool AnyWord(std::string_view) { return true; }

const MapOption kMapOptions[] = {
    {"-blendu", 0, OnOff}, {"-blendv", 0, OnOff}, {"-cc", 0, OnOff},       {"-clamp", 0, OnOff},
    {"-bm", 1, nullptr},   {"-boost", 1, nullptr}, {"-texres", 1, nullptr}, {"-mm", 2, nullptr},
    {"-o", 3, nullptr},    {"-s", 3, nullptr},     {"-t", 3, nullptr},      {"-imfchan", 0, Letter},
    {"-type", 0, AnyWord},
};

// The words of [at, e) from the first that is not a map option on: the
// file name a map statement gives, as exporters write it (options first).
// Empty when there is none.
std::vector<std::string_view> MapFileWords(const char* at, const char* e) {
  std::vector<std::string_view> words;
  Values values(at, e);
  const char* vb;
  const char* ve;
  while (values.Next(&vb, &ve))
    if (vb < ve) words.emplace_back(vb, static_cast<std::size_t>(ve - vb));
  std::size_t i = 0;
  while (i < words.size() && words[i][0] == '-') {
    const std::string_view option = words[i++];
    for (const MapOption& o : kMapOptions) {
      if (o.name != option) continue;
      if (o.word != nullptr && i < words.size() && o.word(words[i])) ++i;
      for (int k = 0; k < o.numbers && i < words.size() && IsNumber(words[i]); ++k) ++i;
      break;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  return words;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The texture file of a map statement in the library folder dir: the name
// to the line's end; when no such file exists, the first word alone, the
// name with backslashes as folder separators, then its last component in
// dir. The name itself when none of them exists.
std::string TextureFile(const char* at, const char* e, const std::string& dir) {
  const std::vector<std::string_view> words = MapFileWords(at, e);
  if (words.empty()) return std::string();
  const std::string name = RestOfLine(words.front().data(), e);
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string candidates[] = {name, std::string(words.front()), slashed,
                                    slashed.substr(slashed.rfind('/') + 1)};
  for (const std::string& c : candidates)
    if (Exists(JoinPath(dir, c))) return JoinPath(dir, c);
  return JoinPath(dir, name);
}

// Reads one library's text into mesh: its materials are appended.
void ParseMaterial(const char* data, std::size_t size, const std::string& dir, Mesh& mesh) {
  const char* limit = data + size;
  Lines lines(data, limit);
  int cur = -1;  // no material before the library's first newmtl
  const char* b;
  const char* e;
  while (lines.Next(&b, &e)) {
    if (b == e || objscan::IsComment(b, e)) continue;
    const char* at;
    const std::string_view t = FirstToken(b, e, &at);
    Values values(at, e);
    const char* vb = at;
    const char* ve = at;
    const bool has_value = values.Next(&vb, &ve) && vb < ve;
    if (t == "newmtl") {
      if (!has_value) continue;
      cur = mesh.num_materials();
      mesh.new_material(cur, RestOfLine(at, e));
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
      const std::string file = TextureFile(at, e, dir);
      if (!file.empty()) mesh.set_texture(cur, file);
    }
  }
}

// What set_cur_material(name) does, by a lookup instead of a walk over all
// materials: the last material of that name becomes current, none leaves
// the current one. Materials appended since the last call are indexed first.
// A library named again makes its materials the ones found (Prefer).
class MaterialNames {
 public:
  void Use(const std::string& name, Mesh& mesh) {
    CatchUp(mesh);
    const auto it = _index.find(name);
    if (it != _index.end()) mesh.set_cur_material(it->second);
  }
  void Prefer(int first, int end, Mesh& mesh) {
    CatchUp(mesh);
    for (int i = first; i < end; ++i) _index[mesh.material(i).name()] = i;
  }

 private:
  void CatchUp(const Mesh& mesh) {
    for (; _known < mesh.num_materials(); ++_known) _index[mesh.material(_known).name()] = _known;
  }

  std::unordered_map<std::string, int> _index;
  int _known = 0;
};

// The libraries of one model. A library file, under whatever path, is read
// once: naming it again makes its materials win again, from the table, as
// reading it again would (without n names of m materials making n x m of
// them). One that cannot be read is reported once.
class Libraries {
 public:
  Libraries(Messages& messages, MaterialNames& names, int threads, PreadFunction pread)
      : _messages(messages), _names(names), _threads(threads), _pread(pread) {}

  // The library the model names so on its line `line`, found at path.
  // Whether a library's text found no room: the reading is not whole.
  bool no_memory() const { return _no_memory; }

  void Read(const std::string& name, const std::string& path, long long line, Mesh& mesh) {
    // Not blocking on a FIFO: it is refused once open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      Failed(name, path, line, std::strerror(errno));
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Failed(name, path, line, "not a regular file");
      return;
    }
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto known = _read.find(key);
    if (known != _read.end()) {
      ::close(fd);
      _names.Prefer(known->second.first, known->second.second, mesh);
      return;
    }
    const objscan::FileText text = objscan::ReadText(fd, _threads, SIZE_MAX, _pread);
    ::close(fd);
    if (text.how == objscan::TextEnd::kError) {
      Failed(name, path, line, std::strerror(text.error));
      return;
    }
    if (text.how == objscan::TextEnd::kNoMemory) {
      _no_memory = true;
      return;
    }
    const int first = mesh.num_materials();
    ParseMaterial(text.data(), text.size(), Dir(path), mesh);
    _read.emplace(key, std::make_pair(first, mesh.num_materials()));
    if (text.how == objscan::TextEnd::kChanged)
      _messages.AtLine(line, Printable(path) + " changed while it was read; read up to line " +
                                 std::to_string(text.lines));
  }

 private:
  void Failed(const std::string& name, const std::string& path, long long line, const char* reason) {
    if (!_failed.insert(path).second) return;
    _messages.AtLine(line, "Cannot read material library '" + Printable(name) + "' named on line " +
                               std::to_string(line) + ": " + reason);
  }

  Messages& _messages;
  MaterialNames& _names;
  int _threads;
  PreadFunction _pread;
  std::map<std::pair<dev_t, ino_t>, std::pair<int, int>> _read;  // the materials each appended
  std::set<std::string> _failed;
  bool _no_memory = false;
};

// A "mtllib" or "usemtl" line of a chunk read side by side with others;
// polygon is the chunk's polygon count at that point.
struct MaterialEvent {
  bool library;
  std::size_t polygon;
  std::string operand;
  long long line;  // counted from the chunk's start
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

// The most corners a face of the common form has: longer ones are rare
// and go the general way.
constexpr int kMaxCommonCorners = 16;

// Whether a corner names what is not defined yet where it stands: a vertex
// past the count so far (or none, -1), a texture vertex past the count so
// far. A chunk whose corners never do needs no check once the file is read,
// as the counts only grow. The counts come as Limit gives them.
inline unsigned Limit(long long count) { return count < UINT_MAX ? static_cast<unsigned>(count) : UINT_MAX; }
inline bool NamesAhead(int v, int t, unsigned nv, unsigned nvt) {
  return (static_cast<unsigned>(v) >= nv) | (static_cast<unsigned>(t) + 1u > nvt);
}

// Most lines of a model are "v x y z", "vt u v" and "f a/b c/d e/f" with
// single spaces: these are read in one pass that also finds their end. Any
// other form, and every other statement, goes the general way.
template <typename Sink>
bool ReadCommonLine(Lines& lines, const char* end, Sink& sink) {
  const char* p = lines.at();
  if (end - p < 3) return false;
  const char* limit = sink.limit();
  if (p[0] == 'v') {
    float c[3];
    if (p[1] == ' ') {
      p += 2;
      if (!objscan::CommonFloats(&p, end, limit, c)) return false;
      sink.AddVertex(Vec3f::makeVec(c[0], c[1], c[2]));
    } else if (p[1] == 't' && p[2] == ' ') {
      p += 3;
      if (!objscan::CommonFloats(&p, end, limit, c)) return false;
      sink.AddTextureVertex(Vec3f::makeVec(c[0], c[1], c[2]));
    } else {
      return false;
    }
  } else if (p[0] == 'f' && p[1] == ' ') {
    p += 2;
    if (!sink.CommonFace(&p, end)) return false;
  } else {
    return false;
  }
  lines.SkipTo(p);
  return true;
}

// Walks the statements of [begin, end), whole lines, and hands each to the
// sink by its kind. Every pass over the file goes through here, so all of
// them see the same statements. Returns the number of lines delivered.
template <typename Sink>
long long ScanStatements(const char* begin, const char* end, Sink& sink) {
  Lines lines(begin, end);
  const char* next_l = begin;
  long long line = 0;
  const char* b;
  const char* e;
  for (;;) {
    if constexpr (Sink::kCommonLines) {
      if (ReadCommonLine(lines, end, sink)) {
        ++line;
        continue;
      }
    }
    if (!lines.Next(&b, &e)) break;
    ++line;
    if (b == e || objscan::IsComment(b, e)) continue;
    std::string_view t;
    const char* at = e;
    switch (Classify(b, e, end, &next_l, &t, &at)) {
      case LineKind::kLibrary:
        if (e - b > 7) sink.Library(std::string(b + 7, e), line);
        break;
      case LineKind::kUseMaterial:
        if (e - b > 7) sink.UseMaterial(RestOfLine(b + 7, e));
        break;
      case LineKind::kIgnored:
        break;
      case LineKind::kVertex:
        sink.Vertex(at, e);
        break;
      case LineKind::kTextureVertex:
        sink.TextureVertex(at, e);
        break;
      case LineKind::kFace:
        sink.Face(at, e, line);
        break;
      case LineKind::kUnknown:
        sink.Unknown(t, line);
        break;
    }
  }
  return line;
}

// Statement counts of a piece of text: estimated to size the lists, counted
// exactly per chunk by the first of the two passes that read a model in
// chunks side by side, and summed up into each chunk's place in the mesh
// (the counts before it, which relative indices need, and the start of its
// share of each list).
struct Counts {
  std::size_t vertices = 0;
  std::size_t texture_vertices = 0;
  std::size_t polygons = 0;
  std::size_t corners = 0;
  long long lines = 0;
  // Face lines with a slash: without any, no corner has a texture index.
  std::size_t slashed_faces = 0;

  Counts operator+(const Counts& o) const {
    return Counts{vertices + o.vertices, texture_vertices + o.texture_vertices, polygons + o.polygons,
                  corners + o.corners,   lines + o.lines,
                  slashed_faces + o.slashed_faces};
  }
};

// Estimated from a few samples spread over the text.
Counts EstimateCounts(const char* b, const char* e, int windows) {
  const std::size_t size = static_cast<std::size_t>(e - b);
  const std::size_t window = 4096;
  double v = 0, vt = 0, f = 0, corners = 0, slashed = 0, bytes = 0;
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
        if (std::memchr(p, '/', static_cast<std::size_t>(le - p))) ++slashed;
      }
      s = le < e ? le + 1 : e;
    }
  }
  Counts est;
  if (bytes <= 0) return est;
  const double scale = static_cast<double>(size) / bytes * 1.1;
  est.vertices = static_cast<std::size_t>(v * scale) + 16;
  est.texture_vertices = static_cast<std::size_t>(vt * scale) + 16;
  est.polygons = static_cast<std::size_t>(f * scale) + 16;
  est.corners = static_cast<std::size_t>(corners * scale) + 64;
  est.slashed_faces = static_cast<std::size_t>(slashed * scale);
  return est;
}

// Appends to a vector through a plain pointer: the vector is grown a step
// ahead of the writes (by doubling its capacity when the estimate falls
// short) and cut to what was written by Finish. The reading loop then never
// calls into the vector's own growth code, and memory is touched only as it
// is filled, each step's pages faulted in by one call.
template <typename T>
class Appender {
 public:
  explicit Appender(std::vector<T>* v) : _v(v), _data(v->data()), _n(v->size()), _room(v->size()) {}

  void push_back(const T& x) {
    if (_n == _room) Grow(1);
    _data[_n++] = x;
  }
  // Room for n more elements, written through the pointer, then Commit(n).
  T* Room(std::size_t n) {
    if (_room - _n < n) Grow(n);
    return _data + _n;
  }
  void Commit(std::size_t n) { _n += n; }
  std::size_t size() const { return _n; }
  const T* data() const { return _data; }
  void Finish() { _v->resize(_n); }

 private:
  // Room for at least need more elements.
  void Grow(std::size_t need) {
    // Small steps while the list is short, so a small model costs little.
    const std::size_t want = _n + std::max(need, std::min(kStep, std::max<std::size_t>(64, _n)));
    if (want > _v->capacity()) _v->reserve(std::max(want, 2 * _v->capacity()));
    PrefaultShare(_v, want, 0, 1);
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

// Reads a whole model straight into the mesh, one statement after the
// other: libraries are read and materials chosen as they come, messages
// written at once.
class DirectSink {
 public:
  DirectSink(Mesh& mesh, const std::string& dir, Libraries& libraries, MaterialNames& names, IgnoredLines& ignored,
             const char* limit)
      : _mesh(mesh),
        _dir(dir),
        _libraries(libraries),
        _names(names),
        _ignored(ignored),
        _limit(limit),
        _vertices(&mesh.mutable_vertices()),
        _texture_vertices(&mesh.mutable_texture_vertices()),
        _entries(&mesh.mutable_polygons().entries()),
        _tex_entries(&mesh.mutable_polygons_tex_entries()),
        _ends(&mesh.mutable_polygons().mutable_offsets()),
        _materials(&mesh.mutable_polygon2material()),
        _tex_stored(!mesh.mutable_polygons_tex_entries().empty()),
        _uniform(mesh.polygons().empty()),
        _one_material(_uniform) {}

  void Library(const std::string& name, long long line) { _libraries.Read(name, JoinPath(_dir, name), line, _mesh); }
  void UseMaterial(const std::string& name) { _names.Use(name, _mesh); }
  void Vertex(const char* at, const char* e) { AddVertex(ThreeFloats(at, e, _limit)); }
  void TextureVertex(const char* at, const char* e) { AddTextureVertex(ThreeFloats(at, e, _limit)); }
  void Face(const char* at, const char* e, long long) {
    const long long nv = static_cast<long long>(_vertices.size());
    const long long nvt = static_cast<long long>(_texture_vertices.size());
    objscan::ForEachCorner(at, e, _limit, [&](long long vi, long long ti) { AddCorner(vi, ti, nv, nvt); });
    EndFace();
  }

  static constexpr bool kCommonLines = true;
  const char* limit() const { return _limit; }
  void AddVertex(const Vec3f& v) {
    _vertices.push_back(v);
    _mesh.mutable_bb()(v);
  }
  void AddTextureVertex(const Vec3f& v) { _texture_vertices.push_back(v); }
  // Reads the corners straight into the lists; they count only when the
  // whole line is of the common form. The texture indices go to a scratch
  // list while none is stored: while all are -1, or each is its corner's
  // vertex index.
  bool CommonFace(const char** pp, const char* end) {
    const long long nv = static_cast<long long>(_vertices.size());
    const long long nvt = static_cast<long long>(_texture_vertices.size());
    int scratch[kMaxCommonCorners];
    int* v = _entries.Room(kMaxCommonCorners);
    int* t = _tex_stored ? _tex_entries.Room(kMaxCommonCorners) : scratch;
    const int n = objscan::CommonCorners(pp, end, _limit, kMaxCommonCorners, [&](int k, long long vi, long long ti) {
      v[k] = ResolveIndex(vi, nv);
      t[k] = ti != 0 ? ResolveIndex(ti, nvt) : -1;
    });
    if (n < 0) return false;
    // What the corners say about the lists, once they are read: the reading
    // has fewer values to keep at hand.
    const unsigned nv_limit = Limit(nv);
    const unsigned nvt_limit = Limit(nvt);
    bool ahead = false;
    unsigned textured = 0;  // nonzero once a texture index is not -1
    unsigned other = 0;     // nonzero once one is not the vertex index
    for (int k = 0; k < n; ++k) {
      ahead |= NamesAhead(v[k], t[k], nv_limit, nvt_limit);
      textured |= static_cast<unsigned>(t[k]) + 1u;
      other |= static_cast<unsigned>(t[k] ^ v[k]);
    }
    _ahead |= ahead;
    const std::size_t corners = static_cast<std::size_t>(n);
    if (!_tex_stored && NeedsStoring(textured != 0, other != 0)) {
      StoreTexture();
      std::copy(scratch, scratch + corners, _tex_entries.Room(corners));
    }
    if (_tex_stored) _tex_entries.Commit(corners);
    _entries.Commit(corners);
    EndFace();
    return true;
  }
  void Unknown(std::string_view t, long long line) { _ignored.Add(t, line); }
  // Whether a corner named what was not defined yet where it stood.
  bool ahead() const { return _ahead; }
  // Whether each texture index read is its corner's vertex index, and so
  // none was stored.
  bool texture_indices_are_vertex_indices() const { return _tex_vertex; }

  void Finish() {
    _vertices.Finish();
    _texture_vertices.Finish();
    _entries.Finish();
    _tex_entries.Finish();
    _ends.Finish();
    _materials.Finish();
    if (_uniform) _mesh.mutable_polygons().make_uniform(_faces, _face_size);
    if (_one_material && _faces > 0) _mesh.make_polygons_share_material(_face_material);
  }

 private:
  void AddCorner(long long vi, long long ti, long long nv, long long nvt) {
    const int v = ResolveIndex(vi, nv);
    const int t = ti != 0 ? ResolveIndex(ti, nvt) : -1;
    _ahead |= NamesAhead(v, t, Limit(nv), Limit(nvt));
    if (!_tex_stored && NeedsStoring(t != -1, t != v)) StoreTexture();
    _entries.push_back(v);
    if (_tex_stored) _tex_entries.push_back(t);
  }
  // Whether texture indices, some not -1 (textured) and some not their
  // vertex index (other), end the way none is stored so far. The first of
  // them all, when not -1, picks the way.
  bool NeedsStoring(bool textured, bool other) {
    if (!_tex_vertex && textured && !other && _entries.size() == 0) _tex_vertex = true;
    return _tex_vertex ? other : textured;
  }
  // The ones before are stored after all: all -1, or the vertex indices.
  void StoreTexture() {
    const std::size_t n = _entries.size();
    int* room = _tex_entries.Room(n);
    if (_tex_vertex)
      std::copy(_entries.data(), _entries.data() + n, room);
    else
      std::fill(room, room + n, -1);
    _tex_entries.Commit(n);
    _tex_stored = true;
    _tex_vertex = false;
  }
  // The faces' ends are not stored while all faces have the same number of
  // corners, nor their materials while all have the same one.
  void EndFace() {
    const std::size_t end = _entries.size();
    const int material = _mesh.cur_material();
    if (_faces == 0) {
      _face_size = end;
      _face_material = material;
    }
    EndFaceIn(&_ends, &_uniform, end == (_faces + 1) * _face_size, end,
              [&](std::size_t i) { return (i + 1) * _face_size; });
    EndFaceIn(&_materials, &_one_material, material == _face_material, material,
              [&](std::size_t) { return _face_material; });
    ++_faces;
  }
  // Appends x, a face's element of list, unless the list is left out
  // (*left_out) and x fits what is left out. The first that does not fit
  // brings in the faces' elements before it: before(i) for face i.
  template <typename T, typename Before>
  void EndFaceIn(Appender<T>* list, bool* left_out, bool fits, T x, const Before& before) {
    if (*left_out && !fits) {
      T* room = list->Room(_faces);
      for (std::size_t i = 0; i < _faces; ++i) room[i] = before(i);
      list->Commit(_faces);
      *left_out = false;
    }
    if (!*left_out) list->push_back(x);
  }

  Mesh& _mesh;
  const std::string& _dir;
  Libraries& _libraries;
  MaterialNames& _names;
  IgnoredLines& _ignored;
  const char* _limit;
  Appender<Vec3f> _vertices;
  Appender<Vec3f> _texture_vertices;
  Appender<int> _entries;
  Appender<int> _tex_entries;
  Appender<std::size_t> _ends;
  Appender<int> _materials;
  bool _tex_stored;  // else none is stored: every texture index so far is -1,
  bool _tex_vertex = false;  // or, when this is set, its corner's vertex index
  bool _ahead = false;
  bool _uniform;  // while set, no end is stored: every face so far has _face_size corners
  std::size_t _face_size = 0;
  std::size_t _faces = 0;
  bool _one_material;  // while set, no material is stored: every face so far has _face_material
  int _face_material = -1;
};

// The first pass over a chunk: what it holds. The second writes each chunk
// straight into its place.
struct CountSink {
  static constexpr bool kCommonLines = false;
  Counts counts;
  bool count_slashes;  // not needed when the texture indices are stored anyway

  void Library(const std::string&, long long) {}
  void UseMaterial(const std::string&) {}
  void Vertex(const char*, const char*) { ++counts.vertices; }
  void TextureVertex(const char*, const char*) { ++counts.texture_vertices; }
  // The values Values would yield: the runs of non-separators, and one empty
  // value more when the line ends in a separator; counted without branches.
  void Face(const char* at, const char* e, long long) {
    ++counts.polygons;
    if (at == e) return;
    std::size_t n = 0;
    bool after_space = true;
    for (const char* p = at; p < e; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      const bool space = (c == ' ') | (static_cast<unsigned char>(c - '\t') < 5);
      n += after_space & !space;
      after_space = space;
    }
    if (count_slashes) counts.slashed_faces += std::memchr(at, '/', static_cast<std::size_t>(e - at)) != nullptr;
    counts.corners += n + (after_space ? 1 : 0);
  }
  void Unknown(std::string_view, long long) {}
};

// The second pass over a chunk: numbers and indices into the mesh's lists,
// already grown to their full length; materials and messages kept for the
// join in file order. It never writes past what the first pass counted.
// The texture indices are not stored when the first pass found no face
// line with a slash: they are all -1 then.
class SliceSink {
 public:
  SliceSink(Mesh& mesh, const Counts& at, const Counts& counts, const char* limit)
      : _at(at),
        _counts(counts),
        _limit(limit),
        _vertices(mesh.mutable_vertices().data() + at.vertices),
        _texture_vertices(mesh.mutable_texture_vertices().data() + at.texture_vertices),
        _entries(mesh.mutable_polygons().entries().data() + at.corners),
        _tex_entries(mesh.mutable_polygons_tex_entries().empty() ? nullptr
                                                                 : mesh.mutable_polygons_tex_entries().data() + at.corners),
        _ends(mesh.mutable_polygons().mutable_offsets().data() + at.polygons + 1) {}

  void Library(const std::string& name, long long line) {
    events.push_back(MaterialEvent{true, _polygons, name, line});
  }
  void UseMaterial(const std::string& name) { events.push_back(MaterialEvent{false, _polygons, name, 0}); }
  void Vertex(const char* at, const char* e) { AddVertex(ThreeFloats(at, e, _limit)); }
  void TextureVertex(const char* at, const char* e) { AddTextureVertex(ThreeFloats(at, e, _limit)); }
  void Face(const char* at, const char* e, long long) {
    if (_polygons == _counts.polygons) return;
    const long long nv = static_cast<long long>(_at.vertices + _nv);
    const long long nvt = static_cast<long long>(_at.texture_vertices + _nvt);
    objscan::ForEachCorner(at, e, _limit, [&](long long vi, long long ti) { AddCorner(vi, ti, nv, nvt); });
    EndFace();
  }

  static constexpr bool kCommonLines = true;
  const char* limit() const { return _limit; }
  void AddVertex(const Vec3f& v) {
    if (_nv == _counts.vertices) return;
    _vertices[_nv++] = v;
    box.Add(v);
  }
  void AddTextureVertex(const Vec3f& v) {
    if (_nvt == _counts.texture_vertices) return;
    _texture_vertices[_nvt++] = v;
  }
  // The corners go through a buffer: a line that turns out not to be of the
  // common form must leave nothing behind, and this chunk's share of the
  // lists ends where the next one's begins.
  bool CommonFace(const char** pp, const char* end) {
    long long vi[kMaxCommonCorners];
    long long ti[kMaxCommonCorners];
    const int n = objscan::CommonCorners(pp, end, _limit, kMaxCommonCorners, [&](int k, long long v, long long t) {
      vi[k] = v;
      ti[k] = t;
    });
    if (n < 0) return false;
    if (_polygons == _counts.polygons) return true;
    const long long nv = static_cast<long long>(_at.vertices + _nv);
    const long long nvt = static_cast<long long>(_at.texture_vertices + _nvt);
    for (int k = 0; k < n; ++k) AddCorner(vi[k], ti[k], nv, nvt);
    EndFace();
    return true;
  }
  void Unknown(std::string_view t, long long line) { ignored.Add(t, line); }

  std::vector<MaterialEvent> events;
  IgnoredLines ignored;  // lines counted from the chunk's start
  BoxSummary box;
  bool ahead = false;  // a corner named what was not defined yet where it stood

 private:
  void AddCorner(long long vi, long long ti, long long nv, long long nvt) {
    if (_corners == _counts.corners) return;
    const int v = ResolveIndex(vi, nv);
    const int t = ti != 0 ? ResolveIndex(ti, nvt) : -1;
    ahead |= NamesAhead(v, t, Limit(nv), Limit(nvt));
    _entries[_corners] = v;
    if (_tex_entries) _tex_entries[_corners] = t;
    ++_corners;
  }
  void EndFace() {
    _ends[_polygons] = _at.corners + _corners;
    ++_polygons;
  }

  const Counts& _at;
  const Counts& _counts;
  const char* _limit;
  Vec3f* _vertices;
  Vec3f* _texture_vertices;
  int* _entries;
  int* _tex_entries;
  std::size_t* _ends;
  std::size_t _nv = 0;
  std::size_t _nvt = 0;
  std::size_t _polygons = 0;
  std::size_t _corners = 0;
};

// Finds the face lines of a chunk whose polygons are to be left out and
// reports each with the text of its first corner that names no vertex.
class BadFaceSink {
 public:
  BadFaceSink(const std::vector<std::size_t>& bad, const std::vector<std::size_t>& corner, std::size_t* next,
              std::size_t first_polygon, long long line_base, Messages& messages)
      : _bad(bad),
        _corner(corner),
        _next(next),
        _polygon(first_polygon),
        _line_base(line_base),
        _messages(messages) {}

  static constexpr bool kCommonLines = false;
  void Library(const std::string&, long long) {}
  void UseMaterial(const std::string&) {}
  void Vertex(const char*, const char*) {}
  void TextureVertex(const char*, const char*) {}
  void Face(const char* at, const char* e, long long line) {
    if (*_next == _bad.size() || _polygon++ != _bad[*_next]) return;
    Values values(at, e);
    const char* vb = at;
    const char* ve = at;
    for (std::size_t j = 0; j <= _corner[*_next]; ++j) values.Next(&vb, &ve);
    const char* slash = std::find(vb, ve, '/');
    _messages.AtLine(_line_base + line, "Skipped face on line " + std::to_string(_line_base + line) +
                                            ": vertex index '" +
                                            Printable(std::string_view(vb, static_cast<std::size_t>(slash - vb))) +
                                            "' names no vertex");
    last_line = _line_base + line;
    ++*_next;
  }
  void Unknown(std::string_view, long long) {}

  long long last_line = 0;  // of the last face reported

 private:
  const std::vector<std::size_t>& _bad;
  const std::vector<std::size_t>& _corner;
  std::size_t* _next;
  std::size_t _polygon;
  long long _line_base;
  Messages& _messages;
};

// Counts the ignored lines of a chunk into the table of the whole file.
struct IgnoredSink {
  IgnoredLines* ignored;
  long long line_base;

  static constexpr bool kCommonLines = false;
  void Library(const std::string&, long long) {}
  void UseMaterial(const std::string&) {}
  void Vertex(const char*, const char*) {}
  void TextureVertex(const char*, const char*) {}
  void Face(const char*, const char*, long long) {}
  void Unknown(std::string_view t, long long line) { ignored->Add(t, line_base + line); }
};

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

// Faces that name no vertex are reported one by one up to this many.
constexpr std::size_t kReportedFaces = 10;

// Grows a list to n elements; what its room (faulted in already, as a rule)
// cannot hold is faulted in side by side first.
template <typename T>
void GrowTo(std::vector<T>* v, std::size_t n, int threads) {
  if (n <= v->size()) return;
  ReserveFaultedIn(v, n, threads);
  v->resize(n);
}

// Calls f(list, n) on each list the reader fills, n being its length for
// a mesh of these counts; the texture indices only when they are stored.
template <typename F>
void ForEachList(Mesh& mesh, const Counts& c, bool texture_indices, const F& f) {
  f(&mesh.mutable_vertices(), c.vertices);
  f(&mesh.mutable_texture_vertices(), c.texture_vertices);
  f(&mesh.mutable_polygons().entries(), c.corners);
  if (texture_indices) f(&mesh.mutable_polygons_tex_entries(), c.corners);
  f(&mesh.mutable_polygons().mutable_offsets(), c.polygons + 1);
  f(&mesh.mutable_polygon2material(), c.polygons);
}

// Reads the statements of a model's text into mesh, with the libraries it
// names (found in dir). False when an allocation on a worker thread failed;
// one on this thread throws.
bool ReadStatements(const char* data, std::size_t size, const std::string& dir, Mesh& mesh,
                    const ObjReadOptions& options, int threads, Messages& messages) {

  // Chunks start at line starts; near enough to equal sizes, a few per
  // thread so that a slow stretch of the file does not hold up the rest.
  std::size_t count = 1;
  if (options.chunk_bytes > 0) {
    count = std::max<std::size_t>(1, (size + options.chunk_bytes - 1) / options.chunk_bytes);
  } else if (threads > 1 && size >= (std::size_t(4) << 20)) {
    count = std::min<std::size_t>(static_cast<std::size_t>(threads) * 4, size >> 20);
  }
  std::vector<const char*> starts(count + 1, data + size);
  starts[0] = data;
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t from = static_cast<std::size_t>(starts[i - 1] - data);
    const std::size_t nominal = std::max(from, size / count * i);
    std::size_t next = size;
    if (nominal > 0 && nominal < size) {
      const void* nl = std::memchr(data + nominal - 1, '\n', size - nominal + 1);
      next = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : size;
    }
    starts[i] = data + std::max(next, from);
  }

  MaterialNames names;
  Libraries libraries(messages, names, threads, options.pread);
  IgnoredLines ignored;
  const std::size_t first_polygon = mesh.polygons().size();
  // Where each chunk goes: at[0] is what the mesh holds already.
  std::vector<Counts> at(count + 1);
  at[0].vertices = mesh.vertices().size();
  at[0].texture_vertices = mesh.texture_vertices().size();
  at[0].polygons = first_polygon;
  at[0].corners = mesh.polygons().entries().size();
  Counts estimate;
  if (size > 0) {
    estimate = EstimateCounts(data, data + size, 32);
    ForEachList(mesh, at[0] + estimate, true, [](auto* list, std::size_t n) { list->reserve(n); });
  }

  std::vector<std::vector<std::pair<std::size_t, int>>> materials;  // runs per chunk
  std::vector<char> ahead(count, 0);
  bool tex_vertex = false;  // the texture indices are the vertex indices
  if (count == 1) {
    DirectSink sink(mesh, dir, libraries, names, ignored, data + size);
    ScanStatements(data, data + size, sink);
    sink.Finish();
    ahead[0] = sink.ahead();
    tex_vertex = sink.texture_indices_are_vertex_indices();
    at[1].polygons = mesh.polygons().size();
    at[1].corners = mesh.polygons().entries().size();
  } else {
    // First pass: what each chunk holds, and so where it goes. The lists'
    // room, as estimated, is faulted in meanwhile, a share per chunk; the
    // texture indices' room when the samples saw any, else once the counts
    // show that they are stored after all.
    std::vector<int>& tex = mesh.mutable_polygons_tex_entries();
    const bool tex_likely = !tex.empty() || estimate.slashed_faces > 0;
    std::vector<Counts> counts(count);
    ParallelFor(threads, count, [&](std::size_t i) {
      CountSink sink{Counts(), !tex_likely};
      sink.counts.lines = ScanStatements(starts[i], starts[i + 1], sink);
      counts[i] = sink.counts;
      ForEachList(mesh, at[0], tex_likely, [&](auto* list, std::size_t) { PrefaultShare(list, SIZE_MAX, i, count); });
    });
    for (std::size_t i = 0; i < count; ++i) at[i + 1] = at[i] + counts[i];
    const bool tex_stored = tex_likely || at[count].slashed_faces > 0;
    if (tex_stored && !tex_likely)
      ParallelFor(threads, count, [&](std::size_t i) { PrefaultShare(&tex, SIZE_MAX, i, count); });
    if (tex_stored) tex.resize(at[0].corners, -1);  // the mesh's own corners, -1 if none were stored
    ForEachList(mesh, at[count], tex_stored, [&](auto* list, std::size_t n) { GrowTo(list, n, threads); });

    // Second pass: every chunk into its place.
    std::vector<SliceSink> sinks;
    sinks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) sinks.emplace_back(mesh, at[i], counts[i], data + size);
    if (!ParallelForMayRunOut(threads, count, [&](std::size_t i) { ScanStatements(starts[i], starts[i + 1], sinks[i]); }))
      return false;

    // In file order: libraries, materials, ignored lines, the box.
    bool spilled = false;
    materials.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::pair<std::size_t, int>>& runs = materials[i];
      runs.emplace_back(0, mesh.cur_material());
      for (const MaterialEvent& ev : sinks[i].events) {
        if (ev.library)
          libraries.Read(ev.operand, JoinPath(dir, ev.operand), at[i].lines + ev.line, mesh);
        else
          names.Use(ev.operand, mesh);
        const int cur = mesh.cur_material();
        if (runs.back().second == cur) continue;
        if (runs.back().first == ev.polygon)
          runs.back().second = cur;
        else
          runs.emplace_back(ev.polygon, cur);
      }
      spilled |= sinks[i].ignored.spilled();
      ignored.Append(sinks[i].ignored, at[i].lines);
      sinks[i].box.FoldInto(&mesh.mutable_bb());
      ahead[i] = sinks[i].ahead;
    }
    // A chunk with more keywords than a table keeps does not know which of
    // them the file saw first: they are counted again, in one pass.
    if (spilled) {
      ignored = IgnoredLines();
      for (std::size_t i = 0; i < count; ++i) {
        IgnoredSink sink{&ignored, at[i].lines};
        ScanStatements(starts[i], starts[i + 1], sink);
      }
    }
  }

  // Every chunk's share of the lists, side by side: the materials of its
  // polygons, its texture indices that name no texture vertex set to -1
  // (what DropDanglingTextureIndices does), and whether a corner of it names
  // no vertex. Only a chunk with a corner that named what was not defined
  // yet where it stood can have either.
  const unsigned nv = static_cast<unsigned>(mesh.vertices().size());
  const unsigned nvt = static_cast<unsigned>(mesh.texture_vertices().size());
  const std::vector<int>& entries = mesh.polygons().entries();
  std::vector<int>& tex = mesh.mutable_polygons_tex_entries();
  if (tex.empty()) std::vector<int>().swap(tex);  // none stored: the room goes back
  auto drop_dangling = [&](std::size_t from, std::size_t to) {
    if (tex.empty()) return;
    for (std::size_t k = from; k < to; ++k) tex[k] = static_cast<unsigned>(tex[k]) < nvt ? tex[k] : -1;
  };
  int* p2m = materials.empty() ? nullptr : mesh.mutable_polygon2material().data();
  std::vector<char> outside(count, 0);
  ParallelFor(threads, count, [&](std::size_t i) {
    if (i < materials.size()) {
      const std::vector<std::pair<std::size_t, int>>& runs = materials[i];
      for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::size_t end = k + 1 < runs.size() ? runs[k + 1].first : at[i + 1].polygons - at[i].polygons;
        std::fill(p2m + at[i].polygons + runs[k].first, p2m + at[i].polygons + end, runs[k].second);
      }
    }
    if (!ahead[i]) return;
    bool out = false;
    for (std::size_t k = at[i].corners; k < at[i + 1].corners; ++k) out |= static_cast<unsigned>(entries[k]) >= nv;
    drop_dangling(at[i].corners, at[i + 1].corners);
    outside[i] = out;
  });
  drop_dangling(0, at[0].corners);

  // A face that names no vertex once the whole file is read is left out and
  // reported, in file order, with the first such corner.
  const IndexLists& polygons = mesh.polygons();
  std::vector<std::size_t> bad;
  std::vector<std::size_t> bad_corner;
  for (std::size_t i = 0; i < count; ++i) {
    if (!outside[i]) continue;
    for (std::size_t q = at[i].polygons; q < at[i + 1].polygons; ++q) {
      const IndexLists::List p = polygons[q];
      for (std::size_t j = 0; j < p.size(); ++j) {
        if (static_cast<unsigned>(p[j]) >= nv) {
          bad.push_back(q);
          bad_corner.push_back(j);
          break;
        }
      }
    }
  }
  if (!bad.empty()) {
    // The first few are reported with their text, the rest counted.
    const std::size_t reported = std::min(bad.size(), kReportedFaces);
    const std::vector<std::size_t> first_bad(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(reported));
    std::size_t next = 0;
    long long last_line = 0;
    for (std::size_t i = 0; i < count && next < reported; ++i) {
      if (first_bad[next] >= at[i + 1].polygons) continue;
      BadFaceSink sink(first_bad, bad_corner, &next, at[i].polygons, at[i].lines, messages);
      ScanStatements(starts[i], starts[i + 1], sink);
      last_line = sink.last_line;
    }
    if (bad.size() > reported)
      messages.AtLine(last_line, "... and " + std::to_string(bad.size() - reported) + " more faces skipped");
    std::vector<bool> keep(polygons.size(), true);
    for (std::size_t q : bad) keep[q] = false;
    mesh.KeepPolygons(keep);
  }

  // Every vertex index names a vertex now: as a texture index it names no
  // texture vertex only when there are fewer of those.
  if (tex_vertex) {
    mesh.make_texture_indices_the_vertex_indices();
    if (nvt < nv) mesh.DropDanglingTextureIndices();
  }
  ignored.Report(&messages);
  return !libraries.no_memory();
}

ReadResult ReadModel(int fd, const std::string& fn, Mesh& mesh, const ObjReadOptions& options,
                     Messages& messages) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return ReadResult::kReadError;
  // A piped model has no folder of its own: its libraries are looked for
  // in the current one.
  const std::string dir = S_ISREG(st.st_mode) ? Dir(fn) : std::string();
  const int threads = options.threads > 0 ? options.threads : HardwareThreads();
  const objscan::FileText text = objscan::ReadText(fd, threads, options.max_pipe_bytes, options.pread);
  if (text.how == objscan::TextEnd::kError) {
    errno = text.error;
    return ReadResult::kReadError;
  }
  if (text.how == objscan::TextEnd::kTooBig) return ReadResult::kTooBig;
  if (text.how == objscan::TextEnd::kNoMemory) return ReadResult::kNoMemory;
  if (!ReadStatements(text.data(), text.size(), dir, mesh, options, threads, messages)) return ReadResult::kNoMemory;
  if (text.how == objscan::TextEnd::kChanged)
    messages.AtLine(text.lines, Printable(fn) + " changed while it was read; read up to line " +
                                    std::to_string(text.lines));
  return ReadResult::kRead;
}

}  // namespace

std::size_t HalfPhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::size_t(1) << 30;
  return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
}

ReadResult ParseObj(int fd, const std::string& fn, Mesh& mesh, const ObjReadOptions& options) {
  Messages messages;
  ReadResult result;
  try {
    result = ReadModel(fd, fn, mesh, options, messages);
  } catch (const std::bad_alloc&) {
    result = ReadResult::kNoMemory;
  }
  const int saved = errno;
  messages.Write();
  errno = saved;
  return result;
}

ReadResult ParseObj(const std::string& fn, Mesh& mesh) { return ParseObj(fn, mesh, ObjReadOptions()); }

ReadResult ParseObj(const std::string& fn, Mesh& mesh, const ObjReadOptions& options) {
  const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::kReadError;
  const ReadResult result = ParseObj(fd, fn, mesh, options);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}
