// Fuzz target: tables built from the input and rendered as XHTML. The input drives a small generator:
// each table takes a viewer kind and flags for its pre-table record, an optional attribute record (its
// texts picked from fragments that include pseudo-attributes, quotes and markup), an optional border
// record, begin flags, a row and a column count, and per cell its flags, borders, spans, colour index,
// an optional cell attribute record, tab label, colour record, header flags, text and a nested table
// (up to twelve levels deep). The records are stored as the rich-text item of a real note, loaded by
// the body loader and rendered through the chunk "Everything" with options picked by the first byte.
// Every page rendered with status 0 must be well-formed XML.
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

plat::nsf::DBHANDLE g_db = 0;

using renderfuzz::Input;

class Builder : public renderfuzz::RecordBytes {
 public:
  void Attributes(bool cell, const std::string texts[6]) {
    std::string all;
    for (int i = 0; i < 6; ++i) all += texts[i];
    const std::size_t at = Record(cell ? 0xFF7B : 0xFF7A, 26 + all.size());
    for (int i = 0; i < 6; ++i) plat::StoreU16(bytes.data() + at + 4 + 2 * i, static_cast<std::uint16_t>(texts[i].size()));
    std::copy(all.begin(), all.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 26));
  }
};

const char* const kFragments[] = {"",
                                  "x' onmouseover='y",
                                  "<script>a</script>",
                                  "Caption='cap & <b>'",
                                  "ZaltoDataTable=1",
                                  "ZaltoDataTable=4",
                                  "ZaltoTHEAD=Yes",
                                  "ZaltoTBODY=Yes",
                                  "ZaltoTH=Yes",
                                  "data-x='1'",
                                  "a\"b",
                                  "width='40'",
                                  "color:red; font-family:'A B'"};

std::string Fragment(Input& in) { return kFragments[in.Byte() % std::size(kFragments)]; }

