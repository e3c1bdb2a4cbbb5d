// The JSON document import: CreateDocumentsFromJSON (REST POST, streamed, one note-store batch for the
// whole post), ImportJSONDocumentCallback (one document of a POST) and UpdateDocumentFromJSON (REST PUT
// and PATCH), with the steps both share: the form and its configured switches, the member writes, the
// "@script" and "@querysave" directives, the configured query-save agent and the save.
#include "api/jsonimport.h"
#include "api/jsonimport_cwf.h"

#include <cJSON.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/itemjson.h"
#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "api/jsonstream.h"
#include "api/nuvexdb.h"
#include "htmlimport/frontends.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/formula/computeform.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/htmlinto.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "webfilter/qvconfig.h"

namespace {

namespace nsf = plat::nsf;

constexpr std::uint16_t kBadArgument = 257;
constexpr std::uint16_t kNoMembers = 0x0404;
constexpr std::uint16_t kNotAllowedReply = 405;
constexpr std::uint16_t kNoteUpdateFlags = 1;
// Design flags a form found by name must not have (a subform or a web-only design).
constexpr char kFormPattern[] = "-U-W";

void SetError(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetError(char* buffer, const char* format, ...) {
  if (!buffer) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kComputeErrorTextSize, format, args);
  va_end(args);
}

std::string Cut(std::string_view text) { return std::string(text.substr(0, kImportNameLimit)); }

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A string member's text when it is a non-empty string, else empty.
std::string_view StringOf(const cJSON* node) {
  return cJSON_IsString(node) && node->valuestring ? std::string_view(node->valuestring) : std::string_view();
}

// The design note of a form, found by name and opened (closed by the destructor).
class FormNote {
 public:
  FormNote() = default;
  FormNote(const FormNote&) = delete;
  FormNote& operator=(const FormNote&) = delete;
  ~FormNote() { Close(); }

  plat::STATUS Open(nsf::DBHANDLE db, const std::string& name) {
    Close();
    nsf::NOTEID id = 0;
    plat::STATUS status = nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_FORM, kFormPattern, &id);
    if (status == plat::NOERROR) status = nsf::NoteOpen(db, id, 0, &note_);
    if (status != plat::NOERROR) note_ = 0;
    return status;
  }
  void Close() {
    if (note_) nsf::NoteClose(note_);
    note_ = 0;
  }
  nsf::NOTEHANDLE handle() const { return note_; }

 private:
  nsf::NOTEHANDLE note_ = 0;
};

// The switches that decide what a document of `form` may do in the database: the configured database
// (never null here: a NuvexDatabase exists only for a configured path) and the configured form, if any.
struct FormRules {
  const quorvel_db* entry = nullptr;
  const quorvel_form* form = nullptr;

  static FormRules Of(NuvexDatabase* database, const std::string& form_name) {
    FormRules rules;
    rules.entry = database->entry;
    if (rules.entry && !form_name.empty()) {
      rules.form = database->session->ValidQuorvelForm(database->entry, form_name.c_str());
    }
    return rules;
  }
  // With configured forms, only a configured form with the switch may be used.
  bool Allows(std::uint32_t form_switch) const {
    if (!entry || !entry->forms) return true;
    return form && (form->flags & form_switch);
  }
  // "@script" and a rich-text member's "script": the database's RPC switch, and a form that is not
  // configured or has its own RPC switch.
  bool ScriptsAllowed() const { return entry && (entry->flags & kQvRpc) && (!form || (form->flags & kQvRpc)); }
  bool SystemItemsAllowed() const {
    return (entry && (entry->flags & kQvSystemFields)) || (form && (form->flags & kQvSystemFields));
  }
};

bool SaveOptionsRead(nsf::NOTEHANDLE note, std::string_view value) {
  std::string text;
  return nsf::ItemGetText(note, "SaveOptions", &text) == plat::NOERROR && text == value;
}

bool IsRichTextMember(const cJSON* member) {
  if (!cJSON_IsObject(member)) return false;
  const std::string_view type = StringOf(cJSON_GetObjectItem(member, "type"));
  return plat::EqualsNoCase(type, "html") || plat::EqualsNoCase(type, "richtext");
}

