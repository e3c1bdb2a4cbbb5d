// Counts and properties of rich-text elements in the iteration export over a real database: the group
// shapes of every layout (JSON object, array and bare array, XML elements and the single chunk's
// element), single values in CSV, markers, the boolean rule, "Convertible", the "$$" items that flag P
// leaves in the open note, and the rendering a flag-P item keeps for its "$$" item alone.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "collection/iterrun.h"
#include "platform/charset/lmbcs.h"
#include "collection_fixture.h"
#include "richtext/chunk/engine_fixture.h"

namespace colltest {
namespace {

using enginetest::Bytes;

std::string g_out;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_out.append(text, length);
  return 0;
}

std::vector<NuvexRTItem*> g_seen;
void SeeItem(NuvexCollection*, NuvexRTItem* item) { g_seen.push_back(item); }

class IterChunkPropsTest : public CollectionTest {
 protected:
  std::string Stream(NuvexCollection& c, std::uint16_t mode, const std::string& options, const char* items) {
    g_out.clear();
    const std::string p = options + " OutputToEvent='Yes'";
    c.SaveAsIterInternal(nullptr, nullptr, items, nullptr, mode, p.c_str(), 0, nullptr, 0, nullptr, nullptr, Collect);
    return g_out;
  }
  // A body with an image 10 by 20 pixels and two tables.
  Doc SaveBody() {
    using namespace enginetest;
    Bytes image = LongRecord(125, 28);
    plat::cd::StoreU16(image.data() + 8, 10);
    plat::cd::StoreU16(image.data() + 10, 20);
    std::vector<Bytes> body = {PabDef(1), PabRef(1), Text("intro"), image, Paragraph()};
    for (int t = 1; t <= 2; ++t)
      for (const Bytes& r : {TableBegin(), Cell(0, 0), Text("cell " + std::to_string(t)), TableEnd(), Paragraph()})
        body.push_back(r);
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(body));
    nsf::ItemSetText(note, "S", "x");
    return Saved(note);
  }
  // A body of one paragraph holding `text` (UTF-8, stored in LMBCS).
  Doc SaveText(const std::string& text) {
    using namespace enginetest;
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                    rtfix::Records({PabDef(1), PabRef(1), Text(plat::charset::Utf8ToLmbcs(text))}));
    return Saved(note);
  }
};

