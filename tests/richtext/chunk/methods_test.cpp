// The chunk's operation methods, properties and events on a real note: argument refusals that run
// nothing, the slots the wrappers fill and clear, the property table and its readers and writers, and the
// QueryLinkData id conversion.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/host.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "richtext/chunk/chunkprops.h"
#include "richtext/chunk/insertsteps.h"
#include "richtext/records/colors.h"

using namespace enginetest;

namespace {

// Gives each test a stored body of three records, a chunk over the whole of it, a copy of the
// bytes before the test acts, and the messages the host was asked to show. Comparing Stored() with
// before_ is how the tests prove that a refused call wrote nothing.
class ChunkMethods : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    // The callback captures this, so TearDown has to remove it before the fixture goes away. A
    // null text is kept as an empty string, because building a std::string from null is undefined.
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { shown_.push_back(text ? text : ""); });
    item_ = Body({Text("alpha"), Paragraph(), Text("beta")});
    chunk_ = Chunk(item_, "Everything");
    before_ = Stored();
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    EngineDb::TearDown();
  }
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
  // Taken at the end of SetUp, after the chunk is made, so later differences come from the test's
  // own calls.
  Bytes before_;
  std::vector<std::string> shown_;
};

}  // namespace

TEST_F(ChunkMethods, RefusedArgumentsRunNothing) {
  char table[] = "Border=1 Width=2";
  // The calls run while this array is being initialised, in row order, before the first
  // expectation. The checks after the loop therefore cover the combined effect of the whole list.
  const struct {
    const char* name;
    std::uint16_t expected;
    std::uint16_t got;
  } rows[] = {
      {"AppendLink without target", 1028, chunk_->AppendLink("t", 0, "", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0)},
      {"MakeLink without target", 1028, chunk_->MakeLink(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0)},
      {"AppendResource FILE", 1028, chunk_->AppendResource("FILE", "logo", nullptr, 0)},
      {"AppendFormBody without name", 1028, chunk_->AppendFormBody(nullptr)},
      {"AppendPageBody without name", 1028, chunk_->AppendPageBody(nullptr)},
      {"InsertSubformBody without name", 1028, chunk_->InsertSubformBody(nullptr)},
      {"ChangeFont without font", 20017, chunk_->ChangeFont(nullptr, nullptr, 0)},
      {"ChangeParagraph without style", 20017, chunk_->ChangeParagraph(nullptr, nullptr, 0)},
      {"ChangeTable without length", 20017, chunk_->ChangeTable(table, 0)},
      {"SetTextValue without definition", 20017, chunk_->SetTextValue("", "x", 1, nullptr)},
      {"ReplaceText without replacement", 20017, chunk_->ReplaceText("a", 1, nullptr, 0, nullptr)},
      {"HighlightText without text", 20017, chunk_->HighlightText(nullptr, 0)},
      {"AddImageToZip without zip", 1028, chunk_->AddImageToZip(nullptr, "a.gif")},
      {"AddAttachmentsToZip without zip", 1028, chunk_->AddAttachmentsToZip(nullptr, "a")},
      {"SwitchRTFieldToNotSaveAsMIME without name", 1028, chunk_->SwitchRTFieldToNotSaveAsMIME("")},
      {"ExtractOLEFile without name", 1028, chunk_->ExtractOLEFile(nullptr, "x")},
      {"AppendImportFile without path", 1028, chunk_->AppendImportFile(nullptr, nullptr)},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.name;
  EXPECT_EQ(Stored(), before_);
  EXPECT_EQ(chunk_->position, 1u);
  EXPECT_EQ(chunk_->GetEncodedValue(100, 0, 0), nullptr);  // below 128: refused
}

TEST_F(ChunkMethods, ChangeTableCutsACopyNotTheCallersText) {
  char properties[] = "Border=1 Width=2";
  // Length 8 covers just "Border=1". Ending the text in place would put a zero over the space and
  // shorten the caller's array, which the comparison below would catch.
  chunk_->ChangeTable(properties, 8);
  EXPECT_STREQ(properties, "Border=1 Width=2");
}

TEST_F(ChunkMethods, LinkMethodsLendTheSixTextsOnlyForTheOperation) {
  // Slot 2 is filled beforehand to show that the link method leaves the slots empty even when one
  // held a text before the call.
  chunk_->SetEventRetString(2, "kept?", 5);
  chunk_->AppendLink("text", 0, "notes://server/db", "b", "c", "d", 0, "e", 0, "f", 0);
  EXPECT_EQ(chunk_->link_kind, 4);  // the target holds a colon
  for (char* slot : chunk_->event_strings) EXPECT_EQ(slot, nullptr);
  // The form of the target picks the kind: sixteen hex digits give 1, a target with a colon gave 4
  // above, and a word that is neither gives 3 below.
  chunk_->AppendLink(nullptr, 0, "0123456789ABCDEF", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(chunk_->link_kind, 1);
  chunk_->MakeLink("plain", "b", "c", "d", 0, "e", 0, "f", 0);
  EXPECT_EQ(chunk_->link_kind, 3);
  for (char* slot : chunk_->event_strings) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(chunk_->position, 1u);
}

TEST_F(ChunkMethods, ScopeWords) {
  // Each word sets its own bit and the bits are joined: TEXT 1, NONTEXT 2, FORMULA and HIDEWHEN 12
  // together, URL 16, EVERYTHING 31. Null and empty fall back to 1. NONTEXT must yield 2 and not
  // 3, so the TEXT inside it may not count as a word; a comma separates words as a space does.
  const struct {
    const char* scope;
    std::uint32_t bits;
  } rows[] = {{nullptr, 1}, {"", 1}, {"NONTEXT", 2}, {"TEXT NONTEXT", 3}, {"URL", 16}, {"FORMULA HIDEWHEN", 12},
              {"EVERYTHING", 31}, {"NONTEXT,TEXT", 3}};
  for (const auto& r : rows) EXPECT_EQ(NuvexRTChunk::ScopeBits(r.scope), r.bits) << (r.scope ? r.scope : "null");
}

TEST_F(ChunkMethods, GetTextValueWithSizeOneWritesOnlyTheTerminator) {
  char buffer[4] = {'x', 'y', 'z', 'w'};
  // Size 1 has room for the terminator alone, so the returned length is 0 and the byte after it
  // must keep its old value.
  EXPECT_EQ(chunk_->GetTextValue(nullptr, buffer, 1, 0, nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'y');
}

TEST_F(ChunkMethods, FixupRestoresTheWriterFlag) {
  // The flag must start at 0, or finding 0 at the end would not show that the three calls put it
  // back.
  ASSERT_EQ(WriterFixup(), 0);
  chunk_->Fixup(11, "EliminateCheckmarkList=Yes");
  chunk_->FixupGraphics(0, nullptr);
  chunk_->VerifyGraphics(0);
  EXPECT_EQ(WriterFixup(), 0);
}

TEST_F(ChunkMethods, JsonScriptAndScriptingEventDoNothing) {
  EXPECT_EQ(chunk_->JSONScript("x", 1, "y"), nullptr);
  EXPECT_EQ(chunk_->RaiseReplaceHTMLScripting("a", "b", "c"), 0);
}

// ---- properties ----

TEST(ChunkPropertyTableTest, SortedAndEveryRowFindable) {
  int count = 0;
  // A row with a null name ends the table and is not counted. The strict comparison also rules out
  // two names that differ only in case, which a lookup that ignores case could not tell apart.
  for (const ChunkPropertyRow* r = ChunkPropertyTable; r->name; ++r, ++count) {
    if (count > 0) {
      EXPECT_LT(strcasecmp(ChunkPropertyTable[count - 1].name, r->name), 0) << r->name;
    }
    EXPECT_EQ(FindChunkProperty(r->name), r) << r->name;
  }
  EXPECT_EQ(count, 98);
  const ChunkPropertyRow* len = FindChunkProperty("textlen");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->id, 2652);
  // Op 82 with 2652 is also a pair that the AlterOps test expects to leave the item unmodified, so
  // reading this property must not count as a change.
  EXPECT_EQ(len->get_op, 82);
  EXPECT_EQ(FindChunkProperty("NoSuchProperty"), nullptr);
  EXPECT_EQ(FindChunkProperty(nullptr), nullptr);
}

TEST_F(ChunkMethods, RefusedWritesShowTheirMessage) {
  std::snprintf(session_->message_prefix, sizeof session_->message_prefix, "Zalto");
  // Three writes fail but two messages are expected: a read-only property and one without a
  // handler are reported, while an unknown name returns 0 silently.
  EXPECT_EQ(chunk_->SetPropertyNumber("Bytes", 5), 0);
  EXPECT_EQ(chunk_->SetPropertyNumber("PointSize", 12), 0);
  EXPECT_EQ(chunk_->SetPropertyNumber("NoSuchProperty", 1), 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"Zalto: Unable to set read-only property 'Bytes'",
                                              "Zalto: No handler enabled to set property 'PointSize'"}));
}

