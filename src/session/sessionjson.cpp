// The session's JSON entry points: documents and views from JSON, updates from JSON, sums over JSON
// numbers, the default form and GetProperty, with the body-context words and the "Package=" archive.
#include "session/sessionjson.h"

#include <cJSON.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/os/path.h"
#include "session/dbnotes.h"
#include "session/jsonworkers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/zipstor.h"

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The parsed text, or null when it is no JSON value or something other than blanks follows the value.
cJSON* ParseWhole(const char* json) { return json ? cJSON_ParseWithOpts(json, nullptr, 1) : nullptr; }

// Drops the session's package archive, closing its open member first.
void DropPackage(globalvariables_info* g) {
  if (!g->package) return;
  CloseZipEntry(g->package);
  DeleteZipStorage(g->package);
  g->package = nullptr;
}

bool SamePackageName(const char* held, const char* wanted) {
  if (!held) return false;
  std::string_view a(held), b(wanted);
  return plat::EqualsNoCase(a.substr(0, std::min(a.size(), kPackageNameCompare)),
                            b.substr(0, std::min(b.size(), kPackageNameCompare)));
}

// The "Key=" value (at most 63 characters) in `buffer`, or null when the key is absent.
const char* ReadKey(const char* properties, char (&buffer)[kJsonKeyMax + 1]) {
  buffer[0] = '\0';
  return GetPropertyValueN(properties, "Key=", buffer, kJsonKeyMax) ? buffer : nullptr;
}

// A text read as a decimal number: leading blanks and a plus sign allowed, the longest number that
// stands at the start taken; 0 for an empty text or one that begins with no number, or that is not finite.
double DecimalText(const char* text) {
  std::string_view t(text ? text : "");
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  (void)end;
  if (error != std::errc{} || !std::isfinite(value)) return 0;
  return value;
}

// Opens the database by name for a session entry point, runs `work` on it and closes it; the open status.
template <class Work>
plat::STATUS WithDatabase(LSXLsiSession* session, const char* server, const char* path, Work work) {
  session->last_code = 0;
  std::uint32_t db = 0;
  const plat::STATUS status = OpenDatabaseByName(session, server, path, &db);
  if (status != plat::NOERROR) return status;
  work(db);
  plat::nsf::DbClose(db);
  return plat::NOERROR;
}

bool WorkedOn(int code) { return code == 1 || code == 3 || code == 4; }

}  // namespace

int DecodeBodyContext(const char* word) {
  if (!word || !*word) return 1;
  if (plat::EqualsNoCase(word, "FILE")) return 1;
  if (plat::EqualsNoCase(word, "URL")) return 2;
  if (plat::EqualsNoCase(word, "BodyContext")) return 4;
  if (plat::StartsWithNoCase(word, "IN")) return 3;
  if (plat::EqualsNoCase(word, "NONE")) return 0;
  return -1;
}

void KeepSessionPackage(LSXLsiSession* session, const char* properties) {
  if (!session || !session->globals) return;
  globalvariables_info* g = session->globals;
  char* value = session->work_buffer1;
  value[0] = '\0';
  if (!GetPropertyValue(properties, "Package=", value)) {
    DropPackage(g);
    return;
  }
  if (g->package && !SamePackageName(GetZipStorageName(g->package), value)) DropPackage(g);
  if (g->package) return;
  g->package = new zipstorage(session);
  // The name comes from a request: it may only reach a file below the data directory.
  std::string host;
  if (plat::os::ConfinedPath(plat::IniDataDirectory(), value, &host) != plat::NOERROR) return;
  if (LoadZipFromFile(g->package, host.c_str()) != plat::NOERROR) return;
  g->package->SetZipStorageName(value);
  if (OpenZipForRead(g->package) == 0) g->package->entries = ListZipEntries(g->package);
}

char* LSXLsiSession::GetDefaultForm(const char* server, const char* path) {
  std::memset(scratch, 0, 256);
  char title[256] = {};
  if (!path || !*path || GetDefaultFormTitleByPath(this, server, path, title) != plat::NOERROR) return nullptr;
  // At most 64 characters, and only the name: aliases after the first ',' are dropped.
  std::string_view name(title, ::strnlen(title, 64));
  name = name.substr(0, name.find(','));
  std::memcpy(scratch, name.data(), name.size());
  scratch[name.size()] = '\0';
  return scratch;
}

char* LSXLsiSession::GetProperty(const char* properties, const char* name) {
  std::memset(scratch, 0, 256);
  if (!name) return nullptr;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length > kSessionPropertyNameMax || std::strpbrk(name, " \t")) return nullptr;
  char key[kSessionPropertyNameMax + 2];
  std::snprintf(key, sizeof key, "%s=", name);
  return GetPropertyValue(properties, key, scratch) ? scratch : nullptr;
}

std::uint32_t AddDocsWithJSONTo(LSXLsiSession* session, std::uint32_t db, int code, const char* json,
                                const char* properties, std::uint16_t* status) {
  if (status) *status = 0;
  KeepSessionPackage(session, properties);
  if (!WorkedOn(code)) return 0;
  char key[kJsonKeyMax + 1];
  const char* key_text = ReadKey(properties, key);
  std::uint32_t count = 0;
  const std::uint16_t worked =
      AddDocumentsFromJSON(session, db, static_cast<std::uint16_t>(code), json, key_text, properties, &count, nullptr);
  if (status) *status = worked;
  return count;
}

