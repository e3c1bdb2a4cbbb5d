// The files of a MIME message turned into rich text: pictures the HTML shows by their Content-ID are shown
// from the message's own bytes; every other file the message carries is kept as an attachment of the note,
// shown by its icon after the text, whichever text part is imported (a plain-text message, or an HTML
// message imported as its plain text because its remote images were refused). A conversion that is
// refused changes nothing, so that trying it again does not attach the files a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/cd/header.h"
#include "platform/directory/idfile.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/attachments.h"
#include "support/record_chain.h"

namespace {

class MimeFiles : public itemtest::MimeNote {
 protected:
  std::uint16_t BodyType() {
    plat::nsf::ItemRef ref;
    if (plat::nsf::ItemFind(note_, "Body", &ref) != plat::NOERROR) return 0;
    return ref.type;
  }
  // What the stored field shows: its text, the bytes of the pictures in the text (the data of its image
  // segments before the first icon) and the attachment names of its file hotspots (0xFFA9 of type 4),
  // in order.
  struct Shown {
    std::string text;
    std::string pictures;
    std::vector<std::string> icons;
  };
  Shown FieldShows() {
    Shown shown;
    for (const auto& value : StoredValues("Body"))
      for (const auto& r : qvtest::SplitRecords(value)) {
        const std::uint16_t signature = qvtest::RecordSignature(r);
        if (signature == 0xFF85 && r.size() > 8)  // text run: header and font
          shown.text.append(reinterpret_cast<const char*>(r.data() + 8), r.size() - 8);
        if (signature == 124 && r.size() >= 10 && shown.icons.empty()) {  // image segment
          const std::size_t size = plat::LoadU16(r.data() + 6);
          if (size <= r.size() - 10) shown.pictures.append(reinterpret_cast<const char*>(r.data() + 10), size);
        }
        if (signature == 0xFFA9 && r.size() > 12 && plat::LoadU16(r.data() + 4) == 4)
          shown.icons.emplace_back(reinterpret_cast<const char*>(r.data() + 12),
                                   strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12));
      }
    return shown;
  }
};

// A 1 by 1 GIF, as python writes it, the picture the HTML shows.
constexpr char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
    "\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";