TEST_F(ChunkMethods, PropertiesTheChunkAnswersItself) {
  EXPECT_EQ(chunk_->SetPropertyNumber("casesensitive", 1), 1);
  EXPECT_EQ(chunk_->CaseSensitive, 1);
  char text[64];
  // The result is the length of the text without its terminator: "1.000000" has 8 characters.
  // Numbers read as text carry six decimals.
  EXPECT_EQ(chunk_->GetPropertyText("CaseSensitive", text, sizeof text), 8);
  EXPECT_STREQ(text, "1.000000");
  EXPECT_EQ(chunk_->GetPropertyNumber("Exists"), 1.0);
  NuvexRTChunk* longer = Chunk(item_, "Paragraph 2");
  // Too small for the definition on purpose. What arrives must be terminated and must be the
  // beginning of the full text, which is why it is compared with a prefix as long as itself.
  char ten[10];
  EXPECT_LE(longer->GetPropertyText("Definition", ten, sizeof ten), 10);
  EXPECT_EQ(std::string(ten), std::string(longer->Definition).substr(0, std::strlen(ten)));
  EXPECT_EQ(chunk_->GetPropertyNumber("TargetRow"), 0.0);
  // PABID read as text and as a number agree.
  const double pab = chunk_->GetPropertyNumber("PABID");
  const std::uint16_t n = chunk_->GetPropertyText("PABID", text, sizeof text);
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_EQ(std::atof(text), pab);
  // CellColor: the colour of palette index 1 when the operation leaves no value, lowest byte first.
  const PackedRGB rgb = ColorPalette[1];
  // Exactly the size needed: a hash sign, six hex digits and the terminator. Red is the lowest
  // byte of the packed value and is printed first.
  char expected[8];
  std::snprintf(expected, sizeof expected, "#%02x%02x%02x", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  chunk_->GetPropertyText("CellColor", text, sizeof text);
  EXPECT_STREQ(text, expected);
  // Unknown names read as nothing.
  EXPECT_EQ(chunk_->GetPropertyText("NoSuchProperty", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(ChunkMethods, FormulaThatDoesNotCompileLeavesThePropertyAlone) {
  // The compile error reaches the user as one message with the session's prefix, and the 0 result
  // together with unchanged bytes shows that the write stopped there.
  EXPECT_EQ(chunk_->SetPropertyText("HideFormula", "@If(", 0), 0);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].rfind("Zalto: ", 0), 0u);
  EXPECT_EQ(Stored(), before_);
  // A property string sets the first settable row it holds, in table order: HideFormula before SectionTitle.
  shown_.clear();
  // With a null value the first argument is itself read as a list of name=value settings.
  // SectionTitle stands first in the text, yet the single message comes from the broken
  // HideFormula, so table order decides, and its failure does not fall through to the title.
  EXPECT_EQ(chunk_->SetPropertyText("SectionTitle='x' HideFormula='@If('", nullptr, 0), 0);
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(chunk_->SetPropertyText("NoEquals", nullptr, 0), 0);
}

// ---- events ----

namespace {

// Holds copies of what the callback received, so the test can look at the values after the raising
// call has returned and does not depend on its buffers.
struct LinkDataCall {
  std::uint16_t kind = 0;
  std::string replica_text;
  std::uint8_t replica[8] = {};
  std::uint8_t view[16] = {};
  std::uint8_t note[16] = {};
  std::uint16_t lengths[4] = {};
};
// Global because the callback is a plain function and has no argument through which a test could
// pass its own storage.
LinkDataCall g_call;

std::uint16_t OnLinkData(NuvexRTChunk* chunk, std::uint16_t kind, const char* replica_text, std::uint16_t replica_length,
                         const std::uint8_t* replica, const std::uint8_t* view, const std::uint8_t* note, const char*,
                         std::uint16_t length_a, const char*, std::uint16_t length_b, const char*,
                         std::uint16_t length_c) {
  // Starting from a cleared record keeps values of an earlier call from passing for those of this
  // one, which matters for the checks that expect zeros.
  g_call = LinkDataCall{};
  g_call.kind = kind;
  g_call.replica_text = replica_text ? replica_text : "";
  // The ids are copied without a null check: the callback relies on receiving pointers to 8, 16
  // and 16 bytes even when the caller gave no text for them, in which case the bytes are zero.
  std::memcpy(g_call.replica, replica, 8);
  std::memcpy(g_call.view, view, 16);
  std::memcpy(g_call.note, note, 16);
  g_call.lengths[0] = replica_length;
  g_call.lengths[1] = length_a;
  g_call.lengths[2] = length_b;
  g_call.lengths[3] = length_c;
  // The answer goes back through return slot 1, and the test later reads it from link_data_reply.
  // The length, 22, leaves out the terminator.
  chunk->SetEventRetString(1, "https://reply.example/", 22);
  return 0;
}

// Reads the i-th 32-bit word in the machine's byte order; memcpy avoids an unaligned access into
// the byte array.
std::uint32_t Word(const std::uint8_t* bytes, int i) {
  std::uint32_t w;
  std::memcpy(&w, bytes + 4 * i, 4);
  return w;
}

}  // namespace

TEST_F(ChunkMethods, EventReturnStrings) {
  // Slots are numbered from 1 in the calls and from 0 in the array, so number 3 is
  // event_strings[2]. The length cuts the text: 3 of the 6 characters are kept, with a terminator
  // added.
  chunk_->SetEventRetString(3, "abcdef", 3);
  ASSERT_NE(chunk_->event_strings[2], nullptr);
  EXPECT_STREQ(chunk_->event_strings[2], "abc");
  chunk_->SetEventRetString(3, "xy", 2);  // the first copy is freed (checked by the sanitizer builds)
  EXPECT_STREQ(chunk_->event_strings[2], "xy");
  // Number 7 has no slot. Neither setting nor clearing it may disturb its neighbours, which the
  // check of slot 3 confirms.
  chunk_->SetEventRetString(7, "zz", 2);
  chunk_->CleanupEventRetString(7);
  EXPECT_STREQ(chunk_->event_strings[2], "xy");
  chunk_->CleanupEventRetString(3);
  EXPECT_EQ(chunk_->event_strings[2], nullptr);
}

TEST_F(ChunkMethods, QueryLinkDataConvertsTheIds) {
  // Without a callback nothing is raised and there is no reply.
  chunk_->RaiseQueryLinkData(nullptr, 0, 2, "85255E01:001E5B1A", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk_->link_data_reply, nullptr);
  // The field is an untyped pointer, so the compiler can't check the signature: OnLinkData has to
  // match by hand the parameters that RaiseQueryLinkData passes.
  chunk_->state->query_link_data = reinterpret_cast<void*>(&OnLinkData);
  const char* unid = "0123456789ABCDEF0011223344556677";
  chunk_->RaiseQueryLinkData("x", 9, 2, "85255E01001E5B:1", unid, unid, "aa", nullptr, "ccc");
  EXPECT_EQ(g_call.kind, 2);
  // The low word comes first. The text is 16 characters long: the first eight digits give word 1,
  // 85255E01, and the rest, 001E5B up to the colon, gives word 0.
  EXPECT_EQ(Word(g_call.replica, 0), 0x001E5Bu);  // from character 8 to the first non-digit (the colon)
  EXPECT_EQ(Word(g_call.replica, 1), 0x85255E01u);
  // Each half of 16 digits is converted separately with its low word first: 0123456789ABCDEF
  // becomes 89ABCDEF then 01234567, and the second half becomes 44556677 then 00112233.
  EXPECT_EQ(Word(g_call.view, 0), 0x89ABCDEFu);
  EXPECT_EQ(Word(g_call.view, 1), 0x01234567u);
  EXPECT_EQ(Word(g_call.view, 2), 0x44556677u);
  EXPECT_EQ(Word(g_call.view, 3), 0x00112233u);
  EXPECT_EQ(std::memcmp(g_call.view, g_call.note, 16), 0);
  // Lengths are those of the texts as given: 16 for the replica text including its colon, 2 for
  // "aa", 0 for the null text and 3 for "ccc".
  EXPECT_EQ(g_call.lengths[0], 16);
  EXPECT_EQ(g_call.lengths[1], 2);
  EXPECT_EQ(g_call.lengths[2], 0);
  EXPECT_EQ(g_call.lengths[3], 3);
  ASSERT_NE(chunk_->link_data_reply, nullptr);
  EXPECT_STREQ(chunk_->link_data_reply, "https://reply.example/");
  // The "_" form: replica words from characters 10 and 2.
  chunk_->RaiseQueryLinkData(nullptr, 0, 0, "_R85255E01001E5B1A:rest", nullptr, nullptr, nullptr, nullptr, nullptr);
  // Past the two leading characters, the digits at 2 to 9 form the high word and those at 10 to 17
  // the low one; the text from the colon on is ignored.
  EXPECT_EQ(Word(g_call.replica, 0), 0x001E5B1Au);
  EXPECT_EQ(Word(g_call.replica, 1), 0x85255E01u);
  // Texts of no recognised form pass zeros.
  const std::uint8_t zero[16] = {};
  chunk_->RaiseQueryLinkData(nullptr, 0, 0, "85255E01:001E5B1A", "0123456789ABCDEF001122334455667", nullptr,
                             nullptr, nullptr, nullptr);
  EXPECT_EQ(std::memcmp(g_call.replica, zero, 8), 0);  // 17 characters without a leading "_"
  EXPECT_EQ(std::memcmp(g_call.view, zero, 16), 0);    // 31 characters
}

namespace {

// The cells of the stored body: (row, column, width in twips) in order.
struct StoredCell {
  int row, column, width;
};
// Walks the stored records from start to end. The high byte of the signature tells where the
// length is: 0xFF means a 16-bit length at offset 2, 0 a 32-bit length there, and otherwise that
// byte is the length itself.
std::vector<StoredCell> CellsOf(const Bytes& body) {
  std::vector<StoredCell> cells;
  for (std::size_t at = 0; at + 2 <= body.size();) {
    const std::uint16_t sig = plat::cd::LoadU16(body.data() + at);
    std::size_t length = body[at + 1];
    if ((sig >> 8) == 0xFF) length = plat::cd::LoadU16(body.data() + at + 2);
    else if ((sig >> 8) == 0) length = plat::cd::LoadU32(body.data() + at + 2);
    // A length below 2 could keep the walk on one spot for good, and one that passes the end of
    // the body can't be a whole record, so both end the walk with the cells found so far.
    if (length < 2 || at + length > body.size()) break;
    // 164 marks a cell: row and column are single bytes at 2 and 3, and the width is the right
    // edge at 6 minus the left edge at 4.
    if (body[at] == 164)
      cells.push_back({body[at + 2], body[at + 3],
                       plat::cd::LoadU16(body.data() + at + 6) - plat::cd::LoadU16(body.data() + at + 4)});
    // Records start at even offsets, so an odd length is followed by a padding byte: a record of 7
    // bytes takes 8.
    at += length + (length & 1u);
  }
  return cells;
}

bool Holds(const Bytes& body, const std::string& text) {
  return std::search(body.begin(), body.end(), text.begin(), text.end()) != body.end();
}

}  // namespace

TEST_F(ChunkMethods, AppendTableRefusesSizesOutOfRange) {
  const struct {
    std::uint16_t rows, columns;
  } sizes[] = {{0, 2}, {256, 2}, {2, 0}, {2, 65}};
  // Each pair has one count just outside its range: 0 and 256 for rows, 0 and 65 for columns.
  // Append and insert must refuse alike and leave the position where it was.
  for (const auto& s : sizes) {
    EXPECT_EQ(chunk_->AppendTable(s.rows, s.columns, nullptr, nullptr), 20017) << s.rows << "x" << s.columns;
    EXPECT_EQ(chunk_->InsertTable(s.rows, s.columns, nullptr, nullptr), 20017);
    EXPECT_EQ(chunk_->position, 1u);
  }
  EXPECT_EQ(Stored(), before_);
}

TEST_F(ChunkMethods, AppendTableColumnWidths) {
  // Entries not given are null, so the fifth column falls back to the default width.
  const char* texts[20] = {"Width=150px", "Width=-1in", "Width=50%", "Width=2"};
  ASSERT_EQ(chunk_->AppendTable(2, 5, "", texts), 0);
  const Bytes body = Stored();
  const std::vector<StoredCell> cells = CellsOf(body);
  ASSERT_EQ(cells.size(), 10u);
  const int table = item_->DefaultTableWidth;
  // In twips, 1440 to the inch: 150 pixels at 15 twips make 2250, the minus sign leaves one inch
  // at 1440, 50% is half the default table width, and 2 without a unit counts as inches, 2880. The
  // last column takes the whole default width.
  const int widths[5] = {2250, 1440, table / 2, 2880, table};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(cells[c].column, c);
    EXPECT_EQ(cells[c].width, widths[c]) << "column " << c;
    // Cells are stored row by row, so with five columns index 5 + c is the same column in the
    // second row.
    EXPECT_EQ(cells[5 + c].row, 1);
  }
  EXPECT_EQ(session_->globals->column_fixed[0][1], 1u);  // -1in: fixed
  EXPECT_EQ(session_->globals->column_fixed[0][0], 0u);
  // Widths in pixels and percent also survive as written, in an attribute text beside the twips.
  EXPECT_TRUE(Holds(body, "width='150'"));
  EXPECT_TRUE(Holds(body, "width='50%'"));
  // The old body must be the unchanged beginning of the new one, which proves that the table was
  // added at the end.
  EXPECT_TRUE(std::search(body.begin(), body.end(), before_.begin(), before_.end()) == body.begin());
  for (char* copy : session_->globals->cell_options) EXPECT_EQ(copy, nullptr);  // released after the call
}

TEST_F(ChunkMethods, AppendTableDefaultUnitPixels) {
  const char* px[20] = {"Width=100", "Width=100", "Width=100"};
  ASSERT_EQ(chunk_->AppendTable(1, 3, "DefaultWidthUnit=px PixelMultiplier=100", px), 0);
  const std::vector<StoredCell> cells = CellsOf(Stored());
  ASSERT_EQ(cells.size(), 3u);
  // The multiplier works as pixels per inch: 100 pixels at 100 to the inch make one inch, 1440
  // twips. Without it, 15 twips a pixel would give 1500.
  for (const StoredCell& cell : cells) EXPECT_EQ(cell.width, 1440);
}

TEST_F(ChunkMethods, AppendTableTextsOnlyForTheFirstTwentyColumns) {
  // The method receives a bare pointer to twenty entries, so for columns 20 to 29 it must not read
  // on. Those columns take the default of 1000, while half an inch gives the others 720.
  const char* narrow[20] = {};
  for (auto& t : narrow) t = "Width=0.5";
  item_->DefaultTableWidth = 1000;  // cell edges are 16-bit twips: keep 30 columns inside them
  ASSERT_EQ(chunk_->AppendTable(1, 30, nullptr, narrow), 0);
  const std::vector<StoredCell> cells = CellsOf(Stored());
  ASSERT_EQ(cells.size(), 30u);
  for (const StoredCell& cell : cells) EXPECT_EQ(cell.width, cell.column < 20 ? 720 : 1000);
}

TEST_F(ChunkMethods, AppendTableHideFormulaThatDoesNotCompileBuildsNothing) {
  EXPECT_EQ(chunk_->AppendTable(1, 1, "HideFormula=@If(", nullptr), 257);
  EXPECT_EQ(chunk_->last_program_code, 20017);
  EXPECT_EQ(Stored(), before_);
  // A valid formula on the same chunk right after the failure shows that the refused call left
  // nothing behind that blocks the next one.
  EXPECT_EQ(chunk_->AppendTable(1, 1, "HideFormula=1", nullptr), 0);
  EXPECT_EQ(CellsOf(Stored()).size(), 1u);
}

TEST_F(ChunkMethods, AppendHotspotRefusalsRunNothing) {
  const std::string script(5000, 'x');           // more than the script module's buffer holds
  const std::string javascript(65400, 'y');      // no room for its two closing zero bytes
  const struct {
    const char* kind;
    const char* code;
    std::uint16_t length;
    const char* message;  // shown, or null
    std::uint16_t program_code;
  } rows[] = {
      {"NOTHING", "1", 1, nullptr, 0},
      {"POPUP JAVASCRIPT", "x", 1, "Zalto: Error in argument #1", 20017},
      {"MOUSEOVER LOTUSSCRIPT", "x", 1, "Zalto: Error in argument #1", 20017},
      {"SUBFORM", "\"S\"", 3, "Zalto: Attempt to add subform to data document failed", 20017},
      {"FILEUPLOAD", nullptr, 0, "Zalto: Attempt to add file upload to data document failed", 20017},
      {"ACTION FORMULA", "@If(", 4, nullptr, 20017},
      {"BUTTON LOTUSSCRIPT", script.c_str(), static_cast<std::uint16_t>(script.size()), nullptr, 20017},
      {"ACTION JAVASCRIPT", javascript.c_str(), static_cast<std::uint16_t>(javascript.size()), nullptr, 20017},
  };
  for (const auto& r : rows) {
    shown_.clear();
    // Cleared for each row, since a code left by the previous refusal would satisfy the next check
    // by itself. The unknown kind in the first row must leave it at 0.
    chunk_->last_program_code = 0;
    EXPECT_EQ(chunk_->AppendHotspot(r.kind, r.code, r.length, "Sign=No", "t", 1), 1028) << r.kind;
    EXPECT_EQ(chunk_->last_program_code, r.program_code) << r.kind;
    // A null message means that the row makes no claim about messages, not that the call is
    // silent.
    if (r.message) {
      EXPECT_EQ(shown_, std::vector<std::string>{r.message}) << r.kind;
    }
  }
  EXPECT_EQ(Stored(), before_);
  EXPECT_EQ(chunk_->position, 1u);
}

TEST_F(ChunkMethods, AppendHotspotWrapsScriptInTheModule) {
  const char* code = "Print 1";
  ASSERT_EQ(chunk_->AppendHotspot("Button LotusScript", code, 7, "Sign=No", nullptr, 0), 0);
  const Bytes body = Stored();
  EXPECT_TRUE(std::search(body.begin(), body.end(), before_.begin(), before_.end()) == body.begin());
  // A bare statement is placed inside a Click procedure, behind the header line of the script
  // module.
  EXPECT_TRUE(Holds(body, "'++LotusScript Development Environment:2:2:Click:1:12\nSub Click(Source As Button)\n"
                          "Print 1\nEnd Sub"));
  EXPECT_TRUE(Holds(body, "Action Hotspot"));

  // This code brings its own Sub line, so it must not be wrapped again; two Sub lines in a row
  // would be a procedure inside a procedure.
  const char* own = "Sub Click(Source As Button)\nPrint 2\nEnd Sub";
  ASSERT_EQ(chunk_->InsertHotspot("BUTTON LOTUSSCRIPT", own, static_cast<std::uint16_t>(std::strlen(own)), "Sign=No", "Go", 2), 0);
  const Bytes two = Stored();
  EXPECT_TRUE(Holds(two, "Click:1:12\nSub Click(Source As Button)\nPrint 2\nEnd Sub"));
  EXPECT_FALSE(Holds(two, "Sub Click(Source As Button)\nSub Click"));
  EXPECT_EQ(chunk_->position, 1u);
}

TEST_F(ChunkMethods, GraphicAndLayerRefusalsRunNothing) {
  // As these calls run before the loop starts, shown_ already holds the messages of the whole
  // list, so each one is searched for instead of being expected at a fixed place.
  const struct {
    const char* name;
    std::uint16_t expected, got;
    const char* message;
  } rows[] = {
      {"graphic ATTACHMENT", 1028, chunk_->AppendGraphic("ATTACHMENT", "a.gif", nullptr), nullptr},
      {"graphic BUFFER", 1028, chunk_->AppendGraphic("buffer", "a.gif", nullptr), nullptr},
      {"graphic unknown kind", 1028, chunk_->AppendGraphic("PICTURE", "a.gif", nullptr), nullptr},
      {"layer top", 20017, chunk_->AppendLayer("1 px", nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0),
       "ZALTO: Invalid 'top' for AppendLayer. No spaces or semicolons!"},
      {"layer width", 20017, chunk_->AppendLayer(nullptr, nullptr, nullptr, "2px;", 1, nullptr, nullptr, nullptr, 0),
       "ZALTO: Invalid 'width' for AppendLayer. No spaces or semicolons!"},
      {"layer formula", 257, chunk_->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, "@If(", 4),
       nullptr},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got, r.expected) << r.name;
    if (r.message) {
      EXPECT_NE(std::find(shown_.begin(), shown_.end(), r.message), shown_.end()) << r.name;
    }
  }
  EXPECT_EQ(Stored(), before_);
}

