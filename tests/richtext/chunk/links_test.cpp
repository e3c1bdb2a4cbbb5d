// Link, anchor, hotspot, button and target-frame properties, link retargeting (ChangeDoclinks and the
// link-table conversion of Fixup), LinkByData, and the removal of hotspots and links, on stored bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/notelink.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"

using namespace enginetest;

namespace {

// A record with this signature names its link by index into the "$Links" item, while 0xFF92
// carries the 40-byte link itself. LinkIndex and LinkExport build the two forms, and Fixup is
// expected to turn the first into the second.
constexpr std::uint16_t kLink = 0xFF91;
constexpr std::uint16_t kLinkExport = 0xFF92;
constexpr std::uint16_t kResource = 0xFFF6;

// Replica id words 0x11111111 (first), 0x22222222 (second); view UNID words 1..4 = 0xA1..0xA4 repeated;
// note UNID words 0xB1..0xB4 repeated.
Bytes NoteLink(std::uint8_t view = 0xA0, std::uint8_t note = 0xB0) {
  Bytes r;
  // The layout is 8 bytes of replica id, 16 of view UNID and 16 of note UNID, 40 in all. Offsets
  // used later, such as 12 and 28 in an export record, are these positions plus its 4-byte header.
  plat::ByteWriter w(&r);
  w.U32(0x11111111);
  w.U32(0x22222222);
  // The sum is cut to one byte before the multiplication, so each word repeats a single byte: base
  // 0xA0 with i = 1 gives 0xA1A1A1A1. Distinct words let a test see when the order of words is
  // mixed up.
  for (std::uint8_t base : {view, note})
    for (std::uint8_t i = 1; i <= 4; ++i) w.U32(0x01010101u * static_cast<std::uint8_t>(base + i));
  return r;
}

// Records start on even offsets in a body, so an odd record gets one zero byte behind it. That
// byte is not part of the record's own length.
Bytes Even(Bytes r) {
  if (r.size() & 1) r.push_back(0);
  return r;
}

// Stores the length before padding, so an odd record keeps its true size: a 13-byte record says 13
// and takes up 14 bytes. The record must already have its four header bytes, because the length
// goes to offset 2.
Bytes WithLength(Bytes r) {
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return Even(r);
}

// Comment and server are written with their terminators even when empty, so a reader can find the
// second string by skipping the first. An empty anchor leaves no third string at all, which
// differs from an empty one.
Bytes LinkTexts(const std::string& comment, const std::string& server, const std::string& anchor) {
  Bytes t(comment.begin(), comment.end());
  t.push_back(0);
  t.insert(t.end(), server.begin(), server.end());
  t.push_back(0);
  if (!anchor.empty()) {
    t.insert(t.end(), anchor.begin(), anchor.end());
    t.push_back(0);
  }
  return t;
}

// The link starts at offset 4 and the texts at offset 44. Tests compare stored records with the
// result of this builder byte for byte, pad included.
Bytes LinkExport(const Bytes& notelink, const std::string& comment, const std::string& server,
                 const std::string& anchor = "") {
  Bytes r{0x92, 0xFF, 0, 0};
  r.insert(r.end(), notelink.begin(), notelink.end());
  const Bytes t = LinkTexts(comment, server, anchor);
  r.insert(r.end(), t.begin(), t.end());
  return WithLength(r);
}

// The index sits at offset 4, low byte first, and the texts follow from offset 6. There is no
// anchor in this form, so LinkTexts gets an empty one.
Bytes LinkIndex(std::uint16_t index, const std::string& comment, const std::string& server) {
  Bytes r{0x91, 0xFF, 0, 0, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)};
  const Bytes t = LinkTexts(comment, server, "");
  r.insert(r.end(), t.begin(), t.end());
  return WithLength(r);
}

// A note-link resource holding its NOTELINK.
Bytes NoteLinkResource(std::uint16_t link_class, const Bytes& notelink, const std::string& server,
                       const std::string& comment, const std::string& anchor) {
  Bytes r(26, 0);
  plat::StoreU16(r.data(), kResource);
  plat::StoreU32(r.data() + 4, 2);
  plat::StoreU16(r.data() + 8, 2);
  plat::StoreU16(r.data() + 10, link_class);
  // The three texts have no terminators, so these lengths are the sole way to split the data. The
  // lengths stand in the order anchor, server, comment, but the data runs server, comment, link,
  // anchor.
  plat::StoreU16(r.data() + 12, static_cast<std::uint16_t>(anchor.size()));
  plat::StoreU16(r.data() + 14, static_cast<std::uint16_t>(server.size()));
  plat::StoreU16(r.data() + 16, static_cast<std::uint16_t>(comment.size()));
  r.insert(r.end(), server.begin(), server.end());
  r.insert(r.end(), comment.begin(), comment.end());
  r.insert(r.end(), notelink.begin(), notelink.end());
  r.insert(r.end(), anchor.begin(), anchor.end());
  return WithLength(r);
}

