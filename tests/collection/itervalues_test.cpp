// Values, iterations and ends of the iteration export over real databases: the boolean rule, number
// limits with their log lines, special names, the value writer's rows per layout (CSV quoting, JSON
// escapes and lists, the Domino typed wrapper, XML CDATA), the OutputToEvent hand-over, the repeat kinds
// (chunk, item, response, attachment), rich-text values with the CSV field limit, the closings of every
// layout, the stopped end, checked file writes, and the front doors (extensions, single documents).
#include <sys/resource.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <csignal>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/iterrun.h"
#include "collection_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/file_text.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace colltest {
namespace {

using enginetest::Bytes;

std::vector<std::string> g_pieces;
std::uint16_t Pieces(NuvexCollection*, const char* text, std::uint16_t length) {
  g_pieces.emplace_back(text, length);
  return 0;
}

class IterValuesTest : public CollectionTest {
 protected:
  std::string Stream(NuvexCollection& c, std::uint16_t mode, const std::string& options, const char* items,
                     const char* linked = nullptr, const plat::UNIVERSALNOTEID* start = nullptr) {
    g_pieces.clear();
    const std::string p = options + " OutputToEvent='Yes'";
    c.SaveAsIterInternal(nullptr, nullptr, items, linked, mode, p.c_str(), 0, nullptr, 0, start, nullptr, Pieces);
    std::string all;
    for (const auto& piece : g_pieces) all += piece;
    return all;
  }
  // One document with a text item S and an attached file of that name.
  Doc SaveAttached(const std::string& name) {
    return SaveNote(0, [&](nsf::NOTEHANDLE note) {
      const std::string bytes = "content";
      nsf::AttachBuffer(note, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name, 0);
      nsf::ItemSetText(note, "S", "s");
    });
  }
  // One document with the given items (texts stored as LMBCS, numbers as numbers).
  Doc SaveItems(int db, const std::vector<std::pair<std::string, std::string>>& texts,
                const std::vector<std::pair<std::string, double>>& numbers = {}) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    for (const auto& [name, value] : texts) nsf::ItemSetText(note, name, plat::charset::Utf8ToLmbcs(value));
    for (const auto& [name, value] : numbers) nsf::ItemSetNumber(note, name, value);
    return Saved(note);
  }
  Doc SaveNote(int db, const std::function<void(nsf::NOTEHANDLE)>& fill) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    fill(note);
    return Saved(note);
  }
};

TEST(IterBooleanRule, TextsOfTheRule) {
  const struct {
    const char* text;
    bool value;
  } rows[] = {{"Maybe", true}, {"OFF", false}, {"If true", true}, {"F", false}, {"unknown", false},
              {"abc", true},   {"", false},    {"y", true},        {"0", false}, {"positive", true}};
  for (const auto& row : rows) EXPECT_EQ(::IterTextIsTrue(row.text), row.value) << row.text;
}

