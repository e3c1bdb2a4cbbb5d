// MIME parts into text, images and files, over notes whose MIME part items python's email module built:
// decoding of quoted-printable, base64, 8-bit and binary bodies, character references for bytes that
// are not UTF-8, conversion of other character sets, the remote-image refusal, the image list with its
// unsupported types, and file parts saved under names confined to their folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mime/mime_fixture.h"
#include "mime/mimeparts.h"
#include "mime/mimetext.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "richtext/records/attachments.h"
#include "session/lsxsessi.h"

namespace {

using mimetest::Part;
using plat::NOERROR;

// Builds a note with a MIME "Body" item, runs the import functions over it and compares the text,
// images or files they give byte for byte. The input comes either from a Python program that
// leaves its message in `msg`, or from headers and a body written out by hand. Both ways of
// storing start with a fresh note, so no item or attachment of one case reaches the next. Text()
// then converts whatever the current note holds, and the options string is read after it because
// it describes the latest conversion.
class MimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("mime.nsf", "Mime"), NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("mime.nsf", &db_), NOERROR);
    NewNote();
  }
  // The note is closed before the database it belongs to. A handle of 0 means nothing is open, so
  // a SetUp that stopped halfway is still cleaned up correctly.
  void TearDown() override {
    if (note_) plat::nsf::NoteClose(note_);
    if (db_) plat::nsf::DbClose(db_);
  }
  void NewNote() {
    if (note_) plat::nsf::NoteClose(note_);
    // Cleared before the create call, so that if creation fails TearDown does not close the old
    // handle a second time.
    note_ = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), NOERROR);
  }
  void StorePython(const std::string& program) {
    NewNote();
    for (const Part& p : mimetest::PartsFromPython(ini_, program)) mimetest::AppendPart(note_, "Body", p);
  }
  // The body is stored as given and nothing is encoded here: a caller that declares base64 or
  // quoted-printable passes text already in that form. The headers must end with their blank line.
  void StorePart(const std::string& headers, const std::string& body) {
    NewNote();
    mimetest::AppendPart(note_, "Body", Part{2, 2, "", headers, body});
  }
  // The text GetMimeTextAsHtml gives for the content type ("" with a status for no text).
  std::string Text(const char* type, plat::STATUS* status, int allow_remote = 0) {
    char* text = nullptr;
    std::uint32_t length = 0;
    *status = GetMimeTextAsHtml(note_, "Body", type, allow_remote, &text, &length, nullptr);
    // Built from pointer and length, because converted text can hold NULs where line ends were; a
    // plain C string copy would stop at the first one. The copy is made before the buffer is
    // freed.
    std::string result = text ? std::string(text, length) : std::string();
    if (text) {
      // The buffer also carries a NUL just past the reported length, which is not counted in it.
      EXPECT_EQ(text[length], '\0');
    }
    std::free(text);
    return result;
  }

  // Declared before the session, so it is set up first and torn down last.
  qvtest::TempNotesIni ini_;
  LSXLsiSession session_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
};

TEST_F(MimeTextTest, AlternativeGivesTheHtmlPartAndPlainFallsBackWithBreaks) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  StorePython(R"(
from email.message import EmailMessage
msg = EmailMessage()
msg.set_content('plain one\nplain two\n')
msg.add_alternative('<p>html body</p>\n', subtype='html')
)");
  // Starts at a value that is not success, so the check below proves that the call wrote the
  // status.
  plat::STATUS status = 1;
  // The length is given to keep the final NUL, which stands for the line end: 3 + 9 + 4 characters
  // of HTML and the NUL make 17.
  EXPECT_EQ(Text("text/html", &status), std::string("<p>html body</p>\0", 17));
  EXPECT_EQ(status, NOERROR);
  StorePython(R"(
from email.message import EmailMessage
msg = EmailMessage()
msg.set_content('a < b & c\nline two\n')
)");
  // HTML is asked for but the message has only plain text, so that text is turned into HTML: "<"
  // and "&" are escaped and each line end becomes a blank and a break tag.
  EXPECT_EQ(Text("text/html", &status), "a &lt; b &amp; c <br />line two <br />");
  EXPECT_EQ(status, NOERROR);
  // No item of the name: 0 and no text; an item that is not MIME: 1028.
  NewNote();
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, NOERROR);
  plat::nsf::ItemSetText(note_, "Body", "not mime");
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, kMimeNoMatch);
}

