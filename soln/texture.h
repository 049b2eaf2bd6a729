#ifndef PLEXA_TEXTURE_H
#define PLEXA_TEXTURE_H

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <string>

#include <GL/gl.h>
#include <jpeglib.h>

typedef unsigned char BYTE;

// Largest image side LoadJPEG accepts when the caller names no limit: the
// biggest GL_MAX_TEXTURE_SIZE of common drivers. LoadTexture passes the real
// limit of the current context instead.
const int kDefaultMaxImageSide = 16384;

// Loads the JPEG file filename into GL texture object texture_id. Writes
// "Failed to load <filename>" to stdout when the image cannot be used (also
// for an empty name) and then leaves the texture object alone.
void LoadTexture(const std::string& filename, int texture_id);

// Decodes FileName into a malloc'ed buffer of output_width * output_height *
// num_components bytes, top row first. RGB images whose width is not a
// multiple of 4 come back widened to 4 bytes per pixel (4th byte 1);
// greyscale comes back as RGB. Returns false, leaving *out_data untouched,
// when the file does not open ("Error reading JPEG file" on stderr), when
// libjpeg gives up (its own message on stderr), and silently when a side
// exceeds max_side or the buffer cannot be had. The decompressor is
// destroyed before returning either way; only the size fields of *out_info
// are meant to be read afterwards.
bool LoadJPEG(const char* FileName, BYTE** out_data,
              jpeg_decompress_struct* out_info, bool Fast,
              int max_side = kDefaultMaxImageSide);

// Binds texture, uploads data (3 or 4 channels; other counts get no image),
// sets linear filters, repeat or clamp wrapping and GL_MODULATE, then frees
// data. Returns texture.
GLuint InitTexture(GLuint texture, unsigned char* data, int width, int height,
                   int channels, bool wrap);

#endif  // PLEXA_TEXTURE_H