Bytes V4Hotspot(std::uint16_t type, std::uint32_t flags, const std::string& data) {
  Bytes r(12, 0);
  plat::StoreU16(r.data(), 0xFFAD);
  plat::StoreU16(r.data() + 4, type);
  plat::StoreU32(r.data() + 6, flags);
  plat::StoreU16(r.data() + 10, static_cast<std::uint16_t>(data.size() + 1));
  r.insert(r.end(), data.begin(), data.end());
  r.push_back(0);
  return WithLength(r);
}
// A two-byte record: the signature is the low byte and the length is the high byte, so no separate
// length field follows.
Bytes V4End() { return Bytes{174, 2}; }

// The name begins at offset 10 without a terminator, and its size is stored at offset 4. A
// three-letter name makes a 13-byte record with a pad byte.
Bytes Anchor(const std::string& name) {
  Bytes r(10, 0);
  plat::StoreU16(r.data(), 0xFFCB);
  plat::StoreU16(r.data() + 4, static_cast<std::uint16_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  return WithLength(r);
}

// No field holds the size of the label. It follows from the record length minus the 16-byte
// header, so a setter that changes the label must also rewrite the record length.
Bytes Button(const std::string& text) {
  Bytes r(16, 0);
  plat::StoreU16(r.data(), 0xFFAB);
  r.insert(r.end(), text.begin(), text.end());
  return WithLength(r);
}

// The frame name starts at offset 12 and its size is stored at offset 4, apart from the record
// length. The two can therefore disagree, which the short-record test at the end makes use of.
Bytes Target(const std::string& frame) {
  Bytes r(12, 0);
  plat::StoreU16(r.data(), 0xFFF2);
  plat::StoreU16(r.data() + 4, static_cast<std::uint16_t>(frame.size()));
  r.insert(r.end(), frame.begin(), frame.end());
  return WithLength(r);
}

// Begin (221) and end (222) records both carry the signature of the record they enclose at offset
// 4. When a link changes its form, both wrappers have to change with it.
Bytes Wrap(std::uint8_t begin_or_end, std::uint16_t inner) {
  Bytes r{begin_or_end, 6, 0, 0, 0, 0};
  plat::StoreU16(r.data() + 4, inner);
  return r;
}

// The stored records of a body.
std::vector<Bytes> Split(const Bytes& all) {
  std::vector<Bytes> records;
  std::size_t at = 0;
  while (at + 2 <= all.size()) {
    // The high byte of the first word selects the header form: 0xFF means a 16-bit length at
    // offset 2, 0 means a 32-bit length there, and any other value is the length itself. V4End's
    // bytes 174, 2 take the last form.
    const std::uint16_t word = plat::LoadU16(all.data() + at);
    std::size_t length = all[at + 1];
    if ((word >> 8) == 0xFF) length = plat::LoadU16(all.data() + at + 2);
    else if ((word >> 8) == 0) length = plat::LoadU32(all.data() + at + 2);
    // A length below 2 would keep the loop from moving forward, and one past the end would read
    // outside the body. Splitting stops there and returns the records found so far, so tests check
    // the count before they index.
    if (length < 2 || at + length > all.size()) break;
    // With the pad byte of an odd length, as the record was handed over.
    const std::size_t padded = std::min(all.size(), at + length + (length & 1));
    records.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(padded));
    at += length + (length & 1);
  }
  return records;
}

// Records with a long signature keep the whole word, while for the others the high byte is length
// or zero and is dropped. An end record thus gives 174, not 0x02AE.
std::uint16_t Sig(const Bytes& r) {
  const std::uint16_t word = plat::LoadU16(r.data());
  return (word >> 8) == 0xFF ? word : r[0];
}

// The text of a text record (without a pad byte).
std::string RunText(const Bytes& r) {
  // Text starts after a 4-byte header and 4 bytes of font. The end comes from the stored length,
  // not the vector size, which may include a pad byte.
  return std::string(r.begin() + 8, r.begin() + plat::LoadU16(r.data() + 2));
}

// Joins the text runs without a separator, so the result does not depend on how the engine divides
// the text into records. Labels of buttons and comments of links are not part of it.
std::string TextOf(const std::vector<Bytes>& records) {
  std::string text;
  for (const Bytes& r : records)
    if (Sig(r) == 0xFF85) text += RunText(r);
  return text;
}

