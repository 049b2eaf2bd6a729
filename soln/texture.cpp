// The JPEG (libjpeg) and PNG (libpng) decoders, held to the limits of
// texture.h, and the loading of a material's texture file into GL.

#include "texture.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <png.h>

#include "printable.h"

namespace {

// Longest decoder message kept in a reason; libjpeg's are at most 200 bytes.
constexpr std::size_t kMaxDecoderMessage = 200;
// Room for such a message escaped: each byte may become \xHH, then "...".
constexpr std::size_t kMaxEscapedMessage = 4 * kMaxDecoderMessage + 4;

// A decoder's message escaped as all echoed text is (a PNG's chunks, such as
// an iCCP profile's name, reach libpng's words). The decoders call us from C,
// which no exception may cross: without memory the words are left out.
void EscapeMessage(const char* text, char* out, std::size_t size) {
  try {
    std::snprintf(out, size, "%s", Printable(text, kMaxDecoderMessage).c_str());
  } catch (const std::bad_alloc&) {
    std::snprintf(out, size, "(not shown: out of memory)");
  }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

unsigned long MiB(std::size_t bytes) { return static_cast<unsigned long>(bytes >> 20); }

// A budget as people read it: whole MiB, or KiB below one.
struct SizeText {
  char text[32];
  explicit SizeText(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20)) {
      std::snprintf(text, sizeof text, "%lu MiB", MiB(bytes));
    } else {
      std::snprintf(text, sizeof text, "%lu KiB", static_cast<unsigned long>(bytes >> 10));
    }
  }
};

// The smallest of 1, 2, 4 and 8 by which both sides (rounded up, as libjpeg
// scales) fit the driver; 0 when even 1/8 does not.
int ScaleDivisor(unsigned long width, unsigned long height, int max_side) {
  const unsigned long limit = static_cast<unsigned long>(max_side);
  for (int d : {1, 2, 4, 8}) {
    if ((width + d - 1) / d <= limit && (height + d - 1) / d <= limit) return d;
  }
  return 0;
}

// The reasons of refusal, as printf formats: the JPEG path writes them from
// inside libjpeg's error handling, where no string object may be left alive.
const char kTooBigForDriver[] =
    "too big for the driver: %lu x %lu pixels, more than %d a side even at 1/8";
const char kOverBudget[] = "too big: %lu x %lu pixels, more than the %s budget for one image";
const char kClaimsTooMuch[] = "claims %lu x %lu pixels, more than its %ld bytes can hold";
const char kOutOfMemory[] = "out of memory (%lu MiB for the pixels)";
const char kOverTexturesBudget[] = "over the memory budget for textures";

bool OverBudget(unsigned long width, unsigned long height, const ImageLimits& limits) {
  return static_cast<double>(width) * static_cast<double>(height) * 4 >
         static_cast<double>(limits.max_bytes);
}

unsigned long MiBRoundedUp(std::size_t bytes) { return MiB(bytes + (std::size_t{1} << 20) - 1); }

// What an image of bytes pixel bytes takes of the budget over all textures:
// its pixels here and the driver's copy.
std::size_t TexturesCost(std::size_t bytes) { return 2 * bytes; }

bool OverTexturesBudget(std::size_t bytes, const ImageLimits& limits) {
  return TexturesCost(bytes) > limits.textures_budget_left;
}

// An open regular file. Only a plain file is an image: a device never ends
// (/dev/zero) and a FIFO or /dev/stdin blocks, so the kind is checked before
// opening, and again on the descriptor, opened non-blocking in case the name
// was replaced in between.
struct OpenFile {
  FILE* file = nullptr;
  long size = 0;
};

OpenFile OpenRegularFile(const std::string& filename, std::string* reason) {
  OpenFile opened;
  struct stat st {};
  if (stat(filename.c_str(), &st) != 0) {
    *reason = std::strerror(errno);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return opened;
  }
  const int fd = open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return opened;
  }
  // Closed before the reason is written, which may find no memory.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *reason = "not a regular file";
    return opened;
  }
  opened.file = fdopen(fd, "rb");
  if (opened.file == nullptr) {
    const int error = errno;
    close(fd);
    *reason = std::strerror(error);
    return opened;
  }
  opened.size = static_cast<long>(st.st_size);
  return opened;
}

