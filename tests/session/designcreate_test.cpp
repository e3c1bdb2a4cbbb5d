// Design element creation: every kind made and found again by the finders, "$Flags" / "$MimeType" by
// extension, URL-encoded names, overwrite and already-exists paths, the "$Info" record and its paper
// colour, shared fields of class 1024, file resources from a source file (cmp against the source),
// RemoveDataFields, image resources from a graphic's records, and failures that give no item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fileresource.h"
#include "session/dbnotes.h"
#include "session/designcreate.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "support/host_tools.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

namespace nsf = plat::nsf;
using Bytes = std::vector<std::uint8_t>;

// Each test gets its own environment, session and a new design.nsf. Members are destroyed in
// reverse order, so session_ goes before ini_. TearDown runs earlier still and closes the database
// while both exist.
class DesignCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("design.nsf", "Design"), plat::NOERROR);
    // The lambda holds this fixture's address, so TearDown has to take the callback away again; a
    // message sent after the fixture is gone would write to a dead vector.
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
    // This is a program-wide switch, not a member. TearDown sets it back to 1 so that the next
    // test doesn't inherit an open message channel.
    g_SuppressMessages = 0;
  }
  void TearDown() override {
    g_SuppressMessages = 1;
    plat::SetHostCallback(nullptr);
    if (db_) nsf::DbClose(db_);
  }
  // The database is opened at the first call and the same handle is given afterwards; 0 means not
  // open yet, which is also what TearDown tests. EXPECT is used here since ASSERT can only return
  // from void functions.
  nsf::DBHANDLE Db() {
    if (!db_) {
      EXPECT_EQ(nsf::DbOpen("design.nsf", &db_), plat::NOERROR);
    }
    return db_;
  }
  // Opens the design note of an id; the caller closes it.
  nsf::NOTEHANDLE Open(nsf::NOTEID id) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteOpen(Db(), id, 0, &note), plat::NOERROR);
    return note;
  }
  std::string Text(nsf::NOTEHANDLE note, const char* item) {
    std::string text;
    if (nsf::ItemGetText(note, item, &text) != plat::NOERROR) return "<none>";
    return text;
  }
  qvtest::TempNotesIni ini_;
  LSXLsiSession session_;
  nsf::DBHANDLE db_ = 0;
  std::vector<std::string> messages_;
};

