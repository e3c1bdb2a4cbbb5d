// Service discovery of the API core: the answer to GET on ".../api/kelvo" with nothing after it, for the
// server (no database path: the discoverable databases) and for one database (its services and their
// links), and the reload of the configuration database that each such GET makes.
#pragma once
#include <string>
#include <string_view>

#include "host/filter_api.h"

class LSXLsiSession;
struct RequestContext;
struct RouteState;

// The discovery document. `reply_path` is the URL before "/api/kelvo" (its leading '/' included), empty
// for the server's form; `database_path` the same without leading '/' characters. Titles and paths are
// written as JSON strings.
std::string KelvoDiscoveryDocument(LSXLsiSession* session, std::string_view reply_path,
                                   std::string_view database_path, bool enabled);

// Answers the core (OPTIONS, GET or 405); 1 when a reply is written, 0 when none could be.
unsigned ServeKelvoServices(FilterContext* context, RequestContext* request, RouteState* state);
