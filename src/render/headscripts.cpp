// Head scripts (see headscripts.h). The script texts hold no "--" and no "]]>", so that they stay one
// comment in HTML and one character-data section in XHTML, and use only ids and classes that the table
// and section renderers write.
#include "render/optionbits.h"
#include "render/headscripts.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "render/frame.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {


// Assembles browser script from constant texts and small builders that splice in colours, then
// sends it one of two ways. WriteTabbedCSSHeader picks pieces by the context's feature flags and
// option bits, gathers them in one string and writes that to the page once. WriteTabbedTableScript
// takes the fixed set from StoredHeaderScript, wraps it in binary event, blob and language records
// and appends them to a note as one item. Both ways share the function texts, so a change to one
// of these can alter live pages and stored documents alike. The script functions find their
// elements by ids built from table, row and section numbers, which must match the markup.
constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigBlobPart = 0xFFDC;
constexpr std::uint16_t kSigEventLanguage = 0xFF5F;
constexpr std::uint16_t kEventHeader = 15;
constexpr std::uint16_t kEventLoad = 13;
constexpr std::uint16_t kActionJavaScript = 4;
// Must equal the bytes EventRecord writes: 2+2+4+2+2+4+2 and 14 zeros make 32. The size is also
// stored in the record itself.
constexpr std::size_t kEventSize = 32;
// The five 16-bit words and 8 zero bytes that BlobParts puts before the text: 10 + 8 = 18.
constexpr std::size_t kBlobHeaderSize = 18;
constexpr std::size_t kEventLanguageSize = 16;

