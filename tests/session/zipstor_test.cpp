// Zip archives: the memory stream's growth, seek and read rules; archives written in memory and on disk
// checked by unzip -t, zipinfo and python's zipfile; archives read back from memory, disk (made by zip)
// and note attachments; member lookup by relative path; extraction confined to its folder; the limits on
// archives from outside.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/time/time.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"
#include "support/file_text.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
namespace nsf = plat::nsf;

namespace {

using qvtest::Shell;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run. Each
// character is the low byte of one number, which leaves deflate almost nothing to compress.
std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Each entry becomes "name#sequence/state " in list order, so one string comparison checks names,
// order, numbering and state together. A null list gives an empty string. Entries recorded while
// writing show state 8, entries listed from an archive show sequence 0 and state 1.
std::string Names(const zipentry* e) {
  std::string out;
  for (; e; e = e->next) out += std::string(e->name) + "#" + std::to_string(e->sequence) + "/" + std::to_string(e->state) + " ";
  return out;
}

// The two ones open the member and close it again, so the whole member is written in one call.
// With stored set to 1 the bytes go in uncompressed.
int Add(zipstorage* z, const char* name, const std::string& bytes, int stored = 0) {
  return AddBufferToZip(z, name, bytes.data(), bytes.size(), 1, 1, stored);
}

// The storages get a pointer to this session. They are locals of the test bodies, so they are
// destroyed before the fixture and its session are.
struct ZipTest : ::testing::Test {
  qvtest::TempNotesIni ini;
  LSXLsiSession session;
  std::string Path(const std::string& name) const { return ini.File(name); }

  // The used bytes of a finished memory archive.
  static std::string Bytes(const zipstorage& z) { return std::string(reinterpret_cast<char*>(z.buffer), z.used_size); }

