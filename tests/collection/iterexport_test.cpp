// The iteration export over real databases: setup options and flavours, file names and directories,
// the stream openings and record openings of every layout, the walk's skip and stop rules, CSV splits,
// the guarded steps' catch-all, and the refusals (stale handles, web runs, unquotable directories).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/webguard.h"
#include "collection/iterrun.h"
#include "collection_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "session/pool.h"
#include "support/file_text.h"
#include "support/shell.h"

namespace colltest {
namespace {

std::string g_out;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_out.append(text, length);
  return 0;
}

class IterExportTest : public CollectionTest {
 protected:
  // A stream export handed out through ActOnText.
  std::string Stream(NuvexCollection& c, std::uint16_t mode, const std::string& options, const char* items = nullptr,
                     const plat::UNIVERSALNOTEID* start = nullptr) {
    g_out.clear();
    const std::string p = options + " OutputToEvent='Yes'";
    c.SaveAsIterInternal(nullptr, nullptr, items, nullptr, mode, p.c_str(), 0, nullptr, 0, start, nullptr, Collect);
    return g_out;
  }
  // Runs the setup alone and keeps its state for inspection.
  std::unique_ptr<iterrun_info> Setup(NuvexCollection& c, std::uint16_t mode, const std::string& options,
                                      const char* file = nullptr, int to_file = 0, const char* items = nullptr,
                                      const plat::UNIVERSALNOTEID* start = nullptr) {
    options_ = options;
    auto run = std::make_unique<iterrun_info>();
    run->collection = &c;
    run->session = session_.get();
    run->mode = mode;
    run->properties = options_.c_str();
    run->to_file = to_file;
    run->item_list = items;
    run->start_unid = start;
    if (file) run->file_name = file;
    c.last_error = 0;
    status_ = IterSetup(run.get());
    return run;
  }
  std::string options_;
  std::uint16_t status_ = 0;
};

TEST_F(IterExportTest, FlavoursAndSetupOptions) {
  SaveNumbered(0, 2);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 2u);
  struct Row {
    const char* options;
    IterFlavour flavour;
    bool metadata;
  };
  const Row rows[] = {
      {"JSONFormat='cloudant'", IterFlavour::kCloudant, false},
      {"JSONFormat='domino'", IterFlavour::kDomino, true},
      {"JSONFormat='mongodb'", IterFlavour::kMongoDB, false},
      {"JSONFormat='salesforce'", IterFlavour::kSalesforce, false},
      {"JSONFormat='watson'", IterFlavour::kWatson, false},
      {"JSONFormat='zalto'", IterFlavour::kNone, false},
      {"JSONFormat='zalto' Domino='Yes'", IterFlavour::kDomino, true},
      {"JSONFormat='CloudDomino'", IterFlavour::kCloudant, false},
      {"JSONFormat='Notes'", IterFlavour::kDomino, true},
      {"JSONFormat='domino' DominoMetadata='No'", IterFlavour::kNone, false},
      {"MongoDB='yes' Watson='Yes'", IterFlavour::kMongoDB, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    auto run = Setup(c, kIterJSON, r.options);
    ASSERT_EQ(status_, 0);
    if (std::strstr(r.options, "DominoMetadata='No'")) {
      EXPECT_EQ(run->flavour, IterFlavour::kDomino);
    } else {
      EXPECT_EQ(run->flavour, r.flavour);
    }
    EXPECT_EQ(run->domino_metadata, r.metadata);
    EXPECT_EQ(run->include_unid, r.metadata);
    EXPECT_EQ(run->omit_zero_parent, r.metadata);
  }
  auto sf = Setup(c, kIterJSON, "JSONFormat='salesforce'");
  EXPECT_STREQ(sf->sfdc_item, "$SFDC");
  // A start UNID: Domino, one object; Single='No' gives an array, except for Cloudant.
  plat::UNIVERSALNOTEID start{};
  auto one = Setup(c, kIterJSON, "", nullptr, 0, nullptr, &start);
  EXPECT_EQ(one->flavour, IterFlavour::kDomino);
  EXPECT_TRUE(one->single);
  EXPECT_FALSE(Setup(c, kIterJSON, "Single='No'", nullptr, 0, nullptr, &start)->single);
  EXPECT_TRUE(Setup(c, kIterJSON, "JSONFormat='cloudant' Single='No'", nullptr, 0, nullptr, &start)->single);

  struct Sep {
    const char* options;
    const char* separator;
  };
  const Sep seps[] = {{"", ","},           {"Separator='TAB'", "\t"}, {"Separator='caret'", "^"},
                      {"Separator='||'", "||"}, {"Separator='abcdefghijklmnopqrst'", "abcdefghijk"}};
  for (const Sep& s : seps) EXPECT_STREQ(Setup(c, kIterCSV, s.options)->separator, s.separator) << s.options;
  EXPECT_STREQ(Setup(c, kIterJSON, "Separator='TAB'")->separator, ",");

  struct Event {
    const char* value;
    bool on;
    std::uint16_t piece;
  };
  const Event events[] = {{"yes", true, 0}, {"1000", true, 2048}, {"65535", true, 64382}, {"0", false, 0}};
  for (const Event& e : events) {
    auto run = Setup(c, kIterCSV, std::string("OutputToEvent='") + e.value + "'");
    EXPECT_EQ(run->output_to_event, e.on) << e.value;
    EXPECT_EQ(run->piece_size, e.piece) << e.value;
  }
  EXPECT_EQ(Setup(c, kIterCSV, "RepeatBy='Item' RepeatItems='0'", nullptr, 0, "A,B,C")->repeat_count, 1);
  EXPECT_EQ(Setup(c, kIterCSV, "RepeatBy='Item' RepeatItems='25'")->repeat_count, 20);
  EXPECT_EQ(Setup(c, kIterCSV, "RepeatBy='Item' RepeatItems='5'", nullptr, 0, "A,B,C")->repeat_count, 3);
  EXPECT_EQ(Setup(c, kIterCSV, "ISODate='9'")->iso_date, 0);
  EXPECT_EQ(Setup(c, kIterCSV, "ISODate='-1'")->iso_date, 0);
  EXPECT_EQ(Setup(c, kIterCSV, "ISODate='7'")->iso_date, 7);
  EXPECT_FALSE(Setup(c, kIterXML, "PrettyPrint='Yes'")->pretty);
  EXPECT_STREQ(Setup(c, kIterJSON, "PrettyPrint='Yes'")->indent, "\n    ");
  EXPECT_EQ(Setup(c, kIterCSV, "", nullptr, 0, "*", nullptr)->items->main_count, 0);
  // A stale status pair does not survive into the next run.
  c.extended_error = 20034;
  EXPECT_FALSE(Stream(c, kIterJSON, "").empty());
  EXPECT_EQ(c.extended_error, 0);
  EXPECT_EQ(c.entries_processed, 2u);
}

TEST_F(IterExportTest, DefinitionNoteFormatAndStaleHandle) {
  SaveNumbered(0, 1);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 1u);
  nsf::NOTEHANDLE def = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &def), plat::NOERROR);
  struct Row {
    const char* fmt;
    std::uint16_t mode;
    bool plain_lines;
  };
  const Row rows[] = {{"XML plain with", kIterXML, true},
                      {"JSON HTML", kIterJSON | kIterHtmlBody, false},
                      {"CSV plain", kIterCSV | kIterPlainBody, true},
                      {"json with HTML", kIterJSON, false}};
  for (const Row& r : rows) {
    ASSERT_EQ(nsf::ItemSetText(def, "Fmt", r.fmt), plat::NOERROR);
    auto run = Setup(c, kIterCSV, "DirectHandle=" + std::to_string(def));
    ASSERT_EQ(status_, 0) << r.fmt;
    EXPECT_EQ(run->mode, r.mode) << r.fmt;
    EXPECT_EQ(run->plain_lines, r.plain_lines) << r.fmt;
  }
  nsf::NoteClose(def);
  // The handle is closed now: refused with 1028 and a log line, nothing written.
  plat::ScopedLogCapture log;
  const std::string file = ini_.File("stale.json");
  c.SaveAsIterInternal(file.c_str(), nullptr, nullptr, nullptr, kIterJSON,
                       ("DirectHandle=" + std::to_string(def)).c_str(), 0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 1028);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(log.Contains("DirectHandle= refused: not a note open in this process"));
  // Inside a web run a handle is never taken.
  {
    WebRunScope web(session_.get());
    ASSERT_EQ(nsf::NoteCreate(db_[0], &def), plat::NOERROR);
    Stream(c, kIterJSON, "DirectHandle=" + std::to_string(def));
    EXPECT_EQ(c.last_error, 1028);
    nsf::NoteClose(def);
  }
}

