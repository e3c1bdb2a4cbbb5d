// Database and document objects on a real database: the property handler tables (values, read-only and
// keyed writes), the current document, connected item and chunk, folders, and formula agents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.h"
#include "platform/core/host.h"
#include "platform/nsf/agent.h"
#include "platform/nsf/design.h"
#include "platform/nsf/folders.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

namespace {

namespace nsf = plat::nsf;

class NuvexObjectsTest : public qvtest::ApiTest {
 protected:
  nsf::NOTEID Design(std::uint16_t note_class, const char* title, const char* flags, const char* formula = nullptr) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    nsf::NoteClassSet(note, note_class);
    nsf::ItemSetText(note, "$TITLE", title);
    if (*flags) nsf::ItemSetText(note, "$Flags", flags);
    if (formula) nsf::ItemSetText(note, nsf::kAgentFormulaItem, formula);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  NuvexDocument* OpenDocument(std::initializer_list<std::pair<const char*, const char*>> items) {
    EXPECT_EQ(database_->OpenNote(NewDocument(items)), 0);
    return database_->document;
  }
  std::string Text(const char* item) {
    std::string text;
    nsf::ItemGetText(database_->CurrentNoteHandle(), item, &text);
    return text;
  }
};

TEST_F(NuvexObjectsTest, DatabaseProperties) {
  Design(nsf::NOTE_CLASS_FORM | nsf::NOTE_CLASS_DEFAULT, "Memo, Main|M", "");
  char buffer[200];
  struct Row {
    const char* name;
    std::string value;
  } rows[] = {{"Title", qvtest::kCrmTitle}, {"title", qvtest::kCrmTitle}, {"FilePath", "apps/crm.nsf"},
              {"Server", ""}, {"DefaultForm", "Memo"}, {"Nothing", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(database_->GetPropertyText(row.name, buffer, sizeof buffer - 1), row.value.size());
    EXPECT_EQ(std::string(buffer), row.value);
  }
  // The length is cut to the maximum given.
  EXPECT_EQ(database_->GetPropertyText("Title", buffer, 3), 3);
  EXPECT_STREQ(buffer, "CRM");
}

TEST_F(NuvexObjectsTest, WritesAreRefused) {
  std::vector<std::string> shown;
  plat::SetHostCallback([&shown](std::uint16_t, const char* text, int) { shown.push_back(text); });
  EXPECT_EQ(database_->SetPropertyText("Title", "New", 0), 0);
  EXPECT_STREQ(session_->scratch, "Quorvel: Unable to set read-only property 'Title'");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], session_->scratch);
  // Keyed form: no row can be set, so nothing is found and the answer is 1.
  EXPECT_EQ(database_->SetPropertyText("Title=New Server=x", nullptr, 0), 1);
  EXPECT_EQ(database_->SetPropertyText("Title", nullptr, 0), 0);
  plat::SetHostCallback(nullptr);
  char buffer[200];
  database_->GetPropertyText("Title", buffer, sizeof buffer - 1);
  EXPECT_STREQ(buffer, qvtest::kCrmTitle);

  NuvexDatabase closed(session_.get(), "", "unknown.nsf");
  EXPECT_EQ(closed.GetPropertyText("Title", buffer, sizeof buffer - 1), 0);
  EXPECT_EQ(closed.last_status, 6411);
  EXPECT_EQ(closed.last_code, 20013);
}

