// Internet addresses of mail notes: the display-name and address parts of an address text, the
// abbreviation of Notes distinguished names, HTML escaping of address texts, the SMTP host domain of
// the mail server, and the expansion of Notes names and groups into internet addresses through the
// directory's "$Users" lookup (with the session's name space as a cache of resolved pairs).
//
// Names are LMBCS as the items hold them; every text that ExpandAddressEntry and
// FormatAddressListHeader write is UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/nsf/types.h"

class LSXLsiSession;

// Statuses of the lookups besides 0 and the platform's.
inline constexpr std::uint16_t kAddressNoRoom = 257;        // the output buffer is too small
inline constexpr std::uint16_t kAddressGroupExpanded = 725;  // a group was expanded
inline constexpr std::uint16_t kAddressNotFound = 1028;      // no directory entry, or the lookup failed

// Longest address text that ExtractAddressPart takes.
inline constexpr std::size_t kAddressTextMax = 255;
// Nesting of groups within groups that the expansion follows.
inline constexpr int kMaxGroupDepth = 12;

enum : int { kAddressModeAddress = 0, kAddressModePhrase = 1 };

// Replaces `text` (NUL-terminated, at most 255 characters) by its display name or local part (phrase
// mode) or by the address between angle brackets (address mode). 1 when replaced, 0 when there is no
// such part, the text is null or empty or longer than 255 characters (text unchanged). `unused` is
// never read.
int ExtractAddressPart(char* text, char* unused, int mode);

// The abbreviated form of a distinguished name (other names unchanged), cut to size - 1 characters,
// into `output` or, when that is null, over `name`. The length written; 0 for a null name or size 0.
std::size_t AbbreviateName(char* name, char* output, std::size_t size);
// The same cut at its first "/": the common name.
std::size_t AbbreviateToCommonName(char* name, char* output, std::size_t size);

// Escapes "&", "<", ">" and the double quote as HTML entities in place, within `capacity` bytes (the
// terminator included): an entity that would not fit ends the text before it. Answers the text.
char* EscapeAddressHtml(char* text, std::size_t capacity);

// The "SMTPFullHostDomain" of the mail server's ("KitType" 1: "MailServer") or this server's
// ("ServerName") document in the directory view "($ServersLookup)", cut to size - 1 characters. 1 when a
// domain was copied, 1028 when the server has no directory entry, 0 otherwise.
int GetSmtpHostDomain(char* output, std::size_t size);

// Writes the internet address(es) of `name` into `output` (replacing what was there, UTF-8): a Notes
// name is looked up in the directory; a group is expanded member by member (with `group_flag`). Returns
// 0, 257, 725, 1028 or the status of reading the address. See addresses.cpp for the steps.
std::uint16_t ExpandAddressEntry(LSXLsiSession* session, const char* server, const char* view, const char* name,
                                 const char* lookup_item, char* output, std::uint32_t output_size, int group_flag,
                                 int no_separator, int extract_mode, int line_flag, const char* header_name,
                                 const char* annotation, int further, int* written, std::FILE* stream);

// The entries of the note's name-list item as one text in `output`: display names separated by ", "
// (display_mode 1) or resolved addresses separated by "," after a leading blank (display_mode 0 with
// group_flag 1). Returns the length written; 0 (output untouched) for no note or no entries.
std::uint32_t FormatAddressListHeader(LSXLsiSession* session, const char* server, const char* view,
                                      plat::nsf::NOTEHANDLE note, const char* item_name, const char* lookup_item,
                                      char* output, std::uint32_t output_size, int canonical_level, int group_flag,
                                      int no_separator, int display_mode, int line_flag, const char* header_name,
                                      std::FILE* stream, int* written);
