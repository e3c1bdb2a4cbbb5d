// The in-memory view index: collation, categories, responses, positions, navigation, batches, key
// lookup and the stored form.
#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "platform/view/index.h"

using namespace plat;
using namespace plat::view;

namespace {

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TextCollator::Create(&collator_), NOERROR); }

  IndexDocument Doc(NoteId id, std::vector<ColumnValue> values, NoteId parent = 0) {
    IndexDocument d;
    d.note_id = id;
    d.unid[0] = static_cast<std::uint8_t>(id);
    d.unid[15] = 0xAB;
    d.parent_id = parent;
    d.values = std::move(values);
    return d;
  }

  // Every entry in flat order.
  std::vector<ReadEntry> ReadAll(const ViewIndex& index, std::uint32_t mask = kReadNoteId | kReadIndent |
                                                                                 kReadValues | kReadPosition |
                                                                                 kReadUnid) {
    std::vector<ReadEntry> all;
    CollectionPosition pos = CollectionPosition::First();
    std::uint32_t skip = 0;
    for (;;) {
      ReadResult r;
      EXPECT_EQ(index.Read(&pos, Navigate::Next, skip, Navigate::Next, 0xFFFFFFFF, mask, &r), NOERROR);
      for (auto& e : r.entries) all.push_back(std::move(e));
      if (!r.more) break;
      skip = 1;
    }
    return all;
  }

  static std::vector<std::string> Texts(const std::vector<ReadEntry>& entries, std::size_t column) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      const ColumnValue& v = e.values[column];
      out.push_back(v.kind == ColumnValue::Kind::Text ? v.texts[0] : std::string("-"));
    }
    return out;
  }

  static std::vector<NoteId> Ids(const std::vector<ReadEntry>& entries) {
    std::vector<NoteId> out;
    for (const auto& e : entries) out.push_back(e.note_id);
    return out;
  }

  static TIMEDATE At(std::uint32_t day, std::uint32_t hundredths) {
    TIMEDATE t;
    t.Innards[0] = hundredths;
    t.Innards[1] = day;
    return t;
  }

  std::unique_ptr<TextCollator> collator_;
};

}  // namespace

TEST_F(IndexTest, TextSortsWithoutCaseOrAccentsAndEmptyFirst) {
  ViewIndex asc(std::vector<IndexColumn>{{.sorted = true}});
  ViewIndex desc(std::vector<IndexColumn>{{.sorted = true, .descending = true}});
  const char* words[] = {"banana", "Apple", "apple", "\xC3\x84pfel", "cherry", "", "Zebra", "\303\251clair",
                         "Eclair", "10", "9"};
  NoteId id = 1;
  for (const char* w : words) {
    auto value = *w ? ColumnValue::Text(w) : ColumnValue{};
    asc.Upsert(Doc(id, {value}), *collator_);
    desc.Upsert(Doc(id, {value}), *collator_);
    ++id;
  }
  asc.Rebuild();
  desc.Rebuild();
  // Equal texts keep note id order; digits in a text compare as text.
  const std::vector<std::string> want = {"-",      "10",     "9",      "\xC3\x84pfel", "Apple", "apple",
                                         "banana", "cherry", "\xC3\xA9" "clair", "Eclair", "Zebra"};
  EXPECT_EQ(Texts(ReadAll(asc), 0), want);
  auto got_desc = Texts(ReadAll(desc), 0);
  // Descending reverses the values; equal keys still follow note ids.
  const std::vector<std::string> want_desc = {"Zebra", "\xC3\xA9" "clair", "Eclair", "cherry", "banana", "Apple",
                                              "apple", "\xC3\x84pfel", "9", "10", "-"};
  EXPECT_EQ(got_desc, want_desc);
}

