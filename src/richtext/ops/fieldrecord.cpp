// The field definition's split and assembly, and the chunk's field work-buffer slots.
#include "richtext/ops/fieldrecord.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"
#include "richtext/chunk/rtchunki.h"

namespace fieldrec {
namespace {
// Offsets of the length words in the fixed part; the areas follow that part in this same order.
// Offset 26 is skipped because it holds no length: BuildField stores the tab order there.
constexpr std::size_t kDefaultAt = 22, kTranslationAt = 24, kValidationAt = 28, kNameAt = 30, kDescriptionAt = 32,
                      kTextValuesAt = 34;
}

std::uint16_t FieldParts::U16(std::size_t at) const { return plat::LoadU16(fixed.data() + at); }
void FieldParts::SetU16(std::size_t at, std::uint16_t v) { plat::StoreU16(fixed.data() + at, v); }

// Fills a local copy and assigns `out` only on success, so a failed parse leaves the caller's
// parts unchanged. The signature is not checked, and bytes after the last area are ignored.
bool FieldParts::Parse(const Bytes& record, FieldParts* out) {
  if (record.size() < kFieldFixed) return false;
  FieldParts f;
  std::copy_n(record.begin(), kFieldFixed, f.fixed.begin());
  std::size_t at = kFieldFixed;
  // Generic because some areas are byte vectors and others strings.
  auto take = [&](std::size_t length_at, auto* area) {
    const std::size_t n = f.U16(length_at);
    // `at` never passes the record's end, so the subtraction cannot wrap, whereas adding first
    // would need its own check.
    if (n > record.size() - at) return false;
    area->assign(record.begin() + static_cast<std::ptrdiff_t>(at), record.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  };
  if (!take(kDefaultAt, &f.default_value) || !take(kTranslationAt, &f.translation) ||
      !take(kValidationAt, &f.validation) || !take(kNameAt, &f.name) || !take(kDescriptionAt, &f.description) ||
      !take(kTextValuesAt, &f.text_values))
    return false;
  *out = std::move(f);
  return true;
}

// Takes the lengths from the areas themselves, so callers may change an area without touching its
// length word. Works on a copy, leaving this object's fixed part as it was.
Bytes FieldParts::Assemble() const {
  FieldParts f = *this;
  f.SetU16(kDefaultAt, static_cast<std::uint16_t>(default_value.size()));
  f.SetU16(kTranslationAt, static_cast<std::uint16_t>(translation.size()));
  f.SetU16(kValidationAt, static_cast<std::uint16_t>(validation.size()));
  f.SetU16(kNameAt, static_cast<std::uint16_t>(name.size()));
  f.SetU16(kDescriptionAt, static_cast<std::uint16_t>(description.size()));
  f.SetU16(kTextValuesAt, static_cast<std::uint16_t>(text_values.size()));
  Bytes r(f.fixed.begin(), f.fixed.end());
  r.insert(r.end(), default_value.begin(), default_value.end());
  r.insert(r.end(), translation.begin(), translation.end());
  r.insert(r.end(), validation.begin(), validation.end());
  r.insert(r.end(), name.begin(), name.end());
  r.insert(r.end(), description.begin(), description.end());
  r.insert(r.end(), text_values.begin(), text_values.end());
  plat::StoreU16(r.data(), kSigField);
  // Capped to fit the word; the returned vector can be longer, so callers must check its size.
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(std::min<std::size_t>(r.size(), 0xFFFF)));
  return r;
}

Bytes ReadSlot(const chunkstate_info* state, int slot) {
  if (!state || slot < 0 || slot >= kFieldRecordBuffers || !state->field_records[slot]) return {};
  const std::uint8_t* r = state->field_records[slot];
  // A signature of 0 marks an empty slot, the state WriteSlot leaves after an empty record.
  if (plat::LoadU16(r) == 0) return {};
  // The stored length is held between the 4-byte header and the buffer's size, so the copy stays
  // inside the buffer.
  const std::size_t length = std::clamp<std::size_t>(plat::LoadU16(r + 2), 4, kFieldRecordBufferSize);
  return Bytes(r, r + length);
}

plat::STATUS WriteSlot(chunkstate_info* state, int slot, const Bytes& record) {
  if (!state || slot < 0 || slot >= kFieldRecordBuffers || !state->field_records[slot] ||
      record.size() > kFieldRecordBufferSize)
    return plat::ERR_BAD_ARGUMENT_SYS;
  std::uint8_t* r = state->field_records[slot];
  // Clears the whole buffer so that a shorter record leaves no tail of the former one.
  std::memset(r, 0, kFieldRecordBufferSize);
  if (!record.empty()) std::memcpy(r, record.data(), record.size());
  return plat::NOERROR;
}

}  // namespace fieldrec
