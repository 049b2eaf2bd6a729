// Opening a model as the viewer does: what its first bytes say, gzip
// streams decompressed and bounded, and libraries that are no text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "io-soln.h"
#include "model-file.h"
#include "scratch_dir.h"

namespace {

// text as one gzip member, as gzip(1) writes it.
std::string Gzip(const std::string& text) {
  z_stream zs;
  // A zeroed stream leaves zalloc, zfree and opaque null, which makes zlib use its own allocator.
  std::memset(&zs, 0, sizeof zs);
  // Adding 16 to the window bits makes deflate write a gzip header and trailer instead of zlib's
  // own.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // The bound is asked for after deflateInit2, since it depends on the stream's settings. With
  // that much room one call with Z_FINISH takes in the whole text, so a result other than
  // Z_STREAM_END is a failure and aborts.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  // The buffer was sized for the worst case; cutting it to total_out drops the unused tail, which
  // would otherwise read as bytes after the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string AsString(const ByteBuffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A pipe that holds bytes (at most 64 KiB, what a pipe buffers) and then
// ends; its read end.
int PipeOf(const std::string& bytes) {
  int fds[2];
  // All the bytes go in before anyone reads, so a text larger than the pipe's buffer would block
  // here for ever. Callers with compressed data of unsure size assert the limit of 65536 first.
  if (pipe(fds) != 0 ||
      write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  // With the write end closed, a reader gets the end of input after the last byte instead of
  // waiting for more. The caller closes the returned read end.
  close(fds[1]);
  return fds[0];
}

// Three vertices and one face in 32 bytes, with no material named; tests that need a library put
// their mtllib and usemtl lines in front.
const std::string kModel = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

TEST(FirstBytes, SignaturesGzipNulAndText) {
  // A NUL inside a plain literal would end the string when it is converted to std::string, so the
  // rows join this one in where they need it.
  const std::string nul(1, '\0');
  struct Case {
    // The xz rows break their literal after \xFD because a hex escape takes in all hex digits that
    // follow, and the 7 would become part of it. The two long rows sit on either side of the
    // limit: 4095 letters put the NUL at offset 4095, the last byte looked at, and 4096 letters
    // put it just past.
    std::string bytes;
    Contents contents;
    const char* looks_like;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0" + nul + "\x10JFIF", Contents::kNotText, "a JPEG image"},
      {"\x89PNG\r\n\x1A\n", Contents::kNotText, "a PNG image"},
      {"PK\x03\x04"
       "mtl",
       Contents::kNotText, "a zip archive"},
      {"BZh91AY&SY", Contents::kNotText, "bzip2 data"},
      {"\xFD"
       "7zXZ" +
           nul + nul,
       Contents::kNotText, "xz data"},
      {"\x28\xB5\x2F\xFD\x20", Contents::kNotText, "zstd data"},
      {"\xFF\xFEv" + nul + " " + nul, Contents::kNotText, "UTF-16 text"},
      {"\xFE\xFF" + nul + "v" + nul + " ", Contents::kNotText, "UTF-16 text"},
      {"\x1F\x8B\x08" + nul, Contents::kGzip, nullptr},
      // A NUL byte anywhere in the first 4096 bytes, and only there.
      {nul + "v 1 2 3\n", Contents::kNotText, nullptr},
      {std::string(4095, 'v') + nul, Contents::kNotText, nullptr},
      {std::string(4096, 'v') + nul, Contents::kText, nullptr},
      // Text, and signatures cut short or found later.
      {kModel, Contents::kText, nullptr},
      {"\xEF\xBB\xBFv 1 2 3\r\n", Contents::kText, nullptr},
      {"", Contents::kText, nullptr},
      {"\xFF", Contents::kText, nullptr},
      {"\x1F", Contents::kText, nullptr},
      {"PK\x03", Contents::kText, nullptr},
      {"\xFD"
       "7zXZ",
       Contents::kText, nullptr},
      {"BZ", Contents::kText, nullptr},
      {"# \xFF\xD8\xFF\n", Contents::kText, nullptr},
  };
  for (const Case& c : cases) {
    // PrintToString escapes bytes that cannot be printed, so a failing row can be told from the
    // trace.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const FirstBytes first = LookAtFirstBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(first.contents, c.contents);
    // EXPECT_STREQ takes null pointers, and null equals only null: rows without a known signature
    // require that no guess is given at all.
    EXPECT_STREQ(first.looks_like, c.looks_like);
  }
}

TEST(Gunzip, ReadsMembersFromMemoryAPipeOrBoth) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "v " + std::to_string(i) + " 0.5 -1\n";
  // The empty text makes a first member that yields nothing, after which the second must still be
  // read.
  const std::string texts[] = {kModel, big, ""};
  for (const std::string& text : texts) {
    // Two members one after another read as their texts joined.
    const std::string gz = Gzip(text) + Gzip("f 1 2 3\n");
    const std::string want = text + "f 1 2 3\n";
    ASSERT_LE(gz.size(), 65536u);
    // The compressed bytes are split between memory and pipe: all in memory, none, a single byte,
    // which parts the two bytes of the gzip signature, and half.
    for (const std::size_t in_memory : {gz.size(), std::size_t{0}, std::size_t{1}, gz.size() / 2}) {
      SCOPED_TRACE(testing::Message() << text.size() << " bytes, " << in_memory << " in memory");
      // When everything is in memory there is no descriptor to go on with, and -1 says so.
      const int fd = in_memory < gz.size() ? PipeOf(gz.substr(in_memory)) : -1;
      // The cap is exactly the length of the joined texts, so reaching it without passing it must
      // still count as whole.
      const WholeBytes whole = Gunzip(gz.data(), in_memory, fd, want.size());
      if (fd >= 0) close(fd);
      EXPECT_EQ(whole.how, WholeEnd::kWhole);
      EXPECT_EQ(AsString(whole.bytes), want);
    }
  }
}

TEST(Gunzip, BoundedCorruptAndCut) {
  // A bomb: 8 MiB of text in a few kilobytes.
  const std::string bomb_text(8 << 20, 'v');
  const std::string bomb = Gzip(bomb_text);
  ASSERT_LT(bomb.size(), 65536u);
  const std::string gz = Gzip(kModel);
  std::string flipped = gz;
  // XOR with a mask that is not zero changes the byte whatever it was, so the row does not depend
  // on how zlib packed the text.
  flipped[gz.size() / 2] ^= 0x55;
  std::string bad_length = gz;
  // The last four bytes hold the length, lowest byte first. Flipping the lowest bit of the last
  // one adds 16777216, so 32 becomes 16777248 while the data and its checksum stay right.
  bad_length[gz.size() - 1] ^= 1;  // the trailer's length of the text
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max_bytes;
    WholeEnd how;
  } cases[] = {
      {"a bomb over the cap", bomb, 1 << 16, WholeEnd::kTooBig},
      {"a bomb at the cap", bomb, bomb_text.size(), WholeEnd::kWhole},
      {"one byte over", gz, kModel.size() - 1, WholeEnd::kTooBig},
      {"nothing allowed", gz, 0, WholeEnd::kTooBig},
      {"a flipped byte", flipped, 1 << 20, WholeEnd::kCorrupt},
      {"a wrong length", bad_length, 1 << 20, WholeEnd::kCorrupt},
      {"cut in the header", gz.substr(0, 5), 1 << 20, WholeEnd::kCorrupt},
      {"cut in the data", gz.substr(0, gz.size() / 2), 1 << 20, WholeEnd::kCorrupt},
      {"cut in the trailer", gz.substr(0, gz.size() - 1), 1 << 20, WholeEnd::kCorrupt},
      {"bytes after the stream", gz + "v 1 1 1\n", 1 << 20, WholeEnd::kCorrupt},
      {"NUL bytes after the stream", gz + std::string(8, '\0'), 1 << 20, WholeEnd::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read from a pipe, so that every cut is seen where the input ends.
    const int fd = PipeOf(c.bytes);
    // Nothing is in memory here, so even the header comes through the descriptor.
    const WholeBytes whole = Gunzip(nullptr, 0, fd, c.max_bytes);
    close(fd);
    EXPECT_EQ(whole.how, c.how);
    // One byte past the cap is enough to know that a text is too big. The bomb capped at 65536 may
    // thus give at most 65537 of its 8388608 bytes.
    EXPECT_LE(whole.bytes.size(), c.max_bytes + 1);
    if (c.how == WholeEnd::kWhole) {
      // The one row that ends whole is the bomb at its cap, hence the fixed size; another whole
      // row with a different text would need a size of its own.
      EXPECT_EQ(whole.bytes.size(), bomb_text.size());
    }
  }
}

TEST(ReadWhole, ReadsToTheCap) {
  // Both sides of the limit for the 32 bytes of kModel: a cap of 32 is whole, 31 is too big.
  // SIZE_MAX has no room for one byte more, as adding 1 wraps to 0, and must still read the whole
  // text.
  const struct {
    std::size_t max_bytes;
    WholeEnd how;
  } cases[] = {{kModel.size(), WholeEnd::kWhole},
               {SIZE_MAX, WholeEnd::kWhole},
               {kModel.size() - 1, WholeEnd::kTooBig},
               {0, WholeEnd::kTooBig}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    const int fd = PipeOf(kModel);
    const WholeBytes whole = ReadWhole(fd, c.max_bytes);
    close(fd);
    EXPECT_EQ(whole.how, c.how);
    if (c.how == WholeEnd::kWhole) {
      EXPECT_EQ(AsString(whole.bytes), kModel);
    }
  }
}

// A pipe that gives more than its buffer holds, read through many growths
// of the text: every byte as given, or to one past the cap.
TEST(ReadWhole, LongPipesWholeOrToTheCap) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer of a pipe read to its cap
  for (const std::size_t size : {65535u, 65536u, 65537u, 81921u, 1u << 20, (5u << 20) + 3}) {
    std::string text(size, '\0');
    // 7919 leaves 15 when divided by 26, so the letters run a, p, e, t and pass through all 26
    // before repeating. A block lost, doubled or moved while the text grows shows up unless its
    // length is a multiple of 26.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7919 % 26);
    for (const std::size_t max_bytes : {size, size - 1, std::size_t{SIZE_MAX}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, at most " << max_bytes);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // The writer needs its own thread: once the pipe is full, write blocks until the reader
      // takes something out, and on one thread neither would go on.
      std::thread writer([&] {
        for (std::size_t at = 0; at < size;) {
          const ssize_t n = write(fds[1], text.data() + at, size - at);
          // With SIGPIPE ignored, writing to a pipe whose read end is closed returns -1 instead of
          // ending the process, and the loop stops here.
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        close(fds[1]);
      });
      const WholeBytes whole = ReadWhole(fds[0], max_bytes);
      // The read end is closed before the join. A writer still blocked on a full pipe is released
      // by that close, and joining first would wait for it without end.
      close(fds[0]);
      writer.join();
      if (max_bytes >= size) {
        EXPECT_EQ(whole.how, WholeEnd::kWhole);
        // Comparing inside EXPECT_TRUE keeps texts of up to 5 MiB out of a failure message.
        EXPECT_TRUE(AsString(whole.bytes) == text);
      } else {
        EXPECT_EQ(whole.how, WholeEnd::kTooBig);
        // For a cap of size - 1, one past the cap is the whole text, so the result is too big and
        // yet holds all the bytes.
        EXPECT_TRUE(AsString(whole.bytes) == text.substr(0, max_bytes + 1));
      }
    }
  }
}

// Files and pipes as the viewer opens them: the message that refuses one,
// or what the reader is given.
TEST(OpenModelFile, RefusesOrGivesTheText) {
  ScratchDir s("model-file");
  // The explicit length keeps the NUL bytes, the last one included, which a conversion from a
  // plain literal would cut off.
  const std::string jpeg_head = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
  const std::string bomb = Gzip(std::string(1 << 20, '\n'));
  std::string corrupt = Gzip(kModel);
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::size_t cap = 1 << 16;
  struct Case {
    const char* name;
    // A row given as a bare literal ends at its first NUL: the UTF-16 row holds just FF FE and v,
    // which is enough for its signature. The file packed twice is unpacked once, and what comes
    // out is gzip data again, so it is refused as no text.
    std::string bytes;
    std::string message;  // after "'PATH' "; "" when opened
    // Holds for the row read from a named file, since a pipe's text is in memory either way. Rows
    // with a message never get as far as this check.
    bool in_memory;
  } cases[] = {
      {"photo.obj", jpeg_head, "is not an OBJ text file (it looks like a JPEG image)", false},
      {"nul.obj", kModel + std::string(1, '\0'), "is not an OBJ text file", false},
      {"utf16.obj", "\xFF\xFEv\0", "is not an OBJ text file (it looks like UTF-16 text)", false},
      {"model.obj.gz", Gzip(kModel), "", true},
      {"empty.obj.gz", Gzip(""), "", true},
      {"bomb.obj.gz", bomb, "is too big", false},
      {"corrupt.obj.gz", corrupt, "corrupt gzip data", false},
      {"cut.obj.gz", Gzip(kModel).substr(0, 12), "corrupt gzip data", false},
      {"photo.obj.gz", Gzip(jpeg_head), "is not an OBJ text file (it looks like a JPEG image)",
       false},
      {"twice.obj.gz", Gzip(Gzip(kModel)), "is not an OBJ text file", false},
      {"model.obj", kModel, "", false},
      {"empty.obj", "", "", false},
  };
  for (const Case& c : cases) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (piped ? " from a pipe" : ""));
      const int pipe_fd = piped ? PipeOf(c.bytes) : -1;
      // The pipe is opened by a path that names its descriptor, so pipe_fd has to stay open until
      // OpenModelFile has returned.
      const std::string path =
          piped ? "/dev/fd/" + std::to_string(pipe_fd) : s.Write(c.name, c.bytes);
      ModelFile model;
      const std::string message = OpenModelFile(path.c_str(), cap, &model);
      if (piped) close(pipe_fd);
      if (!c.message.empty()) {
        const bool read_error = c.message == "corrupt gzip data";
        // A failed read is worded "cannot read 'PATH': reason", while a refused content is worded
        // "'PATH' is ...".
        EXPECT_EQ(message,
                  (read_error ? "cannot read '" + path + "': " : "'" + path + "' ") + c.message);
        continue;
      }
      ASSERT_EQ(message, "");
      // A plain text file is left to the reader; the rest is in memory.
      EXPECT_EQ(model.in_memory, c.in_memory || piped);
      EXPECT_EQ(model.libraries_beside, !piped);
      if (model.in_memory) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the name begins with "empty".
        const bool empty = std::string(c.name).rfind("empty", 0) == 0;
        EXPECT_EQ(AsString(model.text), empty ? "" : kModel);
        EXPECT_EQ(model.fd, -1);
      } else {
        ASSERT_GE(model.fd, 0);
        // The first bytes were looked at to judge the file, yet the descriptor must stand at the
        // start, or the reader would miss them. Closing it is left to the caller.
        EXPECT_EQ(lseek(model.fd, 0, SEEK_CUR), 0);
        close(model.fd);
      }
    }
  }
}

