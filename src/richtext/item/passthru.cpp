// Passthru-HTML rewriting of loaded record lists: marked sections outside passthru ranges, and
// "[<" ... ">]" text runs made into passthru ranges.
#include "richtext/item/passthru.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/htmlimport.h"
#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/textlists.h"

namespace {

constexpr std::uint32_t kTextHeader = 8;
constexpr char kPoolTag[] = "rtproc4";
constexpr char kDefaultStart[] = "<!--DelimitedStart-->";
constexpr char kDefaultEnd[] = "<!--DelimitedEnd-->";

// A new 8-byte passthru node (0xFFCC or 0xFFCD) that owns its data; null without memory.
cdrecord_info* NewPassthruNode(std::uint16_t signature, std::uint32_t record_number) {
  auto* node = new (std::nothrow) cdrecord_info();
  if (!node) return nullptr;
  node->data = NewRecordData(8);
  if (!node->data) {
    delete node;
    return nullptr;
  }
  plat::StoreU16(node->data, signature);
  plat::StoreU16(node->data + 2, 8);
  node->signature = signature;
  node->record_length = 8;
  node->record_number = record_number;
  node->flags = kRecordOwnsData;
  return node;
}

void InsertBefore(rtbody_info* body, cdrecord_info* at, std::uint16_t signature) {
  cdrecord_info* node = NewPassthruNode(signature, at->record_number);
  if (!node) return;
  const bool was_head = body->first_record == at;
  at->InsertBefore(node);
  if (was_head) body->first_record = node;  // the new node heads the list
}

cdrecord_info* InsertAfter(cdrecord_info* at, std::uint16_t signature) {
  cdrecord_info* node = NewPassthruNode(signature, at->record_number);
  if (node) at->InsertAfter(node);
  return node;
}

// Gives a text record new text: the header is kept, the data becomes a heap copy owned by the node.
bool ReplaceText(cdrecord_info* node, std::string_view text) {
  const std::size_t length = kTextHeader + text.size();
  if (length > kPassthruWorkBuffer || length > 0xFFFF) return false;
  std::uint8_t* data = NewRecordData(static_cast<std::uint32_t>(length));
  if (!data) return false;
  std::memcpy(data, node->data, kTextHeader);
  std::memcpy(data + kTextHeader, text.data(), text.size());
  plat::StoreU16(data + 2, static_cast<std::uint16_t>(length));
  if (node->flags & kRecordOwnsData) FreeRecordData(node->data);
  node->data = data;
  node->record_length = static_cast<std::uint32_t>(length);
  node->flags |= kRecordOwnsData;
  return true;
}

std::string_view TextOf(const cdrecord_info* node) {
  return std::string_view(reinterpret_cast<const char*>(node->data) + kTextHeader, node->record_length - kTextHeader);
}

// The marker stands at `at` with at least one more character of the record after it.
bool MarkerAt(std::string_view text, std::size_t at, std::string_view marker) {
  return !marker.empty() && at + marker.size() < text.size() && text.compare(at, marker.size(), marker) == 0;
}

struct SectionState {
  bool in_section = false;
  bool closed_range = false;  // a passthru range was closed for the running section
};

}  // namespace

