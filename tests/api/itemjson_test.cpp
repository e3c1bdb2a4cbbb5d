// Items from JSON members: the item rules of SetItemFromJSON and UpdateItemFromJSON as tables of JSON
// members against the items the note store then holds, formula results as values and as text, whole
// long texts and the refusal of values that do not fit, and request formulas that may not write
// NOTES.INI.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "api/itemjson.h"
#include "platform/formula/value.h"
#include "platform/nsf/item.h"
#include "platform/nsf/values.h"
#include "platform/time/timedate.h"
#include "support/nsf_tool.h"

namespace qvtest {
namespace {

namespace nsf = plat::nsf;

// A formula whose text result is 81,920 bytes.
constexpr char kLongResult[] = "s := \"0123456789\"; @For(n := 1; n <= 13; n := n + 1; s := s + s); s";
constexpr char kLongResultJson[] =
    R"({"Subject": {"@evaluate": "s := \"0123456789\"; @For(n := 1; n <= 13; n := n + 1; s := s + s); s"}})";

// What the note store holds for one item name.
struct Stored {
  bool present = false;
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::vector<std::string> entries;  // text and text-list entries
  std::vector<double> numbers;       // number and number-list entries
  std::uint32_t length = 0;          // value bytes without the type word
  plat::TIMEDATE time{};
};

class ItemJsonTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "Old"}, {"D", "keep"}});
    ASSERT_EQ(database_->OpenNote(unid), 0);
    note_ = database_->CurrentNoteHandle();
    ASSERT_NE(note_, 0u);
    ASSERT_EQ(nsf::ItemSetNumber(note_, "Count", 5), plat::NOERROR);
  }
  void TearDown() override {
    for (cJSON* tree : trees_) cJSON_Delete(tree);
    ApiTest::TearDown();
  }

  // The first member of the JSON object text (kept until the test ends).
  const cJSON* Member(const std::string& object) {
    cJSON* tree = cJSON_Parse(object.c_str());
    EXPECT_NE(tree, nullptr) << object;
    trees_.push_back(tree);
    return tree ? tree->child : nullptr;
  }
  std::uint16_t Set(const std::string& object, std::int32_t* changed = nullptr) {
    std::int32_t dummy = 0;
    return SetItemFromJSON(database_.get(), Member(object), nullptr, changed ? changed : &dummy);
  }
  std::uint16_t Update(const std::string& object, int allow_new = 1, std::int32_t* changed = nullptr) {
    std::int32_t dummy = 0;
    return UpdateItemFromJSON(session_.get(), note_, Member(object), allow_new, changed ? changed : &dummy);
  }

  Stored Read(const std::string& name) const {
    Stored s;
    nsf::ItemRef ref;
    if (nsf::ItemFind(note_, name, &ref) != plat::NOERROR) return s;
    s.present = true;
    s.type = ref.type;
    s.flags = ref.flags;
    std::span<const std::uint8_t> value;
    EXPECT_EQ(nsf::ItemValue(note_, ref.id, &value), plat::NOERROR);
    const auto data = value.subspan(2);
    s.length = static_cast<std::uint32_t>(data.size());
    std::vector<std::string_view> texts;
    if (nsf::ValueTextEntries(ref.type, data, &texts))
      for (std::string_view t : texts) s.entries.emplace_back(t);
    if (ref.type == nsf::TYPE_NUMBER && data.size() == 8) s.numbers.push_back(nsf::LoadRaw<double>(data, 0));
    if (ref.type == nsf::TYPE_NUMBER_RANGE && data.size() >= 4)
      for (std::size_t i = 0; i < nsf::LoadLE16(data, 0); ++i) s.numbers.push_back(nsf::LoadRaw<double>(data, 4 + 8 * i));
    if (ref.type == nsf::TYPE_TIME && data.size() == 8) s.time = nsf::LoadRaw<plat::TIMEDATE>(data, 0);
    return s;
  }
  std::size_t ItemCount() const {
    std::size_t n = 0;
    nsf::ItemScan(note_, [&](const nsf::ItemView&) {
      ++n;
      return plat::NOERROR;
    });
    return n;
  }

  nsf::NOTEHANDLE note_ = 0;
  std::vector<cJSON*> trees_;
};