TEST_F(IterExportTest, FileNamesDirectoriesAndLog) {
  SaveNumbered(0, 1);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 1u);
  // D:\out\data.old.csv: drive letters map below the data directory.
  {
    auto run = Setup(c, kIterCSV, "Logging='All'", "D:\\out\\data.old.csv", 1);
    ASSERT_EQ(status_, 0);
    EXPECT_STREQ(run->work_dir, "D:\\out\\");
    EXPECT_EQ(run->side_dir, "D:\\out\\data.old_files");
    EXPECT_EQ(run->url_dir, "data.old_files");
    EXPECT_NE(std::string(run->render_props).find("DefaultURLDirectory='data.old_files/'"), std::string::npos);
    IterRelease(run.get());
    EXPECT_TRUE(std::filesystem::is_directory(ini_.File("out/data.old_files")));
    EXPECT_TRUE(std::filesystem::exists(ini_.File("out/data.old.csv")));
    const std::string log = qvtest::Slurp(ini_.File("out/data.old.log"));
    EXPECT_EQ(log.rfind("Opened log file 'D:\\out\\data.old.log' for export to CSV at ", 0), 0u) << log;
    EXPECT_NE(log.find("\n--------------------------------------------------\n"), std::string::npos);
  }
  // A directory name with all four quote characters cannot go into the option text: refused.
  {
    const std::string dir = ini_.File("q'\"|~");
    auto run = Setup(c, kIterCSV, "", (dir + "/x.csv").c_str(), 1);
    EXPECT_EQ(status_, 1028);
    EXPECT_EQ(c.last_error, 1028);
    EXPECT_EQ(run->render_props, nullptr);
  }
  // Three of them still can: the fourth quote character is used.
  {
    const std::string dir = ini_.File("q'\"|");
    std::filesystem::create_directories(dir);
    auto run = Setup(c, kIterCSV, "", (dir + "/x.csv").c_str(), 1);
    ASSERT_EQ(status_, 0);
    EXPECT_NE(std::string(run->render_props).find("AttachmentDirectory=~" + dir + "/x_files~"), std::string::npos);
  }
  // An output name that is a directory is not opened as a file.
  {
    std::filesystem::create_directories(ini_.File("isdir.csv"));
    Setup(c, kIterCSV, "", ini_.File("isdir.csv").c_str(), 1);
    EXPECT_EQ(status_, 263);
    EXPECT_TRUE(Said("Failed to open CSV file"));
    EXPECT_TRUE(std::filesystem::is_directory(ini_.File("isdir.csv")));
  }
  // A database that cannot be opened: the open's status is the answer, never success.
  {
    NuvexCollection gone(session_.get());
    ASSERT_EQ(gone.AddByFormula("", kNames[0], "", ""), 1u);
    delete[] gone.file_paths[gone.current_slot];
    gone.file_paths[gone.current_slot] = new char[16];
    std::strcpy(gone.file_paths[gone.current_slot], "missing.nsf");
    gone.SaveAsIterInternal(ini_.File("gone.csv").c_str(), nullptr, nullptr, nullptr, kIterCSV, "", 0, nullptr, 1,
                            nullptr, nullptr, nullptr);
    EXPECT_NE(gone.last_error, 0);
    EXPECT_TRUE(Said("Error opening database for CSV file"));
  }
  // Inside a web run no file, side directory or log is made.
  {
    WebRunScope web(session_.get());
    Setup(c, kIterCSV, "Logging='All'", ini_.File("web.csv").c_str(), 1);
    EXPECT_EQ(status_, 1028);
    EXPECT_FALSE(std::filesystem::exists(ini_.File("web.csv")));
    EXPECT_FALSE(std::filesystem::exists(ini_.File("web_files")));
    EXPECT_FALSE(std::filesystem::exists(ini_.File("web.log")));
  }
  // DirectPrint= names go into header lines without line ends or quotes.
  {
    auto run = Setup(c, kIterCSV, "DirectPrint='a\"b\r\nX-Evil: 1' AddBOM='Yes'");
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(std::string(run->buffer, run->cursor),
              "Content-Type: text/csv; name=\"abX-Evil: 1\"\r\nContent-Disposition: attachment; "
              "filename=\"abX-Evil: 1\"\r\n\r\n\xEF\xBB\xBF");
  }
}

