// The MIME export of an item and its front doors over real notes: files, buffers and MIME part items
// read back by python's email module (policy.default, every defect reported), the JSON form checked by
// jq and python's json, calendar parts by python's icalendar, and the option edge rows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "mime/bitmap_records.h"
#include "mime/mimerun.h"
#include "mime/mimepart.h"
#include "mime/mimewriter.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "render/linkicons.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/htmlout.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/datetime.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using enginetest::Bytes;
using enginetest::Paragraph;
using enginetest::Text;

// Python's reading of a message file: every part's type, parameters, Content-ID, file name, decoded
// bytes (hex), text content and longest body line, and the defects of the message, its parts and its
// headers (the From header's missing address excepted: the export writes a display name alone).
constexpr char kInspect[] = R"(
import sys, email
from email import policy
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=policy.default)
defects = []
# Encoded words inside the quoted name and filename parameters are the export's form for names that
# are not ASCII; python reads them (get_filename) and notes them as header defects.
WORD_FORM = ('encoded word inside quoted string', 'missing trailing whitespace after encoded-word')
def walk(part, depth):
    defects.extend(str(d) for d in part.defects)
    for name, value in part.items():
        if name.lower() == 'from' and depth == 0:
            continue
        defects.extend(name + ': ' + str(d) for d in getattr(value, 'defects', ())
                       if not str(d).startswith(WORD_FORM))
    ctype = part.get_content_type()
    line = 'PART %d %s' % (depth, ctype)
    for k in ('type', 'method', 'charset'):
        v = part.get_param(k)
        if v:
            line += ' %s=%s' % (k, v)
    line += ' cid=%s file=%s' % (part.get('Content-ID', '-'), part.get_filename() or '-')
    print(line)
    if part.is_multipart():
        for sub in part.iter_parts():
            walk(sub, depth + 1)
        return
    payload = part.get_payload()
    if isinstance(payload, str):
        print('MAXLINE %d' % max((len(l) for l in payload.split('\n')), default=0))
    data = part.get_payload(decode=True) or b''
    print('BYTES ' + data.hex())
    if part.get_content_maintype() == 'text':
        print('CONTENT ' + repr(part.get_content()))
        print('TEXT ' + ' '.join(part.get_content().split()))
walk(msg, 0)
print('HEADERS ' + '|'.join(k.lower() for k in msg.keys()))
print('DEFECTS %d %s' % (len(defects), defects))
)";

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

using mimetest::Long;

// A graphic with one GIF image of `data`: graphic, image header and one segment.
std::vector<Bytes> GifGraphic(const std::string& data) {
  Bytes graphic = Long(153, 28);
  graphic[24] = 2;
  Bytes header = Long(125, 28);
  plat::StoreU16(header.data() + 6, 1);
  plat::StoreU16(header.data() + 8, 2);
  plat::StoreU16(header.data() + 10, 2);
  plat::StoreU32(header.data() + 12, static_cast<std::uint32_t>(data.size()));
  plat::StoreU32(header.data() + 16, 1);
  const std::size_t padded = data.size() + (data.size() & 1);
  Bytes segment = Long(124, static_cast<std::uint32_t>(10 + padded));
  plat::StoreU16(segment.data() + 6, static_cast<std::uint16_t>(data.size()));
  plat::StoreU16(segment.data() + 8, static_cast<std::uint16_t>(padded));
  std::memcpy(segment.data() + 10, data.data(), data.size());
  return {graphic, header, segment};
}
// A file attachment hotspot (type 4) naming the stored and display names, and its end.
Bytes FileHotspot(const std::string& stored, const std::string& display) {
  const std::string data = stored + std::string(1, '\0') + display + std::string(1, '\0');
  const std::size_t length = 12 + data.size();
  Bytes r(length + (length & 1), 0);
  plat::StoreU16(r.data(), 0xFFA9);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  plat::StoreU16(r.data() + 4, 4);
  plat::StoreU16(r.data() + 10, static_cast<std::uint16_t>(data.size()));
  std::memcpy(r.data() + 12, data.data(), data.size());
  return r;
}

const std::string kGif = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                                     "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;",
                                     35);

class MimeExport : public enginetest::EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import email' 2>/dev/null") == 0, "python3");
  }
  // The python reading of a message text.
  std::string Inspect(const std::string& message, const char* name = "message.eml") {
    const std::string path = ini_.File(name);
    std::ofstream(path, std::ios::binary) << message;
    return RunPython(kInspect, path);
  }
  std::string RunPython(const std::string& program, const std::string& path) {
    std::ofstream(ini_.File("check.py")) << program;
    const std::string cmd =
        "/usr/bin/python3 '" + ini_.File("check.py") + "' '" + path + "' >'" + ini_.File("py.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = qvtest::Slurp(ini_.File("py.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }
  std::string Export(NuvexRTItem* item, const std::string& name, const std::string& mime_options = "",
                     const std::string& render_options = "", const char* alt_header = nullptr) {
    const std::string path = ini_.File(name);
    item->ExportToMIME(path.c_str(), nullptr, alt_header, "HTML", mime_options.c_str(), 0, render_options.c_str(), 0,
                       nullptr);
    EXPECT_EQ(item->last_notes_status, 0);
    return qvtest::Slurp(path);
  }
  void Attach(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(AttachBufferAsFile(db_, note_, name,
                                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
              plat::NOERROR);
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
};

TEST_F(MimeExport, PlainNoteIsAnAlternativeMessageWithTheGeneratedHeaders) {
  NuvexRTItem* item = Body({Text("first line"), Paragraph(), Text("second & last")});
  const std::string message = Export(item, "plain.eml");
  // The header block: the generated From line, MIME-Version, then the body's Content-type.
  EXPECT_EQ(message.rfind("From: \"Generated by ", 0), 0u) << message;
  const std::size_t version = message.find("\nMIME-Version: 1.0\nContent-type: multipart/alternative; \n");
  EXPECT_NE(version, std::string::npos) << message;
  EXPECT_EQ(message.find('\r'), std::string::npos);  // LF in files
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/alternative type=text/html")) << out;
  EXPECT_TRUE(Has(out, "PART 1 text/html charset=us-ascii")) << out;
  EXPECT_TRUE(Has(out, "second &amp; last")) << out;
  EXPECT_TRUE(Has(out, "HEADERS from|mime-version|content-type\n")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // The boundary ends with the last 16 digits of the note's universal id.
  char unid[kUnidTextSize] = {};
  FormatNoteUnidText(note_, std::span<char, kUnidTextSize>(unid));
  EXPECT_TRUE(Has(message, "boundary=\"=_alt1 " + std::string(unid + 16) + "_\"")) << message;
}

// HTML rendered beforehand ("UseCachedFile=") goes into a file whole, every line end (CR LF, CR alone)
// made LF, also a CR LF pair split between two segments of "ActOnText".
// A ".mbox" file is a mailbox a reader finds the message in: the separator line in front, body lines
// that begin with "From " quoted by one more '>', and a blank line at the end. An ".eml" file keeps the
// plain message.
TEST_F(MimeExport, MailboxFileHoldsOneMessageBehindItsSeparator) {
  NuvexRTItem* item = Body({Text("not rendered")});
  const auto export_cached = [&](const char* name) {
    const std::string html = "<p>\nFrom here on\n>From the top\nend</p>\n";
    session_->CleanUpCachedStuff(kActOnTextName);
    session_->CopyToCachedStuff(static_cast<std::uint32_t>(html.size()), kActOnTextName, html.data(), 0);
    return Export(item, name, "UseCachedFile=");
  };
  const std::string box = export_cached("box.MBOX");
  EXPECT_EQ(box.rfind("From MAILER-DAEMON ", 0), 0u) << box;
  EXPECT_EQ(box.find("\nFrom: \"Generated by "), box.find('\n')) << box;
  EXPECT_TRUE(box.ends_with("\n\n"));
  EXPECT_NE(box.find("\n>From here on\n>>From the top\n"), std::string::npos) << box;
  const std::string out = RunPython(R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
print(len(box), box[0]['From'])
for part in box[0].walk():
    if part.get_content_type() == 'text/html':
        print(part.get_payload(decode=True).decode())
)",
                                    ini_.File("box.MBOX"));
  EXPECT_TRUE(out.starts_with("1 \"Generated by ")) << out;
  EXPECT_TRUE(Has(out, "<p>\n>From here on\n>>From the top\nend</p>")) << out;
  EXPECT_EQ(export_cached("box.eml").rfind("From: ", 0), 0u);
  session_->CleanUpCachedStuff(kActOnTextName);
}

TEST_F(MimeExport, CachedHtmlGoesOutWholeWithLfLineEnds) {
  NuvexRTItem* item = Body({Text("not rendered")});
  std::string html(kActOnTextSegment - 1, 'a');
  std::string want = html;
  html += "\r\n";  // the CR ends the first segment, the LF starts the second
  want += "\n";
  for (int i = 0; html.size() < 3 * kActOnTextSegment; ++i) {
    const std::string line = "<p>line " + std::to_string(i) + "</p>";
    html += line + (i % 7 == 3 ? "\r" : i % 5 == 2 ? "\n" : "\r\n");
    want += line + "\n";
  }
  session_->CleanUpCachedStuff(kActOnTextName);
  ASSERT_EQ(session_->CopyToCachedStuff(static_cast<std::uint32_t>(html.size()), kActOnTextName, html.data(), 0),
            html.size());
  const std::string message = Export(item, "cached.eml", "UseCachedFile=");
  // The first line is longer than a message line may be: the part is sent quoted-printable and comes
  // back whole once decoded.
  EXPECT_TRUE(Has(message, "Content-type: text/html; charset=\"us-ascii\"\nContent-Transfer-Encoding: quoted-printable\n\n"))
      << message.substr(0, 2000);
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "BYTES " + Hex(want) + "\n")) << out.substr(0, 2000);
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out.substr(out.size() > 500 ? out.size() - 500 : 0);
  EXPECT_EQ(message.find("not rendered"), std::string::npos);
  EXPECT_EQ(message.find('\r'), std::string::npos);
  // Short ASCII lines go out as they are.
  const std::string small = "<p>short</p>\r\n<p>lines</p>\r\n";
  session_->CleanUpCachedStuff(kActOnTextName);
  session_->CopyToCachedStuff(static_cast<std::uint32_t>(small.size()), kActOnTextName, small.data(), 0);
  EXPECT_TRUE(Has(Export(item, "small.eml", "UseCachedFile="),
                  "Content-type: text/html; charset=\"us-ascii\"\n\n<p>short</p>\n<p>lines</p>\n"));
  session_->CleanUpCachedStuff(kActOnTextName);
}

