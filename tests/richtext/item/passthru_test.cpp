// Element search and passthru text: named tables by HTML id, text elements by font and text, marked
// sections escaped and bracketed outside passthru ranges, and "[<" ... ">]" runs made into ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "htmlimport/htmlimport.h"
#include "platform/core/bytes.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/elementsearch.h"
#include "richtext/item/passthru.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"

namespace {

// A record list built in memory; nodes own their data.
class List {
 public:
  // Walks from the current head, so nodes that a tested function linked in are freed as well. The
  // next pointer is read before the delete, and data is freed just where kRecordOwnsData is set,
  // because other nodes may point at bytes they don't own.
  ~List() {
    for (cdrecord_info* n = body.first_record; n;) {
      cdrecord_info* next = n->next;
      if (n->flags & kRecordOwnsData) FreeRecordData(n->data);
      delete n;
      n = next;
    }
  }
  // Copies the bytes into a NewRecordData buffer, the counterpart of the FreeRecordData call in
  // the destructor. Records are numbered from 1 in the order added, and the range arguments in the
  // search tests refer to these numbers.
  List& Add(std::uint16_t signature, std::vector<std::uint8_t> bytes) {
    auto* n = new cdrecord_info();
    n->signature = signature;
    n->record_length = static_cast<std::uint32_t>(bytes.size());
    n->data = NewRecordData(n->record_length);
    std::memcpy(n->data, bytes.data(), bytes.size());
    n->flags = kRecordOwnsData;
    n->record_number = ++count_;
    // last_ moves only here, so a list is built completely before a function that inserts nodes
    // runs on it.
    if (last_) last_->InsertAfter(n);
    else body.first_record = n;
    last_ = n;
    return *this;
  }
  // Makes a zeroed record with a 16-bit signature and a 16-bit total length. The length must be at
  // least 4, since both words are written whatever its value.
  List& Word(std::uint16_t signature, std::uint16_t length) {
    std::vector<std::uint8_t> b(length, 0);
    plat::StoreU16(b.data(), signature);
    plat::StoreU16(b.data() + 2, length);
    return Add(signature, b);
  }
  // Lays out four header bytes, four font bytes with the point size in the last, then the text
  // without a terminator. "small" thus gives a record of 8 + 5 = 13 bytes.
  List& Text(const std::string& text, std::uint8_t size = 10) {
    std::vector<std::uint8_t> b(8 + text.size());
    plat::StoreU16(b.data(), SIG_CD_TEXT);
    plat::StoreU16(b.data() + 2, static_cast<std::uint16_t>(b.size()));
    b[4] = 1;
    b[7] = size;
    std::memcpy(b.data() + 8, text.data(), text.size());
    return Add(SIG_CD_TEXT, b);
  }
  List& Begin(std::uint16_t begun) { return Bracket(SIG_CD_BEGIN, begun); }
  List& End(std::uint16_t begun) { return Bracket(SIG_CD_END, begun); }
  List& HtmlId(const std::string& id) {
    std::vector<std::uint8_t> b(26 + id.size(), 0);
    plat::StoreU16(b.data(), 0xFF7A);
    plat::StoreU16(b.data() + 4, static_cast<std::uint16_t>(id.size()));
    std::memcpy(b.data() + 26, id.data(), id.size());
    return Add(0xFF7A, b);
  }
  // Signatures and texts in order: "<" and ">" for 0xFFCC and 0xFFCD, text otherwise.
  std::string Shape() const {
    // Text records print as their text in square brackets, range begin and end as "{" and "}", and
    // other records as ".". Square brackets inside a text therefore double up with the outer pair.
    std::string s;
    for (const cdrecord_info* n = body.first_record; n; n = n->next) {
      if (n->signature == SIG_CD_HTMLBEGIN) s += "{";
      else if (n->signature == SIG_CD_HTMLEND) s += "}";
      else if (n->signature == SIG_CD_TEXT) {
        // The length stored in the record must agree with the node's own, so a rewrite of the text
        // that updates just one of them fails here.
        EXPECT_EQ(plat::LoadU16(n->data + 2), n->record_length);
        s += "[" + std::string(reinterpret_cast<char*>(n->data) + 8, n->record_length - 8) + "]";
      } else s += ".";
    }
    return s;
  }
  rtbody_info body;

