// The REST router's entry as the authorisation event calls it, with the busy lock held: 1 when it has
// written a reply, 0 when it leaves the request to the server.
#pragma once
#include "host/filter_api.h"

unsigned RouteKelvoRequest(FilterContext* context, FilterAuthorizeData* data);
