// Item connection, commit, save and copy, item properties, style mappings and the attachment list, and
// the chunk object over a connected item, all on real databases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <thread>
#include <vector>

#include "../records/rtfixture.h"
#include "platform/core/host.h"
#include "platform/nsf/design.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_props.h"
#include "richtext/records/writer.h"

namespace {

class ItemConnect : public rtfix::RichTextDb {
 protected:
  // Saves the fixture's note with a rich-text "Body" and a text "Subject"; its id.
  plat::nsf::NOTEID SavedNote() {
    AppendItem("Body", rtfix::Records({rtfix::TextRecord("hello")}));
    EXPECT_EQ(plat::nsf::ItemSetText(note_, "Subject", "Greetings"), plat::NOERROR);
    SaveAndReopen();
    plat::nsf::NOTEID id = 0;
    plat::nsf::NoteIdGet(note_, &id);
    return id;
  }
};

TEST_F(ItemConnect, IdTextsReachTheSameNote) {
  const plat::nsf::NOTEID id = SavedNote();
  plat::UNIVERSALNOTEID unid;
  ASSERT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
  char nt[16], padded[16], bare[16];
  std::snprintf(nt, sizeof nt, "NT%08X", id);
  std::snprintf(padded, sizeof padded, "%08X", id);
  std::snprintf(bare, sizeof bare, "%x", id);
  const std::string eighteen = "NX" + std::string(8, '0') + padded;  // "N", one more, 16 digits
  for (const std::string& text : {std::string(nt), std::string(padded), std::string(bare), eighteen,
                                  plat::UnidToText(unid)}) {
    SCOPED_TRACE(text);
    NuvexRTItem item(session_.get());
    EXPECT_EQ(item.Connect("", "rt.nsf", text.c_str(), "Body", 0, nullptr), plat::NOERROR);
    EXPECT_EQ(item.NoteID, id);
    EXPECT_EQ(item.IsConnected, 1);
    EXPECT_EQ(item.state->borrowed_handles, 0u);
    EXPECT_EQ(item.default_chunk, nullptr);  // the opening connects define no default chunk
  }
}

TEST_F(ItemConnect, BadIdTextsAndNamesChangeNothing) {
  char id[16];
  std::snprintf(id, sizeof id, "%X", SavedNote());
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.Connect("", "rt.nsf", id, "Body", 0, nullptr), plat::NOERROR);
  for (const std::string& text : {std::string(17, '1'), std::string(33, '1')}) {
    EXPECT_EQ(item.Connect("", "rt.nsf", text.c_str(), "Other", 0, nullptr), plat::ERR_ITEM_NOT_FOUND);
    EXPECT_STREQ(item.FieldName, "Body");
  }
  EXPECT_EQ(item.Connect("", "rt.nsf", static_cast<const plat::UNIVERSALNOTEID*>(nullptr), "Body", 0, nullptr),
            plat::ERR_NOT_FOUND);
  EXPECT_EQ(item.FieldName, nullptr);
  const std::string long_name(257, 'n');
  EXPECT_EQ(item.Connect("", "rt.nsf", "1", long_name.c_str(), 0, nullptr), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(item.FieldName, nullptr);
}

TEST_F(ItemConnect, MissingFieldAndCreate) {
  const plat::nsf::NOTEID id = SavedNote();
  char text[16];
  std::snprintf(text, sizeof text, "%X", id);
  NuvexRTItem item(session_.get());
  EXPECT_EQ(item.Connect("", "rt.nsf", text, "Nothing", 0, nullptr), plat::NOERROR);
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.DefineChunk("Everything"), nullptr);
  EXPECT_EQ(item.Connect("", "rt.nsf", text, "Nothing", 1, nullptr), plat::NOERROR);
  EXPECT_EQ(item.IsConnected, 1);
  // Create with the flag replaces an existing field by a blank one.
  NuvexRTItem created(session_.get());
  EXPECT_EQ(created.Create("", "rt.nsf", text, "Body", 1, nullptr), plat::NOERROR);
  EXPECT_EQ(created.IsConnected, 1);
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(created.note_handle, "Body", &ref), plat::NOERROR);
  std::span<const std::uint8_t> value;
  ASSERT_EQ(plat::nsf::ItemValue(created.note_handle, ref.id, &value), plat::NOERROR);
  // A blank field: type word, paragraph definition (82), reference (4), empty text run (8); the text is gone.
  EXPECT_EQ(value.size(), 96u);
}

