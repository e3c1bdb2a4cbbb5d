// The append engine, the record copier and appended rows, through a small harness that plays the
// alteration engine's part: start an output segment, fill the context, call the entry, close the segment,
// make the output the item's body, commit, reopen the note and reload the field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/copier.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/rtfixture.h"
#include "richtext/records/writeback.h"
#include "session/pool.h"

namespace nsf = plat::nsf;
using plat::cd::LoadU16;
using plat::cd::StoreU16;
using rtfix::Bytes;

namespace {

Bytes Pab(std::uint16_t id, std::uint16_t left = 1440) {
  _CDPABDEFEXT d = DefaultPabDefinition(id);
  d.left_margin = d.first_line_left_margin = left;
  Bytes r(PABDEF_BASE_LENGTH);
  std::memcpy(r.data(), &d, r.size());
  return r;
}
Bytes Ref(std::uint16_t id) { return Bytes{0x83, 4, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}; }
Bytes Text(const std::string& text, std::uint8_t face = 1) {
  Bytes r = rtfix::TextRecord(text);
  r[4] = face;
  return r;
}
Bytes TableBegin() {
  Bytes r(14, 0);
  r[0] = SIG_CD_TABLEBEGIN;
  r[1] = 14;
  return r;
}
Bytes Cell(std::uint8_t row, std::uint8_t column, std::uint8_t span = 1) {
  Bytes r(18, 0);
  r[0] = SIG_CD_TABLECELL;
  r[1] = 18;
  r[2] = row;
  r[3] = column;
  r[14] = span;
  return r;
}
Bytes TableEnd() { return Bytes{SIG_CD_TABLEEND, 4, 0, 0}; }

std::uint16_t SignatureOf(const std::uint8_t* r) {
  const std::uint16_t word = LoadU16(r);
  return (word >> 8) == 0xFF || (word >> 8) == 0 ? word : r[0];
}

class AppendTest : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    ASSERT_EQ(nsf::NoteCreate(db_, &source_), plat::NOERROR);
    SetWriterFixup(0);
  }
  void TearDown() override {
    if (source_) nsf::NoteClose(source_);
    RichTextDb::TearDown();
  }
  // Connects the target item, loads its body and prepares the context for the operation.
  void Begin(AlterOp op, const std::vector<Bytes>& target_records = {}) {
    // An empty target field is one without records (a blank field would bring its own three).
    AppendItem("Body", rtfix::Records(target_records));
    item_ = new NuvexRTItem(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 1), plat::NOERROR);
    chunk_ = item_->default_chunk;
    plat::STATUS status = 0;
    item_->state->loaded_body = LoadItemRecords(item_, 0, nullptr, 0, "Body", &status);
    c_ = std::make_unique<AlterContext>();
    c_->session = session_.get();
    c_->out.session = session_.get();
    c_->out.target_item = item_;
    c_->item = item_;
    c_->chunk = chunk_;
    c_->op = op;
    c_->copy_through = 1;
    c_->db = db_;
    c_->note = note_;
    ASSERT_EQ(StartOutputSegment(&c_->out), 0);
    // The target's own records come first (an append at the end of the item).
    for (cdrecord_info* n = item_->state->loaded_body ? item_->state->loaded_body->first_record : nullptr; n; n = n->next)
      ASSERT_EQ(AppendCDRecord(n->data, n->signature, static_cast<std::uint16_t>(n->record_length), &c_->out), 0);
  }
  void SourceBody(const std::vector<Bytes>& records, const char* name = "Body") {
    ASSERT_EQ(nsf::ItemAppend(source_, 0, name, nsf::TYPE_COMPOSITE, rtfix::Records(records)), plat::NOERROR);
    globalvariables_info* g = session_->globals;
    g->append_source_db = db_;
    g->append_source_note = source_;
    g->append_source_item = name;
  }
  // The records written so far.
  std::vector<Bytes> Output() const {
    std::vector<Bytes> out;
    for (const cdrecord_info* n = item_->state->output_body ? item_->state->output_body->first_record : nullptr; n;
         n = n->next)
      out.emplace_back(n->data, n->data + n->record_length);
    return out;
  }
  // Close, make the output the item's body, commit, save, reopen, reload: the stored records.
  std::vector<Bytes> CommitAndReload() {
    EXPECT_EQ(CloseOutputSegment(&c_->out), 0);
    rtitem_state_info* st = item_->state;
    FreeRecordBody(session_.get(), st->loaded_body);
    PoolFree(session_.get(), __LINE__, "test", st->loaded_body);
    st->loaded_body = st->output_body;
    st->output_body = nullptr;
    item_->CacheRecords = 1;  // the save commits the cached body
    EXPECT_EQ(item_->Save(), 0);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note_, &id);
    nsf::NOTEHANDLE reopened = 0;
    EXPECT_EQ(nsf::NoteOpen(db_, id, 0, &reopened), plat::NOERROR);
    std::vector<Bytes> records;
    for (const Bytes& v : [&] {
           std::vector<Bytes> values;
           nsf::ItemRef ref;
           for (plat::STATUS st2 = nsf::ItemFind(reopened, "Body", &ref); st2 == plat::NOERROR;
                st2 = nsf::ItemFindNext(reopened, ref.id, "Body", &ref)) {
             std::span<const std::uint8_t> v2;
             nsf::ItemValue(reopened, ref.id, &v2);
             values.emplace_back(v2.begin() + 2, v2.end());
           }
           return values;
         }()) {
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t, std::uint32_t length) {
        records.emplace_back(r, r + length);
        return plat::STATUS{0};
      });
    }
    nsf::NoteClose(reopened);
    return records;
  }
  static std::vector<std::uint16_t> Ids(const std::vector<Bytes>& records, std::uint16_t sig) {
    std::vector<std::uint16_t> ids;
    for (const Bytes& r : records) {
      if (SignatureOf(r.data()) != sig) continue;
      ids.push_back(LoadU16(r.data() + (sig == SIG_CD_PABDEFINITION ? 4 : 2)));
    }
    return ids;
  }

  nsf::NOTEHANDLE source_ = 0;
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
  std::unique_ptr<AlterContext> c_;
};

