// Identifier texts and parsing, character-set names, the database path by replica id and the text of
// all values of an item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

// Identifiers are turned into text and back, and lookups are checked for what they answer when
// nothing matches. The first two tests work on plain values and tables alone. The last one needs a
// scratch database, because it searches for a file by replica id and reads items and ids from a
// note. Failure is seen in two ways: parsers return 0, while formatters and lookups still fill
// their output with zeros, a default or a made-up name.
TEST(Identifiers, UnidAndReplicaTextsRoundTrip) {
  plat::UNIVERSALNOTEID id{};
  id.File.Innards[0] = 2;
  id.File.Innards[1] = 1;
  id.Note.Innards[0] = 4;
  id.Note.Innards[1] = 0xABCDEF03;
  char text[kUnidTextSize];
  // Each half is written with Innards[1] first, every word as eight padded hex digits: 1, 2,
  // ABCDEF03, 4.
  EXPECT_STREQ(FormatUnidText(&id, text), "0000000100000002ABCDEF0300000004");
  plat::UNIVERSALNOTEID back{};
  ASSERT_EQ(ParseUnidText(&back, text, 0, 0, 0), 1);
  EXPECT_EQ(back, id);
  EXPECT_STREQ(FormatUnidText(nullptr, text), "00000000000000000000000000000000");

  // Lower case, JSON with "@UNID", *none*, empty, short, non-hex, and a JSON tree without the member.
  EXPECT_EQ(ParseUnidText(&back, "0000000100000002abcdef0300000004", 0, 0, 0), 1);
  EXPECT_EQ(back, id);
  back = id;
  EXPECT_EQ(ParseUnidText(&back, R"({"x":1,"@UNID":"0000000100000002ABCDEF0300000004"})", 0, 0, 1), 1);
  EXPECT_EQ(back, id);
  // The last argument permits JSON, so an object is refused here even though its "@unid" is good.
  EXPECT_EQ(ParseUnidText(&back, R"({"@unid":"0000000100000002ABCDEF0300000004"})", 0, 0, 0), 0);
  EXPECT_EQ(ParseUnidText(&back, "*none*", 0, 1, 0), 1);
  EXPECT_EQ(back, plat::UNIVERSALNOTEID{});
  EXPECT_EQ(ParseUnidText(&back, "*none*", 0, 0, 0), 0);
  // The third argument permits an empty text and the fourth permits *none*. Without its permission
  // each is an error.
  EXPECT_EQ(ParseUnidText(&back, "", 1, 0, 0), 1);
  EXPECT_EQ(ParseUnidText(&back, "", 0, 0, 0), 0);
  // One character short, then the right length with a digit that is not hex.
  EXPECT_EQ(ParseUnidText(&back, std::string(31, 'A'), 0, 0, 0), 0);
  EXPECT_EQ(ParseUnidText(&back, std::string(31, 'A') + "G", 0, 0, 0), 0);
  // No permission excuses broken JSON. An empty "@unid" member follows the same rule as an empty
  // text, and a number there is refused.
  EXPECT_EQ(ParseUnidText(&back, "{not json", 1, 1, 1), 0);
  EXPECT_EQ(ParseUnidText(&back, R"({"@unid":""})", 1, 0, 1), 1);
  EXPECT_EQ(ParseUnidText(&back, R"({"@unid":5})", 0, 0, 1), 0);

  plat::TIMEDATE rid{};
  ASSERT_EQ(ParseReplicaIdText(&rid, "85257A2B0041E7C3", 0, 0), 1);
  // The first eight digits land in Innards[1] and the last eight in Innards[0].
  EXPECT_EQ(rid.Innards[1], 0x85257A2Bu);
  EXPECT_EQ(rid.Innards[0], 0x0041E7C3u);
  EXPECT_EQ(ParseReplicaIdText(&rid, "85257A2B0041E7C3:tail", 0, 0), 1);  // the first 16 characters
  EXPECT_EQ(ParseReplicaIdText(&rid, "85257A2B0041E7C", 0, 0), 0);
  EXPECT_EQ(ParseReplicaIdText(&rid, "*NONE*", 0, 1), 1);
  EXPECT_EQ(rid, plat::TIMEDATE{});
  EXPECT_EQ(ParseReplicaIdText(nullptr, "85257A2B0041E7C3", 0, 0), 0);
}

TEST(Identifiers, CharsetTable) {
  // The -7 is the caller's own fallback, returned for names that are not recognised. Bare "1252"
  // and "windows-1252" give the same number, but "125" is no match.
  const std::pair<const char*, int> rows[] = {
      {"utf-8", 171}, {"Latin1", 32}, {"windows-1252", 82}, {"cp1251", 81}, {"1252", 82}, {"x1250", 80},
      {"xyz", -7},    {"", -7},      {"ISO-2022-JP", 3276}, {"tcvn3", 3338}, {"125", -7}, {"KS_C_5601", 3303}};
  for (const auto& [name, number] : rows) EXPECT_EQ(CharsetIdFromName(name, -7), number) << name;
  EXPECT_EQ(CharsetIdFromName(nullptr, 5), 5);
  EXPECT_STREQ(CharsetNameFromId(32, "dflt"), "ISO-8859-1");
  EXPECT_STREQ(CharsetNameFromId(256, "dflt"), "LMBCS10");
  EXPECT_STREQ(CharsetNameFromId(0, "dflt"), "dflt");
  EXPECT_STREQ(CharsetNameFromId(9999, "dflt"), "dflt");
  int named = 0;
  // Rows without a first name are not counted, so a name lost from or added to the table changes
  // the total.
  for (const auto& row : kCharsetTable) named += row.names[0] != nullptr;
  EXPECT_EQ(named, 60);
}