TEST_F(IndexTest, NumbersAndTimesSortByValue) {
  ViewIndex index({{.sorted = true}, {.sorted = true}});
  const double numbers[] = {10, -5, 2.5, 0, -0.5, 2, 1e9};
  const TIMEDATE times[] = {At(2460000, 500), At(2459999, 8000000), At(2460000, 100), At(2460001, 0),
                            At(2460000, TIME_ANYTIME), At(2459000, 0), At(2460000, 99)};
  for (NoteId i = 0; i < 7; ++i)
    index.Upsert(Doc(i + 1, {ColumnValue::Number(numbers[i]), ColumnValue::Time(times[i])}), *collator_);
  index.Rebuild();
  std::vector<double> got;
  for (const auto& e : ReadAll(index)) got.push_back(e.values[0].numbers[0]);
  EXPECT_EQ(got, (std::vector<double>{-5, -0.5, 0, 2, 2.5, 10, 1e9}));

  ViewIndex by_time(std::vector<IndexColumn>{{.sorted = true}});
  for (NoteId i = 0; i < 7; ++i) by_time.Upsert(Doc(i + 1, {ColumnValue::Time(times[i])}), *collator_);
  by_time.Rebuild();
  // Day 2459000; day 2459999 late; day 2460000 date-only, 0.99s, 1s, 5s; day 2460001.
  EXPECT_EQ(Ids(ReadAll(by_time)), (std::vector<NoteId>{6, 2, 5, 7, 3, 1, 4}));
}

TEST_F(IndexTest, CategoriesWithListValues) {
  // Column 0 categorised, column 1 sorted.
  ViewIndex index({{.categorized = true}, {.sorted = true}});
  index.Upsert(Doc(1, {ColumnValue::TextList({"b", "A"}), ColumnValue::Text("x")}), *collator_);
  index.Upsert(Doc(2, {ColumnValue::Text("a"), ColumnValue::Text("w")}), *collator_);
  index.Upsert(Doc(3, {ColumnValue{}, ColumnValue::Text("z")}), *collator_);
  index.Upsert(Doc(4, {ColumnValue::Text("B"), ColumnValue::Text("a")}), *collator_);
  index.Rebuild();
  const auto all = ReadAll(index);
  struct Row {
    std::string position;
    bool category;
    NoteId id;  // 0 for a category row
    std::string col0;
  };
  // "A" and "a" share one category, shown with the first value in order; doc 1 appears under A and b.
  const std::vector<Row> want = {{"1", true, 0, "-"},  {"1.1", false, 3, "-"},
                                 {"2", true, 0, "a"},  {"2.1", false, 2, "a"},
                                 {"2.2", false, 1, "b"}, {"3", true, 0, "B"},
                                 {"3.1", false, 4, "B"}, {"3.2", false, 1, "b"}};
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].position.ToText(), want[i].position);
    EXPECT_EQ(all[i].category, want[i].category);
    if (want[i].category) {
      EXPECT_NE(all[i].note_id & kCategoryBit, 0u);
      EXPECT_EQ(all[i].unid, UnidBytes{});
      // A category row shows its own value only.
      EXPECT_EQ(all[i].values[1].kind, ColumnValue::Kind::Empty);
    } else {
      EXPECT_EQ(all[i].note_id, want[i].id);
    }
  }
  EXPECT_EQ(Texts({all[2]}, 0)[0], "a");
  EXPECT_EQ(Texts({all[5]}, 0)[0], "B");
  EXPECT_EQ(index.DocumentIdsInOrder(), (std::vector<NoteId>{3, 2, 1, 4}));
}

