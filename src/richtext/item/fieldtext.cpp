// Field values as text (GetFieldOrFormulaText).
#include "richtext/item/fieldtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/field_format.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "platform/nsf/values.h"
#include "render/hidewhen.h"
#include "richtext/item/fielddatetime.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/textlists.h"

namespace nsf = plat::nsf;
namespace fm = plat::formula;

namespace {

constexpr std::uint16_t kFieldAuthors = 0x0001;
constexpr std::uint16_t kFieldEditable = 0x0002;
constexpr std::uint16_t kFieldNames = 0x0004;
constexpr std::uint16_t kFieldReaders = 0x0010;
constexpr std::uint16_t kFieldComputed = 0x0100;
constexpr std::uint16_t kFieldProtected = 0x0400;
constexpr std::uint32_t kTextLimit = kScratchSize - 1;  // 65,341 bytes of text and the NUL

std::string Separator(std::uint16_t delimiter) {
  switch (delimiter & 0xF000) {
    case 0x1000: return " ";
    case 0x2000: return ",";
    case 0x3000: return ";";
    case 0x4000:
    case 0x5000: return std::string();  // one zero byte
    default: return ";";
  }
}

plat::TIMEDATE LoadTime(const std::uint8_t* p) {
  plat::TIMEDATE t;
  t.Innards[0] = plat::LoadU32(p);
  t.Innards[1] = plat::LoadU32(p + 4);
  return t;
}

double LoadNumber(const std::uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}

// Number and time values (single, list or range) as text with the field's formats. Times take the
// display of the second extended field record when it selects one (`display` empty: none).
std::string NumbersOrTimes(std::uint16_t type, std::span<const std::uint8_t> v, const std::string& sep,
                           const fm::StoredNumberFormat& nfmt, const fm::StoredTimeFormat& tfmt,
                           std::span<const std::uint8_t> display) {
  const bool time = type == nsf::TYPE_TIME || type == nsf::TYPE_TIME_RANGE;
  const bool own_display = time && UsesFieldDateTimeDisplay(display);
  auto one = [&](const std::uint8_t* p) {
    if (own_display) {
      std::string s = FormatFieldDateTime(display, LoadTime(p), tfmt);
      if (!s.empty()) return s;
    }
    if (time) return fm::FormatStoredTime(fm::TimeEntry{LoadTime(p), {}, false}, tfmt);
    const double d = LoadNumber(p);
    std::string s = fm::FormatStoredNumber(d, nfmt);
    if (s.empty()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", d);
      s = buf;
    }
    return s;
  };
  if (type == nsf::TYPE_NUMBER || type == nsf::TYPE_TIME) return v.size() >= 8 ? one(v.data()) : std::string();
  if (v.size() < 4) return {};
  const std::size_t list = plat::LoadU16(v.data());
  const std::size_t pairs = plat::LoadU16(v.data() + 2);
  std::string out;
  std::size_t at = 4;
  const std::size_t total = list + pairs;
  std::size_t written = 0;
  for (std::size_t i = 0; i < list && at + 8 <= v.size(); ++i, at += 8) {
    out += one(v.data() + at);
    if (++written < total) out += sep.empty() ? std::string(1, '\0') : sep;
  }
  for (std::size_t i = 0; i < pairs && at + 16 <= v.size(); ++i, at += 16) {
    out += one(v.data() + at) + "-" + one(v.data() + at + 8);
    if (++written < total) out += sep.empty() ? std::string(1, '\0') : sep;
  }
  return out;
}

void PutText(LSXLsiSession* session, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kTextLimit);
  if (n) std::memcpy(session->scratch, text.data(), n);  // an empty view may carry no address
  session->scratch[n] = 0;
  session->scratch_length = static_cast<std::uint16_t>(n);
}

}  // namespace

