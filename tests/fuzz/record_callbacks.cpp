// Fuzz target: the per-record steps of the walks over stored records, on random records: the removal of
// referenced attachments (hotspot and OLE object names, bounded by their records) and the table cell
// lookup. The note holds attachments whose names the records may hit.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/tablecell.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  const std::uint8_t one[] = {1};
  for (const char* name : {"a", "report.pdf", "ole"}) plat::nsf::AttachBuffer(note, one, name, 0);
  auto context = std::make_unique<AlterContext>();
  context->note = note;
  context->range_first = data[0] & 3;
  context->range_last = data[0] >> 2;
  context->cell_target_record = data[1];
  // Each record exactly as long as it claims, in a heap block of its own.
  plat::cd::WalkRecords(std::span(data + 2, size - 2), [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
    std::vector<std::uint8_t> record(r, r + len);
    DeleteReferencedAttachmentCallback(record.data(), sig, len, context.get());
    TableCellCallback(record.data(), sig, len, context.get());
    FileHotspotName(record, sig);
    OleObjectName(record, sig);
    return plat::NOERROR;
  });
  plat::nsf::NoteClose(note);
  return 0;
}