// Each kind is made by its display name, then looked up by its own finder through the fixture's
// handle, so the checks read the stored note and not the item that was returned.
TEST_F(DesignCreate, EveryKindIsFoundAgain) {
  struct Row {
    const char* kind;
    const char* name;
    // A finder returns 1 on success and puts the note's id in the last argument.
    int (*find)(std::uint32_t, const char*, std::uint32_t*);
    std::uint16_t note_class;
    const char* flags;
  };
  const Row rows[] = {
      {"Form", "Main", FindFormNote, 4, ""},
      {"Subform", "Sub", FindSubformNote, 4, "CUA3"},
      {"Page", "Home", FindPageNote, 4, "C34WQ"},
      {"Shared Field", "Shared", FindSharedFieldNote, 1024, ""},
      {"File Resource", "page.html", FindFileResourceNote, 4, "345Cg>Q"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    NuvexRTItem* item = session_.CreateDesignElement(r.kind, "", "design.nsf", r.name, "");
    ASSERT_NE(item, nullptr);
    // strcmp gives nonzero for names that differ, so the other kinds expect a connected item. A
    // file resource made without a source file has its note but an item that is not connected.
    EXPECT_EQ(item->IsConnected, std::strcmp(r.kind, "File Resource") != 0 ? 1 : 0);
    std::uint32_t id = 0;
    // This has to be an ASSERT: after a miss id would still be 0, and the lines below would go on
    // with a note that could not be opened.
    ASSERT_EQ(r.find(Db(), r.name, &id), 1);
    nsf::NOTEHANDLE note = Open(id);
    std::uint16_t note_class = 0;
    nsf::NoteClassGet(note, &note_class);
    // The mask leaves the top bit of the class word out of the comparison, so 4 and 0x8004 would
    // both count as class 4.
    EXPECT_EQ(note_class & 0x7FFF, r.note_class);
    EXPECT_EQ(Text(note, "$TITLE"), r.name);
    EXPECT_EQ(Text(note, "$Flags"), r.flags);
    // Here strcmp serves as the condition itself: zero, a match with "File Resource", selects "6",
    // and the other kinds expect "8.5.3".
    EXPECT_EQ(Text(note, "$DesignerVersion"), std::strcmp(r.kind, "File Resource") ? "8.5.3" : "6");
    nsf::NoteClose(note);
    // The creator hands the item over to the caller, who deletes it.
    delete item;
  }
  // Images are tested outside the table because their finder also takes the session and two more
  // pointers, and so doesn't fit the find member of Row.
  NuvexRTItem* image = session_.CreateImageResource("", "design.nsf", "logo.png", "");
  ASSERT_NE(image, nullptr);
  std::uint32_t id = 0;
  char name[] = "logo.png";
  EXPECT_EQ(FindImageResourceNote(&session_, Db(), name, &id, nullptr, nullptr), 1);
  delete image;
  // A kind that can't be made and a database that doesn't exist both end in a null item, so
  // callers must test the pointer before using it.
  EXPECT_EQ(session_.CreateDesignElement("View", "", "design.nsf", "V", ""), nullptr);
  EXPECT_EQ(session_.CreateForm("", "missing.nsf", "Main", ""), nullptr);
}

TEST_F(DesignCreate, InfoRecordAndPaperColour) {
  // Deleting a null pointer does nothing in C++, so a failed creation does no harm here and shows
  // up at the finder's ASSERT below.
  delete session_.CreateForm("", "design.nsf", "Plain", "");
  delete session_.CreateForm("", "design.nsf", "Red", "BackgroundColor=red");
  for (const char* name : {"Plain", "Red"}) {
    std::uint32_t id = 0;
    ASSERT_EQ(FindFormNote(Db(), name, &id), 1);
    nsf::NOTEHANDLE note = Open(id);
    nsf::ItemRef ref;
    ASSERT_EQ(nsf::ItemFind(note, "$Info", &ref), plat::NOERROR);
    EXPECT_EQ(ref.type, nsf::TYPE_COMPOSITE);
    std::span<const std::uint8_t> v;
    ASSERT_EQ(nsf::ItemValue(note, ref.id, &v), plat::NOERROR);
    // The value is a 2-byte type word followed by one record of 24 bytes, 26 in all. Checking the
    // size first keeps the fixed offsets below, up to r + 18, inside the value.
    ASSERT_EQ(v.size(), 2u + 24);
    // From here on offsets count from the start of the record, past the type word. Byte 1 holds
    // the record's own length, 24.
    const std::uint8_t* r = v.data() + 2;
    EXPECT_EQ(r[0], 134);
    EXPECT_EQ(r[1], 24);
    EXPECT_EQ(plat::LoadU16(r + 4), 0x0080);
    // Converting to std::string compares the characters; comparing the two pointers would depend
    // on how the literals are placed.
    if (std::string(name) == "Plain") {
      EXPECT_EQ(plat::LoadU16(r + 2), 1);
      EXPECT_EQ(plat::LoadU16(r + 12), 1);
      EXPECT_EQ(plat::LoadU16(r + 14), 0);
    } else {
      // The two colour words must agree with each other, but the test leaves their value open for
      // a named colour. The exact colour is checked by its three bytes, 255, 0, 0.
      EXPECT_EQ(plat::LoadU16(r + 2), plat::LoadU16(r + 12));
      EXPECT_NE(plat::LoadU16(r + 14), 0);  // colour flags with a colour value
      EXPECT_EQ(r[16], 255);                // red
      EXPECT_EQ(r[17], 0);
      EXPECT_EQ(r[18], 0);
    }
    nsf::NoteClose(note);
  }
}

// The extension decides both items. "notes.TXT" shows that its case doesn't matter, "styles.css"
// has flags of its own but no MIME type, and "readme" shows the result with no extension at all.
TEST_F(DesignCreate, FileResourceFlagsMimeTypesAndNames) {
  const struct {
    const char* name;
    const char* flags;
    const char* mime;
  } rows[] = {{"styles.css", "D34C=Q", "<none>"}, {"page.html", "345Cg>Q", "text/html"},
              {"readme", "345CgQ", "<none>"}, {"notes.TXT", "345CgQ", "text/plain"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The flags are checked twice: here as the function's result, and below as the text stored in
    // the note.
    EXPECT_EQ(std::string(FileResourceFlags(r.name)), r.flags);
    NuvexRTItem* item = session_.CreateFileResource("", "design.nsf", r.name, "");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->IsConnected, 0);
    delete item;
  }
  std::vector<nsf::DesignEntry> entries;
  ASSERT_EQ(nsf::DesignCollection(Db(), &entries), plat::NOERROR);
  // More than four entries would make rows[i] run past the table, hence the ASSERT. The loop also
  // relies on the collection giving the notes in the order in which they were created.
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    nsf::NOTEHANDLE note = Open(entries[i].id);
    EXPECT_EQ(Text(note, "$Flags"), rows[i].flags);
    EXPECT_EQ(Text(note, "$MimeType"), rows[i].mime);
    EXPECT_EQ(Text(note, "$FlagsExt"), "D");
    // These names have no directory part, so the stored file name equals the whole title. The
    // calls after the loop cover names that do have one.
    EXPECT_EQ(Text(note, "$FileNames"), rows[i].name);
    nsf::NoteClose(note);
  }
  // The part after the last slash or backslash is the file name. For "dir/" nothing follows the
  // slash, and the text is then given back whole instead of as an empty name.
  EXPECT_EQ(ResourceFileName("img/a+b_c.gif"), "a+b_c.gif");
  EXPECT_EQ(ResourceFileName("dir\\x.png"), "x.png");
  EXPECT_EQ(ResourceFileName("dir/"), "dir/");
}

