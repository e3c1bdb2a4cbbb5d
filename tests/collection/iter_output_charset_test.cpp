// The XML export in an output character set other than UTF-8: characters the set cannot hold reach the
// reader as numeric character references (outside CDATA sections, which cannot hold one), checked by
// xmllint and by python's XML parser, which reads the declared set.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>

#include "collection/iterrun.h"
#include "collection_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/object.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace colltest {
namespace {

std::string g_stream;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_stream.append(text, length);
  return 0;
}

class IterOutputCharsetTest : public CollectionTest {
 protected:
  std::string Stream(NuvexCollection& c, const std::string& options, const char* items) {
    g_stream.clear();
    const std::string p = options + " OutputToEvent='Yes'";
    c.SaveAsIterInternal(nullptr, nullptr, items, nullptr, kIterXML, p.c_str(), 0, nullptr, 0, nullptr, nullptr,
                         Collect);
    return g_stream;
  }
};

TEST_F(IterOutputCharsetTest, XmlInAnotherSetKeepsEveryCharacter) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  // Characters beyond Latin-1 (one needing two UTF-16 units), next to markup characters, a "]]>" and a
  // carriage return, which split a CDATA section on their own.
  const std::string text = "caf\u00e9 \u65e5\u672c \U0001F4A1 <a&b> \u65e5]]>\u672c \u65e5\r\u672c";
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "T", plat::charset::Utf8ToLmbcs(text)), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "L", {plat::charset::Utf8ToLmbcs("p\u65e5"), plat::charset::Utf8ToLmbcs("q\u20ac")}),
            plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string file = ini_.File("charset.xml");
  // Item values as they are, in CDATA sections, list entries of their own (plain and in sections) and
  // a formula result (the list's last entry).
  const char* items = "T,T{C},L,L{C},@Subset(L;-1)=F";
  const std::string expected = text + "|" + text + "|p\u65e5|q\u20ac|p\u65e5|q\u20ac|q\u20ac";
  for (const char* charset : {"ISO-8859-1", "windows-1252"}) {
    SCOPED_TRACE(charset);
    const std::string out = Stream(c, std::string("SeparateListEntries='Yes' Charset='") + charset + "'", items);
    EXPECT_EQ(out.find('?', out.find("?>") + 2), std::string::npos) << out;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
    int status = -1;
    const std::string lint = qvtest::Shell("xmllint --noout '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << out;
    const std::string texts = qvtest::Shell(
        "python3 -c 'import sys, xml.etree.ElementTree as E; "
        "d = E.parse(sys.argv[1]).getroot().find(\"documents/document\"); "
        "sys.stdout.buffer.write(\"|\".join(e.text or \"\" for e in d).encode(\"utf-8\"))' '" + file + "'");
    EXPECT_EQ(texts, expected) << out;
  }
  // Windows-1252 holds the euro sign itself; Latin-1 gets its reference.
  EXPECT_NE(Stream(c, "Charset='windows-1252'", "L").find("<L>q\x80</L>"), std::string::npos);
  EXPECT_NE(Stream(c, "Charset='ISO-8859-1'", "L").find("<L>q&#8364;</L>"), std::string::npos);
  std::filesystem::remove(file);
}

