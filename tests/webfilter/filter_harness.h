// Test helper: one request as the host would raise it to the web filter, in-process. It plays the host's
// services (request, headers with forced error codes, per-request memory, raw writes kept one by one,
// the authenticated user) and runs the events singly or in order.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/filter_api.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "webfilter/filter_entry.h"
#include "webfilter/filter_events.h"
#include "webfilter/requestcontext.h"

namespace qvtest {

// The web filter for one test: the API switched on and `router` in place of the real router; at the end
// the router is put back and the shared session deleted.
class FilterScope {
 public:
  explicit FilterScope(KelvoRouter router) : previous_(SetKelvoRouter(router)) {
    plat::IniOverride("QuorvelKelvoAPI", "1");
  }
  ~FilterScope() {
    SetKelvoRouter(previous_);
    TerminateFilter(0);
  }
  FilterScope(const FilterScope&) = delete;
  FilterScope& operator=(const FilterScope&) = delete;

 private:
  KelvoRouter previous_;
};

class FakeRequest {
 public:
  explicit FakeRequest(std::string url, std::uint32_t method = kMethodGet) : url_(std::move(url)), method_(method) {
    context_.host = this;
    context_.read_request = &FakeRequest::ReadRequest;
    context_.allocate = &FakeRequest::Allocate;
    context_.write_raw = &FakeRequest::WriteRaw;
    context_.server_support = &FakeRequest::ServerSupport;
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  FakeRequest& Header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The header reader answers this code for the header (and copies nothing).
  FakeRequest& HeaderError(std::string name, std::uint32_t code) {
    header_errors_[plat::ToLowerAscii(name)] = code;
    return *this;
  }
  FakeRequest& User(std::string name) {
    user_ = std::move(name);
    return *this;
  }
  FakeRequest& UserLookupFails() {
    user_fails_ = true;
    return *this;
  }
  // The request body the server has read.
  FakeRequest& Body(std::string body) {
    body_ = std::move(body);
    return *this;
  }
  FakeRequest& MemoryFails() {
    memory_fails_ = true;
    return *this;
  }

  FilterContext* context() { return &context_; }
  RequestContext* request() { return RequestOf(&context_); }

  unsigned Start() {
    FilterRawRequestData data{method_, &FakeRequest::ReadHeader};
    return HttpFilterProc(&context_, kFilterRawRequest, &data);
  }
  // The mapped path starts as "/data" followed by the URL's path.
  unsigned Map() {
    path_ = "/data" + url_.substr(0, url_.find('?'));
    std::vector<char> buffer(path_.begin(), path_.end());
    buffer.resize(std::max<std::size_t>(buffer.size() + 1, 4096), '\0');
    FilterMapUrlData data{url_.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size())};
    const unsigned r = HttpFilterProc(&context_, kFilterMapUrl, &data);
    path_ = buffer.data();
    return r;
  }
  unsigned Authenticate(std::uint32_t before = 0, std::uint32_t cached = 0, std::uint32_t type = 0) {
    FilterAuthenticateData data{&FakeRequest::ReadHeader, before, cached, type};
    const unsigned r = HttpFilterProc(&context_, kFilterAuthenticate, &data);
    auth_type_ = data.auth_type;
    return r;
  }
  unsigned Authorize() {
    FilterAuthorizeData data{url_.c_str(), 1};
    const unsigned r = HttpFilterProc(&context_, kFilterAuthorize, &data);
    authorised_ = data.authorised;
    return r;
  }
  // All four events in order, stopping after an event that answered; the last result.
  unsigned Run() {
    unsigned r = Start();
    if (r == kFilterAnswered) return r;
    if ((r = Map()) == kFilterAnswered) return r;
    if ((r = Authenticate()) == kFilterAnswered) return r;
    return Authorize();
  }