 private:
  // Unlike Word, this header is two single bytes: the low byte of the signature and the length 6.
  // The signature of the bracketed kind follows at offset 4.
  List& Bracket(std::uint16_t signature, std::uint16_t begun) {
    std::vector<std::uint8_t> b(6, 0);
    b[0] = static_cast<std::uint8_t>(signature);
    b[1] = 6;
    plat::StoreU16(b.data() + 4, begun);
    return Add(signature, b);
  }
  cdrecord_info* last_ = nullptr;
  std::uint32_t count_ = 0;
};

// Puts a chunk on a list by lending the list's body to the item. The list must outlive this
// object. Members are destroyed in reverse order, so chunk and item go before the session they
// point to.
struct ChunkOn {
  LSXLsiSession session;
  NuvexRTItem item{&session};
  NuvexRTChunk chunk{&session, &item};
  explicit ChunkOn(List& list) {
    if (!item.state) item.state = new rtitem_state_info();
    saved_ = item.state->loaded_body;
    item.state->loaded_body = &list.body;
  }
  // Runs before the item is destroyed, so the item never ends its life holding a body that belongs
  // to the test's list.
  ~ChunkOn() { item.state->loaded_body = saved_; }
  rtbody_info* saved_ = nullptr;
};

}  // namespace

TEST(ElementSearch, NamedTablesAndUnsearchedKinds) {
  List list;
  list.Word(SIG_CD_PRETABLEBEGIN, 44).Word(SIG_CD_TABLEBEGIN, 20).HtmlId("other").Word(SIG_CD_TABLEEND, 4);
  list.Word(SIG_CD_PRETABLEBEGIN, 44).Word(SIG_CD_TABLEBEGIN, 20).HtmlId("summary").Word(SIG_CD_TABLEEND, 4);
  ChunkOn c(list);
  // The answer is the table's position among the tables, not a record number: "summary" is in
  // record 7 but belongs to table 2. Modes 1, 2 and 3 are exercised with a whole name, a beginning
  // in other case, and an inner part.
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 100, "summary", 7, 1, 1, 0), 2);
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 100, "SUMM", 4, 2, 1, 0), 2);
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 100, "her", 3, 3, 1, 0), 1);
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 4, "summary", 7, 1, 1, 0), 0);  // outside the range
  EXPECT_EQ(LocateNamedElement(&c.chunk, 0, 1, 4, "summary", 7, 1, 1, 0), 2);  // above record 4
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 0, 100, "summary", 7, 1, 1, 0), 0);
  // The same empty name and mode 0 find table 1 for kind 1 below, so the zeros here come from the
  // kind alone.
  for (std::uint16_t kind : {4, 7, 13, 14, 16, 17, 18, 19, 23, 31, 46}) {
    EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 100, "", 0, 0, kind, 0), 0) << kind;
  }
  EXPECT_EQ(LocateNamedElement(&c.chunk, 1, 1, 100, "", 0, 0, 1, 0), 1);  // mode 0: the first named
}

TEST(ElementSearch, TextByFontAndText) {
  List list;
  list.Text("small", 8).Begin(SIG_CD_TEXT).Text("big one", 14).End(SIG_CD_TEXT).Text("big two", 14);
  ChunkOn c(list);
  fontspec_info spec[2];
  fontmask_info mask[2];
  ASSERT_EQ(ParseFontSpec("14", nullptr, {}, spec, mask), 0);
  // The 8-point text fails the font mask, so the first match is text 2. The begin and end records
  // take a number in the list but don't count as texts.
  EXPECT_EQ(LocateTextInRecords(&c.chunk, 1, 1, 100, "", 0, 0, &spec[0], &mask[0]), 2);
  EXPECT_EQ(LocateTextInRecords(&c.chunk, 1, 1, 100, "two", 3, 3, &spec[0], &mask[0]), 3);
  EXPECT_EQ(LocateTextInRecords(&c.chunk, 1, 1, 100, "none", 4, 4, &spec[0], &mask[0]), 0);
  // Starting at record 4 leaves just "big two", record 5, and the answer still counts from the
  // start of the list: 3.
  EXPECT_EQ(LocateTextInRecords(&c.chunk, 1, 4, 100, "", 0, 0, &spec[0], &mask[0]), 3);
}