TEST_F(IterValuesTest, CsvRowsQuotingAndMissingValues) {
  const Doc d = SaveItems(0, {{"A", "plain"}, {"B", "say \"hi\", ok"}, {"C", std::string("nul\0in", 6)}},
                          {{"N", 15}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  // Comma: quoted only when needed; a missing item leaves its column empty.
  EXPECT_EQ(Stream(c, kIterCSV, "", "A,B,C,N,Missing"), "plain,\"say \"\"hi\"\", ok\",nul in,15,\n");
  // A separator other than a comma quotes every text value; numbers stay bare; a missing value is "".
  EXPECT_EQ(Stream(c, kIterCSV, "Separator='tab'", "A,N,N{N},Missing"), "\"plain\"\t\"15\"\t15\t\"\"\n");
  // Missing booleans: an empty field with ',', the word false in quotes otherwise.
  EXPECT_EQ(Stream(c, kIterCSV, "", "A,Gone{B}"), "plain,\n");
  EXPECT_EQ(Stream(c, kIterCSV, "Separator=';'", "A,Gone{B}"), "\"plain\";\"false\"\n");
}

TEST_F(IterValuesTest, NumberLimitsBooleansAndSpecialNames) {
  const Doc d = SaveItems(0, {{"Flag", "Maybe"}, {"Off", "OFF"}}, {{"N", 15}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string file = ini_.File("limits.csv");
  // N limited to 1..10 with a log open: written as 10 and logged.
  c.SaveAsIterInternal(file.c_str(), nullptr, "N{N1;10},Flag{B},Off{B},#DBName,#UNID,#Other", nullptr, kIterCSV,
                       "Logging='All'", 0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  const std::string out = qvtest::Slurp(file);
  EXPECT_EQ(out, "10,true,false,one.nsf," + d.Text() + ",\n") << out;
  const std::string log = qvtest::Slurp(ini_.File("limits.log"));
  EXPECT_NE(log.find(d.Text() + " field 'N' value of 15.000000 above maximum of 10.000000. Adjusted.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Completed processing"), std::string::npos);
  // Minimum equal to maximum: no limit.
  EXPECT_EQ(Stream(c, kIterCSV, "", "N{N5;5}"), "15\n");
}

// Numbers are written so that they read back as the stored value, in every format.
TEST_F(IterValuesTest, NumbersKeepEveryDigit) {
  const std::vector<std::pair<double, std::string>> rows = {
      {1250000.5, "1250000.5"}, {2, "2"}, {0.1, "0.1"}, {-3.25, "-3.25"}, {123456789012.0, "123456789012"},
      {1e21, "1e+21"}, {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : rows) {
    SCOPED_TRACE(text);
    const Doc d = SaveItems(0, {}, {{"N", value}});
    NuvexCollection c(session_.get());
    ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    EXPECT_EQ(Stream(c, kIterCSV, "", "N"), text + "\n");
    EXPECT_NE(Stream(c, kIterJSON, "", "N").find("\"N\":" + text + "}"), std::string::npos) << Stream(c, kIterJSON, "", "N");
    EXPECT_EQ(std::stod(text), value);
  }
}

// The number text is what std::to_chars writes for the double, also where the export writes the digits
// itself: integers and thousandths on both sides of the notation switch, around 2^40, and random doubles.
TEST(IterNumberText, SameAsToChars) {
  std::vector<double> values = {0.0, -0.0, 5e-324, 1e-300, 0.0005, 0.001, 0.0015, 0.999, 0.9995, 9.995,
                                1e11, 1.5e11, 123e9, 1e12, 1e15, 1e21, 0.1 + 0.2, 1.0 / 3.0,
                                1099511627775.0, 1099511627775.5, 1099511627775.999, 1099511627776.0};
  for (long i = -20000; i <= 20000; ++i)
    for (double scale : {1.0, 1.25, 0.1, 0.01, 0.001}) values.push_back(static_cast<double>(i) * scale);
  for (double p = 1; p < 1e25; p *= 10)
    for (double f : {1.0, 1.5, 1.234, 9.999, 0.001}) values.push_back(p * f), values.push_back(p * f + 1);
  std::mt19937_64 random(47);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 2000000000000000) - 1000000000000000) / 1000);
  }
  for (std::size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);
  for (double v : values) {
    std::string text;
    IterAppendNumber(text, v);
    char expected[64];
    const auto r = std::to_chars(expected, expected + sizeof expected, v);
    ASSERT_EQ(text, std::string(expected, r.ptr));
  }
}

TEST_F(IterValuesTest, JsonValuesEscapesListsAndWrappers) {
  const Doc d = SaveNote(0, [](nsf::NOTEHANDLE note) {
    nsf::ItemSetText(note, "T", plat::charset::Utf8ToLmbcs(std::string("a\"b/c\\d\ne\tf\rg\x0b<h>&\x01", 19)));
    nsf::ItemSetTextList(note, "L", {"a", "b"});
    nsf::ItemSetNumber(note, "N", 2.5);
    std::vector<std::uint8_t> unids(2 + 32, 0);
    unids[0] = 2;
    unids[2] = 0xAB;
    nsf::ItemAppend(note, 0, "R", nsf::TYPE_NOTEREF_LIST, unids);  // not summary
    nsf::ItemAppend(note, 0x0004 | 0x0020, "Who", nsf::TYPE_TEXT, std::vector<std::uint8_t>{'A', 'n', 'n'});
  });
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string out = Stream(c, kIterJSON, "IncludeUNID='No'", "T,L,N,R");
  EXPECT_EQ(out, "{\"quorvel-results\": {\n \"documents\":[{\"T\":\"a\\\"b\\/c\\\\d<br />e fg\\u000b<h>&\"," 
                 "\"L\":[\"a\",\"b\"],\"N\":2.5,\"R\":[\"00000000000000AB0000000000000000\",\"00000000000000000000000000000000\"]}],\n"
                 " \"Count\":1\n}}")
      << out;
  // The Domino typed wrapper: a number without the summary flag, a text with the authors flag.
  const Doc w = SaveNote(0, [](nsf::NOTEHANDLE note) {
    std::vector<std::uint8_t> number(8);
    const double v = 7;
    std::memcpy(number.data(), &v, 8);
    nsf::ItemAppend(note, 0, "Num", nsf::TYPE_NUMBER, number);
    nsf::ItemAppend(note, 0x0004 | 0x0020, "Who", nsf::TYPE_TEXT, std::vector<std::uint8_t>{'A', 'n', 'n'});
    nsf::ItemSetText(note, "Plain", "p");
  });
  NuvexCollection cw(session_.get());
  ASSERT_TRUE(cw.AddDoc("", kNames[0], w.Text().c_str()));
  const std::string domino = Stream(cw, kIterJSON, "JSONFormat='domino' DominoMetadata='No'", "Num,Who,Plain");
  EXPECT_EQ(domino, "{\"Num\":{\"summary\":false,\"type\":\"number\", \"content\":7},"
                    "\"Who\":{\"type\":\"authors\", \"content\":\"Ann\"},\"Plain\":\"p\"}")
      << domino;
}

TEST_F(IterValuesTest, XmlValuesCDataAndListEntries) {
  const Doc d = SaveNote(0, [](nsf::NOTEHANDLE note) {
    nsf::ItemSetText(note, "T", plat::charset::Utf8ToLmbcs(std::string("x]]>y<&\x01", 8)));
    nsf::ItemSetTextList(note, "L", {"a<", "b"});
    nsf::ItemSetTextList(note, "M", {"a]]>b", "c\"d&"});
    // The stored UTF-16 group can name U+FFFF, which no XML document may hold (a lone surrogate is
    // already U+FFFD when converted).
    nsf::ItemSetText(note, "U", std::string("a\x14\xFF\xFF" "b\x14\xD8\x00" "c\x14\xFF\xFD", 12));
  });
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  // UseCDATA= with the C letter: the raw value in the section, "]]>" split, C0 bytes and the characters
  // XML forbids as '?'.
  const std::string out =
      Stream(c, kIterXML, "SkipDoctype='Yes' SeparateListEntries='Yes'", "T{C},T,L,E{C},U{C},U");
  EXPECT_EQ(out, "<quorvel-results>\n<documents>\n<document>\n<T><![CDATA[x]]]]><![CDATA[>y<&?]]></T>\n"
                 "<T>x]]&gt;y&lt;&amp;?</T>\n<L>a&lt;</L>\n<L>b</L>\n<E></E>\n"
                 "<U><![CDATA[a?b\xEF\xBF\xBD" "c\xEF\xBF\xBD]]></U>\n<U>a?b\xEF\xBF\xBD" "c\xEF\xBF\xBD</U>\n</document>\n</documents>\n"
                 "</quorvel-results>\n")
      << out;
  // JSON may hold U+FFFF: the character is kept there.
  EXPECT_NE(Stream(c, kIterJSON, "", "U").find("a\xEF\xBF\xBF" "b"), std::string::npos);
  // A list in CDATA with its entries in elements of their own: each element holds its own section, so
  // that a reader sees every entry as it is stored, with no markup or references in it.
  const std::string lists = Stream(c, kIterXML, "SkipDoctype='Yes' SeparateListEntries='Yes'", "L{C},M{C}");
  EXPECT_NE(lists.find("<L><![CDATA[a<]]></L>\n<L><![CDATA[b]]></L>\n"
                       "<M><![CDATA[a]]]]><![CDATA[>b]]></M>\n<M><![CDATA[c\"d&]]></M>\n"),
            std::string::npos)
      << lists;
}

// A stored carriage return reaches an XML reader, which turns a raw one (and a CR LF pair) into a line
// feed: as "&#13;" in plain text, between two sections in CDATA, and in list entries of their own.
TEST_F(IterValuesTest, XmlKeepsCarriageReturnsForTheReader) {
  const Doc d = SaveNote(0, [](nsf::NOTEHANDLE note) {
    nsf::ItemSetText(note, "T", "a\r\nb\rc");
    nsf::ItemSetTextList(note, "L", {"x\ry", "z"});
  });
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string out = Stream(c, kIterXML, "SkipDoctype='Yes' SeparateListEntries='Yes'", "T,T{C},L,L{C}");
  EXPECT_NE(out.find("<T>a&#13;\nb&#13;c</T>\n<T><![CDATA[a]]>&#13;<![CDATA[\nb]]>&#13;<![CDATA[c]]></T>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::string file = ini_.File("cr.xml");
  std::ofstream(file, std::ios::binary) << out;
  const std::string texts = qvtest::Shell(
      "python3 -c 'import sys, xml.etree.ElementTree as E; "
      "print([e.text for e in E.parse(sys.argv[1]).iter() if e.tag in (\"T\", \"L\")])' '" + file + "'");
  EXPECT_EQ(texts, "['a\\r\\nb\\rc', 'a\\r\\nb\\rc', 'x\\ry', 'z', 'x\\ry', 'z']\n");
}

TEST_F(IterValuesTest, OutputToEventHandsLongValuesOverInPieces) {
  std::string value;
  for (int i = 0; value.size() < 10000; ++i) value += "word" + std::to_string(i) + " ";
  value.resize(10000);
  const Doc d = SaveItems(0, {{"Long", value}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string out = Stream(c, kIterJSON, "OutputToEvent='2048' IncludeUNID='No'", "Long");
  ASSERT_GE(g_pieces.size(), 4u);
  for (std::size_t i = 0; i + 1 < g_pieces.size(); ++i) {
    EXPECT_GE(g_pieces[i].size(), 1900u) << i;
    EXPECT_LE(g_pieces[i].size(), 2600u) << i;
    const char last = g_pieces[i].back();
    EXPECT_TRUE(last == ' ' || last == ':') << i << ": " << g_pieces[i].substr(g_pieces[i].size() - 10);
  }
  EXPECT_NE(out.find(value), std::string::npos);
}

TEST_F(IterValuesTest, RepeatByItemEntriesAndAtLeastOnce) {
  const Doc d = SaveItems(0, {{"A", "a;b;c"}, {"B", "x"}, {"K", "k"}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  EXPECT_EQ(Stream(c, kIterCSV, "RepeatBy='Item' RepeatItems='2' IncludeRepeatInfo='Yes'", "A,B,K"),
            "1,a,x,k\n2,b,,k\n3,c,,k\n");
  EXPECT_EQ(Stream(c, kIterCSV, "RepeatBy='Item' RepeatItems='25'", "A,B,K"), "a,x,k\nb,,\nc,,\n");
  const std::string json =
      Stream(c, kIterJSON, "RepeatBy='Item' RepeatItems='2' IncludeUNID='No' IncludeRepeatInfo='Yes'", "A,B");
  EXPECT_EQ(json, "{\"quorvel-results\": {\n \"items\":[{\"@itempos\":1,\"A\":\"a\",\"B\":\"x\"},\n"
                  "{\"@itempos\":2,\"A\":\"b\",\"B\":\"\"},\n{\"@itempos\":3,\"A\":\"c\",\"B\":\"\"}],\n \"Count\":3\n}}")
      << json;
  const Doc e = SaveItems(1, {{"A", ""}, {"B", ""}, {"K", "k"}});
  NuvexCollection empty(session_.get());
  ASSERT_TRUE(empty.AddDoc("", kNames[1], e.Text().c_str()));
  EXPECT_EQ(Stream(empty, kIterCSV, "RepeatBy='Item' RepeatItems='2'", "A,B,K"), "");
  EXPECT_EQ(Stream(empty, kIterCSV, "RepeatBy='Item' RepeatItems='2' RepeatAtLeastOnce='Yes'", "A,B,K"), ",,k\n");
}

TEST_F(IterValuesTest, RepeatByResponseAndByAttachment) {
  const Doc parent = SaveItems(0, {{"Form", "Main"}, {"S", "p"}});
  Save(0, {{"Form", "Reply"}, {"S", "r1"}}, &parent);
  Save(0, {{"Form", "Reply"}, {"S", "r2"}}, &parent);
  const Doc lone = SaveItems(0, {{"Form", "Main"}, {"S", "alone"}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], parent.Text().c_str()));
  ASSERT_TRUE(c.AddDoc("", kNames[0], lone.Text().c_str()));
  // Two records for the parent (one per response), one for the document without responses.
  EXPECT_EQ(Stream(c, kIterCSV, "RepeatBy='Response'", "S", "S"), "p,r1\np,r2\nalone,\n");

  // Two attachments and one rich-text field: 1, 2 and 3 of 3, the third naming the .htm file.
  const Doc files = SaveNote(1, [](nsf::NOTEHANDLE note) {
    const std::string one = "first", two = "second";
    nsf::AttachBuffer(note, std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()), "a,b.pdf", 0);
    nsf::AttachBuffer(note, std::span(reinterpret_cast<const std::uint8_t*>(two.data()), two.size()), "two.txt", 0);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                    rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("rich"),
                                    enginetest::Paragraph()}));
    nsf::ItemSetText(note, "S", "s");
  });
  NuvexCollection f(session_.get());
  ASSERT_TRUE(f.AddDoc("", kNames[1], files.Text().c_str()));
  const std::string dir = ini_.File("att");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/files.csv";
  f.SaveAsIterInternal(file.c_str(), nullptr, "Body,S", nullptr, kIterCSV, "RepeatBy='attachments' SkipExtracts='No'",
                       0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(f.last_error, 0);
  const std::string u = files.Text();
  EXPECT_EQ(qvtest::Slurp(file), u + "\\a-b.pdf,1,3," + u + ",s\n" + u + "\\two.txt,2,3," + u + ",s\n" + u +
                                     "_Body.htm,3,3," + u + ",s\n");
  EXPECT_EQ(qvtest::Slurp(dir + "/" + u + "/a-b.pdf"), "first");
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + u + "_Body.htm"));
  // A document without files: no record, or one "-NoAttachments-" record.
  NuvexCollection none(session_.get());
  ASSERT_TRUE(none.AddDoc("", kNames[0], lone.Text().c_str()));
  EXPECT_EQ(Stream(none, kIterCSV, "RepeatBy='attachments'", "S"), "");
  EXPECT_EQ(Stream(none, kIterCSV, "RepeatBy='attachments' IncludeNoAttachments='Yes' IncludeHash='Yes'", "S"),
            "-NoAttachments-,0,0,00000000000000000000000000000000," + lone.Text() + ",alone\n");
  const std::string json = Stream(none, kIterJSON, "RepeatBy='attachments' IncludeNoAttachments='Yes' IncludeUNID='No'", "S");
  EXPECT_EQ(json, "{\"quorvel-results\": {\n \"attachments\":[{\"attname\":\"-NoAttachments-\", \"attpos\":0, "
                  "\"attcount\":0,\"S\":\"alone\"}],\n \"Count\":1\n}}")
      << json;
}

TEST_F(IterValuesTest, SkipAttachmentOnlyFieldsLeavesIconOnlyFieldsOut) {
  using namespace enginetest;
  const auto icon = [] { return std::vector<Bytes>{HotspotBegin(4), Text("a.txt"), HotspotEnd()}; };
  const Doc d = SaveNote(0, [&](nsf::NOTEHANDLE note) {
    const std::string one = "first";
    nsf::AttachBuffer(note, std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()), "a.txt", 0);
    std::vector<Bytes> body = {PabDef(1), PabRef(1), Text("words"), Paragraph()};
    for (const Bytes& r : icon()) body.push_back(r);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(body));
    std::vector<Bytes> icons = {PabDef(1), PabRef(1)};
    for (const Bytes& r : icon()) icons.push_back(r);
    nsf::ItemAppend(note, 0, "Icons", nsf::TYPE_COMPOSITE, rtfix::Records(icons));
  });
  const auto stored = [&] {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteOpen(db_[0], d.id, 0, &note), plat::NOERROR);
    std::span<const std::uint8_t> value;
    nsf::ItemRef ref;
    std::string bytes;
    if (nsf::ItemFind(note, "Icons", &ref) == plat::NOERROR && nsf::ItemValue(note, ref.id, &value) == plat::NOERROR)
      bytes.assign(value.begin(), value.end());
    const bool file = nsf::ItemIsPresent(note, "$FILE");
    nsf::NoteClose(note);
    return std::make_pair(bytes, file);
  };
  const auto before = stored();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string dir = ini_.File("skip");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/skip.csv";
  const auto rows = [&](const char* options) {
    c.SaveAsIterInternal(file.c_str(), nullptr, "Body,Icons", nullptr, kIterCSV, options, 0, nullptr, 1, nullptr,
                         nullptr, nullptr);
    return qvtest::Slurp(file);
  };
  const std::string u = d.Text();
  // Without the option both fields are written to files: 1, 2 and 3 of 3.
  const std::string all = rows("RepeatBy='attachments'");
  EXPECT_NE(all.find(u + "_Icons.htm,3,3,"), std::string::npos) << all;
  // With it, the field that holds nothing but the attachment icon is neither written nor counted.
  const std::string skipped = rows("RepeatBy='attachments' SkipAttachmentOnlyFields='Yes'");
  EXPECT_NE(skipped.find(u + "_Body.htm,2,2,"), std::string::npos) << skipped;
  EXPECT_EQ(skipped.find("_Icons.htm"), std::string::npos) << skipped;
  // The copy that lost its attachments was never saved.
  EXPECT_EQ(stored(), before);
}

