// Preloaded into the viewer by the end-to-end harness: after every buffer
// swap it sends one byte on the socket whose descriptor PLEXA_SWAP_FD names,
// so that the harness can wait for the frame that follows an input event
// instead of sleeping. It makes no GL call of its own: a trace of the viewer
// holds exactly the calls it holds without it.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

int SwapSocket() {
  const char* fd = std::getenv("PLEXA_SWAP_FD");
  return fd != nullptr ? std::atoi(fd) : -1;
}

}  // namespace

extern "C" void glutSwapBuffers() {
  using Swap = void (*)();
  static const Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
  static const int fd = SwapSocket();
  if (real != nullptr) real();
  if (fd >= 0) {
    // Never blocks and never raises SIGPIPE: a harness that has gone away
    // must not change how the viewer ends.
    const char frame = 'f';
    (void)send(fd, &frame, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}
