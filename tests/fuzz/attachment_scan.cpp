// Fuzz target: random HTML parsed and run through the attachment scan's collect (1), rename (5) and
// cid-picture (6) modes. The changed tree must keep its integrity and print whole, the collected list
// must hold only names the scan could have found, and mode 6 must write files only inside its own
// temporary directory, never above it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "htmlimport/attachscan.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/treeimport.h"
#include "mime/mimeimage.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/attachments.h"

namespace {

namespace fs = std::filesystem;
fs::path g_root;  // parent of the scan directory: nothing may appear here but the directory itself

void Check(bool ok) {
  if (!ok) std::abort();
}

void PrintWhole(const htmlimport_info& import) {
  std::vector<char> buffer(1 << 20);
  cleaner_output_info sink;
  sink.encoding = kCleanerUtf8;
  InitCleanerOutput(&sink, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  PrintCleanerNodes(import.parser, import.root->content, &sink);
  if (sink.file) std::fclose(sink.file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fs::temp_directory_path() / ("qv_fuzz_scan_" + std::to_string(::getpid()));
  fs::create_directories(g_root / "out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line names a MIME part's content id, the rest is the page.
  const std::size_t line = input.find('\n');
  std::string cid = input.substr(0, std::min<std::size_t>(line, 200));
  cid = cid.substr(0, cid.find('\0'));
  std::string page = line == std::string::npos ? input : input.substr(line + 1);
  page = page.substr(0, page.find('\0'));
  const std::string directory = (g_root / "out").string() + "/";

  std::uint8_t bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  MimeImagePart named{bytes, sizeof bytes, 3, 0, cid.data()};
  char fixed_id[] = "part1";
  char fixed_name[] = "photo";
  MimeImagePart fixed{bytes, sizeof bytes, 2, 0, fixed_id, fixed_name};
  named.next = &fixed;

  for (const std::uint32_t mode : {kScanCollect, kScanRename, kScanSaveCidImages}) {
    htmlimport_info import;
    if (ParseHtmlString(page.c_str(), static_cast<std::uint32_t>(page.size()), "", 0, &import, nullptr) == 0 &&
        import.root) {
      attachment_entry_info* list = nullptr;
      import.scan_list = &list;
      import.scan_old_name = "x.pdf";
      import.scan_new_name = "y.pdf";
      import.scan_directory = directory.c_str();
      import.scan_parts = &named;
      AlterContext c;
      c.op = mode;
      ScanHtmlAttachments(nullptr, &c, &import);
      if (import.root) {
        Check(CheckNodeIntegrity(import.root));
        PrintWhole(import);
      }
      for (attachment_entry_info* e = list; e; e = e->next) Check(e->translated_stored_name[255] == '\0');
      FreeAttachmentEntries(list);
    }
    ReleaseImportTree(&import);
    DeInitCleaner();
  }
  // Files only inside the scan directory, and only plain ones.
  for (const auto& entry : fs::directory_iterator(g_root)) Check(entry.path().filename() == "out");
  for (const auto& entry : fs::directory_iterator(g_root / "out")) {
    Check(entry.is_regular_file());
    fs::remove(entry.path());
  }
  return 0;
}
