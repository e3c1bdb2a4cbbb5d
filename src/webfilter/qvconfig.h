// The configuration database: which databases the web API serves and what it may do in them. Its view
// "Servers" is read into the session's list of configured databases, each with its configured forms and
// views; entries live in the session pool and are released with the session or before a reload.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "platform/time/timedate.h"

class LSXLsiSession;

// Switch bits of configured databases, forms and views.
inline constexpr std::uint32_t kQvRest = 0x0001;
inline constexpr std::uint32_t kQvRpc = 0x0002;
inline constexpr std::uint32_t kQvDiscoverable = 0x0004;
inline constexpr std::uint32_t kQvNode = 0x0010;
inline constexpr std::uint32_t kQvPython = 0x0020;
inline constexpr std::uint32_t kQvFormsAll = 0x0100;
inline constexpr std::uint32_t kQvViewsAll = 0x0200;
inline constexpr std::uint32_t kQvDesignAll = 0x0400;
inline constexpr std::uint32_t kQvCreateDocs = 0x1000;
inline constexpr std::uint32_t kQvUpdateDocs = 0x2000;
inline constexpr std::uint32_t kQvDeleteDocs = 0x4000;
inline constexpr std::uint32_t kQvSystemFields = 0x8000;
inline constexpr std::uint32_t kQvCallerAgents = 0x10000;  // forms only

// Most entries of the "Servers" view read in one load.
inline constexpr std::uint32_t kMaxConfigurationEntries = 10000;

struct quorvel_form;
struct quorvel_view;

// One configured database.
struct quorvel_db {
  quorvel_form* forms = nullptr;
  quorvel_view* views = nullptr;
  char title[256] = {};  // the database's title
  char path[256] = {};   // "DBPath" with '/' separators
  std::uint16_t flags = 0;
  plat::TIMEDATE database_id{};  // the database's replica id
  quorvel_db* next = nullptr;
};

// One configured form.
struct quorvel_form {
  char name[132] = {};
  char query_open_agent[132] = {};
  char query_save_agent[132] = {};
  plat::UNIVERSALNOTEID unid{};  // the form's design note in the configured database, zero when not found
  std::uint32_t flags = 0;
  quorvel_form* next = nullptr;
};

// One configured view or folder.
struct quorvel_view {
  char name[132] = {};
  std::uint16_t flags = 0;
  plat::UNIVERSALNOTEID unid{};  // the view's design note in the configured database, zero when not found
  quorvel_view* next = nullptr;
};

// New zero-filled entries from the session pool, appended at the end of their list (the session's
// configured databases, or the forms or views of `db`); null when the pool gives nothing.
quorvel_db* AppendQuorvelDB(LSXLsiSession* session);
quorvel_form* AppendQuorvelForm(LSXLsiSession* session, quorvel_db* db);
quorvel_view* AppendQuorvelView(LSXLsiSession* session, quorvel_db* db);

// What LoadConfigurationDatabase answers when the configuration database cannot be opened: the
// failure may pass (descriptors or memory run out), so a caller answers 503 and loads again later.
inline constexpr plat::STATUS kConfigurationNotOpened = plat::ERR_DATABASE_NOT_OPEN;

// The status and text a request answers when the configuration did not load: 503 for a database that
// could not be opened (the next request loads again), else 403.
inline unsigned ConfigurationFailureStatus(plat::STATUS status) { return status == kConfigurationNotOpened ? 503 : 403; }
inline const char* ConfigurationFailureText(plat::STATUS status) {
  return status == kConfigurationNotOpened
             ? "Quorvel Kelvo configuration database cannot be opened - please try again later."
             : "Quorvel Kelvo configuration failed - check Domino log for details.";
}

// Reads the configuration database at `path` into the session's lists (replacing them once its view
// "Servers" is found). 0 when the lists were built (and for no session or no path);
// kConfigurationNotOpened when the database cannot be opened (the lists are left as they were); the
// failing status when the view is missing or its entries cannot be opened or read.
plat::STATUS LoadConfigurationDatabase(LSXLsiSession* session, const char* path);

// Releases every configured database with its forms and views and leaves the list empty.
void FreeConfigurationDatabase(LSXLsiSession* session);
