#include "model-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "obj-scan.h"
#include "printable.h"

namespace {

struct Signature {
  const char* bytes;
  std::size_t size;
  const char* looks_like;
};

// Formats that models are mistaken for: images put where the model goes,
// and archives and compressors other than gzip.
const Signature kSignatures[] = {
    {"\xFF\xD8\xFF", 3, "a JPEG image"},
    {"\x89PNG", 4, "a PNG image"},
    {"PK\x03\x04", 4, "a zip archive"},
    {"BZh", 3, "bzip2 data"},
    {"\xFD\x37\x7A\x58\x5A\x00", 6, "xz data"},
    {"\x28\xB5\x2F\xFD", 4, "zstd data"},
    {"\xFF\xFE", 2, "UTF-16 text"},
    {"\xFE\xFF", 2, "UTF-16 text"},
};

bool StartsWith(const char* bytes, std::size_t n, const char* prefix, std::size_t size) {
  return n >= size && std::memcmp(bytes, prefix, size) == 0;
}

// Room for one byte past the most allowed, to see that there is more.
std::size_t MostKept(std::size_t max_bytes) {
  return max_bytes < SIZE_MAX ? max_bytes + 1 : SIZE_MAX;
}

// Makes room after the first `used` bytes of out, a quarter more (the
// buffer grows without a copy, so it never holds much more than it was
// given): kWhole; kTooBig when out already holds more than max_bytes.
WholeEnd Grow(ByteBuffer& out, std::size_t used, std::size_t max_bytes) {
  if (used < out.size()) return WholeEnd::kWhole;
  if (used > max_bytes) return WholeEnd::kTooBig;
  const std::size_t more = std::max<std::size_t>(used / 4, 1 << 16);
  return out.resize(used + std::min(more, MostKept(max_bytes) - used)) ? WholeEnd::kWhole
                                                                       : WholeEnd::kNoMemory;
}

// read(2), again when interrupted.
ssize_t ReadSome(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

std::string NotText(const std::string& shown, const FirstBytes& first) {
  std::string message = "'" + shown + "' is not an OBJ text file";
  if (first.looks_like != nullptr)
    message += std::string(" (it looks like ") + first.looks_like + ")";
  return message;
}

}  // namespace

FirstBytes LookAtFirstBytes(const char* bytes, std::size_t n) {
  if (StartsWith(bytes, n, "\x1F\x8B", 2)) return {Contents::kGzip, nullptr};
  for (const Signature& s : kSignatures) {
    if (StartsWith(bytes, n, s.bytes, s.size)) return {Contents::kNotText, s.looks_like};
  }
  if (std::memchr(bytes, '\0', std::min(n, kTextCheckBytes)) != nullptr)
    return {Contents::kNotText, nullptr};
  return {Contents::kText, nullptr};
}

WholeBytes ReadWhole(int fd, std::size_t max_bytes) {
  // The reader's own whole-pipe read, its ends told in this file's words.
  objscan::FileText text = objscan::ReadText(fd, max_bytes);
  WholeBytes whole;
  switch (text.how) {
    case objscan::TextEnd::kWhole:
    case objscan::TextEnd::kChanged:
      break;
    case objscan::TextEnd::kTooBig:
      whole.how = WholeEnd::kTooBig;
      break;
    case objscan::TextEnd::kError:
      whole.how = WholeEnd::kReadError;
      whole.error = text.error;
      return whole;
    case objscan::TextEnd::kNoMemory:
      whole.how = WholeEnd::kNoMemory;
      return whole;
  }
  text.bytes.resize(std::min(text.end, text.bytes.size()));  // smaller: cannot fail
  whole.bytes = std::move(text.bytes);
  return whole;
}

WholeBytes Gunzip(const char* in, std::size_t n, int fd, std::size_t max_bytes) {
  WholeBytes whole;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    whole.how = WholeEnd::kNoMemory;
    return whole;
  }
  FlatList<char> buffer;
  std::size_t used = 0;
  bool in_member = true;  // a member has begun and not ended
  bool memory_given = false;
  try {
    if (fd >= 0) buffer.resize(1 << 16);
    for (;;) {
      if (zs.avail_in == 0) {
        if (!memory_given && n > 0) {
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
          zs.avail_in = static_cast<uInt>(std::min<std::size_t>(n, UINT32_MAX));
          in += zs.avail_in;
          n -= zs.avail_in;
          memory_given = n == 0;
        } else {
          memory_given = true;
          const ssize_t r = fd >= 0 ? ReadSome(fd, buffer.data(), buffer.size()) : 0;
          if (r < 0) {
            whole.how = WholeEnd::kReadError;
            whole.error = errno;
            break;
          }
          if (r == 0) {
            // The end: between members, or within one cut short.
            if (in_member) whole.how = WholeEnd::kCorrupt;
            break;
          }
          zs.next_in = reinterpret_cast<Bytef*>(buffer.data());
          zs.avail_in = static_cast<uInt>(r);
        }
      }
      if (!in_member) {
        inflateReset(&zs);
        in_member = true;
      }
      if (const WholeEnd room = Grow(whole.bytes, used, max_bytes); room != WholeEnd::kWhole) {
        whole.how = room;
        break;
      }
      zs.next_out = reinterpret_cast<Bytef*>(whole.bytes.data() + used);
      zs.avail_out =
          static_cast<uInt>(std::min<std::size_t>(whole.bytes.size() - used, UINT32_MAX));
      const uInt room = zs.avail_out;
      const int z = inflate(&zs, Z_NO_FLUSH);
      used += room - zs.avail_out;
      if (z == Z_STREAM_END) {
        in_member = false;
      } else if (z == Z_MEM_ERROR) {
        whole.how = WholeEnd::kNoMemory;
        break;
      } else if (z != Z_OK && z != Z_BUF_ERROR) {
        whole.how = WholeEnd::kCorrupt;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    whole.how = WholeEnd::kNoMemory;
  }
  inflateEnd(&zs);
  if (whole.how == WholeEnd::kWhole && used > max_bytes) whole.how = WholeEnd::kTooBig;
  whole.bytes.resize(std::min(used, whole.bytes.size()));  // smaller: cannot fail
  whole.bytes.shrink_to_fit();
  return whole;
}

bool NamesADescriptor(const std::string& path) {
  if (path == "/dev/stdin") return true;
  for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path.find_first_not_of("0123456789", folder.size()) == std::string::npos)
      return true;
  }
  return false;
}

