// A MIME message turned into rich text keeps every file it carries: once the conversion replaces the
// MIME field, the parts the text does not show live on only as attachments of the note. Pictures the
// HTML never names by "cid:" and parts declared as attachments, whose bytes the message holds itself,
// used to vanish with the field.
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

class MimeKeep : public itemtest::MimeNote {
 protected:
  std::string AttachmentBytes(const std::string& name) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    if (ReadAttachmentToMemory(note_, name.c_str(), &bytes, &length, 0) != plat::NOERROR || !bytes) return "<missing>";
    std::string text(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    return text;
  }
};

// A 1 by 1 GIF, the picture the HTML shows.
constexpr char kShownGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
    "\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";

TEST_F(MimeKeep, PartsTheTextDoesNotShowStayAsAttachmentsWithTheirIcons) {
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
  std::string pictures;  // those of the text, before the first icon
  std::vector<std::string> icons;
  for (const auto& value : StoredValues("Body"))
    for (const auto& r : qvtest::SplitRecords(value)) {
      const std::uint16_t signature = qvtest::RecordSignature(r);
      if (signature == 124 && r.size() >= 10 && icons.empty()) {  // image segment
        const std::size_t size = plat::LoadU16(r.data() + 6);
        if (size <= r.size() - 10) pictures.append(reinterpret_cast<const char*>(r.data() + 10), size);
      }
      if (signature == 0xFFA9 && r.size() > 12 && plat::LoadU16(r.data() + 4) == 4)
        icons.emplace_back(reinterpret_cast<const char*>(r.data() + 12),
                           strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12));
    }
  EXPECT_EQ(pictures, std::string(kShownGif, sizeof kShownGif - 1));
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, names);
}

}  // namespace
