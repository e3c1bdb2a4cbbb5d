// Append and Insert methods end to end on real notes: the stored bodies after each call are compared
// byte for byte with the records the insertion steps must write, and the file import's choice of way.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "engine_fixture.h"
#include "platform/nsf/object.h"
#include "platform/os/files.h"
#include "richtext/chunk/insertsteps.h"
#include "richtext/records/pabdef.h"

using namespace enginetest;

namespace {

Bytes DefaultPab() {
  const _CDPABDEFEXT d = EngineDefaultPab();
  Bytes r(d.length);
  std::memcpy(r.data(), &d, r.size());
  return r;
}

Bytes PageBreakPab(std::uint16_t id) {
  Bytes r(70, 0);
  plat::cd::StoreU16(r.data(), 0xFF82);
  plat::cd::StoreU16(r.data() + 2, 70);
  plat::cd::StoreU16(r.data() + 4, id);
  plat::cd::StoreU16(r.data() + 14, 1440);
  plat::cd::StoreU16(r.data() + 18, 1440);
  plat::cd::StoreU16(r.data() + 22, 720);
  plat::cd::StoreU16(r.data() + 62, 257);
  return r;
}

// The records of a stored body, one hexadecimal text per record, so that a difference names the record.
std::vector<std::string> Split(const Bytes& all) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 2 <= all.size();) {
    const std::uint8_t high = all[at + 1];
    std::size_t length = high == 0xFF ? plat::cd::LoadU16(all.data() + at + 2)
                         : high == 0  ? plat::cd::LoadU32(all.data() + at + 2)
                                      : high;
    if (length < 2) length = 2;
    length += length & 1;
    std::string hex;
    char two[3];
    for (std::size_t i = at; i < std::min(all.size(), at + length); ++i) {
      std::snprintf(two, sizeof two, "%02x", all[i]);
      hex += two;
    }
    out.push_back(hex);
    at += length;
  }
  return out;
}

std::vector<Bytes> SimpleTable() {
  return {Text("before"), TableBegin(), Cell(0, 0), Text("c1"), TableEnd(), Text("after")};
}

// A file in the temporary directory, removed with the object.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& name, const std::string& bytes = "x") : path(plat::os::TempDirectory() + name) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST_F(EngineDb, InsertTextBeforeATableStartsItsOwnParagraph) {
  NuvexRTItem* item = Body(SimpleTable());
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(chunk->InsertText("x", 1, nullptr), 0);
  EXPECT_EQ(chunk->position, 1u);
  EXPECT_EQ(Split(Stored()), Split(rtfix::Records({Text("before"), Text("x"), Paragraph(), DefaultPab(), PabRef(1), TableBegin(),
                                      Cell(0, 0), Text("c1"), TableEnd(), Text("after")})));
}

TEST_F(EngineDb, AppendedContentLandsAfterTheTargetOrTheLastRecord) {
  struct Case {
    const char* name;
    const char* definition;
    std::function<std::uint16_t(NuvexRTChunk*)> call;
    std::vector<Bytes> expected;
  };
  const Bytes tabs32 = Text(std::string(32, '\t'));
  const std::vector<Case> cases = {
      {"text at Everything", "Everything", [](NuvexRTChunk* c) { return c->AppendText("end", 3, nullptr); },
       {Text("a"), Paragraph(), Text("b"), Text("end")}},
      {"40 tabs give 32", "Everything", [](NuvexRTChunk* c) { return c->AppendTabs(40); },
       {Text("a"), Paragraph(), Text("b"), tabs32}},
      // The second paragraph begins with the record that separates it from the first.
      {"three tabs before the paragraph", "Paragraph 2", [](NuvexRTChunk* c) { return c->InsertTabs(3); },
       {Text("a"), Text("\t\t\t"), Paragraph(), Text("b")}},
      {"line breaks and a paragraph", "Everything", [](NuvexRTChunk* c) { return c->AppendNewLines(2, 1); },
       {Text("a"), Paragraph(), Text("b"), Text(std::string(2, '\0')), Paragraph(), PabRef(1), Text("")}},
      {"page break", "Everything", [](NuvexRTChunk* c) { return c->AppendPageBreak(); },
       {Text("a"), Paragraph(), Text("b"), Paragraph(), PageBreakPab(2), PabRef(2), Text(""), Paragraph(), Text("")}},
  };
  // A body always ends in a text record: the engine closes one that ends otherwise with an empty run.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("a"), Paragraph(), Text("b")});
    NuvexRTChunk* chunk = Chunk(item, k.definition);
    EXPECT_EQ(k.call(chunk), 0);
    EXPECT_EQ(chunk->position, 1u);
    EXPECT_EQ(Split(Stored()), Split(rtfix::Records(k.expected)));
  }
}

