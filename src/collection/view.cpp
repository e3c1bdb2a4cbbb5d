// View columns: reading the visible columns of a view design and turning them into an item list.
#include "collection/view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/formula/formula.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "platform/view/viewformat.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsf = plat::nsf;
namespace view = plat::view;

namespace {

// Finds a view design, decodes its column format into a linked list of pool records, and can
// flatten that list into comma-separated item text. Both text builders clear the output, read the
// columns with formulas on, and hand the list to ColumnItemList, which frees it; a caller of
// ReadViewColumns must release its list with FreeViewColumns. The lookup by name comes first only
// where the note id is not given. The text builders return 0 in every case, so a failed read shows
// only as an empty text.
constexpr const char* kTag = "view.cpp";

// A format with a single %s can share this helper, because printf ignores the surplus name
// argument; a null name prints as empty text.
void Show(LSXLsiSession* session, const char* format, const char* name) {
  char message[kMessageBufferSize];
  std::snprintf(message, sizeof message, format, session->message_prefix, name ? name : "");
  ShowStatusMessage(message);
}

char* PoolText(LSXLsiSession* session, std::string_view text) {
  // The copy leaves the last byte unwritten, so the NUL that readers of the text need must come
  // from the allocation itself.
  auto* p = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kTag, static_cast<std::uint32_t>(text.size() + 1), 1));
  if (p) std::memcpy(p, text.data(), text.size());
  return p;
}

// The view note: any view design of the name, then views and folders by the flag pattern, then the
// name with its ';' turned into ',' one after another.
plat::STATUS FindColumnsView(LSXLsiSession* session, std::uint32_t db, const char* name, nsf::NOTEID* id) {
  if (!nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_VIEW, "", id)) return plat::NOERROR;
  plat::STATUS s = nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, id);
  if (!s || !std::strchr(name, ';')) return s;
  // The name is const, so the replacements are made in a copy in the session's message buffer,
  // whose earlier contents are lost.
  char* work = session->message_buffer;
  std::snprintf(work, kMessageBufferSize, "%s", name);
  // Earlier replacements stay: "a;b;c" is looked up as "a,b;c", then as "a,b,c". If none is found,
  // the status of the last lookup is returned.
  for (char* p = std::strchr(work, ';'); p; p = std::strchr(p + 1, ';')) {
    *p = ',';
    s = nsf::DesignFindByName(db, work, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, id);
    if (!s) return s;
  }
  return s;
}

