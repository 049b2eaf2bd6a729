#ifndef PLEXA_OBJ_SCAN_H
#define PLEXA_OBJ_SCAN_H

// In-place scanning of model and library text: lines, tokens and numbers read
// straight from the file's bytes, with the results a line-by-line reading
// through getline, string streams, atof and atoi gives.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>

#include "byte-buffer.h"
#include "index-lists.h"

namespace objscan {

// How the reading of a file's text ended.
enum class TextEnd {
  kWhole,     // every byte read
  kChanged,   // the file changed on disk meanwhile: whole lines kept
  kError,     // a read failed (error holds errno)
  kTooBig,    // a pipe gave more than it may
  kNoMemory,  // no room for the text
};

// Reads n bytes at offset, as pread(2) does.
using PreadFunction = ssize_t (*)(int fd, void* buf, std::size_t n, off_t offset);

// The text of a pipe in memory of its own, read whole.
struct FileText {
  ByteBuffer bytes;
  std::size_t end = 0;
  TextEnd how = TextEnd::kWhole;
  int error = 0;
};

// Reads fd, a pipe or the like, to its end, up to max_bytes (kTooBig past
// that).
FileText ReadText(int fd, std::size_t max_bytes);

// Where a model's text is read from, a stretch at a time: a regular file,
// so that its text is never held whole, or a text already in memory (a
// pipe's). Offsets count from the text's first byte.
struct TextSource {
  int fd = -1;
  PreadFunction pread = nullptr;
  struct timespec mtime = {0, 0};
  const char* memory = nullptr;  // when set, the text itself
  std::size_t end = 0;           // a file's size when its reading began
};

// A regular file of the size and time stamp st gives, read through pread_fn
// (nullptr: pread).
TextSource FileSource(int fd, const struct stat& st, PreadFunction pread_fn);
// A text read whole, as ReadText gives it.
TextSource MemorySource(const FileText& text);
// Whether a file source's file now has another size or time stamp (never
// so for a text in memory).
bool Changed(const TextSource& source);

// The whole lines of a stretch of a source, read into a buffer, readable
// up to limit; b == e when there are none.
struct Stretch {
  const char* b = nullptr;
  const char* e = nullptr;
  const char* limit = nullptr;
  std::size_t begin = 0;  // where they lie in the file
  std::size_t end = 0;
  bool cut_short = false;  // the file gave out, or changed before a last line without LF
  int error = 0;           // errno of a failed read
  // A statement longer than the most held follows the lines, from end on:
  // skipped, with the lines it took.
  bool skipped = false;
  long long skipped_lines = 0;
};

// Reads the lines of [from, to) of a source into buffer. With find_lines,
// from and to are rough bounds: the lines read are those that start in
// it, so that stretches cut anywhere give every line to exactly one of
// them. Otherwise they are line starts already. A text read from its
// first byte, a file's or a pipe's, loses a UTF-8 byte order mark; one
// without any LF (old Mac exporters) has its CRs read as LFs. A file that
// gives out early, or changes before a last line without LF is taken, ends
// the lines at the last whole one. With find_lines, the last statement, the
// one that runs on past to, is held only up to max_statement bytes (its
// lines' bytes but the last LF): a longer one is read through, not held, and
// skipped.
Stretch ReadStretch(const TextSource& source, std::size_t from, std::size_t to, bool find_lines,
                    std::vector<char>* buffer, std::size_t max_statement = SIZE_MAX);

// Joins continued lines in [b, e), which starts at a line start: a line
// that ends in a backslash and blanks before its LF (a CR before the LF
// being part of the line end) runs on in the next line, the backslash,
// blanks and line end reading as one blank, unless it is a comment line.
// The joined line is written where its first line began and the rest of
// what it took is filled with blanks and as many LFs as it held, so every
// later line keeps its place and its number; only a text that ends in a
// joined line without a last LF may lose one empty line from its count.
void JoinContinuedLines(char* b, char* e);

// Whether the line that the LF at offset lf of the source ends is continued
// by a backslash (comment lines aside): such an LF starts no statement.
bool EndsInBackslash(const TextSource& source, std::size_t lf);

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
  if (r.ec != std::errc() || (r.ptr != e && (*r.ptr == 'x' || *r.ptr == 'X')))
    return SlowAtof(b, e);
  return d;
}

