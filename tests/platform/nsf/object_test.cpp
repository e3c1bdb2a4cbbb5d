// Attachments and database objects: round trips checked with cmp, stored and deflated, ranges, pieces,
// detach and removal with the note, copies into another database.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "nsf_fixture.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"

using namespace plat;
using namespace plat::nsf;

namespace {

class ObjectTest : public nsftest::StoreTest {
 protected:
  // A file of pseudo-random but compressible bytes.
  std::string MakeFile(const char* name, std::size_t size) {
    std::string path = ini_.File(name);
    std::ofstream out(path, std::ios::binary);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245 + 12345;
      out.put(static_cast<char>(i % 7 == 0 ? (x >> 16) & 0xFF : 'a' + i % 26));
    }
    return path;
  }
  static bool SameFiles(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
  }
  std::uint32_t ObjectCount() {
    return static_cast<std::uint32_t>(std::stoul(Sqlite(ini_.File("test.nsf"), "SELECT count(*) FROM objects;")));
  }
};

TEST_F(ObjectTest, AttachAndExtractRoundTrip) {
  std::string plain = MakeFile("plain.bin", 100000);
  std::string packed = MakeFile("packed.txt", 250001);
  std::string empty = MakeFile("empty.dat", 0);
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(AttachHostFile(note, plain, "plain.bin", 0), NOERROR);
  ASSERT_EQ(AttachHostFile(note, packed, "Packed.TXT", 1), NOERROR);
  ASSERT_EQ(AttachHostFile(note, empty, "empty.dat", 1), NOERROR);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  NOTEID id;
  NoteIdGet(note, &id);
  NoteClose(note);

  ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
  std::vector<AttachmentInfo> list;
  ASSERT_EQ(AttachmentList(note, &list), NOERROR);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "Packed.TXT");
  EXPECT_EQ(list[1].object.CompressionType, COMPRESS_DEFLATE);
  EXPECT_EQ(list[1].object.FileSize, 250001u);
  std::uint32_t stored = 0;
  EXPECT_EQ(ObjectSizeGet(db_, list[1].object.ObjectId, &stored), NOERROR);
  EXPECT_LT(stored, 250001u);
  EXPECT_EQ(list[0].object.CompressionType, COMPRESS_NONE);
  EXPECT_EQ(list[2].object.CompressionType, COMPRESS_NONE);  // deflate makes nothing smaller than empty

  struct Case {
    const char* name;
    const std::string& source;
  } cases[] = {{"PLAIN.BIN", plain}, {"packed.txt", packed}, {"empty.dat", empty}};
  for (const auto& c : cases) {
    AttachmentInfo info;
    ASSERT_EQ(AttachmentFind(note, c.name, &info), NOERROR) << c.name;
    std::string out = ini_.File(std::string("out_") + c.name);
    ASSERT_EQ(AttachmentExtractToHostFile(note, info.item, out), NOERROR) << c.name;
    EXPECT_TRUE(SameFiles(c.source, out)) << c.name;
    // Through the callback, in pieces of at most 16 KB.
    std::ofstream piecewise(out + ".pieces", std::ios::binary);
    std::size_t largest = 0;
    ASSERT_EQ(AttachmentExtractTo(note, info.item,
                                  [&](std::span<const std::uint8_t> piece) {
                                    largest = std::max(largest, piece.size());
                                    piecewise.write(reinterpret_cast<const char*>(piece.data()),
                                                    static_cast<std::streamsize>(piece.size()));
                                    return NOERROR;
                                  }),
              NOERROR);
    piecewise.close();
    EXPECT_LE(largest, 16384u);
    EXPECT_TRUE(SameFiles(c.source, out + ".pieces")) << c.name;
  }
  AttachmentInfo info;
  EXPECT_EQ(AttachmentFind(note, "none.txt", &info), ERR_ITEM_NOT_FOUND);
  // A callback's status stops the extraction.
  AttachmentFind(note, "plain.bin", &info);
  EXPECT_EQ(AttachmentExtractTo(note, info.item, [](auto) { return ERR_USER_BREAK; }), ERR_USER_BREAK);
  NoteClose(note);
  EXPECT_EQ(IntegrityCheck(ini_.File("test.nsf")), "ok\n");
}

