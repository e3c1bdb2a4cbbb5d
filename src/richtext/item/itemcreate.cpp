// Whole items written under the item's field name: the empty rich-text body, the file-data body of a file
// resource (from a file or a buffer) and the alternate web editor ("$HTMLCode" and its head formula).
// Each replaces the items of its name (the new item first, the old ones removed afterwards); none saves
// the note.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/os/files.h"
#include "richtext/item/itemwrite.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"

namespace {

// Caps the whole built body, type word, headers and pad bytes included, while the next constant
// caps the file's own bytes alone.
constexpr std::uint32_t kItemBlock = 65406;
constexpr std::uint32_t kMaxFileResource = 64382;
// Even on purpose: only the last segment can have an odd byte count, so at most one segment needs
// a pad byte.
constexpr std::uint32_t kFileSegmentData = 10240;
// A signature whose high byte is zero is followed by a 32-bit length, one whose high byte is 0xFF
// by a 16-bit length. The U32 and U16 calls after the signatures below follow this and cannot be
// swapped.
constexpr std::uint16_t kSigFileHeader = 0x0061;
constexpr std::uint16_t kSigFileSegment = 0x0060;
constexpr std::uint16_t kFileHeaderSize = 24;   // stored size of the file header structure
constexpr std::uint16_t kFileSegmentSize = 18;  // stored size of the file segment structure
constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigScript = 0xFFDC;
constexpr std::uint16_t kSigEventLanguage = 0xFF5F;
constexpr std::uint16_t kEventRecordSize = 32;
constexpr std::uint16_t kScriptRecordSize = 18;
constexpr std::uint16_t kEventLanguageSize = 16;
constexpr std::uint16_t kEventOnLoad = 13;
constexpr std::uint16_t kEventOnSubmit = 16;
constexpr const char* kDefaultToolbarSet = "SerivaneDefault";

// The file-data body: type word, file header with the extension, one segment per 10,240 bytes.
std::vector<std::uint8_t> FileResourceBody(std::string_view extension, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> v;
  plat::ByteWriter w(&v);
  // The caller strips this word again, because the item type is passed to ReplaceNamedItem
  // separately; its two bytes still count in the size check there.
  w.U16(plat::nsf::TYPE_COMPOSITE);
  const auto ext = static_cast<std::uint16_t>(extension.size());
  // Rounds up, so the count agrees with the loop below: 25,000 bytes give 3 segments of 10,240,
  // 10,240 and 4,520. Empty data gives 0 segments and a body holding the file header alone.
  const std::uint32_t segments = (static_cast<std::uint32_t>(data.size()) + kFileSegmentData - 1) / kFileSegmentData;
  w.U16(kSigFileHeader);
  w.U32(kFileHeaderSize + ext + (ext & 1u));
  w.U16(ext);
  w.U32(static_cast<std::uint32_t>(data.size()));
  w.U32(segments);
  w.U32(0);
  w.U32(0);
  w.Text(extension);
  if (ext & 1) w.U8(0);
  for (std::size_t at = 0; at < data.size(); at += kFileSegmentData) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kFileSegmentData, data.size() - at));
    w.U16(kSigFileSegment);
    // The record length counts the data without its pad byte; of the two sizes that follow, the
    // first is the exact count and the second is rounded up to even.
    w.U32(kFileSegmentSize + n);
    w.U16(n);
    w.U16(static_cast<std::uint16_t>(n + (n & 1)));
    w.U32(0);
    w.U32(0);
    w.Bytes(data.subspan(at, n));
    if (n & 1) w.U8(0);
  }
  return v;
}

