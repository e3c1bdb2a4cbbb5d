// The rendering option parser (LSXLsiSession::PreprocessXMLProperties): turns an output-type word and a
// property string into the option part of a render context. The keys are read in one fixed order: the
// output type and destination defaults first, then a preset, then each key, later keys overriding what
// earlier ones and the presets set. The context keeps its own pooled copy of the string, and its key
// index points into that copy.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/optionreader.h"
#include "render/rendercontext.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

using namespace renderopt;

// Runs after the destination and MIME defaults and before the other keys are read, so each bit set
// here is a starting value that a later key may still change. Both branches add and remove bits
// instead of assigning whole words, so bits neither names keep what the context held.
void ApplyPreset(Reader& r, RenderContext* c) {
  if (r.YesNo("VarnLinks=", 0)) {
    c->OptionFlags1 &= ~0x8u;
    c->OptionFlags2 &= ~(0x4000u | 0x20000u);
    c->OptionFlags4 &= ~0x1000u;
    c->TabWidth = 3;
    c->ForceFontSize = 1;
    c->ForceFontFace = 1;
    c->OptionFlags1 |= 0x40 | 0x4000 | 0x2 | 0x1 | 0x200;
    c->OptionFlags2 |= 0x1 | 0x2000;
    c->OptionFlags3 |= 0x8;
    c->OptionFlags4 |= 0x200;
    // This key is read in this branch alone; SupportOutlook= can set the same bit later, in
    // ReadFontsAndTail.
    r.Flag("LogImprovements=", c->OptionFlags4, 0x8000);
    c->OptionFlags5 |= 0x20 | 0x40 | 0x80 | 0x4000;
    c->OptionFlags6 &= ~0x200u;
    // The comparison is case-sensitive and looks at the first four characters, so a longer name
    // that starts with HTTP matches too.
    if (const char* v = r.Text("ProcName="); v && std::strncmp(v, "HTTP", 4) == 0) c->OptionFlags5 |= 0x8000;
  } else {
    c->OptionFlags1 &= ~(0x8u | 0x2u);
    c->OptionFlags2 &= ~0x20000u;
    c->OptionFlags5 &= ~0x2000u;
    c->TabWidth = 3;
    // Font colour is forced in this branch alone; the other one leaves ForceFontColor as the
    // context had it. All three values serve later as defaults for the ForceFont keys.
    c->ForceFontSize = c->ForceFontFace = c->ForceFontColor = 1;
    c->OptionFlags1 |= 0x40 | 0x4000 | 0x1;
    c->OptionFlags2 |= 0x4000 | 0x1 | 0x800;
    c->OptionFlags3 |= 0x8;
    c->OptionFlags4 |= 0x200;
    c->OptionFlags5 |= 0x20 | 0x40 | 0x800;
    c->OptionFlags6 |= 0x80 | 0x1000;
  }
  // A string literal, not pool memory, so it must not be freed. ReadStructureOptions swaps it for
  // the numeric form when XML entities are on.
  c->NbspText = "&nbsp;";
}

// Rows 8 to 20: the output kind, line length and new lines on paragraphs.
void ReadOutputKind(Reader& r, RenderContext* c) {
  // A reference, so each change lands in the context at once. The chain below takes the first kind
  // that is on: with both CSV= and JSON= set to yes, JSON= is not even read. A transfer encoding
  // is looked for only when no kind was chosen.
  std::uint32_t& k = c->OutputKindFlags;
  if (r.YesNo("FormulaLanguage=", 0)) {
    k |= kKindFormula;
    c->EncodedOutput = 1;
  } else if (r.YesNo("CSV=", 0)) {
    k |= kKindCsv;
    c->EncodedOutput = 1;
    if (r.YesNo("CSVFieldSizeLimit=", 1)) k |= kKindCsvLimit;
  } else if (r.YesNo("JSON=", 0)) {
    k |= kKindJson;
    c->EncodedOutput = 1;
  } else if (r.YesNo("XML=", 0)) {
    k |= 0x2000;
  } else if (r.YesNo("ICS=", 0)) {
    // The other kinds' branches were not taken in this parse, so any of these bits still set come
    // from what the context held before; they are dropped so that calendar output stands alone.
    k = (k | kKindIcs) & ~(kKindCsv | kKindJson | kKindFormula);
    c->EncodedOutput = 1;
    // Raises the limit to at least 2048 and leaves a larger one alone.
    if (c->DataImageLimit < 2048) c->DataImageLimit = 2048;
    if (!r.YesNo("ICSImages=", 1)) k |= 0x800;
  } else {
    // The same key is read twice because each call tests for one word.
    r.Word("ContentTransferEncoding=", k, kKindQuotedPrintable, "quoted-printable", nullptr);
    r.Word("ContentTransferEncoding=", k, kKindBase64, "base64", nullptr);
  }
  r.Word("AttachedFileNewline=", k, 0x80, "NL", nullptr);
  const char* curly = r.Text("UseCurlyBracesInline=");
  const bool braces = curly && Is(curly, "YES");
  // Both texts are set at each parse, to empty strings without the option, so that braces from an
  // earlier parse do not linger.
  c->CurlyOpen = braces ? "{" : "";
  c->CurlyClose = braces ? "}" : "";

  // Taken after the chain above, because the encoding decides both the default line length and its
  // upper bound.
  const bool qp_or_b64 = (k & (kKindQuotedPrintable | kKindBase64)) != 0;
  // Only the word "zero" turns the limit off here. A number below 20, a plain 0 included, gives
  // 72: 15 becomes 72, while 100 stays 100 unless an encoding caps it below.
  if (const char* v = r.Text("MaxLineLength=")) {
    if (Is(v, "zero")) {
      c->MaxLineLength = 0;
    } else {
      std::uint32_t n = Number(v);
      c->MaxLineLength = n < 20 ? 72 : static_cast<std::uint16_t>(n);
    }
  } else {
    // Without the key, MIME output gets 72 when encoded and 512 when not; other output gets no
    // limit.
    c->MaxLineLength = c->MimeMode ? (qp_or_b64 ? 72 : 512) : 0;
  }
  // Encoded output is held to 76 characters and always breaks at paragraphs: 100 becomes 76, but 0
  // passes this test and stays 0. NewlineOnParagraph= is read only for unencoded output that is
  // not plain text.
  if (qp_or_b64) {
    if (c->MaxLineLength > 76) c->MaxLineLength = 76;
    c->NewlineOnParagraph = 1;
  } else if (c->OutputFormat == 0) {
    c->NewlineOnParagraph = 1;
  } else {
    c->NewlineOnParagraph = r.YesNo("NewlineOnParagraph=", 0);
  }
}