class Links : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    // The callback captures this fixture, so TearDown has to unregister it before the object goes
    // away. A null text is stored as an empty string because std::string cannot be built from a
    // null pointer.
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { shown_.push_back(text ? text : ""); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    EngineDb::TearDown();
  }
  std::string Get(NuvexRTChunk* chunk, const char* name) {
    // The buffer starts zeroed and the getter's result is ignored, so a property that writes
    // nothing reads as "". At 8192 bytes it is larger than the 4095-character limit on LinkURL, so
    // a cut seen in that test comes from the getter.
    std::vector<char> buffer(8192, '\0');
    chunk->GetPropertyText(name, buffer.data(), static_cast<std::uint16_t>(buffer.size()), nullptr);
    return buffer.data();
  }
  // Splits a new copy on each call. Vectors obtained before a setter keep the old bytes, so tests
  // have to ask again after a change.
  std::vector<Bytes> Records() { return Split(Stored()); }
  std::vector<Bytes> Of(std::uint16_t signature) {
    std::vector<Bytes> found;
    for (const Bytes& r : Records())
      if (Sig(r) == signature) found.push_back(r);
    return found;
  }
  std::vector<std::uint16_t> Signatures() {
    std::vector<std::uint16_t> s;
    for (const Bytes& r : Records()) s.push_back(Sig(r));
    return s;
  }
  std::vector<std::string> shown_;
};

}  // namespace

