// Design dependencies on real databases: the copy of an image resource into another database (refused
// for a replica, kept without Overwrite=Yes, replaced with it), the theme found by its ".theme" name and
// its style sheets reported and left in the target, and the refusals of an item not on a design body.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "support/design_dbs.h"

namespace nsf = plat::nsf;

namespace {

class DesignDeps : public qvtest::DesignDbs {
 protected:
  // The theme "Corp.theme" named "Corp" by the icon note, listing one style sheet the source has.
  void Theme(nsf::DBHANDLE db) {
    nsf::NOTEHANDLE icon = 0;
    ASSERT_EQ(nsf::NoteCreate(db, &icon), plat::NOERROR);
    ASSERT_EQ(nsf::NoteClassSet(icon, nsf::NOTE_CLASS_ICON), plat::NOERROR);
    ASSERT_EQ(nsf::ItemSetText(icon, "$DBTheme", "Corp"), plat::NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(icon, 0), plat::NOERROR);
    nsf::NoteClose(icon);
    nsf::NOTEHANDLE theme = 0;
    ASSERT_EQ(nsf::NoteCreate(db, &theme), plat::NOERROR);
    ASSERT_EQ(nsf::NoteClassSet(theme, nsf::NOTE_CLASS_FORM), plat::NOERROR);
    ASSERT_EQ(nsf::ItemSetText(theme, "$TITLE", "Corp.theme"), plat::NOERROR);
    ASSERT_EQ(nsf::ItemSetText(theme, "$Flags", "~Cg"), plat::NOERROR);
    ASSERT_EQ(nsf::ItemSetTextList(theme, "$CSSFILES", {"site.css", "gone.css"}), plat::NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(theme, 0), plat::NOERROR);
    nsf::NoteClose(theme);
    Design(db, nsf::NOTE_CLASS_FORM, "site.css", "=");
  }
  NuvexRTItem* ImageResource() {
    auto* item = new NuvexRTItem(session_.get());  // deleted with the session
    EXPECT_EQ(item->ConnectImageResource("", "source.nsf", "logo.gif", nullptr), plat::NOERROR);
    EXPECT_EQ(item->IsConnected, 1);
    return item;
  }
  std::string Marker(nsf::DBHANDLE db) {
    char name[] = "logo.gif";
    nsf::NOTEID id = 0;
    if (!FindImageResourceNote(session_.get(), db, name, &id, nullptr, nullptr)) return "(none)";
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteOpen(db, id, 0, &note), plat::NOERROR);
    std::string text;
    nsf::ItemGetText(note, "Marker", &text);
    nsf::NoteClose(note);
    return text;
  }
  bool Said(const std::string& line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
};

TEST_F(DesignDeps, AnImageResourceIsCopiedOnlyIntoAnotherDatabaseAndReplacedOnlyWhenAsked) {
  Design(source_, nsf::NOTE_CLASS_FORM, "logo.gif", "i", "new");
  Design(target_, nsf::NOTE_CLASS_FORM, "logo.gif", "i", "old");
  NuvexRTItem* item = ImageResource();
  // A replica of the source (a copy of its file keeps its replica id) takes nothing.
  std::filesystem::copy_file(ini_.File("source.nsf"), ini_.File("replica.nsf"));
  EXPECT_EQ(item->CopyWithDependencies("", "replica.nsf", "logo.gif", ""), 1283);
  EXPECT_EQ(item->CopyWithDependencies("", "source.nsf", "logo.gif", ""), 1283);
  // Found without Overwrite=Yes: 0, the target keeps its own.
  EXPECT_EQ(item->CopyWithDependencies("", "target.nsf", "logo.gif", "Overwrite=No"), plat::NOERROR);
  EXPECT_TRUE(Said("CwD: Step 13 - Aborting since no overwrite"));
  EXPECT_EQ(Marker(target_), "old");
  // With Overwrite=Yes the source's element replaces it.
  lines_.clear();
  EXPECT_EQ(item->CopyWithDependencies("", "target.nsf", "logo.gif", "Overwrite=yes"), plat::NOERROR);
  EXPECT_TRUE(Said("CwD: Step 12 - Deleted existing design element"));
  EXPECT_TRUE(Said("CwD: Step 14 - Ready to copy main design element"));
  EXPECT_EQ(Marker(target_), "new");
  // No target path, or an item on no design body: 257.
  EXPECT_EQ(item->CopyWithDependencies("", "", "logo.gif", ""), plat::ERR_BAD_ARGUMENT_SYS);
  nsf::NOTEHANDLE doc = 0;
  ASSERT_EQ(nsf::NoteCreate(source_, &doc), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(doc, "Body", "text"), plat::NOERROR);
  auto* plain = new NuvexRTItem(session_.get());
  ASSERT_EQ(plain->ConnectBackend(doc, "Body", 0), plat::NOERROR);
  EXPECT_EQ(plain->CopyWithDependencies("", "target.nsf", "logo.gif", ""), plat::ERR_BAD_ARGUMENT_SYS);
  delete plain;
  nsf::NoteClose(doc);
}

TEST_F(DesignDeps, TheThemeIsFoundByItsThemeNameAndItsStyleSheetsAreReportedNotCopied) {
  Design(source_, nsf::NOTE_CLASS_FORM, "logo.gif", "i", "new");
  Theme(source_);
  NuvexRTItem* item = ImageResource();
  EXPECT_EQ(item->FindDependencies(""), plat::ERR_NOT_FOUND);  // the last sheet looked up is missing
  EXPECT_TRUE(Said("Theme(2) for database ='Corp.theme' exists"));
  EXPECT_TRUE(Said("site.css stylesheet exists"));
  EXPECT_TRUE(Said("gone.css stylesheet does not exist"));
  lines_.clear();
  {
    plat::ScopedLogCapture log;
    EXPECT_EQ(item->CopyWithDependencies("", "target.nsf", "", ""), plat::NOERROR);
    EXPECT_TRUE(log.Contains("Style sheet 'site.css' exists - not overwritten.")) << log.Lines().size();
  }
  EXPECT_TRUE(Said("CwD: Step 9 formname='logo.gif'"));
  EXPECT_TRUE(Said("gone.css stylesheet does not exist"));
  nsf::NOTEID id = 0;
  EXPECT_EQ(FindStyleSheetNote(target_, "site.css", &id), 0);
  EXPECT_EQ(Marker(target_), "new");
}

}  // namespace