// The 80 "y" make the line longer than quoted-printable allows, which forces a soft break into the
// body. The tab before them becomes three blanks. Byte 160 alone would count as a non-breaking
// space, so "à" (C3 A0) shows that it is left alone inside a UTF-8 sequence.
TEST_F(MimeTextTest, QuotedPrintableHtmlWithByteOrderMark) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  StorePython(R"(
from email.message import EmailMessage
msg = EmailMessage()
msg.set_content('\ufeff<p>caf\u00e9 \u00e0 la carte\t' + 'y' * 80 + '</p>\n', subtype='html', cte='quoted-printable')
)");
  plat::STATUS status = 1;
  const std::string text = Text("text/html", &status);
  EXPECT_EQ(status, NOERROR);
  // The mark is gone, "é" and "à" (whose second byte is 160) stay whole, the soft break vanishes and
  // the line end becomes a blank and a NUL.
  EXPECT_EQ(text, "<p>caf\xC3\xA9 \xC3\xA0 la carte   " + std::string(80, 'y') + std::string("</p> \0", 6));
  // A declared UTF-8 part is reported by its own name, while the converted sets in the table below
  // give CharEncoding instead.
  EXPECT_EQ(MimeImportOptions(), "Charset='utf-8'");
}

struct DecodeCase {
  const char* name;
  std::string headers;
  std::string body;
  // A std::string, since some results hold NULs. Literals that contain one are built with their
  // length, as in 4 for "x", NUL, "y" and the byte E9.
  std::string expected;
  const char* options;
};

