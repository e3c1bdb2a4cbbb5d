// Fuzz target: section bars, section style records, hotspot runs of every type, field groups (wrapped
// and not), keyword records, embedded controls and embedded views built from the input and rendered as
// XHTML. Each input byte picks the next construct and its values; texts come from fragments with
// quotes, apostrophes, markup and separators. The records are stored as the rich-text item of a real
// note (also the render note, holding items for the fields), loaded by the body loader and rendered
// through the chunk "Everything" with options picked by the first byte. Every page rendered with status
// 0 must be well-formed XML.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "render_fuzz.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

// Opened once in LLVMFuzzerInitialize and used by every run after that; while it is 0, each run
// returns before building anything.
plat::nsf::DBHANDLE g_db = 0;

using renderfuzz::Input;

// Entries must stay shorter than 256 characters, because the field group's choice list stores each
// length as one byte followed by a zero byte. "Name" and "Title" match the items given to the
// render note, so a field can find a value there.
const char* const kFragments[] = {"",        "Title",   "a---b---c", "x' onmouseover='y", "<script>a</script>",
                                  "Red|r",   " B | 2 ", "|",         "Z=-3005$DO=1",      "ab12cd34",
                                  "q\"<&>'", "one\ntwo", "Name",     "Z=5",               "V"};

// Record returns an offset into bytes, not a pointer, and fields are written through bytes afresh,
// so an offset stays usable after further records are added.
class Builder : public renderfuzz::RecordBytes {
 public:
  // The fixed part is 12 bytes: type at 4, flags at 6, data length at 10 in 16 bits, then the data
  // itself.
  void Hotspot(std::uint16_t sig, std::uint16_t type, std::uint32_t flags, const std::string& data) {
    const std::size_t at = Record(sig, 12 + data.size());
    plat::StoreU16(bytes.data() + at + 4, type);
    plat::StoreU32(bytes.data() + at + 6, flags);
    plat::StoreU16(bytes.data() + at + 10, static_cast<std::uint16_t>(data.size()));
    Put(at + 12, data);
  }
  // A construct of 0 means none and gives the 2-byte form; any other value makes the record 6
  // bytes long with the construct at offset 4.
  void Small(std::uint16_t sig, std::uint16_t construct = 0) {
    const std::size_t at = Record(sig, construct ? 6 : 2);
    if (construct) plat::StoreU16(bytes.data() + at + 4, construct);
  }
};

// Uses one input byte, reduced modulo the table size: with 15 entries, byte 17 picks index 2,
// "a---b---c".
std::string Fragment(Input& in) { return kFragments[in.Byte() % std::size(kFragments)]; }

