// The handlers of the four server events the web filter registers: request start (context, method,
// headers), URL mapping (the data service refusal, the path cut after ".nsf"), authentication (more
// headers) and authorisation (user check, then the router under the busy lock). Each returns 0 (the
// server goes on), 1 (a reply was written) or 2 (handled).
#pragma once
#include "host/filter_api.h"

unsigned StartKelvoRequest(FilterContext* context, FilterRawRequestData* data);
unsigned MapKelvoPath(FilterContext* context, FilterMapUrlData* data);
unsigned CaptureSessionHeaders(FilterContext* context, FilterAuthenticateData* data);
unsigned AuthorizeAndRoute(FilterContext* context, FilterAuthorizeData* data);

// The router the authorisation event runs (RouteKelvoRequest unless replaced); gives the previous one.
// Tests put a probe in its place.
using KelvoRouter = unsigned (*)(FilterContext* context, FilterAuthorizeData* data);
KelvoRouter SetKelvoRouter(KelvoRouter router);