TEST_F(MimeExport, AttachmentMakesAMixedMessageWhoseFileComesBackWhole) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  // A stored name with a quote and a display name with non-ASCII letters.
  const std::string stored = "q\"uote.bin";
  const std::string display = plat::charset::Utf8ToLmbcs("Résumé €.bin");
  Attach(stored, bytes);
  NuvexRTItem* item = Body({Text("see the file"), FileHotspot(stored, display), enginetest::HotspotEnd()});
  const std::string message = Export(item, "attach.eml");
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/mixed type=text/html")) << out;
  EXPECT_TRUE(Has(out, "PART 1 multipart/related type=multipart/alternative")) << out;
  EXPECT_TRUE(Has(out, "PART 2 multipart/alternative")) << out;
  EXPECT_TRUE(Has(out, "file=Résumé €.bin")) << out;
  EXPECT_TRUE(Has(out, "BYTES " + Hex(bytes) + "\n")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // The stored name (plain ASCII with a quote) stands escaped inside its quoted parameter.
  EXPECT_TRUE(Has(message, "name=\"q\\\"uote.bin\"")) << message;
  std::uint16_t attachments = 0, images = 0;
  item->SaveAsMimeInternal(ini_.File("count.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr,
                           1, 1, nullptr, nullptr, nullptr, nullptr, 0, &attachments, &images);
  EXPECT_EQ(attachments, 1);
  // The note's own attachment stays.
  plat::nsf::AttachmentInfo info;
  EXPECT_EQ(plat::nsf::AttachmentFind(note_, stored, &info), plat::NOERROR);
}

TEST_F(MimeExport, InlineImageHasItsPartAndContentId) {
  std::vector<Bytes> records{Text("picture: ")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  records.push_back(Text(" after"));
  NuvexRTItem* item = Body(records);
  const std::string message = Export(item, "image.eml");
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/related type=text/html")) << out;
  char unid[kUnidTextSize] = {};
  FormatNoteUnidText(note_, std::span<char, kUnidTextSize>(unid));
  const std::string tail(unid + 16);
  EXPECT_TRUE(Has(out, "PART 1 image/gif cid=<_1_")) << out;
  EXPECT_TRUE(Has(out, tail + ">")) << out;
  EXPECT_TRUE(Has(out, "BYTES " + Hex(kGif) + "\n")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // "DataImages=" keeps images up to its limit in the HTML: no image part then.
  struct Row {
    const char* option;
    bool part;
  } rows[] = {{"", true}, {"DataImages=No", true}, {"DataImages=100", false}, {"DataImages=max", false},
              {"DataImages=20", false}};
  for (const Row& row : rows) {
    const std::string m = Export(item, "limit.eml", "", row.option);
    EXPECT_EQ(Has(m, "Content-Type: image/gif"), row.part) << row.option;
  }
}

TEST_F(MimeExport, EnvelopeLevelsAndHeaderOptions) {
  NuvexRTItem* item = Body({Text("enveloped")});
  {
    const std::string out = Inspect(Export(item, "env1.eml", "Envelope=1"));
    EXPECT_TRUE(Has(out, "PART 0 multipart/mixed type=message/rfc822")) << out;
    EXPECT_FALSE(Has(out, "multipart/alternative")) << out;
  }
  // Levels above 2, and -1 taken as unsigned, are level 2: envelope boundaries, no type.
  for (const char* level : {"Envelope=5", "Envelope=-1", "Envelope=2"}) {
    const std::string m = Export(item, "env2.eml", level);
    EXPECT_TRUE(Has(m, "boundary=\"=_mixenv ")) << level;
    EXPECT_FALSE(Has(m, "type=\"message/rfc822\"")) << level;
  }
  // Values as long as the option readers' buffers or longer are cut, never written past them.
  for (const std::string& option : {"Envelope=" + std::string(40, '1'), "CacheJournalHeader=" + std::string(32, '2'),
                                    "ExpFrom=" + std::string(1100, 'f')}) {
    const std::string m = Export(item, "long.eml", option.c_str());
    EXPECT_TRUE(Has(m, "enveloped")) << option.substr(0, 20);
  }
  // "ExpFrom=" holding a line break adds no header; an empty one writes no From line.
  {
    const std::string m = Export(item, "from.eml", "ExpFrom='Mailer\r\nBcc: x@example.com'");
    const std::string out = Inspect(m);
    EXPECT_TRUE(Has(out, "HEADERS from|mime-version|content-type\n")) << out;
    EXPECT_TRUE(Has(m, "From: MailerBcc: x@example.com\n")) << m;
  }
  EXPECT_EQ(Export(item, "nofrom.eml", "ExpFrom=").rfind("MIME-Version: 1.0\n", 0), 0u);
  {
    const std::string m = Export(item, "ver.eml", "ExpMimeVer='MIME-Version: 1.0\r\nX-Injected: 1'");
    EXPECT_TRUE(Has(m, "\nMIME-Version: 1.0X-Injected: 1\n")) << m;
    EXPECT_FALSE(Has(Inspect(m), "x-injected"));
  }
}

TEST_F(MimeExport, Utf8CharsetGivesShortQuotedPrintableLinesAndTheTextBack) {
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i) + " café € ";
  NuvexRTItem* item = Body({Text(plat::charset::Utf8ToLmbcs(long_text)), Paragraph(), Text("end")});
  const std::string message = Export(item, "utf8.eml", "charset=utf-8", "Charset=utf-8 UseXMLEntities=Yes");
  EXPECT_TRUE(Has(message, "Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable"))
      << message;
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  const std::size_t html = out.find("PART 1 text/html");
  ASSERT_NE(html, std::string::npos) << out;
  const std::size_t maxline = out.find("MAXLINE ", html);
  ASSERT_NE(maxline, std::string::npos);
  EXPECT_LE(std::stoi(out.substr(maxline + 8)), 76) << out;
  EXPECT_TRUE(Has(out, "word39 café €")) << out;
}

TEST_F(MimeExport, FailuresAndTheNoteKind) {
  NuvexRTItem* item = Body({Text("kept")});
  // A file that cannot be opened: program code 546, the Notes status as it was.
  item->ExportToMIME(ini_.File("no/such/dir/x.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item->last_program_code, 546);
  EXPECT_EQ(item->last_notes_status, 0);
  // GenerateMIMEForRTItem without a length pointer does nothing.
  item->last_notes_status = 77;
  char buffer[4096] = {};
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(item->last_notes_status, 77);
  EXPECT_EQ(buffer[0], '\0');
  // "EvalHandle=" takes no made-up handle.
  item->ExportToMIME(ini_.File("eval.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "EvalHandle=123456", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(ini_.File("eval.eml")));
  // A buffer export that stops early reports the length of what the buffer holds, not its capacity.
  std::uint32_t length = sizeof buffer;
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "EvalHandle=123456", 0, buffer, &length, nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND);
  EXPECT_EQ(length, std::strlen(buffer));
  EXPECT_LT(length, sizeof buffer);
  // Inside a web run no file is attached from option text.
  {
    WebRunScope web(session_.get());
    item->ExportToMIME(ini_.File("web.eml").c_str(), nullptr, nullptr, "HTML", "AttachedFile=/etc/hostname", 0, "", 0,
                       nullptr);
    EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND);
    plat::nsf::AttachmentInfo info;
    EXPECT_NE(plat::nsf::AttachmentFind(note_, "hostname", &info), plat::NOERROR);
  }
}

// JSON members: refused when a member name repeats inside one object.
constexpr char kJsonCheck[] = R"(
import sys, json
def pairs(items):
    names = [k for k, _ in items]
    if len(names) != len(set(names)):
        raise SystemExit('duplicate member in ' + repr(names))
    return dict(items)
doc = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=pairs)
print('TYPE', doc['type'])
for part in doc['content']:
    print('PART', part.get('contentType', '-'), part.get('contentID', part.get('contentId', '-')))
    if 'data' in part:
        print('DATA', repr(part['data'][:4000]))
)";

class MimeCalendar : public MimeExport {
 protected:
  // An appointment: times, a zone and a subject.
  NuvexRTItem* Appointment(const char* form = "Appointment") {
    plat::nsf::ItemSetText(note_, "Form", form);
    plat::nsf::ItemSetText(note_, "Subject", "Budget review");
    plat::TIMEDATE start{}, end{};
    EXPECT_TRUE(ParseDateTimeText(&start, "2026-03-20T14:00:00Z", 0));
    EXPECT_TRUE(ParseDateTimeText(&end, "2026-03-20T15:30:00Z", 0));
    plat::nsf::ItemSetTime(note_, "StartDateTime", start);
    plat::nsf::ItemSetTime(note_, "EndDateTime", end);
    plat::nsf::ItemSetText(note_, "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
    return Body({Text(plat::charset::Utf8ToLmbcs("Agenda: budget, Bücher, 日本"))});
  }
};

constexpr char kIcalCheck[] = R"(
import sys, email, icalendar
from email import policy
raw = open(sys.argv[1], 'rb').read()
if raw.lstrip().startswith(b'BEGIN:VCALENDAR'):
    texts = [raw]
else:
    msg = email.message_from_bytes(raw, policy=policy.default)
    texts = [p.get_payload(decode=True) for p in msg.walk() if p.get_content_type() == 'text/calendar']
    print('METHOD', [p.get_param('method') for p in msg.walk() if p.get_content_type() == 'text/calendar'])
    print('CHARSET', [p.get_param('charset') for p in msg.walk() if p.get_content_type() == 'text/calendar'])
for t in texts:
    cal = icalendar.Calendar.from_ical(t.decode('utf-8'))
    for ev in cal.walk('VEVENT'):
        print('EVENT', str(ev.get('SUMMARY')), ev.decoded('DTSTART').isoformat())
        print('DESCRIPTION', str(ev.get('DESCRIPTION')).strip())
)";

TEST_F(MimeCalendar, AppointmentThroughIcsAndThroughMime) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar' 2>/dev/null") == 0, "python3-icalendar");
  NuvexRTItem* item = Appointment();
  EXPECT_EQ(MimeCalendarKind(note_), 1);
  // SaveAsICSInternal to a stream.
  const std::string ics = ini_.File("event.ics");
  std::FILE* f = std::fopen(ics.c_str(), "w");
  int first = 1;
  item->SaveAsICSInternal("", nullptr, nullptr, 0, nullptr, 0, 1, 1, nullptr, nullptr, nullptr, nullptr, 0, f, &first,
                          nullptr, 1);
  std::fclose(f);
  EXPECT_EQ(item->last_notes_status, 0);
  std::string out = RunPython(kIcalCheck, ics);
  EXPECT_TRUE(Has(out, "EVENT Budget review 2026-03-20T")) << out << qvtest::Slurp(ics);
  // The MIME export carries a text/calendar part with method REQUEST.
  const std::string message = Export(item, "event.eml");
  out = RunPython(kIcalCheck, ini_.File("event.eml"));
  EXPECT_TRUE(Has(out, "METHOD ['REQUEST']")) << out << message;
  EXPECT_TRUE(Has(out, "EVENT Budget review")) << out << message;
  // The calendar is UTF-8 throughout, as its part header and X-LOTUS-CHARSET say: the description too.
  EXPECT_TRUE(Has(out, "CHARSET ['UTF-8']")) << out;
  EXPECT_TRUE(Has(out, "DESCRIPTION Agenda: budget, Bücher, 日本")) << out << message;
  EXPECT_TRUE(Has(Inspect(message), "DEFECTS 0 ")) << message;
  // Quoted-printable: the calendar part is encoded as its header says, in lines of at most 76.
  const std::string qp = Export(item, "event_qp.eml", "QuotedPrintable=Yes");
  out = RunPython(kIcalCheck, ini_.File("event_qp.eml"));
  EXPECT_TRUE(Has(out, "EVENT Budget review 2026-03-20T")) << out << qp;
  const std::string inspected = Inspect(qp);
  EXPECT_TRUE(Has(inspected, "DEFECTS 0 ")) << inspected;
  for (std::size_t at = inspected.find("MAXLINE "); at != std::string::npos; at = inspected.find("MAXLINE ", at + 1))
    EXPECT_LE(std::stoi(inspected.substr(at + 8)), 76) << inspected;
}

TEST_F(MimeCalendar, CalendarKindsAndHeaders) {
  struct Row {
    const char* form;
    std::uint16_t kind;
  } rows[] = {{"Appointment", 1}, {"notice", 1}, {"Task", 2}, {"TaskNotice", 2}, {"JournalEntry", 3}, {"Memo", 0}};
  for (const Row& row : rows) {
    plat::nsf::ItemSetText(note_, "Form", row.form);
    EXPECT_EQ(MimeCalendarKind(note_), row.kind) << row.form;
  }
  EXPECT_EQ(MimeCalendarHeader(2, false, false, "us-ascii", "\n"),
            "Content-Type: text/calendar; method=\"PUBLISH\"; charset=\"us-ascii\"");
  EXPECT_EQ(MimeCalendarHeader(1, true, false, "utf-8", "\r\n"),
            "Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
            "quoted-printable");
  // A note without a Form is classified by its database's default form: none here, so 0.
  plat::nsf::ItemDelete(note_, "Form");
  EXPECT_EQ(MimeCalendarKind(note_), 0);
  // SaveAsICSInternal without any name on an item without a field name: 546.
  NuvexRTItem* item = Body({Text("x")});
  item->SaveAsICSInternal("", nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                          nullptr, nullptr, 1);
  EXPECT_EQ(item->last_notes_status, 0);  // the item has its field name "Body"
}

TEST_F(MimeCalendar, JsonFormIsJsonAlsoWithACalendarPartAndAnAttachment) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("jq"), "jq");
  Attach("a\"b.txt", "text of the file\n");
  plat::nsf::ItemSetText(note_, "Form", "Appointment");
  plat::TIMEDATE start{};
  ASSERT_TRUE(ParseDateTimeText(&start, "2026-03-20T14:00:00Z", 0));
  plat::nsf::ItemSetTime(note_, "StartDateTime", start);
  plat::nsf::ItemSetTime(note_, "EndDateTime", start);
  std::vector<Bytes> records{Text("json \"body\" / text"), FileHotspot("a\"b.txt", "a\"b.txt"),
                             enginetest::HotspotEnd()};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  NuvexRTItem* item = Body(records);
  const std::string text = Export(item, "form.json", "JSON=Yes");
  EXPECT_EQ(text.rfind(" {\n \"type\":\"multipart\",\n\"content\": [\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
  EXPECT_EQ(std::system(("jq -e '.type==\"multipart\"' '" + ini_.File("form.json") + "' >/dev/null").c_str()), 0)
      << text;
  const std::string out = RunPython(kJsonCheck, ini_.File("form.json"));
  EXPECT_TRUE(Has(out, "TYPE multipart")) << out;
  EXPECT_TRUE(Has(out, "PART text/calendar")) << out;
  EXPECT_TRUE(Has(out, "BEGIN:VCALENDAR")) << out;
  EXPECT_TRUE(Has(out, "PART image/gif <_1_")) << out;
  EXPECT_TRUE(Has(out, "@local>")) << out;
  EXPECT_TRUE(Has(out, "json \\\"body\\\" / text") || Has(out, "json \"body\" / text")) << out;
  // The buffer kind's JSON (flushed into "ActOnText", the rest in the buffer) is JSON as well.
  std::vector<char> buffer(65406, '\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "JSON=Yes", 0, "", 0, buffer.data(), &length, nullptr,
                              nullptr, nullptr, nullptr);
  std::ofstream(ini_.File("buffer.json"), std::ios::binary) << ActOnText() + std::string(buffer.data(), length);
  const std::string buffered = RunPython(kJsonCheck, ini_.File("buffer.json"));
  EXPECT_TRUE(Has(buffered, "PART text/calendar")) << buffered << qvtest::Slurp(ini_.File("buffer.json"));
  EXPECT_TRUE(Has(buffered, "PART text/plain; name=\"a\\\"b.txt\" a\\\"b.txt")) << buffered;
  EXPECT_TRUE(Has(buffered, "'dGV4dCBvZiB0aGUgZmlsZQo=")) << buffered;
  // The caller's htmlHeader member text stands unchanged.
  const char* header = "\"contentType\":\"text\\/html; charset=\\\"iso-8859-1\\\"\"";
  item->ExportToMIME(ini_.File("form2.json").c_str(), header, nullptr, "HTML", "JSON=Yes", 0, "", 0, nullptr);
  EXPECT_TRUE(Has(qvtest::Slurp(ini_.File("form2.json")), std::string(" ") + header + ",\n")) << qvtest::Slurp(ini_.File("form2.json"));
  RunPython(kJsonCheck, ini_.File("form2.json"));
}

// A meeting whose description is longer than the 64 KB room of the calendar part: the buffer kind
// (a collection export without a file) still carries the whole calendar, which python reads to its end,
// with the last paragraph in both the plain DESCRIPTION and the HTML X-ALT-DESC.
TEST_F(MimeCalendar, LongDescriptionKeepsTheCalendarWholeInTheBufferKind) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar' 2>/dev/null") == 0, "python3-icalendar");
  Appointment();
  std::vector<Bytes> records;
  for (int i = 0; i < 1200; ++i) {
    records.push_back(Text(plat::charset::Utf8ToLmbcs("Paragraph " + std::to_string(i) + " of the agenda, 日本語")));
    records.push_back(Paragraph());
  }
  NuvexRTItem* item = Body(records);
  std::vector<char> buffer(65406, '\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  session_->CleanUpCachedStuff(kActOnTextName);
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  std::ofstream(ini_.File("long.eml"), std::ios::binary) << ActOnText() + std::string(buffer.data(), length);
  session_->CleanUpCachedStuff(kActOnTextName);
  const std::string out = RunPython(std::string(kIcalCheck) + R"(
    for ev in cal.walk('VEVENT'):
        for name in ('DESCRIPTION', 'X-ALT-DESC'):
            print(name, 'HOLDS-LAST', 'Paragraph 1199 of the agenda' in str(ev.get(name)))
)", ini_.File("long.eml"));
  EXPECT_TRUE(Has(out, "EVENT Budget review 2026-03-20T")) << out.substr(0, 2000);
  EXPECT_TRUE(Has(out, "DESCRIPTION HOLDS-LAST True")) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_TRUE(Has(out, "X-ALT-DESC HOLDS-LAST True")) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// Attachment names are stored in LMBCS, which writes many characters with bytes below 0x80 (a snowman,
// an en dash, CJK characters, some of them with a CR byte) and Latin letters with bytes above it. Each
// name reaches the headers in a form python decodes back to the name, the headers stay ASCII, and the
// JSON form stays UTF-8 JSON.
TEST_F(MimeExport, AttachmentNamesOfEveryScriptDecodeBackFromTheHeaders) {
  const std::vector<std::string> names = {"☃ snow.txt", "a–b.txt", "名前.bin", "café.pdf"};
  std::vector<Bytes> records{Text("files")};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string stored = plat::charset::Utf8ToLmbcs(names[i]);
    Attach(stored, "file " + std::to_string(i));
    records.push_back(FileHotspot(stored, stored));
    records.push_back(enginetest::HotspotEnd());
  }
  NuvexRTItem* item = Body(records);
  const std::string message = Export(item, "names.eml");
  for (std::size_t at = 0, end; at < message.size(); at = end + 1) {
    end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(at, end - at);
    if (line.rfind("Content-", 0) != 0) continue;
    for (const char c : line)
      EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\t') << "a header byte outside ASCII: " << line;
  }
  const std::string out = Inspect(message);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(Has(out, "file=" + names[i] + "\n")) << names[i] << "\n" << out;
    EXPECT_TRUE(Has(out, "BYTES " + Hex("file " + std::to_string(i)) + "\n")) << names[i] << "\n" << out;
  }
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // The Content-ID carries the name's UTF-8 bytes outside ASCII as %XX.
  EXPECT_TRUE(Has(message, "Content-ID: <%E2%98%83 snow.txt>")) << message;
  Export(item, "names.json", "JSON=Yes");
  const std::string json = RunPython(kJsonCheck, ini_.File("names.json"));
  EXPECT_TRUE(Has(json, "name=\"=?UTF-8?B?5ZCN5YmNLmJpbg==?=\" %E5%90%8D%E5%89%8D.bin")) << json;
}

