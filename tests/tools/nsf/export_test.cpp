// nsf export, run as a program over a database on disk with awkward values (quotes, commas, CR, LF, tabs,
// C0 bytes, accents, CJK, emoji, rich text, an attachment) in a categorized view, checked from outside:
// python's csv module reads every row back with its number of fields and each text as the export writes
// it for four separators; every JSON layout parses with python's json and jq; XML and RSS pass xmllint.
// Also the usage error, the error line, --out and the stream form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;

class NsfExportTest : public ::testing::Test {
 protected:
  Result Nsf(const std::string& args, const std::string& input = "") { return qvtest::RunNsf(ini_, args, input); }
  void SetUp() override {
    ASSERT_EQ(Nsf("create e.nsf").rc, 0);
    const char* notes[] = {
        R"({"Form":"Memo","Cat":"B","Subject":"quote \" and, comma","Count":3,"Tags":["a","b,c","d\"e"],)"
        R"("Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
        R"({"Form":"Memo","Cat":"A","Subject":"line1\nline2\r\nCR\rtab\there","Count":-2.5,"Tags":"single"})",
        R"({"Form":"Memo","Cat":"A","Subject":"ctl\u0001\u000b\u001f accents \u00e9\u00fc CJK \u6f22\u5b57 emoji \ud83d\ude00","Count":0})",
        R"({"Form":"Memo","Cat":"B","Subject":"sep ; ^ | all","Count":1e6})",
        R"({"Form":"Other","Cat":"C","Subject":"not in the view"})",
    };
    for (const char* note : notes) {
      Result put = Nsf("put e.nsf", note);
      ASSERT_EQ(put.rc, 0) << put.err;
      unids_.push_back(put.out.substr(0, 32));
    }
    std::ofstream(ini_.File("file.txt")) << "attached file";
    ASSERT_EQ(Nsf("attach e.nsf " + unids_[0] + " " + ini_.File("file.txt")).rc, 0);
    Result view = Nsf("view create e.nsf",
                      R"({"name":"All","selection":"SELECT Form = \"Memo\"","columns":[)"
                      R"({"item":"Cat","categorized":true},{"item":"Subject","title":"Subject","sort":"ascending"},)"
                      R"({"item":"Count"},{"item":"Tags"}]})");
    ASSERT_EQ(view.rc, 0) << view.err;
    // The view's documents: its rows less the category rows.
    Result rows = Nsf("view read e.nsf All");
    ASSERT_EQ(rows.rc, 0) << rows.err;
    std::size_t at = 0;
    documents_ = 0;
    while ((at = rows.out.find("\"category\":", at)) != std::string::npos) {
      at += 11;
      while (rows.out[at] == ' ') ++at;
      if (rows.out.compare(at, 5, "false") == 0) ++documents_;
    }
    ASSERT_EQ(documents_, 4);
  }
  // Runs a python script over a file; its standard output.
  std::string Python(const std::string& script, const std::string& file) {
    std::ofstream(ini_.File("check.py")) << script;
    const std::string cmd = "python3 '" + ini_.File("check.py") + "' '" + file + "' >'" + ini_.File("py.txt") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return (rc == 0 ? "" : "FAILED ") + qvtest::Slurp(ini_.File("py.txt"));
  }
  bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  qvtest::TempNotesIni ini_;
  std::vector<std::string> unids_;
  int documents_ = 0;
};

TEST_F(NsfExportTest, CsvRowsReadBackWithEverySeparator) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const struct {
    const char* option;
    const char* delimiter;
  } seps[] = {{"comma", ","}, {";", ";"}, {"tab", "\\t"}, {"caret", "^"}};
  for (const auto& sep : seps) {
    const std::string file = ini_.File(std::string("out_") + (sep.option[0] == ';' ? "semi" : sep.option) + ".csv");
    Result r = Nsf("export e.nsf All --format csv --items 'Subject,Count,Tags,Body' --out '" + file +
                   "' --options \"Separator='" + sep.option + "' FieldTitles='Yes'\"");
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string check = std::string(R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), delimiter=')") + sep.delimiter + R"('))
assert rows[0] == ['Subject', 'Count', 'Tags', 'Body'], rows[0]
for row in rows:
    assert len(row) == 4, row
subjects = sorted(r[0] for r in rows[1:])
expected = sorted(['quote " and, comma', 'line1\nline2\r\nCR\rtab\there',
                   'ctl\x01\x0b\x1f accents \u00e9\u00fc CJK \u6f22\u5b57 emoji \U0001F600', 'sep ; ^ | all'])