// A member write that failed: the status, with a text naming the item for the caller's error page.
std::uint16_t MemberFailed(char* error_text, nsf::NOTEHANDLE note, const char* item, const cJSON* member,
                           std::uint16_t status) {
  nsf::ItemRef held;
  const bool exists = note && nsf::ItemFind(note, JsonItemName(item), &held) == plat::NOERROR;
  if (status == plat::ERR_NSF_ITEM_NAME && JsonItemNameTooLong(item)) {
    SetError(error_text, "Item '%s' not written: its name is longer than %zu bytes", item, kJsonItemNameLimit);
  } else if (JsonValueFormUnknown(member)) {
    SetError(error_text, "Item '%s' not written: its value is an object of a form that is not known", item);
  } else if (const std::string refusal = JsonValueRefusal(member, exists ? held.type : 0); !refusal.empty()) {
    SetError(error_text, "Item '%s' not written: %s", item, refusal.c_str());
  } else if (IsRichTextMember(member) && !cJSON_IsString(cJSON_GetObjectItem(member, "content")) &&
             cJSON_GetObjectItem(member, "content")) {
    SetError(error_text, "Item '%s' not written: the HTML of a rich-text member must be a string", item);
  } else if (IsRichTextMember(member) && LastHtmlImportFoundErrors()) {
    SetError(error_text, "Item '%s' not written: the HTML has errors that the cleaner does not repair", item);
  } else if (status == plat::ERR_FORMULA_ERROR_VALUE && !LastFormulaErrorText().empty()) {
    // The error value's own message: the limit that stopped the formula, or what it may not do here.
    const std::string why(LastFormulaErrorText().substr(0, 200));
    SetError(error_text, "Item '%s' not written: %s: %s", item, plat::StatusText(status), why.c_str());
  } else {
    SetError(error_text, "Item '%s' not written: %s", item, plat::StatusText(status));
  }
  return status;
}

// Items whose names begin with "$" belong to the system: a request body writes them only where the
// configuration allows it.
std::uint16_t CheckItemName(const FormRules& rules, const char* item, char* error_text) {
  if (item[0] != '$' || rules.SystemItemsAllowed()) return 0;
  SetError(error_text, "Item '%s' is a system item and may not be written", item);
  return kBadArgument;
}

// Runs JSON-RPC requests on the database's current objects; the replies go to "QuorvelResult".
void RunScript(NuvexDatabase* database, std::uint16_t kind, const cJSON* script) {
  JsonRpcProcessRequest(database->session, database, kind, {}, script, nullptr, 0, 1, 1);
}

// The agent a "@querysave" member names: its string, or for true the "$WEBQuerySave" item of the form.
std::string QuerySaveAgentName(nsf::DBHANDLE db, const cJSON* member, const std::string& form_name) {
  if (!StringOf(member).empty()) return Cut(StringOf(member));
  if (!cJSON_IsTrue(member) || form_name.empty()) return {};
  FormNote form;
  if (form.Open(db, form_name) != plat::NOERROR) return {};
  std::string agent;
  nsf::ItemGetText(form.handle(), "$WEBQuerySave", &agent, kImportNameLimit);
  return agent;
}

// "@script", "@querysave" and the configured query-save agent, in that order, on the current document.
// `post`: the "@querysave" agent runs with a "SaveOptions" of "0" removed first (a POST's new document
// starts unrefused). Answers the status; `changed` is set when a script ran.
std::uint16_t RunDirectives(NuvexDatabase* database, nsf::DBHANDLE db, const cJSON* document,
                            const std::string& form_name, const FormRules& rules, bool post, std::int32_t* changed) {
  NuvexDocument* doc = database->document;
  const cJSON* script = cJSON_GetObjectItem(document, "@script");
  if (script && script->child && rules.ScriptsAllowed()) {
    RunScript(database, kRpcDocument, script);
    *changed = 1;
  }
  std::uint16_t status = 0;
  const cJSON* query_save = cJSON_GetObjectItem(document, "@querysave");
  if (query_save && rules.form && (rules.form->flags & kQvCallerAgents)) {
    const std::string agent = QuerySaveAgentName(db, query_save, form_name);
    if (!agent.empty()) status = doc->RunAgent(agent.c_str(), post ? "QuerySave=yes" : nullptr);
  }
  if (status == 0 && rules.form && rules.form->query_save_agent[0]) {
    status = doc->RunAgent(rules.form->query_save_agent, nullptr);
  }
  return status;
}