// Rows differ in character set and transfer encoding, which together decide the result. Byte E9
// becomes C3 A9 in a Latin-1 part, &eacute; in a UTF-8 part, and stays E9 in a binary one. The
// options follow the set alone: empty when none is declared, Charset for UTF-8, and CharEncoding,
// with a trailing blank, for a set that was converted.
TEST_F(MimeTextTest, DecodingTable) {
  const DecodeCase cases[] = {
      {"an escaped 160 in a Latin-1 part is &nbsp; and the next character stays",
       "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
       "a=A0b caf=E9", "a&nbsp;b caf\xC3\xA9", "CharEncoding='utf8' "},
      {"a lone Latin-1 byte in a UTF-8 part becomes a reference",
       "Content-Type: text/html; charset=utf-8\r\n\r\n", "caf\xE9 x \xC2\xA9 \xFF", "caf&eacute; x \xC2\xA9 &yuml;",
       "Charset='utf-8'"},
      {"no charset counts as UTF-8; a byte with no entity name is numeric", "Content-Type: text/html\r\n\r\n",
       "\x81 \xC0", "&#129; &Agrave;", ""},
      {"8-bit Latin-1 converted; its line end a line feed that keeps the words apart",
       "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
       "caf\xE9\r\nna\xEFve", std::string("caf\xC3\xA9\nna\xC3\xAFve"), "CharEncoding='utf8' "},
      {"base64 with a mark and CR LF", "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "77u/PHA+YTwvcD4NCmLCoGM=\r\n", std::string("<p>a</p>\0b\xC2\xA0" "c", 13), ""},
      {"binary: CR LF as NUL, bytes as they are",
       "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: binary\r\n\r\n", "x\r\ny\xE9",
       std::string("x\0y\xE9", 4), "Charset='utf-8'"},
      {"a tab in 7-bit text is three blanks", "Content-Type: text/html\r\n\r\n", "a\tb", "a   b", ""},
      {"windows-1252 text converted", "Content-Type: text/html; charset=windows-1252\r\n\r\n", "\x80 5",
       "\xE2\x82\xAC 5", "CharEncoding='utf8' "},
  };
  for (const DecodeCase& c : cases) {
    StorePart(c.headers, c.body);
    plat::STATUS status = 1;
    EXPECT_EQ(Text("text/html", &status), c.expected) << c.name;
    EXPECT_EQ(status, NOERROR) << c.name;
    EXPECT_EQ(MimeImportOptions(), c.options) << c.name;
  }
  // A character set that cannot be loaded: 257.
  StorePart("Content-Type: text/html; charset=x-no-such-set\r\nContent-Transfer-Encoding: 8bit\r\n\r\n", "x");
  plat::STATUS status = 0;
  Text("text/html", &status);
  EXPECT_TRUE(status == NOERROR || status == kMimeBadCharset);  // unknown names read as UTF-8
}

// The character rules look at the text in blocks of 8 and 16 bytes: each sequence is tried at every
// offset from the start of a line, in an 8-bit part and in a base64 part (whose line ends are kept as
// CR LF pairs), so that it falls on every block boundary and at the end of the text.
TEST_F(MimeTextTest, CharacterRulesHoldAtEveryOffset) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // A byte that does not belong to a valid UTF-8 sequence is written as the reference of its
  // Latin-1 character: C1 BF gives &Aacute; and &iquest;, and C3 before "z" gives &Atilde; while
  // the "z" stays.
  const Case cases[] = {
      {"two-byte UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"an overlong lead (193) is two references", "\xC1\xBF", "&Aacute;&iquest;"},
      {"a lead without its second byte", "\xC3z", "&Atilde;z"},
      {"a byte order mark is dropped", "\xEF\xBB\xBF" "x", "x"},
      {"two line ends", "p\r\n\r\nq", std::string("p\0\0q", 4)},
  };
  for (const Case& c : cases) {
    // Offsets 0 to 40 pass the 8- and 16-byte boundaries more than once. The three bytes E2 82 AC
    // at offset 14 take positions 14 to 16 and so straddle a 16-byte block. The mark is also tried
    // at offsets above 0, so it must be dropped in the middle of a text too.
    for (std::size_t k = 0; k <= 40; ++k) {
      const std::string in = std::string(k, 'a') + c.in + "\r\n" + std::string(k % 9, 'b');
      // The line end becomes a single NUL, appended by count because a "\0" literal would add
      // nothing. The tail of 0 to 8 "b" varies the distance to the end of the text; at offsets 0,
      // 9, 18, 27 and 36 the text ends with the line end itself.
      const std::string expected = std::string(k, 'a') + c.out + std::string(1, '\0') + std::string(k % 9, 'b');
      for (const bool base64 : {false, true}) {
        StorePart(std::string("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: ") +
                      (base64 ? "base64" : "8bit") + "\r\n\r\n",
                  base64 ? mimetest::Base64(in) : in);
        plat::STATUS status = 1;
        EXPECT_EQ(Text("text/html", &status), expected) << c.name << " at " << k << (base64 ? " (base64)" : "");
        EXPECT_EQ(status, NOERROR);
      }
    }
  }
}

// "src=" is checked only with more than 11 bytes of text from its "s" on, a line end counting as one
// byte whether the part is 8-bit or base64.
TEST_F(MimeTextTest, RemoteSourceNearTheEnd) {
  const struct {
    std::string tail;
    bool refused;
  } cases[] = {{"src=abcdefgh", true}, {"src=abcdefg", false}, {"src=abcdef\r\n\r\n", true},
               {"src=abcde\r\n\r\n", false}, {"src=\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", true}};
  for (const auto& c : cases) {
    for (const bool base64 : {false, true}) {
      const std::string in = "<img " + c.tail;
      StorePart(std::string("Content-Type: text/html\r\nContent-Transfer-Encoding: ") + (base64 ? "base64" : "8bit") +
                    "\r\n\r\n",
                base64 ? mimetest::Base64(in) : in);
      plat::STATUS status = 0;
      Text("text/html", &status);
      EXPECT_EQ(status, c.refused ? kMimeRemoteImagesRefused : NOERROR) << c.tail << (base64 ? " (base64)" : "");
    }
  }
}

// A refusal gives no text at all, not the HTML with its images removed. Permission comes from the
// call's own flag or from an item on the note.
TEST_F(MimeTextTest, RemoteImagesAreRefusedUnlessAllowed) {
  const std::string html = "<p><img src=\"http://example.com/a.png\"></p>";
  StorePart("Content-Type: text/html\r\n\r\n", html);
  plat::STATUS status = 0;
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, kMimeRemoteImagesRefused);
  EXPECT_EQ(Text("text/html", &status, 1), html);
  EXPECT_EQ(status, NOERROR);
  // The permission lives on this note. The next StorePart creates another note without the item,
  // so the refusal applies again there.
  plat::nsf::ItemSetText(note_, "$DelayedImagesOK", "OK");
  EXPECT_EQ(Text("text/html", &status), html);
  EXPECT_EQ(status, NOERROR);
  // Quoted-printable "src=3D" and a "cid:" reference.
  StorePart("Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
            "<img src=3D\"http://example.com/b.gif\">");
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, kMimeRemoteImagesRefused);
  StorePart("Content-Type: text/html\r\n\r\n", "<img src=\"cid:part1.abc@example\">");
  EXPECT_EQ(Text("text/html", &status), "<img src=\"cid:part1.abc@example\">");
  EXPECT_EQ(status, NOERROR);
}