  // A storage loaded from the bytes, opened for reading, its members listed.
  std::unique_ptr<zipstorage> Loaded(const std::string& bytes) {
    // The order is fixed: the bytes are loaded, a reader is opened on them, and the reader
    // supplies the list. EXPECT is used because the ASSERT macros return without a value and
    // cannot stand in a function that has a result.
    auto z = std::make_unique<zipstorage>(&session);
    EXPECT_EQ(LoadZipFromMemory(z.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    EXPECT_EQ(OpenZipForRead(z.get()), 0);
    z->entries = ListZipEntries(z.get());
    return z;
  }
  // An archive made by python's zipfile with the given member names (each holding "x").
  std::string PythonZip(const std::vector<std::string>& names) {
    // The names are pasted into single-quoted Python literals, so a caller has to double the
    // backslashes that should reach the archive.
    std::string list;
    for (const auto& n : names) list += "'" + n + "',";
    const std::string script = Path("mk.py");
    // The name is set after the ZipInfo is made, which bypasses the normalising that its
    // constructor does. The stream is a temporary, so the script is closed and complete on disk
    // before the shell runs it.
    std::ofstream(script) << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor n in [" << list
                          << "]:\n  i=zipfile.ZipInfo('x'); i.filename=n; z.writestr(i,'x')\nz.close()\n";
    int rc = 0;
    Shell("python3 " + script + " " + Path("py.zip"), &rc);
    EXPECT_EQ(rc, 0);
    return qvtest::Slurp(Path("py.zip"));
  }
};

// ---- the memory stream ----

TEST_F(ZipTest, WritesGrowByHalfTheCapacityOrTheWholeNeed) {
  // Starting from 16,384, an exact fit does not grow. 20,000 bytes fit into one and a half times
  // the capacity, 24,576. 40,000 do not, so the capacity becomes 16,384 + 40,000 = 56,384.
  struct Row {
    std::size_t write;
    std::uint32_t capacity;
  } rows[] = {{16384, 16384}, {20000, 24576}, {40000, 56384}};
  for (const Row& row : rows) {
    // Each row gets a new storage, so that its growth starts from the initial capacity.
    zipstorage z(&session);
    ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
    EXPECT_EQ(z.capacity, kZipInitialCapacity);
    const std::string bytes(row.write, 'a');
    EXPECT_EQ(ZipIoWrite(&z, z.buffer, bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(z.capacity, row.capacity) << row.write;
    EXPECT_EQ(z.used_size, row.write);
    EXPECT_EQ(ZipIoTell(&z, z.buffer), static_cast<long>(row.write));
    // The buffer is read through z.buffer again, because growing may have moved it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(z.buffer), row.write), bytes);
    ZipIoSeek(&z, z.buffer, 0, 0);  // the writer's end record goes over the test bytes
  }
}

TEST_F(ZipTest, SeeksFollowTheUsedSizeRules) {
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  ASSERT_EQ(ZipIoWrite(&z, z.buffer, "0123456789", 10), 10u);
  // Within the capacity but past the used size: the used size stays.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 100, 0), 0);
  EXPECT_EQ(z.used_size, 10u);
  EXPECT_EQ(ZipIoTell(&z, z.buffer), 100);
  // Relative: used size and position both move on.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 20, 1), 0);
  EXPECT_EQ(z.used_size, 30u);
  EXPECT_EQ(ZipIoTell(&z, z.buffer), 120);
  // From the end.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 5, 2), 0);
  EXPECT_EQ(z.used_size, 35u);
  EXPECT_EQ(ZipIoTell(&z, z.buffer), 35);
  // 10 bytes beyond the capacity: growth by 1,024, used size = offset.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, kZipInitialCapacity + 10, 0), 0);
  EXPECT_EQ(z.capacity, kZipInitialCapacity + 1024);
  EXPECT_EQ(z.used_size, kZipInitialCapacity + 10);
  // Origins other than 0, 1 and 2 are refused.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 0, 3), -1);
  // A relative seek from a position past the used size keeps the position inside the buffer.
  ASSERT_EQ(ZipIoSeek(&z, z.buffer, z.capacity, 0), 0);
  ASSERT_EQ(ZipIoSeek(&z, z.buffer, 0, 1), 0);
  // The position stands at 17,408, and 1,500 more would be 18,908, whereas one growth step of
  // 1,024 reaches only 18,432. The checks ask for the bound, not for an exact position, and the
  // one-byte write then shows that the stream still works there.
  ASSERT_EQ(ZipIoSeek(&z, z.buffer, 1500, 1), 0);
  EXPECT_LE(static_cast<std::uint32_t>(ZipIoTell(&z, z.buffer)), z.capacity);
  EXPECT_EQ(ZipIoWrite(&z, z.buffer, "x", 1), 1u);
  EXPECT_LE(z.used_size, z.capacity);
  // The writer is still open and adds its end record when the storage closes it, so position and
  // used size go back to the start first.
  ZipIoSeek(&z, z.buffer, 0, 0);
  z.used_size = 0;
}

TEST_F(ZipTest, GrowthThatCannotBeHadFailsTheWriteOrSeek) {
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  // The offset lies 16 bytes short of 4 GiB. The refused seek sets the error flag and leaves the
  // capacity as it was, and the next seek that succeeds clears the flag.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 0xFFFFFFF0ul, 0), -1);
  EXPECT_EQ(ZipIoError(&z, z.buffer), 1);
  EXPECT_EQ(z.capacity, kZipInitialCapacity);
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 0, 0), 0);
  EXPECT_EQ(ZipIoError(&z, z.buffer), 0);
  const char byte = 'x';
  // The need is 16,384 + 4,294,967,040 bytes. In 32 bits that sum would wrap to 16,128 and seem to
  // fit the present buffer, and the copy would then run far past the single source byte.
  EXPECT_EQ(ZipIoWrite(&z, z.buffer, &byte, 0xFFFFFF00ul), 0u);  // never copied: the growth fails first
  EXPECT_EQ(ZipIoError(&z, z.buffer), 1);
  EXPECT_EQ(z.used_size, 0u);
}

TEST_F(ZipTest, ReadsTakeOnlyWhatRemainsAndLoadedArchivesNeverGrow) {
  zipstorage z(&session);
  const std::string bytes = "abcdefgh";
  ASSERT_EQ(LoadZipFromMemory(&z, bytes.data(), 8), 0);
  char out[16] = {};
  ASSERT_EQ(ZipIoSeek(&z, z.buffer, 4, 0), 0);
  // Four bytes remain, so a request for five returns nothing at all instead of a part, and the
  // position stays where it was. minizip takes a short count as a failed read.
  EXPECT_EQ(ZipIoRead(&z, z.buffer, out, 5), 0u);
  EXPECT_EQ(ZipIoTell(&z, z.buffer), 4);
  EXPECT_EQ(ZipIoRead(&z, z.buffer, out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "efgh");
  // Seeks past the bytes fail without growing the buffer.
  for (int origin : {0, 1, 2}) {
    // All three seeks aim at offset 9, one past the 8 bytes: directly, from position 8 where the
    // last read ended, and from the end.
    EXPECT_EQ(ZipIoSeek(&z, z.buffer, origin == 0 ? 9 : 1, origin), -1) << origin;
    EXPECT_EQ(ZipIoError(&z, z.buffer), 1);
    EXPECT_EQ(z.capacity, 8u);
    EXPECT_EQ(z.used_size, 8u);
  }
  // Standing exactly at the end is allowed; only going beyond it fails.
  EXPECT_EQ(ZipIoSeek(&z, z.buffer, 0, 2), 0);
  EXPECT_EQ(ZipIoTell(&z, z.buffer), 8);
  // Null bytes, a length of zero and a null storage are each refused with 257.
  EXPECT_EQ(LoadZipFromMemory(&z, nullptr, 8), 257);
  EXPECT_EQ(LoadZipFromMemory(&z, bytes.data(), 0), 257);
  EXPECT_EQ(LoadZipFromMemory(nullptr, bytes.data(), 8), 257);
}

// ---- writing ----

TEST_F(ZipTest, MemoryArchivePassesUnzipAndZipfile) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip") && qvtest::HaveTool("zipinfo") && qvtest::HaveTool("python3"),
                  "unzip, zipinfo and python3");
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  const std::string text(70000, 'q');
  const std::string noise = RandomText(50000, 7);
  EXPECT_EQ(Add(&z, "mimetype", "application/epub+zip", 1), 0);
  EXPECT_EQ(AddBufferToZip(&z, "OEBPS/", "", 0, 1, 1, 0), 0);
  // The first call opens the member and leaves it open, the second continues and closes it, so the
  // 30,000 and 40,000 bytes form one member of 70,000.
  EXPECT_EQ(AddBufferToZip(&z, "OEBPS/a.txt", text.data(), 30000, 1, 0, 0), 0);
  EXPECT_EQ(AddBufferToZip(&z, "OEBPS/a.txt", text.data() + 30000, 40000, 0, 1, 0), 0);
  EXPECT_EQ(Add(&z, "OEBPS/noise.bin", noise), 0);
  EXPECT_EQ(Add(&z, "oebps/A.TXT", "again"), 0);  // the same name again: recorded once
  EXPECT_EQ(AddBase64ToZip(&session, &z, "b64.txt", "aGVsbG8gd29ybGQ=", 1, 1, 0), 0);
  // A null name, or null data with a length, is refused before anything is recorded: neither call
  // shows up in the list below.
  EXPECT_EQ(AddBufferToZip(&z, nullptr, "x", 1, 1, 1, 0), -104);
  EXPECT_EQ(AddBufferToZip(&z, "x", nullptr, 1, 1, 1, 0), -104);
  // The archive itself holds six members, but the list has five, since names are compared without
  // regard to case and "oebps/A.TXT" counts as known.
  EXPECT_EQ(Names(z.entries), "mimetype#1/8 OEBPS/#2/8 OEBPS/a.txt#3/8 OEBPS/noise.bin#4/8 b64.txt#5/8 ");
  // Closing writes the central directory, without which the bytes are no complete archive, so it
  // has to come before the copy to disk.
  EXPECT_EQ(CloseZipWriter(&z), 0);
  const std::string file = Path("mem.zip");
  ASSERT_EQ(WriteZipToFile(&z, file.c_str()), 0);
  int rc = 0;
  const std::string tested = Shell("unzip -t " + file, &rc);
  EXPECT_EQ(rc, 0) << tested;
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  // Order, methods and the folder attribute as zipinfo shows them.
  const std::string info = Shell("zipinfo -v " + file);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"mimetype", "none (stored)"}, {"OEBPS/", "deflated"}, {"OEBPS/a.txt", "deflated"},
      {"OEBPS/noise.bin", "deflated"}, {"oebps/A.TXT", "deflated"}, {"b64.txt", "deflated"}};
  std::size_t at = 0;
  // Each search starts where the previous block ended, so the members are also checked to be in
  // the order of writing.
  for (const auto& [name, method] : expected) {
    at = info.find("Central directory entry #", at);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t end = info.find("Central directory entry #", at + 1);
    const std::string block = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The line breaks around the name make it a whole-line match. Without them "OEBPS/" would also
    // be found in the block of "OEBPS/a.txt".
    EXPECT_NE(block.find("\n  " + name + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("compression method:                             " + method), std::string::npos) << block;
    if (name == "OEBPS/") {
      EXPECT_TRUE(std::regex_search(block, std::regex("MS-DOS file attributes \\(10 hex\\): +dir"))) << block;
    }
    at = end;
  }
  // python's zipfile reads every member equal to its input.
  const std::string script = Path("check.py");
  std::ofstream(script) << "import zipfile,sys,hashlib\nz=zipfile.ZipFile(sys.argv[1])\n"
                           "for i in z.infolist(): print(i.filename, len(z.read(i)), hashlib.md5(z.read(i)).hexdigest(), i.external_attr)\n";
  const std::string listed = Shell("python3 " + script + " " + file);
  // The digest is the first 32 characters of the md5sum output; the file name follows them.
  auto md5 = [&](const std::string& s) {
    std::ofstream(Path("m.bin"), std::ios::binary) << s;
    return Shell("md5sum " + Path("m.bin")).substr(0, 32);
  };
  // The last number on a line is the external attribute: 0 for a file and 16, the folder bit that
  // zipinfo shows as 10 hex, for "OEBPS/".
  EXPECT_NE(listed.find("mimetype 20 " + md5("application/epub+zip") + " 0"), std::string::npos) << listed;
  EXPECT_NE(listed.find("OEBPS/ 0 d41d8cd98f00b204e9800998ecf8427e 16"), std::string::npos) << listed;
  EXPECT_NE(listed.find("OEBPS/a.txt 70000 " + md5(text)), std::string::npos) << listed;
  EXPECT_NE(listed.find("OEBPS/noise.bin 50000 " + md5(noise)), std::string::npos) << listed;
  EXPECT_NE(listed.find("b64.txt 11 " + md5("hello world")), std::string::npos) << listed;
}

// Member names beyond ASCII are marked as UTF-8, so that readers show them as written rather than as
// code page 437; ASCII names keep the plain header.
TEST_F(ZipTest, NamesBeyondAsciiAreMarkedUtf8) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip") && qvtest::HaveTool("python3"), "unzip and python3");
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  EXPECT_EQ(Add(&z, "mimetype", "application/epub+zip", 1), 0);
  // The names cover UTF-8 sequences of two, three and four bytes, and both ways of writing, stored
  // and deflated.
  EXPECT_EQ(Add(&z, "EPUB/images/R\xC3\xA9sum\xC3\xA9.gif", "stored", 1), 0);
  EXPECT_EQ(Add(&z, "EPUB/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.xhtml", "deflated"), 0);
  EXPECT_EQ(CloseZipWriter(&z), 0);
  const std::string file = Path("names.zip");
  ASSERT_EQ(WriteZipToFile(&z, file.c_str()), 0);
  int rc = 0;
  const std::string tested = Shell("unzip -t " + file, &rc);
  EXPECT_EQ(rc, 0) << tested;
  const std::string script = Path("names.py");
  // Bit 0x800 of the flags marks a UTF-8 name, so the script prints 2048 or 0. Names are printed
  // in hex, which keeps the comparison independent of the encoding Python uses for its output.
  std::ofstream(script) << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                           "for i in z.infolist(): print(i.filename.encode('utf-8').hex(), i.flag_bits & 0x800, z.read(i).decode())\n";
  const std::string listed = Shell("python3 " + script + " " + file);
  const auto hex = [](std::string_view s) {
    std::string out;
    // The bytes must be unsigned here: a negative char shifted right by 4 would index before the
    // digits.
    for (unsigned char c : s) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  };
  EXPECT_NE(listed.find(hex("mimetype") + " 0 application/epub+zip\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(hex("EPUB/images/R\xC3\xA9sum\xC3\xA9.gif") + " 2048 stored\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(hex("EPUB/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.xhtml") + " 2048 deflated\n"),
            std::string::npos)
      << listed;
}

// Deflated members are compressed by the storage's own stream and handed to minizip as raw data: the
// archive must be the one minizip writes when it deflates the same pieces itself (same times read back
// from the archive), to the byte, whatever the member's data (text, binary, empty, several pieces, a
// member ended by the next one or by the writer's close).
TEST_F(ZipTest, DeflatedMembersAreTheBytesMinizipWrites) {
  // A piece with a name opens a member, and one without a name continues the open member. A piece
  // with close set to false leaves the member open for whatever comes next.
  struct Piece {
    std::string name;  // empty: a further piece of the open member
    std::string bytes;
    bool close = true;
    bool stored = false;
  };
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "<p>line " + std::to_string(i * 7 % 513) + " of the chapter</p>\r\n";
  const std::string noise = RandomText(90000, 11);
  // The three slices of a.xhtml meet at 32,703 and 72,703 and together give the whole text. The
  // stored member is left open too, so the change from stored to deflated data also happens
  // without an explicit close.
  const std::vector<Piece> pieces = {
      {"mimetype", "application/epub+zip", true, true},
      {"EPUB/", "", true},
      {"EPUB/a.xhtml", text.substr(0, 32703), false},
      {"", text.substr(32703, 40000), false},
      {"", text.substr(72703), true},
      {"EPUB/noise.bin", noise, true},
      {"EPUB/empty.css", "", true},
      {"EPUB/left-open.txt", text.substr(0, 5000), false},  // ended by the next member
      {"EPUB/stored.gif", noise.substr(0, 3000), false, true},
      {"EPUB/b.xhtml", text.substr(100, 20000), true},
      {"EPUB/last.txt", "ends with the archive", false},  // ended by the writer's close
  };
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  for (const Piece& p : pieces) {
    const bool open = !p.name.empty();
    ASSERT_EQ(AddBufferToZip(&z, open ? p.name.c_str() : "", p.bytes.data(), p.bytes.size(), open, p.close, p.stored), 0)
        << p.name;
  }
  ASSERT_EQ(CloseZipWriter(&z), 0);
  const std::string ours = Bytes(z);

  // Each member's DOS time as written.
  std::vector<uLong> times;
  {
    auto loaded = Loaded(ours);
    // The times must come from the finished archive, because the clock may move between writing
    // the two archives and a different time would change the bytes.
    for (int rc = unzGoToFirstFile(loaded->reader); rc == UNZ_OK; rc = unzGoToNextFile(loaded->reader)) {
      unz_file_info info{};
      ASSERT_EQ(unzGetCurrentFileInfo(loaded->reader, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
      times.push_back(info.dosDate);
    }
  }
  // The copy below takes one time per named piece, 9 of the 11, so a missing member would make it
  // read past the end of the vector.
  ASSERT_EQ(times.size(), static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(),
                                                                  [](const Piece& p) { return !p.name.empty(); })));
  const std::string reference = Path("reference.zip");
  zipFile out = zipOpen(reference.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(out, nullptr);
  std::size_t member = 0;
  for (const Piece& p : pieces) {
    if (!p.name.empty()) {
      zip_fileinfo info{};
      info.dosDate = times[member++];
      info.internal_fa = info.external_fa = p.name.back() == '/' ? 16 : 0;
      // When the previous member is still open, minizip closes it here by itself, and zipClose
      // does the same for the last one. The pieces left open can therefore be replayed without an
      // extra close.
      ASSERT_EQ(zipOpenNewFileInZip(out, p.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    p.stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                ZIP_OK);
    }
    if (!p.bytes.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(out, p.bytes.data(), static_cast<unsigned>(p.bytes.size())), ZIP_OK);
    }
    if (p.close) {
      ASSERT_EQ(zipCloseFileInZip(out), ZIP_OK);
    }
  }
  ASSERT_EQ(zipClose(out, nullptr), ZIP_OK);
  const std::string expected = qvtest::Slurp(reference);
  // Sizes are compared first, and the contents through a plain truth value, so that a failure does
  // not print two binary archives.
  ASSERT_EQ(ours.size(), expected.size());
  EXPECT_TRUE(ours == expected);
}

// Opening the storage for a new archive while a writer is still open gives that writer up (its handle
// closed, its member in progress dropped): the new archive holds its own members only.
TEST_F(ZipTest, ReopenedWriterStartsAFreshArchive) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<p>" + std::to_string(i) + "</p>";
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(&z, ("old" + std::to_string(i)).c_str(), text), 0);
  // This leaves a deflated member unfinished, so the next open meets both a live writer and
  // compression in progress.
  ASSERT_EQ(AddBufferToZip(&z, "left-open.txt", text.data(), text.size(), 1, 0, 0), 0);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  ASSERT_EQ(Add(&z, "new.txt", text), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  auto loaded = Loaded(Bytes(z));
  // Had any of the earlier bytes or directory entries survived, the old names would be listed here
  // as well.
  EXPECT_EQ(Names(loaded->entries), "new.txt#0/1 ");
}

TEST_F(ZipTest, DiskArchiveIsWrittenAndNeverAttached) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  const std::string file = Path("disk.zip");
  zipstorage z(&session);
  // A file name sends the output straight to disk: the storage is marked as opened by name and has
  // no memory buffer.
  ASSERT_EQ(OpenZipForWrite(&z, 0, file.c_str()), 0);
  EXPECT_EQ(z.opened_by_name, 1u);
  EXPECT_EQ(z.buffer, nullptr);
  EXPECT_EQ(Add(&z, "a/", ""), 0);
  EXPECT_EQ(Add(&z, "a/b.txt", "disk member"), 0);
  EXPECT_EQ(CloseZipWriter(&z), 0);
  int rc = 0;
  const std::string tested = Shell("unzip -t " + file, &rc);
  EXPECT_EQ(rc, 0) << tested;
  EXPECT_EQ(Shell("unzip -p " + file + " a/b.txt"), "disk member");
  // Attaching (or copying) a disk archive does nothing and succeeds.
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::DbCreate("z.nsf", "Z"), 0);
  ASSERT_EQ(nsf::DbOpen("z.nsf", &db), 0);
  ASSERT_EQ(nsf::NoteCreate(db, &note), 0);
  EXPECT_EQ(AttachZipToNote(&z, db, note, "pkg.zip"), 0);
  // The call above returned 0, so only the empty list shows that no attachment was made. The copy
  // is checked in the same way by its missing file.
  std::vector<nsf::AttachmentInfo> list;
  EXPECT_EQ(nsf::AttachmentList(note, &list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(WriteZipToFile(&z, Path("copy.zip").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("copy.zip")));
  zipstorage empty(&session);
  // A storage that was never opened has neither a buffer nor a name, and unlike the disk archive
  // it is an error, 257.
  EXPECT_EQ(AttachZipToNote(&empty, db, note, "pkg.zip"), 257);
  EXPECT_EQ(WriteZipToFile(&empty, Path("e.zip").c_str()), 257);
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

TEST_F(ZipTest, FilesAreAddedInSlices) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  // The lengths sit around the slice boundary: exactly one slice, one byte more, and three slices
  // plus 17 bytes, which needs a short last round.
  const std::string exact = RandomText(kZipFileSlice, 1);
  const std::string more = RandomText(kZipFileSlice + 1, 2);
  const std::string big = RandomText(3 * kZipFileSlice + 17, 3);
  std::ofstream(Path("exact.bin"), std::ios::binary) << exact;
  std::ofstream(Path("more.bin"), std::ios::binary) << more;
  std::ofstream(Path("big.bin"), std::ios::binary) << big;
  std::ofstream(Path("empty.bin"), std::ios::binary) << "";
  EXPECT_EQ(AddFileToZip(&session, &z, "exact.bin", Path("exact.bin").c_str()), 0);
  EXPECT_EQ(AddFileToZip(&session, &z, "more.bin", Path("more.bin").c_str()), 0);
  EXPECT_EQ(AddFileToZip(&session, &z, "big.bin", Path("big.bin").c_str()), 0);
  // An empty file, a missing one and a folder all give -1.
  EXPECT_EQ(AddFileToZip(&session, &z, "empty.bin", Path("empty.bin").c_str()), -1);
  EXPECT_EQ(AddFileToZip(&session, &z, "none.bin", Path("none.bin").c_str()), -1);
  EXPECT_EQ(AddFileToZip(&session, &z, "dir", ini.dir().c_str()), -1);
  // The fallback looks in the folder held in work_buffer1. The bare name "exact.bin" is found
  // through it, so the buffer has to be set before the call.
  std::snprintf(session.work_buffer1, sizeof session.work_buffer1, "%s", ini.dir().c_str());
  EXPECT_EQ(AddFileToZipWithFallback(&session, &z, "fallback.bin", "exact.bin"), 0);
  EXPECT_EQ(CloseZipWriter(&z), 0);
  ASSERT_EQ(WriteZipToFile(&z, Path("f.zip").c_str()), 0);
  for (const auto& [name, bytes] : {std::pair{"exact.bin", &exact}, {"more.bin", &more}, {"big.bin", &big},
                                    {"fallback.bin", &exact}})
    EXPECT_TRUE(Shell("unzip -p " + Path("f.zip") + " " + name) == *bytes) << name;
}

// ---- reading ----

TEST_F(ZipTest, ArchivesMadeByZipListAndRead) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("zip"), "zip");
  fs::create_directories(Path("src/a"));
  std::ofstream(Path("src/a/b.txt")) << "bee";
  std::ofstream(Path("src/c.txt")) << std::string(5000, 'c');
  int rc = 0;
  // Changing into the folder first keeps the member names relative. The recursive run also adds
  // "a/" as a member of its own, which the expected list shows.
  Shell("cd " + Path("src") + " && zip -q -r ../made.zip a c.txt", &rc);
  ASSERT_EQ(rc, 0);
  zipstorage z(&session);
  ASSERT_EQ(LoadZipFromFile(&z, Path("made.zip").c_str()), 0);
  EXPECT_STREQ(GetZipStorageName(&z), Path("made.zip").c_str());
  std::time_t mtime = 0;
  {
    struct stat st {};
    ::stat(Path("made.zip").c_str(), &st);
    mtime = st.st_mtime;
  }
  // The modification time must equal that of the file on disk to the second, while the creation
  // time is only required not to be later.
  EXPECT_EQ(plat::TimeToUnix(z.modified), mtime);
  EXPECT_LE(plat::TimeToUnix(z.created), mtime);
  ASSERT_EQ(OpenZipForRead(&z), 0);
  z.entries = ListZipEntries(&z);
  EXPECT_EQ(Names(z.entries), "a/#0/1 a/b.txt#0/1 c.txt#0/1 ");
  // The function takes a writable path because it may change the separators in place. The
  // temporary string lives until the end of this statement, which is long enough.
  zipentry* bee = FindZipEntry(&z, std::string("a/b.txt").data());
  ASSERT_NE(bee, nullptr);
  EXPECT_EQ(ReadZipEntry(&z, bee, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bee->data), bee->data_length), "bee");
  EXPECT_TRUE(bee->state & kZipEntryHasData);
  // Data present: refused without replace (1), read again with it.
  EXPECT_EQ(ReadZipEntry(&z, bee, 0), 1);
  EXPECT_EQ(ReadZipEntry(&z, bee, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bee->data), bee->data_length), "bee");
  zipentry* c = bee->next;
  EXPECT_EQ(ReadZipEntry(&z, c, 0), 0);
  EXPECT_EQ(c->data_length, 5000u);
  // This entry was made by hand and its name is not in the archive, so reading it gives 2, the
  // same as a null entry.
  zipentry stranger(&session, "missing.txt");
  EXPECT_EQ(ReadZipEntry(&z, &stranger, 0), 2);
  EXPECT_EQ(ReadZipEntry(&z, nullptr, 0), 2);
  // Load failures.
  zipstorage other(&session);
  EXPECT_EQ(LoadZipFromFile(&other, Path("none.zip").c_str()), 257);
  EXPECT_EQ(LoadZipFromFile(&other, ini.dir().c_str()), 257);
  EXPECT_EQ(LoadZipFromFile(&other, nullptr), 257);
  // Bytes that are no archive do not open.
  ASSERT_EQ(LoadZipFromMemory(&other, "not an archive", 14), 0);
  EXPECT_EQ(OpenZipForRead(&other), -1);
}

