// The common face lines read in one pass (CommonCorners) against the face
// grammar (ForEachCorner) on the same line: the same corners (vertex,
// texture and normal index), the same count, the same next line, for every
// line the one pass takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "obj-scan.h"

namespace {

using Corners = std::vector<std::tuple<int, long long, long long, long long>>;

struct Read {
  int n;
  long long moved;  // where *pp went, from the line's start
  Corners corners;  // the first n stores
};

// A line placed in a buffer with `room` readable bytes from its start, the
// chunk ending `end_at` bytes after it.
struct Placed {
  std::string buffer;
  std::size_t end_at;
};

Placed Place(const std::string& line, std::size_t room, std::size_t end_at) {
  Placed p;
  p.buffer = line;
  if (p.buffer.size() < room) p.buffer.resize(room, 'x');
  p.end_at = std::min(end_at, p.buffer.size());
  return p;
}

template <typename Reader>
Read ReadWith(const Placed& placed, int max, const Reader& reader) {
  const char* b = placed.buffer.data();
  const char* p = b;
  Corners stored;
  const int n = reader(&p, b + placed.end_at, b + placed.buffer.size(), max,
                       [&](int k, const objscan::Corner& c) {
                         stored.emplace_back(k, c.vertex, c.texture, c.normal);
                       });
  Read r{n, p - b, {}};
  if (n > 0) r.corners.assign(stored.end() - n, stored.end());
  return r;
}

Read Common(const Placed& p, int max) {
  return ReadWith(p, max, [](auto... a) { return objscan::CommonCorners(a...); });
}

// The line as the general path reads it: the corners of its text, up to
// its line feed (and a CR before that) or the chunk's end.
Read Grammar(const Placed& p) {
  const char* b = p.buffer.data();
  const char* e = b + p.end_at;
  const char* nl = std::find(b, e, '\n');
  const char* text_end = nl > b && nl[-1] == '\r' ? nl - 1 : nl;
  Read r{0, (nl < e ? nl + 1 : e) - b, {}};
  objscan::ForEachCorner(b, text_end, [&](const objscan::Corner& c, const char*, const char*) {
    r.corners.emplace_back(r.n++, c.vertex, c.texture, c.normal);
  });
  return r;
}

void ExpectSameOnce(const Placed& p, int max) {
  const Read common = Common(p, max);
  const std::string shown = p.buffer.substr(0, p.end_at);
  if (common.n < 0) {
    EXPECT_EQ(common.moved, 0) << shown;
    return;
  }
  const Read grammar = Grammar(p);
  EXPECT_LE(common.n, max) << shown;
  EXPECT_EQ(common.n, grammar.n) << shown;
  EXPECT_EQ(common.moved, grammar.moved) << shown;
  EXPECT_EQ(common.corners, grammar.corners) << shown;
}

// The first line of a text with the chunk running on far past it, which the
// one pass reads without looking for the chunk's end.
Placed FarFromTheEnd(const std::string& text) {
  const std::string far = text.substr(0, text.find('\n') + 1) + std::string(1000, 'x');
  return Place(far, far.size(), far.size());
}

// The line as placed, and far from the chunk's end.
void ExpectSame(const Placed& p, int max) {
  ExpectSameOnce(p, max);
  const std::string text = p.buffer.substr(0, p.end_at);
  if (text.find('\n') != std::string::npos) ExpectSameOnce(FarFromTheEnd(text), max);
}

TEST(CommonCorners, ReadTheCommonFormsAsTheGrammarDoes) {
  const int kRoom = 80;
  struct Case {
    std::string line;
    int common;  // what the one pass gives: corners, or -1 for the general path
  } cases[] = {
      {"1/1 2/2 3/3\n", 3},
      {"1 2 3\n", 3},
      {"1/2/3 4/5/6 7/8/9\n", 3},
      {"1//3 4//6 7//9\n", 3},
      {"1/ 2/ 3/\n", 3},
      {"1// 2/5/ 3\n", 3},
      {"0 0/0 00000000/00000000\n", 3},
      {"12345678/87654321 1 2\n", 3},
      {"250000/250000 250001/250001 251003/251003\r\n", 3},
      {"7\n", 1},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 16},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", -1},  // more than the most
      {"123456789 2 3\n", -1},                              // nine digits
      {"1/123456789 2 3\n", -1},
      {"-1 -2 -3\n", -1},
      {"+1 2 3\n", -1},
      {"1/-1 2 3\n", -1},
      {"1  2 3\n", -1},
      {"1 2 3 \n", -1},
      {" 1 2 3\n", -1},
      {"1\t2 3\n", -1},
      {"1/2/3/4 5 6\n", -1},
      {"1 2 3\r\r\n", -1},
      {"1 2 3x\n", -1},
      {"/1 2 3\n", -1},
      {"\n", -1},
      {"1 2 3", 3},  // the chunk's last line, without a line feed
      {"1 2 3\r", -1},
      {"12345678/12345678/12345678 12345678/12345678/12345678 1//12345678\r\n", 3},
      {"10000000/10000000 20000000/20000000 30000000/30000000 40000000/40000000\n", 4},
  };
  for (const Case& c : cases) {
    const Placed placed = Place(c.line, kRoom, c.line.size());
    EXPECT_EQ(Common(placed, 16).n, c.common) << c.line;
    if (c.line.find('\n') != std::string::npos) {
      EXPECT_EQ(Common(FarFromTheEnd(c.line), 16).n, c.common) << c.line << " far from the end";
    }
    ExpectSame(placed, 16);
  }
}

