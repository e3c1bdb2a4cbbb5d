// What the exported message says about its own bytes: every part whose text holds 8-bit bytes or lines
// longer than a message line may be declares a transfer encoding that allows them (or encodes them),
// and every boundary stands on a line of its own. Read back by python's email module (policy.default).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mime/mimerun.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/rtitem.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using enginetest::Paragraph;
using enginetest::Text;

// Prints, per part (message/rfc822 parts entered), its depth, type, declared transfer encoding, the
// bytes its body takes on the wire judged against that encoding ("ok" or what is wrong), and the
// decoded text; then every defect python met, by class name.
constexpr char kTransfer[] = R"(
import sys, email, re
from email import policy
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=policy.default)
defects = []
def judge(body, cte):
    lines = body.split(b'\n')
    if cte in ('', '7bit', 'quoted-printable', 'base64'):
        if any(b > 127 for b in body): return '8-bit bytes under ' + (cte or 'no encoding')
    if cte != 'binary' and max(len(l.rstrip(b'\r')) for l in lines) > 998:
        return 'long lines under ' + (cte or 'no encoding')
    return 'ok'
def walk(part, depth):
    defects.extend(type(d).__name__ for d in part.defects)
    cte = str(part.get('Content-Transfer-Encoding', '')).strip().lower()
    line = 'PART %d %s cte=%s' % (depth, part.get_content_type(), cte or '-')
    if part.get_content_type() == 'message/rfc822':
        inner = part.get_payload(0)
        print(line + ' ' + judge(inner.as_bytes(policy=policy.compat32.clone(max_line_length=0)), cte))
        walk(inner, depth + 1)
        return
    if part.is_multipart():
        print(line)
        for sub in part.iter_parts():
            walk(sub, depth + 1)
        return
    body = part.get_payload().encode('utf-8', 'surrogateescape')
    print(line + ' ' + judge(body, cte))
    if part.get_content_maintype() == 'text':
        print('TEXT ' + ' '.join(part.get_content().split()))
walk(msg, 0)
print('DEFECTS %d %s' % (len(defects), defects))
)";

class MimeTransfer : public enginetest::EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import email' 2>/dev/null") == 0, "python3");
  }
  std::string Read(const std::string& message) {
    const std::string path = ini_.File("message.eml");
    std::ofstream(path, std::ios::binary) << message;
    std::ofstream(ini_.File("check.py")) << kTransfer;
    const std::string cmd =
        "/usr/bin/python3 '" + ini_.File("check.py") + "' '" + path + "' >'" + ini_.File("py.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = qvtest::Slurp(ini_.File("py.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }
  std::string Export(NuvexRTItem* item, const std::string& mime_options) {
    const std::string path = ini_.File("export.eml");
    item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", mime_options.c_str(), 0, "", 0, nullptr);
    EXPECT_EQ(item->last_notes_status, 0);
    return qvtest::Slurp(path);
  }
  void Cache(const std::string& text) {
    session_->CleanUpCachedStuff(kActOnTextName);
    session_->CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), kActOnTextName, text.data(), 0);
  }
  // A message in the buffer kind (the plain-text alternative is written there).
  std::string Generate(NuvexRTItem* item, const char* mime_options, const char* render_options = "",
                       const char* alt_header = nullptr) {
    session_->CleanUpCachedStuff(kActOnTextName);
    std::string buffer(1 << 16, '\0');
    auto length = static_cast<std::uint32_t>(buffer.size());
    item->GenerateMIMEForRTItem(0, nullptr, alt_header, "HTML", mime_options, 0, render_options, 0, buffer.data(),
                                &length, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_notes_status, 0) << mime_options;
    const std::string message = ActOnText() + buffer.substr(0, length);
    session_->CleanUpCachedStuff(kActOnTextName);
    return message;
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
};

