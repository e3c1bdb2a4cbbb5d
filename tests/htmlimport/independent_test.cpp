// Independent checks of the cleaned tree: the tidy program, run with the same options, gives the same
// elements, attributes and texts as our tree for fixtures that our own passes leave alone; and our
// printer's output, read back by python's html.parser, gives our tree's sequence exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cleaner_fixture.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

using namespace cleanertest;

namespace {

// Reads an HTML file and prints one line per start tag ("S name a=v ...") and text ("T text", with
// \n escaped); with "squeeze", texts have their white space collapsed and blank ones are left out.
constexpr const char* kSequenceScript = R"PY(
import sys
from html.parser import HTMLParser
squeeze = sys.argv[1] == "squeeze"
out = []
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        out.append("S " + tag + "".join(" %s=%s" % (k, "" if v is None else v) for k, v in attrs))
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
    def handle_data(self, data):
        if squeeze:
            data = " ".join(data.split())
            if not data:
                return
        if out and out[-1].startswith("T "):
            out[-1] += (" " if squeeze else "") + data.replace("\n", "\\n")
        else:
            out.append("T " + data.replace("\n", "\\n"))
for name in sys.argv[2:]:
    out = []
    p = P(convert_charrefs=True)
    p.feed(open(name, encoding="utf-8").read())
    p.close()
    sys.stdout.write("\n".join(out) + "\n=====\n")
)PY";

