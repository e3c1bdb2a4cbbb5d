// The chunk's JSON fronts and its in-place design conversion: they check the chunk, parse the text and
// hand the tree to the JSON field workers, or hand the design to the page generator.
#include <cJSON.h>

#include <cstring>
#include <memory>

#include "api/jsonfields.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

constexpr std::uint16_t kEmptyText = 20017;

bool ItemConnected(const NuvexRTItem* item) { return item && item->state && item->IsConnected; }

}  // namespace

std::uint16_t NuvexRTChunk::ReplaceTextWithJSON(const char* json, const char* options, const char* scope) {
  // The connection is tested before the text, so an unconnected item answers the argument error
  // even when the text is empty too. Both refusals leave last_notes_status as the previous call
  // left it.
  if (!ItemConnected(item)) return plat::ERR_BAD_ARGUMENT_SYS;
  if (!json || !*json) return kEmptyText;
  const std::uint16_t bits = static_cast<std::uint16_t>(ScopeBits(scope));
  last_notes_status = 0;
  std::size_t error_offset = 0;
  // The tree belongs to this unique_ptr and is deleted by cJSON_Delete on each way out; the worker
  // below only borrows it, and its result is computed before the deletion.
  JsonTree tree(ParseJsonForFields(json, &error_offset), cJSON_Delete);
  if (!tree) {
    LogJsonParseError(json, error_offset);
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  return ReplaceTextFromJSON(this, tree.get(), options, bits);
}

char* NuvexRTChunk::AppendFieldsWithJSON(const char* json, const char* properties, const char* column1_properties,
                                         const char* column2_properties) {
  if (!json || !*json || !ItemConnected(item)) return nullptr;
  std::size_t error_offset = 0;
  JsonTree tree(ParseJsonForFields(json, &error_offset), cJSON_Delete);
  // A text that does not parse gets the parser's reply as its answer, while missing text or an
  // unconnected item gives null.
  if (!tree) return JsonParserReply(session, json, error_offset);
  return AppendFieldsFromJSON(this, tree.get(), properties, column1_properties, column2_properties);
}

void NuvexRTChunk::ConvertInPlaceToHTML(const char* options) {
  last_notes_status = 0;
  if (!options || !*options) options = "DesignToHTML='inline'";
  // The scan stops at 65,535 bytes, so the cast to 16 bits cannot wrap a longer option text to a
  // small number.
  GenerateHTMLForDesignInPlace(options, static_cast<std::uint16_t>(::strnlen(options, 0xFFFF)));
  if (item && item->state && !item->state->loaded_body)
    item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
}
