// The image reader on the bytes of one file, without GL: its seeds are PNGs,
// and what loses the signature goes to the JPEG decoder or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "texture.h"

namespace {

[[noreturn]] void Fail(const char* what, unsigned long a, unsigned long b) {
  std::fprintf(stderr, "decoded image broken: %s (%lu, %lu)\n", what, a, b);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteScratch("t.png", data, size);
  // A small driver limit and budget: forged sizes stay cheap, and images
  // over 256 a side take the scaling path.
  ImageLimits limits;
  limits.max_side = 256;
  limits.max_bytes = 16u << 20;
  const RowOrder order = size % 2 ? RowOrder::kBottomFirst : RowOrder::kTopFirst;
  const DecodedImage image = ReadImageFile(path, limits, order);
  if (image.pixels == nullptr) {
    if (image.error.empty()) Fail("refused without a reason", size, 0);
    return 0;
  }
  const unsigned long w = static_cast<unsigned long>(image.width);
  const unsigned long h = static_cast<unsigned long>(image.height);
  if (!image.error.empty()) Fail("a reason on success", w, h);
  if (w == 0 || h == 0 || w > 256 || h > 256) Fail("image size", w, h);
  if (image.channels != 3 && image.channels != 4) Fail("channel count", image.channels, 0);
  if ((image.channels * w) % 4 != 0) Fail("unaligned row", w, image.channels);
  // Touch the first and last byte of every row, so a short buffer shows.
  const std::size_t row = w * static_cast<std::size_t>(image.channels);
  volatile BYTE sink = 0;
  for (std::size_t y = 0; y < h; ++y)
    sink = sink ^ image.pixels[y * row + row - 1] ^ image.pixels[y * row];
  (void)sink;
  std::free(image.pixels);
  return 0;
}
