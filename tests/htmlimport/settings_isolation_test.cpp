// Imports that follow one another in one process (as every user's import does in the web host): each
// parse starts from the cleaner's settings of a fresh process, and only its own options change them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/htmlimport.h"
#include "import_fixture.h"
#include "platform/charset/lmbcs.h"

namespace {

using qvimport::ImportDb;

class SettingsIsolation : public ImportDb {
 protected:
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
    ImportDb::TearDown();
  }
  std::string WriteFile(const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("qv-isolation-" + std::to_string(::getpid()) + "-" + std::to_string(paths_.size()) + ".html");
    std::ofstream(path, std::ios::binary) << bytes;
    paths_.push_back(path);
    return path.string();
  }
  std::vector<std::filesystem::path> paths_;
};

// A raw import with every keyword that a caller can give, then plain imports of UTF-8 text: the text
// arrives whole, through the text and the file front ends, with and without a named charset.
TEST_F(SettingsIsolation, AnEarlierRawImportLeavesLaterTextWhole) {
  const std::string words = "\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "é 日本"
  const std::string lmbcs = plat::charset::Utf8ToLmbcs(words);
  ASSERT_EQ(Append(1, WriteFile("<p>caf\xE9</p>"),
                   "CharEncoding=raw numeric asxml omit upper clean slides errors indent Wrap=12"),
            0);
  // A named Latin-1 or Windows-1252 leaves well-formed UTF-8 as it is.
  const struct {
    const char* name;
    std::uint32_t kind;
    std::string html;
    const char* options;
  } rows[] = {
      {"text", 3, "<p>" + words + "</p>", nullptr},
      {"text with charset option", 3, "<p>" + words + "</p>", "charset=iso-8859-1"},
      {"text with meta charset", 3,
       "<html><head><meta name='Content-Type' content='text/html; charset=windows-1252'></head><body><p>" + words +
           "</p></body></html>",
       nullptr},
      {"file", 1, "<p>" + words + "</p>", nullptr},
      {"file with charset option", 1, "<p>" + words + "</p>", "charset=iso-8859-1"},
      {"file with encoding and charset options", 1, "<p>" + words + "</p>", "CharEncoding=utf-8 charset=iso-8859-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NewNote();
    ASSERT_EQ(Append(row.kind, row.kind == 1 ? WriteFile(row.html) : row.html, row.options), 0);
    EXPECT_EQ(Texts(), lmbcs);
  }
}

// Every driver, after parses that turned on everything a keyword can, parses with no keywords from the
// start values (write-back, which every driver turns on, aside).
TEST(CleanerSettingsIsolation, EachParseStartsFromTheStartValues) {
  cleaner_settings_info fresh;
  fresh.write_back = true;
  const char* everything = "CharEncoding=raw numeric asxhtml xml omit upper clean slides errors indent Wrap=0";
  enum Drv { kFile, kText, kItem, kXml };
  for (Drv taint : {kFile, kText, kItem, kXml}) {
    for (Drv plain : {kFile, kText, kItem}) {
      SCOPED_TRACE(std::to_string(taint) + " then " + std::to_string(plain));
      htmlimport_info import;
      switch (taint) {
        case kFile: ParseHtmlFile("/nonexistent/in.html", everything, &import); break;
        case kText: ParseHtmlString(nullptr, 0, everything, 0, &import, nullptr); break;
        case kItem: ParseHtmlRichTextItem(nullptr, 0, everything, &import); break;
        case kXml: ParseXmlString(nullptr, 0, everything, &import); break;
      }
      ASSERT_TRUE(g_CleanerSettings.raw);
      switch (plain) {
        case kFile: EXPECT_EQ(ParseHtmlFile("/nonexistent/in.html", "", &import), 259); break;
        case kText: EXPECT_EQ(ParseHtmlString(nullptr, 0, nullptr, 0, &import, nullptr), 259); break;
        case kItem: EXPECT_EQ(ParseHtmlRichTextItem(nullptr, 0, "", &import), 259); break;
        case kXml: break;
      }
      EXPECT_EQ(g_CleanerSettings, fresh);
    }
  }
  DeInitCleaner();
}

}  // namespace