size_t RowIndex(size_t row, size_t height, RowOrder order) {
  return order == RowOrder::kBottomFirst ? height - 1 - row : row;
}

// ---------------------------------------------------------------- JPEG

// libjpeg's standard fatal-error exit ends the process; ours jumps back into
// the loader so one bad file only costs its own texture. pub stays the first
// member so the manager libjpeg hands back converts to the whole record.
struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf on_error;
  char reason[kMaxEscapedMessage + 100];
};

// libjpeg's own words (its warnings, and its errors before they end the
// decode) on stderr, as its standard handler writes them, escaped.
void JpegOutputMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  char line[kMaxEscapedMessage];
  EscapeMessage(text, line, sizeof line);
  std::fprintf(stderr, "%s\n", line);
}

void JpegErrorExit(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->output_message)(info);
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  const int code = info->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY) {
    std::snprintf(errors->reason, sizeof errors->reason, "out of memory (libjpeg: %s)", text);
  } else if (code == JERR_NO_BACKING_STORE) {
    // libjpeg asks for a temporary file once its buffers pass
    // max_memory_to_use, which holds it to the budget.
    std::snprintf(errors->reason, sizeof errors->reason, "needs more than the %s budget to decode",
                  SizeText(static_cast<std::size_t>(info->mem->max_memory_to_use)).text);
  } else {
    char escaped[kMaxEscapedMessage];
    EscapeMessage(text, escaped, sizeof escaped);
    std::snprintf(errors->reason, sizeof errors->reason, "libjpeg: %s", escaped);
  }
  std::longjmp(errors->on_error, 1);
}

[[noreturn]] void JpegRefuse(j_common_ptr info, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void JpegRefuse(j_common_ptr info, const char* format, ...) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  va_list args;
  va_start(args, format);
  std::vsnprintf(errors->reason, sizeof errors->reason, format, args);
  va_end(args);
  std::longjmp(errors->on_error, 1);
}

// Counts the scans and the rows they decode. libjpeg calls it before each
// step of input (an iMCU row or a marker) and before each output row;
// input_iMCU_row starts from 0 in every scan.
struct JpegProgress {
  jpeg_progress_mgr pub;
  int scan = 0;
  long rows_of_earlier_scans = 0;  // in iMCU rows
  long row = 0;
};

void JpegMonitor(j_common_ptr common) {
  if (!common->is_decompressor) return;
  j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
  JpegProgress* progress = reinterpret_cast<JpegProgress*>(common->progress);
  if (info->input_scan_number > kMaxJpegScans) {
    JpegRefuse(common, "too many scans: more than %d", kMaxJpegScans);
  }
  if (info->input_scan_number != progress->scan) {
    progress->rows_of_earlier_scans += progress->row;
    progress->scan = info->input_scan_number;
  }
  progress->row = info->input_iMCU_row;
  const long rows =
      (progress->rows_of_earlier_scans + progress->row) * info->max_v_samp_factor * DCTSIZE;
  const long limit = kMaxJpegRowPasses * static_cast<long>(info->image_height) + kJpegExtraRows;
  if (rows > limit) {
    JpegRefuse(common, "too much decoding work: its scans decode more than %d times its %u rows",
               kMaxJpegRowPasses, info->image_height);
  }
}

// Huffman-coded data takes at least a bit or two for each 8x8 block, so real
// files hold at most a few hundred pixels a byte; a bigger claim is a cut or
// forged header that would cost far more memory and time than its size.
// Arithmetic coding can code a flat image in almost nothing, so those files
// are held to the budget and the scan limits alone.
constexpr double kMaxPixelsPerByte = 4096;

// 8-bit CMYK to RGB. Adobe's files (APP14 marker) store the inks inverted, as
// 255 - ink, which is what nearly every CMYK JPEG is.
inline BYTE FromInk(unsigned ink, unsigned black) {
  return static_cast<BYTE>(((255 - ink) * (255 - black) + 127) / 255);
}

void ConvertRow(const BYTE* in, BYTE* out, size_t width, bool cmyk, bool inverted, int channels) {
  for (size_t j = 0; j < width; ++j, out += channels) {
    if (cmyk) {
      const BYTE* p = in + 4 * j;
      const unsigned k = inverted ? 255u - p[3] : p[3];
      for (int c = 0; c < 3; ++c) out[c] = FromInk(inverted ? 255u - p[c] : p[c], k);
    } else {
      std::memcpy(out, in + 3 * j, 3);
    }
    if (channels == 4) out[3] = 1;
  }
}