TEST_F(IterExportTest, JsonOpeningsAndRecordOpenings) {
  const auto docs = SaveNumbered(0, 2);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 2u);
  const std::string u1 = docs[0].Text(), u2 = docs[1].Text();
  // The items of each record follow its keys (all items, sorted, when no list is given).
  const std::string v1 = ",\"Category\":\"Odd\",\"Form\":\"Memo\",\"Subject\":\"Doc 00001\"}";
  const std::string v2 = ",\"Category\":\"Even\",\"Form\":\"Memo\",\"Subject\":\"Doc 00002\"}";
  EXPECT_EQ(Stream(c, kIterJSON, ""), "{\"quorvel-results\": {\n \"documents\":[{\"UNID\":\"" + u1 + "\"" + v1 +
                                          ",\n{\"UNID\":\"" + u2 + "\"" + v2 + "],\n \"Count\":2\n}}");
  EXPECT_EQ(Stream(c, kIterJSON, "PrettyPrint='Yes' ObjectName='9to5-list_A'", "Subject"),
            "{\"to5-listA\": {\n \"documents\":[{\n    \"UNID\":\"" + u1 + "\",\n    \"Subject\":\"Doc 00001\"\n},\n{\n    \"UNID\":\"" +
                u2 + "\",\n    \"Subject\":\"Doc 00002\"\n}\n],\n \"Count\":2\n}}");
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='mongodb' IncludeParentUNID='Yes'"),
            "[\n{\"_id\":\"" + u1 + "\", \"_id_parent\":\"00000000000000000000000000000000\"" + v1 + ",\n{\"_id\":\"" + u2 +
                "\", \"_id_parent\":\"00000000000000000000000000000000\"" + v2 + "]");
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='cloudant' RepeatBy='attachments'").substr(0, 16), "{ \"docs-by-attac");
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='cloudant'"),
            "{\"docs\":[{\"_id\":\"" + u1 + "\"" + v1 + ",\n{\"_id\":\"" + u2 + "\"" + v2 + "] }");
  // Cloudant ignores Single=; in single mode it still opens (and closes) its "docs" array.
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='cloudant' IncludeUNID='Yes'", nullptr, &docs[1].unid),
            "{\"docs\":[{\"_id\":\"" + u2 + "\"" + v2 + "] }");
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='watson'").substr(0, 2), "[\n");
  EXPECT_EQ(Stream(c, kIterJSON, "Single='Yes' ObjectName='one'", "Subject"), "{\"one\":{\"Subject\":\"Doc 00001\"} }");
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='salesforce' IncludeParentUNID='Yes'", "Form"),
            "[\n{\"Id\":\"\", \"NotesUNID__c\":\"" + u1 +
                "\", \"NotesParentUNID__c\":\"00000000000000000000000000000000\",\"Form\":\"Memo\"},\n{\"Id\":\"\", \"NotesUNID__c\":\"" +
                u2 + "\", \"NotesParentUNID__c\":\"00000000000000000000000000000000\",\"Form\":\"Memo\"}]");
  EXPECT_EQ(Stream(c, kIterJSON, "IncludeLink='htm' LinkURLDirectory='/files/' IncludeUNID='No'", "Form"),
            "{\"quorvel-results\": {\n \"documents\":[{\"LINKPATH\":\"\\/files\\/" + u1 +
                ".htm\",\"Form\":\"Memo\"},\n{\"LINKPATH\":\"\\/files\\/" + u2 + ".htm\",\"Form\":\"Memo\"}],\n \"Count\":2\n}}");
}

// Entries carry the note id they were found with; the export opens by it only while the note there is
// the entry's own: an id naming another note, a deleted one or none at all gives the same records.
TEST_F(IterExportTest, EntryNoteIdsAreCheckedAgainstTheirUnids) {
  SaveNumbered(0, 3);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 3u);
  std::vector<nuvex_collection*> entries;
  for (nuvex_collection* e = c.first_entry; e; e = e->next) entries.push_back(e);
  ASSERT_EQ(entries.size(), 3u);
  for (nuvex_collection* e : entries) {
    nsf::NOTEID id = 0;
    ASSERT_EQ(nsf::NoteIdFromUnid(db_[0], e->link.note, &id), plat::NOERROR);
    EXPECT_EQ(e->note_id, id);
  }
  const std::string options = "JSONFormat='domino' Single='No'";
  const std::string expected = Stream(c, kIterJSON, options, "Subject");
  ASSERT_NE(expected.find("Doc 00003"), std::string::npos) << expected;
  const std::uint32_t first_id = entries[0]->note_id;
  // Another document's id, an id no note has, and none.
  entries[0]->note_id = entries[2]->note_id;
  entries[1]->note_id = 0x7FFFFF;
  entries[2]->note_id = 0;
  EXPECT_EQ(Stream(c, kIterJSON, options, "Subject"), expected);
  // A deleted note is passed over by either road.
  entries[2]->note_id = first_id;
  ASSERT_EQ(nsf::NoteDelete(db_[0], first_id, 0), plat::NOERROR);
  entries[0]->note_id = first_id;
  const std::string without_first = Stream(c, kIterJSON, options, "Subject");
  EXPECT_EQ(without_first.find("Doc 00001"), std::string::npos) << without_first;
  EXPECT_NE(without_first.find("Doc 00003"), std::string::npos) << without_first;
}

