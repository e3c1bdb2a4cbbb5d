// Text values keep their line breaks as escapes, a NUL (the line break of a stored text) included, and
// lose the other control characters, which no text value may hold.
// Values of a calendar note that the iCalendar writer puts in a line as they are (the zone name, the
// attendee names and addresses, the language, a due date kept as text) lose their control characters:
// a line end in one would end its line and let the rest stand as a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/icalendar.h"
#include "platform/nsf/item.h"
#include "render/page_fixture.h"

namespace {

class IcsControls : public rendertest::PageTest {};

TEST_F(IcsControls, LineEndsInValuesStayInsideTheirLines) {
  qvtest::CdRecords body;
  body.Text("agenda");
  ASSERT_TRUE(Load(body, {{"Form", "Appointment"}}));
  plat::nsf::ItemSetText(note_, "StartTimeZone", "Z=5$DO=0$ZN=Zone\nX-ONE:zone");
  plat::nsf::ItemSetTextList(note_, "RequiredAttendees", {"CN=Ann\r\nX-ONE:attendee/O=Acme"});
  plat::nsf::ItemSetText(note_, "DueDateTime", "tomorrow\r\nX-ONE:due");
  plat::nsf::ItemSetText(note_, "$FromPreferredLanguage", "en\r\nX-ONE:language");
  plat::nsf::ItemSetText(note_, "Location", "Room\r\nX-ONE:location");  // a text value: escaped
  std::vector<char> buffer(65000, 0);
  int first = 1;
  ExportICalendar(item_, buffer.data(), buffer.size(), nullptr, 1, nullptr, &first, 0, nullptr, 1);
  std::string text = buffer.data();
  for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);  // unfolded
  EXPECT_EQ(text.find("\nX-ONE"), std::string::npos) << text;
  // Every line end is CR LF, and the values are still there.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << text.substr(0, at);
  for (const char* line : {"\r\nTZID:ZoneX-ONE:zone\r\n", "\r\nDUE;TZID=\"ZoneX-ONE:zone\":tomorrowX-ONE:due\r\n",
                           "\r\nSUMMARY;LANGUAGE=\"enX-ONE:language\":Untitled Event\r\n",
                           "\r\nLOCATION:Room\\nX-ONE:location\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("CN=\"AnnX-ONE:attendee/Acme\":mailto:AnnX-ONE:attendee/Acme\r\n"), std::string::npos) << text;
}

TEST_F(IcsControls, StoredLineBreaksAreEscapedInTextValues) {
  EXPECT_EQ(IcsEscapeText(std::string("a\0b\x01" "c\td\x7F", 8)), "a\\nbc\td");
  qvtest::CdRecords body;
  body.Text("agenda");
  ASSERT_TRUE(Load(body, {{"Form", "Appointment"}}));
  plat::nsf::ItemSetText(note_, "Subject", std::string("First\0second", 12));
  plat::nsf::ItemSetText(note_, "Location", std::string("Room\0Floor 2", 12));
  std::vector<char> buffer(65000, 0);
  int first = 1;
  ExportICalendar(item_, buffer.data(), buffer.size(), nullptr, 1, nullptr, &first, 0, nullptr, 1);
  // The text is whole as a C string: nothing inside it ends it early.
  const std::string text = buffer.data();
  EXPECT_TRUE(text.ends_with("END:VCALENDAR\r\n")) << text;
  EXPECT_NE(text.find("\r\nSUMMARY:First\\nsecond\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nLOCATION:Room\\nFloor 2\r\n"), std::string::npos) << text;
}

}  // namespace
