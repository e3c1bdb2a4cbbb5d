// The last image source rule (see imagedesc.h): an address that names a graphic of rich text
// ("<item>/<index>.<offset hex>?OpenElement&FieldElemFormat=...") has that graphic's records copied,
// brought up to date from the element (size, alternate text, border, alignment, spacing); any other
// address becomes a deferred graphic that refers to it, sized from the element, the image itself (when
// remote images may be fetched) or the table cell around it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <span>
#include <vector>

#include "api/webguard.h"
#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/imaging/urlimagesize.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/targetreaders.h"
#include "richtext/records/writer.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

constexpr std::uint16_t kSigBitmapHeader = 149;
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigBegin = 221;
constexpr std::uint16_t kSigEnd = 222;
constexpr std::uint16_t kSigAltText = 0xFFCA;
constexpr std::uint16_t kSigAttributes = 0xFF7A;
constexpr std::uint16_t kSigMapElement = 0xFFF4;
constexpr std::size_t kAltMax = 4084;
constexpr std::size_t kAltReplaceMax = 256;
constexpr std::size_t kOptionMax = 1023;

bool IsBracket(const cdrecord_info* r, std::uint16_t signature, std::uint16_t inner) {
  return r && r->signature == signature && r->record_length >= 6 && plat::LoadU16(r->data + 4) == inner;
}

std::uint16_t Write(AlterContext* c, const std::uint8_t* data, std::uint16_t signature, std::size_t length) {
  return AppendCDRecord(data, signature, static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF)), &c->out);
}

std::uint16_t WriteAltText(AlterContext* c, const std::string& text) {
  std::vector<std::uint8_t> r(12 + text.size(), 0);
  plat::StoreU16(r.data(), kSigAltText);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  plat::StoreU16(r.data() + 4, static_cast<std::uint16_t>(text.size()));
  std::memcpy(r.data() + 12, text.data(), text.size());
  return Write(c, r.data(), kSigAltText, r.size());
}

// 2 top, 1 middle, 5 bottom, 0 baseline; -1 for any other alignment.
int VerticalValue(const std::string& align) {
  const char* a = align.c_str();
  if (FindNoCase(a, "TOP")) return 2;
  if (FindNoCase(a, "middle")) return 1;
  if (FindNoCase(a, "bottom")) return 5;
  if (FindNoCase(a, "baseline")) return 0;
  return -1;
}
int FloatValue(const std::string& align) {
  if (FindNoCase(align.c_str(), "left")) return 1;
  if (FindNoCase(align.c_str(), "right")) return 2;
  return 0;
}

std::uint16_t WriteSmall(AlterContext* c, std::uint16_t signature, int value) {
  std::uint8_t r[4] = {static_cast<std::uint8_t>(signature), 4, 0, 0};
  plat::StoreU16(r + 2, static_cast<std::uint16_t>(value));
  return Write(c, r, signature, 4);
}

bool EndsPicture(const cdrecord_info* r) {
  switch (r->signature) {
    case 0xFF85: case 0xFFE4: case 129: case 170: case 174: case kSigMapElement: case 0xFF68: return true;
    default: return IsBracket(r, kSigBegin, kSigMapElement);
  }
}

using BorderRecord = std::array<std::uint8_t, kBorderInfoLength>;

// A border record from the element's border number and border set.
BorderRecord BuildBorder(AlterContext* c, const ImageDescription& d, const std::string& set) {
  BorderRecord r{};
  plat::StoreU16(r.data(), kSigBorderInfo);
  plat::StoreU16(r.data() + 2, kBorderInfoLength);
  if (d.has_border) {
    plat::StoreU16(r.data() + 8, (d.border == 0 && set.empty()) ? 0 : (d.border > 0 ? 1 : 0));
    for (int i = 0; i < 4; ++i) plat::StoreU16(r.data() + 10 + 2 * i, d.border);
  }
  if (!set.empty()) ParseBorderProperties(c->session, kSigBorderInfo, r, set.c_str(), 0);
  return r;
}

// True when the border record shows nothing a graphic without one would not: every field after the
// header is zero but the style (a style without width draws no line).
bool ShowsNoBorder(const BorderRecord& r) {
  for (std::size_t i = 4; i < r.size(); ++i)
    if (i != 8 && i != 9 && r[i] != 0) return false;
  return true;
}

// The first record of the signature among the graphic's records from `from` (see CopyGraphic).
const cdrecord_info* FindInGraphic(const cdrecord_info* from, bool bracketed, std::uint16_t signature) {
  for (const cdrecord_info* r = from; r; r = r->next) {
    if (bracketed ? IsBracket(r, kSigEnd, kSigGraphic) : (r != from && EndsPicture(r))) break;
    if (r->signature == signature) return r;
  }
  return nullptr;
}

// The alternate text a page shows for a stored graphic that has none of its own: "Inline GIF image"
// for a bitmap or a GIF, "Inline PNG image", else "Inline JPEG image".
std::string ShownAltText(const cdrecord_info* from, bool bracketed) {
  const char* word = "GIF";
  if (!FindInGraphic(from, bracketed, kSigBitmapHeader)) {
    if (const cdrecord_info* header = FindInGraphic(from, bracketed, kSigImageHeader);
        header && header->record_length >= 8) {
      const std::uint16_t type = plat::LoadU16(header->data + 6);
      word = type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG";
    }
  }
  return std::string("Inline ") + word + " image";
}

// The other-attributes text of an attributes record with hspace and vspace set from the element.
std::string RewriteSpacing(std::string text, const ImageDescription& d) {
  for (const auto& [key, has, value] : {std::tuple{"hspace=", d.has_hspace, d.hspace},
                                        std::tuple{"vspace=", d.has_vspace, d.vspace}}) {
    std::vector<char> buffer(text.size() + 1, '\0');
    const int present = GetPropertyValueN(text.c_str(), key, std::span<char>(buffer));
    if (present) {
      if (has && plat::EqualsNoCase(buffer.data(), value)) continue;
      std::vector<char> edit(text.begin(), text.end());
      edit.push_back('\0');
      RemovePropertyFromString(edit.data(), key);
      text = edit.data();
    }
    if (has) text += std::string(key) + "\"" + value + "\" ";
  }
  return text;
}

// The attributes record with its other-attributes text replaced; empty when nothing changed.
std::vector<std::uint8_t> NewAttributes(const cdrecord_info* r, const ImageDescription& d) {
  if (r->record_length < 26) return {};
  std::size_t lengths[6];
  std::size_t total = 26;
  for (int i = 0; i < 6; ++i) total += lengths[i] = plat::LoadU16(r->data + 4 + 2 * i);
  if (total > r->record_length) return {};
  std::size_t at = 26;
  for (int i = 0; i < 4; ++i) at += lengths[i];
  const std::string old(reinterpret_cast<const char*>(r->data + at), lengths[4]);
  const std::string now = RewriteSpacing(old, d);
  if (now == old) return {};
  std::vector<std::uint8_t> out(r->data, r->data + at);
  out.insert(out.end(), now.begin(), now.end());
  out.insert(out.end(), r->data + at + lengths[4], r->data + at + lengths[4] + lengths[5]);
  if (out.size() > 0xFFFF) return {};
  plat::StoreU16(out.data() + 4 + 8, static_cast<std::uint16_t>(now.size()));
  plat::StoreU16(out.data() + 2, static_cast<std::uint16_t>(out.size()));
  return out;
}

std::uint16_t WriteNewAttributes(AlterContext* c, const ImageDescription& d) {
  std::string text;
  if (d.has_hspace) text += "hspace='" + d.hspace + "' ";
  if (d.has_vspace) text += "vspace='" + d.vspace + "'";
  text = CutAtCharacter(text, 0xFF00);
  std::vector<std::uint8_t> r(26 + text.size(), 0);
  plat::StoreU16(r.data(), kSigAttributes);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  plat::StoreU16(r.data() + 12, static_cast<std::uint16_t>(text.size()));
  std::memcpy(r.data() + 26, text.data(), text.size());
  return Write(c, r.data(), kSigAttributes, r.size());
}


// The size in pixels that the graphic record `graphic` shows, as the renderer writes it for the element:
// per side its own size when it is resized and has one (in pixels, or in twips, 15 to the pixel), else
// the picture's own size from the bitmap or image header that follows it; 0 when neither gives one.
std::pair<std::uint32_t, std::uint32_t> ShownSize(const cdrecord_info* graphic) {
  std::uint32_t side[2] = {};
  const std::uint8_t* g = graphic->data;
  const bool resized = plat::LoadU16(g + 22) != 0;
  const bool pixels = (g[25] & 1) != 0;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t dest = plat::LoadU16(g + 6 + 2 * i);
    if (resized && dest) side[i] = pixels ? dest : dest / 15;
  }
  for (const cdrecord_info* r = graphic->next; r && !EndsPicture(r) && !IsBracket(r, kSigEnd, kSigGraphic);
       r = r->next) {
    if (r->signature == kSigBitmapHeader && r->record_length >= 26) {
      for (int i = 0; i < 2; ++i) {
        const std::uint32_t own = plat::LoadU16(r->data + 22 + 2 * i);
        if (!side[i]) side[i] = own ? own : plat::LoadU16(r->data + 6 + 2 * i);
      }
      break;
    }
    if (r->signature == kSigImageHeader && r->record_length >= 12) {
      for (int i = 0; i < 2; ++i)
        if (!side[i]) side[i] = plat::LoadU16(r->data + 8 + 2 * i);
      break;
    }
  }
  return {side[0], side[1]};
}

// Copies the graphic's records from `from` with the element's presentation; `bracketed` when `from` is
// the begin record of the graphic.
std::uint16_t CopyGraphic(AlterContext* c, htmlimport_info* import, const ImageDescription& d, cdrecord_info* from,
                          bool bracketed) {
  std::uint16_t status = 0;
  bool alt_done = false, border_done = false, valign_done = false, float_done = false, attrs_done = false;
  const std::string& native = d.alt_native;
  const std::string alt =
      native.substr(0, plat::charset::MeasureLmbcsText(native, bracketed ? kAltReplaceMax : kAltMax));
  // What a page shows for a graphic without alternate text or border records (its stand-in alternate
  // text, no border) adds no record: rich text read as HTML and written back keeps its records.
  const bool has_alt = d.has_alt && (FindInGraphic(from, bracketed, kSigAltText) ||
                                     native != ShownAltText(from, bracketed));
  const std::string set = ImageBorderSet(import, d.node, 0);
  const bool border_given = d.has_border || !set.empty();
  const bool new_border = border_given && !FindInGraphic(from, bracketed, kSigBorderInfo) &&
                          !ShowsNoBorder(BuildBorder(c, d, set));
  const int v = d.has_align ? VerticalValue(d.align) : -1;
  const int f = d.has_align ? FloatValue(d.align) : 0;
  // A graphic stored without a begin and end pair gets one only for the records the element adds.
  const bool bracket =
      !bracketed && ((has_alt && !alt.empty()) || new_border || v >= 0 || f || d.has_hspace || d.has_vspace);
  if (bracket) status = AppendImportBegin(kSigGraphic, 1, import);
  cdrecord_info* r = from;
  for (; r; r = r->next) {
    if (bracketed ? IsBracket(r, kSigEnd, kSigGraphic) : (r != from && EndsPicture(r))) break;
    std::vector<std::uint8_t> copy(r->data, r->data + r->record_length);
    bool skip = false;
    if (r->signature == kSigGraphic && copy.size() >= 26) {
      // A size that the graphic already shows (the one the renderer wrote for it) leaves the record as
      // stored, so that rich text read as HTML and written back keeps its graphic byte for byte.
      const bool shown = d.width > 0 && d.height > 0 &&
                         ShownSize(r) == std::pair<std::uint32_t, std::uint32_t>(d.width, d.height);
      if (!shown && ((d.width > 0 && d.height > 0) || import->allow_zero_size)) {
        copy[25] = static_cast<std::uint8_t>(copy[25] | 1);
        copy[24] = 2;
        plat::StoreU16(copy.data() + 6, d.width);
        plat::StoreU16(copy.data() + 8, d.height);
        plat::StoreU16(copy.data() + 22, (d.width > 0 && d.height > 0) ? 1 : 0);
      }
    } else if (r->signature == kSigAltText && has_alt) {
      if (!alt_done && !alt.empty()) status = WriteAltText(c, alt);
      alt_done = true;
      skip = true;  // the element's text replaces the old one
    } else if (r->signature == kSigBorderInfo && d.has_border && !border_done && copy.size() >= 18) {
      if (d.border == 0) plat::StoreU16(copy.data() + 8, 0);
      else if (plat::LoadU16(copy.data() + 8) == 0) plat::StoreU16(copy.data() + 8, 1);
      for (int i = 0; i < 4; ++i) plat::StoreU16(copy.data() + 10 + 2 * i, d.border);
      border_done = true;
    } else if (r->signature == SIG_CD_VERTICALALIGN && d.has_align && !valign_done && copy.size() >= 4) {
      const int v = VerticalValue(d.align);
      if (v < 0) skip = true;
      else plat::StoreU16(copy.data() + 2, static_cast<std::uint16_t>(v));
      valign_done = true;
    } else if (r->signature == SIG_CD_FLOAT && d.has_align && !float_done && copy.size() >= 4) {
      const int v = FloatValue(d.align);
      plat::StoreU16(copy.data() + 2, static_cast<std::uint16_t>(v));
      if (v == 0) skip = true;
      float_done = true;
    } else if (r->signature == kSigAttributes && bracketed && !attrs_done) {
      attrs_done = true;
      std::vector<std::uint8_t> changed = NewAttributes(r, d);
      if (!changed.empty()) {
        status = Write(c, changed.data(), kSigAttributes, changed.size());
        skip = true;
      }
    }
    if (skip) continue;
    status = Write(c, copy.data(), r->signature, copy.size());
    if (r->signature == kSigGraphic && ImportDebugLevel() > 2)
      plat::LogEvent(0, "Updating graphic record #2a width=%ld height=%ld", static_cast<long>(d.width),
                     static_cast<long>(d.height));
  }
  if (!alt_done && has_alt && !alt.empty()) status = WriteAltText(c, alt);
  if (!border_done && new_border) {
    const BorderRecord border = BuildBorder(c, d, set);
    status = Write(c, border.data(), kSigBorderInfo, border.size());
  }
  if (!valign_done && v >= 0) status = WriteSmall(c, SIG_CD_VERTICALALIGN, v);
  if (bracketed && !float_done && f) status = WriteSmall(c, SIG_CD_FLOAT, f);
  if (!attrs_done && (d.has_hspace || d.has_vspace)) status = WriteNewAttributes(c, d);
  if (!bracketed && !float_done && f) status = WriteSmall(c, SIG_CD_FLOAT, f);
  if (bracketed && r) status = Write(c, r->data, r->signature, r->record_length);
  if (bracket) status = AppendImportEnd(kSigGraphic, 1, import);
  return status;
}

// The graphic of the body that the address names: the first graphic or bitmap header whose element
// address ("<item>/<index>.<offset hex>?") the source contains.
cdrecord_info* FindAddressed(rtbody_info* body, const std::string& source) {
  if (!body || !body->item_name) return nullptr;
  for (cdrecord_info* r = NextRecordNode(body, nullptr); r; r = NextRecordNode(body, r)) {
    if ((r->signature != kSigGraphic && r->signature != kSigBitmapHeader) || !r->extra) continue;
    const auto* at = static_cast<const cdposition_extra_info*>(r->extra);
    char address[160];
    std::snprintf(address, sizeof address, "%.100s/%d.%x?", body->item_name, at->item_index, at->offset);
    if (FindNoCase(source.c_str(), address)) return r;
  }
  return nullptr;
}

// True when the text before the "/0/" at `t` names the database of the base path: the whole text, or
// the base path after a slash with nothing before that slash but a scheme and host ("/apps/crm.nsf/0/..."
// or "https://host/apps/crm.nsf/0/..." for the base path "apps/crm.nsf").
bool NamesBaseDatabase(const std::string& s, std::size_t t, std::string_view base) {
  while (!base.empty() && base.front() == '/') base.remove_prefix(1);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view before(s.data(), t);
  if (base.empty() || before.size() < base.size()) return false;
  if (!plat::EqualsNoCase(before.substr(before.size() - base.size()), base)) return false;
  before.remove_suffix(base.size());
  if (before.empty()) return true;
  if (before.back() != '/') return false;
  before.remove_suffix(1);
  if (before.empty()) return true;
  const std::size_t scheme = before.find("://");
  return scheme != std::string_view::npos && scheme > 0 && before.find('/', scheme + 3) == std::string_view::npos;
}

// The records the item's own field held before the import replaces it, when its caller kept them.
rtbody_info* FormerRecords(const NuvexRTItem* item) { return item->state ? item->state->import_body[1] : nullptr; }

std::string UnidText(std::uint32_t note) {
  plat::UNIVERSALNOTEID unid{};
  if (!note || plat::nsf::NoteUnidGet(note, &unid) != 0) return {};
  return plat::UnidToText(unid);
}

// The copy of the addressed graphic; true when one was found.
bool CopyAddressedGraphic(AlterContext* c, htmlimport_info* import, ImageDescription* d, std::uint16_t* status) {
  const std::string& s = d->source;
  const int debug = ImportDebugLevel();
  if (debug > 2) plat::LogEvent(0, "Resolved another way status=%d", import->status);
  NuvexRTItem* item = c->item ? c->item : (c->chunk ? c->chunk->item : nullptr);
  rtbody_info* body = import->source_body;
  rtbody_info* loaded = nullptr;
  NuvexRTItem* other = nullptr;
  std::uint32_t note = 0;
  const bool element_address = FindNoCase(s.c_str(), "?OpenElement") && FindNoCase(s.c_str(), "FieldElemFormat");
  if (element_address && import->base_path[0] && FindNoCase(s.c_str(), import->base_path) && item) {
    const std::size_t t = s.find("/0/");
    if (t != std::string::npos && s.size() - t >= 36 && s[t + 35] == '/') {
      const std::string unid_text = s.substr(t + 3, 32);
      const std::size_t from = t + 36;
      const std::size_t slash = s.find('/', from);
      const std::string field = slash == std::string::npos ? std::string() : CutAtCharacter(s.substr(from, slash - from), 31);
      plat::UNIVERSALNOTEID unid{};
      const bool parsed = plat::TextToUnid(unid_text, &unid) == plat::NOERROR;
      const bool same = plat::EqualsNoCase(unid_text, UnidText(item->note_handle)) && item->FieldName &&
                        plat::EqualsNoCase(field, item->FieldName);
      // The item's own field: without a source body of its own, the import searches the records the
      // field held before, when the address names this very database.
      if (parsed && same && !body && NamesBaseDatabase(s, t, import->base_path)) body = FormerRecords(item);
      if (parsed && !field.empty() && !same &&
          OpenNoteByUnid(c->session, item->db_handle, unid, &note, 0, 0, nullptr) == plat::NOERROR) {
        other = new NuvexRTItem(c->session);
        if (other->ConnectBackend(note, field.c_str(), 0) == plat::NOERROR && other->IsConnected) {
          loaded = LoadItemRecords(other, 1, nullptr, 0, nullptr, nullptr);
          if (loaded) body = loaded;
        }
      }
    }
  }
  bool found = false;
  if (element_address && body) {
    if (cdrecord_info* match = FindAddressed(body, s)) {
      cdrecord_info* graphic = match;
      while (graphic->previous && graphic->signature != kSigGraphic) graphic = graphic->previous;
      const bool bracketed = IsBracket(graphic->previous, kSigBegin, kSigGraphic);
      *status = CopyGraphic(c, import, *d, bracketed ? graphic->previous : graphic, bracketed);
      found = true;
    }
  }
  if (loaded) {
    FreeRecordBody(c->session, loaded);
    PoolFree(c->session, __LINE__, "graphiccopy", loaded);
  }
  delete other;
  if (note) plat::nsf::NoteClose(note);
  if (debug > 2) plat::LogEvent(0, "Resolved another way #4 found=%s", found ? "True" : "False");
  return found;
}

// The pixels of the table cell around the image, or 0.
int CellPixels(htmlimport_info* import, cleaner_node_info* node, bool* only_child) {
  cleaner_node_info* cell = node->parent;
  for (; cell; cell = cell->parent) {
    if (!cell->element) return 0;
    if (plat::EqualsNoCase(cell->element, "td") || plat::EqualsNoCase(cell->element, "th")) break;
    if (plat::EqualsNoCase(cell->element, "tr") || plat::EqualsNoCase(cell->element, "table")) return 0;
  }
  if (!cell) return 0;
  *only_child = cell->content == node && !node->next;
  int px = 0;
  const char* width = GetAttributeValue(cell, "width");
  if (width && !std::strchr(width, '%')) {
    px = std::atoi(width);
  } else if (!width) {
    int allocated = 0;
    const char* css = GetStyleValue(cell, "width", &allocated, nullptr);
    if (css && !std::strchr(css, '%')) px = CssLengthToPixels(import, css, 0);
    if (css && allocated) CleanerFree(const_cast<char*>(css));
  }
  return px;
}

std::uint16_t DeferredGraphic(AlterContext* c, htmlimport_info* import, ImageDescription* d) {
  char load_type[256] = {};
  std::string options = "LoadType='";
  options += import->options && GetPropertyValueN(import->options, "LoadType=", std::span<char>(load_type))
                 ? load_type
                 : "Deferred";
  options += "' ";
  const int debug = ImportDebugLevel();
  long w = d->width, h = d->height;
  if (debug >= 1)
    plat::LogEvent(0, "DBG: About to call GetImageSizeFromURL: url=%s width=%ld  height=%ld", d->source.c_str(), w, h);
  long W = 0, H = 0;
  if ((w == 0 || h == 0) && import->retrieve_url_images)
    plat::imaging::GetImageSizeFromURL(d->source, WebRunActive(c->session), &W, &H);
  if (debug >= 1)
    plat::LogEvent(0, "DBG: CCalled GetImageSizeFromURL: url=%s width=%ld  height=%ld", d->source.c_str(), w, h);
  if (w == 0 && h == 0) {
    w = W;
    h = H;
  } else if (w == 0 && H > 0) {
    w = static_cast<long>(static_cast<double>(W) * (static_cast<double>(h) / static_cast<double>(H)));
  } else if (h == 0 && W > 0) {
    h = static_cast<long>(static_cast<double>(H) * (static_cast<double>(w) / static_cast<double>(W)));
  }
  w = std::clamp(w, 0L, 0xFFFFL);
  h = std::clamp(h, 0L, 0xFFFFL);
  if (import->table_level > 0 && w == 0) {
    bool only = false;
    const int px = CellPixels(import, d->node, &only);
    if (px > 0 && (px < 100 || only)) {
      w = std::min(px, 0xFFFF);
      if (h == 0) {
        h = w;
        options += "ImageHTMLClass='NBase;' ";
      }
    }
  }
  if (w == 0 && h == 0) options += "ImageHTMLClass='NBase;' ";
  else if (w > 0 && h == 0) options += "ImageHTMLClass='WBase" + std::to_string(w) + ";' ";
  else if (h > 0 && w == 0) options += "ImageHTMLClass='HBase" + std::to_string(h) + ";' ";
  if (w > 0 || d->width_given) options += "ImageWidth='" + std::to_string(w) + "' ";
  if (h > 0 || d->height_given) options += "ImageHeight='" + std::to_string(h) + "' ";
  options += ImageBorderSet(import, d->node, 0);
  options = CutAtCharacter(std::move(options), kOptionMax);
  return BuildGraphic(2, d->source.c_str(), options.c_str(), c);
}

}  // namespace

std::uint16_t ConvertImageFallback(AlterContext* c, htmlimport_info* import, ImageDescription* d, bool*) {
  std::uint16_t status = 0;
  if (CopyAddressedGraphic(c, import, d, &status)) return status;
  return DeferredGraphic(c, import, d);
}
