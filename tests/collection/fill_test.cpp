// The collection object, its database slots and its fills against real databases: views and keys,
// response threads, full-text queries, formulas, single documents, ID tables, stored links, late-bound
// entries, the limits and the numeric properties.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "collection_fixture.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/design.h"
#include "platform/view/collection.h"

namespace colltest {
namespace {

using plat::NOERROR;

std::vector<std::string> Slice(const std::vector<std::string>& v, std::size_t from, std::size_t n) {
  return std::vector<std::string>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

TEST_F(CollectionTest, NewCollectionAndNumericProperties) {
  NuvexCollection c(session_.get());
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.first_entry, nullptr);
  EXPECT_EQ(c.max_to_add, kCollectionNoLimit);
  EXPECT_EQ(c.max_docs, kCollectionNoLimit);
  EXPECT_EQ(c.ExistsInCollection(plat::UNIVERSALNOTEID{}), nullptr);
  EXPECT_EQ(session_->live_collections, &c);

  const auto docs = SaveNumbered(0, 3);
  EXPECT_EQ(c.AddByFormula("", kNames[0], "", ""), 3u);
  EXPECT_EQ(c.GetPropertyNumber("Count"), 3.0);
  EXPECT_EQ(c.GetPropertyNumber("maxdocs"), 4294967295.0);
  struct Row {
    const char* name;
    double value;
    std::uint16_t status;
    double after;
  };
  const Row rows[] = {
      {"MaxToAdd", 5, 0, 5},
      {"SkipInitial", 2, 0, 2},
      {"MaxDocs", 4294967295.0, 0, 4294967295.0},
      {"MaxDocs", 7, 0, 7},
      {"MaxDocs", 4294967296.0, 1028, 7},
      {"MaxToAdd", -1, 1028, 5},
      {"MaxToAdd", 2.5, 1028, 5},
      {"MaxToAdd", std::numeric_limits<double>::quiet_NaN(), 1028, 5},
      {"Count", 10, 1028, 3},
      {"EntriesProcessed", 10, 1028, 0},
      {"Colour", 1, 1028, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(c.SetPropertyNumber(r.name, r.value), r.status) << r.name << " " << r.value;
    EXPECT_EQ(c.GetPropertyNumber(r.name), r.after) << r.name;
  }
  EXPECT_EQ(c.max_to_add, 5u);
  EXPECT_EQ(c.skip_initial, 2u);
  EXPECT_EQ(c.count, 3u);
}

TEST_F(CollectionTest, ViewsKeysAndLimits) {
  const auto docs = SaveNumbered(0, 25);
  SubjectView(0, "By subject");
  {
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", ""), 25u);
    EXPECT_EQ(Walk(c), Texts(docs));
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", ""), 0u);  // all present already
    EXPECT_EQ(c.count, 25u);
    EXPECT_NE(c.db_handles[0], 0u);  // kept by the fill that added
  }
  {
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "doc 00007", ""), 1u);  // key without regard to case
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "No such key", ""), 0u);
    EXPECT_EQ(c.last_error, 0);
    EXPECT_EQ(Walk(c), std::vector<std::string>{docs[6].Text()});
  }
  {
    // MaxToAdd=10 on 25, twice: the limit stays for the second fill.
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", "MaxToAdd=10"), 10u);
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", ""), 10u);
    EXPECT_EQ(c.count, 20u);
    EXPECT_EQ(Walk(c), Slice(Texts(docs), 0, 20));
  }
  {
    // SkipInitial=3 passes over three documents in this and every later fill.
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", "SkipInitial=3 MaxToAdd=4"), 4u);
    EXPECT_EQ(Walk(c), Slice(Texts(docs), 3, 4));
    EXPECT_EQ(c.AddByFormula("", kNames[0], "SELECT Form = \"Memo\"", "MaxToAdd=100"), 25u - 4u - 3u);
    EXPECT_EQ(c.skip_initial, 3u);
  }
  {
    // MaxToInclude= and ReportInterval=.
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By subject", "", "MaxToInclude=6 ReportInterval=5"), 6u);
    EXPECT_TRUE(Said("Collection now has 5 entries"));
  }
  NuvexCollection c(session_.get());
  EXPECT_EQ(c.AddByView("", kNames[0], "", "", ""), 0u);
  EXPECT_EQ(c.AddByView("", "missing.nsf", "By subject", "", ""), 0u);
  EXPECT_NE(c.last_error, 0);
}