// Rows 21 to 27: character set, new lines and flush size.
void ReadCharsetAndFlush(Reader& r, RenderContext* c) {
  c->CharsetNum = 32;
  // CharsetNum= wins over Charset=, which is not read when the number is given. A number of 0
  // falls back to 32, the same value handed to the name lookup as its default.
  if (const char* v = r.Text("CharsetNum=")) {
    std::uint32_t n = Number(v);
    c->CharsetNum = n ? static_cast<std::uint16_t>(n) : 32;
  } else if (const char* name = r.Text("Charset=")) {
    c->CharsetNum = static_cast<std::uint16_t>(CharsetIdFromName(name, 32));
  }
  r.Flag("ForceParagraphs=", c->OptionFlags1, 0x1);
  if (const char* v = r.Text("AddNewlines=")) {
    // Asking for new lines needs a length to break at, so a limit of 0 becomes 72; a limit already
    // set is kept.
    if (Is(v, "Yes") || Is(v, "NL") || Is(v, "CRLF")) {
      c->OptionFlags1 |= Is(v, "CRLF") ? kOF1CrlfNewlines : kOF1Newlines;
      if (c->MaxLineLength == 0) c->MaxLineLength = 72;
    } else if (Is(v, "No")) {
      // No also removes a limit that MaxLineLength= has just set. Quoted-printable output gets its
      // 76 back further down.
      c->MaxLineLength = 0;
      c->OptionFlags1 &= ~(kOF1Newlines | kOF1CrlfNewlines);
    }
  }
  // Must follow AddNewlines=, whose bits it takes away again. The line length that key may have
  // set is not undone: in MIME mode, AddNewlines=Yes on a length of 0 leaves 72 with both bits
  // off.
  if (c->MimeMode || (c->OutputKindFlags & kKindQuotedPrintable))
    c->OptionFlags1 &= ~(kOF1Newlines | kOF1CrlfNewlines);
  // Quoted-printable lines are at most 76 characters (soft line breaks), whatever the options say.
  if ((c->OutputKindFlags & kKindQuotedPrintable) && (c->MaxLineLength == 0 || c->MaxLineLength > 76))
    c->MaxLineLength = 76;

  const std::uint32_t k = c->OutputKindFlags;
  const bool json_like = (k & (kKindJson | kKindFormula)) != 0;
  // Plain text gets its size here, whatever the context held. For the other formats the size stays
  // as it was until the event option or the last test of this function sets it.
  if (c->OutputFormat == 0)
    c->FlushSize = c->MimeMode ? 8192 : json_like ? 16351 : (k & kKindCsv) ? 32667 : 64894;
  const char* event = r.Text("OutputToEvent=");
  // Kept apart from the size, because OutputToEvent=No sets 0 on purpose and the fallback at the
  // end must not replace that.
  const bool event_given = event != nullptr;
  if (event) {
    if (Is(event, "Yes")) {
      c->FlushSize = 8192;
      c->OptionFlags1 |= kOF1OutputToEvent;
    } else if (Is(event, "No")) {
      c->FlushSize = 0;
    } else {
      std::uint32_t n = Number(event);
      // The small-value test comes first, so 50 becomes 80 even for JSON. Any other number gives
      // JSON and formula output exactly 16351. CSV with its field limit is capped at 32667 and the
      // rest at 64382, so 100000 becomes 64382 for an HTML page.
      if (n >= 1 && n <= 79) n = 80;
      else if (json_like) n = 16351;
      else if ((k & kKindCsv) && (k & kKindCsvLimit)) n = std::min<std::uint32_t>(n, 32667);
      else n = std::min<std::uint32_t>(n, 64382);
      c->FlushSize = n;
      c->OptionFlags1 |= kOF1OutputToEvent;
    }
  }
  r.Flag("OutputAllToEvent=", c->OptionFlags3, kOF3OutputAllToEvent);
  // Fills in a size only when none was set and the event option was absent. The kind is tested
  // before MIME mode here, while the plain-text default above tests MIME mode first.
  if (c->FlushSize == 0 && !event_given)
    c->FlushSize = json_like ? 16351 : (k & kKindCsv) ? 32667 : c->MimeMode ? 8192 : 16351;
}

