// Fuzz target: damaged forms through compute-with-form. The first input byte picks the mode: odd, the
// rest of the input is the form's "$Body" as it stands; even, a form with fields and formulas of every
// kind is patched with the rest of the input in groups of three bytes (a 16-bit offset and a byte).
// Bits 1-2 of the first byte pick the callback's answer and the continue flag.
#include <cstdint>
#include <fstream>
#include <span>
#include <vector>

#include "platform/core/ini.h"
#include "platform/formula/computeform.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"
#include "support/form_design.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
std::vector<std::uint8_t> g_template;

std::uint16_t Answer(std::span<const std::uint8_t>, std::uint16_t, plat::STATUS, plat::MEMHANDLE, std::uint16_t,
                     void* context) {
  return *static_cast<std::uint16_t*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  // Smaller formula budgets than the defaults, so that runaway formulas end quickly.
  std::ofstream(plat::IniFilePath(), std::ios::app)
      << "QuorvelFormulaMaxSteps=100000\nQuorvelFormulaMaxBytes=67108864\n";
  plat::IniReload();
  using qvtest::FormFieldSpec;
  namespace f = plat::cd::field;
  g_template = qvtest::FormBodyRecords({
      FormFieldSpec("Status", plat::nsf::TYPE_TEXT, f::kEditable, "\"New\""),
      FormFieldSpec("Title", plat::nsf::TYPE_TEXT, f::kEditable, "", "@Trim(@ThisValue)",
                    "@If(@ThisValue = \"\"; @Failure(\"needed\"); @Success)"),
      FormFieldSpec("Count", plat::nsf::TYPE_NUMBER),
      FormFieldSpec("Due", plat::nsf::TYPE_TIME),
      FormFieldSpec("Total", plat::nsf::TYPE_NUMBER, f::kComputed, "Count * 2"),
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || !g_db) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> body;
  if (data[0] & 1) {
    body.assign(rest.begin(), rest.end());
  } else {
    body = g_template;
    for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
      const std::size_t at = rest[i] | (rest[i + 1] << 8);
      if (at < body.size()) body[at] = rest[i + 2];
    }
  }
  std::uint16_t answer = (data[0] >> 1) & 1;
  const std::uint32_t flags = (data[0] & 4) ? plat::kCwfContinueOnError : 0;

  plat::nsf::NOTEHANDLE form = 0, note = 0;
  if (plat::nsf::NoteCreate(g_db, &form) == plat::NOERROR &&
      plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, body) == plat::NOERROR &&
      plat::nsf::NoteCreate(g_db, &note) == plat::NOERROR) {
    plat::nsf::ItemSetText(note, "Title", "  a title ");
    plat::nsf::ItemSetText(note, "Count", "12");
    plat::nsf::ItemSetText(note, "Due", "not a date");
    plat::NoteComputeWithForm(note, form, flags, Answer, &answer);
  }
  if (note) plat::nsf::NoteClose(note);
  if (form) plat::nsf::NoteClose(form);
  return 0;
}