// A library that is an image, binary or gzip data is refused where the
// viewer asks for text libraries, and read as text otherwise.
TEST(TextLibraries, RefusedWhenNotText) {
  ScratchDir s("model-file");
  s.Write("photo.mtl", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11));
  // The 21 bytes are 11 for the newmtl line, 9 for the Kd line and the closing NUL, so the library
  // is good text up to its last byte.
  s.Write("nul.mtl", std::string("newmtl nul\nKd 1 0 0\n\0", 21));
  s.Write("packed.mtl", Gzip("newmtl packed\n"));
  s.Write("zip.mtl", "PK\x03\x04\nnewmtl zip\n");
  s.Write("good.mtl", "newmtl good\nKd 0 1 0\n");
  const std::string model =
      s.Write("m.obj",
              "mtllib photo.mtl\nmtllib nul.mtl\n# x\nmtllib packed.mtl\nmtllib zip.mtl\nmtllib "
              "good.mtl\n" +
                  kModel);
  for (const bool text_only : {true, false}) {
    SCOPED_TRACE(text_only);
    ObjReadOptions options;
    options.text_libraries_only = text_only;
    Mesh mesh;
    // Starts as a value the test does not expect, so the check below cannot pass without an
    // assignment from the reader.
    ReadResult result = ReadResult::kNoMemory;
    const std::string out = CaptureStdout([&] { result = ParseObj(model, mesh, options); });
    EXPECT_EQ(result, ReadResult::kRead);
    EXPECT_EQ(mesh.polygons().size(), 1u);
    std::vector<std::string> names;
    for (const Material& m : mesh.materials()) names.push_back(m.name());
    if (text_only) {
      EXPECT_EQ(out,
                "Cannot read material library 'photo.mtl' named on line 1: not an MTL text file\n"
                "Cannot read material library 'nul.mtl' named on line 2: not an MTL text file\n"
                "Cannot read material library 'packed.mtl' named on line 4: not an MTL text file\n"
                "Cannot read material library 'zip.mtl' named on line 5: not an MTL text file\n");
      EXPECT_EQ(names, std::vector<std::string>{"good"});
    } else {
      // Read as text, the image and the gzip data may give anything, so this branch pins down only
      // that nothing is refused as no text and that the materials named in nul.mtl and zip.mtl
      // arrive.
      EXPECT_EQ(out.find("not an MTL text file"), std::string::npos);
      EXPECT_NE(std::find(names.begin(), names.end(), "nul"), names.end());
      EXPECT_NE(std::find(names.begin(), names.end(), "zip"), names.end());
    }
  }
}

