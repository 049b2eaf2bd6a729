#ifndef PLEXA_TESTS_CAPTURE_STDOUT_H
#define PLEXA_TESTS_CAPTURE_STDOUT_H

#include <iostream>
#include <sstream>
#include <string>

// What one call writes to standard output (the readers' messages).
template <typename Call>
std::string CaptureStdout(const Call& call) {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  call();
  std::cout.rdbuf(old);
  return out.str();
}

#endif  // PLEXA_TESTS_CAPTURE_STDOUT_H
