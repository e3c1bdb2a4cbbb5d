// Test fixture of two fresh databases, "source.nsf" and "target.nsf", for the design-element copies: a
// session, the status lines the host is shown, and a helper that saves a design note.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace qvtest {

class DesignDbs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("source.nsf", "Source"), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("source.nsf", &source_), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbCreate("target.nsf", "Target"), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("target.nsf", &target_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { lines_.push_back(text); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    session_.reset();
    plat::nsf::DbClose(source_);
    plat::nsf::DbClose(target_);
  }
  // Saves a design note of the class with "$TITLE", "$Flags" and a "Marker" text (each when not empty).
  static plat::nsf::NOTEID Design(plat::nsf::DBHANDLE db, std::uint16_t note_class, const std::string& title,
                                  const std::string& flags, const std::string& marker = "") {
    plat::nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(plat::nsf::NoteCreate(db, &note), plat::NOERROR);
    EXPECT_EQ(plat::nsf::NoteClassSet(note, note_class), plat::NOERROR);
    for (const auto& [name, value] : {std::pair{"$TITLE", &title}, std::pair{"$Flags", &flags},
                                      std::pair{"Marker", &marker}}) {
      if (!value->empty()) {
        EXPECT_EQ(plat::nsf::ItemSetText(note, name, *value), plat::NOERROR);
      }
    }
    EXPECT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::nsf::NOTEID id = 0;
    plat::nsf::NoteIdGet(note, &id);
    plat::nsf::NoteClose(note);
    return id;
  }

  TempNotesIni ini_;
  plat::nsf::DBHANDLE source_ = 0;
  plat::nsf::DBHANDLE target_ = 0;
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<std::string> lines_;
};

}  // namespace qvtest