TEST_F(DesignCreate, UrlEncodedImageResourceName) {
  // With URLEncode=Yes the backslash becomes a slash, the blank a plus and the colon an
  // underscore: "img\a b:c.gif" is stored as "img/a+b_c.gif".
  NuvexRTItem* item = session_.CreateImageResource("", "design.nsf", "img\\a b:c.gif", "URLEncode=Yes");
  ASSERT_NE(item, nullptr);
  delete item;
  // The lambda is called at once, which lets id be const although the lookup fills its result
  // through a pointer. It searches for the encoded name, as that is the title the note has.
  const nsf::NOTEID id = [&] {
    nsf::NOTEID found = 0;
    EXPECT_EQ(nsf::DesignFindByName(Db(), "img/a+b_c.gif", 4, "+i", &found), plat::NOERROR);
    return found;
  }();
  nsf::NOTEHANDLE note = Open(id);
  // Only the last part of the encoded name goes into this item, while the title keeps "img/".
  EXPECT_EQ(Text(note, "$ImageNames"), "a+b_c.gif");
  EXPECT_EQ(Text(note, "$MimeType"), "image/gif");
  EXPECT_EQ(Text(note, "$Flags"), "34CiQ");
  EXPECT_EQ(nsf::ItemGetNumber(note, "$ImagesWide"), 1.0);
  EXPECT_EQ(nsf::ItemGetNumber(note, "$ImagesColorize", 5), 0.0);
  nsf::NoteClose(note);
}

