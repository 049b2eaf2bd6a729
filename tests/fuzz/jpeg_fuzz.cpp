// The JPEG decoder on the bytes of one file, without GL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "texture.h"

namespace {

// A driver with a small texture limit, so a tiny file that declares a huge
// image costs milliseconds, not a gigabyte; the limit path is the same.
const int kMaxSide = 1024;

[[noreturn]] void Fail(const char* what, unsigned long a, unsigned long b) {
  std::fprintf(stderr, "LoadJPEG result broken: %s (%lu, %lu)\n", what, a, b);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteScratch("t.jpg", data, size);
  BYTE* pixels = nullptr;
  jpeg_decompress_struct info;
  if (!LoadJPEG(path.c_str(), &pixels, &info, true, kMaxSide)) {
    if (pixels != nullptr) Fail("buffer handed out on failure", 0, 0);
    return 0;
  }
  const unsigned long w = info.output_width;
  const unsigned long h = info.output_height;
  const int channels = info.num_components;
  if (pixels == nullptr) Fail("no buffer on success", w, h);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) Fail("image size", w, h);
  if (channels < 1 || channels > 4) Fail("channel count", static_cast<unsigned long>(channels), 0);
  // GL takes rows at 4-byte alignment: 3-byte pixels only at widths that are
  // multiples of 4, everything narrower has been widened.
  if (channels == 3 && (3 * w) % 4 != 0) Fail("unwidened RGB row", w, 3);
  // The upload reads width * height * channels bytes: touch the last byte of
  // every row, so a short buffer shows under ASan.
  const std::size_t row = w * static_cast<std::size_t>(channels);
  volatile BYTE sink = 0;
  for (std::size_t y = 0; y < h; ++y) sink = sink ^ pixels[y * row + row - 1] ^ pixels[y * row];
  (void)sink;
  std::free(pixels);
  return 0;
}