// One byte decides both the construct (modulo 12) and its optional parts (bits 0x10 to 0x80). For
// example, 0x34 is 52, so case 4, a field group; bits 0x10 and 0x20 are set, so it is wrapped and
// gets the 0xFFB0 record.
void Construct(Builder& b, Input& in, int depth) {
  const std::uint8_t kind = in.Byte();
  switch (kind % 12) {
    case 0: {  // section bar, an optional colour and style record
      const std::string title = Fragment(in);
      const std::uint32_t flags = static_cast<std::uint32_t>(in.Word()) | (static_cast<std::uint32_t>(in.Byte()) << 24);
      // Bit 0x4000000 comes from bit 2 of the byte shifted by 24. When it is set, the title starts
      // two bytes later, and the record length must use the same offset.
      const std::size_t offset = (flags & 0x4000000) ? 14 : 12;
      const std::size_t at = b.Record(0xFFAC, offset + title.size() + 1);
      plat::StoreU32(b.bytes.data() + at + 4, flags);
      b.bytes[at + 8] = 1;
      b.bytes[at + 10] = in.Byte();
      b.bytes[at + 11] = 10;
      b.Put(at + offset, title);
      // For a section bar, kind 24 (0x18) adds only the colour record, while 48 (0x30) adds the
      // colour and the style record.
      if (kind & 0x10) {
        const std::size_t c = b.Record(210, 14);
        for (std::size_t k = 2; k < 8; ++k) b.bytes[c + k] = in.Byte();
      }
      if (kind & 0x20) {
        const std::size_t s = b.Record(98, 14);
        plat::StoreU16(b.bytes.data() + s + 4, 128);
        plat::StoreU32(b.bytes.data() + s + 10, in.Byte());
      }
      break;
    }
    case 1:
    case 2: {  // a hotspot run with nested content
      // Case 1 opens with 0xFFAD and closes with 174; case 2 opens with 0xFFA9 and closes with
      // 170.
      const bool v4 = kind % 12 == 1;
      const std::uint16_t types[] = {1, 22, 4, 10, 3, 28, 19, 12, 13, 11, 35, 2, 40};
      const std::uint16_t type = types[in.Byte() % std::size(types)];
      const std::uint32_t flags = (in.Byte() & 1 ? 0x10 : 0) | (in.Byte() & 1 ? 0x40000 : 0) |
                                  (in.Byte() & 1 ? 0x1000 : 0) | (in.Byte() & 1 ? 0x1 : 0);
      if (kind & 0x40) b.Small(221, v4 ? 0xFFAD : 0xFFA9);
      b.Hotspot(v4 ? 0xFFAD : 0xFFA9, type, flags, Fragment(in));
      const int inner = in.Byte() % 4;
      // Nesting stops at depth 8 or when the input runs out, but the closing record below is
      // written either way.
      for (int i = 0; i < inner && depth < 8 && !in.Done(); ++i) Construct(b, in, depth + 1);
      b.Small(v4 ? 174 : 170);
      if (kind & 0x40) b.Small(222, 174);
      break;
    }
    case 3:  // V5 hotspot
      b.Record(0xFF7E, 12);
      if (kind & 0x10) b.Text(Fragment(in));
      b.Small(174);
      break;
    case 4: {  // field group, wrapped or not
      const bool wrapped = kind & 0x10;
      // The begin record here and the end record after the optional extras depend on the same
      // flag, so the extras lie inside the wrapper.
      if (wrapped) b.Small(221, 0xFF8A);
      const std::string name = Fragment(in);
      std::string list;
      const int n = in.Byte() % 4;
      // The list is a count, then one length per choice, then the texts run together, with the
      // numbers as low byte and zero byte. Choices "V" and "Name" give 2 0, 1 0, 4 0, "VName".
      // With no choices the list stays empty, without even a count.
      if (n) {
        list.push_back(static_cast<char>(n));
        list.push_back(0);
        std::vector<std::string> choices;
        for (int i = 0; i < n; ++i) choices.push_back(Fragment(in));
        for (const auto& c : choices) {
          list.push_back(static_cast<char>(c.size()));
          list.push_back(0);
        }
        for (const auto& c : choices) list += c;
      }
      const std::size_t at = b.Record(0xFF8A, 36 + name.size() + list.size());
      plat::StoreU16(b.bytes.data() + at + 4, in.Word() & 0xC200);
      plat::StoreU16(b.bytes.data() + at + 6, in.Byte() & 1 ? 0x500 : 0x501);
      // Only the name's length is stored here; the list begins where the name ends, at 36 plus
      // that length.
      plat::StoreU16(b.bytes.data() + at + 30, static_cast<std::uint16_t>(name.size()));
      b.Put(at + 36, name + list);
      if (kind & 0x20) {
        const std::size_t e = b.Record(0xFFB0, 40);
        plat::StoreU32(b.bytes.data() + e + 4, static_cast<std::uint32_t>(in.Byte()) << 24);
      }
      if (kind & 0x40) {
        const std::string hint = Fragment(in);
        const std::size_t h = b.Record(0xFFE9, 14 + hint.size());
        plat::StoreU16(b.bytes.data() + h + 4, static_cast<std::uint16_t>(hint.size()));
        b.Put(h + 14, hint);
      }
      if (kind & 0x80) {
        const std::size_t c = b.Record(0xFFF7, 24);
        plat::StoreU16(b.bytes.data() + c + 10, in.Word());
        plat::StoreU16(b.bytes.data() + c + 12, in.Word());
      }
      if (wrapped) b.Small(222, 0xFF8A);
      break;
    }
    case 5: {  // keyword record
      const int n = in.Byte() % 8;
      std::vector<std::string> choices;
      std::string texts;
      for (int i = 0; i < n; ++i) {
        choices.push_back(Fragment(in));
        texts += choices.back();
      }
      // Each choice takes three bytes besides its text: one for its mark and two for its length.
      // With three choices the lengths are at 17, 19 and 21 and the texts start at 23.
      const std::size_t at = b.Record(0xFF8F, 14 + 3 * n + texts.size());
      b.bytes[at + 4] = 1;
      b.bytes[at + 7] = 10;
      plat::StoreU16(b.bytes.data() + at + 8, static_cast<std::uint16_t>(n));
      plat::StoreU16(b.bytes.data() + at + 10, in.Word());
      for (int i = 0; i < n; ++i) {
        b.bytes[at + 12 + i] = in.Byte() & 1 ? '1' : '0';
        plat::StoreU16(b.bytes.data() + at + 14 + n + 2 * i, static_cast<std::uint16_t>(choices[i].size()));
      }
      b.Put(at + 14 + 3 * n, texts);
      if (kind & 0x10) b.Record(210, 14);
      break;
    }
    case 6: {  // embedded control run
      b.Hotspot(0xFFAD, in.Byte() & 1 ? 28 : 35, 0, "");
      const int parts = in.Byte() % 4;
      for (int i = 0; i < parts; ++i) {
        switch (in.Byte() % 3) {
          case 0: b.Text(Fragment(in)); break;
          case 1: {
            const std::size_t s = b.Record(0xFFEA, 48);
            plat::StoreU32(b.bytes.data() + s + 6, in.Word());
            plat::StoreU16(b.bytes.data() + s + 10, in.Word());
            plat::StoreU16(b.bytes.data() + s + 12, in.Word());
            for (std::size_t k = 36; k < 48; ++k) b.bytes[s + k] = in.Byte();
            break;
          }
          // Passing depth 8 means that a hotspot run chosen here gets no nested content.
          default: Construct(b, in, 8); break;
        }
      }
      // This record follows the parts, so text, 0xFFEA records or a whole other construct can
      // stand between the opening hotspot and it.
      const std::size_t c = b.Record(0xFFF7, 24);
      plat::StoreU32(b.bytes.data() + c + 4, in.Byte());
      plat::StoreU16(b.bytes.data() + c + 16, in.Byte() % 9);
      b.Small(174);
      break;
    }
    case 7: {  // embedded view run (the view does not exist, or is "V")
      b.Hotspot(0xFFAD, 19, 0, Fragment(in));
      const std::size_t v = b.Record(0xFFED, 40);
      plat::StoreU32(b.bytes.data() + v + 4, in.Byte() & 1 ? 0x100 : 0);
      plat::StoreU16(b.bytes.data() + v + 12, in.Byte() & 1);
      b.Small(174);
      break;
    }
    // Nothing pairs this begin record with an end, nor the next case's end with a begin, so the
    // renderer also meets unbalanced constructs. A zero word gives the 2-byte form without a
    // construct.
    case 8: b.Small(221, in.Word()); break;
    case 9: b.Small(222, in.Word()); break;
    // Inside a hotspot's nested content, 170 can arrive before the run's own closing record.
    case 10: b.Small(in.Byte() & 1 ? 170 : 127); break;
    default:
      b.Text(Fragment(in));
      if (kind & 0x10) b.Record(129, 2);
      break;
  }
}

}  // namespace

