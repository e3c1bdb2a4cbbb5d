// HTTP replies of the web API: headers shared by every writer, the cached-result sender, error and
// filter error pages, the OPTIONS answer and the output callbacks.
#include "webfilter/replies.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "collection/colli.h"
#include "platform/charset/utf8.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "richtext/chunk/rtchunki.h"
#include "platform/core/ini.h"
#include "session/lsxsessi.h"
#include "webfilter/filterstate.h"
#include "webfilter/requestcontext.h"

namespace {

constexpr char kFallbackDate[] = "Wed, 22 Jul 2020 16:45:55 GMT";
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kMaxAllowText = 100;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr char kLoginChallenge[] = "WWW-Authenticate: Basic realm=\"Quorvel\"\r\n";

LSXLsiSession* SessionOf(FilterContext* context) {
  RequestContext* request = RequestOf(context);
  return request ? request->session : nullptr;
}

void Write(FilterContext* context, const char* bytes, std::size_t length) {
  if (!context || !context->write_raw) return;
  std::uint32_t error = 0;
  context->write_raw(context, bytes, static_cast<std::uint32_t>(length), 0, &error);
}

// The start of a UTF-8 character at or before `at` (never past the end).
std::size_t CharacterBoundary(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Text safe to stand in a header line: controls dropped, cut at a character boundary.
std::string HeaderSafe(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text.substr(0, CharacterBoundary(text, max))) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

// The file name as the body of a quoted string: '"' and '\' escaped, controls dropped.
std::string QuotedFileName(std::string_view name) {
  std::string out;
  for (char c : HeaderSafe(name, kMaxFileName)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The HTML form of `text`, & < > " ' escaped, other controls shown as '?' and bytes that are no
// well-formed UTF-8 as U+FFFD, never longer than `max` bytes: an escape or a UTF-8 character that would
// not fit is left out with all that follows.
std::string EscapeHtml(std::string_view text, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    std::string_view piece;
    char single[1];
    std::size_t take = 1;
    switch (u) {
      case '&': piece = "&amp;"; break;
      case '<': piece = "&lt;"; break;
      case '>': piece = "&gt;"; break;
      case '"': piece = "&quot;"; break;
      case '\'': piece = "&#39;"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          single[0] = '?';
          piece = std::string_view(single, 1);
        } else if (u < 0x80) {
          piece = text.substr(i, 1);
        } else if (const std::size_t length = plat::charset::Utf8SequenceLength(text.substr(i)); length > 0) {
          take = length;
          piece = text.substr(i, take);
        } else {
          // A byte that starts no well-formed UTF-8 character (an escape such as "%FF" in the URL): the
          // page is UTF-8, so it shows as the replacement character.
          piece = kReplacementCharacter;
        }
    }
    if (out.size() + piece.size() > max) break;
    out += piece;
    i += take;
  }
  return out;
}

std::string ContentTypeOf(std::uint32_t format) {
  switch (format) {
    case kFormatJson: return "Content-type: application/json; charset=UTF-8";
    case kFormatCsv: return "Content-type: text/csv; charset=UTF-8";
    case kFormatXml: return "Content-type: application/xml; charset=UTF-8";
    case kFormatEpub: return "Content-type: application/epub+zip; charset=UTF-8";
    case kFormatMultipartRelated:
    case kFormatMultipart: return "Content-type: multipart/related; charset=UTF-8";
    // Pages are written in the filter's charset, which their declaration and meta element name too.
    case kFormatXhtml: return std::string("Content-type: text/xhtml; charset=") + FilterCharsetName();
    default: return std::string("Content-type: text/html; charset=") + FilterCharsetName();
  }
}

const char* ErrorStatusLine(unsigned status) {
  switch (status) {
    case 401: return "HTTP/1.1 401 Unauthorized\r\n";
    case 403: return "HTTP/1.1 403 Forbidden\r\n";
    case 404: return "HTTP/1.1 404 Not Found\r\n";
    case 405: return "HTTP/1.1 405 Method Not Allowed\r\n";
    case 406: return "HTTP/1.1 406 Not Acceptable\r\n";
    case 413: return "HTTP/1.1 413 Content Too Large\r\n";
    case 415: return "HTTP/1.1 415 Unsupported Media Type\r\n";
    case 429: return "HTTP/1.1 429 Too Many Requests\r\n";
    case 500: return "HTTP/1.1 500 Internal Server Error\r\n";
    case 501: return "HTTP/1.1 501 Not Implemented\r\n";
    case 503: return "HTTP/1.1 503 Service Unavailable\r\n";
    default: return "HTTP/1.1 400 Bad Request\r\n";
  }
}

constexpr std::string_view kPageStart =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
    "<html lang=\"en\">"
    "<head><title>Error Response</title></head>"
    "<body><p>Error: ";
constexpr std::string_view kPageEnd = "</p></body></html>\r\n\r\n";

// The message with its first "%s" replaced by the escaped argument, within `max` bytes: the argument is
// cut first; a message whose own text does not fit is cut at a character boundary.
std::string ErrorMessage(std::string_view message, const char* argument, std::size_t max) {
  const std::size_t marker = argument ? message.find("%s") : std::string_view::npos;
  if (marker == std::string_view::npos) return std::string(message.substr(0, CharacterBoundary(message, max)));
  const std::string_view before = message.substr(0, marker);
  const std::string_view after = message.substr(marker + 2);
  if (before.size() + after.size() > max) {
    std::string plain = std::string(before) + std::string(after);
    plain.resize(CharacterBoundary(plain, max));
    return plain;
  }
  std::string out(before);
  out += EscapeHtml(argument, max - before.size() - after.size());
  out += after;
  return out;
}

}  // namespace

std::string HttpDateText() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The text changes once a second: each thread keeps the one of the current second.
  thread_local std::time_t cached_second = static_cast<std::time_t>(-1);
  thread_local std::string cached_text;
  const std::time_t now = std::time(nullptr);
  if (now == cached_second && now != static_cast<std::time_t>(-1)) return cached_text;
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || !gmtime_r(&now, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 ||
      tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999)
    return kFallbackDate;
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  cached_text = text;
  cached_second = now;
  return cached_text;
}