// The member of one document between `from` and the record's end.
std::string Member(const std::string& out, const std::string& from) {
  const std::size_t at = out.find(from);
  if (at == std::string::npos) return "(missing) " + out;
  const std::size_t end = out.find("}],\n", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST_F(IterChunkPropsTest, GroupShapesOfEveryLayout) {
  const Doc d = SaveBody();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  // Two tables and an image of 10 by 20 before them: the whole body answers GraphicWidth 10 and
  // GraphicHeight 20, each table (which holds no graphic) 0 and an empty text.
  const struct {
    const char* items;
    const char* json;
  } rows[] = {
      // Per element, object form: members Table_1 and Table_2, each an object of the sub-properties and the
      // main property.
      {"Body[Table *%GraphicWidth;$GraphicHeight;%GraphicHeight]",
       R"({"Table_1": {"GraphicHeight": "", "GraphicHeight": 0, "GraphicWidth": 0},)"
       R"("Table_2": {"GraphicHeight": "", "GraphicHeight": 0, "GraphicWidth": 0}})"},
      // Per element, array form, and the flat array of bare values.
      {"Body[Table *%GraphicWidth;$GraphicHeight]{A}",
       R"([{"GraphicHeight": "", "GraphicWidth": 0},{"GraphicHeight": "", "GraphicWidth": 0}])"},
      {"Body[Table *%GraphicWidth;$GraphicHeight]{AR}", R"(["", 0,"", 0])"},
      // Per element without sub-properties.
      {"Body[Table *%GraphicWidth]{O}", R"({"Table_1": 0,"Table_2": 0})"},
      {"Body[Table *$GraphicWidth]{A}", R"(["",""])"},
      // The single chunk (no label): one object, or an array of one object.
      {"Body[%GraphicWidth;$GraphicHeight]", R"({"GraphicHeight": "20", "GraphicWidth": 10})"},
      {"Body[%GraphicWidth;$GraphicHeight]{A}", R"([{"GraphicHeight": "20", "GraphicWidth": 10}])"},
      // Names are escaped as keys (a property that does not exist gives 0 or an empty text).
      {"Body[%GraphicWidth;$a\"b&c\\d]", R"({"a\"b&c\\d": "", "GraphicWidth": 10})"},
  };
  for (const auto& row : rows) {
    const std::string out = Stream(c, kIterJSON, "IncludeUNID='No'", row.items);
    EXPECT_EQ(Member(out, "{\"Body\":"), std::string("{\"Body\":") + row.json + "}") << row.items;
    cJSON* parsed = cJSON_Parse(out.c_str());
    EXPECT_NE(parsed, nullptr) << row.items << "\n" << out;
    cJSON_Delete(parsed);
  }
  // XML: the single chunk's element with attributes (numbers quoted too), elements per element with the
  // member element in the array form.
  const struct {
    const char* items;
    const char* xml;
  } xml_rows[] = {
      {"Body[%GraphicWidth;$GraphicHeight;%GraphicHeight]", R"(<Body><Obj GraphicHeight="20" GraphicHeight="20">10</Obj></Body>)"},
      {"Body[Table *%GraphicWidth;$GraphicHeight]{A}",
       "<Body><Table_1><GraphicHeight></GraphicHeight><GraphicWidth>0</GraphicWidth></Table_1>"
       "<Table_2><GraphicHeight></GraphicHeight><GraphicWidth>0</GraphicWidth></Table_2></Body>"},
      {"Body[Table *%GraphicWidth]{A}", "<Body><Table_1><GraphicWidth>0</GraphicWidth></Table_1>"
                                         "<Table_2><GraphicWidth>0</GraphicWidth></Table_2></Body>"},
      {"Body[Table *%GraphicWidth;$GraphicHeight]",
       "<Body><GraphicHeight></GraphicHeight><GraphicWidth>0</GraphicWidth>"
       "<GraphicHeight></GraphicHeight><GraphicWidth>0</GraphicWidth></Body>"},
      // Names become XML names.
      {"Body[Table *%9x;$a\"b&c]{A}", "<Body><Table_1><a_b_c></a_b_c><_9x>0</_9x></Table_1><Table_2>"},
      {"Body[%GraphicWidth;$a\"b&c]", R"(<Body><Obj a_b_c="">10</Obj></Body>)"},
  };
  for (const auto& row : xml_rows) {
    const std::string out = Stream(c, kIterXML, "SkipDoctype='Yes'", row.items);
    EXPECT_NE(out.find(row.xml), std::string::npos) << row.items << "\n" << out;
  }
}

TEST_F(IterChunkPropsTest, CountsSingleValuesMarkersAndBooleans) {
  const Doc d = SaveBody();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  // Count, number, text, boolean, a start marker that occurs ("20" after "2" is "0") and one that does
  // not (empty), "Convertible" as a number and as a boolean.
  EXPECT_EQ(Stream(c, kIterCSV, "",
                   "Body[#Table],Body[%GraphicWidth]=W,Body[$GraphicHeight]=H,Body[%GraphicWidth]{B}=B,"
                   "Body[$GraphicHeight>2>]=M,Body[$GraphicHeight>x>]=X,Body[%Convertible]=C,S"),
            "2,10,20,true,0,,1,x\n");
  // A text holding the separator's first character or an apostrophe, '-', '=' or '@' is quoted.
  EXPECT_EQ(Stream(c, kIterCSV, "Separator=';'", "Body[$GraphicHeight]=H,Body[%GraphicWidth]=W"), "\"20\";10\n");
  const std::string json = Stream(c, kIterJSON, "IncludeUNID='No'",
                                  "Body[#Table],Body[$GraphicHeight]=H,Body[%Convertible]{B}=C,Body[$GraphicHeight>x>]=X");
  EXPECT_NE(json.find(R"({"Body":2,"H":"20","C":true,"X":""})"), std::string::npos) << json;
  const std::string xml = Stream(c, kIterXML, "SkipDoctype='Yes'", "Body[#Table],Body[$GraphicHeight>><0<]=H");
  EXPECT_NE(xml.find("<Body>2</Body>\n<H>2</H>"), std::string::npos) << xml;
  // No element of the kind: a count of 0 and an empty group.
  EXPECT_NE(Stream(c, kIterJSON, "IncludeUNID='No'", "Body[#Section],Body[Section *%GraphicWidth]{A}=G")
                .find(R"({"Body":0,"G":[]})"),
            std::string::npos);
}

// Properties read through the chunk's property readers: the text, a graphic size, the content test, and a
// name the chunk does not know (empty, 0).
TEST_F(IterChunkPropsTest, ChunkPropertiesByName) {
  const Doc d = SaveBody();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string json = Stream(c, kIterJSON, "IncludeUNID='No'",
                                  "Body[$Text]=T,Body[%GraphicWidth]=W,Body[%ContainsSomething]=C,Body[$NoSuchName]=U,"
                                  "Body[%NoSuchName]=N");
  cJSON* root = cJSON_Parse(json.c_str());
  ASSERT_NE(root, nullptr) << json;
  const cJSON* doc =
      cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "quorvel-results"), "documents"), 0);
  ASSERT_NE(doc, nullptr) << json;
  const cJSON* text = cJSON_GetObjectItem(doc, "T");
  ASSERT_TRUE(cJSON_IsString(text)) << json;
  EXPECT_NE(std::string(text->valuestring).find("intro"), std::string::npos) << json;
  EXPECT_NE(std::string(text->valuestring).find("cell 2"), std::string::npos) << json;
  EXPECT_EQ(cJSON_GetObjectItem(doc, "W")->valuedouble, 10) << json;
  EXPECT_EQ(cJSON_GetObjectItem(doc, "C")->valuedouble, 1) << json;
  EXPECT_STREQ(cJSON_GetObjectItem(doc, "U")->valuestring, "") << json;
  EXPECT_EQ(cJSON_GetObjectItem(doc, "N")->valuedouble, 0) << json;
  cJSON_Delete(root);
}

