// Head scripts of tabbed, caption and on-click tables and of collapsible sections: the style sheet of
// tabbed tables and one script element with the switching functions, written into the page head only
// for the features the chunk holds; and, for form rendering, the same script set stored in the
// document as its rich-text item "$HTMLCode" (a header event and a load event, each with its script in
// blob parts).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RenderContext;

// Writes the head blocks at the output cursor for the features the frame's pre-scan found (tabbed,
// section, click and caption flags) and, with "OpenFormElement=", the form-mode functions. `unused` is
// ignored. Returns 0, or the output's status.
std::uint16_t WriteTabbedCSSHeader(RenderContext* context, int unused = 0);

// Replaces the note's "$HTMLCode" item with the form-mode script set. Returns the status of the item
// append.
std::uint16_t WriteTabbedTableScript(RenderContext* context, std::uint32_t note);

// The script text stored by WriteTabbedTableScript, with line feeds (stored with NULs in their place),
// and its load text.
std::string StoredHeaderScript();
inline constexpr const char* kStoredLoadText = "{loadSerivaneDesign();loadActiveElements();}";
// A text as blob parts of at most kScriptBlobMax bytes, each padded to an even length.
std::vector<std::uint8_t> ScriptBlobParts(std::string_view text);
// The opening and closing of an inline script element in the page's format. HTML pages hide the
// script from old browsers in a comment; an XHTML page is read as XML, where a comment would leave the
// element empty, so there the script is marked as character data instead.
std::string ScriptOpening(const RenderContext* context);
std::string ScriptClosing(const RenderContext* context);
// A caller's script text made safe inside the script element of the page's format: in XHTML the
// sequence that would end the character data is split over two sections.
std::string ScriptBody(const RenderContext* context, std::string_view text);
// Largest script part of one blob record.
inline constexpr std::uint16_t kScriptBlobMax = 20000;