// The rules that mark the current tab pair a body id with a list item class of the same number,
// and exist for tab1 to tab4. A fifth tab would need its own selectors in both groups.
constexpr std::string_view kTabStyleSheet =
    "<style type=\"text/css\">\n"
    "ul#tabnav {\n"
    "font: bold 11px verdana, arial, sans-serif;\n"
    "list-style-type: none;\n"
    "padding-bottom: 24px;\n"
    "padding-left: 10px;\n"
    "border-bottom:none;\n"
    "margin: 0;\n"
    "}\n"
    "ul#tabnav li {\n"
    "float: left;\n"
    "height: 21px;\n"
    "background-color: #cfc;\n"
    "margin: 2px 2px 0 2px;\n"
    "border: 1px solid #6c6;\n"
    "border-bottom:none;\n"
    "}\n"
    "body#tab1 li.tab1, body#tab2 li.tab2,\n"
    "body#tab3 li.tab3, body#tab4 li.tab4 {\n"
    "border-bottom: 1px solid #fff;\n"
    "background-color: #fff;\n"
    "}\n"
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,\n"
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {\n"
    "color: #000;\n"
    "}\n"
    "\n"
    "#tabnav a {\n"
    "float: left;\n"
    "display: block;\n"
    "color: #666;\n"
    "text-decoration: none;\n"
    "padding: 4px;\n"
    "}\n"
    "#tabnav a:hover {\n"
    "background: #fff;\n"
    "}\n"
    "</style>\n";

// A colour option's text when it reads as a colour, else the default.
std::string Colour(const char* option, const char* fallback) {
  // A null, empty or unrecognised option gives the fallback. The check matters because the result
  // is pasted between single quotes in script text, where a stray quote would end the string.
  return option && *option && IsCssColourText(option) ? std::string(option) : std::string(fallback);
}

// The script first resets every tab of the table, the chosen one included, and then shows row i,
// so the order of the two steps matters. For example, switchTab(3, 2, 1) hides ttbl2row1 to
// ttbl2row3, then shows ttbl2row1 and recolours t2link1.
std::string SwitchTab(const std::string& off_background, const std::string& off_text, const std::string& on_background,
                      const std::string& on_text) {
  return "function switchTab(numberOfTabs, tbl, i) {\n"
         " if (document.getElementById) {\n"
         "  for (var f = 1; f <= numberOfTabs; f++) {\n"
         "   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';\n"
         "   document.getElementById('t'+tbl+'link'+f).style.background='" + off_background + "';\n"
         "   document.getElementById('t'+tbl+'link'+f).style.color='" + off_text + "';\n"
         "  }\n"
         "  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';\n"
         "  document.getElementById('t'+tbl+'link'+i).style.background='" + on_background + "';\n"
         "  document.getElementById('t'+tbl+'link'+i).style.color='" + on_text + "';\n"
         " }\n"
         "}\n";
}

// The state is read from the element's inline display style, so a section without one counts as
// open and the first click closes it. The marker and the title element may be absent; the section
// body is the one element required.
constexpr std::string_view kExpandCollapseSection =
    "function expandCollapseSection(i) {\n"
    " var e = document.getElementById('sctn'+i+'c');\n"
    " if (!e) return;\n"
    " var m = document.getElementById('sctnc'+i+'c');\n"
    " var t = document.getElementById('sctnt'+i+'c');\n"
    " if (e.style.display == 'none') {\n"
    "  e.style.display = 'block';\n"
    "  if (m) m.innerHTML = '&#x25BC;';\n"
    "  if (t) t.style.display = 'none';\n"
    " } else {\n"
    "  e.style.display = 'none';\n"
    "  if (m) m.innerHTML = '&#x25B6;';\n"
    "  if (t) t.style.display = 'inline';\n"
    " }\n"
    "}\n";

// Goes by its tests, not its name: it opens sections whose inline display is none. Numbers 1 to 99
// are tried and gaps are skipped, but a closed section must have its sctnc and sctnt elements, as
// these are used without a null test.
constexpr std::string_view kCollapseSections =
    "function collapseSections() {\n"
    " for (var i = 1; i < 100; i++) {\n"
    "  var e = document.getElementById('sctn'+i+'c');\n"
    "  if (e && e.style.display == 'none') {\n"
    "   e.style.display = 'block';\n"
    "   document.getElementById('sctnc'+i+'c').innerHTML = '&#x25BC';\n"
    "   document.getElementById('sctnt'+i+'c').style.display = 'inline';\n"
    "  }\n"
    " }\n"
    "}\n";

// Shows the row after i and hides the others, wrapping at the end: with 3 rows, i = 1 shows row 2
// and i = 3 shows row 1. A single row stays visible. The argument i must be a number, since i + 1
// on a string would join the digits.
constexpr std::string_view kClickTblForward =
    "function clickTblForward(numberOfRows, tbl, i) {\n"
    " for (var f = 1; f <= numberOfRows; f++) {\n"
    "  var row = document.getElementById('ktbl'+tbl+'row'+f);\n"
    "  if (f == i + 1 || (i == numberOfRows && f == 1)) row.style.display = 'block';\n"
    "  else row.style.display = 'none';\n"
    " }\n"
    "}\n";

// Works like switchTab, but the background belongs to the caption row itself, so there is no
// separate link element to recolour.
std::string SwitchCaption(const std::string& off_background, const std::string& on_background) {
  return "function switchCaption(numberOfCaptions, tbl, i) {\n"
         " for (var f = 1; f <= numberOfCaptions; f++) {\n"
         "  document.getElementById('ctbl'+tbl+'row'+f).style.display = 'none';\n"
         "  document.getElementById('ctbl'+tbl+'row'+f).style.background = '" + off_background + "';\n"
         " }\n"
         " document.getElementById('ctbl'+tbl+'row'+i).style.display = 'block';\n"
         " document.getElementById('ctbl'+tbl+'row'+i).style.background = '" + on_background + "';\n"
         "}\n";
}

// The form-mode functions; `read_without_form` makes the design read-only also on a page without a form.
std::string FormFunctions(bool read_without_form) {
  // The two mode functions act on elements of class domino-field. Text areas are made readonly
  // while other controls are disabled, so toEditMode has to remove both attributes.
  std::string text =
      "function toEditMode() {\n"
      " var d = document.querySelectorAll('.domino-field[disabled]');\n"
      " for (var n = 0; n < d.length; n++) d[n].removeAttribute('disabled');\n"
      " var r = document.querySelectorAll('.domino-field[readonly]');\n"
      " for (var k = 0; k < r.length; k++) r[k].removeAttribute('readonly');\n"
      "}\n"
      "function toReadMode() {\n"
      " var d = document.querySelectorAll('input.domino-field,option.domino-field,select.domino-field,fieldset.domino-field');\n"
      " for (var n = 0; n < d.length; n++) d[n].setAttribute('disabled', 'disabled');\n"
      " var t = document.querySelectorAll('textarea.domino-field');\n"
      " for (var k = 0; k < t.length; k++) t[k].setAttribute('readonly', 'readonly');\n"
      "}\n"
      "function loadSerivaneDesign() {\n";
  // Both variants return early when there is no form, because the next statement reads forms[0].
  text += read_without_form ? " if (document.forms.length == 0) { toReadMode(); return; }\n"
                            : " if (document.forms.length == 0) return;\n";
  // The form's method decides the mode: post means editing, and anything else, such as get, means
  // reading.
  text +=
      " if (String(document.forms[0].method).toLowerCase() == 'post') toEditMode();\n"
      " else toReadMode();\n"
      "}\n";
  return text;
}

// Handlers are wired from class names, whose numbers become the arguments: "switchTab_3_2_1 x" is
// cut at the space, split at "_" and calls switchTab(3, 2, 1). Each handler is made by a function
// called at once, because a var is shared by all loop passes and every click would otherwise see
// the last value. Returning false keeps the link from being followed. Caption rows are wired just
// inside autoCollapse spans of expandCollapse divs.
constexpr std::string_view kLoadActiveElements =
    "function loadActiveElements() {\n"
    " var numbers = function(name) { var p = name.split(' ')[0].split('_'); return [+p[1], +p[2], +p[3]]; };\n"
    " var links = document.getElementsByTagName('a');\n"
    " for (var n = 0; n < links.length; n++) {\n"
    "  var c = links[n].className;\n"
    "  if (c && c.indexOf('switchTab_') == 0) {\n"
    "   links[n].onclick = (function(a) { return function() { switchTab(a[0], a[1], a[2]); return false; }; })(numbers(c));\n"
    "  }\n"
    " }\n"
    " var divs = document.getElementsByTagName('div');\n"
    " for (var m = 0; m < divs.length; m++) {\n"
    "  var dc = divs[m].className;\n"
    "  if (!dc || dc.indexOf('expandCollapse') != 0) continue;\n"
    "  var k = parseInt(dc.split(' ')[0].replace(/[^0-9]/g, ''), 10);\n"
    "  divs[m].onclick = (function(s) { return function() { expandCollapseSection(s); }; })(k);\n"
    "  var spans = divs[m].getElementsByTagName('span');\n"
    "  for (var s = 0; s < spans.length; s++) {\n"
    "   if (spans[s].className != 'autoCollapse') continue;\n"
    "   var rows = spans[s].getElementsByTagName('tr');\n"
    "   for (var r = 0; r < rows.length; r++) {\n"
    "    var rc = rows[r].className;\n"
    "    if (rc && rc.indexOf('switchCaption_') == 0) {\n"
    "     rows[r].onclick = (function(a) { return function() { switchCaption(a[0], a[1], a[2]); }; })(numbers(rc));\n"
    "    }\n"
    "   }\n"
    "  }\n"
    " }\n"
    "}\n";


// Low byte first whatever the host's byte order: 0xFFF9 is stored as F9 FF.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low word goes first, which keeps the whole value little-endian.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<std::uint16_t>(v >> 16));
}

