// The "$FILE" attachment family on real notes: exact, short and fuzzy names, copies under free names with
// their bytes and compression, decompressed reads, the item's attachment list, and the folder confinement
// of the first-attachment extraction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/attachments.h"
#include "richtext/records/rtfixture.h"

namespace {

namespace nsf = plat::nsf;
using Bytes = std::vector<std::uint8_t>;

// Tests attach files straight through nsf and mostly check results with nsf's own list, so the
// functions under test are measured against the store instead of against each other. The default
// content is three bytes, which later size and byte checks rely on.
class AttachmentsTest : public rtfix::RichTextDb {
 protected:
  // Returns void because ASSERT_EQ leaves the function with a plain return; a failure here ends
  // this helper but not the test that called it. The second check makes sure the store kept the
  // requested name, since the expectations below depend on exact names.
  void Attach(nsf::NOTEHANDLE note, const std::string& name, const Bytes& bytes = {1, 2, 3}, std::uint16_t encoding = 0) {
    std::string stored;
    ASSERT_EQ(nsf::AttachBuffer(note, bytes, name, encoding, nullptr, &stored), plat::NOERROR) << name;
    ASSERT_EQ(stored, name);
  }
  std::vector<std::string> Names(nsf::NOTEHANDLE note) {
    std::vector<nsf::AttachmentInfo> all;
    nsf::AttachmentList(note, &all);
    std::vector<std::string> names;
    for (const auto& a : all) names.push_back(a.name);
    return names;
  }
  // The last argument 0 leaves the attachment on the note. The buffer belongs to the caller and is
  // released with std::free once its bytes are copied.
  Bytes Read(nsf::NOTEHANDLE note, const char* name) {
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(ReadAttachmentToMemory(note, name, &buffer, &length, 0), 0) << name;
    Bytes bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
  }
  nsf::NOTEHANDLE NewNote() {
    nsf::NOTEHANDLE n = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &n), plat::NOERROR);
    others_.push_back(n);
    return n;
  }
  // The extra notes were created in db_, so they are closed before the base class tears down its
  // own state.
  void TearDown() override {
    for (auto n : others_) nsf::NoteClose(n);
    RichTextDb::TearDown();
  }
  std::vector<nsf::NOTEHANDLE> others_;
};

// Repeats every 97 bytes, so large inputs deflate well, which the stored-size comparison needs.
// Values wrap at 256: i = 86 gives 258, stored as 2.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i % 97) * 3);
  return b;
}

