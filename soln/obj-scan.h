#ifndef PLEXA_OBJ_SCAN_H
#define PLEXA_OBJ_SCAN_H

// In-place scanning of model and library text: lines, tokens and numbers read
// straight from the file's bytes, with the results a line-by-line reading
// through getline, string streams, atof and atoi gives.

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace objscan {

// The bytes of a file, mapped when it can be, read otherwise. Empty when the
// file cannot be opened or read.
class FileBytes {
 public:
  explicit FileBytes(const std::string& fn);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  const char* data() const { return _data; }
  std::size_t size() const { return _size; }

 private:
  const char* _data = nullptr;
  std::size_t _size = 0;
  bool _mapped = false;
  std::string _read;  // the contents when the file could not be mapped
};

// What the string streams skip between tokens in the C locale.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// What trimming removes: only spaces and tabs.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// atof of a token: from_chars where it gives what strtod gives, strtod itself
// for the forms it reads differently (sign '+', hex, inf and nan spellings,
// overflow and underflow).
double SlowAtof(const char* b, const char* e);

inline double Atof(const char* b, const char* e) {
  const char* p = b;
  if (p < e && *p == '-') ++p;
  if (p == e || !((*p >= '0' && *p <= '9') || *p == '.')) return SlowAtof(b, e);
  double d = 0;
  const std::from_chars_result r = std::from_chars(b, e, d);
  if (r.ec != std::errc() || (r.ptr != e && (*r.ptr == 'x' || *r.ptr == 'X'))) return SlowAtof(b, e);
  return d;
}

// atoi's reading (white space, a sign, digits), saturating far below the
// limits of long long so that huge indices stay huge instead of wrapping.
inline long long Atoi(const char* b, const char* e) {
  while (b < e && IsSpace(*b)) ++b;
  bool negative = false;
  if (b < e && (*b == '+' || *b == '-')) negative = *b++ == '-';
  long long value = 0;
  const long long limit = LLONG_MAX / 10 - 1;
  for (; b < e && *b >= '0' && *b <= '9'; ++b) value = value > limit ? limit : value * 10 + (*b - '0');
  return negative ? -value : value;
}

// Walks the lines of [begin, end), which starts at a line start: each is cut
// at its line feed, loses the carriage return before it and its blanks at
// both ends; comment lines are passed over. A last piece without a line feed
// is a line too, an empty one after the last line feed is not.
class Lines {
 public:
  Lines(const char* begin, const char* end) : _p(begin), _end(end) {}

  bool Next(const char** b, const char** e) {
    while (_p < _end) {
      const char* s = _p;
      const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(_end - s)));
      const char* t = nl ? nl : _end;
      _p = nl ? nl + 1 : _end;
      if (t > s && t[-1] == '\r') --t;
      while (s < t && IsBlank(*s)) ++s;
      while (t > s && IsBlank(t[-1])) --t;
      if (s < t && *s == '#') continue;
      *b = s;
      *e = t;
      return true;
    }
    return false;
  }

 private:
  const char* _p;
  const char* _end;
};

// The first token of a line and where the values start: what `in >> t`
// leaves. *values_at is the end when no value follows (the stream is at its
// end), otherwise the separator after the token.
inline std::string_view FirstToken(const char* b, const char* e, const char** values_at) {
  while (b < e && IsSpace(*b)) ++b;
  const char* s = b;
  while (b < e && !IsSpace(*b)) ++b;
  *values_at = b;
  return std::string_view(s, static_cast<std::size_t>(b - s));
}

// The values after the first token, as the stream extraction loop yields
// them: a separator at the very end gives one last empty value.
class Values {
 public:
  Values(const char* at, const char* end) : _p(at), _end(end), _done(at == end) {}

  bool Next(const char** b, const char** e) {
    if (_done) return false;
    while (_p < _end && IsSpace(*_p)) ++_p;
    *b = _p;
    while (_p < _end && !IsSpace(*_p)) ++_p;
    *e = _p;
    _done = _p == _end;
    return true;
  }

 private:
  const char* _p;
  const char* _end;
  bool _done;
};

// The keyword tests of a model line, in their order.
enum class LineKind { kLibrary, kUseMaterial, kIgnored, kVertex, kTextureVertex, kFace, kUnknown };

inline bool Contains(const char* b, const char* e, std::string_view word) {
  return std::string_view(b, static_cast<std::size_t>(e - b)).find(word) != std::string_view::npos;
}

// Classifies a non-empty model line. *next_l caches where the next 'l' lies
// at or after the line: a line without one cannot name a library or a
// material, which spares nearly every line the two searches.
inline LineKind Classify(const char* b, const char* e, const char* chunk_end, const char** next_l,
                         std::string_view* t, const char** values_at) {
  if (*next_l < b) {
    const void* l = std::memchr(b, 'l', static_cast<std::size_t>(chunk_end - b));
    *next_l = l ? static_cast<const char*>(l) : chunk_end;
  }
  if (*next_l < e) {
    if (Contains(b, e, "mtllib")) return LineKind::kLibrary;
    if (Contains(b, e, "usemtl")) return LineKind::kUseMaterial;
  }
  if (*b == 'g' || *b == 'o' || *b == 's') return LineKind::kIgnored;
  *t = FirstToken(b, e, values_at);
  if (t->size() == 1 && (*t)[0] == 'v') return LineKind::kVertex;
  if (t->size() == 2 && (*t)[0] == 'v' && (*t)[1] == 't') return LineKind::kTextureVertex;
  if (t->size() == 1 && (*t)[0] == 'f') return LineKind::kFace;
  return LineKind::kUnknown;
}

// The vertex and texture fields of a face corner 'v', 'v/t', 'v/t/n' or
// 'v//n', as written: *vi from the text before the first slash, *ti from
// the text up to the next slash, 0 when that is empty.
inline void SplitCorner(const char* b, const char* e, long long* vi, long long* ti) {
  const char* slash = b;
  while (slash < e && *slash != '/') ++slash;
  *vi = Atoi(b, slash);
  *ti = 0;
  if (slash < e) {
    const char* t = slash + 1;
    const char* n = t;
    while (n < e && *n != '/') ++n;
    if (n > t) *ti = Atoi(t, n);
  }
}

// A file index made 0-based: k > 0 names entry k - 1, k < 0 counts back from
// count, the entries defined so far. -1 where nothing can be named.
inline int ResolveIndex(long long k, long long count) {
  if (k > 0) return k - 1 <= INT_MAX ? static_cast<int>(k - 1) : -1;
  if (k < 0) {
    const long long i = count + k;
    return i >= 0 ? static_cast<int>(i) : -1;
  }
  return -1;
}

}  // namespace objscan

#endif  // PLEXA_OBJ_SCAN_H
