// A model's material libraries when there are many of them, or one named
// many times, or names that are no regular file: bounded output and work,
// and nothing opened that is not a file.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "io-soln.h"
#include "scratch_dir.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t b = 0; b < text.size();) {
    const std::size_t e = text.find('\n', b);
    lines.push_back(text.substr(b, e - b));
    b = e == std::string::npos ? text.size() : e + 1;
  }
  return lines;
}

std::string Missing(int i) { return "missing-" + std::to_string(i) + ".mtl"; }

// Ten failed libraries are named one by one, the rest counted in one line
// after them; a library named again is not counted again.
TEST(ManyLibraries, TenCannotReadLinesThenACount) {
  for (const int n : {1, 10, 11, 100000}) {
    SCOPED_TRACE(n);
    ScratchDir s("libraries");
    std::string obj;
    for (int i = 0; i < n; ++i) obj += "mtllib " + Missing(i) + "\n";
    obj += "mtllib " + Missing(0) + "\nv 0 0 0\nf 1 1 9\n";
    Mesh mesh;
    const std::string out = CaptureStdout([&] { ParseObj(s.Write("m.obj", obj), mesh); });
    const std::vector<std::string> lines = SplitLines(out);
    const int shown = std::min(n, 10);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(shown + (n > 10) + 1));
    for (int i = 0; i < shown; ++i)
      EXPECT_EQ(lines[static_cast<std::size_t>(i)], "Cannot read material library '" + Missing(i) +
                                                        "' named on line " + std::to_string(i + 1) +
                                                        ": No such file or directory");
    if (n > 10) {
      EXPECT_EQ(lines[10],
                "... and " + std::to_string(n - 10) + " more material libraries could not be read");
    }
    // What comes later in the file still follows.
    EXPECT_EQ(lines.back(), "Skipped face on line " + std::to_string(n + 3) +
                                ": vertex index '9' names no vertex");
  }
}

// A library of `materials` materials named on every one of `namings` lines,
// with a usemtl now and then, read into mesh.
void ReadNamedOften(int materials, int namings, Mesh& mesh) {
  ScratchDir s("libraries");
  std::string mtl;
  for (int i = 0; i < materials; ++i) mtl += "newmtl m" + std::to_string(i) + "\n";
  s.Write("lib.mtl", mtl);
  s.Write("other.mtl", "newmtl m0\nnewmtl m1\n");
  std::string obj = "v 0 0 0\nmtllib lib.mtl\nmtllib other.mtl\n";
  for (int i = 0; i < namings; ++i) {
    obj += "mtllib lib.mtl\n";
    if (i % 1000 == 0) obj += "usemtl m1\nf 1 1 1\n";
  }
  obj += "mtllib other.mtl\nusemtl m1\nf 1 1 1\n";
  const std::string path = s.Write("m.obj", obj);
  const std::string out = CaptureStdout([&] { ParseObj(path, mesh, ObjReadOptions{1, 0}); });
  EXPECT_EQ(out, "");
}

// A library named again and again, small or large, keeps winning for the
// names it defines until another is named (what the namings cost is
// counted in size_test).
TEST(ManyLibraries, NamingALibraryAgainAndAgain) {
  const int namings = 100000;
  Mesh small;
  Mesh large;
  ReadNamedOften(1000, namings, small);
  ReadNamedOften(10000, namings, large);
  for (const Mesh* mesh : {&small, &large}) {
    const int lib_m1 = 1;
    const int other_m1 = mesh->num_materials() - 1;
    std::vector<int> used;
    for (std::size_t i = 0; i < mesh->polygons().size(); ++i)
      used.push_back(mesh->polygon2material(static_cast<int>(i)));
    std::vector<int> want(namings / 1000, lib_m1);
    want.push_back(other_m1);
    EXPECT_EQ(used, want);
  }
}

