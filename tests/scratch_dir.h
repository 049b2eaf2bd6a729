#ifndef PLEXA_TESTS_SCRATCH_DIR_H
#define PLEXA_TESTS_SCRATCH_DIR_H

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// A fresh directory under /tmp for the files of one test case, removed with
// all it holds when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = "/tmp/plexa-" + prefix + "-XXXXXX";
    const char* dir = mkdtemp(&pattern[0]);
    _dir = dir ? dir : "/tmp";
  }
  ~ScratchDir() {
    if (_dir != "/tmp") std::system(("rm -rf '" + _dir + "'").c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& dir() const { return _dir; }
  std::string Path(const std::string& name) const { return _dir + "/" + name; }
  // Writes text to the named file, making the folders of its name first,
  // and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    if (name.find('/') != std::string::npos) std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string _dir;
};

// What one call writes to standard output.
template <typename Call>
std::string CaptureStdout(const Call& call) {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  call();
  std::cout.rdbuf(old);
  return out.str();
}

#endif  // PLEXA_TESTS_SCRATCH_DIR_H