plat::STATUS EscapeTextOutsidePassthru(rtbody_info* body, const htmlimport_info* import) {
  if (!import) return plat::NOERROR;
  LSXLsiSession* session = import->session;
  const char* start_marker = import->passthru_start;
  const char* end_marker = import->passthru_end;
  if (!body || !start_marker || !end_marker || !*start_marker || !*end_marker) return plat::NOERROR;
  const std::string_view start(start_marker), end(end_marker);
  char* work = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kPoolTag, kPassthruWorkBuffer, 1));
  if (!work) return plat::NOERROR;
  const void* native = session && session->globals ? session->globals->native_charset : nullptr;
  bool in_range = false;
  SectionState state;
  for (cdrecord_info* node = body->first_record; node; node = node->next) {
    if (node->signature == SIG_CD_HTMLBEGIN) in_range = true;
    if (node->signature == SIG_CD_HTMLEND) in_range = false;
    if (node->signature != SIG_CD_TEXT || !node->data || node->record_length < kTextHeader) continue;
    if (!state.in_section && node->record_length < start.size() + kTextHeader) continue;

    const std::string_view text = TextOf(node);
    const SectionState before = state;
    std::string out;
    bool changed = false;
    bool close_before = false;       // insert 0xFFCD before this record
    int open_after = 0;              // 0xFFCC nodes to insert after it
    bool just_begun = false;
    for (std::size_t i = 0; i < text.size();) {
      if (!state.in_section) {
        if (MarkerAt(text, i, start)) {
          if (in_range) {
            close_before = true;
            state.closed_range = true;
          }
          state.in_section = true;
          just_begun = true;
          changed = true;
          out += '[';
          i += start.size();
        } else {
          out += text[i++];
        }
        continue;
      }
      if (just_begun && text[i] != '<') out += "<!-- -->";
      just_begun = false;
      changed = true;
      if (MarkerAt(text, i, end)) {
        out += ']';
        i += end.size();
        state.in_section = false;
        if (state.closed_range) ++open_after;
        state.closed_range = false;
        continue;
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + i;
      const std::size_t width = MeasureNativeChar(native, bytes, text.size() - i);
      if (width > 1) {
        out.append(text.substr(i, width));
        i += width;
        continue;
      }
      if (i + end.size() <= text.size() && text.compare(i, end.size(), start.substr(0, end.size())) == 0) {
        // A start marker inside a section ends it; the marker is read again outside.
        out += ']';
        state.in_section = false;
        state.closed_range = false;
        ++open_after;
        continue;
      }
      switch (text[i]) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += text[i]; break;
      }
      ++i;
    }
    if (!changed) continue;
    if (kTextHeader + out.size() > kPassthruWorkBuffer) {
      state = before;  // refused: the record and the walk's state stay as they were
      continue;
    }
    std::memcpy(work, out.data(), out.size());
    if (!ReplaceText(node, std::string_view(work, out.size()))) {
      state = before;
      continue;
    }
    if (close_before) InsertBefore(body, node, SIG_CD_HTMLEND);
    for (int k = 0; k < open_after; ++k) node = InsertAfter(node, SIG_CD_HTMLBEGIN) ? node->next : node;
    // The walk goes on after the inserted nodes; the range they open is the one that was closed.
    if (open_after) in_range = true;
  }
  PoolFree(session, __LINE__, kPoolTag, work);
  return plat::NOERROR;
}

plat::STATUS ConvertDelimitedHTML(const void*, rtbody_info* body, const char* start_text, const char* end_text) {
  const std::string_view start = start_text ? start_text : kDefaultStart;
  const std::string_view end = end_text ? end_text : kDefaultEnd;
  if (start.size() > kDelimiterTextLimit || end.size() > kDelimiterTextLimit) return plat::ERR_BAD_ARGUMENT_SYS;
  if (!body) return plat::NOERROR;
  bool in_range = false;
  cdrecord_info* node = body->first_record;
  for (; node; node = node->next) {
    if (node->signature == SIG_CD_HTMLBEGIN) in_range = true;
    if (node->signature == SIG_CD_HTMLEND) in_range = false;
    const bool two_chars = node->signature == SIG_CD_TEXT && node->data && node->record_length == kTextHeader + 2;
    if (two_chars && !in_range && TextOf(node) == "[<") {
      if (ReplaceText(node, std::string(start) + "<")) {
        InsertBefore(body, node, SIG_CD_HTMLBEGIN);
        in_range = true;
      }
    } else if (two_chars && in_range && TextOf(node) == ">]") {
      if (ReplaceText(node, ">" + std::string(end))) InsertAfter(node, SIG_CD_HTMLEND);
    }
    if (!node->next && in_range) {
      InsertAfter(node, SIG_CD_HTMLEND);
      break;
    }
  }
  return plat::NOERROR;
}
