// A MIME message whose HTML shows a GIF part by its Content-ID, turned into rich text: the field must show
// the GIF's own bytes inline, however the part is declared. A part that calls itself an attachment
// ("Content-Disposition: attachment; filename=...") while the message carries its bytes was dropped: its
// file name was taken for an attachment of the note, and the note holds none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/cd/header.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "support/record_chain.h"

namespace {

class MimePicture : public itemtest::MimeNote {
 protected:
  // The bytes of the pictures the stored field holds (the data of its image segments, in order).
  std::string PictureBytes() {
    std::string bytes;
    for (const auto& value : StoredValues("Body"))
      for (const auto& r : qvtest::SplitRecords(value)) {
        if (qvtest::RecordSignature(r) != 124 || r.size() < 10) continue;  // image segment
        const std::size_t size = plat::LoadU16(r.data() + 6);
        if (size <= r.size() - 10) bytes.append(reinterpret_cast<const char*>(r.data() + 10), size);
      }
    return bytes;
  }
};

// A 1 by 1 GIF, as python writes it and as the field must show it.
constexpr char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
    "\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";

TEST_F(MimePicture, ContentIdPictureIsShownInlineHoweverItsPartIsDeclared) {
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
    EXPECT_EQ(PictureBytes(), std::string(kGif, sizeof kGif - 1));
  }
}

}  // namespace
