#ifndef PLEXA_LINE_MASKS_H
#define PLEXA_LINE_MASKS_H

// Byte classes of a short line as bit masks, 16 bytes at a time: bit i
// stands for byte i of the line. Walking a face line's fields through them
// takes no load per character, so where each index starts and ends is
// known without waiting for the index before it to be read.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace objscan {

// The line at a pointer, when it ends within kLineMaskBytes bytes: where
// its text ends (before LF, or before CR LF), where the next line starts,
// and which of its bytes are digits, spaces and slashes. No bit is set at
// or past the text's end.
struct LineMasks {
  std::uint64_t digit;
  std::uint64_t space;
  std::uint64_t slash;
  unsigned text_end;
  const char* next;
};

constexpr int kLineMaskBytes = 64;

// The value of the n (1 to 8) decimal digits at p. Needs 8 readable bytes.
inline std::uint32_t DigitsValue(const char* p, unsigned n) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // The n digits to the top bytes, zeros before them, then pairs, quads, all.
  std::uint64_t d = (v ^ 0x3030303030303030ULL) << (8 * (8 - n));
  d = d * 10 + (d >> 8);
  d = (((d & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((d >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
      32;
  return static_cast<std::uint32_t>(d);
}

// False when the line at p does not end within kLineMaskBytes bytes or its
// line feed is not before end. Needs kLineMaskBytes readable bytes at p.
inline bool MaskLine(const char* p, const char* end, LineMasks* m) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i space_char = _mm_set1_epi8(' ');
  const __m128i slash_char = _mm_set1_epi8('/');
  const __m128i feed_char = _mm_set1_epi8('\n');
  auto bits = [](__m128i eq, int at) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << at;
  };
  std::uint64_t digit = 0, space = 0, slash = 0, feed = 0;
  for (int at = 0; at < kLineMaskBytes && !feed; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i d = _mm_sub_epi8(x, zero);
    digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d), at);
    space |= bits(_mm_cmpeq_epi8(x, space_char), at);
    slash |= bits(_mm_cmpeq_epi8(x, slash_char), at);
    feed |= bits(_mm_cmpeq_epi8(x, feed_char), at);
  }
  if (!feed) return false;
  const unsigned nl = static_cast<unsigned>(__builtin_ctzll(feed));
  if (nl >= static_cast<unsigned long long>(end - p)) return false;
  const unsigned text_end = nl - (nl > 0 && p[nl - 1] == '\r' ? 1 : 0);
  const std::uint64_t text = (std::uint64_t(1) << text_end) - 1;
  m->digit = digit & text;
  m->space = space & text;
  m->slash = slash & text;
  m->text_end = text_end;
  m->next = p + nl + 1;
  return true;
#else
  (void)p;
  (void)end;
  (void)m;
  return false;  // the byte-by-byte walk reads every line
#endif
}

// The number of consecutive digits from byte at on.
inline unsigned DigitRun(const LineMasks& m, unsigned at) {
  return static_cast<unsigned>(__builtin_ctzll(~(m.digit >> at)));
}

inline bool Has(std::uint64_t mask, unsigned at) { return (mask >> at) & 1; }

}  // namespace objscan

#endif  // PLEXA_LINE_MASKS_H
