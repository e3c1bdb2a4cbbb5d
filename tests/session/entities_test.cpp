// Entity tables: the lookups' rules, and the table data checked against independent sources (Python's
// HTML 4.01 entity list and ICU's LMBCS-1 decoder).
#include "session/entities.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/charset/lmbcs.h"
#include "support/required_tool.h"

namespace {

// The native-byte lookup takes unsigned bytes while string literals are plain char; the cast
// changes the type only.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The length is kept apart from the bytes, so a case can pass fewer than the literal holds, as the
// one with n = 0 does. For a case without an entity, numeric is the empty text.
struct NativeCase {
  const char* bytes;
  std::uint16_t n;
  const char* name;  // null: no entity
  const char* numeric;
};

TEST(Entities, FindByNativeBytes) {
  const NativeCase cases[] = {
      {"\x9C", 1, "pound", "#163"},
      {"\x14\x20\xAC", 3, "euro", "#8364"},
      {"\x07", 1, "bull", "#8226"},       // found by the group-1 pass (its row is 0x01 0x07)
      {"\x01\x07", 2, "bull", "#8226"},
      {"\x02\x77", 2, "asymp", "#8776"},  // the row's extra byte is not part of the character
      {"\x10\x81\xC8", 3, "and", "#8743"},
      {"\x9C", 0, nullptr, ""},
      {"z", 1, nullptr, ""},
      {"\x14\x20", 2, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The buffer starts with "junk" so that a miss must be seen to empty it. Without that, a
    // lookup that left the buffer alone would go unnoticed.
    char numeric[kEntityNumericSize] = "junk";
    const char* name = FindEntityByNativeBytes(nullptr, U(c.bytes), c.n, numeric);
    if (c.name) {
      ASSERT_NE(name, nullptr) << c.name;
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr) << c.bytes;
    }
    EXPECT_STREQ(numeric, c.numeric);
  }
  // The numeric text is optional: with a null buffer the name is still found.
  EXPECT_STREQ(FindEntityByNativeBytes(nullptr, U("\x9C"), 1, nullptr), "pound");
}

TEST(Entities, CodesAndReferences) {
  // The table holds "nbsp" under 32, the code of the blank, and so 160 finds nothing.
  EXPECT_STREQ(EntityNameForCode(32), "nbsp");
  EXPECT_EQ(EntityNameForCode(160), nullptr);
  EXPECT_STREQ(EntityNameForCode(8364), "euro");

  // Names in references are looked up in the hash, so it must be built first; after it is freed,
  // "&amp" gives 0 further down.
  BuildEntityHash();
  // The references come without the closing semicolon, and 0 means no character. "&#x41" is 4 * 16
  // + 1 = 65. A capital X, a name in the wrong case and a number without digits all give 0.
  const std::pair<const char*, std::uint32_t> refs[] = {
      {"&#x41", 65}, {"&#65", 65}, {"&amp", 38}, {"&AMP", 0}, {"&#X41", 0}, {"&#", 0}, {"&#x", 0},
      {"&nbsp", 32}, {"&thetasym", 977}, {"&unknown", 0}, {"&", 0},
  };
  for (const auto& [ref, code] : refs) EXPECT_EQ(ParseEntityReference(ref), code) << ref;

  EXPECT_LT(HashEntityName("nbsp"), kEntityHashBuckets);
  EXPECT_LT(HashEntityName("amp"), kEntityHashBuckets);
  // Every name is reachable, whatever the chains look like, and a second add replaces the code only.
  for (const htmlentity_info* row = HtmlEntityTable; row->name; ++row) {
    const entitynode_info* node = FindEntityByName(row->name);
    ASSERT_NE(node, nullptr) << row->name;
    EXPECT_EQ(node->code, row->code);
    EXPECT_EQ(node->name, row->name);  // the table's text, not a copy
  }
  // Row 3 has to be "pound", as the next line looks it up by that name. Getting the same node back
  // shows that the add changed the existing entry and didn't chain a second one; "&pound" then
  // gives 999.
  entitynode_info* again = AddEntityToHash(HtmlEntityTable[3].name, 999);
  EXPECT_EQ(again, FindEntityByName("pound"));
  EXPECT_EQ(ParseEntityReference("&pound"), 999u);
  // The hash is shared by the whole program, so each test that builds it frees it. Lookups after
  // that must answer "not found".
  FreeEntityHash();
  EXPECT_EQ(FindEntityByName("amp"), nullptr);
  EXPECT_EQ(ParseEntityReference("&amp"), 0u);
}

TEST(Entities, HashChainsHoldCollidingNames) {
  // Two names of one bucket both stay reachable.
  BuildEntityHash();
  // Maps a bucket number to the first name that fell into it.
  std::map<unsigned, const char*> seen;
  const char* a = nullptr;
  const char* b = nullptr;
  for (const htmlentity_info* row = HtmlEntityTable; row->name && !a; ++row) {
    // emplace leaves an existing entry alone and reports false, so it->second is then the earlier
    // name of the same bucket and row->name the later one. The loop ends at this first pair.
    auto [it, fresh] = seen.emplace(HashEntityName(row->name), row->name);
    if (!fresh) a = it->second, b = row->name;
  }
  // If no two names share a bucket, a stays null and there is nothing to check.
  if (a) {
    EXPECT_STREQ(FindEntityByName(a)->name, a);
    EXPECT_STREQ(FindEntityByName(b)->name, b);
  }
  FreeEntityHash();
}

TEST(Entities, SymbolFonts) {
  struct Case {
    unsigned char byte;
    int table;
    // With 1 the entity name is wanted, and a row without a name gives its numeric text instead,
    // as 0xE1 in table 5 does. With 0 the numeric text is wanted.
    int want;
    const char* result;
  } cases[] = {
      {0x22, 5, 1, "forall"}, {0x22, 5, 0, "#8704"},  {0x20, 1, 1, "nbsp"},   {0x20, 1, 0, nullptr},
      {0x78, 1, 1, nullptr},  {0x41, 0, 1, nullptr},  {0x41, 6, 1, nullptr},  {0x21, 1, 1, "#x1F589"},
      {0x21, 2, 0, "#x1F58A"}, {0x21, 3, 0, "#x2B60"}, {0x41, 5, 1, "Alpha"}, {0x4A, 5, 1, "thetasym"},
      {0x56, 5, 1, "sigmaf"}, {0xB7, 5, 1, "bull"},   {0x30, 5, 1, nullptr},  {0xB0, 5, 1, nullptr},
      {0xFF, 1, 0, nullptr},  {0xF1, 3, 0, nullptr},  {0xE1, 5, 1, "#9001"}, {0xF1, 5, 1, "#9002"},
  };
  for (const auto& c : cases) {
    // Tables 0 and 6 lie outside the valid numbers 1 to 5 and must give null like an unlisted
    // byte.
    const char* r = SymbolFontCharToEntity(c.byte, c.table, c.want);
    if (c.result)
      EXPECT_STREQ(r, c.result) << int(c.byte) << " " << c.table;
    else
      EXPECT_EQ(r, nullptr) << int(c.byte) << " " << c.table;
  }
  // Table sizes, sort order and the forms of their numeric texts.
  const int sizes[] = {0, 218, 216, 207, 207, 153};
  for (int t = 1; t <= 5; ++t) {
    int rows = 0, named = 0, last = 0;
    // A row with byte 0 ends a table, so no table can describe character 0.
    for (const symbolentity_info* r = SymbolFontEntityTables[t]; r->byte; ++r, ++rows) {
      // Strictly greater means sorted and also free of duplicates; last starts at 0, below the
      // smallest valid byte.
      EXPECT_GT(r->byte, last);
      last = r->byte;
      // Table 5 writes its codes in decimal, the other four in hexadecimal.
      EXPECT_EQ(std::strncmp(r->numeric, t == 5 ? "#" : "#x", t == 5 ? 1 : 2), 0);
      if (r->name) ++named;
    }
    EXPECT_EQ(rows, sizes[t]) << t;
    // Only table 5 has names, and for 127 of its 153 rows; the other 26 have just the numeric
    // text.
    EXPECT_EQ(named, t == 5 ? 127 : 0) << t;
  }
  EXPECT_EQ(SymbolFontTableForFace("Wingdings"), 1);
  EXPECT_EQ(SymbolFontTableForFace("WINGDINGS 2"), 2);
  EXPECT_EQ(SymbolFontTableForFace("wingdings 3"), 3);
  EXPECT_EQ(SymbolFontTableForFace("Webdings"), 4);
  EXPECT_EQ(SymbolFontTableForFace("symbol"), 5);
  // An unknown face gives 0, the number for which the character lookup above returns null.
  EXPECT_EQ(SymbolFontTableForFace("Arial"), 0);
}

// The names and codes against Python's list of HTML 4.01 entities (nbsp carries the blank by design).
TEST(Entities, TableMatchesPythonHtmlEntities) {
  // pclose is the deleter, so the pipe is closed on each way out of the test. Error output is
  // thrown away: without python3 nothing is read, the map stays empty and the tool check below
  // deals with it.
  std::unique_ptr<FILE, int (*)(FILE*)> p(
      popen("python3 -c \"import html.entities as h\nfor n,c in h.name2codepoint.items(): print(n, c)\" 2>/dev/null",
            "r"),
      pclose);
  std::map<std::string, std::uint32_t> python;
  // The read below takes at most 63 characters, which leaves one for the closing zero.
  char name[64];
  unsigned code;
  while (p && std::fscanf(p.get(), "%63s %u", name, &code) == 2) python[name] = code;
  QV_REQUIRE_TOOL(!python.empty(), "python3");
  std::size_t rows = 0;
  for (const htmlentity_info* row = HtmlEntityTable; row->name; ++row, ++rows) {
    // count() comes before the use of python[...], because operator[] would add a missing name and
    // so change the size that is compared at the end.
    ASSERT_TRUE(python.count(row->name)) << row->name;
    EXPECT_EQ(row->code, std::string(row->name) == "nbsp" ? 32u : python[row->name]) << row->name;
  }
  EXPECT_EQ(rows, kHtmlEntityCount);
  // Every row was found in Python's list, and both lists have the same length, so a name that only
  // Python knows would show up here.
  EXPECT_EQ(python.size(), kHtmlEntityCount);
}

// Every native string decodes to its code point with ICU's LMBCS-1 decoder and with our codec, and our
// encoder writes exactly that string.
TEST(Entities, NativeBytesDecodeToTheirCodes) {
  // ICU functions return at once if the error code already holds a failure, so it must start at
  // zero; the loop sets it again for each row.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("LMBCS-1", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  std::size_t checked = 0;
  for (const htmlentity_info* row = HtmlEntityTable; row->name; ++row) {
    // Some entities have no native string. They are skipped here and accounted for in the count at
    // the end.
    if (!row->native) continue;
    // The length is measured because a row can hold an extra byte after its character, as "asymp"
    // does; that byte must not reach the decoder.
    const std::size_t n = plat::charset::MeasureLmbcsChar(row->native);
    UChar out[4];
    err = U_ZERO_ERROR;
    // Drops whatever state the last string left in the converter, so one bad row can't spoil the
    // next.
    ucnv_reset(cnv);
    const int32_t len = ucnv_toUChars(cnv, out, 4, row->native, static_cast<int32_t>(n), &err);
    ASSERT_TRUE(U_SUCCESS(err)) << row->name;
    // One UTF-16 unit is expected, so out[0] is the whole code point.
    ASSERT_EQ(len, 1) << row->name;
    EXPECT_EQ(out[0], row->code) << row->name;
    EXPECT_EQ(plat::charset::DecodeLmbcsChar(row->native).code, row->code) << row->name;
    char encoded[plat::charset::kMaxLmbcsCharBytes];
    const std::size_t en = plat::charset::EncodeLmbcsChar(row->code, encoded);
    EXPECT_EQ(std::string(encoded, en), std::string(row->native, n)) << row->name;
    ++checked;
  }
  ucnv_close(cnv);
  // Five rows have no native string. The exact count also keeps the test from passing when too
  // many rows are skipped.
  EXPECT_EQ(checked, kHtmlEntityCount - 5);
}

}  // namespace
