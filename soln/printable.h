#ifndef PLEXA_PRINTABLE_H
#define PLEXA_PRINTABLE_H

#include <cstddef>
#include <string>
#include <string_view>

// Text taken from a file or the command line, made safe to echo to a
// terminal: bytes 0x00-0x1F, 0x7F and bytes that are not part of valid UTF-8
// become \xHH; valid UTF-8 passes unchanged. Text longer than max_bytes is cut
// to its first max_bytes bytes and followed by "...".
constexpr std::size_t kMaxEchoedBytes = 80;
std::string Printable(std::string_view text, std::size_t max_bytes = kMaxEchoedBytes);

#endif  // PLEXA_PRINTABLE_H