// The HTML shows a GIF part by its Content-ID: the field holds the GIF's own bytes inline, however the part
// is declared. A part that calls itself an attachment ("Content-Disposition: attachment; filename=...")
// while the message carries its bytes was dropped: its file name was taken for an attachment of the note.
TEST_F(MimeFiles, ContentIdPictureIsShownInlineHoweverItsPartIsDeclared) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* name;
    const char* declaration;  // python lines that add to the GIF part's headers
  } rows[] = {
      {"Content-ID alone", ""},
      {"attachment disposition", "gif.add_header('Content-Disposition', 'attachment', filename='image001.gif')\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::NoteClose(note_);  // a fresh note
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    Store(std::string(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
msg = MIMEMultipart('related')
msg.attach(MIMEText('<p>Before <img src="cid:gif1@x"> after</p>', 'html'))
gif = MIMEImage(b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;', 'gif')
gif.add_header('Content-ID', '<gif1@x>')
msg.attach(gif)
)") + row.declaration);
    auto* item = new NuvexRTItem(session_.get());  // deleted with the session
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    ASSERT_EQ(item->IsConnected, 1);
    EXPECT_EQ(FieldShows().pictures, std::string(kGif, sizeof kGif - 1));
  }
}

// Pictures the HTML never names by "cid:" and parts declared as attachments, whose bytes the message
// holds itself, live on only as attachments once the conversion replaces the MIME field.
TEST_F(MimeFiles, PartsTheTextDoesNotShowStayAsAttachmentsWithTheirIcons) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  std::string public_key;  // the icons are signed with the server's identity
  ASSERT_EQ(plat::directory::CreateIdFile("CN=Server/O=Test", true, &public_key), plat::NOERROR);
  Store(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.mime.application import MIMEApplication
msg = MIMEMultipart('related')
msg.attach(MIMEText('<p>Hello <img src="cid:shown@x"> there</p>', 'html'))
shown = MIMEImage(b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;', 'gif')
shown.add_header('Content-ID', '<shown@x>')
msg.attach(shown)
unshown = MIMEImage(b'GIF89a unshown picture', 'gif')
unshown.add_header('Content-ID', '<unref@x>')
msg.attach(unshown)
named = MIMEImage(b'GIF89a attached picture', 'gif')
named.add_header('Content-Disposition', 'attachment', filename='pic.gif')
msg.attach(named)
pdf = MIMEApplication(b'%PDF-1.4 report', 'pdf')
pdf.add_header('Content-Disposition', 'attachment', filename='report.pdf')
msg.attach(pdf)
notes = MIMEText('minutes of the meeting', 'plain')
notes.add_header('Content-Disposition', 'attachment')
msg.attach(notes)
)");
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  SaveAndReopen();

  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Body", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, plat::nsf::TYPE_COMPOSITE);  // the MIME parts are gone: only the attachments hold them

  // The shown picture is no attachment; every other part is one, with its own bytes.
  const std::vector<std::string> names = Attachments();
  EXPECT_EQ(names, (std::vector<std::string>{"file001", "file001.gif", "pic.gif", "report.pdf"}));
  EXPECT_EQ(AttachmentBytes("file001.gif"), "GIF89a unshown picture");
  EXPECT_EQ(AttachmentBytes("pic.gif"), "GIF89a attached picture");
  EXPECT_EQ(AttachmentBytes("report.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(AttachmentBytes("file001"), "minutes of the meeting");

  // The field shows the named picture in its text and, after it, each kept part by its icon (a file
  // hotspot 0xFFA9 of type 4 around the icon's own picture).
  const Shown shown = FieldShows();
  std::vector<std::string> icons = shown.icons;
  EXPECT_EQ(shown.pictures, std::string(kGif, sizeof kGif - 1));
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, names);
}

TEST_F(MimeFiles, PlainTextMessageKeepsItsFilesWithTheirIcons) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  std::string public_key;  // the icons are signed with the server's identity
  ASSERT_EQ(plat::directory::CreateIdFile("CN=Server/O=Test", true, &public_key), plat::NOERROR);
  Store(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.mime.application import MIMEApplication
msg = MIMEMultipart('mixed')
msg.attach(MIMEText('Please find the report attached.', 'plain'))
pdf = MIMEApplication(b'%PDF-1.4 report', 'pdf')
pdf.add_header('Content-Disposition', 'attachment', filename='report.pdf')
msg.attach(pdf)
shown = MIMEApplication(b'%PDF-1.4 inline', 'pdf')
shown.add_header('Content-Disposition', 'inline', filename='inline.pdf')
msg.attach(shown)
pic = MIMEImage(b'GIF89a a picture', 'gif')
pic.add_header('Content-ID', '<pic@x>')
msg.attach(pic)
)");
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  SaveAndReopen();

  EXPECT_EQ(BodyType(), plat::nsf::TYPE_COMPOSITE);
  const std::vector<std::string> names = Attachments();
  EXPECT_EQ(names, (std::vector<std::string>{"file001.gif", "inline.pdf", "report.pdf"}));
  EXPECT_EQ(AttachmentBytes("report.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(AttachmentBytes("inline.pdf"), "%PDF-1.4 inline");
  EXPECT_EQ(AttachmentBytes("file001.gif"), "GIF89a a picture");

  const Shown shown = FieldShows();
  const std::string& text = shown.text;
  std::vector<std::string> icons = shown.icons;
  EXPECT_NE(text.find("Please find the report attached."), std::string::npos) << text;
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, names);
}

// A conversion refused with 14409 (a picture of a type that cannot be shown, or tables nested too deeply)
// leaves the field as MIME and the note without the message's files, however often it is tried.
TEST_F(MimeFiles, RefusedConversionAttachesNothing) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* name;
    const char* program;  // python lines that add to `msg`, a multipart/related message
  } rows[] = {
      {"tiff picture", "msg.attach(MIMEText('<p>See <img src=\"cid:t@x\"></p>', 'html'))\n"
                       "t = MIMEImage(b'II*\\x00 tiff', 'tiff')\nt.add_header('Content-ID', '<t@x>')\nmsg.attach(t)\n"},
      {"svg picture", "msg.attach(MIMEText('<p>See <img src=\"cid:s@x\"></p>', 'html'))\n"
                      "s = MIMEImage(b'<svg/>', 'svg+xml')\ns.add_header('Content-ID', '<s@x>')\nmsg.attach(s)\n"},
      {"tables nested too deeply",
       "msg.attach(MIMEText('<table><tr><td>' * 12 + 'deep' + '</td></tr></table>' * 12, 'html'))\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::NoteClose(note_);  // a fresh note
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    Store(std::string(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.mime.application import MIMEApplication
msg = MIMEMultipart('related')
)") + row.program + R"(
pdf = MIMEApplication(b'%PDF-1.4 report', 'pdf')
pdf.add_header('Content-Disposition', 'inline', filename='report.pdf')
msg.attach(pdf)
)");
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto* item = new NuvexRTItem(session_.get());  // deleted with the session
      EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), 14409);
      EXPECT_EQ(item->IsConnected, 0);
      EXPECT_EQ(BodyType(), plat::nsf::TYPE_MIME_PART);
      EXPECT_EQ(Attachments(), std::vector<std::string>{});
    }
  }
}

// With remote images refused, an HTML message is imported as its plain text: no picture is shown then,
// so the picture the HTML names by "cid:" is kept as an attachment like the one it does not name.
TEST_F(MimeFiles, PlainTextImportOfAnHtmlMessageKeepsEveryPicture) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  // An item bound to the note's "Body" that has not converted it yet: a first conversion fails for want
  // of a text part, then the message takes the field's place.
  Store(R"(
from email.mime.application import MIMEApplication
msg = MIMEApplication(b'binary only', 'octet-stream')
)");
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 0);
  plat::nsf::ItemDelete(note_, "Body");
  Store(R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
msg = MIMEMultipart('related')
alt = MIMEMultipart('alternative')
alt.attach(MIMEText('Plain words', 'plain'))
alt.attach(MIMEText('<p>Rich <img src="cid:shown@x"> <img src="http://example.com/remote.png"></p>', 'html'))
msg.attach(alt)
shown = MIMEImage(b'GIF89a shown picture', 'gif')
shown.add_header('Content-ID', '<shown@x>')
msg.attach(shown)
other = MIMEImage(b'GIF89a other picture', 'gif')
other.add_header('Content-ID', '<other@x>')
other.add_header('Content-Disposition', 'attachment', filename='other.gif')
msg.attach(other)
)");
  ASSERT_EQ(item->ConvertFromMIMEBackend(0, "Body", "AllowRemoteImages=no", 0, "", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  SaveAndReopen();

  EXPECT_EQ(BodyType(), plat::nsf::TYPE_COMPOSITE);
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"file001.gif", "other.gif"}));
  EXPECT_EQ(AttachmentBytes("file001.gif"), "GIF89a shown picture");
  EXPECT_EQ(AttachmentBytes("other.gif"), "GIF89a other picture");
  const Shown shown = FieldShows();
  const std::string& text = shown.text;
  std::vector<std::string> icons = shown.icons;
  EXPECT_NE(text.find("Plain words"), std::string::npos) << text;
  EXPECT_EQ(text.find("Rich"), std::string::npos) << text;
}

}  // namespace
