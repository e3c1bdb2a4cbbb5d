// Files and pictures of every size a MIME part item holds come through the conversion whole: a part whose
// body fills the item up to its 65,535 bytes is no different from a small one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mime/mime_fixture.h"
#include "mime/mimeimage.h"
#include "mime/mimeparts.h"
#include "platform/nsf/item.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/attachments.h"

namespace {

class MimeSizes : public itemtest::MimeNote {
 protected:
  // `size` bytes of a file, different for each size.
  static std::string Content(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) % 251);
    return bytes;
  }
  // A part of the given header text whose body is `body`, as it is (no transfer encoding).
  void AppendBodyPart(const std::string& headers, const std::string& body) {
    mimetest::Part part;
    part.flags = 2;
    part.headers = headers;
    part.body = body;
    mimetest::AppendPart(note_, "Body", part);
  }
  // The largest body an item holds after the part header (20 bytes) and the header text.
  static std::size_t LargestBody(const std::string& headers) { return 65535 - 20 - headers.size(); }
};

// Bodies below 65,342 bytes were attached; those from 65,342 bytes to the most an item holds were
// passed over, and their files lost.
TEST_F(MimeSizes, LargeFilePartsAreAttachedWhole) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.mime.text import MIMEText
msg = MIMEText('<p>files</p>', 'html')
)");
  const auto headers = [](std::size_t size) {
    return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f" +
           std::to_string(size) + ".bin\r\n\r\n";
  };
  const std::size_t largest = LargestBody(headers(65000));
  ASSERT_GT(largest, 65342u);
  const std::size_t sizes[] = {65341, 65342, largest};
  for (const std::size_t size : sizes) AppendBodyPart(headers(size), Content(size));
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string got = AttachmentBytes("f" + std::to_string(size) + ".bin");
    EXPECT_TRUE(got == Content(size)) << got.size() << " bytes: " << got.substr(0, 16);
  }
}

// A picture with a body of 65,342 bytes or more is collected with its bytes for the HTML's "cid:"
// reference.
TEST_F(MimeSizes, LargePictureIsCollected) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.mime.text import MIMEText
msg = MIMEText('<p><img src="cid:big@x"></p>', 'html')
)");
  const std::string headers = "Content-Type: image/gif\r\nContent-ID: <big@x>\r\n\r\n";
  const std::string gif = "GIF89a" + Content(LargestBody(headers) - 6);
  AppendBodyPart(headers, gif);
  std::uint16_t status = 0;
  MimeImageEntry* head = SaveMimeImageParts(note_, "Body", nullptr, 0, &status, session_.get());
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(head->data), head->size) == gif) << head->size;
  EXPECT_EQ(head->kind, 1);
  EXPECT_STREQ(head->content_id, "big@x");
  FreeMimeImageEntries(session_.get(), head);
}

}  // namespace
