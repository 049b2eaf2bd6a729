#include "texture.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <sys/stat.h>

namespace {

// libjpeg's standard fatal-error exit ends the process; ours jumps back into
// the loader so one bad file only costs its own texture. pub stays the first
// member so the manager libjpeg hands back converts to the whole record.
struct JumpingErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf on_error;
};

void ErrorExitToLoader(j_common_ptr info) {
  (*info->err->output_message)(info);
  JumpingErrorManager* manager =
      reinterpret_cast<JumpingErrorManager*>(info->err);
  std::longjmp(manager->on_error, 1);
}

constexpr double kMaxPixelsPerByte = 4096;

// A tiny file can declare a huge image, so the declared size is checked
// before anything is allocated. Room is left for the 4-byte widened copy.
bool ImageFits(JDIMENSION width, JDIMENSION height, int components,
               int max_side, long file_size) {
  if (width == 0 || height == 0 || components <= 0 || max_side <= 0) {
    return false;
  }
  // Real data codes at most a few hundred pixels per byte (an 8x8 block
  // takes at least a bit or two), so a bigger claim is a cut or forged file
  // that would cost far more memory and time than its size.
  if (static_cast<double>(width) * height > kMaxPixelsPerByte * static_cast<double>(file_size)) {
    return false;
  }
  if (width > static_cast<JDIMENSION>(max_side) ||
      height > static_cast<JDIMENSION>(max_side)) {
    return false;
  }
  const size_t bytes_per_pixel = components > 4 ? components : 4;
  return width <= SIZE_MAX / height / bytes_per_pixel;
}

// Everything that libjpeg may abort lives in here, between setjmp and the
// return, and nothing in this frame needs destroying: the caller cleans up
// after a jump. *pixels is set as soon as the buffer exists so the caller
// can free it.
bool RunDecoder(const char* name, FILE* file, long file_size,
                jpeg_decompress_struct* info, bool fast, int max_side,
                JumpingErrorManager* errors, BYTE** pixels) {
  if (setjmp(errors->on_error)) return false;
  jpeg_create_decompress(info);
  if (file == nullptr) {
    std::fprintf(stderr, "Error reading JPEG file %s\n", name);
    return false;
  }
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);
  if (fast) info->do_fancy_upsampling = FALSE;
  // One grey channel would reach GL as no image at all; libjpeg expands it.
  if (info->jpeg_color_space == JCS_GRAYSCALE) info->out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(info);
  if (!ImageFits(info->output_width, info->output_height,
                 info->output_components, max_side, file_size)) {
    return false;
  }
  jpeg_start_decompress(info);

  const size_t row_bytes =
      static_cast<size_t>(info->output_width) * info->output_components;
  *pixels = static_cast<BYTE*>(std::malloc(row_bytes * info->output_height));
  if (*pixels == nullptr) return false;
  BYTE* write = *pixels;
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = write;
    const JDIMENSION lines = jpeg_read_scanlines(info, &row, 1);
    if (lines == 0) return false;  // a stdio source never suspends
    write += lines * row_bytes;
  }
  jpeg_finish_decompress(info);
  return true;
}

// GL reads rows at 4-byte alignment, which 3-byte pixels only meet when the
// width is a multiple of 4; 4-byte pixels always do.
BYTE* WidenToFourBytes(const BYTE* data, size_t x, size_t y) {
  BYTE* wide = static_cast<BYTE*>(std::malloc(x * y * 4));
  if (wide == nullptr) return nullptr;
  std::memset(wide, 1, x * y * 4);
  for (size_t i = 0; i < y; ++i) {
    for (size_t j = 0; j < x; ++j) {
      std::memcpy(wide + (i * x + j) * 4, data + (i * x + j) * 3, 3);
    }
  }
  return wide;
}

}  // namespace

void LoadTexture(const std::string& filename, int texture_id) {
  BYTE* data = nullptr;
  jpeg_decompress_struct info;
  bool loaded = false;
  if (!filename.empty()) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    loaded = LoadJPEG(filename.c_str(), &data, &info, true, max_side);
  }
  if (loaded) {
    InitTexture(texture_id, data, info.output_width, info.output_height,
                info.num_components, true);
  } else {
    std::cout << "Failed to load " << filename << std::endl;
  }
}

bool LoadJPEG(const char* FileName, BYTE** out_data,
              jpeg_decompress_struct* out_info, bool Fast, int max_side) {
  // Only a plain file is an image: a device never ends (/dev/zero) and a
  // FIFO or /dev/stdin blocks, even in fopen, so look before opening.
  struct stat st {};
  FILE* file = stat(FileName, &st) == 0 && S_ISREG(st.st_mode)
                   ? std::fopen(FileName, "rb")
                   : nullptr;
  const long file_size = static_cast<long>(st.st_size);
  JumpingErrorManager errors;
  out_info->err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = ErrorExitToLoader;

  BYTE* data = nullptr;
  const bool decoded =
      RunDecoder(FileName, file, file_size, out_info, Fast, max_side, &errors, &data);
  // The size fields survive destruction; the error manager does not.
  jpeg_destroy_decompress(out_info);
  out_info->err = nullptr;
  if (file != nullptr) std::fclose(file);
  if (!decoded) {
    std::free(data);
    return false;
  }

  const size_t x = out_info->output_width;
  const size_t y = out_info->output_height;
  int channels = out_info->output_components;
  if (channels == 3 && (channels * x) % 4 != 0) {
    BYTE* wide = WidenToFourBytes(data, x, y);
    std::free(data);
    if (wide == nullptr) return false;
    data = wide;
    channels = 4;
  }
  // Callers read the bytes per pixel of the buffer from num_components.
  out_info->num_components = channels;
  *out_data = data;
  return true;
}

GLuint InitTexture(GLuint texture, unsigned char* data, int width, int height,
                   int channels, bool wrap) {
  glBindTexture(GL_TEXTURE_2D, texture);
  if (channels == 3) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, data);
  } else if (channels == 4) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, data);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE,
            static_cast<GLfloat>(GL_MODULATE));
  const GLint wrap_mode = wrap ? GL_REPEAT : GL_CLAMP;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_mode);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_mode);
  std::free(data);
  return texture;
}
