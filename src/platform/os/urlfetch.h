// Remote data by address: an http or https fetch (redirects followed, within http and https) that hands
// the body to a receiver piece by piece. Off unless NOTES.INI turns it on, never while serving a web
// request, and bounded in size and time.
#pragma once
#include <cstddef>
#include <string_view>

#include "platform/core/status.h"

namespace plat::os {

// NOTES.INI key whose value 1 allows remote fetches.
inline constexpr std::string_view kUrlFetchKey = "QuorvelAllowUrlFetch";
// Largest body a fetch delivers, and the longest a fetch may take (connection included).
inline constexpr std::size_t kUrlFetchMaxBytes = std::size_t{16} << 20;
inline constexpr long kUrlFetchSeconds = 10;

// The fetch's statuses, named after what they mean here.
inline constexpr STATUS ERR_URL_FETCH_OFF = ERR_FEATURE_UNAVAILABLE;  // the NOTES.INI key is not set
inline constexpr STATUS ERR_URL_WEB_RUN = ERR_NOT_SUPPORTED;          // asked while serving a web request
inline constexpr STATUS ERR_URL_SCHEME = ERR_BAD_PARAM;               // not an http or https address
inline constexpr STATUS ERR_URL_TOO_LARGE = ERR_FILE_TOO_LARGE;       // the body passes the size limit
inline constexpr STATUS ERR_URL_TIMEOUT = PC_OPERATION_FAILED;        // the fetch passes the time limit
inline constexpr STATUS ERR_URL_FETCH = ERR_NO_DATA;                  // any other failure
inline constexpr STATUS ERR_URL_STOPPED = ERR_USER_BREAK;             // the receiver took fewer bytes

// Receives one piece of the body (bytes, size, count, context) and answers how many bytes it took:
// fewer than size * count ends the fetch (ERR_URL_STOPPED).
using RemoteDataFn = std::size_t (*)(const void* bytes, std::size_t size, std::size_t count, void* context);

// Fetches `url` into `callback`. NOERROR once the whole body was delivered; ERR_URL_FETCH_OFF (and one
// log line naming the key) without the NOTES.INI key; ERR_URL_WEB_RUN when `web_run` is set;
// ERR_URL_SCHEME for an address that is not http or https (a redirect elsewhere fails the fetch);
// ERR_URL_TOO_LARGE past the size limit; ERR_URL_TIMEOUT past the time limit; ERR_URL_FETCH for any other
// failure, an HTTP error status included. Pieces delivered before a failure stay delivered.
STATUS GetDataFromURL(std::string_view url, RemoteDataFn callback, void* context, bool web_run);

}  // namespace plat::os
