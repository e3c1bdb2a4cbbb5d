// The document workers of the scripting JSON methods: documents added from JSON text, documents updated
// by their "@unid", and one note (an item's) updated from JSON. Items change only where the JSON value
// differs; a note is saved only when something in it changed.
#include "session/jsonworkers.h"

#include <cJSON.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/itemjson.h"
#include "api/jsonimport.h"
#include "api/jsonreader.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/colors.h"
#include "session/identifiers.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

constexpr std::uint16_t kBadArgument = 257;
// Longest "Form=" value read.
constexpr std::size_t kFormNameLimit = 131;
// Longest "ChildOf=" path read.
constexpr std::size_t kChildOfLimit = 255;

struct NoteCloser {
  nsf::NOTEHANDLE note = 0;
  ~NoteCloser() {
    if (note) nsf::NoteClose(note);
  }
};

bool KnownKind(std::uint16_t kind) { return kind >= 1 && kind <= 4; }

// The whole text as one JSON value (text after the value is refused too); sets the flag on failure. A
// text with a member name that holds "\u0000" is refused without the flag: the parser keeps such a name
// only up to the NUL, so its value would be written under another name.
JsonTree Parse(const char* json, int* parse_error) {
  JsonTree tree(cJSON_ParseWithOpts(json, nullptr, 1), cJSON_Delete);
  if (!tree && parse_error) *parse_error = 1;
  if (tree && JsonNameHoldsNul(json)) tree.reset();
  return tree;
}

// Members that become items: named ones, less the directives ("@unid" and the like) other than "@form".
bool IsItemMember(const cJSON* member) {
  const char* name = member->string;
  if (!name || !*name) return false;
  return name[0] != '@' || plat::EqualsNoCase(name, "@form");
}

bool HasItemMember(const cJSON* document) {
  if (!cJSON_IsObject(document)) return false;
  for (const cJSON* m = document->child; m; m = m->next)
    if (IsItemMember(m)) return true;
  return false;
}

// Applies every item member of the document object (JSON members have no order, so all of them count,
// wherever "@unid" stands). A failing member does not stop the others; the last failure is answered.
std::uint16_t ApplyMembers(LSXLsiSession* session, nsf::NOTEHANDLE note, const cJSON* document, int allow_new,
                           std::int32_t* changed) {
  std::uint16_t status = 0;
  if (!cJSON_IsObject(document)) return status;
  for (const cJSON* m = document->child; m; m = m->next) {
    if (!IsItemMember(m)) continue;
    if (const std::uint16_t st = UpdateItemFromJSON(session, note, m, allow_new, changed)) status = st;
  }
  return status;
}

// The documents of the selected value: its elements when it is an array, else the value alone.
std::vector<const cJSON*> Documents(const cJSON* selected) {
  std::vector<const cJSON*> out;
  if (cJSON_IsArray(selected)) {
    for (const cJSON* e = selected->child; e; e = e->next) out.push_back(e);
  } else if (selected) {
    out.push_back(selected);
  }
  return out;
}

// The document's "@unid" read as a universal id: 32 hexadecimal digits.
bool DocumentUnid(const cJSON* document, plat::UNIVERSALNOTEID* unid) {
  const cJSON* text = cJSON_IsObject(document) ? cJSON_GetObjectItem(document, "@unid") : nullptr;
  if (!cJSON_IsString(text) || !text->valuestring) return false;
  const char* digits = text->valuestring;
  if (::strnlen(digits, 33) != 32 || !IsHexText(digits, 32)) return false;
  return ParseUnidText(unid, digits, 0, 0, 0) == 1;
}

// "AllowNewItems=" (Yes or No, default Yes).
int AllowNewItems(const char* properties) {
  char yes_no[11] = {};
  return GetPropertyYesNo(properties, "AllowNewItems=", yes_no, 1) ? 1 : 0;
}

// Writes the web user's authors entry and saves the changed note; the first failure is answered.
std::uint16_t SaveChanged(LSXLsiSession* session, nsf::NOTEHANDLE note, NuvexRTItem* item) {
  if (const std::uint16_t st = WriteQuorvelAuthors(session, note)) return st;
  return item ? item->Save() : nsf::NoteUpdate(note, 1);
}

}  // namespace

const cJSON* JsonChildOf(const cJSON* root, const char* properties) {
  const cJSON* value = root;
  char path[kChildOfLimit + 1] = {};
  if (!properties || !GetPropertyValueN(properties, "ChildOf=", std::span<char>(path)) || !*path) return value;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("./\\");
    const std::string part(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || !cJSON_IsObject(value)) continue;
    if (const cJSON* member = cJSON_GetObjectItem(value, part.c_str())) value = member;
  }
  return value;
}