// Row 28: the base directory of files the rendering writes.
// "PreserveTabs=": Yes 3, No 0, else the number (at most 80).
void ReadTabWidth(Reader& r, RenderContext* c) {
  // Without the key the width keeps the 3 that both presets set. Plain text calls this directly,
  // since its parse ends before the structure options are read.
  if (const char* v = r.Text("PreserveTabs=")) {
    if (Is(v, "Yes")) c->TabWidth = 3;
    else if (Is(v, "No")) c->TabWidth = 0;
    else c->TabWidth = static_cast<std::uint16_t>(std::min<std::uint32_t>(Number(v) & 0xFFFF, 80));
  }
}

// The context holds the host's form (UTF-8) of the folders the rendering writes into, as the page's own
// file name arrives: a folder given in the options is stored text (LMBCS) like every option value.
void ReadBasePathname(Reader& r, RenderContext* c, const char* file_name) {
  // The sources are tried in order: the option, the output file's folder, the configured temp
  // directory, then the TEMP and TMP variables, and last a fixed folder.
  c->BasePathname[0] = '\0';
  if (const char* v = r.Text("BasePathname=")) {
    const std::string host_form = plat::charset::LmbcsToUtf8(v);
    // The length is measured on the converted text, because conversion can change the number of
    // bytes, and one byte is left for the terminator. A path that does not fit is refused instead
    // of cut, since a cut path would name another folder.
    if (host_form.size() < sizeof c->BasePathname) {
      CopyCut(c->BasePathname, sizeof c->BasePathname, host_form.c_str(), sizeof c->BasePathname - 1);
      return;
    }
    // After a refusal the search goes on with the temp directories; the output file's own folder
    // is not tried, as it belongs to the branch for an absent option.
    plat::LogEvent(0, "Quorvel: BasePathname= value of %u characters refused (at most %u)",
                   static_cast<unsigned>(host_form.size()), static_cast<unsigned>(sizeof c->BasePathname - 1));
  } else if (file_name && std::strlen(file_name) > 2) {
    std::string_view name(file_name);
    // The folder of the output file; a bare file name lies in the current folder.
    const std::size_t cut = name.find_last_of("\\/");
    // The separator is dropped: "out\page.html" gives "out" and "page.html" gives ".". The
    // environment fallback at the end stores its folder with a trailing backslash instead.
    name = cut != std::string_view::npos ? name.substr(0, cut) : std::string_view(".");
    CopyCut(c->BasePathname, sizeof c->BasePathname, std::string(name).c_str(), sizeof c->BasePathname - 1);
    return;
  }
  if (auto temp = plat::IniGetString("$ZaltoTempDirectory"); temp && !temp->empty()) {
    CopyCut(c->BasePathname, sizeof c->BasePathname, temp->c_str(), 256);
    return;
  }
  std::string dir = "c:\\temp\\";
  for (const char* var : {"TEMP", "TMP"}) {
    const char* env = std::getenv(var);
    // A variable that is set but empty counts as unset, which also keeps the folder text from
    // being empty when its last character is read below.
    if (env && *env) {
      dir = env;
      break;
    }
  }
  if (dir.back() != '\\') dir += '\\';
  CopyCut(c->BasePathname, sizeof c->BasePathname, dir.c_str(), sizeof c->BasePathname - 1);
}