using Texts = std::vector<std::string>;
using Numbers = std::vector<double>;

// ---- SetItemFromJSON ----

TEST_F(ItemJsonTest, SetWritesEachFormOfTheDocumentFormat) {
  constexpr std::uint16_t S = nsf::ITEM_SUMMARY;
  struct Row {
    const char* json;
    const char* item;
    std::uint16_t type;
    std::uint16_t flags;
    Texts entries;
    Numbers numbers;
  };
  const Row rows[] = {
      {R"({"@Subject": "Hi"})", "Subject", nsf::TYPE_TEXT, S, {"Hi"}, {}},
      {R"({"N": 2.5})", "N", nsf::TYPE_NUMBER, S, {}, {2.5}},
      {R"({"B": true})", "B", nsf::TYPE_TEXT, S, {"true"}, {}},
      {R"({"Nums": [1, 2, 3]})", "Nums", nsf::TYPE_NUMBER_RANGE, S, {}, {1, 2, 3}},
      // The existing type wins without a type word: digits for a number item write a number.
      {R"({"Count": "12"})", "Count", nsf::TYPE_NUMBER, S, {}, {12}},
      {R"({"Count": ["3", "4"]})", "Count", nsf::TYPE_NUMBER_RANGE, S, {}, {3, 4}},
      {R"({"L": ["s", "1"]})", "L", nsf::TYPE_TEXT_LIST, S, {"s", "1"}, {}},
      // A list of several kinds: its first entry decides; a text list takes every scalar in its text form
      // (null an empty entry), a number list numbers, booleans and number texts.
      {R"({"M": ["s", 1, true, null]})", "M", nsf::TYPE_TEXT_LIST, S, {"s", "1", "true", ""}, {}},
      {R"({"M2": [false, "x"]})", "M2", nsf::TYPE_TEXT_LIST, S, {"false", "x"}, {}},
      {R"({"M3": [1, "2", true]})", "M3", nsf::TYPE_NUMBER_RANGE, S, {}, {1, 2, 1}},
      {R"({"R": {"type": "readers", "content": ["CN=A/O=X", "CN=B/O=X"]}})", "R", nsf::TYPE_TEXT_LIST,
       S | nsf::ITEM_READERS, {"CN=A/O=X", "CN=B/O=X"}, {}},
      {R"({"A": {"type": "Authors", "content": "CN=A/O=X"}})", "A", nsf::TYPE_TEXT, S | nsf::ITEM_AUTHORS,
       {"CN=A/O=X"}, {}},
      {R"({"Nm": {"type": "names", "content": ["x"], "summary": false}})", "Nm", nsf::TYPE_TEXT_LIST, nsf::ITEM_NAMES,
       {"x"}, {}},
      // Name flags only stay on text items.
      {R"({"P": {"type": "number", "content": 5, "readers": true}})", "P", nsf::TYPE_NUMBER, S, {}, {5}},
      {R"({"Q": {"type": "boolean", "content": true}})", "Q", nsf::TYPE_NUMBER, S, {}, {1}},
      // A number written as text keeps every digit it needs to read back as itself.
      {R"({"T": {"type": "text", "content": 1234567}})", "T", nsf::TYPE_TEXT, S, {"1.234567e+06"}, {}},
      {R"({"T2": {"type": "text", "content": [1.23456789, 0.1]}})", "T2", nsf::TYPE_TEXT_LIST, S,
       {"1.23456789", "0.1"}, {}},
      {R"({"U": {"type": "string", "content": [1, "b"]}})", "U", nsf::TYPE_TEXT_LIST, S, {"1", "b"}, {}},
      {R"({"F": {"@evaluate": "1+2"}})", "F", nsf::TYPE_NUMBER, S, {}, {3}},
      {R"({"G": {"type": "text", "content": {"@evaluate": "\"a\" : \"b\""}}})", "G", nsf::TYPE_TEXT_LIST, S,
       {"a", "b"}, {}},
      {R"({"H": "caf\u00e9"})", "H", nsf::TYPE_TEXT, S, {"caf\x82"}, {}},  // LMBCS: code page 850
      // A formula's literals are read as the note stores text, like the plain string above.
      {R"({"E": {"@evaluate": "\"caf\u00e9\""}})", "E", nsf::TYPE_TEXT, S, {"caf\x82"}, {}},
      {R"j({"Len": {"@evaluate": "@Length(\"\u00e9\u20ac\u4e2d\")"}})j", "Len", nsf::TYPE_NUMBER, S, {}, {3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    std::int32_t changed = 0;
    ASSERT_EQ(Set(r.json, &changed), 0);
    EXPECT_EQ(changed, 1);
    const Stored s = Read(r.item);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.type, r.type);
    EXPECT_EQ(s.flags, r.flags);
    EXPECT_EQ(s.entries, r.entries);
    EXPECT_EQ(s.numbers, r.numbers);
  }
  // An object of a form the reader does not know has no value to store, and a value that would be
  // stored as another (a number list entry that is no number, a list entry that is an object or a list,
  // an unknown type word, a number from a text that is none, a date out of range): refused, nothing
  // written.
  for (const char* json : {R"({"W": {"colour": "red"}})", R"({"W": {"@time": "2026-01-01"}})",
                           R"({"W": {"type": "text", "content": {"x": 1}}})", R"({"W": {"type": "number"}})",
                           R"({"W": [1, "x"]})", R"({"W": [1, null]})", R"({"W": ["s", {"k": 1}]})",
                           R"({"W": ["s", ["t"]]})", R"({"W": [null, 1, "1", {}]})",
                           R"({"W": {"type": "gadget", "content": 7}})", R"({"W": {"type": "number", "content": "7x"}})",
                           R"({"W": {"type": "datetime", "content": "2026-04-31T10:00:00Z"}})"}) {
    SCOPED_TRACE(json);
    std::int32_t changed = 0;
    EXPECT_EQ(Set(json, &changed), 257);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(Read("W").present);
  }
}