// Letters, digits, "_", "-" and "." only: the text goes into a formula string and a script.
bool PlainName(std::string_view text) {
  // An empty text passes, so a missing area name is accepted. Quotes and backslashes must stay out
  // because the text lands inside a single-quoted script string that itself sits in a
  // double-quoted formula string.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// Writes an event record followed by the script record that holds its text. The text is cut to an
// even length instead of padded, so a script of odd length loses its last character. Scripts
// passed here should therefore end in a newline: the 27 characters of the load script become 26
// and lose only that.
void AppendEvent(plat::ByteWriter& w, std::uint16_t event, std::string_view script) {
  const auto length = static_cast<std::uint32_t>(script.size() - (script.size() & 1));
  w.U16(kSigEvent);
  w.U16(kEventRecordSize);
  w.U32(0);
  w.U16(event);
  w.U16(4);  // action type: script
  w.U32(length);
  // The fields above take 16 bytes; the zeros fill the record up to its stored size of 32.
  w.Zeros(kEventRecordSize - 16);
  w.U16(kSigScript);
  w.U16(static_cast<std::uint16_t>(kScriptRecordSize + length));
  w.U16(kSigEvent);
  w.U16(static_cast<std::uint16_t>(length));
  w.U16(16000);
  w.Zeros(kScriptRecordSize - 10);
  // Line ends are stored as zero bytes, one for each character.
  for (char c : script.substr(0, length)) w.U8(c == '\n' || c == '\r' ? 0 : static_cast<std::uint8_t>(c));
}

// The formula that "$HTMLHeadTag" holds under the alternate editor: the three meta lines, then the editor's
// scripts while the document is being edited, else the stubs.
std::string AlternateEditorHeadFormula(std::string_view area, std::string_view toolbar_set) {
  const std::string join = " + br + ";
  // Must come first, since every later join refers to br.
  std::string f = "br := @NewLine;\n";
  f += "\"<META HTTP-EQUIV=\\\"CACHE-CONTROL\\\" CONTENT=\\\"NO-CACHE\\\">\"" + join;
  f += "\"<meta http-equiv=\\\"Content-Type\\\" content=\\\"text/html; charset=utf-8\\\">\"" + join;
  f += "\"<meta name=\\\"robots\\\" content=\\\"noindex, nofollow\\\">\"" + join;
  // The condition is evaluated by the formula, not here, so one stored item serves both reading
  // and editing.
  f += "@If(@IsDocBeingEdited;\n";
  f += "\"<script src=\\\"/Serivane/SVIntegration.nsf/ckeditor/ckeditor.js\\\"></script>\"" + join;
  f += "\"<script type=\\\"text/javascript\\\">function doLoadAlternateEditor() { var oCKeditor1 = new CKeditor( '";
  f += area;
  f += "' ) ; oCKeditor1.BasePath = '/Serivane/SVIntegration.nsf/ckeditor/' ; oCKeditor1.ToolbarSet = '";
  f += toolbar_set;
  f += "' ; oCKeditor1.Height = '500' ; oCKeditor1.Width = '100%' ; oCKeditor1.ReplaceTextarea() ; return } "
       "function doSubmit () { return true } function CKeditor_OnComplete( editorInstance ) { window.status = "
       "editorInstance.Description ; } var editmode = 'true' ; </script>\";\n";
  // The stubs carry the same two function names as the editing branch, because the events in
  // "$HTMLCode" call them in either mode.
  f += "\"<script type=\\\"text/javascript\\\">function doLoadAlternateEditor () { return true } "
       "function doSubmit () { return true }</script>\")";
  return f;
}

}  // namespace

// Builds three records in a fixed order: a paragraph definition, a reference to it, and a text
// record of 8 bytes, which is a header with no characters. The definition has to precede the
// reference that names it.
plat::STATUS NuvexRTItem::CreateBlankRichTextItem() {
  if (!note_handle || !FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  _CDPABDEFEXT pab{};
  pab.signature = kPabDefinitionSignature;
  pab.length = PABDEF_OFFSETS_LENGTH;
  pab.pab_id = 1;
  pab.left_margin = 1440;
  pab.first_line_left_margin = 1440;
  pab.tabs[0] = 720;
  pab.flags = 0x0100;
  pab.flags2 = 0x0494;
  pab.left_margin_offset = 1440;
  pab.first_line_offset = 1440;
  pab.right_margin_percent = 100;
  std::vector<std::uint8_t> v;
  plat::ByteWriter w(&v);
  w.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(&pab), PABDEF_OFFSETS_LENGTH));
  // The word 1 after the first two bytes must match pab_id above.
  w.Bytes(std::vector<std::uint8_t>{0x83, 4, 1, 0});
  std::uint8_t text[8] = {};
  if (state) std::memcpy(text, state->default_text_header, sizeof text);
  // Without a state the buffer is still zero, so the test fails and the item's default font fields
  // are used; a stored header with the right signature keeps its own font bytes.
  if (plat::LoadU16(text) != SIG_CD_TEXT) {
    text[4] = default_font_face;
    text[5] = default_font_attributes;
    text[6] = default_font_colour;
    text[7] = default_font_size;
  }
  plat::StoreU16(text, SIG_CD_TEXT);
  // Set in both cases, so a length kept in the stored header cannot claim characters that are not
  // written.
  plat::StoreU16(text + 2, 8);
  w.Bytes(std::span<const std::uint8_t>(text, sizeof text));
  return ReplaceNamedItem(note_handle, FieldName, 0, plat::nsf::TYPE_COMPOSITE, v);
}

