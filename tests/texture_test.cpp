// Decoding and the material's texture step, without a display: every image
// is written by the test itself with libjpeg's compressor or libpng's writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "material.h"
#include "printable.h"
#include "scratch_dir.h"
#include "texture.h"

namespace {

// The channels are ints so that differences against decoded bytes can go below zero. What c[3]
// means depends on the use: alpha in the pixels a PNG should give, black ink in the CMYK cases,
// and an unused 0 in the plain colours, whose checks compare three channels.
struct Pixel {
  int c[4];
};

const Pixel kRed = {{255, 0, 0, 0}};
const Pixel kGreen = {{0, 255, 0, 0}};
const Pixel kBlue = {{0, 0, 255, 0}};
const Pixel kWhite = {{255, 255, 255, 0}};

// Which quadrant a pixel is in: 0 top left, 1 top right, 2 bottom left, 3
// bottom right. Distinct quadrants show swapped, flipped or misstrided rows.
int Quadrant(int row, int col, int width, int height) {
  // The + 1 gives the middle row or column of an odd size to the top or left half: at width 13
  // columns 0 to 6 are left and 7 to 12 right. A 1 x 1 image is all quadrant 0.
  return (row < (height + 1) / 2 ? 0 : 2) + (col < (width + 1) / 2 ? 0 : 1);
}

Pixel QuadrantColour(int row, int col, int width, int height) {
  const Pixel colours[4] = {kRed, kGreen, kBlue, kWhite};
  return colours[Quadrant(row, col, width, height)];
}

// Keyed on the blue channel, so the two top quadrants (red, green) become 40 and the two bottom
// ones (blue, white) 200: grey pictures tell top from bottom, not left from right. Just c[0] is
// filled, because a grey JPEG takes one component a pixel.
Pixel QuadrantGrey(int row, int col, int width, int height) {
  const int v = QuadrantColour(row, col, width, height).c[2] ? 200 : 40;
  return Pixel{{v, 0, 0, 0}};
}

// Gives the colour for a position from the picture's size, so one function serves every width and
// height. EncodeJpeg calls it with rows counted from the top.
typedef Pixel (*PixelAt)(int row, int col, int width, int height);

// How a test JPEG is written.
struct JpegStyle {
  J_COLOR_SPACE in_space = JCS_RGB;
  int components = 3;
  J_COLOR_SPACE file_space = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's default for in_space
  bool adobe_marker = true;                // libjpeg writes one for CMYK and YCCK
  bool progressive = false;
  bool arithmetic = false;
  bool subsample = true;  // 4:2:0 chroma, libjpeg's default
};

// Compresses in memory and returns the whole file. The order of the settings matters:
// jpeg_set_defaults needs in_color_space and resets what was set before it, so every departure
// from the defaults comes after it and before jpeg_start_compress. The standard error manager
// prints a message and exits the process on a fatal error, so there is no failure to return.
std::vector<char> EncodeJpeg(int width, int height, const JpegStyle& style, PixelAt pixel_at) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and grows it as needed. The
  // final address and length are stored in buffer and size by jpeg_finish_compress, so neither may
  // be read earlier.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = style.components;
  info.in_color_space = style.in_space;
  jpeg_set_defaults(&info);
  if (style.file_space != JCS_UNKNOWN) jpeg_set_colorspace(&info, style.file_space);
  // jpeg_set_colorspace, which jpeg_set_defaults also goes through, decides this flag from the
  // colour space. Clearing it has to come after both, or a CMYK file would get its marker back.
  if (!style.adobe_marker) info.write_Adobe_marker = FALSE;
  if (!style.subsample) {
    for (int i = 0; i < info.num_components; ++i) {
      // By default the first component of a YCbCr file is sampled 2 x 2 and the others 1 x 1.
      // Making them all 1 x 1 keeps every plane at full size, which the memory budget test counts
      // on.
      info.comp_info[i].h_samp_factor = 1;
      info.comp_info[i].v_samp_factor = 1;
    }
  }
  jpeg_set_quality(&info, 100, TRUE);
  // The scan script is built from the component count and the file's colour space, so both must be
  // settled by now.
  if (style.progressive) jpeg_simple_progression(&info);
  info.arith_code = style.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * style.components);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const Pixel p = pixel_at(i, j, width, height);
      // One row is packed without padding, and just the first style.components channels of the
      // pixel are used: 1 for grey, 3 for RGB, 4 for CMYK.
      for (int k = 0; k < style.components; ++k) row[j * style.components + k] = p.c[k];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<char> bytes(buffer, buffer + size);
  // jpeg_destroy_compress does not release the memory destination's buffer; it came from malloc
  // and belongs to the caller, so it is freed once its bytes are copied.
  std::free(buffer);
  return bytes;
}

bool WriteJpeg(const std::string& path, int width, int height, J_COLOR_SPACE space, int components,
               PixelAt pixel_at) {
  JpegStyle style;
  style.in_space = space;
  style.components = components;
  const std::vector<char> bytes = EncodeJpeg(width, height, style, pixel_at);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty vector, not an error, so callers that go on to use
// offsets in the bytes check the size or the write before.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the first (or last) marker 0xFF code, or the size when there is none.
size_t FindMarker(const std::vector<char>& jpeg, unsigned char code, bool last = false) {
  // The size doubles as "not found", so callers can compare against it without a separate flag.
  // This is a plain byte search, not a walk over segments; inside a scan's coded data JPEG puts a
  // zero byte after each 0xFF, so that data does not pass for a marker such as 0xDA.
  size_t found = jpeg.size();
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        static_cast<unsigned char>(jpeg[i + 1]) == code) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// Repeats the file's last scan (its SOS marker to the EOI) copies more times.
std::vector<char> RepeatLastScan(const std::vector<char>& jpeg, int copies) {
  const size_t sos = FindMarker(jpeg, 0xDA, true);
  // The bytes must end with the two-byte EOI marker, as EncodeJpeg's do. The first copy into out
  // already holds the last scan once, so copies counts the additions: with 600, a file of ten
  // scans ends up with 610.
  const size_t eoi = jpeg.size() - 2;
  std::vector<char> out(jpeg.begin(), jpeg.begin() + eoi);
  for (int i = 0; i < copies; ++i) out.insert(out.end(), jpeg.begin() + sos, jpeg.begin() + eoi);
  out.insert(out.end(), jpeg.begin() + eoi, jpeg.end());
  return out;
}

// Rewrites the frame header's height and width, leaving the data as it was.
bool DeclareSize(std::vector<char>* jpeg, int width, int height) {
  // 0xC0 starts a baseline frame and 0xC9 a sequential arithmetic-coded one. Progressive frames
  // (0xC2) are not looked for. After the marker come two bytes of length and one of precision,
  // which puts the height at offset 5 and the width at offset 7, both big-endian: 30000 is 0x7530,
  // written as 0x75, 0x30.
  size_t i = FindMarker(*jpeg, 0xC0);
  if (i == jpeg->size()) i = FindMarker(*jpeg, 0xC9);  // arithmetic-coded
  // Also catches the marker not being found, since i is then the size. Callers assert on the
  // result, because an unchanged file would test something else.
  if (i + 8 >= jpeg->size()) return false;
  (*jpeg)[i + 5] = static_cast<char>(height >> 8);
  (*jpeg)[i + 6] = static_cast<char>(height & 0xFF);
  (*jpeg)[i + 7] = static_cast<char>(width >> 8);
  (*jpeg)[i + 8] = static_cast<char>(width & 0xFF);
  return true;
}

// ---------------------------------------------------------------- PNG

// The samples of one PNG, before packing: per pixel, per channel, at the
// file's bit depth; and what the decoder must make of each pixel.
struct PngFormat {
  const char* name;
  int colour_type;
  int depth;
  bool trns;
  bool interlaced;
};

// Samples per pixel as stored in the file, which differs from the decoded channel count: a palette
// pixel is one index here but comes out as RGB or RGBA.
int ChannelsOf(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // palette index
  }
}