// Note texts the record opening writes (the form attribute, the RSS guid) are put into the output set
// too, and keep every character.
TEST_F(IterOutputCharsetTest, FormAttributeAndGuidInAnotherSet) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Form", plat::charset::Utf8ToLmbcs("M\u00e9mo \u65e5\t\"<")), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", plat::charset::Utf8ToLmbcs("caf\u00e9 \U0001F4A1&")), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string file = ini_.File("opening.xml");
  const auto read = [&](const std::string& options, const char* python) {
    const std::string out = Stream(c, "Charset='ISO-8859-1' " + options, "S");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
    return qvtest::Shell(std::string("python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                                     "sys.stdout.buffer.write((") + python + ").encode(\"utf-8\"))' '" + file + "' 2>&1") +
           "\n" + out;
  };
  const std::string form = read("DominoMetadata='Yes'", "r.find(\"documents/document\").get(\"form\")");
  EXPECT_EQ(form.substr(0, form.find('\n')), "M\u00e9mo \u65e5\t\"<") << form;
  const std::string guid = read("XMLFormat='RSS' Permalink='S'", "r.find(\"channel/item/guid\").text");
  EXPECT_EQ(guid.substr(0, guid.find('\n')), "caf\u00e9 \U0001F4A1&") << guid;
  std::filesystem::remove(file);
}

// The text of a rich-text chunk read as a property of the item.
TEST_F(IterOutputCharsetTest, ChunkTextInAnotherSet) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Doc doc = SaveRecords(0, "s", {enginetest::Text(plat::charset::Utf8ToLmbcs("caf\u00e9 \u65e5 <x>"))});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string out = Stream(c, "Charset='ISO-8859-1'", "Body[Everything$Text]");
  EXPECT_NE(out.find("<Body>caf\xE9 &#26085; &lt;x&gt;</Body>"), std::string::npos) << out;
  const std::string file = ini_.File("chunk.xml");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
  EXPECT_EQ(qvtest::Shell("python3 -c 'import sys, xml.etree.ElementTree as E; sys.stdout.buffer.write("
                          "E.parse(sys.argv[1]).getroot().find(\"documents/document/Body\").text.encode(\"utf-8\"))' '" +
                          file + "'"),
            "caf\u00e9 \u65e5 <x>");
  std::filesystem::remove(file);
}

// A value kept in a "$$" item for the formulas after it is stored text again, whatever set the export
// writes: a later formula reads back what the note held.
TEST_F(IterOutputCharsetTest, WriteBackValuesKeepTheirCharacters) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", plat::charset::Utf8ToLmbcs("caf\u00e9 \u65e5")), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const char* items = "S{P},@Text($$S)=W";
  const struct {
    std::uint16_t mode;
    const char* charset;
    std::string expected;
  } rows[] = {
      {kIterCSV, "ISO-8859-1", "caf\xE9 ?"},
      {kIterCSV, "windows-1252", "caf\xE9 ?"},
      {kIterCSV, "UTF-8", "caf\u00e9 \u65e5"},
      {kIterXML, "ISO-8859-1", "<W>caf\xE9 &#26085;</W>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.charset);
    g_stream.clear();
    const std::string p = std::string("Charset='") + row.charset + "' OutputToEvent='Yes'";
    c.SaveAsIterInternal(nullptr, nullptr, items, nullptr, row.mode, p.c_str(), 0, nullptr, 0, nullptr, nullptr,
                         Collect);
    EXPECT_NE(g_stream.find(row.expected), std::string::npos) << g_stream;
  }
}

// The name of an attached file, written for each file of a document.
TEST_F(IterOutputCharsetTest, AttachmentNameInAnotherSet) {
  const std::string name = "Bericht-\u00e4-\u65e5.txt";
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  const std::string bytes = "content";
  nsf::AttachBuffer(note, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name, 0);
  nsf::ItemSetText(note, "S", "s");
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string out = Stream(c, "RepeatBy='attachments' Charset='ISO-8859-1'", "S");
  EXPECT_NE(out.find("<attname>Bericht-\xE4-&#26085;.txt</attname>"), std::string::npos) << out;
}

// A group element named by an item list ("name/member") is note text like an item name: UTF-8 in UTF-8,
// and '_' for a letter another set cannot hold, in its start and its end tag.
TEST_F(IterOutputCharsetTest, GroupNamesInTheOutputSet) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", "s"), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string items = plat::charset::Utf8ToLmbcs("S=Gr\u00fc\u00df\u65e5/x");
  const std::string file = ini_.File("group.xml");
  const struct {
    const char* charset;
    std::string group;
  } rows[] = {{"UTF-8", "Gr\u00fc\u00df\u65e5"}, {"ISO-8859-1", "Gr\xFC\xDF_"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.charset);
    const std::string out = Stream(c, std::string("Charset='") + row.charset + "'", items.c_str());
    EXPECT_NE(out.find("<" + row.group + "><x>s</x>\n</" + row.group + ">"), std::string::npos) << out;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
    int status = -1;
    const std::string lint = qvtest::Shell("xmllint --noout '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << out;
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace colltest
