// The host's access log: one line per request in the common log format plus the time the request took
// in milliseconds, written to standard error or to the file NOTES.INI QuorvelHttpAccessLog names (a
// relative name lies in the data directory). It never holds a password or an Authorization header: the
// user field is the authenticated user's name, "-" for anyone else.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "host/dispatch.h"

namespace qvhost {

// Switches the log on (the host program does; in-process hosts of the tests stay quiet). Reads
// QuorvelHttpAccessLog; false, with the reason in *error, when the named file cannot be opened.
bool EnableAccessLog(const std::string& data_directory, std::string* error);

// Writes the line of one request (a no-op while the log is off). `started`: when the request's work began.
void LogAccess(std::string_view remote, const http::request_header<>& request, const HostReply& reply,
               std::chrono::steady_clock::time_point started);

// The line itself, for tests: `when` as seconds since the epoch, `millis` the duration.
std::string AccessLogLine(std::string_view remote, const http::request_header<>& request, const HostReply& reply,
                          std::time_t when, long long millis);

// A text from outside made safe for one log line: cut to `limit` bytes (then "..." follows), control
// characters, '"', '\\' and bytes above 0x7E written as \xHH.
std::string LogSafe(std::string_view text, std::size_t limit);

}  // namespace qvhost