TEST_F(ItemJsonTest, SetLeavesTheNoteAloneWhereNothingIsWritten) {
  const std::size_t items = ItemCount();
  struct Row {
    const char* json;
    std::uint16_t status;
  };
  const Row rows[] = {
      {R"({"form": "Other"})", 0},
      {R"({"@Form": "Other"})", 0},
      {R"({"Empty": []})", 0},
      {R"({"D": {"type": "datetime", "content": "later"}})", 257},
      {R"({"D": {"type": "date", "content": ["2026-03-04"]}})", 257},
      {R"({"D": {"type": "time", "content": 5}})", 257},
      // The cleaner reports an unknown element as an error: the import writes nothing, and neither the
      // blank field it started from nor a part-written item stays behind.
      {R"({"D": {"type": "html", "content": "<foo>x</foo>"}})", 257},
      {R"({"H": {"type": "html", "content": "<foo>x</foo>"}})", 257},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    std::int32_t changed = 0;
    EXPECT_EQ(Set(r.json, &changed), r.status);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(ItemCount(), items);
    EXPECT_EQ(Read("Form").entries, Texts{"Memo"});
    EXPECT_EQ(Read("D").entries, Texts{"keep"});
  }
  EXPECT_FALSE(Read("Empty").present);
  EXPECT_FALSE(Read("H").present);
  EXPECT_EQ(SetItemFromJSON(database_.get(), nullptr, "X", nullptr), 257);
}

