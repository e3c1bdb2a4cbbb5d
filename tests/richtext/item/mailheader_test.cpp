// The mail header block: its values from the note, the image files next to the output (once, and never
// outside its folder), the caller's buffer size, and tidy's view of the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/graphics_records.h"
#include "richtext/chunk/formfixture.h"
#include "support/shell.h"

namespace {

// Each test writes the header block for a page in out_dir_, a folder of its own below the test's
// files, so that the pictures written along with the block can be looked for there.
class MailHeader : public formtest::FormDb {
 protected:
  void SetUp() override {
    FormDb::SetUp();
    AppendItem("Body", rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("b")}));
    item_ = std::make_unique<NuvexRTItem>(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    out_dir_ = std::filesystem::path(ini_.File("out"));
    // The folder is made before the block is asked for, since the base path given to
    // WrapMailFields points into it.
    std::filesystem::create_directories(out_dir_);
  }
  void TearDown() override {
    item_.reset();
    FormDb::TearDown();
  }
  // With a null stream the text stays in the buffer. Returning through c_str() ends the string at
  // the first zero byte and drops the unused rest of the 65,536.
  std::string Block(int head = 0) {
    std::string buffer(65536, '\0');
    EXPECT_EQ(item_->WrapMailFields((out_dir_ / "page.html").c_str(), buffer.data(), buffer.size(), nullptr, head),
              plat::NOERROR);
    return buffer.c_str();
  }
  static int Count(const std::string& text, const std::string& word) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping occurrences are counted too.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<NuvexRTItem> item_;
  std::filesystem::path out_dir_;
};

TEST_F(MailHeader, ValuesOfTheNote) {
  // One row is a set of note items with the texts the block must contain and those it must not.
  // The searches respect case, so "Cc:" is not found inside "Bcc:".
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> items;
    std::vector<std::string> present, absent;
  } rows[] = {
      {"no logo, no from, no dates",
       {{"Subject", "Tom & <Jerry>"}},
       {"url('StdNotesLtr25.gif')", "Tom &amp; &lt;Jerry&gt;", "(mm/dd/yyyy)"},
       {"Bcc:", "Cc:"}},
      {"logo with a point, internet recipients",
       {{"Logo", "brand.png"}, {"From", "CN=Ann Lee/O=Acme"}, {"INetSendTo", "Bob <bob@example.com>"},
        {"PostedDate", "01/02/2026"}},
       {"url('brand.png')", ">Bob<", "Ann Lee", "Ann Lee/Acme", "01/02/2026"},
       {"Not retrieved", "(mm/dd/yyyy)"}},
      {"blind copies of undisclosed recipients only",
       {{"BlindCopyTo", "x@example.com"}, {"CopyTo", "undisclosed-recipients:;"}},
       {"Cc:"},
       {"Bcc:"}},
  };
  for (const Row& row : rows) {
    // All items used by any row are deleted first, so that a row does not see the values of the
    // row before it.
    for (const char* name : {"Subject", "Logo", "From", "INetSendTo", "PostedDate", "BlindCopyTo", "CopyTo"})
      plat::nsf::ItemDelete(note_, name);
    for (const auto& [name, value] : row.items) plat::nsf::ItemSetText(note_, name, value);
    const std::string block = Block();
    for (const std::string& p : row.present) EXPECT_NE(block.find(p), std::string::npos) << row.what << ": " << p;
    for (const std::string& a : row.absent) EXPECT_EQ(block.find(a), std::string::npos) << row.what << ": " << a;
    // Only the first row has a single item. With neither sender nor date in the note, the
    // placeholder appears twice, while the second row, which has both, must not contain it.
    if (row.items.size() == 1) {
      EXPECT_EQ(Count(block, "Not retrieved"), 2) << row.what;
    }
  }
}

TEST_F(MailHeader, BufferSizeIsHeld) {
  char small[64] = "kept";
  // 64 bytes cannot hold the block. The call fails as a whole and leaves the buffer as it was,
  // with no partial text.
  EXPECT_EQ(item_->WrapMailFields((out_dir_ / "p.html").c_str(), small, sizeof small, nullptr, 0), plat::PC_ARGUMENT);
  EXPECT_STREQ(small, "kept");
  std::string buffer(65536, '\0');
  // The buffer already holds pending text when the stream is passed in. That text must reach the
  // stream ahead of the block.
  std::memcpy(buffer.data(), "<html>", 6);
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(item_->WrapMailFields((out_dir_ / "p.html").c_str(), buffer.data(), buffer.size(), stream, 1), plat::NOERROR);
  // The text has gone to the stream, so the buffer is handed back empty.
  EXPECT_EQ(buffer[0], '\0');
  // A stream opened for reading and writing needs a repositioning between the last write and the
  // first read.
  std::rewind(stream);
  char start[20] = {};
  ASSERT_EQ(std::fread(start, 1, 12, stream), 12u);
  // The first six characters are the pending "<html>" and the next six begin the block, which
  // opens with its head because the last argument is 1.
  EXPECT_STREQ(start, "<html><head>");
  std::fclose(stream);
}

