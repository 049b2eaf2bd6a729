// The side-by-side reading of a model's text in chunks, where each chunk,
// once read, is placed after the chunk before it and copied in.

#include "obj-chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "fault-in.h"
#include "obj-scan.h"
#include "parallel.h"

namespace {

using objscan::TextEnd;
using objscan::TextSource;

// The tuning of the side-by-side reading, each measured on this machine's
// models of 1M to 16M triangles.
// Small enough that a chunk's text and lists stay in the core's cache
// from their reading to their copy into the mesh.
constexpr std::size_t kChunkBytes = std::size_t(128) << 10;
// A text below this is read on one thread: more would cost about what
// they save, and each would hold a chunk of its own.
constexpr std::size_t kOneThreadBytes = std::size_t(4) << 20;
// The windows the room is estimated from: spread far enough to meet every
// run of one statement a large model has, few enough to cost nothing.
constexpr std::size_t kEstimateWindows = 32;
constexpr std::size_t kEstimateWindowBytes = 4096;
// The estimate's margin: a growth more costs far more than unwritten room.
constexpr double kEstimateMargin = 1.1;
// A chunk's lists get room for text as dense as the densest window, and
// this much more: growing a list copies it.
constexpr double kChunkRoomMargin = 1.25;
// Scratches beyond one per thread, so that a thread that has read a chunk
// goes on with the next while its own waits to be placed.
constexpr std::size_t kSpareScratches = 2;

// How many of each [from, to) of the source likely holds, from a reading
// of a few windows spread over it, a tenth more; densest: the most of each
// any window held, per byte; *colors: whether a window held a vertex
// colour; normals: the model's own normal vectors are counted too. A short
// stretch is not read (MostIn).
Place Estimate(const TextSource& source, std::size_t from, std::size_t to, std::size_t max_line,
               bool normals, double (*densest)[4], bool* colors) {
  const std::size_t window = kEstimateWindowBytes;
  const std::size_t windows = kEstimateWindows;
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
    ReadStatements(text, normals, &w, &c);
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
  const double scale = static_cast<double>(to - from) /
                       static_cast<double>(std::max<std::size_t>(bytes, 1)) * kEstimateMargin;
  // None seen, none guessed: a list found short grows when a chunk needs it.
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

// Why the side-by-side reading stopped before the last chunk.
enum class Stop { kNone, kLast, kFailed };

// The side-by-side reading of the chunks. Chunks are read in any order,
// each into a scratch of its own; the chunk next in file order, once read,
// is placed after the one before and copied into the mesh's lists by
// whichever thread finds it so, and so on down the line: no thread waits
// for the chunk before its own. For a chunk that does not fit in the room
// the lists have, they grow by an estimate of the rest, side by side.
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
    _at = _chunks[0].at;
    _kept.texture = !_mesh.polygons_tex().entries().empty();
    _kept.colors = !_mesh.colors().empty();
    GrowLists(0, _at, false, false, &_densest);
    std::vector<ChunkSlot> slots(count);
    _slots = slots.data();
    ParallelFor(_threads, count, [&](std::size_t i) { ReadOne(i); });
    switch (_stop) {
      case Stop::kNone:
        return Trim(count, TextEnd::kWhole);
      case Stop::kLast:
        return Trim(_next, TextEnd::kChanged);
      case Stop::kFailed:
        break;
    }
    if (_copy_failed) return TextEnd::kNoMemory;
    *error = slots[_next].text.error;
    return *error != 0 ? TextEnd::kError : TextEnd::kNoMemory;
  }