  const std::vector<std::string>& writes() const { return writes_; }
  std::string reply() const {
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }
  const std::string& mapped_path() const { return path_; }
  std::uint32_t authorised() const { return authorised_; }
  std::uint32_t auth_type() const { return auth_type_; }

 private:
  static FakeRequest* Self(FilterContext* context) { return static_cast<FakeRequest*>(context->host); }

  static int ReadRequest(FilterContext* context, FilterRequest* out, std::uint32_t* error) {
    *error = 0;
    FakeRequest* self = Self(context);
    out->method = self->method_;
    out->url = self->url_.c_str();
    out->body = self->body_.empty() ? nullptr : self->body_.c_str();
    out->body_length = self->body_.size();
    return 1;
  }
  static void* Allocate(FilterContext* context, std::uint32_t size, std::uint32_t* error) {
    *error = 0;
    FakeRequest* self = Self(context);
    if (self->memory_fails_) {
      *error = kFilterErrMemory;
      return nullptr;
    }
    self->memory_.push_back(std::make_unique<char[]>(size ? size : 1));
    return self->memory_.back().get();
  }
  static int WriteRaw(FilterContext* context, const char* bytes, std::uint32_t length, std::uint32_t,
                      std::uint32_t* error) {
    *error = 0;
    Self(context)->writes_.emplace_back(bytes, length);
    return 1;
  }
  static int ServerSupport(FilterContext* context, std::uint32_t request, void* data1, void*, std::uint32_t,
                           std::uint32_t* error) {
    *error = 0;
    FakeRequest* self = Self(context);
    if (request != kSupportUserInfo || self->user_fails_) {
      *error = kFilterErrInternal;
      return 0;
    }
    static_cast<FilterUserInfo*>(data1)->canonical_name = self->user_.c_str();
    return 1;
  }
  static int ReadHeader(FilterContext* context, const char* name, char* buffer, std::uint32_t size,
                        std::uint32_t* error) {
    *error = 0;
    FakeRequest* self = Self(context);
    if (size) buffer[0] = '\0';
    auto forced = self->header_errors_.find(plat::ToLowerAscii(name));
    if (forced != self->header_errors_.end()) {
      *error = forced->second;
      return 0;
    }
    for (const auto& [n, value] : self->headers_) {
      if (!plat::EqualsNoCase(n, name)) continue;
      if (size) {
        const std::size_t copied = std::min<std::size_t>(value.size(), size - 1);
        std::memcpy(buffer, value.data(), copied);
        buffer[copied] = '\0';
      }
      if (value.size() + 1 > size) *error = kFilterErrBufferTooSmall;
      return static_cast<int>(value.size());
    }
    return 0;
  }

  FilterContext context_{};
  std::string url_;
  std::uint32_t method_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::map<std::string, std::uint32_t> header_errors_;
  std::string body_;
  std::string user_ = "CN=Demo/O=Quorvel";
  bool user_fails_ = false;
  bool memory_fails_ = false;
  std::vector<std::unique_ptr<char[]>> memory_;
  std::vector<std::string> writes_;
  std::string path_;
  std::uint32_t authorised_ = 1;
  std::uint32_t auth_type_ = 0;
};

// The parts of a raw reply: status line, header lines, body.
struct ParsedReply {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;
  bool complete = false;  // a head ended by an empty line was found

  // The value of the first header of that name (any case), or none.
  std::optional<std::string> Get(std::string_view name) const {
    for (const std::string& line : headers) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && plat::EqualsNoCase(line.substr(0, colon), name)) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
    }
    return std::nullopt;
  }
};

inline ParsedReply ParseReply(const std::string& raw) {
  ParsedReply r;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.complete = true;
  std::size_t at = 0;
  bool first = true;
  while (at < end) {
    std::size_t next = raw.find("\r\n", at);
    if (next == std::string::npos || next > end) next = end;
    std::string line = raw.substr(at, next - at);
    if (first) r.status_line = line;
    else r.headers.push_back(line);
    first = false;
    at = next + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

}  // namespace qvtest
