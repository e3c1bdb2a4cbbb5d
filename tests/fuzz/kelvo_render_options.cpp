// Fuzz target: the rendering option text and item list over any path and query below "documents", any
// Accept, X-JSON-Format, X-Items-List and X-Kelvo-Properties value and any server property text (lines
// of the input, in that order). The texts stay inside their areas; a request either gets a whole option
// text that ends with its last piece or a refusal; a piece refused for length truly did not fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/filter_api.h"
#include "webfilter/documents.h"
#include "webfilter/renderings.h"
#include "webfilter/router.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> Lines(std::string_view input) {
  std::vector<std::string> lines;
  while (lines.size() < 5) {
    const std::size_t end = input.find('\n');
    lines.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) return lines;
    input.remove_prefix(end + 1);
  }
  lines.emplace_back(input);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  lines.resize(6);
  const std::string url = "/apps/crm.nsf/api/kelvo/documents/" + lines[0];
  RouteState state;
  bool nothing_after = false;
  if (!SplitKelvoUrl(url, &state, &nothing_after)) return 0;
  const std::uint32_t method = size & 1 ? kMethodGet : kMethodDelete;
  if (ResolveDocumentRoute(&state, method, state.url.c_str()).step != DocumentStep::Read) return 0;
  state.systemFields = (size & 2) != 0;
  RenderInputs inputs;
  inputs.accept = lines[1];
  inputs.jsonFormat = lines[2].substr(0, 63);
  inputs.itemsListPresent = !lines[3].empty();
  inputs.itemsList = lines[3];
  inputs.kelvoPropertiesTooLong = lines[4].size() > 255;
  if (!inputs.kelvoPropertiesTooLong) inputs.kelvoProperties = lines[4];
  inputs.iniProperties = lines[5];
  const bool accepted = ComposeRequestOptions(&state, &inputs) && PreparationAccepts(&state, inputs.accept) &&
                        ComposeServerOptions(&state, &inputs);
  const std::size_t length = std::strlen(state.renderOptions);
  Check(length < sizeof state.renderOptions);
  Check(std::strlen(state.itemList) < sizeof state.itemList);
  Check(std::strlen(state.matchValue) <= 131);
  const std::string_view name = state.formatName;
  Check(name == "JSON" || name == "CSV" || name == "EPUB" || name == "XML" || name == "HTML" || name == "XHTML");
  if (accepted) {
    Check(state.refusalStatus == 0);
    const std::string_view options(state.renderOptions, length);
    Check(options.starts_with("Quorvel=yes "));
    // The last piece is the generation's, the JSON escapes' or the system fields', whole.
    Check(options.ends_with(" SystemFields='yes' ") || options.ends_with(" SystemFields='no' ") ||
          options.ends_with(" JSONEscapes='Yes' ") ||
          options.ends_with(" Generation='Fragment' ") ||
          options.ends_with(" Generation='Fragment' OutputToEvent='Yes' OutputAllToEvent='Yes' "));
    Check(!inputs.itemsListReleased || !inputs.itemsListPresent);
  } else {
    Check(state.refusalStatus == 400 || state.refusalStatus == 406);
    Check(state.refusalMessage != nullptr);
    if (std::strcmp(state.refusalMessage, kOptionTextTooLong) == 0) {
      Check(length + state.refusalArgument.size() > sizeof state.renderOptions - 1);
    }
  }
  return 0;
}