// Palette and plain grey or RGB types lack the alpha bit in their colour type, yet a tRNS chunk
// gives them transparency, so both sources count.
bool HasAlpha(const PngFormat& f) { return (f.colour_type & PNG_COLOR_MASK_ALPHA) || f.trns; }

// Quadrant samples at full scale L of the depth. Each quadrant's colour is
// distinct, so the decoded picture shows where every quadrant went.
struct PngPicture {
  // The samples and the wanted pixels are filled side by side by PictureFor, and both are indexed
  // by Quadrant, so the writer and the check cannot disagree on which quadrant holds which colour.
  std::vector<unsigned> samples[4];  // per quadrant, the file's channels
  Pixel want[4];                     // per quadrant, 8-bit RGBA
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;
  png_color_16 trans{};
};

// Scales to 0..255 with rounding to nearest: at depth 2 the value 1 gives (255 + 1) / 3 = 85. At
// depth 16 the largest product, 65535 * 255, still fits in 32 bits.
int To8(unsigned v, int depth) {
  const unsigned full = (1u << depth) - 1;
  return static_cast<int>((v * 255 + full / 2) / full);
}

// Builds the file's samples and the expected 8-bit pixels from the same values. For depths 2, 4, 8
// and 16 full scale is 3, 15, 255 and 65535, all divisible by 3, so the thirds are exact and come
// out as 85 and 170 at each depth.
PngPicture PictureFor(const PngFormat& f) {
  PngPicture p;
  const unsigned L = (1u << f.depth) - 1;
  const unsigned grey[4] = {0, L, L / 3, 2 * L / 3};
  const unsigned alpha[4] = {L, L / 3, 2 * L / 3, 0};
  const unsigned rgb[4][3] = {{L, 0, 0}, {0, L, 0}, {0, 0, L}, {L, L / 3, 2 * L / 3}};
  for (int q = 0; q < 4; ++q) {
    Pixel& w = p.want[q];
    // Opaque unless a case below says otherwise. An opaque image widened to four channels must
    // also show 255 here.
    w.c[3] = 255;
    switch (f.colour_type) {
      case PNG_COLOR_TYPE_GRAY:
      case PNG_COLOR_TYPE_GRAY_ALPHA: {
        // One bit has two levels: a checker still tells rows from columns.
        const unsigned g = f.depth == 1 ? (q == 0 || q == 3 ? 0 : 1) : grey[q];
        p.samples[q].push_back(g);
        w.c[0] = w.c[1] = w.c[2] = To8(g, f.depth);
        if (f.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
          p.samples[q].push_back(alpha[q]);
          w.c[3] = To8(alpha[q], f.depth);
        }
        // The transparent grey is full scale, the value of quadrant 1. At depth 2 the quadrants
        // hold 0, 3, 1 and 2, so no other quadrant matches it.
        if (f.trns && q == 1) w.c[3] = 0;
        break;
      }
      case PNG_COLOR_TYPE_RGB:
      case PNG_COLOR_TYPE_RGB_ALPHA:
        for (int c = 0; c < 3; ++c) {
          p.samples[q].push_back(rgb[q][c]);
          w.c[c] = To8(rgb[q][c], f.depth);
        }
        if (f.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
          p.samples[q].push_back(alpha[q]);
          w.c[3] = To8(alpha[q], f.depth);
        }
        // The transparent colour set further down is rgb[2], pure blue, so quadrant 2 alone
        // vanishes. PNG compares all three samples at the file's depth, before any reduction to 8
        // bits.
        if (f.trns && q == 2) w.c[3] = 0;
        break;
      case PNG_COLOR_TYPE_PALETTE: {
        // With one bit an index can only be 0 or 1, so the quadrants form the same checker as
        // 1-bit grey; otherwise each quadrant has its own palette entry.
        const unsigned index = f.depth == 1 ? (q == 0 || q == 3 ? 0 : 1) : q;
        p.samples[q].push_back(index);
        const png_byte entry_alpha[4] = {255, 0, 128, 64};
        const Pixel colours[4] = {kRed, kGreen, kBlue, Pixel{{255, 85, 170, 0}}};
        for (int c = 0; c < 3; ++c) w.c[c] = colours[index].c[c];
        // The alphas 255, 0, 128 and 64 differ for each entry, so a decoder that treated tRNS as
        // on or off, or shifted it by one entry, would be noticed. The table must stay equal to
        // the one written to the file below.
        if (f.trns) w.c[3] = entry_alpha[index];
        break;
      }
    }
  }
  if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // A 1-bit file may hold at most two palette entries; libpng objects to a palette longer than
    // the depth can index.
    const int entries = f.depth == 1 ? 2 : 4;
    const png_color colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 85, 170}};
    const png_byte entry_alpha[4] = {255, 0, 128, 64};
    p.palette.assign(colours, colours + entries);
    if (f.trns) p.palette_alpha.assign(entry_alpha, entry_alpha + entries);
  } else if (f.colour_type == PNG_COLOR_TYPE_GRAY) {
    // The trans colour is filled in whether or not the format asks for it; WritePng writes it to
    // the file only when f.trns is set.
    p.trans.gray = static_cast<png_uint_16>(f.depth == 1 ? 1 : grey[1]);
  } else if (f.colour_type == PNG_COLOR_TYPE_RGB) {
    p.trans.red = static_cast<png_uint_16>(rgb[2][0]);
    p.trans.green = static_cast<png_uint_16>(rgb[2][1]);
    p.trans.blue = static_cast<png_uint_16>(rgb[2][2]);
  }
  return p;
}

// Packs samples into PNG rows (most significant bits first, 16 bits big-endian).
std::vector<png_byte> PackRow(const PngFormat& f, const PngPicture& p, int row, int width,
                              int height) {
  // Rounded up to whole bytes, as PNG rows are: 13 pixels of 2 bits take 26 bits, so 4 bytes. The
  // zero fill matters, because samples under 16 bits are merged in with |= and the padding bits
  // stay 0.
  std::vector<png_byte> out((static_cast<size_t>(width) * ChannelsOf(f.colour_type) * f.depth + 7) /
                            8);
  size_t bit = 0;
  for (int col = 0; col < width; ++col) {
    for (unsigned v : p.samples[Quadrant(row, col, width, height)]) {
      if (f.depth == 16) {
        out[bit / 8] = static_cast<png_byte>(v >> 8);
        out[bit / 8 + 1] = static_cast<png_byte>(v & 0xFF);
      } else {
        // At depth 2 the sample at bit 2 is shifted by 8 - 2 - 2 = 4, into the second highest
        // pair. Depths 1, 2, 4 and 8 divide 8, so a sample does not cross into the next byte.
        out[bit / 8] |= static_cast<png_byte>(v << (8 - f.depth - bit % 8));
      }
      bit += f.depth;
    }
  }
  return out;
}

