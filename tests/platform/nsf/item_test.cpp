// Items: order of same-named items across a save, value access, replace and delete, refusal of bad
// values without change, values handed over as memory blocks, text lists and text conversion.
#include <cctype>
#include <cstring>

#include "nsf_fixture.h"
#include "platform/core/memory.h"
#include "platform/nsf/itembatch.h"
#include "platform/nsf/itembuild.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"

using namespace plat;
using namespace plat::nsf;

namespace {

// Exercises the item calls on one note: each test gets a fresh store from the base fixture and a
// new, unsaved note in note_. Tests append, set or delete items, then read them back through
// lookups, scans and typed getters. Reload sits between the two halves where the stored form
// matters; it swaps the handle in note_, so a copy of the old handle must not be used after it.
// ItemFind gives an ItemRef whose id drives the value, next and delete-by-id calls.
// TextListViewTest needs no store and works on plain byte vectors.
class ItemTest : public nsftest::StoreTest {
 protected:
  // The base fixture must run first, because NoteCreate needs the open database in db_.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    // The note is closed while the fixture still holds its database, the reverse of the order in
    // SetUp.
    NoteClose(note_);
    StoreTest::TearDown();
  }
  // Saves and reopens the note, so that checks see what was stored.
  void Reload() {
    // An ASSERT here returns only from Reload, not from the calling test. The id has to be read
    // after the update, since an unsaved note has none, and before the close, which ends the
    // handle.
    ASSERT_EQ(NoteUpdate(note_, 0), NOERROR);
    NOTEID id;
    NoteIdGet(note_, &id);
    NoteClose(note_);
    ASSERT_EQ(NoteOpen(db_, id, 0, &note_), NOERROR);
  }
  // Gives the bare content without a type word, as ItemAppend takes the type as a separate
  // argument. ItemAppendBlock and ItemAppendValue instead expect the type word at the head of the
  // value.
  static std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

  NOTEHANDLE note_ = 0;
};