// The save of a changed document: "SaveOptions" "0" refuses it, compute-with-form may refuse it, else
// the note is written.
std::uint16_t SaveDocument(NuvexDocument* doc, int compute_with_form, nsf::NOTEHANDLE form_note, char* error_text) {
  const nsf::NOTEHANDLE note = doc->note_handle;
  if (SaveOptionsRead(note, "0")) return kSaveOptionsRefused;
  std::uint16_t status = 0;
  // A rich-text item that keeps its records in memory writes them into the note first.
  if (doc->item && (status = doc->item->Commit()) != 0) return status;
  if (compute_with_form) {
    status = ComputeDocumentWithForm(note, form_note, ReportComputeFieldError, error_text);
    if (status != 0) return status;
  }
  return nsf::NoteUpdate(note, kNoteUpdateFlags);
}

// The form of a POST document: the X-Domino-Form header, "@form" or "form", the "Form=" option.
std::string PostFormName(const LSXLsiSession* session, const cJSON* document, const char* properties) {
  if (session->domino_form_header[0]) return session->domino_form_header;
  const cJSON* member = cJSON_GetObjectItem(document, "@form");
  if (!member) member = cJSON_GetObjectItem(document, "form");
  if (!StringOf(member).empty()) return Cut(StringOf(member));
  char option[kImportNameLimit + 1] = {};
  if (properties && GetPropertyValueN(properties, "Form=", option)) return option;
  return {};
}

constexpr char kNulNameRefusal[] = "A member name holds a NUL character (\\u0000): no item can take it";

// A member whose name is empty names no item: refused rather than passed over, so that the document is
// not stored without it.
std::uint16_t EmptyNameRefused(char* error_text) {
  SetError(error_text, "A member has an empty name: no item can take it");
  return kBadArgument;
}

// One member of a POST document into the new note. Rich-text members are connected as the document's
// item; everything else goes to the item writer.
std::uint16_t ImportMember(jsonimport_info* info, const FormRules& rules, const cJSON* member, const char* target,
                           std::int32_t* changed) {
  NuvexDatabase* database = info->database;
  NuvexDocument* doc = database->document;
  if (std::uint16_t refused = CheckItemName(rules, target, info->error_text)) return refused;
  if (JsonItemNameTooLong(target))
    return MemberFailed(info->error_text, doc->note_handle, target, member, plat::ERR_NSF_ITEM_NAME);
  if (!IsRichTextMember(member)) {
    const std::uint16_t status = SetItemFromJSON(database, member, target, changed);
    return status ? MemberFailed(info->error_text, doc->note_handle, target, member, status) : 0;
  }
  // Item names are stored in LMBCS, as the item writer stores them.
  const std::string member_item = JsonItemName(member->string);
  const std::string target_item = JsonItemName(target);
  nsf::ItemDelete(doc->note_handle, member_item);
  if (!plat::EqualsNoCase(member_item, target_item)) nsf::ItemDelete(doc->note_handle, target_item);
  const std::uint16_t status = doc->ConnectRTItem(target_item.c_str(), 1);
  if (status) return MemberFailed(info->error_text, doc->note_handle, target, member, status);
  if (!doc->item || !doc->item->IsConnected) return 0;
  *changed = 1;
  if (const cJSON* content = cJSON_GetObjectItem(member, "content")) {
    if (!cJSON_IsString(content) || !content->valuestring || !JsonValueRefusal(member, 0).empty())
      return MemberFailed(info->error_text, doc->note_handle, target, member, kBadArgument);
    const std::uint16_t imported = ImportHtmlIntoItem(doc->item, content->valuestring);
    if (imported) return MemberFailed(info->error_text, doc->note_handle, target, member, imported);
  }
  const cJSON* script = cJSON_GetObjectItem(member, "script");
  if (script && script->child && rules.ScriptsAllowed()) RunScript(database, kRpcItem, script);
  return 0;
}

