// Wiki matching on stored bodies with page documents in a real database and view: page links, links
// turned back into references and linked again, compose hotspots for missing pages (whose formula the
// platform compiles), the URL, search, help and attachment schemes, one-way and tag options, delimiters
// and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/directory/idfile.h"
#include "platform/formula/formula.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/view/design.h"
#include "richtext/chunk/keyview.h"
#include "support/record_chain.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/records/cdrecord.h"

using namespace enginetest;

namespace {

namespace nsf = plat::nsf;

class WikiMatch : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    ASSERT_EQ(CreateKeyViewDatabase("pages.nsf", "Pages", "Page", "Subject", true, &pages_, nullptr), plat::NOERROR);
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { said_.push_back(text ? text : ""); });
    // Compose hotspots are signed with the server's identity.
    std::string public_key;
    ASSERT_EQ(plat::directory::CreateIdFile("Wiki Server", true, &public_key), plat::NOERROR);
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    SetLinkMatchingPause(nullptr);
    if (pages_) nsf::DbClose(pages_);
    EngineDb::TearDown();
  }
  nsf::NOTEID Page(const std::string& subject) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(pages_, &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Page");
    nsf::ItemSetText(note, "Subject", subject);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  // Wiki matching over a new note whose body is one text run.
  std::uint16_t Fresh(const std::string& body, const char* options = "", const char* server = "") {
    if (note_) nsf::NoteClose(note_);
    note_ = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
    Body({Text(body)});
    return Again(options, server);
  }
  // Wiki matching again over the stored body of the same note.
  std::uint16_t Again(const char* options = "", const char* server = "") {
    auto* item = new NuvexRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    chunk_ = Chunk(item, "Everything");
    return chunk_->WikiMatching(server, "pages.nsf", "Pages", "Subject", "", options);
  }
  // The stored body in short: text runs as [text], a document link as <doc:comment>, the start of a
  // URL link as <url:address>, of an action hotspot as <action>, of a file hotspot as <file>.
  std::string Describe() {
    std::string s;
    std::size_t link_start = std::string::npos;
    const Bytes all = Stored();
    for (const auto& r : qvtest::SplitRecords(all)) {
      const std::uint16_t sig = qvtest::RecordSignature(r);
      if (sig == SIG_CD_TEXT && r.size() >= 8) s += "[" + std::string(r.begin() + 8, r.end()) + "]";
      if (sig == 0xFF92) {
        // A document link's hotspot names its text, not an address.
        if (link_start != std::string::npos) s.erase(link_start);
        s += "<doc:" + qvtest::RecordText(r, 44) + ">";
      }
      link_start = std::string::npos;
      if (sig == SIG_CD_HOTSPOTBEGIN && r.size() >= 12 && plat::LoadU16(r.data() + 4) == 4) {
        const std::string stored = qvtest::RecordText(r, 12);
        s += "<file:" + stored + "/" + qvtest::RecordText(r, 12 + stored.size() + 1) + ">";
      }
      if (sig == SIG_CD_V4HOTSPOTBEGIN && r.size() >= 12) {
        const std::uint16_t type = plat::LoadU16(r.data() + 4);
        if (type == 11) {
          link_start = s.size();
          s += "<url:" + qvtest::RecordText(r, 12) + ">";
        }
        else if (type == 2) s += "<action>";
        else if (type == 4) s += "<file>";
        else s += "<hotspot " + std::to_string(type) + ">";
      }
    }
    return s;
  }
  // A property text of the n-th target of a type in the stored body.
  std::string TargetValue(const char* type, int n, const char* what, const char* element) {
    auto* item = new NuvexRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    const std::string definition = std::string(type) + " " + std::to_string(n);
    NuvexRTChunk* target = Chunk(item, definition.c_str());
    if (!element) {
      char buffer[2048] = {};
      target->GetPropertyText(what, buffer, sizeof buffer);
      return buffer;
    }
    return target->GetHTMLValue(what, element);
  }

  nsf::DBHANDLE pages_ = 0;
  NuvexRTChunk* chunk_ = nullptr;
  std::vector<std::string> said_;
};

