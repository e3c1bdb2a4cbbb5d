// The web server's filter interface: what a filter library exports, the events the host raises for each
// request with their data, and the services a filter calls back through its filter context. Plain C
// layout, so that a filter built apart from the host can be loaded by it.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Events a filter can ask for in its event mask.
inline constexpr std::uint32_t kFilterRawRequest = 0x0002;  // request head and body read
inline constexpr std::uint32_t kFilterMapUrl = 0x0200;      // URL mapped to a path below the data directory
inline constexpr std::uint32_t kFilterAuthorize = 0x0400;   // user known: accept or refuse
inline constexpr std::uint32_t kFilterAuthenticate = 0x2000;  // before the host's own login

// Event results.
inline constexpr unsigned kFilterNotHandled = 0;  // the host goes on
inline constexpr unsigned kFilterAnswered = 1;    // the filter wrote the whole reply
inline constexpr unsigned kFilterHandled = 2;     // the event is handled

// Interface version the host speaks.
inline constexpr std::uint32_t kFilterInterfaceVersion = 2;

// Method codes of the request.
inline constexpr std::uint32_t kMethodNone = 0;
inline constexpr std::uint32_t kMethodHead = 1;
inline constexpr std::uint32_t kMethodGet = 2;
inline constexpr std::uint32_t kMethodPost = 3;
inline constexpr std::uint32_t kMethodPut = 4;
inline constexpr std::uint32_t kMethodDelete = 5;
inline constexpr std::uint32_t kMethodTrace = 6;
inline constexpr std::uint32_t kMethodConnect = 7;
inline constexpr std::uint32_t kMethodOptions = 8;
inline constexpr std::uint32_t kMethodUnknown = 9;
inline constexpr std::uint32_t kMethodBad = 10;
inline constexpr std::uint32_t kMethodPatch = 11;  // codes above 10 are the extension methods

// Error codes of the services.
inline constexpr std::uint32_t kFilterErrBufferTooSmall = 1001;
inline constexpr std::uint32_t kFilterErrInvalidArgument = 1002;
inline constexpr std::uint32_t kFilterErrMemory = 1003;
inline constexpr std::uint32_t kFilterErrInternal = 1004;
inline constexpr std::uint32_t kFilterErrOwned = 1005;

// Support request: the authenticated user (data1 is a FilterUserInfo).
inline constexpr std::uint32_t kSupportUserInfo = 5;
inline constexpr std::uint32_t kUserInfoCanonicalName = 1;

struct FilterInitData {
  std::uint32_t server_version;   // set by the host
  std::uint32_t filter_version;   // set by the filter
  std::uint32_t event_mask;       // set by the filter
  char description[256];          // set by the filter
};

struct FilterContext;

// Reads a request header (name without regard to case; repeated headers come joined with ", "). Copies
// as much of the value as fits with its terminating NUL and gives the whole value's length, which may
// exceed the buffer (then the error slot holds 1001); 0 when the header is absent.
typedef int (*FilterHeaderReader)(FilterContext* context, const char* name, char* buffer, std::uint32_t size,
                                  std::uint32_t* error);

struct FilterRequest {
  std::uint32_t method;    // method code
  const char* url;         // the request target as sent
  const char* body;        // the whole body (not NUL-terminated), null when empty
  std::size_t body_length;
};

struct FilterUserInfo {
  std::uint32_t fields;        // what to fill: kUserInfoCanonicalName
  const char* canonical_name;  // the user's canonical name, "Anonymous" for no login; valid for the request
};

struct FilterContext {
  void* host;          // the host's request; not for the filter
  void* private_slot;  // the filter's own pointer for this request, null at its start
  // Gives the method, the URL and the whole body. Nonzero on success.
  int (*read_request)(FilterContext* context, FilterRequest* request, std::uint32_t* error);
  // Zero-filled memory that lives until the request ends; null when it cannot be had.
  void* (*allocate)(FilterContext* context, std::uint32_t size, std::uint32_t* error);
  // Adds raw reply bytes (status line and headers included). The host sends them once the event returns.
  int (*write_raw)(FilterContext* context, const char* bytes, std::uint32_t length, std::uint32_t reserved,
                   std::uint32_t* error);
  // Server support requests; nonzero on success.
  int (*server_support)(FilterContext* context, std::uint32_t request, void* data1, void* data2,
                        std::uint32_t other, std::uint32_t* error);
};

struct FilterRawRequestData {
  std::uint32_t method;
  FilterHeaderReader read_header;
};

struct FilterMapUrlData {
  const char* url;
  char* path;  // writable: data directory + URL path
  std::uint32_t path_size;
};

struct FilterAuthenticateData {
  FilterHeaderReader read_header;
  std::uint32_t authenticated_before;  // the user was authenticated before the filter ran
  std::uint32_t found_in_cache;        // the credentials were found in the host's login cache
  std::uint32_t auth_type;             // writable
};

struct FilterAuthorizeData {
  const char* url;
  std::uint32_t authorised;  // writable: 1 accepted (the starting value), 0 refused
};

typedef unsigned (*FilterInitFn)(FilterInitData* data);
typedef unsigned (*FilterProcFn)(FilterContext* context, unsigned event, void* data);
typedef unsigned (*FilterTerminateFn)(unsigned reserved);

}  // extern "C"

// The filter the host drives: its three entry points.
struct FilterTable {
  FilterInitFn init = nullptr;
  FilterProcFn proc = nullptr;
  FilterTerminateFn terminate = nullptr;
};