 private:
  // Room in the lists, which hold what is placed up to at, for what the
  // chunks from first on likely hold, and at least need; met_texture
  // (met_colors): chunk first has texture indices (vertex colours), which
  // are kept from now on. densest: where the estimate's densest windows
  // go, or nullptr.
  void GrowLists(std::size_t first, const Place& need, bool met_texture, bool met_colors,
                 double (*densest)[4]) {
    const Place at = _at;
    const std::size_t from = _cuts[first].first;
    const std::size_t rest = _source.end - from;
    double seen_densest[4] = {0, 0, 0, 0};
    bool colors_seen = false;
    const Place guess = rest <= kEstimateWindows * kEstimateWindowBytes
                            ? MostIn(rest)
                            : Estimate(_source, from, _source.end, _max_line, _keep_normals,
                                       &seen_densest, &colors_seen);
    if (densest != nullptr) std::copy(seen_densest, seen_densest + 4, *densest);
    const Place want = at + guess;
    // A list found short grows by half at least, so growths stay few, and
    // is copied into its new room side by side. The new elements are left
    // as they come (resize writes nothing), and their pages faulted in side
    // by side, each thread a long stretch of its own, which on a virtual
    // machine goes far faster than many short ones.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> pages;
    auto grow = [&](auto* list, std::size_t estimate, std::size_t needed) {
      std::size_t n = std::max(estimate, needed);
      if (needed > list->size()) n = std::max(n, list->size() + list->size() / 2);
      if (n <= list->size()) return list->size();
      ReserveSideBySide(list, n, _threads);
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
    const bool keep_texture = _kept.texture || met_texture || guess.texture_vertices > 0;
    const std::size_t tex_held = _kept.texture ? at.corners : std::min(tex.size(), at.corners);
    if (keep_texture) grow(&tex, corners, 0);
    // The colours, kept from now on, one per vertex of the room.
    FlatList<Vec3f>& vertex_colors = _mesh.mutable_colors();
    const bool keep_colors = _kept.colors || met_colors || colors_seen;
    const std::size_t colors_held =
        _kept.colors ? at.vertices : std::min(vertex_colors.size(), at.vertices);
    if (keep_colors) grow(&vertex_colors, _mesh.vertices().size(), 0);
    // The model's own normals: their vectors, and an index per corner of
    // the room.
    FlatList<int>& own = _mesh.mutable_polygons_normal();
    const std::size_t own_held = _kept.own_normals ? at.corners : std::min(own.size(), at.corners);
    if (_keep_normals) {
      grow(&_mesh.mutable_normal_vectors(), want.normal_vectors, need.normal_vectors);
      grow(&own, corners, 0);
    }
    // The normals, one per vertex, which the viewer computes next for a
    // model with faces (with its own normals, mostly not): their room is
    // faulted in with the lists', not by threads of their own.
    FlatList<Vec3f>& normals = _mesh.mutable_normals();
    if (!_keep_normals && want.polygons > 0 && _mesh.vertices().size() > normals.capacity()) {
      normals.reserve(_mesh.vertices().size());
      pages.push_back(RoomPages(normals, normals.capacity()));
    }
    PrefaultSideBySide(pages, _threads);
    if (keep_texture) {
      FillSideBySide(tex.data() + tex_held, tex.data() + at.corners, -1, _threads);
      _kept.texture = true;
    }
    if (keep_colors) {
      FillSideBySide(vertex_colors.data() + colors_held, vertex_colors.data() + at.vertices,
                     Vec3f::makeVec(-1, -1, -1), _threads);
      _kept.colors = true;
    }
    if (_keep_normals) {
      FillSideBySide(own.data() + own_held, own.data() + at.corners, -1, _threads);
      _kept.own_normals = true;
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
    // While the lists grow, the thread that grows them places what is read.
    while (_stop == Stop::kNone && !_growing && _next < _chunks.size() && _slots[_next].read) {
      const std::size_t k = _next;
      if (!PlaceNext(k, lock)) break;
      ++_copying;
      lock.unlock();
      bool copied = true;
      try {
        CopyIn(*_slots[k].scratch, _slots[k].text, _kept, _mesh, &_chunks[k]);
      } catch (const std::bad_alloc&) {
        copied = false;
      }
      lock.lock();
      if (--_copying == 0) _copied.notify_all();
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
      return !_free.empty() || _all.size() < threads + kSpareScratches || i <= _next + threads ||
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
    const double bytes = static_cast<double>(text.e - text.b) * kChunkRoomMargin;
    auto part = [&](int k) { return static_cast<std::size_t>(_densest[k] * bytes) + 64; };
    scratch->Reserve(Place{part(0), part(1), part(2), part(3), 0});
    ChunkSlot slot;
    const long long lines = ReadStatements(text, _keep_normals, scratch, &c);
    c.begin = text.begin;
    c.end = text.end;
    if (text.skipped) c.long_line = lines + 1;
    slot.holds = scratch->Holds(lines + text.skipped_lines);
    slot.text = text;
    return slot;
  }

  // Places chunk k after the one before it, with the lock held, the lists
  // grown first when it does not fit; false, with the reading stopped,
  // when it cannot be.
  bool PlaceNext(std::size_t k, std::unique_lock<std::mutex>& lock) {
    const ChunkSlot& slot = _slots[k];
    if (slot.no_memory || slot.text.error != 0) return Halt(Stop::kFailed);
    if (!Fits(slot) && !GrowFor(k, lock)) return false;
    const Place next = _at + slot.holds;
    _chunks[k].at = _at;
    _chunks[k].next = next;
    _at = next;
    ++_next;
    if (slot.text.cut_short) Halt(Stop::kLast);
    return true;
  }

  bool Fits(const ChunkSlot& slot) const {
    const Place next = _at + slot.holds;
    return next.vertices <= _mesh.vertices().size() &&
           next.texture_vertices <= _mesh.texture_vertices().size() &&
           next.polygons + 1 <= _mesh.polygons().offsets().size() &&
           next.corners <= _mesh.polygons().entries().size() &&
           next.normal_vectors <= _mesh.normal_vectors().size() &&
           (_kept.texture || slot.scratch->tex.empty()) &&
           (_kept.colors || slot.scratch->colors.empty());
  }

  // Grows the lists for chunk k, next in line, once the copies under way
  // are done, with the lock let go meanwhile: the other threads go on
  // reading, and place nothing. False, with the reading stopped, when the
  // room cannot be had.
  bool GrowFor(std::size_t k, std::unique_lock<std::mutex>& lock) {
    const ChunkSlot& slot = _slots[k];
    _growing = true;
    _copied.wait(lock, [&] { return _copying == 0; });
    lock.unlock();
    bool grown = true;
    try {
      GrowLists(k, _at + slot.holds, !slot.scratch->tex.empty(), !slot.scratch->colors.empty(),
                nullptr);
    } catch (const std::bad_alloc&) {
      grown = false;
    }
    lock.lock();
    _growing = false;
    if (grown && Fits(slot)) return true;
    _copy_failed = true;
    return Halt(Stop::kFailed);
  }

  bool Halt(Stop why) {
    _stop = why;
    _stopped.store(true, std::memory_order_relaxed);
    _let_go.notify_all();
    return false;
  }

  // The chunks up to n, with the lists cut to what they hold.
  TextEnd Trim(std::size_t n, TextEnd how) {
    _chunks.resize(n);
    const Place& total = _chunks.back().next;
    _mesh.mutable_vertices().resize(total.vertices);
    _mesh.mutable_texture_vertices().resize(total.texture_vertices);
    _mesh.mutable_polygons().offsets().resize(total.polygons + 1);
    _mesh.mutable_polygons().entries().resize(total.corners);
    if (_kept.texture) _mesh.mutable_polygons_tex().resize(total.corners);
    if (_kept.colors) _mesh.mutable_colors().resize(total.vertices);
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
  KeptLists _kept;

  double _densest[4] = {0, 0, 0, 0};  // of the sampled windows, per byte

  std::mutex _mutex;  // for what follows
  std::condition_variable _let_go;
  std::condition_variable _copied;  // no copy under way
  std::vector<std::unique_ptr<Scratch>> _all;
  std::vector<Scratch*> _free;
  ChunkSlot* _slots = nullptr;
  std::size_t _next = 0;  // the chunk to place next
  Place _at;              // and its place
  Stop _stop = Stop::kNone;
  bool _copy_failed = false;  // an allocation in a placed chunk's copy-in, or the lists' growth
  bool _growing = false;      // the lists are being grown
  std::size_t _copying = 0;   // chunks being copied into the lists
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
  if (chunk_bytes == 0 && source.end < kOneThreadBytes) threads = 1;
  return SideBySide(source, threads, max_line_bytes, keep_normals, mesh, chunks).Read(error);
}