// Writes the fixed-size record that announces a script; the caller must follow it with the text's
// blob parts. The length is that of the whole text, without padding.
void EventRecord(std::vector<std::uint8_t>& out, std::uint16_t event, std::uint32_t length) {
  PutU16(out, kSigEvent);
  PutU16(out, static_cast<std::uint16_t>(kEventSize));
  PutU32(out, 0);
  PutU16(out, event);
  PutU16(out, kActionJavaScript);
  PutU32(out, length);
  PutU16(out, 0);
  out.insert(out.end(), 14, 0);
}

// The text in blob parts of at most kScriptBlobMax bytes, each padded to an even length.
void BlobParts(std::vector<std::uint8_t>& out, std::string_view text) {
  // The loop body runs before the test, so an empty text still gives one part with a header and no
  // data.
  do {
    const std::string_view part = text.substr(0, kScriptBlobMax);
    text.remove_prefix(part.size());
    // An odd part is rounded up, and both stored sizes count the padding: 5 bytes give data 6 and
    // record length 24. The largest part gives 20018, which fits the 16-bit field.
    const std::size_t data = part.size() + (part.size() & 1);
    PutU16(out, kSigBlobPart);
    PutU16(out, static_cast<std::uint16_t>(data + kBlobHeaderSize));
    PutU16(out, kSigEvent);
    PutU16(out, static_cast<std::uint16_t>(data));
    PutU16(out, kScriptBlobMax);
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), part.begin(), part.end());
    if (part.size() & 1) out.push_back(0);
  } while (!text.empty());
}