std::string HttpDateLine() { return "Date: " + HttpDateText() + "\r\n"; }

std::string ServerLine() {
  return std::string("Server: ") + kProductName + " " + kProductVersion + " on " + FilterHostText() + "\r\n";
}

void AppendResult(FilterContext* context, const char* text, std::uint16_t length) {
  LSXLsiSession* session = SessionOf(context);
  if (!session || !text) return;
  const std::uint32_t n = length ? length : static_cast<std::uint32_t>(std::strlen(text));
  if (n) session->CopyToCachedStuff(n, kResultBuffer, text, 0);
}

void ChunkOutputSink(NuvexRTChunk* chunk, const char* text, std::uint16_t length) {
  if (!chunk || !chunk->caller_context || !text) return;
  AppendResult(static_cast<FilterContext*>(chunk->caller_context), text, length);
}

std::uint16_t CollectionOutputSink(NuvexCollection* collection, const char* text, std::uint16_t length) {
  if (collection && collection->caller_context && text)
    AppendResult(static_cast<FilterContext*>(collection->caller_context), text, length);
  return 0;
}

std::size_t ReplyLimit() {
  const long configured = plat::IniGetNumber("QuorvelHttpMaxBody");
  return configured > 0 ? static_cast<std::size_t>(configured) : kDefaultReplyLimit;
}

void SendCachedResult(FilterContext* context, const char* header_text, std::uint32_t format, const char* file_name) {
  LSXLsiSession* session = SessionOf(context);
  if (!session) return;
  std::uint32_t total = session->LengthOfCachedStuff(kResultBuffer);
  if (total > ReplyLimit()) {
    // No reply goes out larger than the host takes as a request body.
    session->CleanUpCachedStuff(kResultBuffer);
    SendErrorReply(context, 413, "The reply is larger than the server sends (%s bytes).",
                   std::to_string(ReplyLimit()).c_str());
    return;
  }
  std::string head;
  if (header_text && *header_text) {
    head = header_text;
    head += "Content-Length: " + std::to_string(total) + "\r\n\r\n";
  } else {
    bool no_content = false;
    switch (session->reply_status) {
      case 0:
      case 200:
      case 204:
        if (total == 1 && format == kFormatJson) total = 0;  // a lone byte of JSON counts as empty
        no_content = total == 0;
        head = no_content ? "HTTP/1.1 204 No Content\r\n" : "HTTP/1.1 200 OK\r\n";
        break;
      case 400: head = "HTTP/1.1 400 Bad Request\r\n"; break;
      case 404: head = "HTTP/1.1 404 Not Found\r\n"; break;
      default: head = "HTTP/1.1 500 Internal Server Error\r\n"; break;
    }
    // An error body keeps its format's type but is no download.
    const bool success = session->reply_status == 0 || session->reply_status == 200 || session->reply_status == 204;
    if (!success) file_name = nullptr;
    head += ServerLine();
    head += HttpDateLine();
    head += ContentTypeOf(format);
    if (file_name && *file_name) {
      if (format == kFormatCsv)
        head += "\r\nContent-Disposition: attachment; filename=\"" + QuotedFileName(file_name) + "\"\r\n";
      else
        head += "; name=\"" + QuotedFileName(file_name) + "\"\r\n";
    } else {
      head += "\r\n";
    }
    if (!no_content) head += "Content-Length: " + std::to_string(total) + "\r\n";
    head += "\r\n";
  }

  // The header text rides in the first write; each piece is copied once, straight from the buffer's
  // segments into the scratch area.
  char* area = session->scratch;
  std::size_t pending = 0;
  if (head.size() <= kScratchSize - 1) {
    std::memcpy(area, head.data(), head.size());
    pending = head.size();
  } else {
    Write(context, head.data(), head.size());  // a caller's header text too long to share the area
  }
  std::uint32_t sent = 0;
  for (;;) {
    const std::uint32_t remaining = total - sent;
    const std::uint32_t room = static_cast<std::uint32_t>(kScratchSize - pending);
    const std::uint32_t piece = std::min({remaining, kReplyPieceSize, room});
    const std::uint32_t copied =
        piece ? session->CopyFromCachedStuff(piece, kResultBuffer, area + pending, sent) : 0;
    if (pending + copied > 0) Write(context, area, pending + copied);
    pending = 0;
    sent += copied;
    if (sent >= total || copied == 0) break;
  }
  session->CleanUpCachedStuff(kResultBuffer);
}