TEST_F(ItemJsonTest, SetNamesAndDeletes) {
  // A name longer than 62 characters is refused, not cut into another item's name; a given item name
  // replaces the member's.
  const std::string long_name(70, 'n');
  ASSERT_EQ(Set("{\"" + long_name + "\": \"v\"}"), plat::ERR_NSF_ITEM_NAME);
  EXPECT_FALSE(Read(long_name.substr(0, 62)).present);
  std::int32_t changed = 0;
  ASSERT_EQ(SetItemFromJSON(database_.get(), Member(R"({"ignored": "x"})"), "@Other", &changed), 0);
  EXPECT_EQ(Read("Other").entries, Texts{"x"});
  EXPECT_FALSE(Read("ignored").present);
  // null deletes every item of the name.
  changed = 0;
  ASSERT_EQ(Set(R"({"Subject": null})", &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(Read("Subject").present);
}

TEST_F(ItemJsonTest, SetWritesDatesWithAndWithoutTime) {
  ASSERT_EQ(Set(R"({"Due": {"type": "date", "content": "2026-03-04"}})"), 0);
  Stored s = Read("Due");
  EXPECT_EQ(s.type, nsf::TYPE_TIME);
  EXPECT_EQ(s.time.Innards[0], plat::TIME_ANYTIME);
  ASSERT_EQ(Set(R"({"At": {"type": "datetime", "content": "2026-03-04T10:20:30Z"}})"), 0);
  s = Read("At");
  EXPECT_EQ(s.type, nsf::TYPE_TIME);
  EXPECT_NE(s.time.Innards[0], plat::TIME_ANYTIME);
}

TEST_F(ItemJsonTest, SetKeepsFlagsOfAnExistingItem) {
  ASSERT_EQ(Set(R"({"R": {"type": "readers", "content": ["A"]}})"), 0);
  ASSERT_EQ(Set(R"({"R": ["A", "B"]})"), 0);
  const Stored s = Read("R");
  EXPECT_EQ(s.flags, nsf::ITEM_SUMMARY | nsf::ITEM_READERS);
  EXPECT_EQ(s.entries, (Texts{"A", "B"}));
}

// Texts are stored whole up to the value limit, however long; what does not fit is refused and the item
// stays as it was.
TEST_F(ItemJsonTest, SetStoresLongTextsWholeAndRefusesWhatDoesNotFit) {
  const std::string text20k(20000, 't');
  ASSERT_EQ(Set("{\"Subject\": \"" + text20k + "\"}"), 0);
  EXPECT_EQ(Read("Subject").entries, Texts{text20k});
  // 40,000 accented letters are 80,000 UTF-8 bytes but 40,000 stored bytes: they fit whole.
  std::string accents;
  for (int i = 0; i < 40000; ++i) accents += "\xC3\xA9";
  ASSERT_EQ(Set("{\"Acc\": \"" + accents + "\"}"), 0);
  EXPECT_EQ(Read("Acc").length, 40000u);
  const std::string list = "[\"" + std::string(30000, 'a') + "\", \"" + std::string(30000, 'b') + "\"]";
  ASSERT_EQ(Set("{\"Lst\": " + list + "}"), 0);
  EXPECT_EQ(Read("Lst").entries, (Texts{std::string(30000, 'a'), std::string(30000, 'b')}));

  const std::string refused[] = {
      "{\"Subject\": \"" + std::string(70000, 'x') + "\"}",
      "{\"Subject\": \"" + std::string(kScratchSize, 'x') + "\"}",
      "{\"Subject\": [\"" + std::string(40000, 'x') + "\", \"" + std::string(40000, 'y') + "\"]}",
      "{\"Subject\": {\"type\": \"text\", \"content\": \"" + std::string(65342, 'z') + "\"}}",
  };
  for (const std::string& json : refused) {
    std::int32_t changed = 0;
    EXPECT_EQ(Set(json, &changed), plat::ERR_NSF_VALUE_TOO_LONG);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Read("Subject").entries, Texts{text20k});
  }
  // The longest text that fits.
  const std::string longest(kScratchSize - 1, 'm');
  ASSERT_EQ(Set("{\"Subject\": \"" + longest + "\"}"), 0);
  EXPECT_EQ(Read("Subject").length, kScratchSize - 1);
  // A number list of 8,168 entries is one entry too many.
  std::string numbers = "[1";
  for (int i = 1; i < 8168; ++i) numbers += ",1";
  EXPECT_EQ(Set("{\"Count\": " + numbers + "]}"), plat::ERR_NSF_VALUE_TOO_LONG);
  EXPECT_EQ(Read("Count").numbers, Numbers{5});
}

TEST_F(ItemJsonTest, SetRefusesATooLongFormulaResultAndKeepsTheItem) {
  EXPECT_EQ(Set(kLongResultJson), 1150);
  EXPECT_EQ(Read("Subject").entries, Texts{"Old"});
  EXPECT_EQ(Set(R"({"Subject": {"@evaluate": "1 +"}})"), plat::ERR_FORMULA_MISSING_OPERAND);
  EXPECT_EQ(Read("Subject").entries, Texts{"Old"});
}

// Formulas from requests cannot write NOTES.INI: ENVIRONMENT and @SetEnvironment give an error value,
// which writes no item.
TEST_F(ItemJsonTest, RequestFormulasWriteNoSettings) {
  const std::string before = Slurp(ini_.IniPath());
  ASSERT_FALSE(before.empty());
  const char* formulas[] = {R"(ENVIRONMENT QvTempDir := \"/tmp/x\")", R"(@SetEnvironment(\"QvTempDir\"; \"/tmp/x\"))",
                            R"(@Environment(\"QvTempDir\"; \"/tmp/x\"))"};
  for (const char* f : formulas) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Set(std::string(R"({"Env": {"@evaluate": ")") + f + "\"}}"), plat::ERR_FORMULA_ERROR_VALUE);
    EXPECT_FALSE(nsf::ItemIsPresent(note_, "Env"));
    EXPECT_EQ(Slurp(ini_.IniPath()), before);
  }
  // The same through the text evaluation used by the parameter readers.
  char out[64] = "unchanged";
  std::uint16_t type = 0;
  const char* text = "ENVIRONMENT QvTempDir := \"/tmp/x\"";
  EvaluateFormulaToBuffer(session_.get(), note_, text, static_cast<std::uint16_t>(std::strlen(text)), &type, out,
                          sizeof out, 0);
  EXPECT_EQ(type, plat::formula::TYPE_ERROR);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Slurp(ini_.IniPath()), before);
}

