// The three front ends of the HTML import: an HTML file, HTML text in memory, and HTML held as text in a
// rich-text body. Each builds an import context, reads the options into it, installs the record capture,
// parses with the cleaner, has the tree import convert, maps its result and releases what it allocated.
//
// Results: 0 success; 263 out of memory (also when a converter ran out of memory, warnings or not); 257
// the cleaner counted errors or the tree lost its integrity; 259 the input cannot be read (the owning
// chunk's last program code then becomes 20029); 14409 tables nested too deeply; 1028 mode 2 on a context
// that holds no parsed document; else a status of the record writer.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct rtbody_info;

std::uint16_t ImportHtmlFile(const char* file, const char* options, AlterContext* c);
// Mode 0: one import with a context of its own (or the given one); 1: parse only, into the given
// context, which is kept; 2: convert what the given context holds; any other value: release only.
std::uint16_t ImportHtmlText(const char* text, std::uint32_t length, const char* options, AlterContext* c,
                             htmlimport_info* given, int mode);
std::uint16_t ImportHtmlFromRichText(rtbody_info* source_body, std::uint32_t source_value, const char* options,
                                     AlterContext* c);

// The tree import's result as the front ends give it: 1 (warnings) is success, 2 (errors) 257, and a
// converter's or the capture's out-of-memory failure is the result whatever else happened.
std::uint16_t MapTreeResult(const htmlimport_info* import, std::uint16_t result);

// The result of the last front end call on this thread (for callers that see only a program code).
std::uint16_t LastHtmlImportStatus();
// True when that call failed because the cleaner found errors in the HTML that it does not repair (the
// import then converts nothing).
bool LastHtmlImportFoundErrors();

inline constexpr std::uint16_t kImportUnreadableProgramCode = 20029;
