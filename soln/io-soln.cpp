// The model reader's stages (ParseObj), from the file's text to the mesh:
// the text read, read in chunks (obj-chunks), the chunks joined in file
// order, the indices checked and the faces that name no vertex dropped;
// and the MTL reader, with the libraries and material names of a model.

#include "io-soln.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

#include "fault-in.h"
#include "model-file.h"
#include "obj-chunks.h"
#include "obj-scan.h"
#include "parallel.h"
#include "printable.h"

using objscan::FirstToken;
using objscan::Lines;
using objscan::RestOfLine;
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
    {"-blendu", 0, OnOff}, {"-blendv", 0, OnOff},  {"-cc", 0, OnOff},       {"-clamp", 0, OnOff},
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

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The texture file of a map statement in the library folder dir: the name
// to the line's end, as written when it is absolute, then in dir; failing
// that the first word alone, the name with backslashes as folder
// separators, then its last component, in dir. Only a regular file is
// taken (a name ending in '/' must not give the folder). When none is
// one, the name, in dir unless it is absolute.
std::string TextureFile(const char* at, const char* e, const std::string& dir) {
  const std::vector<std::string_view> words = MapFileWords(at, e);
  if (words.empty()) return std::string();
  const std::string name = RestOfLine(words.front().data(), e);
  const bool absolute = name[0] == '/';
  if (absolute && IsRegularFile(name)) return name;
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string candidates[] = {name, std::string(words.front()), slashed,
                                    slashed.substr(slashed.rfind('/') + 1)};
  for (const std::string& c : candidates)
    if (IsRegularFile(JoinPath(dir, c))) return JoinPath(dir, c);
  return absolute ? name : JoinPath(dir, name);
}

// Reads one library's text into mesh: its materials are appended. A
// texture is drawn modulated by the diffuse colour, so a material with a
// texture and no Kd shows it at full strength, not darkened by the default.
void ParseMaterial(const char* data, std::size_t size, const std::string& dir, Mesh& mesh) {
  const char* limit = data + size;
  Lines lines(data, limit);
  int cur = -1;  // no material before the library's first newmtl
  const int first = mesh.num_materials();
  // Per material of the library, from first on: a Kd statement read; a
  // map_Kd texture set, which a map_Ka (an ambient map) never replaces.
  std::vector<bool> has_kd;
  std::vector<bool> has_map_kd;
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
      has_kd.push_back(false);
      has_map_kd.push_back(false);
    } else if (cur < 0) {
      continue;
    } else if (t == "Ka") {
      mesh.set_ambient(cur, ThreeFloats(at, e, limit));
    } else if (t == "Kd") {
      mesh.set_kd(cur, ThreeFloats(at, e, limit));
      has_kd.back() = true;
    } else if (t == "Ks") {
      mesh.set_specular(cur, ThreeFloats(at, e, limit));
    } else if (t == "Ns") {
      if (has_value) mesh.set_specular_coeff(cur, static_cast<float>(objscan::Atof(vb, ve)));
    } else if (t == "map_Kd" || (t == "map_Ka" && !has_map_kd.back())) {
      const std::string file = TextureFile(at, e, dir);
      if (file.empty()) continue;
      mesh.set_texture(cur, file);
      if (t == "map_Kd") has_map_kd.back() = true;
    }
  }
  for (int i = first; i < mesh.num_materials(); ++i)
    if (!has_kd[static_cast<std::size_t>(i - first)] && !mesh.material(i).texture().empty())
      mesh.set_diffuse(i, Vec3f::makeVec(1, 1, 1));
}

// What set_cur_material(name) does, by a lookup instead of a walk over all
// materials: the last material of that name becomes current, none leaves
// the current one. A library named again makes its materials the ones
// found, as reading it again would: each library bears the time it was
// last named, and of the libraries that define a name the one named last
// gives its last material of that name. Naming one again is then O(1),
// however many materials it has; a lookup costs one step per library that
// defines the name. What the mesh held before counts as a library named
// before all others.
class MaterialNames {
 public:
  explicit MaterialNames(const Mesh& mesh) { Add(mesh); }