// The enveloped message's closing boundary follows a rendering, or a cached message, that does not end
// its last line.
TEST_F(MimeTransfer, ClosingBoundaryOfAnEnvelopeStandsOnItsOwnLine) {
  NuvexRTItem* item = Body({Text("first"), Paragraph(), Text("last words")});
  for (const char* options : {"Envelope=1 charset=utf-8", "Envelope=2 QuotedPrintable=Yes"}) {
    const std::string message = Export(item, options);
    const std::string out = Read(message);
    EXPECT_TRUE(Has(out, "TEXT first last words\n")) << options << "\n" << out << message;
    EXPECT_FALSE(Has(out, "CloseBoundaryNotFoundDefect")) << options << "\n" << out << message;
  }
  Cache("Subject: journaled\r\n\r\njournal body");
  const std::string message = Export(item, "Envelope=1 UseCachedFile=Yes");
  session_->CleanUpCachedStuff(kActOnTextName);
  const std::string out = Read(message);
  EXPECT_TRUE(Has(out, "PART 2 text/plain cte=- ok\nTEXT journal body\n")) << out << message;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out << message;
}

// An enveloped message goes out as it is (a message part may not be encoded); its header declares
// 8-bit text, and lines longer than a message line may be, as such.
TEST_F(MimeTransfer, EnvelopedMessageDeclaresWhatItHolds) {
  const std::string long_line(1200, 'x');
  struct Row {
    std::string text;
    const char* encoding;  // the declared encoding; "-" none
  } rows[] = {
      {"plain words", "-"},
      {"caf\xC3\xA9 au lait", "8bit"},
      {"long " + long_line, "binary"},
  };
  for (const Row& row : rows) {
    while (plat::nsf::ItemDelete(note_, "Body") == plat::NOERROR) {
    }
    NuvexRTItem* item = Body({Text(plat::charset::Utf8ToLmbcs(row.text)), Paragraph(), Text("end")});
    for (const char* options : {"Envelope=1", "Envelope=2"}) {
      const std::string message = Export(item, options);
      const std::string out = Read(message);
      EXPECT_TRUE(Has(out, std::string("PART 1 message/rfc822 cte=") + row.encoding + " ok\n"))
          << options << " " << row.encoding << "\n" << out;
    }
  }
  // A cached message (HTML in UTF-8) goes out byte for byte under its declaration; its own part is
  // read as it says.
  const std::string html = "<p>caf\xC3\xA9 cr\xC3\xA8me</p>";
  Cache("Subject: journaled\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html +
        "\r\n");
  const std::string message = Export(Body({Text("not rendered")}), "Envelope=1 UseCachedFile=Yes");
  session_->CleanUpCachedStuff(kActOnTextName);
  const std::string out = Read(message);
  EXPECT_TRUE(Has(out, "PART 1 message/rfc822 cte=8bit ok\n")) << out;
  EXPECT_TRUE(Has(out, "PART 2 text/html cte=8bit ok\n")) << out;
  EXPECT_TRUE(Has(message, "\n" + html + "\n")) << message;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
}

