// The front doors of the iteration export on NuvexCollection: the CSV, JSON and XML file exports with
// their refused extensions, the text forms that answer a new text, the stream forms that hand the text
// to the caller's ActOnText, the worker without a start UNID, and the single-document JSON members.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/colli.h"
#include "collection/iteritems.h"
#include "collection/iterrun.h"
#include "platform/core/log.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/utilities.h"

namespace {

// Turns the public export calls into runs of one shared worker, which differ in format, target and
// callbacks. File exports first refuse unsuitable extensions and then report success as 1 or 0
// from the status the worker leaves. Text forms hand the worker a zeroed buffer and return it to
// the caller, while stream forms pass on the caller's own buffer and callback. The single-document
// calls look up an entry, run a JSON export that starts at its UNID and return a copy cut to the
// size of the text.
constexpr const char* kTag = "colli.cpp";

// These tables list what is refused, not what is allowed: an extension missing from them, such as
// ".dat", passes.
constexpr const char* kCsvRefused[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml"};
constexpr const char* kJsonRefused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml"};
constexpr const char* kXmlRefused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", ".json"};

// False (with the message shown and logged and the status pair 1028/20017) when the extension is refused.
template <std::size_t N>
bool ExtensionAllowed(NuvexCollection* c, const char* file_name, const char* const (&refused)[N],
                      const char* message) {
  // No file name, or a name without a dot, counts as allowed.
  if (!file_name) return true;
  // Only the last dot matters: "report.json.csv" is judged as ".csv".
  const char* dot = std::strrchr(file_name, '.');
  if (!dot) return true;
  for (const char* ext : refused) {
    if (strcasecmp(dot, ext) != 0) continue;
    // The text is built in the session's shared message buffer and replaces what was there.
    // `message` is used as the format string, so it must hold exactly one %s, for the extension.
    char* text = c->session->message_buffer;
    std::snprintf(text, kMessageBufferSize, message, dot);
    ShowStatusMessage(text);
    plat::LogText(0, text);
    // The worker is not started after a refusal, so this pair stays readable until the next run
    // clears it.
    c->last_error = 1028;
    c->extended_error = 20017;
    return false;
  }
  return true;
}

// Length 0 together with a text means "null-terminated, measure it". The cap keeps a long text
// from wrapping in 16 bits: 65,536 characters would otherwise come out as length 0.
std::uint16_t Measure(const char* properties, std::uint16_t length) {
  if (properties && length == 0) {
    const std::size_t n = std::strlen(properties);
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  }
  return length;
}

}  // namespace

// This short form has no length parameter. It passes 0, and the full form measures `properties`.
int NuvexCollection::ExportToCSV(const char* file_name, const char* item_list, const char* properties,
                                 const char* linked_list) {
  return ExportToCSV(file_name, "XHTML", item_list, linked_list, properties, 0, nullptr);
}

// Returns 1 when the run left no error, and 0 after a refused extension or an error.
int NuvexCollection::ExportToCSV(const char* file_name, const char* output_type, const char* item_list,
                                 const char* linked_list, const char* properties, std::uint16_t property_length,
                                 CollectionQueryLinkDataFn query_link) {
  if (!ExtensionAllowed(this, file_name, kCsvRefused,
                        "ZALTO: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'"))
    return 0;
  SaveAsIterInternal(file_name, output_type, item_list, linked_list, kIterCSV, properties,
                     Measure(properties, property_length), nullptr, 1, nullptr, query_link, nullptr);
  // The worker clears last_error as it starts, so the result tells of this run alone.
  return last_error == 0 ? 1 : 0;
}

// Here the length comes before the linked list, unlike in the short CSV form. The full form takes
// the linked list before the properties, so the arguments change places on the way.
int NuvexCollection::ExportToJSON(const char* file_name, const char* item_list, const char* properties,
                                  std::uint16_t property_length, const char* linked_list) {
  return ExportToJSON(file_name, "XHTML", item_list, linked_list, properties, property_length, nullptr);
}

int NuvexCollection::ExportToJSON(const char* file_name, const char* output_type, const char* item_list,
                                  const char* linked_list, const char* properties, std::uint16_t property_length,
                                  CollectionQueryLinkDataFn query_link) {
  if (!ExtensionAllowed(this, file_name, kJsonRefused, "ZALTO: Invalid extension '%s' for JSON file. Should be '.json'"))
    return 0;
  // A run to a file passes no buffer and sets `to_file` to 1; the text forms do the reverse.
  SaveAsIterInternal(file_name, output_type, item_list, linked_list, kIterJSON, properties,
                     Measure(properties, property_length), nullptr, 1, nullptr, query_link, nullptr);
  return last_error == 0 ? 1 : 0;
}

int NuvexCollection::ExportToXML(const char* file_name, const char* item_list, const char* properties,
                                 std::uint16_t property_length, const char* linked_list) {
  return ExportToXML(file_name, "XHTML", item_list, linked_list, properties, property_length, nullptr);
}

// Follows the same steps as the CSV and JSON forms, but its table refuses both ".csv" and ".json".
int NuvexCollection::ExportToXML(const char* file_name, const char* output_type, const char* item_list,
                                 const char* linked_list, const char* properties, std::uint16_t property_length,
                                 CollectionQueryLinkDataFn query_link) {
  if (!ExtensionAllowed(this, file_name, kXmlRefused, "ZALTO: Invalid extension '%s' for XML file. Should be '.xml'"))
    return 0;
  SaveAsIterInternal(file_name, output_type, item_list, linked_list, kIterXML, properties,
                     Measure(properties, property_length), nullptr, 1, nullptr, query_link, nullptr);
  return last_error == 0 ? 1 : 0;
}

namespace {

// The caller owns the returned buffer and releases it with free(). Null means only that the buffer
// could not be allocated; an error of the run itself shows in last_error, not in the return value.
char* GenerateText(NuvexCollection* c, std::uint16_t mode, const char* item_list, const char* properties,
                   std::uint16_t property_length, const char* linked_list) {
  // Zeroed, so a run that writes nothing returns an empty string. The block has the full buffer
  // size, however short the text is.
  char* buffer = static_cast<char*>(std::calloc(kIterBufferSize, 1));
  if (!buffer) return nullptr;
  // Null callbacks do not clear the ones an earlier call left on the collection, since the worker
  // replaces them only by non-null ones.
  c->SaveAsIterInternal(nullptr, "XHTML", item_list, linked_list, mode, properties, Measure(properties, property_length),
                        buffer, 0, nullptr, nullptr, nullptr);
  return buffer;
}

}  // namespace

char* NuvexCollection::GenerateCSV(const char* item_list, const char* properties, std::uint16_t property_length,
                                   const char* linked_list) {
  return GenerateText(this, kIterCSV, item_list, properties, property_length, linked_list);
}
char* NuvexCollection::GenerateJSON(const char* item_list, const char* properties, std::uint16_t property_length,
                                    const char* linked_list) {
  return GenerateText(this, kIterJSON, item_list, properties, property_length, linked_list);
}
char* NuvexCollection::GenerateXML(const char* item_list, const char* properties, std::uint16_t property_length,
                                   const char* linked_list) {
  return GenerateText(this, kIterXML, item_list, properties, property_length, linked_list);
}

// Returns nothing, so the caller reads last_error for the outcome. The buffer is the caller's and
// stays so.
void NuvexCollection::GenerateCSV(const char* output_type, const char* item_list, const char* linked_list,
                                  const char* properties, std::uint16_t property_length, char* buffer,
                                  CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act) {
  // `property_length` goes on as given: unlike in the file and text forms, 0 is not replaced by
  // the measured length here.
  SaveAsIterInternal(nullptr, output_type, item_list, linked_list, kIterCSV, properties, property_length, buffer, 0,
                     nullptr, query_link, act);
}
void NuvexCollection::GenerateJSON(const char* output_type, const char* item_list, const char* linked_list,
                                   const char* properties, std::uint16_t property_length, char* buffer,
                                   CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act) {
  SaveAsIterInternal(nullptr, output_type, item_list, linked_list, kIterJSON, properties, property_length, buffer, 0,
                     nullptr, query_link, act);
}
void NuvexCollection::GenerateXML(const char* output_type, const char* item_list, const char* linked_list,
                                  const char* properties, std::uint16_t property_length, char* buffer,
                                  CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act) {
  SaveAsIterInternal(nullptr, output_type, item_list, linked_list, kIterXML, properties, property_length, buffer, 0,
                     nullptr, query_link, act);
}

// Same worker without a start UNID: the added null leaves the starting point of the run open.
void NuvexCollection::SaveAsIterInternal(const char* file_name, const char* output_type, const char* item_list,
                                         const char* linked_list, std::uint16_t mode, const char* properties,
                                         std::uint16_t property_length, char* buffer, int to_file,
                                         CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act) {
  SaveAsIterInternal(file_name, output_type, item_list, linked_list, mode, properties, property_length, buffer,
                     to_file, nullptr, query_link, act);
}

namespace {

// Steps 3 to 7 of the single-document members for the entry found.
char* DocumentJson(NuvexCollection* c, const nuvex_collection* entry, const char* item_list, const char* properties,
                   std::uint16_t property_length) {
  // A copy on the stack, so the pointer handed to the worker does not point into the collection's
  // entry.
  const plat::UNIVERSALNOTEID start = entry->link.note;
  char* block = static_cast<char*>(PoolAllocatePointer(c->session, __LINE__, kTag, kIterBufferSize, 1));
  if (!block) return nullptr;
  // Uses "HTML" where the text forms use "XHTML", has no linked list, and passes the callbacks
  // already set on the collection.
  c->SaveAsIterInternal(nullptr, "HTML", item_list, nullptr, kIterJSON, properties,
                        Measure(properties, property_length), block, 0, &start, c->query_link_data, c->act_on_text);
  // The search for the end is bounded by the block size, so a full block without a null is not
  // read past its end.
  const std::size_t n = strnlen(block, kIterBufferSize);
  // The copy takes just the text and its null: 1,200 characters of JSON need 1,201 bytes, not the
  // whole block. It comes from malloc, so the caller releases it with free().
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text) {
    std::memcpy(text, block, n);
    text[n] = '\0';
  }
  // Released whether or not the copy succeeded; in the second case the result is null.
  PoolFree(c->session, __LINE__, kTag, block);
  return text;
}

// Null for a null text, a length other than 32, a text that does not parse, or a UNID the
// collection does not hold. Callers cannot tell these cases apart.
const nuvex_collection* EntryOf(const NuvexCollection* c, const char* unid_text) {
  plat::UNIVERSALNOTEID unid{};
  if (!unid_text || std::strlen(unid_text) != 32 || plat::TextToUnid(unid_text, &unid) != plat::NOERROR) return nullptr;
  return c->ExistsInCollection(unid);
}

}  // namespace