// SkipInitial= on a categorised view with a document under two categories and responses below their
// parents: for every skip, with and without a key, the fill takes what follows the skipped document
// entries of a plain read of the view (category rows are not counted, a document listed twice is
// counted twice and taken once), and counts the skipped ones as processed.
TEST_F(CollectionTest, SkipInitialPassesOverDocumentEntriesOfCategoriesAndResponses) {
  const auto docs = SaveNumbered(0, 9);
  const auto reply = Save(0, {{"Form", "Memo"}, {"Subject", "Doc 00004 reply"}, {"Category", "Even"}}, &docs[3]);
  Save(0, {{"Form", "Memo"}, {"Subject", "Doc 00004 reply reply"}, {"Category", "Even"}}, &reply);
  Save(0, {{"Form", "Memo"}, {"Subject", "Doc 00009 reply"}, {"Category", "Odd"}}, &docs[8]);
  // Doc 00003 stands under both categories.
  const auto id = View(0, "By category", "SELECT Form = \"Memo\"",
                       {Column("Category", "Category", view::kColCategory), Column("Subject", "Subject", view::kColSorted)},
                       {"@If(Subject = \"Doc 00003\"; \"Even\" : \"Odd\"; Category)", ""});
  // The document entries of a plain read of every entry (of the key's entries), in order.
  auto listed = [&](const char* key) {
    view::HCOLLECTION v = 0;
    EXPECT_EQ(view::CollectionOpen(db_[0], id, &v), NOERROR);
    view::CollectionPosition pos = view::CollectionPosition::First();
    std::uint32_t count = 0xFFFFFFFFu;
    if (*key) {
      EXPECT_EQ(view::CollectionFindByKey(v, key, &pos, &count), NOERROR);
    }
    view::ReadResult all;
    EXPECT_EQ(view::CollectionRead(v, &pos, view::Navigate::Next, 0, view::Navigate::Next, count,
                                   view::kReadUnid | view::kReadNoteClass, &all),
              NOERROR);
    EXPECT_FALSE(all.more);
    view::CollectionClose(v);
    std::vector<std::string> out;
    for (const auto& e : all.entries) {
      plat::UNIVERSALNOTEID unid;
      std::memcpy(&unid, e.unid.data(), 16);
      if (!e.category) out.push_back(plat::UnidToText(unid));
    }
    return out;
  };
  for (const char* key : {"", "odd", "Even"}) {
    const auto entries = listed(key);
    ASSERT_EQ(entries.size(), std::string(key).empty() ? 13u : *key == 'o' ? 6u : 7u) << key;
    for (std::size_t skip = 0; skip <= entries.size() + 1; ++skip) {
      for (const std::uint32_t max_to_add : {3u, 100u}) {
        std::vector<std::string> expected;
        for (std::size_t i = skip; i < entries.size() && expected.size() < max_to_add; ++i)
          if (std::find(expected.begin(), expected.end(), entries[i]) == expected.end()) expected.push_back(entries[i]);
        NuvexCollection c(session_.get());
        const std::string options = "SkipInitial=" + std::to_string(skip) + " MaxToAdd=" + std::to_string(max_to_add);
        EXPECT_EQ(c.AddByView("", kNames[0], "By category", key, options.c_str()), expected.size()) << key << options;
        EXPECT_EQ(Walk(c), expected) << key << " " << options;
        EXPECT_EQ(c.entries_processed, std::min(skip, entries.size())) << key << " " << options;
      }
    }
  }
  // With MaxToInclude= the skipped and the taken documents are counted; once the collection holds as
  // many as it allows, a later fill neither skips nor takes.
  NuvexCollection c(session_.get());
  EXPECT_EQ(c.AddByView("", kNames[0], "By category", "", "SkipInitial=4 MaxToInclude=2"), 2u);
  const auto entries = listed("");
  EXPECT_EQ(Walk(c), Slice(entries, 4, 2));
  EXPECT_EQ(c.entries_processed, 6u);
  EXPECT_EQ(c.AddByView("", kNames[0], "By category", "", "SkipInitial=1 MaxToInclude=2"), 0u);
  EXPECT_EQ(c.entries_processed, 0u);
  // A full collection whose MaxToAdd= is also reached stops at the next document with the limit's status;
  // one that only ignores the rest finishes without it.
  for (const std::uint32_t max_to_add : {2u, 3u}) {
    NuvexCollection full(session_.get());
    full.max_to_add = max_to_add;
    EXPECT_EQ(BuildCollection(session_.get(), &full, db_[0], "By category", nullptr, nullptr, 0, "MaxToInclude=2"),
              max_to_add == 2 ? plat::PC_DOCUMENT_LIMIT : NOERROR);
    EXPECT_EQ(Walk(full), Slice(entries, 0, 2));
  }
}

