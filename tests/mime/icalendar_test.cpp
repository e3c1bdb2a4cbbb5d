// The iCalendar writer: zones from Notes zone texts, the component lines of calendar notes in file and
// buffer form, and the export of a fixture appointment read back by python's icalendar and vobject
// modules.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mime/icalendar.h"
#include "platform/core/bytes.h"
#include "platform/directory/users.h"
#include "platform/nsf/item.h"
#include "render/page_fixture.h"
#include "session/datetime.h"
#include "session/pool.h"
#include "session/utilities.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using plat::NOERROR;
using rendertest::PageTest;

// Checks the iCalendar writer from its text helpers up to whole calendars. Zone texts are turned
// into VTIMEZONE bodies and compared line by line. The export tests first load a note, which sets
// the inherited note and item, then export that item to a file or a buffer; both helpers leave the
// writer's result in a shared status member. The text is searched directly and, where python's
// modules are present, parsed by short scripts whose printed lines are matched here. Items changed
// on the open note show up in the next export.
struct ZoneCase {
  const char* text;
  const char* tzid;  // null: no zone
  const char* standard;
  // Null in either body column means it is not compared, whereas the empty text of the China row
  // demands an empty daylight body.
  const char* daylight;
};

class ZoneTest : public ::testing::Test {
 protected:
  qvtest::TempNotesIni ini_;
  LSXLsiSession session_;
};

