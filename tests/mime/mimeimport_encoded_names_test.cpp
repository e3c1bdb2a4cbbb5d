// Attachment names that mail programs write outside UTF-8 and outside the extended parameter form:
// encoded words in Q and B form in any character set the platform knows (several in a row, over folded
// lines), the extended form in Latin-1 or KOI8-R, and a "name=" parameter in encoded words. Each names
// the note's attachment as its writer meant it; a set the platform does not know leaves the name as
// it was written, never an unrelated default.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/charset/lmbcs.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"

namespace {

class MimeEncodedNames : public itemtest::MimeNote {};

TEST_F(MimeEncodedNames, NamesInOtherCharsetsAndEncodedWordsAreDecoded) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.mime.text import MIMEText
msg = MIMEText('<p>see the files</p>', 'html')
)");
  // The parts as other mail programs write them, header lines exactly as given.
  const struct {
    const char* headers;
    const char* name;  // UTF-8
  } rows[] = {
      {"Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?R=E9sum=E9_final.pdf?=\"", "Résumé final.pdf"},
      {"Content-Disposition: attachment; filename=\"=?windows-1252?B?gCByZXBvcnQudHh0?=\"", "€ report.txt"},
      {"Content-Disposition: attachment;\r\n filename=\"=?utf-8?q?=C3=9Cbersicht?=\r\n =?UTF-8?B?IMOkLnR4dA==?=\"",
       "Übersicht ä.txt"},
      {"Content-Disposition: attachment; filename*=iso-8859-1''Gr%FC%DFe.txt", "Grüße.txt"},
      {"Content-Disposition: attachment; filename*0*=koi8-r''%F0%D2%C9; filename*1*=%D7%C5%D4.txt", "Привет.txt"},
      {"Content-Disposition: attachment; filename=\"=?iso-8859-15?Q?=A4uro.bin?=\"", "€uro.bin"},
      {"Content-Type: application/octet-stream; name=\"=?iso-8859-2?Q?=AFaba.bin?=\"\r\n"
       "Content-Disposition: attachment",
       "Żaba.bin"},
      {"Content-Disposition: attachment; filename=\"=?x-unknown-set?Q?abc?=\"", "=?x-unknown-set?Q?abc?="},
  };
  std::vector<std::string> want;
  for (const auto& row : rows) {
    mimetest::Part part;
    part.flags = 2;
    part.headers = std::string(row.headers);
    if (part.headers.find("Content-Type") == std::string::npos)
      part.headers = "Content-Type: application/octet-stream\r\n" + part.headers;
    part.headers += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    part.body = mimetest::Base64(std::string("bytes of ") + row.name);
    mimetest::AppendPart(note_, "Body", part);
    want.push_back(plat::charset::Utf8ToLmbcs(row.name));
  }
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Attachments(), want);
}

}  // namespace