TEST_F(ZipTest, ArchivesReadBackFromAnAttachment) {
  zipstorage w(&session);
  ASSERT_EQ(OpenZipForWrite(&w, 0, nullptr), 0);
  ASSERT_EQ(Add(&w, "doc/readme.txt", "read me"), 0);
  ASSERT_EQ(CloseZipWriter(&w), 0);
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::DbCreate("a.nsf", "A"), 0);
  ASSERT_EQ(nsf::DbOpen("a.nsf", &db), 0);
  ASSERT_EQ(nsf::NoteCreate(db, &note), 0);
  ASSERT_EQ(AttachZipToNote(&w, db, note, "Package.zip"), 0);
  zipstorage r(&session);
  // The attachment is found although its case differs, but the shortened "Package.zi" further down
  // is not, so the whole name has to match.
  EXPECT_EQ(LoadZipFromAttachment(&r, note, "package.ZIP"), 0);
  EXPECT_EQ(Bytes(r), Bytes(w));
  nsf::AttachmentInfo info;
  ASSERT_EQ(nsf::AttachmentFind(note, "Package.zip", &info), 0);
  // The storage takes its file times from the attachment's object, not from the moment of loading.
  EXPECT_EQ(r.created, info.object.FileCreated);
  EXPECT_EQ(r.modified, info.object.FileModified);
  ASSERT_EQ(OpenZipForRead(&r), 0);
  r.entries = ListZipEntries(&r);
  // An array is used because the search may rewrite the path, which a string literal does not
  // allow. The leading "./" does not hinder the match.
  char path[] = "./doc/readme.txt";
  zipentry* e = FindZipEntry(&r, path);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ReadZipEntry(&r, e, 0), 0);
  // The string comparison relies on a terminator after the data, which is not part of the member's
  // 7 bytes.
  EXPECT_STREQ(reinterpret_cast<char*>(GetZipEntryData(e)), "read me");
  zipstorage none(&session);
  EXPECT_EQ(LoadZipFromAttachment(&none, note, "Package.zi"), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(LoadZipFromAttachment(&none, note, nullptr), 257);
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

TEST_F(ZipTest, AttachmentsAreAddedStoredOrDeflated) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::DbCreate("b.nsf", "B"), 0);
  ASSERT_EQ(nsf::DbOpen("b.nsf", &db), 0);
  ASSERT_EQ(nsf::NoteCreate(db, &note), 0);
  const std::string text(3000, 'n');
  // The span only points at the string's bytes, so the string has to outlive the call that uses
  // it.
  auto bytes = [](const std::string& s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  ASSERT_EQ(nsf::AttachBuffer(note, bytes(text), "notes.txt", 1), 0);
  ASSERT_EQ(nsf::AttachBuffer(note, bytes(text), "report.zip", 0), 0);
  ASSERT_EQ(nsf::AttachBuffer(note, bytes(text), "data.TAR.GZ", 0), 0);
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  // With a null or empty member name the requested name is used, spelled as in the request: the
  // archive gets "NOTES.TXT", not "notes.txt".
  EXPECT_EQ(AddAttachmentToZip(note, "NOTES.TXT", nullptr, &z, 0), 0);
  EXPECT_EQ(AddAttachmentToZip(note, "report.zip", "", &z, 0), 0);
  // The last argument of 1 removes the attachment from the note once it has been added, which the
  // search after the writer's close confirms.
  EXPECT_EQ(AddAttachmentToZip(note, "data.tar.gz", "d.tar.gz", &z, 1), 0);
  EXPECT_EQ(AddAttachmentToZip(note, "absent.txt", nullptr, &z, 1), plat::ERR_ITEM_NOT_FOUND);
  // An empty attachment name succeeds and adds nothing, as the three lines of output show.
  EXPECT_EQ(AddAttachmentToZip(note, "", nullptr, &z, 0), 0);
  EXPECT_EQ(CloseZipWriter(&z), 0);
  nsf::AttachmentInfo info;
  EXPECT_EQ(nsf::AttachmentFind(note, "data.TAR.GZ", &info), plat::ERR_ITEM_NOT_FOUND);  // detached
  EXPECT_EQ(nsf::AttachmentFind(note, "report.zip", &info), 0);
  ASSERT_EQ(WriteZipToFile(&z, Path("att.zip").c_str()), 0);
  std::ofstream(Path("m.py")) << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "for i in z.infolist(): print(i.filename, i.compress_type, len(z.read(i)))\n";
  // Type 8 is deflated and 0 is stored. All three attachments hold the same 3,000 characters, so
  // the name's ending, ".zip" or ".tar.gz", and not the content decides that a member is stored.
  EXPECT_EQ(Shell("python3 " + Path("m.py") + " " + Path("att.zip")),
            "NOTES.TXT 8 3000\nreport.zip 0 3000\nd.tar.gz 0 3000\n");
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

TEST_F(ZipTest, OversizedMembersAreRefused) {
  zipstorage w(&session);
  ASSERT_EQ(OpenZipForWrite(&w, 0, nullptr), 0);
  ASSERT_EQ(Add(&w, "small.txt", "0123456789"), 0);
  ASSERT_EQ(Add(&w, "large.txt", std::string(11, 'L')), 0);
  ASSERT_EQ(CloseZipWriter(&w), 0);
  // The limit is inclusive: the 10-byte member is still read, while the 11-byte one is refused
  // with 1 and gets no data.
  plat::IniOverride("QuorvelZipMaxEntrySize", "10");
  auto z = Loaded(Bytes(w));
  ASSERT_NE(z->entries, nullptr);
  EXPECT_EQ(ReadZipEntry(z.get(), z->entries, 0), 0);
  EXPECT_EQ(ReadZipEntry(z.get(), z->entries->next, 0), 1);
  EXPECT_EQ(z->entries->next->data, nullptr);
  // The override is taken away again so that it does not limit the tests that follow.
  plat::IniOverride("QuorvelZipMaxEntrySize", std::nullopt);
}

// ---- finding members ----

TEST_F(ZipTest, FindZipEntryRules) {
  // A member is found when the path ends with its name, without regard to case.
  // "OEBPS/images/a.gif" finds "images/a.gif", but "x/images/a.gif/y" does not, since the name
  // stands in the middle.
  struct Row {
    std::vector<std::string> members;
    std::string path;
    std::string found;      // "" for none
    // The search writes into the caller's path: its separators are turned into the kind the
    // members use, so "../img/b.png" becomes "..\img\b.png" for a member "img\b.png". The result
    // is compared for that reason.
    std::string path_after;
  } rows[] = {
      {{"images/a.gif"}, "..\\..\\images\\a.gif", "images/a.gif", "../../images/a.gif"},
      {{"images/a.gif"}, "OEBPS/images/a.gif", "images/a.gif", "OEBPS/images/a.gif"},
      {{"images/a.gif"}, "x/images/a.gif/y", "", "x/images/a.gif/y"},
      {{"images/a.gif"}, "./IMAGES/A.GIF", "images/a.gif", "./IMAGES/A.GIF"},
      {{"img\\b.png", "c.png"}, "../img/b.png", "img\\b.png", "..\\img\\b.png"},
      {{"a.gif", "b/a.gif"}, "b/a.gif", "b/a.gif", "b/a.gif"},  // a whole name wins over an ending
      {{"a.gif", "b.gif"}, "a.gif", "a.gif", "a.gif"},
      {{"a.gif"}, "b.gif", "", "b.gif"},
      {{"a.gif"}, "", "", ""},
  };
  for (const Row& row : rows) {
    zipstorage z(&session);
    // Names recorded without data are enough here, as the search works on the list and needs no
    // open archive.
    for (const auto& m : row.members) RecordZipEntryName(&z, m.c_str(), nullptr, 0);
    std::string path = row.path;
    zipentry* e = FindZipEntry(&z, path.data());
    EXPECT_EQ(e ? std::string(e->name) : "", row.found) << row.path;
    EXPECT_EQ(path, row.path_after) << row.path;
  }
  zipstorage z(&session);
  EXPECT_EQ(FindZipEntry(&z, nullptr), nullptr);
  EXPECT_EQ(RecordZipEntryName(nullptr, "x", nullptr, 0), -1);
  ASSERT_EQ(RecordZipEntryName(&z, "d.txt", "data", 4), 0);
  EXPECT_EQ(z.entries->state, kZipEntryHasData);
  EXPECT_STREQ(reinterpret_cast<char*>(z.entries->data), "data");
}

// ---- extraction ----

TEST_F(ZipTest, ExtractionWritesFoldersAndFilesInsideTheTarget) {
  zipstorage w(&session);
  ASSERT_EQ(OpenZipForWrite(&w, 0, nullptr), 0);
  ASSERT_EQ(Add(&w, "a/", ""), 0);
  ASSERT_EQ(Add(&w, "a/b.txt", "bee"), 0);
  ASSERT_EQ(Add(&w, "deep/er/c.txt", "sea"), 0);  // no folder members: its folders are made
  ASSERT_EQ(Add(&w, "empty.txt", ""), 0);
  ASSERT_EQ(CloseZipWriter(&w), 0);
  auto z = Loaded(Bytes(w));
  const std::string out = Path("out") + "/";
  fs::create_directories(out);
  // The target is a plain prefix put before each member name, so it needs its closing slash to
  // mean a folder.
  EXPECT_EQ(ExtractZipToDirectory(z.get(), 0, out.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(out + "a"));
  EXPECT_EQ(qvtest::Slurp(out + "a/b.txt"), "bee");
  EXPECT_EQ(qvtest::Slurp(out + "deep/er/c.txt"), "sea");
  EXPECT_TRUE(fs::exists(out + "empty.txt"));
  // A prefix that ends in a name start, in the platform's form.
  const std::string windows_prefix = Path("out2") + "\\x_";
  fs::create_directories(Path("out2"));
  EXPECT_EQ(ExtractZipToDirectory(z.get(), 1, windows_prefix.c_str()), 0);
  // The prefix "x_" joined to "a/b.txt" gives "x_a/b.txt", so even the folder that is created
  // carries the prefix.
  EXPECT_EQ(qvtest::Slurp(Path("out2/x_a/b.txt")), "bee");
  EXPECT_EQ(CreateOneDirectory(Path("made").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(Path("made")));
  // An existing folder counts as a failure here, unlike in CreateDirectoryPath.
  EXPECT_NE(CreateOneDirectory(Path("made").c_str()), 0);
}

TEST_F(ZipTest, ExtractionRefusesMembersThatLeaveTheFolder) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::string outside = Path("victim.txt");
  // The names leave the folder in different ways: climbing at once, climbing after a folder of
  // their own, an absolute path, a drive with and without a root, and backslashes. The doubled
  // backslashes become single ones in the Python literal.
  for (const std::string& name : std::vector<std::string>{"../victim.txt", "ok/../../victim.txt", outside, "C:\\\\victim.txt",
                                 "C:victim.txt", "..\\\\victim.txt"}) {
    auto z = Loaded(PythonZip({"fine.txt", name}));
    const std::string out = Path("target") + "/";
    fs::create_directories(out);
    // The result 1 reports the refused member, yet "fine.txt" is still extracted, so one bad name
    // does not stop the rest.
    EXPECT_EQ(ExtractZipToDirectory(z.get(), 1, out.c_str()), 1) << name;
    EXPECT_FALSE(fs::exists(outside)) << name;
    EXPECT_EQ(qvtest::Slurp(out + "fine.txt"), "x");
    // The walk visits folders too, so even an "ok" folder left behind by the second name would
    // fail.
    for (const auto& f : fs::recursive_directory_iterator(Path("target")))
      EXPECT_TRUE(f.path().filename() == "fine.txt") << name << ": " << f.path();
    // Removing the folder gives the next name an empty target, so that nothing extracted earlier
    // can satisfy its checks.
    fs::remove_all(Path("target"));
  }
}

TEST_F(ZipTest, FileTimesFromDosDates) {
  const std::string file = Path("t.txt");
  std::ofstream(file) << "t";
  // 2020-06-15 10:30:20 local time.
  const std::uint32_t dos = ((40u << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 30u << 5 | 10u);
  SetFileTimeFromDosDate(file.c_str(), dos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  std::tm local{};
  ::localtime_r(&st.st_mtime, &local);
  // The tm fields count years from 1900 and months from 0, hence 120 and 5 for June 2020.
  EXPECT_EQ(local.tm_year, 120);
  EXPECT_EQ(local.tm_mon, 5);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_min, 30);
  EXPECT_EQ(local.tm_sec, 20);
}

TEST_F(ZipTest, StoragesCloseWhatIsStillOpen) {
  // A writer with an open member and a reader with an open member: the destructor closes both.
  auto w = std::make_unique<zipstorage>(&session);
  ASSERT_EQ(OpenZipForWrite(w.get(), 0, nullptr), 0);
  ASSERT_EQ(AddBufferToZip(w.get(), "open.txt", "abc", 3, 1, 0, 0), 0);
  w.reset();
  zipstorage done(&session);
  ASSERT_EQ(OpenZipForWrite(&done, 0, nullptr), 0);
  ASSERT_EQ(Add(&done, "x.txt", "x"), 0);
  ASSERT_EQ(CloseZipWriter(&done), 0);
  auto r = Loaded(Bytes(done));
  // The value 2 asks minizip to ignore case. The member is then opened and left open, so the
  // reader is destroyed in the middle of a read.
  ASSERT_EQ(unzLocateFile(r->reader, "x.txt", 2), UNZ_OK);
  ASSERT_EQ(unzOpenCurrentFile(r->reader), UNZ_OK);
  r.reset();
  EXPECT_EQ(done.SetZipStorageName(""), nullptr);
  EXPECT_STREQ(done.SetZipStorageName("n.zip"), "n.zip");
  // A null name returns null but leaves the stored name in place, as the next check shows.
  EXPECT_STREQ(done.SetZipStorageName(nullptr), nullptr);
  EXPECT_STREQ(GetZipStorageName(&done), "n.zip");
}

}  // namespace

namespace {

TEST_F(ZipTest, RepackCopiesTheMembersOnOneSideOfContentXml) {
  zipstorage w(&session);
  ASSERT_EQ(OpenZipForWrite(&w, 0, nullptr), 0);
  // The mixed case of "Content.XML" shows that the dividing member is found without regard to
  // case. Each content starts with the member's own name, so the lengths differ.
  for (const char* name : {"mimetype", "styles.xml", "Content.XML", "meta.xml", "pic.png"})
    ASSERT_EQ(Add(&w, name, std::string(name) + std::string(9000, '.')), 0);
  ASSERT_EQ(CloseZipWriter(&w), 0);
  // With 1 the members before the dividing one are copied, with 0 those after it. The dividing
  // member appears in neither, and the sequence numbers start at 1 in each new archive.
  for (const auto& [before, expected] : {std::pair{1, "mimetype#1/8 styles.xml#2/8 "}, {0, "meta.xml#1/8 pic.png#2/8 "}}) {
    auto source = Loaded(Bytes(w));
    zipstorage out(&session);
    ASSERT_EQ(OpenZipForWrite(&out, 0, nullptr), 0);
    EXPECT_EQ(RepackZipWithoutContentXml(source.get(), before, &out), 0);
    EXPECT_EQ(Names(out.entries), expected);
    ASSERT_EQ(CloseZipWriter(&out), 0);
    auto back = Loaded(Bytes(out));
    ASSERT_NE(back->entries, nullptr);
    EXPECT_EQ(ReadZipEntry(back.get(), back->entries->next, 0), 0);
    // For "styles.xml" this is 10 + 9,000 and for "pic.png" 7 + 9,000, so data copied under the
    // wrong name would be noticed.
    EXPECT_EQ(back->entries->next->data_length, std::strlen(back->entries->next->name) + 9000);
  }
}

TEST_F(ZipTest, ImageResourcesAreAddedFromTheirSegments) {
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::DbCreate("res.nsf", "Res"), 0);
  ASSERT_EQ(nsf::DbOpen("res.nsf", &db), 0);
  ASSERT_EQ(nsf::NoteCreate(db, &note), 0);
  // The class, title and flags are what the lookup goes by. The same note is not found as a file
  // resource at the end of the test, although its title fits.
  nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
  nsf::ItemSetText(note, "$TITLE", "logo.gif");
  nsf::ItemSetText(note, "$Flags", "i");
  // Image header, then two segments whose data follows a 10-byte header.
  auto long_record = [](std::uint16_t sig, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(sig), 0};
    // The length counts the 6 header bytes and the body, written with the lowest byte first, but
    // not the padding. For "GIF89a-first-" the body is 4 + 13 bytes, so the length is 23 while the
    // record takes 24.
    const auto len = static_cast<std::uint32_t>(6 + body.size());
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    r.insert(r.end(), body.begin(), body.end());
    if (r.size() & 1) r.push_back(0);
    return r;
  };
  auto segment = [&](const std::string& data) {
    // Both 16-bit sizes get the data length with a high byte of 0, so this helper works for at
    // most 255 bytes.
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(data.size()), 0, static_cast<std::uint8_t>(data.size()), 0};
    body.insert(body.end(), data.begin(), data.end());
    return long_record(124, body);
  };
  std::vector<std::uint8_t> value = long_record(125, std::vector<std::uint8_t>(22, 0));
  for (const std::string part : {"GIF89a-first-", "second"}) {
    const auto s = segment(part);
    value.insert(value.end(), s.begin(), s.end());
  }
  ASSERT_EQ(nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE, value), 0);
  // The note has to be saved and the database closed first, because the calls below are given only
  // the database's name and open it themselves.
  ASSERT_EQ(nsf::NoteUpdate(note, 0), 0);
  nsf::NoteClose(note);
  nsf::DbClose(db);
  zipstorage z(&session);
  ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
  EXPECT_EQ(AddImageResourceToZip(&session, &z, "images/logo.gif", "", "res.nsf", "logo.gif"), 0);
  EXPECT_EQ(AddImageResourceToZip(&session, &z, "images/none.gif", "", "res.nsf", "none.gif"), plat::ERR_NOT_FOUND);
  EXPECT_EQ(AddFileResourceToZip(&session, &z, "x.css", "", "res.nsf", "logo.gif"), plat::ERR_NOT_FOUND);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  auto back = Loaded(Bytes(z));
  ASSERT_NE(back->entries, nullptr);
  EXPECT_EQ(ReadZipEntry(back.get(), back->entries, 0), 0);
  // The segments must be joined without their headers and padding. A padding byte left in after
  // the first one would end the string at "GIF89a-first-".
  EXPECT_STREQ(reinterpret_cast<char*>(back->entries->data), "GIF89a-first-second");
}

}  // namespace
