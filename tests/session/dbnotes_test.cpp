// Databases and design notes on a real database: every finder against design notes of its kind, the
// opens and their refusals, working copies (free names, "$Flags" letters), image-resource names with
// options, and the default form's name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

namespace {

// Runs the database and design-note functions against a real database, design.nsf, which the
// fixture sets up for each test together with a session and a recorder for host messages. Design
// stores a note of a given class, title and flags and returns its id, so a test can plant notes
// and compare them with what the finders or FindDesignNote return. Tests close the handles they
// open themselves; TearDown then removes the global hooks, drops the session and closes the
// fixture's database last.
class DbNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("design.nsf", "Design"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("design.nsf", &db_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
  }
  void TearDown() override {
    // The callback captures this fixture and the names-list builder is global, so both are reset
    // before they can reach into the next test.
    plat::SetHostCallback(nullptr);
    SetNamesListBuilder(nullptr);
    session_.reset();
    if (db_) nsf::DbClose(db_);
  }
  nsf::NOTEID Design(std::uint16_t note_class, const std::string& title, const std::string& flags,
                     const std::vector<std::uint8_t>* image = nullptr) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &note), plat::NOERROR);
    EXPECT_EQ(nsf::NoteClassSet(note, note_class), plat::NOERROR);
    EXPECT_EQ(nsf::ItemSetText(note, "$TITLE", title), plat::NOERROR);
    // An empty string leaves the item out altogether, so such a note has no "$Flags" rather than
    // an empty one.
    if (!flags.empty()) {
      EXPECT_EQ(nsf::ItemSetText(note, "$Flags", flags), plat::NOERROR);
    }
    if (image) {
      EXPECT_EQ(nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE, *image), plat::NOERROR);
    }
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    // Read after the update because a new note has id 0 until it is saved.
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  std::string Text(nsf::NOTEHANDLE note, const char* item) {
    std::string text;
    nsf::ItemGetText(note, item, &text);
    return text;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE db_ = 0;
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<std::string> messages_;
};

TEST_F(DbNotesTest, EveryFinderFindsItsKindOnly) {
  using Finder = int (*)(std::uint32_t, const char*, std::uint32_t*);
  struct Case {
    const char* name;
    std::uint16_t note_class;
    const char* flags;
    Finder find;
  } cases[] = {
      {"control", 4, "g;", FindCustomControlNote},
      {"file", 4, "g", FindFileResourceNote},
      {"folder", 4, "F", FindFolderNote},
      {"form", 4, "", FindFormNote},
      {"script", 512, "s", FindScriptLibraryNote},
      {"page", 4, "W", FindPageNote},
      {"shared", 1024, "", FindSharedFieldNote},
      {"style", 4, "=", FindStyleSheetNote},
      {"subform", 4, "U", FindSubformNote},
      {"theme", 4, "~Cg", FindThemeNote},
      {"view", 8, "", FindViewNote},
  };
  std::vector<nsf::NOTEID> ids;
  // Notes of all these kinds are stored before the first lookup, so each finder has to pick its
  // own from the mixture. ids runs parallel to cases.
  for (const Case& c : cases) ids.push_back(Design(c.note_class, c.name, c.flags));
  const nsf::NOTEID js = Design(512, "lib.js", "h");
  const nsf::NOTEID image = Design(4, "logo.gif", "i");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::uint32_t id = 0;
    EXPECT_EQ(cases[i].find(db_, cases[i].name, &id), 1) << cases[i].name;
    EXPECT_EQ(id, ids[i]) << cases[i].name;
    EXPECT_EQ(cases[i].find(db_, "missing", &id), 0) << cases[i].name;
  }
  // A form finder does not see a page, a page finder does not see a form.
  EXPECT_EQ(FindFormNote(db_, "page", nullptr), 0);
  EXPECT_EQ(FindPageNote(db_, "form", nullptr), 0);
  std::uint32_t id = 0;
  // The last argument selects the kind of library: the note flagged "h" is found with 1 and not
  // with 0.
  EXPECT_EQ(FindJavaScriptLibraryNote(db_, "lib.js", &id, 1), 1);
  EXPECT_EQ(id, js);
  EXPECT_EQ(FindJavaScriptLibraryNote(db_, "lib.js", &id, 0), 0);
  // A writable array, because the finder takes a non-const name. Whatever it cuts off for the
  // lookup must be back in place when it returns.
  char name[] = "logo.gif?w=20";
  EXPECT_EQ(FindImageResourceNote(session_.get(), db_, name, &id, nullptr, nullptr), 1);
  EXPECT_EQ(id, image);
  EXPECT_STREQ(name, "logo.gif?w=20");
  char bang[] = "logo.gif!x?y";
  EXPECT_EQ(FindImageResourceNote(session_.get(), db_, bang, &id, nullptr, nullptr), 0);  // cut at "?" only
  EXPECT_STREQ(bang, "logo.gif!x?y");
  // With no "?" present the name is cut at "!", which leaves "logo.gif". Above, the "?" took
  // precedence and left "logo.gif!x", a title no note has.
  char bang_only[] = "logo.gif!x";
  EXPECT_EQ(FindImageResourceNote(session_.get(), db_, bang_only, &id, nullptr, nullptr), 1);
}

