// The field writer: the record group in the output, the name's registration on the note and the field's
// LotusScript module and JavaScript events.
#include "richtext/ops/fieldwriter.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/fieldrecord.h"
#include "richtext/records/fonts.h"

using fieldrec::Bytes;
using fieldrec::FieldParts;
using rtbuild::StartsNoCase;

namespace {

constexpr std::size_t kMaxFieldName = 63;
constexpr int kNameTries = 9999;
constexpr std::uint16_t kPlaceholderFlag = 0x0100;
constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigBlobPart = 0xFFDC;
// An even limit: the script is padded to an even length before it is split, so each part, the last
// one included, has an even size.
constexpr std::size_t kMaxBlobPart = 16000;
constexpr std::uint16_t kJavaScriptAction = 4;

// The script event words in the order of their event types 1 to 21.
constexpr const char* kEventWords[] = {"OnClick",  "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver",
                                       "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown", "OnKeyUp",
                                       "OnFocus",  "OnBlur",     "OnLoad",      "OnUnload",  "Header",
                                       "OnSubmit", "OnReset",    "OnChange",    "OnError",   "OnHelp",
                                       "OnSelect"};

bool InUse(std::uint32_t note, std::string_view name) { return plat::nsf::ItemIsPresent(note, name); }

// A name not in use: the name followed by 1, 2 ... (by _1, _2 ... when it ends in a digit), cut so that
// it stays within the name limit. False after the last try.
bool FreeName(std::uint32_t note, const std::string& name, std::string* out) {
  // Decided once, on the uncut name. The underscore keeps the counter apart from the name's own
  // digits: "Line2" becomes "Line2_1", not "Line21". The cast is needed because isdigit is
  // undefined for a negative char.
  const bool digit = !name.empty() && std::isdigit(static_cast<unsigned char>(name.back()));
  for (int i = 1; i <= kNameTries; ++i) {
    const std::string suffix = (digit ? "_" : "") + std::to_string(i);
    // The name gives up characters, never the suffix, so the counter always survives. A 63-letter
    // name at try 10 keeps its first 61 letters and gets "10", which is 63 again.
    const std::string candidate = name.substr(0, kMaxFieldName - std::min(kMaxFieldName, suffix.size())) + suffix;
    if (!InUse(note, candidate)) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

// The field's LotusScript module from its Entering and Exiting code (either may be null).
std::string ScriptModule(const char* entering, const char* exiting) {
  std::string m =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Entering(Source As Field)\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As FIELD\n"
      "  Set Source = Bind(Objectname_)\n";
  // The binding lines cover just the handlers that were given, so they match the subs appended
  // after "End Sub" below.
  if (entering) m += "  On Event Entering From Source Call Entering\n";
  if (exiting) m += "  On Event Exiting From Source Call Exiting\n";
  m += "End Sub";
  auto sub = [&m](const char* event, const char* code) {
    const std::string name(event);
    m += "\n'++LotusScript Development Environment:2:2:" + name + ":1:12\n";
    // Code that already holds its own "Sub Entering" or "Sub Exiting" is taken as it stands; bare
    // statements are put inside a sub of that name. Wrapping both kinds alike would nest one sub
    // in another.
    if (rtbuild::Contains(code, ("Sub " + name).c_str())) m += code;
    else m += "Sub " + name + "(Source As Field)\n" + code + "\nEnd Sub";
  };
  if (entering) sub("Entering", entering);
  if (exiting) sub("Exiting", exiting);
  return m;
}

// A JavaScript event: the event record and the script with its terminator in parts of at most 16,000
// bytes. 257 for a word that names no event.
plat::STATUS JavaScriptEvent(rtbuild::Sequence& seq, std::string_view text) {
  int type = 0;
  std::size_t word_length = 0;
  for (int i = 0; i < static_cast<int>(std::size(kEventWords)); ++i) {
    const std::string_view word = kEventWords[i];
    if (!StartsNoCase(text, word)) continue;
    // The word must end here, by the end of the text or a character that is not a letter.
    // "OnClick:x" matches type 1, while "OnClicked" does not and goes on through the table.
    if (text.size() == word.size() || !std::isalpha(static_cast<unsigned char>(text[word.size()]))) {
      type = i + 1;
      word_length = word.size();
      break;
    }
  }
  if (type == 0) return plat::ERR_BAD_ARGUMENT_SYS;
  // One separator after the word is skipped, whichever character it is. The min covers a text that
  // is the bare word: its size is less than word_length + 1, and substr would throw for a start
  // past the end.
  const std::string_view script = text.substr(std::min(text.size(), word_length + 1));
  std::string action(script);
  action.push_back('\0');
  rtbuild::Record event(kSigEvent, 32, rtbuild::Form::kWord);
  event.U16(8, static_cast<std::uint16_t>(type));
  event.U16(10, kJavaScriptAction);
  // The length counts the terminator but not the padding byte added below. For "OnClick:alert(1)"
  // the script has 8 characters, so 9 is stored here, and the single blob part then carries 10
  // bytes.
  event.U32(12, static_cast<std::uint32_t>(action.size()));
  seq.Write(event);
  if (action.size() & 1) action.push_back('\0');
  // The loop stops at the first failed write. The terminator makes the action at least one byte
  // long, so even an empty script yields one part.
  for (std::size_t at = 0; at < action.size() && seq.ok(); at += kMaxBlobPart) {
    const std::string_view part = std::string_view(action).substr(at, kMaxBlobPart);
    rtbuild::Record blob(kSigBlobPart, 18, rtbuild::Form::kWord);
    blob.U16(4, kSigEvent);
    blob.U16(6, static_cast<std::uint16_t>(part.size()));
    blob.Append(part);
    seq.Write(blob);
  }
  return seq.status();
}

// Writes a group record under the signature in its first word, padded with a zero byte to an even
// size. An empty record counts as nothing to write, so callers may pass an unset slot; any other
// record needs at least two bytes for the signature to be read.
bool Write(rtbuild::Sequence& seq, const Bytes& record) {
  if (record.empty()) return seq.ok();
  Bytes even = record;
  if (even.size() & 1) even.push_back(0);
  return seq.WriteRaw(even.data(), plat::LoadU16(record.data()), even.size());
}

}  // namespace

// Works on copies of the slots, so a new name or font reaches the output but not the chunk's
// buffers. The name is settled first, because the definition, the note's items and the script
// module's item name all use it. Then come the extension records, the definition, the events and
// the identity record. Write failures gather in the sequence and item failures in item_status, and
// they are weighed against each other at the end.
std::uint16_t UpdateFieldsItem(const char* name, const char* font, int wrap, const char* mode, AlterContext* context) {
  AlterContext* c = context;
  if (!c || !c->chunk || !c->chunk->state || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTChunk* chunk = c->chunk;
  Bytes group[kFieldRecordBuffers];
  for (int i = 0; i < kFieldRecordBuffers; ++i) group[i] = fieldrec::ReadSlot(chunk->state, i);
  Bytes& definition = group[fieldrec::kField];
  if (definition.empty() || plat::LoadU16(definition.data()) != fieldrec::kSigField) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string_view how = mode ? mode : "";
  // The context's note wins over the item's. With neither, the records are still written, but no
  // name is registered and no LotusScript module is stored.
  const std::uint32_t note = c->note_handle ? c->note_handle : c->item->note_handle;

  // The name: given or the definition's own; made unique unless it is a modification.
  FieldParts parts;
  // A definition that does not parse is no error here: it is written later with its bytes
  // unchanged.
  const bool parsed = FieldParts::Parse(definition, &parts);
  std::string field_name = name ? std::string(name) : (parsed ? parts.name : std::string());
  if (field_name.size() > kMaxFieldName) field_name.resize(kMaxFieldName);
  // A null mode reads as an empty string and so registers the name just as "Add" and "Copy" do.
  const bool register_name = how != "Modify" && note && !field_name.empty();
  bool list_it = false;
  if (register_name) {
    // A name is listed in "$Fields" when it is new to the note. A name in use under "Raw" keeps
    // its spelling and gets another placeholder item, but no second list entry.
    list_it = !InUse(note, field_name);
    if (!list_it && how != "Raw") {
      std::string fresh;
      if (!FreeName(note, field_name, &fresh)) return plat::PC_ARGUMENT;
      field_name = fresh;
      list_it = true;
    }
  }
  // Reassembled just when the name differs or a font was given; otherwise the record keeps its
  // original bytes. Assemble sets the lengths again, which a name of another size requires.
  if (parsed && (parts.name != field_name || font)) {
    parts.name = field_name;
    if (font) {
      // The base is the current text font. An empty font text, or one that fails to parse, leaves
      // that base unchanged, and it still replaces the definition's font.
      FONTID id = LoadFontId(c->item->state->current_text_header + 4);
      fontspec_info spec[2]{};
      fontmask_info mask[2]{};
      if (*font && ParseFontSpec(font, nullptr, c->item->FaceTable(), spec, mask) == plat::NOERROR)
        ApplyFontSpec(&id, nullptr, nullptr, spec[0], mask[0]);
      StoreFontId(parts.fixed.data() + 18, id);
    }
    definition = parts.Assemble();
  }

  rtbuild::Sequence seq(&c->out);
  // A native control record makes its own signature the one that the begin and end records name,
  // in place of the field's.
  const bool native = !group[fieldrec::kNative].empty() &&
                      plat::LoadU16(group[fieldrec::kNative].data()) == fieldrec::kSigNativeControl;
  const std::uint16_t wrapped = native ? fieldrec::kSigNativeControl : fieldrec::kSigField;
  if (wrap) seq.Begin(wrapped, 0);
  for (const auto& [slot, sig] : {std::pair{fieldrec::kNative, fieldrec::kSigNativeControl},
                                  {fieldrec::kExt2, fieldrec::kSigExtField2},
                                  {fieldrec::kExt, fieldrec::kSigExtField}}) {
    // Each slot must hold the signature expected of it; a record of another kind is passed over
    // without an error.
    if (!group[slot].empty() && plat::LoadU16(group[slot].data()) == sig) Write(seq, group[slot]);
  }

  // The note's items: "$Fields" and the placeholder that reserves the name.
  plat::STATUS item_status = plat::NOERROR;
  // Collects without stopping the work: a later failure replaces an earlier one, and a success
  // never clears it.
  auto keep = [&item_status](plat::STATUS s) {
    if (s != plat::NOERROR) item_status = s;
  };
  if (register_name && seq.ok()) {
    if (list_it) keep(plat::nsf::ItemAppendTextList(note, "$Fields", field_name, false));
    keep(plat::nsf::ItemAppend(note, kPlaceholderFlag, field_name, plat::nsf::TYPE_TEXT, {}));
  }
  Write(seq, definition);

  // Events from the chunk's event return strings.
  const char* entering = nullptr;
  const char* exiting = nullptr;
  for (const char* s : chunk->event_strings) {
    if (!s) continue;
    // The offsets are the prefix lengths, 21 and 20 characters. The pointers reach into the
    // chunk's own strings, and when several strings share a prefix the last one wins.
    if (StartsNoCase(s, "LotusScript:Entering:")) entering = s + 21;
    else if (StartsNoCase(s, "LotusScript:Exiting:")) exiting = s + 20;
  }
  if ((entering || exiting) && note && seq.ok()) {
    const std::string module = ScriptModule(entering, exiting);
    // The old items go first because the append below adds an item rather than replacing one.
    // Their statuses are not kept, as a new field has nothing to delete.
    plat::nsf::ItemDelete(note, "$" + field_name + "_O");
    plat::nsf::ItemDelete(note, "$$" + field_name);
    keep(plat::nsf::ItemAppend(note, plat::nsf::ITEM_SIGN, "$$" + field_name, plat::nsf::TYPE_TEXT,
                               std::span(reinterpret_cast<const std::uint8_t*>(module.data()), module.size())));
  }
  for (const char* s : chunk->event_strings) {
    if (s && StartsNoCase(s, "Javascript:") && seq.ok()) {
      // A sequence of its own keeps an unknown event word from failing the main one: that status
      // goes to item_status and the remaining records are still written. Other failures are passed
      // on to the main sequence.
      rtbuild::Sequence event_seq(&c->out);
      const plat::STATUS status = JavaScriptEvent(event_seq, std::string_view(s).substr(11));
      if (status == plat::ERR_BAD_ARGUMENT_SYS) keep(status);
      else if (status != plat::NOERROR) seq.Fail(status);
    }
  }
  const Bytes& id_name = group[fieldrec::kIdName];
  if (!id_name.empty() && plat::LoadU16(id_name.data()) == fieldrec::kSigIdName) Write(seq, id_name);
  if (wrap) {
    seq.End(wrapped, 0);
    seq.Text("", c->item->state->current_text_header);
  }
  // A failed write outranks a failed item call.
  return seq.ok() ? item_status : seq.status();
}
