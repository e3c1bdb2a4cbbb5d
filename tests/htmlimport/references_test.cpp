// Character references in the cleaned tree's texts and attribute values, and end to end into a stored
// rich-text field.
#include <gtest/gtest.h>

#include <string>

#include "htmlimport/cleaner_references.h"
#include "htmlimport/cleaner_settings.h"
#include "import_fixture.h"

namespace {

std::string Resolve(std::string_view text, std::uint32_t encoding = kCleanerUtf8) {
  reference_context_info context;
  context.encoding = encoding;
  std::string out;
  ResolveReferences(text, context, 0, out);
  return out;
}

TEST(References, NumericForms) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a&#x3e;b", "a>b"},
      {"a&#X3e;b", "a>b"},             // upper-case X opens a hexadecimal reference too
      {"&#X41&#x42;&#67", "ABC"},      // with and without the semicolon
      {"&#XE9;", "\xC3\xA9"},
      {"&#65abc;", "Aabc;"},           // the reference ends at its last digit: nothing after it is lost
      {"&#x41g;", "Ag;"},
      {"&#x0x41;", "&#x0x41;"},         // no code point 0: stays as written
      {"&#4294967361;", "&#4294967361;"},  // past the largest code point (not wrapped round to "A")
      {"&#x100000041;", "&#x100000041;"},
      {"&#x110000;", "&#x110000;"},
      {"&#xD800;", "&#xD800;"},
      {"&#X;", "&#X;"},                 // no digits: stays as written
      {"&#;", "&#;"},
      {"&#-65;", "&#-65;"},
  };
  for (const Row& r : rows) EXPECT_EQ(Resolve(r.in), r.out) << r.in;
}

TEST(References, UpperCaseHexInRawInput) {
  // Raw input gets the character's bytes in UTF-8 through the character-set translation.
  EXPECT_EQ(Resolve("&#XE9;", kCleanerRaw), Resolve("&#xe9;", kCleanerRaw));
  EXPECT_NE(Resolve("&#XE9;", kCleanerRaw), "&#XE9;");
}

using qvimport::ImportDb;

TEST_F(ImportDb, UpperCaseHexReferencesReachTheStoredText) {
  ASSERT_EQ(Append(3, "<p>a &#X3c;b&#X3E; &#65bc; &#4294967361;</p>"), 0);
  EXPECT_EQ(Texts(), "a <b> Abc; &#4294967361;");
}

}  // namespace