TEST_F(ItemConnect, BorrowingConnectsAndTextFields) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x")}));
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "Subject", "Dear reader"), plat::NOERROR);
  {
    NuvexRTItem item(session_.get());
    ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
    EXPECT_EQ(item.GetPropertyNumber("ContainerType"), 0.0);
    ASSERT_NE(item.default_chunk, nullptr);
    EXPECT_STREQ(item.default_chunk->Definition, "Everything");
    // Not MIME: the MIME connect answers 0 and stays unconnected.
    NuvexRTItem mime(session_.get());
    EXPECT_EQ(mime.ConnectMimeBackend(note_, "Body", 0, nullptr), plat::NOERROR);
    EXPECT_EQ(mime.IsConnected, 0);
    EXPECT_EQ(mime.GetPropertyNumber("ContainerType"), 3.0);
  }
  // The caller's note stays open after the borrowing items are gone.
  std::uint16_t cls = 0;
  EXPECT_EQ(plat::nsf::NoteClassGet(note_, &cls), plat::NOERROR);

  // A text field becomes a rich-text field that holds its text.
  NuvexRTItem text_item(session_.get());
  ASSERT_EQ(text_item.ConnectBackend(note_, "Subject", 0), plat::NOERROR);
  EXPECT_EQ(text_item.IsConnected, 1);
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Subject", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, plat::nsf::TYPE_COMPOSITE);
  std::string all;
  for (const rtfix::Bytes& v : StoredValues("Subject")) all.append(v.begin(), v.end());
  EXPECT_NE(all.find("Dear reader"), std::string::npos);

  // A text too long to convert stays as it was, and the item stays unconnected.
  std::vector<std::string_view> entries;
  const std::string chunk(32450, 'a');  // joined with "," the text is 64,901 bytes, above 64,830
  for (int i = 0; i < 2; ++i) entries.push_back(chunk);
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, "Long", entries), plat::NOERROR);
  SaveAndReopen();
  NuvexRTItem long_item(session_.get());
  EXPECT_NE(long_item.ConnectBackend(note_, "Long", 0), plat::NOERROR);
  EXPECT_EQ(long_item.IsConnected, 0);
  SaveAndReopen();
  EXPECT_EQ(plat::nsf::ItemGetTextListCount(note_, "Long"), 2);
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Long", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, plat::nsf::TYPE_TEXT_LIST);
}