// What RunJpegDecoder allocates, for the caller to free after a jump.
struct JpegBuffers {
  BYTE* pixels = nullptr;
  BYTE* row = nullptr;
  int channels = 0;
};

// Everything that libjpeg may abort lives in here, between setjmp and the
// return, and nothing in this frame needs destroying: the caller cleans up
// after a jump.
bool RunJpegDecoder(FILE* file, long file_size, const ImageLimits& limits, bool fast,
                    RowOrder order, jpeg_decompress_struct* info, JpegErrors* errors,
                    JpegProgress* progress, JpegBuffers* out) {
  if (setjmp(errors->on_error)) return false;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
  progress->pub.progress_monitor = JpegMonitor;
  info->progress = &progress->pub;
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);

  const unsigned long width = info->image_width;
  const unsigned long height = info->image_height;
  const j_common_ptr common = reinterpret_cast<j_common_ptr>(info);
  if (!info->arith_code &&
      static_cast<double>(width) * height > kMaxPixelsPerByte * static_cast<double>(file_size)) {
    JpegRefuse(common, kClaimsTooMuch, width, height, file_size);
  }
  if (OverBudget(width, height, limits)) {
    JpegRefuse(common, kOverBudget, width, height, SizeText(limits.max_bytes).text);
  }
  const int divisor = ScaleDivisor(width, height, limits.max_side);
  if (divisor == 0) JpegRefuse(common, kTooBigForDriver, width, height, limits.max_side);

  if (fast) info->do_fancy_upsampling = FALSE;
  // GL gets RGB: grey is expanded by libjpeg, YCCK turned into CMYK by it
  // and CMYK into RGB here.
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  if (info->jpeg_color_space == JCS_GRAYSCALE) info->out_color_space = JCS_RGB;
  if (cmyk) info->out_color_space = JCS_CMYK;
  info->scale_num = 1;
  info->scale_denom = divisor;
  jpeg_calc_output_dimensions(info);
  if (!cmyk && info->output_components != 3) {
    JpegRefuse(common, "unsupported colour: %d components, neither grey, RGB nor CMYK",
               info->output_components);
  }
  const bool inverted = cmyk && info->saw_Adobe_marker;
  const size_t x = info->output_width;
  const size_t y = info->output_height;
  // GL reads rows at 4-byte alignment, which 3-byte pixels only meet when
  // the width is a multiple of 4; others are widened to 4 bytes.
  const int channels = (3 * x) % 4 == 0 ? 3 : 4;
  if (OverTexturesBudget(x * y * channels, limits)) JpegRefuse(common, "%s", kOverTexturesBudget);
  jpeg_start_decompress(info);

  const size_t row_bytes = x * channels;
  out->pixels = static_cast<BYTE*>(std::malloc(row_bytes * y));
  if (out->pixels == nullptr) JpegRefuse(common, kOutOfMemory, MiBRoundedUp(row_bytes * y));
  const bool direct = !cmyk && channels == 3;
  if (!direct) {
    out->row = static_cast<BYTE*>(std::malloc(x * info->output_components));
    if (out->row == nullptr) {
      JpegRefuse(common, kOutOfMemory, MiBRoundedUp(x * info->output_components));
    }
  }
  while (info->output_scanline < y) {
    BYTE* dest = out->pixels + RowIndex(info->output_scanline, y, order) * row_bytes;
    JSAMPROW row = direct ? dest : out->row;
    // A stdio source never suspends, so 0 lines would be a libjpeg fault.
    if (jpeg_read_scanlines(info, &row, 1) != 1) JpegRefuse(common, "libjpeg read no rows");
    if (!direct) ConvertRow(out->row, dest, x, cmyk, inverted, channels);
  }
  jpeg_finish_decompress(info);
  out->channels = channels;
  return true;
}