// Names the script language for one event. Ten bytes are written as words and six zeros fill the
// record to 16.
void EventLanguage(std::vector<std::uint8_t>& out, std::uint16_t event) {
  PutU16(out, kSigEventLanguage);
  PutU16(out, static_cast<std::uint16_t>(kEventLanguageSize));
  PutU16(out, 2);
  PutU16(out, event);
  PutU16(out, kActionJavaScript);
  out.insert(out.end(), kEventLanguageSize - 10, 0);
}

}  // namespace

// A table or section feature needs both its flag from the pre-scan and its option bit. A null
// context writes nothing and returns 0.
std::uint16_t WriteTabbedCSSHeader(RenderContext* c, int) {
  if (!c) return 0;
  // This option drops the built-in switching functions, but not the tab style sheet or the form
  // functions.
  const bool pseudo = (c->OptionFlags6 & kOF6PseudoJavaScript) != 0;
  const bool form = (c->OptionFlags2 & kOF2OpenFormElement) != 0;
  std::string out;
  bool script_open = false;
  // Must run before any function text is added. The flag makes several features share one script
  // element and tells the end of the method whether a closing is due.
  const auto open_script = [&] {
    if (!script_open) out += ScriptOpening(c);
    script_open = true;
  };
  std::string given;
  if (c->tabbed_table_present && (c->OptionFlags2 & kOF2TabbedTablesInCSS)) {
    // A text given by the option replaces the style sheet and switchTab together, and is used even
    // when the built-in functions are turned off.
    if (FrameOptionValue(c, "TabbedCSSHeader=", &given)) {
      out += given;
    } else {
      out += kTabStyleSheet;
      if (!pseudo) {
        out += "\n";
        open_script();
        out += SwitchTab(Colour(c->CSSTabNoSelBackgroundColor, "#e0e0e0"), Colour(c->CSSTabNoSelTextColor, "#0e0e0e"),
                         Colour(c->CSSTabSelBackgroundColor, "#f7f7f7"), Colour(c->CSSTabSelTextColor, "#000000"));
      }
    }
  }
  if (c->section_present && (c->OptionFlags2 & kOF2SectionsInCSS)) {
    if (FrameOptionValue(c, "SectionCSSHeader=", &given)) {
      out += given;
    } else if (!pseudo) {
      open_script();
      out += kExpandCollapseSection;
    }
  }
  if (c->click_table_present && (c->OptionFlags5 & kOF5OnClickTablesInCSS)) {
    if (FrameOptionValue(c, "ClickCSSHeader=", &given)) {
      out += given;
    } else if (!pseudo) {
      open_script();
      out += kClickTblForward;
    }
  }
  if (c->caption_table_present && (c->OptionFlags5 & kOF5CaptionTablesInCSS)) {
    if (FrameOptionValue(c, "CaptionCSSHeader=", &given)) {
      out += given;
    } else if (!pseudo) {
      open_script();
      out += SwitchCaption(Colour(c->CSSCaptionNoSelBackgroundColor, "#c0c0c0"),
                           Colour(c->CSSCaptionSelBackgroundColor, "#f0f0f0"));
    }
  }
  if (form) {
    open_script();
    out += FormFunctions(false);
  }
  if (script_open) {
    // The handler is assigned here just when the Onload option is null or empty.
    if ((!c->Onload || !*c->Onload) && (pseudo || form)) {
      out += "window.onload = function(){";
      if (form) out += "\nloadSerivaneDesign();";
      out += "}\n";
    }
    out += ScriptClosing(c);
  }
  return out.empty() ? 0 : WriteMarkup(c, out);
}

