// The chunk's HTML append: classifies the source word, keeps the session's zip package in step with
// "Package=" and runs the HTML import step over the chunk's targets.
#include "richtext/chunk/rtchunki.h"
#include "session/sessionjson.h"

namespace {

constexpr std::uint16_t kAppendHtmlOp = 2448;
constexpr std::uint16_t kUnknownSource = 1028;

}  // namespace

std::uint16_t NuvexRTChunk::AppendHTML(const char* source, const char* text, const char* options) {
  const int kind = DecodeBodyContext(source);
  if (kind < 0) return kUnknownSource;  // the package is not touched either
  last_notes_status = 0;
  last_program_code = 0;
  KeepSessionPackage(session, options);
  if (kind == 1 || kind == 3 || kind == 4) {
    if (session && session->globals) session->globals->paragraph_id_base = 0;
    AlterRichText(kAppendHtmlOp, static_cast<std::uint32_t>(kind), 0, 0, 0, text, options, nullptr, nullptr);
  }
  return last_notes_status;
}