TEST_F(IterExportTest, DominoRecordWithMetadataAndEscapedTexts) {
  const Doc parent = Save(0, {{"Form", "Main"}});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Form", "Re\"ply</x>"), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "$Readers", {"Ann", "Bob"}), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "$UpdatedBy", "CN=Ann"), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "$QuorvelBatch", "b\"1"), plat::NOERROR);
  std::vector<std::uint8_t> ref = {1, 0};
  ref.resize(18);
  std::memcpy(ref.data() + 2, &parent.unid, 16);
  ASSERT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "$REF", nsf::TYPE_NOTEREF_LIST, ref), plat::NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  Doc child;
  nsf::NoteIdGet(note, &child.id);
  nsf::NoteUnidGet(note, &child.unid);
  nsf::NoteClose(note);

  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], child.Text().c_str()));
  // The Domino flavour writes one object by default; the web filter's array form asks Single='No'.
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='domino'").rfind("{\"@unid\":\"" + child.Text() + "\"", 0), 0u);
  const std::string out = Stream(c, kIterJSON, "JSONFormat='domino' Single='No'");
  ASSERT_EQ(out.rfind("[\n{\"@unid\":\"" + child.Text() + "\"", 0), 0u) << out;
  std::size_t at = 0;
  for (const char* key : {"\"@unid\"", "\"@noteid\"", "\"@created\"", "\"@modified\"", "\"@authors\":\"CN=Ann\"",
                          "\"@readers\":\"Ann,Bob\"", "\"@batch\":\"b\\\"1\"", "\"@form\":\"Re\\\"ply<\\/x>\"",
                          "\"@parentunid\":\""}) {
    const std::size_t p = out.find(key, at);
    ASSERT_NE(p, std::string::npos) << key << " in " << out;
    at = p;
  }
  EXPECT_NE(out.find("\"@parentunid\":\"" + parent.Text() + "\""), std::string::npos);
  // With DominoMetadata='No' only what IncludeUNID= asks for.
  EXPECT_EQ(Stream(c, kIterJSON, "JSONFormat='domino' DominoMetadata='No' IncludeUNID='Yes' Single='No'"),
            "[\n{\"@unid\":\"" + child.Text() + "\",\"Form\":\"Re\\\"ply<\\/x>\"}]");
  // XML attributes are escaped.
  const std::string xml = Stream(c, kIterXML, "DominoMetadata='Yes'");
  EXPECT_NE(xml.find(" form=\"Re&quot;ply&lt;/x&gt;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(" parentunid=\"" + parent.Text() + "\""), std::string::npos) << xml;
  // A tab, line feed or carriage return in an attribute is a reference: a reader makes a raw one a blank.
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Form", "a\tb\nc\rd"), plat::NOERROR);
  const Doc odd = Saved(note);
  NuvexCollection o(session_.get());
  ASSERT_TRUE(o.AddDoc("", kNames[0], odd.Text().c_str()));
  const std::string attribute = Stream(o, kIterXML, "DominoMetadata='Yes'");
  EXPECT_NE(attribute.find(" form=\"a&#9;b&#10;c&#13;d\""), std::string::npos) << attribute;
}

// Names beyond ASCII (stored in LMBCS) reach JSON keys, group names and CSV titles as UTF-8, whether the
// item scan or an item list names them; a text-list entry that holds the list joint stays one entry.
TEST_F(IterExportTest, NamesBeyondAsciiAndJointsInEntriesComeOutWhole) {
  const std::string size = "Gr\x94\xE1" "e";     // Größe
  const std::string group = "Ma\xE1" "e";         // Maße
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, size, "x"), plat::NOERROR);
  const std::vector<std::string_view> entries = {"a];[b", "c"};
  ASSERT_EQ(nsf::ItemSetTextList(note, "Joint", entries), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string scanned = Stream(c, kIterJSON, "JSONFormat='domino' Single='Yes' JSONEscapes='Yes'");
  EXPECT_NE(scanned.find("\"Gr\xC3\xB6\xC3\x9F" "e\":\"x\""), std::string::npos) << scanned;
  EXPECT_NE(scanned.find("\"Joint\":[\"a];[b\",\"c\"]"), std::string::npos) << scanned;
  const std::string listed = size + "=" + group + "/" + size;
  const std::string grouped = Stream(c, kIterJSON, "JSONFormat='domino' Single='Yes'", listed.c_str());
  EXPECT_NE(grouped.find("\"Ma\xC3\x9F" "e\": {\"Gr\xC3\xB6\xC3\x9F" "e\":\"x\"}"), std::string::npos) << grouped;
  const std::string csv = Stream(c, kIterCSV, "FieldTitles='Yes' Charset='UTF-8'", size.c_str());
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "Gr\xC3\xB6\xC3\x9F" "e") << csv;

  // Names whose multi-byte LMBCS groups (first byte 0x14) hold a ',' ("本" is 0x14 'g' ','), first, in
  // the middle and last: the list splits between names, and each key is the whole name in UTF-8.
  const std::string names[] = {"Za\u672C1", "\u672C", "x\u672C"};
  ASSERT_EQ(nsf::NoteOpen(db_[0], doc.id, 0, &note), plat::NOERROR);
  std::string list;
  for (const std::string& name : names) {
    ASSERT_EQ(nsf::ItemSetText(note, plat::charset::Utf8ToLmbcs(name), "v" + std::to_string(name.size())),
              plat::NOERROR);
    list += (list.empty() ? "" : ",") + plat::charset::Utf8ToLmbcs(name);
  }
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);
  NuvexCollection wide(session_.get());
  ASSERT_TRUE(wide.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string keys = Stream(wide, kIterJSON, "JSONFormat='domino' Single='Yes'", list.c_str());
  for (const std::string& name : names) {
    EXPECT_NE(keys.find("\"" + name + "\":\"v" + std::to_string(name.size()) + "\""), std::string::npos)
        << name << " in " << keys;
  }
}