// Draws the format's picture with libpng's writer, always from the top row down. Returns false
// when the file cannot be opened, when libpng reports an error, or when closing fails.
bool WritePng(const std::string& path, const PngFormat& f, int width, int height) {
  const PngPicture p = PictureFor(f);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<png_byte>> rows;
  for (int i = 0; i < height; ++i) rows.push_back(PackRow(f, p, i, width, height));
  std::vector<png_bytep> pointers;
  // These point into the rows, so rows must neither grow nor go away until png_write_image has
  // returned.
  for (auto& r : rows) pointers.push_back(r.data());
  // libpng reports errors by jumping back here with a non-zero value. The rows and pointers are
  // built before this point, so a jump does not skip the destructor of anything created after it,
  // and both vectors are released by the ordinary return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, f.depth, f.colour_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
  }
  if (f.trns) {
    png_color_16 trans = p.trans;
    // A palette file uses the list of alphas, one per entry; grey and RGB files have none and use
    // the single transparent colour instead.
    png_set_tRNS(png, info, p.palette_alpha.empty() ? nullptr : p.palette_alpha.data(),
                 static_cast<int>(p.palette_alpha.size()), &trans);
  }
  png_write_info(png, info);
  // Writes the whole picture from full rows, going through them once per pass for an Adam7 file,
  // so interlaced formats need no other row layout.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may only reach the disk here, so a failed close means an incomplete file.
  return std::fclose(out) == 0;
}

const PngFormat kPlainRgbPng = {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false};

// A real 1x1 PNG, to be handed to the JPEG decoder under a .jpg name.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00,
    0x00, 0x25, 0xdb, 0x56, 0xca, 0x00, 0x00, 0x00, 0x03, 0x50, 0x4c, 0x54, 0x45, 0xff,
    0x00, 0x00, 0x19, 0xe2, 0x09, 0x37, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54,
    0x08, 0xd7, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xe2, 0x21, 0xbc, 0x33,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Offset of a PNG chunk's length field, or the size when there is none.
size_t FindChunk(const std::vector<char>& png, const char* type) {
  // Begins after the 8-byte signature and hops from chunk to chunk: 4 bytes of length, 4 of type,
  // the data, 4 of checksum. IHDR has 13 bytes of data, so the chunk after it is at 8 + 12 + 13 =
  // 33. The loop condition keeps both length and type readable.
  for (size_t i = 8; i + 8 <= png.size();) {
    if (std::memcmp(&png[i + 4], type, 4) == 0) return i;
    const size_t length = (static_cast<unsigned char>(png[i]) << 24) |
                          (static_cast<unsigned char>(png[i + 1]) << 16) |
                          (static_cast<unsigned char>(png[i + 2]) << 8) |
                          static_cast<unsigned char>(png[i + 3]);
    i += 12 + length;
  }
  return png.size();
}

// The count takes in the two dot entries and the descriptor opendir itself holds. That surplus is
// the same on each call, so two results can be compared even though neither is the exact number.
// It gives -1 where /proc is not mounted.
int OpenFileCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// JPEG is lossy; flat quadrants at quality 100 stay well within this.
const int kTolerance = 10;

// The index counts pixels in rows without padding, so it is row * width + col. The compared
// argument can be less than channels, to leave a filler or alpha byte out of the comparison.
void ExpectPixelNear(const BYTE* data, size_t index, int channels, const Pixel& want, int compared,
                     int tolerance = kTolerance) {
  for (int k = 0; k < compared; ++k) {
    EXPECT_NEAR(data[index * channels + k], want.c[k], tolerance)
        << "pixel " << index << " channel " << k;
  }
}

struct Decoded {
  bool ok;
  // Owned by whoever called Decode and released with std::free; null after a failed decode, so
  // freeing it is harmless either way.
  BYTE* data;
  jpeg_decompress_struct info;
  std::string err;
  std::string reason;
};

Decoded Decode(const std::string& path, int max_side = kDefaultMaxImageSide) {
  static BYTE sentinel;
  Decoded d;
  // A static address that no decoder would return. If LoadJPEG fails and data still equals it, the
  // output pointer was left alone, which a null start value could not tell from a pointer set to
  // null.
  d.data = &sentinel;
  testing::internal::CaptureStderr();
  d.ok = LoadJPEG(path.c_str(), &d.data, &d.info, true, max_side, &d.reason);
  d.err = testing::internal::GetCapturedStderr();
  if (!d.ok) {
    EXPECT_EQ(d.data, &sentinel) << "a failed decode must not hand out a buffer";
    d.data = nullptr;
  }
  return d;
}

// ReadImageFile with its stderr kept apart; frees nothing.
DecodedImage Read(const std::string& path, RowOrder order = RowOrder::kTopFirst,
                  ImageLimits limits = ImageLimits()) {
  // The capture keeps decoder messages out of the test log, and the text is dropped; the reason
  // for a failure is taken from image.error. Only one capture of a stream can be open at a time,
  // so do not call this inside another stderr capture.
  testing::internal::CaptureStderr();
  DecodedImage image = ReadImageFile(path, limits, order);
  testing::internal::GetCapturedStderr();
  return image;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a forked child: exits 0 when the decode failed for want of memory.
void DecodeWithLittleMemory(const std::string& path) {
  // 512 MiB is 536,870,912 bytes, below the 588,000,000 that 14000 x 14000 pixels of RGB need. The
  // hard limit is lowered along with the soft one and an ordinary process cannot raise it again,
  // which is why this must run in a child.
  const rlimit limit = {512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &limit);
  const DecodedImage image = ReadImageFile(path, ImageLimits(), RowOrder::kBottomFirst);
  std::_Exit(image.pixels == nullptr && Contains(image.error, "out of memory") ? 0 : 1);
}
#endif

// Gives each test its own empty directory, removed with the fixture. scratch_ must stay declared
// above dir_, since members are initialised in that order and dir_ is made from it. dir_ ends in a
// slash, so file names are simply appended.
class TextureFiles : public testing::Test {
 protected:
  ScratchDir scratch_{"texture"};
  const std::string dir_ = scratch_.dir() + "/";
};

// ---------------------------------------------------------------- JPEG decoding

struct ColourCase {
  int width;
  int height;
  J_COLOR_SPACE space;
  int in_components;
  PixelAt pixel_at;
  // Three when a row of RGB is a multiple of 4 bytes, otherwise four: 640 pixels make 1920 bytes
  // and stay at 3, 641 make 1923 and are widened to 4.
  int want_channels;
  bool fourth_byte_one;  // widened RGB
  int compared;          // channels that carry the image
};

TEST_F(TextureFiles, DecodesLayoutChannelsAndCorners) {
  // The widths cover the remainders that matter: 640 and 644 give aligned RGB rows, 641 and 642 do
  // not, and a width of 1 is the smallest row. Height plays no part in the alignment.
  const ColourCase cases[] = {
      {640, 32, JCS_RGB, 3, QuadrantColour, 3, false, 3},
      {644, 32, JCS_RGB, 3, QuadrantColour, 3, false, 3},
      {641, 32, JCS_RGB, 3, QuadrantColour, 4, true, 3},
      {642, 32, JCS_RGB, 3, QuadrantColour, 4, true, 3},
      {1, 32, JCS_RGB, 3, QuadrantColour, 4, true, 3},
      {1, 1, JCS_RGB, 3, QuadrantColour, 4, true, 3},
      // Grey arrives as RGB, so it is shown grey rather than not at all.
      {640, 32, JCS_GRAYSCALE, 1, QuadrantGrey, 3, false, 0},
      {641, 32, JCS_GRAYSCALE, 1, QuadrantGrey, 4, true, 0},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " space " << c.space);
    const std::string path = dir_ + "image.jpg";
    ASSERT_TRUE(WriteJpeg(path, c.width, c.height, c.space, c.in_components, c.pixel_at));
    Decoded d = Decode(path);
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(static_cast<int>(d.info.output_width), c.width);
    ASSERT_EQ(static_cast<int>(d.info.output_height), c.height);
    // The info's num_components is expected to describe the returned buffer, not the file: 4 for
    // widened RGB, and 3 or 4 for a grey file that stores one component.
    ASSERT_EQ(d.info.num_components, c.want_channels);

    const size_t x = c.width;
    const size_t y = c.height;
    const int ch = c.want_channels;
    // Visiting every byte makes the sanitizer build check the buffer size.
    for (size_t p = 0; p < x * y; ++p) {
      const BYTE* px = d.data + p * ch;
      if (c.fourth_byte_one) {
        // The JPEG filler byte is 1, unlike PNG's, which is an opaque 255.
        ASSERT_EQ(px[3], 1) << "pixel " << p;
      }
      if (c.space == JCS_GRAYSCALE) {
        ASSERT_EQ(px[0], px[1]) << "pixel " << p;
        ASSERT_EQ(px[1], px[2]) << "pixel " << p;
      }
    }
    // Row and column pairs. Corners are as far as possible from the seams between quadrants, where
    // chroma subsampling and ringing blur the colours. For a 1 x 1 image all four are the same
    // pixel.
    const size_t corners[4][2] = {{0, 0}, {0, x - 1}, {y - 1, 0}, {y - 1, x - 1}};
    for (const auto& rc : corners) {
      Pixel want = c.pixel_at(static_cast<int>(rc[0]), static_cast<int>(rc[1]), c.width, c.height);
      if (c.space == JCS_GRAYSCALE) {
        // QuadrantGrey fills just c[0], so the value is spread over three channels before it is
        // compared with the decoded RGB.
        want = Pixel{{want.c[0], want.c[0], want.c[0], 0}};
        ExpectPixelNear(d.data, rc[0] * x + rc[1], ch, want, 3);
      } else {
        ExpectPixelNear(d.data, rc[0] * x + rc[1], ch, want, c.compared);
      }
    }
    std::free(d.data);
  }
}

