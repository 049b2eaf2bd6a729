#ifndef PLEXA_INDEX_LISTS_H
#define PLEXA_INDEX_LISTS_H

#include <cstddef>
#include <vector>

// A list of int lists kept flat: all entries in one array plus the offset of
// each list, so a model of millions of faces costs two allocations, not one
// per face; while every list has the same size, one. Element i is a light
// view of list i.
class IndexLists {
 public:
  // n entries from begin on, or n times -1 when begin is null (the lists of
  // a model that has none stored, see ParallelLists).
  class List {
   public:
    List(const int* begin, std::size_t n) : _begin(begin), _size(n) {}
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    int operator[](std::size_t j) const { return _begin ? _begin[j] : -1; }
    std::vector<int> to_vector() const {
      return _begin ? std::vector<int>(_begin, _begin + _size) : std::vector<int>(_size, -1);
    }
    bool operator==(const std::vector<int>& v) const {
      if (v.size() != size()) return false;
      for (std::size_t j = 0; j < v.size(); ++j)
        if (v[j] != (*this)[j]) return false;
      return true;
    }

   private:
    const int* _begin;
    std::size_t _size;
  };

  std::size_t size() const { return _offsets.empty() ? _uniform_lists : _offsets.size() - 1; }
  bool empty() const { return size() == 0; }
  // Where list i starts in the entries; offset(size()) is their end.
  std::size_t offset(std::size_t i) const { return _offsets.empty() ? i * _uniform_size : _offsets[i]; }
  List operator[](std::size_t i) const {
    const std::size_t b = offset(i);
    return List(_entries.data() + b, offset(i + 1) - b);
  }

  void push_back(const std::vector<int>& list) { push_back(list.data(), list.size()); }
  void push_back(const int* list, std::size_t n) {
    _entries.insert(_entries.end(), list, list + n);
    if (_offsets.empty()) {
      if (_uniform_lists == 0) _uniform_size = n;
      if (n == _uniform_size) {
        ++_uniform_lists;
        return;
      }
      StoreOffsets(_uniform_lists);
    }
    _offsets.push_back(_entries.size());
  }

  // Keeps list i where keep[i] is true, in order, and the same entries of
  // parallel, a list of entries cut where these are (when given).
  void keep_only(const std::vector<bool>& keep, std::vector<int>* parallel = nullptr) {
    std::size_t out_entry = 0;
    std::size_t out_list = 0;
    for (std::size_t i = 0; i < size(); ++i) {
      if (!keep[i]) continue;
      const std::size_t from = offset(i);
      const std::size_t n = offset(i + 1) - from;
      for (std::size_t j = 0; j < n; ++j) _entries[out_entry + j] = _entries[from + j];
      if (parallel)
        for (std::size_t j = 0; j < n; ++j) (*parallel)[out_entry + j] = (*parallel)[from + j];
      out_entry += n;
      ++out_list;
      if (!_offsets.empty()) _offsets[out_list] = out_entry;
    }
    _entries.resize(out_entry);
    if (parallel) parallel->resize(out_entry);
    if (_offsets.empty())
      _uniform_lists = out_list;
    else
      _offsets.resize(out_list + 1);
  }

  // Whether every list has the same size, so that no offset is stored.
  bool uniform() const { return _offsets.empty(); }

  // Flat access for bulk readers and writers. The offsets, size() + 1 of
  // them, are stored first when they are not.
  const std::vector<int>& entries() const { return _entries; }
  std::vector<int>& entries() { return _entries; }
  std::vector<std::size_t>& mutable_offsets() {
    if (_offsets.empty()) StoreOffsets(_uniform_lists);
    return _offsets;
  }
  // For a writer that filled the entries with lists lists of size entries
  // each: no offset is stored from now on (the stored ones are dropped).
  void make_uniform(std::size_t lists, std::size_t size) {
    std::vector<std::size_t>().swap(_offsets);
    _uniform_lists = lists;
    _uniform_size = size;
  }

  // Equal when they hold the same lists, offsets stored or not.
  bool operator==(const IndexLists& o) const {
    if (size() != o.size() || _entries != o._entries) return false;
    for (std::size_t i = 0; i <= size(); ++i)
      if (offset(i) != o.offset(i)) return false;
    return true;
  }
  bool operator!=(const IndexLists& o) const { return !(*this == o); }

 private:
  // The offsets of the first lists lists, all of the uniform size.
  void StoreOffsets(std::size_t lists) {
    _offsets.resize(lists + 1);
    for (std::size_t i = 0; i <= lists; ++i) _offsets[i] = i * _uniform_size;
  }

  std::vector<int> _entries;
  // Offset of each list and the end, or none while every list has
  // _uniform_size entries: models of triangles or quads alone need none.
  std::vector<std::size_t> _offsets;
  std::size_t _uniform_lists = 0;
  std::size_t _uniform_size = 0;
};

// Lists cut where those of an IndexLists are: entries parallel to its
// entries, list i holding the entries at its list i's places. No entries
// at all stand for -1 everywhere, which a model without texture
// coordinates then need not store. A light view, valid while both lists
// stay as they are; the offsets are those of the IndexLists.
class ParallelLists {
 public:
  ParallelLists(const std::vector<int>& entries, const IndexLists& cuts) : _entries(&entries), _cuts(&cuts) {}

  std::size_t size() const { return _cuts->size(); }
  bool empty() const { return size() == 0; }
  IndexLists::List operator[](std::size_t i) const {
    const std::size_t b = _cuts->offset(i);
    return IndexLists::List(stored() ? _entries->data() + b : nullptr, _cuts->offset(i + 1) - b);
  }

  // Whether the entries are stored; else they are all -1.
  bool stored() const { return !_entries->empty(); }
  const std::vector<int>& entries() const { return *_entries; }
  // Where list i starts, as in the lists these are cut like.
  std::size_t offset(std::size_t i) const { return _cuts->offset(i); }
  // Entry k of all of them.
  int entry(std::size_t k) const { return stored() ? (*_entries)[k] : -1; }

  // Equal when every list holds the same, stored or not.
  bool operator==(const ParallelLists& o) const {
    if (size() != o.size()) return false;
    for (std::size_t i = 0; i <= size(); ++i)
      if (offset(i) != o.offset(i)) return false;
    if (stored() && o.stored()) return entries() == o.entries();
    for (std::size_t k = 0; k < offset(size()); ++k)
      if (entry(k) != o.entry(k)) return false;
    return true;
  }
  bool operator!=(const ParallelLists& o) const { return !(*this == o); }

 private:
  const std::vector<int>* _entries;
  const IndexLists* _cuts;
};

#endif  // PLEXA_INDEX_LISTS_H