TEST_F(EngineDb, PageBreakDefinitionTakesAFreshId) {
  NuvexRTItem* item = Body({PabDef(7), PabRef(7), Text("a")});
  EXPECT_EQ(Chunk(item, "Everything")->AppendPageBreak(), 0);
  EXPECT_EQ(Split(Stored()), Split(rtfix::Records({PabDef(7), PabRef(7), Text("a"), Paragraph(), PageBreakPab(8), PabRef(8),
                                      Text(""), Paragraph(), Text("")})));
}

TEST_F(EngineDb, NoTargetAddsNothing) {
  NuvexRTItem* item = Body({Text("a")});
  EXPECT_EQ(Chunk(item, "Table 1")->AppendText("x", 1, nullptr), 0);
  EXPECT_EQ(Split(Stored()), Split(rtfix::Records({Text("a")})));
}

// A field stored without records (an empty value) is still a whole body: an append to Everything lands
// in it, while a target it cannot hold is still not found.
TEST_F(EngineDb, AppendToAFieldWithoutRecordsIsKept) {
  {
    NuvexRTItem* item = Body({});
    EXPECT_EQ(Chunk(item, "Everything")->AppendText("hello", 5, nullptr), 0);
    EXPECT_EQ(Split(Stored()), Split(rtfix::Records({Text("hello")})));
  }
  plat::nsf::ItemDelete(note_, "Body");
  {
    NuvexRTItem* item = Body({});
    EXPECT_EQ(Chunk(item, "Everything")->AppendTabs(2), 0);
    EXPECT_EQ(Split(Stored()), Split(rtfix::Records({Text("\t\t")})));
  }
  plat::nsf::ItemDelete(note_, "Body");
  {
    NuvexRTItem* item = Body({});
    EXPECT_EQ(Chunk(item, "Table 1")->AppendText("x", 1, nullptr), 0);
    EXPECT_EQ(Split(Stored()), Split(rtfix::Records({Text("")})));
  }
}

TEST_F(EngineDb, ImportFileChoosesItsWay) {
  NuvexRTItem* item = Body({Text("a")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // A JPEG under a name in capitals is imported natively as an image of kind 2 (JPEG).
  static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0x03,
                                        0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  TempFile jpeg("quorvel-import-test.JPEG", std::string(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg));
  EXPECT_EQ(chunk->AppendImportFile(jpeg.path.c_str(), nullptr), 0);
  const Bytes stored = Stored();
  bool graphic = false;
  for (std::size_t at = 0; at + 2 <= stored.size(); at += 2) {
    if (plat::cd::LoadU16(stored.data() + at) == 153) graphic = true;
  }
  EXPECT_TRUE(graphic);
  // No filter and no ".CD": nothing fits.
  TempFile other("quorvel-import-test.xyz");
  const Bytes before = Stored();
  EXPECT_EQ(chunk->AppendImportFile(other.path.c_str(), nullptr), plat::ERR_NOT_FOUND);
  EXPECT_EQ(Stored(), before);
  // An HTML file of ours that the importer cannot read: the walk goes on, but the method reports the failure
  // and the body keeps what it held.
  const std::string missing = other.path + ".missing";
  EXPECT_EQ(chunk->AppendImportFile(missing.c_str(), "NuvexHTML.htm"), 20029);
  EXPECT_EQ(chunk->last_program_code, 20029);
  EXPECT_EQ(Stored(), before);
  // An empty HTML file is an empty page: its import succeeds.
  EXPECT_EQ(chunk->AppendImportFile(other.path.c_str(), "NuvexHTML.htm"), 0);
}

TEST_F(EngineDb, AttachmentNamesNeverReuseATakenName) {
  NuvexRTItem* item = Body({Text("a")});
  (void)item;
  std::string name;
  EXPECT_EQ(insertsteps::ChooseAttachmentName(note_, "report.txt", "c:\\temp\\report.txt", false, &name), 0);
  EXPECT_EQ(name, "report.txt");
  const std::uint8_t byte = 'x';
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, std::span<const std::uint8_t>(&byte, 1), "report.txt", 0), plat::NOERROR);
  EXPECT_EQ(insertsteps::ChooseAttachmentName(note_, "report.txt", "c:\\temp\\report.txt", false, &name), 0);
  EXPECT_EQ(name, "Att0.txt");
  EXPECT_EQ(insertsteps::ChooseAttachmentName(note_, "report.txt", "c:\\temp\\report.txt", true, &name), 0);
  EXPECT_EQ(name, "report.txt");
  // With every one of the thousand names taken the name is refused, never used twice.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(plat::nsf::AttachBuffer(note_, std::span<const std::uint8_t>(&byte, 1), "Att" + std::to_string(i) + ".txt", 0),
              plat::NOERROR);
  }
  EXPECT_EQ(insertsteps::ChooseAttachmentName(note_, "report.txt", "report.txt", false, &name), 20017);
}