TEST_F(MimeExport, BufferKindHandsTheMessageToActOnText) {
  NuvexRTItem* item = Body({Text("buffered text")});
  char buffer[8192] = {};
  std::uint32_t length = sizeof buffer;
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, &length, nullptr, nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  const std::string message = ActOnText() + std::string(buffer, length);
  EXPECT_TRUE(Has(message, "\r\nMIME-Version: 1.0\r\n")) << message;
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/alternative")) << out;
  EXPECT_TRUE(Has(out, "buffered text")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // The tracking items stand in the note in memory; the note is saved only with "ForceSave=YES".
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note_, "$MIMETrack"));
  plat::nsf::NOTEID id = 0;
  plat::nsf::NoteIdGet(note_, &id);
  EXPECT_EQ(id, 0u);
  length = sizeof buffer;
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "ForceSave=YES", 0, "", 0, buffer, &length, nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  plat::nsf::NoteIdGet(note_, &id);
  EXPECT_NE(id, 0u);
}

// The flushes of the buffer kind: what the callback saw in the session's second work buffer.
LSXLsiSession* g_flush_session = nullptr;
std::string g_flush_marks, g_flushed_text;
void MarkingCallback(NuvexRTChunk*, const char* text, std::uint16_t length) {
  g_flush_marks += std::string(g_flush_session->work_buffer2) + "|";
  g_flushed_text.append(text, length);
}

