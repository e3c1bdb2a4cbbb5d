// Fuzz target: random item values as the rich text, link table and a field record of a real note go
// through the census walks, the link-table reader, the field text and the record copier (the random body
// appended into another note's field).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/census.h"
#include "richtext/item/fieldtext.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "scratch_db.h"

namespace {

// Turns each input into option bits, a link index and three item values on a fresh source note,
// runs the readers over them, and finally copies the rich text into a second note. Results are not
// compared; an input fails only by crashing or by tripping a sanitizer. The database is opened
// once and shared by all inputs, while the notes and the session are made anew for each.
plat::nsf::DBHANDLE g_db = 0;

}  // namespace

// libFuzzer calls this once before the first input; if no database could be opened, g_db stays 0
// and every input returns at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The five header bytes are read below without further checks.
  if (size < 5 || !g_db) return 0;
  // Byte 0: options; 1-2: link index; 3-4: where the rest is cut into body, link table and field record.
  const std::uint16_t index = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  std::span<const std::uint8_t> rest(data + 5, size - 5);
  // Both cuts are clamped to the data left. With 100 bytes, data[3] = 2 and data[4] = 3, the cuts
  // are 64 and 76: body 64, links 12, field 24 bytes. With 50 bytes both cuts are 50, and links
  // and field are empty.
  const std::size_t cut1 = std::min<std::size_t>(data[3] * 32u, rest.size());
  const std::size_t cut2 = std::min<std::size_t>(cut1 + data[4] * 4u, rest.size());
  const auto body = rest.subspan(0, cut1), links = rest.subspan(cut1, cut2 - cut1), field = rest.subspan(cut2);

  plat::nsf::NOTEHANDLE source = 0, target = 0;
  if (plat::nsf::NoteCreate(g_db, &source) != plat::NOERROR) return 0;
  if (plat::nsf::NoteCreate(g_db, &target) != plat::NOERROR) {
    plat::nsf::NoteClose(source);
    return 0;
  }
  plat::nsf::ItemAppend(source, 0, "Body", plat::nsf::TYPE_COMPOSITE, body);
  plat::nsf::ItemAppend(source, 0, "$Links", 7, links);
  plat::nsf::ItemAppend(source, 0, "$FormLinks", 7, field);
  {
    // The inner block ends the session before the notes it worked on are closed.
    LSXLsiSession session;
    std::uint32_t counters[kFeatureCounters] = {};
    CountRichTextFeatures(source, (data[0] & 1) ? "NNNNNYYYYYNNNNNYYYYYNNNNN" : nullptr, counters);
    std::uint8_t link[kNoteLinkSize];
    // The index can be anything up to 65535, so it often lies far beyond the links present.
    ResolveLinksReference(source, link, index, data[0] & 2, data[0] & 4);

    // Needed beyond the next block: its default_chunk is the source of the copy below.
    auto* reader = new NuvexRTItem(&session);
    if (reader->ConnectBackend(source, "Body", 0) == plat::NOERROR) {
      char name[32];
      FindRichTextElement(reader, (data[0] & 8) ? "+" : "*", name);
      epub_entry_info* list = nullptr;
      GatherEPubRecordValues(reader, &list, index);
      FreeEpubEntries(list);
    }
    cdrecord_info node;
    // The fuzzer's input must not be changed, so the node works on a copy.
    std::vector<std::uint8_t> copy(field.begin(), field.end());
    node.data = copy.data();
    node.record_length = static_cast<std::uint32_t>(copy.size());
    GetFieldOrFormulaText(&session, nullptr, source, &node, nullptr, nullptr, nullptr, data[0] & 16);
    // The vector owns the bytes and is destroyed before node, which must not keep a pointer to
    // them.
    node.data = nullptr;

    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(target, "Body", 1) == plat::NOERROR) {
      AlterContext c{};
      c.session = &session;
      c.out.session = &session;
      c.out.target_item = item;
      c.out.raw_mode = data[0] & 32;
      c.item = item;
      c.chunk = item->default_chunk;
      c.op = (data[0] & 64) ? ALTER_APPEND_RTCHUNK : ALTER_APPEND_RTITEM;
      c.other_chunk = reader->default_chunk;
      c.copy_through = 1;
      // The copier is told through the session's globals where the source lies, so these are set
      // before it runs.
      session.globals->append_source_db = g_db;
      session.globals->append_source_note = source;
      session.globals->append_source_item = "Body";
      // Only a segment that was started is filled, closed and released, in that order.
      if (StartOutputSegment(&c.out) == plat::NOERROR) {
        AppendSourceRichText(item->default_chunk, &c, (data[0] & 128) ? 12 : 0);
        CloseOutputSegment(&c.out);
        ReleaseOutputHandles(&c.out, 0);
      }
    }
  }
  plat::nsf::NoteClose(target);
  plat::nsf::NoteClose(source);
  return 0;
}