TEST_F(IterValuesTest, RepeatByChunkOverThreeTables) {
  using namespace enginetest;
  std::vector<Bytes> body = {PabDef(1), PabRef(1), Text("intro"), Paragraph()};
  for (int t = 1; t <= 3; ++t) {
    for (const Bytes& r : {TableBegin(), Cell(0, 0), Text("cell " + std::to_string(t)), TableEnd(), Paragraph()})
      body.push_back(r);
  }
  const Doc d = SaveNote(0, [&](nsf::NOTEHANDLE note) {
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(body));
  });
  const Doc plain = SaveItems(0, {{"S", "no body"}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  ASSERT_TRUE(c.AddDoc("", kNames[0], plain.Text().c_str()));
  const std::string csv = Stream(c, kIterCSV, "RepeatBy='Chunk' RepeatChunk='Table *'", "#UNID");
  EXPECT_EQ(csv, "Body,Table 1," + d.Text() + "\nBody,Table 2," + d.Text() + "\nBody,Table 3," + d.Text() + "\n");
  // The JSON and XML repeat information names the chunk used.
  const std::string json = Stream(c, kIterJSON, "RepeatBy='Chunk' RepeatChunk='Table *' IncludeUNID='No'", "#UNID");
  EXPECT_NE(json.find("\"chunkdef\":{\"rtfield\":\"Body\", \"target\": \"Table 2\"}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"Count\":3"), std::string::npos) << json;
  // The count of a kind of element in the item, bare in every layout.
  EXPECT_EQ(Stream(c, kIterCSV, "", "Body[#Table]"), "3\n\n");
  EXPECT_NE(Stream(c, kIterJSON, "IncludeUNID='No'", "Body[#Table]").find("{\"Body\":3},\n{\"Body\":\"\"}"),
            std::string::npos);
  const std::string xml = Stream(c, kIterXML, "RepeatBy='Chunk' RepeatChunk='Table *' SkipDoctype='Yes'", "#UNID");
  EXPECT_NE(xml.find("<chunk chunkrtfield=\"Body\" chunktarget=\"Table 3\">\n"), std::string::npos) << xml;
}

TEST_F(IterValuesTest, RichTextFieldsToFiles) {
  using namespace enginetest;
  const Doc d = SaveNote(0, [](nsf::NOTEHANDLE note) {
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records({PabDef(1), PabRef(1), Text("to a file"), Paragraph()}));
  });
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string file = ini_.File("rt.xml");
  c.SaveAsIterInternal(file.c_str(), nullptr, "Body", nullptr, kIterXML, "RTFieldsToFiles='Yes' SkipDoctype='Yes'", 0,
                       nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  const std::string htm = ini_.File("rt_files/" + d.Text() + "_Body.htm");
  EXPECT_NE(qvtest::Slurp(htm).find("to a file"), std::string::npos);
  const std::string xml = qvtest::Slurp(file);
  EXPECT_NE(xml.find("<Body contentDisposition=\"file\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find(d.Text() + "_Body.htm</Body>"), std::string::npos) << xml;
  // As a web archive: a MIME file.
  const std::string json = ini_.File("rt.json");
  c.SaveAsIterInternal(json.c_str(), nullptr, "Body", nullptr, kIterJSON, "RTFieldsToFiles='MHT'", 0, nullptr, 1,
                       nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  const std::string mht = qvtest::Slurp(ini_.File("rt_files/" + d.Text() + "_Body.mht"));
  EXPECT_NE(mht.find("MIME-Version"), std::string::npos) << mht.substr(0, 200);
  EXPECT_NE(qvtest::Slurp(json).find("_Body.mht\""), std::string::npos);
  // Inside a web run a request's attachment directory is not made, and no file is written.
  {
    WebRunScope web(session_.get());
    const std::string folder = ini_.File("web_folder");
    Stream(c, kIterJSON, "RTFieldsToFiles='Yes' AttachmentDirectory='" + folder + "'", "Body");
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  // A file that cannot be written names nothing: the value is empty and the document is logged with errors.
  std::filesystem::remove(htm);
  std::filesystem::create_directories(htm);
  c.SaveAsIterInternal(file.c_str(), nullptr, "Body", nullptr, kIterXML, "RTFieldsToFiles='Yes' SkipDoctype='Yes' Logging='Errors'",
                       0, nullptr, 1, nullptr, nullptr, nullptr);
  const std::string failed = qvtest::Slurp(file);
  EXPECT_EQ(failed.find("_Body.htm"), std::string::npos) << failed;
  EXPECT_EQ(c.export_state, 42u);
  EXPECT_NE(qvtest::Slurp(ini_.File("rt.log")).find("): processed with errors"), std::string::npos)
      << qvtest::Slurp(ini_.File("rt.log"));
}

TEST_F(IterValuesTest, ClosingsOfEveryLayout) {
  const auto docs = SaveNumbered(0, 3);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 3u);
  const std::string json = Stream(c, kIterJSON, "", "Subject");
  EXPECT_TRUE(json.ends_with("\"Doc 00003\"}],\n \"Count\":3\n}}")) << json;
  const std::string pretty = Stream(c, kIterJSON, "PrettyPrint='Yes'", "Subject");
  EXPECT_TRUE(pretty.ends_with("\"Doc 00003\"\n}\n],\n \"Count\":3\n}}")) << pretty;
  const std::string domino = Stream(c, kIterJSON, "JSONFormat='domino' Single='No'", "Subject");
  EXPECT_EQ(domino.back(), ']');
  // The Domino single object: nothing follows the record.
  const std::string single = Stream(c, kIterJSON, "JSONFormat='domino' Single='Yes' DominoMetadata='No'", "Subject");
  EXPECT_EQ(single, "{\"Subject\":\"Doc 00001\"}");
  const std::string rss = Stream(c, kIterXML, "XMLFormat='RSS'", "Subject");
  EXPECT_TRUE(rss.ends_with("</item>\n</channel>\n</rss>\n")) << rss;
  // XML single mode (one document by its UNID) opens no root or group and closes none.
  const std::string one = Stream(c, kIterXML, "SkipDoctype='Yes'", "Subject", nullptr, &docs[0].unid);
  EXPECT_EQ(one, "<document>\n<Subject>Doc 00001</Subject>\n</document>\n");
}

TEST_F(IterValuesTest, WatsonAnswerUnitsAndPages) {
  const Doc d = SaveItems(0, {{"Subject", "say \"hi\" & <bye>"}, {"Title", "T \"1\""}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  nsf::NOTEHANDLE def = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &def), plat::NOERROR);
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"FormatBody", "Body of $$Subject"}, {"FormatIteration", "Iteration"}, {"DocTitle", "Title"},
           {"BodyTitle", "Title"}, {"IterHdr", "NONE"}})
    ASSERT_EQ(nsf::ItemSetText(def, name, value), plat::NOERROR);
  const std::string options = "JSONFormat='watson' DirectHandle=" + std::to_string(def);
  // Without pages: the body unit and the iteration unit, each closed by "}]}", between them a comma, and
  // "]}" closing the list and the record; titles escaped.
  const std::string json = Stream(c, kIterJSON, options, "Subject");
  const std::string id = d.Text() + "-1-1-";
  EXPECT_NE(json.find(R"("answer_units":[{"id":")" + id + R"(m", "type":"body","parent_id":"","title":"T \"1\"",)"
                      R"("direction":"ltr","content":[{"media_type":"text/html","text":"Body of say \"hi\" & <bye>"}]},)"
                      R"({"id":")" + id + R"(i", "type":"","parent_id":"","title":"no-title",)"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with(R"("text":"Iteration"}]}]}])")) << json;
  cJSON* parsed = cJSON_Parse(json.c_str());
  EXPECT_NE(parsed, nullptr) << json;
  cJSON_Delete(parsed);
  // HTML pages: the record names the page; the page holds the head, the titles and the filled templates.
  ASSERT_EQ(nsf::ItemSetText(def, "Fmt", "JSON HTML"), plat::NOERROR);
  const std::string file = ini_.File("watson.json");
  c.SaveAsIterInternal(file.c_str(), nullptr, "Subject", nullptr, kIterJSON, options.c_str(), 0, nullptr, 1, nullptr,
                       nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  const std::string out = qvtest::Slurp(file);
  const std::string page_name = ini_.File(d.Text() + ".htm");
  std::string escaped_name;
  for (char ch : page_name) escaped_name += ch == '/' ? std::string("\\/") : std::string(1, ch);
  EXPECT_TRUE(out.ends_with("\"answer_units\":[{\"pathname\":\"" + escaped_name + "\"}]}]")) << out;
  parsed = cJSON_Parse(out.c_str());
  EXPECT_NE(parsed, nullptr) << out;
  cJSON_Delete(parsed);
  const std::string page = qvtest::Slurp(page_name);
  EXPECT_NE(page.find("<title>T &quot;1&quot;</title>\n</head>\n<body>\n<h1>T &quot;1&quot;</h1>\nBody of say"), std::string::npos)
      << page;
  EXPECT_NE(page.find("no-title\nIteration</body></html>\n"), std::string::npos) << page;
  nsf::NoteClose(def);
}