// A property text longer than 2,048 bytes is cut there, on a character boundary.
TEST_F(IterChunkPropsTest, LongPropertyTextIsCutTo2048Bytes) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "\xC3\xA9";  // 3,000 bytes of UTF-8 (é)
  const Doc d = SaveText("a" + text);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string all = Stream(c, kIterCSV, "", "Body[$Text]=T");
  ASSERT_GT(all.size(), 2u);
  EXPECT_EQ(all.substr(0, 3), "a\xC3\xA9");
  EXPECT_LE(all.size(), 2048u + 1);  // the text and the row's line end
  EXPECT_GE(all.size(), 2046u + 1);
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(all.substr(all.size() - 3), "\xC3\xA9\n");  // no cut sequence
}

// The XML text of an element's content with its five character references resolved; a '&' that starts
// none of them gives "(bad reference)".
std::string XmlText(const std::string& escaped) {
  static const std::pair<const char*, char> kRefs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '&') {
      out += escaped[i];
      continue;
    }
    bool known = false;
    for (const auto& [ref, c] : kRefs)
      if (escaped.compare(i, std::strlen(ref), ref) == 0) {
        out += c;
        i += std::strlen(ref) - 1;
        known = true;
        break;
      }
    if (!known) return "(bad reference)";
  }
  return out;
}

