// STAND-IN converters of the main walk (see converters_standin.h).
#include "htmlimport/converters_standin.h"

#include <algorithm>
#include <string_view>

#include "htmlimport/capture.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/walk.h"

namespace {
// A text record holds far less than 65,535 bytes of text: long texts go in pieces.
constexpr std::size_t kTextPiece = 16000;
}  // namespace

std::uint16_t ConvertHtmlTextRun(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  std::string_view text = NodeText(import->parser, node);
  const std::uint8_t* header = CurrentTextHeader(c);
  std::uint16_t status = 0;
  while (!text.empty() && status == 0) {
    const std::size_t n = std::min(text.size(), kTextPiece);
    status = AppendImportText(text.data(), static_cast<std::uint32_t>(n), header, import);
    text.remove_prefix(n);
  }
  return status;
}

std::uint16_t ConvertHtmlHead(AlterContext*, htmlimport_info*, cleaner_node_info*, std::uint16_t) { return 0; }
std::uint16_t RunAttachmentPass(AlterContext*, htmlimport_info*, cleaner_node_info*, std::uint16_t) { return 0; }
std::uint16_t ConverterStandIn(AlterContext*, htmlimport_info*, cleaner_node_info*, std::uint16_t) { return 0; }