// The members of a POST document, in order; the first failure stops the document.
std::uint16_t ImportMembers(jsonimport_info* info, const FormRules& rules, const cJSON* document,
                            std::int32_t* changed) {
  for (const cJSON* member = document->child; member; member = member->next) {
    if (member->string && !member->string[0] && !info->entry_count) return EmptyNameRefused(info->error_text);
    if (!member->string || !member->string[0] || member->string[0] == '@') continue;
    const char* target = member->string;
    if (info->entry_count) {
      target = nullptr;
      for (std::uint16_t i = 0; i < info->entry_count && !target; ++i) {
        if (plat::EqualsNoCase(info->member_names[i], member->string)) {
          target = info->item_names[i] ? info->item_names[i] : member->string;
        }
      }
      if (!target) continue;
    }
    if (std::uint16_t status = ImportMember(info, rules, member, target, changed)) return status;
  }
  return 0;
}

// One X-Items-List entry: leading blanks skipped; "member=item" (the item less its leading blanks), or
// a member alone (also with an empty item part). Trailing blanks stay part of the names.
struct ItemsListEntry {
  std::string member;
  std::string item;
  bool has_item = false;
};

// Splits the header at ","; false when it has more entries than a request may give.
bool SplitItemsList(std::string_view header, std::vector<ItemsListEntry>* entries) {
  while (true) {
    const std::size_t comma = header.find(',');
    std::string_view entry = header.substr(0, comma);
    while (!entry.empty() && IsBlank(entry.front())) entry.remove_prefix(1);
    if (!entry.empty()) {
      if (entries->size() == kMaxItemsListEntries) return false;
      ItemsListEntry parsed;
      const std::size_t equals = entry.find('=', 1);
      if (equals == std::string_view::npos) {
        parsed.member = entry;
      } else {
        std::string_view item = entry.substr(equals + 1);
        while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
        parsed.member = entry.substr(0, equals);
        parsed.item = item;
        parsed.has_item = !item.empty();  // "Body=" names no other item: Body is written as Body
      }
      entries->push_back(std::move(parsed));
    }
    if (comma == std::string_view::npos) return true;
    header.remove_prefix(comma + 1);
  }
}

// What a POST body holds, for the check that everything was stored. The body passed the strict check.
// Documents are the objects of the top-level value: the value itself, or the elements of an array, where
// elements that are arrays give their own elements in turn. `kinds` lists them in document order with
// the index of the top-level element they belong to: 'o' an object with members (handed to the import),
// 'e' an empty object, 'n' an empty array, 'x' anything else.
struct BodyShape {
  bool is_array = false;
  std::vector<std::pair<std::size_t, char>> kinds;
};

BodyShape ShapeOf(std::string_view text) {
  BodyShape shape;
  std::size_t pos = 0;
  auto blanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  auto object_kind = [&] {  // at '{'
    std::size_t after = pos + 1;
    while (after < text.size() && IsBlank(text[after])) ++after;
    return after < text.size() && text[after] == '}' ? 'e' : 'o';
  };
  auto skip_value = [&] {  // a string, a container (with the strings in it) or a literal
    int depth = 0;
    bool in_string = false;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (in_string) {
        if (c == '\\') {
          ++pos;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) {
            ++pos;
            return;
          }
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return;  // the end of the enclosing array
        if (--depth == 0) {
          ++pos;
          return;
        }
      } else if (depth == 0 && (c == ',' || IsBlank(c))) {
        return;
      }
    }
  };
  // The elements of the array at pos ('['); `top` the top-level index for nested arrays.
  auto array = [&](auto&& self, std::size_t top, bool nested) -> void {
    ++pos;
    std::size_t index = 0;
    for (;; ++index) {
      blanks();
      if (pos >= text.size() || text[pos] == ']') {
        ++pos;
        if (nested && index == 0) shape.kinds.emplace_back(top, 'n');
        return;
      }
      const std::size_t owner = nested ? top : index;
      if (text[pos] == '[') {
        self(self, owner, true);
      } else {
        shape.kinds.emplace_back(owner, text[pos] == '{' ? object_kind() : 'x');
        skip_value();
      }
      blanks();
      if (pos < text.size() && text[pos] == ',') ++pos;
    }
  };
  blanks();
  shape.is_array = pos < text.size() && text[pos] == '[';
  if (shape.is_array) {
    array(array, 0, false);
  } else {
    shape.kinds.emplace_back(0, pos < text.size() && text[pos] == '{' ? object_kind() : 'x');
  }
  return shape;
}

