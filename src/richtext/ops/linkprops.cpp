// Link, anchor, hotspot, button and target-frame property actions (see linkprops.h).
#include "richtext/ops/linkprops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/linkrecords.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

// Each action is handed one record at a time and either answers a property from it or changes it.
// Records that don't fit the asked property return NOERROR with nothing changed, so the next one
// can be tried. A getter copies its value into a session buffer and sets result_flag, which makes
// the getters pass over later records. A setter builds the new record in the context's
// link_work_record through Rebuild or Replace, points the output at it and ends with MarkModified.
// ActTargetFrame can also append a record of its own ahead of the current one.
constexpr std::uint16_t kSigAnchor = 0xFFCB;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigTarget = 0xFFF2;
// The fixed sizes are the offsets at which the variable value starts. An action checks the record
// length against its size first, so that subtracting it from n can't wrap below zero.
constexpr std::size_t kAnchorFixed = 10;
constexpr std::size_t kHotspotFixed = 12;
constexpr std::size_t kButtonFixed = 16;
constexpr std::size_t kTargetFixed = 12;
constexpr std::uint16_t kHotspotButton = 3;
constexpr std::uint16_t kHotspotLink = 11;
constexpr std::uint32_t kRunNoBorder = 0x08;
constexpr std::uint32_t kRunFormula = 0x10;
constexpr std::uint32_t kRunUrl = 0x1000;

// Property ids as they arrive in arg1, which ActGetLinkProperty cuts to 16 bits before comparing.
constexpr std::uint16_t kIdNoteUnid = 2322;
constexpr std::uint16_t kIdReplica = 2323;
constexpr std::uint16_t kIdViewUnid = 2324;
constexpr std::uint16_t kIdAnchor = 2338;
constexpr std::uint16_t kIdServer = 2339;
constexpr std::uint16_t kIdPopup = 2340;
constexpr std::uint16_t kIdUrl = 2341;

bool IsHotspotBeginRecord(std::uint16_t s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }

// Puts a text into a zero-terminated session buffer of `size` bytes, cut to fit.
void PutText(char* buffer, std::size_t size, std::string_view text) {
  // One byte is kept for the zero, so size must be at least 1. A text of 10 bytes for a buffer of
  // 8 is cut to 7.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The scratch buffer with its length word.
void PutScratch(LSXLsiSession* s, const std::uint8_t* bytes, std::size_t n, bool terminate) {
  // The cut to one less than the buffer leaves room for the terminator even when the input is too
  // long.
  n = std::min<std::size_t>(n, kScratchSize - 1);
  std::memcpy(s->scratch, bytes, n);
  if (terminate) s->scratch[n] = '\0';
  // The length word leaves out the terminator. Compiled bytes may hold zeros, so a reader must go
  // by this word and not by the first zero.
  s->scratch_length = static_cast<std::uint16_t>(n);
}

// The record a setter writes in place of the current one: `fixed` bytes copied from the old record,
// then `value`, the record length word set and the length rounded up to even with a zero pad byte.
// `length_at` names the word that takes the value's length (0: none).
plat::STATUS Rebuild(const std::uint8_t* record, std::size_t fixed, std::size_t length_at, std::string_view value,
                     AlterContext* c, RecordActionOutput* out) {
  // The context owns the bytes that out->record points to, so they last only until something
  // reuses link_work_record.
  std::vector<std::uint8_t>& w = c->link_work_record;
  const std::size_t total = fixed + value.size();
  // Checked before the first write, so a refused value leaves both the work record and the output
  // as they were.
  if (total > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  w.assign(record, record + fixed);
  w.insert(w.end(), value.begin(), value.end());
  // The length word keeps the unpadded size while the output length includes the pad. With a fixed
  // part of 10 and a value of 5, the word says 15 and 16 bytes are handed out.
  if (w.size() & 1) w.push_back(0);
  plat::StoreU16(w.data() + 2, static_cast<std::uint16_t>(total));
  if (length_at) plat::StoreU16(w.data() + length_at, static_cast<std::uint16_t>(value.size()));
  out->record = w.data();
  out->length = static_cast<std::uint32_t>(w.size());
  return plat::NOERROR;
}

// A new value of the same length as the old one (which lies wholly inside the record) is written over
// it in a copy of the record; any other is a rebuilt record.
plat::STATUS Replace(const std::uint8_t* record, std::uint32_t n, std::size_t fixed, std::size_t length_at,
                     std::size_t old_length, std::string_view value, AlterContext* c, RecordActionOutput* out) {
  // An old length that reaches past the record can't be overwritten in place, so it takes the
  // rebuild path. A rebuild also drops whatever followed the old value, while the copy below keeps
  // it.
  if (value.size() != old_length || fixed + old_length > n) return Rebuild(record, fixed, length_at, value, c, out);
  c->link_work_record.assign(record, record + n);
  std::memcpy(c->link_work_record.data() + fixed, value.data(), value.size());
  out->record = c->link_work_record.data();
  out->length = n;
  return plat::NOERROR;
}

// The new value of a setter: the data text, at most `length` bytes of it (0: its whole length).
bool SetterValue(const AlterContext* c, std::uint32_t length, std::string_view* value) {
  const char* data = c->data_text ? c->data_text : "";
  // Looking one byte past the limit is enough to tell that a text is too long, without walking a
  // huge text to its end.
  const std::size_t whole = ::strnlen(data, kMaxLinkPropertyValue + 1);
  // The given length can only shorten the text: 5 on "abc" still gives 3. Only the resulting
  // length is held against the limit, so a text of 40000 bytes with length 100 is accepted.
  const std::size_t n = length ? std::min<std::size_t>(length, whole) : whole;
  if (n > kMaxLinkPropertyValue) return false;
  *value = std::string_view(data, n);
  return true;
}

// Setting result_flag also ends the work of the setters that test it (anchor text and action
// formula), which therefore change one record for as long as the flag stays set.
void MarkModified(AlterContext* c) {
  if (c->item) c->item->Modified = 1;
  c->result_flag = 1;
}

// Prints 32-bit words as eight hex digits each, in the given order, counted from 1. Words 00000001
// and 000000AB with order {2, 1} give "000000AB00000001".
std::string Hex(const std::uint8_t* words, std::initializer_list<int> order) {
  std::string text;
  char part[9];
  for (int index : order) {
    std::snprintf(part, sizeof part, "%08lX", static_cast<unsigned long>(plat::LoadU32(words + 4 * (index - 1))));
    text += part;
  }
  return text;
}

// LinkURL from a hotspot begin or a URL resource; false when the record gives none.
bool ReadLinkUrl(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, std::string* url) {
  if (IsHotspotBeginRecord(signature) && n >= kHotspotFixed) {
    if (plat::LoadU16(r + 4) != kHotspotLink || !(plat::LoadU32(r + 6) & kRunUrl)) return false;
    // The stored length is cut to the bytes the record really holds, so a length word that is too
    // large can't cause a read past the end.
    const std::size_t data = std::min<std::size_t>(plat::LoadU16(r + 10), n - kHotspotFixed);
    std::string_view text(reinterpret_cast<const char*>(r + kHotspotFixed), data);
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    url->assign(text.substr(0, kMaxLinkUrl));
    return true;
  }
  if (!IsLinkResource(signature) || n < kResourceFixed || plat::LoadU16(r + 8) != kResourceUrl) return false;
  // The name comes after two other areas whose lengths are at 14 and 16. With lengths 4 and 6 it
  // starts at 26 + 4 + 6 = 36.
  const std::size_t at = kResourceFixed + plat::LoadU16(r + 14) + plat::LoadU16(r + 16);
  if (at > n) return false;
  const std::size_t name = std::min<std::size_t>(plat::LoadU16(r + 12), n - at);
  if (plat::LoadU32(r + 4) & kResourceFormula) {
    std::string formula;
    if (plat::FormulaDecompile(std::span<const std::uint8_t>(r + at, name), &formula) != plat::NOERROR) return false;
    url->assign(formula.substr(0, kMaxLinkUrl));
  } else {
    std::string_view text(reinterpret_cast<const char*>(r + at), name);
    url->assign(text.substr(0, std::min(text.find('\0'), text.size())).substr(0, kMaxLinkUrl));
  }
  return true;
}

// Whether the record ends the chunk's target: an end signature of the target type, or an end record
// that wraps one.
bool EndsTarget(const AlterContext* c, const std::uint8_t* r, std::uint16_t signature, std::uint32_t n) {
  const TargetTypeDescriptor* d = c->chunk ? TargetDescriptor(c->chunk->TargetType) : nullptr;
  if (!d) return false;
  // Zero stands for "wraps nothing", both for other records and for an end record too short to
  // hold the word at offset 4.
  const std::uint16_t wrapped = signature == SIG_CD_END && n >= 6 ? plat::LoadU16(r + 4) : 0;
  for (std::uint16_t end : d->end) {
    if (end == 0) continue;
    if (end == signature || (wrapped && end == wrapped)) return true;
  }
  return false;
}

}  // namespace

plat::STATUS ActGetLinkProperty(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                                RecordActionOutput*) {
  if (c->result_flag || !c->session) return plat::NOERROR;
  char* buffer = c->session->work_buffer2;
  const auto id = static_cast<std::uint16_t>(c->arg1);
  // The URL has its own reader because ReadLinkRecord takes only link records and note-link
  // resources, not URL hotspots or URL resources.
  if (id == kIdUrl) {
    std::string url;
    if (!ReadLinkUrl(r, signature, n, &url)) return plat::NOERROR;
    PutText(buffer, kMessageBufferSize, url);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  const LinkRecordParts p = ReadLinkRecord(r, signature, n, c);
  if (!p.parsed) return plat::NOERROR;
  std::string value;
  switch (id) {
    case kIdReplica:
      if (!p.has_notelink) return plat::NOERROR;
      // The NOTELINK holds the replica id in bytes 0 to 7, the view id in 8 to 23 and the note id
      // in 24 to 39. The second word of each 8-byte half is printed first.
      value = Hex(p.notelink, {2, 1});
      break;
    case kIdViewUnid:
      if (!p.has_notelink) return plat::NOERROR;
      value = Hex(p.notelink + 8, {2, 1, 4, 3});
      break;
    case kIdNoteUnid:
      if (!p.has_notelink) return plat::NOERROR;
      value = Hex(p.notelink + 24, {2, 1, 4, 3});
      break;
    // An empty anchor or comment is still an answer: the first parsed record sets the flag and the
    // search stops there.
    case kIdAnchor: value = p.anchor; break;
    case kIdServer:
      if (!p.server_fits) return plat::NOERROR;
      value = p.server;
      break;
    case kIdPopup: value = p.comment; break;
    default: return plat::NOERROR;
  }
  PutText(buffer, kMessageBufferSize, value);
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActAnchorText(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                           RecordActionOutput* out) {
  if (signature != kSigAnchor || n < kAnchorFixed || c->result_flag) return plat::NOERROR;
  // Op 16 reads the text, and the other op handled here writes it.
  if (c->op == 16) {
    const std::size_t text = std::min<std::size_t>(plat::LoadU16(r + 4), n - kAnchorFixed);
    PutScratch(c->session, r + kAnchorFixed, text, true);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  std::string_view value;
  if (!SetterValue(c, 0, &value)) return plat::ERR_BAD_ARGUMENT_SYS;
  if (plat::STATUS s = Rebuild(r, kAnchorFixed, 4, value, c, out)) return s;
  MarkModified(c);
  return plat::NOERROR;
}

plat::STATUS ActHotspotBorder(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                              RecordActionOutput*) {
  if (!IsHotspotBeginRecord(signature) || n < kHotspotFixed || c->result_flag) return plat::NOERROR;
  // The flag means "no border", so the answer is its inverse.
  PutText(c->session->message_buffer, kMessageBufferSize, (plat::LoadU32(r + 6) & kRunNoBorder) ? "FALSE" : "TRUE");
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActActionFormula(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                              RecordActionOutput* out) {
  if (!IsHotspotBeginRecord(signature) || n < kHotspotFixed || c->result_flag) return plat::NOERROR;
  // A button hotspot carries a formula by its type; any other hotspot must have the formula flag
  // set.
  if (plat::LoadU16(r + 4) != kHotspotButton && !(plat::LoadU32(r + 6) & kRunFormula)) return plat::NOERROR;
  const std::size_t old_length = std::min<std::size_t>(plat::LoadU16(r + 10), n - kHotspotFixed);
  LSXLsiSession* s = c->session;
  if (c->op == 20) {
    // Compiled bytes go out without a terminator, as scratch_length alone marks their end.
    PutScratch(s, r + kHotspotFixed, old_length, false);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  // The setter takes its new value from the same scratch buffer and length word that the getter
  // fills, not from the data text.
  const std::string_view value(s->scratch, std::min<std::size_t>(s->scratch_length, kScratchSize));
  if (plat::STATUS st = Replace(r, n, kHotspotFixed, 10, old_length, value, c, out)) return st;
  MarkModified(c);
  return plat::NOERROR;
}

plat::STATUS ActButtonText(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                           RecordActionOutput* out) {
  if (signature != kSigButton || n < kButtonFixed) return plat::NOERROR;
  if (c->op == 22) {
    if (c->result_flag) return plat::NOERROR;
    // A button record has no length word for its text, so the text runs to the end of the record
    // and is cut at the first zero, which also removes a pad byte.
    std::string_view text(reinterpret_cast<const char*>(r + kButtonFixed), n - kButtonFixed);
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    PutScratch(c->session, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  std::string_view value;
  if (!SetterValue(c, c->arg2, &value)) return plat::ERR_BAD_ARGUMENT_SYS;
  // The setter doesn't test result_flag, so each button record it is handed gets the new text.
  if (plat::STATUS s = Rebuild(r, kButtonFixed, 0, value, c, out)) return s;
  MarkModified(c);
  return plat::NOERROR;
}

plat::STATUS ActTargetFrame(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                            RecordActionOutput* out) {
  if (c->op == 43) {
    if (signature != kSigTarget || n < kTargetFixed || c->result_flag) return plat::NOERROR;
    const std::size_t name = std::min<std::size_t>(plat::LoadU16(r + 4), n - kTargetFixed);
    PutText(c->session->message_buffer, kMessageBufferSize,
            std::string_view(reinterpret_cast<const char*>(r + kTargetFixed), name));
    c->result_flag = 1;
    return plat::NOERROR;
  }
  std::string_view value;
  if (!SetterValue(c, c->arg2, &value)) return plat::ERR_BAD_ARGUMENT_SYS;
  // A target of its own per element of the chunk: the frame is added to each target that has none.
  if (c->link_frame_target != c->target_first_record) {
    // A new target has begun, so what was noted about a frame in the previous one no longer
    // counts.
    c->link_frame_target = c->target_first_record;
    c->link_frame_met = 0;
  }
  if (signature == kSigTarget && n >= kTargetFixed) {
    c->link_frame_met = 1;
    // The length word is passed unchecked because Replace compares it with the record size itself.
    if (plat::STATUS s = Replace(r, n, kTargetFixed, 4, plat::LoadU16(r + 4), value, c, out)) return s;
    MarkModified(c);
    return plat::NOERROR;
  }
  // Only the end of a target shows that it had no frame record, so the decision to add one waits
  // until then.
  if (c->link_frame_met || !EndsTarget(c, r, signature, n)) return plat::NOERROR;
  std::uint8_t fixed[kTargetFixed] = {};
  plat::StoreU16(fixed, kSigTarget);
  RecordActionOutput made{};
  if (plat::STATUS s = Rebuild(fixed, kTargetFixed, 4, value, c, &made)) return s;
  // The new frame is appended while the end record is still the current one, which puts it before
  // that end. The output is left alone, so the end record itself isn't replaced.
  if (plat::STATUS s = AppendCDRecord(made.record, kSigTarget, static_cast<std::uint16_t>(made.length), &c->out))
    return s;
  // Without this a second end record of the same target would add another frame.
  c->link_frame_met = 1;
  MarkModified(c);
  return plat::NOERROR;
}