TEST(CommonCorners, LeaveWhatTheyCannotSeeToTheGeneralPath) {
  const std::string line = "1/1 2/2 3/3\n";
  // Too few readable bytes past the line for a field's load.
  EXPECT_EQ(Common(Place(line, line.size(), line.size()), 16).n, -1);
  ExpectSame(Place(line, line.size(), line.size()), 16);
  // The chunk ends before the line feed: the line is the chunk's last piece,
  // read to the chunk's end, and never past it.
  const Placed cut = Place(line, 80, line.size() - 1);
  EXPECT_EQ(Common(cut, 16).n, 3);
  ExpectSame(cut, 16);
  const Placed in_a_field = Place("12 34\n", 80, 4);  // a field cut: the general path's
  EXPECT_EQ(Common(in_a_field, 16).n, -1);
  ExpectSame(in_a_field, 16);
}

TEST(CommonCorners, AgreeWithTheGrammarOnRandomLines) {
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789012345678901234567890123456789//// +-\t\rx";
  int common = 0;
  int far = 0;
  const int lines = 200000;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    const int length = static_cast<int>(rng() % 70);
    const bool plain = rng() % 2 == 0;  // mostly well formed, to reach far into the one pass
    for (int j = 0; j < length; ++j) {
      if (plain) {
        const unsigned r = rng() % 10;
        line += r < 7 ? static_cast<char>('0' + rng() % 10) : r < 9 ? '/' : ' ';
      } else {
        line += alphabet[rng() % alphabet.size()];
      }
    }
    if (rng() % 8 == 0) line += '\r';
    line += '\n';
    const std::size_t room = 60 + rng() % 40;
    const std::size_t end_at =
        rng() % 16 == 0 ? rng() % (line.size() + 1) : line.size() + rng() % 8;
    const int max = rng() % 4 == 0 ? static_cast<int>(rng() % 20) : 16;
    const Placed placed = Place(line, room, end_at);
    common += Common(placed, max).n >= 0;
    ExpectSame(placed, max);
    far += Common(FarFromTheEnd(line), max).n >= 0;
    if (HasFailure()) break;
  }
  EXPECT_GT(common, lines / 20);  // the one pass really reads many of them
  EXPECT_GT(far, lines / 20);
}

}  // namespace