TEST_F(WikiMatch, PagesAreLinkedTurnedBackAndLinkedAgainAndMissingPagesComposed) {
  const nsf::NOTEID paris = Page("Paris");
  ASSERT_EQ(Fresh("See ((Paris|the city)) and ((Rome)). "), 0);
  // The link shows the page name and carries the display text as its comment; Rome has no page.
  EXPECT_EQ(Describe(), "[See ]<doc:the city>[Paris][ and ][]<action>[Rome][. ]");
  EXPECT_EQ(TargetValue("HyperLink", 1, "Class", "Hyperlink"), "WikiLink");
  EXPECT_EQ(TargetValue("HyperLink", 1, "Title", "Hyperlink"), "Paris");
  EXPECT_EQ(TargetValue("ActionHotspot", 1, "Class", "ActionFormula"), "WikiLink");
  EXPECT_EQ(TargetValue("ActionHotspot", 1, "Title", "ActionFormula"), "Rome");
  // Linked again: a page link turns back into its title and shown text (the page name, so the display
  // text that was only its comment is not kept), then links again.
  ASSERT_EQ(Again(), 0);
  EXPECT_EQ(Describe(), "[See ]<doc:Paris>[Paris][ and ][]<action>[Rome][. ]");
  // The page is deleted: its link turns into a compose hotspot; a new Rome page is linked.
  ASSERT_EQ(nsf::NoteDelete(pages_, paris, 0), plat::NOERROR);
  Page("Rome");
  ASSERT_EQ(Again(), 0);
  EXPECT_EQ(Describe(), "[See ][]<action>[Paris][ and ]<doc:Rome>[Rome][. ]");
  EXPECT_EQ(TargetValue("ActionHotspot", 1, "Title", "ActionFormula"), "Paris");
  // ResolveTags=no only turns the links back into references; a compose hotspot whose text differs from
  // its title keeps both.
  ASSERT_EQ(Fresh("((Atlantis|the lost city))"), 0);
  EXPECT_EQ(Describe(), "[]<action>[the lost city][]");
  ASSERT_EQ(Again("ResolveTags=no"), 0);
  EXPECT_EQ(Describe(), "[((Atlantis|the lost city))]");
}

TEST_F(WikiMatch, AnchorsTitlesAndComposeFormulas) {
  Page("Paris");
  ASSERT_EQ(Fresh("((Paris#Old town: \"centre\"))"), 0);
  EXPECT_EQ(Describe(), "<doc:Paris>[Paris][]");
  EXPECT_EQ(TargetValue("HyperLink", 1, "Title", "Hyperlink"), "Paris#Old town: \"centre\"");
  // The compose formula of a page whose name holds quotes and a backslash compiles, and its title
  // literal stays one literal.
  ASSERT_EQ(Fresh("((Say \"hi\" \\ bye))", "Form=Entry"), 0);
  const std::string formula = TargetValue("ActionHotspot", 1, "ActionFormula", nullptr);
  EXPECT_EQ(formula,
            "@Command([Compose]; \"\":\"pages.nsf\"; \"Entry\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"Say \\\"hi\\\" \\\\ bye\");");
  std::vector<std::uint8_t> compiled;
  EXPECT_EQ(plat::FormulaCompileBytes(formula, &compiled, nullptr), plat::NOERROR);
  // A server beginning with "@" is written as it stands (and opens the database locally).
  ASSERT_EQ(Fresh("((New page))", "", "@DbName"), 0);
  EXPECT_EQ(TargetValue("ActionHotspot", 1, "ActionFormula", nullptr),
            "@Command([Compose]; @DbName; \"Document\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"New page\");");
}