// Runs once, before the first input, so the database and the XML check are ready for every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  renderfuzz::InitXmlCheck();
  return 0;
}

// Byte 0 picks the options and the rest drives the constructs, so fewer than two bytes build
// nothing. Constructs are added until the input is used up or the body reaches 30000 bytes; that
// size is tested only between top-level constructs, so the last one may go past it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db || size > 4096) return 0;
  const std::uint8_t pick = data[0];
  // Passthrough is skipped in every run, since raw HTML from a body need not be well-formed and
  // would make the final check meaningless.
  std::string options = "ForceFontSize=No ForceFontFace=No ForceFontColor=No SkipPassthru=Yes";
  if (pick & 1) options += " VarnLinksSections=Yes";
  if (pick & 2) options += " UseJavaScript=Yes";
  if (pick & 4) options += " UseJavaScript=Pseudo";
  if (pick & 8) options += " UsePTags=Yes";
  if (pick & 16) options += " OpenFormElement=Yes";
  if (pick & 32) options += " StandardFontTags=Yes";
  if (pick & 64) options += " SectionIncludeTitle=Yes ExpandAll=Yes";
  if (pick & 128) options += " SuppressSectionLines=Yes LogImprovements=Yes";
  Input in(data + 1, size - 1);
  Builder b;
  // Must stay the first record: its id is written at the fixed offset 4 below, not through a
  // returned offset.
  b.Record(0xFF82, 90);
  plat::StoreU16(b.bytes.data() + 4, 1);
  while (!in.Done() && b.bytes.size() < 30000) Construct(b, in, 0);
  // The Title item holds markup and a line break, so field values as well as fragments test the
  // escaping.
  renderfuzz::AbortUnlessWellFormed(
      renderfuzz::RenderStoredBody(g_db, b.bytes, options, {{"Name", "r"}, {"Title", "a<b\nc"}}, true));
  return 0;
}