// A text property cut by the length limit ({T n}) keeps whole characters and whole escapes in every
// layout: the value read back by a JSON or XML reader is a beginning of the text, never a broken escape,
// a lone backslash that swallows the closing quote, or a character cut in two.
TEST_F(IterChunkPropsTest, LengthLimitCutsWholeCharactersAndEscapes) {
  const std::string text = "a\"b\\c&d<e>f Gr\xC3\xBC\xC3\x9F" "e \xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80 end";
  const Doc d = SaveText(text);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const auto is_start = [&](const std::string& value) {
    return !value.empty() && text.compare(0, value.size(), value) == 0;
  };
  for (int limit = 3; limit <= 40; ++limit) {
    const std::string items = "Body[$Text]{T" + std::to_string(limit) + "}=T";
    const std::string json = Stream(c, kIterJSON, "IncludeUNID='No'", items.c_str());
    cJSON* root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr) << limit << "\n" << json;
    const cJSON* doc =
        cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "quorvel-results"), "documents"), 0);
    const cJSON* value = cJSON_GetObjectItem(doc, "T");
    ASSERT_TRUE(cJSON_IsString(value)) << limit << "\n" << json;
    EXPECT_TRUE(is_start(value->valuestring)) << limit << "\n" << json;
    cJSON_Delete(root);

    const std::string xml = Stream(c, kIterXML, "SkipDoctype='Yes'", items.c_str());
    const std::size_t open = xml.find("<T>"), close = xml.find("</T>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << limit << "\n" << xml;
    EXPECT_TRUE(is_start(XmlText(xml.substr(open + 3, close - open - 3)))) << limit << "\n" << xml;

    // CSV: a beginning of the text (quoted, with its quotes doubled), never a character cut in two.
    std::string csv = Stream(c, kIterCSV, "Charset='UTF-8'", items.c_str());
    ASSERT_GE(csv.size(), 3u) << limit;
    ASSERT_EQ(csv.substr(csv.size() - 2), "\"\n") << limit << "\n" << csv;
    csv = csv.substr(1, csv.size() - 3);
    for (std::size_t at = csv.find("\"\""); at != std::string::npos; at = csv.find("\"\"", at + 1)) csv.erase(at, 1);
    EXPECT_TRUE(is_start(csv)) << limit << "\n" << csv;
  }
}

TEST_F(IterChunkPropsTest, FlagPFillsDollarItemsAndWritesNothing) {
  const Doc d = SaveBody();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  // The record holds nothing for the group; the note's "$$" items hold the last element's sub-property and
  // every element's main value, and later items of the list read them.
  std::string out = Stream(c, kIterJSON, "IncludeUNID='No'",
                           "Body[Table *%GraphicWidth;%GraphicHeight]{AP},$$Body.GraphicWidth,$$Body.GraphicHeight,S");
  EXPECT_NE(out.find(R"({"$$Body_GraphicWidth":[0,0],"$$Body_GraphicHeight":0,"S":"x"})"), std::string::npos)
      << out;
  // A count with P: the number item of the format.
  out = Stream(c, kIterCSV, "", "Body[Everything#Table]{P},$$Body.Table,S");
  EXPECT_EQ(out, "2,x\n");
  // A rendering with P is kept whole for "$$Body" and not written into the record.
  out = Stream(c, kIterJSON, "IncludeUNID='No'", "Body{P},$$Body,S");
  EXPECT_EQ(out.find("\"Body\""), std::string::npos) << out;
  EXPECT_NE(out.find(R"(cell 2<\/span>)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(<\/html>","S":"x"})"), std::string::npos) << out;
  // Nothing was saved: the stored note has no "$$" item.
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[0], d.id, 0, &note), plat::NOERROR);
  EXPECT_FALSE(nsf::ItemIsPresent(note, "$$Body"));
  EXPECT_FALSE(nsf::ItemIsPresent(note, "$$Body.GraphicWidth"));
  nsf::NoteClose(note);
}

TEST_F(IterChunkPropsTest, RichTextEventHandsTheItemOverFirst) {
  const Doc d = SaveBody();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  g_seen.clear();
  c.act_on_result = SeeItem;
  const std::string out = Stream(c, kIterCSV, "RichTextEvent='Yes'", "Body[#Table],S");
  EXPECT_EQ(out, "2,x\n");
  EXPECT_EQ(g_seen.size(), 1u);
  g_seen.clear();
  Stream(c, kIterCSV, "", "Body[#Table],S");
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
}  // namespace colltest