// XML element names made of item names beyond ASCII keep their letters whole, whatever LMBCS form holds
// them (code page bytes, the Greek group, UTF-16 groups), and turn other characters (the euro and micro
// signs) into one '_' each, both for every item of a note and for listed items with identifiers, and in an
// output set other than UTF-8 the letters that set cannot hold become '_' as well. Python's
// XML parser and xmllint both read the result, and the names are the expected ones.
TEST_F(IterExportTest, XmlElementNamesKeepLettersBeyondAscii) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  for (const char* name : {"Gr\u00f6\u00dfe", "\u65e5\u672c", "\u03a9mega", "x\u20acy", "\u00b5", "2nd"})
    ASSERT_EQ(nsf::ItemSetText(note, plat::charset::Utf8ToLmbcs(name), "v"), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string file = (std::filesystem::temp_directory_path() / ("xmlnames-" + doc.Text() + ".xml")).string();
  const auto names = [&](const std::string& xml) {
    std::ofstream(file, std::ios::binary) << xml;
    int status = -1;
    const std::string lint = qvtest::Shell("xmllint --noout '" + file + "'", &status);
    EXPECT_EQ(status, 0) << lint << xml;
    return qvtest::Shell("python3 -c \"import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
                         "print(','.join(sorted(e.tagName for e in d.getElementsByTagName('document')[0].childNodes "
                         "if e.nodeType == 1)))\" '" + file + "'");
  };
  EXPECT_EQ(names(Stream(c, kIterXML, "")), "Gr\u00f6\u00dfe,_,_2nd,x_y,\u03a9mega,\u65e5\u672c\n");
  // In an output set that cannot hold a letter, that letter becomes '_' rather than a '?'.
  EXPECT_EQ(names(Stream(c, kIterXML, "Charset='iso-8859-1'")), "Gr\u00f6\u00dfe,_,_2nd,__,_mega,x_y\n");
  const std::string listed =
      plat::charset::Utf8ToLmbcs("Gr\u00f6\u00dfe=Ma\u00dfe,\u65e5\u672c=\u03a9x,x\u20acy=\u00b5Title,2nd=xmlA");
  EXPECT_EQ(names(Stream(c, kIterXML, "", listed.c_str())), "MTitle,Ma\u00dfe,MmlA,\u03a9x\n");
  std::filesystem::remove(file);
}

// CSV in the stored character set: the later bytes of a multi-byte LMBCS group are part of the character,
// not CSV syntax ("丢" holds a '"' byte, "丬" a ',' byte, "一" a NUL byte); only the value's own quote is
// doubled, and python's csv module reads the value back whole once the text is put into UTF-8.
TEST_F(IterExportTest, CsvInTheStoredSetLeavesMultiByteCharactersWhole) {
  const std::string value = "a\u4e22b\u4e2cc\u4e00d\"e";
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", plat::charset::Utf8ToLmbcs(value)), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const std::string csv = plat::charset::LmbcsToUtf8(Stream(c, kIterCSV, "", "S,S"));
  EXPECT_EQ(csv, "\"a\u4e22b\u4e2cc\u4e00d\"\"e\",\"a\u4e22b\u4e2cc\u4e00d\"\"e\"\n");
  const std::string file = (std::filesystem::temp_directory_path() / ("stored-" + doc.Text() + ".csv")).string();
  std::ofstream(file, std::ios::binary) << csv;
  EXPECT_EQ(qvtest::Shell("python3 -c \"import csv, sys; print(csv.reader(open(sys.argv[1], encoding='utf-8', "
                          "newline='')).__next__() == [sys.argv[2]] * 2)\" '" + file + "' '" + value + "'"),
            "True\n");
  std::filesystem::remove(file);
  // Read by characters, the row must stay whole too. A lead byte whose next byte cannot follow it makes
  // no character: it is written as the replacement character, and the quote after it is the value's
  // own. A lead byte cut off by the end of the value would take the closing quote or the separator into
  // a character; a double quote written in the long form is doubled like the plain one.
  const std::string fffd = "\x14\xff\xfd";
  const struct {
    std::string stored, csv;
  } cases[] = {
      {"a\x04\"b", "\"a" + fffd + "\"\"b\""},
      {"a,b\x14", "\"a,b" + fffd + "\""},
      {"ab\x10", "ab" + fffd},
      {"a" + fffd + "b", "a" + fffd + "b"},
      {std::string("a\x14\x00\"b", 5), std::string("\"a\x14\x00\"\x14\x00\"b\"", 10)},
  };
  for (const auto& k : cases) {
    nsf::NOTEHANDLE damaged = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[0], &damaged), plat::NOERROR);
    ASSERT_EQ(nsf::ItemSetText(damaged, "S", k.stored), plat::NOERROR);
    const Doc bad = Saved(damaged);
    NuvexCollection d(session_.get());
    ASSERT_TRUE(d.AddDoc("", kNames[0], bad.Text().c_str()));
    const std::string row = Stream(d, kIterCSV, "", "S,S");
    EXPECT_EQ(row, k.csv + "," + k.csv + "\n") << k.stored;
    const std::string out = (std::filesystem::temp_directory_path() / ("damaged-" + bad.Text() + ".csv")).string();
    std::ofstream(out, std::ios::binary) << plat::charset::LmbcsToUtf8(row);
    EXPECT_EQ(qvtest::Shell("python3 -c \"import csv, sys; r = list(csv.reader(open(sys.argv[1], encoding='utf-8', "
                            "newline=''))); print(len(r), len(r[0]), r[0][0] == r[0][1])\" '" + out + "'"),
              "1 2 True\n")
        << k.stored;
    std::filesystem::remove(out);
  }
}

// Formula results beyond ASCII come out once translated, in every output set: the evaluation already
// puts them in the run's output character set, so they are not read as note text a second time.
TEST_F(IterExportTest, FormulaResultsBeyondAsciiAreTranslatedOnce) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", plat::charset::Utf8ToLmbcs("\u00e9t\u00e9 \u4e00")), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const char* items = "@UpperCase(S)=U";
  const struct {
    std::uint16_t kind;
    const char* options;
    std::string expected;
  } rows[] = {
      {kIterJSON, "Single='Yes'", "\"U\":\"\u00c9T\u00c9 \u4e00\""},
      {kIterXML, "Single='Yes'", "<U>\u00c9T\u00c9 \u4e00</U>"},
      {kIterCSV, "Charset='UTF-8'", "\u00c9T\u00c9 \u4e00"},
      {kIterCSV, "Charset='ISO-8859-1'", "\xC9T\xC9 ?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const std::string out = Stream(c, row.kind, row.options, items);
    EXPECT_NE(out.find(row.expected), std::string::npos) << out;
  }
}

