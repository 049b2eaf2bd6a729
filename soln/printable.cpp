// Escaping of echoed text for messages.

#include "printable.h"

#include <algorithm>

namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// C1 controls (U+0080-U+009F: C2 80 .. C2 9F, among them the one-byte CSI)
// and the bidirectional embeddings, overrides and isolates (U+202A-U+202E:
// E2 80 AA .. E2 80 AE; U+2066-U+2069: E2 81 A6 .. E2 81 A9) are valid UTF-8
// that a terminal acts on or that reorders what it shows.
bool IsControlSequence(std::string_view s, std::size_t i, std::size_t n) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (n == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
  if (n != 3 || byte(0) != 0xE2) return false;
  if (byte(1) == 0x80) return byte(2) >= 0xAA && byte(2) <= 0xAE;
  if (byte(1) == 0x81) return byte(2) >= 0xA6 && byte(2) <= 0xA9;
  return false;
}

void AppendEscaped(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

std::string Printable(std::string_view text, std::size_t max_bytes) {
  const bool cut = text.size() > max_bytes;
  if (cut) text = text.substr(0, max_bytes);
  std::string out;
  out.reserve(text.size() + (cut ? 3 : 0));
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b >= 0x20 && b < 0x7F ? 1 : b < 0x80 ? 0 : Utf8SequenceLength(text, i);
    if (n > 0 && !IsControlSequence(text, i, n)) {
      out.append(text.data() + i, n);
      i += n;
    } else {
      // Byte by byte: a control sequence shows all of its bytes.
      for (const std::size_t end = i + std::max<std::size_t>(n, 1); i < end; ++i)
        AppendEscaped(out, static_cast<unsigned char>(text[i]));
    }
  }
  if (cut) out += "...";
  return out;
}
