#ifndef PLEXA_TESTS_SCRATCH_DIR_H
#define PLEXA_TESTS_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh directory under base for the files of one test case, removed with
// all it holds when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix, const std::string& base = "/tmp") {
    std::string pattern = base + "/plexa-" + prefix + "-XXXXXX";
    const char* dir = mkdtemp(&pattern[0]);
    if (dir == nullptr) std::abort();  // no place for the test's files
    _dir = dir;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_dir, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& dir() const { return _dir; }
  std::string Path(const std::string& name) const { return _dir + "/" + name; }
  // Writes text to the named file, making the folders of its name first,
  // and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string _dir;
};

#endif  // PLEXA_TESTS_SCRATCH_DIR_H