// A text field connected as rich text gets its text through the chunk's AppendText: one paragraph per
// line, the line ends themselves not kept.
TEST_F(EngineDb, TextFieldBecomesParagraphsThroughAppendText) {
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "Subject", "one\r\ntwo"), plat::NOERROR);
  auto* item = new NuvexRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Subject", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  Bytes all;
  for (const Bytes& v : StoredValues("Subject")) all.insert(all.end(), v.begin(), v.end());
  std::vector<std::string> records = Split(all);
  // From the blank field's empty run on: "one", the paragraph break, "two".
  std::vector<std::string> tail;
  for (const std::string& r : records) {
    if (r.rfind("85ff", 0) == 0 && r.size() > 16) tail.push_back(r.substr(16));   // text runs: the characters
    if (r == "8102") tail.push_back("paragraph");
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"6f6e6500", "paragraph", "74776f00"}));
  EXPECT_EQ(all.end(), std::find(all.begin() + 1, all.end(), '\r'));
}

// After a table the paragraph definition in effect is the one from before the table again: a paragraph
// appended after it takes the body's margins, not those of the table's last cell.
TEST_F(EngineDb, ContentAfterATableTakesTheDefinitionFromBeforeIt) {
  constexpr std::uint16_t kBodyLeft = 720;
  constexpr std::uint16_t kCellLeft = 18760;
  const std::vector<Bytes> stored_table = {PabDef(1, kBodyLeft), PabRef(1), Text("before"), TableBegin(), Cell(0, 0),
                                           PabDef(2, kCellLeft), PabRef(2), Text("c1"), TableEnd()};
  const std::vector<Bytes> plain_body = {PabDef(1, kBodyLeft), PabRef(1), Text("before")};
  const struct {
    const char* name;
    const std::vector<Bytes>* body;
    const char* table_options;  // with a value: a table is appended first, with these options
    std::function<std::uint16_t(NuvexRTChunk*)> call;
  } cases[] = {
      {"paragraph after a stored table", &stored_table, nullptr,
       [](NuvexRTChunk* c) { return c->AppendParagraph(nullptr, nullptr, nullptr, 0); }},
      {"paragraph after an appended table", &plain_body, "",
       [](NuvexRTChunk* c) { return c->AppendParagraph(nullptr, nullptr, nullptr, 0); }},
      {"paragraph after an appended tabbed table", &plain_body, "RowDisplay='Tabbed'",
       [](NuvexRTChunk* c) { return c->AppendParagraph(nullptr, nullptr, nullptr, 0); }},
      {"paragraph with a style after a table", &stored_table, nullptr,
       [](NuvexRTChunk* c) { return c->AppendParagraph("Justify='Center'", nullptr, nullptr, 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body(*k.body);
    if (k.table_options) {
      ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, k.table_options, nullptr), 0);
    }
    ASSERT_EQ(k.call(Chunk(item, "Everything")), 0);
    const std::vector<WalkedRecord> records = Records();
    std::size_t table_end = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == 165) table_end = i;
    ASSERT_GT(table_end, 0u);
    if (k.table_options && *k.table_options) {  // the tabbed table carries its leading table record
      EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const WalkedRecord& r) { return r.signature == 0xFFFB; }));
    }
    // The definition written after the table, and the reference that sets its paragraph.
    const WalkedRecord* definition = nullptr;
    const WalkedRecord* reference = nullptr;
    for (std::size_t i = table_end; i < records.size(); ++i) {
      if (records[i].signature == 0xFF82) definition = &records[i];
      if (records[i].signature == 0x83) reference = &records[i];
    }
    ASSERT_NE(definition, nullptr);
    ASSERT_NE(reference, nullptr);
    const _CDPABDEFEXT d = PabFromBytes(definition->data.data(), definition->data.size());
    EXPECT_EQ(d.left_margin, kBodyLeft);
    EXPECT_EQ(d.first_line_left_margin, kBodyLeft);
    EXPECT_EQ(plat::cd::LoadU16(reference->data.data() + 2), d.pab_id);
  }
}