std::uint16_t UpdateDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                      const char* json, const char* /*key*/, const char* properties,
                                      int* parse_error) {
  if (!KnownKind(body_context) || !session || !db || !json) return kBadArgument;
  const JsonTree tree = Parse(json, parse_error);
  if (!tree) return kBadArgument;
  const int allow_new = AllowNewItems(properties);
  std::uint16_t status = 0;
  for (const cJSON* document : Documents(JsonChildOf(tree.get(), properties))) {
    plat::UNIVERSALNOTEID unid{};
    if (!DocumentUnid(document, &unid)) continue;
    NoteCloser note;
    if (const plat::STATUS st = nsf::NoteOpenByUnid(db, unid, 0, &note.note)) {
      status = st;
      continue;
    }
    std::int32_t changed = 0;
    if (const std::uint16_t st = ApplyMembers(session, note.note, document, allow_new, &changed)) status = st;
    if (changed)
      if (const std::uint16_t st = SaveChanged(session, note.note, nullptr)) status = st;
  }
  return status;
}

std::uint16_t AddDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                   const char* json, const char* /*key*/, const char* properties, std::uint32_t* count,
                                   int* parse_error) {
  if (count) *count = 0;
  if (!KnownKind(body_context) || !session || !db || !json) return kBadArgument;
  const JsonTree tree = Parse(json, parse_error);
  if (!tree) return kBadArgument;
  char form[kFormNameLimit + 1] = {};
  if (properties) GetPropertyValueN(properties, "Form=", std::span<char>(form));
  const std::string form_lmbcs = plat::charset::Utf8ToLmbcs(form);

  std::uint16_t status = 0;
  std::uint32_t saved = 0;
  for (const cJSON* document : Documents(JsonChildOf(tree.get(), properties))) {
    if (!HasItemMember(document)) continue;
    NoteCloser note;
    if (const plat::STATUS st = nsf::NoteCreate(db, &note.note)) {
      status = st;
      continue;
    }
    std::int32_t changed = 0;
    // A member that cannot be stored refuses its document: a new document saved without it would be
    // counted as added while the caller's value is lost. The refusal is the status; the note is dropped.
    if (const std::uint16_t st = ApplyMembers(session, note.note, document, 1, &changed)) {
      status = st;
      continue;
    }
    if (!changed) continue;
    if (!form_lmbcs.empty() && !nsf::ItemIsPresent(note.note, "Form"))
      if (const plat::STATUS st = nsf::ItemSetText(note.note, "Form", form_lmbcs)) status = st;
    if (const std::uint16_t st = SaveChanged(session, note.note, nullptr)) {
      status = st;
      continue;
    }
    ++saved;
  }
  if (count) *count = saved;
  return status;
}

std::uint16_t UpdateNoteFromJSON(LSXLsiSession* session, NuvexRTItem* item, std::uint32_t db, std::uint32_t note,
                                 std::uint16_t source_kind, const char* json, const char* properties,
                                 int delete_missing, int* parse_error) {
  if (!KnownKind(source_kind) || !json) return kBadArgument;
  if (item) {
    db = item->db_handle;
    note = item->note_handle;
    if (!session) session = item->session;
  }
  (void)db;  // the note carries its database
  if (!session || !note) return kBadArgument;
  char unid_text[kUnidTextSize] = {};
  FormatNoteUnidText(note, std::span<char, kUnidTextSize>(unid_text));
  const JsonTree tree = Parse(json, parse_error);
  if (!tree) return kBadArgument;

  // The object whose "@unid" is the note's, else the whole text.
  const cJSON* document = tree.get();
  const cJSON* first = cJSON_IsArray(tree.get()) ? tree->child : tree.get();
  for (const cJSON* candidate = first; candidate; candidate = candidate == tree.get() ? nullptr : candidate->next) {
    const cJSON* unid = cJSON_IsObject(candidate) ? cJSON_GetObjectItem(candidate, "@unid") : nullptr;
    if (cJSON_IsString(unid) && unid->valuestring && plat::EqualsNoCase(unid->valuestring, unid_text)) {
      document = candidate;
      break;
    }
  }

  std::int32_t changed = 0;
  // Only an object names the items to keep: a text that is no document deletes nothing.
  if (delete_missing && cJSON_IsObject(document)) {
    std::vector<std::string> doomed;
    nsf::ItemScan(note, [&](const nsf::ItemView& view) {
      if (!view.name.empty() && view.name[0] != '$' && !plat::EqualsNoCase(view.name, "Form") &&
          !cJSON_GetObjectItem(document, std::string(view.name).c_str())) {
        doomed.emplace_back(view.name);
      }
      return plat::NOERROR;
    });
    for (const std::string& name : doomed)
      if (nsf::ItemDelete(note, name) == plat::NOERROR) changed = 1;
  }

  std::uint16_t status = plat::ERR_NOT_FOUND;
  if (HasItemMember(document)) status = ApplyMembers(session, note, document, AllowNewItems(properties), &changed);
  if (changed)
    if (const std::uint16_t st = SaveChanged(session, note, item)) status = st;
  return status;
}
