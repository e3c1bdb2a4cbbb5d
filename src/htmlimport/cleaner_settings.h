// The HTML cleaner's process-wide settings and table state: the settings record that the parse drivers'
// option keywords change, its reset, the build and release of the cleaner's tables, and the cleaner's
// open input file. One parse runs in the process at a time; nothing here is locked.
#pragma once
#include <cstdint>
#include <cstdio>

// Input and output encodings, numbered as the input source stores them.
enum CleanerEncoding : std::uint32_t {
  kCleanerRaw = 0,
  kCleanerAscii = 1,
  kCleanerLatin1 = 2,
  kCleanerUtf8 = 3,
  kCleanerIso2022 = 4,
  kCleanerMac = 5,
};

// The settings record, named after the cleaner's own settings. Values at process start as given; each
// parse starts from them.
struct cleaner_settings_info {
  std::uint32_t char_encoding = kCleanerUtf8;
  bool indent = false;             // with smart indent
  bool smart_indent = false;
  bool input_xml = false;
  bool output_xhtml = false;
  bool hide_endtags = false;
  bool uppercase_tags = false;
  bool clean = false;
  bool numeric_entities = false;
  bool write_back = false;
  bool markup = true;
  bool quiet = true;
  bool split = false;
  bool raw = false;
  std::uint32_t wrap = 68;
  bool output_xml = false;
  bool logical_emphasis = false;
  bool word_2000 = false;
  bool drop_font_tags = false;
  bool add_xml_pi = false;
  std::uint32_t tab_size = 4;

  bool operator==(const cleaner_settings_info&) const = default;
};
extern cleaner_settings_info g_CleanerSettings;

// Flag 1: builds the cleaner's tables (the entity-name hash) when they are not built. Flag 0: the reset:
// every setting back to its value at process start, and the open input file forgotten. The settings of a
// parse stay in the record after it, until the next parse resets them.
void InitCleaner(int flag);
// Releases the cleaner's tables and marks them not built. Trees and parser states are not touched.
void DeInitCleaner();
bool CleanerTablesBuilt();

// The settings' own consistency step: output_xhtml or input_xml imply output_xml, which turns
// hide_endtags off.
void AdjustCleanerSettings();

// The file that the file driver has open while it parses (closed by CleanerFatalError).
void SetCleanerInputFile(std::FILE* file);
void CloseCleanerInputFile();

// "CharEncoding=" value prefixes: the encoding the value selects, or -1 when it begins with none.
int CleanerEncodingFromName(const char* value);