  // The materials appended since the last call, a library read now;
  // returns its number for NameAgain.
  int Add(const Mesh& mesh) {
    const int library = static_cast<int>(_named_at.size());
    _named_at.push_back(++_clock);
    for (; _known < mesh.num_materials(); ++_known) {
      std::vector<Candidate>& candidates = _candidates[mesh.material(_known).name()];
      if (!candidates.empty() && candidates.back().library == library)
        candidates.back().material = _known;
      else
        candidates.push_back(Candidate{library, _known});
    }
    return library;
  }

  void NameAgain(int library) { _named_at[static_cast<std::size_t>(library)] = ++_clock; }

  void Use(const std::string& name, Mesh& mesh) const {
    const auto it = _candidates.find(name);
    if (it == _candidates.end()) return;
    const Candidate* latest = &it->second.front();
    for (const Candidate& c : it->second)
      if (NamedAt(c) > NamedAt(*latest)) latest = &c;
    mesh.set_cur_material(latest->material);
  }

 private:
  struct Candidate {
    int library;
    int material;  // its last of the name
  };

  long long NamedAt(const Candidate& c) const {
    return _named_at[static_cast<std::size_t>(c.library)];
  }

  std::unordered_map<std::string, std::vector<Candidate>> _candidates;
  std::vector<long long> _named_at;  // per library
  long long _clock = 0;
  int _known = 0;
};

// Failed libraries are reported one by one up to this many.
constexpr std::size_t kReportedLibraries = 10;

// The libraries of one model. A library file, under whatever path, is read
// once: naming it again makes its materials win again, as reading it again
// would (without n names of m materials making n x m of them). One that
// cannot be read is reported once; past kReportedLibraries of them, the
// rest are counted (Finish).
class Libraries {
 public:
  Libraries(Messages& messages, MaterialNames& names, const ObjReadOptions& options)
      : _messages(messages),
        _names(names),
        _pread(options.pread),
        _text_only(options.text_libraries_only) {}

  // Whether a library's text found no room: the reading is not whole.
  bool no_memory() const { return _no_memory; }

  // The library the model names so on its line `line`, found at path.
  void Read(const std::string& name, const std::string& path, long long line, Mesh& mesh) {
    // Looked at before it is opened: opening a device can act on it (a
    // watchdog arms, a tape rewinds) and a FIFO waits for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      Failed(name, path, line, std::strerror(errno));
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      Failed(name, path, line, "not a regular file");
      return;
    }
    if (Known(name, path, line, st)) return;
    // Not blocking, nor taking a terminal, should the name have been given
    // to something else since: what was opened is checked again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Failed(name, path, line, std::strerror(errno));
      return;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Failed(name, path, line, "not a regular file");
      return;
    }
    if (Known(name, path, line, st)) {
      ::close(fd);
      return;
    }
    const objscan::TextSource source = objscan::FileSource(fd, st, _pread);
    std::vector<char> buffer;
    objscan::Stretch text;
    try {
      text = objscan::ReadStretch(source, 0, source.end, false, &buffer);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      _no_memory = true;
      return;
    }
    const bool changed = text.cut_short || objscan::Changed(source);
    ::close(fd);
    const auto identity = std::make_pair(st.st_dev, st.st_ino);
    if (text.error != 0) {
      Failed(name, path, line, _refused.emplace(identity, std::strerror(text.error)).first->second);
      return;
    }
    // Libraries are never decompressed: a gzip one is no text either.
    if (_text_only &&
        LookAtFirstBytes(text.b, static_cast<std::size_t>(text.e - text.b)).contents !=
            Contents::kText) {
      Failed(name, path, line, _refused.emplace(identity, "not an MTL text file").first->second);
      return;
    }
    ParseMaterial(text.b, static_cast<std::size_t>(text.e - text.b), Dir(path), mesh);
    _read.emplace(identity, _names.Add(mesh));
    if (changed)
      _messages.AtLine(line, Printable(path) + " changed while it was read; read up to line " +
                                 std::to_string(std::count(text.b, text.e, '\n')));
  }

  // After the last library: how many failed past those reported.
  void Finish() {
    if (_failed.size() <= kReportedLibraries) return;
    _messages.AtLine(_last_reported_line, "... and " +
                                              std::to_string(_failed.size() - kReportedLibraries) +
                                              " more material libraries could not be read");
  }

 private:
  // Whether the file st describes was read or refused before, under
  // whatever path: it is named again then, or refused again unread.
  bool Known(const std::string& name, const std::string& path, long long line,
             const struct stat& st) {
    const auto identity = std::make_pair(st.st_dev, st.st_ino);
    const auto read = _read.find(identity);
    if (read != _read.end()) {
      _names.NameAgain(read->second);
      return true;
    }
    const auto refused = _refused.find(identity);
    if (refused == _refused.end()) return false;
    Failed(name, path, line, refused->second);
    return true;
  }

  void Failed(const std::string& name, const std::string& path, long long line,
              const std::string& reason) {
    if (!_failed.insert(path).second || _failed.size() > kReportedLibraries) return;
    _last_reported_line = line;
    _messages.AtLine(line, "Cannot read material library '" + Printable(name) + "' named on line " +
                               std::to_string(line) + ": " + reason);
  }

  Messages& _messages;
  MaterialNames& _names;
  PreadFunction _pread;
  bool _text_only;
  std::map<std::pair<dev_t, ino_t>, int> _read;             // each file's library number
  std::map<std::pair<dev_t, ino_t>, std::string> _refused;  // why each was
  std::set<std::string> _failed;
  long long _last_reported_line = 0;
  bool _no_memory = false;
};

