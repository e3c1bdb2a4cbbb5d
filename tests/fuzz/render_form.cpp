// Fuzz target: a note shown through random forms, and the compound text's calls. The first byte picks
// the path (bit 0: through the compound text with NativeRender=Yes; bit 1: compound-text calls of the
// input after the form). Then field groups, each from a header of eight bytes: kind (bits 0-2 the
// data type, bit 3 wrapped in begin and end, bit 4 an extended record, bit 5 an embedded control, bit 6
// a section bar end before it, bit 7 a paragraph before it), the field flags byte (keyword, check box,
// radio), the extended record's two flag bytes (top bytes of the two flag words), the control's width
// and height bytes, the claimed keyword count and the length of the choice bytes that follow (taken as
// they stand, lengths free to lie). A group whose header byte 0 is 0xFF ends the form; the rest of the
// input is the compound-text script: per step a byte (0 text, 1 paragraph, 2 rendered note, 3 text in
// a font), a length byte and that many bytes. The rendered field and the closed compound text must load
// back whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "item_loads.h"
#include "scratch_db.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
plat::nsf::DBHANDLE g_db = 0;
plat::nsf::NOTEHANDLE g_doc = 0;

constexpr std::uint16_t kDataTypes[8] = {1280, 1281, 1, 25, 768, 1024, 1280, 0};
constexpr std::uint16_t kFlags[4] = {0, 0x0200 | 0x4000, 0x0200 | 0x8000, 0x0200};

void Add(Bytes* body, const Bytes& record) {
  body->insert(body->end(), record.begin(), record.end());
  if (record.size() & 1) body->push_back(0);
}

Bytes Wrapper(std::uint8_t signature, std::uint16_t wrapped) {
  Bytes r{signature, 6, 0, 0, 0, 0};
  plat::StoreU16(r.data() + 4, wrapped);
  return r;
}

Bytes WordRecord(std::uint16_t signature, std::size_t length) {
  Bytes r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  return r;
}

// The form body from the input's field groups; *at is left after the form.
Bytes FormBody(const std::uint8_t* data, std::size_t size, std::size_t* at) {
  Bytes body;
  Add(&body, {129, 2});
  Add(&body, {131, 4, 1, 0});
  for (unsigned n = 0; *at + 8 <= size && data[*at] != 0xFF; ++n) {
    const std::uint8_t* h = data + *at;
    *at += 8;
    const std::size_t list = std::min<std::size_t>(h[7], size - *at);
    if (h[0] & 0x80) {
      Add(&body, {129, 2});
      Add(&body, {131, 4, 1, 0});
    }
    if (h[0] & 0x40) Add(&body, Wrapper(222, 0xFFAC));
    const std::string name = "F" + std::to_string(n % 8);
    Bytes field = WordRecord(0xFF8A, 36 + name.size() + (list ? 2 + list : 0));
    plat::StoreU16(field.data() + 4, kFlags[h[1] & 3]);
    plat::StoreU16(field.data() + 6, kDataTypes[h[0] & 7]);
    plat::StoreU32(field.data() + 18, 0x0A000001);
    plat::StoreU16(field.data() + 30, static_cast<std::uint16_t>(name.size()));
    plat::StoreU16(field.data() + 34, static_cast<std::uint16_t>(list ? 2 + list : 0));
    std::copy(name.begin(), name.end(), field.begin() + 36);
    if (list) {
      plat::StoreU16(field.data() + 36 + name.size(), h[6]);
      std::copy(data + *at, data + *at + list, field.begin() + 38 + static_cast<std::ptrdiff_t>(name.size()));
    }
    *at += list;
    if (h[0] & 0x08) Add(&body, Wrapper(221, 0xFF8A));
    Add(&body, field);
    if (h[0] & 0x10) {
      Bytes ext = WordRecord(0xFFB0, 40);
      plat::StoreU32(ext.data() + 4, static_cast<std::uint32_t>(h[2]) << 24);
      plat::StoreU32(ext.data() + 8, static_cast<std::uint32_t>(h[3]) << 16 | (h[3] & 0x08u) << 8);
      Add(&body, ext);
    }
    if (h[0] & 0x20) {
      Bytes control = WordRecord(0xFFF7, 36);
      plat::StoreU16(control.data() + 10, static_cast<std::uint16_t>(h[4] * 20));
      plat::StoreU16(control.data() + 12, static_cast<std::uint16_t>(h[5] * 5));
      Add(&body, control);
    }
    if (h[0] & 0x08) Add(&body, Wrapper(222, 0xFF8A));
  }
  if (*at < size) ++*at;  // the end byte
  return body;
}


void CompoundScript(LSXLsiSession& session, plat::nsf::NOTEHANDLE note, plat::nsf::NOTEHANDLE form,
                    const std::uint8_t* data, std::size_t size, std::size_t at, bool close) {
  CompoundText text;
  if (text.Open(&session, note, "Compound") != plat::NOERROR) return;
  for (int steps = 0; at + 2 <= size && steps < 16; ++steps) {
    const std::uint8_t kind = data[at] & 3;
    const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string piece(reinterpret_cast<const char*>(data) + at + 2, n);
    at += 2 + n;
    if (kind == 0) text.AddText(piece);
    else if (kind == 1) text.AddParagraph();
    else if (kind == 2) text.AddRenderedNote(g_doc, form);
    else {
      const std::size_t cut = piece.find('\n');
      text.AddText(piece.substr(cut == std::string::npos ? 0 : cut + 1),
                   piece.substr(0, cut == std::string::npos ? 0 : cut).c_str());
    }
  }
  if (close) text.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  if (!g_db || plat::nsf::NoteCreate(g_db, &g_doc) != plat::NOERROR) return 0;
  const char* values[8] = {"Red", "r,g", "x", "y", "12", "2026-12-15", "a,b,c", "\xC3\xA9t\xC3\xA9"};
  for (int i = 0; i < 8; ++i)
    if (i != 2) plat::nsf::ItemSetText(g_doc, "F" + std::to_string(i), values[i]);  // F2 is rich text
  const std::uint8_t rich[] = {129, 2, 0x85, 0xFF, 12, 0, 1, 0, 0, 10, 'r', 'i', 'c', 'h'};
  plat::nsf::ItemAppend(g_doc, 0, "F2", plat::nsf::TYPE_COMPOSITE, rich);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || !g_db || !g_doc) return 0;
  std::size_t at = 1;
  const Bytes body = FormBody(data, size, &at);
  plat::nsf::NOTEHANDLE form = 0, note = 0;
  if (plat::nsf::NoteCreate(g_db, &form) == plat::NOERROR &&
      plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, body) == plat::NOERROR &&
      plat::nsf::NoteCreate(g_db, &note) == plat::NOERROR) {
    const std::uint8_t blank[] = {129, 2};
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, blank);
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      item->RenderNoteBackend(g_doc, form, (data[0] & 1) ? "NativeRender=Yes" : "FormulaTrue=all");
      if (!ItemLoads(session, item, note, "Body")) std::abort();
    }
    if (data[0] & 2) {
      CompoundScript(session, note, form, data, size, at, (data[0] & 4) != 0);
      if (!ItemLoads(session, item, note, "Compound")) std::abort();
    }
  }
  if (note) plat::nsf::NoteClose(note);
  if (form) plat::nsf::NoteClose(form);
  return 0;
}
