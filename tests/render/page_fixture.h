// Shared fixture of the page tests: a scratch database whose notes hold rich-text items built record by
// record; a note is stored, opened again, its item connected and loaded by the body loader, and rendered
// through the chunk "Everything".
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "support/cdrecords.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace rendertest {

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("page.nsf", "Pages"), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("page.nsf", &db_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    delete chunk_;
    chunk_ = nullptr;
    session_.reset();
    if (note_) plat::nsf::NoteClose(note_);
    if (db_) plat::nsf::DbClose(db_);
  }

  // Stores the records as a note's "Body", opens it again and gives the chunk "Everything" over it.
  NuvexRTChunk* Load(const qvtest::CdRecords& records,
                     const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    delete chunk_;
    chunk_ = nullptr;
    if (note_) plat::nsf::NoteClose(note_);
    note_ = 0;
    unid_ = qvtest::StoreRichTextNote(db_, records, "Body", texts);
    return Reopen();
  }
  // Opens the stored note `unid_` again (as changed since, by the nsf tool say) and gives the chunk
  // "Everything" over its loaded "Body".
  NuvexRTChunk* Reopen() {
    delete chunk_;
    chunk_ = nullptr;
    if (note_) plat::nsf::NoteClose(note_);
    note_ = 0;
    plat::UNIVERSALNOTEID unid{};
    if (!ParseUnidText(&unid, unid_, 0, 0, 0)) return nullptr;
    if (plat::nsf::NoteOpenByUnid(db_, unid, 0, &note_) != plat::NOERROR) return nullptr;
    item_ = new NuvexRTItem(session_.get());  // the session deletes it
    if (item_->ConnectBackend(note_, "Body", 0) != plat::NOERROR) return nullptr;
    plat::STATUS load = 0;
    item_->state->loaded_body = LoadItemRecords(item_, 1, nullptr, 0, nullptr, &load);
    if (load) return nullptr;
    chunk_ = item_->DefineChunk("Everything");
    return chunk_;
  }
  // Attaches the file at `path` to the stored note `unid_` as `name` with the nsf tool.
  bool Attach(const std::string& path, const std::string& name) {
    const qvtest::ToolResult t = qvtest::RunNsf(ini_, "attach page.nsf " + unid_ + " '" + path + "' --name '" + name + "'");
    if (t.rc != 0) ADD_FAILURE() << t.err;
    return t.rc == 0;
  }

  // The page of the loaded chunk as GenerateHTML returns it ("" for null).
  std::string Render(const std::string& type, const std::string& options, std::FILE* file = nullptr) {
    if (!chunk_) return "<no chunk>";
    char* text = chunk_->GenerateHTML("Everything", type.c_str(), options.c_str(), 0, nullptr, file, nullptr,
                                      nullptr, nullptr);
    std::string page = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    return page;
  }
  std::string Render(const qvtest::CdRecords& records, const std::string& type = "XHTML 1.0",
                     const std::string& options = "") {
    if (!Load(records)) return "<not loaded>";
    return Render(type, options);
  }
  // The body of a page: what stands between the body's opening tag and "</body>".
  static std::string Body(const std::string& page) {
    const std::size_t tag = page.find("<body");
    const std::size_t open = tag == std::string::npos ? tag : page.find('>', tag);
    const std::size_t close = page.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos || close < open) return page;
    return page.substr(open + 1, close - open - 1);
  }

  // Writes a page into the scratch folder; its path.
  std::string SavePage(const std::string& page, const std::string& name) {
    const std::string path = ini_.File(name);
    std::ofstream(path, std::ios::binary) << page;
    return path;
  }
  // xmllint well-formedness, and tidy finds no error (skipped when either tool is missing).
  void Check(const std::string& page, const std::string& what) {
    if (!qvtest::HaveTool("xmllint") || !qvtest::HaveTool("tidy")) return;
    const std::string path = SavePage(page, "page.xhtml");
    EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "' 2>'" + ini_.File("lint.txt") + "'").c_str()), 0)
        << what << "\n" << qvtest::Slurp(ini_.File("lint.txt")) << page;
    const int rc = std::system(("tidy -errors -q '" + path + "' 2>'" + ini_.File("tidy.txt") + "'").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << what << "\n" << qvtest::Slurp(ini_.File("tidy.txt")) << page;
  }
  // The body's text as python's html.parser reads it (entities resolved) and, when asked, the body's
  // elements with their attribute names, joined by `joint`.
  std::string ReadBack(const std::string& page, std::string* elements = nullptr, const char* joint = " ") {
    static constexpr char kScript[] = R"PY(
import html.parser, sys
class R(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.parts, self.elements = False, [], []
    def handle_starttag(self, tag, attrs):
        if tag == 'body': self.inside = True; return
        if self.inside: self.elements.append(tag + '(' + ','.join(a for a, _ in attrs) + ')')
    handle_startendtag = handle_starttag
    def handle_endtag(self, tag):
        if tag == 'body': self.inside = False
    def handle_data(self, d):
        if self.inside: self.parts.append(d)
r = R(); r.feed(open(sys.argv[1], encoding='utf-8').read()); r.close()
open(sys.argv[2], 'w', encoding='utf-8').write(''.join(r.parts))
open(sys.argv[3], 'w', encoding='utf-8').write(sys.argv[4].join(r.elements))
)PY";
    std::ofstream(ini_.File("read.py")) << kScript;
    const std::string path = SavePage(page, "read.html");
    const std::string command = "python3 '" + ini_.File("read.py") + "' '" + path + "' '" + ini_.File("text.txt") +
                                "' '" + ini_.File("elements.txt") + "' '" + joint + "' 2>'" + ini_.File("py.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(ini_.File("py.txt"));
    if (elements) *elements = qvtest::Slurp(ini_.File("elements.txt"));
    return qvtest::Slurp(ini_.File("text.txt"));
  }

  qvtest::TempNotesIni ini_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
  std::string unid_;
  std::unique_ptr<LSXLsiSession> session_;
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
};

}  // namespace rendertest