// A raw string, so the \x escapes reach Python unchanged. It ends with a complete line and keeps
// the message in `msg`, which lets another test append further parts to it.
constexpr char kRelated[] = R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.mime.application import MIMEApplication
msg = MIMEMultipart('related')
msg.attach(MIMEText('<p><img src="cid:gif1@x"><img src="cid:png1@x"></p>', 'html'))
gif = MIMEImage(b'GIF89a\x01\x00\x01\x00\x00\xff\x00,' + bytes(range(40)), 'gif')
gif.add_header('Content-ID', '<gif1@x>')
msg.attach(gif)
png = MIMEImage(b'\x89PNG\r\n\x1a\n' + bytes(range(200, 256)), 'png')
png.add_header('Content-ID', '<png1@x>')
msg.attach(png)
)";

TEST_F(MimeTextTest, ImagePartsAreCollected) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  StorePython(kRelated);
  std::uint16_t status = 1;
  MimeImageEntry* list = SaveMimeImageParts(note_, "Body", nullptr, 0, &status, &session_);
  EXPECT_EQ(status, 0);
  // These two checks stop the test at a short list, since the lines below follow the pointers
  // without testing them again.
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  // Entries come in the order of the parts, and the HTML part gives none. A GIF is kind 1 and a
  // PNG kind 3, and the Content-ID is kept without its angle brackets, as a "cid:" reference names
  // it.
  EXPECT_EQ(list->kind, 1);
  EXPECT_STREQ(list->content_id, "gif1@x");
  // The length of 14 carries the header past its zero bytes; the 40 bytes of the loop follow.
  std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\xff\x00,", 14);
  for (int i = 0; i < 40; ++i) gif += static_cast<char>(i);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list->data), list->size), gif);
  EXPECT_EQ(list->next->kind, 3);
  EXPECT_STREQ(list->next->content_id, "png1@x");
  // The 8-byte PNG signature and the values 200 to 255, which are 56 bytes.
  EXPECT_EQ(list->next->size, 8u + 56u);
  EXPECT_EQ(list->stored_as_file, 0u);
  FreeMimeImageEntries(&session_, list);
}

