#include "obj-scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace objscan {

FileBytes::FileBytes(const std::string& fn) {
  if (fn.empty()) return;
  const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_WILLNEED);
      _data = static_cast<const char*>(p);
      _size = static_cast<std::size_t>(st.st_size);
      _mapped = true;
      ::close(fd);
      return;
    }
  }
  // Pipes, devices and whatever else will not map are read to their end.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    _read.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  _data = _read.data();
  _size = _read.size();
}

FileBytes::~FileBytes() {
  if (_mapped) ::munmap(const_cast<char*>(_data), _size);
}

double SlowAtof(const char* b, const char* e) {
  // strtod wants a terminated string; like atof on the token, it stops at
  // an embedded NUL.
  const std::string token(b, e);
  return std::strtod(token.c_str(), nullptr);
}

}  // namespace objscan