// The form is created once, given leftover items, then created again without and with Overwrite.
// The id saved from the first lookup shows at the end that no second note took its place.
TEST_F(DesignCreate, ExistingElementOverwriteAndAlreadyExists) {
  NuvexRTItem* first = session_.CreateForm("", "design.nsf", "Main", "");
  ASSERT_NE(first, nullptr);
  delete first;
  std::uint32_t id = 0;
  ASSERT_EQ(FindFormNote(Db(), "Main", &id), 1);
  {  // stored form and fields to be removed by the overwrite
    nsf::NOTEHANDLE note = Open(id);
    // "Total" is listed as a field but no such item is set, so the overwrite also has to get past
    // a listed field that the note doesn't hold. "Subject" and its "$Subject_O" are there to be
    // removed.
    ASSERT_EQ(nsf::ItemSetTextList(note, "$Fields", {"Subject", "Total"}), plat::NOERROR);
    for (const char* name : {"Subject", "$Subject_O", "$Body_StoredForm", "$StoredFormCRC", "$Info_StoredSubform1"})
      ASSERT_EQ(nsf::ItemSetText(note, name, "x"), plat::NOERROR);
    // The planted items must be stored before the handle is closed, because the calls below reach
    // the form through the database name and not through this handle.
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
  // Without overwrite: the message (every new item turns messages off again, so the note step is called
  // on its own here), and an item connected to the existing form.
  messages_.clear();
  g_SuppressMessages = 0;
  // An element that already exists is no error for this step: the status is NOERROR, and only the
  // message tells the user.
  EXPECT_EQ(CreateDesignNote(&session_, "Form", "", "design.nsf", "Main", "-U-W", "$Body", 0, ""), plat::NOERROR);
  // There must be exactly one message, and the ASSERT also protects front() below from an empty
  // vector.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_.front(), "ZALTO: Form 'Main' already exists.");
  NuvexRTItem* again = session_.CreateForm("", "design.nsf", "Main", "Form=Memo");
  ASSERT_NE(again, nullptr);
  // The returned item is connected to the form that was already there, so the caller can go on
  // working with it as with a new one.
  EXPECT_EQ(again->IsConnected, 1);
  delete again;
  NuvexRTItem* over = session_.CreateForm("", "design.nsf", "Main", "Overwrite=Yes");
  ASSERT_NE(over, nullptr);
  delete over;
  std::uint32_t after = 0;
  ASSERT_EQ(FindFormNote(Db(), "Main", &after), 1);
  EXPECT_EQ(after, id);  // the same note, cleared and written again
  nsf::NOTEHANDLE note = Open(id);
  for (const char* gone : {"Subject", "$Subject_O", "$Body_StoredForm", "$StoredFormCRC", "$Info_StoredSubform1"})
    EXPECT_FALSE(nsf::ItemIsPresent(note, gone)) << gone;
  // The cleared form must also be written again: the leftovers are gone, but "$Info" and the title
  // are back.
  EXPECT_TRUE(nsf::ItemIsPresent(note, "$Info"));
  EXPECT_EQ(Text(note, "$TITLE"), "Main");
  nsf::NoteClose(note);
}

// Nothing is saved here. The items are planted in an open note, removed by one call and looked for
// in the same note.
TEST_F(DesignCreate, RemoveDataFieldsLeavesNoneOfItsItems) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(Db(), &note), plat::NOERROR);
  // The last names, from "A" on, are plain data fields that can be known only through the two
  // lists set below. A, S and T have a "$..._O" companion, while B has none, so a missing
  // companion must not stop the removal.
  std::vector<std::string> names = {"$Body", "$Body_StoredForm", "$StoredFormCRC", "$Info", "$Info_StoredForm",
                                    "$Flags", "$TITLE", "$$FormScript", "$Script", "$$Script_O", "$$FormAction",
                                    "$ACTIONS", "$V5ACTIONS", "$$ScriptName", "A", "$A_O", "B", "S", "$S_O", "T",
                                    "$T_O"};
  // Six bases with the numbers 1 to 3 give 18 names, from "$Body_StoredSubform1" to
  // "$$ScriptName_StoredSubform3", so removal has to go on past the first number.
  for (const char* base : {"$Body_StoredSubform", "$Info_StoredSubform", "$Comment_StoredSubform",
                           "$DesignerVersion_StoredSubform", "$HTMLCode_StoredSubform", "$$ScriptName_StoredSubform"})
    for (int n = 1; n <= 3; ++n) names.push_back(base + std::to_string(n));
  for (const char* base : {"$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"})
    names.push_back(std::string(base) + "_StoredForm");
  for (const std::string& n : names) ASSERT_EQ(nsf::ItemSetText(note, n, "x"), plat::NOERROR);
  // "$Fields" names A and B, and the list of the first stored subform names S and T; the removal
  // must read both lists.
  ASSERT_EQ(nsf::ItemSetTextList(note, "$Fields", {"A", "B"}), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "$Fields_StoredSubform1", {"S", "T"}), plat::NOERROR);
  // One option string does two things: it starts the removal and sets the "Form" item, which must
  // be there with "Memo" afterwards.
  EXPECT_EQ(RemoveDataFields(&session_, note, "RemoveFields=Yes Form=Memo"), plat::NOERROR);
  for (const std::string& n : names) EXPECT_FALSE(nsf::ItemIsPresent(note, n)) << n;
  // The list is checked apart from the loop because it was set as a text list and isn't among
  // names.
  EXPECT_FALSE(nsf::ItemIsPresent(note, "$Fields"));
  EXPECT_EQ(Text(note, "Form"), "Memo");
  nsf::NoteClose(note);
}

