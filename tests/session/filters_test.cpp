// Import and export filters and external modules: the NOTES.INI filter finder, the built-in image
// filters and the image CD file rebuild (segment data compared with the source by cmp), a filter library
// built with the tests (success, failure message and log line), the CD file writer, chunk callbacks bound
// from that library, and the remote-data fetch's refusals and receiver.
#include "session/filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/filter.h"
#include "platform/os/urlfetch.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/extmodules.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

namespace {

// A file that can't be opened gives an empty vector, so callers check existence separately where
// it matters.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary that is closed at the end of the statement, so the bytes are in the
  // file before the next call reads it. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A JPEG-looking file of `size` bytes with a frame marker giving 300 x 200; or a GIF of 640 x 480.
std::vector<std::uint8_t> Picture(bool jpeg, std::size_t size) {
  std::vector<std::uint8_t> v;
  if (jpeg) {
    // After the start marker comes a segment of length 4 to be skipped, then the frame marker FF
    // C0. Its sizes are big-endian, height first: 0, 200 is 200, and 1, 44 is 256 + 44 = 300.
    v = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 200, 0x01, 44};
  } else {
    // GIF sizes are little-endian with the width first: 80 02 is 0x0280 = 640 and E0 01 is 0x01E0
    // = 480.
    v = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x02, 0xE0, 0x01, 0xE7, 0, 0};
  }
  // Filling starts after the head, so a size below the head's length still gives the whole head.
  for (std::size_t i = v.size(); i < size; ++i) v.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return v;
}

// A value holds a title, a number, the module, the entry point and then the extensions. The jump
// from key 3 to 99 makes the finder go on past missing numbers.
const std::string kIni =
    "EDITIMP1=ASCII Text,0,_ITEXT,,.TXT,.PRN,\n"
    "EDITIMP2=Short .JPG,0\n"
    "EDITIMP3=Picture,0,_IGIF,,.GIF,\n"
    "EDITIMP99=JPEG Image,0,_IJPEG,,.JPG,.JPEG,\n"
    "EDITEXP5=Test,0,testfilter.so,Copy,.XYZ,\n"
    "EDITEXP6=Failing,0,testfilter.so,Refuse,.BAD\n";

// Each test gets an environment with the filter keys above and its own copy of the test library,
// which the filters name without a path.
class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { shown_.push_back(text); });
    std::filesystem::copy_file(QUORVEL_TEST_FILTER, ini_.File("testfilter.so"));
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    session_.reset();
  }
  qvtest::TempNotesIni ini_{kIni};
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<std::string> shown_;
};