TEST_F(ZoneTest, ZoneTextsGiveVTimezoneBodies) {
  // Z counts hours west of Greenwich, so its sign turns round: 5 gives -0500 and -1 gives +0100.
  // DL holds month, week and weekday of the start and then of the end of daylight saving: "3 2 1
  // 11 1 1" gives BYDAY=2SU in month 3 and BYDAY=1SU in month 11. Names are cut to 31 characters
  // and lose quote marks, since the TZID parameter is written between quotes.
  const ZoneCase rows[] = {
      {"Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern", "Eastern",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      // East of Greenwich: plus signs; last Sunday weeks above the month's end stay inside it.
      {"Z=-1$DO=1$DL=3 5 1 10 5 1$ZX=47$ZN=W. Europe", "W. Europe",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=5SU;BYMONTH=10\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=5SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
      // No daylight saving: one fixed offset, no rule.
      {"Z=-8$DO=0$ZX=0$ZN=China", "China", "DTSTART:19501105T020000\nTZOFFSETFROM:+0800\nTZOFFSETTO:+0800\n", ""},
      {"Z=0$DO=0$ZN=A Zone Name Of Thirty-Five Chars!", "A Zone Name Of Thirty-Five Char", nullptr, nullptr},
      {"Z=0$DO=0$ZN=Quote\"d", "Quoted", nullptr, nullptr},
      {"no settings", nullptr, nullptr, nullptr},
      // Numbers out of range: months fall back, weekdays write "SU", nothing leaves the bodies.
      {"Z=99999999999$DO=1$DL=13 -2 0 99 99999999999 8$ZN=Odd", "Odd", nullptr, nullptr},
  };
  for (const ZoneCase& row : rows) {
    timezone_ics_info* zone = BuildIcsTimeZoneFromText(&session_, row.text);
    if (!row.tzid) {
      EXPECT_EQ(zone, nullptr) << row.text;
      // A text without zone settings gives no object, so there is nothing to compare or to free.
      continue;
    }
    ASSERT_NE(zone, nullptr) << row.text;
    EXPECT_STREQ(zone->tzid, row.tzid);
    EXPECT_LE(std::strlen(zone->tzid), 31u);
    if (row.standard) {
      EXPECT_STREQ(zone->standard, row.standard) << row.text;
    }
    if (row.daylight) {
      EXPECT_STREQ(zone->daylight, row.daylight) << row.text;
    }
    // Runs for the rows without expected bodies too: a week number of 0 is not valid in BYDAY, so
    // even the out-of-range row must not let one through.
    EXPECT_EQ(std::string(zone->standard).find("BYDAY=0"), std::string::npos) << row.text;
    FreeIcsTimeZones(&session_, zone);
  }
}

TEST(IcsText, EscapeAndFold) {
  EXPECT_EQ(IcsEscapeText("a,b;c\\d\r\ne\nf"), "a\\,b\\;c\\\\d\\ne\\nf");
  const std::string line = "SUMMARY:" + std::string(70, 'x');
  // "SUMMARY:" and 67 letters make 75 octets, the longest line allowed. The other 3 go to a line
  // that opens with a blank, and the line end is added after the last piece as well.
  EXPECT_EQ(IcsFoldLine(line, "\r\n"), "SUMMARY:" + std::string(67, 'x') + "\r\n " + std::string(3, 'x') + "\r\n");
  // A fold never splits a UTF-8 character: "é" straddling octet 75 moves to the next line.
  const std::string accented = std::string(74, 'a') + "\xC3\xA9" + "b";
  // The 74 letters leave one octet free while the accented character needs two, so the first line
  // ends one short of the limit.
  EXPECT_EQ(IcsFoldLine(accented, "\n"), std::string(74, 'a') + "\n \xC3\xA9" + "b\n");
  const std::string long_line(400, 'z');
  const std::string folded = IcsFoldLine(long_line, "\n");
  std::size_t start = 0;
  // The blank that opens a continuation line counts toward its 75 octets, so such a line carries
  // at most 74 of the text. The last piece ends with a line break too and is therefore checked as
  // well.
  for (std::size_t end; (end = folded.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 75u);
}

// The note, item, chunk, database and scratch environment come from PageTest; this class adds a
// directory entry, two ways to load a note and two ways to export it.
class IcsExportTest : public PageTest {
 protected:
  void SetUp() override {
    // The base class prepares the environment and has to run before the directory is created and
    // opened.
    PageTest::SetUp();
    ASSERT_EQ(plat::directory::DirectoryEnsure(), NOERROR);
    plat::nsf::DBHANDLE names = 0;
    ASSERT_EQ(plat::nsf::DbOpen(plat::directory::kDirectoryPath, &names), NOERROR);
    plat::nsf::NOTEHANDLE person = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(names, &person), NOERROR);
    plat::nsf::ItemSetText(person, "Form", "Person");
    // Ann is the one person in this directory. She resolves to a mail address, while the optional
    // attendee has no entry and shows what the writer does with a name it cannot find.
    plat::nsf::ItemSetTextList(person, "FullName", {"CN=Ann Lee/O=Acme", "Ann Lee/Acme"});
    plat::nsf::ItemSetText(person, "InternetAddress", "ann@acme.example");
    ASSERT_EQ(plat::nsf::NoteUpdate(person, 0), NOERROR);
    plat::nsf::NoteClose(person);
    plat::nsf::DbClose(names);
  }

  // The fixture appointment: a zone, two attendees, a location with "," and ";", a 71-character UID and
  // an attachment.
  void LoadAppointment(const std::string& zone = "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern") {
    qvtest::CdRecords body;
    body.Text("Agenda: budget, staffing; travel");
    // The items below are set on the open note after loading and are not saved here; the export
    // reads them from the open note.
    ASSERT_TRUE(Load(body, {{"Form", "Appointment"}, {"Subject", "Plan, review; go"}}));
    plat::TIMEDATE start{}, end{};
    // Both times are universal. In the default zone the day lies in daylight saving time, which
    // starts on the second Sunday of March, the 8th in 2026.
    ASSERT_TRUE(ParseDateTimeText(&start, "2026-03-20T14:00:00Z", 0));
    ASSERT_TRUE(ParseDateTimeText(&end, "2026-03-20T15:30:00Z", 0));
    plat::nsf::ItemSetTime(note_, "StartDateTime", start);
    plat::nsf::ItemSetTime(note_, "EndDateTime", end);
    // An empty zone leaves the item out, which is how a test asks for universal times and no
    // VTIMEZONE.
    if (!zone.empty()) plat::nsf::ItemSetText(note_, "StartTimeZone", zone);
    plat::nsf::ItemSetTextList(note_, "RequiredAttendees", {"CN=Ann Lee/O=Acme"});
    plat::nsf::ItemSetTextList(note_, "OptionalAttendees", {"CN=Unknown \"Guest\"/O=Acme"});
    plat::nsf::ItemSetText(note_, "Location", "Room 4, Floor 2; East wing");
    // The comma inside the second category must be told apart from the comma between two
    // categories, so a reader has to get two values and not three.
    plat::nsf::ItemSetTextList(note_, "Categories", {"Budget", "Plans, 2026"});
    plat::nsf::ItemSetNumber(note_, "SequenceNum", 3);
    // The member's value at this moment is stored; a test that changes the UID afterwards must set
    // the item again.
    plat::nsf::ItemSetText(note_, "$ICAL_UID", uid_);
    const std::string bytes = "attachment bytes\r\nline two\r\n";
    ASSERT_EQ(AttachBufferAsFile(db_, note_, "notes.txt",
                                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
              NOERROR);
  }

  std::string ExportToFile(int kind = kIcsEvent, const char* options = nullptr) {
    const std::string path = ini_.File("export.ics");
    // Binary mode keeps the line ends as the writer made them.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A nonzero value makes the writer open the calendar, and it is cleared by the call; the final
    // argument of 1 closes the calendar, so each helper call gives one complete file.
    int first = 1;
    status_ = ExportICalendar(item_, nullptr, 0, f, kind, options, &first, 1, nullptr, 1);
    // Closed before the file is read back, since buffered output may not have reached it yet.
    std::fclose(f);
    return qvtest::Slurp(path);
  }
  std::string ExportToBuffer(std::uint32_t size = 65000, int kind = kIcsEvent) {
    // Filled with 'x' so that the returned text ends at the writer's own terminator and not at a
    // leftover zero.
    std::vector<char> buffer(size, 'x');
    int first = 1;
    status_ = ExportICalendar(item_, buffer.data(), size, nullptr, kind, nullptr, &first, 0, nullptr, 1);
    return buffer.data();
  }
  qvtest::ToolResult Python(const std::string& program, const std::string& path) {
    // The temporary stream is destroyed at the end of the statement, so the script is complete on
    // disk before python starts.
    std::ofstream(ini_.File("check.py")) << program;
    const std::string cmd = "/usr/bin/python3 '" + ini_.File("check.py") + "' '" + path + "' >'" +
                            ini_.File("py.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    // The output holds python's error messages too, which is why the tests print it on failure. A
    // run that did not exit normally gives -1 and so never passes for 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, qvtest::Slurp(ini_.File("py.txt")), ""};
  }

  // A note whose "Body" holds the records as they are (no preloading: the writer loads them).
  void LoadRaw(const std::vector<std::uint8_t>& records) {
    // The chunk goes before the note is closed, and both members are cleared, so the helper can be
    // called repeatedly within one test.
    delete chunk_;
    chunk_ = nullptr;
    if (note_) plat::nsf::NoteClose(note_);
    note_ = 0;
    plat::nsf::NOTEHANDLE n = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &n), NOERROR);
    ASSERT_EQ(plat::nsf::ItemAppend(n, 0, "Body", plat::nsf::TYPE_COMPOSITE, records), NOERROR);
    plat::nsf::ItemSetText(n, "Form", "Appointment");
    const std::string bytes = "file bytes";
    AttachBufferAsFile(db_, n, "notes.txt", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(plat::nsf::NoteUpdate(n, 0), NOERROR);
    plat::UNIVERSALNOTEID unid{};
    // The UNID is taken while the handle is still open. The note is then closed and opened again
    // by it, so the writer works on records read from the database.
    plat::nsf::NoteUnidGet(n, &unid);
    plat::nsf::NoteClose(n);
    ASSERT_EQ(plat::nsf::NoteOpenByUnid(db_, unid, 0, &note_), NOERROR);
    item_ = new NuvexRTItem(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), NOERROR);
    chunk_ = item_->DefineChunk("Everything");
  }

  // With "UID:" in front the line has exactly 75 octets and would fit unfolded, but the writer
  // folds UIDs longer than 70 characters by a rule of their own, after the 68th.
  std::string uid_ = std::string("040000008200E00074C5B7101A82E008") + std::string(39, '7');  // 71 characters
  std::uint16_t status_ = 0;
};

// Prints one labelled line per property, so that the tests can search for it together with its
// line break. The assertion on the number of events gives a nonzero exit code. Joining the
// attendees relies on there being at least two, because the module returns a bare value and not a
// list for a single one; the first VTIMEZONE is read without a check, so the note needs a zone.
constexpr char kIcalendarCheck[] = R"(
import sys, base64, datetime
from icalendar import Calendar
text = open(sys.argv[1], 'rb').read()
cal = Calendar.from_ical(text)
events = [c for c in cal.walk() if c.name == 'VEVENT']
assert len(events) == 1, len(events)
ev = events[0]
uid = sys.argv[2] if len(sys.argv) > 2 else None
print('UID', str(ev['UID']))
print('TZID', ev['DTSTART'].params.get('TZID'))
print('START', ev.decoded('DTSTART').strftime('%Y-%m-%d %H:%M'))
print('ROLES', ','.join(a.params['ROLE'] for a in ev.get('ATTENDEE')))
print('CN', '|'.join(a.params['CN'] for a in ev.get('ATTENDEE')))
print('MAILTO', '|'.join(str(a) for a in ev.get('ATTENDEE')))
print('LOCATION', str(ev['LOCATION']))
print('SUMMARY', str(ev['SUMMARY']))
tz = cal.walk('VTIMEZONE')[0]
std = tz.walk('STANDARD')[0]
day = tz.walk('DAYLIGHT')
print('STD', std.decoded('DTSTART').strftime('%Y-%m-%d'), std['RRULE'].to_ical().decode() if 'RRULE' in std else 'no-rule',
      std['TZOFFSETFROM'].to_ical().decode() if isinstance(std['TZOFFSETFROM'].to_ical(), bytes) else std['TZOFFSETFROM'].to_ical(),
      std['TZOFFSETTO'].to_ical().decode() if isinstance(std['TZOFFSETTO'].to_ical(), bytes) else std['TZOFFSETTO'].to_ical())
if day:
    print('DAY', day[0].decoded('DTSTART').strftime('%Y-%m-%d'), day[0]['RRULE'].to_ical().decode())
att = ev.get('ATTACH')
if att is not None:
    print('ATTACH', att.params['X-FILENAME'], repr(base64.b64decode(str(att))))
)";

// A second, independent reader for the same text. Categories are joined with "|" so that a comma
// inside one of them stays visible.
constexpr char kVobjectCheck[] = R"(
import sys, vobject
cal = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
ev = cal.vevent
print('UID', ev.uid.value)
print('LOCATION', ev.location.value)
print('ATTENDEES', len(ev.attendee_list))
print('TZ', cal.vtimezone.tzid.value)
print('CATEGORIES', '|'.join(ev.categories.value))
)";

