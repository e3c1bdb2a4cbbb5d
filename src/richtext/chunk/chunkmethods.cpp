// The chunk's operation methods: thin wrappers that check their arguments, put the rest where the engine
// expects it (numbers, texts, the position flag, the session's current option string and slots), run one
// operation through the gate and answer what it left (see rtchunki.h).
#include <algorithm>
#include <cmath>
#include <cctype>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "platform/os/path.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/writer.h"
#include "richtext/ops/imagemapbuilder.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/chunk/insertsteps.h"
#include "htmlimport/frontends.h"
#include "platform/os/files.h"
#include "session/utilities.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// A hide formula compiled into the session's scratch buffer is pending for the records a call writes;
// when the call ends, nothing is pending and the buffer is free again.
struct PendingFormulaScope {
  LSXLsiSession* session;
  // Only the length is reset; the compiled bytes stay in the buffer. AppendTable and AppendLayer
  // create this scope before they set the flag to 1, so a later early return, such as one for a
  // formula that does not compile, clears the flag as well.
  ~PendingFormulaScope() {
    SetHideFormulaPending(0);
    session->scratch_length = 0;
  }
};

constexpr const char* kPoolTag = "rtchunki.cpp";
constexpr AlterOp kOpAnchor = 2351;
constexpr AlterOp kOpMakeLink = 2387;
constexpr AlterOp kOpPageBreak = 2409;
constexpr AlterOp kOpFileAttachment = 2812;
constexpr AlterOp kOpMakeSection = 2404;
constexpr AlterOp kOpGraphic = 2438;
constexpr std::uint16_t kPcArgument = 20017;
constexpr std::uint16_t kPcImportFailed = 20014;
constexpr std::uint16_t kPcTargetType = 20016;
constexpr long kMaxTableRows = 255;  // a table head counts its rows in a byte

// The session's current option string points at a pooled copy of the options for the life of the scope.
class OptionScope {
 public:
  // Null options are no failure: nothing is copied and the current option string keeps the value
  // it had. failed() is true only when a copy was tried and the pool gave none, and callers test
  // it before they run the operation, since a builder would otherwise run without the caller's
  // options.
  OptionScope(LSXLsiSession* session, const char* options) : session_(session) {
    if (!options || !session_ || !session_->globals) return;
    copy_ = PoolDuplicateText(session_, __LINE__, kPoolTag, options);
    failed_ = copy_ == nullptr;
    if (copy_) session_->globals->current_option_string = copy_;
  }
  // The session's pointer is cleared before the copy goes back to the pool, so it does not point
  // at released memory. It is set to null and not to its earlier value, even when this scope made
  // no copy. Scopes therefore do not nest: when an inner one ends, an outer one's options are gone
  // as well.
  ~OptionScope() {
    if (!session_ || !session_->globals) return;
    session_->globals->current_option_string = nullptr;
    if (copy_) PoolFree(session_, __LINE__, kPoolTag, copy_);
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;
  bool failed() const { return failed_; }

 private:
  LSXLsiSession* session_;
  char* copy_ = nullptr;
  bool failed_ = false;
};

// The position flag for one call; set back to 1 afterwards.
class PositionScope {
 public:
  // Any nonzero position is stored as 1, and the destructor writes 1 whatever the flag was before.
  // A scope inside another would thus end the outer one's 0 early. That is why AppendImportFile
  // and AppendHotspot, which their Insert forms call under a scope of 0, open no scope themselves.
  PositionScope(NuvexRTChunk* chunk, int position) : chunk_(chunk) { chunk_->position = position ? 1 : 0; }
  ~PositionScope() { chunk_->position = 1; }
  PositionScope(const PositionScope&) = delete;
  PositionScope& operator=(const PositionScope&) = delete;

 private:
  NuvexRTChunk* chunk_;
};

bool Empty(const char* text) { return !text || !*text; }

// The key is given with its equals sign, as in "HorizIcon=". Only the whole word yes counts, in
// upper or lower case; null options, a missing key and any other value all give false.
bool YesOption(const char* options, const char* key) {
  char value[kMessageBufferSize] = {};
  return options && GetPropertyValueN(options, key, std::span<char>(value)) && plat::EqualsNoCase(value, "yes");
}

// A caller's path as the host sees it (empty when the path is refused). The caller's texts are stored
// text (LMBCS); the host names its files in UTF-8.
std::string HostPathOf(const char* path) {
  // An empty string is the only sign of failure here, for a null path as for a refused one. The
  // callers test for it before they start the operation and answer ERR_NOT_FOUND.
  std::string host;
  if (!path || plat::os::HostPath(plat::charset::LmbcsToUtf8(path), &host) != plat::NOERROR) return "";
  return host;
}

// The byte length of a text measured in characters of the native set (the byte length when that fails).
std::uint16_t MeasuredLength(const char* text, std::uint16_t length) {
  // A length of 0 means up to the terminator, and that scan is capped: a text of 70,000 bytes is
  // taken as 65,535. A nonzero length is used as given, without looking for a terminator, so the
  // caller must really have that many bytes behind the pointer.
  const std::string_view view(text, length ? length : std::min<std::size_t>(std::strlen(text), 0xFFFF));
  const std::size_t n = plat::charset::MeasureLmbcsText(view);
  return static_cast<std::uint16_t>(n ? n : view.size());
}

}  // namespace

// ---- append and insert ----