TEST_F(FiltersTest, FindEditFilterOnNotesIniValues) {
  struct Case {
    const char* name;
    // import chooses between the EDITIMP and the EDITEXP keys, which is why "out.xyz" is found
    // only for export. is_extension says that name is itself the extension, as in ".txt".
    int import, is_extension;
    int found;
    const char* module;
    const char* entry;
  } cases[] = {
      {"report.txt", 1, 0, 1, "_ITEXT", ""},
      {"REPORT.Prn", 1, 0, 1, "_ITEXT", ""},
      {".txt", 1, 1, 1, "_ITEXT", ""},
      {"photo.jpg", 1, 0, 1, "_IJPEG", ""},  // the short value of key 2 is passed over; key 99 matches
      {"x.gif", 1, 0, 1, "_IGIF", ""},
      {"noextension", 1, 0, 0, "", ""},
      {"out.xyz", 0, 0, 1, "testfilter.so", "Copy"},
      {"out.xyz", 1, 0, 0, "", ""},
      {"a.doc", 1, 0, 0, "", ""},
      {"a.thisextensionistoolong", 1, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    // Both texts are emptied for each case, so a case that finds nothing can't be judged by names
    // left from the one before.
    char module[kFilterNameSize] = "", entry[kFilterNameSize] = "";
    EXPECT_EQ(FindEditFilter(session_.get(), c.name, module, entry, c.import, c.is_extension), c.found) << c.name;
    EXPECT_STREQ(module, c.module) << c.name;
    EXPECT_STREQ(entry, c.entry) << c.name;
  }
}

// Walks a rebuilt CD file and checks its structure; gives the segment data joined.
std::vector<std::uint8_t> SegmentData(const std::vector<std::uint8_t>& cd, std::uint16_t kind, std::uint16_t width,
                                      std::uint16_t height, std::size_t source_size) {
  std::vector<std::uint8_t> data;
  EXPECT_GE(cd.size(), 2u + 28u + 28u);
  // 2 + 28 + 28 = 58 bytes are the least a rebuilt file can have; leaving here keeps the fixed
  // offsets below inside the vector.
  if (cd.size() < 58) return data;
  EXPECT_EQ(plat::LoadU16(cd.data()), 1);
  EXPECT_EQ(plat::LoadU16(cd.data() + 2), 153);
  EXPECT_EQ(cd[2 + 24], 2);  // graphic version
  // The image header follows the word and the 28-byte graphic: 2 + 28 = 30.
  const std::uint8_t* h = cd.data() + 30;
  EXPECT_EQ(plat::LoadU16(h), 125);
  EXPECT_EQ(plat::LoadU16(h + 6), kind);
  EXPECT_EQ(plat::LoadU16(h + 8), width);
  EXPECT_EQ(plat::LoadU16(h + 10), height);
  EXPECT_EQ(plat::LoadU32(h + 12), source_size);
  const std::uint32_t segments = plat::LoadU32(h + 16);
  // Rounds up to whole segments of 10240 bytes: a source of 10240 gives 1, 10241 gives 2 and 25000
  // gives 3.
  EXPECT_EQ(segments, (source_size + 10239) / 10240);
  std::size_t at = 58;
  std::uint32_t seen = 0;
  while (at + 10 <= cd.size()) {
    EXPECT_EQ(plat::LoadU16(cd.data() + at), 124);
    const std::uint32_t length = plat::LoadU32(cd.data() + at + 2);
    // The first size counts the image bytes, the second is that size made even. For a source of
    // 3001 bytes they are 3001 and 3002, and the record is 10 + 3002 long.
    const std::uint16_t dsize = plat::LoadU16(cd.data() + at + 6), ssize = plat::LoadU16(cd.data() + at + 8);
    EXPECT_EQ(ssize, (dsize + 1) & ~1);
    EXPECT_EQ(length, 10u + ssize);
    // A segment that claims more than the file holds ends the walk; the position check after the
    // loop then fails.
    if (at + 10 + ssize > cd.size()) break;
    // Only the image bytes are taken, without the pad byte, so the joined data can equal a source
    // of odd length.
    data.insert(data.end(), cd.begin() + at + 10, cd.begin() + at + 10 + dsize);
    at += 10 + ssize;
    ++seen;
  }
  EXPECT_EQ(at, cd.size());
  EXPECT_EQ(seen, segments);
  return data;
}

// The sizes lie on and just past the edge of a segment: 10240 fills one, 10241 leaves a single
// byte for a second, and 3001 needs a pad byte.
TEST_F(FiltersTest, BuiltinImageImportsRebuildTheCdFile) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  struct Case {
    const char* module;
    bool jpeg;
    std::size_t size;
    std::uint16_t kind, width, height;
  } cases[] = {
      {"_IJPEG", true, 10240, 2, 300, 200}, {"_IJPEG", true, 10241, 2, 300, 200},
      {"nijpegx", true, 25000, 2, 300, 200}, {"_IGIF", false, 3001, 1, 640, 480},
  };
  for (const auto& c : cases) {
    const std::string source = ini_.File("picture.img");
    WriteAll(source, Picture(c.jpeg, c.size));
    const std::string filter_cd = ini_.File("filter.cd");
    char out[kFilterNameSize] = {};
    // The 1 before the file name asks for the rebuild, so out receives the name of the rebuilt
    // file and not that of the filter's.
    ASSERT_EQ(RunImportFilter(session_.get(), source.c_str(), c.module, "", out, 1, filter_cd.c_str()), 0);
    EXPECT_NE(std::string(out).find("CONVRTED"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(filter_cd));  // the filter's own file is gone
    const auto data = SegmentData(ReadAll(out), c.kind, c.width, c.height, c.size);
    const std::string joined = ini_.File("joined.img");
    WriteAll(joined, data);
    EXPECT_EQ(std::system(("cmp -s '" + joined + "' '" + source + "'").c_str()), 0) << c.size;
    // Removing the result keeps a later case from passing on the file of this one.
    std::filesystem::remove(out);
  }
  // Without the rebuild switch the filter's CD file is the result: word 1, graphic, bitmap header.
  const std::string source = ini_.File("p.jpg");
  WriteAll(source, Picture(true, 100));
  char out[kFilterNameSize] = {};
  ASSERT_EQ(RunImportFilter(session_.get(), source.c_str(), "_IJPEG", "", out, 0, ini_.File("f.cd").c_str()), 0);
  const auto cd = ReadAll(out);
  // Here the bitmap header has 38 bytes where the rebuilt file has an image header of 28, so the
  // file is 68 bytes long. The width and height are read from offsets 22 and 24 of that header.
  ASSERT_EQ(cd.size(), 2u + 28u + 38u);
  EXPECT_EQ(plat::LoadU16(cd.data() + 30), 97);
  EXPECT_EQ(plat::LoadU16(cd.data() + 30 + 22), 300);
  EXPECT_EQ(plat::LoadU16(cd.data() + 30 + 24), 200);
}

TEST_F(FiltersTest, RebuildRefusals) {
  const std::string cd = ini_.File("in.cd"), out = ini_.File("out.cd"), src = ini_.File("src.jpg");
  WriteAll(src, Picture(true, 50));
  // 68 zero bytes are just long enough for the word, the graphic and the bitmap header, so the
  // first refusals come from the source file and not from this one.
  std::vector<std::uint8_t> good(2 + 28 + 38, 0);
  WriteAll(cd, good);
  EXPECT_EQ(RebuildImageCDFile(ini_.File("missing").c_str(), cd.c_str(), out.c_str(), 2), kRebuildNoSource);
  WriteAll(ini_.File("empty"), {});
  EXPECT_EQ(RebuildImageCDFile(ini_.File("empty").c_str(), cd.c_str(), out.c_str(), 2), kRebuildNoSource);
  EXPECT_EQ(RebuildImageCDFile(src.c_str(), ini_.File("missing").c_str(), out.c_str(), 2), kRebuildBadFile);
  WriteAll(cd, std::vector<std::uint8_t>(40, 0));  // shorter than its graphic and bitmap header
  EXPECT_EQ(RebuildImageCDFile(src.c_str(), cd.c_str(), out.c_str(), 2), kRebuildBadFile);
  // None of the refusals so far may leave a result file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(RebuildImageCDFile(src.c_str(), cd.c_str(), ini_.File("no/such/dir/out.cd").c_str(), 2), kRebuildBadFile);
}

TEST_F(FiltersTest, FilterLibraryRunsAndFails) {
  const std::string cd = ini_.File("body.cd"), target = ini_.File("out.xyz");
  WriteAll(cd, {1, 0, 0x81, 0x02});
  char module[kFilterNameSize], entry[kFilterNameSize];
  ASSERT_EQ(FindEditFilter(session_.get(), target.c_str(), module, entry, 0, 0), 1);
  char inout[100] = "";
  ASSERT_EQ(RunExportFilter(session_.get(), target.c_str(), module, entry, inout, cd.c_str()), 0);
  // On success the filter's text comes back in inout, while the target holds a copy of the CD
  // file.
  EXPECT_STREQ(inout, "done.cd");
  EXPECT_EQ(ReadAll(target), ReadAll(cd));

  ASSERT_EQ(FindEditFilter(session_.get(), "x.bad", module, entry, 0, 0), 1);
  plat::ScopedLogCapture log;
  // A name is put in first so that the last check on inout can show that a failed export leaves it
  // alone.
  std::strcpy(inout, "prev.cd");
  // The filter's own status is handed back unchanged; its text goes to the session's buffer and to
  // the user, both with the prefix.
  EXPECT_EQ(RunExportFilter(session_.get(), target.c_str(), module, entry, inout, cd.c_str()), 0x0BAD);
  EXPECT_STREQ(session_->message_buffer, "ZALTO: Test filter refused the file (0BAD)");
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.back(), "ZALTO: Test filter refused the file (0BAD)");
  EXPECT_TRUE(log.Contains("FileName=" + target + ", ModulePath=testfilter.so, EntryPoint=Refuse, "
                           "inputFileName=prev.cd, tempfile=" + cd));
  EXPECT_STREQ(inout, "prev.cd");

  // Import failure: the module's own text, without the prefix.
  char out[kFilterNameSize] = "";
  EXPECT_EQ(RunImportFilter(session_.get(), cd.c_str(), "testfilter.so", "Refuse", out, 0, "x.cd"), 0x0BAD);
  EXPECT_STREQ(session_->message_buffer, "Test filter refused the file (0BAD)");
  EXPECT_STREQ(out, "");

  // Modules come only from the data directory.
  EXPECT_EQ(RunImportFilter(session_.get(), cd.c_str(), QUORVEL_TEST_FILTER, "Copy", out, 0, "x.cd"),
            plat::ERR_PATH_ABSOLUTE);
  // This is the same library that loads by its bare name above, so the refusal is due to the path
  // alone.
  EXPECT_EQ(RunImportFilter(session_.get(), cd.c_str(), "../testfilter.so", "Copy", out, 0, "x.cd"),
            plat::ERR_PATH_ESCAPES);
  EXPECT_EQ(RunImportFilter(session_.get(), cd.c_str(), "missing.so", "Copy", out, 0, "x.cd"),
            plat::ERR_MODULE_LOAD);
  // A starting CD file name longer than the call buffer is refused, not cut.
  EXPECT_EQ(RunImportFilter(session_.get(), cd.c_str(), "testfilter.so", "Copy", out, 0, std::string(120, 'a').c_str()),
            kRebuildBadFile);
}