TEST_F(CollectionTest, ViewLookupsFolderWordsAndRefusals) {
  const auto docs = SaveNumbered(0, 3);
  const auto inbox = View(0, "($InBox)", "SELECT @All", {Column("Subject", "", view::kColSorted)});
  View(0, "Hidden", "SELECT @All", {Column("Subject")}, {}, "G");
  nsf::NOTEHANDLE note = 0;
  plat::UNIVERSALNOTEID hidden_unid{}, inbox_unid{};
  nsf::NOTEID hidden_id = 0;
  ASSERT_EQ(nsf::DesignFindByName(db_[0], "Hidden", nsf::NOTE_CLASS_VIEW, "", &hidden_id), NOERROR);
  ASSERT_EQ(nsf::NoteUnidFromId(db_[0], hidden_id, &hidden_unid), NOERROR);
  ASSERT_EQ(nsf::NoteUnidFromId(db_[0], inbox, &inbox_unid), NOERROR);
  (void)note;

  NuvexCollection c(session_.get());
  EXPECT_EQ(c.AddByView("", kNames[0], "inbox", "", ""), 3u);  // the folder word finds "($InBox)"
  NuvexCollection by_unid(session_.get());
  EXPECT_EQ(by_unid.AddByView("", kNames[0], plat::UnidToText(inbox_unid).c_str(), "", ""), 3u);
  // A view whose flags hold 'G' is refused, also by UNID.
  EXPECT_EQ(BuildCollection(session_.get(), &c, db_[0], plat::UnidToText(hidden_unid).c_str(), nullptr, nullptr, 0, ""),
            plat::ERR_VIEW_NOT_ALLOWED);
  EXPECT_NE(BuildCollection(session_.get(), &c, db_[0], "Hidden", nullptr, nullptr, 0, ""), 0);
  EXPECT_EQ(c.count, 3u);
}

TEST_F(CollectionTest, ResponseThreadsByBothIdForms) {
  const auto root = Save(0, {{"Form", "Memo"}, {"Subject", "Root"}});
  const auto child = Save(0, {{"Form", "Memo"}, {"Subject", "Child"}}, &root);
  const auto grandchild = Save(0, {{"Form", "Memo"}, {"Subject", "Grandchild"}}, &child);
  const auto other = Save(0, {{"Form", "Memo"}, {"Subject", "Other"}});
  Save(0, {{"Form", "Memo"}, {"Subject", "Other reply"}}, &other);
  SubjectView(0, "Threads");
  char nt[32], plain[32];
  std::snprintf(nt, sizeof nt, "ID:NT%08X", root.id);
  std::snprintf(plain, sizeof plain, "ID:%X", root.id);
  NuvexCollection a(session_.get()), b(session_.get());
  EXPECT_EQ(a.AddByView("", kNames[0], "Threads", nt, ""), 3u);
  EXPECT_EQ(b.AddByView("", kNames[0], "Threads", plain, ""), 3u);
  EXPECT_EQ(Walk(a), Texts({root, child, grandchild}));
  EXPECT_EQ(Walk(a), Walk(b));
  std::vector<std::uint16_t> indents;
  for (auto* e = a.first_entry; e; e = e->next) indents.push_back(e->indent);
  EXPECT_EQ(indents, (std::vector<std::uint16_t>{0, 1, 2}));
  NuvexCollection none(session_.get());
  EXPECT_EQ(none.AddByView("", kNames[0], "Threads", "ID:NT7FFF0000", ""), 0u);  // root not in the view
}