// Inks per quadrant as printed: cyan, full black, none, magenta with half
// black; and the RGB that shows them.
const Pixel kInks[4] = {{{255, 0, 0, 0}}, {{0, 0, 0, 255}}, {{0, 0, 0, 0}}, {{0, 255, 0, 128}}};
// Each channel is (255 - ink) * (255 - black) / 255. In the last quadrant red is 255 * 127 / 255 =
// 127, green is 0 because of the full magenta, and blue is 127 again.
const Pixel kInkColours[4] = {
    {{0, 255, 255, 0}}, {{0, 0, 0, 0}}, {{255, 255, 255, 0}}, {{127, 0, 127, 0}}};

Pixel Inks(int row, int col, int width, int height) {
  return kInks[Quadrant(row, col, width, height)];
}

// Adobe's files hold 255 - ink.
Pixel InvertedInks(int row, int col, int width, int height) {
  // All four inks are turned over, black included: magenta with half black, {0, 255, 0, 128}, is
  // stored as {255, 0, 255, 127}.
  Pixel p = Inks(row, col, width, height);
  for (int& v : p.c) v = 255 - v;
  return p;
}

TEST_F(TextureFiles, CmykAndYcckBecomeRgbInTheirColours) {
  struct Case {
    const char* name;
    J_COLOR_SPACE file_space;
    bool adobe_marker;
    PixelAt stored;
    int width;
    int want_channels;
  } cases[] = {
      {"Adobe CMYK", JCS_CMYK, true, InvertedInks, 32, 3},
      {"Adobe CMYK, odd width", JCS_CMYK, true, InvertedInks, 31, 4},
      {"plain CMYK", JCS_CMYK, false, Inks, 32, 3},
      {"Adobe YCCK", JCS_YCCK, true, InvertedInks, 32, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegStyle style;
    style.in_space = JCS_CMYK;
    style.components = 4;
    // Set explicitly so that one in_space of CMYK can be stored either as it is or converted to
    // YCCK. The plain CMYK case differs from the Adobe one by its missing marker and its
    // uninverted samples, and both must give the same colours.
    style.file_space = c.file_space;
    style.adobe_marker = c.adobe_marker;
    const std::string path = dir_ + "cmyk.jpg";
    WriteBytes(path, EncodeJpeg(c.width, 16, style, c.stored));
    for (const RowOrder order : {RowOrder::kTopFirst, RowOrder::kBottomFirst}) {
      const DecodedImage image = Read(path, order);
      ASSERT_NE(image.pixels, nullptr) << image.error;
      EXPECT_EQ(image.channels, c.want_channels);
      for (int row : {0, 15}) {
        for (int col : {0, c.width - 1}) {
          // Row 0 of a bottom-first buffer is row 15 of the picture, so the expected colour is
          // looked up at the flipped row while the pixel is read at the buffer's own row.
          const int image_row = order == RowOrder::kTopFirst ? row : 15 - row;
          const Pixel want = kInkColours[Quadrant(image_row, col, c.width, 16)];
          ExpectPixelNear(image.pixels, static_cast<size_t>(row) * c.width + col, image.channels,
                          want, 3);
        }
      }
      std::free(image.pixels);
    }
  }
}

TEST_F(TextureFiles, RowsComeBottomFirstForTheUpload) {
  const std::string jpeg = dir_ + "q.jpg";
  const std::string png = dir_ + "q.png";
  ASSERT_TRUE(WriteJpeg(jpeg, 16, 8, JCS_RGB, 3, QuadrantColour));
  ASSERT_TRUE(WritePng(png, kPlainRgbPng, 16, 8));
  // PictureFor's last RGB quadrant is not white but full, a third and two thirds of the scale, so
  // PNG needs its own expected colours.
  const Pixel png_colours[4] = {kRed, kGreen, kBlue, Pixel{{255, 85, 170, 0}}};
  struct Case {
    const std::string* path;
    RowOrder order;
    Pixel first_row_left, last_row_right;
    int tolerance;
  } cases[] = {
      {&jpeg, RowOrder::kTopFirst, kRed, kWhite, kTolerance},
      {&jpeg, RowOrder::kBottomFirst, kBlue, kGreen, kTolerance},
      {&png, RowOrder::kTopFirst, png_colours[0], png_colours[3], 0},
      {&png, RowOrder::kBottomFirst, png_colours[2], png_colours[1], 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + (c.order == RowOrder::kTopFirst ? " top first" : " bottom first"));
    const DecodedImage image = Read(*c.path, c.order);
    ASSERT_NE(image.pixels, nullptr) << image.error;
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 8);
    ExpectPixelNear(image.pixels, 0, image.channels, c.first_row_left, 3, c.tolerance);
    ExpectPixelNear(image.pixels, 8 * 16 - 1, image.channels, c.last_row_right, 3, c.tolerance);
    std::free(image.pixels);
  }
}

// ---------------------------------------------------------------- PNG decoding