// An import context whose passthru markers are "{{" and "}}".
const htmlimport_info* Markers(LSXLsiSession* session) {
  // Static, because the returned context keeps pointing at these arrays after the call. The
  // context is shared too, and each call replaces its session.
  static char start[] = "{{", end[] = "}}";
  static htmlimport_info import;
  import.session = session;
  import.passthru_start = start;
  import.passthru_end = end;
  return &import;
}

TEST(Passthru, MarkedSectionsAreEscapedOutsideRanges) {
  LSXLsiSession s;
  List list;
  list.Word(SIG_CD_HTMLBEGIN, 8).Text("a<b {{x<y}} c").Text("{{<p>}} z").Word(SIG_CD_HTMLEND, 8);
  EXPECT_EQ(EscapeTextOutsidePassthru(&list.body, Markers(&s)), 0);
  // Each record with a marked section gets a range end before it and a new begin after it. "{{"
  // and "}}" become "[" and "]", "x<y" inside becomes "x&lt;y", while "a<b" outside the markers
  // stays raw. The empty HTML comment follows only the first section's bracket.
  EXPECT_EQ(list.Shape(), "{}[a<b [<!-- -->x&lt;y] c]{}[[&lt;p&gt;] z]{}");

  // A marker in the first record: the closing node heads the list.
  List first;
  first.Text("{{\"q\" & r}}.");
  EXPECT_EQ(EscapeTextOutsidePassthru(&first.body, Markers(&s)), 0);
  EXPECT_EQ(first.Shape(), "[[<!-- -->&quot;q&quot; &amp; r].]");
  // Walk state carried across records: a section spanning two records.
  List spans;
  spans.Text("pre {{a&").Text("b}} post");
  EXPECT_EQ(EscapeTextOutsidePassthru(&spans.body, Markers(&s)), 0);
  // The first record leaves its section open, so "a&" is escaped up to the record's end, and the
  // "}}" in the second record closes it.
  EXPECT_EQ(spans.Shape(), "[pre [<!-- -->a&amp;][b] post]");
}

TEST(Passthru, RecordsTooLongForTheWorkBufferAreLeftUnchanged) {
  LSXLsiSession s;
  List list;
  // Each "<" would grow to four characters, so 20,000 of them need 80,000, more than a record's
  // 16-bit length can state.
  const std::string big = "{{" + std::string(20000, '<') + "}}.";
  list.Text(big).Text("{{ok}}.");
  EXPECT_EQ(EscapeTextOutsidePassthru(&list.body, Markers(&s)), 0);
  // The status stays 0 and the walk goes on. The HTML comment lands in the second record, the
  // first one actually rewritten.
  EXPECT_EQ(list.Shape(), "[" + big + "][[<!-- -->ok].]");
}

TEST(Passthru, DelimitedRunsBecomeRanges) {
  List list;
  list.Text("[<").Text("b>").Text(">]").Text("[<x").Text("[<");
  EXPECT_EQ(ConvertDelimitedHTML(nullptr, &list.body, nullptr, nullptr), 0);
  // A delimiter must be the whole text of its record, so "[<x" stays as it is. The last "[<" has
  // no partner, and its range is closed at the end of the list.
  EXPECT_EQ(list.Shape(), "{[<!--DelimitedStart--><][b>][><!--DelimitedEnd-->]}[[<x]{[<!--DelimitedStart--><]}");
  List refused;
  refused.Text("[<");
  // A start text of 56 characters is refused before anything is changed, so the same list can be
  // converted by the next call.
  EXPECT_EQ(ConvertDelimitedHTML(nullptr, &refused.body, std::string(56, 's').c_str(), nullptr),
            plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(refused.Shape(), "[[<]");
  EXPECT_EQ(ConvertDelimitedHTML(nullptr, &refused.body, "<s>", "<e>"), 0);
  EXPECT_EQ(refused.Shape(), "{[<s><]}");
}