TEST_F(DesignCreate, FileResourceFromSourceFile) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  Bytes data(20000);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before it repeats, so
  // zero bytes and bytes above 127 are stored too. For i = 37 the value is 259 - 256 = 3.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  qvtest::WriteFileBytes(ini_.File("site.js"), data);
  const std::string options = "SourceFile=" + ini_.File("site.js");
  NuvexRTItem* item = session_.CreateFileResource("", "design.nsf", "site.js", options.c_str());
  ASSERT_NE(item, nullptr);
  // With a source file the item is connected, unlike the file resources made without one in the
  // tests above.
  EXPECT_EQ(item->IsConnected, 1);
  std::uint32_t id = 0;
  ASSERT_EQ(FindFileResourceNote(Db(), "site.js", &id), 1);
  nsf::NOTEHANDLE note = Open(id);
  EXPECT_EQ(nsf::ItemGetNumber(note, "$FileSize"), 20000.0);
  // The stored content is written out again and compared with the source by an outside tool, so an
  // error made alike in storing and in our own comparison couldn't hide.
  ASSERT_EQ(WriteFileResourceToDisk(note, ini_.File("out.js").c_str()), plat::NOERROR);
  EXPECT_TRUE(qvtest::CmpEqual(ini_.File("site.js"), ini_.File("out.js")));
  nsf::NoteClose(note);
  delete item;
  // A source that cannot be read gives no item.
  EXPECT_EQ(session_.CreateFileResource("", "design.nsf", "gone.js", ini_.File("gone.js").c_str()), nullptr);
}

// Builds a record with a 6-byte head: the signature word, then a 32-bit length that counts the
// head as well. The rest keeps the fill byte. The length must be at least 6, since the two stores
// don't check it.
Bytes Record(std::uint16_t signature, std::uint32_t length, std::uint8_t fill) {
  Bytes r(length, fill);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}

using Chain = qvtest::RecordChain;

// A chain of seven records is stored as an image resource, and the items are then taken apart into
// records again and compared with the chain.
TEST_F(DesignCreate, ImageResourceFromGraphicInPieces) {
  Bytes graphic = Record(153, 30, 0x11);
  // These two words get values other than zero so that the check below can see them cleared in the
  // stored copy.
  plat::StoreU16(graphic.data() + 6, 640);
  plat::StoreU16(graphic.data() + 22, 1);
  std::vector<Bytes> records = {graphic, Record(125, 28, 0x22)};
  // The odd length forces a pad byte, so each segment takes 20002 bytes. Five of them come to
  // 100010 bytes, which is why several items are needed. A different fill for each one makes a
  // swapped order visible.
  for (int i = 0; i < 5; ++i) records.push_back(Record(124, 20001, static_cast<std::uint8_t>(0x30 + i)));
  Chain chain(records);
  ASSERT_EQ(CreateImageResourceFromGraphic("pic.gif", chain.first(), Db(), 0), plat::NOERROR);
  nsf::NOTEID id = 0;
  ASSERT_EQ(nsf::DesignFindByName(Db(), "pic.gif", 4, "+i", &id), plat::NOERROR);
  nsf::NOTEHANDLE note = Open(id);
  // The last letter sets this apart from "34CiQ", the flags of an image resource made through the
  // session.
  EXPECT_EQ(Text(note, "$Flags"), "34CiQP");
  std::vector<Bytes> stored;
  std::size_t items = 0;
  nsf::ItemRef ref;
  // The items share one name, so the walk goes from each item's id to the next and ends at the
  // first status that isn't NOERROR. Their order matters, since the records are joined across
  // items.
  for (plat::STATUS st = nsf::ItemFind(note, "$ImageData", &ref); st == plat::NOERROR;
       st = nsf::ItemFindNext(note, ref.id, "$ImageData", &ref)) {
    ++items;
    std::span<const std::uint8_t> v;
    ASSERT_EQ(nsf::ItemValue(note, ref.id, &v), plat::NOERROR);
    // The two bytes taken off are the type word; the limit applies to the records alone.
    EXPECT_LE(v.size() - 2, kImageDataPiece);
    std::span<const std::uint8_t> rest = v.subspan(2);
    while (!rest.empty()) {  // each item ends at a record boundary
      const std::uint32_t length = plat::LoadU32(rest.data() + 2);
      // A record is followed by a pad byte when its length is odd: 20001 + 1 = 20002. The ASSERT
      // stops the walk before a wrong length could lead it past the end of the item.
      ASSERT_LE(length + (length & 1), rest.size());
      // The copy leaves the pad byte out, so the record can be compared directly with the one in
      // the chain.
      stored.emplace_back(rest.begin(), rest.begin() + length);
      rest = rest.subspan(length + (length & 1));
    }
  }
  EXPECT_EQ(items, 3u);
  ASSERT_EQ(stored.size(), records.size());
  EXPECT_EQ(plat::LoadU16(stored[0].data() + 6), 0);   // destination size and resize flag cleared
  EXPECT_EQ(plat::LoadU16(stored[0].data() + 22), 0);
  // Only the first record may differ; the header and the five segments must come back byte for
  // byte.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(stored[i], records[i]) << i;
  nsf::NoteClose(note);
  // Kept without overwrite; refused for a chain that is not a graphic or a record too long to store.
  EXPECT_EQ(CreateImageResourceFromGraphic("pic.gif", chain.first(), Db(), 0), plat::NOERROR);
  // Starting one record further on puts the signature 125 first, so the chain no longer begins
  // with a graphic.
  EXPECT_EQ(CreateImageResourceFromGraphic("x.gif", chain.first()->next, Db(), 0), plat::ERR_NOT_FOUND);
  // A record isn't divided between items, so a single one of 49023 bytes can't be stored. The
  // lookup after the call makes sure that the refused image leaves no note under its name.
  Chain huge({graphic, Record(125, 28, 1), Record(124, 49023, 2)});
  EXPECT_EQ(CreateImageResourceFromGraphic("huge.gif", huge.first(), Db(), 0), plat::ERR_NOT_FOUND);
  EXPECT_NE(nsf::DesignFindByName(Db(), "huge.gif", 4, "+i", &id), plat::NOERROR);
}

}  // namespace