plat::STATUS GetFieldOrFormulaText(LSXLsiSession* session, AlterContext* context, std::uint32_t note,
                                   const cdrecord_info* field, const cdrecord_info* /*extended*/,
                                   const cdrecord_info* extended2, const cdrecord_info* /*control*/, int store) {
  if (!session || !field || !field->data || field->record_length < kFieldRecordFixed) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint8_t* r = field->data;
  const std::uint16_t flags = plat::LoadU16(r + 4);
  const std::uint16_t data_type = plat::LoadU16(r + 6);
  const std::uint16_t delimiter = plat::LoadU16(r + 8);
  const fm::StoredNumberFormat nfmt = fm::LoadNumberFormat(r + 10);
  const fm::StoredTimeFormat tfmt = fm::LoadTimeFormat(r + 14);
  const std::uint32_t dv = plat::LoadU16(r + 22);
  const std::uint32_t it = plat::LoadU16(r + 24);
  const std::uint32_t iv = plat::LoadU16(r + 28);
  const std::uint32_t name_length = plat::LoadU16(r + 30);
  if (kFieldRecordFixed + dv + it + iv + name_length > field->record_length) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string name(reinterpret_cast<const char*>(r) + kFieldRecordFixed + dv + it + iv, name_length);

  const std::uint32_t clear =
      (session->scratch_length == 0 || session->scratch_length >= kScratchSize) ? 100 : session->scratch_length;
  std::memset(session->scratch, 0, std::min<std::uint32_t>(clear + 1, kScratchSize));
  session->scratch_length = 0;

  // The note's own value when it has one that fits the scratch text.
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;
  bool held = false;
  bool item_exists = false;
  nsf::ItemRef ref;
  if (note && nsf::ItemFind(note, name, &ref) == plat::NOERROR) {
    item_exists = true;
    std::span<const std::uint8_t> v;
    if (nsf::ItemValue(note, ref.id, &v) == plat::NOERROR && v.size() >= 2 && v.size() - 2 <= kScratchSize) {
      type = plat::LoadU16(v.data());
      value.assign(v.begin() + 2, v.end());
      held = true;
    }
  }
  if (!held && dv > 0 && dv <= sizeof session->scratch) {  // the formula is worked on in the scratch text
    std::uint8_t* formula = reinterpret_cast<std::uint8_t*>(session->scratch);
    std::memcpy(formula, r + kFieldRecordFixed, dv);
    std::uint16_t length = static_cast<std::uint16_t>(dv);
    if (context && (context->arg3 & 1)) length = PrepareHideFormula(name, context->arg3, 0,
                                  std::span<std::uint8_t>(formula, sizeof session->scratch), length);
    plat::HCOMPUTE compute = 0;
    if (plat::ComputeStart(std::span<const std::uint8_t>(formula, length), &compute) == plat::NOERROR) {
      fm::NsfNote access(note);
      plat::MEMHANDLE result = 0;
      std::uint32_t result_length = 0;
      if (plat::ComputeEvaluate(compute, note ? &access : nullptr, &result, &result_length, nullptr, nullptr) ==
          plat::NOERROR) {
        const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
        if (block && result_length >= 2) {
          const std::uint16_t result_type = plat::LoadU16(block);
          std::span<const std::uint8_t> v(block + 2, result_length - 2);
          const bool empty = (result_type == nsf::TYPE_TEXT_LIST && v.size() < 5) ||
                             (result_type == nsf::TYPE_TEXT && v.empty());
          if (!(empty && item_exists) && v.size() <= kScratchSize) {
            type = result_type;
            value.assign(v.begin(), v.end());
            held = true;
            if (store && note) {
              std::uint16_t item_flags = nsf::ITEM_SUMMARY;
              if (flags & kFieldProtected) item_flags |= nsf::ITEM_PROTECTED;
              if (flags & kFieldNames) item_flags |= nsf::ITEM_NAMES;
              if (flags & kFieldReaders) item_flags |= nsf::ITEM_READERS;
              if (flags & kFieldAuthors) item_flags |= nsf::ITEM_AUTHORS;
              nsf::ItemAppend(note, item_flags, name, type, value);
            }
          }
        }
        if (block) plat::MemUnlock(result);
        plat::MemFree(result);
      }
      plat::ComputeStop(compute);
    }
    std::memset(session->scratch, 0, length);
  }

  const std::string sep = Separator(delimiter);
  if (!held) {
    // Nothing held: read the item straight from the note.
    std::string text;
    if (note && item_exists) {
      if (data_type == nsf::TYPE_TEXT) nsf::ItemGetText(note, name, &text, kTextLimit);
      else nsf::ItemConvertToText(note, name, sep, &text);
    }
    PutText(session, text);
    return plat::NOERROR;
  }
  switch (type) {
    case nsf::TYPE_TEXT:
      PutText(session, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
      break;
    case nsf::TYPE_TEXT_LIST:
      if (sep.empty()) {
        // New-line delimiters: entries joined by one zero byte each.
        std::vector<std::string_view> entries;
        nsf::ValueTextEntries(type, value, &entries);
        std::string joined;
        for (std::size_t i = 0; i < entries.size() && joined.size() < kTextLimit; ++i) {
          if (i) joined += '\0';
          joined += entries[i];
        }
        PutText(session, joined);
        break;
      }
      session->scratch_length = TextListToString(value.data(), static_cast<std::uint32_t>(value.size()),
                                                 session->scratch, sep.c_str(), static_cast<std::uint16_t>(kScratchSize));
      if (session->scratch_length > kTextLimit) session->scratch_length = 0;
      break;
    case nsf::TYPE_NUMBER:
    case nsf::TYPE_NUMBER_RANGE:
    case nsf::TYPE_TIME:
    case nsf::TYPE_TIME_RANGE:
    {
      std::span<const std::uint8_t> display;
      if (extended2 && extended2->data) display = {extended2->data, extended2->record_length};
      PutText(session, NumbersOrTimes(type, value, sep, nfmt, tfmt, display));
    }
      break;
    default: PutText(session, {}); break;
  }
  return plat::NOERROR;
}