TEST_F(CollectionTest, FullTextAndFormulaFills) {
  const auto a = Save(0, {{"Form", "Memo"}, {"Subject", "apple tart"}});
  const auto b = Save(0, {{"Form", "Memo"}, {"Subject", "pear tart"}});
  const auto c3 = Save(0, {{"Form", "Note"}, {"Subject", "apple juice"}});
  SubjectView(0, "By subject");
  NuvexCollection ft(session_.get());
  EXPECT_EQ(ft.AddByView("", kNames[0], "FT:apple", "", ""), 2u);  // "FT:" runs the query, not a view
  EXPECT_EQ(Walk(ft), Texts({a, c3}));
  EXPECT_EQ(ft.AddByFTSearch("", kNames[0], "tart NOT apple", ""), 1u);
  EXPECT_EQ(ft.AddByFTSearch("", kNames[0], "tart AND", ""), 0u);  // malformed: nothing added
  EXPECT_EQ(ft.count, 3u);

  NuvexCollection all(session_.get());
  EXPECT_EQ(all.AddByFormula("", kNames[0], "", ""), 3u);  // "SELECT @All"
  NuvexCollection memo(session_.get());
  EXPECT_EQ(memo.AddByFormula("", kNames[0], "SELECT Form = \"Memo\"", ""), 2u);
  EXPECT_EQ(Walk(memo), Texts({a, b}));
  messages_.clear();
  EXPECT_EQ(memo.AddByFormula("", kNames[0], "SELECT Form = (", ""), 0u);
  EXPECT_TRUE(Said("Quorvel: Selection formula 'SELECT Form = (' does not compile"));
  // A formula the caller's database handle serves.
  NuvexCollection internal(session_.get());
  EXPECT_EQ(internal.AddByFormulaInternal(db_[0], "SELECT Form = \"Note\"", ""), 1u);
  EXPECT_EQ(internal.db_handles[0], db_[0]);
  internal.db_handles[0] = 0;  // the test closes it
}