TEST_F(FiltersTest, WriteRichTextToCdFile) {
  ASSERT_EQ(nsf::DbCreate("w.nsf", "W"), plat::NOERROR);
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen("w.nsf", &db), plat::NOERROR);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  const std::vector<std::uint8_t> body1 = {0x81, 0x02}, body2 = {0x81, 0x02, 0x81, 0x02};
  const std::vector<std::uint8_t> fonts = {0xA3, 0xFF, 0x06, 0x00, 0x00, 0x00};
  // Two items of the same name hold one field in two pieces, which the writer has to join in
  // order.
  ASSERT_EQ(nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, body1), plat::NOERROR);
  ASSERT_EQ(nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, body2), plat::NOERROR);
  {
    // The item lives in a block of its own so that it is destroyed before the note and the
    // database it works on are closed.
    NuvexRTItem item(session_.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), plat::NOERROR);
    const std::string path = ini_.File("body.cd");
    ASSERT_EQ(WriteRichTextToCDFile(&item, path.c_str()), 0);
    // The file starts with a single word of value 1, followed by the values of both items with
    // nothing between them.
    EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{1, 0, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02}));

    ASSERT_EQ(nsf::ItemAppend(note, 0, "$Fonts", nsf::TYPE_COMPOSITE, fonts), plat::NOERROR);
    ASSERT_EQ(WriteRichTextToCDFile(&item, path.c_str()), 0);
    // The font table comes right after the first word, ahead of the text, although it was added to
    // the note last.
    EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{1, 0, 0xA3, 0xFF, 6, 0, 0, 0, 0x81, 0x02, 0x81, 0x02, 0x81,
                                                        0x02}));
    EXPECT_NE(WriteRichTextToCDFile(&item, ini_.File("no/dir/body.cd").c_str()), 0);
    EXPECT_EQ(WriteRichTextToCDFile(nullptr, path.c_str()), 257);
    // An item of the field's name that is not rich text.
    const std::string text = "abc";
    ASSERT_EQ(nsf::ItemAppend(note, 0, "Body", nsf::TYPE_TEXT,
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), 3)),
              plat::NOERROR);
    // One item of another type makes the whole write fail, even though the two before it are rich
    // text; the reason is kept in last_program_code.
    EXPECT_EQ(WriteRichTextToCDFile(&item, path.c_str()), 257);
    EXPECT_EQ(item.last_program_code, 20026);
  }
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

