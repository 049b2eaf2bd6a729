// The escaping of echoed text: whatever the bytes, what comes out holds no
// byte a terminal acts on (controls, C1 controls, bidirectional controls,
// broken UTF-8), keeps the rest, and is cut where the limit says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "printable.h"

namespace {

[[noreturn]] void Fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "escaping broken: %s at byte %zu\n", what, at);
  std::abort();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max_bytes = data[0];
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string out = Printable(in, max_bytes);
  const bool cut = in.size() > max_bytes;
  const std::string kept = cut ? in.substr(0, max_bytes) : in;
  if (cut && (out.size() < 3 || out.compare(out.size() - 3, 3, "...") != 0))
    Fail("cut text without \"...\"", out.size());
  const std::string body = cut ? out.substr(0, out.size() - 3) : out;
  // Undoing the escapes gives back the kept bytes, as long as the input
  // holds no backslash of its own to mistake for one.
  std::string undone;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(body[i]);
    if (b < 0x20 || b == 0x7F) Fail("control byte", i);
    if (b == 0xC2 && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) <= 0x9F)
      Fail("C1 control", i);
    if (b == 0xE2 && i + 2 < body.size()) {
      const unsigned char c = static_cast<unsigned char>(body[i + 1]);
      const unsigned char d = static_cast<unsigned char>(body[i + 2]);
      if ((c == 0x80 && d >= 0xAA && d <= 0xAE) || (c == 0x81 && d >= 0xA6 && d <= 0xA9))
        Fail("bidirectional control", i);
    }
    if (b == '\\' && i + 3 < body.size() && body[i + 1] == 'x' && HexValue(body[i + 2]) >= 0 &&
        HexValue(body[i + 3]) >= 0) {
      undone += static_cast<char>(HexValue(body[i + 2]) * 16 + HexValue(body[i + 3]));
      i += 3;
    } else {
      undone += body[i];
    }
  }
  if (kept.find('\\') == std::string::npos && undone != kept) Fail("bytes changed", 0);
  // What passes unescaped must be valid UTF-8: the text once more through
  // the escaping comes out the same.
  if (Printable(body, body.size()) != body) Fail("not stable", 0);
  return 0;
}