namespace {

// A plain decimal read by CommonFloats, as the one value of a "vt" line:
// the text's last line, or one with more text after it (far from its end).
float ReadPlain(const std::string& text, bool far = false) {
  const std::string line = text + "\n" + std::string(80, 'x');
  const char* p = line.data();
  float c[3];
  const char* end = far ? line.data() + line.size() : line.data() + text.size() + 1;
  if (objscan::CommonFloats(&p, end, line.data() + line.size(), 3, c) == 0) return -12345.f;
  return c[0];
}

std::string Decimal(std::uint64_t m, int decimals) {
  std::string s = std::to_string(m);
  if (decimals == 0) return s;
  if (static_cast<int>(s.size()) <= decimals)
    s.insert(0, static_cast<std::size_t>(decimals) - s.size() + 1, '0');
  s.insert(s.size() - static_cast<std::size_t>(decimals), ".");
  return s;
}

void ExpectAtof(const std::string& text) {
  const float expected = static_cast<float>(std::atof(text.c_str()));
  for (bool far : {false, true}) {
    const float read = ReadPlain(text, far);
    EXPECT_EQ(std::memcmp(&expected, &read, sizeof read), 0)
        << text << (far ? " (far from the end)" : "") << ": " << read << " instead of " << expected;
  }
}

// The plain decimals go by three ways (a product, a float division, a double
// division), chosen by the digits' value and the number of decimals: each
// gives atof's float, also next to the bounds between them and on the
// midpoints between floats, where a product that is off by a little rounds
// the other way.
TEST(CommonFloats, PlainDecimalsReadAsAtofReadsThem) {
  std::mt19937_64 rng(2024);
  for (int decimals = 0; decimals <= 12; ++decimals) {
    for (std::uint64_t m :
         {std::uint64_t(0), std::uint64_t(1), (std::uint64_t(1) << 24) - 1, std::uint64_t(1) << 24,
          (std::uint64_t(1) << 24) + 1, std::uint64_t(1) << 53})
      ExpectAtof(Decimal(m, decimals));
    for (int i = 0; i < 20000; ++i) ExpectAtof(Decimal(rng() >> (11 + rng() % 50), decimals));
    if (HasFailure()) return;
  }
  // Midpoints between neighbouring floats, which ties make even, written
  // out with trailing zeros up to 7 decimals.
  for (int i = 0; i < 4000; ++i) {
    const int exponent = 21 + static_cast<int>(rng() % 4);  // floats 1/4 to 2 apart
    const float f = std::ldexp(1.0f + static_cast<float>(rng() % (1 << 23)) / (1 << 23), exponent);
    const double midpoint = (static_cast<double>(f) + std::nextafter(f, 1e30f)) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(3 + rng() % 5), midpoint);
    ExpectAtof(text);
    ExpectAtof(std::string("-") + text);
    if (HasFailure()) return;
  }
}

// The edges of the short forms ('[-]d.' and one to seven decimals, and
// printf's six in one load), read far from the text's end and as its last
// line: strtod's double narrowed, or left to the general path, the same
// both ways.
TEST(CommonFloats, TheShortFormsEdgesReadAsStrtodReadsThem) {
  const struct {
    const char* text;
    bool common;  // whether the one pass reads it
  } cases[] = {
      {"0.0", true},        {"9.9", true},        {"-0.0", true},      {"-9.9999999", true},
      {"0.0000001", true},  {"1.6777215", true},  {"1.6777216", true}, {"1.6777217", true},
      {"9.9999999", true},  {"-0.000000", true},  {"0.1234567", true}, {"1.00000005", true},
      {"9.99999999", true}, {"1.", true},         {"-1.", true},       {"12.5", true},
      {".5", true},         {"-.5", true},        {"0.3333333", true}, {"5.0000001", true},
      {"1.5e3", false},     {"1.5E-3", false},    {"0x1.8p1", false},  {"1.5x", false},
      {"-", false},         {"1.-5", false},      {"--1.5", false},    {"+1.5", false},
      {"0.000000", true},   {"9.999999", true},   {"-9.999999", true}, {"-0.000000", true},
      {"1.000001", true},   {"1.5000005", true},  {"1.00000", true},   {"10.000000", true},
      {"1,000000", false},  {"1/000000", false},  {"1-000000", false}, {"1+000000", false},
      {"1.00000/", false},  {"1.000000/", false}, {"1.0000x0", false}, {"-1.00000e", false},
  };
  for (const auto& c : cases) {
    for (bool far : {false, true}) {
      const float read = ReadPlain(c.text, far);
      const float expected = static_cast<float>(std::strtod(c.text, nullptr));
      if (!c.common) {
        EXPECT_EQ(read, -12345.f) << c.text << (far ? " far from the end" : "");
        continue;
      }
      EXPECT_EQ(std::memcmp(&expected, &read, sizeof read), 0)
          << c.text << (far ? " far from the end" : "") << ": " << read << " instead of "
          << expected;
    }
  }
}

