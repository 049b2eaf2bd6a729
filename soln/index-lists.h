#ifndef PLEXA_INDEX_LISTS_H
#define PLEXA_INDEX_LISTS_H

// The mesh's polygons as flat lists: every corner's index in one array, and
// where each polygon's corners start, so a model of millions of faces costs
// a few allocations, not one per face.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// std::allocator, except that an element made without a value (by
// resize) is left as it comes: a long list grown to be written over is not
// first written with zeros by one thread.
template <typename T>
struct NoZeroAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <typename U>
  NoZeroAllocator(const NoZeroAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The mesh's lists: plain arrays of plain values.
template <typename T>
using FlatList = std::vector<T, NoZeroAllocator<T>>;

// A list of int lists: all entries in one array plus the offset of each
// list and of their end. Element i is a light view of list i.
class IndexLists {
 public:
  // n entries from begin on; n times -1 when begin is null (the texture
  // indices of a model without texture vertices, see ParallelLists).
  class List {
   public:
    List(const int* begin, std::size_t n) : _begin(begin), _size(n) {}
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    int operator[](std::size_t j) const { return _begin ? _begin[j] : -1; }
    std::vector<int> to_vector() const {
      return _begin ? std::vector<int>(_begin, _begin + _size) : std::vector<int>(_size, -1);
    }

   private:
    const int* _begin;
    std::size_t _size;
  };

  std::size_t size() const { return _offsets.size() - 1; }
  bool empty() const { return size() == 0; }
  // Where list i starts in the entries; offset(size()) is their end.
  std::size_t offset(std::size_t i) const { return _offsets[i]; }
  List operator[](std::size_t i) const {
    return List(_entries.data() + _offsets[i], _offsets[i + 1] - _offsets[i]);
  }

  void push_back(const std::vector<int>& list) {
    _entries.insert(_entries.end(), list.begin(), list.end());
    _offsets.push_back(_entries.size());
  }

  // Keeps list i where keep[i] is true, in order, and the same entries of
  // parallel and second, lists of entries cut where these are (when given).
  void keep_only(const std::vector<bool>& keep, FlatList<int>* parallel,
                 FlatList<int>* second = nullptr) {
    std::size_t out_entry = 0;
    std::size_t out_list = 0;
    for (std::size_t i = 0; i < size(); ++i) {
      if (!keep[i]) continue;
      for (std::size_t k = _offsets[i]; k < _offsets[i + 1]; ++k, ++out_entry) {
        _entries[out_entry] = _entries[k];
        if (parallel) (*parallel)[out_entry] = (*parallel)[k];
        if (second) (*second)[out_entry] = (*second)[k];
      }
      _offsets[++out_list] = out_entry;
    }
    _entries.resize(out_entry);
    if (parallel) parallel->resize(out_entry);
    if (second) second->resize(out_entry);
    _offsets.resize(out_list + 1);
  }

  // Flat access for the reader, which fills both lists: size() + 1
  // offsets, the first 0, ascending, the last the entries' size.
  const FlatList<int>& entries() const { return _entries; }
  FlatList<int>& entries() { return _entries; }
  const FlatList<std::size_t>& offsets() const { return _offsets; }
  FlatList<std::size_t>& offsets() { return _offsets; }

 private:
  FlatList<int> _entries;
  FlatList<std::size_t> _offsets = {0};
};

// Lists cut where those of an IndexLists are: entries parallel to its
// entries, list i holding the entries at its list i's places. A mesh
// without texture vertices has no texture indices, and its lists read -1
// at every corner. A light view, valid while both stay as they are.
class ParallelLists {
 public:
  ParallelLists(const FlatList<int>& entries, const IndexLists& cuts)
      : _entries(&entries), _cuts(&cuts) {}

  std::size_t size() const { return _cuts->size(); }
  bool empty() const { return size() == 0; }
  IndexLists::List operator[](std::size_t i) const {
    const std::size_t b = _cuts->offset(i);
    return IndexLists::List(_entries->empty() ? nullptr : _entries->data() + b,
                            _cuts->offset(i + 1) - b);
  }
  const FlatList<int>& entries() const { return *_entries; }

 private:
  const FlatList<int>* _entries;
  const IndexLists* _cuts;
};

#endif  // PLEXA_INDEX_LISTS_H