TEST_F(CollectionTest, SingleDocumentsAndIdTables) {
  const auto docs = SaveNumbered(0, 5);
  NuvexCollection c(session_.get());
  EXPECT_EQ(c.AddDoc("", kNames[0], docs[0].Text().c_str()), 1);
  EXPECT_EQ(c.AddDoc("", kNames[0], docs[0].Text().c_str()), 0);
  EXPECT_EQ(c.count, 1u);
  EXPECT_EQ(c.AddDoc("", kNames[0], "0123456789ABCDEF0123456789ABCDEZ"), 0);  // 32 characters, not hex
  char nt[32];
  std::snprintf(nt, sizeof nt, "NT%08X", docs[1].id);
  EXPECT_EQ(c.AddDoc("", kNames[0], nt), 1);
  std::snprintf(nt, sizeof nt, "%X", docs[2].id);
  EXPECT_EQ(c.AddDoc("", kNames[0], nt), 1);
  EXPECT_EQ(c.AddDoc("", kNames[0], "NT7FFFFFF0"), 0);
  EXPECT_EQ(c.AddDoc("", "missing.nsf", nt), 0);
  EXPECT_NE(c.last_error, 0);
  EXPECT_EQ(c.db_handles[0], 0u);  // AddDoc always closes its database

  c.last_error = 0;
  EXPECT_EQ(c.AddDocBackend(0), 0);
  EXPECT_EQ(c.last_error, plat::PC_NO_NOTE);
  EXPECT_EQ(c.extended_error, plat::PC_NO_NOTE);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[0], docs[3].id, 0, &note), NOERROR);
  EXPECT_EQ(c.AddDocBackend(note), 1);
  EXPECT_EQ(c.AddDocBackend(note), 0);
  nsf::NoteClose(note);

  // An ID table of four notes, one already present, adds three.
  NuvexCollection t(session_.get());
  EXPECT_EQ(t.AddDoc("", kNames[0], docs[4].Text().c_str()), 1);
  plat::HIDTABLE table = 0;
  ASSERT_EQ(plat::IdCreateTable(&table), NOERROR);
  for (int i : {1, 2, 3, 4}) plat::IdInsert(table, docs[static_cast<std::size_t>(i)].id);
  EXPECT_EQ(t.AddIDTable(db_[0], table), 3u);
  EXPECT_EQ(t.count, 4u);
  // A note that fails to open stops the scan; the reopened database is closed once.
  plat::IdInsert(table, 0x7FFFFFF0u);
  NuvexCollection u(session_.get());
  EXPECT_EQ(u.AddIDTable(db_[0], table), 4u);
  EXPECT_EQ(u.AddIDTable(db_[0], 0), 0u);
  plat::IdDestroyTable(table);
}

TEST_F(CollectionTest, LinkedDocumentsAcrossDatabases) {
  // A ring across the three databases: a (one) -> b (two) -> c (three) -> a.
  const auto a = Save(0, {{"Subject", "a"}});
  const auto b = Save(1, {{"Subject", "b"}});
  const auto c3 = Save(2, {{"Subject", "c"}});
  auto link_to = [&](int from_db, const Doc& from, int to_db, const Doc& to) {
    std::vector<std::uint8_t> value = {1, 0};
    collection_note_link link;
    nsf::DbReplicaIdGet(db_[to_db], &link.replica);
    link.note = to.unid;
    value.resize(2 + 40);
    std::memcpy(value.data() + 2, &link, 40);
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteOpen(db_[from_db], from.id, 0, &note), NOERROR);
    ASSERT_EQ(nsf::ItemAppend(note, 0, "$Links", 7, value), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  };
  link_to(0, a, 1, b);
  link_to(1, b, 2, c3);
  link_to(2, c3, 0, a);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddDoc("", kNames[0], a.Text().c_str()), 1);
  EXPECT_EQ(c.AddLinked(""), 2u);  // each linked document once
  EXPECT_EQ(Walk(c), Texts({a, b, c3}));
  EXPECT_EQ(c.slot_count, 3);
  EXPECT_EQ(c.first_entry->next->Payload()->linked_from, c.first_entry);
  EXPECT_EQ(c.AddLinked(""), 0u);

  // A chain of eight with MaxToAdd 5: stops when the fifth is added.
  std::vector<Doc> chain;
  for (int i = 0; i < 8; ++i) chain.push_back(Save(0, {{"Subject", "chain"}}));
  for (int i = 0; i + 1 < 8; ++i) link_to(0, chain[static_cast<std::size_t>(i)], 0, chain[static_cast<std::size_t>(i) + 1]);
  NuvexCollection limited(session_.get());
  ASSERT_EQ(limited.AddDoc("", kNames[0], chain[0].Text().c_str()), 1);
  ASSERT_EQ(limited.SetPropertyNumber("MaxToAdd", 5), 0);
  EXPECT_EQ(limited.AddLinked(""), 5u);
  EXPECT_EQ(limited.count, 6u);
}