TEST_F(FiltersTest, ChunkCallbacksFromTheTestLibrary) {
  // Declared before the chunk, so it is destroyed after it. The chunk's callbacks point to
  // functions inside this library.
  plat::os::Module module;
  // A null name, an empty name and a null result pointer are all refused with the same code.
  EXPECT_EQ(LoadCallbackModule(nullptr, &module), 1028);
  EXPECT_EQ(LoadCallbackModule("", &module), 1028);
  EXPECT_EQ(LoadCallbackModule("testfilter.so", nullptr), 1028);
  EXPECT_EQ(LoadCallbackModule(QUORVEL_TEST_FILTER, &module), plat::ERR_PATH_ABSOLUTE);
  ASSERT_EQ(LoadCallbackModule("testfilter.so", &module), 0);

  NuvexRTChunk chunk(session_.get());
  // The first name chooses the callback's place in the chunk, the second the function in the
  // library. An unknown place binds nothing, even though the function exists.
  BindChunkCallback(&chunk, &module, "Unknown", "ActOnText");
  EXPECT_EQ(chunk.state->act_on_text, nullptr);
  BindChunkCallback(&chunk, &module, "ActOnText", nullptr);
  ASSERT_NE(chunk.state->act_on_text, nullptr);
  void* counter = nullptr;
  ASSERT_EQ(module.Find("TestFilterCalls", &counter), plat::NOERROR);
  // The library counts its calls. Comparing before and after shows that the bound pointer really
  // reaches the library's function and isn't merely set.
  const int before = reinterpret_cast<int (*)()>(counter)();
  reinterpret_cast<ChunkActOnTextFn>(chunk.state->act_on_text)(&chunk, "x", 1);
  EXPECT_EQ(reinterpret_cast<int (*)()>(counter)(), before + 1);
  // The same function is bound to another place; only the pointer is checked, as a call would need
  // that place's own signature.
  BindChunkCallback(&chunk, &module, "QueryLinkData", "ActOnText");
  EXPECT_NE(chunk.state->query_link_data, nullptr);
  ClearChunkCallbacks(&chunk);
  EXPECT_EQ(chunk.state->act_on_text, nullptr);
  EXPECT_EQ(chunk.state->query_link_data, nullptr);
}

