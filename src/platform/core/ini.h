// NOTES.INI: the settings file of the server. Path from the environment variable NOTES_INI, else
// ./notes.ini. Keys are matched without regard to case. Tests can override keys in-process.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/status.h"

namespace plat {

// The text of a key; nullopt when the key is absent (an override wins over the file).
std::optional<std::string> IniGetString(std::string_view key);
// The key read as a (decimal) number; 0 when absent or not a number.
long IniGetNumber(std::string_view key);
// Writes the key into the file (creating it when needed) and into the cache. Writers take an advisory
// lock (a companion file "<path>.lock"), read the file afresh, and replace it through a temporary file of
// a unique name, so that processes writing at once keep each other's keys. ERR_BAD_PARAM for a key or
// value that would not stay one line; ERR_INI_WRITE when the file cannot be written.
STATUS IniSetString(std::string_view key, std::string_view value);

// The data directory: the `Directory` key, else the folder that holds the file. Always absolute, no
// trailing separator.
std::string IniDataDirectory();
// Path of the settings file in use.
std::string IniFilePath();

// In-process overrides, for tests: a key set here answers before the file; nullopt value hides the key.
void IniOverride(std::string_view key, std::optional<std::string> value);
void IniClearOverrides();
// Forgets the cached file (the next read loads it again, e.g. after NOTES_INI changed).
void IniReload();

}  // namespace plat