TEST_F(ChunkMethods, GraphicFromAUrlAndALayerAreAppended) {
  ASSERT_EQ(chunk_->AppendGraphic("URL", "http://example.com/a.gif", nullptr), 0);
  Bytes body = Stored();
  EXPECT_GT(body.size(), before_.size());
  EXPECT_TRUE(Holds(body, "http://example.com/a.gif"));
  const std::size_t with_graphic = body.size();
  ASSERT_EQ(chunk_->AppendLayer(nullptr, nullptr, nullptr, nullptr, 3, nullptr, nullptr, nullptr, 0), 0);
  body = Stored();
  EXPECT_GT(body.size(), with_graphic);
  // After both calls the old bytes still open the body, so the graphic and the layer were each
  // added behind them.
  EXPECT_TRUE(std::search(body.begin(), body.end(), before_.begin(), before_.end()) == body.begin());
}

namespace {

// The stored records as (signature, bracketed signature of a begin/end record, length) in order.
struct StoredRecord {
  // The second value is 0 for records that are not a begin or an end, which is also what CountOf
  // looks for by default.
  std::uint16_t sig, bracketed;
  std::size_t length;
  bool operator==(const StoredRecord&) const = default;
};
// Steps through the body as CellsOf does. Records with a byte-sized length are known by their low
// byte alone, because the high byte is that length; the two longer forms keep the full 16 bits, as
// in 0xFFAD.
std::vector<StoredRecord> RecordsOf(const Bytes& body) {
  std::vector<StoredRecord> records;
  for (std::size_t at = 0; at + 2 <= body.size();) {
    std::uint16_t sig = plat::cd::LoadU16(body.data() + at);
    std::size_t length = body[at + 1];
    if ((sig >> 8) == 0xFF) length = plat::cd::LoadU16(body.data() + at + 2);
    else if ((sig >> 8) == 0) length = plat::cd::LoadU32(body.data() + at + 2);
    else sig = body[at];
    if (length < 2 || at + length > body.size()) break;
    // 221 opens and 222 closes a group, and the word at offset 4 names the record they enclose. It
    // is read only when the record is long enough to hold it.
    const std::uint16_t bracketed =
        (sig == 221 || sig == 222) && length >= 6 ? plat::cd::LoadU16(body.data() + at + 4) : 0;
    records.push_back({sig, bracketed, length});
    at += length + (length & 1u);
  }
  return records;
}
std::size_t CountOf(const std::vector<StoredRecord>& records, std::uint16_t sig, std::uint16_t bracketed = 0) {
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const StoredRecord& r) {
    return r.sig == sig && r.bracketed == bracketed;
  }));
}

