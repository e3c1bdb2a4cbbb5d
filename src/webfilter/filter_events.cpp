// The four event handlers of the web filter. Everything a request reads from its headers and its user
// is kept in its RequestContext until the authorisation event holds the busy lock; only then is it
// installed in the shared session for the router, and the request's X-Items-List copy is released again
// before the lock is let go.
#include "webfilter/filter_events.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "webfilter/busylock.h"
#include "webfilter/filterstate.h"
#include "webfilter/qvconfig.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/route_entry.h"

namespace {

constexpr char kFileTag[] = "kelvoevt";
constexpr std::size_t kMaxConfigPath = 255;

std::atomic<KelvoRouter> g_router{RouteKelvoRequest};

bool IsKelvoUrl(const char* url) { return url && FindNoCase(url, "/api/kelvo"); }
bool KelvoApiOn() { return plat::IniGetNumber("QuorvelKelvoAPI") == 1; }

template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
  const std::size_t n = text ? std::min(std::strlen(text), N - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

// Reads a header into `buffer` (cut to size - 1 characters, empty when absent); the value's length, 0
// when absent. The reader's error code goes to *error.
int ReadHeaderInto(FilterContext* context, FilterHeaderReader reader, const char* name, char* buffer,
                   std::uint32_t size, std::uint32_t* error) {
  *error = 0;
  buffer[0] = '\0';
  if (!reader) return 0;
  const int length = reader(context, name, buffer, size, error);
  buffer[size - 1] = '\0';
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

// Reads a header whole into the request's own memory (the host's header limit bounds it): null when
// absent or when no memory is given (*error then holds the code).
char* ReadWholeHeader(FilterContext* context, FilterHeaderReader reader, const char* name, std::uint32_t* error) {
  char probe[1];
  const int length = ReadHeaderInto(context, reader, name, probe, sizeof probe, error);
  if (length <= 0) return nullptr;
  const std::uint32_t size = static_cast<std::uint32_t>(length) + 1;
  auto* copy = context->allocate ? static_cast<char*>(context->allocate(context, size, error)) : nullptr;
  if (!copy) {
    if (*error == 0) *error = kFilterErrMemory;
    return nullptr;
  }
  ReadHeaderInto(context, reader, name, copy, size, error);
  return copy;
}

bool AsksForPatch(const char* value) {
  return value[0] == 'Y' || value[0] == 'y' || value[0] == 'T' || value[0] == 't';
}

// A decimal number: leading blanks and a sign allowed, stops at the first other character; 0 for none.
std::int32_t DecimalValue(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9' && value < 0x80000000LL; ++text) value = value * 10 + (*text - '0');
  value = std::min<std::int64_t>(value, 0x7FFFFFFF);
  return static_cast<std::int32_t>(negative ? -value : value);
}

unsigned RefuseBusy(FilterContext* context, int pauses) {
  plat::LogEvent(0, "Quorvel Kelvo: Mutex lock still held after #%d retries, request refused", pauses);
  return SendErrorReply(context, 503, kBusyReplyText, nullptr);
}

// Loads the configuration into the shared session unless that is done, under the busy lock so that no
// router reads the lists meanwhile. 0 when the request may go on; 1 when a reply was written (403 for a
// configuration that did not load, 503 when its database could not be opened or the lock did not come).
unsigned EnsureConfiguration(FilterContext* context, LSXLsiSession* session) {
  int pauses = 0;
  BusyLockHold hold(KelvoBusyLock(), &pauses);
  if (!hold.held()) return RefuseBusy(context, pauses);
  if (ConfigurationReady()) return kFilterNotHandled;
  std::string path = plat::IniGetString("QuorvelConfigurationDB").value_or("");
  path.resize(std::min(path.size(), kMaxConfigPath));
  CopyText(session->work_buffer1, path.c_str());
  if (path.empty()) {
    plat::LogEvent(0, "Quorvel Kelvo: Configuration database not defined.");
    SetConfigurationReady(true);
    return kFilterNotHandled;
  }
  // The loader logs what happened; the session stays on failure (other requests may hold it), the lists
  // are empty and the next request loads again.
  if (const plat::STATUS status = LoadConfigurationDatabase(session, session->work_buffer1); status != plat::NOERROR)
    return SendErrorReply(context, ConfigurationFailureStatus(status), ConfigurationFailureText(status), nullptr);
  SetConfigurationReady(true);
  return kFilterNotHandled;
}

// The request's values into the shared session, for the router (busy lock held).
void InstallRequestValues(const RequestContext& request, LSXLsiSession* session) {
  session->accept_header = request.accept ? request.accept : "";
  CopyText(session->json_format_header, request.jsonFormat);
  CopyText(session->domino_form_header, request.dominoForm);
  CopyText(session->user_name, request.userName);
  session->request_flags = static_cast<std::uint32_t>(request.kelvoFlags);
  PoolFree(session, __LINE__, kFileTag, session->items_list_header);
  session->items_list_header =
      request.itemsList ? PoolDuplicateText(session, __LINE__, kFileTag, request.itemsList) : nullptr;
}

// What the router of this request leaves that another request must not see (busy lock held).
void RemoveRequestValues(LSXLsiSession* session) {
  PoolFree(session, __LINE__, kFileTag, session->items_list_header);
  session->items_list_header = nullptr;
  session->user_name[0] = '\0';
}

}  // namespace

RequestContext* AllocRequestContext(FilterContext* context) {
  if (!context || !context->allocate) return nullptr;
  std::uint32_t error = 0;
  void* block = context->allocate(context, sizeof(RequestContext), &error);
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(RequestContext));
  return new (block) RequestContext{};
}

KelvoRouter SetKelvoRouter(KelvoRouter router) { return g_router.exchange(router ? router : RouteKelvoRequest); }

unsigned StartKelvoRequest(FilterContext* context, FilterRawRequestData* data) {
  if (!context || !data || !context->read_request) return kFilterNotHandled;
  FilterRequest request{};
  std::uint32_t error = 0;
  if (!context->read_request(context, &request, &error) || !request.url) return kFilterNotHandled;
  if (!IsKelvoUrl(request.url) || !KelvoApiOn()) return kFilterNotHandled;

  RequestContext* rc = AllocRequestContext(context);
  if (!rc) return kFilterNotHandled;
  context->private_slot = rc;
  rc->session = SharedSession();
  if (!rc->session) return kFilterNotHandled;
  if (!ConfigurationReady()) {
    if (unsigned answered = EnsureConfiguration(context, rc->session)) return answered;
  }

  rc->method = data->method;
  if (rc->method > kMethodBad) {
    rc->method = kMethodPut;
    rc->patchRequested = 1;
  }
  char patch[16];
  struct HeaderRead {
    const char* name;
    char* buffer;
    std::uint32_t size;
    const char* label;
  };
  rc->accept = ReadWholeHeader(context, data->read_header, "Accept", &error);
  if (error != 0) return SendFilterError(context, error, "Accept header");
  const HeaderRead reads[] = {
      {"X-JSON-Format", rc->jsonFormat, sizeof rc->jsonFormat, "X-JSON-Format header"},
      {"X-Key-Value", rc->keyValue, sizeof rc->keyValue, "X-Key-Value header"},
      {"X-Patch", patch, sizeof patch, "X-Patch header"},
  };
  for (const HeaderRead& read : reads) {
    ReadHeaderInto(context, data->read_header, read.name, read.buffer, read.size, &error);
    if (error != 0 && error != kFilterErrBufferTooSmall) return SendFilterError(context, error, read.label);
  }
  if (AsksForPatch(patch)) rc->patchRequested = 1;
  return kFilterHandled;
}

unsigned MapKelvoPath(FilterContext* context, FilterMapUrlData* data) {
  if (!data || !data->url) return kFilterNotHandled;
  if (FindNoCase(data->url, ".nsf/api/data") && plat::IniGetNumber("QuorvelKelvoDisableDAS") == 1)
    return SendErrorReply(context, 500, "DSAPI - Domino Access Services API disabled in NOTES.INI", nullptr);
  if (!IsKelvoUrl(data->url) || !KelvoApiOn() || !data->path) return kFilterNotHandled;
  char* at = FindNoCase(data->path, ".nsf/");
  if (!at) return kFilterNotHandled;
  at[4] = '\0';  // the server resolves the request to the database file and checks it
  return kFilterHandled;
}

unsigned CaptureSessionHeaders(FilterContext* context, FilterAuthenticateData* data) {
  RequestContext* rc = RequestOf(context);
  if (!data || !rc || !rc->session) return kFilterNotHandled;
  const FilterHeaderReader reader = data->read_header;
  std::uint32_t failure = 0;  // the first failure of the reads; a value that did not fit stays cut
  auto note = [&](std::uint32_t code) {
    if (code != 0 && code != kFilterErrBufferTooSmall && failure == 0) failure = code;
  };
  std::uint32_t error = 0;
  rc->accept = ReadWholeHeader(context, reader, "Accept", &error);
  note(error);
  ReadHeaderInto(context, reader, "X-JSON-Format", rc->jsonFormat, sizeof rc->jsonFormat, &error);
  note(error);
  ReadHeaderInto(context, reader, "X-Domino-Form", rc->dominoForm, sizeof rc->dominoForm, &error);
  note(error);

  // X-Items-List: the value's length first, then the value (cut) into the request's own memory.
  rc->itemsList = nullptr;
  char probe[1];
  const int length = ReadHeaderInto(context, reader, "X-Items-List", probe, sizeof probe, &error);
  if (length > 0) {
    const std::uint32_t size = std::min<std::uint32_t>(static_cast<std::uint32_t>(length), kMaxItemsListLength) + 1;
    std::uint32_t alloc_error = 0;
    auto* copy = context->allocate ? static_cast<char*>(context->allocate(context, size, &alloc_error)) : nullptr;
    if (copy) {
      ReadHeaderInto(context, reader, "X-Items-List", copy, size, &error);
      note(error);
      rc->itemsList = copy;
    } else {
      note(kFilterErrMemory);
    }
  } else {
    note(error);
  }

  char flags[8];
  ReadHeaderInto(context, reader, "X-Kelvo-Flags", flags, sizeof flags, &error);
  note(error);
  rc->kelvoFlags = DecimalValue(flags);
  const int properties =
      ReadHeaderInto(context, reader, "X-Kelvo-Properties", rc->kelvoProperties, sizeof rc->kelvoProperties, &error);
  rc->kelvoPropertiesLength = properties > 0 ? static_cast<std::uint32_t>(properties) : 0;
  note(error);
  char patch[16];
  ReadHeaderInto(context, reader, "X-Patch", patch, sizeof patch, &error);
  note(error);
  if (AsksForPatch(patch)) rc->patchRequested = 1;
  if (failure) return SendFilterError(context, failure, "X-Patch header");

  ReadHeaderInto(context, reader, "Content-Type", rc->contentType, sizeof rc->contentType, &error);
  if ((data->authenticated_before || data->found_in_cache) && data->auth_type == 0) data->auth_type = 1;
  return kFilterNotHandled;
}

unsigned AuthorizeAndRoute(FilterContext* context, FilterAuthorizeData* data) {
  RequestContext* rc = RequestOf(context);
  if (!data || !rc || !IsKelvoUrl(data->url)) return kFilterNotHandled;
  rc->url[0] = '\0';
  if (!rc->session) return kFilterNotHandled;

  rc->userName[0] = '\0';
  FilterUserInfo user{kUserInfoCanonicalName, nullptr};
  std::uint32_t error = 0;
  const int found =
      context->server_support ? context->server_support(context, kSupportUserInfo, &user, nullptr, 0, &error) : 0;
  const bool anonymous_refused = user.canonical_name && plat::EqualsNoCase(user.canonical_name, "Anonymous") &&
                                 plat::IniGetNumber("QuorvelDSAPIAllowAnonymous") == 0;
  if (!found || error != 0 || !user.canonical_name || anonymous_refused) {
    data->authorised = 0;
    return kFilterNotHandled;
  }
  data->authorised = 1;
  CopyText(rc->userName, user.canonical_name);

  if (std::strlen(data->url) >= sizeof rc->url)
    return SendErrorReply(context, 400, "URL longer than 255 characters", nullptr);
  CopyText(rc->url, data->url);
  if (!IsKelvoUrl(rc->url)) {
    plat::LogEvent(0, "Quorvel Kelvo: /api/kelvo not found in %s", rc->url);
    return kFilterNotHandled;
  }

  int pauses = 0;
  BusyLockHold hold(KelvoBusyLock(), &pauses);
  if (!hold.held()) return RefuseBusy(context, pauses);
  InstallRequestValues(*rc, rc->session);
  const unsigned result = g_router.load()(context, data);
  RemoveRequestValues(rc->session);
  return result;
}
