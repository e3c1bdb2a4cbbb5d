// Fuzz target: the link renderer over a fuzzed link record. The first byte chooses the page (bits 0-1:
// HTML, XHTML, MIME, EPUB) and options (bit 2 DataImages=Yes, bit 3 DisableDoclinks=Yes, bit 4
// DoclinksRelative=No, bit 5 VarnLinks=Yes, bit 6 Capsule=1), the second the record kind (link index,
// stored link, or one of the resource link records); the rest is the record body. The markup written must
// keep every attribute value quoted and free of '<', and hold no raw control characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/doclink.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

LSXLsiSession& Session() {
  static LSXLsiSession* session = new LSXLsiSession();
  return *session;
}

void CheckMarkup(const std::string& out) {
  bool in_tag = false, in_value = false;
  for (char ch : out) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 && ch != '\n' && ch != '\r' && ch != '\t') std::abort();
    if (in_value) {
      if (ch == '"') in_value = false;
      else if (ch == '<') std::abort();
    } else if (in_tag) {
      if (ch == '"') in_value = true;
      else if (ch == '>') in_tag = false;
      else if (ch == '<') std::abort();
    } else if (ch == '<') {
      in_tag = true;
    }
  }
  if (in_tag || in_value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  LSXLsiSession& session = Session();
  RenderContext* c = NewRenderContext(&session);
  if (!c) return 0;
  const std::uint8_t mode = data[0];
  std::string props = "LocalDominoSymbols=No ";
  if (mode & 4) props += "DataImages=Yes ";
  if (mode & 8) props += "DisableDoclinks=Yes ";
  if (mode & 16) props += "DoclinksRelative=No ";
  if (mode & 32) props += "VarnLinks=Yes ";
  if (mode & 64) props += "Capsule=1 ";
  const char* type = (mode & 3) == 0 ? "HTML" : "XHTML";
  session.PreprocessXMLProperties(c, 0, (mode & 3) == 2 ? 1 : 0, type, props.c_str(),
                                  static_cast<std::uint16_t>(props.size()), 0, nullptr);
  if ((mode & 3) == 3) {
    c->OptionFlags5 |= 0x200;
    std::strcpy(c->Extension, ".xhtml");
  }
  std::string buffer(kRenderBufferSize, '\0');
  SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
  static const std::uint16_t kSignatures[] = {0xFF91, 0xFF92, 0xFFF6, 0xFF71, 0xFF78, 0xFF5A};
  std::vector<std::uint8_t> record = {0, 0, 0, 0};
  const std::uint16_t sig = kSignatures[data[1] % 6];
  record[0] = sig & 0xFF;
  record[1] = sig >> 8;
  record.insert(record.end(), data + 2, data + size);
  record[2] = record.size() & 0xFF;
  record[3] = (record.size() >> 8) & 0xFF;
  record.push_back(0);
  cdrecord_info info;
  info.signature = sig;
  info.record_length = static_cast<std::uint32_t>(record.size() - 1);
  info.record_number = 1;
  info.data = record.data();
  c->record_ = &info;
  ProcessXMLDoclink(c, 0, 0, 1, nullptr);
  if (std::getenv("RL_DEBUG")) std::fprintf(stderr, "[%s]\n", buffer.c_str());
  CheckMarkup(std::string(buffer.c_str()));
  session.CleanupXMLProperties(c);
  DeleteRenderContext(&session, c);
  return 0;
}
