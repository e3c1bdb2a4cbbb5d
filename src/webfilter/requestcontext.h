// The per-request record of the web filter: made at the request-start event in the server's
// per-request memory and found again by the later events of the same request through the filter
// context's private slot. Besides the fields the router reads, it keeps the request's own copies of the
// header values and the user name that belong in the shared session; they are installed there only
// once the request holds the busy lock, so a router never sees another request's values.
#pragma once
#include <cstdint>

#include "host/filter_api.h"

class LSXLsiSession;

// Longest X-Items-List value kept.
inline constexpr std::uint32_t kMaxItemsListLength = 32703;

struct RequestContext {
  LSXLsiSession* session;    // the shared session
  char url[256];             // the URL of the authorisation event; empty before it
  std::uint32_t method;      // the server's method code (above 10 stored as PUT)
  std::uint32_t patchRequested;
  char kelvoProperties[256];  // X-Kelvo-Properties
  std::uint32_t kelvoPropertiesLength;  // its whole length: a longer value than the field is refused
  char keyValue[64];          // X-Key-Value
  char contentType[132];      // Content-Type

  // The request's values for the session, installed under the busy lock.
  char* accept;             // Accept, whole, in per-request memory; null when absent
  char jsonFormat[64];      // X-JSON-Format
  char dominoForm[132];     // X-Domino-Form
  char* itemsList;          // X-Items-List in per-request memory, null when absent
  std::int32_t kelvoFlags;  // X-Kelvo-Flags
  char userName[132];       // the authenticated user's canonical name
};

// The request's context, made zero-filled from the server's per-request memory; null when the
// server gives no memory.
RequestContext* AllocRequestContext(FilterContext* context);

// The context stored in the filter context's private slot, or null.
inline RequestContext* RequestOf(FilterContext* context) {
  return context ? static_cast<RequestContext*>(context->private_slot) : nullptr;
}