// From polygon on, the polygons have material; a run that would hold no
// polygon goes.
void ContinueRuns(std::vector<MaterialRun>* runs, std::size_t polygon, int material) {
  while (!runs->empty() && runs->back().first >= polygon) runs->pop_back();
  if (runs->empty() || runs->back().material != material)
    runs->push_back(MaterialRun{polygon, material});
}

// The libraries of a "mtllib" line: its whole text when a file of that
// name exists (names may hold blanks), else each blank-separated word.
void ReadLibraries(const std::string& names, const std::string& dir, long long line,
                   Libraries& libraries, Mesh& mesh) {
  if (names.find_first_of(" \t") == std::string::npos || Exists(JoinPath(dir, names))) {
    libraries.Read(names, JoinPath(dir, names), line, mesh);
    return;
  }
  for (std::size_t b = 0; b < names.size();) {
    const std::size_t e = std::min(names.find_first_of(" \t", b), names.size());
    const std::string name = names.substr(b, e - b);
    if (!name.empty()) libraries.Read(name, JoinPath(dir, name), line, mesh);
    b = e + 1;
  }
}

// A "p" or "l" statement that names no vertex: its chunk, its number
// there and its first corner that does not.
struct BadPointsOrLine {
  std::size_t chunk;
  std::size_t statement;
  std::size_t corner;
};

// Appends a chunk's "p" and "l" statements to the mesh's lists, in file
// order, each in the material current at it; those that name no vertex
// are noted instead.
class PointsAndLines {
 public:
  PointsAndLines(const ModelChunk& c, std::size_t chunk, std::vector<BadPointsOrLine>* bad)
      : _c(c), _chunk(chunk), _bad(*bad) {}

  // The statements before statement `end` of the chunk.
  void AppendUpTo(std::size_t end, Mesh& mesh) {
    const long long nv = static_cast<long long>(mesh.vertices().size());
    for (; _next < end; ++_next) {
      const PointsOrLine& s = _c.points_or_lines[_next];
      const std::size_t b = _next == 0 ? 0 : _c.points_or_lines[_next - 1].end;
      // Checked first, then appended: a long line is not held twice.
      std::size_t back = _back;
      std::size_t bad_corner = SIZE_MAX;
      for (std::size_t k = b; k < s.end && bad_corner == SIZE_MAX; ++k) {
        const long long v = Resolved(k, &back);
        if (v < 0 || v >= nv) bad_corner = k - b;
      }
      if (bad_corner != SIZE_MAX) {
        while (_back < _c.points_or_line_back.size() && _c.points_or_line_back[_back] < s.end)
          ++_back;
        _bad.push_back(BadPointsOrLine{_chunk, _next, bad_corner});
        continue;
      }
      const int material = mesh.cur_material();
      FlatList<int>* to;
      if (s.line) {
        IndexLists& lines = mesh.mutable_lines();
        Extend(&mesh.mutable_line_material_runs(), lines.size(), material);
        to = &lines.entries();
      } else {
        to = &mesh.mutable_points();
        Extend(&mesh.mutable_point_material_runs(), to->size(), material);
      }
      const std::size_t n = s.end - b;
      if (to->capacity() - to->size() < n)
        to->reserve(std::max(to->size() + n, 2 * to->capacity()));
      for (std::size_t k = b; k < s.end; ++k) to->push_back(static_cast<int>(Resolved(k, &_back)));
      if (s.line) mesh.mutable_lines().offsets().push_back(to->size());
    }
  }

