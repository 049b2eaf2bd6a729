// Reading a model's or library's text: a file's a stretch at a time
// (ReadStretch), a pipe's whole; and the slow path of the number reading.

#include "obj-scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace objscan {

namespace {

// Bytes readable past a stretch's end, for the reads of several bytes at
// once near a line's end (digits, decimals).
constexpr std::size_t kPadBytes = 128;

// Reads [offset, offset + n) of the source into buf; the bytes read, fewer
// at its end or on an error (*error set).
std::size_t ReadPiece(const TextSource& source, char* buf, std::size_t n, std::size_t offset,
                      int* error) {
  if (source.memory != nullptr) {
    n = std::min(n, source.end - std::min(offset, source.end));
    std::memcpy(buf, source.memory + offset, n);
    return n;
  }
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = source.pread(source.fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *error = errno;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Where the backslash that continues the line [s, lf) stands (lf at its
// LF), or nullptr when it does not end so.
char* ContinuationAt(char* s, char* lf) {
  char* t = lf;
  if (t > s && t[-1] == '\r') --t;
  while (t > s && IsBlank(t[-1])) --t;
  return t > s && t[-1] == '\\' ? t - 1 : nullptr;
}

char* LineFeed(char* p, char* e) {
  void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
  return nl != nullptr ? static_cast<char*>(nl) : e;
}

// Whether the text [s, e) of a line so far makes it a comment line.
bool IsCommentSoFar(const char* s, const char* e) {
  while (s < e && IsBlank(*s)) ++s;
  return s < e && *s == '#';
}

}  // namespace

void JoinContinuedLines(char* b, char* e) {
  if (b >= e || std::memchr(b, '\\', static_cast<std::size_t>(e - b)) == nullptr) return;
  for (char* p = b; p < e;) {
    char* nl = LineFeed(p, e);
    char* slash = nl < e ? ContinuationAt(p, nl) : nullptr;
    if (slash == nullptr || IsCommentSoFar(p, slash)) {
      p = nl < e ? nl + 1 : e;
      continue;
    }
    // The joined line is [p, w); each line it takes in is moved down to w.
    char* w = slash;
    std::size_t lfs = 0;  // the LFs it took in
    for (;;) {
      *w++ = ' ';
      ++lfs;
      char* r = nl + 1;
      if (r == e) break;
      nl = LineFeed(r, e);
      char* t = nl < e && nl > r && nl[-1] == '\r' ? nl - 1 : nl;
      slash = nl < e ? ContinuationAt(r, nl) : nullptr;
      char* piece_end = slash != nullptr ? slash : t;
      std::memmove(w, r, static_cast<std::size_t>(piece_end - r));
      w += piece_end - r;
      if (slash != nullptr && !IsCommentSoFar(p, w)) continue;
      if (slash != nullptr) {  // a comment line by now: it keeps its backslash
        std::memmove(w, slash, static_cast<std::size_t>(t - slash));
        w += t - slash;
      }
      if (nl < e) ++lfs;
      break;
    }
    // Each line taken in freed its backslash at least, so the LFs fit.
    char* span_end = nl < e ? nl + 1 : e;
    const std::size_t room = static_cast<std::size_t>(span_end - w);
    if (nl < e) {  // it ended in an LF
      std::memset(w, ' ', room - lfs);
      std::memset(span_end - lfs, '\n', lfs);
    } else {
      std::memset(w, '\n', lfs);
      std::memset(w + lfs, ' ', room - lfs);
    }
    p = span_end;
  }
}

bool EndsInBackslash(const TextSource& source, std::size_t lf) {
  char piece[64];
  bool first = true;
  for (std::size_t at = lf; at > 0;) {
    const std::size_t n = std::min(at, sizeof piece);
    int error = 0;
    if (ReadPiece(source, piece, n, at - n, &error) != n) return false;
    std::size_t k = n;
    if (first && piece[k - 1] == '\r') --k;
    first = false;
    while (k > 0 && IsBlank(piece[k - 1])) --k;
    if (k > 0) return piece[k - 1] == '\\';
    at -= n;
  }
  return false;
}

FileText ReadText(int fd, std::size_t max_bytes) {
  FileText text;
  // Room for one byte past the most it may give, to see it give more.
  const std::size_t most = max_bytes < SIZE_MAX ? max_bytes + 1 : SIZE_MAX;
  std::size_t n = 0;
  for (;;) {
    if (n == text.bytes.size()) {
      if (n > max_bytes) break;
      // A quarter more at a time, more than n as n <= max_bytes: the buffer
      // grows without a copy, so it never holds much more than was read.
      const std::size_t more = std::max<std::size_t>(n / 4, 1 << 16);
      if (!text.bytes.resize(n + std::min(more, most - n))) {
        text.how = TextEnd::kNoMemory;
        return text;
      }
    }
    const ssize_t r = ::read(fd, text.bytes.data() + n, text.bytes.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      text.how = TextEnd::kError;
      text.error = errno;
      return text;
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  text.bytes.resize(n);
  text.bytes.shrink_to_fit();
  text.end = n;
  if (n > max_bytes) text.how = TextEnd::kTooBig;
  return text;
}

TextSource FileSource(int fd, const struct stat& st, PreadFunction pread_fn) {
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
  s.end = text.end;
  return s;
}

bool Changed(const TextSource& source) {
  if (source.memory != nullptr) return false;
  struct stat st;
  return ::fstat(source.fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != source.end ||
         st.st_mtim.tv_sec != source.mtime.tv_sec || st.st_mtim.tv_nsec != source.mtime.tv_nsec;
}

namespace {

// How a statement too long to hold ends, read on for.
struct StatementEnd {
  long long lfs = 0;      // the LFs read, its last among them
  bool found = false;     // an LF that no backslash continues ended it
  bool gave_out = false;  // the file gave out before its size
  char last = '\n';       // the last byte read
};

// Reads the source on from at, a piece at a time, to the first LF after
// which a statement starts (the rule statement_end_in follows); last: the
// byte before at.
StatementEnd ReadToStatementEnd(const TextSource& source, std::size_t at, char last, int* error) {
  StatementEnd out;
  out.last = last;
  std::vector<char> piece(std::size_t(1) << 16);
  const auto continued = [&](const char* b, const char* lf, std::size_t offset) {
    const char* k = lf;
    if (k > b && k[-1] == '\r') --k;
    while (k > b && IsBlank(k[-1])) --k;
    return k > b ? k[-1] == '\\' : EndsInBackslash(source, offset);
  };
  while (at < source.end) {
    const std::size_t n = std::min(piece.size(), source.end - at);
    const std::size_t got = ReadPiece(source, piece.data(), n, at, error);
    if (*error != 0) return out;
    const char* b = piece.data();
    const char* e = b + got;
    for (const char* p = b; p < e; ++p) {
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      if (p == nullptr) break;
      ++out.lfs;
      if (!continued(b, p, at + static_cast<std::size_t>(p - b))) {
        out.found = true;
        return out;
      }
    }
    if (got > 0) out.last = e[-1];
    at += got;
    if (got < n) {
      out.gave_out = true;
      break;
    }
  }
  return out;
}

}  // namespace

Stretch ReadStretch(const TextSource& source, std::size_t from, std::size_t to, bool find_lines,
                    std::vector<char>* buffer, std::size_t max_statement) {
  to = std::min(to, source.end);
  from = std::min(from, to);
  const bool find_start = find_lines && from > 0;
  const bool find_end = find_lines && to < source.end;
  Stretch s;
  s.begin = s.end = from;
  if (from >= to) return s;  // no line starts in an empty stretch

  // From the byte before from, to see whether a line starts at from.
  std::vector<char>& buf = *buffer;
  const std::size_t start = find_start ? from - 1 : from;
  std::size_t have = 0;
  bool gave_out = false;
  // Reads up to n more bytes (to the file's end as it was); false when
  // there are none.
  auto more = [&](std::size_t n) {
    n = std::min(n, source.end - (start + have));
    if (n == 0 || gave_out) return false;
    if (buf.size() < have + n + kPadBytes) buf.resize(have + n + kPadBytes);
    const std::size_t got = ReadPiece(source, buf.data() + have, n, start + have, &s.error);
    have += got;
    gave_out = got < n;
    return s.error == 0 && got > 0;
  };
  const auto lf_in = [&](std::size_t b, std::size_t e) {
    const void* nl = b < e ? std::memchr(buf.data() + b, '\n', e - b) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) : e;
  };
  // The first LF in [b, e) after which a statement starts: not one that a
  // backslash continues. A line that starts before the buffer is looked
  // at in the source.
  const auto statement_end_in = [&](std::size_t b, std::size_t e) {
    for (;; b = b + 1) {
      b = lf_in(b, e);
      if (b == e) return e;
      std::size_t k = b;
      if (k > 0 && buf[k - 1] == '\r') --k;
      while (k > 0 && IsBlank(buf[k - 1])) --k;
      const bool continued =
          k > 0 ? buf[k - 1] == '\\' : start > 0 && EndsInBackslash(source, start + b);
      if (!continued) return b;
    }
  };
  // Where the statement that holds the byte at k starts, b being a
  // statement's start at or before it.
  const auto last_statement_start = [&](std::size_t b, std::size_t k) {
    for (std::size_t at = k; at > b;) {
      const void* nl = ::memrchr(buf.data() + b, '\n', at - b);
      if (nl == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
      if (statement_end_in(at, at + 1) == at) return at + 1;
    }
    return b;
  };

  // The first line start: after the first LF in [from - 1, to - 1), read
  // a little at a time, as a line that starts before a chunk often runs on
  // past it.
  std::size_t b = 0;
  if (find_start) {
    const std::size_t span = to - from;
    for (std::size_t step = 4096;; step *= 2) {
      const std::size_t looked = have;
      if (!more(std::min(step, span - have))) {
        s.cut_short = gave_out;
        return s;
      }
      const std::size_t nl = statement_end_in(looked, std::min(have, span));
      if (nl < std::min(have, span)) {
        b = nl + 1;
        break;
      }
      if (have >= span) {  // the line that starts before from runs past to
        s.cut_short = gave_out;
        return s;
      }
    }
  }
  // The rest of the stretch, and a little past it for the end of its last
  // line: after the first LF at or after to - 1.
  more(to - start + (find_end ? 4096 : 0) - have);
  std::size_t n = have;  // where the lines end
  bool found_end = false;
  // The last statement, the one that runs on past to: where it starts, and
  // the LF that ends it once found.
  constexpr std::size_t kNone = SIZE_MAX;
  const std::size_t last = find_end ? last_statement_start(b, std::min(to - 1 - start, have)) : b;
  std::size_t last_lf = kNone;
  for (std::size_t looked = std::max(b, to - 1 - start); find_end && s.error == 0;) {
    const std::size_t nl = statement_end_in(looked, have);
    if (nl < have) {
      last_lf = nl;
      break;
    }
    looked = have;
    if (have - last > max_statement) break;
    // A long line: read on, doubling, up to the most it may hold.
    if (!more(std::min(have, last + max_statement + 1 - have))) break;
  }
  if (s.error != 0) return s;
  const bool too_long =
      find_end && (last_lf != kNone ? last_lf : std::max(have, last)) - last > max_statement;
  if (last_lf != kNone && !too_long) {
    n = last_lf + 1;
    found_end = true;
  }
  // A UTF-8 byte order mark opening the text is not part of its first line.
  if (from == 0 && have >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0) b = 3;
  if (too_long) {
    // Its bytes are read through for its end, and its line count, not held.
    StatementEnd rest;
    if (last_lf != kNone) {
      rest.found = true;
      rest.lfs = std::count(buf.data() + last, buf.data() + last_lf + 1, '\n');
    } else {
      rest = ReadToStatementEnd(source, start + have, buf[have - 1], &s.error);
      if (s.error != 0) return s;
      rest.lfs += std::count(buf.data() + last, buf.data() + have, '\n');
    }
    n = last;
    // As for any last line without LF, only while the file is as it was.
    if (!rest.found && (gave_out || rest.gave_out || Changed(source))) {
      s.cut_short = true;
    } else {
      s.skipped = true;
      s.skipped_lines = rest.lfs + (rest.found || rest.last == '\n' ? 0 : 1);
    }
    // What it left in the buffer is let go, down to the lines before it.
    buf.resize(n + kPadBytes);
    buf.shrink_to_fit();
  } else if (!found_end && (gave_out || start + have >= source.end)) {
    // The whole text held, without an LF: CR-only line ends (old Mac
    // exporters), read as LFs.
    if (from == 0 && lf_in(0, have) == have)
      std::replace(buf.begin(), buf.begin() + have, '\r', '\n');
    // A last line without LF is kept only while the file is as it was,
    // and so is a statement that a backslash carries on into it.
    const void* nl = have > b ? ::memrchr(buf.data() + b, '\n', have - b) : nullptr;
    const std::size_t whole =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1 : b;
    n = have;
    if (whole < have && (gave_out || Changed(source))) {
      n = b;
      for (std::size_t k = statement_end_in(b, whole); k < whole;
           k = statement_end_in(k + 1, whole))
        n = k + 1;
    }
    s.cut_short = gave_out || n < have;
  }
  if (n > b) JoinContinuedLines(buf.data() + b, buf.data() + n);
  s.begin = start + b;
  s.end = start + std::max(b, n);
  if (n > b) {
    s.b = buf.data() + b;
    s.e = buf.data() + n;
    s.limit = buf.data() + buf.size();
  }
  return s;
}

double SlowAtof(const char* b, const char* e) {
  // strtod wants a terminated string; like atof on the token, it stops at
  // an embedded NUL.
  const std::string token(b, e);
  return std::strtod(token.c_str(), nullptr);
}

}  // namespace objscan
