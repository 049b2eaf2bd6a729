#ifndef PLEXA_INDEX_LISTS_H
#define PLEXA_INDEX_LISTS_H

#include <cstddef>
#include <vector>

// A list of int lists kept flat: all entries in one array plus the offset of
// each list, so a model of millions of faces costs two allocations, not one
// per face. Element i is a light view of list i.
class IndexLists {
 public:
  class List {
   public:
    List(const int* begin, const int* end) : _begin(begin), _end(end) {}
    std::size_t size() const { return static_cast<std::size_t>(_end - _begin); }
    bool empty() const { return _begin == _end; }
    int operator[](std::size_t j) const { return _begin[j]; }
    const int* begin() const { return _begin; }
    const int* end() const { return _end; }
    std::vector<int> to_vector() const { return std::vector<int>(_begin, _end); }
    bool operator==(const std::vector<int>& v) const {
      if (v.size() != size()) return false;
      for (std::size_t j = 0; j < v.size(); ++j)
        if (v[j] != _begin[j]) return false;
      return true;
    }

   private:
    const int* _begin;
    const int* _end;
  };

  std::size_t size() const { return _offsets.size() - 1; }
  bool empty() const { return size() == 0; }
  List operator[](std::size_t i) const {
    return List(_entries.data() + _offsets[i], _entries.data() + _offsets[i + 1]);
  }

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
// entries, list i holding the entries at its list i's places. A light view,
// valid while both lists stay as they are; the offsets are kept once.
class ParallelLists {
 public:
  ParallelLists(const std::vector<int>& entries, const std::vector<std::size_t>& offsets)
      : _entries(&entries), _offsets(&offsets) {}

  std::size_t size() const { return _offsets->size() - 1; }
  bool empty() const { return size() == 0; }
  IndexLists::List operator[](std::size_t i) const {
    return IndexLists::List(_entries->data() + (*_offsets)[i], _entries->data() + (*_offsets)[i + 1]);
  }

  const std::vector<int>& entries() const { return *_entries; }
  const std::vector<std::size_t>& offsets() const { return *_offsets; }

  bool operator==(const ParallelLists& o) const { return entries() == o.entries() && offsets() == o.offsets(); }
  bool operator!=(const ParallelLists& o) const { return !(*this == o); }

 private:
  const std::vector<int>* _entries;
  const std::vector<std::size_t>* _offsets;
};

#endif  // PLEXA_INDEX_LISTS_H