TEST_F(DbNotesTest, ImageResourceSizeFromItsImageHeader) {
  // A CDGRAPHIC at its natural size, then a CDIMAGEHEADER (long forms): type 1, 40 x 30 pixels.
  std::vector<std::uint8_t> header(56, 0);
  // The two records are 28 bytes each and start at offsets 0 and 28, which makes the 56 bytes.
  // Numbers are stored low byte first and are all below 256, so one byte each is enough.
  header[0] = 153;
  header[2] = 28;
  header[24] = 2;
  header[28] = 125;
  header[30] = 28;
  header[34] = 1;
  header[36] = 40;
  header[38] = 30;
  Design(4, "pic.gif", "i", &header);
  char name[] = "pic.gif";
  // A zero size asks for the value from the image header, while the 7 stands for a height already
  // chosen.
  std::uint16_t width = 0, height = 7;
  EXPECT_EQ(FindImageResourceNote(session_.get(), db_, name, nullptr, &width, &height), 1);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 7);  // a size the caller gave is kept
}

TEST_F(DbNotesTest, FindDesignNoteClassesAndMessages) {
  // Two notes share the title "Field", so only the class pattern can tell them apart: "*" must
  // give the shared field and "**" the other note.
  const nsf::NOTEID shared = Design(1024, "Field", "");
  Design(4, "Field", "");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(FindDesignNote(session_.get(), db_, 0, "Field", "*", nullptr, &note, 0, 0, nullptr), plat::NOERROR);
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(note, &id);
  EXPECT_EQ(id, shared);
  nsf::NoteClose(note);
  ASSERT_EQ(FindDesignNote(session_.get(), db_, 0, "Field", "**", nullptr, &note, 0, 0, nullptr), plat::NOERROR);
  nsf::NoteIdGet(note, &id);
  EXPECT_NE(id, shared);
  nsf::NoteClose(note);

  // Lets the not-found message through for this one call; it is set back to 1 right after.
  g_SuppressMessages = 0;
  EXPECT_NE(FindDesignNote(session_.get(), db_, 0, "Nothing", "", nullptr, &note, 0, 0, nullptr), plat::NOERROR);
  g_SuppressMessages = 1;
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), "ZALTO: Unable to find design element 'Nothing'.");
  EXPECT_NE(FindDesignNote(session_.get(), db_, 0x7777, nullptr, "", nullptr, &note, 0, 0, nullptr), plat::NOERROR);
  // This failure sends a further message afterwards, so the one checked is second from the end. It
  // arrives although g_SuppressMessages is 1 again.
  EXPECT_EQ(messages_[messages_.size() - 2], "ZALTO: Unable to find note using NoteID.");
  EXPECT_EQ(note, 0u);
}

TEST_F(DbNotesTest, WorkingCopyNamesAndFlags) {
  // "Copy" and "Copy1" are both taken, so the first free name for a working copy is "Copy2".
  Design(4, "Copy", "3Pnw");
  Design(4, "Copy1", "");
  struct Case {
    const char* options;
    const char* title;
    const char* flags;
  } cases[] = {
      {nullptr, "Copy2", "3Pn"},
      {"DesignToHTML=Yes HideFromWeb=Yes HideFromNotes=Yes", "Copy", "3Pn"},
      {"DesignToHTML=Yes HideFromNotes=Yes", "Copy", "3Pw"},
      {"DesignToHTML=Yes", "Copy", "3Pnw"},
      {"DesignToHTML=no", "Copy2", "3Pn"},
  };
  for (const Case& c : cases) {
    // DesignToHTML=Yes keeps the requested title even though it is taken, and the other two
    // options then affect the letters "n" and "w". DesignToHTML=no gives the same result as having
    // no options.
    session_->globals->current_option_string = c.options;
    nsf::NOTEHANDLE copy = 0;
    ASSERT_EQ(FindDesignNote(session_.get(), db_, 0, "Copy", "", "Copy", &copy, 0, 0, nullptr), plat::NOERROR);
    EXPECT_EQ(Text(copy, "$TITLE"), c.title) << (c.options ? c.options : "none");
    EXPECT_EQ(Text(copy, "$$ScriptName"), c.title);
    EXPECT_EQ(Text(copy, "$Flags"), c.flags) << (c.options ? c.options : "none");
    // Starts at 1 so that the 0 checked below must have been written by NoteIdGet.
    nsf::NOTEID id = 1;
    nsf::NoteIdGet(copy, &id);
    EXPECT_EQ(id, 0u);  // saving makes a new note
    nsf::NoteClose(copy);
  }
  // Without options the copy below gets a free name again, which the lookup of "Copy2" relies on.
  session_->globals->current_option_string = nullptr;
  // A saved copy is a new note beside the original.
  nsf::NOTEHANDLE copy = 0;
  ASSERT_EQ(FindDesignNote(session_.get(), db_, 0, "Copy", "", "Copy", &copy, 0, 0, nullptr), plat::NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(copy, 0), plat::NOERROR);
  nsf::NoteClose(copy);
  nsf::NOTEID first = 0, second = 0;
  EXPECT_EQ(nsf::DesignFindByName(db_, "Copy", 4, "", &first), plat::NOERROR);
  EXPECT_EQ(nsf::DesignFindByName(db_, "Copy2", 4, "", &second), plat::NOERROR);
  EXPECT_NE(first, second);
  EXPECT_EQ(FindFormNote(db_, "Copy2", nullptr), 0);  // hidden ("n"), so not a form to the finder

  // A name of 63 characters or more that exists leaves no free candidate: refused.
  const std::string long_name(70, 'L');
  // The stored title is only the first 63 of the 70 letters, yet that is enough for the longer
  // name to count as taken.
  Design(4, long_name.substr(0, 63), "");
  ASSERT_NE(FindDesignNote(session_.get(), db_, 0, "Copy", "", long_name.c_str(), &copy, 0, 0, nullptr),
            plat::NOERROR);
  // The variable still held the handle of the copy closed above, so 0 shows that a refused call
  // clears its output.
  EXPECT_EQ(copy, 0u);
}

