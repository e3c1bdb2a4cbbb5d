// The session's own properties: the SessionPropertyHandlers table, the version numbers, and the
// refusals of writes (every session property is read-only).
#include <cstdio>
#include <cstring>

#include "session/lsxsessi.h"
#include "session/sessionjson.h"

const PropertyHandler SessionPropertyHandlers[] = {
    {"CompiledVersion", kPropertyNumber, 17, kSessionCompiledVersion, 0, 0, 1, 0, 0},
    {"SystemDefinedFaces", kPropertyText, kPropertyAreaScratch, kSessionSystemDefinedFaces, 1701, 0, 1, 0, 0},
    {"Version", kPropertyNumber, 17, kSessionVersion, 0, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Shows the refusal of a write to `row`, or nothing when the row could be written.
void RefuseWrite(LSXLsiSession* session, const PropertyHandler* row) {
  const char* format = nullptr;
  if (row->read_only) {
    format = "%s: Unable to set read-only property '%s'";
  } else if (row->get_op == 0 && row->set_op == 0) {
    format = "%s: No handler enabled to set property '%s'";
  }
  if (!format) return;
  std::snprintf(session->scratch, sizeof session->scratch, format, session->message_prefix, row->name);
  ShowStatusMessage(session->scratch);
}

}  // namespace

double LSXLsiSession::GetPropertyNumber(const char* name) {
  const PropertyHandler* row = name ? FindPropertyHandler(SessionPropertyHandlers, name) : nullptr;
  if (!row) return 0;
  if (row->property_id == kSessionVersion) return version;
  if (row->property_id == kSessionCompiledVersion) return version / 1000;
  return 0;
}

std::uint16_t LSXLsiSession::SetPropertyNumber(const char* name, double) {
  if (const PropertyHandler* row = name ? FindPropertyHandler(SessionPropertyHandlers, name) : nullptr) {
    RefuseWrite(this, row);
  }
  return 0;
}

std::uint16_t LSXLsiSession::GetPropertyText(const char* name, char* buffer, std::uint16_t cap) {
  if (buffer && cap > 0) buffer[0] = '\0';
  const PropertyHandler* row = name ? FindPropertyHandler(SessionPropertyHandlers, name) : nullptr;
  if (!row || row->type != kPropertyText) return 0;
  char* areas[] = {scratch, message_buffer, work_buffer1, work_buffer2};
  char* area = row->category < 4 ? areas[row->category] : scratch;
  // No session text property has a value of its own: the area is emptied and its empty text given.
  area[0] = '\0';
  const std::size_t length = std::strlen(area);
  if (buffer && cap > 0) {
    const std::size_t n = length < static_cast<std::size_t>(cap - 1) ? length : cap - 1;
    std::memcpy(buffer, area, n);
    buffer[n] = '\0';
  }
  return static_cast<std::uint16_t>(length < cap ? length : cap);
}

int LSXLsiSession::SetPropertyText(const char* first, const char* value, std::uint16_t) {
  if (!first) return 0;
  if (value) {
    if (const PropertyHandler* row = FindPropertyHandler(SessionPropertyHandlers, first)) RefuseWrite(this, row);
    return 0;
  }
  // A property string: each settable row would read its "name=" here; the session has none.
  return std::strchr(first, '=') ? 1 : 0;
}