TEST_F(ItemConnect, DesignConnectAndSave) {
  // A form with a body, saved through the design connect, is found by name at once.
  plat::nsf::NOTEHANDLE form = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &form), plat::NOERROR);
  plat::nsf::NoteClassSet(form, plat::nsf::NOTE_CLASS_FORM);
  plat::nsf::ItemSetText(form, "$TITLE", "Memo");
  ASSERT_EQ(plat::nsf::NoteUpdate(form, 0), plat::NOERROR);
  plat::nsf::NoteClose(form);

  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectForm("", "rt.nsf", "Memo", nullptr), plat::NOERROR);
  EXPECT_EQ(item.IsConnected, 1);  // the blank body was created
  EXPECT_EQ(item.state->design_body, 1u);
  EXPECT_EQ(item.Save(), plat::NOERROR);
  plat::nsf::NOTEID found = 0;
  EXPECT_EQ(plat::nsf::DesignFindByName(db_, "Memo", plat::nsf::NOTE_CLASS_FORM, "", &found), plat::NOERROR);
  EXPECT_EQ(found, item.NoteID);

  // A copy name makes a new design note; a taken copy name is numbered.
  NuvexRTItem copy(session_.get());
  ASSERT_EQ(copy.ConnectForm("", "rt.nsf", "Memo", "Memo"), plat::NOERROR);
  std::string title;
  plat::nsf::ItemGetText(copy.note_handle, "$TITLE", &title);
  EXPECT_EQ(title, "Memo1");
  EXPECT_NE(copy.NoteID, item.NoteID);

  // Unknown elements and empty item names.
  NuvexRTItem missing(session_.get());
  EXPECT_NE(missing.ConnectPage("", "rt.nsf", "Nowhere", nullptr), plat::NOERROR);
  EXPECT_EQ(missing.IsConnected, 0);
  EXPECT_EQ(missing.ConnectFormBody("", "rt.nsf", "Memo", nullptr, "-U-W", ""), plat::PC_NAME_TOO_LONG);

  // An XPage name gets its extension unless it already has it (any case).
  plat::nsf::NOTEHANDLE xpage = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &xpage), plat::NOERROR);
  plat::nsf::NoteClassSet(xpage, plat::nsf::NOTE_CLASS_FORM);
  plat::nsf::ItemSetText(xpage, "$TITLE", "home.xsp");
  plat::nsf::ItemSetText(xpage, "$Flags", "gK");
  ASSERT_EQ(plat::nsf::NoteUpdate(xpage, 0), plat::NOERROR);
  plat::nsf::NoteClose(xpage);
  NuvexRTItem page(session_.get());
  EXPECT_EQ(page.ConnectXPage("", "rt.nsf", "home", nullptr), plat::NOERROR);
  EXPECT_EQ(page.ConnectXPage("", "rt.nsf", "home.XSP", nullptr), plat::NOERROR);
  EXPECT_STREQ(page.FieldName, "$FileData");
}

TEST_F(ItemConnect, SaveScopesTheFixupSwitch) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x")}));
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  SetWriterFixup(0);
  EXPECT_EQ(item.Save(1), plat::NOERROR);
  EXPECT_EQ(WriterFixup(), 0);
  EXPECT_EQ(item.Save(0), plat::NOERROR);
  EXPECT_EQ(WriterFixup(), 0);
  EXPECT_NE(item.NoteID, 0u);  // a new note receives its id when saved
  EXPECT_EQ(item.Commit(), plat::NOERROR);  // nothing loaded: nothing changes
}

TEST_F(ItemConnect, CopyBackendIntoMissingAndExistingFields) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("source")}));
  AppendItem("Target", rtfix::Records({rtfix::TextRecord("old")}));
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  // A missing target receives the copy even without overwrite.
  EXPECT_EQ(item.CopyBackend(note_, "Fresh", 0), plat::NOERROR);
  EXPECT_EQ(StoredValues("Fresh"), StoredValues("Body"));
  // An existing target is left alone without overwrite and replaced with it.
  const auto old = StoredValues("Target");
  EXPECT_EQ(item.CopyBackend(note_, "Target", 0), plat::NOERROR);
  EXPECT_EQ(StoredValues("Target"), old);
  EXPECT_EQ(item.CopyBackend(note_, "Target", 1), plat::NOERROR);
  EXPECT_EQ(StoredValues("Target"), StoredValues("Body"));
  EXPECT_EQ(item.CopyBackend(0, "Target", 1), plat::ERR_NOT_FOUND);
  EXPECT_EQ(item.CopyBackend(note_, "", 1), plat::ERR_NOT_FOUND);
  // Copying from a missing field answers 257 and leaves this field as it was.
  const auto body = StoredValues("Body");
  EXPECT_EQ(item.CopyFromBackend(note_, "Missing", 0), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(StoredValues("Body"), body);
  EXPECT_EQ(item.CopyFromBackend(note_, "Target", 0), plat::NOERROR);
}