// A POST answers 201 only with the documents it stored: the body must be one object, or an array whose
// elements are all objects (or arrays of them), and every one of them must have been stored (`stored`:
// one flag per document the import was handed, in order). False, with the text naming the first
// element that is not, otherwise.
bool StoredEverything(std::string_view body, const std::vector<std::uint8_t>& stored, char* error_text) {
  const BodyShape shape = ShapeOf(body);
  if (shape.is_array && shape.kinds.empty()) {
    SetError(error_text, "The array holds no documents");
    return false;
  }
  std::size_t document = 0;
  for (const auto& [index, kind] : shape.kinds) {
    const bool saved = kind == 'o' && document < stored.size() && stored[document] != 0;
    if (kind == 'o') ++document;
    if (saved) continue;
    if (!shape.is_array) {
      SetError(error_text, "The document stores nothing: it names no item to write");
    } else if (kind == 'x' || kind == 'n') {
      SetError(error_text, "Element %zu of the array is not a JSON object%s", index,
               kind == 'n' ? " (an empty array)" : "");
    } else {
      SetError(error_text, "Element %zu of the array stores nothing: it names no item to write", index);
    }
    return false;
  }
  return true;
}

}  // namespace

void ImportJSONDocumentCallback(jsonimport_info* info, cJSON* document) {
  if (!info || !info->database || !document || !document->child || info->status) return;
  info->stored.push_back(0);  // set once the document is saved
  NuvexDatabase* database = info->database;
  LSXLsiSession* session = database->session;
  const std::string form_name = PostFormName(session, document, info->properties);
  database->CloseNote();

  const FormRules rules = FormRules::Of(database, form_name);
  if (!rules.Allows(kQvCreateDocs)) {
    session->reply_status = kNotAllowedReply;
    info->status = kBadArgument;
    return;
  }
  // Building the note's items writes nothing to the database, except the scripts rich-text members may
  // run: the batch is begun once the items are built, or first when such a member is present.
  const auto begin_batch = [&] {
    if (!info->batch_begun && !(info->status = nsf::DbBatchBegin(database->db_handle))) info->batch_begun = true;
    return info->batch_begun;
  };
  bool rich_text = false;
  for (const cJSON* member = document->child; member && !rich_text; member = member->next)
    rich_text = member->string && member->string[0] != '@' && IsRichTextMember(member);
  if (rich_text && !begin_batch()) return;
  nsf::NOTEHANDLE note = 0;
  std::uint16_t status = nsf::NoteCreate(database->db_handle, &note);
  if (status) {
    info->status = status;
    return;
  }
  database->document = new (std::nothrow) NuvexDocument(session, database, note);
  if (!database->document || database->document->last_status) {
    if (!database->document) nsf::NoteClose(note);
    database->CloseNote();
    session->reply_status = kNotAllowedReply;
    info->status = kBadArgument;
    return;
  }
  NuvexDocument* doc = database->document;
  if ((status = nsf::ItemSetText(note, "Form", form_name))) {
    database->CloseNote();
    info->status = status;
    return;
  }

  std::int32_t changed = 0;
  status = ImportMembers(info, rules, document, &changed);
  if (!status && !begin_batch()) status = info->status;
  if (!status) status = RunDirectives(database, database->db_handle, document, form_name, rules, true, &changed);
  if (!status && !changed && SaveOptionsRead(note, "1")) changed = 1;
  if (!status && changed) {
    if (!form_name.empty() && !nsf::ItemIsPresent(note, "Form")) status = nsf::ItemSetText(note, "Form", form_name);
    if (!status && info->batch_id[0]) status = nsf::ItemSetText(note, "$QuorvelBatch", info->batch_id);
    if (!status) status = WriteQuorvelAuthors(session, note);
    if (!status) status = SaveDocument(doc, info->compute_with_form, info->form_note, info->error_text);
    if (!status && info->unid) nsf::NoteUnidGet(note, info->unid);
    if (!status) info->stored.back() = 1;
  }
  info->status = status;
  doc->CloseNote();
}