 private:
  // Entry k's vertex index, made to count from the file's start when it
  // counts back; *back is the next of those that do, at or after k.
  long long Resolved(std::size_t k, std::size_t* back) const {
    const long long v = _c.points_or_line_entries[k];
    if (*back < _c.points_or_line_back.size() && _c.points_or_line_back[*back] == k) {
      ++*back;
      return v + static_cast<long long>(_c.at.vertices);
    }
    return v;
  }

  static void Extend(std::vector<MaterialRun>* runs, std::size_t first, int material) {
    if (runs->empty() || runs->back().material != material)
      runs->push_back(MaterialRun{first, material});
  }

  const ModelChunk& _c;
  std::size_t _chunk;
  std::vector<BadPointsOrLine>& _bad;
  std::size_t _next = 0;  // the next statement
  std::size_t _back = 0;  // the next of those counting back
};

// The chunks' "mtllib" and "usemtl" lines in file order: libraries read,
// materials chosen, the polygons' material runs; the "p" and "l"
// statements in their materials, those that name no vertex in bad; and
// the box.
void JoinMaterials(const std::vector<ModelChunk>& chunks, const std::string& dir,
                   Libraries& libraries, MaterialNames& names, Mesh& mesh,
                   std::vector<BadPointsOrLine>* bad) {
  std::vector<MaterialRun>& runs = mesh.mutable_material_runs();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ModelChunk& c = chunks[i];
    ContinueRuns(&runs, c.at.polygons, mesh.cur_material());
    PointsAndLines points_and_lines(c, i, bad);
    for (const MaterialEvent& ev : c.events) {
      points_and_lines.AppendUpTo(ev.points_or_line, mesh);
      if (ev.library)
        ReadLibraries(ev.operand, dir, c.at.lines + ev.line, libraries, mesh);
      else
        names.Use(ev.operand, mesh);
      ContinueRuns(&runs, c.at.polygons + ev.polygon, mesh.cur_material());
    }
    points_and_lines.AppendUpTo(c.points_or_lines.size(), mesh);
    c.box.FoldInto(&mesh.mutable_bb());
  }
  while (!runs.empty() && runs.back().first >= mesh.polygons().size()) runs.pop_back();
}

// The vertex colours read, made 0 to 1: divided by 255 when every
// component is a whole number from 0 to 255 and one is above 1, else
// clamped to 0..1 (below 0 and not finite were read as 0). No list is
// kept when no vertex has a colour.
void FinishColors(const std::vector<ModelChunk>& chunks, int threads, Mesh& mesh) {
  FlatList<Vec3f>& colors = mesh.mutable_colors();
  if (colors.empty()) return;
  bool any = false;
  bool above_one = false;
  bool bytes = true;
  for (const ModelChunk& c : chunks) {
    any |= c.colors;
    above_one |= c.colors_above_one;
    bytes &= !c.colors_not_bytes;
  }
  const std::size_t before = chunks.front().at.vertices;
  if (!any && std::none_of(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(before),
                           [](const Vec3f& c) { return c[0] >= 0; })) {
    FlatList<Vec3f>().swap(colors);
    return;
  }
  if (!above_one) return;
  ParallelFor(threads, chunks.size(), [&](std::size_t i) {
    const ModelChunk& c = chunks[i];
    if (!c.colors || (!bytes && !c.colors_above_one)) return;
    for (std::size_t v = c.at.vertices; v < c.next.vertices; ++v) {
      Vec3f& color = colors[v];
      if (color[0] < 0) continue;  // none
      for (int k = 0; k < 3; ++k)
        color[k] = bytes ? color[k] / 255.0f : (color[k] < 1 ? color[k] : 1.0f);
    }
  });
}