TEST_F(MimeTextTest, UnsupportedImagesStopTheWalk) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const struct {
    const char* subtype;
    const char* message;
  } rows[] = {{"tiff", "Quorvel: Rendering skipped due to unsupported image type 'image/tiff'"},
              {"svg+xml", "Quorvel: Rendering skipped due to SVG images"}};
  for (const auto& row : rows) {
    // A supported GIF follows the unsupported image, so a walk that merely skipped the bad part
    // would give three entries. The doubled backslash leaves the escape for Python to read.
    StorePython(std::string(kRelated) + "t = MIMEImage(b'II*\\x00data', '" + row.subtype +
                "')\nmsg.attach(t)\nmsg.attach(MIMEImage(b'GIF89a-after', 'gif'))\n");
    std::uint16_t status = 0;
    // Cleared for each row, so a message left by the row before cannot pass for this one.
    session_.error_text[0] = '\0';
    MimeImageEntry* list = SaveMimeImageParts(note_, "Body", nullptr, 0, &status, &session_);
    EXPECT_EQ(status, kMimeUnsupportedImage) << row.subtype;
    EXPECT_STREQ(session_.error_text, row.message);
    // The two images before it are kept; the one after it is never reached.
    int count = 0;
    for (MimeImageEntry* e = list; e; e = e->next) ++count;
    EXPECT_EQ(count, 2) << row.subtype;
    // The list is returned even with an error status, so the caller still has to free it.
    FreeMimeImageEntries(&session_, list);
  }
}

// Three inline parts test a name written as an encoded word, a missing name and a name that climbs
// out of the folder. The fourth is declared an attachment and must be left out.
constexpr char kFiles[] = R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.application import MIMEApplication
msg = MIMEMultipart('mixed')
msg.attach(MIMEText('<p>files</p>', 'html'))
a = MIMEApplication(b'named by an encoded word')
a.add_header('Content-Disposition', 'inline', filename='=?UTF-8?B?R3LDvMOfZS50eHQ=?=')
msg.attach(a)
b = MIMEApplication(b'no name at all')
b.add_header('Content-Disposition', 'inline')
msg.attach(b)
c = MIMEApplication(b'climbing out')
c.add_header('Content-Disposition', 'inline', filename='../../x')
msg.attach(c)
d = MIMEApplication(b'attached, not inline')
d.add_header('Content-Disposition', 'attachment', filename='skip.bin')
msg.attach(d)
)";

TEST_F(MimeTextTest, FilePartsKeepToTheirFolder) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  StorePython(kFiles);
  // Two levels below the test directory, so that "../../x" followed literally would land in that
  // directory, where it can be looked for. Nothing here creates the folder: the call has to.
  const std::string folder = ini_.dir() + "/out/parts";
  EXPECT_EQ(SaveMimeFileParts(note_, "Body", folder.c_str(), &session_), NOERROR);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is not defined. Sorting is by byte, which puts the capital "G" before
  // "file001".
  std::sort(names.begin(), names.end());
  // The whole list is compared, which also proves that skip.bin was not written. The literal is
  // split before the "e" because that letter would otherwise be read as part of the hex escape.
  EXPECT_EQ(names, (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e.txt", "file001", "x"}));
  EXPECT_EQ(qvtest::Slurp(folder + "/x"), "climbing out");
  EXPECT_EQ(qvtest::Slurp(folder + "/Gr\xC3\xBC\xC3\x9F" "e.txt"), "named by an encoded word");
  EXPECT_FALSE(std::filesystem::exists(ini_.dir() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(ini_.dir() + "/out/x"));
  // Without a folder the parts are attached to the note.
  StorePython(kFiles);
  EXPECT_EQ(SaveMimeFileParts(note_, "Body", nullptr, &session_), NOERROR);
  for (const char* name : {"file001", "x"}) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(ReadAttachmentToMemory(note_, name, &bytes, &length, 0), NOERROR) << name;
    // The buffer belongs to the caller; freeing it is harmless if the read failed and left it
    // null.
    std::free(bytes);
  }
}

// Both kinds of slash separate components. A last component that is empty, is "..", or holds a
// colon or a control character is replaced by "file001". Every such row gives the same number, so
// the function keeps no count between calls.
TEST(ConfinedFileName, OnlyTheLastComponent) {
  const std::pair<const char*, const char*> rows[] = {
      {"report.pdf", "report.pdf"}, {"../../x", "x"},          {"..\\..\\boot.ini", "boot.ini"},
      {"C:evil", "file001"},        {"dir/", "file001"},      {"..", "file001"},
      {"", "file001"},              {"a\x01" "b", "file001"}, {"/etc/passwd", "passwd"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(ConfinedFileName(in), out) << in;
}

}  // namespace
