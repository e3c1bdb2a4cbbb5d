// Named character references beyond the shared entity table, in texts and attribute values of the
// cleaned tree and end to end into a stored rich-text field.
#include <gtest/gtest.h>

#include <string>

#include "cleaner_fixture.h"
#include "import_fixture.h"

namespace {

using cleanertest::ScopedImport;

// "&apos;" is the apostrophe in every encoding, in a text and in an attribute value; a name that merely
// begins with "apos" is no reference and stays as written.
TEST(NamedReferences, AposIsTheApostrophe) {
  const struct {
    const char* options;
    const char* html;
    const char* body;
  } rows[] = {
      {"", "<p title='it&apos;s'>it&apos;s &apos;q&apos;</p>", "p[title=\"it's\"](\"it's 'q'\")"},
      {"CharEncoding=latin1", "<p>it&apos;s \xE9</p>", "p(\"it's \\xC3\\xA9\")"},
      {"CharEncoding=raw", "<p>it&apos;s \xE9</p>", "p(\"it's \\xE9\")"},
      {"", "<p>&aposx; &Apos;</p>", "p(\"&aposx; &Apos;\")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.html);
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(row.html, 0, row.options, 0, &s.import, nullptr), 0);
    EXPECT_EQ(s.BodyDump(), row.body);
  }
  ScopedImport xml;
  ASSERT_EQ(ParseXmlString("<a t=\"it&apos;s\">x&apos;</a>", 0, "", &xml.import), 0);
  EXPECT_EQ(xml.TreeDump(), "a[t=\"it's\"](\"x'\")");
}

using qvimport::ImportDb;

TEST_F(ImportDb, AposReachesTheStoredText) {
  ASSERT_EQ(Append(3, "<p>it&apos;s <b>Bob&apos;s</b></p>"), 0);
  EXPECT_EQ(Texts(), "it's |Bob's");
}

}  // namespace
