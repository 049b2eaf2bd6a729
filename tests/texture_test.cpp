// Decoding and the material's texture step, without a display: every image
// is written by the test itself with libjpeg's compressor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "material.h"
#include "scratch_dir.h"
#include "texture.h"

namespace {

struct Pixel {
  int c[4];
};

const Pixel kRed = {{255, 0, 0, 0}};
const Pixel kGreen = {{0, 255, 0, 0}};
const Pixel kBlue = {{0, 0, 255, 0}};
const Pixel kWhite = {{255, 255, 255, 0}};

// Quadrant colours, so the corners tell whether rows or columns got swapped,
// flipped or strided wrongly.
Pixel QuadrantColour(int row, int col, int width, int height) {
  const bool left = col < (width + 1) / 2;
  const bool top = row < (height + 1) / 2;
  if (top) return left ? kRed : kGreen;
  return left ? kBlue : kWhite;
}

Pixel QuadrantGrey(int row, int col, int width, int height) {
  const int v = QuadrantColour(row, col, width, height).c[2] ? 200 : 40;
  return Pixel{{v, 0, 0, 0}};
}

Pixel QuadrantCmyk(int row, int col, int width, int height) {
  const bool top = row < (height + 1) / 2;
  const bool left = col < (width + 1) / 2;
  if (top && left) return Pixel{{10, 200, 30, 90}};
  return Pixel{{220, 20, 120, 240}};
}

typedef Pixel (*PixelAt)(int row, int col, int width, int height);

bool WriteJpeg(const std::string& path, int width, int height,
               J_COLOR_SPACE space, int components, PixelAt pixel_at) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const Pixel p = pixel_at(i, j, width, height);
      for (int k = 0; k < components; ++k) row[j * components + k] = p.c[k];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(out) == 0;
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the first marker 0xFF code, or the size when there is none.
size_t FindMarker(const std::vector<char>& jpeg, unsigned char code) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        static_cast<unsigned char>(jpeg[i + 1]) == code) {
      return i;
    }
  }
  return jpeg.size();
}

// Rewrites the frame header's height and width, leaving the data as it was.
bool DeclareSize(std::vector<char>* jpeg, int width, int height) {
  const size_t i = FindMarker(*jpeg, 0xC0);
  if (i + 8 >= jpeg->size()) return false;
  (*jpeg)[i + 5] = static_cast<char>(height >> 8);
  (*jpeg)[i + 6] = static_cast<char>(height & 0xFF);
  (*jpeg)[i + 7] = static_cast<char>(width >> 8);
  (*jpeg)[i + 8] = static_cast<char>(width & 0xFF);
  return true;
}

// A real 1x1 PNG, to be handed to the loader under a .jpg name.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x01, 0x03, 0x00, 0x00, 0x00, 0x25, 0xdb, 0x56, 0xca, 0x00, 0x00, 0x00,
    0x03, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x19, 0xe2, 0x09, 0x37,
    0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x60,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xe2, 0x21, 0xbc, 0x33, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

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

void ExpectPixelNear(const BYTE* data, size_t index, int channels,
                     const Pixel& want, int compared) {
  for (int k = 0; k < compared; ++k) {
    EXPECT_NEAR(data[index * channels + k], want.c[k], kTolerance)
        << "pixel " << index << " channel " << k;
  }
}

struct Decoded {
  bool ok;
  BYTE* data;
  jpeg_decompress_struct info;
  std::string err;
};