TEST_F(IcsExportTest, FixtureAppointmentReadsBackInFileAndBufferForm) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar, vobject' 2>/dev/null") == 0,
                  "python3-icalendar and python3-vobject");
  LoadAppointment();
  const std::string file_text = ExportToFile();
  EXPECT_EQ(status_, 0);
  // Taken from the same loaded note as the file, so both forms can be held to the same checks in
  // the loop below.
  const std::string buffer_text = ExportToBuffer();
  EXPECT_EQ(status_, 0);
  // The buffer form has no bare LF.
  for (std::size_t i = 0; i < buffer_text.size(); ++i) {
    if (buffer_text[i] == '\n') {
      ASSERT_TRUE(i > 0 && buffer_text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  const std::string buffer_path = ini_.File("buffer.ics");
  // Written in binary mode, so python sees the CR LF pairs as they stood in the buffer.
  std::ofstream(buffer_path, std::ios::binary) << buffer_text;

  for (const std::string& path : {ini_.File("export.ics"), buffer_path}) {
    const auto r = Python(kIcalendarCheck, path);
    ASSERT_EQ(r.rc, 0) << r.out << "\n" << qvtest::Slurp(path);
    EXPECT_NE(r.out.find("UID " + uid_ + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TZID Eastern\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ROLES REQ-PARTICIPANT,OPT-PARTICIPANT\n"), std::string::npos) << r.out;
    // The CN parameter loses the quote marks of the guest's name, since it stands between quotes
    // itself. The mailto value keeps them, and with no address in the directory it carries the
    // abbreviated name.
    EXPECT_NE(r.out.find("CN Ann Lee/Acme|Unknown Guest/Acme\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MAILTO mailto:ann@acme.example|mailto:Unknown \"Guest\"/Acme"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("LOCATION Room 4, Floor 2; East wing\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SUMMARY Plan, review; go\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("STD 1950-11-05 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11 -0400 -0500"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DAY 1950-03-12 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3"), std::string::npos)
        << r.out;
    const auto v = Python(kVobjectCheck, path);
    ASSERT_EQ(v.rc, 0) << v.out;
    EXPECT_NE(v.out.find("UID " + uid_ + "\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("LOCATION Room 4, Floor 2; East wing\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("ATTENDEES 2\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("CATEGORIES Budget|Plans, 2026\n"), std::string::npos) << v.out;
  }
  // Only the file form carries the attachment (images on), as its bytes.
  const auto r = Python(kIcalendarCheck, ini_.File("export.ics"));
  // The script prints the bytes in python's notation, so the line breaks of the attachment appear
  // as backslash sequences; finding them shows that CR LF came through base64 unchanged.
  EXPECT_NE(r.out.find("ATTACH notes.txt b'attachment bytes\\r\\nline two\\r\\n'"), std::string::npos) << r.out;
  EXPECT_NE(file_text.find("X-LOTUS-HASATTACH:TRUE\n"), std::string::npos);
  EXPECT_NE(buffer_text.find("X-LOTUS-HASATTACH:TRUE\r\n"), std::string::npos);
  // The semicolon matters: the X-LOTUS-HASATTACH line goes on with a colon and does not match.
  EXPECT_EQ(buffer_text.find("ATTACH;"), std::string::npos);
  // The UID is folded after 68 characters; the body follows DESCRIPTION, the HTML comes after it.
  EXPECT_NE(file_text.find("UID:" + uid_.substr(0, 68) + "\n " + uid_.substr(68) + "\n"), std::string::npos);
  const std::size_t description = buffer_text.find("DESCRIPTION:");
  ASSERT_NE(description, std::string::npos);
  EXPECT_NE(buffer_text.find("budget", description), std::string::npos);
  EXPECT_LT(description, buffer_text.find("X-ALT-DESC;FMTTYPE=text/html:"));
  EXPECT_NE(buffer_text.find("VERSION:2.0\r\n"), std::string::npos);
}

// Records of the body: long records (signature word, length doubleword), word records and byte records.
std::vector<std::uint8_t> Long(std::uint16_t signature, std::uint32_t length) {
  // The length covers the whole record, including the 6 bytes of signature and length.
  std::vector<std::uint8_t> r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}
std::vector<std::uint8_t> Word(std::uint16_t signature, std::uint16_t length) {
  // Storage is rounded up to an even size while the length field keeps the true value: length 15
  // takes 16 bytes and still says 15.
  std::vector<std::uint8_t> r(length + (length & 1), 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU16(r.data() + 2, length);
  return r;
}
void Put(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& record) {
  out.insert(out.end(), record.begin(), record.end());
}
// A graphic with one GIF image of `data` (2 x 2 pixels).
void GifGraphic(std::vector<std::uint8_t>& out, const std::string& data) {
  auto graphic = Long(153, 28);
  graphic[24] = 2;
  Put(out, graphic);
  auto header = Long(125, 28);
  plat::StoreU16(header.data() + 6, 1);
  plat::StoreU16(header.data() + 8, 2);
  plat::StoreU16(header.data() + 10, 2);
  plat::StoreU32(header.data() + 12, static_cast<std::uint32_t>(data.size()));
  plat::StoreU32(header.data() + 16, 1);
  Put(out, header);
  // The 35-byte image of the tests is padded to 36, which gives a segment of 46 bytes. The segment
  // states both sizes, 35 at offset 6 and 36 at offset 8, and the header above carries the
  // unpadded one.
  const std::size_t padded = data.size() + (data.size() & 1);
  auto segment = Long(124, static_cast<std::uint32_t>(10 + padded));
  plat::StoreU16(segment.data() + 6, static_cast<std::uint16_t>(data.size()));
  plat::StoreU16(segment.data() + 8, static_cast<std::uint16_t>(padded));
  std::memcpy(segment.data() + 10, data.data(), data.size());
  Put(out, segment);
}
void TextRecord(std::vector<std::uint8_t>& out, const std::string& text) {
  // Text starts at offset 8, after the 4 bytes of signature and length and 4 more that stay zero.
  auto r = Word(0xFF85, static_cast<std::uint16_t>(8 + text.size()));
  std::memcpy(r.data() + 8, text.data(), text.size());
  Put(out, r);
}

TEST_F(IcsExportTest, BodyImagesLinksAndAttachmentIcons) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar, PIL' 2>/dev/null") == 0,
                  "python3-icalendar and python3-pil");
  // The length is given because the image contains zero bytes, at which a plain literal would end.
  const std::string gif = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                                      "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;", 35);
  std::vector<std::uint8_t> body;
  TextRecord(body, "before ");
  GifGraphic(body, gif);
  // A link to a document, held in the record, twice (one icon).
  for (int i = 0; i < 2; ++i) {
    // Both records are identical, so they name the same target; the expected list has doclink.gif
    // once.
    auto link = Word(0xFF92, 56);
    link[4 + 24] = 0x42;
    Put(body, link);
  }
  // An attachment hotspot around its icon graphic.
  const std::string names("notes.txt\0notes.txt\0", 20);
  auto hotspot = Word(0xFFA9, static_cast<std::uint16_t>(12 + names.size()));
  plat::StoreU16(hotspot.data() + 4, 4);
  // The stated 20 bytes are two names of 9 characters, each with its null, which makes a record of
  // 32 bytes.
  plat::StoreU16(hotspot.data() + 10, static_cast<std::uint16_t>(names.size()));
  std::memcpy(hotspot.data() + 12, names.data(), names.size());
  Put(body, hotspot);
  GifGraphic(body, gif);
  // A two-byte record that ends the hotspot. It has to come after the graphic, so that the icon
  // lies inside.
  Put(body, {170, 2});
  TextRecord(body, " after");
  LoadRaw(body);
  for (const char* options : {"AttachmentLinks=Yes", "AttachmentLinks=No"}) {
    ExportToFile(kIcsEvent, options);
    // Images are reported by their pixel size and other files by their length. Names starting with
    // "Body_" are cut at the underscore, because the rest of the name is not part of the check.
    const auto r = Python(R"(
import sys, base64, io
from icalendar import Calendar
from PIL import Image
cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())
ev = cal.walk('VEVENT')[0]
atts = ev.get('ATTACH')
atts = atts if isinstance(atts, list) else [atts]
for a in atts:
    data = base64.b64decode(str(a))
    name = a.params['X-FILENAME']
    kind = Image.open(io.BytesIO(data)).size if name.endswith('.gif') else len(data)
    print(name.split('_')[0] if name.startswith('Body_') else name, kind)
)", ini_.File("export.ics"));
    ASSERT_EQ(r.rc, 0) << r.out << qvtest::Slurp(ini_.File("export.ics"));
    // "file bytes" has 10 characters. The 2 x 2 image is listed once although the body holds it
    // twice: the copy inside the hotspot is the attachment's icon and is not written as it stands.
    const std::string expected = "notes.txt 10\nBody (2, 2)\ndoclink.gif (12, 14)\n";
    if (!std::string(options).ends_with("Yes")) {
      EXPECT_EQ(r.out, expected) << options << "\n" << qvtest::Slurp(ini_.File("export.ics"));
      continue;
    }
    // The attachment's icon with its name drawn under it: wider than the name's letters need at the
    // least and taller than the 32-pixel icon.
    ASSERT_TRUE(r.out.starts_with(expected)) << r.out;
    unsigned width = 0, height = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + expected.size(), "Body (%u, %u)\n", &width, &height), 2) << r.out;
    EXPECT_GE(width, 32u);
    EXPECT_GT(height, 32u + 8u);
  }
}

// A graphic whose link text record (type 12, 13 or 14) names a Notes link is the link's own icon: it
// gives no ATTACH line of its own; any other link text leaves the graphic in.
TEST_F(IcsExportTest, LinkIconGraphicsArePassedOver) {
  const std::string gif = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                                      "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;", 35);
  struct Case {
    std::uint16_t type;
    const char* text;
    bool written;
  };
  // The type and the start of the text must both match: "a Notes doclink" has a fitting type but
  // the wrong beginning, and types 0 and 15 lie outside 12 to 14, so those graphics stay.
  const Case cases[] = {{12, "Notes doclink to the memo", false}, {13, "Notes viewlink", false},
                        {14, "Notes dblink", false},              {12, "a Notes doclink", true},
                        {0, "Notes doclink", true},               {15, "Notes dblink", true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> body;
    GifGraphic(body, gif);
    const std::string text = c.text;
    auto alt = Word(0xFFCA, static_cast<std::uint16_t>(12 + text.size()));
    plat::StoreU16(alt.data() + 4, static_cast<std::uint16_t>(text.size()));
    plat::StoreU16(alt.data() + 6, c.type);
    std::memcpy(alt.data() + 12, text.data(), text.size());
    // The link text follows the graphic it belongs to.
    Put(body, alt);
    LoadRaw(body);
    ExportToFile(kIcsEvent, "");
    const std::string out = qvtest::Slurp(ini_.File("export.ics"));
    // LoadRaw also attaches notes.txt, so the search is for the name prefix of body images and not
    // for any ATTACH line.
    EXPECT_EQ(out.find("X-FILENAME=\"Body_") != std::string::npos, c.written) << c.type << " " << c.text << "\n" << out;
  }
}

TEST_F(IcsExportTest, ZoneWithoutDaylightSavingParses) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar, vobject' 2>/dev/null") == 0,
                  "python3-icalendar and python3-vobject");
  // The zone is 8 hours east and has no change in the year, so both offsets are +0800 and the
  // script reports "no-rule" for the missing RRULE.
  LoadAppointment("Z=-8$DO=0$ZX=0$ZN=China");
  ExportToFile();
  const auto r = Python(kIcalendarCheck, ini_.File("export.ics"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("TZID China\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("STD 1950-11-05 no-rule +0800 +0800\n"), std::string::npos) << r.out;
  const auto v = Python(kVobjectCheck, ini_.File("export.ics"));
  ASSERT_EQ(v.rc, 0) << v.out;
}

TEST_F(IcsExportTest, ComponentLinesByKindZoneAndUid) {
  // Without a zone: universal times with "Z", no VTIMEZONE.
  LoadAppointment("");
  std::string text = ExportToBuffer();
  // The times appear just as LoadAppointment set them, with no shift.
  EXPECT_NE(text.find("DTSTART:20260320T140000Z\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DTEND:20260320T153000Z\r\n"), std::string::npos);
  EXPECT_EQ(text.find("VTIMEZONE"), std::string::npos);
  EXPECT_NE(text.find("METHOD:REQUEST\r\n"), std::string::npos);
  EXPECT_NE(text.find("SEQUENCE:3\r\n"), std::string::npos);
  EXPECT_NE(text.find("CLASS:PUBLIC\r\n"), std::string::npos);
  EXPECT_NE(text.find("TRANSP:OPAQUE\r\n"), std::string::npos);
  // A UID of 70 characters is not folded; none at all gives the generated one.
  uid_.resize(70);
  // The item still holds the 71-character text, so the shortened one is stored over it.
  plat::nsf::ItemSetText(note_, "$ICAL_UID", uid_);
  EXPECT_NE(ExportToBuffer().find("UID:" + uid_ + "\r\n"), std::string::npos);
  plat::nsf::ItemDelete(note_, "$ICAL_UID");
  // 32 characters of UNID and the terminator.
  char unid[33] = {};
  FormatNoteUnidText(note_, std::span<char, 33>(unid));
  text = ExportToBuffer();
  EXPECT_NE(text.find(std::string("UID:") + unid + "-Lotus_Notes_Generated\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("X-LOTUS-CHILD-UID:") + unid + "\r\n"), std::string::npos);
  // Kind 0: METHOD:PUBLISH and no component lines; kind 2 a VTODO with its default summary.
  plat::nsf::ItemDelete(note_, "Subject");
  // With the subject gone, the default summary depends on the kind: "Untitled" here and "Untitled
  // Task" for the task below.
  text = ExportToBuffer(65000, kIcsOther);
  EXPECT_NE(text.find("METHOD:PUBLISH\r\n"), std::string::npos);
  EXPECT_EQ(text.find("BEGIN:VEVENT"), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:Untitled\r\n"), std::string::npos);
  text = ExportToBuffer(65000, kIcsTask);
  EXPECT_NE(text.find("BEGIN:VTODO\r\n"), std::string::npos);
  EXPECT_NE(text.find("END:VTODO\r\n"), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:Untitled Task\r\n"), std::string::npos);
  // A buffer too small: whole lines only, and 257.
  text = ExportToBuffer(300);
  // The status reports the lack of room while the text written so far stays usable: it is
  // terminated within the 300 bytes and ends with a complete line.
  EXPECT_EQ(status_, 257);
  EXPECT_LT(text.size(), 300u);
  EXPECT_TRUE(text.ends_with("\r\n"));
}

// The summary's language parameter: a plain tag stands as it is; one holding ':', ';' or ',' is quoted,
// so that a reader takes the whole tag and the summary after it.
TEST_F(IcsExportTest, SummaryLanguageParameterQuotedWhenNeeded) {
  LoadAppointment("");
  plat::nsf::ItemSetText(note_, "$FromPreferredLanguage", "en");
  // The commas and semicolons of the summary are escaped with backslashes because it is a text
  // value; a parameter value is put between quotes instead.
  EXPECT_NE(ExportToBuffer().find("SUMMARY;LANGUAGE=en:Plan\\, review\\; go\r\n"), std::string::npos);
  plat::nsf::ItemSetText(note_, "$FromPreferredLanguage", "de-CH,en;q=x:1");
  EXPECT_NE(ExportToFile().find("SUMMARY;LANGUAGE=\"de-CH,en;q=x:1\":Plan\\, review\\; go\n"), std::string::npos);
  // Asked for only here, so the direct comparisons above also run where the python module is
  // absent. The script then reads the file left by the last ExportToFile call.
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar' 2>/dev/null") == 0, "python3-icalendar");
  const auto r = Python(R"(
import sys
from icalendar import Calendar
ev = [c for c in Calendar.from_ical(open(sys.argv[1], 'rb').read()).walk() if c.name == 'VEVENT'][0]
print(ev['SUMMARY'].params['LANGUAGE'], '|', str(ev['SUMMARY']))
)",
                        ini_.File("export.ics"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "de-CH,en;q=x:1 | Plan, review; go\n");
}

TEST_F(IcsExportTest, TwoEventsWithOneZoneList) {
  LoadAppointment();
  timezone_ics_info* zones = BuildIcsTimeZone(session_.get(), 0, note_);
  ASSERT_NE(zones, nullptr);
  // The note's zone text must lead back to the entry built from it; with a single zone that is the
  // head of the list.
  EXPECT_EQ(FindIcsTimeZone(note_, zones), zones);
  const std::string path = ini_.File("two.ics");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  int first = 1;
  // The last argument of 0 leaves the calendar open for another event. The call also clears the
  // flag, so the next one writes neither the calendar head nor the zone again.
  EXPECT_EQ(ExportICalendar(item_, nullptr, 0, f, kIcsEvent, nullptr, &first, 0, zones, 0), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(ExportICalendar(item_, nullptr, 0, f, kIcsEvent, nullptr, &first, 0, zones, 1), 0);
  std::fclose(f);
  // The list stays with the caller through both exports and is freed only after the second, which
  // still needs it for its times.
  FreeIcsTimeZones(session_.get(), zones);
  const std::string text = qvtest::Slurp(path);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    // Each search resumes one character after the previous hit, and the loop ends when nothing
    // more is found.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("BEGIN:VCALENDAR\n"), 1u);
  EXPECT_EQ(count("BEGIN:VTIMEZONE\n"), 1u);
  EXPECT_EQ(count("BEGIN:VEVENT\n"), 2u);
  EXPECT_EQ(count("END:VEVENT\n"), 2u);
  EXPECT_EQ(count("END:VCALENDAR\n"), 1u);
  // Both events refer to the one VTIMEZONE by its quoted name, so the second depends on the zone
  // written with the first.
  EXPECT_EQ(count("DTSTART;TZID=\"Eastern\":20260320T"), 2u);
}

}  // namespace