TEST_F(ItemConnect, PropertiesTable) {
  int rows = 0, read_only = 0;
  for (const ItemPropertyRow* row = ItemPropertyTable; row->name; ++row, ++rows) read_only += row->read_only != 0;
  EXPECT_EQ(rows, 30);
  EXPECT_EQ(read_only, 7);  // ContainerType, FilePath, Handle, IsConnected, NoteID, Server, FieldName
  NuvexRTItem item(session_.get());
  item.SetPropertyNumber("autosave", 2);
  EXPECT_EQ(item.AutoSave, 1);
  EXPECT_EQ(item.GetPropertyNumber("AUTOSAVE"), 1.0);
  item.SetPropertyNumber("AutoSave", 65536);
  EXPECT_EQ(item.AutoSave, 0);
  item.SetPropertyNumber("DefaultTableWidth", 6);
  EXPECT_EQ(item.DefaultTableWidth, 8640);
  item.SetPropertyNumber("DefaultTableWidth", 6.5);
  EXPECT_EQ(item.DefaultTableWidth, 9360);
  EXPECT_EQ(item.GetPropertyNumber("DefaultTableWidth"), 6.5);
  EXPECT_EQ(item.GetPropertyNumber("URLFont"), 0.0);
  EXPECT_EQ(item.GetPropertyNumber("Nonsense"), 0.0);

  std::snprintf(session_->message_prefix, sizeof session_->message_prefix, "Quorvel");
  item.NoteID = 2274;
  EXPECT_EQ(item.SetPropertyNumber("NoteID", 5), 0);
  EXPECT_STREQ(session_->scratch, "Quorvel: Unable to set read-only property 'NoteID'");
  EXPECT_EQ(item.NoteID, 2274u);
  char buffer[64];
  EXPECT_EQ(item.GetPropertyText("NoteID", buffer, 60), 3);
  EXPECT_STREQ(buffer, "8e2");
  EXPECT_EQ(item.SetPropertyText("FieldName", "x", 0), 0);

  // The built-in text in another case keeps the shared constant.
  EXPECT_EQ(item.SetPropertyText("URLFont", "blue +underline", 0), 1);
  EXPECT_EQ(item.URLFont, kDefaultURLFont);
  EXPECT_EQ(item.GetPropertyText("URLFont", buffer, 60), 15);
  EXPECT_STREQ(buffer, "BLUE +UNDERLINE");
  EXPECT_EQ(item.SetPropertyText("URLFont", "RED", 0), 1);
  EXPECT_STREQ(item.URLFont, "RED");
  EXPECT_EQ(item.SetPropertyText("HighlightFont", "GREEN +BOLD", 5), 1);
  EXPECT_STREQ(item.HighlightFont, "GREEN");
  EXPECT_EQ(item.GetPropertyText("ImportExportFile", buffer, 3), 3);
  EXPECT_STREQ(buffer, "def");

  EXPECT_EQ(item.SetPropertyText("ClientPreference", "web", 0), 1);
  item.GetPropertyText("ClientPreference", buffer, 60);
  EXPECT_STREQ(buffer, "Web");
  EXPECT_EQ(g_ClientPreference, 0u);
  EXPECT_EQ(item.SetPropertyText("ClientPreference", "Webs", 0), 1);
  item.GetPropertyText("ClientPreference", buffer, 60);
  EXPECT_STREQ(buffer, "Notes");

  // A property string that sets nothing answers 0.
  EXPECT_EQ(item.SetPropertyText("AutoSave=1 URLFont=RED", nullptr, 0), 0);
  EXPECT_EQ(item.SetPropertyText("AutoSave", nullptr, 0), 0);
}

TEST_F(ItemConnect, StyleMappingsAndAttachmentList) {
  NuvexRTItem item(session_.get());
  const std::string long_class(200, 'c');
  item.CreateInternalStyleMapping(long_class.c_str(), "color:red;font-weight:bold;font-size:12pt", 7);
  item.CreateInternalStyleMapping("second", "", 7);
  _StyleMapping_Info* found = item.GetStyleMappingByFontID(7, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::strlen(found->css_class), 127u);
  EXPECT_EQ(std::strlen(found->css_style), 31u);
  EXPECT_EQ(item.GetStyleMappingByFontID(7, 0), nullptr);
  EXPECT_EQ(item.GetStyleMappingByFontID(8, 1), nullptr);

  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    auto* entry = new attachment_entry_info;
    std::snprintf(entry->stored_name, sizeof entry->stored_name, "%s", name);
    attachment_entry_info** link = &item.state->attachments;
    while (*link) link = &(*link)->next;
    *link = entry;
  }
  EXPECT_EQ(RemoveAttachmentEntry(item.state, "two.txt"), nullptr);
  EXPECT_NE(RemoveAttachmentEntry(item.state, "two.txt"), nullptr);
  ASSERT_NE(item.state->attachments, nullptr);
  EXPECT_STREQ(item.state->attachments->stored_name, "one.txt");
  EXPECT_STREQ(item.state->attachments->next->stored_name, "three.txt");
}

