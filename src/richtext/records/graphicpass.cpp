// The record walk of the graphic operations and the chunk methods' counter resets around it.
#include "richtext/records/graphicpass.h"

#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/graphicrepair.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

// Walks a record list for the two graphic operations and runs the graphic repair on the graphics
// it reaches. GraphicPass resets the session counters, loads the context and holds the writer
// switch for the length of the walk; RunGraphicPass then steers by last_consumed, which the repair
// raises to the number of the last record it dealt with. Records built by the repair carry number
// 0 and so are passed over. The walk relies on record numbers rising along the list.
std::uint16_t RunGraphicPass(AlterContext* context, cdrecord_info* first) {
  if (!context) return 0;
  std::uint16_t status = 0;
  for (cdrecord_info* r = first; r; r = r->next) {
    if (r->record_number <= context->last_consumed) continue;
    context->last_consumed = 0;
    context->current_record = r;
    if (r->signature == SIG_CD_GRAPHIC) {
      const std::uint16_t st = RepairGraphicRecords(context);
      if (context->op == ALTER_VERIFY_GRAPHICS) status = st;
    } else if (context->copy_through) {
      AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &context->out);
    }
  }
  return status;
}

namespace {

std::uint16_t GraphicPass(AlterContext* context, cdrecord_info* first, std::uint32_t verbosity, AlterOp op) {
  if (!context || !context->session || !context->session->globals) return 0;
  globalvariables_info* globals = context->session->globals;
  globals->record_range_first = 0;
  if (op == ALTER_FIXUP_GRAPHICS) globals->record_range_last = 0;
  context->op = op;
  context->arg1 = verbosity;
  context->copy_through = op == ALTER_FIXUP_GRAPHICS ? 1 : 0;
  context->last_consumed = 0;
  {
    ScopedWriterFixup fixup(1);
    RunGraphicPass(context, first);
  }
  // The walk's own status is dropped here; the answer is the defect count that the repair kept in
  // the session globals.
  return static_cast<std::uint16_t>(globals->record_range_first);
}

}  // namespace

std::uint16_t FixupGraphicsPass(AlterContext* context, cdrecord_info* first, std::uint32_t verbosity) {
  return GraphicPass(context, first, verbosity, ALTER_FIXUP_GRAPHICS);
}

std::uint16_t VerifyGraphicsPass(AlterContext* context, cdrecord_info* first, std::uint32_t verbosity) {
  return GraphicPass(context, first, verbosity, ALTER_VERIFY_GRAPHICS);
}