// A character set that cannot carry what the export writes in ASCII (separators, quotes, markup) is
// refused with its own status and nothing is written: UTF-16 would lose every NUL byte of its text,
// EBCDIC would mix with ASCII separators, and BASE64 is no character set. Sets that keep ASCII are used.
TEST_F(IterExportTest, CharsetThatCannotCarryTheExportIsRefused) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "S", plat::charset::Utf8ToLmbcs("caf\u00e9")), plat::NOERROR);
  const Doc doc = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
  const struct {
    std::uint16_t kind;
    const char* charset;
    std::uint16_t status;
    std::string expected;  // in the stream when it is written
  } rows[] = {
      {kIterCSV, "UNICODE", plat::ERR_CHARSET_UNKNOWN, ""},
      {kIterCSV, "IBMCP37", plat::ERR_CHARSET_UNKNOWN, ""},
      {kIterXML, "BASE64", plat::ERR_CHARSET_UNKNOWN, ""},
      {kIterXML, "UNICODE", plat::ERR_CHARSET_UNKNOWN, ""},
      {kIterCSV, "ISO-8859-1", 0, "caf\xE9"},
      {kIterXML, "ISO-8859-1", 0, "<S>caf\xE9</S>"},
      {kIterCSV, "UTF-7", 0, "caf+AOk-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.charset) + (row.kind == kIterCSV ? " CSV" : " XML"));
    const std::string options = std::string("Charset='") + row.charset + "'";
    c.last_error = 0;
    const std::string out = Stream(c, row.kind, options, "S");
    EXPECT_EQ(c.last_error, row.status);
    if (row.status) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(row.expected), std::string::npos) << out;
    }
  }
}

// The reserved items of the record opening read as the note store gives them as text, whatever their
// kind: lists joined (or their first entry), numbers formatted, texts cut to the key's length, the
// platform's character set put into UTF-8.
TEST_F(IterExportTest, DominoRecordReadsReservedItemsOfEveryKind) {
  struct Row {
    const char* item;
    std::vector<std::string> texts;  // one: a text; several: a text list; none: the number 42.5
    const char* expected;            // the member as written
  };
  const std::string lmbcs_e_acute = "caf\x82";  // LMBCS group 1: 'é'
  const Row rows[] = {
      {"$UpdatedBy", {"CN=A/O=B", "CN=C"}, "\"@authors\":\"CN=A\\/O=B,CN=C\""},
      {"$UpdatedBy", {}, "\"@authors\":\"42.5\""},
      {"$UpdatedBy", {std::string(3000, 'a')}, nullptr},  // cut to 2,048 bytes
      {"$Readers", {"R1", "R2", "R3"}, "\"@readers\":\"R1,R2,R3\""},
      {"$QuorvelBatch", {"0123456789abcdefXYZ"}, "\"@batch\":\"0123456789abcdef\""},
      {"$QuorvelBatch", {"0123456789abcdefXYZ", "second"}, "\"@batch\":\"0123456789abcdef\""},
      {"Form", {"Memo", "Reply"}, "\"@form\":\"Memo\""},
      {"Form", {}, "\"@form\":\"42.5\""},
      {"Form", {lmbcs_e_acute}, "\"@form\":\"caf\xC3\xA9\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.item) + " " + std::to_string(row.texts.size()));
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    if (row.texts.empty()) {
      ASSERT_EQ(nsf::ItemSetNumber(note, row.item, 42.5), plat::NOERROR);
    } else if (row.texts.size() == 1) {
      ASSERT_EQ(nsf::ItemSetText(note, row.item, row.texts[0]), plat::NOERROR);
    } else {
      ASSERT_EQ(nsf::ItemSetTextList(note, row.item, std::vector<std::string_view>(row.texts.begin(), row.texts.end())),
                plat::NOERROR);
    }
    const Doc doc = Saved(note);
    NuvexCollection c(session_.get());
    ASSERT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
    const std::string out = Stream(c, kIterJSON, "JSONFormat='domino' Single='No'");
    const std::string member = row.expected ? row.expected : "\"@authors\":\"" + std::string(2048, 'a') + "\"";
    EXPECT_NE(out.find(member), std::string::npos) << out;
  }
}

TEST_F(IterExportTest, XmlAndRssOpenings) {
  const auto docs = SaveNumbered(0, 1);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 1u);
  const std::string items = "<Category>Odd</Category>\n<Form>Memo</Form>\n<Subject>Doc 00001</Subject>\n</document>\n";
  EXPECT_EQ(Stream(c, kIterXML, "ObjectArgs='a=\"1\"' GroupExtra='<g/>' DocExtra='<d/>'"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quorvel-results a=\"1\">\n<documents>\n<g/><document>\n<d/>" + items +
                "</documents>\n</quorvel-results>\n");
  // A document without files writes no record of the attachment kind.
  EXPECT_EQ(Stream(c, kIterXML, "SkipDoctype='Yes' RepeatBy='attachments' IncludeUNID='Yes'"),
            "<quorvel-results>\n<attachments>\n</attachments>\n</quorvel-results>\n");
  EXPECT_EQ(Stream(c, kIterXML, "SkipDoctype='Yes' RepeatBy='attachments' IncludeUNID='Yes' IncludeNoAttachments='Yes'", "Form"),
            "<quorvel-results>\n<attachments>\n<document unid=\"" + docs[0].Text() +
                "\">\n<attname>-NoAttachments-</attname><attpos>0</attpos><attcount>0</attcount>\n<Form>Memo</Form>\n"
                "</document>\n</attachments>\n</quorvel-results>\n");
  const std::string rss = Stream(c, kIterXML, "XMLFormat='RSS' PermalinkBase='http://x/?a=1&b=2' IncludeUNID='Yes'");
  EXPECT_EQ(rss.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss xmlns:content=\"http://purl.org/rss/1.0/modules/"
                      "content/\" version=\"2.0\">\n<channel>\n<pubDate>",
                      0),
            0u)
      << rss;
  EXPECT_NE(rss.find("<generator>"), std::string::npos);
  EXPECT_NE(rss.find("<item>\n<guid isPermaLink=\"false\">http://x/?a=1&amp;b=2" + docs[0].Text() + "</guid>\n"),
            std::string::npos)
      << rss;
  EXPECT_EQ(Stream(c, kIterXML, "XMLFormat='RSS' ObjectName='feed' SkipDoctype='Yes'"),
            "<feed>\n<documents>\n<document>\n" + items + "</documents>\n</feed>\n");
}

