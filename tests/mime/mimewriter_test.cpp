// The MIME part stream writer over notes whose MIME part items were built by python's email module:
// only HTML body parts reach the file or "ActOnText", in their stored transfer encoding, with the line
// ends of the destination; binary parts as base64; bodies in attachments as their bytes or as reference
// pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mime/mime_fixture.h"
#include "mime/mimewriter.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

using mimetest::Part;
using plat::NOERROR;

constexpr char kAlternative[] = R"(
from email.message import EmailMessage
msg = EmailMessage()
msg['Subject'] = 'Alt'
msg.set_content('plain body\n')
msg.add_alternative('<p>caf\u00e9 &amp; more</p>\n<p>' + 'x' * 90 + '</p>\n', subtype='html', cte='quoted-printable')
)";

class MimeWriterTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves the later handles at 0. TearDown still runs then, which is why it
  // tests each handle before closing it, the note ahead of the database that holds it.
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("mime.nsf", "Mime"), NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("mime.nsf", &db_), NOERROR);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    if (note_) plat::nsf::NoteClose(note_);
    if (db_) plat::nsf::DbClose(db_);
  }
  void Store(const std::vector<Part>& parts) {
    for (const Part& p : parts) mimetest::AppendPart(note_, "Body", p);
  }
  // Binary mode keeps the C library from translating line ends, so the result shows exactly what
  // the writer produced. The file is closed before it is read back, because buffered output might
  // otherwise be missing.
  std::string ToFile(plat::STATUS* status = nullptr) {
    const std::string path = ini_.File("out.html");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const plat::STATUS s = WriteMimeItemToFile(&session_, note_, "Body", f, kMimeSelectHtml);
    std::fclose(f);
    if (status) *status = s;
    return qvtest::Slurp(path);
  }
  // Clearing the buffer first keeps text of an earlier call in the same test out of the result.
  // The string is sized from the stored length, so NUL bytes inside the text survive the copy.
  std::string ToCache(plat::STATUS* status = nullptr) {
    session_.CleanUpCachedStuff(kActOnTextBuffer);
    const plat::STATUS s = WriteMimeItemToCache(&session_, note_, "Body", kMimeSelectHtml);
    if (status) *status = s;
    std::string text(session_.LengthOfCachedStuff(kActOnTextBuffer), '\0');
    session_.CopyFromCachedStuff(static_cast<std::uint32_t>(text.size()), kActOnTextBuffer, text.data());
    return text;
  }
  // Erasing the CR leaves its LF in place, and a CR without an LF stays. The search restarts from
  // the beginning, so "\r\r\n" also shrinks to a single "\n".
  static std::string CrLfToLf(std::string s) {
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
    return s;
  }

  // Members are destroyed in reverse order, so the ini environment outlives the session declared
  // after it.
  qvtest::TempNotesIni ini_;
  LSXLsiSession session_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
};

TEST_F(MimeWriterTest, AlternativeGivesOnlyTheHtmlBodyInItsStoredForm) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  const std::vector<Part> parts = mimetest::PartsFromPython(ini_, kAlternative);
  ASSERT_EQ(parts.size(), 4u);  // the multipart, text/plain, text/html, the closing boundary
  const Part& html = parts[2];
  ASSERT_NE(html.headers.find("text/html"), std::string::npos);
  ASSERT_NE(html.body.find("caf=C3=A9"), std::string::npos);  // quoted-printable with soft breaks
  ASSERT_NE(html.body.find("=\r\n"), std::string::npos);
  Store(parts);
  // Starts as a non-success value, so the NOERROR expected below has to come from the writer.
  plat::STATUS status = 1;
  // The soft breaks remain in both outputs, since nothing is decoded: "=\r\n" reaches the file as
  // "=\n" and the cache unchanged.
  EXPECT_EQ(ToFile(&status), CrLfToLf(html.body));
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(ToCache(&status), html.body);
  EXPECT_EQ(status, NOERROR);
}

TEST_F(MimeWriterTest, PlainOnlyAndMissingItemsWriteNothing) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  plat::STATUS status = 1;
  // At this point the note has no "Body" item at all; the second half repeats the check with a
  // text/plain part. Both count as success with empty output.
  EXPECT_EQ(ToFile(&status), "");
  EXPECT_EQ(status, NOERROR);
  Store(mimetest::PartsFromPython(ini_, R"(
from email.message import EmailMessage
msg = EmailMessage()
msg.set_content('only plain\n')
)"));
  EXPECT_EQ(ToFile(&status), "");
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(ToCache(), "");
}

// The texts are std::string because some contain NUL bytes, which a plain C string would cut
// short.
struct BodyCase {
  const char* name;
  std::string headers;
  std::string body;
  std::string to_file;
  std::string to_cache;
};

