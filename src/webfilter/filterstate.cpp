// The web filter's process-wide values and its shared session table.
#include "webfilter/filterstate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/charset/charset_names.h"
#include "platform/charset/translate.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "render/textpath.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

constexpr std::size_t kSessionSlots = 3;
constexpr std::size_t kMaxServiceName = 90;
constexpr char kFallbackCharset[] = "iso-8859-1";
constexpr std::int16_t kFallbackCharsetId = 32;

char g_charset_name[kMaxCharsetName + 1] = "iso-8859-1";
std::uint16_t g_charset_id = 0;
char g_host_text[kMaxHostText + 1] = {};

std::mutex g_session_mutex;
std::array<LSXLsiSession*, kSessionSlots> g_sessions{};
std::atomic<bool> g_configuration_ready{false};

void SetText(char* field, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string BuildHostText() {
  const std::string build = plat::IniGetString("FaultRecovery_Build").value_or("");
  auto append_build = [&](std::string* text) {
    if (text->size() < kMaxHostText) text->append(build, 0, kMaxHostText - text->size());
  };
  if (std::optional<std::string> service = plat::IniGetString("ServiceName")) {
    std::string text = service->substr(0, kMaxServiceName);
    const std::size_t paren = text.find('(');
    if (paren != std::string::npos) text.resize(paren);
    else text += ' ';
    append_build(&text);
    return text;
  }
  std::string text = "    Domino ";
  append_build(&text);
  const bool old_release = text.find("9.0.") != std::string::npos || text.find("8.5.") != std::string::npos;
  text.replace(0, 3, old_release ? "IBM" : "HCL");
  return text;
}

}  // namespace

void InitFilterSettings() {
  std::string charset = plat::IniGetString("QuorvelCharset").value_or("");
  if (charset.empty()) charset = "iso-8859-1";
  SetText(g_charset_name, sizeof g_charset_name, charset);
  // The name is the charset every page declares, in its Content-type and its own head: a standard
  // spelling of a set the table holds under another one ("ISO-8859-2", "KOI8-R") is that set. A name of
  // no set that pages can be written in, or one that cannot stand in a declaration ("win 1252": the page
  // generator refuses it), would make every page fail; pages are written in iso-8859-1 then, and
  // declare it.
  const bool declarable = IsCharsetNameText(g_charset_name);
  std::int16_t id = declarable ? CharsetIdFromName(g_charset_name, 0) : 0;
  if (declarable && id <= 0) id = static_cast<std::int16_t>(plat::charset::CharsetFromStandardName(g_charset_name));
  if (id <= 0 || !plat::charset::CharsetKeepsAscii(static_cast<std::uint16_t>(id))) {
    plat::LogEvent(0, "Quorvel Kelvo: QuorvelCharset '%s' names no character set pages can be written in; using %s",
                   g_charset_name, kFallbackCharset);
    SetText(g_charset_name, sizeof g_charset_name, kFallbackCharset);
    id = kFallbackCharsetId;
  }
  g_charset_id = static_cast<std::uint16_t>(id);
  SetText(g_host_text, sizeof g_host_text, BuildHostText());
}

const char* FilterCharsetName() { return g_charset_name; }
std::uint16_t FilterCharsetId() { return g_charset_id; }
const char* FilterHostText() { return g_host_text; }

LSXLsiSession* SharedSession() {
  std::lock_guard<std::mutex> lock(g_session_mutex);
  if (!g_sessions[0]) {
    LSXLsiSession* session = nullptr;
    try {
      session = new LSXLsiSession();
    } catch (const std::bad_alloc&) {
      session = nullptr;
    }
    if (!session) {
      plat::LogEvent(0, "%s: Processing disabled because of memory restrictions.", "Quorvel");
      return nullptr;
    }
    SetQuorvelDebugLevel(GetDebugLevel());
    g_sessions[0] = session;
    g_configuration_ready = false;
  }
  return g_sessions[0];
}

void DeleteSharedSessions() {
  std::lock_guard<std::mutex> lock(g_session_mutex);
  for (LSXLsiSession*& session : g_sessions) {
    delete session;
    session = nullptr;
  }
  g_configuration_ready = false;
}

bool ConfigurationReady() { return g_configuration_ready; }
void SetConfigurationReady(bool ready) { g_configuration_ready = ready; }