TEST_F(CollectionTest, LateBoundEntries) {
  const auto docs = SaveNumbered(0, 9);
  SubjectView(0, "Nine");
  View(0, "Empty", "SELECT Form = \"Nothing\"", {Column("Subject", "", view::kColSorted)});
  {
    NuvexCollection c(session_.get());
    c.max_to_add = 5;
    EXPECT_EQ(c.AddByView("", kNames[0], "Nine", "", "LateBinding=Yes"), 5u);
    EXPECT_EQ(c.first_entry, c.last_entry);
    EXPECT_EQ(c.first_entry->flags, kEntryLateBound);
    EXPECT_EQ(Walk(c), Slice(Texts(docs), 0, 5));
    EXPECT_EQ(Walk(c), Slice(Texts(docs), 0, 5));  // walks again from the start
  }
  {
    // A plain entry, an empty late-bound view, then a late-bound view: the walk passes over the empty one.
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddDoc("", kNames[0], docs[8].Text().c_str()), 1);
    EXPECT_EQ(c.AddByView("", kNames[0], "Empty", "", "LateBinding=Yes"), 0u);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.AddByView("", kNames[0], "Nine", "", "LateBinding=Yes RestrictToForm=Memo"), 9u);
    EXPECT_TRUE(Said("Collection now has 10 entries, though not all may match form"));
    auto walked = Walk(c);
    ASSERT_EQ(walked.size(), 10u);
    EXPECT_EQ(walked[0], docs[8].Text());
    EXPECT_EQ(Slice(walked, 1, 9), Texts(docs));
    EXPECT_EQ(c.ExistsInCollection(docs[8].unid), c.first_entry);
    EXPECT_STREQ(c.last_entry->Cursor()->form, "Memo");
    // A late-bound entry cannot be titled.
    EXPECT_EQ(c.SetTitleAndCats("Subject", "", "", ""), plat::ERR_BAD_ARGUMENT_SYS);
    EXPECT_EQ(c.SortCollection("Subject", "", "", ""), 0);
  }
  {
    // Category rows reach the caller with a zero first word.
    View(0, "By category", "SELECT @All",
         {Column("Category", "", view::kColCategory | view::kColSorted), Column("Subject", "", view::kColSorted)});
    NuvexCollection c(session_.get());
    EXPECT_EQ(c.AddByView("", kNames[0], "By category", "", "LateBinding=Yes"), 11u);  // 9 documents, 2 categories
    const auto walked = Walk(c);
    ASSERT_EQ(walked.size(), 11u);
    EXPECT_EQ(walked[0], "");
    EXPECT_EQ(walked[1], docs[1].Text());  // "Even" first: Doc 002
  }
}

TEST_F(CollectionTest, LateBindingOnFiveHundred) {
  SaveNumbered(1, 500);
  SubjectView(1, "Big");
  NuvexCollection c(session_.get());
  EXPECT_EQ(c.AddByView("", kNames[1], "Big", "", "LateBinding=Yes"), 500u);
  EXPECT_EQ(c.count, 500u);
  EXPECT_TRUE(Said("Collection now has 500 entries"));
  EXPECT_EQ(Walk(c).size(), 500u);
  NuvexCollection limited(session_.get());
  EXPECT_EQ(limited.AddByView("", kNames[1], "Big", "", "LateBinding=Yes MaxToAdd=120"), 120u);
  EXPECT_EQ(Walk(limited).size(), 120u);
}

