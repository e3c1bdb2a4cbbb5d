// The web API's HTTP replies: the result buffer "QuorvelResult" and its sending with a status line and
// headers chosen from the session's reply status and the output format, error pages, filter error
// pages, OPTIONS answers, and the output callbacks that chunk generators and collection exports write
// through. Replies go out as raw bytes through the filter context's write service.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "host/filter_api.h"

class NuvexRTChunk;
class NuvexCollection;

inline constexpr char kResultBuffer[] = "QuorvelResult";
inline constexpr char kProductName[] = "Quorvel Kelvo";
inline constexpr char kProductVersion[] = "4.6.3";

// Output formats of SendCachedResult.
inline constexpr std::uint32_t kFormatHtml = 0x0100;
inline constexpr std::uint32_t kFormatXhtml = 0x0200;
inline constexpr std::uint32_t kFormatEpub = 0x0400;
inline constexpr std::uint32_t kFormatMultipart = 0x0800;
inline constexpr std::uint32_t kFormatMultipartRelated = 0x1000;
inline constexpr std::uint32_t kFormatJson = 0x2000;
inline constexpr std::uint32_t kFormatCsv = 0x4000;
inline constexpr std::uint32_t kFormatXml = 0x8000;

// Largest body piece of one write, and the error page's composition area.
inline constexpr std::uint32_t kReplyPieceSize = 64342;
inline constexpr std::size_t kErrorReplyArea = 1024;

// The current time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); the fixed text
// "Wed, 22 Jul 2020 16:45:55 GMT" when the clock cannot be read.
std::string HttpDateText();
// "Date: <IMF-fixdate>\r\n", the Date line of every reply of the web API.
std::string HttpDateLine();
// "Server: Quorvel Kelvo 4.6.3 on <host text>\r\n".
std::string ServerLine();

// Appends `length` bytes of `text` (0: its own length) to "QuorvelResult".
void AppendResult(FilterContext* context, const char* text, std::uint16_t length);
// Output callbacks: the filter context is read back from the chunk's or collection's caller context.
void ChunkOutputSink(NuvexRTChunk* chunk, const char* text, std::uint16_t length);
std::uint16_t CollectionOutputSink(NuvexCollection* collection, const char* text, std::uint16_t length);

// The largest reply body sent: the host's body limit (NOTES.INI QuorvelHttpMaxBody, default 32 MB).
inline constexpr std::size_t kDefaultReplyLimit = 32u << 20;
std::size_t ReplyLimit();

// Sends "QuorvelResult" and empties it; a body above ReplyLimit() is answered 413 instead. With a header text (the status line and headers, each ending
// "\r\n") only Content-Length is added; otherwise the status line, Server, Date, Content-type (with the
// file name for a successful reply) and Content-Length (none on 204) come from the session's reply
// status and the format.
void SendCachedResult(FilterContext* context, const char* header_text, std::uint32_t format, const char* file_name);

// Sends an error status with a small HTML page showing `message`, its first "%s" filled with `argument`
// (HTML-escaped, cut when the page would not fit the reply area). `allow` (may be null) adds an "Allow:"
// line; a 401 carries "WWW-Authenticate: Basic realm=...". Returns 1.
unsigned SendErrorReply(FilterContext* context, unsigned status, const char* message, const char* argument,
                        const char* allow = nullptr);
// True when a platform status (its low 14 bits) refuses for lack of rights: no access to the database,
// no right to create, update or delete.
bool IsRightsRefusal(std::uint32_t status);
// The HTTP status of a refusal for lack of rights: 401 (which carries a login challenge) when the
// requester is Anonymous, so that clients ask for a login; `status` for an authenticated user.
unsigned RightsRefusalStatus(FilterContext* context, unsigned status);
// A 500 page with the text of a filter service error code, naming `label`. Returns 1.
unsigned SendFilterError(FilterContext* context, std::uint32_t code, const char* label);
// "200 OK" with "Allow: <methods>" and no body. Returns 1.
unsigned SendAllowReply(FilterContext* context, const char* methods);