Decoded Decode(const std::string& path, int max_side = kDefaultMaxImageSide) {
  static BYTE sentinel;
  Decoded d;
  d.data = &sentinel;
  testing::internal::CaptureStderr();
  d.ok = LoadJPEG(path.c_str(), &d.data, &d.info, true, max_side);
  d.err = testing::internal::GetCapturedStderr();
  if (!d.ok) {
    EXPECT_EQ(d.data, &sentinel) << "a failed decode must not hand out a buffer";
    d.data = nullptr;
  }
  return d;
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a forked child: exits 0 when the decode failed cleanly.
void DecodeWithLittleMemory(const std::string& path) {
  const rlimit limit = {512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &limit);
  BYTE* data = nullptr;
  jpeg_decompress_struct info;
  const bool ok = LoadJPEG(path.c_str(), &data, &info, true, 16384);
  std::_Exit(ok ? 1 : 0);
}
#endif

class TextureFiles : public testing::Test {
 protected:
  ScratchDir scratch_{"texture"};
  const std::string dir_ = scratch_.dir() + "/";
};

struct ColourCase {
  int width;
  int height;
  J_COLOR_SPACE space;
  int in_components;
  PixelAt pixel_at;
  int want_channels;
  bool fourth_byte_one;  // widened RGB
  int compared;          // channels that carry the image
};

TEST_F(TextureFiles, DecodesLayoutChannelsAndCorners) {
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
      // Four components pass through untouched, whatever the width.
      {641, 32, JCS_CMYK, 4, QuadrantCmyk, 4, false, 4},
      {640, 32, JCS_CMYK, 4, QuadrantCmyk, 4, false, 4},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " space "
                                    << c.space);
    const std::string path = dir_ + "image.jpg";
    ASSERT_TRUE(WriteJpeg(path, c.width, c.height, c.space, c.in_components,
                          c.pixel_at));
    Decoded d = Decode(path);
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(static_cast<int>(d.info.output_width), c.width);
    ASSERT_EQ(static_cast<int>(d.info.output_height), c.height);
    ASSERT_EQ(d.info.num_components, c.want_channels);

    const size_t x = c.width;
    const size_t y = c.height;
    const int ch = c.want_channels;
    // Visiting every byte makes the sanitizer build check the buffer size.
    for (size_t p = 0; p < x * y; ++p) {
      const BYTE* px = d.data + p * ch;
      if (c.fourth_byte_one) {
        ASSERT_EQ(px[3], 1) << "pixel " << p;
      }
      if (c.space == JCS_GRAYSCALE) {
        ASSERT_EQ(px[0], px[1]) << "pixel " << p;
        ASSERT_EQ(px[1], px[2]) << "pixel " << p;
      }
    }
    const size_t corners[4][2] = {
        {0, 0}, {0, x - 1}, {y - 1, 0}, {y - 1, x - 1}};
    for (const auto& rc : corners) {
      Pixel want = c.pixel_at(static_cast<int>(rc[0]), static_cast<int>(rc[1]),
                              c.width, c.height);
      if (c.space == JCS_GRAYSCALE) {
        want = Pixel{{want.c[0], want.c[0], want.c[0], 0}};
        ExpectPixelNear(d.data, rc[0] * x + rc[1], ch, want, 3);
      } else {
        ExpectPixelNear(d.data, rc[0] * x + rc[1], ch, want, c.compared);
      }
    }
    std::free(d.data);
  }
}

TEST_F(TextureFiles, UnreadableFilesFailWithoutEndingTheProcess) {
  const std::string valid = dir_ + "valid.jpg";
  ASSERT_TRUE(WriteJpeg(valid, 64, 64, JCS_RGB, 3, QuadrantColour));
  const std::vector<char> jpeg = ReadBytes(valid);
  ASSERT_GT(jpeg.size(), 200u);

  struct Case {
    const char* name;
    std::vector<char> bytes;
    const char* message;  // part of what stderr must say
  };
  // A bad table after the scan is only met once the pixels are decoded.
  std::vector<char> bad_trailer(jpeg.begin(), jpeg.end() - 2);
  const char bad_dqt[] = {'\xFF', '\xDB', 0, 3, 15, '\xFF', '\xD9'};
  bad_trailer.insert(bad_trailer.end(), std::begin(bad_dqt), std::end(bad_dqt));

  const Case cases[] = {
      {"png.jpg", std::vector<char>(std::begin(kPng), std::end(kPng)),
       "Not a JPEG file"},
      {"bad_trailer.jpg", bad_trailer, "Bogus DQT index 15"},
      {"cut_in_header.jpg", std::vector<char>(jpeg.begin(), jpeg.begin() + 20),
       "JPEG"},
      {"empty.jpg", std::vector<char>(), "Empty input file"},
      {"text.jpg", std::vector<char>(100, 'x'), "Not a JPEG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + c.name;
    WriteBytes(path, c.bytes);
    Decoded d = Decode(path);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.err.find(c.message), std::string::npos) << d.err;
  }

  // What is not a plain file is reported like a missing one, at once: a
  // FIFO or standard input would block, a device would never end.
  const std::string fifo = dir_ + "fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {dir_ + "missing.jpg", fifo, std::string("/dev/stdin"),
                                  std::string("/dev/zero"), dir_}) {
    SCOPED_TRACE(name);
    Decoded d = Decode(name);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.err, "Error reading JPEG file " + name + "\n");
  }
}

