// Passthru-HTML text of a loaded record list: marked sections of text escaped and bracketed outside
// passthru ranges (for the HTML import), and "[<" ... ">]" text runs turned into passthru ranges (for the
// page generator). Both rewrite the list in place; passthru ranges are opened by 0xFFCC and closed by
// 0xFFCD records, inserted as nodes that own their data.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct htmlimport_info;
struct rtbody_info;

inline constexpr std::uint32_t kPassthruWorkBuffer = 65406;
inline constexpr std::size_t kDelimiterTextLimit = 55;

// Rewrites the text records of the list: text between the import's passthru start and end markers
// becomes "[" + escaped text + "]" ("<!-- -->" first unless it begins with "<"), closing a passthru
// range around it; the work buffer comes from the import's session. A record whose new text would pass
// the work buffer is left unchanged. Always 0.
plat::STATUS EscapeTextOutsidePassthru(rtbody_info* body, const htmlimport_info* import);

// Turns two-character text runs "[<" and ">]" into passthru ranges with the start and end texts (null:
// "<!--DelimitedStart-->" and "<!--DelimitedEnd-->"). Texts longer than 55 characters are refused with
// ERR_BAD_ARGUMENT_SYS and nothing changes; else 0.
plat::STATUS ConvertDelimitedHTML(const void* unused, rtbody_info* body, const char* start_text, const char* end_text);