assert subjects == expected, subjects
tags = {r[0]: r[2] for r in rows[1:]}
assert tags['quote " and, comma'] == 'a;b,c;d"e', tags
bodies = {r[0]: r[3] for r in rows[1:]}
assert 'hello!' in bodies['quote " and, comma'] and bodies['sep ; ^ | all'] == '', bodies
print(len(rows) - 1)
)";
    EXPECT_EQ(Python(check, file), std::to_string(documents_) + "\n") << sep.option;
  }
  // Standard output gives the same text as the file.
  Result out = Nsf("export e.nsf All --format csv --items 'Subject,Count,Tags,Body' --options \"FieldTitles='Yes'\"");
  EXPECT_EQ(out.rc, 0) << out.err;
  EXPECT_EQ(out.out, qvtest::Slurp(ini_.File("out_comma.csv")));
}

TEST_F(NsfExportTest, EveryJsonLayoutParses) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  QV_REQUIRE_TOOL(qvtest::HaveTool("jq"), "jq");
  const std::string n = std::to_string(documents_);
  const struct {
    const char* word;
    std::string jq;
  } layouts[] = {
      {"json", "(.[\"quorvel-results\"] | (.documents|length) == .Count) and (.[\"quorvel-results\"].Count == " + n + ")"},
      {"cloudant", "(.docs | length) == " + n},
      {"domino", "(length == " + n + ") and (.[0][\"@unid\"] | length == 32)"},
      {"mongodb", "(type == \"array\") and (length == " + n + ")"},
      {"salesforce", "(type == \"array\") and (length == " + n + ")"},
      {"watson", "(type == \"array\") and (length == " + n + ")"},
  };
  for (const auto& layout : layouts) {
    const std::string file = ini_.File(std::string("out_") + layout.word + ".json");
    Result r = Nsf(std::string("export e.nsf All --format ") + layout.word + " --items 'Subject,Count,Tags,Body' --out '" +
                   file + "'");
    ASSERT_EQ(r.rc, 0) << layout.word << ": " << r.err;
    EXPECT_EQ(Python("import json, sys\njson.load(open(sys.argv[1], encoding='utf-8'))\n", file), "") << layout.word;
    EXPECT_TRUE(Shell("jq -e '" + layout.jq + "' '" + file + "' >/dev/null")) << layout.word << "\n"
                                                                              << qvtest::Slurp(file);
  }
  // The texts as the JSON byte table writes them: line feeds as <br />, tabs as blanks, CR dropped, other
  // control bytes as \u escapes; the rich text in its html wrapper; the list as an array.
  const std::string check = R"(
import json, sys
docs = json.load(open(sys.argv[1], encoding='utf-8'))['quorvel-results']['documents']
subjects = {d['Subject'] for d in docs}
assert 'line1<br />line2<br />CRtab here' in subjects, subjects
assert 'ctl\x0b\x1f accents \u00e9\u00fc CJK \u6f22\u5b57 emoji \U0001F600' in subjects, subjects
first = [d for d in docs if d['Subject'] == 'quote " and, comma'][0]
assert first['Tags'] == ['a', 'b,c', 'd"e'], first
assert first['Body']['type'] == 'html' and 'hello!' in first['Body']['content'], first
print('ok')
)";
  EXPECT_EQ(Python(check, ini_.File("out_json.json")), "ok\n");
}

TEST_F(NsfExportTest, XmlAndRssAreWellFormed) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  for (const char* word : {"xml", "rss"}) {
    const std::string file = ini_.File(std::string("out.") + word);
    Result r = Nsf(std::string("export e.nsf All --format ") + word + " --items 'Subject,Count,Tags,Body' --out '" + file + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Shell("xmllint --noout '" + file + "'")) << qvtest::Slurp(file);
  }
  const std::string rss = qvtest::Slurp(ini_.File("out.rss"));
  EXPECT_NE(rss.find("version=\"2.0\""), std::string::npos);
  int guids = 0;
  for (std::size_t at = 0; (at = rss.find("<guid", at)) != std::string::npos; ++at) ++guids;
  EXPECT_EQ(guids, documents_);
  // In another character set the declaration names it (the text parses back, the accents kept), and a
  // name that is no known set leaves the export in UTF-8, as declared.
  for (const char* charset : {"ISO-8859-1", "latin1", "no-such-set"}) {
    const std::string file = ini_.File("latin.xml");
    Result r = Nsf(std::string("export e.nsf All --format xml --items Subject --options \"Charset='") + charset +
                   "'\" --out '" + file + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Shell("xmllint --noout '" + file + "'")) << charset;
    const std::string parsed = Python("import sys, xml.etree.ElementTree as ET\n"
                                      "print(any('accents \\u00e9\\u00fc' in (e.text or '') "
                                      "for e in ET.parse(sys.argv[1]).iter('Subject')))\n",
                                      file);
    EXPECT_EQ(parsed, "True\n") << charset << "\n" << qvtest::Slurp(file);
  }
  // Streamed to standard output as well.
  Result out = Nsf("export e.nsf All --format xml --items Subject");
  EXPECT_EQ(out.rc, 0);
  std::ofstream(ini_.File("stream.xml")) << out.out;
  EXPECT_TRUE(Shell("xmllint --noout '" + ini_.File("stream.xml") + "'")) << out.out;
}

