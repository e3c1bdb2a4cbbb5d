// File resources and text read from stored values: sizing and copying in both modes, the announced size
// as the limit, comment stripping and whitespace collapsing, the buffer reuse rule, writing to disk, text
// files appended as runs and paragraphs, and CopyNamedItems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/charset/lmbcs.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fileresource.h"
#include "richtext/records/writeback.h"
#include "rtfixture.h"

namespace {

using rtfix::Bytes;
namespace nsf = plat::nsf;

using rtfix::FileHeader;
using rtfix::FileSegment;

// malloc'd buffers as the reader hands them back.
struct Text {
  char* buffer = nullptr;
  std::uint32_t length = 0;
  ~Text() { std::free(buffer); }
  std::string str() const { return buffer ? std::string(buffer) : std::string(); }
};

class FileResource : public rtfix::RichTextDb {
 protected:
  plat::STATUS Read(const char* name, Text* t, int blank, int file, int collapse, int strip) {
    return ReadFileResource(note_, name, &t->buffer, &t->length, blank, file, collapse, strip);
  }
  // A new item with a chunk and a walk context whose output the text-file import writes into.
  struct TextImport {
    NuvexRTItem* item;  // the session deletes it
    std::unique_ptr<NuvexRTChunk> chunk;
    std::unique_ptr<AlterContext> ctx = std::make_unique<AlterContext>();
    const cdrecord_info* First() const { return item->state->output_body->first_record; }
  };
  TextImport StartTextImport() {
    TextImport t{new NuvexRTItem(session_.get()), nullptr};
    t.chunk = std::make_unique<NuvexRTChunk>(session_.get(), t.item);
    t.ctx->session = session_.get();
    t.ctx->out.session = session_.get();
    t.ctx->out.target_item = t.item;
    t.ctx->item = t.item;
    t.ctx->chunk = t.chunk.get();
    EXPECT_EQ(StartOutputSegment(&t.ctx->out), 0);
    return t;
  }
};

TEST_F(FileResource, FileModeReadsTheAnnouncedSizeOverItemsAndSegments) {
  AppendItem("$FileData", rtfix::Records({FileHeader(12), FileSegment("hello "), FileSegment("wor")}));
  AppendItem("$FileData", rtfix::Records({FileSegment("ld!")}));
  Text t;
  ASSERT_EQ(Read("$FileData", &t, 0, 1, 0, 0), plat::NOERROR);
  EXPECT_EQ(t.length, 12u);
  EXPECT_EQ(t.str(), "hello world!");
  // Segments that carry more than announced stop at the announced size.
  AppendItem("Over", rtfix::Records({FileHeader(4), FileSegment("abcdefgh"), FileSegment("ijkl")}));
  Text over;
  ASSERT_EQ(Read("Over", &over, 0, 1, 0, 0), plat::NOERROR);
  EXPECT_EQ(over.length, 4u);
  EXPECT_EQ(over.str(), "abcd");
}

TEST_F(FileResource, TextModeParagraphBlanksCommentsAndWhitespace) {
  AppendItem("Css", rtfix::Records({rtfix::TextRecord("ab"), rtfix::Paragraph(), rtfix::TextRecord("cd")}));
  Text with, without;
  ASSERT_EQ(Read("Css", &with, 1, 0, 0, 0), plat::NOERROR);
  EXPECT_EQ(with.str(), "ab cd");
  EXPECT_EQ(with.length, 5u);
  ASSERT_EQ(Read("Css", &without, 0, 0, 0, 0), plat::NOERROR);
  EXPECT_EQ(without.str(), "abcd");
  const struct {
    const char* in;
    int collapse, strip;
    const char* out;
  } rows[] = {
      {"a/*x*/b", 0, 1, "ab"},
      {"a/*x", 0, 1, "a/*x"},
      {"/*1*//*2*/", 0, 1, "/*2*/"},
      {"a/*/b", 0, 1, "ab"},
      {"x /*c*/   ", 0, 1, "x"},
      {"a\r\nb\t ", 1, 0, "a  b"},
      {"  ", 1, 0, " "},
      {"p { }\n/* note */\n", 1, 1, "p { }"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    nsf::ItemDelete(note_, "T");
    AppendItem("T", rtfix::Records({rtfix::TextRecord(row.in)}));
    Text t;
    ASSERT_EQ(Read("T", &t, 0, 0, row.collapse, row.strip), plat::NOERROR);
    EXPECT_EQ(t.str(), row.out);
    EXPECT_EQ(t.length, std::strlen(row.in));  // the size before removal
  }
}

TEST_F(FileResource, BufferReuseAndMissingItem) {
  AppendItem("Ten", rtfix::Records({rtfix::TextRecord("0123456789")}));
  AppendItem("Eleven", rtfix::Records({rtfix::TextRecord("0123456789A")}));
  Text t;
  t.buffer = static_cast<char*>(std::malloc(11));
  t.length = 10;
  char* const original = t.buffer;
  ASSERT_EQ(Read("Ten", &t, 0, 0, 0, 0), plat::NOERROR);
  EXPECT_EQ(t.buffer, original);
  EXPECT_EQ(t.str(), "0123456789");
  ASSERT_EQ(Read("Eleven", &t, 0, 0, 0, 0), plat::NOERROR);
  EXPECT_EQ(t.length, 11u);
  EXPECT_EQ(t.str(), "0123456789A");
  char* const kept = t.buffer;
  EXPECT_EQ(Read("Missing", &t, 0, 0, 0, 0), plat::NOERROR);
  EXPECT_EQ(t.buffer, kept);
  EXPECT_EQ(t.length, 11u);
  EXPECT_EQ(ReadFileResource(note_, "Ten", nullptr, &t.length, 0, 0, 0, 0), plat::ERR_NO_MEMORY);
  AppendItem("Plain", Bytes{'x'}, nsf::TYPE_TEXT);
  EXPECT_EQ(Read("Plain", &t, 0, 0, 0, 0), plat::ERR_BAD_ARGUMENT_SYS);
}

TEST_F(FileResource, WriteToDiskRefusesWhatItCannotWrite) {
  const std::string path = ini_.File("out.bin");
  EXPECT_EQ(WriteFileResourceToDisk(note_, path.c_str()), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(WriteFileResourceToDisk(note_, ""), plat::ERR_BAD_ARGUMENT_SYS);
  AppendItem("$FileData", rtfix::Records({FileHeader(5), FileSegment("abcdefg")}));
  EXPECT_EQ(WriteFileResourceToDisk(note_, ini_.File("no/such/dir/x").c_str()), plat::ERR_BAD_ARGUMENT_SYS);
  ASSERT_EQ(WriteFileResourceToDisk(note_, path.c_str()), plat::NOERROR);
  EXPECT_EQ(std::filesystem::file_size(path), 5u);
}

// The caller's path is stored text (LMBCS): the file appears under the name's UTF-8 form.
TEST_F(FileResource, WriteToDiskUnderANonAsciiName) {
  AppendItem("$FileData", rtfix::Records({FileHeader(5), FileSegment("abcdefg")}));
  for (const std::string name : {"ñé-çà.js", "日本語.css"}) {
    const std::string utf8 = ini_.File(name);
    const std::filesystem::path file(std::u8string(utf8.begin(), utf8.end()));
    ASSERT_EQ(WriteFileResourceToDisk(note_, plat::charset::Utf8ToLmbcs(utf8).c_str()), plat::NOERROR) << name;
    ASSERT_TRUE(std::filesystem::exists(file)) << name;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "abcde") << name;
  }
}

TEST_F(FileResource, AppendTextFileLinesAndParagraphs) {
  std::ofstream(ini_.File("three.txt"), std::ios::binary) << "one\r\ntwo\nthree";
  TextImport t = StartTextImport();
  ASSERT_EQ(AppendTextFile(ini_.File("three.txt").c_str(), 256, t.ctx.get()), plat::NOERROR);
  std::vector<std::string> seen;
  for (const cdrecord_info* n = t.First(); n; n = n->next) {
    if (n->signature == SIG_CD_TEXT) seen.push_back("T:" + std::string(reinterpret_cast<char*>(n->data) + 8, n->record_length - 8));
    else seen.push_back(std::to_string(n->signature));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"T:one", "129", "131", "T:two", "129", "131", "T:three"}));
  EXPECT_EQ(AppendTextFile(ini_.File("absent.txt").c_str(), 256, t.ctx.get()), plat::ERR_UNKNOWN_DESIGN_KIND);
  EXPECT_EQ(t.chunk->last_program_code, plat::PC_FILE_UNREADABLE);
}

