// Runs the graphic repair and verification record actions over a record list as the alteration engine
// runs them for FixupGraphics and VerifyGraphics: the session's counters reset as those methods reset
// them, the writer's fixup switch on, every record handed to the record action's frame with the node
// it belongs to, and in repair mode what the frame keeps written to the context's output. Lets the
// repair tests, the fuzz target and the benchmark drive the real action over hand-built lists.
#pragma once
#include <cstdint>

#include "richtext/chunk/altercontext.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace qvtest {

inline std::uint16_t RunGraphicAction(AlterContext* c, cdrecord_info* first, std::uint32_t verbosity, AlterOp op) {
  if (!c || !c->session || !c->session->globals) return 0;
  globalvariables_info* g = c->session->globals;
  g->record_range_first = 0;
  if (op == ALTER_FIXUP_GRAPHICS) g->record_range_last = 0;
  c->op = op;
  c->arg1 = verbosity;
  c->modifies = c->copy_through = op == ALTER_FIXUP_GRAPHICS ? 1 : 0;
  c->last_consumed = 0;
  ScopedWriterFixup fixup(1);
  std::uint32_t number = 0;
  for (cdrecord_info* r = first; r; r = r->next) {
    c->current_record = r;
    c->current_record_number = ++number;
    ActOnRecord(r->data, r->signature, r->record_length, c);
  }
  return static_cast<std::uint16_t>(g->record_range_first);
}
inline std::uint16_t FixupGraphicsWalk(AlterContext* c, cdrecord_info* first, std::uint32_t verbosity) {
  return RunGraphicAction(c, first, verbosity, ALTER_FIXUP_GRAPHICS);
}
inline std::uint16_t VerifyGraphicsWalk(AlterContext* c, cdrecord_info* first, std::uint32_t verbosity) {
  return RunGraphicAction(c, first, verbosity, ALTER_VERIFY_GRAPHICS);
}

}  // namespace qvtest