// The model's own normal indices that name no normal vector become -1;
// they are kept, -1 where there is none, exactly when there are vectors
// (which a mesh read into without them may hold from before). Those the
// mesh held are checked again against the new count.
void FinishNormals(const std::vector<ModelChunk>& chunks, int threads, Mesh& mesh) {
  const std::size_t total = mesh.normal_vectors().size();
  FlatList<int>& own = mesh.mutable_polygons_normal();
  if (total == 0) {
    FlatList<int>().swap(own);
    return;
  }
  own.resize(mesh.polygons().entries().size(), -1);
  auto drop_dangling = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      own[k] = static_cast<std::size_t>(own[k]) < total ? own[k] : -1;
  };
  drop_dangling(0, chunks.front().at.corners);
  ParallelFor(threads, chunks.size(),
              [&](std::size_t i) { drop_dangling(chunks[i].at.corners, chunks[i].next.corners); });
}

// Counts the ignored lines of a chunk into the table of the whole file.
struct IgnoredSink {
  IgnoredLines* ignored;
  long long line_base;
  bool normals_read;  // "vn" lines are read, not ignored

  bool NormalVector(const char*, const char*) const { return normals_read; }
  void Unknown(std::string_view t, long long line) { ignored->Add(t, line_base + line); }
};

// The statements of a chunk, read again from the source. The first is
// read from the text's first byte, as it was at first: a byte order mark
// before it is dropped again, and CR-only line ends are read as LFs again.
template <typename Sink>
void ScanAgain(const objscan::TextSource& source, std::size_t max_line, const ModelChunk& c,
               bool first, Sink& sink) {
  std::vector<char> buffer;
  const objscan::Stretch text =
      objscan::ReadStretch(source, first ? 0 : c.begin, c.end, false, &buffer, max_line);
  objscan::ScanStatements(text.b, text.e, text.limit, sink);
}

// The chunks' ignored lines in one table. A chunk with more keywords than
// a table keeps does not know which of them the file saw first: they are
// counted again, in one pass.
void ReportIgnored(const objscan::TextSource& source, std::size_t max_line, bool normals_read,
                   const std::vector<ModelChunk>& chunks, Messages& messages) {
  IgnoredLines ignored;
  bool spilled = false;
  for (const ModelChunk& c : chunks) {
    spilled |= c.ignored.spilled();
    ignored.Append(c.ignored, c.at.lines);
  }
  if (spilled) {
    ignored = IgnoredLines();
    for (const ModelChunk& c : chunks) {
      IgnoredSink sink{&ignored, c.at.lines, normals_read};
      ScanAgain(source, max_line, c, &c == &chunks.front(), sink);
    }
  }
  for (std::string& m : ignored.Summaries()) messages.Summary(std::move(m));
}

// A face that names no vertex, and its first corner that does not.
struct BadFace {
  std::size_t polygon;
  std::size_t corner;
};

// Texture indices that name no texture vertex become -1; they are kept, -1
// where there is none, exactly when there are texture vertices. The faces
// with a corner that names no vertex, in file order. Only a chunk whose
// largest index is too large can have either.
std::vector<BadFace> CheckIndices(const std::vector<ModelChunk>& chunks, int threads, Mesh& mesh) {
  const unsigned nv = static_cast<unsigned>(mesh.vertices().size());
  const unsigned nvt = static_cast<unsigned>(mesh.texture_vertices().size());
  FlatList<int>& tex = mesh.mutable_polygons_tex();
  if (nvt == 0)
    FlatList<int>().swap(tex);
  else
    tex.resize(mesh.polygons().entries().size(), -1);
  auto drop_dangling = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      tex[k] = static_cast<unsigned>(tex[k]) < nvt ? tex[k] : -1;
  };
  if (!tex.empty()) drop_dangling(0, chunks.front().at.corners);
  ParallelFor(threads, chunks.size(), [&](std::size_t i) {
    if (!tex.empty() && chunks[i].max_texture_plus_one > nvt)
      drop_dangling(chunks[i].at.corners, chunks[i].next.corners);
  });
  const IndexLists& polygons = mesh.polygons();
  std::vector<BadFace> bad;
  for (const ModelChunk& c : chunks) {
    if (c.max_vertex < nv) continue;
    for (std::size_t q = c.at.polygons; q < c.next.polygons; ++q) {
      const IndexLists::List p = polygons[q];
      for (std::size_t j = 0; j < p.size(); ++j) {
        if (static_cast<unsigned>(p[j]) >= nv) {
          bad.push_back(BadFace{q, j});
          break;
        }
      }
    }
  }
  return bad;
}