// Passing over entries stops after the asked count of documents of the asked class and leaves the
// position where a plain read would go on, with category rows and other classes passed but not counted:
// while every document is of the class, and while one is not.
TEST_F(IndexTest, SkipDocumentsCountsOnlyDocumentsOfTheClass) {
  ViewIndex index({{.categorized = true}, {.sorted = true}});
  index.Upsert(Doc(1, {ColumnValue::TextList({"b", "A"}), ColumnValue::Text("x")}), *collator_);
  index.Upsert(Doc(2, {ColumnValue::Text("a"), ColumnValue::Text("w")}), *collator_);
  index.Upsert(Doc(3, {ColumnValue{}, ColumnValue::Text("z")}), *collator_);
  index.Upsert(Doc(4, {ColumnValue::Text("B"), ColumnValue::Text("a")}), *collator_);
  IndexDocument odd = Doc(5, {ColumnValue::Text("a"), ColumnValue::Text("v")});
  odd.note_class = 0x0004;
  for (const bool with_odd : {false, true}) {
    if (with_odd) index.Upsert(odd, *collator_);
    index.Rebuild();
    const auto all = ReadAll(index, kReadNoteId | kReadNoteClass | kReadPosition);
    for (std::size_t from = 0; from < all.size(); ++from) {
      for (std::uint32_t limit : {2u, 0xFFFFFFFFu}) {
        for (std::uint32_t count = 1; count <= 6; ++count) {
          SCOPED_TRACE(testing::Message() << with_odd << " from " << from << " limit " << limit << " count " << count);
          std::size_t i = from, documents = 0;
          while (i < all.size() && i - from < limit && documents < count)
            if (all[i++].note_class & 1) ++documents;
          CollectionPosition pos = all[from].position;
          SkipResult r;
          ASSERT_EQ(index.SkipDocuments(&pos, limit, count, 1, &r), NOERROR);
          EXPECT_EQ(r.entries, i - from);
          EXPECT_EQ(r.documents, documents);
          EXPECT_EQ(r.at_end, i == all.size());
          if (i < all.size()) {
            EXPECT_EQ(pos.ToText(), all[i].position.ToText());
          }
        }
      }
    }
  }
  CollectionPosition before;  // level 0, tumbler 0: before the first entry
  CollectionPosition bad = CollectionPosition::First();
  bad.tumbler[0] = 0;
  bad.level = 1;
  SkipResult r;
  EXPECT_EQ(index.SkipDocuments(&before, 10, 1, 1, &r), NOERROR);
  EXPECT_TRUE(r.at_end);
  EXPECT_EQ(r.entries, 0u);
  EXPECT_EQ(index.SkipDocuments(&bad, 10, 1, 1, &r), ERR_VIEW_BAD_POSITION);
}

