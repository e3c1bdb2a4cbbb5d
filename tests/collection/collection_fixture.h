// Shared fixture of the collection tests: a private data directory with three databases, a session, the
// host's status messages caught, and helpers that save documents and write views.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace colltest {

namespace nsf = plat::nsf;
namespace view = plat::view;

struct Doc {
  nsf::NOTEID id = 0;
  plat::UNIVERSALNOTEID unid{};
  std::string Text() const { return plat::UnidToText(unid); }
};

inline view::ViewColumn Column(const std::string& item, const std::string& title = "", std::uint16_t flags = 0) {
  view::ViewColumn c;
  c.item_name = item;
  c.title = title;
  c.flags = flags;
  return c;
}

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const std::string name = kNames[i];
      ASSERT_EQ(nsf::DbCreate(name, name), plat::NOERROR);
      ASSERT_EQ(nsf::DbOpen(name, &db_[i]), plat::NOERROR);
    }
    session_ = std::make_unique<LSXLsiSession>();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text ? text : ""); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    session_.reset();
    for (auto db : db_)
      if (db) nsf::DbClose(db);
  }

  Doc Save(int db, std::initializer_list<std::pair<const char*, const char*>> texts, const Doc* parent = nullptr) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    for (auto& [name, value] : texts) EXPECT_EQ(nsf::ItemSetText(note, name, value), plat::NOERROR);
    if (parent) {
      std::vector<std::uint8_t> ref = {1, 0};
      ref.resize(2 + 16);
      std::memcpy(ref.data() + 2, &parent->unid, 16);
      EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "$REF", nsf::TYPE_NOTEREF_LIST, ref), plat::NOERROR);
    }
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    Doc d;
    nsf::NoteIdGet(note, &d.id);
    nsf::NoteUnidGet(note, &d.unid);
    nsf::NoteClose(note);
    return d;
  }

  // Documents "Doc 001".. with Form and Category ("Odd"/"Even").
  std::vector<Doc> SaveNumbered(int db, int n, const char* form = "Memo") {
    std::vector<Doc> docs;
    nsf::DbBatchBegin(db_[db]);
    for (int i = 1; i <= n; ++i) {
      char subject[32];
      std::snprintf(subject, sizeof subject, "Doc %05d", i);
      docs.push_back(Save(db, {{"Form", form}, {"Subject", subject}, {"Category", i % 2 ? "Odd" : "Even"}}));
    }
    nsf::DbBatchCommit(db_[db]);
    return docs;
  }
  // A view sorted by Subject over the documents of one form.
  nsf::NOTEID SubjectView(int db, const std::string& title, const char* form = "Memo") {
    return View(db, title, std::string("SELECT Form = \"") + form + "\"", {Column("Subject", "Subject", view::kColSorted)});
  }

  nsf::NOTEID View(int db, const std::string& title, const std::string& selection,
                   std::vector<view::ViewColumn> columns, std::vector<std::string> formulas = {},
                   const std::string& flags = "") {
    view::ViewDesign d;
    d.title = title;
    d.flags = flags;
    d.selection = selection;
    d.format.columns = std::move(columns);
    formulas.resize(d.format.columns.size());
    d.column_formulas = std::move(formulas);
    nsf::NOTEID id = 0;
    EXPECT_EQ(view::ViewDesignWrite(db_[db], d, &id, nullptr), plat::NOERROR) << title;
    return id;
  }

  // The note UNIDs the walk yields, in order (rows without a UNID as "").
  static std::vector<std::string> Walk(NuvexCollection& c) {
    std::vector<std::string> out;
    for (nuvex_collection* e = NextEntry(c.first_entry, 1, 1); e; e = NextEntry(e, 0, 1))
      out.push_back(e->link.note.File.Innards[0] ? plat::UnidToText(e->link.note) : "");
    return out;
  }
  static std::vector<std::string> Texts(const std::vector<Doc>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.Text());
    return out;
  }
  bool Said(const std::string& part) const {
    for (const auto& m : messages_)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  static constexpr const char* kNames[3] = {"one.nsf", "two.nsf", "three.nsf"};
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE db_[3] = {};
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<std::string> messages_;
};

}  // namespace colltest