std::uint16_t NuvexRTChunk::AppendAnchor(const char* name, std::uint16_t length) {
  // AlterRichText's outcome is read from last_notes_status, not from a return value. Clearing the
  // field first keeps an error of an earlier call from being answered as the result of this one;
  // the other operation methods follow the same pattern.
  last_notes_status = 0;
  PositionScope at(this, 1);
  AlterRichText(kOpAnchor, 0, length, 0, 0, name, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::InsertAnchor(const char* name, std::uint16_t length) {
  PositionScope at(this, 0);
  last_notes_status = 0;
  AlterRichText(kOpAnchor, 0, length, 0, 0, name, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendImportFile(const char* path, const char* options) {
  last_notes_status = 0;
  // The string must live until the import call has returned, because that call gets a bare pointer
  // into it.
  const std::string host = HostPathOf(path);
  if (host.empty()) return plat::ERR_NOT_FOUND;
  // This step has to come first: the import call takes paragraph_id_base as its first number, and
  // that argument is read only when the second statement runs. Reading the field earlier or
  // swapping the two calls would hand over the value from before the preparation.
  AlterRichText(ALTER_PREPARE_APPEND, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(ALTER_APPEND_IMPORT_FILE, session->globals->paragraph_id_base, 0, 0, 0, host.c_str(), options,
                nullptr, nullptr);
  // An import that failed lets the walk go on, but the method does not answer success.
  if (!last_notes_status && (last_program_code == kPcImportFailed || last_program_code == kImportUnreadableProgramCode ||
                             last_program_code == plat::ERR_TABLES_TOO_DEEP))
    return last_program_code;
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::InsertImportFile(const char* path, const char* options) {
  // AppendImportFile does not touch the position flag, so the 0 set here stays in force for both
  // of its operations and returns to 1 when this method ends.
  PositionScope at(this, 0);
  return AppendImportFile(path, options);
}

std::uint16_t NuvexRTChunk::AppendLink(const char* text, std::uint16_t a, const char* target, const char* t2,
                                       const char* t3, const char* t4, std::uint16_t b, const char* t5,
                                       std::uint16_t c, const char* t6, std::uint16_t d) {
  return AppendLinkInternal(text, a, target, t2, t3, t4, b, t5, c, t6, d, 1);
}

std::uint16_t NuvexRTChunk::InsertLink(const char* text, std::uint16_t a, const char* target, const char* t2,
                                       const char* t3, const char* t4, std::uint16_t b, const char* t5,
                                       std::uint16_t c, const char* t6, std::uint16_t d) {
  return AppendLinkInternal(text, a, target, t2, t3, t4, b, t5, c, t6, d, 0);
}

namespace {

// Lends the six link texts as event return strings 1 to 6 for one operation; the slots are released
// before and null afterwards. The chunk never frees the caller's texts.
class LentLinkTexts {
 public:
  // Slots are released by their numbers 1 to 6 and then filled at indexes 0 to 5, so the target
  // lands in slot 1 and t6 in slot 6. The release comes first, since overwriting a slot would lose
  // whatever string it still owned. The const_cast only fits the field's type; the strings stay
  // the caller's and must outlive this object.
  LentLinkTexts(NuvexRTChunk* chunk, const char* const (&texts)[6]) : chunk_(chunk) {
    for (std::uint16_t slot = 1; slot <= 6; ++slot) chunk_->CleanupEventRetString(slot);
    for (int i = 0; i < 6; ++i) chunk_->event_strings[i] = const_cast<char*>(texts[i]);
  }
  // The slots are set to null without a release. Leaving the borrowed pointers in place would let
  // the next CleanupEventRetString call work on memory that belongs to the caller.
  ~LentLinkTexts() {
    for (char*& slot : chunk_->event_strings) slot = nullptr;
  }
  LentLinkTexts(const LentLinkTexts&) = delete;
  LentLinkTexts& operator=(const LentLinkTexts&) = delete;

 private:
  NuvexRTChunk* chunk_;
};

}  // namespace

std::uint16_t NuvexRTChunk::AppendLinkInternal(const char* text, std::uint16_t a, const char* target, const char* t2,
                                               const char* t3, const char* t4, std::uint16_t b, const char* t5,
                                               std::uint16_t c, const char* t6, std::uint16_t d, int at) {
  // The plain texts travel as event strings while the visible text and the four numbers go through
  // AlterRichText, so the operation needs both set up before it runs. An empty target is refused
  // before the position, the option string or the slots are touched.
  last_notes_status = 0;
  if (Empty(target)) return plat::ERR_NOT_FOUND;
  PositionScope position_scope(this, at);
  // This method takes no option text, so the pointer is cleared to keep the operation from reading
  // one left by other work.
  session->globals->current_option_string = nullptr;
  // A colon anywhere in the target decides first and gives 4, with or without a visible text.
  // Without a colon the text decides: target "Page" with no text gives 1, and the same target with
  // the text "Go" gives 3.
  link_kind = std::strchr(target, ':') ? 4 : Empty(text) ? 1 : 3;
  const char* const texts[6] = {target, t2, t3, t4, t5, t6};
  LentLinkTexts lent(this, texts);
  AlterRichText(ALTER_APPEND_LINK, a, b, c, d, text, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::MakeLink(const char* target, const char* t2, const char* t3, const char* t4,
                                     std::uint16_t, const char* t5, std::uint16_t, const char* t6, std::uint16_t) {
  last_notes_status = 0;
  if (Empty(target)) return plat::ERR_NOT_FOUND;
  // The link is made on what the chunk selects, so there is no visible text to test and kind 1 of
  // AppendLinkInternal cannot occur. The three unnamed length parameters are accepted but not
  // used: the operation gets zeros for all four numbers.
  link_kind = std::strchr(target, ':') ? 4 : 3;
  const char* const texts[6] = {target, t2, t3, t4, t5, t6};
  LentLinkTexts lent(this, texts);
  AlterRichText(kOpMakeLink, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendNewLines(std::uint16_t count, int paragraph) {
  return AppendNewLinesInternal(count, paragraph, 1);
}
std::uint16_t NuvexRTChunk::InsertNewLines(std::uint16_t count, int paragraph) {
  return AppendNewLinesInternal(count, paragraph, 0);
}
std::uint16_t NuvexRTChunk::AppendNewLinesInternal(std::uint16_t count, int paragraph, int at) {
  last_notes_status = 0;
  PositionScope position_scope(this, at);
  AlterRichText(ALTER_APPEND_NEWLINES, count, static_cast<std::uint32_t>(paragraph), 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  return last_notes_status;
}

namespace {

// Form, page and subform bodies: the next paragraph id first, then the copy with this chunk as source.
std::uint16_t AppendDesignBody(NuvexRTChunk* chunk, AlterOp op, const char* name, int flags, int at) {
  // The status is cleared even for a refused name, so last_notes_status stays 0 then and only the
  // return value tells of the refusal. Only a null name is refused here; an empty one goes on to
  // the operation.
  chunk->last_notes_status = 0;
  if (!name) return plat::ERR_NOT_FOUND;  // a missing name runs nothing and is no success
  PositionScope position_scope(chunk, at);
  // The order matters as in AppendImportFile: paragraph_id_base is read for the second call after
  // this preparation has run. The position scope already covers both calls, so an insert prepares
  // and copies at the same place.
  chunk->AlterRichText(ALTER_PREPARE_APPEND, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk->AlterRichText(op, chunk->session->globals->paragraph_id_base, 0, 0, static_cast<std::uint32_t>(flags), name,
                       nullptr, nullptr, chunk);
  return chunk->last_notes_status;
}

}  // namespace

std::uint16_t NuvexRTChunk::AppendFormBody(const char* name, int at) {
  return AppendDesignBody(this, ALTER_APPEND_FORM_BODY, name, 0, at);
}
std::uint16_t NuvexRTChunk::InsertFormBody(const char* name) { return AppendFormBody(name, 0); }
std::uint16_t NuvexRTChunk::AppendPageBody(const char* name, int at) {
  return AppendDesignBody(this, ALTER_APPEND_PAGE_BODY, name, 0, at);
}
std::uint16_t NuvexRTChunk::InsertPageBody(const char* name) { return AppendPageBody(name, 0); }
std::uint16_t NuvexRTChunk::AppendSubformBody(const char* name, int flags, int at) {
  return AppendDesignBody(this, ALTER_APPEND_SUBFORM_BODY, name, flags, at);
}
std::uint16_t NuvexRTChunk::InsertSubformBody(const char* name) { return AppendSubformBody(name, 0, 0); }

std::uint16_t NuvexRTChunk::AppendPageBreak() { return AppendPageBreakInternal(1); }
std::uint16_t NuvexRTChunk::InsertPageBreak() { return AppendPageBreakInternal(0); }
std::uint16_t NuvexRTChunk::AppendPageBreakInternal(int at) {
  last_notes_status = 0;
  PositionScope position_scope(this, at);
  AlterRichText(kOpPageBreak, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendResource(const char* kind, const char* name, const char* database, std::uint16_t,
                                           int at) {
  last_notes_status = 0;
  // An empty kind counts as IMAGE, in any case of letters; every other kind is answered as not
  // found before anything runs. The unnamed number in the parameter list has no effect.
  if (!Empty(kind) && !plat::EqualsNoCase(kind, "IMAGE")) return plat::ERR_NOT_FOUND;
  PositionScope position_scope(this, at);
  AlterRichText(ALTER_APPEND_RESOURCE, 3, 19, 0, 0, name, database, nullptr, nullptr);
  return last_notes_status;
}
std::uint16_t NuvexRTChunk::InsertResource(const char* kind, const char* name, const char* database,
                                           std::uint16_t unused) {
  return AppendResource(kind, name, database, unused, 0);
}

std::uint16_t NuvexRTChunk::AppendTabs(std::uint16_t count, int at) {
  last_notes_status = 0;
  PositionScope position_scope(this, at);
  AlterRichText(ALTER_APPEND_TABS, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status;
}
std::uint16_t NuvexRTChunk::InsertTabs(std::uint16_t count) { return AppendTabs(count, 0); }

std::uint16_t NuvexRTChunk::AppendParagraph(const char* paragraph, const char* font, const char* hide_formula,
                                            std::uint16_t formula_length) {
  return AppendParagraphInternal(paragraph, font, hide_formula, formula_length, 1);
}
std::uint16_t NuvexRTChunk::InsertParagraph(const char* paragraph, const char* font, const char* hide_formula,
                                            std::uint16_t formula_length) {
  return AppendParagraphInternal(paragraph, font, hide_formula, formula_length, 0);
}
std::uint16_t NuvexRTChunk::AppendParagraphInternal(const char* paragraph, const char* font, const char* hide_formula,
                                                    std::uint16_t formula_length, int at) {
  last_notes_status = 0;
  PositionScope position_scope(this, at);
  // The length is cleared before the formula is looked at, so a paragraph without a hide formula
  // does not pick up bytes that an earlier call left in the scratch buffer.
  session->scratch_length = 0;
  if (hide_formula && formula_length > 0) {
    std::vector<std::uint8_t> compiled;
    // The formula ends at its terminator or at formula_length, whichever comes first, so a text
    // without a terminator is not read past its stated length.
    const std::string_view text(hide_formula, ::strnlen(hide_formula, formula_length));
    if (plat::FormulaCompileBytes(text, &compiled, nullptr) != plat::NOERROR || compiled.size() > kScratchSize) {
      // A formula that does not compile, or is too large for the scratch buffer, ends the call
      // before AlterRichText. No paragraph is written, which is better than one that shows text
      // meant to be hidden.
      last_notes_status = plat::ERR_BAD_ARGUMENT_SYS;
      session->scratch[0] = '\0';
      return last_notes_status;
    }
    std::memcpy(session->scratch, compiled.data(), compiled.size());
    session->scratch_length = static_cast<std::uint16_t>(compiled.size());
  }
  AlterRichText(ALTER_APPEND_PARAGRAPH, 0, 0, 0, 0, paragraph, font, nullptr, nullptr);
  session->scratch_length = 0;
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendText(const char* text, std::uint16_t length, const char* options) {
  return AppendTextInternal(text, length, options, 1);
}
std::uint16_t NuvexRTChunk::InsertText(const char* text, std::uint16_t length, const char* options) {
  return AppendTextInternal(text, length, options, 0);
}
std::uint16_t NuvexRTChunk::AppendTextInternal(const char* text, std::uint16_t length, const char* options, int at) {
  last_notes_status = 0;
  PositionScope position_scope(this, at);
  AlterRichText(ALTER_APPEND_TEXT, 0, length, 0, 0, text, options, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendFileAttachment(const char* path, const char* name, const char* options) {
  // HorizIcon=yes turns into icon 0 and everything else, missing options included, into 1. The
  // full option text still goes along, because the five-argument form also publishes it as the
  // current option string.
  return AppendFileAttachment(path, name, YesOption(options, "HorizIcon=") ? 0 : 1, options, 1);
}
std::uint16_t NuvexRTChunk::InsertFileAttachment(const char* path, const char* name, const char* options) {
  return AppendFileAttachment(path, name, YesOption(options, "HorizIcon=") ? 0 : 1, options, 0);
}
std::uint16_t NuvexRTChunk::AppendFileAttachment(const char* path, const char* name, int icon, const char* options,
                                                 int at) {
  // The path is checked first and the options are copied last, so a refused path costs no pool
  // memory. Both refusals come back only as the return value, with last_notes_status left at 0.
  // The host path serves as a test here; it is not what the operation gets.
  last_notes_status = 0;
  const std::string host = HostPathOf(path);
  if (host.empty()) return plat::ERR_NOT_FOUND;
  PositionScope position_scope(this, at);
  OptionScope scope(session, options);
  if (scope.failed()) return plat::ERR_NO_MEMORY;
  // The builder is given the caller's path: the attachment's name and the shown name come from it as stored
  // text, and the builder finds the file through the same host path.
  AlterRichText(kOpFileAttachment, static_cast<std::uint32_t>(icon), 0, 0, 0, path, name, nullptr, nullptr);
  return last_notes_status;
}

// ---- changes ----

std::uint16_t NuvexRTChunk::ChangeFont(const char* font, const char* options, int flag) {
  last_notes_status = 0;
  if (!font) return kPcArgument;
  AlterRichText(ALTER_CHANGE_FONT, static_cast<std::uint32_t>(flag), 0, 0, 0, font, options, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::ChangeParagraph(const char* style, const char* options, int flag) {
  last_notes_status = 0;
  if (!style) return kPcArgument;
  AlterRichText(ALTER_CHANGE_PARAGRAPH, static_cast<std::uint32_t>(flag), 0, 0, 0, style, options, nullptr, nullptr);
  return last_notes_status;
}

// A length of 0 is refused here, unlike in RemoveFields, where it means that the length is to be
// measured. The text is used up to its terminator or up to the length, whichever comes first.
std::uint16_t NuvexRTChunk::ChangeTable(const char* properties, std::uint16_t length) {
  last_notes_status = 0;
  if (!properties || length == 0) return kPcArgument;
  // The caller's text is cut for the operation in a copy of its own, never in place.
  const std::string cut(properties, ::strnlen(properties, length));
  AlterRichText(2413, 0, 0, 0, 0, cut.c_str(), nullptr, nullptr, nullptr);
  return last_notes_status;
}

// Turns scope words into bits by substring search, in upper case only. "EVERYTHING" gives 31,
// which is 1+2+4+8+16; "TEXT FORMULA" gives 1+4=5. An empty scope means plain text, 1, while a
// scope with no known word gives 0. ReplaceTextWithJSON uses the same bits.
std::uint32_t NuvexRTChunk::ScopeBits(const char* scope) {
  if (Empty(scope)) return 1;
  const std::string_view s = scope;
  std::uint32_t bits = s.find("EVERYTHING") != std::string_view::npos ? 31 : 0;
  if (s.find("NONTEXT") != std::string_view::npos) bits |= 2;
  if (s.find("FORMULA") != std::string_view::npos) bits |= 4;
  if (s.find("HIDEWHEN") != std::string_view::npos) bits |= 8;
  if (s.find("URL") != std::string_view::npos) bits |= 16;
  // "NONTEXT" contains "TEXT", so a find preceded by N does not count and the search goes on
  // behind it. "NONTEXT" alone therefore stays at 2, while "NONTEXT TEXT" reaches its second find,
  // preceded by a blank, and gives 3.
  for (std::size_t at = s.find("TEXT"); at != std::string_view::npos; at = s.find("TEXT", at + 1)) {
    if (at == 0 || s[at - 1] != 'N') {
      bits |= 1;
      break;
    }
  }
  return bits;
}

std::uint16_t NuvexRTChunk::ReplaceText(const char* find, std::uint16_t find_length, const char* replacement,
                                        std::uint16_t replacement_length, const char* scope) {
  last_notes_status = 0;
  if (!find || !replacement) return kPcArgument;
  // The replacement goes before the text to find, in the numbers as in the texts. The two lengths
  // must keep the same order as the two pointers, or each text would be measured by the other's
  // length.
  AlterRichText(ALTER_REPLACE_TEXT, replacement_length, find_length, ScopeBits(scope), 0, replacement, find, nullptr,
                nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::Highlight(int on) {
  last_notes_status = 0;
  AlterRichText(ALTER_HIGHLIGHT, static_cast<std::uint32_t>(on), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::HighlightText(const char* text, std::uint16_t length) {
  last_notes_status = 0;
  if (!text) return kPcArgument;
  // A caller may count the terminator in its length: "abc" with length 4 becomes 3 here. If that
  // leaves 0 and the text is empty, the measured length below is 0; a length of 0 with a text that
  // is not empty is measured up to its terminator instead.
  if (length > 0 && text[length - 1] == '\0') --length;
  const std::uint16_t measured = length || *text ? MeasuredLength(text, length) : 0;
  AlterRichText(ALTER_HIGHLIGHT_TEXT, 0, measured, 0, 0, nullptr, text, nullptr, nullptr);
  return last_notes_status;
}

namespace {

// The common body of the operations that need at most one number and one text. It leaves the
// position flag and the current option string alone, so a caller that needs either must set it
// around this call, as RunWithOptions does for the options.
std::uint16_t RunPlain(NuvexRTChunk* chunk, AlterOp op, std::uint32_t n1 = 0, const char* t1 = nullptr) {
  chunk->last_notes_status = 0;
  chunk->AlterRichText(op, n1, 0, 0, 0, t1, nullptr, nullptr, nullptr);
  return chunk->last_notes_status;
}

// Runs an operation whose builder reads the options as the current option string; 263 when they cannot
// be copied.
std::uint16_t RunWithOptions(NuvexRTChunk* chunk, AlterOp op, std::uint32_t n1, const char* t1, const char* t2,
                             const char* options) {
  chunk->last_notes_status = 0;
  OptionScope scope(chunk->session, options);
  if (scope.failed()) return plat::ERR_NO_MEMORY;
  chunk->AlterRichText(op, n1, 0, 0, 0, t1, t2, nullptr, nullptr);
  return chunk->last_notes_status;
}

// The range slots also carry results: Fixup and FixupGraphics answer record_range_first after
// their run. Without this reset, a range left by an earlier locate would be answered as their
// result when the operation writes nothing there.
void ClearLocatedSlots(LSXLsiSession* session) {
  session->globals->record_range_first = 0;
  session->globals->record_range_last = 0;
}

}  // namespace

std::uint16_t NuvexRTChunk::RemoveHotspots() { return RunPlain(this, 2389); }
std::uint16_t NuvexRTChunk::RemoveLinks(int excludeURLs) {
  return RunPlain(this, 2390, static_cast<std::uint32_t>(excludeURLs));
}
std::uint16_t NuvexRTChunk::RemoveSections() { return RunPlain(this, 2391); }
std::uint16_t NuvexRTChunk::RemoveFields(const char* names, std::uint16_t length) {
  // The operation gets the length as its number next to the names, so a length of 0 is replaced by
  // the measured one, capped at 65,535 to fit the 16-bit field. Null names go on as null with the
  // length as given.
  if (length == 0 && names) length = static_cast<std::uint16_t>(std::min<std::size_t>(std::strlen(names), 0xFFFF));
  return RunPlain(this, 2430, length, names);
}

// Runs two operations with the same four numbers. The status is cleared only before the first, and
// the answer is taken after the second. The result reads the other way round from the status
// methods: 1 is success and 0 is failure.
int NuvexRTChunk::MergeCells(std::uint16_t row, std::uint16_t column, std::uint16_t rows, std::uint16_t columns) {
  last_notes_status = 0;
  AlterRichText(35, row, column, rows, columns, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(ALTER_MERGE_CELLS, row, column, rows, columns, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status == 0 ? 1 : 0;
}

std::uint16_t NuvexRTChunk::SplitCells() { return RunPlain(this, 2406); }

void NuvexRTChunk::SetCellBorders(const char* top, const char* bottom, const char* left, const char* right) {
  char code[5] = {};
  // The letters go out in the order top, bottom, left, right, each side as the first character of
  // its text and an empty side as N. A top of "Single" with nothing else gives "SNNN". The fifth
  // byte of the array stays zero and ends the text.
  const char* sides[4] = {top, bottom, left, right};
  for (int i = 0; i < 4; ++i) code[i] = Empty(sides[i]) ? 'N' : sides[i][0];
  RunPlain(this, 2393, 0, code);
}

void NuvexRTChunk::SetCellColor(const char* colour) {
  std::uint16_t index = 0, flags = 0;
  PackedRGB rgb{};
  // A colour that does not parse ends the call silently: the method returns nothing, and neither
  // the session's colour slots nor last_notes_status change.
  if (!colour || ParseColor(colour, &index, &rgb, &flags) != plat::NOERROR) return;
  session->globals->colour_index = index;
  // The RGB value goes through the session because the operation is only given the index and the
  // text. The two types are separate, so the copy is bounded by the smaller of their sizes.
  std::memcpy(&session->globals->colour_rgb, &rgb, std::min(sizeof rgb, sizeof session->globals->colour_rgb));
  RunPlain(this, 2394, index, colour);
}

namespace {

// The answer is a pointer into the session's scratch buffer, not a copy. The caller must not free
// it, and must copy the text before the next call that uses the buffer. Because the buffer is
// emptied first, an operation that writes nothing yields an empty string and not the result of an
// earlier call.
const char* ClearedScratchRun(NuvexRTChunk* chunk, AlterOp op, std::uint32_t n1, std::uint32_t n2, const char* t1,
                              const char* t2, const char* definition) {
  LSXLsiSession* s = chunk->session;
  chunk->last_program_code = 0;
  s->scratch[0] = '\0';
  s->scratch_length = 0;
  chunk->last_notes_status = 0;
  chunk->AlterRichText(op, n1, n2, 0, 0, t1, t2, definition, nullptr);
  return s->scratch;
}

// The result counts from 1 so that 0 is free to mean a null or unknown name: "class", at index 2,
// gives 3. GetHTMLValue and SetHTMLValue rely on this and run nothing for 0.
std::uint32_t HtmlValueKind(const char* name) {
  static constexpr const char* kNames[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  for (std::uint32_t i = 0; name && i < 6; ++i)
    if (plat::EqualsNoCase(name, kNames[i])) return i + 1;
  return 0;
}

std::uint32_t HtmlElement(const char* element) {
  if (element && plat::EqualsNoCase(element, "Table")) return 1;
  if (element && plat::EqualsNoCase(element, "Cell")) return 2;
  return 0;
}

}  // namespace

const char* NuvexRTChunk::GetCellBorder(const char* side) {
  std::uint32_t n = 0;
  // Only the first letter counts, so "Left" and "l" both give 1. The cast to unsigned char is
  // needed because toupper is undefined for negative values other than EOF. An unknown or missing
  // side still runs the operation, with 0. The numbers follow left, right, top, bottom, which is
  // not the order SetCellBorders uses.
  switch (side && *side ? std::toupper(static_cast<unsigned char>(*side)) : 0) {
    case 'L': n = 1; break;
    case 'R': n = 2; break;
    case 'T': n = 3; break;
    case 'B': n = 4; break;
    default: break;
  }
  return ClearedScratchRun(this, 2407, n, 0, nullptr, nullptr, nullptr);
}

const char* NuvexRTChunk::GetHTMLValue(const char* name, const char* element) {
  const std::uint32_t kind = HtmlValueKind(name);
  // An unknown name is answered with an empty string, not with null, so callers can read the
  // result without a test. The scratch buffer has to be emptied by hand on this path because
  // ClearedScratchRun is not reached.
  if (!kind) {
    last_program_code = 0;
    session->scratch[0] = '\0';
    session->scratch_length = 0;
    return session->scratch;
  }
  return ClearedScratchRun(this, 2421, kind, HtmlElement(element), name, nullptr, nullptr);
}

void NuvexRTChunk::SetHTMLValue(const char* name, const char* value, const char* element) {
  const std::uint32_t kind = HtmlValueKind(name);
  // The buffer and the program code are cleared before the name is judged, so an unknown name
  // leaves them empty as well, but last_notes_status then keeps its old value. A null value is
  // handed on as an empty text.
  last_program_code = 0;
  session->scratch[0] = '\0';
  session->scratch_length = 0;
  if (!kind) return;
  last_notes_status = 0;
  AlterRichText(2422, kind, HtmlElement(element), 0, 0, name, value ? value : "", nullptr, nullptr);
}

const char* NuvexRTChunk::GetTableProperties(std::uint16_t index, int flag, const char* definition) {
  session->message_buffer[0] = '\0';
  session->work_buffer1[0] = '\0';
  session->work_buffer2[0] = '\0';
  session->scratch[0] = '\0';
  session->scratch_length = 0;
  last_notes_status = 0;
  AlterRichText(2414, index, static_cast<std::uint32_t>(flag), 0, 0, nullptr, nullptr, definition, nullptr);
  return session->scratch;
}

const char* NuvexRTChunk::GetTableProperties(const char* list_name) {
  // The list name is turned into its index among the table properties, and the three-argument form
  // does the work with flag 0 and no definition of its own.
  return GetTableProperties(static_cast<std::uint16_t>(TargetSubPropertyIndex(kTargetTable, list_name)), 0, nullptr);
}

const char* NuvexRTChunk::GetTargetProperties(const char* type, const char* property) {
  session->message_buffer[0] = '\0';
  session->scratch[0] = '\0';
  session->scratch_length = 0;
  last_notes_status = 0;
  const std::uint16_t type_index = FindTargetTypePrefix(type);
  const int sub = TargetSubPropertyIndex(type_index, property);
  AlterRichText(2436, static_cast<std::uint32_t>(sub), type_index, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Without a property name the whole Key='Value' text is the answer. With one, the steps below
  // replace the buffer's content by that single value.
  if (Empty(property)) return session->scratch;
  // Only the value of "property=" in the Key='Value' text.
  const std::string key = std::string(property) + "=";
  // The copy is needed because the extracted value is written back into the same scratch buffer
  // the text was read from. A property that is not in the text gives an empty string, and
  // scratch_length is set again to match the shorter content.
  const std::string all(session->scratch);
  char value[kMessageBufferSize] = {};
  if (!GetPropertyValueN(all.c_str(), key.c_str(), std::span<char>(value))) value[0] = '\0';
  std::snprintf(session->scratch, kScratchSize, "%s", value);
  session->scratch_length = static_cast<std::uint16_t>(std::strlen(session->scratch));
  return session->scratch;
}

const char* NuvexRTChunk::GetEncodedValue(std::uint16_t size, std::uint16_t flag, std::uint16_t kind) {
  // A size of 0 asks for 4096; any other size is cut to one less than the scratch buffer. Sizes
  // from 1 to 127 are refused with null before any session state changes. Of the other arguments,
  // a flag other than 1 and a kind other than 1 or 2 are passed as 0.
  std::uint32_t n = size == 0 ? 4096 : std::min<std::uint32_t>(size, kScratchSize - 1);
  if (n < 128) return nullptr;
  last_program_code = 0;
  session->scratch[0] = '\0';
  session->scratch_length = 0;
  last_notes_status = 0;
  AlterRichText(2825, n, flag == 1 ? 1 : 0, kind == 1 || kind == 2 ? kind : 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->scratch[0] ? session->scratch : nullptr;
}

std::uint32_t NuvexRTChunk::GetTextValue(const char* definition, char* buffer, std::uint32_t size, int flag,
                                         const char* options) {
  session->message_buffer[0] = '\0';
  session->scratch[0] = '\0';
  session->scratch_length = 0;
  last_notes_status = 0;
  AlterRichText(9, 2332, static_cast<std::uint32_t>(flag), 0, 0, options, nullptr, definition, nullptr);
  // The operation has already run by now, so a call without a buffer still leaves the text in the
  // session's scratch buffer and only answers 0.
  if (!buffer || size == 0) return 0;
  // The recorded length is preferred, since it also covers a text that holds zero bytes; when it
  // is 0, the text is measured up to its terminator within the buffer. With 25 bytes available and
  // a size of 10, n becomes 9 and the terminator goes to buffer[9]. The answer does not count the
  // terminator.
  const std::size_t available = session->scratch_length ? session->scratch_length : ::strnlen(session->scratch, kScratchSize);
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>({available, size - 1u, kScratchSize - 1u}));
  std::memcpy(buffer, session->scratch, n);
  buffer[n] = '\0';
  return n;
}

std::uint16_t NuvexRTChunk::SetTextValue(const char* definition, const char* text, std::uint16_t length,
                                         const char* options) {
  last_notes_status = 0;
  // The definition is required, since it tells which element gets the text. A null text is no
  // error: it is written as an empty one with length 0, and a length of 0 with a text that is not
  // empty is measured to its terminator.
  if (Empty(definition)) return kPcArgument;
  const char* value = text ? text : "";
  const std::uint16_t measured = *value ? MeasuredLength(value, length) : 0;
  AlterRichText(ALTER_SET_TEXT, 2332, measured, 0, 0, value, options, definition, nullptr);
  return last_notes_status;
}

int NuvexRTChunk::FontInUse(const char* font) {
  if (!font) return 0;
  // The answer comes back through the message buffer. Writing "0" first makes an operation that
  // finds nothing, or fails, read as not in use, and keeps an old message from being taken for the
  // answer.
  std::snprintf(session->message_buffer, kMessageBufferSize, "0");
  RunPlain(this, ALTER_FONT_IN_USE, 0, font);
  return std::strcmp(session->message_buffer, "1") == 0 ? 1 : 0;
}

void NuvexRTChunk::ExpandPabDefs(const char* options) { RunPlain(this, 69, 0, options); }

namespace {

// Loads the item's records only when no body is held, so a body that is still there is not
// replaced. A null item or one without state is passed over.
void ReloadIfNeeded(NuvexRTItem* item) {
  if (item && item->state && !item->state->loaded_body)
    item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
}

}  // namespace

void NuvexRTChunk::ConvertBitmaps(const char* flags) {
  const std::string_view f = flags ? flags : "";
  // The letters are tested in upper case and S runs before B; "SB" does both, with a reload after
  // each so that the second operation finds a body. S also needs an item with an open note that
  // holds a $FILE item. Flags without either letter do nothing.
  if (f.find('S') != std::string_view::npos && item && item->note_handle &&
      plat::nsf::ItemIsPresent(item->note_handle, "$FILE")) {
    RunPlain(this, 68, 2367, "inline");
    ReloadIfNeeded(item);
  }
  if (f.find('B') != std::string_view::npos) {
    RunPlain(this, 2807, 0, flags);
    ReloadIfNeeded(item);
  }
}

const char* NuvexRTChunk::ExportGraphic(const char* file, const char* options) {
  last_notes_status = 0;
  if (!file) {
    // Null alone carries no reason, so the code is left in last_notes_status for the caller to
    // read.
    last_notes_status = plat::ERR_NOT_FOUND;
    return nullptr;
  }
  RunPlain(this, 68, 2367, "inline");
  ConvertBitmaps("");
  // The preparatory operation above may leave a status of its own. It is dropped here, so that
  // null is answered only when the export itself fails. On success the answer points into the
  // session's message buffer and lasts until that buffer is written again.
  last_notes_status = 0;
  AlterRichText(2367, 0, 0, 0, 0, file, options, nullptr, nullptr);
  return last_notes_status == 0 ? session->message_buffer : nullptr;
}

std::uint16_t NuvexRTChunk::ExtractOLEFile(const char* name, const char* file) {
  last_notes_status = 0;
  if (!name) return plat::ERR_NOT_FOUND;
  AlterRichText(2826, 0, 0, 0, 0, name, file, nullptr, nullptr);
  return last_notes_status;
}

// Kind 10 goes to an operation of its own and outside the writer fixup scope. Kind 13 asked for
// directly runs nothing and answers 0; it is reached only as the second pass of kind 11. Every
// other kind runs once with the kind as its number. The answer is the low 16 bits of the slot
// cleared at the start.
std::uint16_t NuvexRTChunk::Fixup(std::uint16_t kind, const char* options) {
  ClearLocatedSlots(session);
  if (kind == 10) {
    RunPlain(this, 2362, 2828, options);
  } else if (kind != 13) {
    ScopedWriterFixup fixup(1);
    RunPlain(this, 2828, kind, options);
    if (kind == 11 && GetPropertyYesNo(options, "EliminateCheckmarkList=", session->work_buffer1, 0) && item) {
      // The first pass is committed before the second begins. Both passes run inside the same
      // writer fixup scope, which ends with this branch.
      item->Commit();
      RunPlain(this, 2828, 13, options);
    }
  }
  return static_cast<std::uint16_t>(session->globals->record_range_first);
}

std::uint16_t NuvexRTChunk::FixupGraphics(std::uint16_t flags, const char* options) {
  ClearLocatedSlots(session);
  ScopedWriterFixup fixup(1);
  RunPlain(this, ALTER_FIXUP_GRAPHICS, flags, options);
  return static_cast<std::uint16_t>(session->globals->record_range_first);
}

std::uint16_t NuvexRTChunk::VerifyGraphics(std::uint16_t flags) {
  session->globals->record_range_first = 0;
  ScopedWriterFixup fixup(1);
  RunPlain(this, ALTER_VERIFY_GRAPHICS, flags);
  return static_cast<std::uint16_t>(session->globals->record_range_first);
}

std::uint32_t NuvexRTChunk::GetRichTextStat(std::uint16_t kind) {
  session->globals->record_range_first = 0;
  RunPlain(this, 77, kind);
  // The full 32-bit value is answered here, whereas Fixup, FixupGraphics and VerifyGraphics cut
  // the same slot to 16 bits.
  return session->globals->record_range_first;
}

std::uint16_t NuvexRTChunk::RefreshAttachmentIcon(int flag, const char* options) {
  return RunWithOptions(this, 2814, static_cast<std::uint32_t>(flag), nullptr, nullptr, options);
}

std::uint16_t NuvexRTChunk::ResetGraphicDimensions(int flag, const char* options) {
  return RunWithOptions(this, 2827, static_cast<std::uint32_t>(flag), nullptr, nullptr, options);
}

std::uint16_t NuvexRTChunk::SwitchRTFieldsToHTMLEditor(int flag, const char* options, char* out) {
  const std::uint16_t status = RunWithOptions(this, 71, static_cast<std::uint32_t>(flag), nullptr, nullptr, options);
  // The message is copied whatever the status is. No size comes with `out`, so the caller must
  // provide kMessageBufferSize bytes.
  if (out) std::memcpy(out, session->message_buffer, ::strnlen(session->message_buffer, kMessageBufferSize - 1) + 1);
  return status;
}

std::uint16_t NuvexRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* field_name) {
  if (Empty(field_name)) return plat::ERR_NOT_FOUND;
  return RunPlain(this, 72, static_cast<std::uint32_t>(std::min<std::size_t>(std::strlen(field_name), 0xFFFF)),
                  field_name);
}

std::uint16_t NuvexRTChunk::RenameAttachment(const char* name, const char* options) {
  return RenameAttachment(name, YesOption(options, "HorizIcon=") ? 0 : 1, options);
}

std::uint16_t NuvexRTChunk::RenameAttachment(const char* name, int icon, const char* options) {
  return RunWithOptions(this, 2815, static_cast<std::uint32_t>(icon), nullptr, name, options);
}

std::uint16_t NuvexRTChunk::AddImageToZip(zipstorage* zip, const char* name) {
  if (!zip || !name) return plat::ERR_NOT_FOUND;
  last_notes_status = 0;
  // The zip pointer travels in a text parameter only because the engine's call has no other place
  // for it. It is not text: nothing on the way may measure, print or duplicate it as a string.
  AlterRichText(73, 73, 0, 0, 0, name, reinterpret_cast<const char*>(zip), nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AddAttachmentsToZip(zipstorage* zip, const char* name) {
  if (!zip || !name) return plat::ERR_NOT_FOUND;
  last_notes_status = 0;
  AlterRichText(76, 76, 0, 0, 0, name, reinterpret_cast<const char*>(zip), nullptr, nullptr);
  return last_notes_status;
}

// The parameter is unnamed and has no effect. What comes back is the status of the run and not the
// digest; GetRichTextMD5 works the same way.
std::uint16_t NuvexRTChunk::GetTextMD5(const char*) { return RunPlain(this, ALTER_MD5_TEXT, 2650); }
std::uint16_t NuvexRTChunk::GetRichTextMD5(const char*) { return RunPlain(this, ALTER_MD5_RICHTEXT, 2651); }

// ---- tables ----

namespace {

constexpr int kTableTexts = 20;
// The longest attribute ApplyColumnWidth can append is the percent form with the ten digits of
// 2147483647: 36 characters. This room therefore leaves a margin, and it must grow if that format
// does. AppendTable adds one more byte for the terminator.
constexpr std::size_t kWidthAttributeRoom = 61;  // room for the CellHTMLOther= width attribute

// The session's per-column texts (column properties of a new table, cell texts of a new row) belong
// to the method for the length of its call: emptied on entry, released on every way out.
class CellTextCopies {
 public:
  explicit CellTextCopies(LSXLsiSession* session) : session_(session) { Release(); }
  ~CellTextCopies() { Release(); }
  CellTextCopies(const CellTextCopies&) = delete;
  CellTextCopies& operator=(const CellTextCopies&) = delete;

 private:
  // Each pointer is set to null after its release, so that running on entry and again on exit does
  // not free a text twice. Texts put into the slots between the two runs are freed by the second.
  void Release() {
    for (char*& text : session_->globals->cell_options) {
      if (text) PoolFree(session_, __LINE__, kPoolTag, text);
      text = nullptr;
    }
  }
  LSXLsiSession* session_;
};

enum class WidthUnit { kInches, kPixels, kPercent };

// Only the value's side is lowered, so the searched words must be written in lower case. "120PX"
// gives pixels and "50%" gives percent; "2" or "2in" names neither and falls back to the caller's
// default unit. Pixels win when both occur.
WidthUnit UnitOf(const char* value, WidthUnit otherwise) {
  const std::string_view v(value);
  auto has = [&](std::string_view needle) {
    return std::search(v.begin(), v.end(), needle.begin(), needle.end(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != v.end();
  };
  if (has("px")) return WidthUnit::kPixels;
  if (has("%")) return WidthUnit::kPercent;
  return otherwise;
}

// The column text's Width=: its width in twips and whether it is fixed (given as 0 or below); the HTML
// width attribute of a pixel or percent width is appended to the pooled copy (which has room for it).
// A width that is no finite number (nan, inf) is refused: false, nothing set. `given` tells whether the
// text held a width.
bool ApplyColumnWidth(char* copy, std::size_t size, WidthUnit default_unit, double multiplier,
                      std::uint16_t table_width, std::uint16_t* width, std::uint16_t* fixed, bool* given_width) {
  char value[kMessageBufferSize] = {};
  // A column text without a width is accepted and leaves the width, the fixed mark and given_width
  // as they are, so AppendTable's defaults stand.
  if (!GetPropertyValueN(copy, "Width=", std::span<char>(value))) return true;
  *given_width = true;
  // strtod stops at the unit, so "120px" reads as 120. The sign is only a mark for a fixed column:
  // with 96 pixels to the inch, "-120px" becomes 120 / 96 * 1440 = 1800 twips and fixed 1. In a
  // table 8640 wide, "50%" becomes 4320 and fixed 0.
  const double given = std::strtod(value, nullptr);
  if (!std::isfinite(given)) return false;
  const double amount = given > 0 ? given : -given;
  // The whole number written into the HTML attribute, kept inside the range of its format.
  const long whole = static_cast<long>(std::min(amount, 2147483647.0));
  double twips = amount * 1440.0;
  // The attribute is written at the end of the copied text, over its terminator, and snprintf
  // stays within what is left of the allocation. A width in inches appends nothing and only sets
  // the twips, so "2" gives 2880.
  const std::size_t used = std::strlen(copy);
  switch (UnitOf(value, default_unit)) {
    case WidthUnit::kPixels:
      std::snprintf(copy + used, size - used, " CellHTMLOther=\"width='%ld'\"", whole);
      twips = amount / multiplier * 1440.0;
      break;
    case WidthUnit::kPercent:
      std::snprintf(copy + used, size - used, " CellHTMLOther=\"width='%ld%%'\"", whole);
      twips = table_width * amount / 100.0;
      break;
    case WidthUnit::kInches: break;
  }
  *width = static_cast<std::uint16_t>(std::clamp(twips, 0.0, 65535.0));
  *fixed = given > 0 ? 0 : 1;
  return true;
}

// Cell edges are 16-bit twips counted from the table's left margin (TableMarginLeft=, else an inch).
// A column without a width of its own is as wide as the table; when the columns would then run past
// the last edge, those columns share the room the given widths leave, so that none of them ends up
// without width.
void ShareDefaultWidths(const char* options, std::uint16_t columns, std::uint16_t table_width,
                        const bool* given, std::uint16_t* widths) {
  // With the default margin of 1440 and ten columns of 8640 without widths, the room is 65535 -
  // 1440 = 64095. The columns would need 86400, so each gets 64095 / 10 = 6409. Seven such columns
  // need 60480, which fits, and keep their full width.
  std::uint32_t margin = 1440;
  char value[kMessageBufferSize] = {};
  if (options && GetPropertyValueN(options, "TableMarginLeft=", std::span<char>(value))) {
    const double inches = std::strtod(value, nullptr);
    // A margin that is no finite number counts as 0, since converting it to an integer would be
    // undefined. Negative and very large margins are clamped to the 16-bit range.
    margin = std::isfinite(inches) ? static_cast<std::uint32_t>(std::clamp(inches * 1440.0, 0.0, 65535.0)) : 0;
  }
  std::uint32_t used = margin;
  std::uint32_t defaults = 0;
  for (int c = 0; c < columns; ++c) {
    if (given[c]) used += widths[c];
    else ++defaults;
  }
  // Nothing is shared when every column has its own width, or when the given widths and the margin
  // already reach the last edge. The second test also keeps the subtraction below from wrapping
  // around.
  if (defaults == 0 || used >= 0xFFFF) return;
  const std::uint32_t room = 0xFFFF - used;
  if (defaults * std::uint32_t{table_width} <= room) return;
  // The room is at most 65,535, so the quotient fits 16 bits. Columns with a width of their own
  // are left alone; only the others are cut to this share.
  const auto share = static_cast<std::uint16_t>(room / defaults);
  for (int c = 0; c < columns; ++c)
    if (!given[c]) widths[c] = share;
}

}  // namespace

std::uint16_t NuvexRTChunk::AppendTable(std::uint16_t rows, std::uint16_t columns, const char* options,
                                        const char* const* texts) {
  char fit[8] = {};
  const int on = options && GetPropertyValueN(options, "TableWidth=", std::span<char>(fit)) &&
                 ::strncasecmp(fit, "FIT", 3) == 0;
  return AppendTable(rows, columns, on, options, texts, 1);
}
std::uint16_t NuvexRTChunk::InsertTable(std::uint16_t rows, std::uint16_t columns, const char* options,
                                        const char* const* texts) {
  char fit[8] = {};
  const int on = options && GetPropertyValueN(options, "TableWidth=", std::span<char>(fit)) &&
                 ::strncasecmp(fit, "FIT", 3) == 0;
  return AppendTable(rows, columns, on, options, texts, 0);
}

std::uint16_t NuvexRTChunk::AppendTable(std::uint16_t rows, std::uint16_t columns, int fit, const char* options,
                                        const char* const* texts, int at) {
  // Both limits are tested before any session state changes. The column limit guards the fixed
  // per-column arrays that are filled below, and a zero in either direction is refused as well.
  if (rows == 0 || rows > kMaxTableRows || columns == 0 || columns > kTableColumnSlots) return kPcArgument;
  if (!session || !session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  PositionScope position_scope(this, at);
  globalvariables_info* g = session->globals;

  SetTableFitToWindow(fit ? 1 : 0);
  // A flag left set by other work would hide this table's records with whatever the scratch buffer
  // holds, so it is cleared before the options are read.
  SetHideFormulaPending(0);
  char value[kMessageBufferSize] = {};
  double multiplier = 96;
  if (options && GetPropertyValueN(options, "PixelMultiplier=", std::span<char>(value))) {
    // Only 1 to 999 replaces the default of 96 pixels to the inch. Text that is no number reads as
    // 0 and falls outside, so the later division by the multiplier cannot meet a zero.
    const long m = std::strtol(value, nullptr, 10);
    if (m >= 1 && m <= 999) multiplier = static_cast<double>(m);
  }
  WidthUnit default_unit = WidthUnit::kInches;
  value[0] = '\0';
  if (options && GetPropertyValueN(options, "DefaultWidthUnit=", std::span<char>(value)))
    default_unit = UnitOf(value, WidthUnit::kInches);
  // Without an item the width falls back to 8640 twips, six inches at 1440 to the inch.
  const std::uint16_t table_width = item ? item->DefaultTableWidth : 8640;
  g->table_width[0] = table_width;

  // These two scopes are set up before the first text is copied. Each return below, whether for
  // memory, a refused width or a bad formula, thereby frees the copies and clears the pending
  // formula.
  CellTextCopies copies(session);
  PendingFormulaScope pending{session};
  for (int i = 0; i < kTableColumnSlots; ++i) {
    g->column_width[0][i] = i <= columns ? table_width : 0;
    g->column_fixed[0][i] = 0;
  }
  bool given_width[kTableColumnSlots] = {};
  // When the array is given, all twenty entries are read whatever the number of columns, so the
  // caller must supply twenty pointers, with null or an empty text for unused ones.
  for (int i = 0; i < kTableTexts && texts; ++i) {
    const char* text = texts[i];
    if (Empty(text)) continue;
    const std::size_t length = std::strlen(text);
    const std::size_t size = std::max<std::size_t>(MeasuredLength(text, 0), length) + kWidthAttributeRoom + 1;
    auto* copy = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kPoolTag, static_cast<std::uint32_t>(size), 1));
    if (!copy) return last_notes_status = plat::ERR_NO_MEMORY;
    std::memcpy(copy, text, length);
    // The copy is stored in its slot before the width is read, so that a refused width, which
    // returns at once, still has it freed by the scope above.
    g->cell_options[i] = copy;
    if (!ApplyColumnWidth(copy, size, default_unit, multiplier, table_width, &g->column_width[0][i],
                          &g->column_fixed[0][i], &given_width[i]))
      return last_program_code = kPcArgument;
  }
  // Sharing must wait until the loop has ended, because it needs to know for every column whether
  // a width was given and what the given ones add up to.
  ShareDefaultWidths(options, columns, table_width, given_width, g->column_width[0]);

  session->scratch_length = 0;
  session->scratch[0] = '\0';
  last_notes_status = 0;
  value[0] = '\0';
  if (options && GetPropertyValueN(options, "HideFormula=", std::span<char>(value)) && *value) {
    std::vector<std::uint8_t> compiled;
    if (plat::FormulaCompileBytes(value, &compiled, nullptr) != plat::NOERROR || compiled.size() > kScratchSize) {
      last_program_code = kPcArgument;
      // The nonzero status is what keeps the table from being built: the call at the end runs only
      // while the status is 0. The flag is set to 1 only on the other branch, after the compiled
      // bytes and their length are in place.
      last_notes_status = 257;
      session->scratch[0] = '\0';
    } else {
      std::memcpy(session->scratch, compiled.data(), compiled.size());
      session->scratch_length = static_cast<std::uint16_t>(compiled.size());
      SetHideFormulaPending(1);
    }
  }
  if (last_notes_status == 0) AlterRichText(2359, columns, rows, 0, 0, options, nullptr, nullptr, nullptr);
  return last_notes_status;
}

// ---- hotspots ----

namespace {

constexpr std::uint32_t kCodeFormula = 16;
constexpr std::uint32_t kCodeComputedText = 0x40010;
constexpr std::uint32_t kCodeLotusScript = 256;
constexpr std::uint32_t kCodeJavaScript = 0x200000;

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         }) != text.end();
}

// The first listed word found anywhere in the kind wins, in any case of letters, so "Button
// JavaScript" gives 3. CodeFlagsOf reads the other half from the same text. A kind with none of
// these words gives 0, and AppendHotspot refuses it.
std::uint16_t HotspotKindOf(std::string_view word) {
  static constexpr struct {
    const char* word;
    std::uint16_t kind;
  } kKinds[] = {{"ACTION", 2},       {"BUTTON", 3},  {"POPUP", 1},       {"MOUSEOVER", 22},
                {"COMPUTEDTEXT", 1}, {"SUBFORM", 14}, {"FILEUPLOAD", 24}, {"FILE UPLOAD", 24}};
  for (const auto& k : kKinds)
    if (ContainsNoCase(word, k.word)) return k.kind;
  return 0;
}

// The order of the list matters, because COMPUTEDTEXT also contains TEXT and would get 0 if TEXT
// stood first. "Popup Text" gives 0, which means plain text, while "Popup" alone names no code and
// falls through to the formula flag.
std::uint32_t CodeFlagsOf(std::string_view word) {
  static constexpr struct {
    const char* word;
    std::uint32_t flags;
  } kFlags[] = {{"COMPUTEDTEXT", kCodeComputedText}, {"FORMULA", kCodeFormula}, {"LOTUSSCRIPT", kCodeLotusScript},
                {"LOTUSCRIPT", kCodeLotusScript},    {"JAVASCRIPT", kCodeJavaScript}, {"FILEUPLOAD", 0},
                {"FILE UPLOAD", 0},                  {"SUBFORM", 0},             {"TEXT", 0}};
  for (const auto& f : kFlags)
    if (ContainsNoCase(word, f.word)) return f.flags;
  return kCodeFormula;
}

// The script module the script editor expects around a button's Click code; false when it does not fit
// the message buffer (where it is assembled) or the scratch buffer.
bool ScriptModule(LSXLsiSession* session, std::string_view code) {
  std::string module =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  // Code that already holds a Click sub, in any case of letters, is appended as it stands; other
  // code is wrapped. The line "x = 1" ends up between "Sub Click(Source As Button)" and "End Sub".
  if (ContainsNoCase(code, "Sub Click")) module.append(code);
  else module.append("Sub Click(Source As Button)\n").append(code).append("\nEnd Sub");
  // The size must stay below the buffer's, which keeps one byte for the terminator. The test comes
  // before either buffer is written, so a refusal leaves both as they were. On success the message
  // buffer holds the module too, and the recorded length does not count the terminator.
  if (module.size() >= kMessageBufferSize) return false;
  std::memcpy(session->message_buffer, module.data(), module.size());
  session->message_buffer[module.size()] = '\0';
  std::memcpy(session->scratch, session->message_buffer, module.size());
  session->scratch_length = static_cast<std::uint16_t>(module.size());
  return true;
}

}  // namespace

std::uint16_t NuvexRTChunk::AppendHotspot(const char* kind, const char* code, std::uint16_t code_length,
                                          const char* properties, const char* text, std::uint16_t text_length) {
  if (!session || !session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = session->globals;
  // These fields carry the hotspot's description to the builder, so they are reset before the kind
  // is judged; an unknown kind returns with the defaults set and no program code.
  g->current_colour = 0;
  link_kind = 0;
  g->hotspot_code_flags = kCodeFormula;
  const std::string_view word = kind ? std::string_view(kind) : std::string_view();
  const std::uint16_t hotspot = HotspotKindOf(word);
  if (!hotspot) return plat::ERR_NOT_FOUND;
  const std::uint32_t flags = CodeFlagsOf(word);
  g->hotspot_kind = hotspot;
  g->hotspot_code_flags = flags;

  // One way out for a refused request: the program code names the argument as the cause, the
  // message is shown when there is one, and ERR_NOT_FOUND is the answer. last_notes_status is not
  // set, so callers must go by the return value.
  auto refuse = [&](const char* message) {
    last_program_code = kPcArgument;
    if (message) ShowStatusMessage(message);
    return static_cast<std::uint16_t>(plat::ERR_NOT_FOUND);
  };
  const bool script = flags == kCodeLotusScript || flags == kCodeJavaScript;
  const bool design = item && item->state && item->state->design_body;
  // Kinds 1 and 22 take no script. Kinds 14 and 24 need an item whose state holds a design body.
  // Kind 14 is tested once more, since even in a design it may be named only by text or a formula.
  // All of this is settled before any code is compiled.
  if ((hotspot == 1 || hotspot == 22) && script) return refuse("Zalto: Error in argument #1");
  if (hotspot == 14 && !design) return refuse("Zalto: Attempt to add subform to data document failed");
  if (hotspot == 24 && !design) return refuse("Zalto: Attempt to add file upload to data document failed");
  if (hotspot == 14 && script) return refuse("Zalto: Subform specified by other than simple name or formula");

  session->scratch_length = 0;
  if (code) {
    const std::string_view given(code, ::strnlen(code, code_length));
    // The test is on a bit, not on equality, so computed text is compiled too: 0x40010 contains
    // 16. The script flags 256 and 0x200000 do not contain it and go to the branches below.
    if (flags & kCodeFormula) {
      std::vector<std::uint8_t> compiled;
      const plat::STATUS status = plat::FormulaCompileBytes(given, &compiled, nullptr);
      if (status != plat::NOERROR)
        return refuse((std::string("Zalto: ") + plat::StatusText(status)).c_str());
      if (compiled.empty()) return plat::ERR_NOT_FOUND;
      if (compiled.size() > kScratchSize) return refuse(nullptr);
      std::memcpy(session->scratch, compiled.data(), compiled.size());
      session->scratch_length = static_cast<std::uint16_t>(compiled.size());
    } else if (flags == kCodeLotusScript) {
      if (!ScriptModule(session, given)) return refuse(nullptr);  // does not fit: refused, not cut
    } else {
      // The code as given with two zero bytes after it; code that leaves no room for them is refused.
      if (given.size() + 2 > kScratchSize) return refuse(nullptr);
      std::memcpy(session->scratch, given.data(), given.size());
      session->scratch[given.size()] = '\0';
      session->scratch[given.size() + 1] = '\0';
      session->scratch_length = static_cast<std::uint16_t>(code_length + 1);
    }
  }
  // An empty label is replaced whenever the length is 0, even if a text pointer was given. The 14
  // is the length of "Action Hotspot" and must change together with it.
  if (text_length == 0) {
    text = "Action Hotspot";
    text_length = 14;
  }
  last_notes_status = 0;
  AlterRichText(ALTER_APPEND_HOTSPOT, 0, 0, code_length, text_length, properties, text, nullptr, nullptr);
  session->scratch_length = 0;
  return last_notes_status;
}
std::uint16_t NuvexRTChunk::InsertHotspot(const char* kind, const char* code, std::uint16_t code_length,
                                          const char* properties, const char* text, std::uint16_t text_length) {
  // AppendHotspot opens no position scope of its own, so this 0 holds until the operation has run.
  // A scope added there would override it.
  PositionScope position_scope(this, 0);
  return AppendHotspot(kind, code, code_length, properties, text, text_length);
}

// ---- graphics and layers ----

std::uint16_t NuvexRTChunk::AppendGraphic(const char* kind, const char* source, const char* options) {
  // A missing kind means FILE. A URL source goes to the builder as given, without the host path
  // check that a file needs.
  const bool file = Empty(kind) || plat::EqualsNoCase(kind, "FILE");
  const bool url = !file && plat::EqualsNoCase(kind, "URL");
  // ATTACHMENT and BUFFER name no builder: answered as not done rather than as success.
  if (!file && !url) return plat::ERR_NOT_FOUND;
  last_notes_status = 0;
  if (Empty(source)) return plat::ERR_NOT_FOUND;
  if (url) {
    AlterRichText(kOpGraphic, 2, 0, 0, 0, source, options, nullptr, nullptr);
    return last_notes_status;
  }
  char attach[8] = {};
  const std::string host = HostPathOf(source);
  if (host.empty()) return plat::ERR_NOT_FOUND;
  // Any value of Attach= other than "no" asks for the attachment; without the key the file is
  // imported directly at the end of the method.
  if (options && GetPropertyValueN(options, "Attach=", std::span<char>(attach)) && !plat::EqualsNoCase(attach, "no")) {
    // The file is attached under a name no other attachment of the note has, then shown from there.
    if (!item || !item->note_handle) return plat::ERR_NOT_FOUND;
    const std::string_view path(source);
    // Both kinds of slash are cut points, so "pics\old/a.gif" gives "a.gif", and a path without
    // either is taken whole. The base name is limited to 2047 bytes before a free name is looked
    // for.
    const std::size_t cut = path.find_last_of("\\/");
    std::string base(cut == std::string_view::npos ? path : path.substr(cut + 1));
    if (base.size() > 2047) base.resize(2047);
    std::string name;
    plat::STATUS s = insertsteps::ChooseAttachmentName(item->note_handle, base, std::string(path), false, &name);
    if (s != plat::NOERROR) {
      last_program_code = kPcArgument;
      return last_notes_status = s;
    }
    std::vector<std::uint8_t> bytes;
    s = plat::os::ReadWholeFile(host, &bytes);
    // The file is read completely before anything is attached, so one that cannot be read leaves
    // the note without a new attachment. The builder afterwards gets the chosen name, which may
    // differ from the file's own.
    if (s == plat::NOERROR) s = AttachBufferAsFile(item->db_handle, item->note_handle, name, bytes);
    if (s != plat::NOERROR) return last_notes_status = s;
    AlterRichText(kOpGraphic, 1, 0, 0, 0, name.c_str(), options, nullptr, nullptr);
    return last_notes_status;
  }
  OptionScope option_scope(session, options);
  if (option_scope.failed()) return plat::ERR_NO_MEMORY;
  AlterRichText(ALTER_APPEND_IMPORT_FILE, 1, 0, 0, 1, host.c_str(), nullptr, nullptr, nullptr);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendLayer(const char* top, const char* left, const char* height, const char* width,
                                        std::uint16_t z_index, const char* options, const char* extra,
                                        const char* hide_formula, std::uint16_t formula_length) {
  const struct {
    const char* value;
    const char* name;
    const char* fallback;
  } sizes[] = {{top, "top", "auto"}, {left, "left", "auto"}, {height, "height", "150px"}, {width, "width", "250px"}};
  // The four sizes are later joined with semicolons into one text, so a semicolon inside a value
  // would shift the ones behind it. Empty values pass, since they get defaults. The first bad
  // value ends the call, before any session buffer is changed.
  for (const auto& size : sizes) {
    if (Empty(size.value) || !std::strpbrk(size.value, " ;")) continue;
    last_program_code = kPcArgument;
    const std::string message =
        std::string("ZALTO: Invalid '") + size.name + "' for AppendLayer. No spaces or semicolons!";
    ShowStatusMessage(message.c_str());
    return kPcArgument;
  }
  auto or_default = [](const char* value, const char* fallback) { return Empty(value) ? fallback : value; };
  session->scratch_length = 0;
  last_notes_status = 0;
  // The compiled formula in the scratch buffer is pending for the layer's paragraph until the call ends.
  PendingFormulaScope pending{session};
  SetHideFormulaPending(0);
  if (hide_formula && formula_length > 0) {
    std::vector<std::uint8_t> compiled;
    const std::string_view text(hide_formula, ::strnlen(hide_formula, formula_length));
    if (plat::FormulaCompileBytes(text, &compiled, nullptr) != plat::NOERROR || compiled.size() > kScratchSize) {
      last_program_code = kPcArgument;
      // The return skips AlterRichText, so no layer is written without the hiding the caller asked
      // for, and the scope above clears the flag and the length.
      return last_notes_status = 257;
    }
    std::memcpy(session->scratch, compiled.data(), compiled.size());
    session->scratch_length = static_cast<std::uint16_t>(compiled.size());
    SetHideFormulaPending(1);
  }
  // The order here is top, left, width, height and then the extra text, with width before height
  // although the parameters come the other way round. With all of them empty the text is
  // "auto;auto;250px;150px;".
  const std::string layer = std::string(or_default(top, "auto")) + ";" + or_default(left, "auto") + ";" +
                            or_default(width, "250px") + ";" + or_default(height, "150px") + ";" + (extra ? extra : "");
  AlterRichText(ALTER_APPEND_LAYER, z_index, 0, 0, 0, options, layer.c_str(), nullptr, nullptr);
  return last_notes_status;
}

// ---- rows ----

std::uint16_t NuvexRTChunk::AppendRow(int flag, std::uint16_t row, const char* const* texts) {
  return AppendRow(flag, row, texts, 1);
}
std::uint16_t NuvexRTChunk::InsertRow(int flag, std::uint16_t row, const char* const* texts) {
  return AppendRow(flag, row, texts, 0);
}

namespace {

// The last record of the row that starts at record `first`, within `last`. The located range runs from
// the first target's first record to the last target's last, and a chunk of several rows (of one table
// or of several) would otherwise copy everything between them, table ends and heads included.
std::uint32_t FirstRowEnd(NuvexRTItem* item, std::uint32_t first, std::uint32_t last) {
  ReloadIfNeeded(item);
  const rtbody_info* body = item && item->state ? item->state->loaded_body : nullptr;
  const cdrecord_info* n = body ? body->first_record : nullptr;
  while (n && n->record_number < first) n = n->next;
  // When no body could be loaded, or no record has exactly this number, the caller's own end is
  // kept.
  if (!n || n->record_number != first) return last;
  // Depth counts the tables opened inside the row, so their cells are not mistaken for the next
  // row. With first at 10, an inner table from 14 to 20 and a cell whose byte 3 is 0 at 25, the
  // answer is 24.
  int depth = 0;
  for (n = n->next; n && n->record_number <= last; n = n->next) {
    const std::uint16_t sig = n->signature;
    if (sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN) {
      ++depth;
    } else if (sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND) {
      // An end at depth 0 closes the table the row itself belongs to: the row was its last one and
      // stops one record earlier. At greater depth the same test only steps back out of an inner
      // table.
      if (depth-- == 0) return n->record_number - 1;
    } else if (depth == 0 && (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL) && n->data &&
               n->record_length > 3 && n->data[3] == 0) {
      return n->record_number - 1;
    }
  }
  return last;
}

}  // namespace

std::uint16_t NuvexRTChunk::AppendRow(int flag, std::uint16_t row, const char* const* texts, int at) {
  if (!session || !session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  // The event strings are released first, so the row operation does not meet strings left from an
  // earlier one.
  for (std::uint16_t slot = 1; slot <= 6; ++slot) CleanupEventRetString(slot);
  PositionScope position_scope(this, at);
  globalvariables_info* g = session->globals;
  CellTextCopies copies(session);
  // Texts are copied only for flag 0, and then all twenty entries are read, so the array must have
  // that many. If a copy fails, the scope above frees those already made.
  for (int i = 0; flag == 0 && texts && i < kTableTexts; ++i) {
    if (Empty(texts[i])) continue;
    g->cell_options[i] = PoolDuplicateText(session, __LINE__, kPoolTag, texts[i]);
    if (!g->cell_options[i]) return last_notes_status = plat::ERR_NO_MEMORY;
  }
  char extra[16] = {};
  // On a table the source row is named in a definition, with row 0 taken as 1: row 3 gives "Row
  // 3". On a row target the chunk is its own source and no definition is passed. Any other target
  // type is refused with its own program code.
  if (TargetType == kTargetTable) std::snprintf(extra, sizeof extra, "Row %u", row ? row : 1u);
  else if (TargetType != kTargetRow) return last_program_code = kPcTargetType;
  // A table numbers its rows, and its head counts them, in a byte: a table that already has the most
  // rows a table can be built with takes no further one (its row would be numbered 0 again).
  if (TargetType == kTargetTable && GetCount("Row") >= kMaxTableRows) {
    last_program_code = kPcArgument;
    return last_notes_status = kPcArgument;
  }
  // Both slots are zeroed so that a first record of 0 after the locate reliably means that no
  // source row was found. In that case nothing is copied and the answer is 0.
  g->record_range_first = 0;
  g->record_range_last = 0;
  AlterRichText(ALTER_LOCATE, ALTER_FIND_CHUNK, 0, 0, 0, nullptr, nullptr, *extra ? extra : nullptr, nullptr);
  last_notes_status = 0;
  const std::uint32_t first = g->record_range_first;
  if (first == 0) return last_notes_status;
  // The bounds are held in local variables from here on, so what GetCount does to the session
  // below cannot change the range that is copied.
  const std::uint32_t last = FirstRowEnd(item, first, g->record_range_last);
  // On a table the copy goes after its last row (Append) or before its first (Insert).
  char target_row[24] = {};
  if (TargetType == kTargetTable) {
    // For a table of four rows, Append gives "Row 4" and Insert gives "Row 1" as the place to copy
    // to. A row target needs no such text and passes null. A count of 0 or less ends the call with
    // nothing copied.
    const long rows = at ? GetCount("Row") : 1;
    if (rows <= 0) return last_notes_status = 0;
    std::snprintf(target_row, sizeof target_row, "Row %ld", rows);
    last_notes_status = 0;
  }
  AlterRichText(ALTER_APPEND_ROW, first, last, static_cast<std::uint32_t>(flag), 0, nullptr, nullptr,
                *target_row ? target_row : nullptr, nullptr);
  return last_notes_status;
}

// ---- image map hotspots and sections ----

std::uint16_t NuvexRTChunk::SetImageHotspot(const char* kind, const char* code, std::uint16_t code_length,
                                            const char* properties, const char* name, std::uint16_t length) {
  if (!session || !session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = session->globals;
  g->current_colour = 0;
  // Without a kind, or with one that names no known kind of code, nothing is run: answered as not
  // done rather than as success.
  if (Empty(kind)) return plat::ERR_NOT_FOUND;
  // The kind itself is published as the current option string for the length of the call. A kind
  // that turns out to be unknown below still has its copy freed by this scope.
  OptionScope option_scope(session, kind);
  if (option_scope.failed()) return plat::ERR_NO_MEMORY;
  std::uint16_t code_kind = 0;
  if (plat::EqualsNoCase(kind, "FORMULA")) code_kind = kImageMapFormulaCode;
  else if (plat::EqualsNoCase(kind, "LOTUSSCRIPT") || plat::EqualsNoCase(kind, "LOTUSCRIPT")) code_kind = 3;
  else if (plat::EqualsNoCase(kind, "JAVASCRIPT")) code_kind = 4;
  else return plat::ERR_NOT_FOUND;
  session->scratch_length = 0;
  if (code) {
    // A code_length of 0 means up to the terminator here, capped at 65,535, and the measured
    // length is then passed on to the operation. AppendHotspot differs: there a length of 0 gives
    // empty code.
    const std::string_view given(code, ::strnlen(code, code_length ? code_length : 0xFFFF));
    if (code_length == 0) code_length = static_cast<std::uint16_t>(given.size());
    if (code_kind == kImageMapFormulaCode) {
      std::vector<std::uint8_t> compiled;
      const plat::STATUS status = plat::FormulaCompileBytes(given, &compiled, nullptr);
      if (status != plat::NOERROR) {
        ShowStatusMessage((std::string("Zalto: ") + plat::StatusText(status)).c_str());
        last_program_code = kPcArgument;
        return plat::ERR_NOT_FOUND;
      }
      if (compiled.size() > kScratchSize) {
        last_program_code = kPcArgument;
        return plat::ERR_NOT_FOUND;
      }
      std::memcpy(session->scratch, compiled.data(), compiled.size());
      session->scratch_length = static_cast<std::uint16_t>(compiled.size());
    } else if (code_kind == 3) {
      if (!ScriptModule(session, given)) {
        last_program_code = kPcArgument;
        return plat::ERR_NOT_FOUND;
      }
    } else {
      // The sum leaves room for the two zero bytes behind the code; only the first of them is
      // counted in scratch_length. Code that does not fit is refused whole, because a shortened
      // script would be a different script.
      if (given.size() + 2 > kScratchSize) {
        last_program_code = kPcArgument;
        return plat::ERR_NOT_FOUND;
      }
      std::memcpy(session->scratch, given.data(), given.size());
      session->scratch[given.size()] = '\0';
      session->scratch[given.size() + 1] = '\0';
      session->scratch_length = static_cast<std::uint16_t>(given.size() + 1);
    }
  }
  // The code kind reaches the operation through this shared slot. It is set only after all
  // refusals have been passed and is put back to 0 after the run, so no return leaves it set.
  g->element_value = code_kind;
  // An area without a name is called "Default", and the length is set with it: 7 must match that
  // word, whatever length the caller gave.
  if (Empty(name)) {
    name = "Default";
    length = 7;
  }
  last_notes_status = 0;
  AlterRichText(ALTER_SET_IMAGE_HOTSPOT, 0, 0, code_length, length, properties, name, nullptr, nullptr);
  g->element_value = 0;
  session->scratch_length = 0;
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::MakeSection(const char* title, const char* title_font, const char* options) {
  if (!session || !session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  session->globals->current_option_string = nullptr;
  if (Empty(title)) title = "Untitled section";
  if (Empty(title_font)) title_font = "Black Plain 10pt Default Sans Serif";
  // The section builder reads the border colour from the option string: a property string is passed
  // as it stands, a lone colour as its BorderColor=. Without either the border is black.
  std::string single;
  if (!Empty(options) && !std::strchr(options, '=')) {
    // The colour is about to be put between single quotes, and a quote or bar inside it could end
    // the value early. Such a text is refused instead of being passed on as a damaged property.
    if (std::strpbrk(options, "'\"|~")) return last_notes_status = plat::ERR_NOT_FOUND;  // not a colour
    // A lone "Red" becomes BorderColor='Red'. The string is declared outside this block because
    // options points into it until the scope below has made its own copy.
    single = std::string("BorderColor='") + options + "'";
    options = single.c_str();
  }
  OptionScope option_scope(session, Empty(options) ? nullptr : options);
  if (option_scope.failed()) return last_notes_status = plat::ERR_NO_MEMORY;
  last_notes_status = 0;
  AlterRichText(kOpMakeSection, 0, 0, 0, 0, title, title_font, nullptr, nullptr);
  return last_notes_status;
}