// Faces, "p" and "l" lines that name no vertex are reported one by one
// up to this many, in file order.
constexpr std::size_t kReportedFaces = 10;

// The statements left out for naming no vertex: the first few of faces
// and of the others (up to kReportedFaces each), whose first
// kReportedFaces in file order are reported, the rest counted.
class SkippedStatements {
 public:
  void Report(long long line, std::string text, bool face) {
    _reports.push_back(Entry{line, std::move(text), face});
  }
  void Count(std::size_t faces, std::size_t others) {
    _faces += faces;
    _others += others;
  }

  void Write(Messages& messages) {
    std::stable_sort(_reports.begin(), _reports.end(),
                     [](const Entry& a, const Entry& b) { return a.line < b.line; });
    _reports.resize(std::min(_reports.size(), kReportedFaces));
    std::size_t others_reported = 0;
    for (Entry& r : _reports) {
      others_reported += !r.face;
      messages.AtLine(r.line, std::move(r.text));
    }
    const std::size_t left = _faces + _others - _reports.size();
    if (left == 0) return;
    messages.AtLine(
        _reports.empty() ? 0 : _reports.back().line,
        "... and " + std::to_string(left) +
            (_others == others_reported ? " more faces skipped" : " more statements skipped"));
  }

 private:
  struct Entry {
    long long line;
    std::string text;
    bool face;
  };
  std::vector<Entry> _reports;
  std::size_t _faces = 0;
  std::size_t _others = 0;
};

std::string BadFaceMessage(long long line, std::string_view index) {
  return "Skipped face on line " + std::to_string(line) + ": vertex index '" + Printable(index) +
         "' names no vertex";
}

// The text of corner number `corner` of the corners [at, e) of a face,
// "p" or "l" line.
std::string_view CornerText(const char* at, const char* e, std::size_t corner) {
  std::size_t j = 0;
  std::string_view text;
  objscan::ForEachCorner(at, e, [&](const objscan::Corner&, const char* b, const char* field_end) {
    if (j++ == corner) text = std::string_view(b, static_cast<std::size_t>(field_end - b));
  });
  return text;
}

// Finds the face lines of a chunk that are to be left out, from the
// next-th on, and reports each with the text of its first corner that
// names no vertex.
class BadFaceSink {
 public:
  BadFaceSink(const std::vector<BadFace>& bad, std::size_t* next, std::size_t first,
              long long line_base, SkippedStatements& skipped)
      : _bad(bad), _next(next), _polygon(first), _line_base(line_base), _skipped(skipped) {}

  void Face(const char* at, const char* e, long long line) {
    if (*_next == _bad.size() || _polygon++ != _bad[*_next].polygon) return;
    const std::string_view text = CornerText(at, e, _bad[*_next].corner);
    const long long l = _line_base + line;
    _skipped.Report(l, BadFaceMessage(l, text), true);
    ++*_next;
  }

 private:
  const std::vector<BadFace>& _bad;
  std::size_t* _next;
  std::size_t _polygon;
  long long _line_base;
  SkippedStatements& _skipped;
};

// What the reading of chunk c kept of bad face f's first corner that names
// no vertex, or nullptr.
const CornerEcho* FindEcho(const ModelChunk& c, const BadFace& f) {
  for (const CornerEcho& e : c.echoes)
    if (c.at.polygons + e.polygon == f.polygon && e.corner == f.corner) return &e;
  return nullptr;
}

// Leaves out the faces that name no vertex, the first few reported with
// their text (what the reading kept of it, or else the chunk's text read
// again), all counted.
void DropBadFaces(const objscan::TextSource& source, std::size_t max_line,
                  const std::vector<BadFace>& bad, const std::vector<ModelChunk>& chunks,
                  Mesh& mesh, SkippedStatements& skipped) {
  if (bad.empty()) return;
  const std::vector<BadFace> first(
      bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(std::min(bad.size(), kReportedFaces)));
  std::size_t next = 0;
  for (const ModelChunk& c : chunks) {
    for (; next < first.size() && first[next].polygon < c.next.polygons; ++next) {
      const CornerEcho* e = FindEcho(c, first[next]);
      if (e == nullptr) break;
      const long long line = c.at.lines + e->line;
      const std::string_view text = std::string_view(c.echoed).substr(e->text_at, e->text_size);
      skipped.Report(line, BadFaceMessage(line, text), true);
    }
    if (next < first.size() && first[next].polygon < c.next.polygons) {
      BadFaceSink sink(first, &next, c.at.polygons, c.at.lines, skipped);
      ScanAgain(source, max_line, c, &c == &chunks.front(), sink);
    }
    // Should the text read again no longer hold them (the file changed), they go untold.
    while (next < first.size() && first[next].polygon < c.next.polygons) ++next;
    if (next == first.size()) break;
  }
  skipped.Count(bad.size(), 0);
  std::vector<bool> keep(mesh.polygons().size(), true);
  for (const BadFace& f : bad) keep[f.polygon] = false;
  mesh.KeepPolygons(keep);
}

