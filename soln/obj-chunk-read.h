#ifndef PLEXA_OBJ_CHUNK_READ_H
#define PLEXA_OBJ_CHUNK_READ_H

// One chunk of a model's text: what its reading leaves for the join in
// file order (ModelChunk), the reading itself, into lists of a worker's
// own (Scratch), and their copy into the mesh's lists at the chunk's place.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bb.h"
#include "mesh-soln.h"
#include "obj-scan.h"
#include "vec.h"

// The lines of the keywords the reader does not read: per keyword a count
// and the first line's number, in the order of first appearance, never
// anything per line. A keyword is kept cut to what a message echoes. Past
// kMaxKeywords keywords, the lines of the others share one count (a
// "spill").
class IgnoredLines {
 public:
  static constexpr std::size_t kMaxKeywords = 32;

  void Add(std::string_view keyword, long long line) { Add(keyword, 1, line); }
  // Folds in the keywords of the table of the text that follows this one,
  // whose lines are counted from base. A spilled table has lost which of its
  // lines came first: its text is counted again instead.
  void Append(const IgnoredLines& later, long long base);
  bool spilled() const { return _spilled.count > 0; }
  // The summary lines, "Ignored N 'kw' lines, the first on line L", and
  // for "vn" lines how to draw them.
  std::vector<std::string> Summaries() const;

 private:
  struct Entry {
    std::string keyword;
    long long count = 0;
    long long first = 0;
  };

  void Add(std::string_view keyword, long long count, long long first);
  void Spill(long long count, long long first);

  std::vector<Entry> _entries;
  Entry _spilled;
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

  void Add(const Vec3f& v);
  void FoldInto(BoundingBox* bb) const;
};

// A "mtllib" (library) or "usemtl" line, before polygon number polygon
// and "p" or "l" statement number points_or_line of its chunk.
struct MaterialEvent {
  bool library;
  std::size_t polygon;
  std::string operand;
  long long line;  // counted from the chunk's start
  std::size_t points_or_line;
};

// A "p" or "l" statement of a chunk, whose vertex indices end at entry end
// of the chunk's list of them (and start where the one before ends). One
// word each: a cloud of "p" lines may have millions.
struct PointsOrLine {
  std::size_t end : 63;
  std::size_t line : 1;  // "l", else "p"
};

// A corner that may be the first of its face to name no vertex, for the
// message about that face: the bytes it echoes, cut to what a message shows.
struct CornerEcho {
  std::size_t polygon;  // counted from the chunk's first
  std::size_t corner;
  long long line;       // counted from the chunk's start
  std::size_t text_at;  // in ModelChunk::echoed
  std::size_t text_size;
};

// Where a chunk's share of each of the mesh's lists starts, or ends.
struct Place {
  std::size_t vertices = 0;
  std::size_t texture_vertices = 0;
  std::size_t polygons = 0;
  std::size_t corners = 0;
  long long lines = 0;             // before the chunk's first line
  std::size_t normal_vectors = 0;  // with the model's own normals
};

// What the reading of a chunk leaves for the join in file order.
struct ModelChunk {
  std::size_t begin = 0;  // where the chunk's lines lie in the text
  std::size_t end = 0;
  Place at;    // its share of the mesh's lists: from at on
  Place next;  // up to here
  std::vector<MaterialEvent> events;
  IgnoredLines ignored;  // lines counted from the chunk's start
  BoxSummary box;
  // The largest vertex index, -1 counting as the largest, and the largest
  // texture index plus one: every index is in range when these are below
  // the final counts.
  unsigned max_vertex = 0;
  unsigned max_texture_plus_one = 0;
  // Its vertex colours as read, past a clamp of what is below 0 or not
  // finite to 0: whether any component is above 1, and whether any is not
  // a whole number from 0 to 255, which makes the model's colours 0 to 1.
  bool colors = false;
  bool colors_above_one = false;
  bool colors_not_bytes = false;
  // Its "p" and "l" statements with their vertex indices, those that
  // count back counted from the chunk's start (noted in points_or_line_back).
  std::vector<PointsOrLine> points_or_lines;
  std::vector<int> points_or_line_entries;
  std::vector<std::size_t> points_or_line_back;
  // When a face may name no vertex (an index past the vertices read by the
  // chunk's end): each corner that can be its first to name none, should
  // the final count fall short of it. Past kMaxEchoes of them none are kept
  // and echoes_dropped is set: the chunk's text is read again for its
  // messages then.
  static constexpr std::size_t kMaxEchoes = 16;
  std::vector<CornerEcho> echoes;
  std::string echoed;
  bool echoes_dropped = false;
  // A line too long to hold, skipped, counted from the chunk's start; 0
  // when there is none. Only a chunk's last line can be.
  long long long_line = 0;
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

inline Place operator+(const Place& a, const Place& b) {
  return Place{a.vertices + b.vertices, a.texture_vertices + b.texture_vertices,
               a.polygons + b.polygons, a.corners + b.corners,
               a.lines + b.lines,       a.normal_vectors + b.normal_vectors};
}

// Which of the lists that not every model has the mesh keeps: the texture
// indices, the vertex colours, the model's own normals.
struct KeptLists {
  bool texture = false;
  bool colors = false;
  bool own_normals = false;
};

// Reads a chunk's statements into the scratch's lists, over what they
// held, and the chunk, with the model's own normals or without; returns
// the last line's number.
long long ReadStatements(const objscan::Stretch& text, bool normals, Scratch* scratch,
                         ModelChunk* c);

// Keeps in c what the messages about a placed chunk's faces that may name
// no vertex echo (see ModelChunk::echoes): entries are the chunk's corners
// as placed in the mesh, ends where each of its polygons' corners end,
// counted from its first corner, and vertices the count at its end.
void KeepEchoes(const objscan::Stretch& text, const int* entries, const FlatList<std::size_t>& ends,
                unsigned vertices, ModelChunk* c);

// Copies a chunk's lists, read into w from text, into the mesh's at the
// chunk's place (c->at), the mesh keeping the lists kept says; the indices
// that count back get the place's counts, and the faces that may name no
// vertex are echoed (KeepEchoes).
void CopyIn(const Scratch& w, const objscan::Stretch& text, const KeptLists& kept, Mesh& mesh,
            ModelChunk* c);

#endif  // PLEXA_OBJ_CHUNK_READ_H