TEST_F(TextureFiles, PngOfEveryKindBecomesEightBitRgbOrRgba) {
  const PngFormat formats[] = {
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, false},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"grey8 tRNS", PNG_COLOR_TYPE_GRAY, 8, true, false},
      {"grey2 tRNS", PNG_COLOR_TYPE_GRAY, 2, true, false},
      {"grey+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"grey+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"rgb8 tRNS", PNG_COLOR_TYPE_RGB, 8, true, false},
      {"rgb16 tRNS", PNG_COLOR_TYPE_RGB, 16, true, false},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
      {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
      {"palette1 tRNS", PNG_COLOR_TYPE_PALETTE, 1, true, false},
      {"palette8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, false},
      {"grey4 Adam7", PNG_COLOR_TYPE_GRAY, 4, false, true},
      {"rgb8 Adam7", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"rgba16 Adam7", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
      {"palette2 tRNS Adam7", PNG_COLOR_TYPE_PALETTE, 2, true, true},
  };
  // 16 wide: RGB rows are 4-byte aligned; 13 wide they are not, so opaque
  // images come with a 4th byte of 255.
  const int sizes[][2] = {{16, 6}, {13, 9}, {1, 1}};
  for (const PngFormat& f : formats) {
    for (const auto& size : sizes) {
      const int w = size[0];
      const int h = size[1];
      SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
      const std::string path = dir_ + "image.png";
      ASSERT_TRUE(WritePng(path, f, w, h));
      const PngPicture picture = PictureFor(f);
      // Any alpha forces four channels. Otherwise the row length decides: 16 pixels are 48 bytes
      // and stay RGB, 13 are 39 and 1 is 3, so those are widened.
      const int want_channels = HasAlpha(f) || (3 * w) % 4 != 0 ? 4 : 3;
      for (const RowOrder order : {RowOrder::kTopFirst, RowOrder::kBottomFirst}) {
        const DecodedImage image = Read(path, order);
        ASSERT_NE(image.pixels, nullptr) << image.error;
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        ASSERT_EQ(image.channels, want_channels);
        // Counts all mismatching samples but describes only the first three, because wrong++ runs
        // just for a sample that is off by more than one. The check after the loops still fails on
        // any of them.
        int wrong = 0;
        for (int row = 0; row < h; ++row) {
          const int image_row = order == RowOrder::kTopFirst ? row : h - 1 - row;
          for (int col = 0; col < w; ++col) {
            const Pixel want = picture.want[Quadrant(image_row, col, w, h)];
            const BYTE* got = image.pixels + (static_cast<size_t>(row) * w + col) * want_channels;
            for (int k = 0; k < want_channels; ++k) {
              // 16 bits are rounded to 8, which may differ by one from ours.
              if (std::abs(got[k] - want.c[k]) > 1 && wrong++ < 3) {
                ADD_FAILURE() << "row " << row << " col " << col << " channel " << k << ": "
                              << int(got[k]) << " for " << want.c[k];
              }
            }
          }
        }
        EXPECT_EQ(wrong, 0);
        std::free(image.pixels);
      }
    }
  }
}

// ---------------------------------------------------------------- refusals

TEST_F(TextureFiles, EveryRefusalSaysWhy) {
  const std::vector<char> jpeg = EncodeJpeg(64, 64, JpegStyle(), QuadrantColour);
  ASSERT_TRUE(WritePng(dir_ + "valid.png", kPlainRgbPng, 16, 16));
  const std::vector<char> png = ReadBytes(dir_ + "valid.png");
  ASSERT_GT(png.size(), 40u);

  // A bad table after the scan is only met once the pixels are decoded.
  std::vector<char> bad_trailer(jpeg.begin(), jpeg.end() - 2);
  const char bad_dqt[] = {'\xFF', '\xDB', 0, 3, 15, '\xFF', '\xD9'};
  bad_trailer.insert(bad_trailer.end(), std::begin(bad_dqt), std::end(bad_dqt));
  std::vector<char> forged = jpeg;
  ASSERT_TRUE(DeclareSize(&forged, 16384, 16384));
  std::vector<char> png_bad_crc = png;  // the image data intact, its checksum not
  png_bad_crc[FindChunk(png, "IEND") - 1] ^= 0x55;
  std::vector<char> png_bad_data = png;  // checksum and data do not match either
  png_bad_data[FindChunk(png, "IDAT") + 10] ^= 0x55;
  std::vector<char> png_forged = png;  // IHDR claims 30000 x 30000; CRC fixed up
  {
    const size_t ihdr = FindChunk(png, "IHDR");
    for (int k = 0; k < 2; ++k) {
      png_forged[ihdr + 8 + 4 * k + 0] = 0;
      png_forged[ihdr + 8 + 4 * k + 1] = 0;
      png_forged[ihdr + 8 + 4 * k + 2] = static_cast<char>(30000 >> 8);
      png_forged[ihdr + 8 + 4 * k + 3] = static_cast<char>(30000 & 0xFF);
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&png_forged[ihdr + 4]), 17);
    for (int k = 0; k < 4; ++k) png_forged[ihdr + 21 + k] = static_cast<char>(crc >> (24 - 8 * k));
  }

  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string reason;  // the start of what ReadImageFile says
  };
  const Case cases[] = {
      {"png.jpg", std::vector<char>(std::begin(kPng), std::end(kPng)), ""},  // loads: a PNG
      {"bad_trailer.jpg", bad_trailer, "libjpeg: Bogus DQT index 15"},
      {"cut_in_header.jpg", std::vector<char>(jpeg.begin(), jpeg.begin() + 20), "libjpeg: "},
      {"empty.jpg", std::vector<char>(), "empty file"},
      {"text.jpg", std::vector<char>(100, 'x'), "not a JPEG or PNG file"},
      {"forged.jpg", forged, "claims 16384 x 16384 pixels, more than its "},
      {"cut.png", std::vector<char>(png.begin(), png.begin() + png.size() / 2), "libpng: "},
      {"bad_crc.png", png_bad_crc, "libpng: IDAT: CRC error"},
      {"bad_data.png", png_bad_data, "libpng: IDAT: "},
      {"forged.png", png_forged, "claims 30000 x 30000 pixels, more than its "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + c.name;
    WriteBytes(path, c.bytes);
    const DecodedImage image = Read(path);
    if (c.reason.empty()) {
      EXPECT_NE(image.pixels, nullptr) << image.error;
    } else {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(image.error.substr(0, c.reason.size()), c.reason) << image.error;
    }
    std::free(image.pixels);
  }

  // What is not a plain file is refused at once: a FIFO or standard input
  // would block, a device would never end. Standard input is a pipe of the
  // test's own, with a writer that never writes, whatever the test was
  // started with (a file, a terminal, nothing).
  const std::string fifo = dir_ + "fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(dup2(input[0], 0), 0);
  close(input[0]);
  const struct {
    std::string name;
    std::string reason;
  } files[] = {
      {dir_ + "missing.jpg", "No such file or directory"},
      {fifo, "not a regular file"},
      {"/dev/stdin", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ + "valid.png/x.png", "Not a directory"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const DecodedImage image = Read(f.name);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.error, f.reason);
    // The JPEG entry point says the same, with its line on stderr.
    Decoded d = Decode(f.name);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.err, "Error reading JPEG file " + f.name + "\n");
    EXPECT_EQ(d.reason, f.reason);
  }
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(input[1]);
}

TEST_F(TextureFiles, ManyScansOrTooMuchDecodingAreRefused) {
  JpegStyle progressive;
  progressive.progressive = true;
  // 16 rows: 501 scans stay within the row limit, so the scan count speaks.
  const std::vector<char> small = EncodeJpeg(16, 16, progressive, QuadrantColour);
  const std::vector<char> large = EncodeJpeg(256, 256, progressive, QuadrantColour);
  ASSERT_GT(FindMarker(small, 0xC2), 0u) << "not progressive";
  // libjpeg's standard progression for YCbCr has ten scans, so the additions give 490 and 610
  // scans for the small file, around the limit of 500, and 70 and 160 for the large one, around
  // its limit of 96.
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string reason;  // empty: decodes
  } cases[] = {
      {"small", small, ""},
      {"small, 480 scans more", RepeatLastScan(small, 480), ""},
      {"small, 600 scans more", RepeatLastScan(small, 600), "too many scans: more than 500"},
      {"large", large, ""},
      {"large, 60 scans more", RepeatLastScan(large, 60), ""},
      // 256 rows a scan, 64 x 256 + 8192 rows in all: 96 scans.
      {"large, 150 scans more", RepeatLastScan(large, 150),
       "too much decoding work: its scans decode more than 64 times its 256 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "scans.jpg";
    WriteBytes(path, c.bytes);
    const DecodedImage image = Read(path);
    if (c.reason.empty()) {
      EXPECT_NE(image.pixels, nullptr) << image.error;
    } else {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(image.error, c.reason);
    }
    std::free(image.pixels);
  }
}

