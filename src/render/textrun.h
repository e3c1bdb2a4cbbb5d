// Text runs and escaping: the general escaper that puts a piece of document text (a name, a title, an
// attribute value, a URL, a field value) into markup with its flags, automatic links, numeric character
// references, computed text, the blank-run test and the language name of a text span. The run renderer
// itself (ProcessXMLText), the passthru renderer, AppendEscapedText and WriteLineBreak are declared
// with the dispatcher (recordstream.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct RenderContext;

// Writes `text` (LMBCS, `length` bytes, never read past) escaped into `destination` (`size` bytes, kept
// NUL-terminated; the text is cut at its last whole character when it does not fit). Flags:
// `drop_line_ends` leaves CR and LF out (also turned on for JSON and CSV collection exports);
// `blanks_nbsp` writes every blank as NbspText; `formula` takes the text as a compiled formula whose
// result is escaped; `raw` keeps '&' and blanks as they are; `flush_allowed` lets a pending automatic
// link be finished; `convert_line_ends` writes CR, LF and their pairs as one "&#13;&#10;" (form 1) or
// "<br />" (form 0). A null destination writes nothing. Returns the length written.
std::size_t EscapeTextToBuffer(RenderContext* context, const char* text, std::uint32_t length, char* destination,
                               std::uint32_t size, int drop_line_ends, int blanks_nbsp, int formula, int raw,
                               int flush_allowed, int convert_line_ends, int line_end_form);
// The same escaping appended to a string.
void EscapeTextToString(RenderContext* context, std::string_view text, int drop_line_ends, int blanks_nbsp,
                        int formula, int raw, int convert_line_ends, int line_end_form, std::string* out);

// Finishes a pending automatic link: the anchor with its URL escaped for the href and again as the link
// text, or, for a URL over 512 characters, the URL as plain escaped text. Returns 0 or the output's
// status.
std::uint16_t CloseAutoLink(RenderContext* context);
// True while an automatic link is being read.
bool IsAutoLinkPending(const RenderContext* context);
// Adds URL characters to the pending link.
void AddToAutoLink(RenderContext* context, std::string_view text);
// Starts an automatic link at `text` when it begins with "http://", "https://", "mailto:" or "skype:"
// followed by a letter or digit (http, https and mailto only outside hotspots) and at least 11
// characters remain; returns the scheme's length, or 0 when no link starts.
std::size_t StartAutoLink(RenderContext* context, std::string_view text);
// False when StartAutoLink would certainly start no link at the text (a cheap test of the option, the
// pending link, the length and the scheme's first two letters); true when it may.
bool CouldStartAutoLink(const RenderContext* context, std::string_view text);
// True for the characters a URL of an automatic link holds.
bool IsAutoLinkChar(char ch);
// Forgets a pending link without writing it (the rendering's end).
void DropAutoLink(RenderContext* context);

// The code point of one UTF-8 character, 0 when its continuation bytes are not all there.
std::uint32_t DecodeUtf8CodePoint(const unsigned char* bytes, std::size_t length);
// "&#%lu;" with the decoded code point, or "?" below 32; returns the end of the written text.
char* WriteNumericCharReference(const unsigned char* bytes, std::size_t length, char* destination);

// 1 when every character is a blank or a tab (also for an empty text), else 0.
int IsBlankText(const char* text, std::uint16_t length);

// The text of a compiled formula's result evaluated on the rendered note, in the session's scratch
// buffer; an empty text when there is no formula or it cannot be evaluated. Returns the text.
std::string_view ComputeFormulaText(RenderContext* context, const void* formula, std::uint32_t length);

// The lower-cased language name of a text-property id from the note's "$TextProperties" item, cut to fit
// the destination: 0; 546 when no entry has the id or there is no note; 257 when the item has another
// type than composite; another failure reading the item as its status (low 14 bits).
std::uint16_t GetTextPropertyName(std::uint32_t note, std::uint32_t property, char* destination,
                                  std::size_t size);