TEST_F(ItemConnect, ChunkObjectOverAnItem) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x")}));
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  NuvexRTChunk* first = item.DefineChunk("table 2");
  NuvexRTChunk* second = item.DefineChunk("inside section 1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(session_->live_chunks, second);
  EXPECT_EQ(second->next_chunk, first);
  EXPECT_EQ(first->AccentSensitive, 1);
  EXPECT_EQ(first->CaseSensitive + first->RegularExpression + first->TextWildcards, 0);
  EXPECT_EQ(first->position, 1u);
  EXPECT_EQ(first->state->tag, kChunkStateTag);
  EXPECT_STREQ(first->Definition, "Table 2");
  EXPECT_EQ(first->TargetType, kTargetTable);
  EXPECT_EQ(first->state->single_target, 1u);
  EXPECT_STREQ(second->Definition, "Inside Section 1");
  delete first;
  EXPECT_EQ(second->next_chunk, item.default_chunk);
  EXPECT_EQ(item.DefineChunk("Row 1"), nullptr);

  // A sub-chunk copies scope, type and ranges, not texts.
  NuvexRTChunk* text = item.DefineChunk("Text 'Dear' 2");
  ASSERT_NE(text, nullptr);
  NuvexRTChunk* table = item.DefineChunk("Table 3");
  NuvexRTChunk* cell = table->DefineSubChunk("Row 2; Column 1");
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(cell->Definition, "Table 3; Row 2; Column 1");
  EXPECT_EQ(cell->TargetType, kTargetColumn);
  EXPECT_EQ(cell->state->single_target, 1u);
  NuvexRTChunk* sub = text->DefineSubChunk("Graphic 1");
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->Definition, "Text 2; Graphic 1");
  EXPECT_EQ(text->DefineSubChunk("Row 1"), nullptr);

  // A failed definition leaves the chunk without a chain: operations then answer 1028.
  EXPECT_EQ(text->DefineChunk(nullptr, "Nonsense 1"), nullptr);
  EXPECT_EQ(text->Chain(), nullptr);
  text->AlterMIME(0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(text->last_notes_status, plat::ERR_NOT_FOUND);

  // AlterMIME checks and saves with AutoSave on, changing nothing else.
  item.AutoSave = 1;
  table->AlterMIME(1, 0, 0, 0, 0, nullptr, nullptr, "Row 1", nullptr);
  EXPECT_EQ(table->last_notes_status, 0);
  EXPECT_EQ(table->state->single_target, 1u);
  plat::nsf::NOTEID id = 0;
  plat::nsf::NoteIdGet(note_, &id);
  EXPECT_NE(id, 0u);

  // Deleting the item's default chunk leaves the item without one.
  delete item.default_chunk;
  EXPECT_EQ(item.default_chunk, nullptr);
}

// Captures what the host status line receives for the life of the object.
struct StatusLines {
  StatusLines() {
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { lines.emplace_back(text ? text : ""); });
  }
  ~StatusLines() { plat::SetHostCallback(nullptr); }
  std::vector<std::string> lines;
};