std::string ScriptOpening(const RenderContext* c) {
  return c && c->OutputFormat == 4 ? "<script type=\"text/javascript\">\n//<![CDATA[\n"
                                   : "<script type=\"text/javascript\">\n<!--\n";
}

// Has to test the format exactly as ScriptOpening does, or the comment or character-data section
// would be left open. A null context counts as HTML in both.
std::string ScriptClosing(const RenderContext* c) {
  return c && c->OutputFormat == 4 ? "//]]>\n</script>\n" : "//-->\n</script>\n";
}

std::string ScriptBody(const RenderContext* c, std::string_view text) {
  std::string out(text);
  if (!c || c->OutputFormat != 4) return out;
  // The replacement itself contains "]]>", so the search resumes after its 15 characters;
  // otherwise the loop would never end. For example, "a]]>b" becomes "a]]]]><![CDATA[>b".
  for (std::size_t at = 0; (at = out.find("]]>", at)) != std::string::npos; at += 15)
    out.replace(at, 3, "]]]]><![CDATA[>");
  return out;
}

std::vector<std::uint8_t> ScriptBlobParts(std::string_view text) {
  std::vector<std::uint8_t> out;
  BlobParts(out, text);
  return out;
}

// No context is at hand, so the colours are fixed to the same values WriteTabbedCSSHeader falls
// back on.
std::string StoredHeaderScript() {
  std::string text = FormFunctions(true);
  text += SwitchTab("#e0e0e0", "#0e0e0e", "#f7f7f7", "#000000");
  text += kExpandCollapseSection;
  text += kCollapseSections;
  text += SwitchCaption("#c0c0c0", "#f0f0f0");
  text += kLoadActiveElements;
  return text;
}

std::uint16_t WriteTabbedTableScript(RenderContext*, std::uint32_t note) {
  namespace nsf = plat::nsf;
  // The old item goes first because the new value is appended. The delete status is ignored, and
  // the caller sees that of the append alone.
  nsf::ItemDelete(note, "$HTMLCode");
  std::string script = StoredHeaderScript();
  // One byte replaces one byte, so the length given to the event record below still holds.
  std::replace(script.begin(), script.end(), '\n', '\0');
  const std::string_view load = kStoredLoadText;
  std::vector<std::uint8_t> value;
  value.reserve(2 * (kEventSize + kBlobHeaderSize + kEventLanguageSize) + script.size() + load.size() + 8);
  // Each event record comes directly before its own blob parts, and the two language records
  // follow in the same event order. The load text, for example, has 44 bytes and becomes one
  // 62-byte part without padding.
  EventRecord(value, kEventHeader, static_cast<std::uint32_t>(script.size()));
  BlobParts(value, script);
  EventRecord(value, kEventLoad, static_cast<std::uint32_t>(load.size()));
  BlobParts(value, load);
  EventLanguage(value, kEventHeader);
  EventLanguage(value, kEventLoad);
  return static_cast<std::uint16_t>(nsf::ItemAppend(note, 0, "$HTMLCode", nsf::TYPE_COMPOSITE, value));
}