// The value of eight digits 0 to 9 in the bytes of d, the first in the
// lowest: pairs, quads, then all.
inline std::uint32_t DigitBytesValue(std::uint64_t d) {
  d = d * 10 + (d >> 8);
  d = (((d & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((d >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
      32;
  return static_cast<std::uint32_t>(d);
}

// The value of the n (1 to 8) decimal digits at p. Needs 8 readable bytes.
inline std::uint32_t DigitsValue(const char* p, unsigned n) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // The n digits to the top bytes, zeros before them.
  return DigitBytesValue((v ^ 0x3030303030303030ULL) << (8 * (8 - n)));
}

// Whether a byte of x (digits made 0 to 9) is not a digit: its high bit.
inline std::uint64_t NonDigitBytes(std::uint64_t x) {
  return (x & 0xF0F0F0F0F0F0F0F0ULL) |
         (((x & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL);
}

// The run of decimal digits at p, up to 8 of them, read in one go: their
// count and value. Needs 8 readable bytes at p. Always inlined: a call
// costs about as much as the reading, and a face line has six of them.
__attribute__((always_inline)) inline int EightDigits(const char* p, std::uint64_t* value) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  const std::uint64_t nondigit = NonDigitBytes(v ^ 0x3030303030303030ULL);
  const int n = nondigit ? __builtin_ctzll(nondigit) / 8 : 8;
  if (n == 0) {
    *value = 0;
    return 0;
  }
  *value = DigitsValue(p, static_cast<unsigned>(n));
  return n;
}

// Reads the digits at *pp into *m while *m stays at most 2^53 (false past
// that), counting them in *count and, with those before, in *total. limit is
// the end of the readable bytes, e the end of the text.
inline bool MantissaDigits(const char** pp, const char* e, const char* limit, std::uint64_t* m,
                           int* total, int* count) {
  const std::uint64_t max = std::uint64_t(1) << 53;
  static const std::uint64_t kScale[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
  const char* p = *pp;
  // Eight at a time while the value stays below 10^15, which is below 2^53.
  while (*total <= 7 && limit - p >= 8) {
    std::uint64_t chunk;
    const int n = EightDigits(p, &chunk);
    if (n > e - p) break;  // never past the text; the plain loop takes over
    *m = *m * kScale[n] + chunk;
    *total += n;
    *count += n;
    p += n;
    if (n < 8) {
      *pp = p;
      return true;
    }
  }
  for (; p < e && static_cast<unsigned>(*p - '0') < 10; ++p) {
    *m = *m * 10 + static_cast<unsigned>(*p - '0');
    ++*total;
    ++*count;
    if (*m > max) return false;
  }
  *pp = p;
  return true;
}

// A plain decimal: its digits' value, the number of them after the point,
// and its sign.
struct Decimal {
  std::uint64_t m;
  int decimals;
  bool negative;
};

// p, hidden from the optimizer: what is computed from it is not merged
// with what the same value gives on another branch.
inline const char* Opaque(const char* p) {
  asm("" : "+r"(p));
  return p;
}

// The form exporters write most, '[-]d.' and one to seven decimals, read
// as PlainDecimal reads it, with all its decimals in one load: false, with
// nothing read, for any other (it may still be plain).
// Needs 11 readable bytes at p. *stop is where the digits end, never past e.
// Where the next value starts is what holds up a line of values: it waits
// for the sign and the digits to be read. A sign and printf's six decimals
// go on branches instead, which the processor predicts and runs ahead of
// the reading; Opaque keeps the compiler from folding them back.
// in_line: the text runs on 11 bytes past p at least, so the digits never
// reach its end, and the caller takes only a separator after the digits,
// which an exponent or a hex digit is not: neither is looked for here.
template <bool in_line = false>
inline bool ShortDecimal(const char* p, const char* e, Decimal* out, const char** stop) {
  static const std::uint32_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p = Opaque(p + 1);
  }
  const unsigned whole = static_cast<unsigned>(p[0] - '0');
  if (whole > 9 || p[1] != '.') return false;
  std::uint64_t decimals;
  const int n = EightDigits(p + 2, &decimals);
  if (n == 0 || n == 8) return false;
  if (!in_line) {
    if (n > e - (p + 2)) return false;
    const char after = n < e - (p + 2) ? p[2 + n] : ' ';
    if (after == 'e' || after == 'E' || after == 'x' || after == 'X') return false;  // not plain
  }
  *out = Decimal{whole * kScale[n] + decimals, n, negative};
  *stop = n == 6 ? Opaque(p + 8) : p + 2 + n;
  return true;
}

// The plain decimal forms '[-]digits[.digits]', with at most 2^53 as the
// digits' value and 22 decimals: their value is m / 10^decimals exactly,
// negated when negative. False for anything else (exponents, hex, '+', inf,
// nan, long mantissas), which the general path reads. *stop is where the
// number ended. The short form is tried first, unless short_tried.
template <bool short_tried = false>
inline bool PlainDecimal(const char* p, const char* e, const char* limit, Decimal* out,
                         const char** stop) {
  if (!short_tried && limit - p >= 11 && ShortDecimal(p, e, out, stop)) return true;
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  int total = 0;
  int digits = 0;
  if (!MantissaDigits(&p, e, limit, &m, &total, &digits)) return false;
  int decimals = 0;
  if (p < e && *p == '.') {
    ++p;
    if (!MantissaDigits(&p, e, limit, &m, &total, &decimals) || decimals > 22) return false;
  }
  if (digits + decimals == 0) return false;
  if (p < e && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')) return false;
  *out = Decimal{m, decimals, negative};
  *stop = p;
  return true;
}

// atof of a plain decimal narrowed to float. Digits and power of ten are
// exact doubles, so one correctly rounded division gives strtod's double.
// When both are exact floats too (m below 2^24, at most 10 decimals), the
// float division gives the same: rounding the quotient to double and then
// to float equals rounding it to float once, as double has more than twice
// float's precision plus two bits.
// With at most 7 decimals a product by the double nearest 10^-decimals,
// cheaper than a division, gives the same float still: it is within 2^-52
// of the quotient, relatively, and a quotient that is not a float midpoint
// lies farther than 2^-48 from every midpoint. It is never a midpoint:
// when 5^decimals divides m it is m / 5^decimals, below 2^24, over a power
// of two, a float itself. Larger m can make midpoints, so they divide.
inline float DecimalToFloat(const Decimal& d) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  static const float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  static const double kInversePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  // m is at most 2^53: signed, it converts in one instruction.
  const std::int64_t m = static_cast<std::int64_t>(d.m);
  float f;
  if (m < (std::int64_t(1) << 24) && d.decimals <= 7)
    f = static_cast<float>(static_cast<double>(m) * kInversePow10[d.decimals]);
  else if (m < (std::int64_t(1) << 24) && d.decimals <= 10)
    f = static_cast<float>(m) / kPow10f[d.decimals];
  else
    f = static_cast<float>(static_cast<double>(m) / kPow10[d.decimals]);
  return d.negative ? -f : f;
}

// printf's "%.6f" of a value below 10 in size, '[-]d.dddddd', which most
// exporters write: in one load, as ShortDecimal and DecimalToFloat read it
// (the digits' value is below 2^24, so the product by 10^-6). False, with
// nothing read, for any other form. Needs the text to run on 11 bytes past
// p; the caller takes only a separator after the digits (see ShortDecimal).
inline bool SixDecimals(const char* p, float* f, const char** stop) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p = Opaque(p + 1);
  }
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // The digits become 0 to 9 and the point 0 (which only the point
  // does), then the first digit moves into the point's place: eight digits
  // of the value.
  const std::uint64_t x = v ^ 0x3030303030302E30ULL;
  if ((NonDigitBytes(x) | (x & 0xFF00)) != 0 || static_cast<unsigned>(p[8] - '0') <= 9)
    return false;
  const std::uint64_t m = DigitBytesValue((x & ~std::uint64_t(0xFF)) | ((x & 0xFF) << 8));
  const float r = static_cast<float>(static_cast<double>(static_cast<std::int64_t>(m)) * 1e-6);
  *f = negative ? -r : r;
  *stop = Opaque(p + 8);
  return true;
}

// The value at *p, which is not white space, as a float (atof of it,
// narrowed); *p moves past it.
inline float NextFloat(const char** pp, const char* e, const char* limit) {
  const char* p = *pp;
  Decimal d;
  const char* stop;
  float f;
  if (PlainDecimal(p, e, limit, &d, &stop)) {
    p = stop;
    while (p < e && !IsSpace(*p)) ++p;
    f = DecimalToFloat(d);
  } else {
    const char* t = p;
    while (p < e && !IsSpace(*p)) ++p;
    f = static_cast<float>(Atof(t, p));
  }
  *pp = p;
  return f;
}

// The first three values of a "v", "vt" or colour line as floats (atof of
// each, narrowed), 0 for those missing. values_at is what FirstToken left.
inline void ThreeFloats(const char* values_at, const char* e, const char* limit, float c[3]) {
  c[0] = c[1] = c[2] = 0;
  if (values_at == e) return;
  const char* p = values_at;
  for (int i = 0; i < 3; ++i) {
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return;  // an empty last value reads as 0
    c[i] = NextFloat(&p, e, limit);
    if (p == e) return;
  }
}

// Whether a "v" line's values (see Values) are exactly six: a position and
// a colour. Then c gets all six, as ThreeFloats reads each.
inline bool SixFloats(const char* values_at, const char* e, const char* limit, float c[6]) {
  if (values_at == e) return false;
  const char* p = values_at;
  int n = 0;
  for (;;) {
    while (p < e && IsSpace(*p)) ++p;
    if (n == 6) return false;  // a seventh value, if only an empty last one
    ++n;
    while (p < e && !IsSpace(*p)) ++p;
    if (p == e) break;
  }
  if (n != 6) return false;
  p = values_at;
  for (int i = 0; i < 6; ++i) {
    while (p < e && IsSpace(*p)) ++p;
    c[i] = p == e ? 0 : NextFloat(&p, e, limit);  // an empty last value reads as 0
  }
  return true;
}

// A sign and digits from p on, as atoi reads them once past white space,
// but saturating far below the limits of long long, so that huge indices
// stay huge instead of wrapping. Leaves p after them.
inline long long SignedDigits(const char** pp, const char* e) {
  const char* p = *pp;
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long value = 0;
  const long long max = LLONG_MAX / 10 - 1;
  for (; p < e && static_cast<unsigned>(*p - '0') < 10; ++p)
    value = value > max ? max : value * 10 + (*p - '0');
  *pp = p;
  return negative ? -value : value;
}

// A face corner's indices as written: 0 for a field that is missing,
// empty or not a number.
struct Corner {
  long long vertex;
  long long texture;
  long long normal;
};

// The face grammar, which every reading of a face line follows: the values
// after "f" (see Values) are its corners, each 'v', 'v/t', 'v/t/n' or
// 'v//n', each field read as atoi reads it (0 for an empty or non-numeric
// one); a separator at the line's end gives one last empty corner. Calls
// corner(c, b, e) for each corner in order, [b, e) being the text of its
// vertex field. Atoi stops at the '/' that ends a field, so each field
// reads in the same pass as the token. CommonCorners below reads the
// common form of the same lines faster.
template <typename OnCorner>
inline void ForEachCorner(const char* values_at, const char* e, const OnCorner& corner) {
  if (values_at == e) return;
  const char* p = values_at;
  for (;;) {
    while (p < e && IsSpace(*p)) ++p;
    const char* field = p;
    Corner c{SignedDigits(&p, e), 0, 0};
    while (p < e && *p != '/' && !IsSpace(*p)) ++p;
    const char* field_end = p;
    if (p < e && *p == '/') {
      ++p;
      c.texture = SignedDigits(&p, e);
      while (p < e && *p != '/' && !IsSpace(*p)) ++p;
      if (p < e && *p == '/') {
        ++p;
        c.normal = SignedDigits(&p, e);
        while (p < e && !IsSpace(*p)) ++p;
      }
    }
    corner(c, field, field_end);
    if (p == e) return;
  }
}

// Where a value of a common line ends: at a single space before the next
// value (true, *more set), or at the line's end, LF, CRLF or the end of the
// text (true, p moved to the next line). Anything else is not the common
// form (false).
inline bool CommonSeparator(const char** pp, const char* end, bool* more) {
  const char* p = *pp;
  if (p == end) {
    *more = false;
    return true;
  }
  if (*p == ' ') {
    *pp = p + 1;
    *more = true;
    return true;
  }
  if (*p == '\n' || (*p == '\r' && end - p >= 2 && p[1] == '\n')) {
    *pp = p + (*p == '\n' ? 1 : 2);
    *more = false;
    return true;
  }
  return false;
}

// The values of a common "v" or "vt" line, read in one pass with its line
// end: one to max (at most 6) plain decimals at *pp, single spaces between
// them, then the line end. They read as ThreeFloats reads them on the
// trimmed line, those missing of the first three as 0. Their count, or 0,
// with nothing read, for any other form, which the general path takes;
// otherwise *pp is at the next line.
inline int CommonFloats(const char** pp, const char* end, const char* limit, int max, float c[]) {
  const char* p = *pp;
  c[0] = c[1] = c[2] = 0;
  int i = 0;
  for (;;) {
    const char* stop;
    // Far from the text's end, as nearly every value is, the short forms
    // need no look at it.
    const bool far = end - p >= 11;
    if (far && SixDecimals(p, &c[i], &stop)) {
      ++i;
    } else {
      Decimal d;
      const bool read = far ? ShortDecimal<true>(p, end, &d, &stop) ||
                                  PlainDecimal<true>(p, end, limit, &d, &stop)
                            : PlainDecimal(p, end, limit, &d, &stop);
      if (!read) return 0;
      c[i++] = DecimalToFloat(d);
    }
    p = stop;
    bool more;
    if (!CommonSeparator(&p, end, &more) || (more && i == max)) return 0;
    if (!more) break;
  }
  *pp = p;
  return i;
}

// The most bytes a corner of a common "f" line takes: three fields of 8
// digits, two '/' and a CRLF.
constexpr std::ptrdiff_t kMostCommonCornerBytes = 3 * 8 + 2 + 2;

// Bit i set: byte i of the 64 at p is not a digit. With SSE2, which every
// x86-64 processor has, 16 bytes at a time.
inline std::uint64_t NonDigitMask(const char* p) {
  std::uint64_t m = 0;
#ifndef __SSE2__
  for (int i = 0; i < 64; ++i) m |= std::uint64_t(static_cast<unsigned char>(p[i] - '0') > 9) << i;
#else
  for (int i = 0; i < 4; ++i) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i above_nine = _mm_subs_epu8(_mm_sub_epi8(b, _mm_set1_epi8('0')), _mm_set1_epi8(9));
    const __m128i digit = _mm_cmpeq_epi8(above_nine, _mm_setzero_si128());
    m |= std::uint64_t(static_cast<std::uint16_t>(~_mm_movemask_epi8(digit))) << (16 * i);
  }
#endif
  return m;
}

// CommonCorners' reading, with every end check (far false) or with none
// (far true: the text runs on past the most that max corners take, with 64
// bytes after that, so no load or separator test reaches its end).
template <bool far, typename Store>
inline int CommonCornersFrom(const char** pp, const char* end, const char* limit, int max,
                             const Store& store) {
  const char* p = *pp;
  // Far from the end, where each field ends comes from a mask of the bytes
  // from p on that are not digits, 64 at a time (none left past them), so
  // the next field's place waits on no digit's value. A field of more than
  // 8 digits is not of the common form; near the end, the ninth fails the
  // separator test.
  std::uint64_t nondigits = 0;
  auto skip = [&](int n) {
    p += n;
    if (far) nondigits >>= n;
  };
  auto field = [&](std::uint64_t* value) {
    int n;
    if (far) {
      if (nondigits == 0 && (nondigits = NonDigitMask(p)) == 0) return -1;
      n = __builtin_ctzll(nondigits);
      if (n > 8) return -1;
      *value = n == 0 ? 0 : DigitsValue(p, static_cast<unsigned>(n));
    } else {
      if (limit - p < 8) return -1;
      n = EightDigits(p, value);
      if (n > end - p) return -1;
    }
    skip(n);
    return n;
  };
  auto at = [&](char c) { return (far || p < end) && *p == c; };
  for (int n = 0;;) {
    if (n == max) return -1;
    std::uint64_t vi;
    if (field(&vi) <= 0) return -1;
    std::uint64_t ti = 0;
    std::uint64_t ni = 0;
    if (at('/')) {
      skip(1);
      if (field(&ti) < 0) return -1;
      if (at('/')) {
        skip(1);
        if (field(&ni) < 0) return -1;
      }
    }
    store(n, Corner{static_cast<long long>(vi), static_cast<long long>(ti),
                    static_cast<long long>(ni)});
    ++n;
    if (at(' ')) {
      skip(1);
      continue;
    }
    bool more;
    if (!CommonSeparator(&p, end, &more) || more) return -1;
    *pp = p;
    return n;
  }
}

// The corners of a common "f" line, read in one pass with its line end:
// up to max corners 'v', 'v/t', 'v/t/n' or 'v//n' of up to 8 digits a
// field, single spaces between them, then the line end. They read as
// ForEachCorner reads them on the trimmed line, and go to store(k, c) as
// they are read. The number of corners, or -1 for any other form
// (signs, longer numbers, other blanks): what was stored then does not
// count, and *pp stays; ForEachCorner then reads the line. Otherwise *pp
// is at the next line. Lines far from the text's end, nearly all of
// them, are read without looking for it.
template <typename Store>
inline int CommonCorners(const char** pp, const char* end, const char* limit, int max,
                         const Store& store) {
  if (end - *pp >= kMostCommonCornerBytes * max + 64)
    return CommonCornersFrom<true>(pp, end, limit, max, store);
  return CommonCornersFrom<false>(pp, end, limit, max, store);
}

// The first line feed in [p, end), or end. Model lines are short: a word at
// a time finds their end sooner than a call out; long ones go to memchr.
inline const char* FindLineFeed(const char* p, const char* end) {
  for (int words = 0; words < 8 && end - p >= 8; ++words, p += 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t x = v ^ 0x0A0A0A0A0A0A0A0AULL;
    const std::uint64_t zero = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    if (zero) return p + (__builtin_ctzll(zero) >> 3);
  }
  const void* nl = p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
  return nl ? static_cast<const char*>(nl) : end;
}

// Walks the lines of [begin, end), which starts at a line start: each is cut
// at its line feed, loses the carriage return before it and its blanks at
// both ends. Comment lines come too: every line counts in the line numbers
// of messages, so the callers pass over them (IsComment). A last piece
// without a line feed is a line too, an empty one after the last line feed
// is not.
class Lines {
 public:
  Lines(const char* begin, const char* end) : _p(begin), _end(end) {}

  // The start of the next line, and a way past a line read elsewhere.
  const char* at() const { return _p; }
  void SkipTo(const char* next) { _p = next; }

  bool Next(const char** b, const char** e) {
    if (_p < _end) {
      const char* s = _p;
      const char* t = FindLineFeed(s, _end);
      _p = t < _end ? t + 1 : _end;
      if (t > s && t[-1] == '\r') --t;
      while (s < t && IsBlank(*s)) ++s;
      while (t > s && IsBlank(t[-1])) --t;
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

// Whether a trimmed line is a comment.
inline bool IsComment(const char* b, const char* e) { return b < e && *b == '#'; }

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
enum class LineKind {
  kLibrary,
  kUseMaterial,
  kIgnored,
  kVertex,
  kTextureVertex,
  kNormalVector,
  kFace,
  kPointsOrLine,
  kUnknown
};

// Classifies a non-empty model line. A line without an 'l' cannot name a
// library or a material, which spares nearly every line the two searches.
// *next_l caches the first 'l' at or after where it was last looked for
// from, or where that search stopped when it found none; it only ever
// sends a line to the two searches, which decide. Start it at the chunk's
// start. The search reaches a stretch past the line, not to the chunk's
// end: a model whose last 'l' comes early is not read twice for it.
inline LineKind Classify(const char* b, const char* e, const char* chunk_end, const char** next_l,
                         std::string_view* t, const char** values_at) {
  if (*next_l < b) {
    const std::size_t stretch = 65536;
    const std::size_t reach = std::min(static_cast<std::size_t>(chunk_end - b),
                                       std::max(static_cast<std::size_t>(e - b), stretch));
    const void* l = std::memchr(b, 'l', reach);
    *next_l = l ? static_cast<const char*>(l) : b + reach;
  }
  if (*next_l < e) {
    const std::string_view line(b, static_cast<std::size_t>(e - b));
    if (line.find("mtllib") != line.npos) return LineKind::kLibrary;
    if (line.find("usemtl") != line.npos) return LineKind::kUseMaterial;
  }
  if (*b == 'g' || *b == 'o' || *b == 's') return LineKind::kIgnored;
  *t = FirstToken(b, e, values_at);
  if (t->size() == 1 && (*t)[0] == 'v') return LineKind::kVertex;
  if (t->size() == 2 && (*t)[0] == 'v' && (*t)[1] == 't') return LineKind::kTextureVertex;
  if (t->size() == 2 && (*t)[0] == 'v' && (*t)[1] == 'n') return LineKind::kNormalVector;
  if (t->size() == 1 && (*t)[0] == 'f') return LineKind::kFace;
  if (t->size() == 1 && ((*t)[0] == 'p' || (*t)[0] == 'l')) return LineKind::kPointsOrLine;
  return LineKind::kUnknown;
}

// A file index that does not count back made 0-based: k > 0 names entry
// k - 1; 0, and one past what an int holds, name nothing (-1). Indices that
// count back are resolved where the count they need is known.
inline int ResolveIndex(long long k) {
  return k > 0 && k - 1 <= INT_MAX ? static_cast<int>(k - 1) : -1;
}

// The rest of a line after its keyword, trimmed: the name of "newmtl" and
// "usemtl", which may hold blanks.
inline std::string RestOfLine(const char* b, const char* e) {
  while (b < e && IsSpace(*b)) ++b;
  while (e > b && IsSpace(e[-1])) --e;
  return std::string(b, e);
}

// The names of a "mtllib" line: the rest of it after the keyword and the
// blanks that follow, less a trailing comment (a '#' after a blank) and
// trailing blanks. One library, or several separated by blanks.
inline std::string LibraryNames(const char* b, const char* e) {
  const std::string_view line(b, static_cast<std::size_t>(e - b));
  const char* p = b + line.find("mtllib") + 6;
  const char* end = p;
  while (end < e && !(*end == '#' && IsBlank(end[-1]))) ++end;
  while (p < end && IsBlank(*p)) ++p;
  while (end > p && IsBlank(end[-1])) --end;
  return std::string(p, end);
}

// Whether a sink defines the method that Method<Sink> names: a statement
// goes only to a sink that takes it, so a sink spells out only those.
template <typename Sink, template <typename> class Method, typename = void>
struct Defines : std::false_type {};
template <typename Sink, template <typename> class Method>
struct Defines<Sink, Method, std::void_t<Method<Sink>>> : std::true_type {};

template <typename S>
using LibraryMethod = decltype(&S::Library);
template <typename S>
using UseMaterialMethod = decltype(&S::UseMaterial);
template <typename S>
using VertexMethod = decltype(&S::Vertex);
template <typename S>
using TextureVertexMethod = decltype(&S::TextureVertex);
template <typename S>
using NormalVectorMethod = decltype(&S::NormalVector);
template <typename S>
using FaceMethod = decltype(&S::Face);
template <typename S>
using PointsOrLineMethod = decltype(&S::PointsOrLine);
template <typename S>
using UnknownMethod = decltype(&S::Unknown);
template <typename S>
using CommonFaceMethod = decltype(&S::CommonFace);

// Most lines of a model are "v x y z", "vt u v", "vn x y z" and "f a/b c/d
// e/f" with single spaces, and a point cloud's "v x y z r g b": a sink that
// takes them (CommonFace) gets them read in one pass that also finds their
// end. Any other form, and every other statement, goes the general way.
template <typename Sink>
bool ReadCommonLine(Lines& lines, const char* end, const char* limit, Sink& sink) {
  const char* p = lines.at();
  if (end - p < 3) return false;
  if (p[0] == 'v') {
    float c[6];
    if (p[1] == ' ') {
      p += 2;
      const int n = CommonFloats(&p, end, limit, 6, c);
      if (n == 0) return false;
      if (n == 6)
        sink.CommonColoredVertex(c);
      else
        sink.CommonVertex(c);
    } else if (p[1] == 't' && p[2] == ' ') {
      p += 3;
      if (CommonFloats(&p, end, limit, 3, c) == 0) return false;
      sink.CommonTextureVertex(c);
    } else if (p[1] == 'n' && p[2] == ' ') {
      if (!sink.keep_normals) return false;
      p += 3;
      if (CommonFloats(&p, end, limit, 3, c) == 0) return false;
      sink.CommonNormalVector(c);
    } else {
      return false;
    }
  } else if (p[0] == 'f' && p[1] == ' ') {
    p += 2;
    if (!sink.CommonFace(&p, end)) return false;
  } else {
    return false;
  }
  lines.SkipTo(p);
  return true;
}

// Walks the statements of [begin, end), whole lines, and hands each to the
// sink by its kind; limit is the end of the readable bytes (at or past
// end). Every pass over a model goes through here, so all of them see the
// same statements. Line numbers count on from line, comments and blank
// lines included (the first line is line + 1); returns the last one.
//
// A sink defines the methods of the statements it takes, of these; the
// others are passed over:
//   void Library(const std::string& names, long long line);  "mtllib NAMES"
//   void UseMaterial(const std::string& name);                "usemtl NAME"
//   void Vertex(const char* at, const char* e);         "v": the values [at, e)
//   void TextureVertex(const char* at, const char* e);  "vt"
//   bool NormalVector(const char* at, const char* e);   "vn": false when the
//       sink does not read them, and they are unknown statements to it
//   void Face(const char* at, const char* e, long long line);  "f"
//   void PointsOrLine(char keyword, const char* at, const char* e, long long line);
//                                                 "p" or "l": its corners [at, e)
//   void Unknown(std::string_view keyword, long long line);    anything else
// and, to take the common lines (ReadCommonLine), all of these:
//   void CommonVertex(const float c[3]);  void CommonTextureVertex(const float c[3]);
//   void CommonColoredVertex(const float c[6]);  "v" with a colour after the position
//   static constexpr bool keep_normals;  whether "vn" lines are read, by
//   void CommonNormalVector(const float c[3]);
//   bool CommonFace(const char** pp, const char* end);  reads the corners at
//       *pp with CommonCorners, false (nothing kept) when they are not common
template <typename Sink>
long long ScanStatements(const char* begin, const char* end, const char* limit, Sink& sink,
                         long long line = 0) {
  Lines lines(begin, end);
  const char* next_l = begin;
  const char* b;
  const char* e;
  for (;;) {
    if constexpr (Defines<Sink, CommonFaceMethod>::value) {
      if (ReadCommonLine(lines, end, limit, sink)) {
        ++line;
        continue;
      }
    }
    if (!lines.Next(&b, &e)) break;
    ++line;
    if (b == e || IsComment(b, e)) continue;
    std::string_view t;
    const char* at = e;
    switch (Classify(b, e, end, &next_l, &t, &at)) {
      case LineKind::kLibrary:
        if constexpr (Defines<Sink, LibraryMethod>::value) {
          const std::string names = LibraryNames(b, e);
          if (!names.empty()) sink.Library(names, line);
        }
        break;
      case LineKind::kUseMaterial:
        if constexpr (Defines<Sink, UseMaterialMethod>::value) {
          if (e - b > 7) sink.UseMaterial(RestOfLine(b + 7, e));
        }
        break;
      case LineKind::kIgnored:
        break;
      case LineKind::kVertex:
        if constexpr (Defines<Sink, VertexMethod>::value) sink.Vertex(at, e);
        break;
      case LineKind::kTextureVertex:
        if constexpr (Defines<Sink, TextureVertexMethod>::value) sink.TextureVertex(at, e);
        break;
      case LineKind::kNormalVector:
        if constexpr (Defines<Sink, NormalVectorMethod>::value) {
          if (sink.NormalVector(at, e)) break;
        }
        if constexpr (Defines<Sink, UnknownMethod>::value) sink.Unknown(t, line);
        break;
      case LineKind::kFace:
        if constexpr (Defines<Sink, FaceMethod>::value) sink.Face(at, e, line);
        break;
      case LineKind::kPointsOrLine:
        if constexpr (Defines<Sink, PointsOrLineMethod>::value)
          sink.PointsOrLine(t[0], at, e, line);
        break;
      case LineKind::kUnknown:
        if constexpr (Defines<Sink, UnknownMethod>::value) sink.Unknown(t, line);
        break;
    }
  }
  return line;
}

}  // namespace objscan

#endif  // PLEXA_OBJ_SCAN_H
