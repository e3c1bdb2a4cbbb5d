// A MIME message turned into rich text, mostly a plain-text one: its characters arrive as they were
// written, whatever the transfer encoding and character set, and each line end of a plain text starts a
// new paragraph. A page or
// text file attached to a message is kept as a file and never taken for the message's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/rtitem.h"
#include "support/record_chain.h"

namespace {

class MimePlain : public itemtest::MimeNote {
 protected:
  // Connects a rich-text item to the stored MIME "Body", which converts it to rich text.
  void ConvertBody() {
    auto* item = new NuvexRTItem(session_.get());  // deleted with the session
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    ASSERT_EQ(item->IsConnected, 1);
  }
  // The field's text in UTF-8, a line feed for each paragraph break.
  std::string FieldText() {
    std::string lmbcs;
    for (const auto& value : StoredValues("Body"))
      for (const auto& r : qvtest::SplitRecords(value)) {
        const std::uint16_t signature = qvtest::RecordSignature(r);
        if (signature == 0xFF85 && r.size() > 8) lmbcs.append(reinterpret_cast<const char*>(r.data() + 8), r.size() - 8);
        if (signature == 129) lmbcs += '\n';
      }
    return plat::charset::LmbcsToUtf8(lmbcs);
  }
};

TEST_F(MimePlain, TextKeepsItsCharactersAndLinesInEveryEncoding) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* name;
    const char* charset;
    const char* encoding;  // python's body encoding; None: 8bit, the bytes as written
  } rows[] = {
      {"utf-8 base64", "utf-8", "cs.BASE64"},
      {"utf-8 quoted-printable", "utf-8", "cs.QP"},
      {"utf-8 8bit", "utf-8", "None"},
      {"latin-1 quoted-printable", "iso-8859-1", "cs.QP"},
      {"latin-1 8bit", "iso-8859-1", "None"},
      {"windows-1252 quoted-printable", "windows-1252", "cs.QP"},
      {"windows-1252 base64", "windows-1252", "cs.BASE64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::NoteClose(note_);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    // Latin-1 letters fit every row; the quotation marks and the euro sign fit all but Latin-1; the
    // long lines put the pieces the text is appended in across multi-byte characters.
    const bool latin1 = std::string(row.charset) == "iso-8859-1";
    Store(std::string(R"(
import email.charset as cs
from email.message import Message
text = 'caf\u00e9 na\u00efve\nsecond line' + ('' if )") + (latin1 ? "True" : "False") +
          R"( else ' \u201cquoted\u201d \u20ac5') + '\n' + '\u00e9' * 2999 + '\nend'
charset = cs.Charset(')" + row.charset + R"(')
charset.body_encoding = )" + row.encoding + R"(
msg = Message()
msg['MIME-Version'] = '1.0'
msg.set_payload(text, charset)
if charset.body_encoding is None:
    del msg['Content-Transfer-Encoding']
    msg['Content-Transfer-Encoding'] = '8bit'
    msg.set_payload(text.encode(')" + row.charset + R"(').decode('ascii', 'surrogateescape'))
)");
    ASSERT_NO_FATAL_FAILURE(ConvertBody());
    std::string want = latin1 ? "café naïve\nsecond line\n" : "café naïve\nsecond line “quoted” €5\n";
    for (int i = 0; i < 2999; ++i) want += "é";
    want += "\nend";
    std::string got = FieldText();
    while (!got.empty() && got.back() == '\n') got.pop_back();
    while (!got.empty() && got.front() == '\n') got.erase(0, 1);
    EXPECT_EQ(got, want);
  }
}

// A character set declared by its standard mail name ("koi8-r", "iso-8859-2", "iso-8859-15") is converted as the sets
// the import knows by their stored names are, in HTML as in plain text.
TEST_F(MimePlain, StandardCharsetNamesAreConverted) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* charset;
    const char* text;
  } rows[] = {{"koi8-r", "Привет мир"},
              {"iso-8859-2", "Zażółć gęślą"},
              {"ISO_8859-2", "Žluťoučký kůň"},
              {"iso-8859-15", "Prix 5 € œuvre"}};
  for (const auto& row : rows) {
    for (const char* subtype : {"html", "plain"}) {
      SCOPED_TRACE(std::string(row.charset) + " " + subtype);
      plat::nsf::NoteClose(note_);
      ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
      Store(std::string(R"(
from email.mime.text import MIMEText
import email.charset as cs
charset = cs.Charset('iso-8859-2' if ')") + row.charset + R"(' == 'ISO_8859-2' else ')" + row.charset +
            R"(')
charset.body_encoding = cs.QP
msg = MIMEText('', ')" + subtype + R"(')
msg.set_payload(')" + row.text + R"(', charset)
msg.set_param('charset', ')" + row.charset + R"(')
)");
      ASSERT_NO_FATAL_FAILURE(ConvertBody());
      EXPECT_NE(FieldText().find(row.text), std::string::npos) << FieldText();
    }
  }
}

// UTF-16 text parts, with or without a byte order mark, in base64 or quoted-printable, in HTML as in plain
// text, arrive as their characters (they came through byte by byte, NULs and all).
TEST_F(MimePlain, Utf16TextIsConverted) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* charset;  // the declared set; python writes "utf-16" with a byte order mark
    const char* encoding;
  } rows[] = {{"utf-16", "cs.BASE64"}, {"utf-16be", "cs.BASE64"}, {"utf-16le", "cs.QP"}, {"UTF-16", "cs.QP"}};
  for (const auto& row : rows) {
    for (const char* subtype : {"html", "plain"}) {
      SCOPED_TRACE(std::string(row.charset) + " " + subtype);
      plat::nsf::NoteClose(note_);
      ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
      Store(std::string(R"(
from email.message import Message
import email.charset as cs
charset = cs.Charset(')") + row.charset + R"(')
charset.body_encoding = )" + row.encoding + R"(
msg = Message()
msg['MIME-Version'] = '1.0'
msg.set_payload('Gr\u00fc\u00dfe \u20ac5 \U0001F600 \u65e5\u672c', charset)
msg.set_type('text/)" + subtype + R"(')
)");
      ASSERT_NO_FATAL_FAILURE(ConvertBody());
      EXPECT_NE(FieldText().find("Grüße €5 😀 日本"), std::string::npos) << FieldText();
    }
  }
}

