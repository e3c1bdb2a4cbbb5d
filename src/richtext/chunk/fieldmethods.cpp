// The chunk's form-field methods: the field work buffers, the field builder, then the field operation
// whose insertion step writes the prepared records at each target.
#include <cstring>

#include "platform/core/memory.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/fieldbuilder.h"

namespace {
// Adds a form field to the chunk's item in two phases: the field's records are prepared in buffers
// held by the chunk's state, then a walk under op 2411 places them at the targets. The buffers
// must exist before the build and last until the walk returns, so AppendField allocates them,
// hands their release to a scope guard and only then builds. InsertField takes the same path with
// the chunk's position flag switched for the duration.
constexpr AlterOp kOpField = 2411;
constexpr std::uint32_t kAllSwitches = 0xFFFFFFFFu;

const char* Or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// The field buffers belong to one call: released however it ends.
class FieldBuffers {
 public:
  explicit FieldBuffers(NuvexRTChunk* chunk) : chunk_(chunk) {}
  ~FieldBuffers() { chunk_->ReleaseFieldRecordBuffers(); }
  FieldBuffers(const FieldBuffers&) = delete;
  FieldBuffers& operator=(const FieldBuffers&) = delete;

 private:
  NuvexRTChunk* chunk_;
};
}  // namespace

// Yields the full set of buffers or none: an earlier set is released first, and a failure at one
// buffer releases those already obtained before its status is returned.
plat::STATUS NuvexRTChunk::AllocateFieldRecordBuffers() {
  if (!state) return plat::ERR_BAD_ARGUMENT_SYS;
  ReleaseFieldRecordBuffers();
  for (int i = 0; i < kFieldRecordBuffers; ++i) {
    plat::STATUS s = plat::MemAlloc(plat::MemKind::Handle, 0, kFieldRecordBufferSize, &state->field_handles[i]);
    if (s == plat::NOERROR) {
      state->field_records[i] = static_cast<std::uint8_t*>(plat::MemLock(state->field_handles[i]));
      // The handle is already in the state here, so a failed lock goes through the same release as
      // a failed allocation.
      if (!state->field_records[i]) s = plat::ERR_NO_MEMORY;
    }
    if (s != plat::NOERROR) {
      ReleaseFieldRecordBuffers();
      return s;
    }
    std::memset(state->field_records[i], 0, kFieldRecordBufferSize);
  }
  return plat::NOERROR;
}

std::uint16_t NuvexRTChunk::AppendField(const char* name, const char* type, const char* kind,
                                        const char* default_formula, std::uint16_t default_length,
                                        const char* translation, std::uint16_t translation_length,
                                        const char* validation, std::uint16_t validation_length, const char* text_a,
                                        const char* text_b, std::uint16_t text_b_length, const char* text_c,
                                        const char* properties) {
  last_notes_status = 0;
  name = Or(name, "Untitled");
  text_a = text_a ? text_a : "";
  text_c = text_c ? text_c : "";
  if (const plat::STATUS s = AllocateFieldRecordBuffers(); s != plat::NOERROR) return s;
  // Set up only once allocation has succeeded, since a failed one has cleaned up after itself; it
  // covers both the early return below and the walk.
  FieldBuffers release(this);
  // A length counts only with its text: a null default_formula with length 40 is passed on as
  // length 0.
  const std::uint16_t built =
      BuildField(1, item, name, Or(type, "Text"), Or(kind, "Editable"), default_formula,
                 default_formula ? default_length : 0, translation, translation ? translation_length : 0, validation,
                 validation ? validation_length : 0, text_a, text_b, text_b ? text_b_length : 0, text_c, properties,
                 kAllSwitches, this);
  if (built != plat::NOERROR) return built;
  last_notes_status = 0;
  AlterRichText(kOpField, 0, 0, 0, 0, name, text_a, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::InsertField(const char* name, const char* type, const char* kind,
                                        const char* default_formula, std::uint16_t default_length,
                                        const char* translation, std::uint16_t translation_length,
                                        const char* validation, std::uint16_t validation_length, const char* text_a,
                                        const char* text_b, std::uint16_t text_b_length, const char* text_c,
                                        const char* properties) {
  // Position 0 makes the insertion step build in front of a target; 1, set again below whether or
  // not the append succeeded, builds after it.
  position = 0;
  const std::uint16_t s = AppendField(name, type, kind, default_formula, default_length, translation,
                                      translation_length, validation, validation_length, text_a, text_b,
                                      text_b_length, text_c, properties);
  position = 1;
  return s;
}