// Decodes an open JPEG file; on success *pixels holds the image and the
// output size fields of *info describe it.
bool DecodeJpeg(FILE* file, long file_size, const ImageLimits& limits, bool fast, RowOrder order,
                jpeg_decompress_struct* info, BYTE** pixels, int* channels, std::string* reason) {
  JpegErrors errors;
  JpegProgress progress;
  std::memset(info, 0, sizeof *info);
  info->err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegErrorExit;
  errors.pub.output_message = JpegOutputMessage;
  errors.reason[0] = '\0';
  JpegBuffers out;
  const bool decoded =
      RunJpegDecoder(file, file_size, limits, fast, order, info, &errors, &progress, &out);
  // The size fields survive destruction; the error manager does not.
  jpeg_destroy_decompress(info);
  info->err = nullptr;
  info->progress = nullptr;
  std::free(out.row);
  if (!decoded) {
    std::free(out.pixels);
    *reason = errors.reason;
    return false;
  }
  *pixels = out.pixels;
  *channels = out.channels;
  return true;
}

// ---------------------------------------------------------------- PNG

// Deflate codes at most 1032 bytes in one (258-byte matches of 2 bits), so a
// PNG whose rows need more than this many times its size is cut or forged.
constexpr double kMaxPngExpansion = 1100;

// Chunks other than the image data (text, ICC profiles) may not make libpng
// allocate more than this.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8u << 20;

// Nor may any one allocation of libpng's own: its row buffers take at most
// a few hundred KiB at the largest texture sides, while a chunk that claims
// a gigabyte can otherwise get one allocated before its data is found short.
constexpr png_alloc_size_t kMaxPngAllocation = 16u << 20;

png_voidp PngMalloc(png_structp, png_alloc_size_t size) {
  return size > kMaxPngAllocation ? nullptr : std::malloc(size);
}

void PngFree(png_structp, png_voidp pointer) { std::free(pointer); }

// What RunPngDecoder leaves for its caller; plain data, as a longjmp may
// leave the frame that fills it at any point.
struct PngState {
  char reason[kMaxEscapedMessage + 100];
  BYTE* pixels;
  png_bytep* rows;
  unsigned long width;
  unsigned long height;
  int channels;
  int divisor;
};

void PngError(png_structp png, png_const_charp message) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
  char escaped[kMaxEscapedMessage];
  EscapeMessage(message, escaped, sizeof escaped);
  std::fprintf(stderr, "libpng error: %s\n", escaped);  // as libpng's default handler says it
  std::snprintf(state->reason, sizeof state->reason, "libpng: %s", escaped);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp message) {
  char escaped[kMaxEscapedMessage];
  EscapeMessage(message, escaped, sizeof escaped);
  std::fprintf(stderr, "libpng warning: %s\n", escaped);
}

