// Every allocation of the reading, the normals, the cutting of faces and
// the loading of textures made to fail in turn (alloc_fault.h): each ends in
// its own report of no memory, or comes out as it does with memory to
// spare; nothing aborts, leaks (the sanitizer build checks) or keeps a file
// open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "io-soln.h"
#include "material.h"
#include "mesh-soln.h"
#include "polygon.h"
#include "scratch_dir.h"
#include "texture.h"

namespace {

using alloc_fault::Allocations;
using alloc_fault::FailAllocation;

int OpenFileCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// The allocation to fail in the current run of a sweep (0: none), and
// whether the run got that far. Arm and Disarm go around the code under
// test, so that its setting up and checking never fail.
long long sweep_failing = 0;
bool sweep_reached = false;
long long sweep_last = 0;

void Arm() { FailAllocation(sweep_failing); }

void Disarm() {
  if (sweep_failing > 0 && Allocations() >= sweep_failing) sweep_reached = true;
  FailAllocation(0);
}

// Runs attempt with the 1st, 2nd, ... allocation between its Arm and Disarm
// failing in turn, until a run no longer gets that far; first with none
// failing. PLEXA_FAIL_ALLOCATION=n in the environment runs the n-th alone,
// to follow one run in a debugger. attempt returns what came of it, and
// says whether it met no memory; check compares each other outcome with the
// one with memory to spare. At least min_failed runs are to meet no memory.
template <typename Outcome>
void Sweep(const std::function<Outcome(bool* no_memory)>& attempt,
           const std::function<void(const Outcome&, const Outcome&)>& check, int min_failed) {
  bool no_memory = false;
  sweep_failing = 0;
  const Outcome spare = attempt(&no_memory);
  EXPECT_FALSE(no_memory) << "with no allocation failing";
  int failed_runs = 0;
  const char* only = std::getenv("PLEXA_FAIL_ALLOCATION");
  for (long long n = only != nullptr ? std::atoll(only) : 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    no_memory = false;
    sweep_failing = n;
    sweep_reached = false;
    const Outcome outcome = attempt(&no_memory);
    sweep_failing = 0;
    sweep_last = n;
    if (!sweep_reached) break;
    if (no_memory) {
      ++failed_runs;
    } else {
      check(outcome, spare);  // the failure was made up for: nothing lost
    }
    if (only != nullptr) return;
  }
  std::printf("%d of %lld runs met no memory\n", failed_runs, sweep_last);
  if (only == nullptr) {
    EXPECT_GE(failed_runs, min_failed);
  }
}

// What a reading comes to, with the messages it wrote.
struct Read {
  ReadResult result = ReadResult::kReadError;
  std::string mesh;
  std::string out;
};

std::string Describe(const Mesh& mesh) {
  std::ostringstream s;
  for (const Vec3f& v : mesh.vertices()) s << v[0] << ' ' << v[1] << ' ' << v[2] << ';';
  s << '|';
  for (const Vec3f& v : mesh.texture_vertices()) s << v[0] << ' ' << v[1] << ';';
  s << '|';
  for (const int k : mesh.polygons().entries()) s << k << ' ';
  s << '|';
  for (const int k : mesh.polygons_tex().entries()) s << k << ' ';
  s << '|';
  for (const MaterialRun& r : mesh.material_runs()) s << r.first << ':' << r.material << ' ';
  s << '|';
  for (int i = 0; i < mesh.num_materials(); ++i)
    s << mesh.material(i).name() << '=' << mesh.material(i).texture() << ' ';
  return s.str();
}

class AllocationFailures : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("lib.mtl",
                   "newmtl red\nKd 1 0 0\nnewmtl wood\nmap_Kd -s 1 1 1 wood.png\nnewmtl red\n");
    // Vertices and faces in many chunks; faces of three to eight corners,
    // a concave one among them, with and without texture corners.
    std::string model = "mtllib lib.mtl missing.mtl\n# a comment\n";
    for (int i = 0; i < 40; ++i)
      model += "v " + std::to_string(i % 7) + " " + std::to_string(i / 7) + " " +
               std::to_string(i % 3) + "\nvt 0." + std::to_string(i % 10) + " 0.5\n";
    model += "usemtl wood\nf 1/1 2/2 8/8\nf 2 3 10 9\nvn 0 0 1\nusemtl red\n";
    model += "f 3 4 5 6 13 12 11 10\nf -1/-1 -2/-2 -9/-9\nf 15 16 17 24 23 22\ng part\n";
    model += "unknown statement\nf 20 21 28 27\n";
    plain_ = scratch_.Write("plain.obj", model);
    // Faces that name no vertex, reported with their text.
    bad_ = scratch_.Write("bad.obj", model + "f 1 2 99\nf 1 -77 2\n");
  }

  Read ParseWith(const std::string& path, const ObjReadOptions& options, bool* no_memory) {
    Read r;
    Mesh mesh;
    testing::internal::CaptureStdout();
    Arm();
    r.result = ParseObj(path, mesh, options);
    Disarm();
    const bool failed = r.result == ReadResult::kNoMemory;
    r.out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.result == ReadResult::kRead || failed) << static_cast<int>(r.result);
    *no_memory = failed;
    if (!failed) r.mesh = Describe(mesh);
    return r;
  }

  ScratchDir scratch_{"alloc-fault"};
  std::string plain_, bad_;
};