// Bytes a plain text's declared character set cannot hold (a Latin-1 or Windows text sent as ASCII) show
// as the characters they stand for, not as the references the decoder writes for them; a reference
// that was text in the message stays text.
TEST_F(MimePlain, BytesOutsideTheDeclaredSetShowAsCharacters) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(R"(
import email
from email import policy
raw = b'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 \xa9 2026 \x80 5 &eacute; &#233; <x>\r\n'
msg = email.message_from_bytes(raw, policy=policy.default)
)");
  ASSERT_NO_FATAL_FAILURE(ConvertBody());
  EXPECT_NE(FieldText().find("café © 2026 € 5 &eacute; &#233; <x>"), std::string::npos) << FieldText();
}

// The text comes from the message's own text part, not from a file it carries that has a text type: the
// attached file stays an attachment of the note.
TEST_F(MimePlain, AttachedPageIsNotTakenForTheText) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* name;
    const char* program;
    const char* text;
  } rows[] = {
      {"plain text and an attached page", R"(
from email.message import EmailMessage
msg = EmailMessage()
msg.set_content('The message itself')
msg.add_attachment('<p>attached page</p>', subtype='html', filename='page.html')
)",
       "The message itself"},
      {"attached page before the HTML text", R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
msg = MIMEMultipart('mixed')
page = MIMEText('<p>attached page</p>', 'html')
page.add_header('Content-Disposition', 'attachment', filename='page.html')
msg.attach(page)
msg.attach(MIMEText('<p>The message itself</p>', 'html'))
)",
       "The message itself"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::NoteClose(note_);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    Store(row.program);
    ASSERT_NO_FATAL_FAILURE(ConvertBody());
    const std::string text = FieldText();
    EXPECT_NE(text.find(row.text), std::string::npos) << text;
    EXPECT_EQ(text.find("attached page"), std::string::npos) << text;
    EXPECT_EQ(Attachments(), std::vector<std::string>{"page.html"});
  }
}

}  // namespace