TEST_F(AppendTest, ParagraphIdsMatchTheTargetOrMoveByTheShift) {
  Begin(ALTER_APPEND_RTITEM, {Pab(7), Ref(7), Text("target")});
  // Definition 3 equals the target's 7; definition 2 has its own margins.
  SourceBody({Pab(3), Ref(3), Text("three"), Pab(2, 2000), Ref(2), Text("two"), Ref(3)});
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 12), 0);
  EXPECT_EQ(c_->pab_id_shift, 13);
  const std::vector<Bytes> stored = CommitAndReload();
  EXPECT_EQ(Ids(stored, SIG_CD_PABDEFINITION), (std::vector<std::uint16_t>{7, 7, 15}));
  EXPECT_EQ(Ids(stored, SIG_CD_PABREFERENCE), (std::vector<std::uint16_t>{7, 7, 15, 7}));
  // A source opening with a definition gets a paragraph record in front of it.
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(stored[3][0], SIG_CD_PARAGRAPH);
}

TEST_F(AppendTest, ZeroBaseKeepsIdsAndTextSourceGetsNoParagraph) {
  Begin(ALTER_APPEND_RTITEM);
  SourceBody({Text("first"), Pab(2, 2000), Ref(2)});
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(c_->pab_id_shift, 0);
  const std::vector<Bytes> out = Output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(LoadU16(out[0].data()), SIG_CD_TEXT);
  EXPECT_EQ(Ids(out, SIG_CD_PABREFERENCE), (std::vector<std::uint16_t>{2}));
}