TEST_F(MimeWriterTest, BodyRules) {
  // The explicit length 13 carries the NUL: 3 + 3 + 2 + 1 + 4 bytes. With 60 more the body has 73
  // bytes, giving 100 base64 characters, split into lines of 76 and 24.
  const std::string binary_body = std::string("<p>bin\r\n\0</p>", 13) + std::string(60, 'b');
  const BodyCase cases[] = {
      {"NUL bytes become blanks; CR LF as LF to a file, lone CR kept",
       "Content-Type: text/html\r\n\r\n", std::string("a\0b\r\nc\rd", 8), "a b\nc\rd", std::string("a b\r\nc\rd")},
      {"no header text counts as HTML", "", "<b>x</b>", "<b>x</b>", "<b>x</b>"},
      {"\"/html\" as the last header byte does not count", "Content-Type: text/html", "x", "", ""},
      {"base64 parts stay base64", "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "PHA+eDwvcD4=\r\n", "PHA+eDwvcD4=\n", "PHA+eDwvcD4=\r\n"},
      {"binary parts are written as base64 in 76-character lines",
       "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n", binary_body,
       "PHA+YmluDQoAPC9wPmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJi\nYmJiYmJiYmJiYmJiYmJiYg==\n",
       "PHA+YmluDQoAPC9wPmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJi\r\nYmJiYmJiYmJiYmJiYmJiYg==\r\n"},
  };
  for (const BodyCase& c : cases) {
    // Removes the part of the previous case, so the output comes from one part alone. On the first
    // pass there is nothing to delete, and the result is ignored.
    plat::nsf::ItemDelete(note_, "Body");
    // The boundary "--b\r\n" is in none of the expected texts, so a writer that let it through
    // would fail here.
    mimetest::AppendPart(note_, "Body", Part{2, c.headers.empty() ? 0u : 2u, "--b\r\n", c.headers, c.body});
    EXPECT_EQ(ToFile(), c.to_file) << c.name;
    EXPECT_EQ(ToCache(), c.to_cache) << c.name;
  }
  // The binary case decodes back to its bytes.
  EXPECT_EQ(mimetest::Unbase64(cases[4].to_file), binary_body);
}

TEST_F(MimeWriterTest, BodyInAnAttachment) {
  const std::string bytes = "<html>\r\n<body>stored</body>\r\n</html>\r\n";
  ASSERT_EQ(AttachBufferAsFile(db_, note_, "mime1.htm",
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            NOERROR);
  // With the additional flag 4 the body holds the attachment's name instead of the text. The ten
  // bytes are nine for "mime1.htm" and its closing NUL.
  mimetest::AppendPart(note_, "Body", Part{2, 2 | 4, "", "Content-Type: text/html\r\n\r\n", std::string("mime1.htm\0", 10)});
  EXPECT_EQ(ToFile(), "<html>\n<body>stored</body>\n</html>\n");
  EXPECT_EQ(ToCache(), std::string("mime1.htm\0", 10));  // a whole piece keeps its NUL
  // One closed piece of kind 1 naming the attachment.
  cachedstuff_info* piece = session_.GetNextCache(kActOnTextBuffer, nullptr);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->piece_kind, 1);
  EXPECT_EQ(piece->closed, 1u);
  EXPECT_STREQ(piece->data, "mime1.htm");
  // Declared binary: kind 2, and base64 to a file.
  plat::nsf::ItemDelete(note_, "Body");
  // This time the name comes without a trailing NUL and must still find the attachment.
  mimetest::AppendPart(note_, "Body",
                       Part{2, 2 | 4, "", "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                            "mime1.htm"});
  // Unlike the text case above, the CR LF pairs come back intact, because base64 encodes them
  // before any line-end change could touch them.
  EXPECT_EQ(mimetest::Unbase64(ToFile()), bytes);
  // Called for its effect: it empties and refills the buffer, so the piece has to be fetched again
  // afterwards.
  ToCache();
  piece = session_.GetNextCache(kActOnTextBuffer, nullptr);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->piece_kind, 2);
  // A missing attachment is reported, not answered with success.
  plat::nsf::ItemDelete(note_, "Body");
  mimetest::AppendPart(note_, "Body", Part{2, 2 | 4, "", "Content-Type: text/html\r\n\r\n", "gone.htm"});
  plat::STATUS status = 0;
  EXPECT_EQ(ToFile(&status), "");
  EXPECT_EQ(status, plat::ERR_NOT_FOUND);
}

TEST_F(MimeWriterTest, DamagedPartsAreSkipped) {
  // A byte count beyond the value and lengths beyond the byte count: nothing read outside the item.
  Part p{2, 2, "--b\r\n", "Content-Type: text/html\r\n\r\n", "<p>x</p>"};
  // The part is valid HTML before the damage, so an empty result shows that the damage caused the
  // skip.
  auto value = mimetest::PartValue(p);
  value[8] = 0xFF;
  value[9] = 0xFF;
  ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, "Body", plat::nsf::TYPE_MIME_PART, value), NOERROR);
  // Rebuilt from the intact part, so the second item carries its own damage alone. Both items stay
  // on the note, and the writer has to get past the two in one call.
  value = mimetest::PartValue(p);
  value[12] = 0xF0;
  ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, "Body", plat::nsf::TYPE_MIME_PART, value), NOERROR);
  plat::STATUS status = 1;
  EXPECT_EQ(ToFile(&status), "");
  // Skipping damaged parts still ends in success, whereas a missing attachment gives an error.
  EXPECT_EQ(status, NOERROR);
}

}  // namespace