// Rows 29 to 62: page features, scripts and head texts. False when a colour text cannot be copied.
bool ReadPageFeatures(Reader& r, RenderContext* c, LSXLsiSession* s) {
  r.Flag("HideFullPercent=", c->OptionFlags2, 0x8);
  r.Flag("PreserveSpaces=", c->OptionFlags1, 0x40);
  r.Flag("WAICompliant=", c->OptionFlags1, 0x200);
  r.Flag("MoveStylesInline=", c->OptionFlags2, 0x1);
  r.Flag("OpenFormElement=", c->OptionFlags2, 0x10000);
  r.Flag("DisableDoclinks=", c->OptionFlags2, 0x20000);
  r.Flag("ExpandAll=", c->OptionFlags6, 0x1000);
  r.Flag("WrapMailFields=", c->OptionFlags6, 0x4000);
  r.Flag("TextButtons=", c->OptionFlags6, 0x8000);
  const char* js = r.Text("UseJavaScript=");
  // Yes, No and Pseudo each decide the whole group of script bits, and the separate keys are then
  // not read. With any other value, or none, each feature is read from its own key. Pseudo sets
  // what Yes sets plus 0x800.
  if (js && Is(js, "No")) {
    c->OptionFlags2 &= ~(0x200u | 0x100u);
    c->OptionFlags5 &= ~(0x1u | 0x10000u);
    c->OptionFlags6 &= ~0x800u;
  } else if (js && (Is(js, "Yes") || Is(js, "Pseudo"))) {
    c->OptionFlags2 |= 0x200 | 0x100;
    c->OptionFlags5 |= 0x1 | 0x10000;
    if (Is(js, "Yes")) c->OptionFlags6 &= ~0x800u;
    else c->OptionFlags6 |= 0x800;
  } else {
    r.Flag("SectionsInCSS=", c->OptionFlags2, 0x200);
    r.Flag("CaptionTablesInCSS=", c->OptionFlags5, 0x1);
    r.Flag("OnClickTablesInCSS=", c->OptionFlags5, 0x10000);
    r.Flag("TabbedTablesInCSS=", c->OptionFlags2, 0x100);
    if (const char* v = r.Text("PseudoJavaScript=")) {
      if (Contains(v, "Yes") || Contains(v, "Ps")) c->OptionFlags6 |= 0x800;
      else if (Contains(v, "No")) c->OptionFlags6 &= ~0x800u;
    }
  }
  r.Flag("HideAttachments=", c->OptionFlags5, 0x20000);
  r.Flag("ImageAttachmentsAtBottom=", c->OptionFlags5, 0x40000);
  r.Word("ExtendedSpecialCharacters=", c->OptionFlags2, 0x400, "No", "Yes");

  struct Colour {
    const char* key;
    char** field;
  } colours[] = {
      {"CSSCaptionNoSelBackgroundColor=", &c->CSSCaptionNoSelBackgroundColor},
      {"CSSCaptionSelBackgroundColor=", &c->CSSCaptionSelBackgroundColor},
      {"CSSTabNoSelBackgroundColor=", &c->CSSTabNoSelBackgroundColor},
      {"CSSTabNoSelTextColor=", &c->CSSTabNoSelTextColor},
      {"CSSTabSelBackgroundColor=", &c->CSSTabSelBackgroundColor},
      {"CSSTabSelTextColor=", &c->CSSTabSelTextColor},
  };
  // All six are released before the test below, so colours of an earlier parse do not survive when
  // tabbed tables are off or a key is gone.
  for (const Colour& colour : colours) r.Free(*colour.field);
  // Depends on the bit that UseJavaScript= or TabbedTablesInCSS= settled above, so this has to
  // stay after them.
  if (c->OptionFlags2 & 0x100) {
    for (const Colour& colour : colours) {
      const char* v = r.Text(colour.key);
      if (!v || !*v) continue;
      *colour.field = PoolDuplicateText(s, __LINE__, kFileTag, v);
      // Ends the whole parse: the caller returns at once, and the includes, structure, font and
      // location options are not read.
      if (!*colour.field) return false;
    }
  }
  const char* css_keys[4] = {"IncludeCSSLink=", "IncludeCSSLink2=", "IncludeCSSLink3=", "IncludeCSSLink4="};
  const char* js_keys[4] = {"IncludeJavaScript=", "IncludeJavaScript2=", "IncludeJavaScript3=", "IncludeJavaScript4="};
  for (char*& slot : c->IncludeCSSLink) r.Free(slot);
  // Reading stops at the first gap, because a slot is tried only when the one before it is filled.
  // With the first and third links given but no second, only the first is taken. The script files
  // below follow the same rule.
  for (int i = 0; i < 4 && (i == 0 || c->IncludeCSSLink[i - 1]); ++i) r.Pooled(css_keys[i], c->IncludeCSSLink[i]);
  r.Pooled("ExportStylesheet=", c->ExportStylesheet);
  for (char*& slot : c->IncludeJavaScript) r.Free(slot);
  for (int i = 0; i < 4 && (i == 0 || c->IncludeJavaScript[i - 1]); ++i)
    r.Pooled(js_keys[i], c->IncludeJavaScript[i]);
  r.Pooled("Onload=", c->Onload);
  return true;
}