// Collects only the command's standard output; the exit status is dropped. If the pipe can't be
// opened the result is an empty string, so callers notice a failed command by sequences that are
// missing or don't match.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Does for the tree's texts what the script's " ".join(data.split()) does for ASCII white space,
// so both sides of the tidy comparison collapse alike. "  a \n b " gives "a b".
std::string Squeeze(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      // A blank is only remembered here and written before the next visible character. Leading
      // blanks are dropped because out is still empty, and trailing ones because no character
      // follows.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Our tree as the same sequence (start tags and texts; doctype and comments left out).
std::string TreeSequence(const cleaner_parser_info* parser, const cleaner_node_info* root, bool squeeze) {
  std::vector<std::string> lines;
  // Walks the tree in document order without recursion: first down to content, then on to next,
  // else up through parent until a node has a sibling. The root itself gives no line.
  for (const cleaner_node_info* node = root->content; node;) {
    // A self-closed tag gives the same line as a plain start tag, matching handle_startendtag in
    // the script.
    if ((node->kind == kNodeStartTag || node->kind == kNodeStartEndTag) && node->element) {
      std::string line = std::string("S ") + node->element;
      // An attribute without a value prints as "name=", the form the script uses for None.
      for (const cleaner_attr_info* a = node->attributes; a; a = a->next)
        line += std::string(" ") + a->name + "=" + (a->value ? a->value : "");
      lines.push_back(line);
    } else if (node->kind == kNodeText) {
      std::string text(NodeText(parser, node));
      if (squeeze) text = Squeeze(text);
      if (!text.empty() || !squeeze) {
        std::string escaped;
        // Line breaks are escaped because the tests read sequences back with getline, one entry
        // per line.
        for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        // End tags and comments add no line, so texts around them join, as in handle_data. For
        // "<b>two</b> three", squeezing gives "S b" and then "T two three". The joining blank is
        // added even where the source had none, again as the script does.
        if (!lines.empty() && lines.back().rfind("T ", 0) == 0) {
          if (squeeze && !escaped.empty()) lines.back() += " ";
          lines.back() += escaped;
        } else {
          lines.push_back("T " + escaped);
        }
      }
    }
    if (node->content) {
      node = node->content;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    // Ends the walk once the climb arrives back at the root or runs out of parents.
    node = node && node != root ? node->next : nullptr;
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Shared by both tests; the index of a fixture names its temporary files and pairs it with its
// section of the script's output.
const char* const kFixtures[] = {
    "<html><head><title>T</title></head><body><p class=\"a\" id=x>One <b>two</b> three</p>"
    "<ul><li>a</li><li>b <i>c</i></li></ul></body></html>",
    "<p>Unclosed <em>emphasis<p>next paragraph<br>after break</p><hr><h1 align=center>Head</h1>",
    "<table border=1><tr><th>h</th><td colspan=2>cell <a href=\"http://example.com/x?y=1\">link</a></td></tr></table>",
    "<div title=\"t\"><span style=\"color: red\">red</span> and <font face=Arial size=2>font</font></div>"
    "<img src=a.png alt=\"A picture\"><form action=/x><input type=text name=q value=\"v\"><select name=s>"
    "<option selected>o1<option>o2</select></form>",
    "<dl><dt>term<dd>definition</dl><pre>  pre\n  text</pre><blockquote><p>quoted</p></blockquote>",
    "<p>Unicode \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 and <code>x < y</code></p><nobr>no break</nobr>",
};

TEST(IndependentCheck, TidyProgramGivesTheSameTree) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("tidy") && qvtest::HaveTool("python3"), "tidy and python3");
  qvtest::TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // program reads it.
  std::ofstream(dir.File("seq.py")) << kSequenceScript;
  // These settings must stay in step with the options our cleaner runs with, or the two trees
  // differ for reasons other than the parser.
  std::ofstream(dir.File("tidy.conf"))
      << "preserve-entities: yes\ndrop-empty-elements: no\ndrop-empty-paras: no\nmerge-divs: no\n"
         "merge-spans: no\nfix-style-tags: no\nfix-uri: no\nfix-backslash: no\njoin-styles: no\n"
         "join-classes: no\ntidy-mark: no\nrepeated-attributes: keep-first\ntab-size: 4\n"
         "new-empty-tags: v:imagedata, w:wrap\nwrap: 0\nchar-encoding: utf8\nquiet: yes\nshow-warnings: no\n"
         "show-errors: 0\n";
  std::string files;
  for (std::size_t i = 0; i < std::size(kFixtures); ++i) {
    const std::string in = dir.File("in" + std::to_string(i) + ".html");
    const std::string out = dir.File("tidy" + std::to_string(i) + ".html");
    std::ofstream(in, std::ios::binary) << kFixtures[i];
    // The exit status is left unread, since tidy also returns nonzero for mere warnings. If it
    // writes no file, the script stops there and the emptiness check below fails.
    std::system(("tidy -config '" + dir.File("tidy.conf") + "' -o '" + out + "' '" + in + "' 2>/dev/null").c_str());
    files += " '" + out + "'";
  }
  // One python run handles all files in fixture order. Squeezing is needed because tidy lays out
  // white space its own way.
  std::istringstream expected(RunCommand("python3 '" + dir.File("seq.py") + "' squeeze" + files));
  for (std::size_t i = 0; i < std::size(kFixtures); ++i) {
    SCOPED_TRACE(kFixtures[i]);
    std::string sequence;
    // Takes one section, up to its "=====" line, and leaves the stream at the start of the next
    // fixture's.
    for (std::string line; std::getline(expected, line) && line != "=====";) sequence += line + "\n";
    ASSERT_FALSE(sequence.empty());
    ScopedImport s;
    ASSERT_EQ(ParseHtmlFile(dir.File("in" + std::to_string(i) + ".html").c_str(), "", &s.import), 0);
    EXPECT_EQ(TreeSequence(s.import.parser, s.import.root, true), sequence);
  }
}

TEST(IndependentCheck, PrintedTreeReadsBackTheSame) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  qvtest::TempDir dir;
  std::ofstream(dir.File("seq.py")) << kSequenceScript;
  std::vector<std::string> fixtures(std::begin(kFixtures), std::end(kFixtures));
  // Adds what the shared fixtures lack: entities in attributes and text, script content that must
  // not be escaped, and an attribute without a value.
  fixtures.push_back("<p title='a \"q\" &amp; &lt;b&gt;'>a &amp; b &lt; c &gt; d &nbsp; &eacute;</p>"
                     "<script>if (a < b && c) {}</script><p nowrap>x</p>");
  std::string files;
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(fixtures[i].c_str(), 0, "", 0, &s.import, nullptr), 0);
    std::vector<char> buffer(1 << 16);
    cleaner_output_info sink;
    sink.encoding = kCleanerUtf8;
    InitCleanerOutput(&sink, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    PrintCleanerNodes(s.import.parser, s.import.root->content, &sink);
    // With no file behind the sink, the first sink.used bytes of the buffer are taken as the whole
    // output.
    ASSERT_EQ(sink.file, nullptr);
    const std::string out = dir.File("out" + std::to_string(i) + ".html");
    std::ofstream(out, std::ios::binary) << std::string(buffer.data(), sink.used);
    files += " '" + out + "'";
    // Built while the import is still alive; the strings outlive it for the comparison below.
    ours.push_back(TreeSequence(s.import.parser, s.import.root, false));
  }
  // Any word other than "squeeze" keeps white space as it is, so blanks and line breaks must match
  // exactly.
  std::istringstream reread(RunCommand("python3 '" + dir.File("seq.py") + "' exact" + files));
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i]);
    std::string sequence;
    for (std::string line; std::getline(reread, line) && line != "=====";) sequence += line + "\n";
    EXPECT_EQ(sequence, ours[i]);
  }
}

}  // namespace