void Table(Builder& b, Input& in, int depth) {
  const bool nested = depth > 0;
  const std::uint8_t shape = in.Byte();
  if (shape & 1) {
    const std::size_t at = b.Record(0xFFFB, 40);
    const std::uint8_t kinds[] = {0, 1, 4, 5, 8};
    plat::StoreU32(b.bytes.data() + at + 4, in.Byte());
    b.bytes[at + 9] = in.Byte() % 5;
    plat::StoreU32(b.bytes.data() + at + 10, in.Byte());
    b.bytes[at + 18] = kinds[in.Byte() % 5];
    plat::StoreU16(b.bytes.data() + at + 20, static_cast<std::uint16_t>(in.Byte() * 10));
    plat::StoreU32(b.bytes.data() + at + 24, in.Byte() * 0x10101u);
    plat::StoreU16(b.bytes.data() + at + 32, in.Byte() & 1);
  }
  if (shape & 2) {
    std::string texts[6];
    for (std::string& t : texts) t = Fragment(in);
    b.Attributes(false, texts);
  }
  if (shape & 4) {
    const std::size_t at = b.Record(0xFFFC, 44);
    for (std::size_t k = 8; k < 44; k += 2) plat::StoreU16(b.bytes.data() + at + k, in.Byte() % 4);
  }
  const std::size_t begin = b.Record(nested ? 207 : 163, 24);
  plat::StoreU16(b.bytes.data() + begin + 8, static_cast<std::uint16_t>(in.Byte() * 4));
  plat::StoreU16(b.bytes.data() + begin + 10, static_cast<std::uint16_t>(in.Byte() * 4));
  plat::StoreU16(b.bytes.data() + begin + 12, static_cast<std::uint16_t>(in.Byte() | (in.Byte() << 8)));
  const int rows = 1 + (shape >> 3) % 4, columns = 1 + (shape >> 5) % 4;
  for (int i = 0; i < rows && !in.Done(); ++i) {
    for (int j = 0; j < columns; ++j) {
      const std::uint8_t kind = in.Byte();
      const std::size_t at = b.Record(nested ? 208 : 164, 18);
      b.bytes[at + 2] = static_cast<std::uint8_t>((kind & 0x80) ? in.Byte() % 6 : i);
      b.bytes[at + 3] = static_cast<std::uint8_t>((kind & 0x40) ? in.Byte() % 6 : j);
      plat::StoreU16(b.bytes.data() + at + 4, static_cast<std::uint16_t>(j * 1440));
      plat::StoreU16(b.bytes.data() + at + 6, static_cast<std::uint16_t>((j + 1) * 1440 - in.Byte()));
      plat::StoreU16(b.bytes.data() + at + 8, static_cast<std::uint16_t>(in.Byte() * 100));
      b.bytes[at + 10] = in.Byte();
      b.bytes[at + 11] = in.Byte();
      plat::StoreU16(b.bytes.data() + at + 12, static_cast<std::uint16_t>(in.Byte() | (in.Byte() << 8)));
      if (kind & 0x20) {
        b.bytes[at + 14] = in.Byte() % 4;
        b.bytes[at + 15] = in.Byte() % 4;
      }
      plat::StoreU16(b.bytes.data() + at + 16, static_cast<std::uint16_t>(in.Byte() % 250));
      if (kind & 0x01) {
        std::string texts[6];
        for (std::string& t : texts) t = Fragment(in);
        b.Attributes(true, texts);
      }
      if (kind & 0x02) {
        const std::size_t label = b.Record(0xFFE3, 140);
        const std::string text = "tab<" + std::to_string(i) + "&'\"";
        std::copy(text.begin(), text.end(), b.bytes.begin() + static_cast<std::ptrdiff_t>(label + 4));
        plat::StoreU16(b.bytes.data() + label + 138, in.Byte() & 3);
      }
      if (kind & 0x04) {
        const std::size_t colour = b.Record(211, 14);
        for (std::size_t k = 2; k < 14; ++k) b.bytes[colour + k] = in.Byte();
      }
      if (kind & 0x08) {
        const std::size_t flags = b.Record(87, 14);
        plat::StoreU16(b.bytes.data() + flags + 2, 1);
        plat::StoreU16(b.bytes.data() + flags + 4, 131);
        plat::StoreU32(b.bytes.data() + flags + 10, in.Byte() & 3);
      }
      if ((kind & 0x20) && (i + j) % 2 == 0) {
        // A paragraph definition and a reference (to it or to another id) for cells whose width may
        // come from their paragraphs; no input byte is taken, so the corpus keeps its meaning.
        const std::size_t pab = b.Record(0xFF82, 90);
        plat::StoreU16(b.bytes.data() + pab + 4, static_cast<std::uint16_t>(kind % 4));
        plat::StoreU16(b.bytes.data() + pab + 6, static_cast<std::uint16_t>(kind % 5));
        plat::StoreU16(b.bytes.data() + pab + 14, static_cast<std::uint16_t>(kind * 37 % 3000));
        plat::StoreU16(b.bytes.data() + pab + 16, static_cast<std::uint16_t>(kind * 53 % 6000));
        const std::size_t reference = b.Record(131, 4);
        plat::StoreU16(b.bytes.data() + reference + 2, static_cast<std::uint16_t>((kind >> 2) % 4));
        b.Record(129, 2);
      }
      b.Text("m" + std::to_string(i) + std::to_string(j) + "<&>");
      if ((kind & 0x10) && depth < 12) Table(b, in, depth + 1);
    }
  }
  b.Record(nested ? 209 : 165, 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  renderfuzz::InitXmlCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db || size > 4096) return 0;
  const std::uint8_t pick = data[0];
  std::string options = "ForceFontSize=No ForceFontFace=No ForceFontColor=No SkipPassthru=Yes";
  if (pick & 1) options += " UseJavaScript=Yes";
  if (pick & 2) options += " UseJavaScript=Pseudo";
  if (pick & 4) options += " ExpandAll=No";
  if (pick & 8) options += " CSSBorders=No";
  if (pick & 16) options += " StandardFontTags=Yes";
  if (pick & 32) options += " AutoTag=All CSS3=all";
  if (pick & 64) options += " SparseTable=Width";
  if (pick & 128) options += " EncapsulateTable=Yes FillEmptyTableCells=Yes";
  if (size & 1) options += " AutoTHFont=+Bold";
  if (size & 2) options += " ForceParagraphs=No";
  Input in(data + 1, size - 1);
  Builder b;
  while (!in.Done() && b.bytes.size() < 30000) {
    b.Text("t");
    Table(b, in, 0);
  }
  renderfuzz::AbortUnlessWellFormed(renderfuzz::RenderStoredBody(g_db, b.bytes, options));
  return 0;
}