TEST_F(DbNotesTest, OpenDatabaseByNameRules) {
  std::uint32_t db = 0;
  EXPECT_EQ(OpenDatabaseByName(session_.get(), nullptr, "", &db), plat::ERR_NOT_FOUND);
  EXPECT_EQ(messages_.back(), "ZALTO: Invalid database name");
  // A server that starts with a blank is ignored.
  ASSERT_EQ(OpenDatabaseByName(session_.get(), " remote", "design.nsf", &db), plat::NOERROR);
  std::uint16_t mode = 0;
  nsf::DbOpenModeGet(db, &mode);
  EXPECT_EQ(mode, nsf::DB_OPEN_PLAIN);  // no web user: a plain open
  // A note handle of 0 means there is no note to close, only the database.
  CloseNoteAndDatabase(db, 0);
  EXPECT_NE(OpenDatabaseByName(session_.get(), nullptr, "absent.nsf", &db), plat::NOERROR);
  EXPECT_EQ(messages_.back(), "ZALTO: Unable to open database.");
  EXPECT_EQ(db, 0u);

  // A directory that cannot list the user: a session with a user is refused, one without opens plainly.
  SetNamesListBuilder([](std::string_view, std::vector<std::string>*) -> plat::STATUS { return plat::ERR_NSF_DB_IO; });
  // With a user name set, the open needs the names list, so the builder's error comes back as the
  // result and no database is opened.
  std::strcpy(session_->user_name, "CN=Ann/O=Org");
  EXPECT_EQ(OpenDatabaseByName(session_.get(), nullptr, "design.nsf", &db), plat::ERR_NSF_DB_IO);
  EXPECT_EQ(messages_.back(), "ZALTO: Unable to open database.");
  EXPECT_EQ(db, 0u);
  // The failing builder is still installed; the open succeeds because an empty user name does not
  // need it.
  session_->user_name[0] = 0;
  ASSERT_EQ(OpenDatabaseByName(session_.get(), nullptr, "design.nsf", &db), plat::NOERROR);
  nsf::DbOpenModeGet(db, &mode);
  EXPECT_EQ(mode, nsf::DB_OPEN_PLAIN);
  CloseNoteAndDatabase(db, 0);
}

TEST_F(DbNotesTest, DefaultFormTitleAndIconSettings) {
  char title[64] = "x";
  // With no default form stored yet the call fails, and it also empties the title, so the "x" must
  // not survive.
  EXPECT_NE(GetDefaultFormTitle(db_, title), plat::NOERROR);
  EXPECT_STREQ(title, "");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &note), plat::NOERROR);
  nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM | nsf::NOTE_CLASS_DEFAULT);
  // The title is a list of a name and an alias; only the first entry is returned.
  nsf::ItemSetTextList(note, "$TITLE", {"Memo", "Alias"});
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);
  EXPECT_EQ(GetDefaultFormTitle(db_, title), plat::NOERROR);
  EXPECT_STREQ(title, "Memo");
  EXPECT_EQ(GetDefaultFormTitleByPath(session_.get(), nullptr, "design.nsf", title), plat::NOERROR);
  EXPECT_STREQ(title, "Memo");
  EXPECT_EQ(GetDefaultFormTitleByPath(session_.get(), nullptr, "", title), plat::ERR_BAD_ARGUMENT_SYS);
  // The test stores neither setting, so the second argument comes back as the default: 5 here and
  // 9 below.
  EXPECT_EQ(GetAllowPost8HTML(db_, 5), 5);
  EXPECT_EQ(GetAllowRESTDbAPI(db_, 9), 9);
  EXPECT_EQ(UpdateDesignCollection(db_), plat::NOERROR);
}

}  // namespace
