// Preloaded into the viewer (and the bare frame program) to time frames:
// every buffer swap is finished (glFinish) and stamped, and a redisplay is
// asked for right away so that frames follow each other. After the first
// frame and PLEXA_BENCH_FRAMES more (default 5) it prints
//   first-frame SECONDS mean-frame SECONDS
// where the first frame counts from PLEXA_BENCH_T0 (CLOCK_MONOTONIC
// nanoseconds, set by the driver just before it started the process), and
// ends the process.

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int frames = 0;
double first = 0;

}  // namespace

extern "C" void glutSwapBuffers() {
  using Swap = void (*)();
  static const Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
  real();
  glFinish();
  const double now = Now();
  const char* t0 = std::getenv("PLEXA_BENCH_T0");
  const char* wanted = std::getenv("PLEXA_BENCH_FRAMES");
  const int timed = wanted ? std::atoi(wanted) : 5;
  if (frames++ == 0) {
    first = now;
    std::printf("first-frame %.6f ", t0 ? now - std::atof(t0) * 1e-9 : 0.0);
  } else if (frames == timed + 1) {
    std::printf("mean-frame %.6f\n", (now - first) / timed);
    std::fflush(stdout);
    std::_Exit(0);
  }
  glutPostRedisplay();
}