TEST_F(IterValuesTest, CsvFieldLimitStopsOrCuts) {
  using namespace enginetest;
  std::vector<Bytes> body = {PabDef(1), PabRef(1)};
  for (int i = 0; i < 50; ++i) {
    body.push_back(Text(std::string(900, 'a' + i % 26)));
    body.push_back(Paragraph());
  }
  const Doc big = SaveNote(0, [&](nsf::NOTEHANDLE note) {
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(body));
    nsf::ItemSetText(note, "S", "first");
  });
  const Doc next = SaveItems(0, {{"S", "second"}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], big.Text().c_str()));
  ASSERT_TRUE(c.AddDoc("", kNames[0], next.Text().c_str()));
  // Without the raise option the field is cut and the export goes on.
  const std::string cut = Stream(c, kIterCSV, "", "S,Body");
  EXPECT_EQ(c.last_error, 0);
  EXPECT_EQ(c.extended_error, 0);
  EXPECT_NE(cut.find("second"), std::string::npos);
  const std::size_t start = cut.find(",\"");
  ASSERT_GT(cut.size(), 30000u) << cut.substr(0, 300);
  const std::size_t end = cut.find("\"\n", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LE(end - start - 1, 32666u + 2);
  EXPECT_GE(end - start - 1, 30000u);
  // With it the run stops after that document: status 257, extended status 20034, the log line.
  const std::string file = ini_.File("limit.csv");
  c.SaveAsIterInternal(file.c_str(), nullptr, "S,Body", nullptr, kIterCSV, "RaiseErrorOnFieldSizeLimit='Yes' Logging='All'",
                       0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 257);
  EXPECT_EQ(c.extended_error, 20034);
  const std::string out = qvtest::Slurp(file);
  EXPECT_EQ(out.rfind("first,\"", 0), 0u);
  EXPECT_EQ(out.find("second"), std::string::npos);
  EXPECT_TRUE(Said("CSV field size limit exceeded - field truncated"));
  const std::string log = qvtest::Slurp(ini_.File("limit.log"));
  EXPECT_EQ(log.substr(log.size() - 27), "Interrupted by Ctrl-Break.\n");
}

