// Fuzz target: the HTML cleaner's parse drivers, passes and printer. The first byte picks the driver
// (low two bits), the input encoding (next three bits) and the clean keyword; the rest is the input. Every
// parse ends with a sound tree (or a refusal status), and printing the tree stays inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "richtext/records/cdrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const char* const kEncodings[] = {"raw", "ascii", "latin1", "utf8", "iso2022", "mac", "utf-16", "utf8"};
  std::string options = std::string("CharEncoding=") + kEncodings[(selector >> 2) & 7];
  if (selector & 0x20) options += " clean";
  if (selector & 0x40) options += " asxhtml numeric";

  htmlimport_info import;
  std::uint16_t status = 0;
  switch (selector & 3) {
    case 0:
      status = ParseHtmlString(text.c_str(), static_cast<std::uint32_t>(text.size()), options.c_str(), 1, &import, nullptr);
      break;
    case 1: {
      // The file driver reads from a temporary file.
      std::FILE* file = std::tmpfile();
      if (!file) return 0;
      std::fwrite(text.data(), 1, text.size(), file);
      std::fflush(file);
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(file));
      status = ParseHtmlFile(path, options.c_str(), &import);
      std::fclose(file);
      break;
    }
    case 2: {
      // Rich text: the input cut into text records at each '\n', with paragraph records between.
      std::vector<std::vector<std::uint8_t>> records;
      std::size_t at = 0;
      while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string piece = text.substr(at, std::min<std::size_t>(nl - at, 60000));
        std::vector<std::uint8_t> r = {0x85, 0xFF, static_cast<std::uint8_t>((8 + piece.size()) & 0xFF),
                                       static_cast<std::uint8_t>((8 + piece.size()) >> 8), 1, 0, 0, 10};
        r.insert(r.end(), piece.begin(), piece.end());
        records.push_back(std::move(r));
        records.push_back({0x81, 2});
        at = nl + 1;
      }
      std::vector<cdrecord_info> nodes(records.size());
      rtbody_info body;
      for (std::size_t i = 0; i < records.size(); ++i) {
        nodes[i].signature = records[i].size() == 2 ? 129 : 0xFF85;
        nodes[i].record_length = static_cast<std::uint32_t>(records[i].size());
        nodes[i].data = records[i].data();
        if (i) nodes[i - 1].InsertAfter(&nodes[i]);
      }
      body.first_record = nodes.empty() ? nullptr : &nodes[0];
      status = ParseHtmlRichTextItem(&body, 0, options.c_str(), &import);
      break;
    }
    default:
      status = ParseXmlString(text.c_str(), static_cast<std::uint32_t>(text.size()), options.c_str(), &import);
      break;
  }
  if (status != 0 && status != 257 && status != 14409) std::abort();
  if (import.root) {
    if (!CheckNodeIntegrity(import.root)) std::abort();
    char buffer[4096];
    cleaner_output_info sink;
    sink.encoding = g_CleanerSettings.char_encoding;
    InitCleanerOutput(&sink, buffer, sizeof buffer);
    SetCleanerSpillDirectory("/nonexistent-spill-dir");  // a full buffer must stop, not overrun
    PrintCleanerNodes(import.parser, import.root->content, &sink);
    SetCleanerSpillDirectory(nullptr);
    if (sink.used > sizeof buffer || sink.file) std::abort();
  }
  ReleaseImportTree(&import);
  DeInitCleaner();
  g_CleanerSettings = cleaner_settings_info{};
  return 0;
}
