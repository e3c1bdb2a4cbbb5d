// Documents read in the character set they name for themselves (a byte-order mark or a meta charset)
// when the caller names none, through the file and text front ends into a stored rich-text field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "import_fixture.h"
#include "platform/charset/translate.h"

namespace {

using qvimport::ImportDb;

// "Жить “q”" in UTF-8, and the same text in Windows-1251.
const std::string kUtf8Text = "\xD0\x96\xD0\xB8\xD1\x82\xD1\x8C \xE2\x80\x9Cq\xE2\x80\x9D";
const std::string kCp1251Text = "\xC6\xE8\xF2\xFC \x93q\x94";

std::string Utf16(bool little) {
  // A paragraph of kUtf8Text and a character beyond the first plane, in UTF-16 with its byte-order mark.
  std::u16string units = u"<html><body><p>\u0416\u0438\u0442\u044C \u201Cq\u201D \U0001F600</p></body></html>";
  std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

class DocumentCharset : public ImportDb {
 protected:
  // The stored text in UTF-8.
  std::string StoredUtf8() {
    std::string utf8;
    EXPECT_EQ(plat::charset::Translate(plat::charset::kLmbcsToUtf8, nullptr, Texts(), utf8), 0);
    return utf8;
  }
  std::string WriteFile(const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("qv-charset-" + std::to_string(::getpid()) + "-" + std::to_string(files_++) + ".html");
    std::ofstream(path, std::ios::binary) << bytes;
    paths_.push_back(path);
    return path.string();
  }
  // The cleaner's settings stay in the record after a parse: each case starts from and leaves the
  // settings of a fresh process.
  void SetUp() override {
    g_CleanerSettings = cleaner_settings_info{};
    ImportDb::SetUp();
  }
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
    g_CleanerSettings = cleaner_settings_info{};
    ImportDb::TearDown();
  }
  int files_ = 0;
  std::vector<std::filesystem::path> paths_;
};

TEST_F(DocumentCharset, ByteOrderMarkAndMetaCharsetThroughTheFileAndTextFrontEnds) {
  const std::string smiley = "\xF0\x9F\x98\x80";
  struct Row {
    const char* what;
    std::string document;
    std::string expected;  // UTF-8
  } rows[] = {
      {"UTF-16LE mark", Utf16(true), kUtf8Text + " " + smiley},
      {"UTF-16BE mark", Utf16(false), kUtf8Text + " " + smiley},
      {"UTF-8 mark", "\xEF\xBB\xBF<p>" + kUtf8Text + "</p>", kUtf8Text},
      {"http-equiv windows-1251",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></head><body><p>" +
           kCp1251Text + "</p></body></html>",
       kUtf8Text},
      {"meta charset koi8-r", "<meta charset='koi8-r'><p>\xF6\xC9\xD4\xD8</p>", "\xD0\x96\xD0\xB8\xD1\x82\xD1\x8C"},
      {"http-equiv Shift_JIS", "<meta http-equiv=content-type content='text/html; charset=Shift_JIS'><p>\x82\xba\x82\xf1\x82\xd4</p>",
       "\xe3\x81\x9c\xe3\x82\x93\xe3\x81\xb6"},
      {"meta charset ISO-2022-JP", "<meta charset=iso-2022-jp><p>\x1b$B$<$s$V\x1b(B</p>",
       "\xe3\x81\x9c\xe3\x82\x93\xe3\x81\xb6"},
      {"meta charset utf-7 is not taken", "<meta charset=utf-7><p>a+ADw-b</p>", "a+ADw-b"},
      {"meta name content-type windows-1251",
       "<head><meta name=content-type content=\"text/html;charset=windows-1251\"></head><p>" + kCp1251Text + "</p>",
       kUtf8Text},
      // Declared Latin-1: a Latin-1 byte and UTF-8 text mixed into it both come through.
      {"meta charset iso-8859-1", "<meta charset=\"ISO-8859-1\"><p>\xC3\xA9 \xE9</p>", "\xC3\xA9 \xC3\xA9"},
      {"meta charset USASCII", "<meta charset=USASCII><p>\xE9 \xC3\xA9</p>", "\xC3\xA9 \xC3\xA9"},
      // Well-formed UTF-8 is read as UTF-8 whatever the meta element declares.
      {"UTF-8 declared windows-1251", "<meta charset=windows-1251><p>" + kUtf8Text + "</p>", kUtf8Text},
      // A meta inside a comment declares nothing.
      {"commented meta", "<!-- <meta charset=windows-1251> --><p>\xC3\xA9</p>", "\xC3\xA9"},
  };
  for (const Row& r : rows) {
    for (std::uint32_t kind : {1u, 3u}) {
      // The text front end reads a text up to its first zero byte: UTF-16 goes through the file only.
      if (kind == 3 && r.document.find('\0') != std::string::npos) continue;
      NewNote();
      ASSERT_EQ(Append(kind, kind == 1 ? WriteFile(r.document) : r.document), 0) << r.what;
      EXPECT_EQ(StoredUtf8(), r.expected) << r.what << (kind == 1 ? " (file)" : " (text)");
    }
  }
}

TEST_F(DocumentCharset, AnEncodingTheCallerNamesWins) {
  const std::string document =
      "<meta charset=windows-1251><p>\xC6\xE8</p>";  // Windows-1251 "Жи", named
  ASSERT_EQ(Append(1, WriteFile(document), "CharEncoding=latin1"), 0);
  EXPECT_EQ(StoredUtf8(), "\xC3\x86\xC3\xA8");  // read as Latin-1: "Æè"
  // A text's encoding is named by the charset of the MIME part it comes from.
  NewNote();
  SetMimeCharsetText("Charset='iso-8859-1'");
  const std::uint16_t status = Append(3, document);
  SetMimeCharsetText(nullptr);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(StoredUtf8(), "\xC3\x86\xC3\xA8");
}

TEST_F(DocumentCharset, RawInputTakesTheSetOfAStandardMetaDeclaration) {
  // Raw input keeps the document's bytes and translates its text from the set the document names.
  for (const std::string meta : {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">",
                                 "<meta charset=\"windows-1251\">"}) {
    NewNote();
    const std::string document = "<html><head>" + meta + "</head><body><p>" + kCp1251Text + "</p></body></html>";
    ASSERT_EQ(Append(1, WriteFile(document), "CharEncoding=raw"), 0) << meta;
    EXPECT_EQ(StoredUtf8(), kUtf8Text) << meta;
  }
}

TEST_F(DocumentCharset, UnicodeCorpusDocumentsKeepTheirText) {
  // Two documents of the Tidy corpus in UTF-16 with a byte-order mark, with Hebrew, Russian and Greek.
  std::filesystem::path root = std::filesystem::path(QUORVEL_SOURCE_DIR) / "../shared/corpora/tidy-html5-tests";
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec))
    root = std::filesystem::path(QUORVEL_SOURCE_DIR) / "../../shared/corpora/tidy-html5-tests";
  if (!std::filesystem::is_directory(root, ec)) GTEST_SKIP() << "../shared/corpora/tidy-html5-tests is absent";
  for (const char* name : {"testbase/case-647255.html", "testbase/case-649812.html"}) {
    const auto path = root / name;
    if (!std::filesystem::exists(path, ec)) GTEST_SKIP() << path << " is absent";
    NewNote();
    ASSERT_EQ(Append(1, path.string()), 0) << name;
    const std::string text = StoredUtf8();
    for (const char* words : {"This is a Samle UTF16 Little Cowboy", "\xD7\x92\xD7\x9B\xD7\xA2\xD7\x93",
                              "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5",
                              "\xCE\xA6\xCE\xAD\xCF\x84\xCE\xB1 - Feta"})
      EXPECT_NE(text.find(words), std::string::npos) << name << ": " << words;
  }
}

}  // namespace