// Builds a six-byte begin or end record: signature, length 6, two zero bytes, then the enclosed
// signature with its low byte first, where RecordsOf reads it back.
Bytes Bracket(std::uint8_t which, std::uint16_t sig) { return Bytes{which, 6, 0, 0, static_cast<std::uint8_t>(sig & 0xFF), static_cast<std::uint8_t>(sig >> 8)}; }
std::vector<Bytes> GraphicGroup() { return {Bracket(221, 153), LongRecord(153, 28), Bracket(222, 153)}; }

}  // namespace

TEST_F(ChunkMethods, ImageHotspotStartsAMapAfterTheFirstGraphicOnly) {
  std::vector<Bytes> records = {Text("a")};
  // Two complete graphics, so the test can tell an area added to the first one from an area added
  // to each.
  for (int i = 0; i < 2; ++i) {
    const std::vector<Bytes> g = GraphicGroup();
    records.insert(records.end(), g.begin(), g.end());
    records.push_back(Text("b"));
  }
  NuvexRTItem* item = Body(records);
  NuvexRTChunk* graphics = Chunk(item, "Everything");
  const Bytes before = Stored();
  // An unknown or absent kind of code runs nothing; a formula that does not compile is refused with its
  // message.
  EXPECT_EQ(graphics->SetImageHotspot("BASIC", "1", 1, "", "Rectangle", 9), 1028);
  EXPECT_EQ(graphics->SetImageHotspot(nullptr, "1", 1, "", "Rectangle", 9), 1028);
  EXPECT_EQ(graphics->SetImageHotspot("FORMULA", "@If(", 4, "", "Rectangle", 9), 1028);
  EXPECT_NE(std::find_if(shown_.begin(), shown_.end(), [](const std::string& m) { return m.rfind("Zalto: ", 0) == 0; }),
            shown_.end());
  EXPECT_EQ(graphics->last_program_code, 20017u);
  EXPECT_EQ(Stored(), before);

  ASSERT_EQ(graphics->SetImageHotspot("formula", "@Prompt([Ok]; \"a\"; \"b\")", 0, "left=1 top=2 right=3 bottom=4",
                                      "Rectangle", 9),
            0);
  std::vector<StoredRecord> after = RecordsOf(Stored());
  ASSERT_EQ(CountOf(after, 221, 0xFFF4), 1u);  // one map, right after the first graphic's end
  std::size_t first_end = 0;
  while (first_end < after.size() && !(after[first_end].sig == 222 && after[first_end].bracketed == 153)) ++first_end;
  // Makes sure that a record follows the graphic's end before the next line reads it.
  ASSERT_LT(first_end + 1, after.size());
  EXPECT_EQ(after[first_end + 1], (StoredRecord{221, 0xFFF4, 6}));
  EXPECT_EQ(CountOf(after, 221, 0xFFF5), 1u);  // one area
  EXPECT_EQ(CountOf(after, 222, 0xFFF4), 1u);

  // A second area joins that map as its last; the second graphic still has none.
  ASSERT_EQ(graphics->SetImageHotspot("JAVASCRIPT", "alert(1)", 8, "", "", 0), 0);
  after = RecordsOf(Stored());
  EXPECT_EQ(CountOf(after, 221, 0xFFF4), 1u);
  EXPECT_EQ(CountOf(after, 221, 0xFFF5), 2u);
  std::size_t map_end = 0;
  while (map_end < after.size() && !(after[map_end].sig == 222 && after[map_end].bracketed == 0xFFF4)) ++map_end;
  ASSERT_GE(map_end, 1u);
  // The record before the map's end must be the end of an area: the new area was put inside the
  // map and last in it, not behind it.
  EXPECT_EQ(after[map_end - 1], (StoredRecord{222, 0xFFF5, 6}));
}

