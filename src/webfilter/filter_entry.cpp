// The web filter's entry points as the HTTP host loads them. For now they register the filter's events
// and leave every request to the host.
#include <cstring>

#include "host/filter_api.h"

extern "C" {

__attribute__((visibility("default"))) unsigned FilterInit(FilterInitData* data) {
  if (data) {
    data->filter_version = kFilterInterfaceVersion;
    data->event_mask = kFilterRawRequest | kFilterMapUrl | kFilterAuthorize | kFilterAuthenticate;
    std::strncpy(data->description, "Quorvel Kelvo", sizeof data->description - 1);
  }
  return kFilterHandled;
}

__attribute__((visibility("default"))) unsigned HttpFilterProc(FilterContext*, unsigned, void*) {
  return kFilterNotHandled;
}

__attribute__((visibility("default"))) unsigned TerminateFilter(unsigned) { return kFilterHandled; }

}  // extern "C"
