// Font tables: "$Fonts" read, faces added by name, merges with the font-face map, face lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/item/fonttable.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/rtfixture.h"

namespace {

using rtfix::Bytes;

// Builds small "$Fonts" tables, puts them on an open note and checks how a rich text item loads,
// extends, lists and merges them. The fixture's item works on the note of the database fixture, so
// a test reads the outcome in three places: the stored item, the item's loaded faces, and the
// session's face map, which pairs a source's font ids with the target's. Merges take their source
// from a second note or from the bare record bytes. The last tests make the write fail or use up
// the ids, and check that the stored table stays as it was.
Bytes FontTable(const std::vector<FontTableFace>& faces) { return BuildFontTable(faces); }

class FontTableTest : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    item_ = new NuvexRTItem(session_.get());
    item_->note_handle = note_;
    item_->state->borrowed_handles = 1;
  }
  // Expects exactly one stored value, so a second "$Fonts" item left beside the old one fails the
  // test. With none stored it returns an empty list instead of indexing into nothing.
  std::vector<FontTableFace> StoredFaces() {
    std::vector<FontTableFace> faces;
    auto values = StoredValues(kFontsItemName);
    EXPECT_EQ(values.size(), 1u);
    if (!values.empty()) ReadFontTable(values[0], &faces);
    return faces;
  }
  // Pairs are {source id, target id}. The casts keep ids above 127 from coming out negative where
  // the map's elements are signed.
  std::vector<std::pair<int, int>> FaceMap() {
    std::vector<std::pair<int, int>> map;
    const globalvariables_info* g = session_->globals;
    for (int i = 0; i < g->face_map_count; ++i) {
      map.emplace_back(static_cast<std::uint8_t>(g->face_map_from[i]), static_cast<std::uint8_t>(g->face_map_to[i]));
    }
    return map;
  }
  NuvexRTItem* item_ = nullptr;
};

TEST_F(FontTableTest, AddFacesByName) {
  // Generic families answer with built-in ids. The 0 for "serif" is a real id, though a failed add
  // also returns 0 in the later tests.
  EXPECT_EQ(item_->AddToFontTable("monospace", 0), 4);
  EXPECT_EQ(item_->AddToFontTable("sans-serif", 0), 1);
  EXPECT_EQ(item_->AddToFontTable("serif", 0), 0);
  EXPECT_TRUE(StoredValues(kFontsItemName).empty());  // generic families leave the note alone

  // Added faces are numbered from 5, and a name differing only in case gets the id already given.
  EXPECT_EQ(item_->AddToFontTable("Tahoma", 0), 5);
  EXPECT_EQ(item_->AddToFontTable("TAHOMA", 0), 5);
  EXPECT_EQ(item_->AddToFontTable("arial;", 0x20), 6);  // filtered, and spelt as the known face
  const std::string forty(40, 'q');
  EXPECT_EQ(item_->AddToFontTable(forty.c_str(), 0), 7);
  const auto faces = StoredFaces();
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0].name, "Tahoma");
  EXPECT_EQ(faces[1].name, "Arial");
  EXPECT_EQ(faces[1].family, 0x20);
  // Names are cut to 31 characters, which with the terminator fill the 32-byte buffers passed to
  // FindFaceByID.
  EXPECT_EQ(faces[2].name, std::string(31, 'q'));
  // Eight built-in entries come before the stored faces in the loaded table.
  EXPECT_EQ(item_->state->face_count, 8 + 3);
  char name[32];
  ASSERT_EQ(item_->FindFaceByID(6, name), 1);
  EXPECT_STREQ(name, "Arial");
  ASSERT_EQ(item_->FindFaceByID(4, name), 1);
  EXPECT_STREQ(name, "Default Monospace");
  EXPECT_EQ(item_->FindFaceByID(99, name), 0);
}