std::uint16_t CreateDocumentsFromJSON(NuvexDatabase* database, std::string_view body, const char* properties,
                                      int batch, plat::UNIVERSALNOTEID* unid, std::int32_t* parse_error,
                                      char* batch_id, int compute_with_form, const char* form_name,
                                      char* error_text) {
  if (batch_id) batch_id[0] = '\0';
  if (!database || !database->db_handle || !database->session || !body.data()) return kBadArgument;
  LSXLsiSession* session = database->session;

  jsonimport_info info;
  info.database = database;
  info.properties = properties;
  info.parse_error = parse_error;
  info.compute_with_form = compute_with_form;
  info.unid = unid;
  info.error_text = error_text;

  FormNote form;
  if (form_name && *form_name) {
    if (plat::STATUS status = form.Open(database->db_handle, Cut(form_name))) return status;
    info.form_note = form.handle();
  }

  std::vector<ItemsListEntry> entries;
  if (session->items_list_header && !SplitItemsList(session->items_list_header, &entries)) {
    SetError(error_text, "X-Items-List names more than %zu items", kMaxItemsListEntries);
    return kBadArgument;
  }
  for (const ItemsListEntry& entry : entries) {
    info.member_names[info.entry_count] = entry.member.c_str();
    info.item_names[info.entry_count] = entry.has_item ? entry.item.c_str() : nullptr;
    ++info.entry_count;
  }

  std::size_t first = 0;
  while (first < body.size() && IsBlank(body[first])) ++first;
  if (batch && (first == body.size() || body[first] != '{')) {
    std::snprintf(info.batch_id, sizeof info.batch_id, "%llu", static_cast<unsigned long long>(NextQuorvelBatchId()));
  }

  // Read, such a name would be cut at its NUL and the member written under another name.
  if (JsonNameHoldsNul(body)) {
    SetError(error_text, "%s", kNulNameRefusal);
    return kBadArgument;
  }
  // The whole post is one batch, begun by its first document: a failure anywhere leaves nothing of it
  // saved.
  cJSON* tree = ParseJSONWithCallback(body, nullptr, &info);
  std::uint16_t status = info.status;
  if (!tree) {
    if (parse_error) *parse_error = 1;
    status = kBadArgument;
  } else if (!status && !cJSON_IsObject(tree) && !cJSON_IsArray(tree)) {
    SetError(error_text, "The body is neither a JSON object nor an array of objects");
    status = kBadArgument;
  } else if (!status && !StoredEverything(body, info.stored, error_text)) {
    status = kBadArgument;
  }
  if (!info.batch_begun) {
    // No document reached the store (a refused body or no object in it): nothing to commit.
  } else if (status) {
    nsf::DbBatchRollback(database->db_handle);
  } else {
    status = nsf::DbBatchCommit(database->db_handle);
    if (status) nsf::DbBatchRollback(database->db_handle);
  }
  cJSON_Delete(tree);
  if (!status && batch_id) std::snprintf(batch_id, kBatchIdSize, "%s", info.batch_id);
  return status;
}