// Rows 63 to 95: structure, fonts and suppression.
void ReadStructureOptions(Reader& r, RenderContext* c, int to_file) {
  if (const char* v = r.Text("AutoTag=")) {
    // The words may stand anywhere in the value and add up: a value naming Table and Row sets 0x2
    // and 0x4, and All sets the three bits together.
    if (Contains(v, "All")) {
      c->OptionFlags4 |= 0x2 | 0x4 | 0x8;
    } else {
      if (Contains(v, "Table")) c->OptionFlags4 |= 0x2;
      if (Contains(v, "Row")) c->OptionFlags4 |= 0x4;
      if (Contains(v, "Cell")) c->OptionFlags4 |= 0x8;
    }
  }
  r.Flag("UsePTags=", c->OptionFlags4, 0x100);
  r.Flag("CheckParaIDs=", c->OptionFlags4, 0x4000);
  // Set first so that leaving out the key means yes.
  c->OptionFlags4 |= 0x200;
  r.Flag("AllowEmptyDivs=", c->OptionFlags4, 0x200);
  c->OptionFlags4 &= ~0x800u;
  // Any value but No turns this on, not just Yes, which is why the bit is cleared first and the
  // text tested directly.
  if (const char* v = r.Text("RelativeIndents="); v && !Is(v, "No")) c->OptionFlags4 |= 0x800;
  r.Flag("ImageRelativeToPage=", c->OptionFlags2, 0x4);
  // The default is on only for output to a file outside MIME mode; the key overrides it either
  // way.
  c->LocalDominoSymbols = r.YesNo("LocalDominoSymbols=", (to_file && !c->MimeMode) ? 1 : 0);
  r.Flag("FillEmptyTableCells=", c->OptionFlags3, 0x8);
  r.Flag("UseXMLEntities=", c->OptionFlags3, 0x800);
  r.Flag("EncapsulateTable=", c->OptionFlags2, 0x2);
  r.Flag("RespectHiddenFormulas=", c->OptionFlags2, 0x2000);
  c->OptionFlags6 |= 0x2000;
  r.Flag("ReplaceWingdings=", c->OptionFlags6, 0x2000);
  r.Flag("SuppressSectionLines=", c->OptionFlags6, 0x2);
  r.Flag("RenderBegin=", c->OptionFlags6, kOF6RenderBegin);
  r.Flag("UseFileReference=", c->OptionFlags6, 0x40);
  r.Flag("UseImageResourceRef=", c->OptionFlags6, 0x80);
  // Must follow UseXMLEntities= and the preset. XML predefines no entity for the no-break space,
  // so the numeric reference is used.
  if (c->OptionFlags3 & 0x800) c->NbspText = "&#160;";
  if (const char* v = r.Text("UseAttachCaption=")) {
    // No is looked for first and ends the test, so a value containing it turns captions off
    // whatever else it says. Otherwise 0x400 follows the presence of Fig.
    if (Contains(v, "No")) {
      c->OptionFlags6 &= ~(0x200u | 0x400u);
    } else {
      c->OptionFlags6 |= 0x200;
      if (Contains(v, "Fig")) c->OptionFlags6 |= 0x400;
      else c->OptionFlags6 &= ~0x400u;
    }
  }
  // Both modes are read only when hidden formulas are respected, a bit that the VarnLinks= preset
  // sets and RespectHiddenFormulas= may change.
  if (c->OptionFlags2 & 0x2000) {
    r.Flag("PreviewMode=", c->OptionFlags3, 0x100);
    r.Flag("WebMode=", c->OptionFlags3, 0x200);
  }
  ReadTabWidth(r, c);
  if (const char* v = r.Text("RaiseLinkEvent=")) {
    if (Begins(v, "Doc") || Begins(v, "All")) c->OptionFlags1 |= 0x10;
    if (Begins(v, "URL") || Begins(v, "All")) c->OptionFlags1 |= 0x20;
  }
  if (const char* v = r.Text("RaiseNamesEvent=")) {
    if (Contains(v, "Im") || Begins(v, "All")) c->OptionFlags7 |= 0x200;
    if (Contains(v, "File") || Contains(v, "Att") || Begins(v, "All")) c->OptionFlags7 |= 0x400;
  }
  static constexpr std::uint16_t kFontSizes[6] = {8, 10, 12, 14, 18, 24};
  // Restored at each parse, so sizes from earlier Font keys do not carry over.
  std::memcpy(c->FontSizes, kFontSizes, sizeof kFontSizes);
  // Each preset leaves one of these two bits set, so the starting value is all five features: 0x1
  // + 0x2 + 0x4 + 0x8 + 0x10 = 0x1F.
  if ((c->OptionFlags5 & 0x80) || (c->OptionFlags2 & 0x800)) c->Css3Flags = 0x1F;
  if (const char* v = r.Text("CSS3=")) {
    if (Is(v, "all") || Is(v, "yes")) {
      c->Css3Flags = 0x1F;
    } else if (Is(v, "no")) {
      c->Css3Flags = 0;
    } else {
      if (Contains(v, "rgba")) c->Css3Flags |= 0x1;
      if (Contains(v, "text")) c->Css3Flags |= 0x2;
      if (Contains(v, "box")) c->Css3Flags |= 0x4;
      if (Contains(v, "gradient")) c->Css3Flags |= 0x10;
      if (Contains(v, "radius")) c->Css3Flags |= 0x8;
    }
  }
  if (const char* v = r.Text("SuppressFonts=")) {
    if (Is(v, "all")) {
      c->OptionFlags3 |= 0xF000;
    } else {
      if (Contains(v, "face")) c->OptionFlags3 |= 0x1000;
      if (Contains(v, "attr")) c->OptionFlags3 |= 0x4000;
      if (Contains(v, "color") || Contains(v, "colour")) c->OptionFlags3 |= 0x8000;
      if (Contains(v, "size")) c->OptionFlags3 |= 0x2000;
    }
    // A suppressed font property must not be forced as well. ReadFontsAndTail uses these values as
    // defaults, so an explicit ForceFontSize=Yes still turns forcing back on.
    if (c->OptionFlags3 & 0x2000) c->ForceFontSize = 0;
    if (c->OptionFlags3 & 0x1000) c->ForceFontFace = 0;
    if (c->OptionFlags3 & 0x8000) c->ForceFontColor = 0;
  }
  if (const char* v = r.Text("FormulaTrue=")) {
    // Bit 0x1 records that the key was given and starts the set afresh, so "none" leaves exactly
    // 1. Without the key the context's value is untouched.
    c->FormulaTrueFlags = 1;
    if (Is(v, "all")) {
      c->FormulaTrueFlags |= 0xBF;
    } else if (!Is(v, "none")) {
      if (Contains(v, "new")) c->FormulaTrueFlags |= 0x2;
      if (Contains(v, "load")) c->FormulaTrueFlags |= 0x4;
      if (Contains(v, "calc") || Contains(v, "comput")) c->FormulaTrueFlags |= 0x8;
      if (Contains(v, "mail")) c->FormulaTrueFlags |= 0x10;
      if (Contains(v, "save")) c->FormulaTrueFlags |= 0x20;
      if (Contains(v, "edit")) c->FormulaTrueFlags |= 0x30;
      if (Contains(v, "this")) c->FormulaTrueFlags |= 0x80;
    }
  }
  r.Flag("SuppressImages=", c->OptionFlags3, 0x10);
  r.Flag("SuppressAttachments=", c->OptionFlags3, 0x20);
  r.Flag("SuppressLinks=", c->OptionFlags3, 0x40);
  r.Flag("SuppressDivInfo=", c->OptionFlags4, 0x400);
  r.Flag("SparseTable=", c->OptionFlags4, 0x1);
  // The key is read a second time for its third value: Width means the sparse table bit plus
  // 0x2000.
  if (const char* v = r.Text("SparseTable="); v && Is(v, "Width")) c->OptionFlags4 |= 0x1 | 0x2000;
  r.Flag("HybridFontTags=", c->OptionFlags4, 0x1000);
  r.Flag("StandardFontTags=", c->OptionFlags1, 0x8);
  r.Flag("AddFontColor=", c->OptionFlags4, 0x10000);
  if (c->OptionFlags1 & 0x8) {
    const char* keys[6] = {"Font1=", "Font2=", "Font3=", "Font4=", "Font5=", "Font6="};
    for (int i = 0; i < 6; ++i) {
      const char* v = r.Text(keys[i]);
      if (!v) continue;
      std::uint32_t n = Number(v);
      // Numbers outside the range leave the default in place. Font3=13 changes the third size from
      // 12 to 13; 72 is accepted for Font6 but ignored for Font5.
      if (n >= 1 && n <= (i == 5 ? 72u : 71u)) c->FontSizes[i] = static_cast<std::uint16_t>(n);
    }
  }
}