// ---- UpdateItemFromJSON ----

TEST_F(ItemJsonTest, UpdateChangesItemsOnlyWhereTheValueDiffers) {
  ASSERT_EQ(nsf::ItemSetText(note_, "Flag", "1"), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note_, "Off", "TRUE"), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetNumber(note_, "Amount", 2.4), plat::NOERROR);
  struct Row {
    const char* json;
    int changed;
    const char* item;
    std::uint16_t type;
    Texts entries;
    Numbers numbers;
  };
  const Row rows[] = {
      {R"({"Flag": true})", 0, "Flag", nsf::TYPE_TEXT, {"1"}, {}},
      {R"({"Off": false})", 1, "Off", nsf::TYPE_TEXT, {"false"}, {}},
      {R"({"Off": false})", 0, "Off", nsf::TYPE_TEXT, {"false"}, {}},
      {R"({"New": true})", 1, "New", nsf::TYPE_TEXT, {"true"}, {}},
      {R"({"Count": 5})", 0, "Count", nsf::TYPE_NUMBER, {}, {5}},
      {R"({"Count": 6.5})", 1, "Count", nsf::TYPE_NUMBER, {}, {6.5}},
      // A whole number differs from a stored fraction.
      {R"({"Amount": 2})", 1, "Amount", nsf::TYPE_NUMBER, {}, {2}},
      {R"({"Subject": "Old"})", 0, "Subject", nsf::TYPE_TEXT, {"Old"}, {}},
      {R"({"@Subject": "New"})", 1, "Subject", nsf::TYPE_TEXT, {"New"}, {}},
      {R"({"Tags": ["a", 2, 2.5, 1.23456789, true, null]})", 1, "Tags", nsf::TYPE_TEXT_LIST,
       {"a", "2", "2.5", "1.23456789", "true"}, {}},
      {R"({"M": {"type": "text", "content": "x", "summary": true}})", 1, "M", nsf::TYPE_TEXT, {"x"}, {}},
      {R"({"Obj": {"s": "str", "n": 3, "inner": {"x": 1}}})", 1, "Obj.s", nsf::TYPE_TEXT, {"str"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    std::int32_t changed = 0;
    ASSERT_EQ(Update(r.json, 1, &changed), 0);
    EXPECT_EQ(changed, r.changed);
    const Stored s = Read(r.item);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.type, r.type);
    EXPECT_EQ(s.entries, r.entries);
    EXPECT_EQ(s.numbers, r.numbers);
  }
  // The typed object wrote one item; the plain object one per member, nested objects none.
  EXPECT_FALSE(Read("M.type").present);
  EXPECT_EQ(Read("Obj.n").numbers, Numbers{3});
  EXPECT_FALSE(Read("Obj.inner").present);
  EXPECT_FALSE(Read("Obj.inner.x").present);
  // A list entry that is an object or a list has no entry form: refused, the item keeps its entries.
  for (const char* json : {R"({"Tags": ["b", [1]]})", R"({"Tags": ["b", {}]})", R"({"Tags": [{"x": 1}]})"}) {
    SCOPED_TRACE(json);
    std::int32_t changed = 0;
    EXPECT_EQ(Update(json, 1, &changed), 257);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Read("Tags").entries, (Texts{"a", "2", "2.5", "1.23456789", "true"}));
  }
}

