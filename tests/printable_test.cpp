#include "printable.h"

#include <gtest/gtest.h>

#include <string>

TEST(Printable, EscapesControlBytesAndInvalidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain name.jpg", "plain name.jpg"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xd8\xff\xe0", "\\xff\\xd8\\xff\\xe0"},  // a JPEG's first bytes
      {"\xc3", "\\xc3"},                             // cut sequence
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},
      // C1 controls: the one-byte CSI clears the screen; U+00A0 is text.
      {"\xc2\x9b[2J", "\\xc2\\x9b[2J"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      // Bidirectional controls, and their neighbours that stay.
      {"\xe2\x80\xa9\xe2\x80\xaa", "\xe2\x80\xa9\\xe2\\x80\\xaa"},
      {"exe.\xe2\x80\xaegpj", "exe.\\xe2\\x80\\xaegpj"},
      {"\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xaf\xe2\x81\xa5"},
      {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xe2\x81\xaa"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

TEST(Printable, CutsLongTextAtEightyBytes) {
  const std::string exact(80, 'a');
  EXPECT_EQ(Printable(exact), exact);
  EXPECT_EQ(Printable(exact + "b"), exact + "...");
  // The cut comes first, so a sequence split by it is escaped, not kept.
  EXPECT_EQ(Printable(std::string(79, 'a') + "\xc3\xa9"), std::string(79, 'a') + "\\xc3...");
}
