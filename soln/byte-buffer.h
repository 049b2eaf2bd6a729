#ifndef PLEXA_BYTE_BUFFER_H
#define PLEXA_BYTE_BUFFER_H

// Bytes read whole from a pipe or a gzip stream, whose size is not known
// until they end: pages mapped for the buffer alone, which grow where they
// are or are moved whole (mremap), never copied. A list that copies itself
// into a larger one holds both at once, up to twice what it was given.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~ByteBuffer() { clear(); }

  char* data() { return _data; }
  const char* data() const { return _data; }
  std::size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  std::size_t capacity() const { return _capacity; }
  char* begin() { return _data; }
  char* end() { return _data + _size; }
  const char* begin() const { return _data; }
  const char* end() const { return _data + _size; }

  // n bytes, of which the first size() as they were (the others are to be
  // written). False, with nothing changed, when there is no memory for them.
  bool resize(std::size_t n) {
    if (n > _capacity && !Map(n)) return false;
    _size = n;
    return true;
  }

  // Gives back the pages past size() (an empty buffer keeps its first).
  void shrink_to_fit() {
    if (_size > 0 && Pages(_size) < _capacity) Map(_size);
  }

  void clear() {
    if (_data != nullptr) ::munmap(_data, _capacity);
    _data = nullptr;
    _size = 0;
    _capacity = 0;
  }

  void swap(ByteBuffer& other) noexcept {
    std::swap(_data, other._data);
    std::swap(_size, other._size);
    std::swap(_capacity, other._capacity);
  }

 private:
  static std::size_t Pages(std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return n / page * page + (n % page != 0 ? page : 0);
  }

  // Maps room for exactly the pages n bytes take, in place of what there is.
  bool Map(std::size_t n) {
    const std::size_t room = Pages(n);
    if (room < n) return false;  // n too close to SIZE_MAX
    void* p = _data == nullptr ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(_data, _capacity, room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    _data = static_cast<char*>(p);
    _capacity = room;
    return true;
  }

  char* _data = nullptr;
  std::size_t _size = 0;
  std::size_t _capacity = 0;  // whole pages
};

#endif  // PLEXA_BYTE_BUFFER_H