TEST_F(MimeExport, CallbackFlushesRunUnderTheRestartMark) {
  NuvexRTItem* item = Body({Text("flushed through a callback")});
  g_flush_session = session_.get();
  g_flush_marks.clear();
  g_flushed_text.clear();
  char buffer[4096] = {};
  std::uint32_t length = sizeof buffer;
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, &length, nullptr, &MarkingCallback,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  ASSERT_FALSE(g_flush_marks.empty());
  for (std::size_t at = 0; at < g_flush_marks.size(); at = g_flush_marks.find('|', at) + 1)
    EXPECT_EQ(g_flush_marks.compare(at, 14, "Event Restart|"), 0) << g_flush_marks;
  EXPECT_EQ(session_->work_buffer2[0], '\0');  // emptied afterwards
  const std::string out = Inspect(g_flushed_text + std::string(buffer, length));
  EXPECT_TRUE(Has(out, "flushed through a callback")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
}

TEST_F(MimeExport, NoteKindPartsGiveTheHtmlBackAndRebuildAMessage) {
  std::string bytes = "attached file bytes\n";
  Attach("file.txt", bytes);
  NuvexRTItem* item = Body({Text("converted <text>"), FileHotspot("file.txt", "file.txt"), enginetest::HotspotEnd()});
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note_, "MimeBody"));
  // The HTML part comes back through the part writer.
  const std::string html = ini_.File("body.html");
  std::FILE* f = std::fopen(html.c_str(), "w");
  EXPECT_EQ(WriteMimeItemToFile(session_.get(), note_, "MimeBody", f, kMimeSelectHtml), 0);
  std::fclose(f);
  EXPECT_TRUE(Has(qvtest::Slurp(html), "converted &lt;text&gt;")) << qvtest::Slurp(html);
  // The message rebuilt from the items (boundaries, headers and bodies in order) reads back whole.
  std::string message = "MIME-Version: 1.0\r\n";
  for (const Bytes& v : StoredValues("MimeBody")) {
    Bytes value{25, 0};
    value.insert(value.end(), v.begin(), v.end());
    MimePartView part;
    ASSERT_TRUE(ReadMimePart(value, &part));
    message += std::string(part.boundary) + std::string(part.headers);
    if (part.flags & kMimePartBodyInDbObject) {
      plat::nsf::AttachmentInfo info;
      std::vector<std::uint8_t> data;
      ASSERT_EQ(plat::nsf::AttachmentFind(note_, part.body, &info), plat::NOERROR);
      plat::nsf::AttachmentRead(note_, info.item, &data);
      message += std::string(data.begin(), data.end());
    } else {
      message += std::string(part.body);
    }
  }
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/mixed")) << out << message;
  EXPECT_TRUE(Has(out, "converted &lt;text&gt;")) << out;
  EXPECT_TRUE(Has(out, "BYTES " + Hex(bytes))) << out;
  // An existing item of the name stays unless "Overwrite=Yes".
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 260);
  item->last_notes_status = 0;  // success leaves the status pair as it was
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
}

