#include "reference_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Reads the next line that is not a comment, trimmed, with the carriage
// return of a CRLF line end removed. A last line without a line feed counts
// like any other. False once the file has no more lines.
bool GetLine(std::istream* pin, std::string* line) {
  std::string raw;
  while (std::getline(*pin, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    raw = Trim(raw);
    if (!raw.empty() && raw[0] == '#') continue;
    *line = raw;
    return true;
  }
  return false;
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

// Splits a face corner 'v', 'v/t', 'v/t/n' or 'v//n' into its index fields as
// written (1-based; 0 where a field is empty or not a number). *vtext gets the
// vertex field's text, for messages.
void ParseVertex(const std::string& s, long long* vi, long long* ti, std::string* vtext) {
  const std::size_t t_offset = std::min(s.find('/'), s.size());
  std::size_t n_offset = t_offset < s.size() ? s.find('/', t_offset + 1) : s.size();
  if (n_offset == std::string::npos) n_offset = s.size();
  *vtext = s.substr(0, t_offset);
  *vi = atoi(*vtext);
  *ti = 0;
  if (t_offset < s.size() && n_offset > t_offset + 1)
    *ti = atoi(s.substr(t_offset + 1, n_offset - t_offset - 1));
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

// Only plain files are libraries: a device or FIFO would never end or block.
bool IsRegularFile(const std::string& fn) {
  struct stat st;
  return stat(fn.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ParseMaterial(const std::string& fn, Mesh& mesh) {
  if (!IsRegularFile(fn)) return;
  const std::string dir = Dir(fn);
  std::ifstream in(fn.c_str());
  std::string line;
  int cur = -1;  // no material before the library's first newmtl
  while (GetLine(&in, &line)) {
    if (line.empty()) continue;
    std::string t;
    std::vector<std::string> values;
    Parse(line, &t, &values);
    if (t == "newmtl") {
      if (!HasValue(values)) continue;
      cur = mesh.num_materials();
      mesh.new_material(cur, values[0]);
    } else if (cur < 0) {
      continue;
    } else if (t == "Ka") {
      mesh.set_ambient(cur, ThreeFloats(values));
    } else if (t == "Kd") {
      mesh.set_diffuse(cur, ThreeFloats(values));
    } else if (t == "Ks") {
      mesh.set_specular(cur, ThreeFloats(values));
    } else if (t == "Ns") {
      if (HasValue(values)) mesh.set_specular_coeff(cur, atof(values[0]));
    } else if (t == "map_Ka" || t == "map_Kd") {
      if (HasValue(values)) mesh.set_texture(cur, JoinPath(dir, values[0]));
    }
  }
}

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return Vec3f::makeVec(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]);
}

Vec3f Normal(const Vec3f& a, const Vec3f& b, const Vec3f& c) { return Cross(b - a, c - a); }

Vec3f Normalize(const Vec3f& v) { return v / v.norm(); }

// A face corner whose vertex index named no vertex yet when its line was
// read. Faces may name vertices defined later, so it is judged at the end.
struct PendingCorner {
  std::size_t polygon;
  int line;
  int vertex;
  std::string text;
};

}  // namespace

void ReferenceParseObj(const std::string& fn, Mesh& mesh) {
  const std::string dir = Dir(fn);
  std::ifstream in(fn.c_str());
  std::string line;
  int cnt = 0;
  std::vector<PendingCorner> pending;
  std::set<std::pair<dev_t, ino_t>> libraries_read;  // each library file once
  while (GetLine(&in, &line)) {
    ++cnt;
    if (line.empty()) continue;
    if (line.find("mtllib") != std::string::npos) {
      const std::string path = JoinPath(dir, line.substr(std::min<std::size_t>(7, line.size())));
      struct stat st;
      if (line.size() > 7 && stat(path.c_str(), &st) == 0 &&
          libraries_read.insert(std::make_pair(st.st_dev, st.st_ino)).second)
        ParseMaterial(path, mesh);
      continue;
    }
    if (line.find("usemtl") != std::string::npos) {
      if (line.size() > 7) mesh.set_cur_material(line.substr(7));
      continue;
    }
    if (line[0] == 'g' || line[0] == 'o' || line[0] == 's') continue;
    std::string t;
    std::vector<std::string> values;
    Parse(line, &t, &values);
    if (t == "v") {
      mesh.AddVertex(ThreeFloats(values));
    } else if (t == "vt") {
      mesh.AddTextureVertex(ThreeFloats(values));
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
        std::string vtext;
        ParseVertex(values[i], &vi, &ti, &vtext);
        vertices[i] = ResolveIndex(vi, nv);
        if (ti != 0) texture[i] = ResolveIndex(ti, nvt);
        if (vertices[i] < 0 || static_cast<std::size_t>(vertices[i]) >= nv)
          pending.push_back(PendingCorner{polygon, cnt, vertices[i], vtext});
      }
      mesh.AddPolygon(vertices, texture);
    } else {
      std::cout << "Unknown type " << t << " on line " << cnt << std::endl;
    }
  }

  if (!pending.empty()) {
    const std::size_t nv = mesh.vertices().size();
    std::vector<bool> keep(mesh.polygons().size(), true);
    for (const PendingCorner& c : pending) {
      if (!keep[c.polygon]) continue;
      if (c.vertex >= 0 && static_cast<std::size_t>(c.vertex) < nv) continue;
      keep[c.polygon] = false;
      std::cout << "Skipped face on line " << c.line << ": vertex index '" << c.text
                << "' names no vertex" << std::endl;
    }
    mesh.KeepPolygons(keep);
  }
  mesh.DropDanglingTextureIndices();
}

// For each vertex the polygons that use it, in ascending order and once per
// use; each vertex sums their face normals in that order. Polygons with
// fewer than three corners or a corner that names no vertex have none.
std::vector<Vec3f> ReferenceNormals(const Mesh& mesh) {
  const std::vector<Vec3f>& v = mesh.vertices();
  const IndexLists& polygons = mesh.polygons();
  std::vector<std::vector<std::size_t>> v2p(v.size());
  for (std::size_t q = 0; q < polygons.size(); ++q) {
    const IndexLists::List p = polygons[q];
    if (p.size() < 3) continue;
    bool valid = true;
    for (std::size_t j = 0; j < p.size(); ++j)
      if (p[j] < 0 || static_cast<std::size_t>(p[j]) >= v.size()) valid = false;
    if (!valid) continue;
    for (std::size_t j = 0; j < p.size(); ++j) v2p[static_cast<std::size_t>(p[j])].push_back(q);
  }
  std::vector<Vec3f> normals(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Vec3f n = Vec3f::zero();
    for (std::size_t q : v2p[i]) {
      const IndexLists::List p = polygons[q];
      n += Normal(v[static_cast<std::size_t>(p[0])], v[static_cast<std::size_t>(p[1])],
                  v[static_cast<std::size_t>(p[2])]);
    }
    normals[i] = Normalize(n);
  }
  return normals;
}