// Finds the "p" and "l" lines of chunk number `chunk`, read again, that
// are among the first few that name no vertex, from the next-th on, and
// reports each with the text of its first corner that does not.
class BadPointsOrLineSink {
 public:
  BadPointsOrLineSink(const std::vector<BadPointsOrLine>& bad, std::size_t* next, std::size_t chunk,
                      long long line_base, SkippedStatements& skipped)
      : _bad(bad), _next(next), _chunk(chunk), _line_base(line_base), _skipped(skipped) {}

  void PointsOrLine(char keyword, const char* at, const char* e, long long line) {
    if (at == e) return;  // a bare one, which the reading left out
    const std::size_t statement = _statement++;
    if (*_next == _bad.size() || _bad[*_next].chunk != _chunk ||
        _bad[*_next].statement != statement)
      return;
    const std::string_view text = CornerText(at, e, _bad[*_next].corner);
    const long long l = _line_base + line;
    _skipped.Report(l,
                    std::string("Skipped '") + keyword + "' line on line " + std::to_string(l) +
                        ": vertex index '" + Printable(text) + "' names no vertex",
                    false);
    ++*_next;
  }

 private:
  const std::vector<BadPointsOrLine>& _bad;
  std::size_t* _next;
  std::size_t _chunk;
  long long _line_base;
  SkippedStatements& _skipped;
  std::size_t _statement = 0;  // the "p" and "l" lines so far
};

// Reports the first few "p" and "l" lines that name no vertex, with their
// text read again from the source, and counts them all.
void ReportBadPointsAndLines(const objscan::TextSource& source, std::size_t max_line,
                             const std::vector<ModelChunk>& chunks,
                             const std::vector<BadPointsOrLine>& bad, SkippedStatements& skipped) {
  if (bad.empty()) return;
  const std::vector<BadPointsOrLine> first(
      bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(std::min(bad.size(), kReportedFaces)));
  std::size_t next = 0;
  while (next < first.size()) {
    const std::size_t i = first[next].chunk;
    BadPointsOrLineSink sink(first, &next, i, chunks[i].at.lines, skipped);
    ScanAgain(source, max_line, chunks[i], i == 0, sink);
    if (next < first.size() && first[next].chunk == i) break;  // its text changed since
  }
  skipped.Count(0, bad.size());
}