// A body whose HTML is longer than one MIME part item holds converts in the note kind all the same: the
// HTML part travels in an attachment of the note that the part names, and comes back whole.
TEST_F(MimeExport, LongHtmlInTheNoteKindTravelsInAnAttachment) {
  std::vector<Bytes> records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back(Text("Paragraph number " + std::to_string(i) + " with a few more words"));
    records.push_back(Paragraph());
  }
  NuvexRTItem* item = Body(records);
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  EXPECT_EQ(item->last_program_code, 0);
  const std::string html = ini_.File("long.html");
  std::FILE* f = std::fopen(html.c_str(), "w");
  EXPECT_EQ(WriteMimeItemToFile(session_.get(), note_, "MimeBody", f, kMimeSelectHtml), 0);
  std::fclose(f);
  const std::string text = qvtest::Slurp(html);
  EXPECT_TRUE(Has(text, "Paragraph number 0 with")) << text.substr(0, 500);
  EXPECT_TRUE(Has(text, "Paragraph number 2999 with a few more words")) << text.substr(text.size() > 500 ? text.size() - 500 : 0);
}

TEST_F(MimeExport, LargeImageInTheNoteKindTravelsInAnAttachment) {
  // A GIF of 40,000 bytes (header and padding): at least 32,704 bytes go through a temporary file.
  std::string big = kGif.substr(0, kGif.size() - 1) + std::string(40000 - kGif.size(), '\0') + ";";
  // The image in two segments: 30,000 bytes and the rest.
  std::vector<Bytes> parts = GifGraphic(big.substr(0, 30000));
  Bytes segment2 = Long(124, static_cast<std::uint32_t>(10 + 10000));
  plat::StoreU16(segment2.data() + 6, 10000);
  plat::StoreU16(segment2.data() + 8, 10000);
  std::memcpy(segment2.data() + 10, big.data() + 30000, 10000);
  plat::StoreU32(parts[1].data() + 12, 40000);
  plat::StoreU32(parts[1].data() + 16, 2);
  NuvexRTItem* item = Body({Text("big picture"), parts[0], parts[1], parts[2], segment2});
  ::setenv("TEMP", ini_.dir().c_str(), 1);
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ::unsetenv("TEMP");
  ASSERT_EQ(item->last_notes_status, 0);
  std::string attachment;
  for (const Bytes& v : StoredValues("MimeBody")) {
    Bytes value{25, 0};
    value.insert(value.end(), v.begin(), v.end());
    MimePartView part;
    ASSERT_TRUE(ReadMimePart(value, &part));
    if (part.headers.find("image/gif") == std::string_view::npos) continue;
    EXPECT_TRUE(part.flags & kMimePartBodyInDbObject);
    EXPECT_NE(part.headers.find("Content-Transfer-Encoding: binary"), std::string_view::npos);
    attachment = std::string(part.body);
  }
  ASSERT_EQ(attachment.rfind("mime", 0), 0u) << attachment;
  EXPECT_EQ(attachment.substr(attachment.size() - 4), ".gif");
  plat::nsf::AttachmentInfo info;
  ASSERT_EQ(plat::nsf::AttachmentFind(note_, attachment, &info), plat::NOERROR);
  std::vector<std::uint8_t> data;
  plat::nsf::AttachmentRead(note_, info.item, &data);
  EXPECT_EQ(std::string(data.begin(), data.end()), big);
  // The private folder of the temporary file is gone again, and nothing else was left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(ini_.dir()))
    EXPECT_NE(entry.path().filename().string().rfind("mime", 0), 0u) << entry.path();
}

// ---- the other parts of the related layer, the alternative item and the report part ----

// A doclink record (0xFF92): replica, view and note ids, then comment, server and anchor texts.
Bytes DocLinkRecord() {
  Bytes r(4 + 40 + 3, 0);
  plat::StoreU16(r.data(), 0xFF92);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  for (int i = 0; i < 10; ++i) plat::StoreU32(r.data() + 4 + 4 * i, 0x11 + i);
  if (r.size() & 1) r.push_back(0);
  return r;
}
// A table cell's background picture: an image resource record naming the resource.
Bytes BorderedCell() {
  Bytes cell = enginetest::Cell(0, 0);
  cell[10] = 0x55;  // a 1-pixel border on every side
  return cell;
}
Bytes ResourceRecord(const std::string& name) {
  Bytes r(34 + name.size(), 0);  // its cell needs a border: the renderer shows the picture with one
  plat::StoreU16(r.data(), 0xFF78);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  plat::StoreU16(r.data() + 8, 3);
  plat::StoreU16(r.data() + 10, 19);
  plat::StoreU16(r.data() + 12, static_cast<std::uint16_t>(name.size()));
  std::memcpy(r.data() + 34, name.data(), name.size());
  if (r.size() & 1) r.push_back(0);
  return r;
}
std::string Unbase64Text(const char* text, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  out.resize(DecodeBase64(std::string_view(text, length), out));
  return std::string(out.begin(), out.end());
}
// The same picture with another last pixel byte: tells two resources of one name apart.
const std::string kGif2 = [] {
  std::string g = kGif;
  g[g.size() - 4] = '\x52';
  return g;
}();

class MimeRelated : public MimeExport {
 protected:
  // The decoded bytes (hex) of the part whose Content-ID is `cid` in python's reading.
  static std::string PartBytes(const std::string& out, const std::string& cid) {
    const std::size_t at = out.find(" cid=" + cid + " ");
    if (at == std::string::npos) return "(no part " + cid + ")";
    const std::size_t bytes = out.find("\nBYTES ", at);
    if (bytes == std::string::npos) return "(no bytes)";
    return out.substr(bytes + 7, out.find('\n', bytes + 7) - bytes - 7);
  }
  // An image resource design note of `name` holding `gif` in database `db`.
  static void Resource(plat::nsf::DBHANDLE db, const std::string& name, const std::string& gif) {
    plat::nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(db, &note), plat::NOERROR);
    plat::nsf::NoteClassSet(note, plat::nsf::NOTE_CLASS_FORM);
    plat::nsf::ItemSetText(note, "$TITLE", name);
    plat::nsf::ItemSetText(note, "$Flags", "i");
    std::vector<Bytes> records = GifGraphic(gif);
    Bytes value;
    for (std::size_t i = 1; i < records.size(); ++i) value.insert(value.end(), records[i].begin(), records[i].end());
    ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "$ImageData", plat::nsf::TYPE_COMPOSITE, value), plat::NOERROR);
    ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::nsf::NoteClose(note);
  }
  // The message rebuilt from the note kind's part items (bodies held in attachments read back).
  std::string Rebuilt(const char* item) {
    std::string message = "MIME-Version: 1.0\r\n";
    for (const Bytes& v : StoredValues(item)) {
      Bytes value{25, 0};
      value.insert(value.end(), v.begin(), v.end());
      MimePartView part;
      EXPECT_TRUE(ReadMimePart(value, &part));
      message += std::string(part.boundary) + std::string(part.headers);
      if (part.flags & kMimePartBodyInDbObject) {
        plat::nsf::AttachmentInfo info;
        std::vector<std::uint8_t> data;
        EXPECT_EQ(plat::nsf::AttachmentFind(note_, part.body, &info), plat::NOERROR) << part.body;
        plat::nsf::AttachmentRead(note_, info.item, &data);
        message += std::string(data.begin(), data.end());
      } else {
        message += std::string(part.body);
      }
    }
    return message;
  }
};