// The plain-text alternative, from a text item, a rich-text item or the body itself: 8-bit text and
// long lines under a header that names no encoding go quoted-printable, and arrive as they were.
TEST_F(MimeTransfer, PlainTextAlternativeIsEncodedWhenItMustBe) {
  const std::string long_line(1100, 'y');
  plat::nsf::ItemSetText(note_, "Short", plat::charset::Utf8ToLmbcs("short text \xC3\xA9\xE2\x82\xAC item"));
  plat::nsf::ItemSetText(note_, "Ascii", "ascii only");
  plat::nsf::ItemSetText(note_, "Long", "long " + long_line);
  AppendItem("Summary", rtfix::Records({Text(plat::charset::Utf8ToLmbcs("rich summary, caf\xC3\xA9"))}));
  NuvexRTItem* item = Body({Text(plat::charset::Utf8ToLmbcs("the html body, na\xC3\xAFve"))});
  struct Row {
    const char* options;
    const char* render;
    const char* alt_header;
    const char* encoding;  // of the text/plain part; "-" none
    std::string text;
  } rows[] = {
      {"AltMimeField=Short charset=utf-8", "", nullptr, "quoted-printable", "short text \xC3\xA9\xE2\x82\xAC item"},
      {"AltMimeField=Ascii charset=utf-8", "", nullptr, "-", "ascii only"},
      {"AltMimeField=Long", "", nullptr, "quoted-printable", "long " + long_line.substr(0, 70)},
      {"AltMimeField=Summary charset=utf-8", "Charset=utf-8", nullptr, "quoted-printable", "rich summary, caf\xC3\xA9"},
      // The rendering of rich text is written in the set the part's header names.
      {"AltMimeField=Summary charset=utf-8", "", nullptr, "quoted-printable", "rich summary, caf\xC3\xA9"},
      {"", "", "Content-Type: text/plain; charset=utf-8", "quoted-printable", "the html body, na\xC3\xAFve"},
      {"AltMimeField=Short AltMimeHeader='Content-Type: text/plain; charset=utf-8'", "", nullptr, "quoted-printable",
       "short text \xC3\xA9\xE2\x82\xAC item"},
      {"", "Charset=utf-8", "Content-Type: text/plain; charset=utf-8", "quoted-printable", "the html body, na\xC3\xAFve"},
      {"AltMimeField=Short QuotedPrintable=Yes charset=utf-8", "", nullptr, "quoted-printable",
       "short text \xC3\xA9\xE2\x82\xAC item"},
      // A text item goes into the set the header names, never as stored bytes; what the set cannot
      // hold becomes '?'.
      {"AltMimeField=Short charset=iso-8859-15", "", nullptr, "quoted-printable", "short text \xC3\xA9\xE2\x82\xAC item"},
      {"AltMimeField=Short charset=iso-8859-1", "", nullptr, "quoted-printable", "short text \xC3\xA9? item"},
      {"AltMimeField=Short", "", nullptr, "-", "short text ?? item"},
  };
  for (const Row& row : rows) {
    const std::string message = Generate(item, row.options, row.render, row.alt_header);
    const std::string out = Read(message);
    const std::string part = std::string("PART 1 text/plain cte=") + row.encoding + " ok\nTEXT " + row.text;
    EXPECT_TRUE(Has(out, part)) << row.options << "\n" << out << message.substr(0, 3000);
    EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << row.options << "\n" << out;
  }
}

}  // namespace