std::uint16_t StopAtOnce(NuvexCollection* c, const char* text, std::uint16_t length) {
  g_pieces.emplace_back(text, length);
  c->extended_error = 20034;
  return 0;
}

TEST_F(IterValuesTest, StoppedEndStillClosesTheStream) {
  SaveNumbered(0, 3);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 3u);
  // The caller's callback leaves an extended status: the run stops after the first document, with 257,
  // and the JSON written so far is closed.
  g_pieces.clear();
  c.SaveAsIterInternal(nullptr, nullptr, "Subject", nullptr, kIterJSON, "OutputToEvent='Yes' IncludeUNID='No'", 0,
                       nullptr, 0, nullptr, nullptr, StopAtOnce);
  std::string all;
  for (const auto& piece : g_pieces) all += piece;
  EXPECT_EQ(c.last_error, 257);
  EXPECT_EQ(c.extended_error, 20034);
  EXPECT_EQ(all, "{\"quorvel-results\": {\n \"documents\":[{\"Subject\":\"Doc 00001\"}],\n \"Count\":1\n}}");
}

TEST_F(IterValuesTest, FailedFileWritesEndTheRunWith263) {
  SaveNumbered(0, 2000);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 2000u);
  const std::string file = ini_.File("full.csv");
  // A file size limit makes the writes fail part way.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  c.SaveAsIterInternal(file.c_str(), nullptr, "Subject,Form", nullptr, kIterCSV, "", 0, nullptr, 1, nullptr, nullptr,
                       nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(c.last_error, 263);
  EXPECT_LT(c.entries_processed, 2000u);
  EXPECT_LE(std::filesystem::file_size(file), 20000u);
}