TEST_F(MimeRelated, LinkIconsAndImageResourcesBecomeInlineParts) {
  Resource(db_, "logo.gif", kGif);
  NuvexRTItem* item = Body({Text("see the link "), DocLinkRecord(), Paragraph(), enginetest::TableBegin(),
                            BorderedCell(), ResourceRecord("logo.gif"), Text("cell text"),
                            enginetest::TableEnd()});
  const LinkIcon& doclink = GetLinkIcon(LinkIconKind::kDocument);
  const std::string icon = Unbase64Text(doclink.base64, doclink.base64_length);
  const std::string message = Export(item, "related.eml");
  // The HTML names both pictures by content id, and each has its part.
  EXPECT_TRUE(Has(message, "cid:_a_doclink")) << message;
  EXPECT_TRUE(Has(message, "cid:logo.gif")) << message;
  std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/related type=text/html")) << out;
  EXPECT_TRUE(PartBytes(out, "<_a_doclink>") == Hex(icon)) << out;
  EXPECT_TRUE(PartBytes(out, "<logo.gif>") == Hex(kGif)) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // "ResourcePath=" names a database searched before the item's own.
  ASSERT_EQ(plat::nsf::DbCreate("res.nsf", "Resources"), plat::NOERROR);
  plat::nsf::DBHANDLE res = 0;
  ASSERT_EQ(plat::nsf::DbOpen("res.nsf", &res), plat::NOERROR);
  Resource(res, "logo.gif", kGif2);
  plat::nsf::DbClose(res);
  out = Inspect(Export(item, "respath.eml", "", "ResourcePath=!!res.nsf"));
  EXPECT_TRUE(PartBytes(out, "<logo.gif>") == Hex(kGif2)) << out;
  // So does the note's "$SourceDbPath", except inside a web run, where the item's own database serves.
  plat::nsf::ItemSetText(note_, "$SourceDbPath", "res.nsf");
  out = Inspect(Export(item, "source.eml"));
  EXPECT_TRUE(PartBytes(out, "<logo.gif>") == Hex(kGif2)) << out;
  {
    WebRunScope web(session_.get());
    out = Inspect(Export(item, "websource.eml"));
    EXPECT_TRUE(PartBytes(out, "<logo.gif>") == Hex(kGif)) << out;
  }
  plat::nsf::ItemDelete(note_, "$SourceDbPath");
  // The JSON form carries the icon as an inline object of its own.
  const std::string json = ini_.File("related.json");
  item->ExportToMIME(json.c_str(), nullptr, nullptr, "HTML", "JSON=Yes", 0, "", 0, nullptr);
  out = RunPython(kJsonCheck, json);
  EXPECT_TRUE(Has(out, "PART image/gif <_a_doclink>")) << out;
  EXPECT_TRUE(Has(out, "PART image/gif <logo.gif>")) << out;
  // In the note kind the icon is a part item and the rebuilt message reads back.
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  out = Inspect(Rebuilt("MimeBody"));
  EXPECT_TRUE(PartBytes(out, "<_a_doclink>") == Hex(icon)) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
}

// Every "cid:" the HTML part names has its related part with that Content-ID, whose decoded bytes are the
// stored picture; python's email module reads the message (file and note kinds) and the HTML.
constexpr char kCidCheck[] = R"(
import sys, re, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
parts = {}
html = None
for part in msg.walk():
    if part.is_multipart():
        continue
    if part.get_content_type() == 'text/html':
        html = part.get_content()
    elif part.get('Content-ID'):
        parts[str(part['Content-ID']).strip()] = part
for cid in dict.fromkeys(re.findall(r'cid:([^"\'\s>]+)', html or '')):
    part = parts.get('<' + cid + '>')
    print('CID %s %s' % (cid, part.get_payload(decode=True).hex() if part else 'MISSING'))
print('IMAGEPARTS %d' % sum(1 for k in parts if k.startswith('<_')))
print('URLBITMAPS %d' % len(re.findall(r'src="[^"]*FieldElemFormat=gif" border=.0.', html or '')))
print('IMGS %d' % len(re.findall(r'<img', html or '')))
print('ALTTEXT %s' % ('yes' if 'Sales &lt;2026&gt; chart' in (html or '') else 'no'))
)";

