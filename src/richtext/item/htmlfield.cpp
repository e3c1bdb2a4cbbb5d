// HTML held as text in another field of the item's note, imported as the item's rich-text field: the
// source field's records become the import body that the default chunk's "BodyContext" import reads,
// the item's field is replaced by a blank rich-text field and filled by that import.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/log.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/targetprops.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

constexpr const char* kFileTag = "rtitem_htmlfield";

// A loaded body and the item whose session pool holds it; freed when it goes.
struct LoadedBody {
  LSXLsiSession* session = nullptr;
  rtbody_info* body = nullptr;
  ~LoadedBody() {
    if (!body) return;
    FreeRecordBody(session, body);
    PoolFree(session, __LINE__, kFileTag, body);
  }
};

// The options of the import: the caller's (its first `length` bytes, or all of it when 0) and, with a
// prefix, "LocalResourcePrefix=" quoted with a character the prefix does not hold. False when the
// prefix holds every quote character: no quoting keeps its value whole.
bool ImportOptions(const char* properties, std::uint16_t length, const char* prefix, std::uint16_t prefix_length,
                   std::string* out) {
  std::string given;
  if (properties) given = length ? std::string(properties, ::strnlen(properties, length)) : std::string(properties);
  if (!prefix || prefix_length == 0) {
    *out = given;
    return true;
  }
  const std::string value(prefix, ::strnlen(prefix, prefix_length));
  const char quote = QuoteCharFor(value.data(), value.size());
  if (value.find(quote) != std::string::npos) return false;
  out->clear();
  if (properties) *out = given + " ";
  *out += "LocalResourcePrefix=";
  *out += quote;
  *out += value;
  *out += quote;
  return true;
}

}  // namespace

plat::STATUS NuvexRTItem::ConvertFromHTMLBackend(std::uint32_t, const char* field, const char* properties,
                                                std::uint16_t length, const char* prefix,
                                                std::uint16_t prefix_length) {
  const int debug = QuorvelDebugLevel();
  if (!state || !session || !note_handle || !FieldName || !field || !*field) return plat::ERR_BAD_ARGUMENT_SYS;
  std::string options;
  if (!ImportOptions(properties, length, prefix, prefix_length, &options)) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: LocalResourcePrefix refused: it holds every quote character");
    return plat::ERR_NOT_FOUND;
  }
  delete default_chunk;
  default_chunk = nullptr;

  // The source field and the item's own field, each through an item of its own over this item's note.
  auto source = std::make_unique<NuvexRTItem>(session);
  auto former = std::make_unique<NuvexRTItem>(session);
  if (source->ConnectBackendInternal(this, field) != plat::NOERROR || !source->IsConnected ||
      former->ConnectBackendInternal(this, FieldName) != plat::NOERROR || !former->IsConnected)
    return plat::ERR_BAD_ARGUMENT_SYS;
  LoadedBody source_body{session, LoadItemRecords(source.get(), 1, nullptr, 0, nullptr)};
  LoadedBody former_body{session, LoadItemRecords(former.get(), 0, nullptr, 0, nullptr)};
  if (!source_body.body || !former_body.body) return plat::ERR_BAD_ARGUMENT_SYS;
  source_body.body->output_flag = 0;  // read, never written

  if (debug > 2) plat::LogEvent(0, "DBG CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem");
  plat::STATUS status = CreateBlankRichTextItem();
  if (debug > 2) plat::LogEvent(0, "DBG CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem");
  if (status != plat::NOERROR) return status;
  IsConnected = 1;
  ResetDefaultChunk();
  if (!default_chunk) return plat::ERR_NO_MEMORY;
  default_chunk->last_notes_status = 0;
  default_chunk->last_program_code = 0;

  if (debug > 2) plat::LogEvent(0, "DBG CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)");
  state->import_body[0] = source_body.body;
  state->import_body[1] = former_body.body;
  default_chunk->AppendHTML("BodyContext", nullptr, options.c_str());
  if (debug > 2) plat::LogEvent(0, "DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems");
  state->import_body[0] = nullptr;
  state->import_body[1] = nullptr;
  status = default_chunk->last_notes_status;
  // An importer failure shows only in the program code: it is no success.
  if (status == plat::NOERROR && default_chunk->last_program_code) status = default_chunk->last_program_code;
  return status;
}
