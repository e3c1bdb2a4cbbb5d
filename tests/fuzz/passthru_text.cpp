// Fuzz target: the two passthru rewriters over random text records never read or write outside the
// records, keep every text record's length field equal to its length, and leave a well-formed list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "htmlimport/htmlimport.h"
#include "platform/core/bytes.h"
#include "richtext/item/passthru.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

void FreeList(rtbody_info& body) {
  for (cdrecord_info* n = body.first_record; n;) {
    // The successor is read before the delete, since the node's link dies with it.
    cdrecord_info* next = n->next;
    // Data is freed only where the record's flag claims it; other records give up just their node.
    if (n->flags & kRecordOwnsData) FreeRecordData(n->data);
    delete n;
    n = next;
  }
  // BuildList leaves this pointer alone on empty input, so a stale one would send the next walk
  // into deleted nodes.
  body.first_record = nullptr;
}

// Splits the input at '\n' into records: a leading '!' makes 0xFFCC, '?' 0xFFCD, else a text record.
void BuildList(std::string_view input, rtbody_info& body) {
  cdrecord_info* last = nullptr;
  std::uint32_t number = 0;
  while (!input.empty()) {
    const std::size_t cut = input.find('\n');
    // Without a newline the cut is npos and the piece is the whole remainder. "a\n!\nb" gives
    // records of length 9, 8 and 9; a trailing newline adds no empty record.
    const std::string_view piece = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    auto* n = new cdrecord_info();
    // Only a piece of exactly one such character becomes a marker: "!x" is a text record of length
    // 10.
    if (piece == "!" || piece == "?") {
      n->signature = piece == "!" ? SIG_CD_HTMLBEGIN : SIG_CD_HTMLEND;
      n->record_length = 8;
    } else {
      n->signature = SIG_CD_TEXT;
      n->record_length = static_cast<std::uint32_t>(8 + piece.size());
    }
    n->data = NewRecordData(n->record_length);
    plat::StoreU16(n->data, n->signature);
    plat::StoreU16(n->data + 2, static_cast<std::uint16_t>(n->record_length));
    if (n->signature == SIG_CD_TEXT) std::memcpy(n->data + 8, piece.data(), piece.size());
    n->flags = kRecordOwnsData;
    n->record_number = ++number;
    if (last) last->InsertAfter(n);
    else body.first_record = n;
    last = n;
  }
}

void Check(const rtbody_info& body) {
  const cdrecord_info* previous = nullptr;
  for (const cdrecord_info* n = body.first_record; n; n = n->next) {
    // The first record must have a null back link, and each later one must point to the node just
    // visited.
    if (n->previous != previous) std::abort();
    if (n->signature == SIG_CD_TEXT && plat::LoadU16(n->data + 2) != n->record_length) std::abort();
    previous = n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap also keeps the longest record, 8 + 4096 = 4104 bytes, within the 16-bit length field.
  if (size > 4096) return 0;
  static LSXLsiSession session;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  rtbody_info body;
  BuildList(input, body);
  static char start[] = "{{", end[] = "}}";
  htmlimport_info import;
  import.session = &session;
  import.passthru_start = start;
  import.passthru_end = end;
  EscapeTextOutsidePassthru(&body, &import);
  Check(body);
  ConvertDelimitedHTML(nullptr, &body, nullptr, nullptr);
  Check(body);
  FreeList(body);
  // The rewriters changed the first list, so the second delimiter pair gets a fresh one from the
  // same input.
  BuildList(input, body);
  ConvertDelimitedHTML(nullptr, &body, "<s>", "<e>");
  Check(body);
  FreeList(body);
  return 0;
}
