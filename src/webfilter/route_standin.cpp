// Stand-in for the REST router until it is built: every request is left to the server.
#include "webfilter/route_entry.h"

unsigned RouteKelvoRequest(FilterContext*, FilterAuthorizeData*) { return kFilterNotHandled; }
