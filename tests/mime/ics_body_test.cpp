// The rich-text body of a calendar note as iCalendar values: DESCRIPTION (plain text) and X-ALT-DESC
// (HTML) must read back, through python's icalendar module, as the text that was rendered, in file and
// buffer form: text beyond ASCII (accents, CJK, emoji), long lines, paragraph ends, tabs, commas,
// semicolons, colons and backslashes; no line is longer than 75 octets or cuts a UTF-8 character.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mime/icalendar.h"
#include "platform/charset/lmbcs.h"
#include "render/page_fixture.h"
#include "support/required_tool.h"

namespace {

using rendertest::PageTest;

// The check: every physical line is UTF-8 of at most 75 octets; python's icalendar module reads the
// calendar; the two values are decoded by vobject (icalendar 4.0's unescaping misreads an escaped
// backslash before "n") and printed as JSON so that the test compares them.
constexpr char kCheck[] = R"(
import sys, json, vobject
from icalendar import Calendar
raw = open(sys.argv[1], 'rb').read()
for n, line in enumerate(raw.replace(b'\r\n', b'\n').split(b'\n')):
    line.decode('utf-8')
    assert len(line) <= 75, (n, len(line), line)
assert [c for c in Calendar.from_ical(raw).walk() if c.name == 'VEVENT']
ev = vobject.readOne(raw.decode('utf-8')).vevent
print(json.dumps({'description': ev.description.value, 'html': ev.contents['x-alt-desc'][0].value}))
)";

class IcsBodyTest : public PageTest {
 protected:
  std::string Check(const std::string& text) {
    const std::string path = ini_.File("body.ics");
    std::ofstream(path, std::ios::binary) << text;
    std::ofstream(ini_.File("check.py")) << kCheck;
    const std::string cmd = "/usr/bin/python3 '" + ini_.File("check.py") + "' '" + path + "' >'" +
                            ini_.File("py.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qvtest::Slurp(ini_.File("py.txt")) << "\n" << text;
    return qvtest::Slurp(ini_.File("py.txt"));
  }
};

TEST_F(IcsBodyTest, DescriptionAndHtmlReadBackAsRendered) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import icalendar, vobject' 2>/dev/null") == 0,
                  "python3-icalendar and python3-vobject");
  const std::string first = "Z\xC3\xBCrich caf\xC3\xA9, r\xC3\xA9sum\xC3\xA9; \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                            "\xF0\x9F\x98\x80 ";  // "Zürich café, résumé; 日本語 😀 "
  std::string line;
  for (int i = 0; i < 6; ++i) line += first;
  const std::string second = "Path C:\\new\\table, a;b\tcolumn: " + std::string(90, 'x');
  qvtest::CdRecords body;
  body.Text(plat::charset::Utf8ToLmbcs(line)).Paragraph().Text(second);
  ASSERT_NE(Load(body, {{"Form", "Appointment"}, {"Subject", "Body check"}}), nullptr);

  std::vector<std::string> forms;
  {
    const std::string path = ini_.File("file.ics");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    int first_call = 1;
    EXPECT_EQ(ExportICalendar(item_, nullptr, 0, f, kIcsEvent, nullptr, &first_call, 0, nullptr, 1), 0);
    std::fclose(f);
    forms.push_back(qvtest::Slurp(path));
  }
  {
    std::vector<char> buffer(65000, '\0');
    int first_call = 1;
    EXPECT_EQ(ExportICalendar(item_, buffer.data(), buffer.size() - 1, nullptr, kIcsEvent, nullptr, &first_call, 0,
                              nullptr, 1),
              0);
    forms.push_back(buffer.data());
  }
  for (const std::string& form : forms) {
    const std::string out = Check(form);
    // The JSON of python's json.dumps: non-ASCII as \u escapes, so compare through the same dumps.
    auto dumps = [&](const std::string& text) {
      std::ofstream(ini_.File("arg.txt"), std::ios::binary) << text;
      std::system(("/usr/bin/python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1],encoding=\"utf-8\").read()))' '" +
                   ini_.File("arg.txt") + "' >'" + ini_.File("dumped.txt") + "'").c_str());
      std::string d = qvtest::Slurp(ini_.File("dumped.txt"));
      if (!d.empty() && d.back() == '\n') d.pop_back();
      return d;
    };
    // The plain text: both paragraphs, the first ended by a line end, as the text was (the tab as the
    // plain-text renderer writes it, three blanks).
    const std::string plain = line + "\nPath C:\\new\\table, a;b   column: " + std::string(90, 'x');
    EXPECT_NE(out.find("\"description\": " + dumps(plain)), std::string::npos) << out << "\n" << form;
    // The HTML holds the same characters (the backslashes, comma and semicolon as they were).
    const auto inner = [](const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); };
    const std::size_t html = out.find("\"html\": ");
    ASSERT_NE(html, std::string::npos) << out;
    EXPECT_NE(out.find(inner(dumps("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 Z&uuml;rich caf&eacute;, r")), html),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(inner(dumps("Path C:\\new\\table, a;b&#8194;&#8194;column: xxx")), html), std::string::npos)
        << out;
  }
}

}  // namespace
