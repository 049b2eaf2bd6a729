// The JPEG decoder on the bytes of one file, without GL: the loader's own
// path (signature, limits, row order) and the LoadJPEG entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "texture.h"

namespace {

// A driver with a small texture limit and a small budget, so a tiny file that
// declares a huge image costs milliseconds, not a gigabyte; the limit paths
// (scaled decoding, refusals) are the same.
ImageLimits FuzzLimits() {
  ImageLimits limits;
  limits.max_side = 1024;
  limits.max_bytes = 16u << 20;
  return limits;
}

[[noreturn]] void Fail(const char* what, unsigned long a, unsigned long b) {
  std::fprintf(stderr, "decoded image broken: %s (%lu, %lu)\n", what, a, b);
  std::abort();
}

// What every caller of the decoders relies on; touches the first and last
// byte of every row, so a short buffer shows under ASan.
void CheckImage(const BYTE* pixels, unsigned long w, unsigned long h, int channels, int max_side) {
  if (pixels == nullptr) Fail("no buffer on success", w, h);
  if (w == 0 || h == 0 || w > static_cast<unsigned long>(max_side) ||
      h > static_cast<unsigned long>(max_side)) {
    Fail("image size", w, h);
  }
  if (channels != 3 && channels != 4)
    Fail("channel count", static_cast<unsigned long>(channels), 0);
  // GL takes rows at 4-byte alignment.
  if ((channels * w) % 4 != 0) Fail("unaligned row", w, static_cast<unsigned long>(channels));
  const std::size_t row = w * static_cast<std::size_t>(channels);
  volatile BYTE sink = 0;
  for (std::size_t y = 0; y < h; ++y) sink = sink ^ pixels[y * row + row - 1] ^ pixels[y * row];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = WriteScratch("t.jpg", data, size);
  const ImageLimits limits = FuzzLimits();
  // Both row orders, chosen by the input so each file always takes one.
  const RowOrder order = size % 2 ? RowOrder::kBottomFirst : RowOrder::kTopFirst;
  const DecodedImage image = ReadImageFile(path, limits, order);
  if (image.pixels == nullptr) {
    if (image.error.empty()) Fail("refused without a reason", size, 0);
  } else {
    if (!image.error.empty()) Fail("a reason on success", size, 0);
    CheckImage(image.pixels, image.width, image.height, image.channels, limits.max_side);
    std::free(image.pixels);
  }

  // The JPEG entry point keeps libjpeg's record; it only sees small files,
  // as its budget is the default one.
  if (size > 4096) return 0;
  BYTE* pixels = nullptr;
  jpeg_decompress_struct info;
  std::string reason;
  if (!LoadJPEG(path.c_str(), &pixels, &info, true, 64, &reason)) {
    if (pixels != nullptr) Fail("buffer handed out on failure", 0, 0);
    if (reason.empty()) Fail("LoadJPEG refused without a reason", size, 0);
    return 0;
  }
  CheckImage(pixels, info.output_width, info.output_height, info.num_components, 64);
  std::free(pixels);
  return 0;
}