TEST_F(FontTableTest, InitialTableAndLists) {
  AppendItem(kFontsItemName, FontTable({{5, 0x20, "Verdana"}, {6, 0x10, "Wingdings"}, {7, 0x30, "Courier New"}}));
  ASSERT_EQ(item_->InitialFontTable(), 0);
  EXPECT_EQ(item_->state->face_count, 11);
  std::string list;
  item_->ListFontFaces(&list);
  EXPECT_EQ(list,
            "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,Default User Interface,COURIER,"
            "Roman,Swiss,Verdana,Wingdings,Courier New");
  std::string rtf;
  std::uint16_t wingdings = 0;
  item_->ListFontFacesAsRTF(&rtf, &wingdings);
  // The table has its own Wingdings, so its id 6 is reported and no extra entry is written.
  EXPECT_EQ(wingdings, 6);
  EXPECT_EQ(rtf,
            "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
            "{\\f5\\fswiss \\fcharset0 \nVerdana;}{\\f6\\fnil\\fcharset2 \nWingdings;}"
            "{\\f7\\fmodern \\fcharset0 \nCourier New;}}");
}

TEST_F(FontTableTest, RtfWithoutWingdingsAndNotComposite) {
  AppendItem(kFontsItemName, FontTable({{5, 0, "Verdana"}}));
  ASSERT_EQ(item_->InitialFontTable(), 0);
  std::string rtf;
  std::uint16_t wingdings = 0;
  item_->ListFontFacesAsRTF(&rtf, &wingdings);
  // Without a stored Wingdings the RTF list gains one at 3, a number neither the three fixed
  // entries nor Verdana at 5 uses.
  EXPECT_EQ(wingdings, 3);
  EXPECT_NE(rtf.find("{\\f3\\fnil\\fcharset2 \nWingdings;}{\\f5\\fnil \\fcharset0 \nVerdana;}}"), std::string::npos);

  ASSERT_EQ(plat::nsf::ItemDelete(note_, kFontsItemName), 0);
  AppendItem(kFontsItemName, Bytes{'x'}, plat::nsf::TYPE_TEXT);
  EXPECT_EQ(item_->InitialFontTable(), plat::ERR_BAD_ARGUMENT_SYS);
  ASSERT_EQ(plat::nsf::ItemDelete(note_, kFontsItemName), 0);
  // A missing item is no error, unlike one of the wrong type: the loaded faces go back to the
  // eight built-in ones.
  EXPECT_EQ(item_->InitialFontTable(), 0);
  EXPECT_EQ(item_->state->face_count, 8);
}

// Owns a note that is never saved, since merges read it through its open handle. It must therefore
// outlive the merge call. The constructor uses EXPECT because gtest's ASSERT macros return, which
// a constructor does not allow.
class SourceNote {
 public:
  SourceNote(plat::nsf::DBHANDLE db, const Bytes& fonts) {
    EXPECT_EQ(plat::nsf::NoteCreate(db, &note_), 0);
    EXPECT_EQ(plat::nsf::ItemAppend(note_, 0, kFontsItemName, plat::nsf::TYPE_COMPOSITE, fonts), 0);
  }
  ~SourceNote() { plat::nsf::NoteClose(note_); }
  std::uint32_t handle() const { return note_; }

 private:
  plat::nsf::NOTEHANDLE note_ = 0;
};

TEST_F(FontTableTest, MergesFillTheFaceMap) {
  // Same names at the same places under the same ids: no translation. Under other ids the map
  // translates them (text copied from there names 9 and 10, which the target does not hold), and the
  // table stays as it is.
  AppendItem(kFontsItemName, FontTable({{5, 0, "B"}, {6, 0, "C"}}));
  {
    SourceNote equal(db_, FontTable({{5, 0, "B"}, {6, 0, "c"}}));
    ASSERT_EQ(item_->MergeFontTables(equal.handle()), 0);
    // "c" matches "C", so the names compare without regard to case and no id needs translating.
    EXPECT_TRUE(FaceMap().empty());
    SourceNote same(db_, FontTable({{9, 0, "B"}, {10, 0, "C"}}));
    ASSERT_EQ(item_->MergeFontTables(same.handle()), 0);
    EXPECT_EQ(FaceMap(), (std::vector<std::pair<int, int>>{{9, 5}, {10, 6}}));
    EXPECT_EQ(StoredFaces().size(), 2u);
    const Bytes record = FontTable({{9, 0, "B"}, {10, 0, "C"}});
    ASSERT_EQ(item_->MergeWithCDFONTTABLE(record.data(), 0, static_cast<std::uint32_t>(record.size())), 0);
    // Merging the same faces again from the record leaves two pairs, not four.
    EXPECT_EQ(FaceMap(), (std::vector<std::pair<int, int>>{{9, 5}, {10, 6}}));
  }

  // The example: A (5) and B (6) into a table holding only B (5).
  ASSERT_EQ(plat::nsf::ItemDelete(note_, kFontsItemName), 0);
  AppendItem(kFontsItemName, FontTable({{5, 0, "B"}}));
  SourceNote source(db_, FontTable({{5, 0x20, "A"}, {6, 0, "b"}}));
  ASSERT_EQ(item_->MergeFontTables(source.handle()), 0);
  // A's id 5 is taken by B, so A is added as 6, while "b" at 6 matches B at 5. The ids swap, so
  // each must be translated once from its original value: applying 5 to 6 and then 6 to 5 would
  // undo the first. The pairs of the earlier merges are gone.
  EXPECT_EQ(FaceMap(), (std::vector<std::pair<int, int>>{{5, 6}, {6, 5}}));
  const auto faces = StoredFaces();
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[1].id, 6);
  EXPECT_EQ(faces[1].name, "A");
  EXPECT_EQ(faces[1].family, 0x20);
  char name[32];
  ASSERT_EQ(item_->FindFaceByID(6, name), 1);
  EXPECT_STREQ(name, "A");
}