TEST_F(IndexTest, ResponseHierarchyThreeDeep) {
  ViewIndex index({{.sorted = true}, {.response_only = true}});
  auto v = [](const char* a, const char* b) { return std::vector<ColumnValue>{ColumnValue::Text(a), ColumnValue::Text(b)}; };
  index.Upsert(Doc(10, v("m2", "r")), *collator_);
  index.Upsert(Doc(11, v("m1", "r")), *collator_);
  index.Upsert(Doc(12, v("b", "first reply"), 11), *collator_);
  index.Upsert(Doc(13, v("a", "second reply"), 11), *collator_);
  index.Upsert(Doc(14, v("z", "reply to reply"), 13), *collator_);
  index.Upsert(Doc(15, v("z", "third level"), 14), *collator_);
  index.Upsert(Doc(16, v("a", "orphan"), 99), *collator_);  // parent not in the view
  index.Upsert(Doc(17, v("a", "cycle"), 18), *collator_);   // parents that point at each other
  index.Upsert(Doc(18, v("a", "cycle"), 17), *collator_);
  index.Rebuild();
  const auto all = ReadAll(index);
  ASSERT_EQ(all.size(), 6u);
  const std::vector<std::pair<NoteId, std::string>> want = {{11, "1"},       {13, "1.1"}, {14, "1.1.1"},
                                                            {15, "1.1.1.1"}, {12, "1.2"}, {10, "2"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(all[i].note_id, want[i].first);
    EXPECT_EQ(all[i].position.ToText(), want[i].second);
    EXPECT_EQ(all[i].indent, all[i].position.level);
  }
  // The response-only column is empty for main documents.
  EXPECT_EQ(all[0].values[1].kind, ColumnValue::Kind::Empty);
  EXPECT_EQ(Texts({all[1]}, 1)[0], "second reply");

  // All descendants of the first main document, two at a time, each batch continuing the last.
  CollectionPosition pos = CollectionPosition::First();
  std::vector<NoteId> got;
  std::uint32_t skip = 1;
  for (int guard = 0; guard < 10; ++guard) {
    ReadResult r;
    ASSERT_EQ(index.Read(&pos, Navigate::Descendants, skip, Navigate::Descendants, 2, kReadNoteId, &r), NOERROR);
    if (r.entries.empty()) break;
    for (auto& e : r.entries) got.push_back(e.note_id);
  }
  EXPECT_EQ(got, (std::vector<NoteId>{13, 14, 15, 12}));
}

TEST_F(IndexTest, KeyLookupFindsAllMatchesOrNone) {
  ViewIndex index({{.sorted = true}, {.sorted = true}});
  const char* names[] = {"jones", "Smith", "adams", "SMITH", "smith", "young"};
  for (NoteId i = 0; i < 6; ++i)
    index.Upsert(Doc(i + 1, {ColumnValue::Text(names[i]), ColumnValue::Number(i)}), *collator_);
  index.Upsert(Doc(7, {ColumnValue::Text("x"), ColumnValue::Number(0)}, 2), *collator_);  // response of a Smith
  index.Rebuild();
  CollectionPosition pos;
  std::uint32_t count = 0;
  ASSERT_EQ(index.FindByKey("smith", *collator_, &pos, &count), NOERROR);
  EXPECT_EQ(pos.ToText(), "3");
  EXPECT_EQ(count, 4u);  // three documents and the response below the first
  ReadResult r;
  ASSERT_EQ(index.Read(&pos, Navigate::Next, 0, Navigate::Next, count, kReadNoteId, &r), NOERROR);
  EXPECT_EQ(Ids(r.entries), (std::vector<NoteId>{2, 7, 4, 5}));
  for (const char* missing : {"smit", "smiths", "", "zz"})
    EXPECT_EQ(index.FindByKey(missing, *collator_, &pos, &count), ERR_NOT_FOUND) << missing;
  EXPECT_EQ(ERR_NOT_FOUND, 1028);

  // On a categorised first column the key finds the category row, spanning its documents.
  ViewIndex cats({{.categorized = true}, {.sorted = true}});
  cats.Upsert(Doc(1, {ColumnValue::TextList({"Red", "Blue"}), ColumnValue::Text("a")}), *collator_);
  cats.Upsert(Doc(2, {ColumnValue::Text("red"), ColumnValue::Text("b")}), *collator_);
  cats.Upsert(Doc(3, {ColumnValue::Text("green"), ColumnValue::Text("c")}), *collator_);
  cats.Rebuild();
  ASSERT_EQ(cats.FindByKey("RED", *collator_, &pos, &count), NOERROR);
  EXPECT_EQ(pos.ToText(), "3");
  EXPECT_EQ(count, 3u);

  ViewIndex unsorted(std::vector<IndexColumn>{IndexColumn{}});
  unsorted.Upsert(Doc(1, {ColumnValue::Text("a")}), *collator_);
  unsorted.Rebuild();
  EXPECT_EQ(unsorted.FindByKey("a", *collator_, &pos, &count), ERR_NOT_FOUND);
}

TEST_F(IndexTest, SkipsAndBatchesAcrossCategoryBoundaries) {
  ViewIndex index({{.categorized = true}, {.sorted = true}});
  const std::string filler(300, 'f');
  for (NoteId i = 1; i <= 1000; ++i) {
    char cat[8];
    std::snprintf(cat, sizeof cat, "c%02u", i % 7);
    char key[16];
    std::snprintf(key, sizeof key, "%05u%s", i, filler.c_str() + 295);
    index.Upsert(Doc(i, {ColumnValue::Text(cat), ColumnValue::Text(filler + key)}), *collator_);
  }
  index.Rebuild();
  ASSERT_EQ(index.entry_count(), 1007u);

  // Reading everything needs several buffers; joined, the batches are the flat order without gaps.
  std::vector<ReadEntry> all;
  CollectionPosition pos = CollectionPosition::First();
  int batches = 0;
  std::uint32_t skip = 0;
  for (;;) {
    ReadResult r;
    ASSERT_EQ(index.Read(&pos, Navigate::Next, skip, Navigate::Next, 0xFFFFFFFF, kReadNoteId | kReadValues, &r),
              NOERROR);
    ++batches;
    for (auto& e : r.entries) all.push_back(std::move(e));
    if (!r.more) break;
    skip = 1;
  }
  EXPECT_GT(batches, 2);
  ASSERT_EQ(all.size(), 1007u);
  std::size_t categories = 0;
  for (const auto& e : all) categories += (e.note_id & kCategoryBit) ? 1 : 0;
  EXPECT_EQ(categories, 7u);

  // Skipping lands on the same entry as counting through the flat order, categories included.
  for (std::uint32_t skip_count : {0u, 1u, 142u, 143u, 144u, 1006u}) {
    CollectionPosition p = CollectionPosition::First();
    ReadResult r;
    ASSERT_EQ(index.Read(&p, Navigate::Next, skip_count, Navigate::Next, 1, kReadNoteId, &r), NOERROR);
    ASSERT_EQ(r.entries.size(), 1u) << skip_count;
    EXPECT_EQ(r.entries[0].note_id, all[skip_count].note_id) << skip_count;
  }
  // Skipping past the end reads nothing; reading the current entry reads one.
  CollectionPosition p = CollectionPosition::First();
  ReadResult r;
  ASSERT_EQ(index.Read(&p, Navigate::Next, 1007, Navigate::Next, 5, kReadNoteId, &r), NOERROR);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_FALSE(r.more);
  ASSERT_EQ(index.Read(&p, Navigate::Current, 0, Navigate::Current, 5, kReadNoteId, &r), NOERROR);
  EXPECT_EQ(r.entries.size(), 1u);
  // A count smaller than what fits ends the read without the "more" signal.
  ASSERT_EQ(index.Read(&p, Navigate::Next, 0, Navigate::Next, 3, kReadNoteId, &r), NOERROR);
  EXPECT_EQ(r.entries.size(), 3u);
  EXPECT_FALSE(r.more);
  EXPECT_EQ(p.ToText(), "1.2");
}

TEST_F(IndexTest, MalformedPositionsAreRefused) {
  ViewIndex index(std::vector<IndexColumn>{{.sorted = true}});
  index.Upsert(Doc(1, {ColumnValue::Text("a")}), *collator_);
  index.Rebuild();
  ReadResult r;
  CollectionPosition deep;
  deep.level = 40;
  EXPECT_EQ(index.Read(&deep, Navigate::Next, 0, Navigate::Next, 1, kReadNoteId, &r), ERR_VIEW_BAD_POSITION);
  CollectionPosition zero;
  zero.level = 1;
  zero.tumbler[0] = 1;
  EXPECT_EQ(index.Read(&zero, Navigate::Next, 0, Navigate::Next, 1, kReadNoteId, &r), ERR_VIEW_BAD_POSITION);
  EXPECT_EQ(index.Read(&deep, static_cast<Navigate>(9), 0, Navigate::Next, 1, kReadNoteId, &r),
            ERR_VIEW_BAD_NAVIGATION);
  // Before the first entry: one step forward reaches it.
  CollectionPosition before;
  ASSERT_EQ(index.Read(&before, Navigate::Next, 1, Navigate::Next, 1, kReadNoteId, &r), NOERROR);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].note_id, 1u);
}

