// Reading a model's or library's text: a file's a piece at a time
// (SourceReader), a pipe's whole; and the slow path of the number reading.

#include "obj-scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace objscan {

namespace {

// Bytes readable past a stretch's end, for the reads of several bytes at
// once near a line's end (masks, digits, decimals).
constexpr std::size_t kPadBytes = 128;

// Old Mac exporters end lines with CR alone: a text without any LF has
// its CRs read as LFs.
void CrToLf(char* b, std::size_t n) { std::replace(b, b + n, '\r', '\n'); }

bool StartsWithBom(const char* b, std::size_t n) {
  return n >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0;
}

// Reads [offset, offset + n) of fd into buf; the bytes read, fewer at the
// file's end or on an error (*error set).
std::size_t ReadPiece(int fd, char* buf, std::size_t n, off_t offset, PreadFn pread_fn,
                      int* error) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = pread_fn(fd, buf + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *error = errno;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// A pipe or the like: read to its end, in memory that doubles as it fills.
void ReadStream(int fd, std::size_t max_bytes, FileText* text) {
  // Room for one byte past the most it may give, to see it give more.
  const std::size_t most = max_bytes < SIZE_MAX ? max_bytes + 1 : SIZE_MAX;
  std::size_t n = 0;
  if (!text->bytes.Resize(std::min<std::size_t>(1 << 16, most))) {
    text->how = TextEnd::kNoMemory;
    return;
  }
  for (;;) {
    if (n == text->bytes.size()) {
      if (n > max_bytes) break;
      // More than n, as n <= max_bytes.
      if (!text->bytes.Resize(std::min(n * 2, most))) {
        text->how = TextEnd::kNoMemory;
        return;
      }
    }
    const ssize_t r = ::read(fd, text->bytes.data() + n, text->bytes.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      text->how = TextEnd::kError;
      text->error = errno;
      return;
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  text->end = n;
  if (n > max_bytes) text->how = TextEnd::kTooBig;
}

}  // namespace

TextBuffer::~TextBuffer() {
  if (_data != nullptr) ::munmap(_data, _size);
}

TextBuffer::TextBuffer(TextBuffer&& o) noexcept : _data(o._data), _size(o._size) {
  o._data = nullptr;
  o._size = 0;
}

TextBuffer& TextBuffer::operator=(TextBuffer&& o) noexcept {
  std::swap(_data, o._data);
  std::swap(_size, o._size);
  return *this;
}

bool TextBuffer::Resize(std::size_t n) {
  if (n == 0) n = 1;  // a mapping is never empty
  void* p = _data == nullptr
                ? ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(_data, _size, n, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  _data = static_cast<char*>(p);
  _size = n;
  return true;
}

FileText ReadText(int fd, std::size_t max_bytes) {
  FileText text;
  ReadStream(fd, max_bytes, &text);
  if (text.how != TextEnd::kWhole) return text;
  char* b = text.bytes.data();
  if (std::memchr(b, '\n', text.end) == nullptr) CrToLf(b, text.end);
  if (StartsWithBom(b, text.end)) text.begin = 3;
  return text;
}

TextSource FileSource(int fd, const struct stat& st, PreadFn pread_fn) {
  TextSource s;
  s.fd = fd;
  s.pread = pread_fn != nullptr ? pread_fn : ::pread;
  s.mtime = st.st_mtim;
  s.end = static_cast<std::size_t>(st.st_size);
  return s;
}

TextSource MemorySource(const FileText& text) {
  TextSource s;
  s.memory = text.bytes.data();
  s.memory_limit = text.bytes.data() + text.bytes.size();
  s.begin = text.begin;
  s.end = text.end;
  return s;
}

SourceReader::SourceReader(const TextSource& source, std::size_t from, std::size_t to,
                           bool find_lines, std::size_t piece, std::vector<char>* buffer,
                           bool whole)
    : _source(source),
      _to(std::min(std::max(to, source.begin), source.end)),
      _find_start(find_lines && from > source.begin),
      _find_end(find_lines && _to < source.end),
      _piece(std::max<std::size_t>(piece, 4096)),
      _buffer(*buffer),
      _whole(whole),
      _at_file_start(source.memory == nullptr && from == 0),
      _from_file_start(_at_file_start) {
  from = std::min(std::max(from, source.begin), _to);
  _pos = _find_start ? from - 1 : from;
  _base = _pos;
  _begin = _end = from;
  _done = from >= _to;  // no line starts in an empty stretch
}

bool SourceReader::Next(const char** b, const char** e, const char** limit) {
  if (_done) return false;
  if (_source.memory == nullptr) return NextFromFile(b, e, limit);
  // A text in memory: all of it at once.
  _done = true;
  const char* text = _source.memory;
  auto line_start_from = [&](std::size_t x) {
    if (x <= _source.begin || x >= _source.end)
      return std::min(std::max(x, _source.begin), _source.end);
    const void* nl = std::memchr(text + x - 1, '\n', _source.end - x + 1);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1 : _source.end;
  };
  _begin = _find_start ? line_start_from(_pos + 1) : _pos;
  _end = _find_end ? line_start_from(_to) : _to;
  if (_end <= _begin) {
    _end = _begin;
    return false;
  }
  *b = text + _begin;
  *e = text + _end;
  *limit = _source.memory_limit;
  return true;
}

bool Changed(const TextSource& source) {
  struct stat st;
  return ::fstat(source.fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != source.end ||
         st.st_mtim.tv_sec != source.mtime.tv_sec || st.st_mtim.tv_nsec != source.mtime.tv_nsec;
}

bool SourceReader::Give(std::size_t n, const char** b, const char** e, const char** limit) {
  _from_file_start = false;
  _given = n;
  _end = _base + n;
  if (n == 0) return false;
  *b = _buffer.data();
  *e = _buffer.data() + n;
  *limit = _buffer.data() + _buffer.size();
  return true;
}

bool SourceReader::NextFromFile(const char** b, const char** e, const char** limit) {
  // What the last call handed out goes; a line it left whole stays.
  if (_given > 0) {
    std::memmove(_buffer.data(), _buffer.data() + _given, _have - _given);
    _base += _given;
    _have -= _given;
    _given = 0;
  }
  const std::size_t stop = _find_end ? _source.end : _to;
  for (;;) {
    const std::size_t want = std::min(_piece, stop - _pos);
    if (_buffer.size() < _have + want + kPadBytes) _buffer.resize(_have + want + kPadBytes);
    std::size_t fresh = _have;  // where the bytes of this read start
    const std::size_t got = want > 0 ? ReadPiece(_source.fd, _buffer.data() + fresh, want,
                                                 static_cast<off_t>(_pos), _source.pread, &_error)
                                     : 0;
    if (_error != 0) {
      _done = true;
      return false;
    }
    _have += got;
    _pos += got;
    if (_at_file_start && _have >= 3) {
      _at_file_start = false;
      if (StartsWithBom(_buffer.data(), _have)) {
        std::memmove(_buffer.data(), _buffer.data() + 3, _have - 3);
        _have -= 3;
        _base = _begin = 3;
        fresh = 0;
      }
    }
    const bool gave_out = got < want;
    const bool last = gave_out || _pos == stop;
    if (_find_start) {
      // Passing over the rest of a line that started before from.
      const char* nl = static_cast<const char*>(std::memchr(_buffer.data(), '\n', _have));
      if (nl == nullptr) {
        _base += _have;
        _have = 0;
        if (last || (_find_end && _base >= _to)) {
          _done = true;
          _cut_short = gave_out;
          _begin = _end = _base;
          return false;
        }
        continue;
      }
      const std::size_t skip = static_cast<std::size_t>(nl - _buffer.data()) + 1;
      std::memmove(_buffer.data(), _buffer.data() + skip, _have - skip);
      _base += skip;
      _have -= skip;
      _find_start = false;
      fresh = 0;
      _begin = _base;
      if (_find_end && _begin >= _to) {  // the line ran past to: no line starts here
        _done = true;
        _end = _begin;
        return false;
      }
    }
    if (_find_end && _base + _have >= _to) {
      // The lines end after the first LF at or after to - 1.
      const std::size_t from = std::max(_to - 1 - std::min(_to - 1, _base), fresh);
      const void* nl = std::memchr(_buffer.data() + from, '\n', _have - from);
      if (nl != nullptr) {
        _done = true;
        return Give(static_cast<std::size_t>(static_cast<const char*>(nl) - _buffer.data()) + 1, b,
                    e, limit);
      }
    }
    if (last) {
      _done = true;
      // The whole text held, without an LF: CR-only line ends.
      if (_from_file_start && std::memchr(_buffer.data(), '\n', _have) == nullptr)
        CrToLf(_buffer.data(), _have);
      std::size_t n = _have;
      // A last line without LF is kept only while the file is as it was.
      const void* nl = n > 0 ? ::memrchr(_buffer.data(), '\n', n) : nullptr;
      const std::size_t whole =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - _buffer.data()) + 1 : 0;
      if (whole < n && (gave_out || Changed(_source))) {
        n = whole;
        _cut_short = true;
      }
      _cut_short = _cut_short || gave_out;
      return Give(n, b, e, limit);
    }
    // More to come: the whole lines so far.
    if (_whole) continue;
    const void* nl =
        _have > fresh ? ::memrchr(_buffer.data() + fresh, '\n', _have - fresh) : nullptr;
    if (nl == nullptr) continue;  // a line longer than what is held: read on
    return Give(static_cast<std::size_t>(static_cast<const char*>(nl) - _buffer.data()) + 1, b, e,
                limit);
  }
}

double SlowAtof(const char* b, const char* e) {
  // strtod wants a terminated string; like atof on the token, it stops at
  // an embedded NUL.
  const std::string token(b, e);
  return std::strtod(token.c_str(), nullptr);
}

}  // namespace objscan