// Three items share one name in different case, with a foreign item between them, so the test
// shows both that matching ignores case and that the walk skips "Other" without losing order.
TEST_F(ItemTest, SameNamedItemsKeepTheirOrderThroughSave) {
  ASSERT_EQ(ItemAppend(note_, 0, "Body", TYPE_COMPOSITE, Bytes("part1")), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Other", "x"), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "BODY", TYPE_COMPOSITE, Bytes("part2")), NOERROR);
  // Only this third item carries ITEM_SIGN, so the flags checked after the loop prove which item
  // ref ended on.
  ASSERT_EQ(ItemAppend(note_, ITEM_SIGN, "body", TYPE_COMPOSITE, Bytes("part3")), NOERROR);
  Reload();

  std::vector<std::string> parts;
  ItemRef ref;
  // The walk starts with the first match and passes each id to ItemFindNext, which overwrites ref.
  // When no further item exists ref keeps the last match, and the checks after the loop depend on
  // that.
  STATUS s = ItemFind(note_, "Body", &ref);
  while (s == NOERROR) {
    std::span<const std::uint8_t> value;
    ASSERT_EQ(ItemValue(note_, ref.id, &value), NOERROR);
    ASSERT_EQ(value.size(), ref.value_length);
    EXPECT_EQ(value[0] | (value[1] << 8), TYPE_COMPOSITE);  // the type word leads the value
    // The two bytes of the type word are skipped, leaving "part1" out of a value of 7 bytes.
    parts.emplace_back(value.begin() + 2, value.end());
    s = ItemFindNext(note_, ref.id, "Body", &ref);
  }
  EXPECT_EQ(s, ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, 546);
  EXPECT_EQ(parts, (std::vector<std::string>{"part1", "part2", "part3"}));
  EXPECT_EQ(ref.flags, ITEM_SIGN);
  std::string name;
  std::uint16_t flags = 0, type = 0;
  EXPECT_EQ(ItemQuery(note_, ref.id, &name, &flags, &type, nullptr), NOERROR);
  EXPECT_EQ(name, "body");
  EXPECT_EQ(type, TYPE_COMPOSITE);

  // A scan visits items of all names in stored order and gives each name as it was written, so the
  // case of "BODY" and "body" must survive the save.
  std::vector<std::string> scanned;
  EXPECT_EQ(ItemScan(note_, [&](const ItemView& v) {
              scanned.emplace_back(v.name);
              return NOERROR;
            }),
            NOERROR);
  EXPECT_EQ(scanned, (std::vector<std::string>{"Body", "Other", "BODY", "body"}));
  // A status other than NOERROR from the callback comes back as the result of ItemScan.
  EXPECT_EQ(ItemScan(note_, [](const ItemView&) { return ERR_USER_BREAK; }), ERR_USER_BREAK);

  // Removes just "part3"; the two earlier items of the name stay for the delete by name that
  // follows.
  EXPECT_EQ(ItemDeleteById(note_, ref.id), NOERROR);
  EXPECT_EQ(ItemDelete(note_, "body"), NOERROR);  // all that are left of the name
  EXPECT_FALSE(ItemIsPresent(note_, "Body"));
  EXPECT_EQ(ItemDelete(note_, "body"), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(ItemFind(note_, "Body", &ref), ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, SetReplacesEveryItemOfTheName) {
  // Two items of the name are planted first, so that a set which replaced only one of them would
  // leave a second for ItemFindNext to find.
  ItemAppend(note_, 0, "Subject", TYPE_TEXT, Bytes("a"));
  ItemAppend(note_, 0, "Subject", TYPE_TEXT, Bytes("b"));
  ASSERT_EQ(ItemSetText(note_, "Subject", "only"), NOERROR);
  ASSERT_EQ(ItemSetTime(note_, "When", TIMEDATE{{100, 2460000}}), NOERROR);
  Reload();
  ItemRef ref;
  ASSERT_EQ(ItemFind(note_, "Subject", &ref), NOERROR);
  // The appended items had flags 0, so the summary flag can only come from ItemSetText.
  EXPECT_EQ(ref.flags, ITEM_SUMMARY);
  EXPECT_EQ(ItemFindNext(note_, ref.id, "Subject", &ref), ERR_ITEM_NOT_FOUND);
  TIMEDATE t;
  EXPECT_TRUE(ItemGetTime(note_, "When", &t));
  EXPECT_EQ(t, (TIMEDATE{{100, 2460000}}));
  EXPECT_EQ(ItemGetNumber(note_, "Subject", 7.5), 7.5);  // not a number: the default
  EXPECT_EQ(ItemGetNumber(note_, "Missing", -1), -1);
}

// Finding an item with its value in one step: names of any case, the first of several of one name.
TEST_F(ItemTest, FindValueMatchesFindThenValue) {
  // "Tag" and "TAG" compete for the same lookup, and "Tags" shares their first letters, so a
  // prefix match or a pick of the later item would show.
  ItemAppend(note_, 0, "Tag", TYPE_TEXT, Bytes("first"));
  ItemAppend(note_, 0, "TAG", TYPE_TEXT, Bytes("second"));
  ItemAppend(note_, 0, "Tags", TYPE_TEXT, Bytes("other"));
  for (const char* name : {"Tag", "tag", "TAG", "Tags", "tAGS"}) {
    SCOPED_TRACE(name);
    ItemRef found, alone;
    std::span<const std::uint8_t> value, by_id;
    ASSERT_EQ(ItemFindValue(note_, name, &found, &value), NOERROR);
    ASSERT_EQ(ItemFind(note_, name, &alone), NOERROR);
    ASSERT_EQ(ItemValue(note_, alone.id, &by_id), NOERROR);
    EXPECT_EQ(found.id, alone.id);
    // Comparing addresses and not just contents requires both calls to give a view of the same
    // bytes.
    EXPECT_EQ(value.data(), by_id.data());
    EXPECT_EQ(value.size(), by_id.size());
  }
  ItemRef ref;
  std::span<const std::uint8_t> value;
  // The start of a stored name is not a match; the whole name has to agree.
  EXPECT_EQ(ItemFindValue(note_, "Ta", &ref, &value), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(ItemFindValue(note_, "Tag", &ref, nullptr), ERR_BAD_PARAM);
}

// Each refused call must leave the note as it was. "Keep" is the witness: it is the name used by
// most bad appends and is read back at the end.
TEST_F(ItemTest, BadValuesAreRefusedAndChangeNothing) {
  ASSERT_EQ(ItemSetText(note_, "Keep", "kept"), NOERROR);
  // One byte over the limit, while the "Max" item further down has exactly kMaxItemValue bytes and
  // is accepted.
  std::vector<std::uint8_t> big(kMaxItemValue + 1, 'x');
  // The count 2 is followed by the lengths 3 and 3, which call for 6 bytes of text, but only 4 are
  // there.
  std::vector<std::uint8_t> list_cut{2, 0, 3, 0, 3, 0, 'a', 'b', 'c', 'd'};  // second entry cut short
  std::vector<std::uint8_t> range_bad{1, 0, 0, 0, 1, 2, 3};                   // one number promised, 3 bytes
  // Two references of 16 bytes each would need 32 bytes after the count; 3 follow.
  std::vector<std::uint8_t> ref_bad{2, 0, 1, 2, 3};
  std::vector<std::uint8_t> object_short(20, 0);
  struct Case {
    const char* what;
    std::string name;
    std::uint16_t type;
    std::vector<std::uint8_t> value;
    STATUS expected;
  } cases[] = {
      {"number of 4 bytes", "Keep", TYPE_NUMBER, {1, 2, 3, 4}, ERR_NSF_BAD_VALUE},
      {"time of 9 bytes", "Keep", TYPE_TIME, std::vector<std::uint8_t>(9), ERR_NSF_BAD_VALUE},
      {"truncated text list", "Keep", TYPE_TEXT_LIST, list_cut, ERR_NSF_BAD_VALUE},
      {"number range too short", "Keep", TYPE_NUMBER_RANGE, range_bad, ERR_NSF_BAD_VALUE},
      {"note references cut", "Keep", TYPE_NOTEREF_LIST, ref_bad, ERR_NSF_BAD_VALUE},
      {"file object cut", "$FILE", TYPE_OBJECT, object_short, ERR_NSF_BAD_VALUE},
      {"value over 65,535 bytes", "Keep", TYPE_TEXT, big, ERR_NSF_VALUE_TOO_LARGE},
      {"empty name", "", TYPE_TEXT, Bytes("x"), ERR_NSF_ITEM_NAME},
      {"name of 257 characters", std::string(257, 'n'), TYPE_TEXT, Bytes("x"), ERR_NSF_ITEM_NAME},
  };
  // The status alone does not show that nothing was stored; the item count at the end of the test
  // covers that for all these cases together.
  for (const auto& c : cases) EXPECT_EQ(ItemAppend(note_, 0, c.name, c.type, c.value), c.expected) << c.what;
  EXPECT_EQ(ItemAppend(note_, 0, std::string(256, 'n'), TYPE_TEXT, Bytes("x")), NOERROR);  // the limit itself
  EXPECT_EQ(ItemAppend(note_, 0, "Max", TYPE_TEXT, std::vector<std::uint8_t>(kMaxItemValue, 'y')), NOERROR);
  // The name limit counts characters, not bytes: 256 euro signs of three bytes each are a valid name.
  std::string euros;
  for (int i = 0; i < 256; ++i) euros += "\x14\x20\xAC";
  EXPECT_EQ(ItemAppend(note_, 0, euros, TYPE_TEXT, Bytes("x")), NOERROR);
  EXPECT_EQ(ItemAppend(note_, 0, euros + "\x14\x20\xAC", TYPE_TEXT, Bytes("x")), ERR_NSF_ITEM_NAME);
  // The replacing calls check before they remove anything.
  EXPECT_EQ(ItemSetText(note_, "Keep", std::string_view(reinterpret_cast<const char*>(big.data()), big.size())),
            ERR_NSF_VALUE_TOO_LARGE);
  // The oversized set was aimed at this very item, so finding the old text shows that the check
  // came before the removal.
  std::string keep;
  EXPECT_EQ(ItemGetText(note_, "Keep", &keep), NOERROR);
  EXPECT_EQ(keep, "kept");
  int count = 0;
  ItemScan(note_, [&](const ItemView&) {
    ++count;
    return NOERROR;
  });
  // The four are "Keep", the name of 256 n, "Max" and the name of 256 euro signs. An item left by
  // any refused append would raise the count.
  EXPECT_EQ(count, 4);
}

TEST_F(ItemTest, ValueHandedOverAsMemoryBlock) {
  // Taken before the allocation, so that an equal count after the append means the block no longer
  // counts as a live one.
  std::size_t live = MemLiveCount();
  MEMHANDLE block;
  // The block has 16 bytes but the value only 7: ItemAppendBlock goes by the length passed to it,
  // not by the size of the block.
  ASSERT_EQ(MemAlloc(MemKind::Object, 0, 16, &block), NOERROR);
  auto* p = static_cast<std::uint8_t*>(MemLock(block));
  std::uint8_t value[] = {0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};
  // The type word is laid down low byte first, replacing the two placeholder bytes, with the text
  // straight after it.
  value[0] = TYPE_TEXT & 0xFF;
  value[1] = TYPE_TEXT >> 8;
  std::memcpy(p, value, sizeof value);
  MemUnlock(block);
  ASSERT_EQ(ItemAppendBlock(note_, ITEM_SUMMARY, "Greeting", block, sizeof value), NOERROR);
  EXPECT_EQ(MemLiveCount(), live);  // the note owns it now
  std::string text;
  EXPECT_EQ(ItemGetText(note_, "Greeting", &text), NOERROR);
  EXPECT_EQ(text, "hello");

  // A refused value leaves the block with the caller.
  ASSERT_EQ(MemAlloc(MemKind::Object, 0, 4, &block), NOERROR);
  p = static_cast<std::uint8_t*>(MemLock(block));
  p[0] = TYPE_NUMBER & 0xFF;
  p[1] = TYPE_NUMBER >> 8;
  MemUnlock(block);
  // Four bytes leave only two after the type word, too few for a number. Ownership passes only on
  // success, so the same block can be offered again and must be freed here at the end.
  EXPECT_EQ(ItemAppendBlock(note_, 0, "N", block, 4), ERR_NSF_BAD_VALUE);
  EXPECT_EQ(ItemAppendBlock(note_, 0, "N", block, 40), ERR_NSF_BAD_VALUE);  // longer than the block
  EXPECT_EQ(MemFree(block), NOERROR);
}

// A value built by the caller in the store's value type is taken as it is, with ItemAppend's checks;
// a refused one leaves the note and the caller's value as they were.
TEST_F(ItemTest, ValuesBuiltInPlace) {
  // Seven bytes are the type word and the five letters of "hello".
  ValueBytes value(7);
  const std::uint8_t bytes[] = {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'h', 'e', 'l', 'l', 'o'};
  std::memcpy(value.data(), bytes, sizeof bytes);
  ITEMID id = 0;
  ASSERT_EQ(ItemAppendValue(note_, ITEM_SUMMARY, "Greeting", std::move(value), &id), NOERROR);
  std::span<const std::uint8_t> stored;
  ASSERT_EQ(ItemValue(note_, id, &stored), NOERROR);
  // The stored value has to equal the input including its type word, which shows that no second
  // one was put in front.
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), std::vector<std::uint8_t>(bytes, bytes + 7));
  Reload();
  std::string text;
  EXPECT_EQ(ItemGetText(note_, "Greeting", &text), NOERROR);
  EXPECT_EQ(text, "hello");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> value;
    STATUS status;
  };
  // The limit applies to the content without the type word, so the smallest value that is too
  // large has 2 + kMaxItemValue + 1 bytes.
  std::vector<std::uint8_t> oversized(2 + kMaxItemValue + 1, 'x');
  oversized[0] = TYPE_TEXT & 0xFF;
  oversized[1] = TYPE_TEXT >> 8;
  const Case cases[] = {
      {"Short", {TYPE_TEXT & 0xFF}, ERR_NSF_BAD_VALUE},
      {"Number", {TYPE_NUMBER & 0xFF, TYPE_NUMBER >> 8, 1, 2, 3}, ERR_NSF_BAD_VALUE},
      {"Big", oversized, ERR_NSF_VALUE_TOO_LARGE},
      {"", {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'a'}, ERR_NSF_BAD_VALUE},
  };
  for (const Case& c : cases) {
    ValueBytes refused;
    AssignBytes(refused, c.value);
    // std::move only offers the value. The call may take the bytes only when it succeeds, and the
    // comparison below reads refused again to hold it to that.
    const STATUS status = ItemAppendValue(note_, 0, c.name, std::move(refused), nullptr);
    EXPECT_NE(status, NOERROR) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(refused.begin(), refused.end()), c.value) << c.name;
    // For the empty name the test asks only that the call fails and the bytes survive; the exact
    // status and the lookup by name are checked for real names.
    if (c.name[0]) {
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_FALSE(ItemIsPresent(note_, c.name)) << c.name;
    }
  }
}