TEST_F(NuvexObjectsTest, DocumentPropertiesAndNotes) {
  NuvexDocument* document = OpenDocument({{"Form", "Memo"}});
  ASSERT_NE(document, nullptr);
  char buffer[16] = "junk";
  EXPECT_EQ(document->GetPropertyText("Authors", buffer, sizeof buffer - 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(document->SetPropertyText("Readers", "x", 0), 0);
  EXPECT_STREQ(session_->scratch, "Quorvel: Unable to set read-only property 'Readers'");

  // The current document is reused for the next id.
  const plat::UNIVERSALNOTEID second = NewDocument({{"Form", "Second"}});
  EXPECT_EQ(database_->OpenNote(second), 0);
  EXPECT_EQ(database_->document, document);
  EXPECT_EQ(Text("Form"), "Second");
  EXPECT_EQ(document->CloseNote(), 0);
  EXPECT_EQ(database_->CurrentNoteHandle(), 0u);
  EXPECT_EQ(document->OpenNote(), 0);  // the kept id is the first one
  EXPECT_EQ(Text("Form"), "Memo");

  NuvexDocument orphan(session_.get(), nullptr, &second);
  EXPECT_EQ(orphan.last_status, 257);
  plat::UNIVERSALNOTEID missing{};
  EXPECT_NE(database_->OpenNote(missing), 0);
}

TEST_F(NuvexObjectsTest, ConnectedItemAndChunk) {
  NuvexDocument* document = OpenDocument({{"Form", "Memo"}});
  // An empty definition without an item connects "Body" and uses its default chunk.
  EXPECT_EQ(document->DefineRTChunk(""), 0);
  ASSERT_NE(document->item, nullptr);
  EXPECT_TRUE(plat::EqualsNoCase(document->item->FieldName, "Body"));
  EXPECT_EQ(document->chunk, document->item->default_chunk);
  // Connecting the same name again keeps item and chunk.
  NuvexRTItem* item = document->item;
  NuvexRTChunk* chunk = document->chunk;
  EXPECT_EQ(document->ConnectRTItem("BODY", 0), 0);
  EXPECT_EQ(document->item, item);
  EXPECT_EQ(document->chunk, chunk);
  // Another definition gets a chunk of its own; an empty name disconnects.
  EXPECT_EQ(document->DefineRTChunk("Table 1"), 0);
  EXPECT_NE(document->chunk, document->item->default_chunk);
  EXPECT_EQ(document->ConnectRTItem("", 0), 0);
  EXPECT_EQ(document->item, nullptr);
  EXPECT_EQ(document->chunk, nullptr);
  // A missing item without the create flag is not connected (the dispatcher connects "Body" then).
  EXPECT_EQ(document->ConnectRTItem("Missing", 0), 0);
  ASSERT_NE(document->item, nullptr);
  EXPECT_FALSE(document->item->IsConnected);
}

TEST_F(NuvexObjectsTest, Folders) {
  NuvexDocument* document = OpenDocument({{"Form", "Memo"}});
  const nsf::NOTEID folder = Design(nsf::NOTE_CLASS_VIEW, "Inbox", "F");
  plat::UNIVERSALNOTEID folder_unid{};
  nsf::NoteUnidFromId(database_->db_handle, folder, &folder_unid);
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(document->note_handle, &id);

  EXPECT_EQ(document->AddToFolder("inbox"), 0);
  std::vector<nsf::NOTEID> members;
  nsf::FolderMembersGet(database_->db_handle, folder_unid, &members);
  EXPECT_EQ(members, std::vector<nsf::NOTEID>{id});
  EXPECT_EQ(document->RemoveFromFolder("Inbox"), 0);
  nsf::FolderMembersGet(database_->db_handle, folder_unid, &members);
  EXPECT_TRUE(members.empty());

  EXPECT_EQ(document->AddToFolder("Nowhere"), 1028);
  EXPECT_EQ(document->AddToFolder(""), 1028);
  EXPECT_EQ(document->AddToFolder(nullptr), 1028);
}

TEST_F(NuvexObjectsTest, FormulaAgents) {
  Design(nsf::NOTE_CLASS_AGENT, "Mark done", "", R"(FIELD Status := "Done"; "first" : ("second" + @Char(13)))");
  Design(nsf::NOTE_CLASS_AGENT, "Fails", "", R"(@Error)");
  Design(nsf::NOTE_CLASS_AGENT, "Empty", "");
  NuvexDocument* document = OpenDocument({{"Form", "Memo"}, {"SaveOptions", "0"}});

  EXPECT_EQ(document->RunAgent("Mark done", "QuerySave=YES"), 0);
  // Each output line ends in a line feed, written as "<br>"; a carriage return stays.
  EXPECT_STREQ(session_->scratch, "first<br>second\r<br>");
  EXPECT_EQ(session_->scratch_length, std::strlen(session_->scratch));
  EXPECT_EQ(Text("Status"), "Done");
  EXPECT_FALSE(nsf::ItemIsPresent(document->note_handle, "SaveOptions"));

  EXPECT_EQ(document->RunAgent("Fails", ""), plat::ERR_NSF_AGENT_FAILED);
  EXPECT_EQ(document->RunAgent("Empty", ""), plat::ERR_NSF_AGENT_NO_FORMULA);
  EXPECT_NE(document->RunAgent("Missing", ""), 0);
  EXPECT_EQ(document->RunAgent("", ""), 1028);
  EXPECT_EQ(document->RunAgent(nullptr, ""), 1028);
  document->CloseNote();
  EXPECT_EQ(document->RunAgent("Mark done", ""), 0);  // no open note: nothing done
}

TEST_F(NuvexObjectsTest, AgentOutputIsBoundedByItsLimitAndTheScratchBuffer) {
  // 40,000 line feeds: each becomes four bytes, so the scratch buffer fills before the output ends.
  Design(nsf::NOTE_CLASS_AGENT, "Lines", "", "Big");
  const std::string lines(39999, '\n');
  NuvexDocument* document = OpenDocument({{"Form", "Memo"}, {"Big", lines.c_str()}});
  ASSERT_EQ(document->RunAgent("Lines", ""), 0);
  EXPECT_LT(session_->scratch_length, kScratchSize);
  EXPECT_EQ(session_->scratch_length % 4, 0);
  EXPECT_EQ(std::strlen(session_->scratch), session_->scratch_length);
}

}  // namespace