// ReadViewColumns of the view note `view_id`.
view_column_info* ReadColumnsOfNote(LSXLsiSession* session, std::uint32_t db, nsf::NOTEID view_id,
                                    const char* view_name, std::uint8_t* area, int formulas) {
  nsf::NOTEHANDLE note = 0;
  if (nsf::NoteOpen(db, view_id, 0, &note)) {
    Show(session, "%s: Unable to find specified view note for '%s' in database.", view_name);
    return nullptr;
  }
  nsf::ItemRef ref;
  std::span<const std::uint8_t> value, rest;
  // The order matters: the item reference is needed for the value, and the value for the split. A
  // failure of any step gives the same message.
  if (nsf::ItemFind(note, view::kItemViewFormat, &ref) || nsf::ItemValue(note, ref.id, &value) ||
      view::SplitTypedValue(value, view::kTypeViewFormat, &rest)) {
    Show(session, "%s: Unable to open specified view selection formula.", nullptr);
    nsf::NoteClose(note);
    return nullptr;
  }
  std::memset(area, 0, 16);
  // The stored design is read only through the bounded decoder: nothing past the value is looked at.
  view::ViewFormat format;
  if (view::DecodeViewFormat(rest, &format)) {
    Show(session, "%s: View format incompatible.", nullptr);
    nsf::NoteClose(note);
    return nullptr;
  }
  view_column_info* head = nullptr;
  // `tail` points at the link to fill next, which keeps the columns in design order and needs no
  // special case for the first record.
  view_column_info** tail = &head;
  for (const auto& col : format.columns) {
    // A view where this passes over every column gives a null list without a message, so null
    // alone does not mean failure.
    if (col.icon() || col.response_only() || col.totals_code() != 0 || col.hidden()) continue;
    auto* rec = static_cast<view_column_info*>(PoolAllocatePointer(session, __LINE__, kTag, sizeof(view_column_info), 1));
    bool ok = rec != nullptr;
    if (ok) {
      *rec = view_column_info();
      std::snprintf(rec->item_name, sizeof rec->item_name, "%.63s", col.item_name.c_str());
      std::snprintf(rec->title, sizeof rec->title, "%.63s", col.title.c_str());
      rec->width = static_cast<std::uint16_t>(col.display_width * 4);
      rec->font = col.font_id;
      if (formulas && !col.formula.empty()) {
        std::string text;
        if (!plat::FormulaDecompile(col.formula, &text) && !text.empty()) {
          rec->formula = PoolText(session, text);
          ok = rec->formula != nullptr;
        }
      }
      if (ok && formulas && !col.constant.empty()) {
        rec->constant = PoolText(session, col.constant);
        ok = rec->constant != nullptr;
      }
    }
    // A partial list is never returned. The current record is not linked yet, so it is freed apart
    // from the list; its constant needs no free, as it is still null whenever this point is
    // reached.
    if (!ok) {
      if (rec) {
        PoolFree(session, __LINE__, kTag, rec->formula);
        PoolFree(session, __LINE__, kTag, rec);
      }
      FreeViewColumns(session, head);
      nsf::NoteClose(note);
      return nullptr;
    }
    *tail = rec;
    tail = &rec->next;
  }
  nsf::NoteClose(note);
  return head;
}

// Declared ahead because the two builders below call it before its definition in the later unnamed
// namespace.
std::uint16_t ColumnItemList(LSXLsiSession* session, view_column_info* columns, char* out, std::uint16_t capacity,
                             int quoted_formula_flag);

}  // namespace

view_column_info* ReadViewColumns(LSXLsiSession* session, std::uint32_t db, const char* view_name,
                                  std::uint8_t* area, int formulas) {
  if (!session || !db || !view_name || !*view_name || !area) return nullptr;
  nsf::NOTEID view_id = 0;
  if (FindColumnsView(session, db, view_name, &view_id)) {
    Show(session, "%s: Unable to find specified view '%s' in database.", view_name);
    return nullptr;
  }
  return ReadColumnsOfNote(session, db, view_id, view_name, area, formulas);
}

void FreeViewColumns(LSXLsiSession* session, view_column_info* list) {
  while (list) {
    // The link is read before the record that holds it is freed.
    view_column_info* next = list->next;
    if (list->formula) PoolFree(session, __LINE__, kTag, list->formula);
    if (list->constant) PoolFree(session, __LINE__, kTag, list->constant);
    PoolFree(session, __LINE__, kTag, list);
    list = next;
  }
}

std::uint16_t BuildViewColumnItemList(LSXLsiSession* session, std::uint32_t db, const char* view_name, char* out,
                                      std::uint16_t capacity, int quoted_formula_flag) {
  if (!db || !view_name || !out) return 0;
  out[0] = 0;
  if (capacity < 32) return 0;
  std::uint8_t area[16];
  return ColumnItemList(session, ReadViewColumns(session, db, view_name, area, 1), out, capacity,
                        quoted_formula_flag);
}

std::uint16_t BuildViewColumnItemListOfNote(LSXLsiSession* session, std::uint32_t db, std::uint32_t view_note_id,
                                            const char* view_name, char* out, std::uint16_t capacity,
                                            int quoted_formula_flag) {
  if (!db || !view_name || !out) return 0;
  out[0] = 0;
  // The session is tested here because ReadColumnsOfNote uses it unchecked; the builder by name
  // leaves that test to ReadViewColumns.
  if (capacity < 32 || !session) return 0;
  std::uint8_t area[16];
  return ColumnItemList(session, ReadColumnsOfNote(session, db, view_note_id, view_name, area, 1), out, capacity,
                        quoted_formula_flag);
}