std::uint16_t AddViewWithJSONTo(LSXLsiSession* session, std::uint32_t db, int code, const char* view_name,
                                const char* json, const char* properties, int* created) {
  *created = 0;
  KeepSessionPackage(session, properties);
  if (!WorkedOn(code)) return 0;
  JsonTree tree(ParseWhole(json), cJSON_Delete);
  if (!tree) return 0;
  const std::uint16_t status = CreateViewFromJSON(session, db, view_name, tree.get(), properties);
  *created = status == 0 ? 1 : 0;
  return status;
}

std::uint16_t UpdateWithJSONIn(LSXLsiSession* session, std::uint32_t db, int code, const char* json,
                               const char* properties) {
  KeepSessionPackage(session, properties);
  if (!WorkedOn(code)) return 0;
  char key[kJsonKeyMax + 1];
  const char* key_text = ReadKey(properties, key);
  return UpdateDocumentsFromJSON(session, db, static_cast<std::uint16_t>(code), json, key_text, properties, nullptr);
}

std::uint32_t LSXLsiSession::AddDocsWithJSON(const char* server, const char* path, const char* body_context,
                                             const char* json, const char* properties) {
  const int code = DecodeBodyContext(body_context);
  if (code < 0) return 0;
  std::uint32_t count = 0;
  WithDatabase(this, server, path, [&](std::uint32_t db) { count = AddDocsWithJSONTo(this, db, code, json, properties); });
  return count;
}

int LSXLsiSession::AddViewWithJSON(const char* server, const char* path, const char* view_name,
                                   const char* body_context, const char* json, const char* properties) {
  const int code = DecodeBodyContext(body_context);
  if (code < 0) return 0;
  if (!json || !*json || !server || !path) return 0;
  const std::size_t length = std::strlen(path);
  if (length <= 3 || !plat::EqualsNoCase(std::string_view(path + length - 4), ".nsf")) return 0;
  int created = 0;
  WithDatabase(this, server, path, [&](std::uint32_t db) {
    last_code = static_cast<std::int16_t>(AddViewWithJSONTo(this, db, code, view_name, json, properties, &created));
  });
  return created;
}

std::uint16_t LSXLsiSession::UpdateWithJSON(const char* server, const char* path, const char* body_context,
                                            const char* json, const char* properties) {
  const int code = DecodeBodyContext(body_context);
  if (code < 0) return plat::ERR_NOT_FOUND;
  // The worker's own status is the answer (a failed update never reads as success).
  std::uint16_t status = 0;
  const plat::STATUS opened = WithDatabase(this, server, path, [&](std::uint32_t db) {
    status = UpdateWithJSONIn(this, db, code, json, properties);
    last_code = static_cast<std::int16_t>(status);
  });
  return opened != plat::NOERROR ? opened : status;
}

std::uint32_t LSXLsiSession::CalculateFromJSON(const char* body_context, const char* json, const char* member,
                                               double* sum, double* average, double* maximum, double* minimum,
                                               const char* properties) {
  if (DecodeBodyContext(body_context) < 0) return plat::ERR_NOT_FOUND;
  for (double* out : {sum, average, maximum, minimum}) {
    if (out) *out = 0;
  }
  JsonTree tree(ParseWhole(json), cJSON_Delete);
  if (!tree) return 0;
  // The elements: every element of an array of objects, or one object.
  cJSON* first = nullptr;
  if (cJSON_IsArray(tree.get()) && cJSON_IsObject(tree->child)) {
    first = tree->child;
  } else if (cJSON_IsObject(tree.get())) {
    first = tree.get();
  }
  char yes_no[11] = {};
  const bool skip_invalid = GetPropertyYesNo(properties, "SkipInvalid=", yes_no, 0) != 0;
  const bool by_member = member && *member;

  std::uint32_t count = 0;
  double total = 0, high = 0, low = 0;
  for (cJSON* element = first; element; element = (element == tree.get()) ? nullptr : element->next) {
    const cJSON* value = element;
    if (by_member) {
      if (!cJSON_IsObject(element)) continue;
      value = cJSON_GetObjectItem(element, member);  // without regard to case
      if (!value) continue;
    }
    double number = 0;
    if (cJSON_IsNumber(value)) {
      number = value->valuedouble;
    } else if (skip_invalid) {
      continue;
    } else if (cJSON_IsString(value)) {
      number = DecimalText(value->valuestring);
    }
    // The extremes start from the first value taken, so that all-negative (or all-positive) data
    // gives its own maximum (minimum) rather than 0.
    if (count == 0 || number > high) high = number;
    if (count == 0 || number < low) low = number;
    total += number;
    ++count;
  }
  if (sum) *sum = total;
  if (maximum) *maximum = high;
  if (minimum) *minimum = low;
  if (average && count > 0) *average = total / count;
  return count;
}