TEST_F(AttachmentsTest, ExactAndShortNames) {
  Attach(note_, "a.txt");
  Attach(note_, "a.t");
  char out[64] = {};
  EXPECT_EQ(FindAttachment(note_, "A.TXT", 0, out), 0);
  EXPECT_STREQ(out, "a.txt");
  // The 3 limits the search to the first three characters, so "a.txt" looks for "a.t" and finds
  // that file although "a.txt" was attached first.
  EXPECT_EQ(FindAttachment(note_, "a.txt", 3, out), 0);
  EXPECT_STREQ(out, "a.t");
  EXPECT_EQ(FindAttachment(note_, "b.txt", 0, out), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(FindAttachment(note_, nullptr, 0, out), plat::ERR_BAD_ARGUMENT_SYS);
  char tiny[3] = {};
  EXPECT_EQ(FindAttachment(note_, "a.txt", 0, tiny), 0);  // cut to the buffer
  // Three bytes hold two characters and the terminator; the call still reports success for a
  // shortened name.
  EXPECT_STREQ(tiny, "a.");

  char name[64] = "A.T";
  // Here 1 means found and 0 not found, the reverse of FindAttachment, where 0 is success.
  EXPECT_EQ(FindAttachmentByName(note_, name, 0, 0), 1);
  char empty[64] = "";
  EXPECT_EQ(FindAttachmentByName(note_, empty, 0, 0), 0);
  // With the third argument 1, an empty name selects the first attachment and its name is written
  // back, so the caller must pass a writable buffer.
  EXPECT_EQ(FindAttachmentByName(note_, empty, 1, 0), 1);
  EXPECT_STREQ(empty, "a.txt");
}

TEST_F(AttachmentsTest, MatchPrefersAnExactNameAndDeletesOne) {
  Attach(note_, "photo_2.jpg");
  Attach(note_, "photo.jpg");
  Attach(note_, "readme.txt");
  char name[64] = "photo.jpg";
  // "photo_2.jpg" was attached first, so taking the first similar name would delete the wrong
  // file. Each successful match removes the attachment it found.
  EXPECT_EQ(MatchAttachmentName(note_, name, 0), 1);
  EXPECT_EQ(Names(note_), (std::vector<std::string>{"photo_2.jpg", "readme.txt"}));
  EXPECT_EQ(MatchAttachmentName(note_, name, 0), 1);  // now the fuzzy match
  EXPECT_EQ(Names(note_), (std::vector<std::string>{"readme.txt"}));
  char readme[64] = "readme";
  EXPECT_EQ(MatchAttachmentName(note_, readme, 0), 0);  // without "." only the exact name
  char first[64] = "";
  // An empty name with the last argument 1 takes the first attachment left, reports its name and
  // deletes it too.
  EXPECT_EQ(MatchAttachmentName(note_, first, 1), 1);
  EXPECT_STREQ(first, "readme.txt");
  EXPECT_TRUE(Names(note_).empty());
}

TEST_F(AttachmentsTest, CopiesTakeAFreeNameAndTheStoredBytes) {
  const nsf::NOTEHANDLE target = NewNote();
  const Bytes big = Pattern(50000);
  Attach(note_, "a.gif", big, 1);  // stored deflated
  Attach(target, "a.gif");
  // With "a.gif" and "a_2.gif" taken, the numbering, which starts at 2, reaches "a_3.gif".
  Attach(target, "a_2.gif");
  char new_name[kAttachmentNewNameSize] = {};
  ASSERT_EQ(CopyAttachmentToNote(db_, note_, target, "a.gif", new_name), 0);
  EXPECT_STREQ(new_name, "a_3.gif");
  EXPECT_EQ(Read(target, "a_3.gif"), big);
  // Starts at a value other than the expected one, so the check fails if the call leaves it
  // unwritten.
  std::uint16_t compression = 9;
  EXPECT_EQ(GetAttachmentCompression(0, target, "a_3.gif", &compression), 0);
  EXPECT_EQ(compression, nsf::COMPRESS_DEFLATE);
  std::uint32_t stored = 0, source_stored = 0, size = 0;
  // The last argument 1 asks for the size as stored, 0 for the decompressed size. Equal stored
  // sizes on both notes fit a copy that carries the deflated bytes over.
  EXPECT_EQ(GetAttachmentSize(db_, target, "a_3.gif", &stored, 1), 0);
  EXPECT_EQ(GetAttachmentSize(db_, note_, "a.gif", &source_stored, 1), 0);
  EXPECT_EQ(stored, source_stored);
  EXPECT_LT(stored, big.size());
  EXPECT_EQ(GetAttachmentSize(db_, target, "a_3.gif", &size, 0), 0);
  EXPECT_EQ(size, big.size());

  // Names of 24 bytes or more become attN.
  const std::string long_name = "quarterly_report_2026_v1_x.pdf";  // 30 bytes
  ASSERT_EQ(long_name.size(), 30u);
  Attach(note_, long_name);
  Attach(target, long_name);
  ASSERT_EQ(CopyAttachmentToNote(db_, note_, target, long_name.c_str(), new_name), 0);
  EXPECT_STREQ(new_name, "att2.pdf");
  Attach(note_, "report.pdf");
  Attach(target, "report.pdf");
  ASSERT_EQ(CopyAttachmentToNote(db_, note_, target, "report.pdf", new_name), 0);
  EXPECT_STREQ(new_name, "report_2.pdf");
  // The copy survives the save.
  EXPECT_EQ(Read(target, "report_2.pdf"), (Bytes{1, 2, 3}));
  // A missing source gives ERR_NOT_FOUND, whereas FindAttachment and the reads give
  // ERR_ITEM_NOT_FOUND.
  EXPECT_EQ(CopyAttachmentToNote(db_, note_, target, "none.pdf", new_name), plat::ERR_NOT_FOUND);
}

TEST_F(AttachmentsTest, CopyIsRefusedWhenEveryNameIsTaken) {
  const nsf::NOTEHANDLE target = NewNote();
  Attach(note_, "x.txt");
  for (int n = 1; n <= kAttachmentNameCandidates; ++n) {
    // Calls the store directly because Attach insists on the name being kept, while the repeated
    // "x.txt" is meant to fill up the candidate names.
    ASSERT_EQ(nsf::AttachBuffer(target, Bytes{1}, "x.txt", 0), plat::NOERROR) << n;
  }
  const std::size_t before = Names(target).size();
  char new_name[kAttachmentNewNameSize] = {};
  EXPECT_EQ(CopyAttachmentToNote(db_, note_, target, "x.txt", new_name), plat::ERR_NOT_FOUND);
  // The refused copy must not leave a partial attachment behind, so the count has to be unchanged.
  EXPECT_EQ(Names(target).size(), before);
}

TEST_F(AttachmentsTest, ReadsAreDecompressedAndDetachRemoves) {
  const Bytes text = Pattern(100000);
  Attach(note_, "data.bin", text, 1);
  EXPECT_EQ(Read(note_, "DATA.BIN"), text);
  // A non-null start value proves that the failing read itself sets the pointer to null.
  std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(1);
  std::uint32_t length = 0;
  EXPECT_EQ(ReadAttachmentToMemory(note_, "none", &buffer, &length, 0), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  // The last argument 1 detaches the file after reading it, so the note's list is empty
  // afterwards.
  ASSERT_EQ(ReadAttachmentToMemory(note_, "data.bin", &buffer, &length, 1), 0);
  EXPECT_EQ(length, text.size());
  // The buffer has one zero byte past the reported length, so text can be used as a C string.
  EXPECT_EQ(buffer[length], 0);
  std::free(buffer);
  EXPECT_TRUE(Names(note_).empty());

  plat::TIMEDATE created, modified;
  std::uint32_t size = 0;
  Attach(note_, "t.txt", Bytes(12, 'x'));
  // Unlike the reads, this lookup is case-sensitive in its status, yet size is still filled from
  // "t.txt". An error status therefore does not mean the outputs are untouched.
  EXPECT_EQ(GetAttachmentInfo(note_, "T.TXT", &created, &modified, &size), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(GetAttachmentInfo(note_, "t.txt", nullptr, nullptr, nullptr), 0);
}

TEST_F(AttachmentsTest, ListingRows) {
  for (const char* name : {"MIME0001.HTM", "doc.icon.gif", "report.001.pdf", "report.rev.pdf", "notes.txt"}) Attach(note_, name);
  // Three empty files: "file.txt" ends in a letter and is listed, while "data_" and "x7" do not
  // and are left out of the rows.
  Attach(note_, "file.txt", {});
  Attach(note_, "data_", {});
  Attach(note_, "x7", {});
  attachment_entry_info* head = reinterpret_cast<attachment_entry_info*>(1);
  ASSERT_EQ(ListAttachments(session_.get(), note_, 0, &head, 1), 0);
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto* e = head; e; e = e->next) {
    rows.emplace_back(e->stored_name, e->display_name);
    EXPECT_STREQ(e->translated_stored_name, e->stored_name);
    EXPECT_STREQ(e->translated_display_name, e->display_name);
    EXPECT_EQ(e->mark, 0u);
  }
  FreeAttachmentEntries(head);
  // Rows keep attachment order. The numeric middle part of "report.001.pdf" is dropped for
  // display, but "rev" stays. "MIME0001.HTM" and "doc.icon.gif" give no row.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"report.001.pdf", "report.pdf"}, {"report.rev.pdf", "report.rev.pdf"}, {"notes.txt", "notes.txt"}, {"file.txt", "file.txt"}};
  EXPECT_EQ(rows, expected);
  // Listing deletes nothing; the purge removes the empty files whose names end in a non-letter.
  EXPECT_EQ(Names(note_).size(), 8u);
  EXPECT_EQ(HasListableAttachment(0, note_), 1);
  EXPECT_EQ(PurgeEmptyAttachments(note_, 1), 0);
  EXPECT_EQ(Names(note_), (std::vector<std::string>{"MIME0001.HTM", "doc.icon.gif", "report.001.pdf", "report.rev.pdf",
                                                    "notes.txt", "file.txt"}));
  // Without display names both display fields stay empty; an empty note lists nothing.
  ASSERT_EQ(ListAttachments(session_.get(), note_, 0, &head, 0), 0);
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->display_name, "");
  FreeAttachmentEntries(head);
  EXPECT_EQ(ListAttachments(session_.get(), note_, 0, nullptr, 0), plat::ERR_BAD_ARGUMENT_SYS);
  const nsf::NOTEHANDLE empty = NewNote();
  ASSERT_EQ(ListAttachments(session_.get(), empty, 0, &head, 1), 0);
  // head still held the address of the freed list, so null shows that an empty result overwrites
  // it.
  EXPECT_EQ(head, nullptr);
  Attach(empty, "unchecked.gif");
  Attach(empty, "mime0002.htm");
  // Neither "unchecked.gif" nor a "mime" name in lower case counts as listable, so a note can hold
  // attachments and still answer 0.
  EXPECT_EQ(HasListableAttachment(0, empty), 0);
}

TEST_F(AttachmentsTest, SuffixRemovalAndExtraction) {
  for (const char* name : {"a.tmp", "b.TMP", ".tmp", "c.txt"}) Attach(note_, name);
  EXPECT_EQ(RemoveAttachmentsBySuffix(note_, ""), plat::ERR_NOT_FOUND);
  EXPECT_EQ(RemoveAttachmentsBySuffix(note_, ".tmp"), 0);
  // The suffix is matched without regard to case, so "b.TMP" goes, but a name that is nothing
  // except the suffix stays. "c.txt" surviving also shows that the empty suffix removed nothing.
  EXPECT_EQ(Names(note_), (std::vector<std::string>{".tmp", "c.txt"}));

  // The trailing slash matters to the expected path below, which is the folder text followed
  // directly by the stored name.
  const std::string folder = ini_.File("out") + "/";
  std::filesystem::create_directories(folder);
  char path[512] = {};
  ASSERT_EQ(ExtractFirstAttachment(note_, folder.c_str(), path), 0);
  EXPECT_EQ(std::string(path), folder + ".tmp");
  EXPECT_TRUE(std::filesystem::exists(folder + ".tmp"));
  EXPECT_EQ(ExtractNamedAttachment(note_, "C.TXT", (folder + "c.out").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(folder + "c.out"), 3u);
  EXPECT_EQ(ExtractNamedAttachment(note_, "none", (folder + "n.out").c_str()), plat::ERR_ITEM_NOT_FOUND);

  // A stored name from a document never leads outside the folder.
  for (const char* evil : {"../escape.txt", "..", "sub/x.txt", "C:x.txt", "a\\..\\b"}) {
    // A fresh note for each name makes that name the first attachment, the one the extraction
    // picks.
    const nsf::NOTEHANDLE n = NewNote();
    const plat::STATUS attached = nsf::AttachBuffer(n, Bytes{1}, evil, 0);
    if (attached != plat::NOERROR) continue;  // the store refused the name itself
    EXPECT_EQ(ExtractFirstAttachment(n, folder.c_str(), path), plat::ERR_PATH_ESCAPES) << evil;
  }
  // "escape.txt" beside "out" is where "../escape.txt" would land if it were joined to the folder
  // unchecked.
  EXPECT_FALSE(std::filesystem::exists(ini_.File("escape.txt")));
  char small[8] = {};
  EXPECT_EQ(ExtractFirstAttachment(note_, folder.c_str(), small), plat::ERR_PATH_TOO_LONG);
}

TEST_F(AttachmentsTest, FailingReadIsLoggedWithTheUniversalId) {
  Attach(note_, "gone.bin", Pattern(2000));
  std::vector<nsf::AttachmentInfo> all;
  ASSERT_EQ(nsf::AttachmentList(note_, &all), plat::NOERROR);
  // Frees the stored object but leaves the note's attachment entry, so the name is still found and
  // the failure comes from reading the data.
  ASSERT_EQ(nsf::ObjectFree(db_, all.front().object.ObjectId), plat::NOERROR);
  plat::ScopedLogCapture log;
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  EXPECT_NE(ReadAttachmentToMemory(note_, "gone.bin", &buffer, &length, 0), 0);
  EXPECT_EQ(buffer, nullptr);
  // The log line identifies the note by its universal id, so the expected text is built from the
  // note's own originator id.
  plat::ORIGINATORID oid;
  ASSERT_EQ(nsf::NoteHeaderGet(note_, nsf::NOTE_HDR_OID, &oid), plat::NOERROR);
  EXPECT_TRUE(log.Contains("Zalto LSX: Error reading attached file gone.bin in " + plat::UnidToText(plat::UnidOf(oid))));
}

}  // namespace
