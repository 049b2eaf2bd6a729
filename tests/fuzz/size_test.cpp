// Hostile sizes: each input is loaded in a child process (the load probe) so
// that its peak memory can be read from rusage, and loaded again under
// valgrind's cachegrind, which counts the instructions it runs: the work of
// a load is judged by that count, which a busy machine does not change as it
// changes CPU seconds. Inputs are made at test time and removed afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "scratch_dir.h"

namespace {

struct ProbeRun {
  bool exited = false;
  int status = -1;
  long max_rss_kb = 0;
  long long instructions = -1;  // counted runs only
  std::string err;              // the probe's summary and any diagnostics
  std::string out;              // the readers' messages
};

std::string Slurp(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string s(limit, '\0');
  in.read(&s[0], static_cast<std::streamsize>(limit));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

bool HaveValgrind() { return access(PLEXA_VALGRIND, X_OK) == 0; }

// Runs the probe on one file (and the further arguments more) and collects
// what the kernel says about it; counted, under cachegrind, which adds the
// instructions the whole process ran (and says nothing of its memory). With
// address_space, the probe's address space is held to that many bytes.
ProbeRun Probe(const ScratchDir& tmp, const std::string& kind, const std::string& file,
               bool counted = false, const std::vector<std::string>& more = {},
               rlim_t address_space = RLIM_INFINITY) {
  const std::string out = tmp.Path("probe.out");
  const std::string err = tmp.Path("probe.err");
  const std::string log = tmp.Path("cachegrind.log");
  std::vector<std::string> args;
  if (counted)
    args = {PLEXA_VALGRIND, "--tool=cachegrind", "--cache-sim=no",
            "--cachegrind-out-file=/dev/null", "--log-file=" + log};
  args.insert(args.end(), {PLEXA_LOAD_PROBE, kind, file});
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    const rlimit limit = {address_space, address_space};
    if (address_space != RLIM_INFINITY) setrlimit(RLIMIT_AS, &limit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProbeRun r;
  int status = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.max_rss_kb = ru.ru_maxrss;
  r.err = Slurp(err, 4096);
  r.out = Slurp(out, 4096);
  if (counted) {
    // "==123== I   refs:      112,105,340"
    std::smatch m;
    const std::string summary = Slurp(log, 1 << 16);
    if (std::regex_search(summary, m, std::regex("I +refs: +([0-9,]+)"))) {
      std::string digits = m[1];
      digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
      r.instructions = std::stoll(digits);
    }
  }
  return r;
}

long FileKb(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : -1;
}

// Writes a file piece by piece, so that the test never holds a big input.
class Writer {
 public:
  explicit Writer(const std::string& path) : _f(std::fopen(path.c_str(), "wb")) {}
  ~Writer() {
    if (_f != nullptr) std::fclose(_f);
  }
  void Put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), _f); }
  void Repeat(const std::string& s, std::size_t times) {
    // A block of whole copies of about a megabyte, written as often as it fits.
    const std::size_t per_block = std::max<std::size_t>(1, (std::size_t(1) << 20) / s.size());
    std::string block;
    for (std::size_t i = 0; i < std::min(per_block, times); ++i) block += s;
    for (std::size_t left = times; left > 0;) {
      const std::size_t copies = std::min(per_block, left);
      Put(copies == per_block ? block : block.substr(0, copies * s.size()));
      left -= copies;
    }
  }

 private:
  FILE* _f;
};

// A small multiple of the input, over what an empty load costs.
const long kMemoryFactor = 8;

// The memory is judged at full size. The work is counted at a quarter of it
// and at a part of that quarter (a quarter again, say), which keeps the runs
// under cachegrind to seconds: over an empty load, linear work runs about 4
// times the instructions at the larger size, quadratic work 16 times; the
// limit is twice the linear ratio. Both sizes of the inputs of a hundred
// megabytes are well past what one chunk of the reader or one thread takes.
const std::size_t kCountedPart = 4;

struct Scaled {
  const char* name;
  std::function<void(Writer&, std::size_t)> write;  // writes the input at scale n
  std::size_t n;                                    // full scale
  const char* summary;                              // expected probe summary at full scale
  const char* message;                              // expected start of the readers' output
  std::size_t parts = 4;  // the work is counted at n / 4 and n / 4 / parts
  long memory_factor = kMemoryFactor;
};