TEST_F(AppendTest, RangeFontsAndTheirTable) {
  Begin(ALTER_APPEND_RTITEM);
  c_->range_first = 20;
  c_->range_last = 40;
  const Bytes text = Text("x", 6);
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(CopySourceRecords(text.data(), SIG_CD_TEXT, text.size(), c_.get()), 0);
  EXPECT_TRUE(Output().empty());
  for (int i = 20; i <= 40; ++i) CopySourceRecords(text.data(), SIG_CD_TEXT, text.size(), c_.get());
  EXPECT_EQ(CopySourceRecords(text.data(), SIG_CD_TEXT, text.size(), c_.get()), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(Output().size(), 21u);

  // Faces: 3 is never mapped, 6 -> 9 is; the source record stays as it was.
  c_->range_first = c_->range_last = 0;
  globalvariables_info* g = session_->globals;
  g->face_map_count = 2;
  g->face_map_from[0] = 3, g->face_map_to[0] = 9;
  g->face_map_from[1] = 6, g->face_map_to[1] = 9;
  Bytes keyword = rtfix::WordRecord(0xFF8F, 12, 0);
  keyword[4] = 6;
  const Bytes face3 = Text("t", 3);
  const std::size_t before = Output().size();
  ASSERT_EQ(CopySourceRecords(keyword.data(), 0xFF8F, keyword.size(), c_.get()), 0);
  ASSERT_EQ(CopySourceRecords(face3.data(), SIG_CD_TEXT, face3.size(), c_.get()), 0);
  const std::vector<Bytes> out = Output();
  ASSERT_EQ(out.size(), before + 2);
  EXPECT_EQ(out[before][4], 9);
  EXPECT_EQ(keyword[4], 6);
  EXPECT_EQ(out[before + 1][4], 3);

  struct Case {
    std::uint16_t sig;
    std::uint32_t length;
    int offset;
  } cases[] = {{0xFF85, 12, 4}, {0xFF76, 12, 7}, {0xFFAC, 12, 8}, {0xB8, 14, 10}, {0xFFAB, 16, 12},
               {0xFFEA, 18, 14}, {0xFF8A, 22, 18}, {0xFF8E, 41, 37}, {0xA6, 48, 44}, {0xFF5C, 52, 48}};
  for (const Case& k : cases) {
    Bytes r(k.length, 0);
    r[k.offset] = 0x42;
    EXPECT_EQ(GetRecordFontId(k.sig, r.data(), k.length), 0x42u) << k.sig;
    EXPECT_EQ(GetRecordFontId(k.sig, r.data(), static_cast<std::uint32_t>(k.offset) + 3), 0u) << "short " << k.sig;
  }
  EXPECT_EQ(GetRecordFontId(0xFF82, keyword.data(), keyword.size()), 0u);
}

TEST_F(AppendTest, CdFileShiftAndFaces) {
  Begin(ALTER_APPEND_IMPORT_FILE);
  session_->globals->paragraph_id_base = 12;
  globalvariables_info* g = session_->globals;
  const std::string path = std::string(std::getenv("NOTES_INI")).substr(0, std::string(std::getenv("NOTES_INI")).rfind('/')) + "/import.cd";
  {
    Bytes file{1, 0};  // type word
    Bytes body = rtfix::Records({Pab(1), Ref(1), Text("a", 3), Text("b", 7)});
    file.insert(file.end(), body.begin(), body.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  }
  g->face_map_count = 2;
  g->face_map_from[0] = 3, g->face_map_to[0] = 9;
  g->face_map_from[1] = 7, g->face_map_to[1] = static_cast<char>(210);
  ASSERT_EQ(AppendCDFile(path.c_str(), c_.get()), 0);
  const std::vector<Bytes> out = Output();
  EXPECT_EQ(Ids(out, SIG_CD_PABDEFINITION), (std::vector<std::uint16_t>{138}));
  EXPECT_EQ(Ids(out, SIG_CD_PABREFERENCE), (std::vector<std::uint16_t>{138}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2][4], 3);
  EXPECT_EQ(out[3][4], 7);
  EXPECT_NE(AppendCDFile((path + ".missing").c_str(), c_.get()), 0);
  EXPECT_EQ(chunk_->last_program_code, plat::PC_FILE_UNREADABLE);
}

TEST_F(AppendTest, NestedTablesStopAtDepthNine) {
  Begin(ALTER_APPEND_RTITEM);
  c_->out.raw_mode = 1;
  std::vector<Bytes> source;
  for (int i = 0; i < 10; ++i) {
    source.push_back(TableBegin());
    source.push_back(Cell(0, 0));
  }
  source.push_back(Text("deep"));
  SourceBody(source);
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(c_->out.table_depth, 9);
}

TEST_F(AppendTest, SelfAppendMissingSourcesAndDesignLookups) {
  Begin(ALTER_APPEND_RTITEM, {Text("self")});
  rtbody_info* loaded = item_->state->loaded_body;
  globalvariables_info* g = session_->globals;
  g->append_source_db = db_;
  g->append_source_note = note_;
  g->append_source_item = "BODY";
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(item_->state->loaded_body, loaded);
  ASSERT_EQ(Output().size(), 2u);  // the target's record and its copy
  // A source item that does not exist carries nothing.
  g->append_source_note = source_;
  g->append_source_item = "Nothing";
  EXPECT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(Output().size(), 2u);
  // Design sources need a chunk, and a design element that exists.
  c_->op = ALTER_APPEND_RESOURCE;
  EXPECT_EQ(AppendSourceRichText(nullptr, c_.get(), 0), plat::ERR_NOT_FOUND);
  c_->data_text = "nothing.gif";
  EXPECT_NE(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_NE(chunk_->last_notes_status, 0);
}

TEST_F(AppendTest, DamagedSourceReportsItsStatus) {
  Begin(ALTER_APPEND_RTITEM);
  Bytes bad = rtfix::Records({Text("ok")});
  bad.push_back(0xFF);  // a record header cut short
  bad.push_back(0xFF);
  bad.push_back(0x40);
  SourceBody({});
  ASSERT_EQ(nsf::ItemAppend(source_, 0, "Damaged", nsf::TYPE_COMPOSITE, bad), plat::NOERROR);
  session_->globals->append_source_item = "Damaged";
  EXPECT_NE(AppendSourceRichText(chunk_, c_.get(), 0), 0);
}

TEST_F(AppendTest, LinksAttachmentsObjectsAndFields) {
  Begin(ALTER_APPEND_RTITEM);
  // Source: a "$Links" table, an attachment with its file hotspot, an OLE object, a field.
  Bytes links{1, 0};
  links.insert(links.end(), kNoteLinkSize, 0x77);
  ASSERT_EQ(nsf::ItemAppend(source_, 0, "$Links", 7, links), plat::NOERROR);
  Bytes content(5000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(nsf::AttachBuffer(source_, content, "a.txt", 1), plat::NOERROR);
  ASSERT_EQ(nsf::AttachBuffer(source_, Bytes(300, 0x33), "obj.bin", 0), plat::NOERROR);
  Bytes ole_info(kOleObjectInfoFixed, 0);
  ole_info[0] = 7;  // name length
  ole_info[22] = 5;  // flags
  const std::string ole_name = "obj.bin";
  ole_info.insert(ole_info.end(), ole_name.begin(), ole_name.end());
  ASSERT_EQ(nsf::ItemAppend(source_, 0, "$OLEOBJINFO", kTypeOleObjectInfo, ole_info), plat::NOERROR);

  Bytes link = rtfix::WordRecord(0xFF91, 22, 0);  // index 0 and a 4-byte comment
  std::memcpy(link.data() + 18, "note", 4);
  Bytes hotspot = rtfix::WordRecord(SIG_CD_HOTSPOTBEGIN, 18, 0);
  StoreU16(hotspot.data() + 4, 4);
  std::memcpy(hotspot.data() + 12, "a.txt", 6);
  Bytes ole = rtfix::WordRecord(0xFFA7, 26, 0);
  StoreU16(ole.data() + 12, 7);
  std::memcpy(ole.data() + 18, "obj.bin", 7);
  Bytes field = rtfix::WordRecord(0xFF8A, 40, 0);
  const Bytes field_begin{SIG_CD_BEGIN, 6, 0, 0, 0x8A, 0xFF}, field_end{SIG_CD_END, 6, 0, 0, 0x8A, 0xFF};
  SourceBody({Text("a"), link, hotspot, ole, field_begin, field, rtfix::WordRecord(0xFF7A, 8, 1), field_end,
              Text("after")});
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);

  const std::vector<Bytes> out = Output();
  std::vector<std::uint16_t> sigs;
  for (const Bytes& r : out) sigs.push_back(SignatureOf(r.data()));
  // The field's group is written by the field writer between the copied begin and end records.
  EXPECT_EQ(sigs, (std::vector<std::uint16_t>{SIG_CD_TEXT, 0xFF92, SIG_CD_HOTSPOTBEGIN, 0xFFA7, SIG_CD_BEGIN,
                                              0xFF8A, 0xFF7A, SIG_CD_END, SIG_CD_TEXT}));
  ASSERT_EQ(out[1].size(), 60u);  // 56 + the comment
  EXPECT_EQ(out[1][4], 0x77);
  EXPECT_EQ(std::string(out[1].begin() + 56, out[1].end()), "note");
  EXPECT_EQ(out[5], field);
  EXPECT_EQ(out[6].size(), 8u);

  // The carried files equal their sources, compared by cmp.
  ASSERT_EQ(nsf::NoteUpdate(note_, 0), plat::NOERROR);
  const std::string dir = std::string(std::getenv("NOTES_INI")).substr(0, std::string(std::getenv("NOTES_INI")).rfind('/'));
  for (const char* name : {"a.txt", "obj.bin"}) {
    nsf::AttachmentInfo from, to;
    ASSERT_EQ(nsf::AttachmentFind(source_, name, &from), plat::NOERROR) << name;
    ASSERT_EQ(nsf::AttachmentFind(note_, name, &to), plat::NOERROR) << name;
    const std::string a = dir + "/src_" + name, b = dir + "/dst_" + name;
    ASSERT_EQ(nsf::AttachmentExtractToHostFile(source_, from.item, a), plat::NOERROR);
    ASSERT_EQ(nsf::AttachmentExtractToHostFile(note_, to.item, b), plat::NOERROR);
    EXPECT_EQ(std::system(("cmp -s '" + a + "' '" + b + "'").c_str()), 0) << name;
  }
  EXPECT_TRUE(nsf::ItemIsPresent(note_, "$OLEOBJINFO"));
}

TEST_F(AppendTest, CarriedFileMeetsOneOfItsNameInTheTarget) {
  // The carried hotspot names its file, so the file keeps its name in the target: the same bytes there
  // serve as they are; other bytes under that name refuse the carry and stay as they were.
  Begin(ALTER_APPEND_RTITEM);
  const Bytes content(3000, 0x41), other(3000, 0x42);
  ASSERT_EQ(nsf::AttachBuffer(source_, content, "a.txt", 1), plat::NOERROR);
  Bytes hotspot = rtfix::WordRecord(SIG_CD_HOTSPOTBEGIN, 18, 0);
  StoreU16(hotspot.data() + 4, 4);
  std::memcpy(hotspot.data() + 12, "a.txt", 6);
  const Bytes hotspot_end{SIG_CD_HOTSPOTEND, 2};
  SourceBody({Text("a"), hotspot, Text("file"), hotspot_end, Text("after")});
  auto files = [&] {
    std::vector<nsf::AttachmentInfo> list;
    EXPECT_EQ(nsf::AttachmentList(note_, &list), plat::NOERROR);
    return list;
  };

  ASSERT_EQ(nsf::AttachBuffer(note_, content, "A.TXT", 0), plat::NOERROR);
  EXPECT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(files().size(), 1u);

  ASSERT_EQ(nsf::AttachmentDetach(note_, files()[0].item), plat::NOERROR);
  ASSERT_EQ(nsf::AttachBuffer(note_, other, "a.txt", 0), plat::NOERROR);
  EXPECT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), plat::ERR_NSF_ATTACHMENT_CONFLICT);
  const auto list = files();
  ASSERT_EQ(list.size(), 1u);
  Bytes back;
  ASSERT_EQ(nsf::AttachmentRead(note_, list[0].item, &back), plat::NOERROR);
  EXPECT_EQ(back, other);
}

TEST_F(AppendTest, LinkWithoutTableIsLeftOut) {
  Begin(ALTER_APPEND_RTITEM);
  SourceBody({Text("a"), rtfix::WordRecord(0xFF91, 18, 0), Text("b")});
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  EXPECT_EQ(Output().size(), 2u);
}

TEST_F(AppendTest, AppendRowCellsFromOptionTexts) {
  const std::string label(128, 'L');
  Begin(ALTER_APPEND_ROW, {TableBegin(), Cell(0, 0), rtfix::Paragraph(), Ref(1), Text("old0"), Cell(0, 1),
                           rtfix::Paragraph(), Ref(1), Text("old1"), Cell(0, 2), rtfix::Paragraph(), Ref(1),
                           Text("old2", 5), TableEnd()});
  c_->out.raw_mode = 1;
  c_->range_first = 2;  // the row: cells and their records
  c_->range_last = 13;
  globalvariables_info* g = session_->globals;
  std::string slot0 = "Text=Hello TextFont=RED RowHeight=0.5 TabLabel=" + label;
  std::string slot1 = "plain words";
  std::string slot2 = "RowHeight=0.5 TextFont=RED";  // no row height outside column 0, no font without Text=
  g->cell_options[0] = slot0.data();
  g->cell_options[1] = slot1.data();
  g->cell_options[2] = slot2.data();
  const std::size_t before = Output().size();
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), 0);
  g->cell_options[0] = g->cell_options[1] = g->cell_options[2] = nullptr;
  std::vector<Bytes> out = Output();
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<std::uint16_t> sigs;
  for (const Bytes& r : out) sigs.push_back(SignatureOf(r.data()));
  EXPECT_EQ(sigs, (std::vector<std::uint16_t>{SIG_CD_TABLECELL, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                              SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END, 0xE2,
                                              SIG_CD_TABLELABEL, SIG_CD_TABLECELL, SIG_CD_PARAGRAPH,
                                              SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_TABLECELL,
                                              SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  EXPECT_EQ(std::string(out[5].begin() + 8, out[5].end()), "Hello");
  EXPECT_EQ(LoadU16(out[8].data() + 2), 720);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[9].data()) + 4), std::string(127, 'L'));
  EXPECT_EQ(LoadU16(out[9].data() + 138), 2);
  EXPECT_EQ(std::string(out[14].begin() + 8, out[14].end()), "plain words");
  // Column 2: no row height, no colour bracket, and an empty cell text (the writer keeps one empty run).
  EXPECT_EQ(out[18].size(), 8u);
}