std::uint16_t UpdateDocumentFromJSON(NuvexDatabase* database, std::string_view body, const char* properties,
                                     int delete_missing, std::int32_t* parse_error, int compute_with_form,
                                     const char* form_name, char* error_text) {
  (void)properties;  // "@script" runs through the JSON-RPC engine, which takes no options
  if (!database || !database->session || !body.data()) return kBadArgument;
  NuvexDocument* doc = database->document;
  const nsf::NOTEHANDLE note = doc ? doc->note_handle : 0;
  if (!note) return kBadArgument;
  const nsf::DBHANDLE db = database->db_handle ? database->db_handle : nsf::NoteDb(note);

  FormNote form;
  std::string form_text;
  if (form_name && *form_name) {
    form_text = Cut(form_name);
    if (plat::STATUS status = form.Open(db, form_text)) return status;
  }
  cJSON* tree = ParseStrictJson(body);
  if (!tree) {
    if (parse_error) *parse_error = 1;
    return kBadArgument;
  }
  if (JsonNameHoldsNul(body)) {
    SetError(error_text, "%s", kNulNameRefusal);
    cJSON_Delete(tree);
    return kBadArgument;
  }
  // One document is one object: the elements of an array have no names, so a PUT of one would name no
  // item and delete every item the document has.
  if (cJSON_IsArray(tree) && tree->child) {
    SetError(error_text, "The body is an array: a document is updated from one JSON object");
    cJSON_Delete(tree);
    return kBadArgument;
  }
  // A text, number, true, false or null has no members either: it names no item and is no document.
  if (!cJSON_IsObject(tree) && !cJSON_IsArray(tree)) {
    SetError(error_text, "The body is not a JSON object: a document is updated from one JSON object");
    cJSON_Delete(tree);
    return kBadArgument;
  }
  const bool caller_form = !form_text.empty();
  if (!caller_form) nsf::ItemGetText(note, "Form", &form_text, kImportNameLimit);
  const FormRules rules = FormRules::Of(database, form_text);

  // A read that could not list every item of the document says how many it left out: a PUT of that
  // text would delete them all, so it is refused (PATCH changes only what it names).
  const cJSON* omitted = cJSON_GetObjectItemCaseSensitive(tree, "@itemsomitted");
  const bool none_omitted = !omitted || (cJSON_IsNumber(omitted) && omitted->valuedouble == 0) ||
                            (cJSON_IsString(omitted) && omitted->valuestring && std::strcmp(omitted->valuestring, "0") == 0);
  if (delete_missing && !none_omitted) {
    SetError(error_text,
             "The JSON was read without some items of the document (\"@itemsomitted\"), which a PUT would "
             "delete: send the changes with PATCH");
    cJSON_Delete(tree);
    return kBadArgument;
  }
  std::int32_t changed = 0;
  if (delete_missing) {
    std::vector<std::string> doomed;
    nsf::ItemScan(note, [&](const nsf::ItemView& item) {
      if (!item.name.empty() && item.name[0] != '$' && !plat::EqualsNoCase(item.name, "Form") &&
          !cJSON_GetObjectItem(tree, plat::charset::LmbcsToUtf8(item.name).c_str())) {
        doomed.emplace_back(item.name);
      }
      return plat::NOERROR;
    });
    for (const std::string& name : doomed) {
      if (nsf::ItemDelete(note, name) == plat::NOERROR) changed = 1;
    }
  }
  std::uint16_t status = tree->child ? 0 : kNoMembers;
  if (status) SetError(error_text, "The body has no members: it names no item to write");
  for (const cJSON* member = tree->child; member && !status; member = member->next) {
    if (member->string && !member->string[0]) {
      status = EmptyNameRefused(error_text);
      break;
    }
    if (!member->string || !member->string[0] || member->string[0] == '@') continue;
    if ((status = CheckItemName(rules, member->string, error_text))) break;
    status = SetItemFromJSON(database, member, nullptr, &changed);
    if (status) MemberFailed(error_text, note, member->string, member, status);
  }
  // The note's own form is looked up only for what needs its design (compute-with-form, "@querysave":
  // true); a document whose form has no design note in the database is still updated.
  // A document without a Form item (one posted without it) is updated under the database's rules, as
  // it was created.
  if (!status && !caller_form && !form_text.empty()) form.Open(db, form_text);
  if (!status && !rules.Allows(kQvUpdateDocs)) status = kBadArgument;
  if (!status) status = RunDirectives(database, db, tree, form_text, rules, false, &changed);
  if (!status && SaveOptionsRead(note, "1")) changed = 1;
  if (!status && changed) {
    if (SaveOptionsRead(note, "0")) {
      status = kSaveOptionsRefused;
    } else {
      WriteQuorvelAuthors(database->session, note);
      status = SaveDocument(doc, compute_with_form, form.handle(), error_text);
    }
  }
  cJSON_Delete(tree);
  return status;
}