TEST_F(ItemJsonTest, UpdateEmptyArraysAndMissingItems) {
  std::int32_t changed = 0;
  ASSERT_EQ(Update(R"({"Subject": []})", 1, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Read("Subject").entries, Texts{"Old"});
  EXPECT_STREQ(session_->message_buffer, "DBG UpdateItemFromJSON item 'Subject' is ARRAY with no child_ren");
  // Without new items allowed a missing item stops the update.
  EXPECT_EQ(Update(R"({"Missing": "x"})", 0, &changed), 1028);
  EXPECT_FALSE(Read("Missing").present);
  EXPECT_EQ(Update(R"({"Subject": "Changed"})", 0, &changed), 0);
  EXPECT_EQ(Read("Subject").entries, Texts{"Changed"});
  EXPECT_EQ(Update(R"({"Subject": null})", 1, &changed), 0);
  EXPECT_TRUE(Read("Subject").present);
  EXPECT_EQ(UpdateItemFromJSON(session_.get(), 0, Member(R"({"a": 1})"), 1, &changed), 257);
}

TEST_F(ItemJsonTest, UpdateStoresLongTextsWholeAndRefusesWhatDoesNotFit) {
  const std::string text(5000, 'u');
  ASSERT_EQ(Update("{\"Subject\": \"" + text + "\"}"), 0);
  EXPECT_EQ(Read("Subject").entries, Texts{text});
  ASSERT_EQ(Update("{\"Tags\": [\"" + text + "\", \"b\"]}"), 0);
  EXPECT_EQ(Read("Tags").entries, (Texts{text, "b"}));

  std::int32_t changed = 0;
  EXPECT_EQ(Update("{\"Subject\": \"" + std::string(70000, 'x') + "\"}", 1, &changed), plat::ERR_NSF_VALUE_TOO_LONG);
  EXPECT_EQ(Update("{\"Tags\": [\"" + std::string(40000, 'x') + "\", \"" + std::string(40000, 'y') + "\"]}", 1,
                   &changed),
            plat::ERR_NSF_VALUE_TOO_LONG);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Read("Subject").entries, Texts{text});
  EXPECT_EQ(Read("Tags").entries, (Texts{text, "b"}));
}

