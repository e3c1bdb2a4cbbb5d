// Remote fetch on libcurl: the checks before any connection, the transfer with its limits, and the
// mapping of transfer results to statuses.
#include "platform/os/urlfetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/log.h"

namespace plat::os {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  RemoteDataFn callback = nullptr;
  void* context = nullptr;
  std::size_t delivered = 0;
  bool too_large = false;
  bool stopped = false;
};

std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;  // libcurl always passes size 1
  if (n > kUrlFetchMaxBytes - t->delivered) {
    t->too_large = true;
    return 0;
  }
  const std::size_t taken = t->callback(bytes, 1, n, t->context);
  t->delivered += taken < n ? taken : n;
  if (taken < n) t->stopped = true;
  return taken < n ? 0 : n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

STATUS GetDataFromURL(std::string_view url, RemoteDataFn callback, void* context, bool web_run) {
  if (!callback || url.empty()) return ERR_URL_SCHEME;
  if (web_run) return ERR_URL_WEB_RUN;
  if (IniGetNumber(kUrlFetchKey) != 1) {
    LogEvent(ERR_URL_FETCH_OFF, "Remote fetch refused: NOTES.INI %.*s=1 is not set",
             static_cast<int>(kUrlFetchKey.size()), kUrlFetchKey.data());
    return ERR_URL_FETCH_OFF;
  }
  if (url.find('\0') != std::string_view::npos) return ERR_URL_SCHEME;
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return ERR_URL_SCHEME;

  GlobalInit();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return ERR_URL_FETCH;
  const std::string address(url);
  Transfer transfer{callback, context};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kUrlFetchSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUrlFetchMaxBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  switch (curl_easy_perform(h)) {
    case CURLE_OK:
      return NOERROR;
    case CURLE_WRITE_ERROR:
      return transfer.too_large ? ERR_URL_TOO_LARGE : transfer.stopped ? ERR_URL_STOPPED : ERR_URL_FETCH;
    case CURLE_FILESIZE_EXCEEDED:
      return ERR_URL_TOO_LARGE;
    case CURLE_OPERATION_TIMEDOUT:
      return ERR_URL_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERR_URL_SCHEME;
    default:
      return ERR_URL_FETCH;
  }
}

}  // namespace plat::os