// Null also stands for an empty collection and for memory running short, besides a UNID that was
// not found.
char* NuvexCollection::GetDocByUNID(const char* unid_text, const char* item_list, const char* properties,
                                    std::uint16_t property_length) {
  if (!first_entry) return nullptr;
  const nuvex_collection* e = EntryOf(this, unid_text);
  return e ? DocumentJson(this, e, item_list, properties, property_length) : nullptr;
}

char* NuvexCollection::GetFirstDoc(const char* item_list, const char* properties, std::uint16_t property_length) {
  if (!first_entry) return nullptr;
  return DocumentJson(this, first_entry, item_list, properties, property_length);
}

// The UNID names the document before the one wanted. A walk starts with GetFirstDoc and then
// passes the UNID of the document just read. Null comes after the last document, but also for an
// unknown UNID, so it is no sure sign of the end.
char* NuvexCollection::GetNextDoc(const char* unid_text, const char* item_list, const char* properties,
                                  std::uint16_t property_length) {
  if (!first_entry) return nullptr;
  const nuvex_collection* e = EntryOf(this, unid_text);
  if (!e) return nullptr;
  const nuvex_collection* next = NextEntry(const_cast<nuvex_collection*>(e), 0, 1);
  return next ? DocumentJson(this, next, item_list, properties, property_length) : nullptr;
}