TEST_F(IterExportTest, CsvHeaderSplitsAndResume) {
  const auto docs = SaveNumbered(0, 250);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 250u);
  const std::string rows = Stream(c, kIterCSV, "FieldTitles='Yes' IncludeUNID='Yes' Separator=';'", "Subject,Body");
  EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "UNID;Subject;Body\n");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 251);
  // Resumed: no header, the rows after the resume point.
  const std::string resumed = Stream(c, kIterCSV, "FieldTitles='Yes' IncludeUNID='Yes' ResumeAfterUNID='" +
                                                      docs[3].Text() + "'", "Subject,Body");
  EXPECT_EQ(resumed.find("UNID"), std::string::npos);
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), '\n'), 246);
  // Documents without files write no rows of the attachment kind.
  EXPECT_EQ(Stream(c, kIterCSV,
                   "FieldTitles='Yes' RepeatBy='attachments' IncludeRepeatInfo='Yes' IncludeHash='Yes'",
                   "Subject,Body[Table 1]"),
            "ATTNAME,ATTPOS,ATTCOUNT,MD5HASH,UNID,Subject\n");
  // Resume after the last entry, and after an unknown UNID: nothing is exported.
  Stream(c, kIterJSON, "ResumeAfterUNID='" + docs.back().Text() + "'");
  EXPECT_EQ(c.entries_processed, 0u);
  Stream(c, kIterJSON, "ResumeAfterUNID='0123456789ABCDEF0123456789ABCDEF'");
  EXPECT_EQ(c.entries_processed, 0u);
  Stream(c, kIterJSON, "ResumeAfterUNID='" + docs[247].Text() + "'");
  EXPECT_EQ(c.entries_processed, 2u);

  // The host is asked every 100 documents whether to stop; a yes ends the walk normally.
  int asked = 0;
  plat::SetUserBreakCheck([&asked] { return ++asked == 2; });
  Stream(c, kIterJSON, "");
  plat::SetUserBreakCheck(nullptr);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(c.entries_processed, 199u);
  EXPECT_EQ(c.last_error, 0);

  // 250 documents, 100 per file: export.csv, export2.csv, export3.csv, each with the header.
  const std::string file = ini_.File("split/export.csv");
  std::filesystem::create_directories(ini_.File("split"));
  c.SaveAsIterInternal(file.c_str(), nullptr, "Subject", nullptr, kIterCSV, "MaxRowsPerFile='100' FieldTitles='Yes'",
                       0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  EXPECT_EQ(c.entries_processed, 250u);
  int first = 1;
  for (const char* name : {"export.csv", "export2.csv", "export3.csv"}) {
    const std::string text = qvtest::Slurp(ini_.File(std::string("split/") + name));
    char row[32];
    std::snprintf(row, sizeof row, "Subject\nDoc %05d\n", first);
    EXPECT_EQ(text.rfind(row, 0), 0u) << name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), first == 201 ? 51 : 101) << name;
    first += 100;
  }
  EXPECT_FALSE(std::filesystem::exists(ini_.File("split/export4.csv")));
  // A name without '.' fails at the first split.
  const std::string bare = ini_.File("split/bare");
  c.SaveAsIterInternal(bare.c_str(), nullptr, "Subject", nullptr, kIterCSV, "MaxRowsPerFile='100'", 0, nullptr, 1,
                       nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 263);
  EXPECT_TRUE(Said("Problem opeing CSV file '" + bare + "'"));
}

