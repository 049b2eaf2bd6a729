#ifndef PLEXA_INDEX_LISTS_H
#define PLEXA_INDEX_LISTS_H

#include <cstddef>
#include <vector>

// A list of int lists kept flat: all entries in one array plus the offset of
// each list, so a model of millions of faces costs two allocations, not one
// per face. Element i is a light view of list i.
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

  std::size_t size() const { return _offsets.size() - 1; }
  bool empty() const { return size() == 0; }
  List operator[](std::size_t i) const { return List(_entries.data() + _offsets[i], _offsets[i + 1] - _offsets[i]); }

  void push_back(const std::vector<int>& list) { push_back(list.data(), list.size()); }
  void push_back(const int* list, std::size_t n) {
    _entries.insert(_entries.end(), list, list + n);
    _offsets.push_back(_entries.size());
  }

  // Keeps list i where keep[i] is true, in order, and the same entries of
  // parallel, a list of entries cut where these are (when given).
  void keep_only(const std::vector<bool>& keep, std::vector<int>* parallel = nullptr) {
    std::size_t out_entry = 0;
    std::size_t out_list = 0;
    for (std::size_t i = 0; i < size(); ++i) {
      if (!keep[i]) continue;
      const std::size_t from = _offsets[i];
      const std::size_t n = _offsets[i + 1] - from;
      for (std::size_t j = 0; j < n; ++j) _entries[out_entry + j] = _entries[from + j];
      if (parallel)
        for (std::size_t j = 0; j < n; ++j) (*parallel)[out_entry + j] = (*parallel)[from + j];
      out_entry += n;
      _offsets[++out_list] = out_entry;
    }
    _entries.resize(out_entry);
    if (parallel) parallel->resize(out_entry);
    _offsets.resize(out_list + 1);
  }

  void reserve(std::size_t lists, std::size_t entries) {
    _offsets.reserve(lists + 1);
    _entries.reserve(entries);
  }

  // Flat access for bulk readers and writers.
  const std::vector<int>& entries() const { return _entries; }
  std::vector<int>& entries() { return _entries; }
  const std::vector<std::size_t>& offsets() const { return _offsets; }
  std::vector<std::size_t>& offsets() { return _offsets; }

  bool operator==(const IndexLists& o) const {
    return _entries == o._entries && _offsets == o._offsets;
  }
  bool operator!=(const IndexLists& o) const { return !(*this == o); }

 private:
  std::vector<int> _entries;
  std::vector<std::size_t> _offsets = std::vector<std::size_t>(1, 0);
};

// Lists cut where those of an IndexLists are: entries parallel to its
// entries, list i holding the entries at its list i's places. No entries
// at all stand for -1 everywhere, which a model without texture
// coordinates then need not store. A light view, valid while both lists
// stay as they are; the offsets are kept once.
class ParallelLists {
 public:
  ParallelLists(const std::vector<int>& entries, const std::vector<std::size_t>& offsets)
      : _entries(&entries), _offsets(&offsets) {}

  std::size_t size() const { return _offsets->size() - 1; }
  bool empty() const { return size() == 0; }
  IndexLists::List operator[](std::size_t i) const {
    const std::size_t b = (*_offsets)[i];
    return IndexLists::List(stored() ? _entries->data() + b : nullptr, (*_offsets)[i + 1] - b);
  }

  // Whether the entries are stored; else they are all -1.
  bool stored() const { return !_entries->empty(); }
  const std::vector<int>& entries() const { return *_entries; }
  const std::vector<std::size_t>& offsets() const { return *_offsets; }
  // Entry k of all of them.
  int entry(std::size_t k) const { return stored() ? (*_entries)[k] : -1; }

  // Equal when every list holds the same, stored or not.
  bool operator==(const ParallelLists& o) const {
    if (offsets() != o.offsets()) return false;
    if (stored() && o.stored()) return entries() == o.entries();
    for (std::size_t k = 0; k < offsets().back(); ++k)
      if (entry(k) != o.entry(k)) return false;
    return true;
  }
  bool operator!=(const ParallelLists& o) const { return !(*this == o); }

 private:
  const std::vector<int>* _entries;
  const std::vector<std::size_t>* _offsets;
};

#endif  // PLEXA_INDEX_LISTS_H
