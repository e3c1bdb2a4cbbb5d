// Fuzz target: one request through the web filter's four events in-process, its URL, method, user and
// header values taken from the input (lines: URL, method byte, user, then one value per header). The
// per-request fields and the session's installed copies stay within their limits and terminated, the
// router sees exactly the request's values, and any reply the filter writes frames its body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "session/lsxsessi.h"
#include "webfilter/filter_events.h"
#include "webfilter/filter_harness.h"

namespace {

const char* const kHeaders[] = {"Accept", "X-JSON-Format", "X-Key-Value", "X-Patch", "X-Domino-Form",
                                "X-Items-List", "X-Kelvo-Flags", "X-Kelvo-Properties", "Content-Type"};

template <std::size_t N>
void CheckField(const char (&field)[N]) {
  if (::strnlen(field, N) >= N) std::abort();
}

unsigned CheckingRouter(FilterContext* context, FilterAuthorizeData* data) {
  RequestContext* rc = RequestOf(context);
  LSXLsiSession* s = rc->session;
  CheckField(rc->url);
  CheckField(rc->kelvoProperties);
  CheckField(rc->keyValue);
  CheckField(rc->contentType);
  if (std::strcmp(rc->url, data->url) != 0) std::abort();  // never routed cut
  if (s->accept_header != (rc->accept ? rc->accept : "") || std::strcmp(s->json_format_header, rc->jsonFormat) != 0 ||
      std::strcmp(s->domino_form_header, rc->dominoForm) != 0 || std::strcmp(s->user_name, rc->userName) != 0)
    std::abort();
  if ((s->items_list_header == nullptr) != (rc->itemsList == nullptr)) std::abort();
  if (rc->itemsList && (std::strcmp(s->items_list_header, rc->itemsList) != 0 ||
                        std::strlen(rc->itemsList) > kMaxItemsListLength))
    std::abort();
  if (rc->method > kMethodBad || rc->patchRequested > 1) std::abort();
  return kFilterNotHandled;
}

void CheckReply(const std::string& raw) {
  if (raw.empty()) return;
  const qvtest::ParsedReply reply = qvtest::ParseReply(raw);
  if (!reply.complete || raw.size() > 1024) std::abort();
  const auto length = reply.Get("Content-Length");
  if (!length || *length != std::to_string(reply.body.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plat::SetLogCapture([](std::string_view) {});
  plat::IniOverride("QuorvelKelvoAPI", "1");
  plat::IniOverride("QuorvelKelvoDisableDAS", "1");
  plat::IniOverride("QuorvelDSAPIAllowAnonymous", "1");
  plat::IniOverride("QuorvelConfigurationDB", std::nullopt);
  SetKelvoRouter(CheckingRouter);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int initialised = LLVMFuzzerInitialize(nullptr, nullptr);
  (void)initialised;
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') lines.emplace_back();
    else lines.back() += static_cast<char>(data[i]);
  }
  lines.resize(3 + std::size(kHeaders));
  // The URL reaches the API unless the input opts out with a leading '!'.
  std::string url = lines[0];
  if (url.empty() || url[0] != '!') url = "/db.nsf/api/kelvo/" + url;
  const std::uint32_t method = lines[1].empty() ? kMethodGet : static_cast<unsigned char>(lines[1][0]) % 16;
  qvtest::FakeRequest request(url, method);
  if (!lines[2].empty()) request.User(lines[2]);
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    const std::string& value = lines[3 + i];
    if (!value.empty()) request.Header(kHeaders[i], value);
  }
  request.Run();
  if (RequestContext* rc = request.request()) {
    CheckField(rc->url);
    CheckField(rc->jsonFormat);
    CheckField(rc->dominoForm);
    CheckField(rc->userName);
  }
  CheckReply(request.reply());
  return 0;
}
