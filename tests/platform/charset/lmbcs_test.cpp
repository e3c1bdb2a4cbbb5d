// LMBCS codec: group decoding, the preferred encodings, measuring, damaged input and the round trip
// over all of Unicode.
#include "platform/charset/lmbcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat::charset;

namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

struct GroupCase {
  std::string bytes;
  char32_t code;
  std::uint8_t length;
};

}  // namespace

TEST(Lmbcs, DecodesEachGroupWithItsLength) {
  const std::vector<GroupCase> cases = {
      {"A", U'A', 1},
      {B({0x00}), 0, 1},                       // line break
      {B({0x9C}), 0xA3, 1},                    // pound, code page 850
      {B({0x82}), 0xE9, 1},                    // e acute
      {B({0x01, 0x07}), 0x2022, 2},            // bullet
      {B({0x01, 0x76}), 0x2122, 2},            // trade mark
      {B({0x01, 0x26}), 0x201C, 2},            // left double quote
      {B({0x02, 0xA4}), 0x0391, 2},            // Greek Alpha
      {B({0x06, 0xE6}), 0x0160, 2},            // S caron
      {B({0x05, 0xC0}), 0x0410, 2},            // Cyrillic A
      {B({0x0B, 0xA1}), 0x0E01, 2},            // Thai ko kai
      {B({0x10, 0x82, 0xA0}), 0x3042, 3},      // hiragana a
      {B({0x11, 0xB0, 0xA1}), 0xAC00, 3},      // hangul ga
      {B({0x12, 0xA4, 0x40}), 0x4E00, 3},      // traditional Chinese
      {B({0x13, 0xB0, 0xA1}), 0x554A, 3},      // simplified Chinese
      {B({0x14, 0x20, 0xAC}), 0x20AC, 3},      // euro
      {B({0x14, 0xD8, 0x3D, 0x14, 0xDE, 0x00}), 0x1F600, 6},  // surrogate pair: one character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    LmbcsChar got = DecodeLmbcsChar(c.bytes);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(MeasureLmbcsChar(c.bytes), c.length);
  }
}

TEST(Lmbcs, EncodesPreferredForms) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "A"},
      {0xA3, B({0x9C})},
      {0xE9, B({0x82})},
      {0xA0, B({0xFF})},
      {0x2122, B({0x01, 0x76})},  // not the group-3 form
      {0x20AC, B({0x14, 0x20, 0xAC})},
      {0x2022, B({0x01, 0x07})},
      {0x201C, B({0x01, 0x26})},
      {0x0391, B({0x02, 0xA4})},
      {0x03C6, B({0x02, 0x6D})},
      {0x0160, B({0x06, 0xE6})},
      {0x2211, B({0x10, 0x87, 0x94})},
      {0x220F, B({0x11, 0xA2, 0xB3})},
      {0x25BC, B({0x01, 0x1F})},  // other group-1 characters keep their group-1 form
      {0x0386, B({0x14, 0x03, 0x86})},  // Greek outside the preferred set goes to the Unicode group
      {0x3042, B({0x14, 0x30, 0x42})},
      {0x0007, B({0x14, 0x00, 0x07})},  // a control character that is a group byte in LMBCS
      {0x000A, B({0x0A})},
      {0x1F600, B({0x14, 0xD8, 0x3D, 0x14, 0xDE, 0x00})},
  };
  for (const auto& [code, bytes] : cases) {
    SCOPED_TRACE(static_cast<unsigned>(code));
    std::string got;
    AppendLmbcsChar(got, code);
    EXPECT_EQ(Hex(got), Hex(bytes));
    EXPECT_EQ(Utf8ToLmbcs(Utf8Of(code)), bytes);
  }
}

TEST(Lmbcs, RoundTripsEveryScalarValue) {
  std::string utf8;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[kMaxLmbcsCharBytes];
    std::size_t n = EncodeLmbcsChar(c, buf);
    LmbcsChar back = DecodeLmbcsChar(std::string_view(buf, n));
    if (back.code != c || back.length != n) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " -> " << Hex({buf, n});
      return;
    }
    utf8 += Utf8Of(c);
  }
  std::string lmbcs = Utf8ToLmbcs(utf8);
  EXPECT_EQ(LmbcsToUtf8(lmbcs), utf8);
  std::u16string utf16 = LmbcsToUtf16(lmbcs);
  EXPECT_EQ(Utf16ToLmbcs(utf16), lmbcs);
  EXPECT_EQ(CountLmbcsChars(lmbcs), 0x110000u - 0x800u);
}

