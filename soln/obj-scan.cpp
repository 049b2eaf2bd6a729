// Reading a model's or library's text into memory of its own, and the
// slow path of the number reading.

#include "obj-scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fault-in.h"
#include "parallel.h"

namespace objscan {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Pieces of a big file are read side by side: the copy's page faults, not
// the copy, take most of the time.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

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

// A regular file: every piece read into its place. The text ends at the
// first byte that could not be read.
void ReadRegular(int fd, const struct stat& before, int threads, PreadFn pread_fn, FileText* text) {
  const std::size_t size = static_cast<std::size_t>(before.st_size);
  if (!text->bytes.Resize(size)) {
    text->how = TextEnd::kNoMemory;
    return;
  }
  const std::size_t pieces = std::max<std::size_t>(1, (size + kPieceBytes - 1) / kPieceBytes);
  std::vector<std::size_t> got(pieces, 0);
  std::vector<int> errors(pieces, 0);
  char* buf = text->bytes.data();
  ParallelFor(threads, pieces, [&](std::size_t i) {
    const std::size_t from = i * kPieceBytes;
    const std::size_t n = std::min(kPieceBytes, size - from);
    // Faulted in by one call, cheaper than page by page inside the copy.
    Prefault(buf + from, n);
    got[i] = ReadPiece(fd, buf + from, n, static_cast<off_t>(from), pread_fn, &errors[i]);
  });
  std::size_t end = size;
  for (std::size_t i = 0; i < pieces && end == size; ++i) {
    if (errors[i] != 0) {
      text->how = TextEnd::kError;
      text->error = errors[i];
      return;
    }
    const std::size_t n = std::min(kPieceBytes, size - i * kPieceBytes);
    if (got[i] < n) end = i * kPieceBytes + got[i];
  }
  text->end = end;
  struct stat after;
  const bool same = ::fstat(fd, &after) == 0 && after.st_size == before.st_size &&
                    SameTime(after.st_mtim, before.st_mtim);
  if (end < size || !same) text->how = TextEnd::kChanged;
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

FileText ReadText(int fd, int threads, std::size_t max_bytes, PreadFn pread_fn) {
  FileText text;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    text.how = TextEnd::kError;
    text.error = errno;
    return text;
  }
  if (S_ISREG(st.st_mode))
    ReadRegular(fd, st, threads, pread_fn != nullptr ? pread_fn : ::pread, &text);
  else
    ReadStream(fd, max_bytes, &text);
  if (text.how != TextEnd::kWhole && text.how != TextEnd::kChanged) return text;
  char* b = text.bytes.data();
  // Old Mac exporters end lines with CR alone: such a text has no LF.
  if (std::memchr(b, '\n', text.end) == nullptr) std::replace(b, b + text.end, '\r', '\n');
  if (text.how == TextEnd::kChanged) {
    // Only whole lines are sure to be what the file held: the last line
    // read may have been cut.
    while (text.end > 0 && b[text.end - 1] != '\n') --text.end;
    text.lines = std::count(b, b + text.end, '\n');
  }
  if (text.end >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) text.begin = 3;
  return text;
}

double SlowAtof(const char* b, const char* e) {
  // strtod wants a terminated string; like atof on the token, it stops at
  // an embedded NUL.
  const std::string token(b, e);
  return std::strtod(token.c_str(), nullptr);
}

}  // namespace objscan