// CommonFloats against the general reading of the same "v" line, its values
// read one by one (ThreeFloats, SixFloats), on random lines of numbers near
// the common forms, as the text's last line and far from its end.
TEST(CommonFloats, AgreeWithTheGeneralReadingOnRandomLines) {
  std::mt19937 rng(777);
  const std::string alphabet = "0123456789.-+eE/,x \t";
  int common = 0;
  const int lines = 100000;
  for (int i = 0; i < lines; ++i) {
    std::string text;
    const int values = 1 + static_cast<int>(rng() % 6);
    for (int v = 0; v < values; ++v) {
      if (v > 0) text += ' ';
      if (rng() % 2) text += '-';
      text += static_cast<char>('0' + rng() % 10);
      text += '.';
      const int decimals = static_cast<int>(rng() % 9);
      for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + rng() % 10);
    }
    for (int k = static_cast<int>(rng() % 3); k > 0; --k)  // a few bytes changed
      text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    const std::string line = text + "\n" + std::string(80, 'x');
    for (bool far : {false, true}) {
      const char* p = line.data();
      const char* end = far ? line.data() + line.size() : line.data() + text.size() + 1;
      float c[6];
      const int n = objscan::CommonFloats(&p, end, line.data() + line.size(), 6, c);
      if (n == 0) continue;
      ++common;
      const char* e = line.data() + text.size();
      float want[6];
      if (n == 6) {
        ASSERT_TRUE(objscan::SixFloats(line.data(), e, line.data() + line.size(), want)) << text;
      } else {
        objscan::ThreeFloats(line.data(), e, line.data() + line.size(), want);
      }
      EXPECT_EQ(p, e + 1) << text;
      for (int k = 0; k < (n == 6 ? 6 : 3); ++k)  // those missing of three read as 0
        EXPECT_EQ(std::memcmp(&c[k], &want[k], sizeof(float)), 0)
            << text << (far ? " (far from the end)" : "") << ": value " << k << " " << c[k]
            << " instead of " << want[k];
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(common, lines / 4);  // the one pass really reads many of them
}

// Where the text ends inside a number (a chunk's end), the digits past it
// are not the number's, however they continue.
TEST(CommonFloats, StopAtTheEndOfTheText) {
  const struct {
    const char* bytes;
    std::size_t end;
    float expected;
  } cases[] = {
      {"1.57 2.5\n", 3, 1.5f},        {"-1.57\n", 4, -1.5f}, {"0.25\n", 4, 0.25f},
      {"9.1234567\n", 9, 9.1234567f}, {"1.5e3\n", 3, 1.5f},  {"1.\n", 2, 1.0f},
  };
  for (const auto& c : cases) {
    const std::string line = std::string(c.bytes) + std::string(80, 'x');
    const char* p = line.data();
    float values[3];
    ASSERT_EQ(objscan::CommonFloats(&p, line.data() + c.end, line.data() + line.size(), 3, values),
              1)
        << c.bytes;
    EXPECT_EQ(values[0], c.expected) << c.bytes;
    EXPECT_EQ(p, line.data() + c.end) << c.bytes;
  }
}

}  // namespace
