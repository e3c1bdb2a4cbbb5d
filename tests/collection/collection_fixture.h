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
#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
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

// Saves and closes a note made by a test: its id and UNID.
inline Doc Saved(nsf::NOTEHANDLE note) {
  EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  Doc d;
  nsf::NoteIdGet(note, &d.id);
  nsf::NoteUnidGet(note, &d.unid);
  nsf::NoteClose(note);
  return d;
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
    return Saved(note);
  }

  // A document with a Subject and a "Body" of the given records (a paragraph definition first).
  Doc SaveRecords(int db, const std::string& subject, std::vector<rtfix::Bytes> records) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Memo");
    nsf::ItemSetText(note, "Subject", subject);
    records.insert(records.begin(), {enginetest::PabDef(1), enginetest::PabRef(1)});
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
    return Saved(note);
  }
  // An image resource design note `name` of database `db` holding `picture`.
  void SaveResource(int db, const std::string& name, const std::string& picture) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
    nsf::ItemSetText(note, "$TITLE", name);
    nsf::ItemSetText(note, "$Flags", "i");
    ASSERT_EQ(nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE,
                              grtest::ImageResourceRecords(rtfix::Bytes(picture.begin(), picture.end()))),
              plat::NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
  // A stored document link (replica, view UNID, note UNID, then empty comment, server and anchor texts)
  // to `target`.
  static rtfix::Bytes DocLink(const Doc& target) {
    rtfix::Bytes link = rtfix::WordRecord(0xFF92, 4 + 40 + 3, 0);
    std::memcpy(link.data() + 4 + 24, &target.unid, sizeof target.unid);
    return link;
  }
  // A table of one bordered cell whose background is the image resource `name`, holding `text`.
  static std::vector<rtfix::Bytes> CellWithBackground(const std::string& name, const std::string& text) {
    rtfix::Bytes cell = enginetest::Cell(0, 0);
    cell[10] = 0x55;  // a 1-pixel border on every side: the renderer shows the picture with one
    rtfix::Bytes background(34 + name.size(), 0);
    plat::StoreU16(background.data(), 0xFF78);
    plat::StoreU16(background.data() + 2, static_cast<std::uint16_t>(background.size()));
    plat::StoreU16(background.data() + 8, 3);
    plat::StoreU16(background.data() + 10, 19);
    plat::StoreU16(background.data() + 12, static_cast<std::uint16_t>(name.size()));
    std::memcpy(background.data() + 34, name.data(), name.size());
    if (background.size() & 1) background.push_back(0);
    return {enginetest::TableBegin(), cell, background, enginetest::Text(text), enginetest::TableEnd()};
  }
  // Two GIF pictures of 2 x 2 pixels told apart by one byte.
  static std::string Gif(char last_pixel = '\x51') {
    std::string g("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                  "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;",
                  35);
    g[g.size() - 4] = last_pixel;
    return g;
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
