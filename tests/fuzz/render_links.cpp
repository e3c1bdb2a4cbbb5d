// Fuzz target: the link, graphic, image map, layer and layout region renderers over fuzzed records. The
// first byte chooses the page (bits 0-1: HTML, XHTML, MIME, EPUB) and options (bit 2 DataImages=Yes, bit
// 3 DisableDoclinks=Yes, bit 4 DoclinksRelative=No, bit 5 VarnLinks=Yes, bit 6 Capsule=1, bit 7
// AutoQuoteHTMLParams=Yes with StandardFontTags=Yes), the second the kind: below 0xF0 a link record (one
// of six signatures; the rest is its body), else a graphic, map, layer or region group (low two bits; the
// rest is a list of records, each a signature pick, a length byte and its body; bit 2 keeps the option
// parser's ISO-8859-1 on an XHTML page, as a page that asks for it by number). The output is in the
// character set a page in that mode declares: UTF-8 for XHTML and EPUB pages, ISO-8859-1 for MIME parts
// and when asked. The markup written must keep every attribute value quoted and free of '<', hold no raw
// control characters, and XHTML pages must be well-formed in their character set (libxml2).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "render/doclink.h"
#include "render/graphics.h"
#include "render/imagemap.h"
#include "render/layers.h"
#include "render/recordstream.h"
#include "render/regions.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "support/record_list.h"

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

void Quiet(void*, const char*, ...) {}

// A record list from fuzzed bytes: each record a signature pick, a length byte and that many body bytes
// (fewer at the end of the input); `first` opens the list.
std::vector<std::vector<std::uint8_t>> Records(std::uint16_t first, const std::uint8_t* data, std::size_t size) {
  static const std::uint16_t kSigs[] = {153,    125,    124,    149,    150,    0xFF7A, 0xFFCA, 0xFFFC, 223,
                                        224,    0xFFF4, 0xFFC4, 0xFF76, 0xFFF6, 0xFFF5, 0xFFF2, 221,    222,
                                        129,    131,    0xFF82, 107,    106,    114,    108,    183,    184,
                                        186,    192,    185,    0xFF85, 0xFFC3, 210};
  std::vector<std::vector<std::uint8_t>> out;
  auto make = [&out](std::uint16_t sig, const std::uint8_t* body, std::size_t n) {
    std::vector<std::uint8_t> r;
    if (sig >= 0xFF00) {
      r = {static_cast<std::uint8_t>(sig & 0xFF), static_cast<std::uint8_t>(sig >> 8), 0, 0};
    } else if (sig == 124) {
      r = {124, 0, 0, 0, 0, 0};
    } else {
      r = {static_cast<std::uint8_t>(sig), 0};
    }
    r.insert(r.end(), body, body + n);
    if (sig >= 0xFF00) {
      r[2] = r.size() & 0xFF;
      r[3] = (r.size() >> 8) & 0xFF;
    } else if (sig == 124) {
      r[2] = r.size() & 0xFF;
      r[3] = (r.size() >> 8) & 0xFF;
    } else {
      r[1] = static_cast<std::uint8_t>(r.size());
    }
    out.push_back(r);
  };
  std::size_t at = 0;
  std::size_t first_len = size ? std::min<std::size_t>(data[0], size - 1) : 0;
  make(first, data + (size ? 1 : 0), first_len);
  at = size ? 1 + first_len : 0;
  while (at + 1 < size && out.size() < 200) {
    const std::uint16_t sig = kSigs[data[at] % (sizeof kSigs / sizeof kSigs[0])];
    const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
    make(sig, data + at + 2, n);
    at += 2 + n;
  }
  return out;
}

// Named HTML entities (which the XHTML DTD defines) stand in for one character; they are replaced before
// the parse so that the check needs no DTD and stays fast.
std::string WithoutHtmlEntities(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '&') {
      std::size_t j = i + 1;
      while (j < body.size() && std::isalnum(static_cast<unsigned char>(body[j]))) ++j;
      if (j > i + 1 && j < body.size() && body[j] == ';' && std::isalpha(static_cast<unsigned char>(body[i + 1]))) {
        const std::string name = body.substr(i + 1, j - i - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
          out += '_';
          i = j;
          continue;
        }
      }
    }
    out += body[i];
  }
  return out;
}

void CheckWellFormed(const std::string& body, const char* encoding) {
  static const bool init = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return true;
  }();
  (void)init;
  const std::string page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><div>" + WithoutHtmlEntities(body) +
                           "</div></body></html>";
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xhtml", encoding,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (!doc) {
    std::fprintf(stderr, "not well-formed:\n%s\n", body.substr(0, 4000).c_str());
    std::abort();
  }
  xmlFreeDoc(doc);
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
  if (mode & 128) props += "AutoQuoteHTMLParams=Yes StandardFontTags=Yes ";
  // The page generator chooses UTF-8 unless the options name a set; a MIME part keeps the parser's
  // ISO-8859-1 and declares it.
  const bool latin1 = (mode & 3) == 2 || ((mode & 3) == 1 && data[1] >= 0xF0 && (data[1] & 4));
  if (!latin1) props += "CharsetNum=171 ";
  const char* type = (mode & 3) == 0 ? "HTML" : "XHTML";
  session.PreprocessXMLProperties(c, 0, (mode & 3) == 2 ? 1 : 0, type, props.c_str(),
                                  static_cast<std::uint16_t>(props.size()), 0, nullptr);
  if ((mode & 3) == 3) {
    c->OptionFlags5 |= 0x200;
    std::strcpy(c->Extension, ".xhtml");
  }
  std::string buffer(kRenderBufferSize, '\0');
  SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
  PrepareRenderCharsets(c);  // as the outermost walk does, before any renderer writes text
  // Second byte 0xF0 and above: a group (low two bits: graphic, map, layer, region); else a link record.
  const int group = data[1] >= 0xF0 ? (data[1] & 3) : -1;
  if (group >= 0) {
    static const std::uint16_t kFirst[] = {153, 0xFFF4, 221, 183};
    auto records = Records(kFirst[group], data + 2, size - 2);
    if (group == 2) {
      records[0] = {221, 6, 0, 0, 108, 0};  // a layer's begin record
    }
    qvtest::RecordList list(records);
    c->record_ = list.first();
    switch (group) {
      case 0: PXMLGr(c, 0, 1); break;
      case 1: ProcessXMLImageMap(c, list.first(), 153, 1); break;
      case 2: PXMLL(c, 0, 1); break;
      default: ProcessXMLLayoutRegion(c, 1); break;
    }
    const std::string out(buffer.c_str());
    if (std::getenv("RL_DEBUG")) std::fprintf(stderr, "[%s]\n", out.c_str());
    CheckMarkup(out);
    if ((mode & 3) != 0) CheckWellFormed(out, latin1 ? "ISO-8859-1" : "UTF-8");
    // The character sets are released as an outermost rendering releases them at its end.
    ReleaseRenderCharsets(c);
    session.CleanupXMLProperties(c);
    DeleteRenderContext(&session, c);
    return 0;
  }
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
  ReleaseRenderCharsets(c);
  session.CleanupXMLProperties(c);
  DeleteRenderContext(&session, c);
  return 0;
}