void CheckScaled(const Scaled& c) {
  SCOPED_TRACE(c.name);
  ScratchDir tmp("size");
  const std::string empty = tmp.Path("empty.obj");
  { Writer w(empty); }
  const ProbeRun base = Probe(tmp, "obj", empty);
  ASSERT_TRUE(base.exited && base.status == 0) << base.err;

  const std::string small = tmp.Path("small.obj");
  const std::string counted = tmp.Path("counted.obj");
  const std::string big = tmp.Path("m.obj");
  {
    Writer w(small);
    c.write(w, c.n / kCountedPart / c.parts);
  }
  {
    Writer w(counted);
    c.write(w, c.n / kCountedPart);
  }
  {
    Writer w(big);
    c.write(w, c.n);
  }
  const ProbeRun full = Probe(tmp, "obj", big);
  ASSERT_TRUE(full.exited && full.status == 0) << full.status << " " << full.err;
  EXPECT_EQ(full.err, std::string(c.summary) + "\n");
  EXPECT_EQ(full.out.compare(0, std::strlen(c.message), c.message), 0) << full.out.substr(0, 200);

  const long input_kb = FileKb(big);
  std::printf("%s: %ld kB input, peak %ld kB over an empty load\n", c.name, input_kb,
              full.max_rss_kb - base.max_rss_kb);
  EXPECT_LE(full.max_rss_kb - base.max_rss_kb, c.memory_factor * input_kb)
      << "peak " << full.max_rss_kb << " kB for " << input_kb << " kB of input (empty load "
      << base.max_rss_kb << " kB)";

  if (!HaveValgrind()) GTEST_SKIP() << "no " << PLEXA_VALGRIND << ": the work is not counted";
  const ProbeRun none = Probe(tmp, "obj", empty, true);
  const ProbeRun part = Probe(tmp, "obj", small, true);
  const ProbeRun quarter = Probe(tmp, "obj", counted, true);
  for (const ProbeRun* r : {&none, &part, &quarter}) {
    ASSERT_TRUE(r->exited && r->status == 0 && r->instructions > 0) << r->status << " " << r->err;
  }
  const long long part_work = part.instructions - none.instructions;
  const long long quarter_work = quarter.instructions - none.instructions;
  std::printf("%s: %lld instructions over an empty load at 1/%zu, %lld at 1/%zu\n", c.name,
              quarter_work, kCountedPart, part_work, kCountedPart * c.parts);
  EXPECT_LE(quarter_work, 2 * static_cast<long long>(c.parts) * part_work)
      << quarter_work << " instructions at 1/" << kCountedPart << ", " << part_work << " at 1/"
      << kCountedPart * c.parts;
}

const std::size_t kHundredMb = 100u << 20;

TEST(HugeInputs, LinesOfAHundredMegabytesAreReadInBoundedMemory) {
  const Scaled cases[] = {
      {"comment",
       [](Writer& w, std::size_t n) {
         w.Put("#");
         w.Repeat("x", n);
         w.Put("\nv 1 2 3\n");
       },
       kHundredMb, "vertices 1 polygons 0 corners 0 materials 0", ""},
      {"group name",
       [](Writer& w, std::size_t n) {
         w.Put("g ");
         w.Repeat("y", n);
         w.Put("\nv 1 2 3\nv 0 1 0\nv 0 0 1\nf 1 2 3\n");
       },
       kHundredMb, "vertices 3 polygons 1 corners 3 materials 0", ""},
      {"one long number",
       [](Writer& w, std::size_t n) {
         w.Put("v 0.");
         w.Repeat("0", n);
         w.Put("1 2 3\n");
       },
       kHundredMb, "vertices 1 polygons 0 corners 0 materials 0", ""},
      {"unknown keyword",
       [](Writer& w, std::size_t n) {
         w.Put("k");
         w.Repeat("k", n);
         w.Put(" 1\nv 1 2 3\n");
       },
       kHundredMb, "vertices 1 polygons 0 corners 0 materials 0", "Ignored 1 'kkkk"},
  };
  for (const Scaled& c : cases) CheckScaled(c);
}