TEST_F(ChunkMethods, ImageHotspotNeedsAGraphicGroup) {
  // A graphic record without its begin and end gets no area.
  NuvexRTItem* item = Body({Text("a"), LongRecord(153, 28), Text("b")});
  NuvexRTChunk* all = Chunk(item, "Everything");
  const Bytes before = Stored();
  // The call still returns 0: having no suitable graphic in the target is not reported as an
  // error, and only the unchanged body shows that nothing was done.
  EXPECT_EQ(all->SetImageHotspot("FORMULA", "1", 1, "", nullptr, 0), 0);
  EXPECT_EQ(Stored(), before);
}

TEST_F(ChunkMethods, MakeSectionWrapsTheTarget) {
  ASSERT_EQ(chunk_->MakeSection(nullptr, nullptr, "RED"), 0);
  const Bytes body = Stored();
  const std::vector<StoredRecord> records = RecordsOf(body);
  EXPECT_TRUE(Holds(body, "Untitled section"));
  // The section opens before the old content and closes after it.
  std::size_t open = 0, close = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Positions are kept one higher than the index so that 0 can mean not found. The first opening
    // and the last closing record are taken, which spans the whole section.
    if (records[i].sig == 0xFFAD && !open) open = i + 1;
    if (records[i].sig == 174) close = i + 1;
  }
  ASSERT_GT(open, 0u);
  ASSERT_GT(close, open);
  const std::string all(body.begin(), body.end());
  const std::size_t title = all.find("Untitled section");
  EXPECT_LT(title, all.find("alpha"));
  EXPECT_LT(all.find("beta"), all.rfind(std::string{static_cast<char>(174)}));
  // The border colour record holds red.
  std::size_t colour = body.size();
  for (std::size_t i = 0; i + 8 <= body.size(); ++i)
    if (body[i] == 210 && body[i + 1] == 8) colour = i;
  ASSERT_LT(colour, body.size());
  EXPECT_EQ(body[colour + 4], 255);
  EXPECT_EQ(body[colour + 5], 0);
  EXPECT_EQ(body[colour + 6], 0);
}

