// Shared utilities: folder creation through the platform's paths, match modes, header words checked by
// python's email.header, icon fonts, named buffers written to files and collections, attachments made
// from buffers, and the icon table opened by Pillow.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/time/python_check.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;
namespace fs = std::filesystem;

namespace {

// The size is taken from the current position, so the stream must stand at the end of what was
// just written. The rewind is also the repositioning that C requires between writing and reading
// the same stream. A short read gives an empty string, which the comparisons in the tests then
// report.
std::string ReadStream(std::FILE* f) {
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  return text;
}

}  // namespace

TEST(Utilities, CreateDirectoryPathWalksPlatformPaths) {
  qvtest::TempNotesIni ini;
  std::vector<std::string> log;
  plat::SetLogCapture([&](std::string_view line) { log.emplace_back(line); });
  // The temporary environment maps drive C: to its own folder, so "C:\a\b\c" has to appear as
  // a/b/c below ini.dir().
  EXPECT_EQ(CreateDirectoryPath("C:\\a\\b\\c"), 1);
  EXPECT_TRUE(fs::is_directory(ini.dir() + "/a/b/c"));
  EXPECT_EQ(CreateDirectoryPath("C:\\a\\b\\c"), 1);  // exists

  // 256 characters are walked level by level; 257 are refused unless the folder exists.
  std::string path = "C:";
  while (path.size() < 256) path += "\\" + std::string(std::min<std::size_t>(20, 255 - path.size()), 'd');
  // The loop takes the length from 2 in steps of 21 up to 254 and then adds a backslash and one
  // 'd'. It stops at exactly 256, so this resize changes nothing.
  path.resize(256);
  ASSERT_NE(path.back(), '\\');
  EXPECT_EQ(CreateDirectoryPath(path.c_str()), 1);
  // This is 259 characters long and its parent, path + "x", does not exist yet. The refusal must
  // be checked before the next calls, because they create that parent.
  const std::string longer = path + "x\\y";
  EXPECT_EQ(CreateDirectoryPath(longer.c_str()), 0);
  std::string host;
  EXPECT_EQ(CreateDirectoryPath((path + "x").c_str()), 1);  // 257 characters, made at once (parent exists)
  EXPECT_EQ(CreateDirectoryPath((path + "x").c_str()), 1);
  plat::ClearLogCapture();
  // The assertion stops the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("as it exceeded length allowed"), std::string::npos);
  // A file in the way: the walk reports the failure.
  std::ofstream(ini.dir() + "/file") << "x";
  plat::SetLogCapture([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(CreateDirectoryPath("C:\\file\\sub\\deeper"), 0);
  plat::ClearLogCapture();
  // The message names the level at which the walk stopped, not the whole path: "file" is a regular
  // file, so "sub" is the first folder that cannot be made and "deeper" is not reached.
  EXPECT_NE(log.back().find("Failed to create directory 'C:\\file\\sub' with error code"), std::string::npos);
}

// The rows fix the modes: 1 compares the whole text, 2 the beginning, 3 the end, 4 looks anywhere,
// and the other values tried, 0 and 9, accept a text that does not contain the pattern. An empty
// pattern matches in modes 2 and 4, but in modes 1 and 3 only against an empty text. The last row
// shows that mode 1 ignores case.
TEST(Utilities, TextMatchesByMode) {
  struct Case {
    const char* text;
    const char* pattern;
    std::uint16_t mode;
    int expect;
  } cases[] = {
      {"abc", "abc", 1, 1}, {"abc", "ab", 1, 0}, {"abc", "bc", 3, 1}, {"abc", "ab", 3, 0}, {"abc", "ab", 2, 1},
      {"abc", "bc", 2, 0},  {"abc", "b", 4, 1},  {"abc", "x", 4, 0},  {"abc", "x", 0, 1},  {"abc", "x", 9, 1},
      {"abc", "", 2, 1},    {"abc", "", 4, 1},   {"abc", "", 1, 0},   {"", "", 1, 1},      {"abc", "", 3, 0},
      {"", "", 3, 1},       {"ABC", "abc", 1, 1},
  };
  for (const auto& c : cases) {
    std::uint16_t length = 99;
    EXPECT_EQ(TextMatchesByMode(c.text, static_cast<std::uint16_t>(std::strlen(c.text)), c.pattern,
                                static_cast<std::uint16_t>(std::strlen(c.pattern)), c.mode, 0, 0, 0, 0, 0, &length,
                                nullptr),
              c.expect)
        << c.text << " " << c.pattern << " " << c.mode;
  }
}

TEST(Utilities, HeaderWordDecodesWithPythonEmail) {
  LSXLsiSession s;
  char out[200];
  const std::string name = "M\xC3\xBCller.pdf";
  // The name is 11 bytes in UTF-8, which makes 16 base64 characters and a word of 28. That is why
  // the 8-byte buffer further down gets an empty string instead of a cut word.
  EXPECT_STREQ(EncodeHeaderWord(&s, name.c_str(), out, 1, 0), "=?UTF-8?B?TcO8bGxlci5wZGY=?=");
  EXPECT_STREQ(EncodeHeaderWord(&s, "a/b", out, 0, 1), "a\\/b");
  EXPECT_STREQ(EncodeHeaderWord(&s, nullptr, out, 0, 0), "");
  // An empty output argument gives a null result, unlike a buffer that is merely too small.
  EXPECT_EQ(EncodeHeaderWord(&s, "x", {}, 1, 0), nullptr);
  char small[8];
  EXPECT_STREQ(EncodeHeaderWord(&s, name.c_str(), small, 1, 0), "");
  // The calls above have overwritten the buffer, so the encoded word is made again before it is
  // pasted into the script.
  EncodeHeaderWord(&s, name.c_str(), out, 1, 0);
  // The unpacking accepts exactly one decoded part, so a word split in two would end the script
  // with an error. Comparing inside Python keeps the umlaut out of the printed output.
  const auto result = qvtest::RunPython(
      "from email.header import decode_header\n"
      "(b, cs), = decode_header('" + std::string(out) + "')\n"
      "print(b.decode(cs) == 'M\\u00fcller.pdf', cs)\n");
  QV_REQUIRE_TOOL(result.has_value(), "python3");
  EXPECT_EQ(*result, "True utf-8\n");
}

TEST(Utilities, ChooseIconFont) {
  qvtest::TempNotesIni ini;
  LSXLsiSession s;
  char font[64];
  std::uint32_t size = 0;
  // The pieces are joined at run time because a hexadecimal escape takes in every hex digit that
  // follows: "\xA0c" in one literal would swallow the "c".
  const std::string japanese = std::string("ab") + "\x10\x82\xA0" + "c";  // LMBCS group 16
  EXPECT_EQ(ChooseIconFont(&s, japanese.c_str(), "", 1, font, &size), 1);
  EXPECT_STREQ(font, "c:\\windows\\fonts\\meiryo.ttc");
  EXPECT_EQ(size, 12u);
  // Sizes are held between 8 and 72, so 100 becomes 72 and 5 becomes 8 below, while 0 counts as
  // not set and gives 12.
  EXPECT_EQ(ChooseIconFont(&s, "plain", "IconPtSize=100", 1, font, &size), 1);
  EXPECT_STREQ(font, "c:\\windows\\fonts\\arialuni.ttf");
  EXPECT_EQ(size, 72u);
  EXPECT_EQ(ChooseIconFont(&s, "plain", "IconPtSize=5", 1, font, &size), 1);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(ChooseIconFont(&s, "plain", "IconFont='My Font' IconPtSize=0", 1, font, &size), 1);
  EXPECT_STREQ(font, "My Font");
  EXPECT_EQ(size, 12u);
  // A configured name as long as the reader's buffer is cut to 63 characters.
  const std::string long_font = "IconFont=" + std::string(64, 'F');
  EXPECT_EQ(ChooseIconFont(&s, "plain", long_font.c_str(), 1, font, &size), 1);
  EXPECT_EQ(std::string(font), std::string(63, 'F'));
  // Marker values show that a fourth argument of 0 succeeds without touching either output.
  std::strcpy(font, "untouched");
  size = 3;
  EXPECT_EQ(ChooseIconFont(&s, "plain", "", 0, font, &size), 1);
  EXPECT_STREQ(font, "untouched");
  EXPECT_EQ(size, 3u);
  // With neither text nor options, the font and size come from the ini settings. The 80-character
  // name is cut to 63, which with its terminator fills font[64].
  plat::IniOverride("QuorvelIconFont", std::string(80, 'f'));
  plat::IniOverride("QuorvelIconPtSize", "20");
  EXPECT_EQ(ChooseIconFont(&s, nullptr, nullptr, 1, font, &size), 1);
  EXPECT_EQ(std::string(font), std::string(63, 'f'));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(ChooseIconFont(&s, "x", "", 1, font, nullptr), 0);
}

TEST(Utilities, NamedBuffersToFilesCollectionsAndAttachments) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(nsf::DbCreate("u.nsf", "U"), plat::NOERROR);
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen("u.nsf", &db), plat::NOERROR);
  nsf::NOTEHANDLE note = 0, target = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  ASSERT_EQ(nsf::NoteCreate(db, &target), plat::NOERROR);
  const std::string file = "one\r\ntwo\r\n";
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  ASSERT_EQ(AttachBufferAsFile(db, note, "notes.txt", bytes), plat::NOERROR);
  char first[64];
  EXPECT_EQ(GetFirstAttachmentName(note, first), plat::NOERROR);
  EXPECT_STREQ(first, "notes.txt");

  LSXLsiSession s;
  // The first argument is the length and the last the kind: 0 is literal text, 1 the content of
  // the named attachment, 2 that content in base64. The names are passed with length 10, their 9
  // characters and the terminator.
  s.CopyToCachedStuff(8, "parts", "head\r\nA:", 0);
  s.CopyToCachedStuff(10, "parts", "notes.txt", 1);
  s.CopyToCachedStuff(2, "parts", "|\r", 0);
  s.CopyToCachedStuff(10, "parts", "notes.txt", 2);
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(WriteCachedStuffToFile(&s, note, f, "parts"), plat::NOERROR);
  EXPECT_EQ(ReadStream(f), "head\nA:one\ntwo\n|b25lDQp0d28NCg==\n");
  std::fclose(f);

  NuvexCollection collection(&s);
  // The callback captures nothing, so it needs a string with static storage. Clearing it keeps
  // text from an earlier run in the same process out.
  static std::string seen;
  seen.clear();
  collection.act_on_text = [](NuvexCollection*, const char* text, std::uint16_t n) -> std::uint16_t {
    seen.append(text, n);
    return 0;
  };
  int raised = 0;
  s.CopyToCachedStuff(5, "coll", "hello", 0);
  EXPECT_EQ(RaiseActOnTextForCache(&collection, "coll", &raised), plat::NOERROR);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(seen, "hello");

  // The attachment names are resolved in the source note, and the result goes to the target note.
  // Unlike the file written above, the attachment keeps its carriage returns.
  EXPECT_EQ(AttachCachedStuff(&s, db, target, note, "joined.txt", "parts"), plat::NOERROR);
  nsf::AttachmentInfo info;
  ASSERT_EQ(nsf::AttachmentFind(target, "joined.txt", &info), plat::NOERROR);
  std::vector<std::uint8_t> joined;
  ASSERT_EQ(nsf::AttachmentRead(target, info.item, &joined), plat::NOERROR);
  EXPECT_EQ(std::string(joined.begin(), joined.end()), "head\r\nA:one\r\ntwo\r\n|\rb25lDQp0d28NCg==\n");

  std::FILE* g = std::tmpfile();
  EXPECT_EQ(AppendCachedStuffToFile(&s, g, "parts", 171), plat::NOERROR);
  EXPECT_EQ(ReadStream(g), "head\nA:|");
  std::fclose(g);
  EXPECT_EQ(AppendCachedStuffToItem(&s, target, "Body", "parts", 171), plat::NOERROR);
  std::string body;
  EXPECT_EQ(nsf::ItemGetText(target, "Body", &body), plat::NOERROR);
  EXPECT_EQ(body, "head\nA:");
  nsf::NoteClose(note);
  nsf::NoteClose(target);
  nsf::DbClose(db);
}