// Step 14: the font names replaced in the output and their CSS lists.
void SetFontDefaults(RenderContext* c) {
  const char* initial[5] = {"Default Sans Serif", "Default Serif", "Default Monospace", "Default MultiLingual",
                            "Default User Interface"};
  for (int i = 0; i < 5; ++i) CopyCut(c->InitialFonts[i], sizeof c->InitialFonts[i], initial[i], 31);
  struct Static {
    const char* key;
    const char* family;
  } statics[4] = {{"StaticFont1", "sans-serif"}, {"StaticFont0", "serif"}, {"StaticFont4", "monospace"},
                  {"StaticFont2", "sans-serif"}};
  // The rows follow the order of the initial names above, so the key numbers run 1, 0, 4, 2: index
  // 0 pairs the sans serif name with StaticFont1.
  for (int i = 0; i < 4; ++i) {
    std::string text = statics[i].family;
    if (auto v = plat::IniGetString(statics[i].key); v && !v->empty()) {
      std::string face = v->substr(0, 64);
      // Keeps the face name before the first bar, at most 32 characters: "Arial|x" gives
      // "Arial,sans-serif". Without a bar the whole text is taken. The longest result is 32 + 11 =
      // 43 characters, well within the 63 copied.
      face = face.substr(0, face.find('|')).substr(0, 32);
      text = face + "," + statics[i].family;
    }
    CopyCut(c->SubstituteFonts[i], sizeof c->SubstituteFonts[i], text.c_str(), 63);
  }
  CopyCut(c->SubstituteFonts[4], sizeof c->SubstituteFonts[4], "sans-serif", 63);
  CopyCut(c->SymbolFont, sizeof c->SymbolFont, "Courier New,monospace", 63);
}