TEST_F(FiltersTest, RemoteData) {
  // Off without the NOTES.INI key (one log line naming it); refused while the session serves the web even
  // with the key; the fetch itself is tested in the platform's own tests.
  {
    plat::ScopedLogCapture log;
    // No value stands for a key that is absent, so this tests the default.
    plat::IniOverride(plat::os::kUrlFetchKey, std::nullopt);
    EXPECT_EQ(FetchUrlToCache(session_.get(), "http://127.0.0.1:9/a.gif"), plat::os::ERR_URL_FETCH_OFF);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("QuorvelAllowUrlFetch"));
  }
  plat::IniOverride(plat::os::kUrlFetchKey, "1");
  {
    // The session counts as serving the web only inside this block; the key is on, so the refusal
    // comes from the web run.
    WebRunScope web(session_.get());
    EXPECT_EQ(FetchUrlToCache(session_.get(), "http://127.0.0.1:9/a.gif"), plat::os::ERR_URL_WEB_RUN);
  }
  // With the key on and no web run, the scheme is the only ground left for a refusal.
  EXPECT_EQ(FetchUrlToCache(session_.get(), "file:///etc/passwd"), plat::os::ERR_URL_SCHEME);
  EXPECT_FALSE(session_->CachedStuffExists("RemoteImage"));
  // The override is taken back so that later tests start without the key.
  plat::IniOverride(plat::os::kUrlFetchKey, std::nullopt);
  // The context is filled by hand to test the receiver without a network.
  remotedata_info context;
  context.session = session_.get();
  std::strcpy(context.name, "RemoteImage");
  context.kind = 2;
  const char bytes[] = "abcdef";
  // The two numbers are multiplied: 2 * 3 = 6 bytes taken, then 1 * 2 = 2 more, so count must
  // reach 8. Without a context nothing is taken and the result is 0.
  EXPECT_EQ(RemoteDataCallback(bytes, 2, 3, &context), 6u);
  EXPECT_EQ(RemoteDataCallback(bytes, 1, 2, &context), 2u);
  EXPECT_EQ(context.count, 8u);
  EXPECT_TRUE(session_->CachedStuffExists("RemoteImage"));
  EXPECT_EQ(RemoteDataCallback(bytes, 1, 2, nullptr), 0u);
}

}  // namespace