TEST(Utilities, IconTableOpensInPillow) {
  // The order matters, since the checks below address rows by index, such as 9 for DOCX. The list
  // must grow together with the table, because expected[i] is read for each i below
  // kAttachmentIconCount.
  const char* expected[] = {"DEFAULT", "AVI", "BAT", "BMP", "C", "CPP", "CSS", "DOC", "DOCM", "DOCX", "DOTM",
                            "DOTX", "GIF", "H", "HTM", "HTML", "HPP", "ICS", "INI", "JPEG", "JPG", "JS", "LIC",
                            "MAK", "MHT", "MPEG", "MPG", "NDL", "ODP", "ODS", "ODT", "OTP", "OTS", "PDF", "PNG",
                            "POTM", "POTX", "PPS", "PPSM", "PPSX", "PPT", "PPTM", "PPTX", "TIF", "TIFF", "TXT",
                            "WMF", "XHTML", "XLS", "XLSX", "XML", "ZIP"};
  qvtest::TempDir dir;
  std::ofstream rows(dir.File("rows"));
  for (int i = 0; i < kAttachmentIconCount; ++i) {
    const std::string row = AttachmentIconTable[i];
    EXPECT_EQ(row.substr(0, row.find(',')), expected[i]);
    rows << row << "\n";
  }
  rows.close();
  // A row is the extension, a comma and the base64 data, so the offset is the extension's length
  // plus one: 5 for "DOCX,".
  EXPECT_STREQ(GetAttachmentIconGif("report.Docx"), AttachmentIconTable[9] + 5);
  EXPECT_STREQ(GetAttachmentIconGif("a.b.c"), AttachmentIconTable[4] + 2);
  EXPECT_STREQ(GetAttachmentIconGif("noextension"), AttachmentIconTable[0] + 8);
  EXPECT_STREQ(GetAttachmentIconGif("x.unknownlongext"), AttachmentIconTable[0] + 8);
  EXPECT_STREQ(GetAttachmentIconGif("x.doc"), AttachmentIconTable[7] + 4);  // not DOCM or DOCX
  // Strict base64 decoding and im.load() raise an exception on damaged data, and then no "bad"
  // line is printed at all.
  const std::string script =
      "import base64, io\nfrom PIL import Image\nbad = 0\n"
      "for line in open('" + dir.File("rows") + "'):\n"
      "    ext, data = line.strip().split(',', 1)\n"
      "    im = Image.open(io.BytesIO(base64.b64decode(data, validate=True)))\n"
      "    im.load()\n"
      "    bad += im.format != 'GIF' or im.size != (32, 32)\n"
      "print('bad', bad)\n";
  // Pillow may live with the system's python only.
  auto result = qvtest::RunPython(script);
  // The second attempt runs the same script from a file. If it prints nothing, fgets fails and the
  // result stays empty; otherwise the line keeps its newline, as the comparison below expects.
  if (!result) {
    std::ofstream(dir.File("icons.py")) << script;
    std::FILE* p = ::popen(("/usr/bin/python3 " + dir.File("icons.py") + " 2>/dev/null").c_str(), "r");
    char line[64] = {};
    if (p && std::fgets(line, sizeof line, p)) result = line;
    if (p) ::pclose(p);
  }
  QV_REQUIRE_TOOL(result.has_value(), "python3 with Pillow (python3-pil)");
  EXPECT_EQ(*result, "bad 0\n");
}