TEST_F(ObjectTest, FilesThatDoNotShrinkAreKeptPlain) {
  // Asked to deflate, the store keeps what deflate would not make smaller plain, so only a damaged object
  // has a stored size at or above its file size.
  std::vector<std::uint8_t> noise(4096);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::vector<std::uint8_t> text(4096, 'a');
  // Both forms: bytes lent (copied) and bytes given up (moved in when kept plain); after the save too.
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given up" : "lent");
    NOTEHANDLE note;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    if (given) {
      std::vector<std::uint8_t> noise_copy = noise, text_copy = text;
      std::string stored_name;
      ASSERT_EQ(AttachBuffer(note, std::move(noise_copy), "noise.bin", 1), NOERROR);
      ASSERT_EQ(AttachBuffer(note, std::move(text_copy), "NOISE.bin", 1, nullptr, &stored_name), NOERROR);
      EXPECT_EQ(stored_name, "NOISE_2.bin");
    } else {
      ASSERT_EQ(AttachBuffer(note, noise, "noise.bin", 1), NOERROR);
      ASSERT_EQ(AttachBuffer(note, text, "text.txt", 1), NOERROR);
    }
    for (const bool saved : {false, true}) {
      std::vector<AttachmentInfo> list;
      ASSERT_EQ(AttachmentList(note, &list), NOERROR);
      ASSERT_EQ(list.size(), 2u);
      std::uint32_t stored = 0;
      EXPECT_EQ(list[0].object.CompressionType, COMPRESS_NONE);
      EXPECT_EQ(ObjectSizeGet(db_, list[0].object.ObjectId, &stored), NOERROR);
      EXPECT_EQ(stored, noise.size());
      EXPECT_EQ(list[1].object.CompressionType, COMPRESS_DEFLATE);
      EXPECT_EQ(list[1].object.FileSize, text.size());
      std::vector<std::uint8_t> back;
      for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(AttachmentRead(note, list[i].item, &back), NOERROR) << saved;
        EXPECT_EQ(back, i == 0 ? noise : text) << saved;
      }
      if (!saved) {
        ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
      }
    }
    NoteClose(note);
  }
}

TEST_F(ObjectTest, RawObjectsByRange) {
  std::uint32_t id;
  ASSERT_EQ(ObjectAllocate(db_, 10, OBJECT_CLASS_FILE, &id), NOERROR);
  std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(ObjectWrite(db_, id, 7, bytes), NOERROR);
  EXPECT_EQ(ObjectWrite(db_, id, 8, bytes), ERR_NSF_OBJECT_RANGE);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(ObjectRead(db_, id, 6, 3, &got), NOERROR);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 'a', 'b'}));
  EXPECT_EQ(ObjectRead(db_, id, 0, 0, &got), NOERROR);
  EXPECT_EQ(got.size(), 10u);
  EXPECT_EQ(ObjectRead(db_, id, 8, 5, &got), ERR_NSF_OBJECT_RANGE);
  EXPECT_EQ(ObjectFree(db_, id), NOERROR);
  EXPECT_EQ(ObjectFree(db_, id), ERR_NSF_NO_OBJECT);
  EXPECT_EQ(ObjectRead(db_, id, 0, 0, &got), ERR_NSF_NO_OBJECT);
}