// Appending to the plain text item "Tags" turns it into a list whose first entry is the old text,
// and appending to the absent "New" creates the item.
TEST_F(ItemTest, TextLists) {
  ASSERT_EQ(ItemSetText(note_, "Tags", "one"), NOERROR);
  ASSERT_EQ(ItemAppendTextList(note_, "Tags", "two"), NOERROR);
  // With false as the last argument an entry already present is not added again, and the call
  // still succeeds. This is why the count below is 2 and not 3.
  ASSERT_EQ(ItemAppendTextList(note_, "Tags", "two", false), NOERROR);  // no duplicate
  ASSERT_EQ(ItemAppendTextList(note_, "New", "first"), NOERROR);
  ItemSetNumber(note_, "Num", 1);
  EXPECT_EQ(ItemAppendTextList(note_, "Num", "x"), ERR_NSF_WRONG_TYPE);
  Reload();
  EXPECT_EQ(ItemGetTextListCount(note_, "Tags"), 2);
  std::string entry;
  EXPECT_EQ(ItemGetTextListEntry(note_, "Tags", 1, &entry), NOERROR);
  EXPECT_EQ(entry, "two");
  // Entries are numbered from 0, so in a list of two the index 2 is the first one past the end.
  EXPECT_EQ(ItemGetTextListEntry(note_, "Tags", 2, &entry), ERR_NOT_FOUND);
  // On a list, ItemGetText gives the first entry alone, not a join of the entries.
  EXPECT_EQ(ItemGetText(note_, "Tags", &entry), NOERROR);
  EXPECT_EQ(entry, "one");
  EXPECT_EQ(ItemGetText(note_, "New", &entry, 3), NOERROR);  // length cap
  EXPECT_EQ(entry, "fir");
}