TEST_F(MailHeader, LogoFilesStayInTheOutputFolder) {
  plat::nsf::ItemSetText(note_, "Logo", "..\\..\\x");
  const std::string block = Block();
  // Only the last part of the logo name is kept, and a name without a point gets ".gif". The table
  // above shows that "brand.png" keeps its own ending.
  EXPECT_NE(block.find("url('x.gif')"), std::string::npos);
  // The walk covers the test's whole folder and not just out_dir_, so a picture written elsewhere
  // below it would be noticed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ini_.File(""))) {
    const std::string name = entry.path().filename().string();
    if (name == "x.gif") {
      EXPECT_EQ(entry.path().parent_path(), out_dir_);
    }
  }
  // An existing file is left as it is.
  { std::ofstream(out_dir_ / "x.gif") << "mine"; }
  // The second run finds a file of that name already there and must leave its content alone.
  Block();
  std::ifstream in(out_dir_ / "x.gif");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
}

// The base path is stored text (LMBCS): the pictures go into the UTF-8 form of its folder.
TEST_F(MailHeader, PicturesGoIntoTheUtf8FormOfAFolderGivenInStoredText) {
  const std::filesystem::path folder = out_dir_ / "Bilder-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";
  // The folder exists under its UTF-8 name before the call, so a picture written under any other
  // form of the name would miss it.
  std::filesystem::create_directories(folder);
  // The spacer picture, an image resource of the database.
  plat::nsf::NOTEHANDLE resource = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &resource), plat::NOERROR);
  plat::nsf::NoteClassSet(resource, plat::nsf::NOTE_CLASS_FORM);
  // The spacer picture is looked up in the database, so the resource needs this title, the flag
  // and its image data.
  plat::nsf::ItemSetText(resource, "$TITLE", "Calendar - Spacer One");
  plat::nsf::ItemSetText(resource, "$Flags", "i");
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  ASSERT_EQ(plat::nsf::ItemAppend(resource, 0, "$ImageData", plat::nsf::TYPE_COMPOSITE, grtest::ImageResourceRecords(gif)),
            plat::NOERROR);
  // The note is saved before it is closed, because its items would otherwise not reach the
  // database.
  ASSERT_EQ(plat::nsf::NoteUpdate(resource, 0), plat::NOERROR);
  plat::nsf::NoteClose(resource);
  // The path is converted the way a caller would hold it. The folder itself keeps its UTF-8 name,
  // so the two forms differ in bytes.
  const std::string base = plat::charset::Utf8ToLmbcs((folder / "page.html").string());
  std::string buffer(65536, '\0');
  ASSERT_EQ(item_->WrapMailFields(base.c_str(), buffer.data(), buffer.size(), nullptr, 0), plat::NOERROR);
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) pictures.push_back(entry.path().filename().string());
  EXPECT_NE(std::find(pictures.begin(), pictures.end(), "spacer.gif"), pictures.end());
  // Nothing was made beside the folder under another form of its name.
  for (const auto& entry : std::filesystem::directory_iterator(out_dir_)) EXPECT_EQ(entry.path(), folder);
}

// The note's texts are LMBCS: the sender, the memo's From and the date reach the block in UTF-8, as the
// recipients do, whatever their letters.
TEST_F(MailHeader, SenderAndDateInUtf8LikeTheRecipients) {
  // The literals are UTF-8 and the note stores LMBCS, so each value is converted before it is set
  // and the block must convert it back.
  const auto lmbcs = [](const char* utf8) { return plat::charset::Utf8ToLmbcs(utf8); };
  plat::nsf::ItemSetText(note_, "From", lmbcs("\"Zoë Ünïcode\" <zoe@example.com>"));
  plat::nsf::ItemSetText(note_, "INetSendTo", lmbcs("\"Bjørn Ø\" <b@example.com>"));
  plat::nsf::ItemSetText(note_, "PostedDate", lmbcs("17. Dezember 2026 – 日本"));
  const std::string block = Block();
  // The sender appears in two forms: the bare display name, and below the full address with its
  // quotes and angle brackets escaped.
  EXPECT_NE(block.find(">Zoë Ünïcode<"), std::string::npos) << block;
  EXPECT_NE(block.find("&quot;Zoë Ünïcode&quot; &lt;zoe@example.com&gt;"), std::string::npos) << block;
  EXPECT_NE(block.find("Bjørn Ø"), std::string::npos) << block;
  EXPECT_NE(block.find(">17. Dezember 2026 – 日本<"), std::string::npos) << block;
}

TEST_F(MailHeader, TidyFindsNoErrors) {
  // The angle brackets here and the quotes in the sender would upset the markup if they reached
  // the page unescaped.
  plat::nsf::ItemSetText(note_, "Subject", "Report <Q1>");
  plat::nsf::ItemSetText(note_, "From", "\"Doe, Jane\" <jane@example.com>");
  // With head 1 the block brings its own head and opens the body, so only the document type, the
  // html tag and the closing tags are added around it.
  const std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>" + Block(1) +
                           "</body></html>";
  const std::string path = ini_.File("block.html");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // tidy reads it.
  std::ofstream(path) << page;
  int status = -1;
  const std::string result = qvtest::Shell("tidy -errors -q '" + path + "'", &status);
  // Tidy exits with 1 when it has only warnings, and these are accepted.
  EXPECT_LE(status, 1) << result;  // 2 means errors
  EXPECT_EQ(result.find("Error"), std::string::npos) << result;
}

}  // namespace