TEST_F(ItemConnect, MimeFieldsAndTheThreeRefusals) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x")}));
  AppendItem("Mime", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, plat::nsf::TYPE_MIME_PART);
  plat::UNIVERSALNOTEID unid;
  ASSERT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
  StatusLines shown;

  // The MIME connect takes a MIME field and refuses rich text.
  NuvexRTItem mime(session_.get());
  EXPECT_EQ(mime.ConnectMimeBackend(note_, "Mime", 0, nullptr), plat::NOERROR);
  EXPECT_EQ(mime.IsConnected, 1);
  EXPECT_EQ(mime.GetPropertyNumber("ContainerType"), 3.0);
  EXPECT_EQ(mime.ConnectMimeBackend(note_, "Body", 0, nullptr), plat::NOERROR);
  EXPECT_EQ(mime.IsConnected, 0);

  // A MIME field with no text part: the conversion says so and leaves it MIME; answered 0, unconnected,
  // with the note named.
  NuvexRTItem rich(session_.get());
  EXPECT_EQ(rich.ConnectBackend(note_, "Mime", 0), plat::NOERROR);
  EXPECT_EQ(rich.IsConnected, 0);

  // A text too long to become rich text.
  const std::string chunk(32450, 'a');
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, "Long", {chunk, chunk}), plat::NOERROR);
  NuvexRTItem long_item(session_.get());
  EXPECT_EQ(long_item.ConnectBackend(note_, "Long", 0), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(long_item.last_program_code, plat::PC_NOT_RICH_TEXT);

  const std::vector<std::string> expected = {
      "Cannot connect to item of type 1.  Not MIME!", "Zalto: Unable to convert from named MIME field",
      "Cannot connect to item of type 25 in note " + plat::UnidToText(unid) + ".  Not rich text!",
      "Cannot connect to item of type 1281.  Not rich text",
  };
  EXPECT_EQ(shown.lines, expected);
}

TEST_F(ItemConnect, InternalConnectsAndReconnect) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x")}));
  AppendItem("$Body_2", rtfix::Records({rtfix::TextRecord("y")}));
  NuvexRTItem owner(session_.get());
  ASSERT_EQ(owner.ConnectBackend(note_, "Body", 0), plat::NOERROR);

  NuvexRTItem other(session_.get());
  EXPECT_EQ(other.ConnectBackendInternalExt(&owner, "Body", 5), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(other.IsConnected, 0);
  NuvexRTItem empty(session_.get());
  EXPECT_EQ(other.ConnectBackendInternal(&empty, "Body"), plat::ERR_UNKNOWN_DESIGN_KIND);

  EXPECT_EQ(other.ConnectBackendInternal(&owner, "$Body_2"), plat::NOERROR);
  EXPECT_EQ(other.IsConnected, 1);
  EXPECT_EQ(other.state->design_body, 1u);
  EXPECT_EQ(other.state->borrowed_handles, 1u);
  ASSERT_NE(other.default_chunk, nullptr);
  EXPECT_EQ(other.default_chunk->item, &other);
  EXPECT_STREQ(other.default_chunk->Definition, "Everything");

  // Reconnecting makes a new default chunk and recreates a missing field blank.
  plat::nsf::ItemDelete(note_, "$Body_2");
  EXPECT_EQ(other.ReconnectBackendInternal(), plat::NOERROR);
  EXPECT_EQ(other.IsConnected, 1);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note_, "$Body_2"));
  ASSERT_NE(other.default_chunk, nullptr);
  EXPECT_EQ(other.default_chunk->item, &other);
  int chunks = 0;
  for (NuvexRTChunk* c = session_->live_chunks; c; c = c->next_chunk) chunks += c->item == &other;
  EXPECT_EQ(chunks, 1);
}

TEST(ItemThreads, SessionsOnTwoThreadsKeepTheirOwnSwitches) {
  // Each thread's items set the client preference and parse definitions; neither sees the other's.
  auto work = [](const char* preference, std::uint32_t expected, int* failures) {
    LSXLsiSession session;
    for (int i = 0; i < 2000; ++i) {
      NuvexRTItem item(&session);
      item.SetPropertyText("ClientPreference", preference, 0);
      std::uint32_t single = 0;
      chunkdef_info* chain = ParseChunkDefinition(&session, nullptr, "Table 2; Row 3", &single);
      if (g_ClientPreference != expected || !chain || ChunkDefinitionText(chain) != "Table 2; Row 3") ++*failures;
      FreeChunkDefList(chain);
    }
  };
  int web_failures = 0, notes_failures = 0;
  std::thread web(work, "Web", 0u, &web_failures);
  std::thread notes(work, "Notes", 1u, &notes_failures);
  web.join();
  notes.join();
  EXPECT_EQ(web_failures, 0);
  EXPECT_EQ(notes_failures, 0);
}

}  // namespace