// A size in the largest of MiB, KiB and bytes that it is a whole number of.
std::string SizeText(std::size_t bytes) {
  if (bytes > 0 && bytes % (std::size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// One message per line skipped as too long.
void ReportLongLines(const std::vector<ModelChunk>& chunks, std::size_t max_line_bytes,
                     Messages& messages) {
  for (const ModelChunk& c : chunks) {
    if (c.long_line == 0) continue;
    const long long line = c.at.lines + c.long_line;
    messages.AtLine(
        line, "Skipped line " + std::to_string(line) + ": longer than " + SizeText(max_line_bytes));
  }
}

// The stages of ParseObj, from a source: a regular file's (whose change
// while it is read is told) or a text in memory. dir: where the libraries
// are looked for, "" for the current directory.
ReadResult ReadSource(const objscan::TextSource& source, bool regular, const std::string& dir,
                      const std::string& fn, Mesh& mesh, const ObjReadOptions& options,
                      Messages& messages) {
  const int threads = options.threads > 0 ? options.threads : HardwareThreads();
  std::vector<ModelChunk> chunks;
  int error = 0;
  const objscan::TextEnd how =
      ReadChunks(source, options.chunk_bytes, threads, options.max_line_bytes, options.keep_normals,
                 mesh, &chunks, &error);
  if (how == objscan::TextEnd::kError) {
    errno = error;
    return ReadResult::kReadError;
  }
  if (how == objscan::TextEnd::kNoMemory) return ReadResult::kNoMemory;
  const bool changed = how == objscan::TextEnd::kChanged || (regular && objscan::Changed(source));
  FinishColors(chunks, threads, mesh);
  FinishNormals(chunks, threads, mesh);
  MaterialNames names(mesh);
  Libraries libraries(messages, names, options);
  std::vector<BadPointsOrLine> bad_points_or_lines;
  JoinMaterials(chunks, dir, libraries, names, mesh, &bad_points_or_lines);
  libraries.Finish();
  SkippedStatements skipped;
  DropBadFaces(source, options.max_line_bytes, CheckIndices(chunks, threads, mesh), chunks, mesh,
               skipped);
  ReportBadPointsAndLines(source, options.max_line_bytes, chunks, bad_points_or_lines, skipped);
  skipped.Write(messages);
  ReportLongLines(chunks, options.max_line_bytes, messages);
  ReportIgnored(source, options.max_line_bytes, options.keep_normals, chunks, messages);

  if (changed) {
    const long long lines = chunks.back().next.lines;
    messages.AtLine(lines, Printable(fn) + " changed while it was read; read up to line " +
                               std::to_string(lines));
  }
  return libraries.no_memory() ? ReadResult::kNoMemory : ReadResult::kRead;
}

ReadResult ReadModel(int fd, const std::string& fn, Mesh& mesh, const ObjReadOptions& options,
                     Messages& messages) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return ReadResult::kReadError;
  const bool regular = S_ISREG(st.st_mode);
  // A piped model, or one named by its descriptor, has no folder of its
  // own: its libraries are looked for in the current one.
  const std::string dir = regular && !NamesADescriptor(fn) ? Dir(fn) : std::string();
  if (regular)
    return ReadSource(objscan::FileSource(fd, st, options.pread), true, dir, fn, mesh, options,
                      messages);
  const objscan::FileText piped = objscan::ReadText(fd, options.max_pipe_bytes);
  if (piped.how == objscan::TextEnd::kError) {
    errno = piped.error;
    return ReadResult::kReadError;
  }
  if (piped.how == objscan::TextEnd::kTooBig) return ReadResult::kTooBig;
  if (piped.how == objscan::TextEnd::kNoMemory) return ReadResult::kNoMemory;
  return ReadSource(objscan::MemorySource(piped), false, dir, fn, mesh, options, messages);
}

// Runs a stage with its messages written at the end, whatever it returns.
template <typename Stage>
ReadResult WithMessages(const Stage& stage) {
  Messages messages;
  ReadResult result;
  try {
    result = stage(messages);
  } catch (const std::bad_alloc&) {
    result = ReadResult::kNoMemory;
  }
  const int saved = errno;
  messages.Write();
  errno = saved;
  return result;
}

}  // namespace

std::size_t HalfPhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::size_t(1) << 30;
  return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
}

ReadResult ParseObj(int fd, const std::string& fn, Mesh& mesh, const ObjReadOptions& options) {
  return WithMessages(
      [&](Messages& messages) { return ReadModel(fd, fn, mesh, options, messages); });
}

ReadResult ParseObjText(const char* text, std::size_t size, const std::string& fn,
                        bool libraries_beside, Mesh& mesh, const ObjReadOptions& options) {
  objscan::TextSource source;
  static const char kEmpty = '\0';
  source.memory = size > 0 ? text : &kEmpty;  // memory set: the text itself
  source.end = size;
  const std::string dir = libraries_beside ? Dir(fn) : std::string();
  return WithMessages([&](Messages& messages) {
    return ReadSource(source, false, dir, fn, mesh, options, messages);
  });
}

ReadResult ParseObj(const std::string& fn, Mesh& mesh) {
  return ParseObj(fn, mesh, ObjReadOptions());
}

ReadResult ParseObj(const std::string& fn, Mesh& mesh, const ObjReadOptions& options) {
  // Looked at before it is opened: opening a device can act on it.
  struct stat st;
  if (::stat(fn.c_str(), &st) != 0) return ReadResult::kReadError;
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return ReadResult::kReadError;
  }
  const int fd = ::open(fn.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ReadResult::kReadError;
  const ReadResult result = ParseObj(fd, fn, mesh, options);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}
