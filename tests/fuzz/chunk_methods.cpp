// Fuzz target: a random operation method or property of the chunk, with random texts and property
// strings, on a small fixture body (text, paragraphs, a table); whatever the method writes must load again
// whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/chunkprops.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

constexpr const char* kDefinitions[] = {"Everything", "Table 1",     "Paragraph 2", "Table 1; Row 1",
                                        "Text 1",     "After Table 1", "Inside Table 1", "Paragraph *",
                                        "Graphic 1",  "Table 1.Row 1"};

std::vector<std::uint8_t> FixtureBody() {
  std::vector<std::uint8_t> b;
  auto add = [&b](std::initializer_list<std::uint8_t> r) { b.insert(b.end(), r); };
  add({0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'a', 'b'});  // text
  add({129, 2});                                     // paragraph
  add({163, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({164, 18, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({0x85, 0xFF, 9, 0, 1, 0, 0, 10, 'c', 0});
  add({165, 4, 0, 0});
  add({129, 2});
  add({0x85, 0xFF, 9, 0, 1, 0, 0, 10, 'd', 0});
  add({221, 6, 0, 0, 153, 0});  // a graphic group
  add({153, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({222, 6, 0, 0, 153, 0});
  // a file hotspot (stored name, shown name) with its icon graphic
  add({0xA9, 0xFF, 24, 0, 4, 0, 0, 0, 0, 0, 12, 0, 'a', '.', 'p', 'd', 'f', 0, 'b', '.', 't', 'x', 't', 0});
  add({153, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({170, 2});
  return b;
}

// The next NUL-ended piece of the input (the rest when there is no NUL).
std::string Piece(const std::uint8_t* data, std::size_t size, std::size_t* at) {
  std::string piece;
  while (*at < size && data[*at]) piece += static_cast<char>(data[(*at)++]);
  if (*at < size) ++*at;
  return piece;
}

void RunMethod(NuvexRTChunk* c, std::uint8_t which, const std::string& t1, const std::string& t2, std::uint16_t n) {
  const char* a = t1.c_str();
  const char* b = t2.c_str();
  const auto len = static_cast<std::uint16_t>(t1.size());
  char buffer[300];
  const char* texts[20] = {a, b, a};
  switch (which % 40) {
    case 0: c->AppendText(a, len, b); break;
    case 1: c->InsertText(a, len, b); break;
    case 2: c->AppendTabs(n); break;
    case 3: c->InsertNewLines(n, n & 1); break;
    case 4: c->AppendPageBreak(); break;
    case 5: c->InsertPageBreak(); break;
    case 6: c->AppendParagraph(a, b, nullptr, 0); break;
    case 7: c->InsertParagraph(b, a, a, len); break;
    case 8: c->AppendAnchor(a, n); break;
    case 9: c->AppendImportFile(a, b); break;
    case 10: c->AppendFileAttachment(a, b, b); break;
    case 11: c->AppendLink(a, n, b, a, nullptr, b, n, a, 0, nullptr, 0); break;
    case 12: c->MakeLink(b, a, a, a, 0, a, 0, a, 0); break;
    case 13: c->ReplaceText(a, len, b, static_cast<std::uint16_t>(t2.size()), a); break;
    case 14: c->ChangeTable(a, n); break;
    case 15: c->SetPropertyText(a, nullptr, 0); break;  // a property string of random keys
    case 16: c->SetPropertyText(a, b, 0); break;
    case 17: c->SetPropertyNumber(a, n); break;
    case 18: c->GetPropertyText(a, buffer, static_cast<std::uint16_t>(n % sizeof buffer)); break;
    case 19: c->GetPropertyNumber(a, b); break;
    case 20: c->GetTextValue(b, buffer, n % sizeof buffer, 0, a); break;
    case 21: c->SetEventRetString(n % 8, a, n); break;
    case 22: c->RaiseQueryLinkData(a, 0, n, a, b, b, a, b, a); break;
    case 23: c->AppendTable(static_cast<std::uint16_t>(n % 8), static_cast<std::uint16_t>(n >> 8 & 0x7F), b, texts); break;
    case 24: c->InsertTable(static_cast<std::uint16_t>(n % 8), static_cast<std::uint16_t>(n >> 8 & 0x7F), b, texts); break;
    case 25: c->AppendRow(n & 1, static_cast<std::uint16_t>(n >> 1), texts); break;
    case 26: c->InsertRow(n & 1, static_cast<std::uint16_t>(n >> 1), texts); break;
    case 27: c->AppendHotspot(b, a, len, b, a, static_cast<std::uint16_t>(n % (len + 1u))); break;
    case 28: c->InsertHotspot(b, a, len, a, b, 0); break;
    case 29: c->SetImageHotspot(b, a, len, a, b, n); break;
    case 30: c->AppendGraphic("URL", a, b); break;
    case 31: c->AppendLayer(a, b, a, b, n, b, a, a, len); break;
    case 32: c->MakeSection(a, b, a); break;
    case 33: c->AppendField(a, b, b, a, len, nullptr, 0, b, n, "", a, len, b, b); break;
    case 34: c->InsertField(b, a, "Computed", nullptr, 0, a, len, nullptr, 0, b, a, 0, nullptr, a); break;
    case 35: c->ChangeParagraph(a, b, n & 1); break;
    case 36: c->RefreshAttachmentIcon(n & 1, a); break;
    case 37: c->RenameAttachment(a, b); break;
    case 38: c->GetTargetProperties(a, b); break;
    default: {
      // A property of the table by index, with a random value.
      const ChunkPropertyRow& row = ChunkPropertyTable[n % kChunkPropertyCount];
      c->SetPropertyText(row.name, a, len);
      c->GetPropertyText(row.name, buffer, sizeof buffer);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || !g_db) return 0;
  const std::uint8_t which = data[0];
  const char* definition = kDefinitions[data[1] % std::size(kDefinitions)];
  const auto n = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  std::size_t at = 4;
  const std::string t1 = Piece(data, size, &at);
  const std::string t2 = Piece(data, size, &at);

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, FixtureBody());
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk(definition)) {
        RunMethod(chunk, which, t1, t2, n);
        if (chunk->position != 1) std::abort();
        RequireBodyLoadsAgain(session, item, note);
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
