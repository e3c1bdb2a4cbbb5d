// The file names of a MIME message's attachments, as its parts give them, name the note's attachments
// once the message is turned into rich text: quoted names with escaped characters, and names in the
// extended parameter form (percent-escaped UTF-8, whole or in numbered sections) that mail programs
// write for every name outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"

namespace {

class MimeNames : public itemtest::MimeNote {};

TEST_F(MimeNames, AttachmentsKeepTheNamesTheirPartsGive) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
from email.message import EmailMessage
from email.mime.application import MIMEApplication
msg = EmailMessage()
msg.set_content('<p>see the files</p>', subtype='html')
for i, name in enumerate(['R\u00e9sum\u00e9 \u00fc.pdf', '\u00dcberl\u00e4nge ' + '\u00e4' * 40 + '.txt', 'plain.txt']):
    msg.add_attachment(('file %d' % i).encode(), maintype='application', subtype='octet-stream', filename=name)
quoted = MIMEApplication(b'file 3', 'octet-stream')
quoted.add_header('Content-Disposition', 'attachment', filename='we;ird "name".bin')
msg.attach(quoted)
)");
  auto* item = new NuvexRTItem(session_.get());  // deleted with the session
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  ASSERT_EQ(item->IsConnected, 1);
  std::vector<std::string> want;
  for (const std::string& name : {std::string("Résumé ü.pdf"), "Überlänge " + [] {
                                    std::string a;
                                    for (int i = 0; i < 40; ++i) a += "ä";
                                    return a;
                                  }() + ".txt",
                                  std::string("plain.txt"), std::string("we;ird \"name\".bin")})
    want.push_back(plat::charset::Utf8ToLmbcs(name));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Attachments(), want);
}

}  // namespace