std::string OpenModelFile(const char* path, std::size_t max_bytes, ModelFile* model) {
  const std::string shown = Printable(path);
  const auto cannot_open = [&](int error) {
    return "cannot open '" + shown + "': " + std::strerror(error);
  };
  const std::string not_a_file = "cannot read '" + shown + "': not a regular file or pipe";
  // Devices never end (/dev/zero) and sockets do not open: look before
  // opening, and again at what was opened.
  struct stat st;
  if (stat(path, &st) != 0) return cannot_open(errno);
  if (S_ISDIR(st.st_mode)) return cannot_open(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return not_a_file;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot_open(errno);
  const auto fail = [&](const std::string& message) {
    close(fd);
    return message;
  };
  if (fstat(fd, &st) != 0) return fail(cannot_open(errno));
  if (S_ISDIR(st.st_mode)) return fail(cannot_open(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return fail(not_a_file);
  const bool regular = S_ISREG(st.st_mode);

  // A regular file is looked at where it lies and read by the model reader
  // itself; a pipe cannot be looked at without being read.
  WholeBytes whole;
  if (regular) {
    if (!whole.bytes.resize(kTextCheckBytes))
      return fail("not enough memory to read '" + shown + "'");
    ssize_t got;
    do {
      got = pread(fd, whole.bytes.data(), whole.bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(cannot_open(errno));
    whole.bytes.resize(static_cast<std::size_t>(got));
  } else {
    whole = ReadWhole(fd, max_bytes);
  }
  const auto whole_failed = [&](const WholeBytes& w) {
    switch (w.how) {
      case WholeEnd::kWhole:
        break;
      case WholeEnd::kTooBig:
        return "'" + shown + "' is too big";
      case WholeEnd::kCorrupt:
        return "cannot read '" + shown + "': corrupt gzip data";
      case WholeEnd::kReadError:
        return cannot_open(w.error);
      case WholeEnd::kNoMemory:
        return "not enough memory to read '" + shown + "'";
    }
    return std::string();
  };
  if (const std::string message = whole_failed(whole); !message.empty()) return fail(message);

  FirstBytes first = LookAtFirstBytes(whole.bytes.data(), whole.bytes.size());
  const bool gzip = first.contents == Contents::kGzip;
  if (gzip) {
    // A regular file's descriptor still stands at its first byte.
    whole = regular ? Gunzip(nullptr, 0, fd, max_bytes)
                    : Gunzip(whole.bytes.data(), whole.bytes.size(), -1, max_bytes);
    if (const std::string message = whole_failed(whole); !message.empty()) return fail(message);
    first = LookAtFirstBytes(whole.bytes.data(), whole.bytes.size());
    // gzip within gzip is not a model either.
    if (first.contents == Contents::kGzip) first = {Contents::kNotText, nullptr};
  } else if (regular) {
    whole.bytes.clear();
  }
  if (first.contents == Contents::kNotText) return fail(NotText(shown, first));

  model->libraries_beside = regular && !NamesADescriptor(path);
  model->in_memory = !regular || gzip;
  if (model->in_memory) {
    close(fd);
    model->text = std::move(whole.bytes);
  } else {
    model->fd = fd;
  }
  return std::string();
}
