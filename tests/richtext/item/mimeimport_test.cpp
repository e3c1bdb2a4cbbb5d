// A MIME field turned into rich text over real notes (messages built by python's email module): plain
// text in short "Plain 10pt" runs, HTML with a Content-ID picture, the attachments the conversion stored
// and the note's own ones, the synchronised-attachment list; and the fixed-answer members.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/cd/header.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/longpage.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/textruns.h"
#include "session/utilities.h"

namespace {

using enginetest::Bytes;

using itemtest::Runs;
using itemtest::TextRun;

class MimeImport : public itemtest::MimeNote {
 protected:
  NuvexRTItem* Connect() {
    auto* item = new NuvexRTItem(session_.get());  // deleted with the session
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    return item;
  }
};

TEST_F(MimeImport, PlainTextBecomesShortPlainRuns) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.mime.text import MIMEText
words = ' '.join('word%d' % i for i in range(1500))
msg = MIMEText(words + ' & <end>', 'plain')
)");
  NuvexRTItem* item = Connect();
  ASSERT_EQ(item->IsConnected, 1);
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Body", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, plat::nsf::TYPE_COMPOSITE);
  std::string all;
  const std::vector<TextRun> runs = Runs(Stored());
  ASSERT_GE(runs.size(), 3u);
  for (const TextRun& r : runs) {
    EXPECT_LE(r.text.size(), 4000u);
    EXPECT_EQ(r.size, 10);
    EXPECT_EQ(r.attributes, 0);
    all += r.text;
  }
  EXPECT_EQ(all.rfind("word0 word1 ", 0), 0u) << all.substr(0, 40);
  EXPECT_NE(all.find("word1499 & <end>"), std::string::npos) << all.substr(all.size() > 60 ? all.size() - 60 : 0);
}

TEST_F(MimeImport, AttachmentsTheConversionStoredGoUnlessReferencedOrListed) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  ASSERT_EQ(AttachBufferAsFile(db_, note_, "mine.txt", std::vector<std::uint8_t>{'m', 'y'}), plat::NOERROR);
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, "$SVSynchAtt", {"KEPT.pdf"}), plat::NOERROR);
  Store(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.mime.application import MIMEApplication
msg = MIMEMultipart('related')
msg.attach(MIMEText('<p>Hello <b>there</b> <img src="cid:gif1@x"></p>', 'html'))
gif = MIMEImage(b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;', 'gif')
gif.add_header('Content-ID', '<gif1@x>')
msg.attach(gif)
for name in ('kept.pdf', 'dropped.pdf'):
    part = MIMEApplication(b'%PDF-1.4 ' + name.encode(), 'pdf', name=name)
    part.add_header('Content-Disposition', 'inline', filename=name)
    msg.attach(part)
)");
  NuvexRTItem* item = Connect();
  ASSERT_EQ(item->IsConnected, 1);
  std::string all;
  for (const TextRun& r : Runs(Stored())) all += r.text;
  EXPECT_NE(all.find("Hello"), std::string::npos) << all;
  EXPECT_NE(all.find("there"), std::string::npos) << all;
  const std::vector<std::string> names = Attachments();
  EXPECT_TRUE(std::count(names.begin(), names.end(), "mine.txt")) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::count(names.begin(), names.end(), "kept.pdf")) << ::testing::PrintToString(names);
  EXPECT_FALSE(std::count(names.begin(), names.end(), "dropped.pdf")) << ::testing::PrintToString(names);
}

TEST_F(MimeImport, NoTextPartLeavesTheFieldAndAnswersAFailure) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.mime.application import MIMEApplication
msg = MIMEApplication(b'binary only', 'octet-stream')
)");
  auto* item = new NuvexRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  EXPECT_EQ(item->IsConnected, 0);
  EXPECT_EQ(item->ConvertFromMIMEBackend(0, "Body", "", 0, "", 0), plat::ERR_BAD_ARGUMENT_SYS);
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Body", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, plat::nsf::TYPE_MIME_PART);
}

TEST_F(MimeImport, FixedAnswers) {
  NuvexRTItem* item = Body({enginetest::Text("x")});
  EXPECT_STREQ(item->SuggestOutputFormat("a", "b", "c"), "html");
  EXPECT_STREQ(item->AddFileImageToMime("x"), "/icons/fileatt.gif");
  EXPECT_EQ(item->RemoveFileImageFromMime("x"), 0);
  EXPECT_EQ(item->ReplaceTextInFileResource("a", "b"), 0);
  EXPECT_EQ(item->ConvertFromHTML("", "p", 1, "a", "b", "c", 0), 0);
}

// A long HTML part with line ends inside its paragraphs, in each transfer encoding: every word reaches
// the field, and a line end between two words keeps them apart.
TEST_F(MimeImport, EveryWordOfALongHtmlPartReachesTheField) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  std::ofstream(ini_.File("page.htm"), std::ios::binary) << itemtest::LongPage();
  const struct {
    const char* encoding;
    const char* charset;  // python's charset object for the part
  } rows[] = {
      {"base64", "_cs('utf-8', BASE64)"},
      {"quoted-printable", "_cs('utf-8', QP)"},
      {"7bit", "Charset('us-ascii')"},
      {"base64", "_cs('iso-8859-1', BASE64)"},  // converted into UTF-8
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.encoding) + " " + row.charset);
    plat::nsf::ItemDelete(note_, "Body");
    const std::string program = std::string(R"(
from email.charset import Charset, BASE64, QP
from email.mime.text import MIMEText
def _cs(name, encoding):
    c = Charset(name)
    c.body_encoding = encoding
    return c
html = open(')") + ini_.File("page.htm") + R"(', newline='').read()
msg = MIMEText(html, 'html', )" + row.charset + R"()
assert msg['Content-Transfer-Encoding'] == ')" + row.encoding + R"('
)";
    // A part too long for an item is held in an attachment that the part names, as stored mail holds it.
    for (mimetest::Part p : mimetest::PartsFromPython(ini_, program)) {
      if (p.body.size() > 60000) {
        const std::string name = "part" + std::to_string(&row - rows) + ".htm";
        ASSERT_EQ(AttachBufferAsFile(db_, note_, name.c_str(),
                                     std::span(reinterpret_cast<const std::uint8_t*>(p.body.data()), p.body.size())),
                  plat::NOERROR);
        p.body = name;
        p.flags |= 4;
      }
      mimetest::AppendPart(note_, "Body", p);
    }
    NuvexRTItem* item = Connect();
    ASSERT_EQ(item->IsConnected, 1);
    std::string all;
    for (const TextRun& r : Runs(Stored())) all += r.text;
    EXPECT_EQ(itemtest::MissingParagraphs(all), std::vector<int>{}) << all.substr(0, 400);
  }
}

}  // namespace