TEST_F(TextureFiles, OversizedImagesAreScaledDownToTheDriversLimit) {
  JpegStyle progressive;
  progressive.progressive = true;
  WriteBytes(dir_ + "q.jpg", EncodeJpeg(64, 32, JpegStyle(), QuadrantColour));
  WriteBytes(dir_ + "p.jpg", EncodeJpeg(64, 32, progressive, QuadrantColour));
  const PngFormat rgba = {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false};
  const PngFormat adam7 = {"rgb8 Adam7", PNG_COLOR_TYPE_RGB, 8, false, true};
  ASSERT_TRUE(WritePng(dir_ + "q.png", kPlainRgbPng, 64, 32));
  ASSERT_TRUE(WritePng(dir_ + "a.png", rgba, 64, 32));
  ASSERT_TRUE(WritePng(dir_ + "i.png", adam7, 64, 32));
  struct Case {
    int max_side;
    // The size is halved until both sides fit, down to an eighth: limit 63 is just too small for
    // 64 and gives 32 x 16, limit 9 gives 8 x 4, and at limit 7 even the eighth is too wide.
    int want_width, want_height;  // 0: refused
  } sizes[] = {{64, 64, 32}, {63, 32, 16}, {32, 32, 16}, {31, 16, 8},
               {16, 16, 8},  {9, 8, 4},    {8, 8, 4},    {7, 0, 0}};
  for (const char* name : {"q.jpg", "p.jpg", "q.png", "a.png", "i.png"}) {
    for (const Case& c : sizes) {
      SCOPED_TRACE(testing::Message() << name << " limit " << c.max_side);
      ImageLimits limits;
      limits.max_side = c.max_side;
      const DecodedImage image = Read(dir_ + name, RowOrder::kTopFirst, limits);
      if (c.want_width == 0) {
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.error,
                  "too big for the driver: 64 x 32 pixels, more than 7 a side even at 1/8");
        continue;
      }
      ASSERT_NE(image.pixels, nullptr) << image.error;
      EXPECT_EQ(image.width, c.want_width);
      EXPECT_EQ(image.height, c.want_height);
      // Rows must stay 4-byte aligned after scaling.
      EXPECT_EQ(image.width * image.channels % 4, 0);
      const bool is_png = std::strstr(name, ".png") != nullptr;
      const Pixel last = is_png ? Pixel{{255, 85, 170, 0}} : kWhite;
      // The four checks below use the first pixel, the last one, the end of the first row and the
      // start of the last row. Even at an eighth a corner pixel stands for an 8 x 8 block inside
      // one 32 x 16 quadrant, so scaling does not mix its colours.
      const size_t n = static_cast<size_t>(image.width) * image.height;
      ExpectPixelNear(image.pixels, 0, image.channels, kRed, 3);
      ExpectPixelNear(image.pixels, n - 1, image.channels, last, 3);
      ExpectPixelNear(image.pixels, image.width - 1, image.channels, kGreen, 3);
      ExpectPixelNear(image.pixels, n - image.width, image.channels, kBlue, 3);
      std::free(image.pixels);
    }
  }
}

TEST_F(TextureFiles, MemoryBudgetAndArithmeticCoding) {
  JpegStyle arithmetic;
  arithmetic.arithmetic = true;
  JpegStyle progressive;
  progressive.progressive = true;
  progressive.subsample = false;  // coefficients of 3 full planes: 6 bytes a pixel
  const std::vector<char> arith = EncodeJpeg(16, 16, arithmetic, QuadrantColour);
  // A flat 4096 x 4096 coded arithmetically takes a few hundred bytes, more
  // pixels a byte than Huffman coding could hold, and is still real.
  std::vector<char> arith_large = arith;
  // Only the header changes; the coded data still describes 16 x 16 pixels. At 4096 x 4096 the RGB
  // output alone is 48 MiB, which fits the default budget and not the 32 MiB one.
  ASSERT_TRUE(DeclareSize(&arith_large, 4096, 4096));
  std::vector<char> huffman_large = EncodeJpeg(16, 16, JpegStyle(), QuadrantColour);
  ASSERT_TRUE(DeclareSize(&huffman_large, 4096, 4096));
  const std::vector<char> progressive_64 = EncodeJpeg(64, 64, progressive, QuadrantColour);
  struct Case {
    const char* name;
    std::vector<char> bytes;
    // For the 64 x 64 progressive file the output takes at most 4096 * 4 bytes = 16 KiB and the
    // coefficients 4096 * 6 = 24 KiB. A 20 KiB budget therefore passes a check on the pixels and
    // fails on libjpeg's working memory.
    std::size_t budget;
    std::string reason;
  } cases[] = {
      {"arithmetic", arith, kDefaultMaxImageBytes, ""},
      {"arithmetic 4096^2", arith_large, kDefaultMaxImageBytes, ""},
      {"Huffman 4096^2", huffman_large, kDefaultMaxImageBytes,
       "claims 4096 x 4096 pixels, more than its "},
      {"arithmetic 4096^2, 32 MiB", arith_large, 32u << 20,
       "too big: 4096 x 4096 pixels, more than the 32 MiB budget for one image"},
      // Fits 4 bytes a pixel, not libjpeg's 6 of coefficients.
      {"progressive, 20 KiB", progressive_64, 20u << 10,
       "needs more than the 20 KiB budget to decode"},
      {"progressive, 64 KiB", progressive_64, 64u << 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "budget.jpg";
    WriteBytes(path, c.bytes);
    ImageLimits limits;
    limits.max_bytes = c.budget;
    const DecodedImage image = Read(path, RowOrder::kBottomFirst, limits);
    if (c.reason.empty()) {
      EXPECT_NE(image.pixels, nullptr) << image.error;
    } else {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(image.error.substr(0, c.reason.size()), c.reason) << image.error;
    }
    std::free(image.pixels);
  }
}

TEST_F(TextureFiles, ScanCutShortStillDecodesWithLibjpegWarning) {
  const std::string valid = dir_ + "valid.jpg";
  ASSERT_TRUE(WriteJpeg(valid, 64, 64, JCS_RGB, 3, QuadrantColour));
  std::vector<char> jpeg = ReadBytes(valid);
  const size_t scan = FindMarker(jpeg, 0xDA);
  ASSERT_LT(scan + 40, jpeg.size());
  jpeg.resize(scan + (jpeg.size() - scan) / 2);
  const std::string path = dir_ + "cut_in_scan.jpg";
  WriteBytes(path, jpeg);
  Decoded d = Decode(path);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_TRUE(Contains(d.err, "Premature end of JPEG file")) << d.err;
  EXPECT_EQ(d.info.num_components, 3);
  ExpectPixelNear(d.data, 0, 3, kRed, 3);
  std::free(d.data);
}

// A PNG with one more chunk after IHDR, its CRC made right.
std::vector<char> WithChunkAfterHeader(const std::vector<char>& png, const char* type,
                                       const std::string& data) {
  std::string chunk(4, '\0');
  for (int k = 0; k < 4; ++k) chunk[k] = static_cast<char>(data.size() >> (24 - 8 * k));
  chunk += std::string(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4);
  for (int k = 0; k < 4; ++k) chunk += static_cast<char>(crc >> (24 - 8 * k));
  std::vector<char> out = png;
  const size_t after_header = FindChunk(png, "IHDR") + 12 + 13;
  out.insert(out.begin() + static_cast<long>(after_header), chunk.begin(), chunk.end());
  return out;
}

// libpng quotes an iCCP profile's name in its warning about the profile;
// what reaches stderr must be escaped like every other echoed name.
TEST_F(TextureFiles, LibpngWarningsAreEscaped) {
  ASSERT_TRUE(WritePng(dir_ + "valid.png", kPlainRgbPng, 16, 16));
  const std::vector<char> png = ReadBytes(dir_ + "valid.png");
  // A profile that says it is 16 bytes long: too short, a warning, and the
  // image still loads. Stored, not deflated: libpng wants 81 bytes of name
  // room and 11 of stream in the chunk before it looks.
  std::string profile(132, '\0');
  profile[3] = 16;
  std::vector<Bytef> packed(compressBound(profile.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(profile.data()),
                      profile.size(), 0),
            Z_OK);
  const std::string names[] = {
      "\x1b]0;title\x07\x1b[41m",  // sets the title, paints red
      "\xc2\x9b[2J",               // CSI as one C1 control: clears the screen
      "gnp.\xe2\x80\xaetxt",       // right-to-left override
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(Printable(name));
    const std::string data = name + std::string(2, '\0') +
                             std::string(reinterpret_cast<const char*>(packed.data()), packed_size);
    const std::string path = dir_ + "iccp.png";
    WriteBytes(path, WithChunkAfterHeader(png, "iCCP", data));
    testing::internal::CaptureStderr();
    const DecodedImage image = ReadImageFile(path, ImageLimits(), RowOrder::kTopFirst);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(image.pixels, nullptr) << image.error;
    std::free(image.pixels);
    EXPECT_TRUE(Contains(err, "libpng warning: ")) << err;
    EXPECT_TRUE(Contains(err, Printable(name))) << err;
    std::size_t start = 0;
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = err.substr(start, end - start);
      EXPECT_EQ(Printable(line, line.size()), line);
    }
  }
}