TEST_F(NsfExportTest, UsageErrorsAndTheErrorLine) {
  Result r = Nsf("export e.nsf All");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("csv, json, cloudant, domino, mongodb, salesforce, watson, xml, rss, text"), std::string::npos)
      << r.err;
  r = Nsf("export e.nsf All --format yaml");
  EXPECT_EQ(r.rc, 2);
  r = Nsf("export e.nsf All --format json --out '" + ini_.File("bad.csv") + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("nsf export: e.nsf: All: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("status"), std::string::npos) << r.err;
  // An --out that is a folder is named as such, for the one-file formats and the book alike.
  for (const char* word : {"csv", "text", "epub"}) {
    r = Nsf(std::string("export e.nsf All --format ") + word + " --out '" + ini_.dir() + "'");
    EXPECT_EQ(r.rc, 1) << word;
    EXPECT_EQ(r.err, "nsf export: " + ini_.dir() + ": cannot be written: not a regular file\n") << word;
  }
  r = Nsf("export missing.nsf All --format csv");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("nsf export: missing.nsf"), std::string::npos) << r.err;
  // Help names the item-list form and the data topic.
  r = Nsf("export --help");
  EXPECT_NE(r.out.find("--items LIST"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not render's"), std::string::npos);
  // What the export reads must exist: each failure is one line on standard error, nothing on standard
  // output, exit 1; a text without @ or = is a view name, and the error says how a formula looks.
  const struct {
    std::string args;
    std::string line;
  } missing[] = {
      {"export e.nsf 'No such view' --format csv",
       "nsf export: e.nsf: no view named 'No such view'; a selection formula holds @ or =\n"},
      {"export e.nsf 'SELECT Total > 1' --format json",
       "nsf export: e.nsf: no view named 'SELECT Total > 1'; a selection formula holds @ or =\n"},
      {"export nothere.nsf All --format csv", "nsf export: nothere.nsf: "},
      {"export e.nsf 'SELECT Form = (\"Memo\"' --format xml",
       "nsf export: e.nsf: selection formula 'SELECT Form = (\"Memo\"' does not compile: "},
  };
  for (const auto& row : missing) {
    r = Nsf(row.args);
    EXPECT_EQ(r.rc, 1) << row.args;
    EXPECT_EQ(r.out, "") << row.args;
    EXPECT_EQ(r.err.rfind(row.line, 0), 0u) << row.args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.args << "\n" << r.err;
  }
  // A text export and a query: every item of the matching documents.
  r = Nsf("export e.nsf 'SELECT Form = \"Other\"' --format text");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("not in the view"), std::string::npos) << r.out;
}

// Charset= for the text and page formats: no set named (none, empty, "XHTML") is UTF-8; a name the export
// does not know, or a set that cannot write ASCII, is one error line and exit 1 with nothing written,
// where CSV and text were written in the stored set and the pages empty. The bytes are read back as UTF-8
// by python.
TEST_F(NsfExportTest, CharsetsOfTheTextAndPageFormats) {
  const struct {
    const char* format;
    const char* charset;  // null: no Charset= at all
    int rc;
  } cases[] = {
      {"csv", nullptr, 0},   {"csv", "", 0},        {"csv", "XHTML", 0},    {"text", "xhtml", 0},
      {"csv", "no-such", 1}, {"text", "no-such", 1}, {"html", "no-such", 1}, {"eml", "no-such", 1},
      {"mht", "UNICODE", 1}, {"eml", "IBMCP37", 1},  {"html", "", 0},       {"eml", "XHTML", 0},
  };
  const std::string file = ini_.File("charset.out");
  for (const auto& c : cases) {
    std::remove(file.c_str());
    std::string args = std::string("export e.nsf All --format ") + c.format + " --items Subject";
    if (c.charset) args += std::string(" --options \"Charset='") + c.charset + "'\"";
    Result r = Nsf(args + (c.rc == 0 ? "" : " --out '" + file + "'"));
    const std::string what = args + "\n" + r.err;
    EXPECT_EQ(r.rc, c.rc) << what;
    if (c.rc != 0) {
      EXPECT_EQ(r.err, std::string("nsf export: e.nsf: Charset='") + c.charset + "': Character set has no converter\n")
          << what;
      EXPECT_FALSE(std::ifstream(file).good()) << what;
      continue;
    }
    std::ofstream(file, std::ios::binary) << r.out;
    const std::string decoded = Python("import sys\nt = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                                       "print('accents \\u00e9\\u00fc' in t or 'accents &eacute;&uuml;' in t)\n",
                                       file);
    EXPECT_EQ(decoded, "True\n") << what << "\n" << r.out.substr(0, 400);
  }
}

}  // namespace
