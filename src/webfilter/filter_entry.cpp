// The web filter's entry points as the HTTP host loads them: init (interface version, event mask,
// description, filter charset and host text), the event dispatcher and terminate.
#include <cstring>

#include "webfilter/filter_entry.h"
#include "webfilter/filter_events.h"
#include "webfilter/filterstate.h"

extern "C" {

__attribute__((visibility("default"))) unsigned FilterInit(FilterInitData* data) {
  if (data) {
    data->filter_version = kFilterInterfaceVersion;
    data->event_mask = kFilterRawRequest | kFilterMapUrl | kFilterAuthorize | kFilterAuthenticate;
    std::memset(data->description, 0, sizeof data->description);
    std::memcpy(data->description, "Quorvel Kelvo", std::strlen("Quorvel Kelvo"));
  }
  InitFilterSettings();
  return kFilterHandled;
}

__attribute__((visibility("default"))) unsigned HttpFilterProc(FilterContext* context, unsigned event, void* data) {
  switch (event) {
    case kFilterRawRequest: return StartKelvoRequest(context, static_cast<FilterRawRequestData*>(data));
    case kFilterMapUrl: return MapKelvoPath(context, static_cast<FilterMapUrlData*>(data));
    case kFilterAuthenticate: return CaptureSessionHeaders(context, static_cast<FilterAuthenticateData*>(data));
    case kFilterAuthorize: return AuthorizeAndRoute(context, static_cast<FilterAuthorizeData*>(data));
    default: return kFilterNotHandled;
  }
}

__attribute__((visibility("default"))) unsigned TerminateFilter(unsigned) {
  DeleteSharedSessions();
  return kFilterHandled;
}

}  // extern "C"
