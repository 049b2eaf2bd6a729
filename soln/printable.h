#ifndef PLEXA_PRINTABLE_H
#define PLEXA_PRINTABLE_H

// Making text from files and the command line safe to print.

#include <cstddef>
#include <string>
#include <string_view>

// Text taken from a file or the command line, made safe to echo to a
// terminal: bytes 0x00-0x1F, 0x7F, the C1 controls U+0080-U+009F, the
// bidirectional controls U+202A-U+202E and U+2066-U+2069, and bytes that are
// not part of valid UTF-8 become \xHH, byte by byte; other valid UTF-8 passes
// unchanged. Text longer than max_bytes is cut
// to its first max_bytes bytes and followed by "...".
constexpr std::size_t kMaxEchoedBytes = 80;
std::string Printable(std::string_view text, std::size_t max_bytes = kMaxEchoedBytes);

#endif  // PLEXA_PRINTABLE_H