// A text in memory finds its libraries beside its name, or in the current
// folder when it came from a pipe.
TEST(ParseObjText, LibrariesBesideTheNameOrHere) {
  ScratchDir s("model-file");
  s.Write("beside-only-7f3.mtl", "newmtl red\nKd 1 0 0\n");
  const std::string text = "mtllib beside-only-7f3.mtl\nusemtl red\n" + kModel;
  // No model is written under this name; the text comes from memory and the name serves to find
  // the folder of its libraries.
  const std::string fn = s.Path("model.obj.gz");
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside);
    Mesh mesh;
    ReadResult result = ReadResult::kNoMemory;
    const std::string out = CaptureStdout([&] {
      result = ParseObjText(text.data(), text.size(), fn, beside, mesh, ObjReadOptions());
    });
    EXPECT_EQ(result, ReadResult::kRead);
    EXPECT_EQ(mesh.vertices().size(), 3u);
    ASSERT_EQ(mesh.polygons().size(), 1u);
    if (beside) {
      EXPECT_EQ(out, "");
      ASSERT_EQ(mesh.num_materials(), 1);
      EXPECT_EQ(mesh.polygon2material(0), 0);
    } else {
      // The library lies in the scratch folder and not in the current one, so it is not found; the
      // face is still read, as the check above requires.
      EXPECT_EQ(out,
                "Cannot read material library 'beside-only-7f3.mtl' named on line 1: No such file "
                "or directory\n");
    }
  }
}

}  // namespace