namespace {

// The Bcc line of the address expansion: a list too long for one message line is folded between two
// addresses (never inside a quoted name); a short list stays one line as it was.
TEST_F(MimeTransfer, LongBccListIsFoldedBetweenAddresses) {
  std::vector<char> space(3300 + kVRCompanionSize, '\0');
  session_->SetVRNameSpace(space.data());
  NuvexRTItem* item = Body({Text("to many")});
  std::string list;
  for (int i = 0; i < 90; ++i)
    list += (i % 3 == 1 ? ",\"Doe, Jane " + std::to_string(i) + "\" <jane" : ",reader") + std::to_string(i) +
            "@example.com" + (i % 3 == 1 ? ">" : "");
  ASSERT_LT(list.size(), kVRCompanionSize);
  for (const std::string& companion : {std::string(",one@example.com,two@example.com"), list}) {
    std::memcpy(session_->globals->vr_name_companion, companion.data(), companion.size());
    const std::string message = Export(item, "");
    std::ofstream(ini_.File("bcc.eml"), std::ios::binary) << message;
    std::ofstream(ini_.File("bcc.py")) << R"(
import sys, email
from email import policy
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=policy.default)
print('LONGEST %d' % max(len(l) for l in raw.split(b'\n')))
print('ADDRESSES ' + ','.join(str(a) for a in msg['Bcc'].addresses))
print('DEFECTS %d' % len(msg['Bcc'].defects))
)";
    const std::string cmd = "/usr/bin/python3 '" + ini_.File("bcc.py") + "' '" + ini_.File("bcc.eml") + "' >'" +
                            ini_.File("py.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string out = qvtest::Slurp(ini_.File("py.txt"));
    std::string want;
    for (std::size_t at = 1; at < companion.size();) {
      std::size_t end = at;
      for (bool quoted = false; end < companion.size() && (quoted || companion[end] != ','); ++end)
        if (companion[end] == '"') quoted = !quoted;
      want += (want.empty() ? "" : ",") + companion.substr(at, end - at);
      at = end + 1;
    }
    EXPECT_TRUE(Has(out, "ADDRESSES " + want + "\n")) << out;
    EXPECT_TRUE(Has(out, "DEFECTS 0")) << out;
    const std::size_t longest = std::strtoul(out.c_str() + out.find("LONGEST ") + 8, nullptr, 10);
    EXPECT_LE(longest, 998u) << out;
    if (companion.size() < 100) {
      EXPECT_TRUE(Has(message, "\nBcc: one@example.com,two@example.com\n")) << message;
    }
  }
  session_->UnsetVRNameSpace();
}

}  // namespace
namespace {

// The report part of an envelope holds the session's journal header text.
TEST_F(MimeTransfer, EnvelopeReportPartHoldsTheJournalHeader) {
  NuvexRTItem* item = Body({Text("journaled body")});
  const std::string journal = "Sender: sender@example.com\r\nRecipient: reader@example.com\r\n";
  session_->CleanUpCachedStuff("JournalHeader");
  session_->CopyToCachedStuff(static_cast<std::uint32_t>(journal.size()), "JournalHeader", journal.data(), 0);
  const std::string path = ini_.File("report.eml");
  item->ExportToMIME(path.c_str(), nullptr, "Content-Type: text/plain", "HTML", "Envelope=2", 0, "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  session_->CleanUpCachedStuff("JournalHeader");
  const std::string message = qvtest::Slurp(path);
  const std::string out = Read(message);
  EXPECT_TRUE(Has(out, "PART 1 text/plain cte=- ok\nTEXT Sender: sender@example.com Recipient: reader@example.com\n"))
      << out << message;
  EXPECT_TRUE(Has(out, "PART 1 message/rfc822 cte=- ok\n")) << out;
  // Names beyond ASCII: the report is sent quoted-printable and reads back as written.
  const std::string names = "Sender: J\xC3\xBCrgen <sender@example.com>\r\n";
  session_->CopyToCachedStuff(static_cast<std::uint32_t>(names.size()), "JournalHeader", names.data(), 0);
  item->ExportToMIME(path.c_str(), nullptr, "Content-Type: text/plain; charset=utf-8", "HTML", "Envelope=2", 0, "", 0,
                     nullptr);
  session_->CleanUpCachedStuff("JournalHeader");
  const std::string encoded = Read(qvtest::Slurp(path));
  EXPECT_TRUE(Has(encoded, "PART 1 text/plain cte=quoted-printable ok\nTEXT Sender: J\xC3\xBCrgen <sender@example.com>\n"))
      << encoded;
}

}  // namespace
namespace {

// A meeting's calendar is UTF-8: beyond ASCII, under a header that names no encoding, it is sent
// quoted-printable, and reads back as written, in a file and in the buffer kind.
TEST_F(MimeTransfer, CalendarBeyondAsciiIsSentQuotedPrintable) {
  plat::nsf::ItemSetText(note_, "Form", "Appointment");
  plat::nsf::ItemSetText(note_, "Subject", plat::charset::Utf8ToLmbcs("B\xC3\xBC" "cher review"));
  NuvexRTItem* item = Body({Text(plat::charset::Utf8ToLmbcs("Agenda: budget, B\xC3\xBC" "cher"))});
  for (const std::string& message : {Export(item, ""), Generate(item, "")}) {
    const std::string out = Read(message);
    EXPECT_TRUE(Has(out, "PART 1 text/calendar cte=quoted-printable ok\nTEXT BEGIN:VCALENDAR")) << out;
    EXPECT_TRUE(Has(out, " SUMMARY:B\xC3\xBC" "cher review ")) << out;
    EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  }
  // An ASCII calendar goes out as before.
  plat::nsf::ItemSetText(note_, "Subject", "Budget review");
  while (plat::nsf::ItemDelete(note_, "Body") == plat::NOERROR) {
  }
  const std::string ascii = Read(Export(Body({Text("Agenda")}), ""));
  EXPECT_TRUE(Has(ascii, "PART 1 text/calendar cte=- ok\n")) << ascii;
}

}  // namespace
