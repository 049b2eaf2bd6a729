#ifndef PLEXA_TEXTURE_H
#define PLEXA_TEXTURE_H

// Texture images: the JPEG and PNG decoders with their limits, and the
// upload of a decoded image into a GL texture object.

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include <GL/gl.h>
#include <jpeglib.h>

typedef unsigned char BYTE;

// Largest image side the decoders accept when the caller names no limit: the
// biggest GL_MAX_TEXTURE_SIZE of common drivers. LoadTexture passes the real
// limit of the current context instead.
const int kDefaultMaxImageSide = 16384;

// Memory budget of one image at its full size, 4 bytes a pixel: 1 GiB, that
// is 256 Mpixels (16384 x 16384). Bigger images are refused before decoding,
// also when they would be shown scaled down; libjpeg's own buffers (the
// coefficients of a progressive file) are held to the same budget.
const std::size_t kDefaultMaxImageBytes = std::size_t{1} << 30;

// A JPEG may have at most this many scans (SOS markers) ...
const int kMaxJpegScans = 500;
// ... and its scans together may decode at most this many times the image's
// rows plus kJpegExtraRows: a progressive file with its last scan repeated
// over and over would otherwise cost time without bound.
const int kMaxJpegRowPasses = 64;
const long kJpegExtraRows = 8192;

// What the decoders may use: the driver's largest side and the budget above;
// and what is left of the budget over all textures together, against which
// an image is counted twice, its pixels and the driver's copy of them, at the
// size it is decoded to. Both budgets are checked from the image's header,
// before its pixels are decoded.
struct ImageLimits {
  int max_side = kDefaultMaxImageSide;
  std::size_t max_bytes = kDefaultMaxImageBytes;
  std::size_t textures_budget_left = SIZE_MAX;
};

// The budget over all textures of a run: a quarter of the physical memory.
std::size_t TexturesMemoryBudget();

// Row order of a decoded buffer. GL takes the first row as t = 0, and OBJ puts
// v = 0 at the bottom of the image, so textures are uploaded bottom row first.
enum class RowOrder { kTopFirst, kBottomFirst };

// One decoded image: height rows of width * channels bytes (3 or 4), no gaps,
// in the order asked for. pixels is malloc'ed and belongs to the caller; it is
// null when the file could not be used, and error then says why.
struct DecodedImage {
  BYTE* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string error;
};

// Reads a JPEG or PNG file, told apart by its first bytes, whatever its
// name. Only regular files are read. Colour comes as 8-bit RGB, or RGBA for
// images with alpha and for RGB rows whose width is not a multiple of 4 (GL
// reads rows 4-byte aligned): JPEG's 4th byte is 1, PNG's 255. Grey becomes
// RGB, CMYK and YCCK JPEGs are converted to RGB. An image wider or taller
// than limits.max_side is decoded at the largest of 1/2, 1/4 or 1/8 that
// fits. Writes nothing to standard output.
DecodedImage ReadImageFile(const std::string& filename, const ImageLimits& limits, RowOrder order);

// The texture files loaded so far in this run, by file identity (device,
// inode), or by name when stat cannot see the file: a file that several
// materials name is decoded and uploaded once, and one that failed is
// reported once.
struct LoadedTextures {
  struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& id) const {
      return std::hash<ino_t>()(id.inode) ^ (std::hash<dev_t>()(id.device) * 31);
    }
  };
  // The texture object that holds each file (no image if it failed).
  std::unordered_map<Identity, int, IdentityHash> by_identity;
  std::unordered_map<std::string, int> by_name;  // files stat failed for
  std::size_t failed = 0;                        // files that did not load
  // The budget over all textures (ImageLimits), and what the loaded ones
  // take of it.
  std::size_t budget = TexturesMemoryBudget();
  std::size_t spent = 0;
};

// Failed textures are reported one by one up to this many.
const std::size_t kReportedTextureFailures = 10;

// Loads filename into GL texture object texture_id, unless the same file was
// loaded (or failed) before; returns the texture name the material is to use
// (texture_id, or the earlier one's). An empty name loads nothing, says
// nothing and returns texture_id. A file that cannot be used is reported once
// on standard output as "Failed to load NAME: REASON", while no more than
// kReportedTextureFailures have been, and its texture object is left alone;
// so is one past the budget over all textures, and one that finds no memory.
int LoadTexture(const std::string& filename, int texture_id, LoadedTextures& loaded);

// After the last texture: "... and N more textures failed to load" when
// more failed than were reported.
void ReportMoreFailedTextures(const LoadedTextures& loaded);

// The same with nothing loaded before.
void LoadTexture(const std::string& filename, int texture_id);

// Decodes the JPEG file FileName into a malloc'ed buffer of output_width *
// output_height * num_components bytes, top row first, converted as
// ReadImageFile says. Returns false, leaving *out_data untouched, when the
// file does not open ("Error reading JPEG file" on stderr), when libjpeg
// gives up (its own message on stderr), or when a limit refuses it; *reason,
// when given, then says why. The decompressor is destroyed before returning
// either way; only the size fields of *out_info are meant to be read
// afterwards.
bool LoadJPEG(const char* FileName, BYTE** out_data, jpeg_decompress_struct* out_info, bool Fast,
              int max_side = kDefaultMaxImageSide, std::string* reason = nullptr);

// Binds texture, uploads data (3 or 4 channels; other counts get no image),
// sets linear filters, repeat or clamp wrapping and GL_MODULATE, then frees
// data. Returns texture. The first row of data is t = 0.
GLuint InitTexture(GLuint texture, unsigned char* data, int width, int height, int channels,
                   bool wrap);

#endif  // PLEXA_TEXTURE_H