TEST_F(FontTableTest, MergeIntoNoteWithoutTableCopiesIt) {
  SourceNote source(db_, FontTable({{5, 0, "Verdana"}}));
  ASSERT_EQ(item_->MergeFontTables(source.handle()), 0);
  ASSERT_EQ(StoredFaces().size(), 1u);
  char name[32];
  ASSERT_EQ(item_->FindFaceByID(5, name), 1);  // the face table follows the copied table
  EXPECT_STREQ(name, "Verdana");
}

// Fails without setting the output id.
plat::STATUS FailingAppend(std::uint32_t, std::uint16_t, std::span<const std::uint8_t>, std::uint32_t*) {
  return plat::ERR_NSF_VALUE_TOO_LARGE;
}

TEST_F(FontTableTest, FailedWriteBackKeepsTheOldTable) {
  AppendItem(kFontsItemName, FontTable({{5, 0, "B"}}));
  ASSERT_EQ(item_->InitialFontTable(), 0);
  SourceNote source(db_, FontTable({{5, 0, "A"}}));
  const Bytes record = FontTable({{5, 0, "A"}});
  // The replacement stays in force until it is put back below. The checks in between are EXPECTs,
  // so a failing one does not leave the test early and skip the restore.
  FontsAppendFn previous = SetFontsAppendForTesting(FailingAppend);
  EXPECT_EQ(item_->MergeFontTables(source.handle()), plat::ERR_NSF_VALUE_TOO_LARGE);
  EXPECT_TRUE(FaceMap().empty());
  EXPECT_EQ(item_->MergeWithCDFONTTABLE(record.data(), 0, static_cast<std::uint32_t>(record.size())),
            plat::ERR_NSF_VALUE_TOO_LARGE);
  EXPECT_EQ(item_->AddToFontTable("Verdana", 0), 0);
  SetFontsAppendForTesting(previous);
  const auto faces = StoredFaces();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].name, "B");
  // Eight built-in faces plus B: the loaded table must not keep a face whose write failed, so id 6
  // is not found either.
  EXPECT_EQ(item_->state->face_count, 9);
  char name[32];
  EXPECT_EQ(item_->FindFaceByID(6, name), 0);
}

TEST_F(FontTableTest, FaceIdsRunningOutAreRefused) {
  std::vector<FontTableFace> full;
  // Fills all 250 ids from 5 to 254. A new name is then refused by both ways of adding, so 255 is
  // not handed out.
  for (int id = 5; id <= 254; ++id) full.push_back({static_cast<std::uint8_t>(id), 0, "F" + std::to_string(id)});
  AppendItem(kFontsItemName, FontTable(full));
  SourceNote source(db_, FontTable({{5, 0, "New face"}}));
  EXPECT_NE(item_->MergeFontTables(source.handle()), 0);
  EXPECT_EQ(item_->AddToFontTable("Another", 0), 0);
  EXPECT_EQ(StoredFaces().size(), full.size());
}

}  // namespace