// A file's name beyond ASCII is written in the output's character set like every value: the stored set
// when no Charset= is given, UTF-8 when asked.
TEST_F(IterValuesTest, AttachmentNamesAreWrittenInTheOutputCharacterSet) {
  const std::string name = "Bericht-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // Bericht-äöü-日本.txt
  const std::string stored = plat::charset::Utf8ToLmbcs(name);
  ASSERT_NE(stored, name);
  const Doc d = SaveAttached(name);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const struct {
    std::uint16_t mode;
    const char* options;
    const std::string& expected;
  } rows[] = {
      {kIterCSV, "RepeatBy='attachments'", stored},
      {kIterCSV, "RepeatBy='attachments' Charset='UTF-8'", name},
      {kIterJSON, "RepeatBy='attachments'", name},
      {kIterXML, "RepeatBy='attachments'", name},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const std::string out = Stream(c, row.mode, row.options, "S");
    EXPECT_NE(out.find(row.expected), std::string::npos) << out;
    EXPECT_EQ(out.find(row.expected == name ? stored : name), std::string::npos) << out;
  }
}

// A file name holding the separator or a quote is one CSV field: python's csv module reads the name,
// its position and count as three fields of the row (a comma becomes '-' in a file name; a caret stays).
TEST_F(IterValuesTest, AttachmentNamesAreOneCsvField) {
  const std::string name = "Q3^4 \"final\".txt";
  const Doc d = SaveAttached(name);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string out = Stream(c, kIterCSV, "RepeatBy='attachments' Charset='UTF-8' Separator='caret'", "S");
  const std::string file = (std::filesystem::temp_directory_path() / ("attnames-" + d.Text() + ".csv")).string();
  std::ofstream(file, std::ios::binary) << out;
  EXPECT_EQ(qvtest::Shell("python3 -c \"import csv, sys; r = next(csv.reader(open(sys.argv[1], encoding='utf-8', "
                          "newline=''), delimiter='^')); print(r[:3] == [sys.argv[2], '1', '1'])\" '" + file + "' '" + name + "'"),
            "True\n")
      << out;
  std::filesystem::remove(file);
}