// Refuses the image for the reason format gives; false.
bool PngRefuse(PngState* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool PngRefuse(PngState* state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(state->reason, sizeof state->reason, format, args);
  va_end(args);
  return false;
}

bool RunPngDecoder(FILE* file, long file_size, const ImageLimits& limits, RowOrder order,
                   png_structp png, png_infop info, PngState* state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);

  const double row_bits = static_cast<double>(width) * depth * png_get_channels(png, info);
  const double data_bytes = static_cast<double>(height) * (1 + (row_bits + 7) / 8);
  if (data_bytes > kMaxPngExpansion * static_cast<double>(file_size))
    return PngRefuse(state, kClaimsTooMuch, static_cast<unsigned long>(width),
                     static_cast<unsigned long>(height), file_size);
  if (OverBudget(width, height, limits))
    return PngRefuse(state, kOverBudget, static_cast<unsigned long>(width),
                     static_cast<unsigned long>(height), SizeText(limits.max_bytes).text);
  const int divisor = ScaleDivisor(width, height, limits.max_side);
  if (divisor == 0)
    return PngRefuse(state, kTooBigForDriver, static_cast<unsigned long>(width),
                     static_cast<unsigned long>(height), limits.max_side);

  // Palettes, low bit depths and tRNS to 8-bit channels and alpha; 16 bits
  // rounded to 8; grey to RGB; the Adam7 passes put together by libpng.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  const bool alpha =
      (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Opaque RGB gets an opaque 4th byte where its rows would not be 4-byte
  // aligned, and before scaling, which changes the width.
  if (!alpha && (divisor > 1 || (3 * static_cast<size_t>(width)) % 4 != 0)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  if ((channels != 3 && channels != 4) || row_bytes != static_cast<size_t>(width) * channels)
    return PngRefuse(state, "unexpected pixel layout: %d channels", channels);
  // At the size it is uploaded: scaled down when over the driver's side.
  const size_t d = static_cast<size_t>(divisor);
  if (OverTexturesBudget((width + d - 1) / d * ((height + d - 1) / d) * channels, limits))
    return PngRefuse(state, "%s", kOverTexturesBudget);
  state->pixels = static_cast<BYTE*>(std::malloc(row_bytes * height));
  state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (state->pixels == nullptr || state->rows == nullptr)
    return PngRefuse(state, kOutOfMemory, MiBRoundedUp(row_bytes * height));
  for (size_t i = 0; i < height; ++i) {
    state->rows[i] = state->pixels + RowIndex(i, height, order) * row_bytes;
  }
  png_read_image(png, state->rows);
  state->width = width;
  state->height = height;
  state->channels = channels;
  state->divisor = divisor;
  return true;
}

// Box filter by divisor in both directions, for images over the driver's
// limit; partial blocks at the far edges average what they have.
BYTE* Downscale(const BYTE* in, size_t width, size_t height, int channels, int divisor,
                size_t* out_width, size_t* out_height) {
  const size_t d = static_cast<size_t>(divisor);
  const size_t w = (width + d - 1) / d;
  const size_t h = (height + d - 1) / d;
  BYTE* out = static_cast<BYTE*>(std::malloc(w * h * channels));
  if (out == nullptr) return nullptr;
  for (size_t oy = 0; oy < h; ++oy) {
    const size_t y_end = std::min(height, (oy + 1) * d);
    for (size_t ox = 0; ox < w; ++ox) {
      const size_t x_end = std::min(width, (ox + 1) * d);
      unsigned sum[4] = {0, 0, 0, 0};
      unsigned n = 0;
      for (size_t y = oy * d; y < y_end; ++y) {
        for (size_t x = ox * d; x < x_end; ++x, ++n) {
          const BYTE* p = in + (y * width + x) * channels;
          for (int c = 0; c < channels; ++c) sum[c] += p[c];
        }
      }
      BYTE* q = out + (oy * w + ox) * channels;
      for (int c = 0; c < channels; ++c) q[c] = static_cast<BYTE>((sum[c] + n / 2) / n);
    }
  }
  *out_width = w;
  *out_height = h;
  return out;
}

DecodedImage DecodePng(FILE* file, long file_size, const ImageLimits& limits, RowOrder order) {
  DecodedImage image;
  PngState state;
  std::memset(&state, 0, sizeof state);
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning,
                                             nullptr, PngMalloc, PngFree);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    image.error = "out of memory";
    return image;
  }
  const bool decoded = RunPngDecoder(file, file_size, limits, order, png, info, &state);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(state.rows);
  if (!decoded) {
    std::free(state.pixels);
    image.error = state.reason;
    return image;
  }
  size_t width = state.width;
  size_t height = state.height;
  if (state.divisor > 1) {
    BYTE* smaller =
        Downscale(state.pixels, width, height, state.channels, state.divisor, &width, &height);
    const size_t bytes = width * height * state.channels;
    std::free(state.pixels);
    if (smaller == nullptr) {
      image.error = Format(kOutOfMemory, MiBRoundedUp(bytes));
      return image;
    }
    state.pixels = smaller;
  }
  image.pixels = state.pixels;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = state.channels;
  return image;
}

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

DecodedImage ReadImageFile(const std::string& filename, const ImageLimits& limits, RowOrder order) {
  DecodedImage image;
  const OpenFile opened = OpenRegularFile(filename, &image.error);
  if (opened.file == nullptr) return image;
  // Closed whatever the decoders meet, std::bad_alloc included.
  const std::unique_ptr<FILE, int (*)(FILE*)> closer(opened.file, std::fclose);
  unsigned char head[8] = {0};
  const size_t got = std::fread(head, 1, sizeof head, opened.file);
  std::rewind(opened.file);
  if (got == sizeof head && std::memcmp(head, kPngSignature, sizeof head) == 0) {
    image = DecodePng(opened.file, opened.size, limits, order);
  } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
    jpeg_decompress_struct info;
    if (DecodeJpeg(opened.file, opened.size, limits, true, order, &info, &image.pixels,
                   &image.channels, &image.error)) {
      image.width = static_cast<int>(info.output_width);
      image.height = static_cast<int>(info.output_height);
    }
  } else {
    image.error = got == 0 ? "empty file" : "not a JPEG or PNG file";
  }
  return image;
}