TEST_F(IndexTest, StoredFormRoundTripsAndRefusesDamage) {
  std::vector<IndexColumn> cols = {{.categorized = true}, {.sorted = true, .descending = true}, {}};
  ViewIndex index(cols);
  index.Upsert(Doc(1, {ColumnValue::TextList({"x", "y"}), ColumnValue::Number(3), ColumnValue::Text("t")}), *collator_);
  index.Upsert(Doc(2, {ColumnValue::Text("x"), ColumnValue::Number(4), ColumnValue::Time(At(2460000, 5))}), *collator_);
  index.Upsert(Doc(3, {ColumnValue{}, ColumnValue{}, ColumnValue{}}, 2), *collator_);
  index.Rebuild();
  std::vector<std::uint8_t> bytes;
  index.Serialize(&bytes);

  ViewIndex back(cols);
  ASSERT_EQ(back.Deserialize(bytes), NOERROR);
  back.Rebuild();
  const auto a = ReadAll(index), b = ReadAll(back);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].position.ToText(), b[i].position.ToText());
    EXPECT_EQ(a[i].unid, b[i].unid);
    EXPECT_EQ(a[i].values, b[i].values);
  }
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ViewIndex cut(cols);
    EXPECT_EQ(cut.Deserialize(std::span(bytes.data(), n)), ERR_VIEW_INDEX_UNREADABLE) << n;
  }
  ViewIndex other({{.sorted = true}, {}, {}});
  EXPECT_EQ(other.Deserialize(bytes), ERR_VIEW_INDEX_UNREADABLE);  // stored for other columns
}

