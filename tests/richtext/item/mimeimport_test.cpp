// A MIME field turned into rich text over real notes (messages built by python's email module): plain
// text in short "Plain 10pt" runs, HTML with a Content-ID picture, the attachments the conversion stored
// and the note's own ones, the synchronised-attachment list; and the fixed-answer members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/cd/header.h"
#include "platform/directory/idfile.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/longpage.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/textruns.h"
#include "session/utilities.h"
#include "support/record_chain.h"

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

// Attachments the HTML does not refer to: one that "$SVSynchAtt" names was shown by a synchronisation and
// taken out of the text since, so it goes; every other one (stored from the message or the note's own)
// stays and is shown by its icon at the end of the text. The picture the HTML shows by its Content-ID
// gets no icon, and an icon picture's file is kept without one.
TEST_F(MimeImport, UnreferencedAttachmentsGoWhenSynchronisedElseShowTheirIcon) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  std::string public_key;  // the icons are signed with the server's identity
  ASSERT_EQ(plat::directory::CreateIdFile("CN=Server/O=Test", true, &public_key), plat::NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db_, note_, "mine.txt", std::vector<std::uint8_t>{'m', 'y'}), plat::NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db_, note_, "logo.icon.gif.txt", std::vector<std::uint8_t>{'i'}), plat::NOERROR);
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, "$SVSynchAtt", {"GONE.pdf"}), plat::NOERROR);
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
for name in ('gone.pdf', 'unlisted.pdf'):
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
  const auto has = [&](const char* name) { return std::count(names.begin(), names.end(), name) == 1; };
  EXPECT_FALSE(has("gone.pdf")) << ::testing::PrintToString(names);
  EXPECT_TRUE(has("unlisted.pdf")) << ::testing::PrintToString(names);
  EXPECT_TRUE(has("mine.txt")) << ::testing::PrintToString(names);
  EXPECT_TRUE(has("logo.icon.gif.txt")) << ::testing::PrintToString(names);

  // The file hotspots (0xFFA9, type 4) and the attachments they show, after the text of the HTML.
  std::vector<std::string> icons;
  std::size_t html_text = 0, first_icon = 0, n = 0;
  for (const Bytes& value : StoredValues("Body")) {
    for (const auto& r : qvtest::SplitRecords(value)) {
      ++n;
      const std::uint16_t signature = qvtest::RecordSignature(r);
      if (signature == 0xFF85 && std::string(r.begin(), r.end()).find("there") != std::string::npos) html_text = n;
      if (signature != 0xFFA9 || r.size() <= 12 || plat::LoadU16(r.data() + 4) != 4) continue;
      icons.emplace_back(reinterpret_cast<const char*>(r.data() + 12), strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12));
      if (!first_icon) first_icon = n;
    }
  }
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, (std::vector<std::string>{"mine.txt", "unlisted.pdf"}));
  EXPECT_GT(html_text, 0u);
  EXPECT_GT(first_icon, html_text);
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