TEST_F(IterExportTest, NoDocumentsBufferLimitAndSingle) {
  SaveNumbered(0, 3, "Memo");
  SubjectView(0, "Memos");
  // A form restriction that no document meets: 546, and a file with the opening and closing only.
  NuvexCollection c(session_.get());
  c.AddByView("", kNames[0], "Memos", "", "LateBinding='Yes' RestrictToForm='Nope'");
  ASSERT_NE(c.first_entry, nullptr);
  const std::string file = ini_.File("none.json");
  c.SaveAsIterInternal(file.c_str(), nullptr, nullptr, nullptr, kIterJSON, "", 0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 546);
  EXPECT_TRUE(Said("No documents found to add to JSON file '" + file + "'"));
  // The file still holds the layout's opening and closing.
  EXPECT_EQ(qvtest::Slurp(file), "{\"quorvel-results\": {\n \"documents\":[],\n \"Count\":0\n}}");

  // The buffer limit: no document starts with more than 61,310 bytes in use.
  SaveNumbered(1, 400);
  NuvexCollection big(session_.get());
  ASSERT_EQ(big.AddByFormula("", kNames[1], "", ""), 400u);
  std::vector<char> buffer(kIterBufferSize);
  const std::string dir(120, 'd');
  const std::string options = "IncludeLink='htm' LinkURLDirectory='" + dir + "'";
  big.SaveAsIterInternal(nullptr, nullptr, nullptr, nullptr, kIterJSON, options.c_str(), 0, buffer.data(), 0, nullptr,
                         nullptr, nullptr);
  const std::size_t used = std::strlen(buffer.data());
  EXPECT_GT(used, kIterBufferLimit);
  EXPECT_LT(big.entries_processed, 400u);
  EXPECT_EQ(big.extended_error, 0);
  EXPECT_TRUE(Said("ZALTO: Collection output buffer size cutoff - additional documents skipped"));
  // Each record is the same length: the walk stopped at the first document started beyond the limit.
  const std::size_t record = std::string(",\n{\"UNID\":\"0123456789ABCDEF0123456789ABCDEF\", \"LINKPATH\":\"" + dir +
                                         "0123456789ABCDEF0123456789ABCDEF.htm\"")
                                 .size();
  EXPECT_LE(used - record, kIterBufferLimit);
  big.SaveAsIterInternal(nullptr, nullptr, nullptr, nullptr, kIterJSON, (options + " RaiseErrorOnBufferLimit='Yes'").c_str(),
                         0, buffer.data(), 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(big.extended_error, 20035);

  // Single mode exports only the first entry; a start UNID picks its entry wherever it stands.
  Stream(big, kIterJSON, "Single='Yes'");
  EXPECT_EQ(big.entries_processed, 1u);
  NuvexCollection few(session_.get());
  const auto docs = SaveNumbered(2, 3);
  ASSERT_EQ(few.AddByFormula("", kNames[2], "", ""), 3u);
  const std::string one = Stream(few, kIterJSON, "", nullptr, &docs[2].unid);
  EXPECT_EQ(one.rfind("{\"@unid\":\"" + docs[2].Text() + "\", \"@noteid\":", 0), 0u) << one;
  EXPECT_EQ(few.entries_processed, 1u);
  // Excluded documents are skipped.
  Stream(few, kIterJSON, "ExcludeUNIDs='" + docs[0].Text() + ",bad," + docs[2].Text() + "'");
  EXPECT_EQ(few.entries_processed, 1u);
}

TEST_F(IterExportTest, GuardedStepsWriteTheirLinesAndTheExportGoesOn) {
  SaveNumbered(0, 1);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 1u);
  auto run = Setup(c, kIterCSV, "Logging='All'", ini_.File("guard.csv").c_str(), 1);
  ASSERT_EQ(status_, 0);
  std::strcpy(run->unid_text, "0123456789ABCDEF0123456789ABCDEF");
  struct Row {
    IterGuard place;
    const char* server;
    const char* status;
    const char* log;
  };
  const Row rows[] = {
      {IterGuard::kRepeatChunks, "Catastrophic error while repeating chunks inside Body field.  [Line 1] UNID: ",
       "Catastrophic error while repeating chunks inside Body field.  [Line 1] UNID: ",
       "Catastrophic error while repeating chunks inside Body field\n"},
      {IterGuard::kFieldToFile, "Catastrophic error while exporting Body field to HTML.  [Line 2] UNID: ",
       "Catastrophic error while exporting Body field to HTML.  [Line 2] UNID: ",
       "Catastrophic error exporting Body field to HTML\n"},
      {IterGuard::kFieldValue, "Catastrophic error while generating HTML for Body field. Operation aborted. [Line 3]",
       "Catastrophic error while generating HTML for  Body field. UNID: ",
       "Catastrophic error while generating HTML for Body field at 3\n"},
  };
  for (const Row& r : rows) {
    plat::ScopedLogCapture log;
    c.export_state = 0;
    bool after = false;
    const bool ok = IterGuarded(run.get(), r.place, "Body", [] { throw std::runtime_error("boom"); });
    after = true;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(after);
    EXPECT_EQ(c.export_state, 42u);
    EXPECT_TRUE(log.Contains(r.server)) << r.server;
    EXPECT_TRUE(log.Contains("[INF]UNID: 0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_TRUE(Said(r.status));
  }
  EXPECT_TRUE(IterGuarded(run.get(), IterGuard::kFieldValue, "Body", [] {}));
  IterRelease(run.get());
  const std::string text = qvtest::Slurp(ini_.File("guard.log"));
  for (const Row& r : rows) EXPECT_NE(text.find(r.log), std::string::npos) << text;
}

}  // namespace
}  // namespace colltest

namespace colltest {
namespace {

TEST_F(IterExportTest, UniqueIdsProgressAndResponses) {
  nsf::DbBatchBegin(db_[0]);
  std::vector<Doc> docs;
  for (const char* subject : {"x/y", "a/b\\c", "dir\\", "..", "C:", "plain"})
    docs.push_back(Save(0, {{"Form", "Memo"}, {"Subject", subject}}));
  nsf::DbBatchCommit(db_[0]);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 6u);
  const std::string file = ini_.File("ids.json");
  c.SaveAsIterInternal(file.c_str(), nullptr, nullptr, nullptr, kIterJSON,
                       "UniqueIDFormula='Subject' Logging='All' ReportInterval='4'", 0, nullptr, 1, nullptr, nullptr,
                       nullptr);
  ASSERT_EQ(c.last_error, 0);
  const std::string log = qvtest::Slurp(ini_.File("ids.log"));
  const char* names[] = {"y", "c", nullptr, nullptr, nullptr, "plain"};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string line = names[i] ? docs[i].Text() + ": About to process as '" + names[i] + "'\n"
                                      : docs[i].Text() + ": About to process\n";
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // Progress after documents 4 and 6 (the last).
  EXPECT_TRUE(Said("4 of 6 written to JSON after "));
  EXPECT_TRUE(Said("6 of 6 written to JSON after "));
  EXPECT_FALSE(Said("5 of 6 written"));
  // The census (all items) reports once when the interval divides the entries it walked.
  messages_.clear();
  Stream(c, kIterJSON, "ReportInterval='3'");
  EXPECT_TRUE(Said("6 of 6 documents, 6 checked, 0 rows written."));
  // The file holds the stream opening and the records.
  EXPECT_EQ(qvtest::Slurp(file).rfind("{\"quorvel-results\": {\n \"documents\":[{\"UNID\":\"" + docs[0].Text(), 0), 0u);
}

TEST_F(IterExportTest, OnlyTheFirstThousandResponsesAreConsidered) {
  const Doc parent = Save(0, {{"Form", "Main"}});
  nsf::DbBatchBegin(db_[0]);
  for (int i = 1; i <= 1500; ++i) Save(0, {{"Form", i == 1200 ? "Reply" : i == 1400 ? "Answer" : "Other"}}, &parent);
  nsf::DbBatchCommit(db_[0]);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], parent.Text().c_str()));
  struct Row {
    const char* form;
    bool found;
  };
  for (const Row& r : {Row{"Reply,Answer", false}, Row{"Oth", false}, Row{"Other", true}, Row{"", true}}) {
    auto run = Setup(c, kIterJSON, std::string("IncludeRelated='Responses' RestrictRelatedToForm='") + r.form + "'");
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(run->include_responses);
    ASSERT_EQ(nsf::NoteOpenByUnid(db_[0], parent.unid, 0, &run->note), plat::NOERROR);
    IterFindRelatedResponse(run.get());
    EXPECT_EQ(run->related != 0, r.found) << r.form;
    if (r.found) {
      EXPECT_LE(run->responses_left, 1000);
    }
  }
}

}  // namespace
}  // namespace colltest