// A library named again wins for the names it defines, the others keep
// theirs; what the mesh held before is found when no library has the name.
TEST(ManyLibraries, TheLatestNamingWinsNameByName) {
  struct Case {
    std::string obj;
    std::vector<int> materials;
  } cases[] = {
      {"mtllib a.mtl\nmtllib b.mtl\nmtllib a.mtl\nusemtl red\nf 1 1 1\nusemtl blue\nf 1 1 1\n"
       "usemtl old\nf 1 1 1\nmtllib b.mtl\nusemtl red\nf 1 1 1\nusemtl green\nf 1 1 1\n",
       {4, 6, 0, 5, 3}},
      {"usemtl red\nf 1 1 1\nmtllib a.mtl\nusemtl red\nf 1 1 1\nmtllib b.mtl\nusemtl red\nf 1 "
       "1 1\nmtllib ./a.mtl\nusemtl red\nf 1 1 1\n",
       {1, 4, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    ScratchDir s("libraries");
    // a: 2 red, 3 green, 4 red (the one a gives); b: 5 red, 6 blue.
    s.Write("a.mtl", "newmtl red\nnewmtl green\nnewmtl red\n");
    s.Write("b.mtl", "newmtl red\nnewmtl blue\n");
    Mesh mesh;
    mesh.new_material(0, "old");
    mesh.new_material(1, "red");
    const std::string out =
        CaptureStdout([&] { ParseObj(s.Write("m.obj", "v 0 0 0\n" + c.obj), mesh); });
    EXPECT_EQ(out, "");
    std::vector<int> used;
    for (std::size_t i = 0; i < mesh.polygons().size(); ++i)
      used.push_back(mesh.polygon2material(static_cast<int>(i)));
    EXPECT_EQ(used, c.materials);
  }
}

// What the process opened at each path since the watch was set.
class OpenWatch {
 public:
  OpenWatch() : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { close(_fd); }
  bool Watch(const std::string& path) { return inotify_add_watch(_fd, path.c_str(), IN_OPEN) >= 0; }
  // inotify queues an event within the open call itself, so after the
  // reading returns, there is one when anything was opened.
  bool AnyOpened() const {
    char events[4096];
    return read(_fd, events, sizeof events) > 0;
  }

 private:
  int _fd;
};

// A library file is opened once, however often and under whatever names
// the model names it: read, or refused as no text.
TEST(LibraryFiles, EachIsOpenedOnce) {
  struct Case {
    const char* text;
    const char* refusal;  // for each spelling; "" when read
  } cases[] = {{"newmtl red\n", ""}, {"\x89PNG\r\n\x1a\n", ": not an MTL text file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir s("libraries");
    const std::string path = s.Write("lib.mtl", c.text);
    std::string obj;
    for (int i = 0; i < 100; ++i) obj += i % 2 ? "mtllib ./lib.mtl\n" : "mtllib lib.mtl\n";
    const std::string model = s.Write("m.obj", obj + "usemtl red\nv 0 0 0\nf 1 1 1\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes between the opens keep inotify from folding them into one.
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    ObjReadOptions options;
    options.text_libraries_only = true;
    Mesh mesh;
    const std::string out = CaptureStdout([&] { ParseObj(model, mesh, options); });
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
      for (char* e = events; e < events + got;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(e);
        opens += (event->mask & IN_OPEN) != 0;
        e += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
    if (*c.refusal == '\0') {
      EXPECT_EQ(out, "");
      EXPECT_EQ(mesh.num_materials(), 1);
      EXPECT_EQ(mesh.polygon2material(0), 0);
    } else {
      EXPECT_EQ(out, std::string("Cannot read material library 'lib.mtl' named on line 1") +
                         c.refusal + "\nCannot read material library './lib.mtl' named on line 2" +
                         c.refusal + "\n");
    }
  }
}

// A FIFO (with no writer: a blocking open would wait forever) or a device
// named as a library is refused without being opened.
TEST(LibraryFiles, FifosAndDevicesAreRefusedUnopened) {
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"fifo.mtl", S_IFIFO | 0600}, {"null.mtl", S_IFCHR | 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir s("libraries");
    const std::string path = s.Path(c.name);
    if (mknod(path.c_str(), c.mode, makedev(1, 3)) != 0) {
      // Only root makes devices; the device row needs it.
      ASSERT_TRUE(S_ISCHR(c.mode)) << std::strerror(errno);
      ASSERT_EQ(errno, EPERM);
      continue;
    }
    OpenWatch watch;
    ASSERT_TRUE(watch.Watch(path));
    const std::string model = s.Write("m.obj", std::string("mtllib ") + c.name + "\nv 0 0 0\n");
    Mesh mesh;
    EXPECT_EQ(CaptureStdout([&] { ParseObj(model, mesh); }),
              std::string("Cannot read material library '") + c.name +
                  "' named on line 1: not a regular file\n");
    EXPECT_FALSE(watch.AnyOpened());
    // As the model, a device is refused unopened too.
    if (S_ISCHR(c.mode)) {
      errno = 0;
      EXPECT_EQ(ParseObj(path, mesh), ReadResult::kReadError);
      EXPECT_EQ(errno, ENXIO);
      EXPECT_FALSE(watch.AnyOpened());
    }
  }
}

}  // namespace