TEST(Lmbcs, FastPathBoundaries) {
  // A multi-byte character at every offset around the eight-byte blocks of the ASCII fast path.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(24, 'x');
    text.insert(at, "\xE2\x82\xAC\n\xC3\xA9");
    SCOPED_TRACE(at);
    std::string lmbcs = Utf8ToLmbcs(text);
    EXPECT_EQ(lmbcs.size(), 24u + 5u);
    EXPECT_EQ(LmbcsToUtf8(lmbcs), text);
  }
}

TEST(Lmbcs, DamagedInputDecodesToReplacementWithinBounds) {
  // Truncated groups cover what remains; bad groups cover the whole group; stray controls one byte.
  const std::vector<GroupCase> cases = {
      {B({0x01}), kReplacementChar, 1},
      {B({0x10, 0x82}), kReplacementChar, 2},
      {B({0x14}), kReplacementChar, 1},
      {B({0x14, 0x20}), kReplacementChar, 2},
      {B({0x14, 0xD8, 0x3D}), kReplacementChar, 3},              // lone high surrogate at the end
      {B({0x14, 0xD8, 0x3D, 0x41}), kReplacementChar, 3},        // high surrogate, then no triplet
      {B({0x14, 0xDE, 0x00}), kReplacementChar, 3},              // lone low surrogate
      {B({0x14, 0xD8, 0x3D, 0x14, 0x00}), kReplacementChar, 3},  // pair cut off: first half alone
      {B({0x03, 0x41}), kReplacementChar, 2},                    // no character in that group
      {B({0x10, 0x41, 0x42}), kReplacementChar, 3},
      {B({0x07}), kReplacementChar, 1},
      {B({0x1B, 0x41}), kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    // Decode from an exact-size heap copy so that the sanitizer sees any read past the end.
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    LmbcsChar got = DecodeLmbcsChar(std::string_view(exact.data(), exact.size()));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.length, c.length);
  }
  EXPECT_EQ(LmbcsToUtf8(B({'a', 0x14, 0x20})), "a\xEF\xBF\xBD");
  EXPECT_EQ(LmbcsToUtf8(B({0x14, 0xD8, 0x3D, 'b'})), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(CountLmbcsChars(B({'a', 0x10, 0x82})), 2u);
}

TEST(Lmbcs, MeasuresTextByWholeCharacters) {
  const std::string text = B({'a', 0x01, 0x07, 0x10, 0x82, 0xA0, 0x9C});
  EXPECT_EQ(MeasureLmbcsText(text), 7u);
  EXPECT_EQ(MeasureLmbcsText(text, 2), 1u);  // the two-byte bullet does not fit after 'a'
  EXPECT_EQ(MeasureLmbcsText(text, 3), 3u);
  EXPECT_EQ(MeasureLmbcsText(text, 5), 3u);
  EXPECT_EQ(MeasureLmbcsText(text, 6), 6u);
  EXPECT_EQ(MeasureLmbcsText(text, 0), 0u);
  EXPECT_EQ(MeasureLmbcsText(B({'a', 0x14, 0x20})), 3u);  // a cut-off group counts what remains
  EXPECT_EQ(CountLmbcsChars(text), 4u);
  EXPECT_EQ(MeasureLmbcsChar(""), 0u);
}

TEST(Lmbcs, InvalidUtf8BecomesReplacement) {
  const std::string fffd = B({0x14, 0xFF, 0xFD});
  EXPECT_EQ(Utf8ToLmbcs("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(Utf8ToLmbcs("\xC3"), fffd);                      // cut off at the end
  EXPECT_EQ(Utf8ToLmbcs("\xE2\x82" "A"), fffd + "A");        // maximal prefix, then go on
  EXPECT_EQ(Utf8ToLmbcs("\xED\xA0\x80"), fffd + fffd + fffd);  // encoded surrogate
  EXPECT_EQ(Utf8ToLmbcs("\xC0\xAF"), fffd + fffd);           // overlong
  EXPECT_EQ(Utf16ToLmbcs(u"\xD800x"), fffd + "x");
}

// Vectors written by hand from the format's group rules, not from any converter: a byte 0x80-0xFF alone
// is a code page 850 character; 0x01 + byte is group 1 (code page 850, its low bytes the PC glyphs);
// 0x02 Greek (code page 851), 0x03 Hebrew (1255), 0x04 Arabic (1256), 0x05 Cyrillic (1251), 0x06 Central
// European (852), 0x08 Turkish (1254), 0x0B Thai (874), each + one byte of that code page; 0x0F + byte
// - 0x20 a control character; 0x10 Japanese (932), 0x11 Korean (949), 0x12 traditional Chinese (950),
// 0x13 simplified Chinese (936), each + the two bytes of that code page; 0x14 + the UTF-16 unit, high byte
// first. Encoding writes the shortest form this platform prefers: ASCII and code page 850 as one byte,
// group 1 for its glyphs, the fixed forms of the entity table (Greek letters in group 2, the euro in the
// Unicode group, ...), and every other character in the Unicode group.
TEST(Lmbcs, HandMadeVectorsOfEachGroup) {
  struct Vector {
    std::string bytes;
    char32_t code;
    std::string encoded;  // what encoding the character gives back
  };
  const std::vector<Vector> vectors = {
      // Code page 850, one byte.
      {B({0x80}), 0x00C7, B({0x80})},  // C cedilla
      {B({0xE1}), 0x00DF, B({0xE1})},  // sharp s
      {B({0x98}), 0x00FF, B({0x98})},  // y diaeresis
      {B({0xCF}), 0x00A4, B({0xCF})},  // currency sign
      // Group 1: the PC glyphs of the low bytes, the platform's extensions, and the high half again.
      {B({0x01, 0x01}), 0x263A, B({0x01, 0x01})},  // smiling face
      {B({0x01, 0x10}), 0x25BA, B({0x01, 0x10})},  // black right-pointing pointer
      {B({0x01, 0x1B}), 0x2190, B({0x01, 0x1B})},  // left arrow
      {B({0x01, 0x29}), 0x2013, B({0x01, 0x29})},  // en dash
      {B({0x01, 0x82}), 0x00E9, B({0x82})},        // e acute: the one-byte form is shorter
      // Group 2: Greek letters and the platform's mathematical symbols.
      {B({0x02, 0xA4}), 0x0391, B({0x02, 0xA4})},  // Alpha
      {B({0x02, 0xFA}), 0x03C9, B({0x02, 0xFA})},  // omega
      {B({0x02, 0x9B}), 0x03AC, B({0x14, 0x03, 0xAC})},  // alpha with tonos: not a preferred form
      {B({0x02, 0x66}), 0x2200, B({0x02, 0x66})},  // for all
      // Groups 3, 4, 5, 6, 8 and 11.
      {B({0x03, 0xE0}), 0x05D0, B({0x14, 0x05, 0xD0})},  // alef
      {B({0x03, 0xA4}), 0x20AA, B({0x14, 0x20, 0xAA})},  // new sheqel sign
      {B({0x03, 0xFD}), 0x200E, B({0x03, 0xFD})},        // left-to-right mark
      {B({0x04, 0xC7}), 0x0627, B({0x14, 0x06, 0x27})},  // alef
      {B({0x04, 0xA1}), 0x060C, B({0x14, 0x06, 0x0C})},  // Arabic comma
      {B({0x04, 0x9D}), 0x200C, B({0x04, 0x9D})},        // zero width non-joiner
      {B({0x05, 0xC0}), 0x0410, B({0x14, 0x04, 0x10})},  // Cyrillic A
      {B({0x05, 0xFF}), 0x044F, B({0x14, 0x04, 0x4F})},  // ya
      {B({0x05, 0xA8}), 0x0401, B({0x14, 0x04, 0x01})},  // Io
      {B({0x06, 0xE6}), 0x0160, B({0x06, 0xE6})},        // S caron
      {B({0x06, 0x9D}), 0x0141, B({0x14, 0x01, 0x41})},  // L stroke
      {B({0x06, 0x8B}), 0x0151, B({0x14, 0x01, 0x51})},  // o double acute
      {B({0x08, 0xD0}), 0x011E, B({0x14, 0x01, 0x1E})},  // G breve
      {B({0x08, 0xFD}), 0x0131, B({0xD5})},              // dotless i: code page 850 has it
      {B({0x0F, 0x27}), 0x0007, B({0x14, 0x00, 0x07})},  // bell, a control character
      {B({0x0F, 0x3B}), 0x001B, B({0x14, 0x00, 0x1B})},  // escape
      {B({0x0B, 0xA1}), 0x0E01, B({0x14, 0x0E, 0x01})},  // ko kai
      {B({0x0B, 0xDF}), 0x0E3F, B({0x14, 0x0E, 0x3F})},  // baht sign
      // Double-byte groups.
      {B({0x10, 0x82, 0xA0}), 0x3042, B({0x14, 0x30, 0x42})},  // hiragana a
      {B({0x10, 0x83, 0x41}), 0x30A2, B({0x14, 0x30, 0xA2})},  // katakana a
      {B({0x10, 0x93, 0xFA}), 0x65E5, B({0x14, 0x65, 0xE5})},  // sun, day
      {B({0x10, 0x87, 0x94}), 0x2211, B({0x10, 0x87, 0x94})},  // n-ary sum: a fixed form
      {B({0x11, 0xB0, 0xA1}), 0xAC00, B({0x14, 0xAC, 0x00})},  // ga
      {B({0x11, 0xC7, 0xD1}), 0xD55C, B({0x14, 0xD5, 0x5C})},  // han
      {B({0x11, 0xA2, 0xB3}), 0x220F, B({0x11, 0xA2, 0xB3})},  // n-ary product: a fixed form
      {B({0x12, 0xA4, 0x40}), 0x4E00, B({0x14, 0x4E, 0x00})},  // one
      {B({0x12, 0xA4, 0xA4}), 0x4E2D, B({0x14, 0x4E, 0x2D})},  // middle
      {B({0x13, 0xB0, 0xA1}), 0x554A, B({0x14, 0x55, 0x4A})},  // a (interjection)
      {B({0x13, 0xD6, 0xD0}), 0x4E2D, B({0x14, 0x4E, 0x2D})},  // middle
      // The Unicode group, and a character outside the BMP as a surrogate pair of triplets.
      {B({0x14, 0x20, 0xAC}), 0x20AC, B({0x14, 0x20, 0xAC})},  // euro
      {B({0x14, 0x22, 0x12}), 0x2212, B({0x14, 0x22, 0x12})},  // minus
      {B({0x14, 0x00, 0xE9}), 0x00E9, B({0x82})},              // e acute: code page 850 is shorter
      {B({0x14, 0xD8, 0x34, 0x14, 0xDD, 0x1E}), 0x1D11E, B({0x14, 0xD8, 0x34, 0x14, 0xDD, 0x1E})},  // G clef
  };
  std::string all_bytes, all_utf8, all_encoded;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(Hex(v.bytes));
    const LmbcsChar got = DecodeLmbcsChar(v.bytes);
    EXPECT_EQ(static_cast<unsigned>(got.code), static_cast<unsigned>(v.code));
    EXPECT_EQ(got.length, v.bytes.size());
    std::string encoded;
    AppendLmbcsChar(encoded, v.code);
    EXPECT_EQ(Hex(encoded), Hex(v.encoded));
    all_bytes += v.bytes;
    all_utf8 += Utf8Of(v.code);
    all_encoded += v.encoded;
  }
  // Whole texts, both ways, through UTF-8 and UTF-16.
  EXPECT_EQ(LmbcsToUtf8(all_bytes), all_utf8);
  EXPECT_EQ(Hex(Utf8ToLmbcs(all_utf8)), Hex(all_encoded));
  EXPECT_EQ(Utf16ToLmbcs(LmbcsToUtf16(all_bytes)), all_encoded);
  EXPECT_EQ(CountLmbcsChars(all_bytes), vectors.size());
}