TEST_F(WikiMatch, SchemesBecomeTheirLinks) {
  struct Row {
    std::string body;
    const char* options;
    std::string expected;
  } rows[] = {
      {"((http://x.example/a))", "", "<url:http://x.example/a>[x.example/a][]"},
      {"((https://x.example/|Site))", "", "<url:https://x.example/>[Site][]"},
      {"((file://srv/share/a.txt))", "", "<url:file://srv/share/a.txt>[srv/share/a.txt][]"},
      {"((mailto:me@x.example))", "", "<url:mailto:me@x.example>[me@x.example][]"},
      {"((google:c++ \"tips\"))", "",
       "<url:https://www.google.com/search?q=c%2B%2B%20%22tips%22>[c++ \"tips\"][]"},
      {"((google:a&b|Search))", "", "<url:https://www.google.com/search?q=a%26b>[Search][]"},
      {"((zalto:link matching))", "", "<url:https://help.zalto.com/search?q=link+matching>[link matching][]"},
      // "|" followed by the closing delimiter: the first closing character is the text.
      {"((http://x.example/|))", "", "<url:http://x.example/>[)][]"},
      // An attachment the note does not have keeps its reference text.
      {"((attach:c:\\files\\missing.txt))", "OneWayOnly=Yes", "[((attach:c:\\files\\missing.txt))]"},
      // The empty reference and a run with more than the reference are left alone.
      {"(())", "", "[(())]"},
      {"x", "", "[x]"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Fresh(row.body, row.options), 0) << row.body;
    EXPECT_EQ(Describe(), row.expected) << row.body;
  }
  // An attachment the note has becomes its icon, named by the file name after the last backslash and
  // captioned with the display text (the file itself is never read from the path).
  if (note_) nsf::NoteClose(note_);
  ASSERT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
  const std::uint8_t bytes[] = {'h', 'i'};
  ASSERT_EQ(nsf::AttachBuffer(note_, bytes, "a.txt", 0), plat::NOERROR);
  Body({Text("((attach:c:\\no such dir\\a.txt|the file))")});
  ASSERT_EQ(Again("OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe().rfind("<file:a.txt/the file>", 0), 0u) << Describe();
}

TEST_F(WikiMatch, OptionsOneWayTagsAndDelimiters) {
  Page("Paris");
  Page("Rome");
  // One way: a link made earlier stays although its page is gone, new references are linked, and no
  // compose hotspot is made.
  const nsf::NOTEID lyon = Page("Lyon");
  ASSERT_EQ(Fresh("((Lyon)) ((Nowhere))"), 0);
  ASSERT_EQ(nsf::NoteDelete(pages_, lyon, 0), plat::NOERROR);
  ASSERT_EQ(Again("OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe(), "<doc:Lyon>[Lyon][ ]<action>[Nowhere][]");
  ASSERT_EQ(Fresh("((Paris)) ((Nowhere))", "OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe(), "<doc:Paris>[Paris][ ][((Nowhere))]");
  // Tag=topic: only references with the tag; the class carries it; untagged ones stay text.
  ASSERT_EQ(Fresh("((topic:Rome)) ((Paris)) ((topic:Atlantis))", "Tag=topic:"), 0);
  EXPECT_EQ(Describe(), "<doc:Rome>[Rome][ ][((Paris))][ ][]<action>[Atlantis][]");
  EXPECT_EQ(TargetValue("HyperLink", 1, "Class", "Hyperlink"), "WikiLinktopic");
  EXPECT_EQ(TargetValue("ActionHotspot", 1, "Class", "ActionFormula"), "WikiLinktopic");
  ASSERT_EQ(Again("Tag=topic ResolveTags=no"), 0);
  EXPECT_EQ(Describe(), "[((topic:Rome))][ ][((Paris))][ ][((topic:Atlantis))]");
  // A tag of 32 characters is not used.
  const std::string long_tag = "Tag=" + std::string(32, 't');
  ASSERT_EQ(Fresh("((Paris))", long_tag.c_str()), 0);
  EXPECT_EQ(Describe(), "<doc:Paris>[Paris][]");
  // Delimiters of four characters replace the defaults; any other length keeps them.
  ASSERT_EQ(Fresh("[[Paris]] ((Rome))", "WikiDelimiters=[[]] OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe(), "<doc:Paris>[Paris][ ((Rome))]");
  ASSERT_EQ(Fresh("[[Paris]] ((Rome))", "WikiDelimiters=[[] OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe(), "[[[Paris]] ]<doc:Rome>[Rome][]");
}

TEST_F(WikiMatch, WikiUrlLinksTurnBackIntoReferences) {
  // A URL link of class "WikiLinkhttp" (its attributes from the options) turns back into its reference.
  ASSERT_EQ(Fresh("((http://x.example/|X site))", "HTMLClass='WikiLinkhttp' HTMLTitle='http://x.example/'"), 0);
  EXPECT_EQ(Describe(), "<url:http://x.example/>[X site][]");
  ASSERT_EQ(Again("ResolveTags=no"), 0);
  EXPECT_EQ(Describe(), "[((http://x.example/|X site))]");
  // A URL link of another class stays.
  ASSERT_EQ(Fresh("((http://x.example/|X site))", "HTMLClass='Other' HTMLTitle='http://x.example/'"), 0);
  ASSERT_EQ(Again("ResolveTags=no"), 0);
  EXPECT_EQ(Describe(), "<url:http://x.example/>[X site][]");
}

TEST_F(WikiMatch, AReferenceInsideAHotspotGetsNoComposeHotspot) {
  // The reference that a pop-up hotspot already holds stays its text; the one outside is composed.
  Body({Text("see "), HotspotBegin(1), Text("((Nowhere))"), HotspotEnd(), Text("((Elsewhere))")});
  ASSERT_EQ(Again(), 0);
  EXPECT_EQ(Describe(), "[see ][((Nowhere))][]<action>[Elsewhere][]");
}

TEST_F(WikiMatch, RefusalsAndFailures) {
  NuvexRTItem* item = Body({Text("((Paris))")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  struct Row {
    const char* database;
    const char* view;
    const char* field;
    const char* message;
  } rows[] = {
      {"", "Pages", "Subject", "ZALTO: WikiMatching method passed an invalid database filepath."},
      {"pages.nsf", "", "Subject", "ZALTO: WikiMatching method passed an invalid view name."},
      {"pages.nsf", "Pages", "", "ZALTO: WikiMatching missing reference fieldname."},
  };
  for (const Row& row : rows) {
    said_.clear();
    EXPECT_EQ(chunk->WikiMatching("", row.database, row.view, row.field, "", ""), 20017);
    EXPECT_EQ(chunk->last_notes_status, 20017);
    ASSERT_FALSE(said_.empty());
    EXPECT_EQ(said_.back(), row.message);
  }
  // A database that does not open, and a view that does not exist: their status, the body unchanged.
  const Bytes before = Stored();
  EXPECT_NE(chunk->WikiMatching("", "missing.nsf", "Pages", "Subject", "", ""), 0);
  EXPECT_NE(chunk->WikiMatching("", "pages.nsf", "No such view", "Subject", "", ""), 0);
  EXPECT_NE(chunk->last_notes_status, 0);
  EXPECT_EQ(Stored(), before);
}

}  // namespace
