// The web-face guard: while the REST router runs a request, the session is marked as serving the web,
// and what a request names is checked before it is used: a database path must be local and configured
// for remote procedure calls, and raw note handles and server file paths are refused. JSON import
// scripts run inside the router's mark, so they are held to the same rules.
#pragma once

class LSXLsiSession;

// True while the session runs a request that came from the web.
bool WebRunActive(const LSXLsiSession* session);

// Marks the session for the lifetime of the scope (nesting keeps the outer mark).
class WebRunScope {
 public:
  explicit WebRunScope(LSXLsiSession* session);
  ~WebRunScope();
  WebRunScope(const WebRunScope&) = delete;
  WebRunScope& operator=(const WebRunScope&) = delete;

 private:
  LSXLsiSession* session_;
  bool was_active_;
};

// True when a database that a request names may be used: the server is empty or this server, and the
// path is a configured database with the RPC switch. Outside a web run every database may be used.
bool WebDatabaseAllowed(LSXLsiSession* session, const char* server, const char* path);
// True when a raw note handle or a server file path given by a request must be refused (inside a web run).
bool WebRefusesNoteHandle(const LSXLsiSession* session);
bool WebRefusesFilePath(const LSXLsiSession* session);
// True when the session's current configured database (the request's) allows items whose names begin
// with '$'.
bool WebSystemFieldsAllowed(const LSXLsiSession* session);