// Only in the plain build: an address-space limit does not mix with the
// sanitizer's shadow memory.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(TextureFiles, BufferThatCannotBeAllocatedFails) {
  // Arithmetic coding is not held to pixels per byte, so a small file can
  // claim 14000 x 14000 (588 MB of RGB) within the budget.
  JpegStyle arithmetic;
  arithmetic.arithmetic = true;
  std::vector<char> bytes = EncodeJpeg(16, 16, arithmetic, QuadrantColour);
  ASSERT_TRUE(DeclareSize(&bytes, 14000, 14000));
  const std::string path = dir_ + "large.jpg";
  WriteBytes(path, bytes);
  EXPECT_EXIT(DecodeWithLittleMemory(path), testing::ExitedWithCode(0), "");
}
#endif

TEST_F(TextureFiles, RepeatedLoadsKeepNoFilesOpen) {
  const std::string good = dir_ + "good.jpg";
  const std::string odd = dir_ + "odd.jpg";
  const std::string bad = dir_ + "bad.jpg";
  const std::string huge = dir_ + "huge.jpg";
  const std::string good_png = dir_ + "good.png";
  const std::string cut_png = dir_ + "cut.png";
  ASSERT_TRUE(WriteJpeg(good, 32, 8, JCS_RGB, 3, QuadrantColour));
  ASSERT_TRUE(WriteJpeg(odd, 31, 8, JCS_RGB, 3, QuadrantColour));
  WriteBytes(bad, std::vector<char>(100, 'x'));
  std::vector<char> bytes = ReadBytes(good);
  ASSERT_TRUE(DeclareSize(&bytes, 30000, 30000));
  WriteBytes(huge, bytes);
  ASSERT_TRUE(WritePng(good_png, kPlainRgbPng, 13, 5));
  bytes = ReadBytes(good_png);
  // The last 20 bytes are the 12 of IEND and 8 more of the image data chunk, so the decoder fails
  // after it has begun reading pixels, a later exit than the refusals of the bad and huge files.
  bytes.resize(bytes.size() - 20);
  WriteBytes(cut_png, bytes);

  // Taken after all the files are written, so that only the loads in between can change the count.
  // Six files per round cover success with and without widening as well as early and late
  // failures.
  const int before = OpenFileCount();
  ASSERT_GT(before, 0);
  // Leaks of the decoders or the pixels show up in the sanitizer build.
  for (int round = 0; round < 40; ++round) {
    for (const std::string* path : {&good, &odd, &bad, &huge, &good_png, &cut_png}) {
      std::free(Read(*path).pixels);
    }
    Decoded d = Decode(good);
    std::free(d.data);
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// ---------------------------------------------------------------- materials

struct MaterialRun {
  std::string out;
  std::vector<int> ids;
};

// Loads the materials' textures in order, as start-up does, with texture
// names 10, 11, ...; no GL context, so the uploads do nothing.
MaterialRun LoadMaterials(const std::vector<std::string>& textures) {
  // One record for the whole run, so later materials can find what earlier ones loaded. Each call
  // starts a new one, and the cases do not affect each other.
  LoadedTextures loaded;
  MaterialRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (size_t i = 0; i < textures.size(); ++i) {
    Material m("m");
    m.set_texture(textures[i]);
    // The offered name depends on the position in the list and not on how many were used, so a
    // material that shares a texture leaves a gap in the ids.
    m.LoadTexture(10 + static_cast<int>(i), loaded);
    run.ids.push_back(m.texture_id());
  }
  testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

TEST_F(TextureFiles, MaterialsReportFailuresOnceAndKeepTheirTextureNames) {
  const std::string bad = dir_ + "bad.jpg";
  WriteBytes(bad, std::vector<char>(100, 'x'));
  const std::string missing = dir_ + "missing.jpg";
  const std::string good = dir_ + "good.jpg";
  ASSERT_TRUE(WriteJpeg(good, 8, 8, JCS_RGB, 3, QuadrantColour));
  // An escape sequence and a byte that is not valid text in a file name. The message must show
  // them spelled out as \x1b and \xff, not send them to the terminal.
  const std::string odd_name = dir_ + "t\x1b[2J\xff.jpg";
  WriteBytes(odd_name, std::vector<char>(10, 'x'));
  const std::string escaped = dir_ + "t\\x1b[2J\\xff.jpg";

  struct Case {
    const char* name;
    std::vector<std::string> textures;
    std::vector<int> ids;
    std::string out;
  };
  const Case cases[] = {
      {"no texture", {""}, {10}, ""},
      {"missing", {missing}, {10}, "Failed to load " + missing + ": No such file or directory\n"},
      {"neither JPEG nor PNG", {bad}, {10}, "Failed to load " + bad + ": not a JPEG or PNG file\n"},
      {"a directory", {dir_}, {10}, "Failed to load " + dir_ + ": not a regular file\n"},
      {"control bytes in the name",
       {odd_name},
       {10},
       "Failed to load " + escaped + ": not a JPEG or PNG file\n"},
      {"good", {good}, {10}, ""},
      {"failures once each",
       {bad, "", missing, bad, missing, good, bad},
       {10, 11, 12, 10, 12, 15, 10},
       "Failed to load " + bad + ": not a JPEG or PNG file\n" + "Failed to load " + missing +
           ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaterialRun run = LoadMaterials(c.textures);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.ids, c.ids);
  }

  // The one-argument form loads with nothing shared.
  for (int round = 0; round < 2; ++round) {
    Material m("m");
    m.set_texture(missing);
    testing::internal::CaptureStdout();
    m.LoadTexture(5 + round);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load " + missing + ": No such file or directory\n");
    EXPECT_EQ(m.texture_id(), 5 + round);
  }
}

TEST_F(TextureFiles, MaterialsNamingOneFileShareItsTexture) {
  const std::string atlas = dir_ + "atlas.jpg";
  const std::string other = dir_ + "other.png";
  ASSERT_TRUE(WriteJpeg(atlas, 8, 8, JCS_RGB, 3, QuadrantColour));
  ASSERT_TRUE(WritePng(other, kPlainRgbPng, 8, 8));
  // The hard link and the symbolic link lead to the same file under other names, which a
  // comparison of path strings would not notice.
  ASSERT_EQ(link(atlas.c_str(), (dir_ + "hard.jpg").c_str()), 0);
  ASSERT_EQ(symlink(atlas.c_str(), (dir_ + "soft.jpg").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "sub").c_str(), 0700), 0);
  const std::string copy = dir_ + "copy.jpg";
  // The same bytes in a separate file, to show that sharing goes by the file and not by its
  // contents.
  WriteBytes(copy, ReadBytes(atlas));

  struct Case {
    const char* name;
    std::vector<std::string> textures;
    // In the mixed case the empty name at position 3 takes 13 for itself, while atlas at position
    // 4 goes back to the 11 it was first given.
    std::vector<int> ids;
  } cases[] = {
      {"one file, one spelling", {atlas, atlas, atlas}, {10, 10, 10}},
      {"one file, other spellings",
       {atlas, dir_ + "sub/../atlas.jpg", dir_ + "hard.jpg", dir_ + "soft.jpg",
        dir_ + "./atlas.jpg"},
       {10, 10, 10, 10, 10}},
      {"two files in turn", {other, atlas, other, "", atlas}, {10, 11, 10, 13, 11}},
      {"a copy is another file", {atlas, copy}, {10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaterialRun run = LoadMaterials(c.textures);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.ids, c.ids);
  }

  // Shared means not decoded again: the file spoiled after the first load
  // does not fail for the later materials.
  LoadedTextures loaded;
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadTexture(atlas, 3, loaded), 3);
  {
    // Opened for reading and writing so that the file is overwritten in place and not truncated or
    // replaced; it stays the same file to the hard link. The block closes the stream, which puts
    // the four bytes on disk before the next load.
    std::fstream spoil(atlas, std::ios::in | std::ios::out | std::ios::binary);
    spoil.write("xxxx", 4);
  }
  EXPECT_EQ(LoadTexture(dir_ + "hard.jpg", 4, loaded), 3);
  EXPECT_EQ(LoadTexture(copy, 5, loaded), 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // With an empty record the spoiled file is read again and its failure shows, which proves that
  // the quiet result above came from sharing. The offered name 6 is returned even so.
  LoadedTextures fresh;
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadTexture(atlas, 6, fresh), 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to load " + atlas + ": not a JPEG or PNG file\n");
}

// n materials naming n missing textures, each named twice, loaded as
// start-up loads them: what it says, line by line.
std::vector<std::string> LoadMissing(const std::string& dir, int n) {
  LoadedTextures loaded;
  std::vector<std::string> lines;
  testing::internal::CaptureStdout();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < n; ++i) {
      Material m("m");
      m.set_texture(dir + "missing-" + std::to_string(i) + ".jpg");
      m.LoadTexture(i, loaded);
    }
  }
  ReportMoreFailedTextures(loaded);
  std::istringstream out(testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::string MissingLine(const std::string& dir, int i) {
  return "Failed to load " + dir + "missing-" + std::to_string(i) +
         ".jpg: No such file or directory";
}

// The decoded textures together are held to a budget, each counted twice
// (its pixels and the driver's copy) at the size it is uploaded, and from
// its header: past it, a texture is refused whatever its kind. A file named
// again costs nothing more.
TEST_F(TextureFiles, TexturesPastTheirBudgetAreRefused) {
  const std::string a = dir_ + "a.png";  // 16 x 16 RGB: 768 bytes, 1536 counted
  const std::string b = dir_ + "b.jpg";  // the same
  const std::string c = dir_ + "c.png";  // 64 x 32 RGB: 12288 counted
  const std::string d = dir_ + "d.png";  // 2 x 2, widened to RGBA: 32 counted
  ASSERT_TRUE(WritePng(a, kPlainRgbPng, 16, 16));
  ASSERT_TRUE(WriteJpeg(b, 16, 16, JCS_RGB, 3, QuadrantColour));
  ASSERT_TRUE(WritePng(c, kPlainRgbPng, 64, 32));
  ASSERT_TRUE(WritePng(d, kPlainRgbPng, 2, 2));
  const std::string over = ": over the memory budget for textures\n";
  struct Case {
    std::size_t budget;
    std::vector<std::string> textures;
    std::string out;
    std::size_t spent;
  } cases[] = {
      {3072, {a, b, a, c, d}, "Failed to load " + c + over + "Failed to load " + d + over, 3072},
      {3071, {a, b, d}, "Failed to load " + b + over, 1568},
      {1535,
       {c, a, b},
       "Failed to load " + c + over + "Failed to load " + a + over + "Failed to load " + b + over,
       0},
      {TexturesMemoryBudget(), {a, b, c, d}, "", 3072 + 12288 + 32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.budget);
    LoadedTextures loaded;
    loaded.budget = k.budget;
    testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < k.textures.size(); ++i) {
      Material m("m");
      m.set_texture(k.textures[i]);
      m.LoadTexture(10 + static_cast<int>(i), loaded);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.out);
    EXPECT_EQ(loaded.spent, k.spent);
  }
  // A quarter of the memory the machine has.
  const std::size_t memory = static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)) *
                             static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
  EXPECT_LE(TexturesMemoryBudget(), memory / 4);
  EXPECT_GT(TexturesMemoryBudget(), memory / 4 - 4 * 4096);
}