namespace {

// The item list of read columns (freed here) into `out`; 0.
std::uint16_t ColumnItemList(LSXLsiSession* session, view_column_info* columns, char* out, std::uint16_t capacity,
                             int quoted_formula_flag) {
  if (!columns) return 0;
  // The text stays below the capacity, so that it and its NUL fit.
  std::string text;
  // The strict comparison reserves the NUL's byte: a capacity of 32 allows at most 31 bytes of
  // text.
  auto fits = [&](std::size_t more) { return text.size() + more < capacity; };
  // The letters of a title or item name that an identifier keeps: ASCII letters and digits, '$', the
  // characters beyond ASCII (a byte from 0x80 or a whole multi-byte LMBCS group), and blanks as '_'
  // when asked.
  auto AppendIdentifierLetters = [&](std::string_view name, bool blanks) {
    for (std::size_t i = 0; i < name.size();) {
      const unsigned char ch = static_cast<unsigned char>(name[i]);
      // A length of at least 1 keeps the loop moving. Whole characters are measured and copied, so
      // running out of room never splits a multi-byte one.
      const std::size_t length = std::max<std::size_t>(1, plat::charset::MeasureLmbcsChar(name.substr(i)));
      if (!fits(length)) break;
      if (length > 1 || ch >= 0x80 || std::isalnum(ch) || ch == '$') text.append(name.substr(i, length));
      else if (blanks && ch == ' ') text += '_';
      i += length;
    }
  };
  int number = 0;
  for (view_column_info* c = columns; c; c = c->next) {
    // Counted before anything can be skipped, so a generated name gives the column's place among
    // the visible ones: if the second is left out, the third is still Column3.
    ++number;
    const char* sep = text.empty() ? "" : ",";
    if (c->formula && *c->formula) {
      const std::string formula = c->formula;
      // Skips the whole column; its constant or item name is not tried instead.
      if (quoted_formula_flag && formula.find_first_of("\"=") != std::string::npos) continue;
      // Any '=' counts, in an assignment or a comparison: "x:=1; x" becomes "@Do(x:=1; x)". The
      // formula thus stays one item, apart from the '=' that introduces the name.
      const std::string item =
          std::string(sep) + (formula.find('=') != std::string::npos ? "@Do(" + formula + ")" : formula);
      // Only this column is dropped; a shorter one later in the list may still fit.
      if (!fits(item.size())) continue;
      text += item;
      const std::size_t title_length = std::strlen(c->title);
      const std::size_t name_length = std::strlen(c->item_name);
      // The name is taken from the title, else from the item name, else from the number. The
      // unfiltered length must fit, so a long title can give way to a shorter item name. An item
      // name such as "$12" is passed over for "Column" and the number, while "$Name" is used.
      if (title_length > 0 && fits(title_length + 1)) {
        text += '=';
        AppendIdentifierLetters(c->title, true);
      } else if (name_length == 0 || !fits(name_length + 1) ||
                 (c->item_name[0] == '$' && std::isdigit(static_cast<unsigned char>(c->item_name[1])))) {
        char column[24];
        std::snprintf(column, sizeof column, "=Column%d", number);
        // Without room even for this, the formula stays in the list unnamed.
        if (fits(std::strlen(column))) text += column;
      } else {
        text += '=';
        AppendIdentifierLetters(c->item_name, false);
      }
    } else if (c->constant && *c->constant) {
      const std::string item = std::string(sep) + "\"" + c->constant + "\"";
      if (fits(item.size())) text += item;
    } else if (c->item_name[0]) {
      const std::string item = std::string(sep) + c->item_name;
      if (fits(item.size())) text += item;
    }
  }
  // The list is owned here and freed once its strings have been copied into `text`.
  FreeViewColumns(session, columns);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace
