// The hotspot builder: every hotspot type's records, signing of formula data, buttons, embedded elements.
#include "richtext/ops/hotspotbuilder.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/cd/header.h"
#include "platform/directory/idfile.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "richtext/records/record_arena.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

using rtbuild::Bytes;
using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// The begin record is assembled on the stack when it fits this many bytes, else in a work block of the
// session pool of its size.
constexpr std::size_t kBeginOnStack = 1024;
// The hotspot data is copied on the stack when it fits this many bytes.
constexpr std::size_t kDataOnStack = 256;
constexpr std::uint16_t kSigResource = 0xFF71;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigClientEvent = 0xFF66;
constexpr std::uint16_t kSigBlobPart = 0xFFDC;
constexpr std::uint16_t kSigClientBlobPart = 0xFF65;
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint16_t kSigEmbedded = 0xFFEA;
constexpr std::uint16_t kSigEmbeddedCtl = 0xFFF7;
constexpr std::uint16_t kSigEmbeddedView = 0xFFED;
constexpr std::uint16_t kSigEmbeddedEditor = 0xFFFF;
constexpr std::uint16_t kSigIdName = 0xFF7A;

// Whether the type is one of the given ones (all below 64), by one test of a bit set made at compile time.
struct TypeSet {
  std::uint64_t bits = 0;
  consteval TypeSet(std::initializer_list<std::uint16_t> types) {
    for (std::uint16_t t : types) bits |= std::uint64_t{1} << t;
  }
};
bool OneOf(std::uint16_t type, TypeSet types) { return type < 64 && ((types.bits >> type) & 1u) != 0; }

// Inches of a key, clamped with the messages of the limits; false when the key is absent.
bool ClampedInches(const rtbuild::PropertyIndex& props, const char* key, double low, double high,
                   const char* low_message, const char* high_message, std::uint16_t* twips) {
  std::string v;
  if (!props.Value(key, &v)) return false;
  double inches = std::strtod(v.c_str(), nullptr);
  if (!(inches >= low)) {
    inches = low;
    ShowStatusMessage(low_message);
  } else if (inches > high) {
    inches = high;
    ShowStatusMessage(high_message);
  }
  *twips = static_cast<std::uint16_t>(inches * 1440.0 + 1e-6);
  return true;
}

FONTID ApplyFontKey(AlterContext* c, const rtbuild::PropertyIndex& props, const char* key, FONTID font) {
  std::string v;
  if (!props.Value(key, &v)) return font;
  fontspec_info spec[2];
  fontmask_info mask[2];
  ParseFontSpec(v.c_str(), nullptr, c->item->FaceTable(), spec, mask);
  ApplyFontSpec(&font, nullptr, nullptr, spec[0], mask[0]);
  return font;
}

// Copies n >= 1 bytes: the short ones a hotspot copies (its data, its text) inline, without a call.
[[gnu::always_inline]] inline void ShortCopy(void* to, const void* from, std::size_t n) {
  record_arena_detail::CopyRecordBytes(static_cast<std::uint8_t*>(to), static_cast<const std::uint8_t*>(from), n);
}

// The link text's record room on the stack: a text run of up to this many bytes of text joins the
// records handed to the writer with the hotspot's begin.
constexpr std::size_t kLinkTextOnStack = 256;

// The text run in the link font: the item's current text header with the context's font applied. The
// record is made here as the writer's text service makes it (AppendCDText) and joins `run` when the
// writer has a session and the text fits `room`; else the run is handed over and the text service
// writes it.
void LinkText(Sequence& seq, rtbuild::RecordRun& run, AlterContext* c, std::string_view text,
              std::span<std::uint8_t, 8 + kLinkTextOnStack + 1> room) {
  std::uint8_t header[8];
  std::memcpy(header, c->item->state->current_text_header, 8);
  FONTID font = LoadFontId(header + 4);
  ApplyFontSpec(&font, nullptr, nullptr, c->new_spec, c->new_mask);
  StoreFontId(header + 4, font);
  if (c->out.session == nullptr || text.size() > kLinkTextOnStack) {
    run.Flush();
    seq.Text(text, header);
    return;
  }
  const std::size_t total = 8 + text.size();
  std::memcpy(room.data(), header, 8);
  plat::StoreU16(room.data(), SIG_CD_TEXT);
  plat::StoreU16(room.data() + 2, static_cast<std::uint16_t>(total));
  if (!text.empty()) ShortCopy(room.data() + 8, text.data(), text.size());
  room[total] = 0;  // the byte after the record reads 0, as the text service leaves it
  run.Add(room.data(), SIG_CD_TEXT, total);
}

void Button(Sequence& seq, AlterContext* c, const rtbuild::PropertyIndex& p, std::string_view label) {
  Record b(kSigButton, 16, Form::kWord);
  std::uint16_t flags = 0;
  std::uint16_t width = 2880;
  static constexpr const char* kMin = "ZALTO: Minimum button width of 0.25 used.";
  static constexpr const char* kMax = "ZALTO: Maximum button width of 22.75 used.";
  if (!ClampedInches(p, "ButtonWidth=", 0.25, 22.75, kMin, kMax, &width))
    ClampedInches(p, "Width=", 0.25, 22.75, kMin, kMax, &width);
  std::string v;
  if (p.Value("ButtonWrap=", &v) && !rtbuild::EqualsNoCase(v, "YES")) flags |= 0x0002;
  if (p.Value("ButtonFit=", &v)) {
    flags &= static_cast<std::uint16_t>(~0x4E00);
    if (rtbuild::StartsNoCase(v, "Min")) flags |= 0x0400;
    else if (rtbuild::StartsNoCase(v, "Fit")) flags |= 0x0800;
    else if (rtbuild::StartsNoCase(v, "Fix")) flags |= 0x0200;
  }
  c->session->globals->current_colour = 0;
  const FONTID font = ApplyFontKey(c, p, "TextFont=", LoadFontId(c->item->state->current_text_header + 4));
  b.U16(4, flags);
  b.U16(6, width);
  StoreFontId(b.data() + 12, font);
  b.Append(label);
  seq.Write(b);
}

void EventPair(Sequence& seq, std::uint16_t event_sig, std::uint16_t blob_sig, std::string_view data) {
  Record e(event_sig, 32, Form::kWord);
  e.U16(8, 1);
  e.U16(10, 4);
  e.U32(12, static_cast<std::uint32_t>(data.size()));
  seq.Write(e);
  Record b(blob_sig, 18, Form::kWord);
  b.U16(4, event_sig);
  b.U16(6, static_cast<std::uint16_t>(data.size() + (data.size() & 1)));
  b.U16(8, 20000);
  b.Append(data);
  seq.Write(b);
}

void EmbeddedElement(Sequence& seq, AlterContext* c, std::uint16_t type, const rtbuild::PropertyIndex& p) {
  Record e(kSigEmbedded, 62, Form::kWord);
  e.U16(4, type == 35 ? 28 : type);
  std::uint32_t flags = 0x4408;
  if (p.YesNo("TextCtl=")) flags |= 0x0002;
  if (p.YesNo("Scrollbars=")) flags &= ~0x0008u;
  e.U32(6, flags);
  const bool large = type == 19 || type == 34;
  char buffer[12];
  std::uint16_t width = GetPropertyClampedShort(p.text(), "CtlWidth=", buffer, 120, 14400, large ? 5040 : 1440);
  std::uint16_t height = GetPropertyClampedShort(p.text(), "CtlHeight=", buffer, 120, 14400, large ? 2880 : 360);
  ClampedInches(p, "Width=", 0.25, 22.75, "ZALTO: Minimum embedded control width of 0.25 used.",
                "ZALTO: Maximum embedded control width of 22.75 used.", &width);
  ClampedInches(p, "Height=", 0.167, 22.75, "ZALTO: Minimum embedded control height of 0.167 used.",
                "ZALTO: Maximum embedded control height of 22.75 used.", &height);
  e.U16(10, width);
  e.U16(12, height);
  const FONTID first = ApplyFontKey(c, p, "TextFont=", FONTID{1, 0, 0, 10});
  const FONTID second = ApplyFontKey(c, p, "Sub1Font=", first);
  const FONTID third = ApplyFontKey(c, p, "Sub2Font=", second);
  StoreFontId(e.data() + 14, first);
  StoreFontId(e.data() + 26, second);
  StoreFontId(e.data() + 30, third);
  e.U16(36, type == 35 ? 0x09 : 0x05);
  e.U8(38, 255);
  e.U8(39, 255);
  e.U8(40, 255);
  if (type == 35) {
    e.U16(42, 0x01);
  } else {
    e.U16(42, 0x05);
    e.U8(44, 255);
    e.U8(45, 255);
    e.U8(46, 255);
  }
  seq.Write(e);
}

}  // namespace

void TimeZoneText(const char* value, char* out, std::size_t size) {
  std::string v = value ? value : "";
  if (const std::size_t dollar = v.find('$'); dollar != std::string::npos) v.resize(dollar);
  const bool west = v.empty() || v[0] != '-';
  std::string digits;
  for (char ch : v)
    if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
  std::string zone = std::string("GMT") + (west ? "-" : "+");
  if (digits.size() >= 4) zone += digits.substr(2, 2) + ":" + digits.substr(0, 2);
  else if (digits.size() == 1) zone += "0" + digits + ":00";
  else zone += digits + ":00";
  std::snprintf(out, size, "%s", zone.c_str());
}

std::uint16_t BuildHotspot(std::uint16_t type, std::uint32_t flags, const char* text, std::uint16_t text_length,
                           const char* properties, std::uint32_t, AlterContext* context) {
  AlterContext* c = context;
  if (!c || !c->session || !c->session->globals || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  // The property string, read once for the keys it can hold.
  const rtbuild::PropertyIndex p(properties && *properties ? properties : nullptr);
  // A copy of the data: the session's scratch buffer may be written while the records are (messages).
  const std::size_t data_length = std::min<std::size_t>(c->session->scratch_length, sizeof c->session->scratch);
  char data_on_stack[kDataOnStack];
  std::string data_on_heap;
  std::string_view data;
  if (data_length <= sizeof data_on_stack) {
    if (data_length) ShortCopy(data_on_stack, c->session->scratch, data_length);
    data = std::string_view(data_on_stack, data_length);
  } else {
    data_on_heap.assign(c->session->scratch, data_length);
    data = data_on_heap;
  }
  const std::string_view visible = text ? std::string_view(text, text_length ? text_length : std::strlen(text))
                                        : std::string_view();

  const bool formula = (flags & kHotspotFormula) != 0;
  enum class Rule { kNone, kA, kC, kB1, kB2, kB3 } rule = Rule::kNone;
  if (OneOf(type, {2, 3, 14, 19, 24, 34}) && (flags & (kHotspotFormula | kHotspotAction))) rule = Rule::kA;
  else if (OneOf(type, {2, 3}) && (flags & kHotspotJavaScript)) rule = Rule::kC;
  else if (OneOf(type, {1, 22}) && !formula) rule = Rule::kB1;
  else if (OneOf(type, {1, 22})) rule = Rule::kB2;
  else if (OneOf(type, {19, 24, 34, 35}) || (type == 14 && !formula)) rule = Rule::kB3;
  // A link or a button runs a formula, a script or JavaScript; with plain text for its code there is no
  // begin record to carry it, and the wrapper and closing records alone would store a hotspot that holds
  // nothing. That kind of code is refused before anything is written.
  if (rule == Rule::kNone && OneOf(type, {2, 3})) return plat::ERR_NOT_FOUND;

  // Signing comes first: when it was asked for and fails, nothing at all is written.
  std::string_view sign_value;
  const bool sign = (rule == Rule::kA || rule == Rule::kB2) &&
                    (!p.ValueView("Sign=", &sign_value) || rtbuild::EqualsNoCase(sign_value, "Yes"));
  std::vector<std::uint8_t> signature;
  if (sign) {
    if (plat::STATUS s = plat::directory::SignWithId(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), &signature))
      return s;
  }

  // The begin record's area, taken before anything is written: the largest begin (the data, its
  // terminating zero, the signature block and the pad byte) on the stack when it fits, else a work
  // block of the session pool of that size; 263 when that cannot be had.
  const std::size_t begin_room = 12 + data.size() + 1 + 2 + signature.size() + 1;
  std::uint8_t begin_on_stack[kBeginOnStack];
  std::span<std::uint8_t> begin_area(begin_on_stack);
  PoolBlock* block = nullptr;
  if (begin_room > sizeof begin_on_stack) {
    block = PoolAllocateLarge(c->session, __LINE__, __FILE__, static_cast<std::uint32_t>(begin_room), 0);
    if (!block || !block->data) {
      if (block) PoolReleaseBlock(c->session, block);
      return rtbuild::kNoMemory;
    }
    begin_area = std::span<std::uint8_t>(static_cast<std::uint8_t*>(block->data), begin_room);
  }
  const rtbuild::ScopedWorkBlock release(c->session, block);

  Sequence seq(&c->out);
  const bool wrapped = OneOf(type, {1, 2, 3, 14, 19, 22, 24, 34, 35}) || p.Has("Target=") ||
                       p.Contains("HotspotHTML");
  // The wrapper's begin goes to the writer with the hotspot's begin record (one call), or alone before
  // the resource records.
  rtbuild::RecordRun run(seq);
  static constexpr std::uint8_t kWrapperBegin[6] = {static_cast<std::uint8_t>(SIG_CD_BEGIN), 6, 0, 0,
                                                    static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTBEGIN & 0xFF),
                                                    static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTBEGIN >> 8)};
  if (wrapped) run.Add(kWrapperBegin, SIG_CD_BEGIN, sizeof kWrapperBegin);
  if ((type == 19 || type == 34) && !run.Flush()) return seq.status();

  if (type == 19) {
    Record r(kSigResource, 34, Form::kWord);
    r.U16(8, 3);
    r.U16(10, 2);
    r.U16(12, static_cast<std::uint16_t>(data.size()));
    r.Append(data);
    if (!seq.Write(r)) return seq.status();
  } else if (type == 34 && p.Has("UNID=")) {
    Record r(kSigResource, 66, Form::kWord);
    r.U32(4, 2);
    r.U16(8, 2);
    r.U16(10, 1);
    rtbuild::ParseReplicaId(rtbuild::ValueOr(p.text(), "REPID="), r.data() + 26);
    rtbuild::ParseUnid(rtbuild::ValueOr(p.text(), "VIEWID="), r.data() + 34);
    rtbuild::ParseUnid(rtbuild::ValueOr(p.text(), "UNID="), r.data() + 50);
    if (!seq.Write(r)) return seq.status();
  }

  auto border_flags = [&](std::uint32_t f) {
    return p.YesNo("AddBorder=") ? ((f | kHotspotBox) & ~kHotspotNoBorder) : (f | kHotspotBox | kHotspotNoBorder);
  };
  // The begin record (word header, exact length; a zero pad byte when the length is odd): type, run
  // flags, data length and data, then with the signature its 16-bit length and bytes. `terminated` adds
  // the data's terminating zero.
  auto begin = [&](std::uint16_t sig, std::uint32_t run_flags, std::string_view payload, bool terminated,
                   bool with_signature) {
    const std::size_t payload_length = payload.size() + (terminated ? 1 : 0);
    const std::size_t n = 12 + payload_length + (with_signature ? 2 + signature.size() : 0);
    if (n > 0xFFFE) {
      run.Flush();
      seq.Fail(plat::ERR_NOT_FOUND);  // longer than a record can be: nothing written
      return false;
    }
    std::uint8_t* b = begin_area.data();
    if (with_signature) run_flags |= kHotspotSigned;
    plat::StoreU16(b, sig);
    plat::StoreU16(b + 2, static_cast<std::uint16_t>(n));
    plat::StoreU16(b + 4, type == 35 ? 28 : type);
    plat::StoreU32(b + 6, run_flags);
    plat::StoreU16(b + 10, static_cast<std::uint16_t>(payload_length));
    std::uint8_t* at = b + 12;
    if (!payload.empty()) ShortCopy(at, payload.data(), payload.size());
    at += payload.size();
    if (terminated) *at++ = 0;
    if (with_signature) {
      plat::StoreU16(at, static_cast<std::uint16_t>(signature.size()));
      if (!signature.empty()) std::memcpy(at + 2, signature.data(), signature.size());
    }
    if (n & 1) b[n] = 0;
    run.Add(b, sig, n + (n & 1));
    return true;
  };
  // The begin stays in the run while only records of the run follow it (the link text, the closing
  // records); it is handed over before anything written another way. Records after a failed write are
  // never written: a run handed over after a failure writes nothing.
  std::uint8_t link_room[8 + kLinkTextOnStack + 1];
  auto link_text = [&](std::string_view shown) { LinkText(seq, run, c, shown, link_room); };
  auto visible_part = [&]() {
    if (type == 2) {
      link_text(visible);
    } else if (type == 3) {
      run.Flush();
      Button(seq, c, p, visible);
    }
  };

  switch (rule) {
    case Rule::kA: {
      std::uint32_t f = OneOf(type, {2, 3}) ? border_flags(flags) : (flags | kHotspotNoBorder);
      if (!begin(type == 3 ? SIG_CD_HOTSPOTBEGIN : SIG_CD_V4HOTSPOTBEGIN, f, data, false, sign)) return seq.status();
      if (type != 2 && !run.Flush()) return seq.status();
      visible_part();
      break;
    }
    case Rule::kC:
      if (!begin(SIG_CD_V4HOTSPOTBEGIN, flags | kHotspotBox | kHotspotNoBorder, {}, false, false) || !run.Flush())
        return seq.status();
      EventPair(seq, kSigEvent, kSigBlobPart, data);
      if (p.YesNo("CommonJavaScript=")) EventPair(seq, kSigClientEvent, kSigClientBlobPart, data);
      visible_part();
      break;
    case Rule::kB1:
      if (!begin(SIG_CD_HOTSPOTBEGIN, border_flags(flags), data, false, false)) return seq.status();
      if (text) link_text(visible);
      break;
    case Rule::kB2:
      if (!begin(SIG_CD_HOTSPOTBEGIN, flags | kHotspotBox | kHotspotNoBorder, data, false, sign)) return seq.status();
      link_text((flags & kHotspotComputedText) ? std::string_view() : visible);
      break;
    case Rule::kB3:
      if (OneOf(type, {14, 19})) begin(SIG_CD_V4HOTSPOTBEGIN, flags | kHotspotNoBorder, data, true, false);
      else begin(SIG_CD_V4HOTSPOTBEGIN, flags | kHotspotNoBorder, {}, false, false);
      break;
    case Rule::kNone:
      break;
  }
  // A link or a button is followed by its closing records alone when it has no HTML identity: they join
  // the run. Every other hotspot hands the run over here and stops at a failed write.
  const bool closings_follow = (type == 2 || type == 3) && !p.Contains("HotspotHTML");
  if (!closings_follow) {
    run.Flush();
    if (!seq.ok()) return seq.status();
  }

  std::string_view target;
  if (type == 19 && p.ValueView("Target=", &target) && !target.empty()) {
    Record t(kSigTarget, 12, Form::kWord);
    t.U16(4, static_cast<std::uint16_t>(target.size()));
    t.Append(target);
    if (!seq.Write(t)) return seq.status();
  }
  if (type == 35) {
    char zone[64];
    std::string z;
    if (p.YesNo("xTimeZoneCtl=") && text && rtbuild::Value(std::string(visible).c_str(), "Z=", &z)) {
      TimeZoneText(z.c_str(), zone, sizeof zone);
      seq.Text(zone, c->item->state->current_text_header);
    } else {
      seq.Text(visible.substr(0, 4095), c->item->state->current_text_header);
    }
  }
  if (OneOf(type, {19, 28, 34, 35})) {
    EmbeddedElement(seq, c, type, p);
    if (type == 35) {
      Record r(kSigEmbeddedCtl, 36, Form::kWord);
      r.U16(16, p.YesNo("ColorCtl=") ? 7 : 6);
      r.U16(22, 100);
      seq.Write(r);
    } else if (type == 19) {
      Record r(kSigEmbeddedView, 32, Form::kWord);
      r.U32(4, 2);
      seq.Write(r);
    } else if (type == 34) {
      Record r(kSigEmbeddedEditor, 64, Form::kWord);
      std::uint32_t editor_flags = 0;
      if (!visible.empty()) {
        editor_flags |= 0x01;
        r.U16(8, static_cast<std::uint16_t>(visible.size()));
        r.Append(visible);
      }
      std::string hide;
      if (p.Value("HideActionBar=", &hide) && !rtbuild::EqualsNoCase(hide, "Yes")) editor_flags |= 0x04;
      r.U32(4, editor_flags);
      seq.Write(r);
    }
    if (!seq.ok()) return seq.status();
  }
  if (p.Contains("HotspotHTML")) {
    std::vector<std::uint8_t> id;
    if (ReadHTMLAttributeProperties(c->session, kSigIdName, "Hotspot", p.text(), &id) &&
        !seq.WriteRaw(id.data(), kSigIdName, id.size()))
      return seq.status();
  }

  const std::uint8_t end174[2] = {static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTEND), 2};
  const std::uint8_t end170[2] = {static_cast<std::uint8_t>(SIG_CD_HOTSPOTEND), 2};
  std::string_view leave;
  const bool left_open = OneOf(type, {1, 22}) && p.ValueView("LeaveHotspotUnfinished=", &leave) &&
                         !rtbuild::EqualsNoCase(leave, "No");
  // The hotspot end and the wrapper's end go to the writer in one call.
  static constexpr std::uint8_t kWrapperEnd[6] = {static_cast<std::uint8_t>(SIG_CD_END), 6, 0, 0,
                                                  static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTEND), 0};
  if (type == 28) {
  } else if (OneOf(type, {2, 3, 14, 19, 24, 34, 35})) {
    run.Add(end174, SIG_CD_V4HOTSPOTEND, 2);
    run.Add(kWrapperEnd, SIG_CD_END, sizeof kWrapperEnd);
    run.Flush();
  } else if (OneOf(type, {1, 22}) && !left_open) {
    run.Add(end170, SIG_CD_HOTSPOTEND, 2);
    run.Add(kWrapperEnd, SIG_CD_END, sizeof kWrapperEnd);
    run.Flush();
  } else if (p.Has("Target=") || p.Contains("HotspotHTML")) {
    seq.End(SIG_CD_V4HOTSPOTEND, 0);
  }
  return seq.status();
}