TEST_F(ItemJsonTest, UpdateWritesRichTextFromHtml) {
  const auto text_of = [&](const char* name) {
    std::string text;
    nsf::ItemConvertToText(note_, name, ",", &text);
    return text;
  };
  std::int32_t changed = 0;
  ASSERT_EQ(Update(R"({"Body": {"type": "html", "content": "<p>caf\u00e9 &amp; <b>bold</b></p>"}})", 1, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Read("Body").type, nsf::TYPE_COMPOSITE);
  EXPECT_NE(text_of("Body").find("& bold"), std::string::npos) << text_of("Body");
  // The same HTML again writes the records held: no change.
  changed = 0;
  ASSERT_EQ(Update(R"({"Body": {"type": "html", "content": "<p>caf\u00e9 &amp; <b>bold</b></p>"}})", 1, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_NE(text_of("Body").find("& bold"), std::string::npos) << text_of("Body");
  // A plain string for an item that is rich text replaces its content as HTML.
  ASSERT_EQ(Update(R"({"Body": "<p>second version</p>"})"), 0);
  EXPECT_EQ(Read("Body").type, nsf::TYPE_COMPOSITE);
  EXPECT_NE(text_of("Body").find("second version"), std::string::npos) << text_of("Body");
  EXPECT_EQ(text_of("Body").find("bold"), std::string::npos) << text_of("Body");
  // HTML the cleaner refuses leaves the item as it was.
  EXPECT_NE(Update(R"({"Body": "<new-tag>x</new-tag>"})"), 0);
  EXPECT_NE(text_of("Body").find("second version"), std::string::npos) << text_of("Body");
}

TEST_F(ItemJsonTest, UpdateRefusesNumbersThatAreNotFinite) {
  for (const char* json : {R"({"Count": 1e999})", R"({"Count": [1, -1e999]})", R"({"Obj": {"n": 1e999}})",
                           R"({"Count": {"type": "number", "content": 1e999}})"}) {
    SCOPED_TRACE(json);
    std::int32_t changed = 0;
    EXPECT_EQ(Update(json, 1, &changed), 257);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Read("Count").numbers, Numbers{5});
    EXPECT_FALSE(Read("Obj.n").present);
  }
}

// ---- formula results ----

TEST_F(ItemJsonTest, EvaluateFormulaToValueLeavesTheValueInTheScratchBuffer) {
  std::uint16_t type = 0;
  ASSERT_EQ(EvaluateFormulaToValue(session_.get(), note_, "Count * 2", 9, &type), 0);
  EXPECT_EQ(type, nsf::TYPE_NUMBER);
  ASSERT_EQ(session_->scratch_length, 8);
  double d = 0;
  std::memcpy(&d, session_->scratch, 8);
  EXPECT_EQ(d, 10);
  EXPECT_EQ(EvaluateFormulaToValue(session_.get(), note_, kLongResult, sizeof kLongResult - 1, &type), 1150);
  EXPECT_EQ(type, nsf::TYPE_TEXT);
  EXPECT_EQ(session_->scratch_length, 0);
  EXPECT_EQ(EvaluateFormulaToValue(session_.get(), note_, nullptr, 0, &type), 257);
  EXPECT_EQ(EvaluateFormulaToValue(session_.get(), 0, "1", 1, &type), 257);
}

TEST_F(ItemJsonTest, EvaluateFormulaToBufferWritesTheResultAsText) {
  struct Row {
    const char* formula;
    std::uint32_t size;
    const char* text;
    std::uint16_t type;
  };
  const Row rows[] = {
      {"1 + 2", 64, "3", nsf::TYPE_NUMBER},
      {"1/3", 64, "0.333333", nsf::TYPE_NUMBER},
      {"1.5 : 2 : 3", 64, "1.5", nsf::TYPE_NUMBER_RANGE},
      {"\"a\" : \"b\" : Subject", 64, "a;b;Old", nsf::TYPE_TEXT_LIST},
      {"Subject + \"!\"", 64, "Old!", nsf::TYPE_TEXT},
      {"@Date(2026; 3; 4)", 64, "2026-03-04", nsf::TYPE_TIME},
      {"@Date(2026; 3; 4) : @Date(2026; 3; 5)", 64, "2026-03-04;2026-03-05", nsf::TYPE_TIME_RANGE},
      // A buffer no larger than the value stays empty and the type is not reported.
      {"\"abcdef\"", 6, "", 77},
      // A formula that does not compile writes nothing.
      {"1 +", 64, "before", 77},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.formula);
    char out[64] = "before";
    std::uint16_t type = 77;
    EvaluateFormulaToBuffer(session_.get(), note_, r.formula, static_cast<std::uint16_t>(std::strlen(r.formula)), &type,
                            out, r.size, 2);
    EXPECT_STREQ(out, r.text);
    EXPECT_EQ(type, r.type);
  }
}

}  // namespace
}  // namespace qvtest
