// The plain reading the fast reader is checked against: getline, a string
// stream per line and atof, the mesh filled through its mutators.

#include "reference_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "printable.h"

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

float atof(const std::string& s) { return static_cast<float>(std::atof(s.c_str())); }

// atoi's reading of a decimal integer (leading white space, a sign, digits),
// but saturating instead of overflowing: far-out values stay far out.
long long atoi(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long value = 0;
  const long long limit = LLONG_MAX / 10 - 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = value > limit ? limit : value * 10 + (s[i] - '0');
  return negative ? -value : value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  std::size_t j = s.size();
  while (j > i && IsBlank(s[j - 1])) --j;
  return s.substr(i, j - i);
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Trims all white space, as the token reading skips it.
std::string TrimSpace(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::size_t j = s.size();
  while (j > i && IsSpace(s[j - 1])) --j;
  return s.substr(i, j - i);
}

// The whole file as text: without a UTF-8 byte order mark at its start, and
// with CRs made line feeds when it has no line feed at all.
std::string ReadText(const std::string& fn) {
  std::ifstream in(fn.c_str(), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.find('\n') == std::string::npos) std::replace(text.begin(), text.end(), '\r', '\n');
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

bool IsComment(const std::string& line) { return !line.empty() && line[0] == '#'; }

// Reads one line as the file holds it, with the carriage return of a CRLF
// line end removed; *ended: an LF followed it.
bool GetRawLine(std::istream* pin, std::string* raw, bool* ended) {
  if (!std::getline(*pin, *raw)) return false;
  *ended = !pin->eof();
  if (!raw->empty() && raw->back() == '\r') raw->pop_back();
  return true;
}

// Whether a raw line ends in a backslash and blanks: it then goes on in the
// next line. Takes the backslash and blanks off.
bool TakeContinuation(std::string* raw) {
  std::string s = *raw;
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  if (s.empty() || s.back() != '\\') return false;
  s.pop_back();
  *raw = s;
  return true;
}

// Reads the next line, trimmed, with the lines that backslashes join to it,
// each backslash and line end read as a blank; comment lines too, since
// every line counts. *count: the lines of the file it took. A last line
// without a line feed counts like any other. False once the text has no
// more lines.
bool GetLine(std::istream* pin, std::string* line, int* count) {
  std::string raw;
  bool ended = false;
  if (!GetRawLine(pin, &raw, &ended)) return false;
  *count = 1;
  std::string joined;  // the lines before raw, joined
  for (;;) {
    std::string before = raw;
    if (!ended || IsComment(Trim(joined + raw)) || !TakeContinuation(&before)) {
      joined += raw;
      break;
    }
    joined += before + " ";
    if (!GetRawLine(pin, &raw, &ended)) break;
    ++*count;
  }
  *line = Trim(joined);
  return true;
}

// Splits a line into its keyword and the tokens after it. A line that ends in
// white space that trimming keeps (a form feed, say) yields a last empty value.
void Parse(const std::string& line, std::string* t, std::vector<std::string>* values) {
  std::istringstream in(line);
  in >> *t;
  while (!in.eof()) {
    std::string value;
    in >> value;
    values->push_back(value);
  }
}

// The text after a line's first token.
std::string AfterKeyword(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  while (i < line.size() && !IsSpace(line[i])) ++i;
  return line.substr(i);
}

// Splits a face corner 'v', 'v/t', 'v/t/n' or 'v//n' into its index fields as
// written (1-based; 0 where a field is empty or not a number): the text
// before the first '/', between it and the next, and after that. *vtext
// gets the vertex field's text, for messages.
void ParseVertex(const std::string& s, long long* vi, long long* ti, long long* ni,
                 std::string* vtext) {
  const std::size_t t_offset = std::min(s.find('/'), s.size());
  std::size_t n_offset = t_offset < s.size() ? s.find('/', t_offset + 1) : s.size();
  if (n_offset == std::string::npos) n_offset = s.size();
  *vtext = s.substr(0, t_offset);
  *vi = atoi(*vtext);
  *ti = 0;
  *ni = 0;
  if (t_offset < s.size() && n_offset > t_offset + 1)
    *ti = atoi(s.substr(t_offset + 1, n_offset - t_offset - 1));
  if (n_offset < s.size()) *ni = atoi(s.substr(n_offset + 1));
}

// A file index to a 0-based one: k > 0 names the k-th entry, k < 0 counts
// back from the last entry defined so far. -1 where the index names nothing
// that can exist (0, too far back, beyond int).
int ResolveIndex(long long k, std::size_t defined_so_far) {
  if (k > 0) return k - 1 <= INT_MAX ? static_cast<int>(k - 1) : -1;
  if (k < 0) {
    const long long i = static_cast<long long>(defined_so_far) + k;
    return i >= 0 ? static_cast<int>(i) : -1;
  }
  return -1;
}

Vec3f ThreeFloats(const std::vector<std::string>& values) {
  float c[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < values.size(); ++i) c[i] = atof(values[i]);
  return Vec3f::makeVec(c[0], c[1], c[2]);
}

bool HasValue(const std::vector<std::string>& values) {
  return !values.empty() && !values[0].empty();
}

bool IsNumber(const std::string& s) {
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

// The number of words a map option takes after it, given what follows.
std::size_t OptionWords(const std::string& option, const std::vector<std::string>& words,
                        std::size_t next) {
  auto word = [&](std::size_t k) {
    return next + k < words.size() ? words[next + k] : std::string();
  };
  if (option == "-blendu" || option == "-blendv" || option == "-cc" || option == "-clamp")
    return word(0) == "on" || word(0) == "off" ? 1 : 0;
  if (option == "-imfchan") return word(0).size() == 1 ? 1 : 0;
  if (option == "-type") return next < words.size() ? 1 : 0;
  std::size_t numbers = 0;
  if (option == "-bm" || option == "-boost" || option == "-texres") numbers = 1;
  if (option == "-mm") numbers = 2;
  if (option == "-o" || option == "-s" || option == "-t") numbers = 3;
  std::size_t n = 0;
  while (n < numbers && IsNumber(word(n))) ++n;
  return n;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The texture file a map statement names: options skipped, the name from
// the first other word to the line's end, as written when absolute, then in
// dir; failing that the first word, the name with slashes for backslashes,
// or its last component, in dir, in that order, whichever is a regular file
// first; the name (in dir unless absolute) if none is. "" without a name.
std::string TextureFile(const std::string& rest, const std::string& dir) {
  std::vector<std::string> words;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < rest.size();) {
    while (i < rest.size() && IsSpace(rest[i])) ++i;
    if (i == rest.size()) break;
    starts.push_back(i);
    std::size_t j = i;
    while (j < rest.size() && !IsSpace(rest[j])) ++j;
    words.push_back(rest.substr(i, j - i));
    i = j;
  }
  std::size_t k = 0;
  while (k < words.size() && words[k][0] == '-') {
    ++k;
    k += OptionWords(words[k - 1], words, k);
  }
  if (k == words.size()) return "";
  const std::string name = TrimSpace(rest.substr(starts[k]));
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string last = slashed;
  if (last.find('/') != std::string::npos) last = last.substr(last.rfind('/') + 1);
  std::vector<std::string> candidates;
  if (name[0] == '/') candidates.push_back(name);
  for (const std::string& c : {name, words[k], slashed, last})
    candidates.push_back(JoinPath(dir, c));
  for (const std::string& path : candidates)
    if (IsRegularFile(path)) return path;
  return name[0] == '/' ? name : JoinPath(dir, name);
}

// The libraries a "mtllib" line names: what follows the keyword and its
// blanks, up to a '#' after a blank, trimmed; that whole text if such a file
// exists in dir, else each of its words between blanks.
std::vector<std::string> LibraryNames(const std::string& line, const std::string& dir) {
  std::size_t from = line.find("mtllib") + 6;
  std::size_t to = from;
  while (to < line.size() && !(line[to] == '#' && IsBlank(line[to - 1]))) ++to;
  const std::string rest = Trim(line.substr(from, to - from));
  if (rest.empty()) return {};
  if (rest.find(' ') == std::string::npos && rest.find('\t') == std::string::npos) return {rest};
  if (Exists(JoinPath(dir, rest))) return {rest};
  std::vector<std::string> words;
  std::string word;
  for (const char c : rest + " ") {
    if (!IsBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

void ParseMaterial(const std::string& fn, Mesh& mesh) {
  const std::string dir = Dir(fn);
  const int first = mesh.num_materials();
  std::istringstream in(ReadText(fn));
  std::string line;
  int cur = -1;  // no material before the library's first newmtl
  std::set<int> with_kd;
  std::set<int> with_map_kd;
  int count = 0;
  while (GetLine(&in, &line, &count)) {
    if (line.empty() || IsComment(line)) continue;
    std::string t;
    std::vector<std::string> values;
    Parse(line, &t, &values);
    if (t == "newmtl") {
      if (!HasValue(values)) continue;
      cur = mesh.num_materials();
      mesh.new_material(cur, TrimSpace(AfterKeyword(line)));
    } else if (cur < 0) {
      continue;
    } else if (t == "Ka") {
      mesh.set_ambient(cur, ThreeFloats(values));
    } else if (t == "Kd") {
      mesh.set_kd(cur, ThreeFloats(values));
      with_kd.insert(cur);
    } else if (t == "Ks") {
      mesh.set_specular(cur, ThreeFloats(values));
    } else if (t == "Ns") {
      if (HasValue(values)) mesh.set_specular_coeff(cur, atof(values[0]));
    } else if (t == "map_Kd") {
      const std::string file = TextureFile(AfterKeyword(line), dir);
      if (!file.empty()) {
        mesh.set_texture(cur, file);
        with_map_kd.insert(cur);
      }
    } else if (t == "map_Ka") {
      // The diffuse map wins, before or after.
      const std::string file = TextureFile(AfterKeyword(line), dir);
      if (!file.empty() && with_map_kd.count(cur) == 0) mesh.set_texture(cur, file);
    }
  }
  // A texture without a Kd statement shows at full strength.
  for (int i = first; i < mesh.num_materials(); ++i)
    if (with_kd.count(i) == 0 && !mesh.material(i).texture().empty())
      mesh.set_diffuse(i, Vec3f::makeVec(1, 1, 1));
}

// Why a library cannot be read, or "" when it can.
std::string Unreadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? "" : "not a regular file";
}

// A library's materials: [first, end) of the table.
struct LibraryRange {
  dev_t dev;
  ino_t ino;
  int first;
  int end;
};

// The material a usemtl name selects: the last of that name in the most
// recently named library that has one; -1 when none has.
int FindMaterial(const Mesh& mesh, const std::vector<LibraryRange>& named,
                 const std::string& name) {
  for (std::size_t k = named.size(); k-- > 0;)
    for (int i = named[k].end; i-- > named[k].first;)
      if (mesh.material(i).name() == name) return i;
  return -1;
}

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return Vec3f::makeVec(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]);
}

Vec3f Normal(const Vec3f& a, const Vec3f& b, const Vec3f& c) { return Cross(b - a, c - a); }

Vec3f Normalize(const Vec3f& v) { return v / v.norm(); }

// Newell's normal of a face of five or more corners: the sum over its edges
// (a, b), the last one back to the first corner.
Vec3f NewellNormal(const FlatList<Vec3f>& v, const std::vector<int>& face) {
  Vec3f n = Vec3f::zero();
  for (std::size_t k = 0; k < face.size(); ++k) {
    const Vec3f& a = v[static_cast<std::size_t>(face[k])];
    const Vec3f& b = v[static_cast<std::size_t>(face[(k + 1) % face.size()])];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

// A face corner whose vertex index named no vertex yet when its line was
// read. Faces may name vertices defined later, so it is judged at the end.
struct PendingCorner {
  std::size_t polygon;
  int line;
  int vertex;
  std::string text;
};

// A "p" or "l" statement, kept to the end, when it is known whether every
// vertex it names exists.
struct PendingPointsOrLine {
  bool line;
  int at;
  int material;
  std::vector<int> vertices;
  std::vector<std::string> texts;
};

// A statement left out for naming no vertex, and what is said of it.
struct Skip {
  int line;
  bool face;
  std::string text;
};

// A colour component made 0 to 1: divided by 255 in a model of 0-255
// colours, else clamped, a component that is not finite made 0.
float ColorComponent(float c, bool bytes) {
  if (bytes) return c / 255.0f;
  if (!std::isfinite(c) || c < 0) return 0;
  return c > 1 ? 1 : c;
}

}  // namespace

void ReferenceParseObj(const std::string& fn, Mesh& mesh, bool keep_normals) {
  const std::string dir = Dir(fn);
  // With the model's own normals, the normal index of every corner, those
  // the mesh held first naming what they named.
  const FlatList<int>& held_normals = mesh.polygons_normal().entries();
  std::vector<int> normal_of_corner(held_normals.begin(), held_normals.end());
  normal_of_corner.resize(mesh.polygons().entries().size(), -1);
  std::istringstream in(ReadText(fn));
  std::string line;
  int cnt = 0;
  std::vector<PendingCorner> pending;
  std::vector<PendingPointsOrLine> points_and_lines;
  std::vector<std::pair<std::size_t, Vec3f>> colors;  // as written, by vertex
  // Libraries read, the last named last; what the mesh held before comes
  // first, under no file.
  std::vector<LibraryRange> named;
  if (mesh.num_materials() > 0) named.push_back(LibraryRange{0, 0, 0, mesh.num_materials()});
  std::set<std::string> failed;
  int last_failed_line = 0;                           // of the last one reported
  std::vector<std::pair<int, std::string>> messages;  // by line
  // Ignored keywords (cut to what is echoed) in order of first appearance,
  // with their counts and first lines; past 32 of them, one count for all.
  struct Ignored {
    std::string keyword;
    long long count;
    int first;
  };
  std::vector<Ignored> ignored;
  long long spilled = 0;
  int spilled_first = 0;
  // Reads the library name names on line cnt, once per file.
  auto ReadLibrary = [&](const std::string& name) {
    const std::string path = JoinPath(dir, name);
    const std::string why = Unreadable(path);
    if (!why.empty()) {
      if (failed.insert(path).second && failed.size() <= 10) {
        messages.emplace_back(cnt, "Cannot read material library '" + Printable(name) +
                                       "' named on line " + std::to_string(cnt) + ": " + why);
        last_failed_line = cnt;
      }
      return;
    }
    struct stat st;
    stat(path.c_str(), &st);
    for (std::size_t k = 0; k < named.size(); ++k) {
      if (named[k].dev == st.st_dev && named[k].ino == st.st_ino) {
        const LibraryRange again = named[k];
        named.erase(named.begin() + static_cast<long>(k));
        named.push_back(again);
        return;
      }
    }
    const int first = mesh.num_materials();
    ParseMaterial(path, mesh);
    named.push_back(LibraryRange{st.st_dev, st.st_ino, first, mesh.num_materials()});
  };
  int count = 0;
  for (int next = 1; GetLine(&in, &line, &count); next += count) {
    cnt = next;  // a joined line is on its first line
    if (line.empty() || IsComment(line)) continue;
    if (line.find("mtllib") != std::string::npos) {
      for (const std::string& name : LibraryNames(line, dir)) ReadLibrary(name);
      continue;
    }
    if (line.find("usemtl") != std::string::npos) {
      if (line.size() > 7) {
        const int m = FindMaterial(mesh, named, TrimSpace(line.substr(7)));
        if (m >= 0) mesh.set_cur_material(m);
      }
      continue;
    }
    if (line[0] == 'g' || line[0] == 'o' || line[0] == 's') continue;
    std::string t;
    std::vector<std::string> values;
    Parse(line, &t, &values);
    if (t == "v") {
      mesh.AddVertex(ThreeFloats(values));
      if (values.size() == 6)
        colors.emplace_back(mesh.vertices().size() - 1,
                            Vec3f::makeVec(atof(values[3]), atof(values[4]), atof(values[5])));
    } else if (t == "p" || t == "l") {
      if (values.empty()) continue;  // a bare one
      PendingPointsOrLine s{t == "l", cnt, mesh.cur_material(), {}, {}};
      for (const std::string& value : values) {
        long long vi = 0;
        long long ti = 0;
        long long ni = 0;
        std::string vtext;
        ParseVertex(value, &vi, &ti, &ni, &vtext);
        s.vertices.push_back(ResolveIndex(vi, mesh.vertices().size()));
        s.texts.push_back(vtext);
      }
      points_and_lines.push_back(s);
    } else if (t == "vt") {
      mesh.AddTextureVertex(ThreeFloats(values));
    } else if (t == "vn" && keep_normals) {
      mesh.mutable_normal_vectors().push_back(ThreeFloats(values));
    } else if (t == "f") {
      const std::size_t n = values.size();
      const std::size_t nv = mesh.vertices().size();
      const std::size_t nvt = mesh.texture_vertices().size();
      const std::size_t polygon = mesh.polygons().size();
      std::vector<int> vertices(n, 0);
      std::vector<int> texture(n, -1);
      for (std::size_t i = 0; i < n; ++i) {
        long long vi = 0;
        long long ti = 0;
        long long ni = 0;
        std::string vtext;
        ParseVertex(values[i], &vi, &ti, &ni, &vtext);
        vertices[i] = ResolveIndex(vi, nv);
        if (ti != 0) texture[i] = ResolveIndex(ti, nvt);
        normal_of_corner.push_back(ni != 0 ? ResolveIndex(ni, mesh.normal_vectors().size()) : -1);
        if (vertices[i] < 0 || static_cast<std::size_t>(vertices[i]) >= nv)
          pending.push_back(PendingCorner{polygon, cnt, vertices[i], vtext});
      }
      mesh.AddPolygon(vertices, texture);
    } else {
      const std::string keyword = t.substr(0, kMaxEchoedBytes + 1);
      bool found = false;
      for (Ignored& i : ignored) {
        if (i.keyword == keyword) {
          ++i.count;
          found = true;
        }
      }
      if (!found && ignored.size() < 32) {
        ignored.push_back(Ignored{keyword, 1, cnt});
      } else if (!found) {
        if (spilled++ == 0) spilled_first = cnt;
      }
    }
  }

  // Normal indices that name no normal vector become -1; they are kept
  // exactly when there are normal vectors.
  const std::size_t nvn = mesh.normal_vectors().size();
  FlatList<int>& normals = mesh.mutable_polygons_normal();
  normals.clear();
  if (nvn > 0) {
    for (const int k : normal_of_corner)
      normals.push_back(k >= 0 && static_cast<std::size_t>(k) < nvn ? k : -1);
  }

  // Faces, "p" and "l" lines that name no vertex: the first ten in file
  // order reported, the rest counted.
  const std::size_t nv = mesh.vertices().size();
  std::vector<Skip> skips;
  if (!pending.empty()) {
    std::vector<bool> keep(mesh.polygons().size(), true);
    for (const PendingCorner& c : pending) {
      if (!keep[c.polygon]) continue;
      if (c.vertex >= 0 && static_cast<std::size_t>(c.vertex) < nv) continue;
      keep[c.polygon] = false;
      skips.push_back(Skip{c.line, true,
                           "Skipped face on line " + std::to_string(c.line) + ": vertex index '" +
                               Printable(c.text) + "' names no vertex"});
    }
    mesh.KeepPolygons(keep);
  }
  const int current = mesh.cur_material();
  for (const PendingPointsOrLine& s : points_and_lines) {
    std::size_t bad = 0;
    while (bad < s.vertices.size() && s.vertices[bad] >= 0 &&
           static_cast<std::size_t>(s.vertices[bad]) < nv)
      ++bad;
    if (bad < s.vertices.size()) {
      skips.push_back(Skip{s.at, false,
                           std::string("Skipped '") + (s.line ? "l" : "p") + "' line on line " +
                               std::to_string(s.at) + ": vertex index '" + Printable(s.texts[bad]) +
                               "' names no vertex"});
      continue;
    }
    mesh.set_cur_material(s.material);
    if (s.line)
      mesh.AddLine(s.vertices);
    else
      mesh.AddPoints(s.vertices);
  }
  mesh.set_cur_material(current);
  std::stable_sort(skips.begin(), skips.end(),
                   [](const Skip& a, const Skip& b) { return a.line < b.line; });
  for (std::size_t i = 0; i < skips.size() && i < 10; ++i)
    messages.emplace_back(skips[i].line, skips[i].text);
  if (skips.size() > 10) {
    bool all_faces = true;
    for (std::size_t i = 10; i < skips.size(); ++i) all_faces = all_faces && skips[i].face;
    messages.emplace_back(skips[9].line,
                          "... and " + std::to_string(skips.size() - 10) +
                              (all_faces ? " more faces skipped" : " more statements skipped"));
  }

  // Vertex colours: 0-255 when every component is a whole number from 0
  // to 255 and one is above 1.
  bool bytes = !colors.empty();
  bool above_one = false;
  for (const auto& c : colors) {
    for (int k = 0; k < 3; ++k) {
      const float x = c.second[k];
      bytes = bytes && x >= 0 && x <= 255 && std::floor(x) == x;
      above_one = above_one || x > 1;
    }
  }
  for (const auto& c : colors) {
    Vec3f color;
    for (int k = 0; k < 3; ++k) color[k] = ColorComponent(c.second[k], bytes && above_one);
    mesh.SetColor(c.first, color);
  }
  if (!mesh.colors().empty()) mesh.mutable_colors().resize(nv, Vec3f::makeVec(-1, -1, -1));
  mesh.DropDanglingTextureIndices();
  if (failed.size() > 10)
    messages.emplace_back(last_failed_line, "... and " + std::to_string(failed.size() - 10) +
                                                " more material libraries could not be read");

  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& m : messages) std::cout << m.second << "\n";
  for (const Ignored& i : ignored)
    std::cout << "Ignored " << i.count << " '" << Printable(i.keyword) << "' line"
              << (i.count == 1 ? "" : "s") << ", the first on line " << i.first
              << (i.keyword != "vn" ? ""
                  : i.count == 1    ? " (-n draws it)"
                                    : " (-n draws them)")
              << "\n";
  if (spilled == 1)
    std::cout << "Ignored 1 more line of another keyword, on line " << spilled_first << "\n";
  if (spilled > 1)
    std::cout << "Ignored " << spilled << " more lines of other keywords, the first on line "
              << spilled_first << "\n";
  std::cout << std::flush;
}

// For each vertex the polygons that use it, in ascending order and once per
// use; each vertex sums their face normals in that order. Polygons with
// fewer than three corners, a corner that names no vertex or a corner whose
// vertex is not finite have none. A mesh without polygons has no normals.
std::vector<Vec3f> ReferenceNormals(const Mesh& mesh) {
  const FlatList<Vec3f>& v = mesh.vertices();
  const IndexLists& polygons = mesh.polygons();
  if (polygons.empty()) return {};
  std::vector<std::vector<std::size_t>> v2p(v.size());
  for (std::size_t q = 0; q < polygons.size(); ++q) {
    const IndexLists::List p = polygons[q];
    if (p.size() < 3) continue;
    bool valid = true;
    for (std::size_t j = 0; j < p.size(); ++j)
      if (p[j] < 0 || static_cast<std::size_t>(p[j]) >= v.size()) valid = false;
    for (std::size_t j = 0; j < p.size() && valid; ++j) {
      const Vec3f& corner = v[static_cast<std::size_t>(p[j])];
      if (!std::isfinite(corner[0]) || !std::isfinite(corner[1]) || !std::isfinite(corner[2]))
        valid = false;
    }
    if (!valid) continue;
    for (std::size_t j = 0; j < p.size(); ++j) v2p[static_cast<std::size_t>(p[j])].push_back(q);
  }
  std::vector<Vec3f> normals(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Vec3f n = Vec3f::zero();
    for (std::size_t q : v2p[i]) {
      const IndexLists::List p = polygons[q];
      if (p.size() > 4) {
        n += NewellNormal(v, p.to_vector());
        continue;
      }
      n += Normal(v[static_cast<std::size_t>(p[0])], v[static_cast<std::size_t>(p[1])],
                  v[static_cast<std::size_t>(p[2])]);
    }
    normals[i] = Normalize(n);
  }
  return normals;
}