TEST_F(CollectionTest, FifteenSlotsAndReopening) {
  NuvexCollection c(session_.get());
  std::vector<Doc> docs;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "many" + std::to_string(i) + ".nsf";
    ASSERT_EQ(nsf::DbCreate(name, name), NOERROR);
    nsf::DBHANDLE db = 0;
    ASSERT_EQ(nsf::DbOpen(name, &db), NOERROR);
    nsf::NOTEHANDLE note = 0;
    nsf::NoteCreate(db, &note);
    nsf::ItemSetText(note, "Subject", name);
    nsf::NoteUpdate(note, 0);
    Doc d;
    nsf::NoteUnidGet(note, &d.unid);
    nsf::NoteClose(note);
    nsf::DbClose(db);
    EXPECT_EQ(c.AddDoc("", name.c_str(), d.Text().c_str()), i < 15 ? 1 : 0) << i;  // the sixteenth is refused
  }
  EXPECT_EQ(c.slot_count, 15);
  EXPECT_EQ(c.count, 15u);
  // A known replica id: 1, current slot unchanged; an unknown one: 0 and slot 0.
  c.current_slot = 4;
  EXPECT_EQ(c.MakeDatabaseAvailable(c.replica_ids[2]), 1);
  EXPECT_EQ(c.current_slot, 4);
  plat::TIMEDATE unknown{{1, 2}};
  EXPECT_EQ(c.GetAvailableDatabase(unknown, 1), 0);
  EXPECT_EQ(c.current_slot, 0);
  // Reopened from server and path, or, without a path, found by replica id.
  EXPECT_EQ(c.GetAvailableDatabase(c.replica_ids[3], 1), 1);
  EXPECT_NE(c.CurrentDatabase(), 0u);
  delete[] c.file_paths[5];
  c.file_paths[5] = nullptr;
  EXPECT_EQ(c.GetAvailableDatabase(c.replica_ids[5], 1), 1);
  EXPECT_NE(c.CurrentDatabase(), 0u);
  EXPECT_STREQ(c.file_paths[5], "many5.nsf");
  c.CloseAllDatabases();
  EXPECT_EQ(c.db_handles[3], 0u);
  c.OpenAllDatabases();
  for (int i = 0; i < 15; ++i) EXPECT_NE(c.db_handles[i], 0u) << i;
  const std::uint32_t before = c.db_handles[0];
  c.ReopenAllDatabasesInThread();
  EXPECT_NE(c.db_handles[0], before);
  EXPECT_NE(c.db_handles[0], 0u);
  EXPECT_EQ(c.kept_handles[0], before);
  c.CloseAllDatabasesInThread();
  EXPECT_EQ(c.db_handles[0], before);
  EXPECT_EQ(c.kept_handles[0], 0u);
}

TEST_F(CollectionTest, FormCache) {
  auto form = [&](const char* title, bool background) {
    nsf::NOTEHANDLE note = 0;
    nsf::NoteCreate(db_[0], &note);
    nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
    nsf::ItemSetText(note, "$TITLE", title);
    if (background) nsf::ItemSetText(note, "$Background", "x");
    nsf::NoteUpdate(note, 0);
    nsf::NOTEID id = 0;
    plat::UNIVERSALNOTEID unid{};
    nsf::NoteIdGet(note, &id);
    nsf::NoteUnidGet(note, &unid);
    nsf::NoteClose(note);
    return std::make_pair(id, unid);
  };
  const auto memo_html = form("Memo-HTML", true);
  form("Memo", false);
  const auto plain = form("Plain", false);
  const auto doc = Save(0, {{"Form", "Memo"}});
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddDoc("", kNames[0], doc.Text().c_str()), 1);
  ASSERT_EQ(c.GetAvailableDatabase(c.replica_ids[0], 1), 1);
  char colour[8] = {}, background[16] = {};
  // Name plus suffix first, then the bare name.
  const std::uint32_t first = c.RenderFormHandle("Memo", "-HTML", colour, background);
  ASSERT_NE(first, 0u);
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(first, &id);
  EXPECT_EQ(id, memo_html.first);
  EXPECT_STREQ(colour, "#ffffff");
  EXPECT_EQ(std::string(background), std::to_string(memo_html.first));
  // The second request: the cached handle and colour; the background id is not reported again.
  char background2[16] = "untouched";
  EXPECT_EQ(c.RenderFormHandle("memo", "-HTML", colour, background2), first);
  EXPECT_STREQ(background2, "untouched");
  const std::uint32_t bare = c.RenderFormHandle("Plain", "-HTML", colour, nullptr);
  nsf::NoteIdGet(bare, &id);
  EXPECT_EQ(id, plain.first);
  // Not found: cached as such, colour empty.
  EXPECT_EQ(c.RenderFormHandle("Nothing", "-HTML", colour, nullptr), 0u);
  EXPECT_STREQ(colour, "");
  // A pattern with '*' and a UNID pattern.
  c.CloseAllDatabases();
  c.form_pattern = new char[8];
  std::snprintf(c.form_pattern, 8, "%s", "*-HTML");
  ASSERT_EQ(c.GetAvailableDatabase(c.replica_ids[0], 1), 1);
  nsf::NoteIdGet(c.RenderFormHandle("Memo", "", colour, nullptr), &id);
  EXPECT_EQ(id, memo_html.first);
  c.CloseAllDatabases();
  delete[] c.form_pattern;
  const std::string unid = plat::UnidToText(plain.second);
  c.form_pattern = new char[unid.size() + 1];
  std::snprintf(c.form_pattern, unid.size() + 1, "%s", unid.c_str());
  ASSERT_EQ(c.GetAvailableDatabase(c.replica_ids[0], 1), 1);
  nsf::NoteIdGet(c.RenderFormHandle("Memo", "-HTML", colour, nullptr), &id);
  EXPECT_EQ(id, plain.first);
  // No open database: none.
  c.CloseAllDatabases();
  EXPECT_EQ(c.RenderFormHandle("Memo", "-HTML", colour, nullptr), 0u);
}