// Ten failed textures are named one by one, the rest counted in one line.
TEST_F(TextureFiles, TenFailedTexturesThenACount) {
  for (const int n : {1, 10, 11, 25}) {
    SCOPED_TRACE(n);
    std::vector<std::string> want;
    for (int i = 0; i < std::min(n, 10); ++i) want.push_back(MissingLine(dir_, i));
    if (n > 10)
      want.push_back("... and " + std::to_string(n - 10) + " more textures failed to load");
    EXPECT_EQ(LoadMissing(dir_, n), want);
  }
}

// 10^5 materials naming missing textures print 11 lines (what they cost is
// counted in size_test).
TEST_F(TextureFiles, ManyFailedTexturesPrintElevenLines) {
  const std::vector<std::string> lines = LoadMissing(dir_, 100000);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], MissingLine(dir_, 9));
  EXPECT_EQ(lines[10], "... and 99990 more textures failed to load");
}

// A FIFO with no writer (a blocking open would wait forever) or a device
// named as a texture is refused without being opened.
TEST_F(TextureFiles, FifosAndDevicesAreRefusedUnopened) {
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"fifo.jpg", S_IFIFO | 0600}, {"null.jpg", S_IFCHR | 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + c.name;
    if (mknod(path.c_str(), c.mode, makedev(1, 3)) != 0) {
      // Only root makes devices; the device row needs it.
      ASSERT_TRUE(S_ISCHR(c.mode)) << std::strerror(errno);
      ASSERT_EQ(errno, EPERM);
      continue;
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    const MaterialRun run = LoadMaterials({path});
    EXPECT_EQ(run.out, "Failed to load " + path + ": not a regular file\n");
    // inotify queues the event within the open call itself.
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "opened";
    close(watch);
  }
}

}  // namespace