TEST_F(TextureFiles, ClaimsBeyondWhatTheFileCanCodeAreRefused) {
  const std::string valid = dir_ + "valid.jpg";
  ASSERT_TRUE(WriteJpeg(valid, 64, 64, JCS_RGB, 3, QuadrantColour));
  std::vector<char> jpeg = ReadBytes(valid);
  struct Case {
    int side;
    bool ok;
  } cases[] = {{64, true}, {8192, false}, {16384, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    ASSERT_TRUE(DeclareSize(&jpeg, c.side, c.side));
    const std::string path = dir_ + "claim.jpg";
    WriteBytes(path, jpeg);
    Decoded d = Decode(path);
    EXPECT_EQ(d.ok, c.ok) << d.err;
    std::free(d.data);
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
  EXPECT_NE(d.err.find("Premature end of JPEG file"), std::string::npos)
      << d.err;
  EXPECT_EQ(d.info.num_components, 3);
  ExpectPixelNear(d.data, 0, 3, kRed, 3);
  std::free(d.data);
}

TEST_F(TextureFiles, DeclaredSizeIsCheckedAgainstTheLimit) {
  const std::string small = dir_ + "small.jpg";
  ASSERT_TRUE(WriteJpeg(small, 16, 16, JCS_RGB, 3, QuadrantColour));
  const std::vector<char> jpeg = ReadBytes(small);

  struct Case {
    int width;
    int height;
    int max_side;
    bool ok;
  };
  // A few hundred bytes declaring gigabytes must be turned away before the
  // buffer is allocated and filled.
  const Case cases[] = {
      {16, 16, 16, true},        {16, 16, 15, false},
      {17, 16, 16, false},       {16, 17, 16, false},
      {60000, 60000, 16384, false}, {16384, 60000, 16384, false},
      {65535, 65535, 65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " limit "
                                    << c.max_side);
    std::vector<char> bytes = jpeg;
    ASSERT_TRUE(DeclareSize(&bytes, c.width, c.height));
    const std::string path = dir_ + "declared.jpg";
    WriteBytes(path, bytes);
    Decoded d = Decode(path, c.max_side);
    EXPECT_EQ(d.ok, c.ok) << d.err;
    std::free(d.data);
  }
}

// Only in the plain build: an address-space limit does not mix with the
// sanitizer's shadow memory.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(TextureFiles, BufferThatCannotBeAllocatedFails) {
  const std::string path = dir_ + "large.jpg";
  ASSERT_TRUE(WriteJpeg(path, 16, 16, JCS_RGB, 3, QuadrantColour));
  std::vector<char> bytes = ReadBytes(path);
  ASSERT_TRUE(DeclareSize(&bytes, 16000, 16000));  // 768 MB of pixels
  WriteBytes(path, bytes);
  EXPECT_EXIT(DecodeWithLittleMemory(path), testing::ExitedWithCode(0), "");
}
#endif

TEST_F(TextureFiles, RepeatedLoadsKeepNoFilesOpen) {
  const std::string good = dir_ + "good.jpg";
  const std::string odd = dir_ + "odd.jpg";
  const std::string bad = dir_ + "bad.jpg";
  const std::string huge = dir_ + "huge.jpg";
  ASSERT_TRUE(WriteJpeg(good, 32, 8, JCS_RGB, 3, QuadrantColour));
  ASSERT_TRUE(WriteJpeg(odd, 31, 8, JCS_RGB, 3, QuadrantColour));
  WriteBytes(bad, std::vector<char>(std::begin(kPng), std::end(kPng)));
  std::vector<char> bytes = ReadBytes(good);
  ASSERT_TRUE(DeclareSize(&bytes, 30000, 30000));
  WriteBytes(huge, bytes);

  const int before = OpenFileCount();
  ASSERT_GT(before, 0);
  // Leaks of the decompressor or the pixels show up in the sanitizer build.
  for (int round = 0; round < 40; ++round) {
    for (const std::string* path : {&good, &odd, &bad, &huge}) {
      Decoded d = Decode(*path);
      std::free(d.data);
    }
  }
  EXPECT_EQ(OpenFileCount(), before);
}

TEST_F(TextureFiles, MaterialReportsFailureAndKeepsItsTextureName) {
  const std::string bad = dir_ + "bad.jpg";
  WriteBytes(bad, std::vector<char>(std::begin(kPng), std::end(kPng)));
  const std::string missing = dir_ + "missing.jpg";

  struct Case {
    std::string texture;
    int id;
    std::string out;
    std::string err;  // exact, or when err_part is set, a part of it
    bool err_part;
  };
  const Case cases[] = {
      {"", 5, "Failed to load \n", "", false},
      {missing, 7, "Failed to load " + missing + "\n",
       "Error reading JPEG file " + missing + "\n", false},
      {bad, 9, "Failed to load " + bad + "\n", "Not a JPEG file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture);
    Material m("m");
    m.set_texture(c.texture);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m.LoadTexture(c.id);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    if (c.err_part) {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(m.texture_id(), c.id);
  }
}

}  // namespace