// An attachment's bytes reach the write-ahead log once, with the save that stores them: one commit of
// the object's pages (allocated as zeros in one commit and then written in another, each page was
// logged twice, doubling the log and the checkpoints' syncs). The attach itself writes nothing. The
// file reads back whole.
TEST_F(ObjectTest, AttachedBytesAreLoggedOnce) {
  const std::string file = ini_.File("test.nsf");
  ASSERT_EQ(Sqlite(file, "PRAGMA wal_checkpoint(TRUNCATE);").substr(0, 1), "0");
  struct stat st {};
  ASSERT_EQ(stat((file + "-wal").c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::vector<std::uint8_t> bytes(256 * 1024);
  std::uint32_t x = 7;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  AttachmentInfo info;
  ASSERT_EQ(AttachBuffer(note, bytes, "noise.bin", 0, &info.item), NOERROR);
  ASSERT_EQ(stat((file + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(stat((file + "-wal").c_str(), &st), 0);
  const long long frames = (st.st_size - 32) / (4096 + 24);  // page size 4096, 24-byte frame headers
  EXPECT_GE(frames, 64);
  EXPECT_LT(frames, 64 + 16);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(AttachmentRead(note, info.item, &back), NOERROR);
  EXPECT_TRUE(back == bytes);
  NoteClose(note);
}

// Attached bytes stay with the open note until it is saved: whatever is never saved leaves no object
// row, every read finds the held bytes, and a save stores exactly the objects its items refer to.
TEST_F(ObjectTest, AttachedBytesAreHeldUntilTheSave) {
  std::vector<std::uint8_t> noise(70000);
  std::uint32_t x = 99;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::vector<std::uint8_t> text(90000, 'q');
  const std::string file = ini_.File("test.nsf");
  auto read = [](NOTEHANDLE note, const char* name) {
    AttachmentInfo info;
    std::vector<std::uint8_t> bytes;
    if (AttachmentFind(note, name, &info) != NOERROR || AttachmentRead(note, info.item, &bytes) != NOERROR)
      bytes.assign({'?'});
    return bytes;
  };
  auto attach_both = [&](NOTEHANDLE note) {
    ASSERT_EQ(AttachBuffer(note, noise, "noise.bin", 0), NOERROR);
    ASSERT_EQ(AttachBuffer(note, text, "text.txt", 1), NOERROR);
  };

  // Unsaved: every read path gives the bytes, the table holds nothing, and a close leaves nothing.
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  attach_both(note);
  EXPECT_EQ(read(note, "noise.bin"), noise);
  EXPECT_EQ(read(note, "text.txt"), text);
  AttachmentInfo info;
  ASSERT_EQ(AttachmentFind(note, "text.txt", &info), NOERROR);
  std::uint32_t size = 0;
  ASSERT_EQ(AttachmentFileSize(note, info.item, &size), NOERROR);
  std::vector<std::uint8_t> into(size), streamed, raw;
  ASSERT_EQ(AttachmentReadInto(note, info.item, into), NOERROR);
  EXPECT_EQ(into, text);
  ASSERT_EQ(AttachmentExtractTo(note, info.item, [&](std::span<const std::uint8_t> piece) {
              streamed.insert(streamed.end(), piece.begin(), piece.end());
              return NOERROR;
            }),
            NOERROR);
  EXPECT_EQ(streamed, text);
  // By (database, id) as an item gives it: the deflated bytes as they are to be stored.
  std::uint32_t stored = 0;
  ASSERT_EQ(ObjectSizeGet(db_, info.object.ObjectId, &stored), NOERROR);
  ASSERT_EQ(ObjectRead(db_, info.object.ObjectId, 0, 0, &raw), NOERROR);
  EXPECT_EQ(raw.size(), stored);
  EXPECT_LT(stored, text.size());
  ASSERT_EQ(ObjectRead(db_, info.object.ObjectId, 1, 2, &raw), NOERROR);
  EXPECT_EQ(raw.size(), 2u);
  EXPECT_EQ(ObjectRead(db_, info.object.ObjectId, stored, 1, &raw), ERR_NSF_OBJECT_RANGE);
  const std::string extracted = ini_.File("held.out");
  ASSERT_EQ(AttachmentExtractToHostFile(note, info.item, extracted), NOERROR);
  std::ifstream in(extracted, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(ObjectCount(), 0u);
  const std::uint32_t held_id = info.object.ObjectId;
  // Freed by (database, id) as a stored object is: the reads find it gone.
  ASSERT_EQ(AttachmentFind(note, "noise.bin", &info), NOERROR);
  ASSERT_EQ(ObjectFree(db_, info.object.ObjectId), NOERROR);
  EXPECT_EQ(ObjectFree(db_, info.object.ObjectId), ERR_NSF_NO_OBJECT);
  std::vector<std::uint8_t> gone;
  EXPECT_EQ(AttachmentRead(note, info.item, &gone), ERR_NSF_NO_OBJECT);
  EXPECT_EQ(read(note, "text.txt"), text);
  ASSERT_EQ(NoteClose(note), NOERROR);
  EXPECT_EQ(ObjectCount(), 0u);
  EXPECT_EQ(ObjectSizeGet(db_, held_id, &stored), ERR_NSF_NO_OBJECT);  // the bytes went with the note

  // Detached before the save: only the attachment kept is stored; the save and a reopen give its bytes.
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  attach_both(note);
  ASSERT_EQ(AttachmentFind(note, "noise.bin", &info), NOERROR);
  ASSERT_EQ(AttachmentDetach(note, info.item), NOERROR);
  EXPECT_EQ(ObjectCount(), 0u);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 1u);
  EXPECT_EQ(read(note, "text.txt"), text);
  NOTEID id = 0;
  NoteIdGet(note, &id);
  NoteClose(note);
  ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(read(note, "text.txt"), text);
  EXPECT_EQ(read(note, "noise.bin"), std::vector<std::uint8_t>({'?'}));
  ASSERT_EQ(AttachmentFind(note, "text.txt", &info), NOERROR);
  EXPECT_EQ(Sqlite(file, "SELECT group_concat(object_id) FROM objects;"), std::to_string(info.object.ObjectId) + "\n");

  // A save that fails (someone else saved the note since it was opened) stores nothing and keeps the
  // bytes held; a forced save then stores them.
  NOTEHANDLE other;
  ASSERT_EQ(NoteOpen(db_, id, 0, &other), NOERROR);
  ASSERT_EQ(ItemSetText(other, "Subject", "changed"), NOERROR);
  ASSERT_EQ(NoteUpdate(other, 0), NOERROR);
  NoteClose(other);
  ASSERT_EQ(AttachBuffer(note, noise, "late.bin", 0), NOERROR);
  EXPECT_EQ(NoteUpdate(note, 0), ERR_NSF_CONFLICT);
  EXPECT_EQ(ObjectCount(), 1u);
  EXPECT_EQ(read(note, "late.bin"), noise);
  ASSERT_EQ(NoteUpdate(note, NOTE_UPDATE_FORCE), NOERROR);
  EXPECT_EQ(ObjectCount(), 2u);
  NoteClose(note);
  ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(read(note, "late.bin"), noise);
  EXPECT_EQ(read(note, "text.txt"), text);
  NoteClose(note);

  // Copies in memory share the held bytes and each save stores its own object, even after the
  // original is closed unsaved.
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  attach_both(note);
  NOTEHANDLE copy;
  ASSERT_EQ(NoteCopy(note, &copy), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(DbNewOriginatorId(db_, &oid), NOERROR);
  ASSERT_EQ(NoteHeaderSet(copy, NOTE_HDR_OID, &oid), NOERROR);
  NOTEHANDLE second;
  ASSERT_EQ(NoteCopy(note, &second), NOERROR);
  ASSERT_EQ(DbNewOriginatorId(db_, &oid), NOERROR);
  ASSERT_EQ(NoteHeaderSet(second, NOTE_HDR_OID, &oid), NOERROR);
  NoteClose(note);
  EXPECT_EQ(read(copy, "noise.bin"), noise);
  ASSERT_EQ(NoteUpdate(copy, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 4u);
  ASSERT_EQ(NoteUpdate(second, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 6u);
  for (NOTEHANDLE h : {copy, second}) {
    NoteIdGet(h, &id);
    NoteClose(h);
    ASSERT_EQ(NoteOpen(db_, id, 0, &h), NOERROR);
    EXPECT_EQ(read(h, "noise.bin"), noise);
    EXPECT_EQ(read(h, "text.txt"), text);
    NoteClose(h);
  }

  // A copy into another database holds the bytes for that database until it is saved there.
  ASSERT_EQ(DbCreate("held.nsf", "H"), NOERROR);
  DBHANDLE target;
  ASSERT_EQ(DbOpen("held.nsf", &target), NOERROR);
  const std::string target_file = ini_.File("held.nsf");
  auto target_count = [&] { return Sqlite(target_file, "SELECT count(*) FROM objects;"); };
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  attach_both(note);
  ASSERT_EQ(NoteCopyToDatabase(note, target, &copy), NOERROR);
  NoteClose(note);
  EXPECT_EQ(read(copy, "text.txt"), text);
  ASSERT_EQ(AttachmentFind(copy, "noise.bin", &info), NOERROR);
  ASSERT_EQ(ObjectRead(target, info.object.ObjectId, 0, 0, &raw), NOERROR);
  EXPECT_EQ(raw, noise);
  EXPECT_EQ(target_count(), "0\n");
  ASSERT_EQ(NoteUpdate(copy, 0), NOERROR);
  EXPECT_EQ(target_count(), "2\n");
  NoteIdGet(copy, &id);
  NoteClose(copy);
  DbClose(target);
  ASSERT_EQ(DbOpen("held.nsf", &target), NOERROR);
  ASSERT_EQ(NoteOpen(target, id, 0, &copy), NOERROR);
  EXPECT_EQ(read(copy, "noise.bin"), noise);
  EXPECT_EQ(read(copy, "text.txt"), text);
  NoteClose(copy);
  DbClose(target);
  EXPECT_EQ(ObjectCount(), 6u);

  // An attachment item copied by value into another note outlives the note it was attached to: the
  // other note's save stores its bytes. A provisional id that no note holds is never stored.
  NOTEHANDLE source, receiver;
  ASSERT_EQ(NoteCreate(db_, &source), NOERROR);
  ASSERT_EQ(NoteCreate(db_, &receiver), NOERROR);
  attach_both(source);
  ASSERT_EQ(AttachmentFind(source, "text.txt", &info), NOERROR);
  std::span<const std::uint8_t> value;
  ASSERT_EQ(ItemValue(source, info.item, &value), NOERROR);
  const std::vector<std::uint8_t> copied(value.begin(), value.end());
  ASSERT_EQ(ItemAppend(receiver, 0, kAttachmentItem, TYPE_OBJECT, std::span(copied).subspan(2)), NOERROR);
  NoteClose(source);
  ASSERT_EQ(NoteUpdate(receiver, 0), NOERROR);
  NoteIdGet(receiver, &id);
  NoteClose(receiver);
  ASSERT_EQ(NoteOpen(db_, id, 0, &receiver), NOERROR);
  EXPECT_EQ(read(receiver, "text.txt"), text);
  NoteClose(receiver);
  EXPECT_EQ(ObjectCount(), 7u);
  std::vector<std::uint8_t> made_up = copied;
  made_up[2 + 2] = 0x34, made_up[2 + 3] = 0x12, made_up[2 + 4] = 0x00, made_up[2 + 5] = 0xF8;  // 0xF8001234
  ASSERT_EQ(NoteCreate(db_, &receiver), NOERROR);
  ASSERT_EQ(ItemAppend(receiver, 0, kAttachmentItem, TYPE_OBJECT, std::span(made_up).subspan(2)), NOERROR);
  EXPECT_EQ(NoteUpdate(receiver, 0), ERR_NSF_NO_OBJECT);
  NoteIdGet(receiver, &id);
  EXPECT_EQ(id, 0u);
  NoteClose(receiver);
  EXPECT_EQ(ObjectCount(), 7u);
  EXPECT_EQ(IntegrityCheck(file), "ok\n");
}

TEST_F(ObjectTest, ObjectsGoWithTheirItemsAndNotes) {
  std::vector<std::uint8_t> bytes(5000, 'z');
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(AttachBuffer(note, bytes, "a.txt", 0), NOERROR);
  ASSERT_EQ(AttachBuffer(note, bytes, "b.txt", 1), NOERROR);
  ASSERT_EQ(AttachBuffer(note, bytes, "ole1", 0), NOERROR);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 3u);

  // Detach: the object stays until the note is saved without the item.
  AttachmentInfo info;
  ASSERT_EQ(AttachmentFind(note, "a.txt", &info), NOERROR);
  ASSERT_EQ(AttachmentDetach(note, info.item), NOERROR);
  ASSERT_EQ(OleObjectRemove(note, "OLE1"), NOERROR);
  EXPECT_EQ(OleObjectRemove(note, "ole1"), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(ObjectCount(), 3u);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 1u);

  // A copy into another database carries its own object along, written there by the copy's save: a
  // copy closed unsaved leaves no row there.
  ASSERT_EQ(DbCreate("copy.nsf", "C"), NOERROR);
  DBHANDLE target;
  ASSERT_EQ(DbOpen("copy.nsf", &target), NOERROR);
  auto target_rows = [&] { return Sqlite(ini_.File("copy.nsf"), "SELECT count(*) FROM objects;"); };
  NOTEHANDLE copy;
  ASSERT_EQ(NoteCopyToDatabase(note, target, &copy), NOERROR);
  NoteClose(copy);
  EXPECT_EQ(target_rows(), "0\n");
  ASSERT_EQ(NoteCopyToDatabase(note, target, &copy), NOERROR);
  EXPECT_EQ(target_rows(), "0\n");
  ASSERT_EQ(NoteUpdate(copy, 0), NOERROR);
  EXPECT_EQ(target_rows(), "1\n");
  std::vector<std::uint8_t> back;
  ASSERT_EQ(AttachmentFind(copy, "b.txt", &info), NOERROR);
  ASSERT_EQ(AttachmentRead(copy, info.item, &back), NOERROR);
  EXPECT_EQ(back, bytes);
  NoteClose(copy);
  DbClose(target);

  NOTEID id;
  NoteIdGet(note, &id);
  NoteClose(note);
  ASSERT_EQ(NoteDelete(db_, id, 0), NOERROR);
  EXPECT_EQ(ObjectCount(), 0u);
}

}  // namespace

namespace {

// A second attachment of a name the note holds (in any case) gets the copy name; each keeps its bytes.
// Directories and special files are refused with a status, and the note is left as it was.
TEST_F(ObjectTest, NamesStayUniqueAndOnlyRegularFilesAttach) {
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},   {"REPORT.PDF", "REPORT_2.PDF"}, {"report.pdf", "report_3.pdf"},
      {"readme", "readme"},           {"readme", "readme_2"},         {"a.b.c", "a.b.c"},
      {"A.B.C", "A.B_2.C"},           {std::string(30, 'x') + ".pdf", std::string(30, 'x') + ".pdf"},
      {std::string(30, 'x') + ".pdf", "att2.pdf"},
  };
  std::uint8_t n = 0;
  for (const auto& [asked, got] : cases) {
    const std::uint8_t byte[] = {++n};
    std::string stored;
    ASSERT_EQ(AttachBuffer(note, byte, asked, 0, nullptr, &stored), NOERROR) << asked;
    EXPECT_EQ(stored, got) << asked;
  }
  n = 0;
  for (const auto& c : cases) {
    AttachmentInfo info;
    ASSERT_EQ(AttachmentFind(note, c.second, &info), NOERROR) << c.second;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(AttachmentRead(note, info.item, &bytes), NOERROR);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{++n}) << c.second;
  }

  // Every copy name of "x.y" taken: refused.
  const std::uint8_t one[] = {1};
  ASSERT_EQ(AttachBuffer(note, one, "x.y", 0), NOERROR);
  for (int i = 2; i <= 999; ++i) ASSERT_EQ(AttachBuffer(note, one, "x.y", 0), NOERROR) << i;
  std::vector<AttachmentInfo> before;
  ASSERT_EQ(AttachmentList(note, &before), NOERROR);
  EXPECT_EQ(AttachBuffer(note, one, "X.Y", 0), ERR_NSF_ATTACHMENT_NAMES);

  ASSERT_EQ(::mkfifo(ini_.File("fifo").c_str(), 0600), 0);
  for (const char* special : {"", "fifo", "/dev/null"}) {
    const std::string path = *special == '/' ? std::string(special) : ini_.File(special);
    EXPECT_EQ(AttachHostFile(note, path, "special", 1), ERR_FILE_NOT_REGULAR) << path;
  }
  std::vector<AttachmentInfo> after;
  ASSERT_EQ(AttachmentList(note, &after), NOERROR);
  EXPECT_EQ(after.size(), before.size());
  NoteClose(note);
}

}  // namespace

namespace {

// Whole reads (AttachmentRead, AttachmentReadInto) read plain objects at once and inflate straight into
// the result; the streaming extraction is the reference: both give the same bytes, and the same status
// for every kind of damage, and a file size the stored object cannot give is refused before anyone
// allocates for it.
TEST_F(ObjectTest, WholeReadsAgreeWithTheStreamOnGoodAndDamagedObjects) {
  std::vector<std::uint8_t> text(300000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("lorem ipsum "[i % 12] + i % 3);
  auto deflate = [](std::span<const std::uint8_t> raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
  };
  const std::vector<std::uint8_t> packed = deflate(text);
  std::vector<std::uint8_t> truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  std::vector<std::uint8_t> garbage = packed;
  garbage[garbage.size() / 2] ^= 0x5A;
  garbage[garbage.size() / 2 + 1] ^= 0xA5;

  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    std::uint16_t compression;
    std::uint32_t file_size;
    STATUS expected;
    bool missing_object = false;
  } cases[] = {
      {"plain", text, COMPRESS_NONE, 300000, NOERROR},
      {"plain, stored longer than the file", text, COMPRESS_NONE, 1000, NOERROR},
      {"plain, file longer than stored", text, COMPRESS_NONE, 300001, ERR_NSF_OBJECT_CORRUPT},
      {"deflated", packed, COMPRESS_DEFLATE, 300000, NOERROR},
      {"deflated, file size one short", packed, COMPRESS_DEFLATE, 299999, ERR_NSF_OBJECT_CORRUPT},
      {"deflated, file size one long", packed, COMPRESS_DEFLATE, 300001, ERR_NSF_OBJECT_CORRUPT},
      {"deflated, cut in half", truncated, COMPRESS_DEFLATE, 300000, ERR_NSF_OBJECT_CORRUPT},
      {"deflated, bytes damaged", garbage, COMPRESS_DEFLATE, 300000, ERR_NSF_OBJECT_CORRUPT},
      {"deflated, 4 GB claimed", packed, COMPRESS_DEFLATE, 0xFFFFFFFFu, ERR_NSF_OBJECT_CORRUPT},
      {"unknown compression", text, 7, 300000, ERR_NSF_OBJECT_CORRUPT},
      {"empty", {}, COMPRESS_NONE, 0, NOERROR},
      {"object gone", text, COMPRESS_NONE, 300000, ERR_NSF_NO_OBJECT, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t object_id = 0;
    ASSERT_EQ(ObjectAllocate(db_, static_cast<std::uint32_t>(c.stored.size()), OBJECT_CLASS_FILE, &object_id), NOERROR);
    ASSERT_EQ(ObjectWrite(db_, object_id, 0, c.stored), NOERROR);
    if (c.missing_object) {
      ASSERT_EQ(ObjectFree(db_, object_id), NOERROR);
    }
    FileObject fo;
    fo.ObjectId = object_id;
    fo.CompressionType = c.compression;
    fo.FileSize = c.file_size;
    std::vector<std::uint8_t> value;
    FileObjectWrite(fo, c.name, &value);
    ITEMID item = 0;
    ASSERT_EQ(ItemAppend(note, 0, kAttachmentItem, TYPE_OBJECT, value, &item), NOERROR);

    std::vector<std::uint8_t> streamed;
    const STATUS stream_status = AttachmentExtractTo(note, item, [&](std::span<const std::uint8_t> piece) {
      streamed.insert(streamed.end(), piece.begin(), piece.end());
      return NOERROR;
    });
    EXPECT_EQ(stream_status, c.expected);
    std::vector<std::uint8_t> whole;
    EXPECT_EQ(AttachmentRead(note, item, &whole), c.expected);
    std::uint32_t size = 0;
    const STATUS size_status = AttachmentFileSize(note, item, &size);
    if (c.expected == NOERROR) {
      EXPECT_EQ(whole, streamed);
      EXPECT_EQ(whole, std::vector<std::uint8_t>(text.begin(), text.begin() + c.file_size));
      ASSERT_EQ(size_status, NOERROR);
      EXPECT_EQ(size, c.file_size);
      std::vector<std::uint8_t> into(size);
      EXPECT_EQ(AttachmentReadInto(note, item, into), NOERROR);
      EXPECT_EQ(into, whole);
      std::vector<std::uint8_t> wrong(size + 1);
      EXPECT_EQ(AttachmentReadInto(note, item, wrong), ERR_BAD_PARAM);
    } else {
      EXPECT_TRUE(whole.empty());
      // The size check catches what it can without reading; the read catches the rest.
      if (size_status == NOERROR) {
        std::vector<std::uint8_t> into(size);
        EXPECT_EQ(AttachmentReadInto(note, item, into), c.expected);
      } else {
        EXPECT_EQ(size_status, c.expected);
      }
    }
  }
  NoteClose(note);
}

}  // namespace