// A UTF-8 text file reads back as the same characters, also where the line size cuts a line inside a
// character (the piece after the cut starts with the whole character).
TEST_F(FileResource, AppendTextFileConvertsUtf8) {
  const std::string first = "Gr\u00fc\u00dfe \u2014 caf\u00e9\tend";
  const std::string second = "abcd\u00e9\u65e5\u672c";  // the line size 6 cuts inside the e acute
  std::ofstream(ini_.File("utf8.txt"), std::ios::binary) << first << "\n" << second;
  struct Case {
    std::uint16_t line_size;
    std::vector<std::string> runs;
  } const cases[] = {
      {256, {first, second}},
      {6, {"Gr\u00fc", "\u00dfe ", "\u2014 caf", "\u00e9\ten", "d", "abcd", "\u00e9\u65e5", "\u672c"}},
  };
  for (const Case& c : cases) {
    TextImport t = StartTextImport();
    ASSERT_EQ(AppendTextFile(ini_.File("utf8.txt").c_str(), c.line_size, t.ctx.get()), plat::NOERROR);
    std::vector<std::string> runs;
    for (const cdrecord_info* n = t.First(); n; n = n->next)
      if (n->signature == SIG_CD_TEXT)
        runs.push_back(plat::charset::LmbcsToUtf8(
            std::string_view(reinterpret_cast<const char*>(n->data) + 8, n->record_length - 8)));
    EXPECT_EQ(runs, c.runs) << c.line_size;
  }
}

TEST_F(FileResource, CopyNamedItemsReplacesTheTargetItems) {
  plat::nsf::NOTEHANDLE target = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &target), plat::NOERROR);
  ASSERT_EQ(nsf::ItemAppend(target, 0, "Copy", nsf::TYPE_TEXT, Bytes{'o', 'l', 'd'}), plat::NOERROR);
  AppendItem("Src", rtfix::Records({rtfix::TextRecord("a")}));
  AppendItem("Src", rtfix::Records({rtfix::TextRecord("b")}));
  ASSERT_EQ(CopyNamedItems(note_, target, "Src", "Copy"), plat::NOERROR);
  std::vector<std::uint16_t> types;
  nsf::ItemRef ref;
  for (plat::STATUS st = nsf::ItemFind(target, "Copy", &ref); st == plat::NOERROR;
       st = nsf::ItemFindNext(target, ref.id, "Copy", &ref)) {
    types.push_back(ref.type);
    EXPECT_EQ(ref.flags, 1);
  }
  EXPECT_EQ(types, (std::vector<std::uint16_t>{nsf::TYPE_COMPOSITE, nsf::TYPE_COMPOSITE}));
  EXPECT_EQ(CopyNamedItems(note_, target, "Absent", "Copy"), plat::NOERROR);
  EXPECT_TRUE(nsf::ItemIsPresent(target, "Copy"));
  nsf::NoteClose(target);
}

}  // namespace