namespace {

// The model read as the viewer reads it, from the current folder dir.
std::string ReadAsTheViewer(const std::string& name, const std::string& dir, Mesh& mesh) {
  char old[4096];
  // The current folder belongs to the whole process. Its old path is taken first, and a failure
  // aborts, because later tests would otherwise run in the wrong place.
  if (getcwd(old, sizeof old) == nullptr || chdir(dir.c_str()) != 0) std::abort();
  ModelFile model;
  std::string out = OpenModelFile(name.c_str(), 1 << 20, &model);
  // An empty message means that the model was opened. The result is therefore either the refusal
  // or whatever the reader printed, and empty when both steps had nothing to report.
  if (out.empty()) {
    out = CaptureStdout([&] {
      if (model.in_memory) {
        ParseObjText(model.text.data(), model.text.size(), name, model.libraries_beside, mesh,
                     ObjReadOptions());
      } else {
        ParseObj(model.fd, name, mesh, ObjReadOptions());
        close(model.fd);
      }
    });
  }
  // Going back waits until the parsing is done, since the libraries are looked up during it and
  // relative to dir.
  if (chdir(old) != 0) std::abort();
  return out;
}

// A model named by a descriptor (standard input redirected from a file,
// say) finds its libraries in the current folder, not in /dev or /proc,
// whatever the descriptor holds.
TEST(DescriptorNames, LibrariesComeFromTheCurrentFolder) {
  // Model and library lie in different folders, so a lookup beside the file behind the descriptor
  // would fail as surely as one in /dev.
  ScratchDir models("model-file");
  ScratchDir here("model-file");
  here.Write("here-only-5c1.mtl", "newmtl red\n");
  const std::string text = "mtllib here-only-5c1.mtl\nusemtl red\n" + kModel;
  const std::string plain = models.Write("m.obj", text);
  const std::string packed = models.Write("m.obj.gz", Gzip(text));
  const char* const sources[] = {"file", "gzip file", "pipe"};
  const char* const forms[] = {"/dev/stdin", "/dev/fd/", "/proc/self/fd/"};
  // Copying into std::string makes the comparisons below compare text, not pointers.
  for (const std::string source : sources) {
    for (const std::string form : forms) {
      SCOPED_TRACE(form + " from a " + source);
      // Each pair gets a fresh descriptor, because reading uses up a pipe and moves the offset of
      // a file.
      const int fd = source == "pipe" ? PipeOf(text)
                                      : open((source == "file" ? plain : packed).c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      const bool stdin_too = form == "/dev/stdin";
      // Keeps the real standard input, which dup2 replaces for the /dev/stdin form.
      const int saved_stdin = dup(0);
      if (stdin_too && dup2(fd, 0) != 0) std::abort();
      const std::string name = stdin_too ? form : form + std::to_string(fd);
      Mesh mesh;
      const std::string out = ReadAsTheViewer(name, here.dir(), mesh);
      // Standard input is put back and the descriptors closed before any check on the result,
      // because a failing ASSERT leaves the test at once and would skip the clean-up.
      dup2(saved_stdin, 0);
      close(saved_stdin);
      close(fd);
      EXPECT_EQ(out, "");
      ASSERT_EQ(mesh.num_materials(), 1);
      ASSERT_EQ(mesh.polygons().size(), 1u);
      EXPECT_EQ(mesh.polygon2material(0), 0);
    }
  }
}

TEST(DescriptorNames, OnlyDescriptorsAreSuch) {
  // The whole path has to match: a missing number, anything after the number, or a relative path
  // makes it an ordinary name. /dev/zero is a device but names no descriptor.
  const struct {
    const char* path;
    bool descriptor;
  } cases[] = {
      {"/dev/stdin", true},      {"/dev/fd/0", true},        {"/dev/fd/12", true},
      {"/proc/self/fd/3", true}, {"/dev/fd/", false},        {"/dev/fd/3x", false},
      {"/dev/fd/3/", false},     {"models/dev/fd/3", false}, {"/dev/stdin.obj", false},
      {"/proc/self/fd/", false}, {"dev/stdin", false},       {"/dev/zero", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesADescriptor(c.path), c.descriptor) << c.path;
}

}  // namespace