// Zero, which also stands for a missing number, gives 12; the rest is kept within 8 to 72, so 5
// becomes 8 and 100 becomes 72.
std::uint32_t IconPointSize(std::uint32_t n) { return n == 0 ? 12 : n > 72 ? 72 : n < 8 ? 8 : n; }

// Rows 103 to 127.
void ReadFontsAndTail(Reader& r, RenderContext* c) {
  r.Flag("CSSBorders=", c->OptionFlags1, 0x4000);
  // The current value is passed as the default, so a missing key keeps what the preset and
  // SuppressFonts= decided.
  c->ForceFontSize = r.YesNo("ForceFontSize=", c->ForceFontSize);
  c->ForceFontFace = r.YesNo("ForceFontFace=", c->ForceFontFace);
  c->ForceFontColor = r.YesNo("ForceFontColor=", c->ForceFontColor);
  c->ForceDirection = r.YesNo("ForceDirection=", c->ForceDirection);
  // Has to come before the font keys, since it overwrites all the names they may replace.
  SetFontDefaults(c);
  static constexpr const char* kInitialKeys[5] = {"InitialFont1=", "InitialFont2=", "InitialFont3=", "InitialFont4=",
                                                  "InitialFont5="};
  static constexpr const char* kSubstituteKeys[5] = {"SubstituteFont1=", "SubstituteFont2=", "SubstituteFont3=",
                                                     "SubstituteFont4=", "SubstituteFont5="};
  for (int i = 0; i < 5; ++i) {
    if (const char* v = r.Text(kInitialKeys[i])) CopyCut(c->InitialFonts[i], sizeof c->InitialFonts[i], v, 31);
  }
  for (int i = 0; i < 5; ++i) {
    // A given text replaces the default list whole, so a generic family survives only if the value
    // names one itself.
    if (const char* v = r.Text(kSubstituteKeys[i]))
      CopyCut(c->SubstituteFonts[i], sizeof c->SubstituteFonts[i], v, 31);
  }
  if (const char* v = r.Text("SymbolFont=")) CopyCut(c->SymbolFont, sizeof c->SymbolFont, v, 31);
  // The option comes first, then the ini setting; with neither, the context keeps the icon font it
  // had.
  if (const char* v = r.Text("IconFont=")) {
    CopyCut(c->IconFont, sizeof c->IconFont, v, 63);
  } else if (auto ini = plat::IniGetString("QuorvelIconFont"); ini && !ini->empty()) {
    CopyCut(c->IconFont, sizeof c->IconFont, ini->c_str(), 63);
  }
  if (const char* v = r.Text("IconPtSize=")) {
    c->IconPtSize = IconPointSize(Number(v));
  } else if (auto ini = plat::IniGetString("QuorvelIconPtSize"); ini && !ini->empty()) {
    // Only the first three characters of the setting are read as the number.
    c->IconPtSize = IconPointSize(Number(ini->substr(0, 3).c_str()));
  } else {
    c->IconPtSize = 12;
  }
  r.Flag("XPage=", c->OptionFlags5, 0x100);
  r.Flag("SupportOutlook=", c->OptionFlags5, 0x2);
  r.Flag("SupportGMail=", c->OptionFlags1, 0x20000);
  // Sets the bit that LogImprovements= controls in the preset, so Outlook support turns it on even
  // where that key said no.
  if (c->OptionFlags5 & 0x2) c->OptionFlags4 |= 0x8000;
  r.Flag("VarnLinksSections=", c->OptionFlags5, 0x20);
  r.Flag("VarnLinksTabs=", c->OptionFlags5, 0x40);
  r.Flag("RestoreCSSRefs=", c->OptionFlags5, 0x800);
  r.Flag("AttachmentLinks=", c->OptionFlags5, 0x2000);
  if (const char* v = r.Text("RelativePtSize=")) {
    // Bit 0x400 turns relative sizes on and 0x1000 picks the second form: Yes or a value starting
    // with E sets the first alone, one starting with P or a percent sign sets both. Other values
    // change nothing.
    if (Is(v, "No")) {
      c->OptionFlags5 &= ~(0x400u | 0x1000u);
    } else if (Is(v, "Yes") || Begins(v, "E")) {
      c->OptionFlags5 = (c->OptionFlags5 | 0x400) & ~0x1000u;
    } else if (Begins(v, "P") || Begins(v, "%")) {
      c->OptionFlags5 |= 0x400 | 0x1000;
    }
  }
}

}  // namespace