namespace {

// LoadTexture's work, which may throw std::bad_alloc (its names and tables);
// *reason says why a file failed, empty when it loaded or was loaded before.
int LoadTextureOnce(const std::string& filename, int texture_id, LoadedTextures& loaded,
                    std::string* reason) {
  // Materials often share one image (an atlas); the file's identity, not its
  // spelling, says whether it is the same one.
  struct stat st {};
  if (stat(filename.c_str(), &st) == 0) {
    const auto found =
        loaded.by_identity.emplace(LoadedTextures::Identity{st.st_dev, st.st_ino}, texture_id);
    if (!found.second) return found.first->second;
  } else {
    const auto found = loaded.by_name.emplace(filename, texture_id);
    if (!found.second) return found.first->second;
  }

  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  ImageLimits limits;
  if (max_side > 0) limits.max_side = max_side;  // 0 without a GL context
  limits.textures_budget_left = loaded.budget - std::min(loaded.spent, loaded.budget);
  DecodedImage image = ReadImageFile(filename, limits, RowOrder::kBottomFirst);
  if (image.pixels == nullptr) {
    *reason = std::move(image.error);
    return texture_id;
  }
  loaded.spent +=
      TexturesCost(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                   static_cast<std::size_t>(image.channels));
  InitTexture(texture_id, image.pixels, image.width, image.height, image.channels, true);
  return texture_id;
}

}  // namespace

std::size_t TexturesMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::size_t{1} << 30;
  return static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(page);
}

int LoadTexture(const std::string& filename, int texture_id, LoadedTextures& loaded) {
  if (filename.empty()) return texture_id;
  std::string reason;
  int id = texture_id;
  try {
    id = LoadTextureOnce(filename, texture_id, loaded, &reason);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  if (reason.empty()) return id;
  if (++loaded.failed <= kReportedTextureFailures) {
    // Without the memory to escape the name, the line says less.
    std::string shown;
    try {
      shown = Printable(filename);
    } catch (const std::bad_alloc&) {
      shown = "a texture";
    }
    std::cout << "Failed to load " << shown << ": " << reason << std::endl;
  }
  return texture_id;
}

void ReportMoreFailedTextures(const LoadedTextures& loaded) {
  if (loaded.failed > kReportedTextureFailures)
    std::cout << "... and " << loaded.failed - kReportedTextureFailures
              << " more textures failed to load" << std::endl;
}

void LoadTexture(const std::string& filename, int texture_id) {
  LoadedTextures fresh;
  LoadTexture(filename, texture_id, fresh);
}

bool LoadJPEG(const char* FileName, BYTE** out_data, jpeg_decompress_struct* out_info, bool Fast,
              int max_side, std::string* reason) {
  std::string why;
  const OpenFile opened = OpenRegularFile(FileName, &why);
  if (opened.file == nullptr) {
    std::fprintf(stderr, "Error reading JPEG file %s\n", FileName);
    if (reason != nullptr) *reason = why;
    return false;
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> closer(opened.file, std::fclose);
  ImageLimits limits;
  limits.max_side = max_side;
  BYTE* data = nullptr;
  int channels = 0;
  const bool decoded =
      max_side > 0 && DecodeJpeg(opened.file, opened.size, limits, Fast, RowOrder::kTopFirst,
                                 out_info, &data, &channels, &why);
  if (!decoded) {
    if (reason != nullptr) *reason = max_side > 0 ? why : "no texture size limit given";
    return false;
  }
  // Callers read the bytes per pixel of the buffer from num_components.
  out_info->num_components = channels;
  *out_data = data;
  return true;
}

GLuint InitTexture(GLuint texture, unsigned char* data, int width, int height, int channels,
                   bool wrap) {
  glBindTexture(GL_TEXTURE_2D, texture);
  if (channels == 3) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, data);
  } else if (channels == 4) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  const GLint wrap_mode = wrap ? GL_REPEAT : GL_CLAMP;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_mode);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_mode);
  std::free(data);
  return texture;
}
