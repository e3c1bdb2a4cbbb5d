// The calendar identifier of a note is a text value like the others: its "," ";" backslash and line
// ends are escaped, so that it reads back as stored and never ends its line early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/icalendar.h"
#include "platform/nsf/item.h"
#include "render/page_fixture.h"

namespace {

class IcsUid : public rendertest::PageTest {};

TEST_F(IcsUid, IdentifierIsEscapedAsText) {
  qvtest::CdRecords body;
  body.Text("agenda");
  ASSERT_TRUE(Load(body, {{"Form", "Appointment"}}));
  const struct {
    std::string stored, written;  // the written value unfolded
  } rows[] = {
      {"plain-uid@example.org", "plain-uid@example.org"},
      {"a,b;c\\d\r\nEND:VEVENT", "a\\,b\\;c\\\\d\\nEND:VEVENT"},
      {std::string(66, 'u') + ",;", std::string(66, 'u') + "\\,\\;"},  // folded once escaped
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    plat::nsf::ItemSetText(note_, "$ICAL_UID", row.stored);
    std::vector<char> buffer(65000, 0);
    int first = 1;
    ExportICalendar(item_, buffer.data(), buffer.size(), nullptr, 1, nullptr, &first, 0, nullptr, 1);
    std::string text = buffer.data();
    // Unfolded: a line end followed by a blank joins the lines.
    for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
    EXPECT_NE(text.find("\r\nUID:" + row.written + "\r\n"), std::string::npos) << text;
    std::size_t ends = 0;
    for (std::size_t at = 0; (at = text.find("\r\nEND:VEVENT\r\n", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(ends, 1u);
  }
}

}  // namespace
