// Process-wide values of the web filter: the filter charset and the host text that FilterInit sets, and
// the table of shared sessions, whose one session is made on the first API request, under a mutex so
// that two first requests make one session. Also whether the configuration has been loaded into it.
#pragma once
#include <cstdint>
#include <string_view>

class LSXLsiSession;

// Most characters of the filter charset name and of the host text.
inline constexpr std::size_t kMaxCharsetName = 15;
inline constexpr std::size_t kMaxHostText = 99;

// Reads NOTES.INI QuorvelCharset (empty or absent: "iso-8859-1") and its charset id (32 when unknown),
// and builds the host text from ServiceName and FaultRecovery_Build.
void InitFilterSettings();
const char* FilterCharsetName();
std::uint16_t FilterCharsetId();
const char* FilterHostText();

// The shared session, made when the table is empty (the debug level is read then); null when it cannot
// be made (after the log line).
LSXLsiSession* SharedSession();
// Deletes every session of the table and empties it.
void DeleteSharedSessions();

// Whether the configuration has been loaded into the shared session (or none is defined). Cleared when
// a load fails and when the sessions are deleted; the next API request then loads again.
bool ConfigurationReady();
void SetConfigurationReady(bool ready);