TEST_F(CollectionTest, CallbacksAndQueryLinkData) {
  NuvexCollection c(session_.get());
  c.RaiseActOnText("x", 1);  // nothing set: nothing happens
  c.RaiseQueryLinkData("", 0, 1, "0123456789ABCDEF", "", "", "", "", "");
  static std::string text;
  static plat::TIMEDATE replica;
  static plat::UNIVERSALNOTEID note;
  static std::uint16_t lengths[4];
  c.SetActOnText([](NuvexCollection*, const char* t, std::uint16_t n) -> std::uint16_t {
    text.assign(t, n);
    return 0;
  });
  c.RaiseActOnText("hello", 5);
  EXPECT_EQ(text, "hello");
  c.query_link_data = [](NuvexCollection*, std::uint16_t, const char*, std::uint16_t rl, plat::TIMEDATE* r,
                         plat::UNIVERSALNOTEID*, plat::UNIVERSALNOTEID* n, const char*, std::uint16_t l1, const char*,
                         std::uint16_t l2, const char*, std::uint16_t l3) -> std::uint16_t {
    replica = *r;
    note = *n;
    lengths[0] = rl;
    lengths[1] = l1;
    lengths[2] = l2;
    lengths[3] = l3;
    return 0;
  };
  struct Row {
    const char* text;
    std::uint32_t high, low;
  };
  const Row rows[] = {
      {"0123ABCD00FF:123", 0x0123ABCD, 0x00FF},  // 16 characters with a colon: each half read up to a non-digit
      {"0123ABCD:00000123", 0, 0},                    // 17 characters: zero
      {"__0123ABCD00FF00FF:", 0x0123ABCD, 0x00FF00FF},
      {"0123456789ABCDEF", 0, 0},                     // no ':'
      {"", 0, 0},
  };
  for (const auto& r : rows) {
    replica = plat::TIMEDATE{{9, 9}};
    c.RaiseQueryLinkData("", 0, 1, r.text, "", "", "t1", nullptr, "three");
    EXPECT_EQ(replica.Innards[1], r.high) << r.text;
    EXPECT_EQ(replica.Innards[0], r.low) << r.text;
  }
  EXPECT_EQ(lengths[1], 2);
  EXPECT_EQ(lengths[2], 0);
  EXPECT_EQ(lengths[3], 5);
  const auto d = Save(0, {{"Subject", "x"}});
  c.RaiseQueryLinkData("", 0, 1, "", "", d.Text().c_str(), "", "", "");
  EXPECT_EQ(note, d.unid);
  c.RaiseQueryLinkData("", 0, 1, "", "", "not a unid at all, not a unid!!", "", "", "");
  EXPECT_EQ(note, plat::UNIVERSALNOTEID{});
}

}  // namespace
}  // namespace colltest
