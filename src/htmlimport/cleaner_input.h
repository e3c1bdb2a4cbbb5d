// The HTML cleaner's input sources (a C stream, a text in memory, the text records of a rich-text
// body) and the decoding of their bytes into the characters that the cleaner reads: the encodings raw,
// ascii, latin1 (with the Windows-1252 characters for 128-159), utf8, iso2022 and mac, tabs expanded,
// control characters dropped, and the hard-space mark for a byte 0xFF read as a space.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string_view>

struct rtbody_info;
struct cleaner_parser_info;

inline constexpr int kCleanerEndOfInput = -1;

struct cleaner_input_info {
  std::uint32_t iso_state = 0;       // 0 ASCII, 1 after ESC, 2 ESC $, 3 ESC $ (, 4 ESC (, 5 non-ASCII
  std::uint32_t pushed = 0;
  std::uint32_t hard_space = 0;      // the last space read stands for a hard space
  std::uint32_t pushed_char = 0;
  std::uint32_t tab_pending = 0;
  std::uint32_t last_column = 1;
  std::uint32_t column = 1;
  std::uint32_t line = 1;
  std::uint32_t encoding = 0;        // the settings' char_encoding when the source was made
  std::FILE* file = nullptr;
  const std::uint8_t* text = nullptr;
  std::uint32_t length = 0;
  std::uint32_t position = 0;
  rtbody_info* body = nullptr;
  cleaner_parser_info* parser = nullptr;
};

// Sources, allocated with CleanerAlloc (null for a null argument or no memory). The rich-text source
// places the body's read cursor on its first readable record or paragraph record.
cleaner_input_info* OpenFileInput(std::FILE* file);
cleaner_input_info* OpenStringInput(const char* text, std::uint32_t length);
cleaner_input_info* OpenRichTextInput(rtbody_info* body, int unused);

// The next character: a code point, or a byte value in raw and iso2022; kCleanerEndOfInput at the end.
int ReadCleanerChar(cleaner_input_info* input);
void UngetCleanerChar(int c, cleaner_input_info* input);
// The run of bytes at a text source's read position that decode to themselves (printable ASCII and line
// ends outside ISO-2022; in UTF-8 also well-formed sequences of characters from U+00A0 on), taken as
// ReadCleanerChar would take them one by one: the position, line and column move past the run. Empty
// when the next character needs decoding or the source is no text.
std::string_view TakePlainCleanerRun(cleaner_input_info* input);
// The next decoded value (before tab, control-character and code-page handling), or kCleanerEndOfInput.
int ReadCleanerByte(cleaner_input_info* input);