TEST_F(ChunkMethods, MakeSectionSecondColourLeavesTheBorderBlack) {
  ASSERT_EQ(chunk_->MakeSection("Mine", "Bold 12pt", "BorderColor2=blue"), 0);
  const Bytes body = Stored();
  EXPECT_TRUE(Holds(body, "Mine"));
  std::size_t colour = body.size();
  for (std::size_t i = 0; i + 8 <= body.size(); ++i)
    if (body[i] == 210 && body[i + 1] == 8) colour = i;
  ASSERT_LT(colour, body.size());
  // The three bytes joined with OR are zero only if each one is, so this is black.
  EXPECT_EQ(body[colour + 4] | body[colour + 5] | body[colour + 6], 0);
}

TEST_F(ChunkMethods, AppendRowCopiesARowOfTheTable) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), Cell(0, 0), Text("r1"), Cell(1, 0), Text("r2"), TableEnd(),
                            Paragraph(), Text("y")});
  NuvexRTChunk* table = Chunk(item, "Table 1");
  NuvexRTChunk* text = Chunk(item, "Everything");
  const Bytes before = Stored();
  // A chunk over everything is not a table target, so it has no row to copy: the call answers
  // 20016 and writes nothing.
  EXPECT_EQ(text->AppendRow(0, 0, nullptr), 20016);
  EXPECT_EQ(text->last_program_code, 20016u);
  EXPECT_EQ(Stored(), before);

  // Row 0 is the first row; Append puts its copy after the table's last row, inside the table.
  ASSERT_EQ(table->AppendRow(1, 0, nullptr), 0);
  std::vector<StoredRecord> records = RecordsOf(Stored());
  EXPECT_EQ(CountOf(records, 164), 3u);
  const Bytes appended = Stored();
  const std::string order(appended.begin(), appended.end());
  // The copy of r1 must come after r2 and before the bytes 165 and 4, which are the signature and
  // length of the table's end record.
  EXPECT_LT(order.find("r2"), order.rfind("r1"));
  EXPECT_LT(order.rfind("r1"), order.find(std::string{static_cast<char>(165), 4}));
  EXPECT_EQ(table->position, 1u);

  // Insert puts a copy of row 2 before the first row.
  ASSERT_EQ(table->InsertRow(1, 2, nullptr), 0);
  const Bytes inserted = Stored();
  const std::string again(inserted.begin(), inserted.end());
  EXPECT_EQ(CountOf(RecordsOf(inserted), 164), 4u);
  EXPECT_LT(again.find("r2"), again.find("r1"));
  EXPECT_EQ(table->position, 1u);
}