unsigned SendErrorReply(FilterContext* context, unsigned status, const char* message, const char* argument,
                        const char* allow) {
  std::string head = ErrorStatusLine(status);
  head += ServerLine();
  head += HttpDateLine();
  if (status == 429) head += "Retry-After: 10\r\n";
  if (status == 503) head += "Retry-After: 120\r\n";
  if (allow && *allow) head += "Allow: " + HeaderSafe(allow, kMaxAllowText) + "\r\n";
  if (status == 401) head += kLoginChallenge;
  head += "Content-type: text/html; charset=UTF-8\r\n";
  // Room for the message once the headers (with a Content-Length of up to four digits) and the page's
  // fixed parts are counted.
  const std::size_t fixed = head.size() + std::strlen("Content-Length: 0000\r\n\r\n") + kPageStart.size() +
                            kPageEnd.size();
  const std::size_t room = fixed < kErrorReplyArea ? kErrorReplyArea - fixed : 0;
  std::string page(kPageStart);
  page += ErrorMessage(message ? message : "", argument, room);
  page += kPageEnd;
  head += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
  head += page;
  Write(context, head.data(), head.size());
  return kFilterAnswered;
}

bool IsRightsRefusal(std::uint32_t status) {
  const auto code = static_cast<plat::STATUS>(status & 0x3FFF);
  return code == plat::ERR_ACL_NO_ACCESS || code == plat::ERR_ACL_NO_CREATE || code == plat::ERR_ACL_NO_UPDATE ||
         code == plat::ERR_NOTE_DELETE_ACCESS;
}

unsigned RightsRefusalStatus(FilterContext* context, unsigned status) {
  const RequestContext* request = RequestOf(context);
  const bool anonymous = !request || !request->userName[0] || plat::EqualsNoCase(request->userName, "Anonymous");
  return anonymous ? 401 : status;
}

unsigned SendFilterError(FilterContext* context, std::uint32_t code, const char* label) {
  const char* message;
  switch (code) {
    case kFilterErrBufferTooSmall: message = "DSAPI Buffer too small for '%s'"; break;
    case kFilterErrInvalidArgument: message = "DSAPI Invalid argument for '%s'"; break;
    case kFilterErrMemory: message = "DSAPI Memory error for '%s'"; break;
    case kFilterErrInternal: message = "DSAPI Internal error for '%s'"; break;
    case kFilterErrOwned: message = "DSAPI Request already owned for '%s'"; break;
    default: message = "DSAPI Unknown error for '%s'"; break;
  }
  return SendErrorReply(context, 500, message, label ? label : "");
}

unsigned SendAllowReply(FilterContext* context, const char* methods) {
  std::string reply = "HTTP/1.1 200 OK\r\n";
  reply += ServerLine();
  reply += HttpDateLine();
  reply += "Allow: " + HeaderSafe(methods ? methods : "", kMaxAllowText) + "\r\nContent-Length: 0\r\n\r\n";
  Write(context, reply.data(), reply.size());
  return kFilterAnswered;
}
