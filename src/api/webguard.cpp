// The web-face guard: the session's web mark and the checks of what a request names.
#include "api/webguard.h"

#include "platform/core/identity.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

// A null session counts as no web run, so the guards built on this test treat it as unmarked.
bool WebRunActive(const LSXLsiSession* session) { return session && session->web_request != 0; }

// The old mark is read before the body sets the new one, so an inner scope knows that an outer one
// is still running.
WebRunScope::WebRunScope(LSXLsiSession* session) : session_(session), was_active_(WebRunActive(session)) {
  if (session_) session_->web_request = 1;
}

WebRunScope::~WebRunScope() {
  if (session_ && !was_active_) session_->web_request = 0;
}

bool WebDatabaseAllowed(LSXLsiSession* session, const char* server, const char* path) {
  if (!session) return false;
  if (!WebRunActive(session)) return true;
  if (server && *server && !plat::IsLocalServer(server)) return false;
  // A null or empty path yields no entry, so a web request that names no database is refused.
  const quorvel_db* entry = path && *path ? session->ValidQuorvelDB(path) : nullptr;
  return entry && (entry->flags & kQvRpc) != 0;
}

bool WebRefusesNoteHandle(const LSXLsiSession* session) { return WebRunActive(session); }
bool WebRefusesFilePath(const LSXLsiSession* session) { return WebRunActive(session); }

// Looks only at the current database's switch, in or out of a web run.
bool WebSystemFieldsAllowed(const LSXLsiSession* session) {
  return session && session->current_db && (session->current_db->flags & kQvSystemFields) != 0;
}