TEST_F(ChunkMethods, AppendGraphicAttachesTheFileUnderAFreeName) {
  const std::string path = plat::os::TempDirectory() + "pic66.gif";
  static constexpr std::uint8_t kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                                          1,   0,   1,   0,   0,   2,   2, 'D', 1, 0, ';'};
  ASSERT_EQ(plat::os::WriteWholeFile(path, kGif), plat::NOERROR);
  ASSERT_EQ(chunk_->AppendGraphic("FILE", path.c_str(), "Attach=yes"), 0);
  // The same file again: its own name is already taken by the first attachment, so this one is
  // stored as Att0.gif.
  ASSERT_EQ(chunk_->AppendGraphic("file", path.c_str(), "Attach=Yes"), 0);
  const Bytes body = Stored();
  EXPECT_TRUE(Holds(body, "pic66.gif"));
  EXPECT_TRUE(Holds(body, "Att0.gif"));
  // Both are attached: the next free name is Att1.
  std::string next;
  // Asks for a name without attaching anything. Getting Att1 proves that both earlier names are
  // really in use on the note.
  EXPECT_EQ(insertsteps::ChooseAttachmentName(note_, "pic66.gif", path, false, &next), 0);
  EXPECT_EQ(next, "Att1.gif");
  std::remove(path.c_str());
}

TEST_F(ChunkMethods, AppendLinkWritesADoclinkHotspot) {
  ASSERT_EQ(chunk_->AppendLink("see it", 6, "85255E01001356A8", "", "", "", 0, "", 0, "", 0), 0);
  const Bytes body = Stored();
  const std::vector<StoredRecord> records = RecordsOf(body);
  const std::string all(body.begin(), body.end());
  EXPECT_LT(all.find("beta"), all.find("see it"));  // after the last record
  // The link is bracketed by the same pair of records as a section, 0xFFAD to open and 174 to
  // close; one of each means that a single hotspot was written.
  EXPECT_EQ(CountOf(records, 0xFFAD), 1u);
  EXPECT_EQ(CountOf(records, 174), 1u);
  EXPECT_EQ(chunk_->position, 1u);
  // Insert puts it in front of the body.
  ASSERT_EQ(chunk_->InsertLink("first", 5, "85255E01001356A8", "", "", "", 0, "", 0, "", 0), 0);
  const Bytes again = Stored();
  const std::string text(again.begin(), again.end());
  EXPECT_LT(text.find("first"), text.find("alpha"));
}