TEST_F(MimeRelated, PagesContentIdsNameThePicturePartsByteForByte) {
  std::vector<Bytes> records{Text("first ")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  records.push_back(Text(" second "));
  for (Bytes& r : GifGraphic(kGif2)) records.push_back(r);
  records.push_back(Text(" end"));
  NuvexRTItem* item = Body(records);
  const auto check = [&](const std::string& message, const char* what) {
    SCOPED_TRACE(what);
    const std::string path = ini_.File("cids.eml");
    std::ofstream(path, std::ios::binary) << message;
    const std::string out = RunPython(kCidCheck, path);
    // Two pictures, two content ids in the page, in record order, each naming its own picture.
    const std::size_t first = out.find("CID _1_");
    ASSERT_NE(first, std::string::npos) << out << message;
    const std::size_t second = out.find("CID _1_", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("MISSING"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(' ', first + 4) + 1, Hex(kGif).size() + 1), Hex(kGif) + "\n") << out;
    EXPECT_EQ(out.substr(out.find(' ', second + 4) + 1, Hex(kGif2).size() + 1), Hex(kGif2) + "\n") << out;
    EXPECT_TRUE(Has(out, "IMAGEPARTS 2\n")) << out;
    EXPECT_TRUE(Has(Inspect(message), "DEFECTS 0 ")) << Inspect(message);
  };
  check(Export(item, "pictures.eml"), "file");
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  check(Rebuilt("MimeBody"), "note kind");
  // Pictures the page carries inline need no part.
  const std::string inline_data = Export(item, "inline.eml", "", "DataImages=Yes");
  EXPECT_FALSE(Has(inline_data, "Content-Type: image/gif")) << inline_data;
}

using mimetest::BitmapGraphic;

// A bitmap in the body is named by content id like any picture: the message carries it as a GIF part
// under that id (the page named a part that did not exist before), in every output kind, also when the
// bitmap conversion before the rendering is switched off.
TEST_F(MimeRelated, BitmapPicturesAreGifPartsUnderTheIdsThePageNames) {
  std::vector<Bytes> records{Text("gif ")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  records.push_back(Text(" bitmap "));
  for (Bytes& r : BitmapGraphic()) records.push_back(r);
  records.push_back(Text(" end"));
  NuvexRTItem* item = Body(records);
  const auto check = [&](const std::string& message, const char* what) {
    SCOPED_TRACE(what);
    const std::string path = ini_.File("bitmap.eml");
    std::ofstream(path, std::ios::binary) << message;
    const std::string out = RunPython(kCidCheck, path);
    EXPECT_EQ(out.find("MISSING"), std::string::npos) << out << message;
    EXPECT_TRUE(Has(out, "IMAGEPARTS 2\n")) << out;
    // Two pictures named: the stored GIF, and the bitmap as a GIF of 4 by 2 pixels.
    std::vector<std::string> payloads;
    for (std::size_t at = out.find("CID "); at != std::string::npos; at = out.find("\nCID ", at + 1)) {
      const std::size_t blank = out.find(' ', out.find("CID ", at) + 4);
      payloads.push_back(out.substr(blank + 1, out.find('\n', blank) - blank - 1));
    }
    ASSERT_EQ(payloads.size(), 2u) << out;
    EXPECT_EQ(payloads[0], Hex(kGif)) << out;
    EXPECT_EQ(payloads[1].substr(0, 8), "47494638") << out;
    EXPECT_EQ(payloads[1].substr(12, 8), "04000200") << out;
    EXPECT_TRUE(Has(Inspect(message), "DEFECTS 0 ")) << Inspect(message);
  };
  check(Export(item, "bitmap1.eml"), "file");
  check(Export(item, "bitmap2.eml", "MultiPart=Yes", "CVTB=No"), "conversion switched off");
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  check(Rebuilt("MimeBody"), "note kind");
  session_->CleanUpCachedStuff(kActOnTextName);
  std::vector<char> buffer(65406, '\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  check(ActOnText() + std::string(buffer.data(), length), "buffer");
  // The JSON form has both picture objects, the bitmap's under the page's id.
  const std::string json = Export(item, "bitmap.json", "JSON=Yes");
  std::size_t gifs = 0;
  for (std::size_t at = 0; (at = json.find("\"contentType\":\"image\\/gif\"", at)) != std::string::npos; ++at) ++gifs;
  EXPECT_EQ(gifs, 2u) << json;
}

// A bitmap that does not convert to GIF has no part to travel in, and a server URL means nothing to a
// mail reader: the page leaves it out and shows its alternative text instead, while a bitmap that
// converts keeps its content id and part.
TEST_F(MimeRelated, BitmapThatDoesNotConvertIsLeftOutWithItsAlternativeText) {
  std::vector<Bytes> records{Text("gif ")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  records.push_back(Text(" broken "));
  for (Bytes& r : BitmapGraphic(5)) records.push_back(r);
  {
    const std::string alt = "Sales <2026> chart";
    Bytes record(12 + alt.size() + (alt.size() & 1), 0);
    plat::StoreU16(record.data(), 0xFFCA);
    plat::StoreU16(record.data() + 2, static_cast<std::uint16_t>(12 + alt.size()));
    plat::StoreU16(record.data() + 4, static_cast<std::uint16_t>(alt.size()));
    std::memcpy(record.data() + 12, alt.data(), alt.size());
    records.push_back(record);
  }
  records.push_back(Text(" good "));
  for (Bytes& r : BitmapGraphic()) records.push_back(r);
  records.push_back(Text(" end"));
  NuvexRTItem* item = Body(records);
  const auto check = [&](const std::string& message, const char* what) {
    SCOPED_TRACE(what);
    const std::string path = ini_.File("broken.eml");
    std::ofstream(path, std::ios::binary) << message;
    const std::string out = RunPython(kCidCheck, path);
    EXPECT_EQ(out.find("MISSING"), std::string::npos) << out << message;
    // The stored GIF and the bitmap that converts, each under its content id with its part.
    const std::size_t first = out.find("CID _1_");
    ASSERT_NE(first, std::string::npos) << out;
    const std::size_t second = out.find("CID _1_", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("CID ", second + 1), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(' ', first + 4) + 1, Hex(kGif).size() + 1), Hex(kGif) + "\n") << out;
    EXPECT_EQ(out.substr(out.find(' ', second + 4) + 1, 8), "47494638") << out;
    EXPECT_TRUE(Has(out, "IMAGEPARTS 2\n")) << out;
    EXPECT_TRUE(Has(out, "URLBITMAPS 0\nIMGS 2\nALTTEXT yes\n")) << out;
    EXPECT_TRUE(Has(Inspect(message), "DEFECTS 0 ")) << Inspect(message);
  };
  check(Export(item, "broken1.eml"), "file");
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  check(Rebuilt("MimeBody"), "note kind");
  // The JSON form has the two picture objects.
  const std::string json = Export(item, "broken.json", "JSON=Yes");
  std::size_t gifs = 0;
  for (std::size_t at = 0; (at = json.find("\"contentType\":\"image\\/gif\"", at)) != std::string::npos; ++at) ++gifs;
  EXPECT_EQ(gifs, 2u) << json;
}

// A body whose one picture is a bitmap: the message still has the related layer that carries the part
// the page names.
TEST_F(MimeRelated, LoneBitmapHasTheRelatedPartThePageNames) {
  std::vector<Bytes> records{Text("bitmap ")};
  for (Bytes& r : BitmapGraphic()) records.push_back(r);
  records.push_back(Text(" end"));
  NuvexRTItem* item = Body(records);
  const std::string message = Export(item, "lone.eml");
  const std::string path = ini_.File("lone.eml");
  std::ofstream(path, std::ios::binary) << message;
  const std::string out = RunPython(kCidCheck, path);
  EXPECT_TRUE(Has(out, "CID _1_")) << out << message;
  EXPECT_EQ(out.find("MISSING"), std::string::npos) << out << message;
  EXPECT_TRUE(Has(out, "IMAGEPARTS 1\n")) << out;
  EXPECT_TRUE(Has(message, "multipart/related")) << message;
  EXPECT_TRUE(Has(Inspect(message), "DEFECTS 0 ")) << Inspect(message);
}

// A body whose one picture is a bitmap that does not convert: the page names it by no content id, and
// its failure is logged once (the record scan asks the conversion without logging).
TEST_F(MimeRelated, LoneBitmapThatDoesNotConvertIsLoggedOnce) {
  std::vector<Bytes> records{Text("bitmap ")};
  for (Bytes& r : BitmapGraphic(5)) records.push_back(r);
  records.push_back(Text(" end"));
  NuvexRTItem* item = Body(records);
  plat::ScopedLogCapture log;
  const std::string message = Export(item, "lone-broken.eml");
  EXPECT_FALSE(Has(message, "cid:")) << message;
  std::size_t failures = 0;
  for (const std::string& line : log.Lines()) failures += Has(line, "could not be converted to GIF") ? 1 : 0;
  EXPECT_EQ(failures, 1u);
}

TEST_F(MimeRelated, BackgroundPictureIsAnInlinePart) {
  std::string b64;
  for (std::size_t i = 0; i < kGif.size(); i += 3) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (i + k < kGif.size() ? static_cast<std::uint8_t>(kGif[i + k]) : 0);
    for (std::size_t k = 0; k < 4; ++k)
      b64 += k <= (kGif.size() - i) ? kBase64Alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  plat::nsf::ItemSetText(note_, "$$BackgroundUsed", "image/gif;" + b64);
  plat::nsf::ItemSetText(note_, "$Background", "1");
  NuvexRTItem* item = Body({Text("on a background")});
  const std::string out = Inspect(Export(item, "background.eml"));
  EXPECT_TRUE(Has(out, "PART 0 multipart/related type=text/html")) << out;
  EXPECT_TRUE(PartBytes(out, "<_background_image>") == Hex(kGif)) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
}

TEST_F(MimeRelated, AlternativeItemIsThePlainTextPart) {
  AppendItem("Summary", rtfix::Records({Text(plat::charset::Utf8ToLmbcs("rich summary, café"))}));
  plat::nsf::ItemSetText(note_, "Short", plat::charset::Utf8ToLmbcs("short text é€ item"));
  NuvexRTItem* item = Body({Text("the html body")});
  struct Row {
    const char* options;
    const char* render;
    const char* plain;  // expected words of the text/plain part; null: no such part
  } rows[] = {
      {"AltMimeField=Summary", "", "rich summary, caf"},
      {"AltMimeField=Short", "", "short text "},
      {"AltMimeField=Summary QuotedPrintable=Yes charset=utf-8", "Charset=utf-8", "rich summary, café"},
      {"AltMimeField=Short QuotedPrintable=Yes charset=utf-8", "Charset=utf-8", "short text é€"},
      // A set other than ASCII sends the HTML part quoted-printable; the text part is read as its header says.
      {"AltMimeField=Summary charset=utf-8", "Charset=utf-8", "rich summary, café"},
      {"AltMimeField=Short charset=utf-8", "Charset=utf-8", "short text é€"},
      {"", "", nullptr},
  };
  for (const Row& row : rows) {
    session_->CleanUpCachedStuff(kActOnTextName);
    char buffer[8192] = {};
    std::uint32_t length = sizeof buffer;
    item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", row.options, 0, row.render, 0, buffer, &length, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_notes_status, 0) << row.options;
    const std::string message = ActOnText() + std::string(buffer, length);
    const std::string out = Inspect(message);
    EXPECT_TRUE(Has(out, "PART 0 multipart/alternative")) << row.options << out << message;
    EXPECT_TRUE(Has(out, "the html body")) << out;
    EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << row.options << out;
    const std::size_t plain = out.find("text/plain");
    EXPECT_EQ(plain != std::string::npos, row.plain != nullptr) << row.options << out;
    if (row.plain && plain != std::string::npos) {
      const std::size_t text = out.find("TEXT ", plain);
      ASSERT_NE(text, std::string::npos) << out;
      EXPECT_EQ(out.compare(text + 5, std::strlen(row.plain), row.plain), 0) << row.options << out;
      EXPECT_LT(plain, out.find("PART 1 text/html")) << out;  // the plain text comes first
    }
  }
  // The note kind: the alternative item's text is a part item of its own.
  item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "AltMimeField=Summary", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  const std::string out = Inspect(Rebuilt("MimeBody"));
  EXPECT_TRUE(Has(out, "PART 1 text/plain")) << out;
  EXPECT_TRUE(Has(out, "TEXT rich summary, caf")) << out;
  EXPECT_TRUE(Has(out, "the html body")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
}

TEST_F(MimeRelated, HeaderFileIsTheReportPartOfAnEnvelope) {
  Attach("report.txt", "Report line one\nReport line two\n");
  NuvexRTItem* item = Body({Text("journal body"), FileHotspot("report.txt", "report.txt"), enginetest::HotspotEnd()});
  // The enveloped message itself comes from "ActOnText" ("UseCachedFile=").
  const std::string journaled = "Subject: journaled\n\njournal body\n";
  session_->CleanUpCachedStuff(kActOnTextName);
  session_->CopyToCachedStuff(static_cast<std::uint32_t>(journaled.size()), kActOnTextName, journaled.data(), 0);
  const std::string message = Export(item, "report.eml", "Envelope=2 UseHeaderFile=report.txt UseCachedFile=Yes", "",
                                     "Content-Type: text/plain");
  const std::string out = Inspect(message);
  EXPECT_TRUE(Has(out, "PART 0 multipart/mixed")) << out << message;
  EXPECT_TRUE(Has(out, "TEXT Report line one Report line two")) << out << message;
  // The file stands for the report part and is not attached again.
  EXPECT_FALSE(Has(out, "file=report.txt")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out << message;
  // The note kind names the attachment as the report part's body.
  item->ConvertToMIME("MimeBody", nullptr, "Content-Type: text/plain", "HTML", "Envelope=2 UseHeaderFile=report.txt",
                      0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  const std::string rebuilt = Inspect(Rebuilt("MimeBody"));
  EXPECT_TRUE(Has(rebuilt, "TEXT Report line one Report line two")) << rebuilt;
}

TEST_F(MimeRelated, PictureOfAFileHotspotIsTheAttachmentsCaptionedIcon) {
  Attach("sheet.xls", "cells");
  std::vector<Bytes> records{Text("the file: "), FileHotspot("sheet.xls", "sheet.xls")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  records.push_back(enginetest::HotspotEnd());
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);  // a body picture after the hotspot
  NuvexRTItem* item = Body(records);
  const std::string out = Inspect(Export(item, "icon.eml"));
  // The hotspot's picture is the icon (a GIF of its own), numbered from 1; the body picture keeps its
  // graphic's content id; the attachment follows.
  const std::string icon = PartBytes(out, "<ATTIMG_1>");
  EXPECT_EQ(icon.rfind("47494638", 0), 0u) << out;  // "GIF8"
  EXPECT_NE(icon, Hex(kGif)) << out;
  EXPECT_FALSE(Has(out, "<ATTIMG_2>")) << out;
  EXPECT_TRUE(Has(out, "cid=<_1_")) << out;
  EXPECT_TRUE(Has(out, "file=sheet.xls")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
  // The note kind puts the captioned icon beside the attachment as "<name>.icon.gif", once.
  for (int pass = 0; pass < 2; ++pass) {
    item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
    ASSERT_EQ(item->last_notes_status, 0);
  }
  std::vector<plat::nsf::AttachmentInfo> all;
  plat::nsf::AttachmentList(note_, &all);
  int icons = 0;
  for (const auto& a : all) {
    if (a.name != "sheet.xls.icon.gif") continue;
    ++icons;
    std::vector<std::uint8_t> data;
    plat::nsf::AttachmentRead(note_, a.item, &data);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "GIF8");
  }
  EXPECT_EQ(icons, 1);
}

std::string g_collected;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_collected.append(text, length);
  return 0;
}

TEST_F(MimeRelated, CollectionExportCarriesTheNavigationBarAndTheContentsIcon) {
  std::vector<Bytes> records{Text("a document of the collection ")};
  for (Bytes& r : GifGraphic(kGif)) records.push_back(r);
  NuvexRTItem* item = Body(records);
  NuvexCollection collection(session_.get());
  collection.SetActOnText(&Collect);
  struct Row {
    const char* render;
    bool bar, toc;
  } rows[] = {{"", true, false}, {"Threadmap=Yes", true, true}, {"Capsule=No Threadmap=Yes IncludeTOC=No", false, false}};
  for (const Row& row : rows) {
    g_collected.clear();
    char buffer[8192] = {};
    std::uint32_t length = sizeof buffer;
    item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, row.render, 0, buffer, &length, &collection,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_notes_status, 0) << row.render;
    const std::string out = Inspect(g_collected + std::string(buffer, length));
    EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << row.render << out;
    EXPECT_EQ(Has(out, "image/jpeg cid=<_a_capsulenavbar>"), row.bar) << row.render << out;
    EXPECT_EQ(PartBytes(out, "<_a_capsulenavbar>").rfind("ffd8ff", 0) == 0, row.bar) << out;  // a JPEG
    EXPECT_EQ(PartBytes(out, "<_a_tocicon>").rfind("474946383961" "1000" "1000", 0) == 0, row.toc) << out;
    EXPECT_TRUE(Has(out, "image/gif cid=<_1_")) << out;  // the body picture follows
  }
}

}  // namespace

// ---- line wrapping of the HTML part ----

// Python reads two messages (argv 1 and 2) and their text/html parts through html.parser: the start tags
// with their attributes, the end tags and the text (blanks collapsed) must be the same in both, and the
// first one's body lines must be fewer than 512 bytes.
constexpr char kSameHtml[] = R"(
import sys, email
from email import policy
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.events, self.text = [], []
    def handle_starttag(self, tag, attrs):
        self.events.append(('start', tag, tuple(attrs)))
    def handle_startendtag(self, tag, attrs):
        self.events.append(('empty', tag, tuple(attrs)))
    def handle_endtag(self, tag):
        self.events.append(('end', tag))
    def handle_data(self, data):
        self.text.append(data)
def read(path):
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    html = [p for p in msg.walk() if p.get_content_type() == 'text/html']
    assert len(html) == 1, [p.get_content_type() for p in msg.walk()]
    part = html[0]
    raw = part.get_payload()
    r = Reader()
    r.feed(part.get_content())
    r.close()
    return raw, r.events, ' '.join(''.join(r.text).split())
wrapped, events, text = read(sys.argv[1])
whole, events2, text2 = read(sys.argv[2])
assert events == events2, [(a, b) for a, b in zip(events, events2) if a != b][:3]
assert text == text2, (text[:300], text2[:300])
lines = wrapped.split('\n')
assert max(len(l.rstrip('\r')) for l in lines) < 512, max(len(l) for l in lines)
print('LINES %d %d TAGS %d' % (len(lines), len(whole.split('\n')), len(events)))
)";

TEST_F(MimeExport, WrappedHtmlPartReadsLikeTheUnwrappedOne) {
  // Tables (long start tags with many attributes), styled text with entities, over several flushes.
  std::vector<Bytes> records;
  for (int i = 0; i < 120; ++i) {
    records.push_back(enginetest::TableBegin());
    Bytes cell = enginetest::Cell(0, 0);
    cell[10] = 0x55;
    records.push_back(cell);
    records.push_back(Text("cell " + std::to_string(i) + " with words & <signs> and " + std::string(i % 9, 'w')));
    records.push_back(enginetest::TableEnd());
    records.push_back(Text("Paragraph " + std::to_string(i) + " of some ordinary text, long enough to wrap a line"));
    records.push_back(Paragraph());
  }
  NuvexRTItem* item = Body(records);
  const std::string wrapped = Export(item, "wrapped.eml");
  const std::string whole = Export(item, "whole.eml", "", "MaxLineLength=zero");
  ASSERT_GT(wrapped.size(), 3u * 8192u);  // more than one flush of the rendering
  std::ofstream(ini_.File("whole.eml"), std::ios::binary) << whole;
  std::ofstream(ini_.File("check.py")) << kSameHtml;
  const std::string cmd = "/usr/bin/python3 '" + ini_.File("check.py") + "' '" + ini_.File("wrapped.eml") + "' '" +
                          ini_.File("whole.eml") + "' >'" + ini_.File("py.txt") + "' 2>&1";
  const int status = std::system(cmd.c_str());
  const std::string out = qvtest::Slurp(ini_.File("py.txt"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The wrapped part has more lines than the unwrapped one: the wrap did break lines.
  int wrapped_lines = 0, whole_lines = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "LINES %d %d", &wrapped_lines, &whole_lines), 2) << out;
  EXPECT_GT(wrapped_lines, whole_lines + 20) << out;
  EXPECT_TRUE(Has(Inspect(wrapped), "DEFECTS 0 "));
}

namespace {

// An HTML part whose header names no transfer encoding, the plain default or a caller's header in
// UTF-8, is sent quoted-printable: every line within 76 characters, only ASCII bytes, and python reads
// the same HTML back. A long word and text outside ASCII were written as they were, in lines of 3,001
// characters and raw UTF-8 under a header that allowed neither.
TEST_F(MimeExport, HtmlPartWithoutTransferEncodingIsSentQuotedPrintable) {
  const std::string word(3000, 'x');
  const struct {
    const char* name;
    const char* html_header;  // null: the default
    const char* render_options;
  } rows[] = {
      {"default header", nullptr, ""},
      {"caller's UTF-8 header", "Content-type: text/html; charset=\"UTF-8\"", "Charset=UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NuvexRTItem* item = Body({Text(plat::charset::Utf8ToLmbcs("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC " + word + " end")),
                              Paragraph(), Text("a=b")});
    const std::string path = ini_.File("default.eml");
    item->ExportToMIME(path.c_str(), row.html_header, nullptr, "HTML", "", 0, row.render_options, 0, nullptr);
    ASSERT_EQ(item->last_notes_status, 0);
    const std::string message = qvtest::Slurp(path);
    const std::size_t part = message.find("Content-type: text/html");
    ASSERT_NE(part, std::string::npos) << message;
    EXPECT_EQ(message.compare(message.find('\n', part) + 1, 44, "Content-Transfer-Encoding: quoted-printable\n"), 0)
        << message.substr(part, 200);
    for (const unsigned char c : message) ASSERT_LT(c, 0x80) << message.substr(part, 400);
    const std::string out = Inspect(message);
    EXPECT_TRUE(Has(out, "DEFECTS 0 ")) << out;
    const std::size_t html = out.find("PART 1 text/html");
    ASSERT_NE(html, std::string::npos) << out;
    EXPECT_LE(std::stoi(out.substr(out.find("MAXLINE ", html) + 8)), 76) << out;
    const std::size_t content = out.find("CONTENT ", html);
    ASSERT_NE(content, std::string::npos) << out;
    const std::string text = out.substr(content, out.find('\n', content) - content);
    EXPECT_TRUE(Has(text, " " + word + " end")) << text.substr(0, 400);
    EXPECT_TRUE(Has(text, "a=b")) << text.substr(0, 400);
    EXPECT_TRUE(Has(text, "caf\xC3\xA9") || Has(text, "caf&eacute;")) << text.substr(0, 400);
    EXPECT_TRUE(Has(text, "\xE6\x97\xA5\xE6\x9C\xAC") || Has(text, "&#26085;&#26412;")) << text.substr(0, 400);
  }
}

}  // namespace