plat::STATUS NuvexRTItem::CreateFileResourceRichTextItemFromBuffer(const char* extension, const void* data,
                                                                   std::uint32_t length) {
  // Null data is accepted with length 0.
  if (!note_handle || !FieldName || (!data && length)) return plat::ERR_BAD_ARGUMENT_SYS;
  if (length > kMaxFileResource) return plat::ERR_NO_MEMORY;
  const std::string_view ext = extension ? extension : "";
  const auto bytes = std::span(static_cast<const std::uint8_t*>(data), length);
  std::vector<std::uint8_t> body = FileResourceBody(ext, bytes);
  // With the largest data, 7 segments give 2 + 24 + 7 * 18 + 64,382 = 64,534 bytes, which leaves
  // 872 for the extension and its pad. This check is what stops a longer one.
  if (body.size() > kItemBlock) return plat::ERR_NO_MEMORY;
  // The body replaces the old one first; "$FileSize" follows it, so a refused body changes nothing.
  plat::STATUS status = ReplaceNamedItem(note_handle, FieldName, 0, plat::nsf::TYPE_COMPOSITE,
                                         std::span(body).subspan(2));
  if (status != plat::NOERROR) return status;
  // If this fails, the new body is already in place and the status is returned.
  return plat::nsf::ItemSetNumber(note_handle, "$FileSize", static_cast<double>(length));
}

plat::STATUS NuvexRTItem::CreateFileResourceRichTextItem(const char* extension, const char* path) {
  if (!path || !path[0]) return plat::ERR_UNKNOWN_DESIGN_KIND;
  std::vector<std::uint8_t> bytes;
  const plat::STATUS read = plat::os::ReadWholeFile(path, &bytes, kMaxFileResource);
  // Gives the same status as an oversized buffer; other read failures are reported like a missing
  // path.
  if (read == plat::ERR_FILE_TOO_LARGE) return plat::ERR_NO_MEMORY;
  if (read != plat::NOERROR) return plat::ERR_UNKNOWN_DESIGN_KIND;
  return CreateFileResourceRichTextItemFromBuffer(extension, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The first argument is ignored. Both names are checked before anything is written.
plat::STATUS NuvexRTItem::SetupAlternateEditor(const char*, const char* name, std::uint16_t name_length,
                                               const char* toolbar_set) {
  if (!note_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  // The name need not be terminated within name_length; an earlier zero byte ends it.
  const std::string_view area = name ? std::string_view(name, ::strnlen(name, name_length)) : std::string_view();
  const std::string_view toolbar = toolbar_set ? toolbar_set : kDefaultToolbarSet;
  if (!PlainName(area) || !PlainName(toolbar)) return plat::ERR_NOT_FOUND;
  std::vector<std::uint8_t> v;
  plat::ByteWriter w(&v);
  AppendEvent(w, kEventOnLoad, "doLoadAlternateEditor() ; \n");
  AppendEvent(w, kEventOnSubmit, "doSubmit() ; \n");
  // The language records come after both event and script pairs, one for each event.
  for (std::uint16_t event : {kEventOnLoad, kEventOnSubmit}) {
    w.U16(kSigEventLanguage);
    w.U16(kEventLanguageSize);
    w.U16(2);
    w.U16(event);
    w.U16(7);
    w.Zeros(kEventLanguageSize - 10);
  }
  plat::STATUS status = ReplaceNamedItem(note_handle, "$HTMLCode", 0, plat::nsf::TYPE_COMPOSITE, v);
  if (status != plat::NOERROR) return status;
  const std::string formula = AlternateEditorHeadFormula(area, toolbar);
  // SetFormulaItem takes a 16-bit length. At this point "$HTMLCode" has already been replaced.
  if (formula.size() > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  return SetFormulaItem("$HTMLHeadTag", formula.c_str(), static_cast<std::uint16_t>(formula.size()));
}