TEST_F(Links, LinkPropertiesReadTheFirstLink) {
  // The second link has an anchor and the first has none. LinkAnchorText must therefore come back
  // empty rather than fall through to "Part2".
  NuvexRTItem* item = Body({Text("see "), Wrap(221, kLinkExport), LinkExport(NoteLink(), "Popup", "CN=Srv/O=Org"),
                            Wrap(222, kLinkExport), Text(" and "),
                            LinkExport(NoteLink(0xC0, 0xD0), "Second", "Other", "Part2")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  const struct {
    const char* property;
    std::string expected;
  } rows[] = {
      {"LinkReplicaID", "2222222211111111"},
      {"LinkViewUniversalID", "A2A2A2A2A1A1A1A1A4A4A4A4A3A3A3A3"},
      {"LinkNoteUniversalID", "B2B2B2B2B1B1B1B1B4B4B4B4B3B3B3B3"},
      {"LinkHintServer", "CN=Srv/O=Org"},
      {"LinkPopupText", "Popup"},
      {"PopupText", "Popup"},
      {"LinkAnchorText", ""},  // the first link has no anchor
      {"LinkURL", ""},
  };
  // Ids are printed with the second word of each pair first: the words 0x11111111, 0x22222222 read
  // as "2222222211111111", and the UNID words 1, 2, 3, 4 come out as 2, 1, 4, 3.
  for (const auto& row : rows) EXPECT_EQ(Get(chunk, row.property), row.expected) << row.property;
}

TEST_F(Links, LinkPropertiesOfATableReferenceAndAResource) {
  // Entry 1 of "$Links" (two entries) is the second link.
  Bytes table{2, 0};
  const Bytes first = NoteLink(0x10, 0x20), second = NoteLink(0x30, 0x40);
  table.insert(table.end(), first.begin(), first.end());
  table.insert(table.end(), second.begin(), second.end());
  AppendItem("$Links", table, 0x0007);
  NuvexRTItem* item = Body({LinkIndex(1, "Comment", "Hint")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // Only the ids come from the table entry, whose base 0x30 gives 0x31 to 0x34. The hint server is
  // taken from the link record in the body.
  EXPECT_EQ(Get(chunk, "LinkViewUniversalID"), "32323232313131313434343433333333");
  EXPECT_EQ(Get(chunk, "LinkHintServer"), "Hint");

  NuvexRTItem* other = new NuvexRTItem(session_.get());
  AppendItem("Res", rtfix::Records({NoteLinkResource(1, NoteLink(), "Srv", "File hint", "Anchor")}));
  ASSERT_EQ(other->ConnectBackend(note_, "Res", 0), plat::NOERROR);
  NuvexRTChunk* on_resource = Chunk(other, "Everything");
  EXPECT_EQ(Get(on_resource, "LinkAnchorText"), "Anchor");
  EXPECT_EQ(Get(on_resource, "LinkHintServer"), "Srv");
  EXPECT_EQ(Get(on_resource, "LinkPopupText"), "File hint");
  EXPECT_EQ(Get(on_resource, "LinkReplicaID"), "2222222211111111");
}

TEST_F(Links, LinkUrlIsCutAt4095) {
  // The prefix has 19 characters, so the URL is exactly 5000 long and well past the limit. The
  // getter is expected to return the front part and not fail.
  const std::string url = "http://example.com/" + std::string(5000 - 19, 'x');
  NuvexRTItem* item = Body({V4Hotspot(11, 0x1008, url), Text("site"), V4End()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Get(chunk, "LinkURL"), url.substr(0, 4095));
}

TEST_F(Links, AnchorTextSetterWritesAnEvenRecordAndChangesTheFirstOnly) {
  NuvexRTItem* item = Body({Anchor("one"), Text("x"), Anchor("two")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Get(chunk, "AnchorText"), "one");
  // Property setters report success with 1, unlike ChangeDoclinks, RemoveHotspots and RemoveLinks,
  // which return 0 when they succeed.
  ASSERT_EQ(chunk->SetPropertyText("AnchorText", "odd", 0, nullptr), 1);
  const std::vector<Bytes> anchors = Of(0xFFCB);
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(plat::LoadU16(anchors[0].data() + 4), 3);
  // 10 bytes of header and 3 of name make 13, so the pad must not be counted. If the pad byte
  // itself were missing, Split would step to the wrong offset and lose the records behind this
  // one.
  EXPECT_EQ(plat::LoadU16(anchors[0].data() + 2), 13);
  EXPECT_EQ(std::string(anchors[0].begin() + 10, anchors[0].begin() + 13), "odd");
  EXPECT_EQ(std::string(anchors[1].begin() + 10, anchors[1].begin() + 13), "two");
  EXPECT_EQ(Get(chunk, "AnchorText"), "odd");
}

TEST_F(Links, ButtonTextChangesEveryButton) {
  // The labels differ in length on purpose: the first record must grow from 19 to 21 bytes, while
  // the second is already 21 long. Unlike AnchorText, this setter reaches all the buttons in the
  // chunk.
  NuvexRTItem* item = Body({Button("Old"), Text("between"), Button("Older")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Get(chunk, "ButtonText"), "Old");
  ASSERT_EQ(chunk->SetPropertyText("ButtonText", "Press", 0, nullptr), 1);
  const std::vector<Bytes> buttons = Of(0xFFAB);
  ASSERT_EQ(buttons.size(), 2u);
  for (const Bytes& b : buttons) {
    EXPECT_EQ(plat::LoadU16(b.data() + 2), 21);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 21), "Press");
  }
  EXPECT_EQ(TextOf(Records()), "between");
}

TEST_F(Links, HotspotBorderAndActionFormula) {
  NuvexRTItem* item = Body({V4Hotspot(11, 0x1000, "http://a.example"), Text("a"), V4End()});
  EXPECT_EQ(Get(Chunk(item, "Everything"), "HotspotBorder"), "TRUE");
  NuvexRTItem* plain = new NuvexRTItem(session_.get());
  // The flags differ from the bordered hotspot above in bit 0x0008 alone, so that bit being set is
  // what turns the border off.
  AppendItem("Plain", rtfix::Records({V4Hotspot(11, 0x1008, "http://b.example"), Text("b"), V4End()}));
  ASSERT_EQ(plain->ConnectBackend(note_, "Plain", 0), plat::NOERROR);
  EXPECT_EQ(Get(Chunk(plain, "Everything"), "HotspotBorder"), "FALSE");

  NuvexRTItem* action = new NuvexRTItem(session_.get());
  // The hotspot starts with an empty formula, just a terminator. Setting one has to enlarge the
  // record, and reading it back must give the same source text.
  AppendItem("Act", rtfix::Records({V4Hotspot(3, 0, ""), Text("go"), V4End()}));
  ASSERT_EQ(action->ConnectBackend(note_, "Act", 0), plat::NOERROR);
  NuvexRTChunk* chunk = Chunk(action, "Everything");
  ASSERT_EQ(chunk->SetPropertyText("ActionFormula", "@Prompt([Ok]; \"t\"; \"m\")", 0, nullptr), 1);
  EXPECT_EQ(Get(chunk, "ActionFormula"), "@Prompt([Ok]; \"t\"; \"m\")");
}

TEST_F(Links, TargetFrameIsAddedBeforeTheHotspotEnd) {
  NuvexRTItem* item = Body({Text("go "), V4Hotspot(11, 0x1008, "http://a.example"), Text("a"), V4End(), Text(" on"),
                            V4Hotspot(11, 0x1008, "http://b.example"), Target("old"), Text("b"), V4End()});
  NuvexRTChunk* chunk = Chunk(item, "Hotspot *");
  ASSERT_EQ(chunk->SetPropertyText("TargetFrame", "_blank", 0, nullptr), 1);
  // The first hotspot has no target record, so one is inserted right before its end record. The
  // second already has one, which is replaced where it stands, directly after the hotspot, and no
  // duplicate appears.
  const std::vector<std::uint16_t> s = Signatures();
  const std::vector<std::uint16_t> expected = {0xFF85, 0xFFAD, 0xFF85, 0xFFF2, 174, 0xFF85,
                                               0xFFAD, 0xFFF2, 0xFF85, 174};
  // Only the first ten signatures are compared, since the stored body may go on after them. The
  // min keeps a shorter body from being read past its end, and it then fails as a plain mismatch.
  EXPECT_EQ(std::vector<std::uint16_t>(s.begin(), s.begin() + std::min(s.size(), expected.size())), expected);
  for (const Bytes& t : Of(0xFFF2)) EXPECT_EQ(std::string(t.begin() + 12, t.begin() + 18), "_blank");
  EXPECT_EQ(Get(Chunk(item, "Everything"), "TargetFrame"), "_blank");
}

TEST_F(Links, SetterRefusesAnOversizedValue) {
  NuvexRTItem* item = Body({Button("Old")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  const std::string huge(40000, 'b');
  // The refusal must come before anything is changed, as the old label is still read afterwards.
  // 40000 + 16 bytes would fit the 16-bit length word, so the record layout alone does not force
  // this result.
  EXPECT_EQ(chunk->SetPropertyText("ButtonText", huge.c_str(), 0xFFFF, nullptr), 0);
  EXPECT_EQ(Get(chunk, "ButtonText"), "Old");
}

TEST_F(Links, ChangeDoclinksMatchAndNewValues) {
  const Bytes link = NoteLink();
  NuvexRTItem* item = Body({LinkExport(link, "Comment", "CN=Srv/O=Org", "Anchor"), Text("t"),
                            LinkExport(NoteLink(0xC0, 0xD0), "comment", "Other")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // Only a new hint: every link gets it, everything else stays.
  ASSERT_EQ(chunk->ChangeDoclinks(nullptr, nullptr, nullptr, nullptr, 0, "NewHint", nullptr, nullptr, nullptr, nullptr,
                                  0, nullptr, nullptr, 0, nullptr, 0),
            0);
  std::vector<Bytes> links = Of(kLinkExport);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], LinkExport(link, "Comment", "NewHint", "Anchor"));
  EXPECT_EQ(links[1], LinkExport(NoteLink(0xC0, 0xD0), "comment", "NewHint"));

  // Comments match with case, hints without: only the first link matches either way.
  chunk->ChangeDoclinks(nullptr, nullptr, nullptr, "*none*", 0, nullptr, nullptr, nullptr, nullptr, "Comment", 0,
                        nullptr, nullptr, 0, nullptr, 0);
  // Both links now have the hint "NewHint", so "NEWHINT" fits either one. It is the anchor
  // condition that leaves out the second link, which has no anchor; "anchor" matches "Anchor"
  // without regard to case.
  chunk->ChangeDoclinks(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        "NEWHINT", "Moved", 0, "anchor", 0);
  links = Of(kLinkExport);
  EXPECT_EQ(links[0], LinkExport(link, " ", "NewHint", "Moved"));
  EXPECT_EQ(links[1], LinkExport(NoteLink(0xC0, 0xD0), "comment", "NewHint"));

  // A replica id that does not parse neither matches nor changes; one that does retargets.
  chunk->ChangeDoclinks("not-a-replica", nullptr, nullptr, nullptr, 0, nullptr, "2222222211111111", nullptr, nullptr,
                        nullptr, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Of(kLinkExport)[0], LinkExport(link, " ", "NewHint", "Moved"));
  // Selected by view UNID, which only the first link has. The text "0000000300000004" is parsed
  // with its halves swapped, so word 0 becomes 4 and word 1 becomes 3.
  chunk->ChangeDoclinks("0000000300000004", nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                        "A2A2A2A2A1A1A1A1A4A4A4A4A3A3A3A3", nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0);
  Bytes moved = link;
  plat::StoreU32(moved.data(), 4);
  plat::StoreU32(moved.data() + 4, 3);
  EXPECT_EQ(Of(kLinkExport)[0], LinkExport(moved, " ", "NewHint", "Moved"));
  EXPECT_EQ(Of(kLinkExport)[1], LinkExport(NoteLink(0xC0, 0xD0), "comment", "NewHint"));
}

TEST_F(Links, ChangeDoclinksSwitchesTheResourceClassOnZeroUnids) {
  NuvexRTItem* item = Body({NoteLinkResource(1, NoteLink(), "Srv", "Hint", "")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  const char* zero = "00000000000000000000000000000000";
  // The calls build on each other: each starts from the class the previous one left. Zero as note
  // UNID moves class 1 to 2, and zero as view UNID then moves 2 to 5.
  chunk->ChangeDoclinks(nullptr, nullptr, zero, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                        nullptr, 0, nullptr, 0);
  EXPECT_EQ(plat::LoadU16(Of(kResource)[0].data() + 10), 2);  // document link -> view link
  chunk->ChangeDoclinks(nullptr, zero, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                        nullptr, 0, nullptr, 0);
  EXPECT_EQ(plat::LoadU16(Of(kResource)[0].data() + 10), 5);  // view link -> database link
  // Giving both UNIDs again restores class 1. Comparing the whole record also shows that the
  // replica id, server and comment came through all three changes intact.
  chunk->ChangeDoclinks(nullptr, "A2A2A2A2A1A1A1A1A4A4A4A4A3A3A3A3", "B2B2B2B2B1B1B1B1B4B4B4B4B3B3B3B3", nullptr, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Of(kResource)[0], NoteLinkResource(1, NoteLink(), "Srv", "Hint", ""));
}

TEST_F(Links, FixupConvertsTableReferencesAndRelabelsOnlyTheirWrappers) {
  Bytes table{1, 0};
  const Bytes entry = NoteLink(0x50, 0x60);
  table.insert(table.end(), entry.begin(), entry.end());
  AppendItem("$Links", table, 0x0007);
  // Index 0 resolves; index 9 does not and must keep its form and its wrappers.
  NuvexRTItem* item = Body({Wrap(221, kLink), LinkIndex(0, "Comment", "Hint"), Wrap(222, kLink), Text("x"),
                            LinkExport(NoteLink(), "Kept", "Srv"), Wrap(221, kLink), LinkIndex(9, "Lost", ""),
                            Wrap(222, kLink)});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  chunk->Fixup(10, nullptr);
  const std::vector<Bytes> r = Records();
  // The records are addressed by position below, up to index 7, so a shorter body has to stop the
  // test here.
  ASSERT_GE(r.size(), 8u);
  EXPECT_EQ(r[0], Wrap(221, kLinkExport));
  // The ids come from the table entry, and comment and hint are carried over from the old record.
  EXPECT_EQ(r[1], LinkExport(entry, "Comment", "Hint"));
  EXPECT_EQ(r[2], Wrap(222, kLinkExport));
  EXPECT_EQ(r[4], LinkExport(NoteLink(), "Kept", "Srv"));
  // A wrapper has to name the signature of the record inside it. As index 9 lies beyond the
  // one-entry table, the record stays 0xFF91 and both of its wrappers must too.
  EXPECT_EQ(r[5], Wrap(221, kLink));
  EXPECT_EQ(Sig(r[6]), kLink);
  EXPECT_EQ(r[7], Wrap(222, kLink));
}

TEST_F(Links, LinkPropertySettersChangeTheirValue) {
  NuvexRTItem* item = Body({LinkExport(NoteLink(), "Comment", "Srv", "Anchor"),
                            NoteLinkResource(1, NoteLink(), "Srv", "Hint", "Anchor")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->SetPropertyText("LinkHintServer", "CN=New/O=Org", 0, nullptr), 1);
  ASSERT_EQ(chunk->SetPropertyText("LinkReplicaID", "0000000300000004", 0, nullptr), 1);
  EXPECT_EQ(Get(chunk, "LinkHintServer"), "CN=New/O=Org");
  EXPECT_EQ(Get(chunk, "LinkReplicaID"), "0000000300000004");
  EXPECT_EQ(Get(chunk, "LinkAnchorText"), "Anchor");
  // The getter reports the first link, so the resource behind it is checked through its bytes. The
  // setter reached it as well: the server length grew from 3 to 12, and the new name fills bytes
  // 26 to 37.
  const Bytes resource = Of(kResource).at(0);
  EXPECT_EQ(plat::LoadU16(resource.data() + 14), 12);
  EXPECT_EQ(std::string(resource.begin() + 26, resource.begin() + 38), "CN=New/O=Org");
}

TEST_F(Links, LinkByDataLinksEveryOccurrenceInTheRunsFont) {
  Bytes run = Text("a cat and a cat");
  run[4] = 4;  // face 4: the run's own font must survive
  NuvexRTItem* item = Body({run, Text(" no match here")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // This slot supplies the replica id for the new links. It points at a string literal and is
  // cleared after the call so that the chunk does not keep the pointer.
  chunk->event_strings[0] = const_cast<char*>("2222222211111111");
  chunk->link_kind = 1;  // the last link had no text: the found text must still be shown
  chunk->AlterRichText(2385, 0, 3, 0, 0, nullptr, "cat", nullptr, nullptr);
  chunk->event_strings[0] = nullptr;
  // The outcome is read from the chunk's status field, as the call above does not check a return
  // value.
  ASSERT_EQ(chunk->last_notes_status, 0);
  const std::vector<Bytes> r = Records();
  EXPECT_EQ(Of(kLinkExport).size(), 2u);
  std::vector<std::string> texts;
  for (const Bytes& b : r)
    if (Sig(b) == 0xFF85) texts.push_back(RunText(b));
  ASSERT_GE(texts.size(), 5u);
  // "a cat and a cat" is cut at both matches into "a ", "cat", " and a ", "cat". The pieces
  // between the links must remain records of their own, in the original order.
  EXPECT_EQ(texts[0], "a ");
  EXPECT_EQ(texts[1], "cat");
  EXPECT_EQ(texts[2], " and a ");
  EXPECT_EQ(texts[3], "cat");
  for (const Bytes& b : r)
    if (Sig(b) == 0xFF85 && RunText(b) == " and a ") {
      EXPECT_EQ(b[4], 4);
    }
  EXPECT_NE(TextOf(r).find(" no match here"), std::string::npos);
}

TEST_F(Links, RemoveHotspotsKeepsTheText) {
  NuvexRTItem* item = Body({Text("press "), Wrap(221, 0xFFAD), V4Hotspot(3, 0, ""), Button("B"), Text("here"), V4End(),
                            Wrap(222, 174), Text(" doc "), Wrap(221, kLinkExport),
                            LinkExport(NoteLink(), "c", "s"), Wrap(222, kLinkExport), Text(" end")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->RemoveHotspots(), 0);
  for (std::uint16_t s : Signatures()) EXPECT_TRUE(s == 0xFF85 || s == 129 || s == 131 || s == 0xFF82) << s;
  // The button's label and the link's comment disappear with their records because neither is body
  // text. The double space is correct: " doc " ends with one and " end" begins with another.
  EXPECT_EQ(TextOf(Records()), "press here doc  end");
}

TEST_F(Links, RemoveLinksWithAndWithoutUrls) {
  for (int exclude : {0, 1}) {
    SCOPED_TRACE(exclude);
    NuvexRTItem* item = Body({Text("start ")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    // In this call the third argument is a URL, in the next one it is a replica id followed by
    // view and note UNIDs. Only the second yields a 0xFF92 record, hence the count of one below.
    ASSERT_EQ(chunk->AppendLink("site", 0, "http://example.com", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              0);
    ASSERT_EQ(chunk->AppendLink("doc", 0, "2222222211111111", "A2A2A2A2A1A1A1A1A4A4A4A4A3A3A3A3",
                                "B2B2B2B2B1B1B1B1B4B4B4B4B3B3B3B3", nullptr, 0, nullptr, 0, nullptr, 0),
              0);
    ASSERT_EQ(Of(kLinkExport).size(), 1u);
    ASSERT_EQ(chunk->RemoveLinks(exclude), 0);
    // Both rows expect the same text, since removing a link keeps its label and leaving a URL link
    // in place does not alter it either.
    EXPECT_EQ(TextOf(Records()), "start sitedoc");
    EXPECT_TRUE(Of(kLinkExport).empty());
    EXPECT_EQ(Get(chunk, "LinkURL"), exclude ? "http://example.com" : "");
    // Without URLs nothing of a link stays: hotspots, resources, link records or their wrappers.
    if (!exclude) {
      for (const Bytes& r : Records()) {
        const std::uint16_t s = Sig(r);
        // A wrapper around plain text may remain, but one that names a link or hotspot would
        // enclose a record that is gone. Records that are not wrappers give 0 and pass.
        const std::uint16_t wrapped = (s == 221 || s == 222) ? plat::LoadU16(r.data() + 4) : 0;
        EXPECT_FALSE(s == 0xFFAD || s == 0xFF7E || s == 174 || s == kResource || s == kLinkExport) << s;
        EXPECT_TRUE(wrapped == 0 || wrapped == 0xFF85) << wrapped;
      }
    }
    // A fresh note body for the next row.
    ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);
  }
}

TEST(NoteLinkQuoting, PicksAQuoteTheValueLacks) {
  const struct {
    const char* value;
    std::string expected;
  } rows[] = {
      {"plain", "Title='plain' "},
      {"it's", "Title=\"it's\" "},
      {"it's \"x\"", "Title=|it's \"x\"| "},
      {"a'b\"c|d", "Title=~a'b\"c|d~ "},
      {"a'b\"c|d~", ""},
  };
  // The quotes are tried in the order ' " | ~ and the first one absent from the value is used. A
  // value containing all four cannot be quoted, so the whole property is dropped. The trailing
  // space lets properties be joined directly.
  for (const auto& row : rows) EXPECT_EQ(QuotedProperty("Title=", row.value), row.expected) << row.value;
}

TEST_F(Links, NoteLinkBuilderWritesAClosedLinkToTheNote) {
  NuvexRTItem* item = Body({Text("x")});
  // The note must be saved first, because its UNID is looked up in the database by note id and
  // serves as the expected value below.
  ASSERT_EQ(plat::nsf::NoteUpdate(note_, 0), plat::NOERROR);
  plat::nsf::NOTEID id = 0;
  ASSERT_EQ(plat::nsf::NoteIdGet(note_, &id), plat::NOERROR);
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(plat::nsf::NoteUnidFromId(db_, id, &unid), plat::NOERROR);
  NoteLinkSource source;
  source.db = db_;
  source.replica[0] = 0x77;
  source.view[0] = 0x55;
  source.wiki_class = "topic";
  struct Row {
    const char* properties;
    std::vector<std::uint16_t> signatures;
  } rows[] = {
      {nullptr, {0xFFAD, kLinkExport, 0xFF85, 174}},
      {"Class='WikiLink$3' Title='$2' Anchor='Sec 1'", {221, 0xFF7E, kResource, 0xFFAD, kLinkExport, 0xFF85, 0xFF7A, 174, 222}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties ? row.properties : "none");
    auto c = std::make_unique<AlterContext>();
    c->session = session_.get();
    c->item = item;
    c->out.session = session_.get();
    c->out.target_item = item;
    c->note_link_source = &source;
    // Drops the output of the previous row, so that the signatures collected below belong to this
    // row alone. The segment must then be started before AppendNoteLink can write.
    item->FreeOutputBody();
    ASSERT_EQ(StartOutputSegment(&c->out), 0);
    ASSERT_EQ(AppendNoteLink("Paris", "paris", id, row.properties, c.get()), 0);
    std::vector<std::uint16_t> signatures;
    std::vector<Bytes> records;
    for (const cdrecord_info* n = item->state->output_body->first_record; n; n = n->next) {
      signatures.push_back(n->signature);
      // The records are copied out because the checks run on owned bytes and the output handles
      // are released at the end of the row.
      records.emplace_back(n->data, n->data + n->record_length);
    }
    EXPECT_EQ(signatures, row.signatures);
    for (const Bytes& r : records) {
      if (Sig(r) == kLinkExport) {
        EXPECT_EQ(r[4], 0x77);
        EXPECT_EQ(r[12], 0x55);
        // Offset 28 is the 4-byte header plus the replica id and view UNID (8 + 16), so this is
        // the first word of the note UNID. The comment starts at 44.
        EXPECT_EQ(plat::LoadU32(r.data() + 28), unid.File.Innards[0]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 44), "paris");
      }
      if (Sig(r) == 0xFF7A) {
        // The four texts are packed after a 26-byte header in the order id, class, style, title.
        // Each one is found by adding up the lengths before it.
        const std::size_t id_length = plat::LoadU16(r.data() + 4), class_length = plat::LoadU16(r.data() + 6),
                          style_length = plat::LoadU16(r.data() + 8), title_length = plat::LoadU16(r.data() + 10);
        const std::string texts(r.begin() + 26, r.end());
        // "$3" was replaced by the source's wiki_class and "$2" by the second argument. The two
        // names differ in case, so "paris" proves that the title did not come from the first.
        EXPECT_EQ(texts.substr(id_length, class_length), "WikiLinktopic");
        EXPECT_EQ(texts.substr(id_length + class_length + style_length, title_length), "paris");
      }
    }
    ReleaseOutputHandles(&c->out, 0);
  }
  item->FreeOutputBody();
  // An empty name, an unlikely note id and a null context must lead to an error code and not to a
  // crash.
  EXPECT_EQ(AppendNoteLink("x", "", 0x7FFFFF, nullptr, nullptr), plat::ERR_BAD_ARGUMENT_SYS);
}

TEST_F(Links, TargetFrameOverAShortRecordIsRebuilt) {
  // The target record claims six bytes of name but holds two: the new name of that length must not be
  // written over the record's end.
  Bytes short_target = Target("ab");
  // Only the name length is falsified; the record's own length stays 14. "_blank" also has six
  // bytes, so comparing name lengths alone would suggest that it fits in place.
  plat::StoreU16(short_target.data() + 4, 6);
  NuvexRTItem* item = Body({V4Hotspot(11, 0x1008, "http://a.example"), short_target, Text("a"), V4End()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->SetPropertyText("TargetFrame", "_blank", 0, nullptr), 1);
  const std::vector<Bytes> targets = Of(0xFFF2);
  ASSERT_EQ(targets.size(), 1u);
  // 12 + 6 = 18 shows that the record was built anew at its proper size, and the count above shows
  // that it replaced the short one.
  EXPECT_EQ(plat::LoadU16(targets[0].data() + 2), 18);
  EXPECT_EQ(std::string(targets[0].begin() + 12, targets[0].begin() + 18), "_blank");
}