// A line past 256 MiB is skipped, not held: a line of text of 2 GiB (a
// sparse file whose hole the probe reads as text) peaked at twice its size.
// What the reading still holds is at most the 256 MiB it reads before the
// line is known to be longer, and its growth.
TEST(HugeInputs, ALineOfTwoGigabytesIsSkippedNotHeld) {
  ScratchDir tmp("size");
  const std::string empty = tmp.Path("empty.obj");
  { Writer w(empty); }
  const ProbeRun base = Probe(tmp, "sparse", empty);
  ASSERT_TRUE(base.exited && base.status == 0) << base.err;
  const std::string path = tmp.Path("line.obj");
  const off_t line = off_t(2) << 30;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "g ", 2, 0), 2);
    ASSERT_EQ(pwrite(fd, "\nv 0 0 0\n", 9, line), 9);
    close(fd);
  }
  const ProbeRun r = Probe(tmp, "sparse", path);
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
  EXPECT_EQ(r.err, "vertices 1 polygons 0 corners 0 materials 0\n");
  EXPECT_EQ(r.out, "Skipped line 1: longer than 256 MiB\n");
  const long line_kb = static_cast<long>(line / 1024);
  std::printf("a line of %ld kB: peak %ld kB over an empty load\n", line_kb,
              r.max_rss_kb - base.max_rss_kb);
  EXPECT_LE(r.max_rss_kb - base.max_rss_kb, line_kb / 4) << "peak " << r.max_rss_kb << " kB";
}