TEST_F(ItemTest, ConvertToText) {
  auto number_list = [] {
    // The head holds two counts, 2 single numbers and 1 range, followed by the singles and then
    // the two ends of the range: 4 + 4 * 8 = 36 bytes. The expected text is "1.5; -2; 10 - 20".
    std::vector<std::uint8_t> v{2, 0, 1, 0};
    for (double d : {1.5, -2.0, 10.0, 20.0}) {
      std::uint8_t b[8];
      std::memcpy(b, &d, 8);
      v.insert(v.end(), b, b + 8);
    }
    return v;
  }();
  UNIVERSALNOTEID unid;
  ASSERT_EQ(TextToUnid("0123456789ABCDEF0011223344556677", &unid), NOERROR);
  // One reference: the count word, then the 16 bytes of the id at offset 2, 18 bytes in all.
  std::vector<std::uint8_t> refs{1, 0};
  refs.resize(18);
  std::memcpy(refs.data() + 2, &unid, 16);
  // Rich text: paragraph, text run "Hi", paragraph, text run "there".
  std::vector<std::uint8_t> rich{0x81, 0x02, 0x85, 0xFF, 10, 0, 0, 0, 0, 0, 'H', 'i',
                                 0x81, 0x02, 0x85, 0xFF, 13, 0, 0, 0, 0, 0, 't', 'h', 'e', 'r', 'e', 0};
  TIMEDATE t;
  TimeFields f;
  f.year = 2026, f.month = 12, f.day = 12, f.hour = 17, f.minute = 24, f.second = 58;
  ASSERT_EQ(FieldsToTime(f, &t), NOERROR);
  std::uint8_t tb[8];
  std::memcpy(tb, &t, 8);

  ItemSetTextList(note_, "Tags", {"a", "b", "c"});
  ItemSetNumber(note_, "Num", 3.25);
  ItemAppend(note_, 0, "Nums", TYPE_NUMBER_RANGE, number_list);
  ItemAppend(note_, 0, "$REF", TYPE_NOTEREF_LIST, refs);
  ItemAppend(note_, 0, "Body", TYPE_COMPOSITE, rich);
  ItemAppend(note_, 0, "When", TYPE_TIME, std::span<const std::uint8_t>(tb, 8));
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Tags", "a; b; c"},
      {"Num", "3.25"},
      {"Nums", "1.5; -2; 10 - 20"},
      {"$REF", "0123456789ABCDEF0011223344556677"},
      {"Body", "Hi\nthere"},
  };
  std::string text;
  // The separator goes between list entries, not inside a range, and it plays no part in rich
  // text: there the second paragraph gives the line break, while the first adds none at the start.
  for (const auto& c : cases) {
    EXPECT_EQ(ItemConvertToText(note_, c.name, "; ", &text), NOERROR) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  EXPECT_EQ(ItemConvertToText(note_, "When", ",", &text), NOERROR);
  // The expected text comes from TimeToText for the same time, so the test does not depend on a
  // fixed date format.
  EXPECT_EQ(text, TimeToText(t));
  // The full join would be "a,b,c"; the cap of 3 counts separators too and leaves "a,b".
  EXPECT_EQ(ItemConvertToText(note_, "Tags", ",", &text, 3), NOERROR);
  EXPECT_EQ(text, "a,b");
  EXPECT_EQ(ItemConvertToText(note_, "Missing", ",", &text), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(UnidToText(unid), "0123456789ABCDEF0011223344556677");
}

// Text lists read where they lie: well formed only when the lengths end exactly at the end of the value;
// the entries inside a bad list up to the first that does not fit are still given; joins cut at the cap.
TEST(TextListViewTest, ReadsEntriesInPlace) {
  struct Case {
    const char* what;
    std::uint16_t type;
    std::vector<std::uint8_t> value;
    bool good;
    std::vector<std::string_view> entries;
  } cases[] = {
      {"two entries", TYPE_TEXT_LIST, {2, 0, 2, 0, 1, 0, 'a', 'b', 'c'}, true, {"ab", "c"}},
      {"no entry", TYPE_TEXT_LIST, {0, 0}, true, {}},
      {"empty entry", TYPE_TEXT_LIST, {2, 0, 0, 0, 1, 0, 'x'}, true, {"", "x"}},
      {"text", TYPE_TEXT, {'h', 'i'}, true, {"hi"}},
      {"second entry cut short", TYPE_TEXT_LIST, {2, 0, 1, 0, 3, 0, 'a', 'b'}, false, {"a"}},
      {"bytes after the last entry", TYPE_TEXT_LIST, {1, 0, 1, 0, 'a', 'b'}, false, {"a"}},
      {"lengths cut", TYPE_TEXT_LIST, {3, 0, 1, 0}, false, {}},
      {"no count", TYPE_TEXT_LIST, {1}, false, {}},
      {"a number", TYPE_NUMBER, std::vector<std::uint8_t>(8), false, {}},
  };
  // Each value is read twice, by TextListView and by ValueTextEntries, and both must agree on the
  // verdict and on the entries. For a bad list, Count and First cover just the entries that
  // fitted: lengths 1 and 3 over the bytes "ab" give "a" alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextListView list;
    EXPECT_EQ(list.Read(c.type, c.value), c.good);
    EXPECT_EQ(list.Count(), c.entries.size());
    std::vector<std::string_view> entries;
    EXPECT_EQ(ValueTextEntries(c.type, c.value, &entries), c.good);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list.First(), c.entries.empty() ? std::string_view() : c.entries[0]);
  }
  const std::vector<std::uint8_t> three{3, 0, 2, 0, 2, 0, 2, 0, 'a', 'a', 'b', 'b', 'c', 'c'};
  TextListView list;
  ASSERT_TRUE(list.Read(TYPE_TEXT_LIST, three));
  char out[16];
  // The joined text has 10 characters, so a cap of 10 holds all of it with no room for a
  // terminator. A cap of 5 cuts inside the second entry, and 3 cuts inside the separator.
  for (const auto& [cap, joined] : std::vector<std::pair<std::size_t, std::string_view>>{
           {16, "aa, bb, cc"}, {10, "aa, bb, cc"}, {5, "aa, b"}, {3, "aa,"}, {0, ""}})
    EXPECT_EQ(list.Join(", ", std::span<char>(out, cap)), joined) << cap;
}

}  // namespace