TEST_F(IterValuesTest, FrontDoorsExtensionsTextFormsAndSingleDocuments) {
  const auto docs = SaveNumbered(0, 3);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 3u);
  EXPECT_EQ(c.ExportToCSV(ini_.File("x.JSON").c_str(), "Subject", "", nullptr), 0);
  EXPECT_EQ(c.last_error, 1028);
  EXPECT_EQ(c.extended_error, 20017);
  EXPECT_TRUE(Said("ZALTO: Invalid extension '.JSON' for CSV file. Should be '.csv' or '.txt'"));
  EXPECT_FALSE(std::filesystem::exists(ini_.File("x.JSON")));
  EXPECT_EQ(c.ExportToXML(ini_.File("x.json").c_str(), "Subject", "", 0, nullptr), 0);
  EXPECT_TRUE(Said("ZALTO: Invalid extension '.json' for XML file. Should be '.xml'"));
  EXPECT_EQ(c.ExportToCSV(ini_.File("x.xml").c_str(), "Subject", "", nullptr), 1);
  EXPECT_EQ(c.ExportToJSON(ini_.File("x.txt").c_str(), "Subject", "", 0, nullptr), 1);
  EXPECT_EQ(c.ExportToJSON(ini_.File("noext").c_str(), "Subject", "", 0, nullptr), 1);
  EXPECT_EQ(qvtest::Slurp(ini_.File("x.xml")), "Doc 00001\nDoc 00002\nDoc 00003\n");

  char* text = c.GenerateJSON("Subject", "IncludeUNID='No'", 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "{\"quorvel-results\": {\n \"documents\":[{\"Subject\":\"Doc 00001\"},\n{\"Subject\":\"Doc "
                               "00002\"},\n{\"Subject\":\"Doc 00003\"}],\n \"Count\":3\n}}");
  std::free(text);

  char* first = c.GetFirstDoc("Subject", "DominoMetadata='No'", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), "{\"Subject\":\"Doc 00001\"}");
  std::free(first);
  char* second = c.GetNextDoc(docs[0].Text().c_str(), "Subject", "DominoMetadata='No'", 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second), "{\"Subject\":\"Doc 00002\"}");
  std::free(second);
  char* by = c.GetDocByUNID(docs[2].Text().c_str(), "Subject", "DominoMetadata='No'", 0);
  ASSERT_NE(by, nullptr);
  EXPECT_EQ(std::string(by), "{\"Subject\":\"Doc 00003\"}");
  std::free(by);
  EXPECT_EQ(c.GetNextDoc(docs[2].Text().c_str(), "Subject", "", 0), nullptr);
  EXPECT_EQ(c.GetNextDoc("0123456789ABCDEF0123456789ABCDEF", "Subject", "", 0), nullptr);
  EXPECT_EQ(c.GetDocByUNID("not a unid", "Subject", "", 0), nullptr);
  NuvexCollection empty(session_.get());
  EXPECT_EQ(empty.GetFirstDoc("Subject", "", 0), nullptr);
}

}  // namespace
}  // namespace colltest