// Short tokens in great numbers: a reader that keeps one string per token
// needs over 20 times the input (FINDINGS.md, 3).
// The messages about faces that name no vertex keep what they echo, not the
// text around them: neither a hundred megabytes of lines before the first
// vertex (each chunk's text was kept while no vertex had been read) nor a
// face naming no vertex every thousand lines (each such chunk's text was
// kept) costs an eighth of the model's size over the model as it reads
// without keeping any: the lines after the first vertex, no bad faces.
TEST(HugeInputs, MessagesKeepNoTextOfTheModel) {
  ScratchDir tmp("size");
  struct Case {
    const char* name;
    const char* summary;
    const char* message;
    std::function<void(Writer&, bool)> write;  // the model, or (false) the one to judge it by
  } cases[] = {
      {"lines before the first vertex", "vertices 3 polygons 1 corners 3 materials 0",
       "Ignored 4793490 'vn' lines, the first on line 1 (-n draws them)\n",
       [](Writer& w, bool model) {
         const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
         if (!model) w.Put(triangle);
         w.Repeat("vn 0.577 0.577 0.577\n", 4793490);
         if (model) w.Put(triangle);
       }},
      {"a face naming no vertex every thousand lines",
       "vertices 100000 polygons 3999996 corners 11999988 materials 0",
       "Skipped face on line 101000: vertex index '0' names no vertex\n",
       [](Writer& w, bool model) {
         for (int i = 0; i < 100000; ++i)
           w.Put("v " + std::to_string(i % 7) + " " + std::to_string(i % 5) + " 0\n");
         std::string block;
         for (int i = 1; i < 1000; ++i)
           block += "f " + std::to_string(i) + " " + std::to_string(i + 1000) + " " +
                    std::to_string(i + 2000) + "\n";
         block += model ? "f 1 2 0\n" : "f 1 2 3\n";
         w.Repeat(block, 4004);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string with = tmp.Path("with.obj");
    const std::string without = tmp.Path("without.obj");
    {
      Writer w(with);
      c.write(w, true);
    }
    {
      Writer w(without);
      c.write(w, false);
    }
    const ProbeRun base = Probe(tmp, "obj", without);
    const ProbeRun full = Probe(tmp, "obj", with);
    ASSERT_TRUE(base.exited && base.status == 0) << base.err;
    ASSERT_TRUE(full.exited && full.status == 0) << full.status << " " << full.err;
    EXPECT_EQ(full.err, std::string(c.summary) + "\n");
    EXPECT_EQ(full.out.compare(0, std::strlen(c.message), c.message), 0) << full.out.substr(0, 200);
    const long input_kb = FileKb(with);
    std::printf("%s: %ld kB input, peak %ld kB over the model read without keeping\n", c.name,
                input_kb, full.max_rss_kb - base.max_rss_kb);
    EXPECT_LE(full.max_rss_kb - base.max_rss_kb, input_kb / 8)
        << "peak " << full.max_rss_kb << " kB, read without keeping " << base.max_rss_kb << " kB";
  }
}

TEST(HugeInputs, ManyShortTokensAreReadInBoundedMemory) {
  const Scaled cases[] = {
      {"vertex with values past the third",
       [](Writer& w, std::size_t n) {
         w.Put("v 1 2 3");
         w.Repeat(" 4", n / 2);
         w.Put("\n");
       },
       kHundredMb, "vertices 1 polygons 0 corners 0 materials 0", ""},
      {"one vertex named again and again",
       [](Writer& w, std::size_t n) {
         w.Put("v 0 0 0\nf");
         w.Repeat(" 1", n);
         w.Put("\n");
       },
       1000000, "vertices 1 polygons 1 corners 1000000 materials 0", ""},
      {"a line naming one vertex again and again",
       [](Writer& w, std::size_t n) {
         w.Put("v 0 0 0\nl");
         w.Repeat(" 1", n);
         w.Put("\n");
       },
       1000000, "vertices 1 polygons 0 corners 0 materials 0", ""},
      {"one point a line",
       [](Writer& w, std::size_t n) {
         w.Put("v 0 0 0\n");
         w.Repeat("p 1\n", n);
       },
       1000000, "vertices 1 polygons 0 corners 0 materials 0", ""},
  };
  for (const Scaled& c : cases) CheckScaled(c);
}

TEST(HugeInputs, FaceOfAMillionCorners) {
  const Scaled cases[] = {
      {"distinct vertices",
       [](Writer& w, std::size_t n) {
         for (std::size_t i = 0; i < n; ++i)
           w.Put("v " + std::to_string(i % 7) + " " + std::to_string(i % 5) + " 0\n");
         std::string f = "f";
         for (std::size_t i = 1; i <= n; ++i) f += " " + std::to_string(i);
         w.Put(f + "\n");
       },
       1000000, "vertices 1000000 polygons 1 corners 1000000 materials 0", ""},
  };
  for (const Scaled& c : cases) CheckScaled(c);
}

TEST(HugeInputs, ModelNamedAsItsOwnLibrary) {
  // Read once as a model and once as a library: v and f lines mean nothing
  // to the library reader, newmtl and Kd nothing to the model reader.
  const Scaled cases[] = {
      {"self library",
       [](Writer& w, std::size_t n) {
         w.Put("mtllib m.obj\nnewmtl m\nKd 1 0 0\nusemtl m\n");
         for (std::size_t i = 0; i < n; ++i) w.Put("v 1 2 3\nv 3 1 2\nv 2 3 1\nf -3 -2 -1\n");
       },
       400000, "vertices 1200000 polygons 400000 corners 1200000 materials 1",
       "Ignored 1 'newmtl' line, the first on line 2\nIgnored 1 'Kd' line, the first on line 3\n"},
  };
  for (const Scaled& c : cases) CheckScaled(c);
}

// Every mtllib line names the model again: n names of a library of m
// materials must not give n * m materials (FINDINGS.md, 2; to be turned on
// with the fix, a library file read once however often it is named).
TEST(HugeInputs, ModelNamingItselfOnEveryLine) {
  const Scaled cases[] = {
      {"self library named again and again",
       [](Writer& w, std::size_t n) {
         w.Repeat("newmtl a\n", 100);
         w.Repeat("mtllib m.obj\n", n);
       },
       40000, "vertices 0 polygons 0 corners 0 materials 100",
       "Ignored 100 'newmtl' lines, the first on line 1\n"},
  };
  for (const Scaled& c : cases) CheckScaled(c);
}

// n materials chosen by n usemtl lines: finding a material by name must not
// cost a walk over all of them (FINDINGS.md, 6; to be turned on with the
// fix). Judged against the same materials and faces under one usemtl line:
// a lookup by name costs the same either way, a walk n times more.
TEST(HugeInputs, UsemtlAmongManyMaterials) {
  ScratchDir tmp("size");
  const std::size_t n = 64000;
  // Names of one length, so that telling two apart costs a compare.
  auto name = [](std::size_t i) { return "m" + std::to_string(1000000 + i); };
  auto write = [&](const std::string& path, bool usemtl_per_face) {
    Writer w(path);
    w.Put("mtllib " + path.substr(path.rfind('/') + 1) + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\n");
    for (std::size_t i = 0; i < n; ++i) w.Put("newmtl " + name(i) + "\nKd 0.5 0.5 0.5\n");
    if (!usemtl_per_face) w.Put("usemtl " + name(0) + "\n");
    for (std::size_t i = 0; i < n; ++i)
      w.Put((usemtl_per_face ? "usemtl " + name(n - 1 - i) + "\n" : std::string("g x\n")) +
            "f 1 2 3\n");
  };
  write(tmp.Path("many.obj"), true);
  write(tmp.Path("one.obj"), false);
  if (!HaveValgrind()) GTEST_SKIP() << "no " << PLEXA_VALGRIND << ": the work is not counted";
  const std::string empty = tmp.Path("empty.obj");
  { Writer w(empty); }
  const ProbeRun none = Probe(tmp, "obj", empty, true);
  const ProbeRun many = Probe(tmp, "obj", tmp.Path("many.obj"), true);
  const ProbeRun one = Probe(tmp, "obj", tmp.Path("one.obj"), true);
  ASSERT_TRUE(none.exited && none.status == 0 && none.instructions > 0) << none.err;
  ASSERT_TRUE(many.exited && many.status == 0 && many.instructions > 0) << many.err;
  ASSERT_TRUE(one.exited && one.status == 0 && one.instructions > 0) << one.err;
  EXPECT_EQ(many.err, "vertices 3 polygons 64000 corners 192000 materials 64000\n");
  const long long many_work = many.instructions - none.instructions;
  const long long one_work = one.instructions - none.instructions;
  std::printf("usemtl per face: %lld instructions over an empty load, one usemtl: %lld\n",
              many_work, one_work);
  EXPECT_LE(many_work, 3 * one_work) << many_work << " instructions against " << one_work;
}

// Work over an empty load, counted: the instructions of the probe on
// `arg` less those of its empty case.
long long WorkOf(const ScratchDir& tmp, const std::string& kind, const std::string& arg,
                 const std::string& empty, const std::string& want_err) {
  const ProbeRun none = Probe(tmp, kind, empty, true);
  const ProbeRun run = Probe(tmp, kind, arg, true);
  EXPECT_TRUE(none.exited && none.status == 0 && none.instructions > 0) << none.err;
  EXPECT_TRUE(run.exited && run.status == 0 && run.instructions > 0) << run.err;
  EXPECT_EQ(run.err.substr(run.err.find_last_of('\n', run.err.size() - 2) + 1), want_err);
  return run.instructions - none.instructions;
}

// Naming a library again costs the same however many materials it has (each
// naming once re-indexed the whole library: 10^5 namings of 10^4 materials
// took 20 s): ten times the materials, far less than ten times the work.
TEST(HugeInputs, NamingALibraryAgainWhateverItsSize) {
  if (!HaveValgrind()) GTEST_SKIP() << "no " << PLEXA_VALGRIND << ": the work is not counted";
  ScratchDir tmp("size");
  const std::size_t namings = 20000;
  auto write = [&](const std::string& name, std::size_t materials) {
    {
      Writer w(tmp.Path(name + ".mtl"));
      for (std::size_t i = 0; i < materials; ++i) w.Put("newmtl m" + std::to_string(i) + "\n");
    }
    Writer w(tmp.Path(name + ".obj"));
    w.Put("v 0 0 0\n");
    w.Repeat("mtllib " + name + ".mtl\n", namings);
    w.Put("usemtl m1\nf 1 1 1\n");
    return tmp.Path(name + ".obj");
  };
  const std::string small = write("small", 1000);
  const std::string large = write("large", 10000);
  const std::string empty = tmp.Path("empty.obj");
  { Writer w(empty); }
  const long long small_work =
      WorkOf(tmp, "obj", small, empty, "vertices 1 polygons 1 corners 3 materials 1000\n");
  const long long large_work =
      WorkOf(tmp, "obj", large, empty, "vertices 1 polygons 1 corners 3 materials 10000\n");
  std::printf("%zu namings of 1000 materials: %lld instructions, of 10000: %lld\n", namings,
              small_work, large_work);
  EXPECT_LE(large_work, 3 * small_work) << large_work << " instructions against " << small_work;
}

// Materials naming missing textures: the work grows with their number, not
// its square (the loaded textures were searched one by one: 8.5 s for 10^5).
TEST(HugeInputs, ManyMissingTexturesCostWhatTheyNumber) {
  if (!HaveValgrind()) GTEST_SKIP() << "no " << PLEXA_VALGRIND << ": the work is not counted";
  ScratchDir tmp("size");
  const long long small_work = WorkOf(tmp, "missing", "5000", "0", "missing 5000\n");
  const long long large_work = WorkOf(tmp, "missing", "20000", "0", "missing 20000\n");
  std::printf("missing textures: 5000 cost %lld instructions, 20000 %lld\n", small_work,
              large_work);
  // Linear work gives 4 times, quadratic 16.
  EXPECT_LE(large_work, 8 * small_work) << large_work << " instructions against " << small_work;
}

// An 8x8 RGB baseline JPEG from libjpeg's own compressor.
std::vector<unsigned char> SmallJpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  unsigned char row[8 * 3];
  for (int i = 0; i < 24; ++i) row[i] = static_cast<unsigned char>(i * 10);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<unsigned char> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// Rewrites the frame header's height and width.
bool DeclareSize(std::vector<unsigned char>* jpeg, unsigned w, unsigned h) {
  for (std::size_t i = 0; i + 9 < jpeg->size(); ++i) {
    if ((*jpeg)[i] != 0xFF || (*jpeg)[i + 1] != 0xC0) continue;
    (*jpeg)[i + 5] = static_cast<unsigned char>(h >> 8);
    (*jpeg)[i + 6] = static_cast<unsigned char>(h & 0xFF);
    (*jpeg)[i + 7] = static_cast<unsigned char>(w >> 8);
    (*jpeg)[i + 8] = static_cast<unsigned char>(w & 0xFF);
    return true;
  }
  return false;
}

TEST(HugeInputs, JpegDeclaringAHugeImageIsRefusedWithoutItsBuffer) {
  ScratchDir tmp("size");
  const std::vector<unsigned char> jpeg = SmallJpeg();
  const std::string small = tmp.Path("small.jpg");
  std::ofstream(small, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  const ProbeRun base = Probe(tmp, "jpeg", small);
  ASSERT_TRUE(base.exited && base.status == 0);
  ASSERT_EQ(base.err, "decoded 8 8 3\n");

  // 65535 is past what libjpeg takes at all; 20000 past any texture limit.
  for (unsigned side : {65535u, 20000u}) {
    SCOPED_TRACE(side);
    std::vector<unsigned char> huge = jpeg;
    ASSERT_TRUE(DeclareSize(&huge, side, side));
    const std::string path = tmp.Path("huge.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), huge.size());
    const ProbeRun r = Probe(tmp, "jpeg", path);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
    const std::string tail = "refused\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // The buffer would be gigabytes; refusing it must cost next to nothing.
    EXPECT_LE(r.max_rss_kb - base.max_rss_kb, 1024)
        << r.max_rss_kb << " kB, small image " << base.max_rss_kb;
  }
}

// 16384 is within every texture limit, so only the file's own size can tell
// that 300 bytes do not hold 16384 x 16384 pixels (FINDINGS.md, 4; to be
// turned on with the fix).
TEST(HugeInputs, TinyJpegDeclaringTheLargestTextureIsRefused) {
  ScratchDir tmp("size");
  std::vector<unsigned char> jpeg = SmallJpeg();
  const std::string small = tmp.Path("small.jpg");
  std::ofstream(small, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  const ProbeRun base = Probe(tmp, "jpeg", small);
  ASSERT_TRUE(base.exited && base.status == 0);
  ASSERT_TRUE(DeclareSize(&jpeg, 16384, 16384));
  const std::string path = tmp.Path("forged.jpg");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  const ProbeRun r = Probe(tmp, "jpeg", path);
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
  EXPECT_EQ(r.err, "refused\n");
  EXPECT_LE(r.max_rss_kb - base.max_rss_kb, 1024)
      << r.max_rss_kb << " kB, small image " << base.max_rss_kb;
}

// A model given by a pipe or as a gzip stream is read whole into memory
// that grows by a quarter at a time, without a copy: the peak stays near
// what was given. A buffer that doubled, copying itself, held old and new at
// once: 130 MiB peaked at 1.98 times that.
TEST(HugeInputs, PipesAndGzipStreamsAreReadWithoutDoubling) {
  ScratchDir tmp("size");
  const std::string empty = tmp.Path("empty.obj");
  { Writer w(empty); }
  const ProbeRun base = Probe(tmp, "open", empty);
  ASSERT_TRUE(base.exited && base.status == 0) << base.err;
  // Comments after a vertex: the mesh holds next to nothing of them.
  const std::size_t n = (130u << 20) / 100;
  const auto write = [&](const std::string& path) {
    Writer w(path);
    w.Put("v 1 2 3\n");
    w.Repeat("#" + std::string(98, 'x') + "\n", n);
  };
  const std::string plain = tmp.Path("m.obj");
  write(plain);
  const long input_kb = FileKb(plain);
  const std::string gz = tmp.Path("m.obj.gz");
  {
    gzFile out = gzopen(gz.c_str(), "wb1");
    ASSERT_NE(out, nullptr);
    std::ifstream in(plain, std::ios::binary);
    std::string piece(1 << 20, '\0');
    while (in.read(&piece[0], static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      gzwrite(out, piece.data(), static_cast<unsigned>(in.gcount()));
    gzclose(out);
  }
  const std::string fifo = tmp.Path("pipe.obj");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "pipe" : "gzip");
    pid_t writer = -1;
    if (piped) {
      writer = fork();
      if (writer == 0) {
        write(fifo);  // blocks until the probe opens the other end
        _exit(0);
      }
    }
    const ProbeRun r = Probe(tmp, "open", piped ? fifo : gz);
    if (piped) waitpid(writer, nullptr, 0);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "vertices 1 polygons 0 corners 0 materials 0\n");
    const long peak = r.max_rss_kb - base.max_rss_kb;
    std::printf("%s: %ld kB given, peak %ld kB over an empty load\n", piped ? "pipe" : "gzip",
                input_kb, peak);
    EXPECT_LE(peak, input_kb * 5 / 4) << peak << " kB for " << input_kb << " kB given";
  }
}

// A PNG of side x side RGBA, all zeros: about 1 MB for 1 GiB of pixels.
void WriteZerosPng(const std::string& path, png_uint_32 side) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_strategy(png, Z_RLE);  // as small as level 9 makes it, and fast
  png_write_info(png, info);
  std::vector<png_byte> row(side * 4, 0);
  for (png_uint_32 y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The budget over all textures is checked from each image's header: past
// it, a 1 MB PNG that would cost 1 GiB decoded (and as much in the driver)
// is refused without its pixels.
TEST(HugeInputs, TexturesPastTheBudgetAreRefusedBeforeDecoding) {
  ScratchDir tmp("size");
  const std::string huge = tmp.Path("huge.png");
  WriteZerosPng(huge, 16384);
  std::printf("a 16384 x 16384 RGBA PNG of %ld kB\n", FileKb(huge));
  ASSERT_EQ(std::system(("cp " + huge + " " + tmp.Path("copy.png")).c_str()), 0);
  const ProbeRun base = Probe(tmp, "textures", "2048", false, {tmp.Path("none.png")});
  ASSERT_TRUE(base.exited && base.status == 0) << base.err;
  // Each costs 2048 MiB of the budget.
  const ProbeRun r = Probe(tmp, "textures", "2047", false, {huge, tmp.Path("copy.png")});
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
  EXPECT_EQ(r.err, "textures 2 failed 2\n");
  EXPECT_EQ(r.out, "Failed to load " + huge + ": over the memory budget for textures\n" +
                       "Failed to load " + tmp.Path("copy.png") +
                       ": over the memory budget for textures\n");
  EXPECT_LE(r.max_rss_kb - base.max_rss_kb, 8 * 1024)
      << r.max_rss_kb << " kB, with nothing to load " << base.max_rss_kb;
}

// A texture decoded short of memory (an address-space limit on the probe,
// as ulimit -v sets it) fails to load with its reason, or loads: never a
// signal. The limits run from less than its 256 MiB of pixels to more.
TEST(HugeInputs, TextureDecodingShortOfMemoryFailsWithItsReason) {
  ScratchDir tmp("size");
  const std::string png = tmp.Path("large.png");
  WriteZerosPng(png, 8192);
  const std::string no_memory =
      "Failed to load " + png + ": out of memory (256 MiB for the pixels)\n";
  std::string table;
  bool loaded = false;
  bool failed = false;
  for (const rlim_t mib : {32, 64, 128, 192, 256, 320, 384, 512, 768}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const ProbeRun r = Probe(tmp, "textures", "4096", false, {png}, mib << 20);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
    if (r.err == "textures 1 failed 0\n") {
      EXPECT_EQ(r.out, "");
      loaded = true;
    } else {
      EXPECT_EQ(r.err, "textures 1 failed 1\n");
      EXPECT_EQ(r.out, no_memory);
      failed = true;
    }
    table += " " + std::to_string(mib) + " MiB " + (r.out.empty() ? "loaded" : "no memory") + ",";
  }
  std::printf("8192 x 8192 RGBA PNG:%s\n", table.c_str());
  EXPECT_TRUE(loaded && failed) << table;
}

}  // namespace