TEST(Identifiers, DatabasePathAndItemValues) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(nsf::DbCreate("ids.nsf", "Ids"), plat::NOERROR);
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen("ids.nsf", &db), plat::NOERROR);
  LSXLsiSession s;
  plat::TIMEDATE rid;
  ASSERT_EQ(nsf::DbReplicaIdGet(db, &rid), plat::NOERROR);
  char path[256];
  EXPECT_EQ(FindDatabasePathByReplicaId(&s, &rid, path), plat::NOERROR);
  EXPECT_STREQ(path, "ids.nsf");
  const plat::TIMEDATE none{{0x0041E7C3, 0x85257A2B}};
  EXPECT_NE(FindDatabasePathByReplicaId(&s, &none, path), plat::NOERROR);
  // Even when the search fails the path is filled, with a name built from the replica id: "__",
  // Innards[1], Innards[0] and ".nsf".
  EXPECT_STREQ(path, "__85257A2B0041E7C3.nsf");
  EXPECT_EQ(FindDatabasePathByReplicaId(nullptr, &none, path), plat::ERR_BAD_ARGUMENT_SYS);

  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Subject", "Hello"), plat::NOERROR);
  const std::string more = "World";
  // This adds a second item under the same name, which the reader below has to visit as well.
  ASSERT_EQ(nsf::ItemAppend(note, 0, "Subject", nsf::TYPE_TEXT,
                            std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size())),
            plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "Tags", {"a", "bb", "ccc"}), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetNumber(note, "N", 2.5), plat::NOERROR);
  const std::uint8_t odd[] = {1, 2, 3};
  ASSERT_EQ(nsf::ItemAppend(note, 0, "Odd", nsf::TYPE_COLLATION, odd), plat::NOERROR);

  char out[64];
  // The four strings are a prefix for each item, the separator within a list, the separator
  // between items and the text for a type that cannot be shown.
  EXPECT_EQ(GetAllItemValuesText(note, "Subject", "<", ",", "|", "?", out), plat::NOERROR);
  EXPECT_STREQ(out, "<Hello|<World");
  EXPECT_EQ(GetAllItemValuesText(note, "Tags", "", "+", "|", "?", out), plat::NOERROR);
  EXPECT_STREQ(out, "a+bb+ccc");
  EXPECT_EQ(GetAllItemValuesText(note, "N", "", ",", "|", "?", out), plat::NOERROR);
  EXPECT_STREQ(out, "2.5");
  EXPECT_EQ(GetAllItemValuesText(note, "Odd", "", ",", "|", "unknown", out), plat::NOERROR);
  EXPECT_STREQ(out, "unknown");
  // A missing item gives an empty text and success, not the substitute for unknown types.
  EXPECT_EQ(GetAllItemValuesText(note, "Missing", "", ",", "|", "?", out), plat::NOERROR);
  EXPECT_STREQ(out, "");
  // Never past the capacity: 8 bytes hold 7 characters and the NUL.
  std::vector<char> small(8, 'x');
  // The four Z bytes lie beyond the span handed over, so small[8] reveals a write past the
  // capacity.
  small.resize(12, 'Z');
  EXPECT_EQ(GetAllItemValuesText(note, "Subject", "<", ",", "|", "?", std::span(small).first(8)), plat::NOERROR);
  EXPECT_STREQ(small.data(), "<Hello|");
  EXPECT_EQ(small[8], 'Z');
  EXPECT_EQ(GetAllItemValuesText(note, "Tags", "", "+", "|", "?", std::span(small).first(5)), plat::NOERROR);
  EXPECT_LE(std::strlen(small.data()), 4u);

  char unid[kUnidTextSize];
  FormatNoteUnidText(note, unid);
  EXPECT_EQ(std::string(unid).size(), 32u);
  EXPECT_STREQ(FormatNoteUnidText(0, unid), "00000000000000000000000000000000");
  // An id that the database does not hold gives zeros, as a null note handle does.
  EXPECT_STREQ(FormatNoteIdUnidText(db, 0x7777, unid), "00000000000000000000000000000000");
  // The note is saved first so that the database can find it by its id. The universal id is then
  // read again from the open note, to be compared with the one found through the database.
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(note, &id);
  char by_id[kUnidTextSize];
  FormatNoteUnidText(note, unid);
  EXPECT_STREQ(FormatNoteIdUnidText(db, id, by_id), unid);
  nsf::NoteClose(note);
  nsf::DbClose(db);
}