TEST_F(AllocationFailures, ReadingEndsInNoMemoryOrReadsAll) {
  struct Case {
    const char* name;
    const std::string* path;
    int threads;
  } cases[] = {
      {"one thread", &plain_, 1},
      {"faces naming no vertex, one thread", &bad_, 1},
      {"four threads", &plain_, 4},
  };
  const int files = OpenFileCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjReadOptions options;
    options.threads = c.threads;
    options.chunk_bytes = 64;
    Sweep<Read>([&](bool* no_memory) { return ParseWith(*c.path, options, no_memory); },
                [](const Read& r, const Read& spare) {
                  EXPECT_EQ(r.mesh, spare.mesh);
                  EXPECT_EQ(r.out, spare.out);
                },
                10);
    EXPECT_EQ(OpenFileCount(), files);
  }
}

TEST_F(AllocationFailures, NormalsAndFacesCutEndInBadAllocOrComeOutWhole) {
  Mesh mesh;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ParseObj(plain_, mesh), ReadResult::kRead);
  testing::internal::GetCapturedStdout();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Sweep<std::vector<Vec3f>>(
        [&](bool* no_memory) {
          Mesh m = mesh;
          Arm();
          try {
            m.compute_normals(threads);
          } catch (const std::bad_alloc&) {
            *no_memory = true;
          }
          Disarm();
          return std::vector<Vec3f>(m.normals().begin(), m.normals().end());
        },
        [](const std::vector<Vec3f>& normals, const std::vector<Vec3f>& spare) {
          ASSERT_EQ(normals.size(), spare.size());
          for (std::size_t i = 0; i < normals.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(normals[i][k], spare[i][k]) << i;
        },
        1);
  }

  // A concave face and a convex one of eight corners.
  FlatList<Vec3f> corners;
  const float star[8][2] = {{0, 0}, {2, 1}, {4, 0}, {3, 2}, {4, 4}, {2, 3}, {0, 4}, {1, 2}};
  for (const auto& p : star) corners.push_back(Vec3f::makeVec(p[0], p[1], 0));
  for (int i = 0; i < 8; ++i)
    corners.push_back(Vec3f::makeVec(std::cos(i * 0.785f), std::sin(i * 0.785f), 1));
  const int concave[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const int convex[] = {8, 9, 10, 11, 12, 13, 14, 15};
  for (const int* face : {concave, convex}) {
    Sweep<std::vector<int>>(
        [&](bool* no_memory) {
          std::vector<int> triangles;
          TriangulationWork work;
          Triangulation cut = Triangulation::kCut;
          Arm();
          try {
            cut = TriangulateFace(corners, IndexLists::List(face, 8), &triangles, &work);
          } catch (const std::bad_alloc&) {
            *no_memory = true;
          }
          Disarm();
          EXPECT_EQ(cut, Triangulation::kCut);
          return triangles;
        },
        [](const std::vector<int>& triangles, const std::vector<int>& spare) {
          EXPECT_EQ(triangles, spare);
        },
        1);
  }
}

TEST_F(AllocationFailures, TexturesFailToLoadWithTheirReason) {
  const std::string good = scratch_.Path("good.png");
  unsigned char pixels[4 * 4 * 4] = {0};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 4;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, good.c_str(), 0, pixels, 0, nullptr));
  const std::string bad = scratch_.Write("bad.png", std::string(40, 'x'));
  const std::string missing = scratch_.Path("missing-texture.jpg");
  const int files = OpenFileCount();
  for (const std::string* path : {&good, &bad, &missing}) {
    SCOPED_TRACE(*path);
    const std::string no_memory_line = "Failed to load " + *path + ": out of memory\n";
    Sweep<std::string>(
        [&](bool* no_memory) {
          LoadedTextures loaded;
          testing::internal::CaptureStdout();
          Arm();
          const int id = LoadTexture(*path, 7, loaded);
          Disarm();
          const std::string out = testing::internal::GetCapturedStdout();
          EXPECT_EQ(id, 7);
          // Short of memory, the line may leave the name out.
          *no_memory = out == no_memory_line || out.rfind("Failed to load a texture: ", 0) == 0;
          return out;
        },
        [](const std::string& out, const std::string& spare) { EXPECT_EQ(out, spare); }, 1);
    EXPECT_EQ(OpenFileCount(), files);
  }
}

}  // namespace
