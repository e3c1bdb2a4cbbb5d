// The cleaner's settings and tables (see cleaner_settings.h).
#include "htmlimport/cleaner_settings.h"

#include <strings.h>

#include <cstring>

#include "session/entities.h"

cleaner_settings_info g_CleanerSettings;

namespace {

bool g_tables_built = false;
std::FILE* g_input_file = nullptr;

}  // namespace

void InitCleaner(int flag) {
  if (flag) {
    if (!g_tables_built) {
      // The tag and attribute tables are constant; the entity-name hash is the one table built here.
      BuildEntityHash();
      g_tables_built = true;
    }
    return;
  }
  // Every parse starts from the values of a fresh process: the keywords of an earlier parse (raw input,
  // another caller's encoding or output form) must not reach the next caller's import.
  g_CleanerSettings = cleaner_settings_info{};
  g_input_file = nullptr;
}

void DeInitCleaner() {
  if (!g_tables_built) return;
  FreeEntityHash();
  g_tables_built = false;
}

bool CleanerTablesBuilt() { return g_tables_built; }

void AdjustCleanerSettings() {
  cleaner_settings_info& s = g_CleanerSettings;
  if (s.output_xhtml || s.input_xml) s.output_xml = true;
  if (s.output_xml) s.hide_endtags = false;
}

void SetCleanerInputFile(std::FILE* file) { g_input_file = file; }

void CloseCleanerInputFile() {
  if (g_input_file) std::fclose(g_input_file);
  g_input_file = nullptr;
}

int CleanerEncodingFromName(const char* value) {
  if (!value) return -1;
  static constexpr struct {
    const char* prefix;
    int encoding;
  } kPrefixes[] = {
      {"raw", kCleanerRaw},           {"ascii", kCleanerAscii},       {"us-ascii", kCleanerAscii},
      {"iso-8859-1", kCleanerLatin1}, {"iso88591", kCleanerLatin1},   {"latin1", kCleanerLatin1},
      {"windows-1252", kCleanerLatin1}, {"utf8", kCleanerUtf8},       {"utf-8", kCleanerUtf8},
      {"iso2022", kCleanerIso2022},   {"mac", kCleanerMac},
  };
  for (const auto& p : kPrefixes)
    if (strncasecmp(value, p.prefix, std::strlen(p.prefix)) == 0) return p.encoding;
  return -1;
}