TEST_F(AppendTest, AppendRowRefusesSpanningCells) {
  Begin(ALTER_APPEND_ROW, {TableBegin(), Cell(0, 0, 2), rtfix::Paragraph(), Text("x"), TableEnd()});
  c_->out.raw_mode = 1;
  c_->range_first = 2;
  c_->range_last = 4;
  EXPECT_EQ(AppendSourceRichText(chunk_, c_.get(), 0), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(c_->out.program_code, 20017);
}

}  // namespace

namespace {

TEST_F(AppendTest, SourceOpeningWithAReferenceGetsTheTemplate) {
  Begin(ALTER_APPEND_RTITEM);
  SourceBody({Ref(4), Text("t")});
  ASSERT_EQ(AppendSourceRichText(chunk_, c_.get(), 12), 0);
  const std::vector<Bytes> out = Output();
  ASSERT_EQ(out.size(), 4u);  // paragraph, the template as definition 4, the reference, the text
  EXPECT_EQ(out[0][0], SIG_CD_PARAGRAPH);
  EXPECT_EQ(Ids(out, SIG_CD_PABDEFINITION), (std::vector<std::uint16_t>{4}));
  EXPECT_EQ(LoadU16(out[1].data() + 14), 1440);  // the default template's left margin
  EXPECT_EQ(Ids(out, SIG_CD_PABREFERENCE), (std::vector<std::uint16_t>{4}));
}

}  // namespace
