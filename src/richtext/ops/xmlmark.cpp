// Ops 2419 and 89: marking a chunk's records for the page generator (see xmlmark.h).
#include "richtext/ops/xmlmark.h"

#include <cstring>
#include <vector>

#include "platform/cd/header.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabconsolidate.h"
#include "richtext/records/pabdef.h"

namespace {

constexpr std::uint16_t kStatusNoRoom = 263;
constexpr std::size_t kPabFlags2Offset = 68;

RenderContext* RenderOf(const AlterContext* c) {
  return c && c->chunk && c->chunk->state ? c->chunk->state->render_context : nullptr;
}

}  // namespace

bool IsXmlMarkOp(std::uint16_t op) { return op == ALTER_GENERATE_XML || op == ALTER_XML_STEP; }

plat::STATUS ActMarkForXML(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (node) {
    if (!c->first_target_record) {
      c->first_target_record = node;
      c->xml_range_starts.push_back(c->xml_records.size());
      if (RenderContext* r = RenderOf(c)) r->run_first = node;
    }
    c->xml_records.push_back(node);
    if (RenderContext* r = RenderOf(c)) r->run_last = node;
  }
  if (c->op != ALTER_XML_STEP) return plat::NOERROR;
  if (c->arg1 == kDesignDropRecords) {
    out->length = 0;
  } else if (c->arg1 == kDesignFlagDefinitions && signature == SIG_CD_PABDEFINITION &&
             length >= kPabFlags2Offset + 2) {
    c->xml_work_record.assign(record, record + length);
    std::uint8_t* flags2 = c->xml_work_record.data() + kPabFlags2Offset;
    plat::cd::StoreU16(flags2, static_cast<std::uint16_t>(plat::cd::LoadU16(flags2) | kPabFlag2Design));
    out->record = c->xml_work_record.data();
    out->length = length;
  }
  return plat::NOERROR;
}

plat::STATUS PrepareXmlMark(AlterContext* c, bool extra_chain) {
  c->first_target_record = nullptr;
  c->xml_records.clear();
  c->xml_range_starts.clear();
  // Room for a short document's records at once, rather than growing by doubling from one.
  c->xml_records.reserve(64);
  c->xml_extra_definition = c->op == ALTER_GENERATE_XML && extra_chain ? 1 : 0;
  RenderContext* r = RenderOf(c);
  if (!r) return plat::NOERROR;
  r->run_first = r->run_last = nullptr;
  r->rendered_ranges = 0;
  // Paragraph definitions that render alike share one style. A body with more definitions than the
  // tables hold still renders (the rest keep their ids); only a lack of memory stops the rendering.
  const plat::STATUS s = ConsolidateParagraphStyles(c, r);
  return s == kStatusNoRoom ? s : plat::NOERROR;
}

void CloseXmlRange(AlterContext* c) {
  if (!c || !c->first_target_record) return;
  c->first_target_record = nullptr;
  if (RenderContext* r = RenderOf(c)) ++r->rendered_ranges;
}

plat::STATUS RenderMarkedRanges(AlterContext* c) {
  RenderContext* r = RenderOf(c);
  if (!r) return plat::NOERROR;
  CloseXmlRange(c);
  // The run handed to the dispatcher: a copy of each collected node, linked in collection order, so that
  // the records between two targets stay out of the page. Each range's first copy keeps its real
  // predecessor, so that the renderers that look back (paragraph definitions, wrapping begin records)
  // see what precedes the target in the item.
  // One range is rendered over the item's own records; only several ranges need the copies.
  const bool one_range = c->xml_range_starts.size() == 1;
  std::vector<cdrecord_info> run(one_range ? 0 : c->xml_records.size());
  std::vector<char> starts(run.size(), 0);
  for (const std::size_t at : c->xml_range_starts)
    if (at < starts.size()) starts[at] = 1;
  for (std::size_t i = 0; i < run.size(); ++i) {
    run[i] = *c->xml_records[i];
    run[i].next = nullptr;
    run[i].previous = starts[i] || i == 0 ? c->xml_records[i]->previous : &run[i - 1];
    if (i > 0) run[i - 1].next = &run[i];
  }
  // Record numbers rise along the run (targets come in walk order), as the dispatcher's bound needs.
  std::uint16_t status = 0;
  const bool design = c->op == ALTER_XML_STEP;
  RenderRichTextWriter writer{&c->out, c->paragraph_record, c->pab_template, c->pab_reference_record,
                              c->item && c->item->state ? c->item->state->default_text_header : nullptr};
  if (design) {
    r->richtext_writer = &writer;
    r->richtext_output = static_cast<std::uint16_t>(c->arg1 ? c->arg1 : 1);
  }
  if (one_range) {
    r->record_ = c->xml_records.front();
    r->run_last = c->xml_records.back();
  } else {
    r->record_ = run.empty() ? nullptr : &run.front();
    r->run_last = run.empty() ? nullptr : &run.back();
  }
  r->run_first = r->record_;
  status = ProcessXMLStream(r, 0, 0, kStreamRender);
  if (!status && !c->xml_records.empty()) {
    r->record_ = nullptr;
    status = ProcessXMLStream(r, 0, 0, kStreamFinish);
  }
  // The run lives only for this call.
  r->record_ = nullptr;
  r->run_first = r->run_last = nullptr;
  if (design) {
    r->richtext_writer = nullptr;
    r->richtext_output = 0;
  }
  return status;
}