// A stored index keeps its documents in view order so that reopening skips most of the sorting. Whatever
// changed in between (new, changed and removed documents, list categories, responses), a reopened and
// caught-up index must show exactly what a build from scratch shows.
TEST_F(IndexTest, ReopenedAfterRandomChangesMatchesAFullBuild) {
  const std::vector<IndexColumn> cols = {{.categorized = true}, {.sorted = true}, {.sorted = true, .descending = true}, {}};
  const char* words[] = {"alpha", "Alpha", "\xC3\xA4lpha", "beta", "", "Gamma", "delta", "\xC3\xA9t\xC3\xA9", "ete", "zulu"};
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  auto text = [&] {
    const char* w = words[next(std::size(words))];
    return *w ? ColumnValue::Text(w) : ColumnValue{};
  };
  auto make = [&](NoteId id, NoteId max_parent) {
    std::vector<ColumnValue> v;
    switch (next(4)) {
      case 0: v.push_back(ColumnValue::TextList({words[next(4)], words[5 + next(5)]})); break;
      case 1: v.push_back(ColumnValue{}); break;
      default: v.push_back(text()); break;
    }
    v.push_back(text());
    v.push_back(next(5) == 0 ? ColumnValue::Time(At(2460000 + static_cast<std::uint32_t>(next(3)), 7))
                             : ColumnValue::Number(static_cast<double>(next(7)) - 3));
    v.push_back(ColumnValue::Text("shown " + std::to_string(id)));
    const NoteId parent = max_parent > 1 && next(5) == 0 ? static_cast<NoteId>(1 + next(max_parent - 1)) : 0;
    return Doc(id, std::move(v), parent);
  };

  std::map<NoteId, IndexDocument> live;
  ViewIndex first(cols);
  for (NoteId id = 1; id <= 300; ++id) {
    live[id] = make(id, id);
    first.Upsert(live[id], *collator_);
  }
  first.Rebuild();
  std::vector<std::uint8_t> stored;
  first.Serialize(&stored);

  // Compares every entry, the document order and a few key lookups.
  auto expect_same = [&](const ViewIndex& got_index, const ViewIndex& want_index, int round) {
    const std::uint32_t mask = kReadNoteId | kReadUnid | kReadIndent | kReadValues | kReadPosition;
    const auto want = ReadAll(want_index, mask), got = ReadAll(got_index, mask);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].note_id, want[i].note_id) << "round " << round << " entry " << i;
      EXPECT_EQ(got[i].position.ToText(), want[i].position.ToText());
      EXPECT_EQ(got[i].unid, want[i].unid);
      EXPECT_EQ(got[i].indent, want[i].indent);
      EXPECT_EQ(got[i].category, want[i].category);
      EXPECT_EQ(got[i].values, want[i].values);
    }
    EXPECT_EQ(got_index.DocumentIdsInOrder(), want_index.DocumentIdsInOrder());
    for (const char* key : {"alpha", "ete", "zulu", "none"}) {
      CollectionPosition pa, pb;
      std::uint32_t ca = 0, cb = 0;
      EXPECT_EQ(got_index.FindByKey(key, *collator_, &pa, &ca), want_index.FindByKey(key, *collator_, &pb, &cb));
      EXPECT_EQ(pa.ToText(), pb.ToText());
      EXPECT_EQ(ca, cb);
    }
  };

  // `kept` takes every change without being stored, so that replaced keys pile up and get compacted.
  ViewIndex kept(cols);
  ASSERT_EQ(kept.Deserialize(stored), NOERROR);
  NoteId next_id = 301;
  for (int round = 0; round < 6; ++round) {
    ViewIndex reopened(cols);
    ASSERT_EQ(reopened.Deserialize(stored), NOERROR);
    for (int change = 0; change < 40 + round * 20; ++change) {
      const auto kind = next(3);
      if (kind == 0) {
        const NoteId id = next_id++;
        live[id] = make(id, id);
        reopened.Upsert(live[id], *collator_);
        kept.Upsert(live[id], *collator_);
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(next(live.size())));
        const NoteId id = it->first;
        if (kind == 1) {
          live[id] = make(id, next_id);
          reopened.Upsert(live[id], *collator_);
          kept.Upsert(live[id], *collator_);
        } else {
          live.erase(it);
          reopened.Remove(id);
          kept.Remove(id);
        }
      }
    }
    reopened.Rebuild();
    kept.Rebuild();

    ViewIndex full(cols);
    for (const auto& [id, doc] : live) full.Upsert(doc, *collator_);
    full.Rebuild();

    expect_same(reopened, full, round);
    expect_same(kept, full, round);
    // The next round reopens what this one stores: documents in view order and changed ones mixed.
    reopened.Serialize(&stored);
  }
}