void LSXLsiSession::PreprocessXMLProperties(RenderContext* c, std::int32_t, std::uint32_t mime_mode,
                                            const char* output_type, const char* properties, std::uint16_t,
                                            int to_file, const char* file_name) {
  if (!c) return;
  // These two start from nothing at every parse, as on a fresh context, and whatever this parse sets
  // them to is what a later reset of the context brings back, on every way out of the parse.
  c->NewlineOnParagraph = 0;
  c->ForceDirection = 0;
  // The destructor copies the two values at each return below, so a new early return needs no
  // extra code. The return for a null context comes before it.
  struct ParsedValuesKeeper {
    RenderContext* context;
    ~ParsedValuesKeeper() {
      context->parsed_newline_on_paragraph = context->NewlineOnParagraph;
      context->parsed_force_direction = context->ForceDirection;
    }
  } parsed_values_keeper{c};
  // 1-2. Session, MIME mode and the output type.
  c->session = this;
  c->span_names_generation = 0;  // the face names may change below
  c->MimeMode = mime_mode;
  // HTML, 2, is the fallback for an empty or unknown output type; 4 is XHTML and 0 plain text.
  c->OutputFormat = 2;
  c->EmptyTagSuffix = "";
  if (output_type && *output_type) {
    if (Begins(output_type, "XHTML 1.0") || Is(output_type, "XHTML")) {
      c->OutputFormat = 4;
      c->EmptyTagSuffix = " /";
    } else if (Is(output_type, "Plain Text") || Is(output_type, "Passthrough")) {
      c->OutputFormat = 0;
    }
  }
  // 3. Destination defaults.
  const bool has_file = to_file != 0;
  if (has_file && mime_mode) {
    c->ImageHandling = 1;
    // Provisional for MIME: the MIME step below changes attachment handling to 4 for .eml and
    // .mbox files, and to 8 when there is no file.
    c->AttachmentHandling = (file_name && FindNoCase(file_name, ".mht")) ? 2 : 1;
  } else if (!has_file) {
    c->ImageHandling = c->AttachmentHandling = 1;
  } else {
    c->ImageHandling = c->AttachmentHandling = 2;
    // Assigns the whole word, dropping earlier bits, so it must run before RaiseNamesEvent= adds
    // its own.
    c->OptionFlags7 = 0x8;
  }
  // 4. The context's own copy of the string, and its key index.
  Reader r(this, c);
  // The index points into the old copy, so both go together. The marks are worked out once for the
  // empty index, which covers a call without properties, and again after the new string is split.
  r.Free(c->option_string);
  c->key_index = {};
  IndexKeyMarks(c);
  if (properties && *properties) {
    c->option_string = PoolDuplicateText(this, __LINE__, kFileTag, properties);
    // Without its own copy the parse cannot go on: the context keeps the defaults set so far and
    // an empty key index.
    if (!c->option_string) return;
    TokenizePropertyString(c->option_string, c->key_index);
    IndexKeyMarks(c);
  }
  // 5. MIME renderings.
  if (mime_mode) {
    if (!has_file) {
      c->OptionFlags1 |= 0x2;
      c->OptionFlags2 |= 0x1;
      c->AttachmentHandling = 8;
    } else if (file_name && (FindNoCase(file_name, ".eml") || FindNoCase(file_name, ".mbox"))) {
      c->AttachmentHandling = 4;
    }
    c->OptionFlags1 |= kOF1Translation;
  }
  // 6. Preset.
  ApplyPreset(r, c);
  // 7. The keys in order: generation (step 8), translation and the output kind.
  message_buffer[0] = '\0';
  r.Word("Generation=", c->OptionFlags1, 0x2, "Fragment", nullptr);
  const char* generation = r.Text("Generation=");
  // Tests the bit and not the word, because the preset may have set it too. A fragment excludes
  // sparse generation, so Sparse counts only when this bit is off.
  if (c->OptionFlags1 & 0x2) {
    c->OptionFlags2 |= 0x1;
    c->OptionFlags1 &= ~0x10000u;
  } else if (generation && Is(generation, "Sparse")) {
    c->OptionFlags1 |= 0x10000;
  }
  r.Flag("Translation=", c->OptionFlags1, kOF1Translation);
  r.Flag("MakeURLHotspots=", c->OptionFlags1, 0x8000);
  r.Flag("SupportRoundtrip=", c->OptionFlags1, 0x40000);
  // The output kind and line length must be settled before the next call, which picks the flush
  // size by kind and adjusts that length.
  ReadOutputKind(r, c);
  ReadCharsetAndFlush(r, c);
  // Page, font and location options do not apply to plain text, so those context fields stay as
  // they were.
  if (c->OutputFormat == 0) {
    ReadTabWidth(r, c);  // the plain-text walk's tabs
    return;
  }
  ReadBasePathname(r, c, file_name);
  if (!ReadPageFeatures(r, c, this)) return;
  ReadStructureOptions(r, c, to_file);
  // Follows the structure options because SuppressFonts= there changes the defaults of the
  // ForceFont keys read here.
  ReadFontsAndTail(r, c);
  ReadLocationOptions(r, c, to_file, file_name);
}