// Lookups by name stay right, without regard to case, as items are appended, replaced, deleted by name
// and by id, and after the note is saved and reopened: each step is checked against what a walk over
// the items in order finds.
TEST_F(ItemTest, LookupByNameFollowsAppendsReplacesAndDeletes) {
  // The reference answer: a plain walk over all items that keeps the first match and does not use
  // the lookup under test. 0 stands for no match.
  auto first_id = [&](std::string_view name) -> ITEMID {
    ITEMID found = 0;
    ItemScan(note_, [&](const ItemView& v) {
      if (found == 0 && v.name.size() == name.size() &&
          std::equal(v.name.begin(), v.name.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        found = v.id;
      return NOERROR;
    });
    return found;
  };
  // Compares ItemFind with the walk, for names that should be missing as well as for those
  // present, so it can be run after any step without being told what to expect.
  auto check = [&](std::string_view name) {
    SCOPED_TRACE(std::string(name));
    ItemRef ref;
    STATUS s = ItemFind(note_, name, &ref);
    ITEMID want = first_id(name);
    if (want == 0) {
      EXPECT_EQ(s, ERR_ITEM_NOT_FOUND);
      EXPECT_FALSE(ItemIsPresent(note_, name));
    } else {
      ASSERT_EQ(s, NOERROR);
      EXPECT_EQ(ref.id, want);
      std::span<const std::uint8_t> value;
      EXPECT_EQ(ItemValue(note_, ref.id, &value), NOERROR);
    }
  };
  const std::vector<std::string_view> names = {"Alpha", "ALPHA", "alpha", "Beta", "beta", "Gamma", "Delta"};
  auto check_all = [&] {
    for (std::string_view n : names) check(n);
  };

  // Fills the note with 300 other items first, so the lookups have to work among many names. At
  // this point none of the checked names exists yet.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ItemSetText(note_, "f" + std::to_string(i), "v"), NOERROR);
  check_all();
  ITEMID alpha1 = 0, alpha2 = 0;
  // The ids are kept so that later steps can tell the two same-named items apart.
  ASSERT_EQ(ItemAppend(note_, 0, "alpha", TYPE_TEXT, Bytes("1"), &alpha1), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "ALPHA", TYPE_TEXT, Bytes("2"), &alpha2), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Beta", "b"), NOERROR);
  check_all();
  ItemRef next;
  ASSERT_EQ(ItemFindNext(note_, alpha1, "Alpha", &next), NOERROR);
  EXPECT_EQ(next.id, alpha2);

  // Deleting the first of two same-named items leaves the second as the one found.
  ASSERT_EQ(ItemDeleteById(note_, alpha1), NOERROR);
  check_all();
  ASSERT_EQ(ItemFind(note_, "aLpHa", &next), NOERROR);
  EXPECT_EQ(next.id, alpha2);

  // A replace puts the new item in the place of the old one, before later items.
  ASSERT_EQ(ItemSetText(note_, "f10", "new"), NOERROR);
  // No item of this name exists yet, so this set adds one, whereas the one before it replaces.
  ASSERT_EQ(ItemSetText(note_, "GAMMA", "g"), NOERROR);
  check_all();
  check("F10");
  ASSERT_EQ(ItemDelete(note_, "BETA"), NOERROR);
  EXPECT_EQ(ItemDelete(note_, "beta"), ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(ItemDelete(note_, "Alpha"), NOERROR);
  check_all();
  ASSERT_EQ(ItemAppend(note_, 0, "Alpha", TYPE_TEXT, Bytes("3"), nullptr), NOERROR);
  check_all();
  // A failed ASSERT inside Reload would only leave Reload; the wrapper ends the test too, rather
  // than going on with a handle that may be closed.
  ASSERT_NO_FATAL_FAILURE(Reload());
  check_all();
  check("f299");
  ASSERT_EQ(ItemDelete(note_, "f0"), NOERROR);
  check("f0");
  check("f1");

  // Deleting several items at once: the listed ones go (an id without an item is passed over), in any
  // order of the list; the others keep their order and are found by name as before.
  ITEMID d1 = 0, d2 = 0, d3 = 0, kept = 0;
  // Three items of one name in two spellings are laid around "Epsilon". Deleting d1 and d3 must
  // leave d2, the middle one, as both the first and the last match.
  ASSERT_EQ(ItemAppend(note_, 0, "Delta", TYPE_TEXT, Bytes("1"), &d1), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "Epsilon", TYPE_TEXT, Bytes("2"), &kept), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "delta", TYPE_TEXT, Bytes("3"), &d2), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "Delta", TYPE_TEXT, Bytes("4"), &d3), NOERROR);
  const ITEMID f1 = first_id("f1");
  ASSERT_NE(f1, 0u);
  // The ids are out of stored order on purpose, mix two names, and include one that belongs to no
  // item.
  const std::vector<ITEMID> doomed = {d3, f1, 999999, d1};
  ASSERT_EQ(ItemDeleteByIds(note_, doomed), NOERROR);
  check_all();
  check("f1");
  check("Epsilon");
  ItemRef delta;
  ASSERT_EQ(ItemFind(note_, "DELTA", &delta), NOERROR);
  EXPECT_EQ(delta.id, d2);
  EXPECT_EQ(ItemFindNext(note_, d2, "Delta", &delta), ERR_ITEM_NOT_FOUND);
  std::span<const std::uint8_t> gone;
  // A deleted id gives ERR_NSF_NO_ITEM, not the ERR_ITEM_NOT_FOUND of a lookup by name; the
  // made-up id gets the same answer.
  for (ITEMID id : doomed) EXPECT_EQ(ItemValue(note_, id, &gone), ERR_NSF_NO_ITEM);
  EXPECT_EQ(ItemDeleteByIds(note_, {}), NOERROR);
  EXPECT_EQ(ItemDeleteByIds(0, doomed), ERR_INVALID_HANDLE);
}