namespace {

// The digest must equal that of the plain file, so it has to cover only the image bytes and not
// the records around them.
TEST_F(DesignCreate, ImageResourceFromSourceFileDigestsAsTheFile) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("md5sum"), "md5sum");
  // After the six signature letters come the width and the height as little-endian words, here 3
  // and 2.
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0};
  gif.resize(9000, 0x5C);  // one image segment
  qvtest::WriteFileBytes(ini_.File("logo.gif"), gif);
  const std::string options = "SourceFile=" + ini_.File("logo.gif");
  NuvexRTItem* item = session_.CreateImageResource("", "design.nsf", "logo.gif", options.c_str());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->IsConnected, 1);
  // The digest below is taken from the stored resource through another handle, so the save has to
  // come first.
  EXPECT_EQ(item->Save(), plat::NOERROR);  // the caller saves what the item holds
  delete item;
  char digest[kMD5TextSize] = {};
  ASSERT_EQ(MD5HexOfImageResource(&session_, Db(), "logo.gif", digest), plat::NOERROR);
  EXPECT_EQ(std::string(digest), qvtest::Md5sum(gif));
  // Options that are only a path overwrite the resource with that file.
  Bytes other = gif;
  // One changed byte is enough to alter the digest. If the second call had kept the old resource,
  // the last comparison would fail.
  other[100] = 1;
  qvtest::WriteFileBytes(ini_.File("other.gif"), other);
  item = session_.CreateImageResource("", "design.nsf", "logo.gif", ini_.File("other.gif").c_str());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Save(), plat::NOERROR);
  delete item;
  ASSERT_EQ(MD5HexOfImageResource(&session_, Db(), "logo.gif", digest), plat::NOERROR);
  EXPECT_EQ(std::string(digest), qvtest::Md5sum(other));
  // A bitmap file waits for the graphic builder: no item.
  qvtest::WriteFileBytes(ini_.File("pic.bmp"), Bytes(64, 'B'));
  // The options text is a temporary string. It lives until the end of this whole statement, so the
  // pointer from c_str() is good for the call.
  EXPECT_EQ(session_.CreateImageResource("", "design.nsf", "pic.bmp", ("SourceFile=" + ini_.File("pic.bmp")).c_str()),
            nullptr);
}

}  // namespace
